/*
 * Checks the S-record writer and reader and the variant that carries a symbol block. Written files
 * are compared as text or cut into lines, of which the first is the header and the last the end
 * record. Reading tests run a probe on text opened under a format name. The probe scans the file
 * and makes the sections, symbols and start address, so it has to succeed before contents or
 * symbols are read. Refused inputs are checked for their error, and one test looks at the state a
 * failed probe leaves behind.
 */
#include "tav/text/srec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/tav/text_format_support.h"

namespace {

// The records of a written file, one per line, without line ends.
std::vector<std::string> records_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each round moves start past the CR LF, so after the loop it equals the text size only if
  // nothing follows the last line end.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

TEST(SrecWrite, HeaderDataAndEndRecordsByteExact) {
  memory_output out("srec", "out.srec");
  out.section(".text", 0x100, {1, 2, 3, 4});
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // The count covers address, data and checksum: 2 + 8 name bytes + 1 = 0x0B in the header, 2 + 4
  // + 1 = 7 in the data record. The checksum is the complement of the sum's low byte:
  // 07+01+00+01+02+03+04 = 0x12 gives ED.
  EXPECT_EQ(text, "S00B00006F75742E73726563C1\r\nS107010001020304ED\r\nS9030000FC\r\n");
}

TEST(SrecWrite, RecordTypesFollowTheHighestAddress) {
  struct row {
    const char* what;
    uint64_t second_address;  // 0: only the section at 0x100
    const char* data_type;
    const char* end_record;
  };
  // The highest address picks one type for the whole file, so the bytes at 0x100 are written as S2
  // or S3 as well. The end record follows the data type: S9 for S1, S8 for S2, S7 for S3.
  const row rows[] = {
      {"below 0x10000", 0, "S1", "S9030000FC"},
      {"one byte at 0x10000", 0x10000, "S2", "S804000000FB"},
      {"one byte above 0xffffff", 0x1000000, "S3", "S70500000000FA"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_output out("srec");
    out.section(".text", 0x100, {1, 2, 3, 4});
    if (r.second_address != 0) out.section(".data", r.second_address, {0xaa});
    std::string text;
    ASSERT_TRUE(out.emit(&text));
    std::vector<std::string> lines = records_of(text);
    ASSERT_GE(lines.size(), 3u);
    // Skips the header in front and the end record at the back.
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 2), r.data_type);
    EXPECT_EQ(lines.back(), r.end_record);
  }
}

TEST(SrecWrite, SixteenBytesPerRecordInAddressOrder) {
  memory_output out("srec");
  // Added first though it lies higher, so the writer has to sort.
  out.section(".data", 0x200, {0xee});
  out.section(".text", 0x100, counting_bytes(40));
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  std::vector<std::string> lines = records_of(text);
  ASSERT_EQ(lines.size(), 6u);
  // Count, address: 16, 16 and 8 bytes at 0x100, 0x110, 0x120, then 0x200.
  EXPECT_EQ(lines[1].substr(0, 8), "S1130100");
  EXPECT_EQ(lines[2].substr(0, 8), "S1130110");
  EXPECT_EQ(lines[3].substr(0, 8), "S10B0120");
  EXPECT_EQ(lines[4], "S1040200EE0B");
}

TEST(SrecWrite, SectionsOutsideTheImageAddNothing) {
  memory_output out("srec");
  out.section(".debug_info", 0, {1, 2, 3}, sf_has_contents | sf_debugging);
  out.section(".bss_like", 0x400, {5}, sf_alloc | sf_has_contents);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // Just the header and the end record: neither section has sf_load, and sf_alloc alone is not
  // enough.
  EXPECT_EQ(records_of(text).size(), 2u) << text;
}

TEST(SrecWrite, StartAddressAndLongNames) {
  const std::string long_name(50, 'n');
  memory_output out("srec", long_name.c_str());
  out.section(".text", 0x10000, {0xaa});
  tav_set_entry_address(out.get(), 0x12345);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  std::vector<std::string> lines = records_of(text);
  ASSERT_EQ(lines.size(), 3u);
  // 2 address bytes + 40 name bytes + 1 checksum byte = 43 = 0x2B. The other 10 characters of the
  // name are cut.
  EXPECT_EQ(lines[0].substr(2, 2), "2B") << "40 name bytes";
  EXPECT_EQ(lines[2], "S80401234592");
}

TEST(SymbolSrecWrite, SymbolBlockBeforeTheRecords) {
  memory_output out("symbolsrec", "out.srec");
  tav_sect* text_section = out.section(".text", 0x100, {1, 2, 3, 4});
  out.symbol("start", text_section, 2, symf_global);
  out.symbol(".L1", text_section, 0, symf_local);
  out.symbol("note", text_section, 0, symf_debugging);
  out.symbol("limit", tav_abs_section, 0x2a, symf_global);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // A value is written as section address plus symbol value in lower-case hex: 0x100 + 2 = 0x102,
  // while the absolute 0x2a stays as it is. The local and debugging symbols are left out.
  EXPECT_EQ(text.substr(0, text.find("S0")),
            "$$ out.srec\r\n  start $102\r\n  limit $2a\r\n$$ \r\n");

  memory_output plain("srec");
  plain.symbol("start", tav_abs_section, 1, symf_global);
  ASSERT_TRUE(plain.emit(&text));
  EXPECT_EQ(text.substr(0, 2), "S0") << "the plain target writes no symbols";
}

TEST(SymbolSrecWrite, SymbolValuesAreOutputAddresses) {
  memory_output out("symbolsrec");
  tav_sect* output_section = out.section(".text", 0x8000, {1, 2, 3, 4});
  tav_sect input_section{};
  input_section.sect_name = ".text";
  input_section.out_section = output_section;
  input_section.out_offset = 0x10;
  out.symbol("inner", &input_section, 4, symf_global);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // 0x8000 of the output section + 0x10 offset within it + 4 = 0x8014.
  EXPECT_NE(text.find("  inner $8014\r\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Reading.

TEST(SrecRead, ContiguousRecordsMakeOneSection) {
  const std::string a = "S1130100000102030405060708090A0B0C0D0E0F73\n";
  const std::string b = "S1130110101112131415161718191A1B1C1D1E1F63\n";
  const std::string c = "S1040200EE0B\n";
  struct row {
    const char* what;
    std::string text;
    std::vector<std::string> sections;
  };
  // Summaries give the address in hex and the size in decimal. The first record ends at 0x110,
  // where the second begins, so they join, but a header record between them breaks the run. An end
  // record stops the scan, so neither the data nor the garbage after it matters.
  const row rows[] = {
      {"two contiguous records", a + b, {".sec1 100 32"}},
      {"a third record elsewhere", a + b + c, {".sec1 100 32", ".sec2 200 1"}},
      {"a header record between", a + "S0030000FC\n" + b, {".sec1 100 16", ".sec2 110 16"}},
      {"CR LF, blank lines and lower-case digits", "S1040200ee0b\r\n\r\n\r\n", {".sec1 200 1"}},
      {"an end record in the middle", a + "S9030000FC\n" + b + "garbage", {".sec1 100 16"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tav_file* file = memory_input(r.text, "srec");
    closing_file closer(file);
    EXPECT_NE(srec_probe_object(file), nullptr);
    EXPECT_EQ(section_summaries(file), r.sections);
  }
}

TEST(SrecRead, ContentsStartAddressAndSymbols) {
  // The dollar sign before a value is optional, and one line may hold several symbols.
  const std::string text =
      "$$ prog\r\n"
      "  alpha $10\r\n"
      "  beta $2a\tgamma 3\r\n"
      "$$ \r\n"
      "S1130100000102030405060708090a0b0c0d0e0f73\r\n"
      // Record types the scan skips do not split the data.
      "S5030001FB\r\n"
      "S1130110101112131415161718191A1B1C1D1E1F63\r\n"
      "S9030104F7\r\n";
  tav_file* file = memory_input(text, "symbolsrec");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_object)) << tav_last_error();
  EXPECT_EQ(file->target, &symbolsrec_vec);
  EXPECT_EQ(file->entry_address, 0x104u);
  EXPECT_TRUE(file->file_flags & ff_has_symbols);
  // The S5 record closes the section at 0x110, so the next data starts a second one although the
  // addresses meet.
  ASSERT_EQ(file->section_total, 2u) << "a count record ends the section";
  EXPECT_EQ(contents_of(file, file->first_section), counting_bytes(16));
  EXPECT_EQ(contents_of(file, file->last_section), counting_bytes(16, 16));

  std::vector<tav_sym*> symbols(srec_symbol_table_space(file) / sizeof(tav_sym*));
  ASSERT_EQ(srec_read_symbol_table(file, symbols.data()), 3);
  const char* names[] = {"alpha", "beta", "gamma"};
  const uint64_t values[] = {0x10, 0x2a, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(symbols[i]->sym_name, names[i]);
    EXPECT_EQ(symbols[i]->sym_value, values[i]);
    EXPECT_EQ(symbols[i]->sym_flags, symf_global);
    EXPECT_EQ(symbols[i]->home_section, tav_abs_section);
  }
  EXPECT_EQ(symbols[3], nullptr);
}

TEST(SrecRead, SkippedRecordsInsideASectionStillReadBack) {
  // Unlike S5, an S6 record leaves the section open, so reading the contents must step over it
  // between the two halves.
  tav_file* file = memory_input(
      "S1130100000102030405060708090A0B0C0D0E0F73\n"
      "S6030000FC\n"
      "S1130110101112131415161718191A1B1C1D1E1F63\n",
      "srec");
  closing_file closer(file);
  ASSERT_NE(srec_probe_object(file), nullptr);
  ASSERT_EQ(file->section_total, 1u);
  std::vector<uint8_t> expected = counting_bytes(32);
  EXPECT_EQ(contents_of(file, file->first_section), expected);
}

TEST(SrecRead, MalformedFilesAndTheirMessages) {
  // An S2 record needs 3 address bytes and a checksum, so a count of 3 is too small. Control
  // characters are shown in octal: form feed, 12, as \014. A record or symbol line cut off by the
  // end of the file counts as truncated.
  const refused_input inputs[] = {
      {"bad checksum on line 2", "S1040200EE0B\nS1040201EE0D\n", tav_err_bad_input_value,
       "mem.in:2: bad checksum in S-record file"},
      {"bad checksum of the end record", "S9030000FD\n", tav_err_bad_input_value,
       "mem.in:1: bad checksum in S-record file"},
      {"unexpected letter", "S1040200EE0B\n\nX\n", tav_err_bad_input_value,
       "mem.in:3: unexpected character `X' in S-record file"},
      {"unexpected control character", "S1040200EE0B\n\001", tav_err_bad_input_value,
       "mem.in:2: unexpected character `\\001' in S-record file"},
      {"non-hex digit in the data", "S1040200EG0D\n", tav_err_bad_input_value,
       "mem.in:1: unexpected character `G' in S-record file"},
      {"byte count too small", "S20300000000\n", tav_err_bad_input_value,
       "mem.in:1: byte count 3 too small"},
      {"record cut short", "S1040200EE", tav_err_truncated, nullptr},
      {"symbol line without its end", "S1040200EE0B\n  name $12", tav_err_truncated, nullptr},
      {"symbol line with a form feed for a name", "S1040200EE0B\n \f$12\n",
       tav_err_bad_input_value, "mem.in:2: unexpected character `\\014' in S-record file"},
  };
  for (const refused_input& input : inputs) expect_refused(srec_probe_object, "srec", input);
}

// An S1 record of one byte at `address`, checksum included.
std::string one_byte_record(uint32_t address, uint8_t value) {
  // The count 4 is two address bytes, the value and the checksum. The address is cut to 16 bits.
  const uint8_t bytes[] = {4, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           value};
  uint32_t sum = 0;
  std::string text = "S1";
  char hex[3];
  for (uint8_t b : bytes) {
    sum += b;
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  // For address 0x200 and value 0xee the sum is 04+02+00+EE = 0xF4, whose complement is 0B.
  std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xff);
  return text + hex + "\n";
}

TEST(SrecRead, ARefusalAfterManySectionsLeavesTheTableUsable) {
  // Twenty separate records grow the file's section table before the bad
  // one; the probe's arena roll-back must not take the table with it.
  std::string text;
  // Addresses 0x100 apart leave gaps, so each record gets its own section.
  for (uint32_t i = 0; i < 20; ++i) text += one_byte_record(0x100 * (i + 1), 0xee);
  tav_file* file = memory_input(text + "S1040200EE0C\n", "srec");
  closing_file closer(file);
  captured_messages messages;
  EXPECT_EQ(srec_probe_object(file), nullptr);
  EXPECT_EQ(file->section_total, 0u);
  EXPECT_EQ(tav_find_section_named(file, ".sec1"), nullptr);
  std::vector<tav_sect*> made;
  // Forty exceeds the twenty of the failed probe, and lookups wait until all are made, so each
  // name is tried against the full table.
  for (int i = 0; i < 40; ++i)
    made.push_back(tav_create_section(file, tav_get_unique_section_name(file, ".again", nullptr)));
  for (tav_sect* sect : made) {
    ASSERT_NE(sect, nullptr);
    EXPECT_EQ(tav_find_section_named(file, sect->sect_name), sect);
  }
}

TEST(SrecRead, RecognitionNeedsTheMark) {
  // The mark needs hex digits after the S: SX00 has an X there and S1 ends too early.
  const char* const not_srec[] = {"SX00", "S1", "", "$$ only symbols"};
  for (const char* text : not_srec) {
    SCOPED_TRACE(text);
    tav_file* file = memory_input(text, "srec");
    closing_file closer(file);
    if (std::string_view(text).starts_with("$$")) {
      EXPECT_EQ(srec_probe_object(file), nullptr);
      // The symbol format accepts the leading $$, though the file was opened as srec and the block
      // has no end.
      EXPECT_EQ(symbolsrec_probe_object(file), &symbolsrec_vec);
      continue;
    }
    EXPECT_EQ(srec_probe_object(file), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  }
}

}  // namespace
