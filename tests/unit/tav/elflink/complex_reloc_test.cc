// Complex-relocation symbol names: the expression forms, signed and
// unsigned arithmetic, names of symbols and sections, and the failures;
// and the insertion of a value into an encoded field.
#include <string>

#include "eh_frame_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_complex_reloc.h"

namespace eh_test {
namespace {

// Complex symbol names are evaluated as prefix expressions against a small link, and the results
// are compared as 64-bit values. SetUp places one assembled .text at output address 0x1010 and
// enters foo and bar into the link's table at offset 0x100 of it, while foo is also a local symbol
// at offset 4. The local foo gives 0x1014 and the table's foo would give 0x1110, so the result
// tells which was used. The last test needs no name: it writes a value into a bit field.
class ComplexSymbols : public EhFrameLink {
 protected:
  void SetUp() override {
    EhFrameLink::SetUp();
    text_out = output_section(".text", 0x1000);
    text_out->byte_size = 0x200;
    input = assemble(" .text\n nop\nfoo: nop\n");
    ASSERT_NE(input, nullptr);
    tav_sect* text = section(input, ".text");
    text->out_section = text_out;
    text->out_offset = 0x10;
    auto* global = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, "foo", true, true, false));
    global->root.sym_kind = link_sym_kind::defined;
    global->root.def_section = text;
    global->root.def_value = 0x100;
    auto* bar = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, "bar", true, true, false));
    bar->root.sym_kind = link_sym_kind::defined;
    bar->root.def_section = text;
    bar->root.def_value = 0x100;
    elf_file_data* data = elf_tdata(input);
    // An ELF32 symbol record has 16 bytes. The count includes the null symbol at index 0.
    local_count = data->symtab_hdr.sh_size / 16;
    // No buffers are passed in, so the reader allocates the array; the fixture owns it and
    // TearDown frees it.
    locals = tav_elf_get_elf_syms(input, &data->symtab_hdr, local_count, 0, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(locals, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed; locals may then be null, which
    // free accepts.
    std::free(locals);
    EhFrameLink::TearDown();
  }
  // The evaluator takes the address of the cursor and may advance it, so it gets a local pointer
  // into name. Where the cursor ends is not checked.
  bool eval(const std::string& name, bool is_signed, uint64_t* value) {
    const char* cursor = name.c_str();
    return complex_eval_symbol(value, &cursor, input, &info, dot, locals, local_count, is_signed);
  }

  tav_file* input = nullptr;
  tav_sect* text_out = nullptr;
  elf_symbol_rec* locals = nullptr;
  uint64_t local_count = 0;
  // The value of "." in an expression: +:#10:. gives 0x2010, as constants are hexadecimal.
  static constexpr uint64_t dot = 0x2000;
};

struct expression_case {
  const char* label;
  const char* name;
  bool is_signed;
  // Negative results are written as their 64-bit two's complement pattern.
  uint64_t value;
};

void PrintTo(const expression_case& c, std::ostream* os) { *os << c.label; }

// An operator stands before its operands, and the number after s or S is the length of the name.
// 0-:#10 is -16: shifted right by 2 it gives -4 when signed and 0x3ffffffffffffffc when unsigned.
// Signed division cuts towards zero, so -9 / 2 is -4 with remainder -1. The operator <= has to be
// tried before <, or its = would be left over where a colon is expected.
const expression_case expression_cases[] = {
    {"DotPlusConstant", "+:#10:.", false, 0x2010},
    {"NegatedOne", "0-:#1", false, ~uint64_t{0}},
    {"SignedShiftKeepsTheSign", ">>:0-:#10:#2", true, static_cast<uint64_t>(-4)},
    {"UnsignedShiftDoesNot", ">>:0-:#10:#2", false, 0x3ffffffffffffffc},
    {"LocalSymbolBeforeGlobal", "s3:foo", false, 0x1000 + 0x10 + 4},
    {"SectionFirst", "S5:.text", false, 0x1000},
    {"EndOfSection", "S9:.text.end", false, 0x1200},
    {"SymbolOfTheLinkWhenNoLocal", "s3:bar", false, 0x1110},
    {"SignedComparison", "<:0-:#1:#1", true, 1},
    {"UnsignedComparison", "<:0-:#1:#1", false, 0},
    {"SignedDivision", "/:0-:#9:#2", true, static_cast<uint64_t>(-4)},
    {"SignedRemainder", "%:0-:#9:#2", true, static_cast<uint64_t>(-1)},
    {"LogicalNot", "!:#0", false, 1},
    {"ComplementAndMask", "&:~:#0:#ff", false, 0xff},
    {"LongerOperatorsFirst", "<=:#3:#3", false, 1},
    {"ShiftLeftBy63", "<<:#1:#3f", false, uint64_t{1} << 63},
};

class Expressions : public ComplexSymbols,
                    public ::testing::WithParamInterface<expression_case> {};

TEST_P(Expressions, Evaluate) {
  const expression_case& c = GetParam();
  uint64_t value = 0;
  ASSERT_TRUE(eval(c.name, c.is_signed, &value));
  EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(ComplexSymbolNames, Expressions, ::testing::ValuesIn(expression_cases),
                         [](const auto& info) { return std::string(info.param.label); });

struct failure_case {
  const char* label;
  // A std::string rather than a C string, since one name is put together at run time.
  std::string name;
  bool is_signed;
  const char* message;  // none: error 5 without a message of its own
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }

// 1 << 63 is the smallest signed value, and dividing it by -1 has no signed 64-bit result. #40 is
// 64, one more than the largest shift, 63. s9 promises nine characters where three follow.
// Messages are compared as format strings, so their % conversions appear unfilled.
const failure_case failure_cases[] = {
    {"Empty", "", false, nullptr},
    {"LongerThan4096", "+:#1:" + std::string(4096, '.'), false, nullptr},
    {"DivisionByZero", "/:#1:#0", false, "division by zero in complex symbol"},
    {"RemainderByZero", "%:#1:#0", true, "division by zero in complex symbol"},
    {"SignedOverflowingDivision", "/:<<:#1:#3f:0-:#1", true,
     "signed division overflow in complex symbol"},
    {"ShiftBy64", "<<:#1:#40", false, "shift count %I64u out of range in complex symbol"},
    {"ShiftRightBy64", ">>:#1:#40", true, "shift count %I64u out of range in complex symbol"},
    {"UnknownOperator", "?:#1", false, "unknown operator '%c' in complex symbol"},
    {"NameLengthPastTheEnd", "s9:foo", false, nullptr},
    {"MissingSecondOperand", "+:#1", false, nullptr},
};

class Failures : public ComplexSymbols, public ::testing::WithParamInterface<failure_case> {};

TEST_P(Failures, AreInvalidOperations) {
  const failure_case& c = GetParam();
  uint64_t value = 0;
  // Clears the error so that the code read below was set by this evaluation.
  tav_set_error(tav_err_none);
  EXPECT_FALSE(eval(c.name, c.is_signed, &value));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  if (c.message != nullptr) {
    // Fatal, since messages()[0] does not exist in an empty list.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(ComplexSymbolNames, Failures, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ComplexSymbols, UnknownNamesAreReportedAsSymbolOrSection) {
  uint64_t value = 0;
  EXPECT_FALSE(eval("s4:none", false, &value));
  EXPECT_FALSE(eval("S5:.none", false, &value));
  // The list grows over the calls of one test, so each of the two failures has added one message.
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0], "undefined %s reference in complex symbol: %s");
}

// The encoded addend: start, length, word size, chunk size, and the
// start-from-bit-0, signed and truncate flags.
uint64_t field(uint32_t start, uint32_t length, uint32_t word, uint32_t chunk, bool lsb0,
               bool is_signed, bool truncate) {
  // The start has bits 0 to 5, the word size 18 to 21 and the chunk size 22 to 26. Nothing is
  // masked, so an argument that is too large would spill into its neighbour. field(15, 8, 4, 2,
  // true, false, false) is 0x890020f.
  return start | (length << 6) | (word << 18) | (chunk << 22) | (uint64_t{lsb0} << 27) |
         (uint64_t{is_signed} << 28) | (uint64_t{truncate} << 29);
}

TEST_F(ComplexSymbols, ValueGoesIntoTheDescribedField) {
  uint8_t contents[8] = {0xff, 0xff, 0xff, 0xff, 0xaa, 0xbb, 0xcc, 0xdd};
  // Bits 15..8 of a 4-byte word read in two 2-byte chunks.
  elf_reloc_rec rel{0, 0, field(15, 8, 4, 2, true, false, false)};
  // Bits 15..8 of 0xffffffff become 0x12, giving 0xffff12ff. The chunks are 0xffff and 0x12ff, and
  // the second is stored as ff 12, which puts the new byte at index 3.
  EXPECT_EQ(tav_elf_apply_complex_reloc(output, &rel, contents, sizeof contents, 0x12),
            tav_reloc_ok);
  // Chunks most significant first, each little-endian: word 0xffffffff.
  EXPECT_EQ(contents[0], 0xffu);
  EXPECT_EQ(contents[1], 0xffu);
  EXPECT_EQ(contents[2], 0xffu);
  EXPECT_EQ(contents[3], 0x12u);
  // 0x123 needs nine bits and the field has eight; with the truncate flag clear this is an
  // overflow.
  EXPECT_EQ(tav_elf_apply_complex_reloc(output, &rel, contents, sizeof contents, 0x123),
            tav_reloc_overflow);
  rel.r_offset = 6;  // the word would pass the end
  // Four bytes from offset 6 end at 10, beyond the 8 available.
  EXPECT_EQ(tav_elf_apply_complex_reloc(output, &rel, contents, sizeof contents, 1),
            tav_reloc_out_of_range);
}

}  // namespace
}  // namespace eh_test
