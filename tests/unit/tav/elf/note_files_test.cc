// Notes and attributes of whole files as recognition reads them: core
// files of both classes and byte orders with a note segment, objects with
// note and attribute sections, and the separate debug file found by its
// build-id note.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tav/file/core_file.h"
#include "tav/debug/debug_files.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_notes.h"
#include "tav/format/format.h"
#include "tests/unit/case_name.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/note_fixture.h"

namespace {

// One combination of ELF class and byte order. The label serves both as the failure text and,
// through case_name, as the test's name, so two forms may not share one.
struct file_form {
  const char* label;
  bool is64;
  bool big;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of file_form;
// otherwise a failure would show the struct's raw bytes.
void PrintTo(const file_form& f, std::ostream* os) { *os << f.label; }

// Both suites run over this table. The debug file test takes forms[0] and builds its notes
// little-endian, so the first entry has to stay a little-endian one.
constexpr file_form forms[] = {
    {"elf32 little", false, false},
    {"elf32 big", false, true},
    {"elf64 little", true, false},
    {"elf64 big", true, true},
};

// The segment's alignment is 8 for 64-bit and 4 for 32-bit, and `notes` must have been padded to
// the same value. A nonzero `filesz_extra` makes the segment claim more bytes than the file holds.
std::string core_with_notes(const file_form& form, const std::string& notes,
                            uint64_t filesz_extra = 0) {
  return elf_core_with_notes(form.is64, form.big, notes, form.is64 ? 8 : 4, filesz_extra);
}

class CoreFileNotes : public ::testing::TestWithParam<file_form> {};

TEST_P(CoreFileNotes, NoteSegmentFillsTheCoreRecordAndSections) {
  const file_form& form = GetParam();
  const uint32_t align = form.is64 ? 8 : 4;
  // The 32-bit descriptor grows from 108 to 112 bytes when the pid is put at its end; the 64-bit
  // one already has room for the pid at 116.
  desc_bytes info(form.big, form.is64 ? 120 : 108);
  // The two texts differ so that the command can be seen to come from the second. The first field
  // takes 17 bytes in both classes: 8 to 25, or 16 to 33.
  info.put(0, 4, 1)
      .text(form.is64 ? 16 : 8, "sh")
      .text(form.is64 ? 33 : 25, "sh -c true")
      .put(form.is64 ? 116 : 108, 4, 4242);
  note_bytes notes(form.big, align);
  notes.add("FreeBSD", 3, info.str()).add("CORE", 2, "fpregs!!").add("CORE", 6, "auxvauxv");
  tav_file* file = memory_input(core_with_notes(form, notes.text()), nullptr, "core");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_core)) << tav_error_text(tav_last_error());
  EXPECT_EQ(tav_core_file_pid(file), 4242);
  EXPECT_STREQ(tav_core_file_command(file), "sh -c true");
  // The pid of the first note returns in the name of the second note's section, which is also
  // listed under the plain name .reg2.
  EXPECT_EQ(section_names(file), "note0 .reg2/4242 .reg2 .auxv");
  // The first descriptor (112 or 120 bytes) at 20 or 24, the second note
  // after it, its descriptor after 12 bytes of header and "CORE" padded.
  const uint64_t second_desc = 0x100 + (form.is64 ? 24 + 120 + 24 : 20 + 112 + 20);
  tav_sect* regs = tav_find_section_named(file, ".reg2");
  ASSERT_NE(regs, nullptr);
  // The note data starts at 0x100 in the file, so this is 256 + 152 = 408 for 32-bit and 256 + 168
  // = 424 for 64-bit.
  EXPECT_EQ(regs->file_offset, second_desc);
  EXPECT_EQ(regs->byte_size, 8u);
}

TEST_P(CoreFileNotes, BrokenNoteSegmentRefusesTheCore) {
  const file_form& form = GetParam();
  note_bytes notes(form.big, form.is64 ? 8 : 4);
  notes.add("CORE", 2, "regs", ~0u, 0x1000);  // descriptor past the segment
  tav_file* file = memory_input(core_with_notes(form, notes.text()), nullptr, "core");
  closing_file closer(file);
  EXPECT_FALSE(tav_probe_format(file, tav_kind_core));

  // A note segment past the end of the file cannot be read.
  tav_file* cut = memory_input(core_with_notes(form, notes.text(), 0x10000), nullptr, "core");
  closing_file cut_closer(cut);
  EXPECT_FALSE(tav_probe_format(cut, tav_kind_core));
}

// The labels contain spaces, which gtest does not accept in a test name, hence case_name.
INSTANTIATE_TEST_SUITE_P(NoteFiles, CoreFileNotes, ::testing::ValuesIn(forms),
                         [](const auto& info) { return case_name(info.param.label); });

// ---------------------------------------------------------------------------
// Objects.

std::string build_id_note(bool big, const std::string& id) {
  // With the default alignment of 4, "KIV" and its NUL fill four bytes, so the id starts at 16 and
  // a four-byte id makes a note of 20 bytes.
  note_bytes b(big);
  b.add("KIV", NT_KIV_BUILD_ID, id);
  return b.text();
}

// `extra` is taken by value because its sections are moved into the image.
std::string object_with(const file_form& form, std::vector<elf_test_section> extra) {
  elf_test_image image(form.is64, form.big);
  for (elf_test_section& s : extra) image.add(std::move(s));
  return image.build().text();
}

class ObjectFileNotes : public ::testing::TestWithParam<file_form> {};

TEST_P(ObjectFileNotes, BuildIdAndAttributesAreReadWithTheSections) {
  const file_form& form = GetParam();
  // The sizes nest: 7 covers the tag byte 1, its own four bytes and the pair 4, 3. 15 covers its
  // own four bytes, "kiv" with its NUL and those 7. With the leading "A" the section has 16 bytes.
  // Both sizes are stored in the file's byte order.
  elf_bytes attrs(form.big);
  attrs.put_bytes(0, "A");
  attrs.put(1, 4, 15);
  // The explicit length keeps the NUL and the tag after it, which a plain literal would lose.
  attrs.put_bytes(5, std::string("kiv\0\1", 5));
  attrs.put(10, 4, 7);
  attrs.put_bytes(14, "\4\3");
  tav_file* file = memory_input(
      object_with(form, {elf_test_section(".note.kiv.build-id", SHT_NOTE, SHF_ALLOC, 0,
                                          build_id_note(form.big, "\x12\x34\x56\x78"), 0, 0, 4),
                         elf_test_section(".kiv.attributes", SHT_KIV_ATTRIBUTES, 0, 0,
                                          attrs.text())}),
      nullptr, "obj.o");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_object)) << tav_error_text(tav_last_error());
  const build_id_record* id = tav_get_build_id(file);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id->bytes), id->byte_count),
            "\x12\x34\x56\x78");
  EXPECT_EQ(tav_elf_attr_int_value(file, obj_attr_vendor_kiv, 4), 3u);
}

TEST_P(ObjectFileNotes, BrokenNoteSectionIsStillASection) {
  const file_form& form = GetParam();
  note_bytes notes(form.big);
  // The first note is whole and takes 20 bytes. The second claims a name of 64 bytes where four
  // are left after its header. Unlike in a core file, this does not stop recognition.
  notes.add("KIV", NT_KIV_BUILD_ID, "abcd").add("KIV", 1, "", 0x40);
  tav_file* file = memory_input(
      object_with(form, {elf_test_section(".note.kiv.build-id", SHT_NOTE, 0, 0, notes.text())}),
      nullptr, "obj.o");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_object));
  EXPECT_NE(tav_find_section_named(file, ".note.kiv.build-id"), nullptr);
  // The notes before the fault were taken.
  ASSERT_NE(file->build_id, nullptr);
  EXPECT_EQ(file->build_id->byte_count, 4u);
}

TEST_P(ObjectFileNotes, NoteSectionPastTheFileRefusesIt) {
  const file_form& form = GetParam();
  elf_test_section note(".note", SHT_NOTE, 0, 0, build_id_note(form.big, "abcd"));
  // The contents are a valid note; only the claimed size of 1 MiB reaches past the file. That
  // refuses the whole object, while a malformed note inside a readable section does not.
  note.size_override = 0x100000;
  tav_file* file = memory_input(object_with(form, {note}), nullptr, "obj.o");
  closing_file closer(file);
  EXPECT_FALSE(tav_probe_format(file, tav_kind_object));
}

INSTANTIATE_TEST_SUITE_P(NoteFiles, ObjectFileNotes, ::testing::ValuesIn(forms),
                         [](const auto& info) { return case_name(info.param.label); });

TEST(NoteFiles, DebugFileIsFoundByItsBuildIdNote) {
  scratch_dir dir;
  const file_form form = forms[0];
  // The program and both debug files come from this one builder, so nothing but the id tells them
  // apart.
  auto object = [&](const std::string& id) {
    return object_with(form, {elf_test_section(".note.kiv.build-id", SHT_NOTE, SHF_ALLOC, 0,
                                               build_id_note(false, id), 0, 0, 4)});
  };
  // The first byte of the id names the directory, a0, and the others name the file, a1a2a3.debug.
  const std::string id = "\xa0\xa1\xa2\xa3";
  tav_file* program = tav_open_for_reading(dir.write("prog", object(id)).c_str(), nullptr);
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(tav_probe_format(program, tav_kind_object));
  // mkdir makes one level at a time, so the parent comes first, and both must exist before the
  // candidate is written.
  ASSERT_EQ(mkdir((dir / ".build-id").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / ".build-id/a0").c_str(), 0755), 0);
  const std::string candidate = dir / ".build-id/a0/a1a2a3.debug";

  // A debug file with another id in the same place is not the program's.
  dir.write(".build-id/a0/a1a2a3.debug", object("\xa0\xa1\xa2\xa4"));
  // The path matches but the id ends in a4 instead of a3, so the result depends on the candidate's
  // own note and not on its name alone.
  EXPECT_EQ(tav_find_buildid_debug_file(program, dir.path().c_str()), nullptr);

  dir.write(".build-id/a0/a1a2a3.debug", object(id));
  char* found = tav_find_buildid_debug_file(program, dir.path().c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), candidate);
  // The caller owns the returned path and releases it with free.
  std::free(found);
  EXPECT_TRUE(tav_file_close(program));
}

}  // namespace
