/*
 * Checks the Intel Hex writer byte for byte, and the reader by the sections, start address,
 * contents and errors it yields. Writing tests add sections to an output and compare the emitted
 * text with the expected records. Reading tests run ihex_probe_object directly on a file opened
 * under the ihex name. The probe scans the records and makes the sections, so it must succeed
 * before contents can be read.
 */
#include "tav/text/ihex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tav/text_format_support.h"

namespace {

std::string crlf_lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

TEST(IhexWrite, RecordsAndBaseRecordsByteExact) {
  struct row {
    const char* what;
    uint64_t address;
    size_t size;
    // With 0 no start record is written.
    uint64_t start;
    std::string expected;
  };
  // A record holds a byte count, 16-bit offset, type, data and a checksum that brings the sum to 0
  // modulo 256. From 0xfff8 eight bytes reach the 64 KiB limit, so a record ends there. Segment
  // base 0x1000 then stands for 0x1000 * 16 = 0x10000, and the other 12 bytes start at offset 0.
  // The 20-bit start 0x12345 is split into segment 0x1000 and offset 0x2345.
  const row rows[] = {
      {"two full records", 0x1000, 32, 0,
       crlf_lines({":10100000000102030405060708090A0B0C0D0E0F68",
                   ":10101000101112131415161718191A1B1C1D1E1F58", ":00000001FF"})},
      {"across 64 KiB: a segment base", 0xfff8, 20, 0,
       crlf_lines({":08FFF8000001020304050607E5", ":020000021000EC",
                   ":0C00000008090A0B0C0D0E0F1011121352", ":00000001FF"})},
      {"above 1 MiB: a linear base", 0x20000000, 1, 0,
       crlf_lines({":020000042000DA", ":0100000000FF", ":00000001FF"})},
      {"a 32-bit start address", 0x100, 1, 0x400100,
       crlf_lines({":0101000000FE", ":0400000500400100B6", ":00000001FF"})},
      {"a 20-bit start address", 0x100, 1, 0x12345,
       crlf_lines({":0101000000FE", ":040000031000234581", ":00000001FF"})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_output out("ihex", "out.hex");
    out.section(".text", r.address, counting_bytes(r.size));
    tav_set_entry_address(out.get(), r.start);
    std::string text;
    ASSERT_TRUE(out.emit(&text));
    EXPECT_EQ(text, r.expected);
  }
}

TEST(IhexWrite, TheSegmentBaseIsDroppedForALinearOne) {
  memory_output out("ihex", "out.hex");
  out.section(".low", 0x10000, {1});
  out.section(".high", 0x200000, {2});
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // The segment base is set back to 0 before the linear base 0x20 is written. Left at 0x1000, it
  // would lead a reader that adds both bases to 0x210000.
  EXPECT_EQ(text, crlf_lines({":020000021000EC", ":0100000001FE", ":020000020000FC",
                              ":020000040020DA", ":0100000002FD", ":00000001FF"}));
}

TEST(IhexWrite, AnAddressBeyond32BitsFails) {
  memory_output out("ihex", "out.hex");
  // One past the highest 32-bit address, so no linear base can reach it.
  out.section(".far", 0x100000000, {1});
  captured_messages messages;
  std::string text;
  EXPECT_FALSE(out.emit(&text));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.only(), "out.hex: address 0x100000000 out of range for Intel Hex file");
}

TEST(IhexWrite, OnlyLoadedSectionsAreKept) {
  memory_output out("ihex", "out.hex");
  out.section(".comment", 0, {1, 2}, sf_has_contents);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  EXPECT_EQ(text, ":00000001FF\r\n");
}

TEST(IhexRead, SectionsFromRunsOfRecords) {
  const std::string first = ":10010000000102030405060708090A0B0C0D0E0F77\n";
  const std::string second = ":10011000101112131415161718191A1B1C1D1E1F67\n";
  struct row {
    const char* what;
    std::string text;
    std::vector<std::string> sections;
    uint64_t start;
  };
  // A base record ends the section even when it leaves the address as it was. Segment base 0x1000
  // (times 16) and linear base 1 (times 0x10000) both put offset 0x10 at 0x10010. An end record
  // stops the scan: its address 0x123 becomes the start, and the record at 0x20 makes no section.
  const row rows[] = {
      {"contiguous records", first + second + ":00000001FF\n", {".sec1 100 32"}, 0},
      {"an empty data record only", ":00010000FF\n:00000001FF\n", {}, 0},
      {"split by a linear base record that changes nothing",
       first + ":020000040000FA\n" + second,
       {".sec1 100 16", ".sec2 110 16"},
       0},
      {"a segment base", ":020000021000EC\n:0100100000EF\n", {".sec1 10010 1"}, 0},
      {"a linear base and a start address",
       ":020000040001F9\n:0100100000EF\n:0400000500400100B6\n",
       {".sec1 10010 1"},
       0x400100},
      {"the end record's address as start",
       ":0100100000EF\r\n:00012301DB\r\n:0100200000DF\n",
       {".sec1 10 1"},
       0x123},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tav_file* file = memory_input(r.text, "ihex");
    closing_file closer(file);
    ASSERT_NE(ihex_probe_object(file), nullptr) << tav_last_error();
    EXPECT_EQ(section_summaries(file), r.sections);
    EXPECT_EQ(file->entry_address, r.start);
  }
}

TEST(IhexRead, ContentsOfASection) {
  tav_file* file = memory_input(
      ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
      ":10011000101112131415161718191A1B1C1D1E1F67\r\n:00000001FF\r\n",
      "ihex");
  closing_file closer(file);
  ASSERT_NE(ihex_probe_object(file), nullptr);
  EXPECT_EQ(contents_of(file, file->first_section), counting_bytes(32));
  uint8_t middle[4];
  // Offsets 14 to 17 take two bytes from each record, so the read has to step over a checksum, a
  // line end and a record header.
  ASSERT_TRUE(tav_read_section_bytes(file, file->first_section, middle, 14, 4));
  EXPECT_EQ(std::vector<uint8_t>(middle, middle + 4), (std::vector<uint8_t>{14, 15, 16, 17}));
}

TEST(IhexRead, MalformedFilesAndTheirMessages) {
  const refused_input inputs[] = {
      {"bad checksum", ":0100100000EE\n", tav_err_bad_input_value,
       "mem.in:1: bad checksum in Intel Hex file (expected 239, found 238)"},
      {"unexpected character", ":0100100000EF\n\n x", tav_err_bad_input_value,
       "mem.in:3: unexpected character ` ' in Intel Hex file"},
      {"non-hex digit", ":0100100000EG\n", tav_err_bad_input_value,
       "mem.in:1: unexpected character `G' in Intel Hex file"},
      {"segment base of one byte", ":0100000210ED\n", tav_err_bad_input_value,
       "mem.in:1: bad extended address record length in Intel Hex file"},
      {"segment start of two bytes", ":020000031000EB\n", tav_err_bad_input_value,
       "mem.in:1: bad extended start address length in Intel Hex file"},
      {"linear base of one byte", ":0100000410EB\n", tav_err_bad_input_value,
       "mem.in:1: bad extended linear address record length in Intel Hex file"},
      {"linear start of three bytes", ":03000005100000E8\n", tav_err_bad_input_value,
       "mem.in:1: bad extended linear start address length in Intel Hex file"},
      {"unknown type", ":0100100000EF\n:00000006FA\n", tav_err_bad_input_value,
       "mem.in:2: unrecognized ihex type 6 in Intel Hex file"},
      {"cut short", ":0100100000EF\n:0100", tav_err_format_mismatch, nullptr},
  };
  for (const refused_input& input : inputs) expect_refused(ihex_probe_object, "ihex", input);
}

TEST(IhexRead, RecognitionNeedsAWellFormedFirstRecord) {
  // The first text has a correct checksum but the unknown type 6. In the first record that is a
  // silent mismatch, while after a good record it is reported as an error.
  const char* const not_ihex[] = {":00000006FA", ":0000", "10000000", ":0000000xFF"};
  for (const char* text : not_ihex) {
    SCOPED_TRACE(text);
    tav_file* file = memory_input(text, "ihex");
    closing_file closer(file);
    captured_messages messages;
    EXPECT_EQ(ihex_probe_object(file), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
    EXPECT_TRUE(messages.all().empty());
  }
}

}  // namespace
