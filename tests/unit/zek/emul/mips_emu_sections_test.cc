/*
 * Drives the MIPS emulation's section work directly on small hand-made objects: warning sections
 * become messages, stub sections are placed among code, notes are added to an input, and shared
 * libraries get a class. The emulation keeps its state in the globals link_ctx, link_opts and
 * mips_emu, so the fixtures set up and reset the parts they use. The build-id cases come in two
 * halves: one checks the note and the hook registered on the output, the other registers that hook
 * by hand and closes a real file to make it run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unit/zek/layout_fixture.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tests/unit/case_name.h"
#include "tests/unit/support/scratch_dir.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekemul.h"
#include "zek/zekinput.h"
#include "zek/zekpool.h"
#include "zek/zeknotify.h"
#include "zek/zekwild.h"

namespace {

// ---------------------------------------------------------------------------
// Warning sections.

class WarningSections : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    // The base SetUp replaces link_ctx with an empty context, so the callback table has to be
    // installed after it.
    link_ctx.notify_ops = &link_callbacks;
  }
  void TearDown() override {
    for (tav_file* f : opened_) tav_file_close(f);
    LayoutTest::TearDown();
  }

  // A raw input whose whole contents are its ".kiv.warning" section.
  tav_sect* warning_input(const std::string& name, const std::string& text, uint16_t flags = 0) {
    tav_file* f = tav_open_for_reading(dir_.write(name, text).c_str(), "binary");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(tav_probe_format(f, tav_kind_object));
    opened_.push_back(f);
    tav_sect* s = tav_create_section(f, ".kiv.warning");
    s->sect_flags = sf_has_contents;
    // The section covers the file from its first byte, and byte_size leaves out a terminating NUL:
    // "do not use this" gives 15.
    s->file_offset = 0;
    s->byte_size = text.size();
    input_file_stmt* stmt = lang_make_input_stmt(layout_strdup(name.c_str()), INPUT_FILE, nullptr, true);
    stmt->file = f;
    stmt->flags |= flags;
    return s;
  }

  scratch_dir dir_;
  std::vector<tav_file*> opened_;
};

TEST_F(WarningSections, TextBecomesOneWarningAndTheSectionIsEmptied) {
  tav_sect* s = warning_input("w.bin", "do not use this");
  tav_sect* out = out_section(".text", loaded_code, 0, 0);
  out->orig_size = 40;
  s->out_section = out;
  EXPECT_EQ(messages_of(mips_emu_take_warning_sections),
            std::string("zek: ") + opened_[0]->path + ": warning: do not use this\n");
  EXPECT_EQ(s->byte_size, 0u);
  EXPECT_EQ(s->sect_flags & (sf_exclude | sf_keep), sf_exclude | sf_keep);
  // The 15 bytes of text leave the output section too: 40 becomes 25, so a size computed earlier
  // does not keep room for the warning.
  EXPECT_EQ(out->orig_size, 40u - 15u);
}

TEST_F(WarningSections, SymbolsOnlyInputsAreSkipped) {
  tav_sect* s = warning_input("syms.bin", "hidden", input_just_syms);
  EXPECT_EQ(messages_of(mips_emu_take_warning_sections), "");
  EXPECT_EQ(s->byte_size, 6u);
}

using WarningSectionsDeathTest = WarningSections;

// A size past the file, or one whose terminating NUL would wrap, is refused
// before anything is allocated or read.
TEST_F(WarningSectionsDeathTest, SectionLargerThanItsFileIsRefused) {
  // The file holds 5 bytes. 7 lies just past that, 1 << 40 far past it, and the all-ones size
  // would turn into 0 when one byte is added for the NUL.
  for (uint64_t size : {uint64_t{7}, uint64_t{1} << 40, ~uint64_t{0}}) {
    tav_sect* s = warning_input("big.bin", "short");
    s->byte_size = size;
    EXPECT_EXIT(mips_emu_take_warning_sections(), testing::ExitedWithCode(1),
                "^zek: .*big.bin: can't read contents of section .kiv.warning: file truncated\n$")
        << size;
  }
}

// ---------------------------------------------------------------------------
// Stub sections.

class StubSections : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    // The base put `in` at the head of the list by hand. The list is emptied so that `in` enters
    // it through its statement below, and not twice.
    link_ctx.input_files = nullptr;
    link_ctx.input_files_tail = nullptr;
    // The stub file is made on the first request and then reused, so a pointer left by an earlier
    // test would be taken for a live file.
    mips_emu.stub_file = nullptr;
    mips_emu.stub_file_stmt = nullptr;
    ASSERT_TRUE(out->target->select_machine(out, tav_arch_mips, 0));
    parse("SECTIONS { .text : { *(.text) *(.text.b) } }");
    a_ = in_section(".text", loaded_code, 8, 2);
    b_ = in_section(".text.b", loaded_code, 8, 2);
    input_file_stmt* input = lang_make_input_stmt("in.o", INPUT_FILE, nullptr, true);
    input->file = in;
    lang_enter_input_into_link(input);
    // Mapping matches the script's patterns against input sections, so the script, both sections
    // and the input statement must exist first. The assertion below checks that .text got its
    // output section.
    lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
    text_ = stmt(".text");
    ASSERT_NE(text_->section, nullptr);
  }
  void TearDown() override {
    if (mips_emu.stub_file != nullptr) tav_file_finish(mips_emu.stub_file);
    mips_emu.stub_file = nullptr;
    mips_emu.stub_file_stmt = nullptr;
    LayoutTest::TearDown();
  }

  // The input sections of .text in statement order.
  std::string text_inputs() const {
    std::string names;
    collect(text_->children.head, names);
    return names;
  }
  // Mapped sections hang below the wildcard that matched them, hence the recursion. Other kinds
  // are passed over, and each name is followed by a space, as in ".text .text.b ".
  static void collect(script_stmt* s, std::string& names) {
    for (; s != nullptr; s = s->next) {
      if (s->kind == STMT_WILD) collect(stmt_as<wild_stmt>(s)->children.head, names);
      if (s->kind == STMT_INPUT_SECTION)
        names += std::string(stmt_as<input_section_stmt>(s)->section->sect_name) + " ";
    }
  }

  tav_sect* a_ = nullptr;
  tav_sect* b_ = nullptr;
  out_sect_stmt* text_ = nullptr;
};

TEST_F(StubSections, PlacedBeforeTheirSectionInTheLinkerStubsInput) {
  tav_sect* stub = mips_emu_make_stub_section(".stub.b", b_, text_->section);
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(text_inputs(), ".text .stub.b .text.b ");
  EXPECT_EQ(stub->sect_flags, 0x20411bu);
  EXPECT_EQ(stub->out_section, text_->section);
  tav_file* stubs = mips_emu.stub_file;
  ASSERT_NE(stubs, nullptr);
  EXPECT_STREQ(stubs->path, "linker stubs");
  EXPECT_NE(stubs->file_flags & ff_linker_created, 0u);
  EXPECT_EQ(tav_file_arch_code(stubs), tav_file_arch_code(out));
  ASSERT_NE(mips_emu.stub_file_stmt, nullptr);
  EXPECT_EQ(mips_emu.stub_file_stmt->header.kind, STMT_INPUT_FILE);
  EXPECT_EQ(in->link_slot, stubs) << "entered into the link after the inputs";

  // A second request uses the same file, always a new section.
  tav_sect* again = mips_emu_make_stub_section(".stub.b", nullptr, text_->section);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, stub);
  EXPECT_EQ(again->holder_file, stubs);
  // No section was named this time, so the second stub goes to the front of the whole statement.
  // The first one stays ahead of .text.b.
  EXPECT_EQ(text_inputs(), ".stub.b .text .stub.b .text.b ");
}

TEST_F(StubSections, DiscardedOutputSectionGetsNoStub) {
  // The absolute section as output marks a discarded section. That yields null without a message
  // and, as the last check shows, before a stub file is made.
  EXPECT_EQ(messages_of([] { EXPECT_EQ(mips_emu_make_stub_section(".s", nullptr, tav_abs_section),
                                       nullptr); }),
            "");
  EXPECT_EQ(mips_emu.stub_file, nullptr);
}

TEST_F(StubSections, SectionNotInTheStatementFailsTheLink) {
  tav_sect* stranger = in_section(".data", loaded_data, 4, 2);
  // Set to true first so that the later check proves the failed request cleared it.
  link_opts.make_executable = true;
  EXPECT_EQ(messages_of([&] {
              EXPECT_EQ(mips_emu_make_stub_section(".s", stranger, text_->section), nullptr);
            }),
            "zek: can not make stub section: bad value\n");
  EXPECT_FALSE(link_opts.make_executable);
  EXPECT_EQ(text_inputs(), ".text .text.b ");
}

// ---------------------------------------------------------------------------
// The notes the emulation adds to an input.

class AddedNotes : public testing::Test {
 protected:
  void SetUp() override {
    saved_ctx_ = link_ctx;
    link_ctx = link_context{};
    link_opts = link_options{};
    link_opts.program_name = "zek";
    mips_emu = mips_emu_state{};
    templ_.target = &elf32_littlemips_vec;
    output_ = tav_new_detached_object("a.out", &templ_);
    ASSERT_NE(output_, nullptr);
    link_ctx.output_file = output_;
    // In link order: a shared library, an object without sections, one read
    // for its symbols only, then the one that takes the notes, then another.
    shared_ = input("lib.so", true);
    shared_->file_flags |= ff_dynamic;
    input("empty.o", false);
    input_file_stmt* syms = input_stmt(input("syms.o", true));
    syms->flags |= input_just_syms;
    holder_ = input("first.o", true);
    later_ = input("later.o", true);
  }
  void TearDown() override {
    for (tav_file* f : files_) tav_file_finish(f);
    tav_file_finish(output_);
    // set_style stores a strdup copy here. It must be freed before mips_emu is reset, which would
    // lose the pointer; after a dropped style it is null and free does nothing.
    std::free(mips_emu.buildid_style);
    mips_emu = mips_emu_state{};
    link_ctx = saved_ctx_;
    link_opts = link_options{};
  }

  tav_file* input(const char* name, bool with_section) {
    tav_file* f = tav_new_detached_object(name, &templ_);
    EXPECT_NE(f, nullptr);
    if (with_section) tav_create_section_flagged(f, ".text", sf_alloc | sf_load | sf_code);
    *(link_ctx.input_files_tail != nullptr ? link_ctx.input_files_tail : &link_ctx.input_files) = f;
    // The tail is the address of the last file's link_slot, so the next call appends by writing
    // through it. While it is null the list is empty and the head is written instead.
    link_ctx.input_files_tail = reinterpret_cast<tav_file**>(&f->link_slot);
    files_.push_back(f);
    return f;
  }
  input_file_stmt* input_stmt(tav_file* f) {
    stmts_.emplace_back();
    input_file_stmt* s = &stmts_.back();
    s->file = f;
    f->client_data = s;
    return s;
  }
  void set_style(const char* style) {
    std::free(mips_emu.buildid_style);
    mips_emu.buildid_style = style != nullptr ? strdup(style) : nullptr;
  }
  static std::string messages_of(void (*fn)()) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
  }

  link_context saved_ctx_;
  tav_file templ_{};
  tav_file* output_ = nullptr;
  tav_file* shared_ = nullptr;
  tav_file* holder_ = nullptr;
  tav_file* later_ = nullptr;
  std::vector<tav_file*> files_;
  // A deque does not move its elements when it grows at the end, so the client_data pointers into
  // it stay valid.
  std::deque<input_file_stmt> stmts_;
};

struct style_case {
  const char* style;
  // The note is three 4-byte words and the name "KIV" with its NUL, 16 bytes, plus the identifier:
  // 20 for sha1 gives 36, 16 for md5 and uuid gives 32, and the 2 bytes of 0x0102 give 18.
  uint64_t size;
};

class BuildIdNotes : public AddedNotes, public testing::WithParamInterface<style_case> {};

TEST_P(BuildIdNotes, GoIntoTheFirstObjectThatIsLinkedInFull) {
  set_style(GetParam().style);
  EXPECT_EQ(messages_of(mips_emu_make_buildid_note), "");
  tav_sect* note = tav_find_section_named(holder_, ".note.kiv.build-id");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->byte_size, GetParam().size);
  EXPECT_EQ(note->sect_align_power, 2u);
  EXPECT_EQ(note->sect_flags, 0x10402bu);
  EXPECT_EQ(elf_section_data_of(note)->own_header.sh_type, SHT_NOTE);
  const elf_output_data* out = tav_elf_file_data(output_)->output_data;
  EXPECT_EQ(out->build_id_section, note);
  EXPECT_EQ(out->after_write_hook, &mips_emu_write_buildid);
  EXPECT_STREQ(out->build_id_style, GetParam().style);
  // lib.so, empty.o and syms.o come earlier in the list and are passed over; later.o would qualify
  // but comes after the holder.
  for (tav_file* f : files_)
    if (f != holder_) EXPECT_EQ(tav_find_section_named(f, ".note.kiv.build-id"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Styles, BuildIdNotes,
                         testing::Values(style_case{"sha1", 36}, style_case{"md5", 32},
                                         style_case{"uuid", 32}, style_case{"0x0102", 18}),
                         [](const testing::TestParamInfo<style_case>& info) {
                           return case_name(info.param.style);
                         });

TEST_F(AddedNotes, UnknownStyleIsDroppedWithAWarning) {
  // "fancy" is no known style, "0x" has no digits after the prefix, and "0xabc" has three, which
  // do not pair up into bytes. The style is set anew each round because the emulation drops it.
  for (const char* style : {"fancy", "0x", "0xabc"}) {
    set_style(style);
    EXPECT_EQ(messages_of(mips_emu_make_buildid_note),
              "zek: warning: unrecognized --build-id style ignored\n")
        << style;
    EXPECT_EQ(mips_emu.buildid_style, nullptr);
    EXPECT_EQ(tav_find_section_named(holder_, ".note.kiv.build-id"), nullptr);
  }
}

TEST_F(AddedNotes, NoSuitableInputDropsTheStyleSilently) {
  // With first.o and later.o turned into shared libraries as well, no input is left: syms.o is
  // read for symbols only and empty.o has no sections.
  holder_->file_flags |= ff_dynamic;
  later_->file_flags |= ff_dynamic;
  set_style("sha1");
  EXPECT_EQ(messages_of(mips_emu_make_buildid_note), "");
  EXPECT_EQ(mips_emu.buildid_style, nullptr);
}

struct stack_case {
  const char* label;
  bool exec, noexec;
  bool made;
  uint32_t flags;
};

class StackNotes : public AddedNotes, public testing::WithParamInterface<stack_case> {};

// A note needs exactly one of the two requests: with neither or both, nothing is made. The code
// flag is what tells an executable stack from a non-executable one.
TEST_P(StackNotes, OfARelocatableLink) {
  const stack_case& c = GetParam();
  link_ctx.execstack = c.exec;
  link_ctx.noexecstack = c.noexec;
  mips_emu_make_stack_note();
  tav_sect* note = tav_find_section_named(holder_, ".note.KIV-stack");
  ASSERT_EQ(note != nullptr, c.made);
  if (note != nullptr) EXPECT_EQ(note->sect_flags, c.flags);
  EXPECT_EQ(tav_find_section_named(shared_, ".note.KIV-stack"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StackNotes,
    testing::Values(stack_case{"execstack", true, false, true, sf_read_only | sf_code},
                    stack_case{"noexecstack", false, true, true, sf_read_only},
                    stack_case{"neither", false, false, false, 0},
                    stack_case{"both", true, true, false, 0}),
    [](const testing::TestParamInfo<stack_case>& info) { return case_name(info.param.label); });

// The build-id writer runs once the output is on disk and fills in the note
// at its place in the file.
class BuildIdWriter : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    path_ = dir_ / "out.elf";
    // A real file is needed because the hook runs while the output is being closed and writes into
    // it.
    output_ = tav_open_for_writing(path_.c_str(), "elf32-littlemips");
    ASSERT_NE(output_, nullptr);
    ASSERT_TRUE(tav_prepare_format(output_, tav_kind_object));
    ASSERT_TRUE(output_->target->select_machine(output_, tav_arch_mips, 0));
    out_note_ = tav_create_section_flagged(output_, ".note.kiv.build-id",
                                           sf_alloc | sf_load | sf_read_only | sf_has_contents);
    ASSERT_NE(out_note_, nullptr);
    templ_.target = &elf32_littlemips_vec;
    input_ = tav_new_detached_object("in.o", &templ_);
    note_ = tav_create_section_flagged(input_, ".note.kiv.build-id", 0x10402b);
    ASSERT_NE(note_, nullptr);
  }
  void TearDown() override {
    // Null once a test has closed the file itself, so that it is not ended twice.
    if (output_ != nullptr) tav_file_finish(output_);
    tav_file_finish(input_);
    link_opts = link_options{};
  }

  // Places the note of `size` bytes in the output and registers the writer.
  void place(const char* style, uint64_t size, tav_sect* home) {
    note_->byte_size = size;
    note_->out_section = home;
    note_->out_offset = 0;
    // Room for the note has to be set aside before closing. `home` is out_note_ for a note that is
    // kept, or tav_abs_section for a discarded one.
    tav_assign_section_size(output_, out_note_, size);
    elf_output_data* out = tav_elf_file_data(output_)->output_data;
    out->after_write_hook = mips_emu_write_buildid;
    out->build_id_style = style;
    out->build_id_section = note_;
  }
  std::string file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  scratch_dir dir_;
  std::string path_;
  tav_file templ_{};
  tav_file* output_ = nullptr;
  tav_file* input_ = nullptr;
  tav_sect* out_note_ = nullptr;
  tav_sect* note_ = nullptr;
};

TEST_F(BuildIdWriter, WritesHeaderAndIdentifierAtTheNotesPlace) {
  place("0x0102", 18, out_note_);
  testing::internal::CaptureStderr();
  bool closed = tav_file_close(output_);
  output_ = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(closed);
  // Little-endian words for the name length 4, the identifier length 2 and the type 3, then "KIV"
  // with its NUL and the bytes 01 02: 12 + 4 + 2 = 18. The length is passed explicitly because the
  // literal has NULs inside.
  const std::string expected("\x04\0\0\0\x02\0\0\0\x03\0\0\0KIV\0\x01\x02", 18);
  EXPECT_NE(file_bytes().find(expected), std::string::npos);
}

TEST_F(BuildIdWriter, DiscardedNoteOnlyWarns) {
  place("sha1", 36, tav_abs_section);
  testing::internal::CaptureStderr();
  bool closed = tav_file_close(output_);
  output_ = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek: warning: .note.kiv.build-id section discarded, --build-id ignored\n");
  EXPECT_TRUE(closed);
}

// A shared library's class says how it came into the link: as needed, and
// whether its own DT_NEEDED entries may add libraries.
TEST(KnownInputs, SharedLibrariesGetTheClassOfTheirStatement) {
  struct class_case {
    uint16_t flags;
    uint32_t lib_class;
  };
  // The two flags act separately: input_as_needed sets elf_lib_as_needed, while
  // elf_lib_no_add_needed is set when input_add_needed is absent. With both flags the result is
  // thus elf_lib_as_needed alone.
  const class_case cases[] = {
      {0, elf_lib_no_add_needed},
      {input_as_needed, elf_lib_as_needed | elf_lib_no_add_needed},
      {input_add_needed, 0},
      {input_as_needed | input_add_needed, elf_lib_as_needed},
  };
  tav_file templ{};
  templ.target = &elf32_littlemips_vec;
  for (const class_case& c : cases) {
    tav_file* lib = tav_new_detached_object("lib.so", &templ);
    tav_file* object = tav_new_detached_object("in.o", &templ);
    lib->file_flags |= ff_dynamic;
    for (tav_file* f : {lib, object}) {
      // The statement lives for one round only; the class is read afterwards from the file, where
      // the hook has to have stored it.
      input_file_stmt stmt{};
      stmt.file = f;
      stmt.flags = c.flags;
      EXPECT_FALSE(elf32elmip_hooks.known_input(&stmt));
    }
    EXPECT_EQ(tav_elf_library_kind(lib), c.lib_class) << c.flags;
    // The object went through the hook with the same flags but is no shared library, so its class
    // stays 0.
    EXPECT_EQ(tav_elf_library_kind(object), 0u) << c.flags;
    tav_file_finish(lib);
    tav_file_finish(object);
  }
}

}  // namespace
