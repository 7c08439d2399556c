// The process-status and process-information notes of MIPS core files:
// whole core files of both classes and byte orders as recognition reads
// them, the descriptor sizes and command lines the readers take, and the
// status note the core writers append.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tav/file/core_file.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_notes.h"
#include "tav/format/format.h"
#include "tav/mips/mips_core_notes.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/note_fixture.h"
#include "tav/mips/mips_backend_records.h"

namespace {

// Where each field lies in the two descriptors of one class. The `_at` members are offsets from
// the start of the descriptor, not of the note or the file.
struct core_form {
  const char* label;
  const char* target;
  bool is64;
  bool big;
  uint32_t status_size;
  uint64_t thread_at;
  uint64_t regs_at;
  uint64_t regs_size;
  uint32_t psinfo_size;
  uint64_t pid_at;
  uint64_t program_at;
  uint64_t command_at;
};

void PrintTo(const core_form& f, std::ostream* os) { *os << f.label; }

// The order matters: MipsCoreWriter computes an index from class and byte order, and the size
// cases point at entries by number. Both classes hold 45 registers, 45 * 4 = 180 bytes and 45 * 8
// = 360.
constexpr core_form forms[] = {
    {"elf32 little", "elf32-littlemips", false, false, 256, 24, 72, 180, 128, 16, 32, 48},
    {"elf32 big", "elf32-bigmips", false, true, 256, 24, 72, 180, 128, 16, 32, 48},
    {"elf64 little", "elf64-littlemips", true, false, 480, 32, 112, 360, 136, 24, 40, 56},
    {"elf64 big", "elf64-bigmips", true, true, 480, 32, 112, 360, 136, 24, 40, 56},
};

// A status descriptor of signal 11 and thread 321 whose registers are the
// bytes 1, 2, 3 ... and whose padding is 0xee, so that a section a byte off
// shows; cut or grown to `size` when given.
std::string status_desc(const core_form& f, uint32_t size = 0) {
  desc_bytes d(f.big, f.status_size);
  // The signal is a two-byte field at offset 12 in both classes, so it has no member in core_form.
  d.put(12, 2, 11).put(f.thread_at, 4, 321);
  std::string regs;
  // The values wrap at 256, so the last of 360 register bytes is 104.
  for (uint64_t i = 0; i < f.regs_size; ++i) regs += static_cast<char>(i + 1);
  d.text(f.regs_at, regs);
  // Fills what is left behind the registers: 256 - 72 - 180 = 4 bytes, or 480 - 112 - 360 = 8.
  d.text(f.regs_at + f.regs_size, std::string(f.status_size - f.regs_at - f.regs_size, '\xee'));
  std::string bytes = d.str();
  // Growing appends zero bytes; a size of 0 keeps the natural length.
  if (size != 0) bytes.resize(size);
  return bytes;
}

// Process information for pid 4242. The command field runs to the end of the descriptor, 48 + 80 =
// 128 or 56 + 80 = 136, so an 80-byte command fills it with no room for a NUL.
std::string psinfo_desc(const core_form& f, const std::string& command, uint32_t size = 0) {
  desc_bytes d(f.big, f.psinfo_size);
  d.put(f.pid_at, 4, 4242).text(f.program_at, "prog").text(f.command_at, command);
  std::string bytes = d.str();
  if (size != 0) bytes.resize(size);
  return bytes;
}

class MipsCoreFile : public ::testing::TestWithParam<core_form> {};

TEST_P(MipsCoreFile, StatusAndProcessNotesGiveRegistersPidSignalAndCommand) {
  const core_form& f = GetParam();
  note_bytes notes(f.big, 4);
  // The command is stored with a trailing blank, which the reader is expected to drop.
  notes.add("CORE", 1, status_desc(f)).add("CORE", 3, psinfo_desc(f, "prog -x arg "));
  const std::string bytes = elf_core_with_notes(f.is64, f.big, notes.text(), 4);
  tav_file* file = memory_input(bytes, nullptr, "core");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_core)) << tav_error_text(tav_last_error());
  // The expected target is never handed to the input, so this shows that the probe told class and
  // byte order from the file.
  EXPECT_STREQ(file->target->target_name, f.target);
  EXPECT_EQ(tav_core_file_signal(file), 11);
  EXPECT_EQ(tav_core_file_pid(file), 4242);
  EXPECT_STREQ(tav_core_file_command(file), "prog -x arg");
  EXPECT_STREQ(elf_tdata(file)->core_record->program, "prog");
  EXPECT_EQ(elf_tdata(file)->core_record->lwpid, 321);
  // The registers appear twice, once under the thread's number and once under the plain name.
  EXPECT_EQ(section_names(file), "note0 .reg/321 .reg");

  // ".reg" covers exactly the registers: its first byte is 1, its last the
  // register count, and the padding after it is not part of it.
  tav_sect* regs = tav_find_section_named(file, ".reg");
  ASSERT_NE(regs, nullptr);
  // The notes start at 0x100 in this image. A note header is three four-byte words, and "CORE"
  // with its NUL is padded from 5 to 8 bytes.
  const uint64_t desc_at = 0x100 + 12 + 8;  // note header and "CORE" padded
  EXPECT_EQ(regs->file_offset, desc_at + f.regs_at);
  EXPECT_EQ(regs->byte_size, f.regs_size);
  EXPECT_EQ(bytes[regs->file_offset], 1);
  // The cast wraps the count just as status_desc wrapped the bytes: 180 stays 180, and 360 becomes
  // 104.
  EXPECT_EQ(static_cast<uint8_t>(bytes[regs->file_offset + regs->byte_size - 1]),
            static_cast<uint8_t>(f.regs_size));
  EXPECT_EQ(tav_find_section_named(file, ".reg/321")->file_offset, regs->file_offset);
}

INSTANTIATE_TEST_SUITE_P(CoreNotes, MipsCoreFile, ::testing::ValuesIn(forms),
                         [](const auto& info) { return case_name(info.param.label); });

// ---------------------------------------------------------------------------
// What the readers take.

constexpr uint64_t notes_at = 0x1000;

// The notes come from memory; `notes_at` is the file position they are said to have, from which
// section offsets are worked out. The last argument is the note alignment.
bool parse(const elf_memory_file& file, const note_bytes& notes) {
  return _tav_elf_parse_notes(file.get(), notes.data(), notes.size(), notes_at, 4);
}

// One note whose descriptor length is wrong for the class of `form`. Some of the lengths are right
// for the other class, so a reader that went by length alone would take them.
struct size_case {
  const char* label;
  const core_form* form;
  uint32_t type;
  uint32_t desc_size;  // a size the reader of that class does not take
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.label; }

class MipsCoreNoteSize : public ::testing::TestWithParam<size_case> {};

TEST_P(MipsCoreNoteSize, OtherDescriptorSizesAreNotTaken) {
  const size_case& c = GetParam();
  const core_form& f = *c.form;
  // The target is fixed here rather than probed, so it decides which reader gets the note.
  elf_memory_file file(f.target, tav_kind_core);
  note_bytes b(f.big);
  b.add("CORE", c.type,
        c.type == 1 ? status_desc(f, c.desc_size) : psinfo_desc(f, "cmd", c.desc_size));
  // The note is still read; the MIPS reader leaves it alone.
  ASSERT_TRUE(parse(file, b));
  // No section and no field of the core record may change, even though parsing as a whole
  // succeeds.
  EXPECT_EQ(file.get()->section_total, 0u);
  EXPECT_EQ(file.core()->signal, 0);
  EXPECT_EQ(file.core()->lwpid, 0);
  EXPECT_EQ(file.core()->pid, 0);
  EXPECT_EQ(file.core()->command, nullptr);
}

// Type 1 is the status note; 3 and 13 are the older and newer process-information notes, which
// share one layout here.
INSTANTIATE_TEST_SUITE_P(
    CoreNotes, MipsCoreNoteSize,
    ::testing::Values(size_case{"elf32 status of 260", &forms[0], 1, 260},
                      size_case{"elf32 status of the elf64 size", &forms[1], 1, 480},
                      size_case{"elf64 status of the elf32 size", &forms[2], 1, 256},
                      size_case{"elf32 psinfo of 132", &forms[0], 3, 132},
                      size_case{"elf64 psinfo of the elf32 size", &forms[3], 3, 128},
                      size_case{"elf32 new psinfo of the elf64 size", &forms[1], 13, 136}),
    [](const auto& info) { return case_name(info.param.label); });

// `stored` is the text put into the field and `read` what the reader should return, with at most
// one blank fewer.
struct command_case {
  const char* label;
  std::string stored;  // at most 80 bytes
  const char* read;
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.label; }

class MipsCoreCommand : public ::testing::TestWithParam<command_case> {};

TEST_P(MipsCoreCommand, CommandLineLosesOneTrailingBlank) {
  const command_case& c = GetParam();
  // Runs over both classes and byte orders, so the failure messages name the form.
  for (const core_form& f : forms) {
    elf_memory_file file(f.target, tav_kind_core);
    note_bytes b(f.big);
    b.add("CORE", 13, psinfo_desc(f, c.stored));
    ASSERT_TRUE(parse(file, b));
    ASSERT_NE(file.core()->command, nullptr) << f.label;
    EXPECT_STREQ(file.core()->command, c.read) << f.label;
    EXPECT_EQ(file.core()->pid, 4242) << f.label;
  }
}

// Exactly as long as the command field. A case below keeps a pointer into this string, so it must
// outlive the tests, which namespace scope ensures.
const std::string full_line(80, 'a');

// A lone blank must give an empty string, not a null pointer; the full line shows that the reader
// ends the text itself when the field has no NUL.
INSTANTIATE_TEST_SUITE_P(
    CoreNotes, MipsCoreCommand,
    ::testing::Values(command_case{"one blank", "ls -l ", "ls -l"},
                      command_case{"two blanks", "ls -l  ", "ls -l "},
                      command_case{"no blank", "ls -l", "ls -l"},
                      command_case{"only a blank", " ", ""},
                      command_case{"eighty bytes without a NUL", full_line, full_line.c_str()}),
    [](const auto& info) { return case_name(info.param.label); });

// ---------------------------------------------------------------------------
// Writing status notes.

struct writer_case {
  const char* label;
  const elf_backend_hooks* record;
  // Picks the 64-bit forms for a record that has a writer; it is not looked at when `writes` is
  // false.
  bool writes64;  // none when false and `writes` is false
  bool writes;
};

void PrintTo(const writer_case& c, std::ostream* os) { *os << c.label; }

class MipsCoreWriter : public ::testing::TestWithParam<writer_case> {};

// Checks a record's writer twice: byte for byte against a note built by hand, then by giving the
// result to the reader. The first catches a layout error that writer and reader might share.
TEST_P(MipsCoreWriter, RecordsWithAWriterAppendAStatusNoteTheReaderTakes) {
  const writer_case& c = GetParam();
  // A record without a writer has a null hook, and there is nothing more to test.
  if (!c.writes) {
    EXPECT_EQ(c.record->write_core_note, nullptr);
    return;
  }
  ASSERT_NE(c.record->write_core_note, nullptr);
  for (bool big : {false, true}) {
    // Relies on the order of `forms`: a 64-bit big-endian case gives 2 + 1 = 3.
    const core_form& f = forms[(c.writes64 ? 2 : 0) + (big ? 1 : 0)];
    elf_memory_file file(f.target, tav_kind_core);
    std::vector<uint8_t> regs(f.regs_size);
    for (uint64_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint8_t>(0x80 + i);

    // Appended after what the buffer already holds.
    note_bytes first(big);
    first.add("CORE", 2, "fpregs!!");
    // In and out: the bytes in use before the call, the new total after it.
    int size = static_cast<int>(first.size());
    // Allocated with malloc because the writer takes over the buffer and may move it. Afterwards
    // only the returned pointer is used and freed.
    char* buffer = static_cast<char*>(std::malloc(first.size()));
    std::memcpy(buffer, first.data(), first.size());
    char* grown = c.record->write_core_note(file.get(), buffer, &size, 1, 321, 11, regs.data());
    ASSERT_NE(grown, nullptr);
    const uint64_t note_at = first.size();
    // The earlier note stays, followed by a 12-byte header, the 8-byte padded name and the
    // descriptor.
    ASSERT_EQ(static_cast<uint64_t>(size), note_at + 12 + 8 + f.status_size);

    // The descriptor, held against the layout: zero but for the signal, the
    // thread and the registers.
    note_bytes expected(big);
    desc_bytes desc(big, f.status_size);
    // Unlike status_desc this leaves the bytes after the registers zero, as the writer must.
    desc.put(12, 2, 11).put(f.thread_at, 4, 321);
    desc.text(f.regs_at, std::string(regs.begin(), regs.end()));
    expected.add("CORE", 1, desc.str());
    EXPECT_EQ(std::string(grown + note_at, static_cast<size_t>(size) - note_at), expected.text())
        << f.label;

    // Read back through the MIPS reader of the same class.
    ASSERT_TRUE(_tav_elf_parse_notes(file.get(), reinterpret_cast<const uint8_t*>(grown),
                                     static_cast<uint64_t>(size), notes_at, 4));
    EXPECT_EQ(file.core()->signal, 11);
    EXPECT_EQ(file.core()->lwpid, 321);
    tav_sect* reg = tav_find_section_named(file.get(), ".reg");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->byte_size, f.regs_size);
    // Twenty is the header and name of the second note. For elf32 with a 28-byte first note this
    // is 0x1000 + 28 + 20 + 72 = 4216.
    EXPECT_EQ(reg->file_offset, notes_at + note_at + 20 + f.regs_at);
    std::free(grown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CoreNotes, MipsCoreWriter,
    ::testing::Values(writer_case{"elf32 traditional", &elf32_trad_mips_backend, false, true},
                      writer_case{"elf64 traditional", &elf64_trad_mips_backend, true, true},
                      writer_case{"elf64 FreeBSD", &elf64_fbsd_mips_backend, true, true},
                      writer_case{"elf32 IRIX", &elf32_mips_backend, false, false},
                      writer_case{"elf32 FreeBSD", &elf32_fbsd_mips_backend, false, false},
                      writer_case{"VxWorks", &elf32_vxworks_mips_backend, false, false},
                      writer_case{"elf64 IRIX", &elf64_mips_backend, true, false}),
    [](const auto& info) { return case_name(info.param.label); });

TEST(MipsCoreWriter, OnlyStatusNotesAreWritten) {
  elf_memory_file file("elf32-littlemips", tav_kind_core);
  // Sized for the larger register set, since both writers are given the same buffer.
  std::vector<uint8_t> regs(360);
  for (auto* write : {mips_elf32_make_core_note, mips_elf64_make_core_note}) {
    int size = 0;
    {
      // Process information is never written by these records.
      captured_messages messages;
      // Type 3 gives null and exactly one assertion message. The inner block ends this capture
      // before the next one starts.
      EXPECT_EQ(write(file.get(), nullptr, &size, 3, 1, 2, regs.data()), nullptr);
      ASSERT_EQ(messages.all().size(), 1u);
      EXPECT_NE(messages.only().find("assertion fail"), std::string::npos) << messages.only();
    }
    captured_messages quiet;
    // Another type is refused as well, but without a message.
    EXPECT_EQ(write(file.get(), nullptr, &size, 2, 1, 2, regs.data()), nullptr);
    EXPECT_TRUE(quiet.all().empty());
    // A refused note must not change the caller's length.
    EXPECT_EQ(size, 0);
  }
}

}  // namespace
