/*
 * Checks the Tektronix hex writer and reader on files held in memory. The write tests fill a
 * memory_output with sections and symbols, call emit, and compare the text or single records in
 * it. The read tests reopen such an output or hand literal text to the probe, then look at the
 * sections, bytes and symbols it built. Most expected strings spell out lengths, addresses or
 * checksums digit by digit, so a change to the record layout shows up here.
 */
#include "tav/text/tekhex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tav/text_format_support.h"

namespace {

// The length 07 counts the characters after the mark: two of length, one of type, two of checksum,
// and the body 10, which is the one-digit number 0. The checksum is the sum of the other digits,
// 0+7+8+1+0 = 16, hex 10.
const std::string end_record = "%0781010\n";

TEST(TekhexWrite, DataSectionAndEndRecordsByteExact) {
  memory_output out("tekhex", "out.tek");
  out.section(".text", 0x1000, {1, 2, 3, 4});
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // Data goes out in spans of 32 bytes: four given bytes and 28 zeros make 64 digits, and 5 + 5
  // for 41000 + 64 = 74, hex 4A. The range record still ends at 0x1004, so the padding does not
  // enlarge the section.
  EXPECT_EQ(text, "%4A6234100001020304" + std::string(56, '0') + "\n" +
                      "%163255.text14100041004\n" + end_record);
}

TEST(TekhexWrite, ZeroBytesMakeNoDataRecords) {
  memory_output out("tekhex", "out.tek");
  out.section(".bss", 0x1000, std::vector<uint8_t>(100, 0));
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // %4A6 opens a full 32-byte span at a four-digit address, which is what data at 0x1000 would
  // give.
  EXPECT_EQ(text.find("%4A6"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - end_record.size()), end_record);
}

TEST(TekhexWrite, PiecesOfASectionLandAtTheirOffsets) {
  memory_output out("tekhex", "out.tek");
  tav_sect* sect = out.section(".data", 0x4000, std::vector<uint8_t>(0x40, 0));
  // The section's 64 zeros wait in the output until emit, so they are written after these two
  // pieces. The searches below succeed only if a zero byte leaves what is already stored alone.
  ASSERT_TRUE(out.write(sect, 0, {0x11}));
  ASSERT_TRUE(out.write(sect, 0x20, {0x22}));
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // Newest chunk first, spans in address order within it.
  size_t first = text.find(
      "44000"
      "11");
  size_t second = text.find(
      "44020"
      "22");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
}

TEST(TekhexWrite, SymbolRecords) {
  struct row {
    const char* what;
    const char* name;
    bool absolute;
    uint64_t value;
    uint32_t flags;
    const char* record;  // nullptr: no record
  };
  // A number is a digit count followed by its digits, so 5 becomes 15 and 0x12345 becomes 512345.
  // Names have the same shape, with 0 standing for sixteen: the twenty-character name is cut to
  // its first sixteen, a to p. The digit after the section name is the symbol's kind: 2 for
  // absolute global, 3 for global or weak code, 7 for local code.
  const row rows[] = {
      {"one-digit value", "sym", true, 5, symf_global, "%123F55*ABS*23sym15\n"},
      {"five-digit value", "big", true, 0x12345, symf_global, "%163E05*ABS*23big512345\n"},
      {"local code", "f", false, 4, symf_local, "5.text71f41004"},
      {"weak code takes its section's digit", "w", false, 0, symf_weak, "5.text31w41000"},
      {"twenty-character name", "abcdefghijklmnopqrst", false, 0, symf_global,
       "5.text30abcdefghijklmnop41000"},
      {"section symbols are left out", ".text", false, 0, symf_section, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_output out("tekhex", "out.tek");
    tav_sect* text_section = out.section(".text", 0x1000, {}, sf_alloc | sf_load | sf_code);
    out.symbol(r.name, r.absolute ? tav_abs_section : text_section, r.value, r.flags);
    std::string text;
    ASSERT_TRUE(out.emit(&text));
    std::vector<std::string> symbol_records;
    for (size_t at = 0; (at = text.find("%", at)) != std::string::npos; ++at) {
      std::string record = text.substr(at, text.find('\n', at) + 1 - at);
      // Character 3 is the record type and the body begins at character 6. A section's own range
      // entry is type 3 too, with 1 after the name, so it is dropped to leave just symbols.
      if (record[3] == '3' && record.find("5.text1") != 6) symbol_records.push_back(record);
    }
    if (r.record == nullptr) {
      EXPECT_TRUE(symbol_records.empty()) << text;
      continue;
    }
    ASSERT_EQ(symbol_records.size(), 1u) << text;
    // A row that starts with the mark checks the complete record with length and checksum; the
    // others give the body alone.
    if (r.record[0] == '%')
      EXPECT_EQ(symbol_records[0], r.record);
    else
      EXPECT_EQ(symbol_records[0].substr(6), std::string(r.record) + "\n");
  }
}

TEST(TekhexWrite, CommonAndUndefinedSymbolsFailTheWrite) {
  for (tav_sect* sect : {tav_com_section, tav_und_section}) {
    SCOPED_TRACE(sect->sect_name);
    memory_output out("tekhex", "out.tek");
    out.symbol("x", sect, 4, symf_global);
    std::string text;
    EXPECT_FALSE(out.emit(&text));
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  }
}

TEST(TekhexWrite, WeakUndefinedSymbolsAreLeftOutWithAWarning) {
  memory_output out("tekhex", "out.tek");
  out.symbol("maybe", tav_und_section, 0, symf_weak);
  captured_messages messages;
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  EXPECT_EQ(text, end_record);
  EXPECT_EQ(messages.only(),
            "out.tek: warning: symbol `maybe' has no Tektronix hex type and is left out");
}

TEST(TekhexWrite, SectionsOutsideTheImageAreLeftOut) {
  memory_output out("tekhex", "out.tek");
  tav_sect* comment = out.section(".comment", 0, {'a', 'b'}, sf_has_contents);
  out.section(".text", 0x100, {7});
  out.symbol("in_comment", comment, 0, symf_local);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  EXPECT_EQ(text.find("comment"), std::string::npos) << text;
  EXPECT_NE(text.find("5.text1"), std::string::npos) << text;
}

TEST(TekhexWrite, LinkedSymbolsNameTheOutputSection) {
  memory_output out("tekhex", "out.tek");
  tav_sect* output_section = out.section(".text", 0x8000, {}, sf_alloc | sf_load | sf_code);
  tav_sect input_section{};
  input_section.sect_name = ".text.start";
  input_section.sect_flags = sf_alloc | sf_load | sf_code;
  input_section.out_section = output_section;
  input_section.out_offset = 0x10;
  out.symbol("entry", &input_section, 4, symf_global);
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  // 0x8000 for the output section, 0x10 for the input's place in it and 4 for the symbol give
  // 0x8014; .text.start is not named.
  EXPECT_NE(text.find("5.text35entry48014\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Reading.

TEST(TekhexRead, RoundTripOfSectionsSymbolsAndSparseData) {
  memory_output out("tekhex", "out.tek");
  tav_sect* code = out.section(".text", 0x1000, counting_bytes(40, 1),
                               sf_alloc | sf_load | sf_code | sf_has_contents);
  // Far apart: many chunks, found again through the index.
  std::vector<uint8_t> sparse(0x40000, 0);
  // One non-zero byte in every 4 KiB, 64 in all; the | 1 keeps the first from being zero, which
  // would make no data record. Offset 0x2000 holds 3.
  for (size_t i = 0; i < sparse.size(); i += 0x1000) sparse[i] = static_cast<uint8_t>(i >> 12 | 1);
  tav_sect* data = out.section(".data", 0x100000, sparse);
  out.symbol("main", code, 8, symf_global);
  out.symbol("table", data, 0x20, symf_local);
  tav_file* file = out.reopen();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->target, &tekhex_vec);

  tav_sect* text = tav_find_section_named(file, ".text");
  tav_sect* read_data = tav_find_section_named(file, ".data");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(read_data, nullptr);
  EXPECT_EQ(text->vaddr, 0x1000u);
  EXPECT_EQ(text->byte_size, 40u);
  // The range entry does not tell code from data, so sf_code can only come back from the digit 3
  // of main's symbol entry.
  EXPECT_EQ(text->sect_flags & (sf_alloc | sf_load | sf_has_contents | sf_code),
            sf_alloc | sf_load | sf_has_contents | sf_code);
  EXPECT_EQ(contents_of(file, text), counting_bytes(40, 1));
  EXPECT_EQ(contents_of(file, read_data), sparse);

  std::vector<tav_sym*> symbols(tekhex_symbol_table_space(file) / sizeof(tav_sym*));
  ASSERT_EQ(tekhex_read_symbol_table(file, symbols.data()), 2);
  EXPECT_STREQ(symbols[0]->sym_name, "main");
  EXPECT_EQ(symbols[0]->home_section, text);
  EXPECT_EQ(symbols[0]->sym_value, 8u);
  EXPECT_EQ(symbols[0]->sym_flags, symf_global);
  EXPECT_STREQ(symbols[1]->sym_name, "table");
  EXPECT_EQ(symbols[1]->home_section, read_data);
  EXPECT_EQ(symbols[1]->sym_value, 0x20u);
  EXPECT_EQ(symbols[1]->sym_flags, symf_local);
  EXPECT_EQ(symbols[2], nullptr);
}

TEST(TekhexRead, CodeAndDataSymbolsOfOneNameGetTwoSections) {
  // A code symbol marks "S" as code; a data symbol then needs a companion.
  tav_file* file = memory_input(
      "%1A36E1S1410004200031c41004\n"
      "%0F36C1S41d41008\n",
      "tekhex");
  closing_file closer(file);
  ASSERT_NE(tekhex_probe_object(file), nullptr) << tav_last_error();
  ASSERT_EQ(file->section_total, 2u);
  tav_sect* first = file->first_section;
  tav_sect* second = file->last_section;
  EXPECT_STREQ(second->sect_name, "S");
  EXPECT_TRUE(first->sect_flags & sf_code);
  EXPECT_TRUE(second->sect_flags & sf_data);
  EXPECT_FALSE(second->sect_flags & sf_code);
  EXPECT_EQ(second->vaddr, first->vaddr) << "the companion lies where its section does";
  std::vector<tav_sym*> symbols(3);
  ASSERT_EQ(tekhex_read_symbol_table(file, symbols.data()), 2);
  EXPECT_EQ(symbols[0]->home_section, first);
  EXPECT_EQ(symbols[1]->home_section, second);
  EXPECT_EQ(symbols[1]->sym_value, 8u);
}

TEST(TekhexRead, MalformedFilesAreNotRecognised) {
  // A length below five cannot cover length, type and checksum themselves. 91000 promises nine
  // digits where four follow, and the body cut short promises 74 characters, which is the one case
  // reported as truncated.
  const refused_input inputs[] = {
      {"no mark", "hello", tav_err_format_mismatch, nullptr},
      {"length below five", "%036000", tav_err_format_mismatch, nullptr},
      {"non-hex data", "%0A632110GG\n", tav_err_format_mismatch, nullptr},
      {"number longer than its body", "%0A61A91000\n", tav_err_format_mismatch, nullptr},
      {"unknown entry in a symbol record", "%083311S9\n", tav_err_format_mismatch, nullptr},
      {"a range on the absolute section", "%1033F5*ABS*11111\n", tav_err_format_mismatch, nullptr},
      {"body cut short", "%4A6001000", tav_err_truncated, nullptr},
  };
  for (const refused_input& input : inputs) expect_refused(tekhex_probe_object, "tekhex", input);
  // tav_abs_section is one object shared between files, so a refused range must leave no mark on
  // it.
  EXPECT_EQ(tav_abs_section->vaddr, 0u);
  EXPECT_EQ(tav_abs_section->byte_size, 0u);
}

// A type-2 record that would put FF at 0x1000 is skipped; the pass ends at
// a mark without a hexadecimal length, so the data record after it (CD at
// 0x1001) is never read.
TEST(TekhexRead, RecordsOfOtherTypesAndTrailingTextAreIgnored) {
  tav_file* file = memory_input(
      "%0C62C41000AB\n"
      "%0C23141000FF\n"
      "%133672.d14100041002\n" +
          end_record + "noise %zz tail %0C62C41001CD\n",
      "tekhex");
  closing_file closer(file);
  ASSERT_NE(tekhex_probe_object(file), nullptr) << tav_last_error();
  ASSERT_EQ(file->section_total, 1u);
  tav_sect* d = file->first_section;
  EXPECT_STREQ(d->sect_name, ".d");
  EXPECT_EQ(d->vaddr, 0x1000u);
  EXPECT_EQ(d->byte_size, 2u);
  // AB was read before any section covered it, so data is kept by address and found through .d
  // once the range is known. Nothing was stored at 0x1001, which therefore reads as zero.
  EXPECT_EQ(contents_of(file, d), (std::vector<uint8_t>{0xab, 0x00}));
}

}  // namespace
