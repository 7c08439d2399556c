/*
 * Runs the raw binary format in both directions and the Verilog hex writer through the helpers of
 * the shared support header. Reading goes from a named format through the probe to one section and
 * three symbols that describe it. Writing goes from sections added to an output, through emit, to
 * a string compared byte for byte. The last error is shared state that a later call can overwrite,
 * so it is read right after the call it belongs to.
 */
#include "tav/text/binary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/text/verilog.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

TEST(BinarySymbolName, EveryCharacterButLettersAndDigitsBecomesAnUnderscore) {
  struct row {
    const char* path;
    const char* suffix;
    const char* name;
  };
  // In the second path the colon and the backslash each give an underscore, hence two after C. In
  // the third, two character bytes and the hyphen give three.
  const row rows[] = {
      {"data/logo.bin", "start", "_binary_data_logo_bin_start"},
      {"C:\\fonts\\8x16 bold+1.fnt", "end", "_binary_C__fonts_8x16_bold_1_fnt_end"},
      // Each byte of a multi-byte character counts on its own.
      {"caf\xc3\xa9-1.raw", "size", "_binary_caf___1_raw_size"},
      {"", "start", "_binary__start"},
  };
  for (const row& r : rows) EXPECT_EQ(binary_symbol_name(r.path, r.suffix), r.name) << r.path;
  // Long names are not cut.
  const std::string long_path(5000, 'a');
  // 12 is the 8 characters of `_binary_` plus the 4 of `_end`.
  EXPECT_EQ(binary_symbol_name(long_path.c_str(), "end").size(), 5000 + 12u);
}

TEST(BinaryRead, OneDataSectionAndThreeSymbols) {
  const std::string bytes(100, '\x5a');
  tav_file* file = memory_input(bytes, "binary", "data/logo.bin");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_object)) << tav_last_error();
  EXPECT_EQ(file->target, &binary_vec);
  ASSERT_EQ(file->section_total, 1u);
  tav_sect* data = file->first_section;
  EXPECT_STREQ(data->sect_name, ".data");
  EXPECT_EQ(data->sect_flags, sf_alloc | sf_load | sf_data | sf_has_contents);
  EXPECT_EQ(data->byte_size, 100u);
  EXPECT_EQ(contents_of(file, data), std::vector<uint8_t>(100, 0x5a));

  // Four slots: three symbols and the null pointer that ends the list.
  std::vector<tav_sym*> symbols(binary_symbol_table_space(file) / sizeof(tav_sym*));
  ASSERT_EQ(symbols.size(), 4u);
  ASSERT_EQ(binary_read_symbol_table(file, symbols.data()), 3);
  struct row {
    const char* name;
    uint64_t value;
    tav_sect* section;
  };
  // The end is one past the last byte. The size is a plain count, not a place in the data, so it
  // belongs to the absolute section.
  const row rows[] = {{"_binary_data_logo_bin_start", 0, data},
                      {"_binary_data_logo_bin_end", 100, data},
                      {"_binary_data_logo_bin_size", 100, tav_abs_section}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(symbols[i]->sym_name, rows[i].name);
    EXPECT_EQ(symbols[i]->sym_value, rows[i].value);
    EXPECT_EQ(symbols[i]->home_section, rows[i].section);
    EXPECT_EQ(symbols[i]->sym_flags, symf_global);
  }
  EXPECT_EQ(symbols[3], nullptr);
}

TEST(BinaryRead, RecognitionNeverGuessesBinary) {
  // The ELF mark is split into two literals because E is a hex digit and would be taken into the
  // \x7f escape.
  for (const char* text : {"hello, world\n", "",
                           "\x7f"
                           "ELF"}) {
    tav_file* file = memory_input(text);
    closing_file closer(file);
    EXPECT_FALSE(tav_probe_format(file, tav_kind_object)) << text;
    EXPECT_EQ(tav_last_error(), tav_err_unrecognized);
    // Called directly, the probe still refuses, since no format was named for the file.
    EXPECT_EQ(binary_probe_object(file), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  }
  // Named, it takes even a file another format would read.
  tav_file* file = memory_input("S9030000FC\n", "binary");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_object));
  EXPECT_EQ(file->target, &binary_vec);
}

TEST(BinaryWrite, SectionsLieAtTheirLoadAddresses) {
  memory_output out("binary", "out.bin");
  out.section(".text", 0x1000, counting_bytes(16, 1));
  out.section(".debug_info", 0, {9, 9, 9}, sf_has_contents | sf_debugging);
  out.section(".data", 0x1100, {0xd1, 0xd2, 0xd3, 0xd4});
  std::string image;
  ASSERT_TRUE(out.emit(&image));
  // The lowest loaded address, 0x1000, is file offset 0, so .data lies at 0x100 and the image has
  // 0x100 + 4 = 260 bytes. The unloaded .debug_info at address 0 does not pull the start down.
  ASSERT_EQ(image.size(), 260u);
  std::vector<uint8_t> bytes(image.begin(), image.end());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), counting_bytes(16, 1));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 0x100),
            std::vector<uint8_t>(0x100 - 16, 0));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 0x100, bytes.end()),
            (std::vector<uint8_t>{0xd1, 0xd2, 0xd3, 0xd4}));
}

TEST(BinaryWrite, ASectionBeforeTheImageIsReportedAndLeftOut) {
  memory_output out("binary", "out.bin");
  out.section(".text", 0x1000, {1, 2});
  // Without sf_load it does not set the image start, so its offset is 0x800 - 0x1000, below zero.
  // Emit still succeeds.
  out.section(".below", 0x800, {3, 4}, sf_alloc | sf_has_contents);
  captured_messages messages;
  std::string image;
  ASSERT_TRUE(out.emit(&image));
  EXPECT_EQ(messages.only(), "warning: writing section `.below' at huge (ie negative) file offset");
  EXPECT_EQ(image, std::string("\1\2"));
}

TEST(VerilogWrite, AddressLinesAndSixteenBytesALine) {
  memory_output out("verilog", "out.v");
  out.section(".text", 0x80000000, counting_bytes(20));
  out.section(".comment", 0, {1}, sf_has_contents);
  // Only the low 32 bits of an address are written, so 0x180000010 becomes @80000010.
  out.section(".data", 0x180000010, {0xab});
  std::string text;
  ASSERT_TRUE(out.emit(&text));
  EXPECT_EQ(text,
            "@80000000\r\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
            "10 11 12 13 \r\n"
            "@80000010\r\n"
            "AB \r\n");
}

TEST(VerilogWrite, ItIsNeverRead) {
  // The text has the writer's own layout and the format is named, yet the probe refuses it.
  tav_file* file = memory_input("@80000000\r\n00 \r\n", "verilog");
  closing_file closer(file);
  EXPECT_FALSE(tav_probe_format(file, tav_kind_object));
}

}  // namespace
