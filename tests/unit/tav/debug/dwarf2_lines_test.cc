// Line programs: rows, sequences, the order rows arrive in, and the path
// names of file numbers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "c_unit.h"
#include "dwarf2_lookups.h"
#include "tests/unit/case_name.h"

namespace {

// Runs small hand-written line programs through the reader and checks the row and the path each
// address gives. Every program case pairs a function that builds a program with the rows expected
// from it, and one parameterised test installs it and asks for the addresses. The file name tests
// go the other way: they write one row per file number, so that asking for a row's address shows
// how its number was turned into a path.
struct expected_row {
  uint64_t address;
  uint32_t line;  // 0: no row holds the address
  uint32_t discriminator = 0;
};

// Holds a function instead of a finished writer, so the program is built when its test runs.
struct program_case {
  const char* label;
  std::function<line_writer()> program;
  std::vector<expected_row> rows;
};

// The file is in directory 0, which before version 5 is the unit's compilation directory. That is
// why the tests expect "/w/a.c".
line_writer a_c() {
  line_writer l(4);
  l.files = {{"a.c", 0}};
  return l;
}

std::vector<program_case> program_cases() {
  return {
      {"rows of one place: the last written survives",
       [] {
         line_writer l = a_c();
         l.set_address(0x1000).advance_line(2).copy().advance_line(4).copy().end_at(0x1010);
         return l;
       },
       {{0x1000, 7}, {0x100f, 7}, {0x1010, 0}}},
      {"sequence nested in another is dropped",
       [] {
         line_writer l = a_c();
         l.row(0x1000, 3).row(0x1020, 4).end_at(0x1040);
         l.row(0x1010, 99).end_at(0x1018);
         return l;
       },
       {{0x1010, 3}, {0x1020, 4}, {0x103f, 4}}},
      {"overlapping sequence starts where the previous ends",
       [] {
         line_writer l = a_c();
         l.row(0x1000, 3).end_at(0x1020);
         // The first 0x10 bytes overlap and stay with the first sequence: 0x1018 gives 3, not 51.
         // From 0x1020 the second one answers.
         l.row(0x1010, 50).row(0x1018, 51).end_at(0x1030);
         return l;
       },
       {{0x1018, 3}, {0x1024, 51}, {0x1030, 0}}},
      {"rows written from high to low addresses",
       [] {
         line_writer l = a_c();
         // Lines move by differences in the order written: 1 + 4 = 5, then 5 - 2 = 3, then 3 + 1 =
         // 4. Sorted by address they read 3, 4, 5.
         l.set_address(0x1010).advance_line(4).copy();
         l.set_address(0x1000).advance_line(-2).copy();
         l.set_address(0x1008).advance_line(1).copy();
         l.end_at(0x1020);
         return l;
       },
       {{0x1000, 3}, {0x1008, 4}, {0x1010, 5}, {0x101f, 5}}},
      {"discriminator belongs to one row",
       [] {
         line_writer l = a_c();
         // Writing a row resets the discriminator to zero, so the row at 0x1008 has none although
         // nothing clears it explicitly.
         l.set_address(0x1000).discriminator(5).advance_line(2).copy();
         l.set_address(0x1008).advance_line(1).copy().end_at(0x1010);
         return l;
       },
       {{0x1004, 3, 5}, {0x1008, 4, 0}}},
      {"special opcodes and address advances",
       [] {
         line_writer l = a_c();
         l.set_address(0x1000);
         // The addresses run 0x1004, then 0x1015, then 0x1015 + 0x0b = 0x1020. The row at 0x1004
         // holds up to 0x1014, and 0x1003 comes before any row.
         l.prog.u8(75);                       // address + 4, line + 1
         l.prog.u8(dw_lns_const_add_pc);      // address + 17
         l.prog.u8(19);                       // line + 1
         l.prog.u8(dw_lns_fixed_advance_pc).u16(0x0b).u8(dw_lns_copy);
         l.end_at(0x1030);
         return l;
       },
       {{0x1003, 0}, {0x1004, 2}, {0x1014, 2}, {0x1015, 3}, {0x1020, 3}}},
      {"operation index of a two-operation instruction",
       [] {
         line_writer l = a_c();
         // With two operations per 4-byte instruction, advancing by 3 operations moves 3 / 2 = 1
         // whole instruction, to 0x1004, and leaves operation index 1.
         l.min_inst = 4;
         l.max_ops = 2;
         l.set_address(0x1000).copy().advance_pc(3).advance_line(1).copy().end_at(0x1010);
         return l;
       },
       {{0x1000, 1}, {0x1004, 2}, {0x100c, 2}}},
  };
}

class LinePrograms : public testing::TestWithParam<program_case> {};

TEST_P(LinePrograms, AddressesGiveTheirRows) {
  debug_object obj;
  const c_unit_image image = c_unit_with({}, GetParam().program().finish());
  tav_sect* text_sect = install(obj, image.abbrev, image.info, image.line);
  captured_messages messages;
  for (const expected_row& r : GetParam().rows) {
    // Lookups take section offsets, and the code starts at 0x1000. An expected line of 0 also
    // means that nothing may be found.
    const position p = at(obj, text_sect, r.address - 0x1000);
    EXPECT_EQ(p.found, r.line != 0) << std::hex << r.address;
    EXPECT_EQ(p.line, r.line) << std::hex << r.address;
    EXPECT_EQ(p.discriminator, r.discriminator) << std::hex << r.address;
    if (r.line != 0) EXPECT_EQ(p.file, "/w/a.c");
  }
  EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinePrograms, testing::ValuesIn(program_cases()), name_by_label());

struct file_case {
  uint32_t number;
  const char* path;
};

// One row per file number, at 0x1000 + 0x10 * the case's position.
std::vector<uint8_t> rows_of_files(line_writer l, const std::vector<file_case>& files) {
  // The file must be set before its row is written, since a row takes the file current at that
  // moment.
  for (size_t i = 0; i < files.size(); ++i)
    l.set_file(files[i].number).row(0x1000 + 0x10 * i, 10 + static_cast<uint32_t>(i));
  // Ends one step after the last row, so that row also covers 0x10 bytes.
  l.end_at(0x1000 + 0x10 * files.size());
  return l.finish();
}

// Asks in the order of the list and then compares all messages at once, so both a missing and a
// repeated report fail the test.
void expect_paths(const std::vector<uint8_t>& lines, const std::vector<file_case>& files,
                  const std::vector<std::string>& messages_expected) {
  debug_object obj;
  const c_unit_image image = c_unit_with({}, lines);
  tav_sect* text_sect = install(obj, image.abbrev, image.info, image.line);
  captured_messages messages;
  for (size_t i = 0; i < files.size(); ++i) {
    const position p = at(obj, text_sect, 0x10 * i);
    EXPECT_EQ(p.file, files[i].path) << "file " << files[i].number;
  }
  EXPECT_EQ(messages.all(), messages_expected);
}

TEST(LineFileNames, NumberedFromOneBeforeVersion5) {
  line_writer l(4);
  l.dirs = {"dir", "/d"};
  // The number after each name is its directory: 1 is "dir", relative to /w, and 2 is the absolute
  // "/d". A name that is absolute itself, including one with a drive prefix such as "c:rel",
  // ignores its directory.
  l.files = {{"n1", 1}, {"n2", 2}, {"/x/abs.c", 1}, {"c:rel", 1}, {"m", 0}};
  const std::vector<file_case> files = {
      {1, "/w/dir/n1"}, {2, "/d/n2"},      {3, "/x/abs.c"},  {4, "c:rel"},
      {5, "/w/m"},      {0, "<unknown>"}, {9, "<unknown>"},
  };
  // File 0 is no mistake before version 5; file 9 names no entry.
  expect_paths(rows_of_files(l, files), files,
               {"DWARF error: mangled line number section (bad file number)"});
}

TEST(LineFileNames, NumberedFromZeroInVersion5) {
  line_writer l(5);
  // Directory 0 is written out in version 5, and "sub" is joined to the compilation directory.
  // With two files the valid numbers are 0 and 1, so 2 is the first bad one.
  l.dirs = {"/w", "sub"};
  l.files = {{"p0", 0}, {"p1", 1}};
  const std::vector<file_case> files = {{0, "/w/p0"}, {1, "/w/sub/p1"}, {2, "<unknown>"}};
  expect_paths(rows_of_files(l, files), files,
               {"DWARF error: mangled line number section (bad file number)"});
}

}  // namespace
