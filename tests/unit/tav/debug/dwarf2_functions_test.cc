// Function and variable records: which function holds an address, names
// from abstract instances and declarations, the inlining chain, and where
// symbols are declared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_unit.h"
#include "dwarf2_lookups.h"
#include "tav/debug/dwarf2_records.h"
#include "tav/debug/elf_function_symbols.h"
#include "tests/unit/case_name.h"

namespace {

// Builds debug information by hand and checks which function or variable the reader picks for an
// address or a symbol. The abbreviation codes here extend the table from c_unit_abbrevs; children
// writes the matching records and tracks their offsets so that they can refer to each other. The
// fixtures install the finished sections in an object before the first lookup. Later tests make
// their own units for reference forms, string sections and lookup tables, and the last one names
// functions from ELF symbols without any DWARF.
enum extra_abbrev : uint32_t {
  ab_origin_sub = 4,    // abstract_origin, low, high
  ab_decl = 5,          // name
  ab_outer = 6,         // name, low, high; children
  ab_inlined = 7,       // abstract_origin, low, high, call_file, call_line
  ab_spec_sub = 8,      // specification, low, high
  ab_linkage_decl = 9,  // linkage_name, name
  ab_ranged = 10,       // name, ranges
  ab_named = 11,        // name, low, high
  ab_stack_var = 12,    // name, decl_file, decl_line, location
};

// Each attribute list fixes the order and width of the bytes a record must have, so a change here
// needs the same change wherever that code is written. High bounds use a data form and therefore
// hold a length, not an end address.
abbrev_writer function_abbrevs() {
  abbrev_writer a = c_unit_abbrevs(4);
  a.begin(ab_origin_sub, dw_tag_subprogram, false)
      .attr(dw_at_abstract_origin, dw_form_ref4)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(ab_decl, dw_tag_subprogram, false).attr(dw_at_name, dw_form_string).end();
  // The one extra code with children: a record of this kind has to be followed by its children and
  // a zero byte.
  a.begin(ab_outer, dw_tag_subprogram, true)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(ab_inlined, dw_tag_inlined_subroutine, false)
      .attr(dw_at_abstract_origin, dw_form_ref4)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .attr(dw_at_call_file, dw_form_data1)
      .attr(dw_at_call_line, dw_form_data1)
      .end();
  a.begin(ab_spec_sub, dw_tag_subprogram, false)
      .attr(dw_at_specification, dw_form_ref4)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(ab_linkage_decl, dw_tag_subprogram, false)
      .attr(dw_at_linkage_name, dw_form_string)
      .attr(dw_at_name, dw_form_string)
      .end();
  a.begin(ab_ranged, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_ranges, dw_form_sec_offset)
      .end();
  a.begin(ab_named, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(ab_stack_var, dw_tag_variable, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_decl_file, dw_form_data1)
      .attr(dw_at_decl_line, dw_form_data1)
      .attr(dw_at_location, dw_form_exprloc)
      .end();
  return a;
}

// Child DIEs with the unit offsets they start at.
class children {
 public:
  // References of form ref4 count from the start of the unit, header included, while w holds the
  // children alone. The first child's offset makes up the difference. Call this before writing the
  // record whose offset is wanted.
  uint32_t here() const { return c_unit_first_child() + static_cast<uint32_t>(w.size()); }
  byte_writer w;

  // Returns the offset of the record itself, taken before its bytes are added, for use as an
  // origin or a specification.
  uint32_t decl(const char* name) {
    const uint32_t at = here();
    w.uleb(ab_decl).str(name);
    return at;
  }
  // Takes an exclusive end address and stores the length: 0x1080 to 0x10c0 is written as 0x40.
  void named(const char* name, uint32_t low, uint32_t high) {
    w.uleb(ab_named).str(name).u32(low).u32(high - low);
  }
  // The record has no name of its own; the reader has to follow origin to get one.
  void from_origin(uint32_t origin, uint32_t low, uint32_t high) {
    w.uleb(ab_origin_sub).u32(origin).u32(low).u32(high - low);
  }
};

// Addresses are absolute, and the test subtracts the section's start 0x1000 before asking.
struct function_case {
  uint64_t address;
  const char* function;
};

class FunctionRecords : public testing::Test {
 protected:
  // Lays out functions side by side from 0x1000, each covering one naming or range rule. Record
  // order matters: for equal ranges the later record is expected to win, and references need
  // offsets that are already known or patched afterwards.
  void SetUp() override {
    children c;
    const uint32_t origin = c.decl("origin_name");
    c.from_origin(origin, 0x1000, 0x1010);
    // An empty name is present but gives nothing to show, which differs from having no origin at
    // all.
    const uint32_t nameless = c.decl("");
    c.from_origin(nameless, 0x1010, 0x1020);
    // Covers 0x1020 up to 0x1060, so the inlined range 0x1030 to 0x1038 lies within it.
    c.w.uleb(ab_outer).str("outer").u32(0x1020).u32(0x40);
    const uint32_t inner_at = c.here();
    c.w.uleb(ab_inlined).u32(0).u32(0x1030).u32(0x8).u8(1).u8(42);
    // Ends the children of outer. Without it the records below would be read as nested in that
    // function.
    c.w.u8(0);
    const uint32_t inner = c.decl("inner");
    // Turns the unit offset back into a position in w, then skips the one-byte abbreviation code
    // to reach the 4-byte reference.
    c.w.patch(inner_at - c_unit_first_child() + 1, inner, 4);
    c.named("big", 0x1080, 0x10c0);
    // Lies wholly inside big, so 0x1094 is held by both and the choice between them is tested.
    c.named("small", 0x1090, 0x10a0);
    c.named("first", 0x10c0, 0x10d0);
    c.named("second", 0x10c0, 0x10d0);
    const uint32_t declaration = c.here();
    c.w.uleb(ab_linkage_decl).str("_Z3cppv").str("cpp");
    // Has no name of its own; it comes from the declaration, where the linkage name is expected to
    // win over "cpp".
    c.w.uleb(ab_spec_sub).u32(declaration).u32(0x10d0).u32(0x10);
    // The zero is an offset into .debug_ranges, where the list written below starts.
    c.w.uleb(ab_ranged).str("ranged").u32(0);
    // The line sequence spans every function address, so a missing function cannot be caused by a
    // missing row.
    const c_unit_image image = c_unit_with(c.w.bytes(), one_sequence(0x1000, 0x1200), function_abbrevs());
    text_ = install(obj_, image.abbrev, image.info, image.line);
    // A base-address entry, then two touching ranges after that base.
    byte_writer ranges;
    // With base 0x1100 the pairs mean 0x1100 to 0x1110 and 0x1110 to 0x1120, and the pair of zeros
    // ends the list. So 0x111f is the last address held.
    ranges.u32(0xffffffff).u32(0x1100).u32(0).u32(0x10).u32(0x10).u32(0x20).u32(0).u32(0);
    obj_.debug(".debug_ranges", ranges.bytes());
  }

  debug_object obj_;
  tav_sect* text_ = nullptr;
};

// The cases share one object, so later lookups run on state the earlier ones built. Taking 0x1094
// as an example, big is 0x40 long and small 0x10, so small is the answer.
TEST_F(FunctionRecords, AddressesGiveTheFunctionThatHoldsThem) {
  captured_messages messages;
  static constexpr function_case cases[] = {
      {0x1004, "origin_name"},  // the abstract origin's name
      {0x1014, "(none)"},       // an origin without a name
      {0x1024, "outer"},
      {0x1084, "big"},
      {0x1094, "small"},        // the shorter of two ranges
      {0x10c4, "second"},       // equal ranges: the one read later
      {0x10d4, "_Z3cppv"},      // the declaration's linkage name
      {0x1104, "ranged"},
      {0x111f, "ranged"},
      {0x1120, "(none)"},
  };
  for (const function_case& c : cases)
    EXPECT_EQ(at(obj_, text_, c.address - 0x1000).function, c.function) << std::hex << c.address;
  EXPECT_TRUE(messages.all().empty());
}

TEST_F(FunctionRecords, InlinedSubroutineLeadsToItsCaller) {
  // Offset 0x34 is address 0x1034, inside the inlined range.
  const position p = at(obj_, text_, 0x34);
  EXPECT_EQ(p.function, "inner");
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  dwarf2_file_state** slot = &obj_.elf()->dwarf2_state;
  // Each call steps one level outwards. The function is the one that contains the call, while file
  // and line are where the call stands.
  ASSERT_TRUE(_tav_dwarf2_inline_caller_info(obj_.get(), &file, &function, &line, slot));
  EXPECT_EQ(text(file), "/w/a.c");
  EXPECT_EQ(text(function), "outer");
  EXPECT_EQ(line, 42u);
  // There was one level of inlining, and the call above used it up.
  EXPECT_FALSE(_tav_dwarf2_inline_caller_info(obj_.get(), &file, &function, &line, slot));
  // A lookup outside inlined code leaves no chain.
  at(obj_, text_, 0x24);
  EXPECT_FALSE(_tav_dwarf2_inline_caller_info(obj_.get(), &file, &function, &line, slot));
}

// The declared name of a C++ function is not the symbol table's; the function
// symbol at the function's start gives that.
TEST(FunctionNames, SymbolAtTheStartNamesAFunctionOfAMangledLanguage) {
  // With the symbol at offset 8, its range still holds the address 0x10 asked for, yet the name
  // from DWARF stays. The symbol must begin where the function begins.
  for (const bool symbol_at_start : {true, false}) {
    debug_object obj;
    abbrev_writer a = c_unit_abbrevs(4);
    unit_writer u(4, 4);
    // The language byte is what marks the unit as C++; the values after it are the line table
    // offset, the low address and the length.
    u.die.uleb(ab_cu).str("a.cc").str("/w").u8(dw_lang_c_plus_plus).u32(0).u32(0x1000).u32(0x40);
    // The last zero byte ends the children of the compile unit.
    u.die.uleb(ab_sub).str("main").u8(1).u8(2).u32(0x1000).u32(0x40).u8(0);
    tav_sect* text_sect = install(obj, a.finish(), u.finish(), one_sequence(0x1000, 0x1040));
    obj.symbol("a.cc", nullptr, 0, symf_local | symf_file);
    obj.symbol("_Z4mainv", text_sect, symbol_at_start ? 0 : 8, symf_global | symf_function, 0x30);
    const position p = at(obj, text_sect, 0x10, obj.symbols());
    EXPECT_EQ(p.function, symbol_at_start ? "_Z4mainv" : "main");
  }
}

TEST(FunctionNames, RefAddrIsAnAddressInVersion2AndAnOffsetLater) {
  for (const uint32_t version : {2u, 5u}) {
    abbrev_writer a;
    a.begin(1, dw_tag_compile_unit, true)
        .attr(dw_at_name, dw_form_string)
        .attr(dw_at_stmt_list, dw_form_data4)
        .attr(dw_at_low_pc, dw_form_addr)
        .attr(dw_at_high_pc, dw_form_data4)
        .end();
    a.begin(2, dw_tag_subprogram, false)
        .attr(dw_at_abstract_origin, dw_form_ref_addr)
        .attr(dw_at_low_pc, dw_form_addr)
        .attr(dw_at_high_pc, dw_form_data4)
        .end();
    a.begin(3, dw_tag_subprogram, false).attr(dw_at_name, dw_form_string).end();
    unit_writer u(version, 8);
    u.die.uleb(1).str("a.c").u32(0).u64(0x1000).u32(0x40);
    // The reference is as wide as an address in version 2 and as wide as a section offset
    // afterwards, which is 4 bytes in 32-bit DWARF. Addresses are 8 bytes here so that a wrong
    // width misplaces everything after it.
    const uint32_t ref_size = version == 2 ? 8 : 4;
    // Offset of the record after this one: what is already written, plus this record's code,
    // reference, low address and length. In version 5 that is 12 + 21 + 1 + 4 + 8 + 4 = 50. It
    // serves as a section offset because the unit is the first in its section.
    const uint32_t origin = u.header_size() + static_cast<uint32_t>(u.die.size()) + 1 + ref_size + 8 + 4;
    u.die.uleb(2).u(origin, ref_size).u64(0x1000).u32(0x40);
    u.die.uleb(3).str("from_ref_addr").u8(0);
    // The line table has its own version number, so a version 5 unit can be paired with a version
    // 4 table.
    line_writer l(version == 2 ? 2 : 4, 8);
    l.files = {{"a.c", 0}};
    l.row(0x1000, 1).end_at(0x1040);
    debug_object obj;
    tav_sect* text_sect = install(obj, a.finish(), u.finish(), l.finish());
    EXPECT_EQ(at(obj, text_sect, 0).function, "from_ref_addr") << "version " << version;
  }
}

TEST(FunctionNames, AbbreviationTableWithoutItsEndStopsAtARepeat) {
  abbrev_writer a = c_unit_abbrevs(4);
  // Defines the code of the subprogram again with another tag and form. If this replaced the first
  // definition, helper would no longer be read as a function.
  a.begin(ab_sub, dw_tag_variable, false).attr(dw_at_name, dw_form_data16).end();
  const c_unit_image image = c_unit(4);
  debug_object obj;
  tav_sect* text_sect = install(obj, a.unterminated(), image.info, image.line);
  EXPECT_EQ(at(obj, text_sect, 0x24).function, "helper");
}

TEST(FunctionNames, SectionStringsAndImplicitConstants) {
  abbrev_writer a;
  a.begin(1, dw_tag_compile_unit, true)
      .attr(dw_at_name, dw_form_strp)
      .attr(dw_at_comp_dir, dw_form_line_strp)
      .attr(dw_at_stmt_list, dw_form_sec_offset)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(2, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_strp)
      .attr(dw_at_decl_file, dw_form_data1)
      .implicit(dw_at_decl_line, 77)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  byte_writer str;
  // The empty string takes one byte at offset 0, so "b.c" is at 1 and "from_strp" at 1 + 4 = 5.
  // The records below use those offsets.
  str.str("").str("b.c").str("from_strp");
  byte_writer line_str;
  line_str.str("").str("/src");
  unit_writer u(5, 4);
  u.die.uleb(1).u32(1).u32(1).u32(0).u32(0x1000).u32(0x40);
  // Name offset, file, low address and length, with no line between them; the last zero ends the
  // unit's children.
  u.die.uleb(2).u32(5).u8(1).u32(0x1000).u32(0x40).u8(0);
  line_writer l(5);
  l.dirs = {"/src"};
  // Files count from 0 in version 5, while a line program starts out with file 1. The second entry
  // gives that number a name, and the record's decl_file of 1 uses it too.
  l.files = {{"b.c", 0}, {"b.c", 0}};
  l.row(0x1000, 3).end_at(0x1040);
  debug_object obj;
  tav_sect* text_sect = install(obj, a.finish(), u.finish(), l.finish());
  // String sections are added after the others, but before the first lookup needs them.
  obj.debug(".debug_str", str.bytes());
  obj.debug(".debug_line_str", line_str.bytes());
  const position p = at(obj, text_sect, 0x10);
  EXPECT_EQ(p.function, "from_strp");
  EXPECT_EQ(p.file, "/src/b.c");
  tav_sym* f = obj.symbol("from_strp", text_sect, 0, symf_global | symf_function);
  EXPECT_EQ(of_symbol(obj, f).line, 77u);
}

class VariableRecords : public testing::Test {
 protected:
  void SetUp() override {
    byte_writer c;
    // The location is 5 bytes long: the opcode and a 4-byte address. That address is the start of
    // .data below.
    c.uleb(ab_var).str("counter").u8(1).u8(5).uleb(5).u8(dw_op_addr).u32(0x2000);
    // A location that does not begin with dw_op_addr gives no fixed address, so no symbol can
    // match this variable.
    c.uleb(ab_stack_var).str("on_stack").u8(1).u8(6).uleb(2).u8(0x91).u8(0x10);
    const c_unit_image image = c_unit_with(c.bytes(), one_sequence(0x1000, 0x1040), function_abbrevs());
    install(obj_, image.abbrev, image.info, image.line);
    data_ = obj_.data(".data", 0x2000, 0x10);
  }
  debug_object obj_;
  tav_sect* data_ = nullptr;
};

// Name and address must both agree. A symbol "counter" at offset 4 means 0x2004, not the recorded
// 0x2000, and is not found.
TEST_F(VariableRecords, StaticVariableIsFoundByNameAndAddress) {
  EXPECT_EQ(of_symbol(obj_, obj_.symbol("counter", data_, 0, symf_local)).line, 5u);
  EXPECT_FALSE(of_symbol(obj_, obj_.symbol("counter", data_, 4, symf_local)).found);
  EXPECT_FALSE(of_symbol(obj_, obj_.symbol("on_stack", data_, 0, symf_local)).found);
}

// No row of the line program covers .data, so the position has to come from the variable's
// declaration. That names a file and line but no function.
TEST_F(VariableRecords, DataReferenceAtASymbolIsLookedUpAsTheSymbol) {
  obj_.symbol("counter", data_, 0, symf_global | symf_object);
  const position p = at(obj_, data_, 0, obj_.symbols());
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.file, "/w/a.c");
  EXPECT_EQ(p.line, 5u);
  EXPECT_EQ(p.function, "(none)");
}

// After 100 symbol lookups the name tables answer, with the same results.
TEST(NameTables, ManySymbolLookupsGiveTheSameAnswers) {
  children c;
  for (uint32_t i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i);
    c.w.uleb(ab_sub).str(name).u8(1).u8(10 + i).u32(0x1000 + 0x10 * i).u32(0x10);
  }
  const c_unit_image image = c_unit_with(c.w.bytes(), one_sequence(0x1000, 0x1080));
  debug_object obj;
  tav_sect* text_sect = install(obj, image.abbrev, image.info, image.line);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 8; ++i) names.push_back("f" + std::to_string(i));
  // Runs well past the 100 lookups, so every name is asked for both before and after the switch to
  // the tables.
  for (uint32_t round = 0; round < 150; ++round) {
    const uint32_t i = round % 8;
    tav_sym* sym = obj.symbol(names[i].c_str(), text_sect, 0x10 * i, symf_global | symf_function);
    const position p = of_symbol(obj, sym);
    ASSERT_TRUE(p.found) << round;
    EXPECT_EQ(p.line, 10 + i) << round;
  }
  // Without this check the loop would also pass if the tables were never switched on.
  EXPECT_EQ(obj.elf()->dwarf2_state->table_status, dwarf2_table_status::on);
}

// A null file means that the function is found but its source file cannot be told.
struct symbols_case {
  const char* label;
  uint64_t offset;
  const char* function;  // null: none
  const char* file;
};

// a.c, f at 0x10 (size 0x20), b.c, local g at 0x40 (size 0x10), global h
// at 0x60 (size 0x10).
class FunctionBySymbols : public testing::TestWithParam<symbols_case> {};

TEST_P(FunctionBySymbols, NearestFunctionAndItsFile) {
  debug_object obj;
  tav_sect* text_sect = obj.code(".text", 0, 0x100);
  obj.symbol("a.c", nullptr, 0, symf_local | symf_file);
  obj.symbol("f", text_sect, 0x10, symf_global | symf_function, 0x20);
  obj.symbol("b.c", nullptr, 0, symf_local | symf_file);
  obj.symbol("g", text_sect, 0x40, symf_local | symf_function, 0x10);
  obj.symbol("h", text_sect, 0x60, symf_global | symf_function, 0x10);
  const symbols_case& c = GetParam();
  const char* file = nullptr;
  const char* function = nullptr;
  // The order in which the symbols were added matters, since a file symbol applies to the locals
  // after it. A global can be placed only while a single file symbol has been seen: f gets a.c,
  // but h, after b.c, gets none.
  tav_sym* sym = _tav_elf_function_by_symbols(obj.get(), obj.symbols(), text_sect, c.offset,
                                              &file, &function);
  EXPECT_EQ(text(function), text(c.function));
  EXPECT_EQ(text(file), text(c.file));
  // The symbol returned and the name must agree: both present or both missing.
  EXPECT_EQ(sym != nullptr, c.function != nullptr);
  // Asked again, the cache answers the same.
  EXPECT_EQ(_tav_elf_function_by_symbols(obj.get(), obj.symbols(), text_sect, c.offset, nullptr,
                                         nullptr),
            sym);
}

// 0x58 is past the end of g at 0x50 but still answers g, because the nearest start below decides.
// 0x08 comes before f at 0x10, so nothing precedes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FunctionBySymbols,
    testing::Values(symbols_case{"inside f", 0x18, "f", "a.c"},
                    symbols_case{"inside local g after b.c", 0x48, "g", "b.c"},
                    symbols_case{"global after a later file symbol", 0x64, "h", nullptr},
                    symbols_case{"past g but before h", 0x58, "g", "b.c"},
                    symbols_case{"below every function", 0x08, nullptr, nullptr}),
    name_by_label());

}  // namespace
