// Source positions from `.mdebug`: native procedures and packed lines, the
// stabs flavour, the cache, and tables whose indexes point outside them.
#include "tav/debug/mdebug_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "debug_fixture.h"
#include "mdebug_builder.h"
#include "tests/unit/case_name.h"

namespace {

// Builds one set of debug tables and checks which file, function and line a lookup gives for an
// address. The fixture adds descriptors of the native and the stabs kind to a builder, and `at()`
// runs the lookup over an `mdebug_info` taken from it, turning the output pointers into a
// comparable answer. The lookup state is kept in the fixture between calls, so a later query in
// the same test may be answered from the range cached by an earlier one. The failure cases damage
// the tables between taking the information and asking.
constexpr uint32_t stab_function = 0x24;
constexpr uint32_t stab_source_file = 0x64;

// `line_offset` counts from the line bytes of the owning descriptor, not from the start of the
// whole line table.
ecoff_proc_desc proc(uint64_t address, int32_t sym_index, int32_t line_low, uint64_t line_offset,
                     bool profiled = false) {
  ecoff_proc_desc pd{};
  pd.address = address;
  pd.sym_index = sym_index;
  pd.line_low = line_low;
  pd.line_offset = line_offset;
  pd.prof = profiled;
  return pd;
}

// a.c at 0x1000 (main, and helper at 0x1058); a file without a
// name at 0x3000 whose procedure is named by an external symbol; stabs
// files at 0x2000 (/src/ + a.c) and 0x4000 (/src/ + /abs/b.c).
class MdebugLines : public testing::Test {
 protected:
  // The order fixes the descriptor indexes that the tests rely on: `fds()[0]` is the native file
  // and the nameless one is 1. The addresses are therefore not ascending in the table (0x1000,
  // 0x3000, 0x2000, 0x4000), and lookups must still find the right descriptor.
  void SetUp() override {
    native_file();
    nameless_file();
    stabs_file(0x2000, "a.c");
    stabs_file(0x4000, "/abs/b.c");
    text_ = obj_.code(".text", 0, 0x10000);
  }

  void native_file() {
    ecoff_file_desc fd{};
    fd.address = 0x1000;
    fd.string_base = b_.local_string_size();
    fd.name_str = b_.local_string("a.c") - fd.string_base;
    fd.sym_base = b_.local_symbol_count();
    b_.local_symbol(fd.string_base, "main", 0x1000, ecoff_st_proc, ecoff_sc_text, 0);
    b_.local_symbol(fd.string_base, "helper", 0x1058, ecoff_st_proc, ecoff_sc_text, 0);
    fd.sym_count = 2;
    // Adding nothing gives the current end, which is where the bytes of both procedures will
    // begin.
    fd.line_offset = b_.lines({});
    // main: line 10 for 4 instructions, 12 for 2, then 10 for 16.
    b_.lines({0x03, 0x21, 0x8f, 0xff, 0xfe});
    // helper: line 20 for 2 instructions, then 21.
    b_.lines({0x01, 0x10});
    // The 5 bytes of `main` and the 2 of `helper`. In a packed byte the high half is the line step
    // and the low half the instruction count less one: 0x21 steps by 2 for 2 instructions. A high
    // half of 8 means that the step is in the next two bytes, high byte first, so 0xff 0xfe is -2.
    fd.line_bytes = 7;
    fd.proc_first = static_cast<uint16_t>(b_.procedure_count());
    b_.procedure(proc(0x1000, 0, 10, 0));
    b_.procedure(proc(0x1058, 1, 20, 5));
    fd.proc_count = 2;
    b_.file_descriptor(fd);
  }

  void nameless_file() {
    ecoff_file_desc fd{};
    fd.address = 0x3000;
    // No name at all. The descriptor also has no local symbols, so its procedure's symbol index
    // leads to the external symbols instead.
    fd.name_str = -1;
    fd.line_offset = b_.lines({0x00});
    fd.line_bytes = 1;
    fd.proc_first = static_cast<uint16_t>(b_.procedure_count());
    b_.procedure(proc(0x3000, b_.external_symbol("ext_func", 0x3000, 1), 5, 0));
    fd.proc_count = 1;
    b_.file_descriptor(fd);
  }

  void stabs_file(uint64_t at, const char* main_file) {
    ecoff_file_desc fd{};
    fd.address = at;
    fd.string_base = b_.local_string_size();
    // Offset 0 from the base is the "x" added first below, so the descriptor's own name is not the
    // source file expected from a lookup.
    fd.name_str = 0;
    fd.sym_base = b_.local_symbol_count();
    const int32_t sb = fd.string_base;
    b_.local_symbol(sb, "x", 0, ecoff_st_nil, 0, 0);
    // This name on the descriptor's second symbol marks the stabs flavour; it has to stay in that
    // place.
    b_.local_symbol(sb, "@stabs", 0, ecoff_st_nil, 0, 0);
    b_.stab(sb, "/src/", stab_source_file, at);
    b_.stab(sb, main_file, stab_source_file, at);
    b_.stab(sb, "main:F1", stab_function, at);
    b_.local_symbol(sb, "", at, ecoff_st_label, ecoff_sc_text, 7);
    b_.local_symbol(sb, "", at + 8, ecoff_st_label, ecoff_sc_text, 8);
    b_.stab(sb, "other:F2", stab_function, at + 0x100);
    b_.local_symbol(sb, "", at + 0x100, ecoff_st_label, ecoff_sc_text, 9);
    fd.sym_count = b_.local_symbol_count() - fd.sym_base;
    fd.proc_first = static_cast<uint16_t>(b_.procedure_count());
    // Symbol 4 of the descriptor is the "main:F1" stab, after "x", "@stabs" and the two source
    // file stabs. Adding a symbol before it means changing this index.
    b_.procedure(proc(at, 4, 0, 0));
    fd.proc_count = 1;
    b_.file_descriptor(fd);
  }

  struct answer {
    bool found;
    std::string file;
    std::string function;
    uint32_t line;
  };
  answer at(uint64_t address, const mdebug_info& info) {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a{};
    a.found = _tav_mdebug_nearest_source_line(obj_.get(), text_, address, &info, b_.swap(),
                                              &state_, &file, &function, &a.line);
    // A null result becomes "(none)", since a `std::string` cannot be made from a null pointer.
    a.file = file != nullptr ? file : "(none)";
    a.function = function != nullptr ? function : "(none)";
    return a;
  }

  debug_object obj_;
  mdebug_builder b_;
  mdebug_line_state state_{};
  tav_sect* text_ = nullptr;
};

TEST_F(MdebugLines, NativeProceduresAndPackedLines) {
  const mdebug_info info = b_.info();
  struct expected {
    uint64_t address;
    const char* file;
    const char* function;
    uint32_t line;
  };
  static constexpr expected cases[] = {
      {0x1004, "a.c", "main", 10},
      {0x1010, "a.c", "main", 12},
      // 0x8f 0xff 0xfe: the line steps back by 2 for 16 instructions.
      {0x1018, "a.c", "main", 10},
      {0x103c, "a.c", "main", 10},
      {0x105c, "a.c", "helper", 20},
      {0x1060, "a.c", "helper", 21},
      {0x3008, "(none)", "ext_func", 5},
  };
  for (const expected& c : cases) {
    const answer a = at(c.address, info);
    EXPECT_TRUE(a.found) << std::hex << c.address;
    EXPECT_EQ(a.file, c.file) << std::hex << c.address;
    EXPECT_EQ(a.function, c.function) << std::hex << c.address;
    EXPECT_EQ(a.line, c.line) << std::hex << c.address;
  }
  EXPECT_FALSE(at(0xff0, info).found) << "below every descriptor";
}

TEST_F(MdebugLines, AnswerIsCachedForTheRangeOfItsLineEntry) {
  mdebug_info info = b_.info();
  ASSERT_EQ(at(0x1004, info).line, 10u);
  // The range begins at the address asked for, not at the entry's own start of 0x1000.
  EXPECT_EQ(state_.cache_start, 0x1004u);
  EXPECT_EQ(state_.cache_stop, 0x1010u);
  // Inside the range the tables are not looked at again.
  info.header.proc_count = 0;
  EXPECT_EQ(at(0x100c, info).line, 10u);
  // The stop address is exclusive, so this query goes back to the tables, where no procedure is
  // left to find.
  EXPECT_FALSE(at(0x1010, info).found);
}

TEST_F(MdebugLines, StabsFlavour) {
  const mdebug_info info = b_.info();
  const answer a = at(0x2004, info);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "main");
  EXPECT_EQ(a.file, "/src/a.c");
  // 0x2004 falls between the labels at 0x2000 and 0x2008, so the earlier one gives the line. The
  // function name ends before the colon of its stab.
  EXPECT_EQ(a.line, 7u);
  const answer b = at(0x4104, info);
  EXPECT_EQ(b.function, "other");
  EXPECT_EQ(b.file, "/abs/b.c") << "an absolute main file is used unchanged";
  EXPECT_EQ(b.line, 9u);
}

// The profiling bit lives in the 64-bit form only.
TEST(MdebugProfiledProcedures, StartSixteenBytesBelowTheirRecordedAddress) {
  debug_object obj;
  mdebug_builder b(&elf64_littlemips_vec);
  ecoff_file_desc fd{};
  fd.address = 0x1000;
  fd.name_str = b.local_string("p.c");
  b.local_symbol(0, "plain", 0x1000, ecoff_st_proc, ecoff_sc_text, 0);
  b.local_symbol(0, "profiled", 0x1030, ecoff_st_proc, ecoff_sc_text, 0);
  fd.sym_count = 2;
  // Each byte keeps the line and covers 16 instructions, so `plain` alone would reach up to 0x1040
  // and could answer for the address asked below.
  fd.line_offset = b.lines({0x0f, 0x0f});
  fd.line_bytes = 2;
  b.procedure(proc(0x1000, 0, 1, 0));
  b.procedure(proc(0x1030, 1, 50, 1, true));
  fd.proc_count = 2;
  b.file_descriptor(fd);
  const mdebug_info info = b.info();
  mdebug_line_state state{};
  tav_sect* text_sect = obj.code(".text", 0, 0x100);
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(_tav_mdebug_nearest_source_line(obj.get(), text_sect, 0x1024, &info, b.swap(),
                                              &state, &file, &function, &line));
  EXPECT_EQ(std::string(function), "profiled");
  EXPECT_EQ(line, 50u);
}

struct broken_case {
  const char* label;
  uint64_t address;
  // Runs after `info()` was taken. Changes to `fds()` still take effect because the information
  // points at that vector; header changes touch only the test's copy.
  std::function<void(mdebug_builder&, mdebug_info&)> brake;
};

class MdebugLinesBroken : public MdebugLines, public testing::WithParamInterface<broken_case> {};

TEST_P(MdebugLinesBroken, AnswerNotFound) {
  mdebug_info info = b_.info();
  GetParam().brake(b_, info);
  // The first query of a fresh fixture, so no cached range can hide the damage.
  EXPECT_FALSE(at(GetParam().address, info).found);
}

// The limits being passed are small: 5 procedures, 20 local symbols and 8 line bytes in all. A
// string size of 2 cuts "a.c" before its NUL. A symbol count of 8 leaves the native file's 2
// symbols whole but cuts into the 9 of the stabs file at 0x2000.
INSTANTIATE_TEST_SUITE_P(
    Cases, MdebugLinesBroken,
    testing::Values(
        broken_case{"procedures past their table", 0x1004,
                    [](mdebug_builder& b, mdebug_info&) { b.fds()[0].proc_first = 100; }},
        broken_case{"symbols past their table", 0x1004,
                    [](mdebug_builder& b, mdebug_info&) { b.fds()[0].sym_base = 1000; }},
        broken_case{"name past the strings", 0x1004,
                    [](mdebug_builder& b, mdebug_info&) { b.fds()[0].name_str = 100000; }},
        broken_case{"name without its NUL", 0x1004,
                    [](mdebug_builder&, mdebug_info& i) { i.header.local_str_bytes = 2; }},
        broken_case{"lines past their table", 0x1004,
                    [](mdebug_builder& b, mdebug_info&) { b.fds()[0].line_bytes = 1000; }},
        broken_case{"external symbol past its table", 0x3008,
                    [](mdebug_builder&, mdebug_info& i) { i.header.ext_sym_count = 0; }},
        broken_case{"negative descriptor count", 0x1004,
                    [](mdebug_builder&, mdebug_info& i) { i.header.fdesc_count = -1; }},
        broken_case{"stab symbols past their table", 0x2004,
                    [](mdebug_builder&, mdebug_info& i) { i.header.local_sym_count = 8; }}),
    name_by_label());

}  // namespace
