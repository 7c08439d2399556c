/*
 * Tests relocation from the smallest step upwards: overflow rules, field sizes, patching and
 * clearing one field, then tav_apply_reloc on a small in-memory link, and last the lookup of
 * recipes and code names. Most cases pair a recipe row with an object_fixture, which supplies byte
 * order and address width. The engine may rewrite the entry and the contents it is given, so a
 * test that applies twice resets whatever the first call changed.
 */
#include "tav/reloc/reloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../object_fixture.h"
#include "../recipe_row.h"
#include "tav/section/section.h"

namespace {

// Two's complement negation on unsigned values, used for backward branches: neg(0x20000) is
// 0xfffffffffffe0000.
constexpr uint64_t neg(uint64_t v) { return ~v + 1; }

// ---------------------------------------------------------------------------
// Overflow rules.

struct overflow_case {
  tav_overflow_rule rule;
  uint32_t bits;
  uint32_t shift;
  // The width at which addresses wrap. With 32 bits, 0x100000000 wraps to 0 and fits a 32-bit
  // bitfield; with 64 bits the same value overflows.
  uint32_t address_bits;
  uint64_t value;
  tav_reloc_status expected;
};

TEST(CheckOverflow, Rules) {
  // The check applies to the shifted value: with shift 2, 0x1fffc becomes 0x7fff and fits 16
  // signed bits, while 0x20000 becomes 0x8000 and does not. Downwards, neg(0x20000) gives -0x8000
  // and fits, and neg(0x20004) gives -0x8001 and does not. The last row shifts by 64, which a
  // plain C++ shift of a 64-bit value leaves undefined.
  const overflow_case cases[] = {
      {tav_overflow_none, 8, 0, 32, 0xffffffffffffffff, tav_reloc_ok},
      // Signed: the value must sign-extend from the field.
      {tav_overflow_signed, 16, 0, 32, 0x7fff, tav_reloc_ok},
      {tav_overflow_signed, 16, 0, 32, 0x8000, tav_reloc_overflow},
      {tav_overflow_signed, 16, 0, 32, 0xffffffffffff8000, tav_reloc_ok},
      {tav_overflow_signed, 16, 0, 32, 0xffffffffffff7fff, tav_reloc_overflow},
      {tav_overflow_signed, 8, 0, 32, 0x7f, tav_reloc_ok},
      {tav_overflow_signed, 8, 0, 32, 0x80, tav_reloc_overflow},
      // A 32-bit field wraps a 32-bit address space, not a 64-bit one.
      {tav_overflow_signed, 32, 0, 32, 0x80000000, tav_reloc_ok},
      {tav_overflow_signed, 32, 0, 64, 0x80000000, tav_reloc_overflow},
      {tav_overflow_signed, 32, 0, 64, 0xffffffff80000000, tav_reloc_ok},
      {tav_overflow_signed, 64, 0, 64, 0x8000000000000000, tav_reloc_ok},
      // Bitfield: signed or unsigned, the address may wrap.
      {tav_overflow_bitfield, 16, 0, 32, 0xffff, tav_reloc_ok},
      {tav_overflow_bitfield, 16, 0, 32, 0xffffffffffff0000, tav_reloc_ok},
      {tav_overflow_bitfield, 16, 0, 32, 0x10000, tav_reloc_overflow},
      {tav_overflow_bitfield, 32, 0, 32, 0x100000000, tav_reloc_ok},
      {tav_overflow_bitfield, 32, 0, 64, 0x100000000, tav_reloc_overflow},
      // Unsigned.
      {tav_overflow_unsigned, 8, 0, 32, 0xff, tav_reloc_ok},
      {tav_overflow_unsigned, 8, 0, 32, 0x100, tav_reloc_overflow},
      {tav_overflow_unsigned, 16, 0, 32, 0xffffffffffffffff, tav_reloc_overflow},
      {tav_overflow_unsigned, 32, 0, 32, 0xffffffffffffffff, tav_reloc_ok},
      {tav_overflow_unsigned, 32, 0, 64, 0x100000000, tav_reloc_overflow},
      // Right shifts: a branch offset counted in words.
      {tav_overflow_signed, 16, 2, 32, 0x1fffc, tav_reloc_ok},
      {tav_overflow_signed, 16, 2, 32, 0x20000, tav_reloc_overflow},
      {tav_overflow_signed, 16, 2, 32, neg(0x20000), tav_reloc_ok},
      {tav_overflow_signed, 16, 2, 32, neg(0x20004), tav_reloc_overflow},
      {tav_overflow_unsigned, 16, 16, 32, 0xffff0000, tav_reloc_ok},
      {tav_overflow_unsigned, 16, 16, 64, 0x100000000, tav_reloc_overflow},
      {tav_overflow_signed, 16, 64, 64, 0xffffffffffffffff, tav_reloc_ok},
  };
  for (const overflow_case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "rule " << int(c.rule) << " bits " << c.bits << " shift " << c.shift
                 << " address " << c.address_bits << " value 0x" << std::hex << c.value);
    EXPECT_EQ(tav_check_overflow(c.rule, c.bits, c.shift, c.address_bits, c.value), c.expected);
  }
}

TEST(CheckOverflowDeath, UnknownRuleIsInternalError) {
  // The call ends the process, so gtest runs it in a child and matches the exit code and the error
  // output.
  EXPECT_EXIT(tav_check_overflow(static_cast<tav_overflow_rule>(4), 16, 0, 32, 0),
              testing::ExitedWithCode(1), "tav/reloc.*536");
}

// ---------------------------------------------------------------------------
// Field sizes.

TEST(RelocSize, WidthCodes) {
  // The code is neither a byte count nor a steady power of two: 3 means no bytes, 4 means eight
  // and 5 means three. A negative code has the size of its positive twin.
  const std::pair<int, uint32_t> cases[] = {{0, 1}, {1, 2},  {2, 4},  {3, 0}, {4, 8},
                                            {5, 3}, {8, 16}, {-1, 2}, {-2, 4}};
  for (auto [code, size] : cases) {
    tav_howto r{};
    r.width_code = static_cast<int8_t>(code);
    EXPECT_EQ(tav_get_reloc_size(&r), size) << code;
  }
}

TEST(RelocSizeDeath, UnknownWidthIsInternalError) {
  tav_howto r{};
  // A code between the known 5 and 8, with no size of its own.
  r.width_code = 6;
  EXPECT_EXIT(tav_get_reloc_size(&r), testing::ExitedWithCode(1), "tav/reloc.*443");
}

// ---------------------------------------------------------------------------
// Patching one field.

constexpr tav_howto abs32 = recipe_row(2, 32, 0, 0, tav_overflow_bitfield, 0xffffffff, 0xffffffff);
constexpr tav_howto signed16 = recipe_row(1, 16, 0, 0, tav_overflow_signed, 0xffff, 0xffff);
constexpr tav_howto unsigned8 = recipe_row(0, 8, 0, 0, tav_overflow_unsigned, 0xff, 0xff);
// The value is shifted right by 2 and fills the low 26 bits; the top six bits lie outside the mask
// and stay. 0x00400010 becomes 0x100004, and with 0x0c in the top byte the word is 0x0c100004.
constexpr tav_howto jump26 = recipe_row(2, 26, 2, 0, tav_overflow_none, 0x3ffffff, 0x3ffffff);
// The 16-bit value is moved up to bit 16, so 0x1234 is stored as 0x12340000 and the low half of
// the word is untouched.
constexpr tav_howto high_half =
    recipe_row(2, 16, 0, 16, tav_overflow_bitfield, 0xffff0000, 0xffff0000);
// The negative width code makes the value be subtracted from the field: 0x10 with value 3 gives
// 0x0d.
constexpr tav_howto minus32 = recipe_row(-2, 32, 0, 0, tav_overflow_none, 0xffffffff, 0xffffffff);
constexpr tav_howto abs64 = recipe_row(4, 64, 0, 0, tav_overflow_bitfield, ~0ull, ~0ull);
// Width code 3 covers no bytes, so the contents stay as they are whatever the value.
constexpr tav_howto nothing = recipe_row(3, 0, 0, 0, tav_overflow_none, 0, 0);

// Status and bytes are compared separately, because a field that overflows is still written.
struct patch_case {
  const char* what;
  const tav_howto* recipe;
  bool big_endian;
  std::vector<uint8_t> before;
  uint64_t value;
  std::vector<uint8_t> after;
  tav_reloc_status status;
};

TEST(RelocateContents, BothByteOrders) {
  // What the field already holds takes part in the sum and in the overflow check. 0x7fff plus 1
  // gives 0x8000, too large for 16 signed bits, yet 00 80 is stored; 0xff plus 1 in an unsigned
  // byte overflows and leaves 0.
  const patch_case cases[] = {
      {"addend in place, little",
       &abs32,
       false,
       {1, 0, 0, 0},
       0x1000,
       {1, 0x10, 0, 0},
       tav_reloc_ok},
      {"addend in place, big", &abs32, true, {0, 0, 0, 1}, 0x1000, {0, 0, 0x10, 1}, tav_reloc_ok},
      {"16 bits, big", &signed16, true, {0x12, 0x34}, 1, {0x12, 0x35}, tav_reloc_ok},
      {"signed sum overflows", &signed16, false, {0xff, 0x7f}, 1, {0x00, 0x80}, tav_reloc_overflow},
      {"negative addend", &signed16, false, {0xff, 0xff}, 1, {0, 0}, tav_reloc_ok},
      {"unsigned 8 with addend 0xff", &unsigned8, false, {0xff}, 1, {0}, tav_reloc_overflow},
      {"jump keeps the opcode",
       &jump26,
       true,
       {0x0c, 0, 0, 0},
       0x00400010,
       {0x0c, 0x10, 0, 0x04},
       tav_reloc_ok},
      {"field above bit 16",
       &high_half,
       false,
       {0xcd, 0xab, 0, 0},
       0x1234,
       {0xcd, 0xab, 0x34, 0x12},
       tav_reloc_ok},
      {"high field overflows",
       &high_half,
       true,
       {0, 0, 0, 0},
       0x10000,
       {0, 0, 0, 0},
       tav_reloc_overflow},
      {"negated width", &minus32, false, {0x10, 0, 0, 0}, 3, {0x0d, 0, 0, 0}, tav_reloc_ok},
      {"64 bits, big",
       &abs64,
       true,
       {0, 0, 0, 1, 0, 0, 0, 0},
       0x1122334400000001,
       {0x11, 0x22, 0x33, 0x45, 0, 0, 0, 1},
       tav_reloc_ok},
      {"no field", &nothing, false, {0xaa}, 5, {0xaa}, tav_reloc_ok},
  };
  for (const patch_case& c : cases) {
    SCOPED_TRACE(c.what);
    object_fixture obj(c.big_endian ? &elf32_bigmips_vec : &elf32_littlemips_vec);
    // A copy, since the patch is made in place and the case is const.
    std::vector<uint8_t> bytes = c.before;
    EXPECT_EQ(_tav_relocate_contents(c.recipe, &obj.file, c.value, bytes.data()), c.status);
    EXPECT_EQ(bytes, c.after);
  }
}

// Patching a field directly refuses the three-byte width, although tav_apply_reloc accepts it.
TEST(RelocateContentsDeath, ThreeByteFieldIsInternalError) {
  object_fixture obj(&elf32_littlemips_vec);
  tav_howto r = recipe_row(5, 24, 0, 0, tav_overflow_none, 0xffffff, 0xffffff);
  uint8_t bytes[4] = {};
  EXPECT_EXIT(_tav_relocate_contents(&r, &obj.file, 1, bytes), testing::ExitedWithCode(1),
              "tav/reloc.*1461");
}

// ---------------------------------------------------------------------------
// Fields against discarded sections.

TEST(ClearContents, RangeListsKeepBitZero) {
  // In .debug_ranges a pair of zeros ends the list, so a cleared field there keeps a 1 to avoid
  // cutting the list short; elsewhere it becomes 0.
  for (const char* name : {".debug_ranges", ".debug_info"}) {
    object_fixture obj(&elf32_littlemips_vec);
    // The fifth byte lies past the four-byte field and must survive.
    tav_sect* s = obj.section(name, {0x78, 0x56, 0x34, 0x12, 0xee});
    _tav_clear_contents(&abs32, &obj.file, s, s->mem_contents);
    uint8_t expected_low = std::strcmp(name, ".debug_ranges") == 0 ? 1 : 0;
    EXPECT_EQ(obj.contents.back(), (std::vector<uint8_t>{expected_low, 0, 0, 0, 0xee})) << name;
  }
  object_fixture obj(&elf32_bigmips_vec);
  tav_sect* s = obj.section(".debug_ranges", {0xff, 0xff});
  // The mask covers only the first of the two big-endian bytes, so 0xffff becomes 0x00ff.
  tav_howto upper_byte = recipe_row(1, 8, 0, 8, tav_overflow_none, 0xff00, 0xff00);
  _tav_clear_contents(&upper_byte, &obj.file, s, s->mem_contents);  // bit 0 not in the mask
  EXPECT_EQ(obj.contents.back(), (std::vector<uint8_t>{0x00, 0xff}));
}

// ---------------------------------------------------------------------------
// The engine.

class ApplyReloc : public testing::Test {
 protected:
  // Must be declared before the section pointers, whose initialisers call into it.
  object_fixture obj{&elf32_littlemips_vec};
  // Given no output section, these two are their own; input and target are then placed inside
  // them.
  tav_sect* text_out = obj.section(".text", std::vector<uint8_t>(64));
  tav_sect* data_out = obj.section(".data", std::vector<uint8_t>(64));
  tav_sect* input = obj.section(".text", std::vector<uint8_t>(16), text_out);
  tav_sect* target = obj.section(".data", std::vector<uint8_t>(8), data_out);
  tav_sym sym{};
  // The entry holds the address of this pointer, so a test changes the symbol itself and need not
  // touch the entry.
  tav_sym* sym_ptr = &sym;
  tav_reloc_entry entry{};
  const char* message = nullptr;

  void SetUp() override {
    // With these placements the symbol lands at 0x8000 + 0x10 + 4 = 0x8014 and the patched field
    // at 0x1000 + 0x20 + 4 = 0x1024. The expected values below build on these two sums.
    text_out->vaddr = 0x1000;
    input->out_offset = 0x20;
    data_out->vaddr = 0x8000;
    target->out_offset = 0x10;
    sym.sym_name = "object";
    sym.sym_value = 4;
    sym.home_section = target;
    entry.sym_slot = &sym_ptr;
    entry.site = 4;
  }

  uint8_t* bytes() { return input->mem_contents; }
  // Reads through the target's own accessor, so the result follows the byte order used for
  // patching.
  uint32_t word_at(uint64_t offset) {
    return static_cast<uint32_t>(obj.file.target->data_read_u32(bytes() + offset));
  }
  // A null output means a final link, which patches the contents; an output file means a
  // relocatable link, which also moves entry.site.
  tav_reloc_status apply(const tav_howto* recipe, tav_file* output = nullptr) {
    entry.recipe = recipe;
    return tav_apply_reloc(&obj.file, &entry, bytes(), input, output, &message);
  }
};

TEST_F(ApplyReloc, FinalLinkAddsSymbolPlacementAndAddend) {
  entry.addend_value = 0x100;
  // The lowest byte of the little-endian word at offset 4, so it adds 1 to the sum.
  bytes()[4] = 1;  // an addend in place as well
  EXPECT_EQ(apply(&abs32), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 0x8000u + 0x10 + 4 + 0x100 + 1);
}

TEST_F(ApplyReloc, PcRelativeSubtractsThePlace) {
  tav_howto pc32 = abs32;
  pc32.pc_rel = true;
  EXPECT_EQ(apply(&pc32), tav_reloc_ok);
  // Without pc_rel_offset only the start of the input section, 0x1020, is subtracted, giving
  // 0x6ff4. With it the field's offset 4 goes too, giving 0x6ff0.
  EXPECT_EQ(word_at(4), 0x8014u - 0x1020);
  pc32.pc_rel_offset = true;
  // The first result would otherwise be added in as an addend in place.
  std::memset(bytes(), 0, 16);
  entry.site = 4;
  EXPECT_EQ(apply(&pc32), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 0x8014u - 0x1020 - 4);
}

TEST_F(ApplyReloc, CommonSymbolsCountFromZero) {
  // The symbol's value 4 must now be left out, so the result is 0x8010 and not 0x8014.
  target->sect_flags |= sf_common;
  EXPECT_EQ(apply(&abs32), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 0x8010u);
}

TEST_F(ApplyReloc, UndefinedSymbols) {
  sym.home_section = tav_und_section;
  sym.sym_value = 0;
  // A weak undefined symbol counts as 0 without complaint, which leaves the addend alone in the
  // field.
  sym.sym_flags = symf_weak;
  entry.addend_value = 8;
  EXPECT_EQ(apply(&abs32), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 8u);

  sym.sym_flags = symf_global;
  // The 8 from the first call is still in the field, so the second call yields 8 + 12 = 20.
  entry.addend_value = 12;
  EXPECT_EQ(apply(&abs32), tav_reloc_undefined);
  EXPECT_EQ(word_at(4), 8u + 12) << "the field is still patched";
}

TEST_F(ApplyReloc, MissingRecipeIsUnsupportedNotUndefined) {
  sym.home_section = tav_und_section;
  // Cleared first, so that the error seen below must come from this call.
  tav_set_error(tav_err_none);
  EXPECT_EQ(apply(nullptr), tav_reloc_not_supported);
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);

  // An absolute symbol in a relocatable link needs no recipe.
  sym.home_section = tav_abs_section;
  // Serves only as the output file that makes the link relocatable.
  object_fixture out(&elf32_littlemips_vec);
  EXPECT_EQ(apply(nullptr, &out.file), tav_reloc_ok);
  EXPECT_EQ(entry.site, 4u + 0x20);
}

TEST_F(ApplyReloc, FieldMustLieInTheSection) {
  // The last place a four-byte field fits in 16 bytes: 12 + 4 = 16, whereas 13 + 4 = 17 runs over.
  entry.site = 12;
  EXPECT_EQ(apply(&abs32), tav_reloc_ok);
  tav_set_error(tav_err_none);
  entry.site = 13;
  EXPECT_EQ(apply(&abs32), tav_reloc_out_of_range);
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // Adding the field size to this offset would wrap round to 3, so a check on the plain sum would
  // let it through.
  entry.site = ~uint64_t{0};
  EXPECT_EQ(apply(&abs32), tav_reloc_out_of_range);

  // Relaxation left the section shorter than it was read.
  input->orig_size = 16;
  // The limit is the original size 16 and not the current 8, so a field at 12 is still in range.
  input->byte_size = 8;
  entry.site = 12;
  EXPECT_EQ(apply(&abs32), tav_reloc_ok);
  // A field of no bytes may sit exactly at the end of the section, but not beyond it.
  EXPECT_TRUE(tav_reloc_offset_in_range(&nothing, &obj.file, input, 16));
  EXPECT_FALSE(tav_reloc_offset_in_range(&nothing, &obj.file, input, 17));
}

TEST_F(ApplyReloc, RelocatableLinkMovesTheEntry) {
  object_fixture out(&elf32_littlemips_vec);
  entry.addend_value = 0x100;
  EXPECT_EQ(apply(&abs32, &out.file), tav_reloc_ok);
  EXPECT_EQ(entry.site, 4u + 0x20);
  // Here the addend takes the symbol's value and its offset in the output section, 4 + 0x10 +
  // 0x100 = 0x114; the in-place recipe below also adds the address 0x8000.
  EXPECT_EQ(entry.addend_value, 4u + 0x10 + 0x100) << "no output address without in-place";
  EXPECT_EQ(word_at(4), 0u) << "the contents stay alone";

  tav_howto in_place = abs32;
  in_place.in_place = true;
  // The first call moved the site and rewrote the addend, so both are set again.
  entry.site = 4;
  entry.addend_value = 0x100;
  EXPECT_EQ(apply(&in_place, &out.file), tav_reloc_ok);
  EXPECT_EQ(entry.addend_value, 0x8000u + 0x10 + 4 + 0x100);
  EXPECT_EQ(word_at(4), 0x8114u) << "patched where the field was read";
  EXPECT_EQ(entry.site, 4u + 0x20);
}

TEST_F(ApplyReloc, OverflowStillPatches) {
  // With value and placement at zero the addend alone is checked: 0x8000 is one more than 16
  // signed bits can hold.
  sym.sym_value = 0;
  data_out->vaddr = 0;
  target->out_offset = 0;
  entry.addend_value = 0x8000;
  EXPECT_EQ(apply(&signed16), tav_reloc_overflow);
  EXPECT_EQ(word_at(4), 0x8000u);
}

TEST_F(ApplyReloc, WidthCodes) {
  bytes()[4] = 0x20;
  sym.sym_value = 0;
  data_out->vaddr = 0;
  // Makes the value 3, which the negated width subtracts from 0x20 to give 0x1d.
  target->out_offset = 3;
  EXPECT_EQ(apply(&minus32), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 0x1du);

  tav_howto wide = abs32;
  wide.width_code = 8;
  // A 16-byte field fills the whole section, so only offset 0 passes the range check and lets the
  // width itself be refused.
  entry.site = 0;
  EXPECT_EQ(apply(&wide), tav_reloc_other);
  EXPECT_EQ(word_at(0), 0u);

  tav_howto three = recipe_row(5, 24, 0, 0, tav_overflow_none, 0xffffff, 0xffffff);
  std::memset(bytes(), 0, 16);
  entry.site = 4;
  EXPECT_EQ(apply(&three), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 3u);
}

// Any status but tav_reloc_continue ends the work: it is returned as it stands and the contents
// are not patched.
tav_reloc_status special_done(tav_file*, tav_reloc_entry* entry, tav_sym*, uint8_t*, tav_sect*,
                              tav_file*, const char** message) {
  entry->addend_value = 77;
  *message = "handled";
  return tav_reloc_dangerous;
}

// Hands over to the ordinary path, which uses the changed addend: 0x8014 + 1 = 0x8015.
tav_reloc_status special_continue(tav_file*, tav_reloc_entry* entry, tav_sym*, uint8_t*, tav_sect*,
                                  tav_file*, const char**) {
  entry->addend_value += 1;
  return tav_reloc_continue;
}

TEST_F(ApplyReloc, SpecialFunctionsGoFirst) {
  tav_howto special = abs32;
  special.special_fn = special_done;
  EXPECT_EQ(apply(&special), tav_reloc_dangerous);
  EXPECT_STREQ(message, "handled");
  EXPECT_EQ(entry.addend_value, 77u);
  EXPECT_EQ(word_at(4), 0u);

  special.special_fn = special_continue;
  // The first special function left 77 here.
  entry.addend_value = 0;
  EXPECT_EQ(apply(&special), tav_reloc_ok);
  EXPECT_EQ(word_at(4), 0x8015u);
}

// ---------------------------------------------------------------------------
// Recipe lookup of the generic ELF targets.

struct assertion_log {
  // Keeps the calls in order, so a test can tell which lookup raised which assertion.
  static inline std::vector<int> lines;
  static void record(const char*, const char*, const char*, int line) { lines.push_back(line); }
};

TEST(DefaultRecipeByCode, OnlyConstructorsOn32BitTargets) {
  tav_assert_handler_fn previous = tav_install_assert_handler(assertion_log::record);
  object_fixture obj32(&elf32_little_vec, 32);
  object_fixture obj64(&elf64_little_vec, 64);
  object_fixture obj16(&elf32_little_vec, 16);
  EXPECT_EQ(_tav_default_recipe_by_code(&obj32.file, TAV_RELOC_CTOR), &tav_generic_32_howto);
  // Drops whatever the successful lookup may have logged, leaving the three failing ones to be
  // compared.
  assertion_log::lines.clear();
  EXPECT_EQ(_tav_default_recipe_by_code(&obj64.file, TAV_RELOC_CTOR), nullptr);
  EXPECT_EQ(_tav_default_recipe_by_code(&obj16.file, TAV_RELOC_CTOR), nullptr);
  EXPECT_EQ(_tav_default_recipe_by_code(&obj32.file, TAV_RELOC_32), nullptr);
  EXPECT_EQ(assertion_log::lines, (std::vector<int>{8055, 8060, 8067}));
  // Later tests must not go on writing to this log.
  tav_install_assert_handler(previous);

  EXPECT_STREQ(tav_generic_32_howto.recipe_name, "VRT32");
  EXPECT_TRUE(tav_generic_32_howto.pc_rel_offset);
  EXPECT_EQ(tav_get_reloc_size(&tav_generic_32_howto), 4u);
  EXPECT_STREQ(tav_none_howto.recipe_name, "unused");
}

// ---------------------------------------------------------------------------
// Code names.

TEST(RelocCodeText, NamesAndMarkers) {
  // Codes without a name of their own, such as 38, are spelled with their number. That holds up to
  // 2253; 2254 gives the overflow marker, and anything above gives null.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "@@uninitialized@@"},
      {TAV_RELOC_64, "TAV_RELOC_64"},
      {2, "TAV_RELOC_32"},
      {5, "TAV_RELOC_16"},
      {9, "TAV_RELOC_32_PCREL"},
      {37, "TAV_RELOC_SIZE64"},
      {56, "TAV_RELOC_32_BASEREL"},
      {63, "TAV_RELOC_8_FFnn"},
      {65, "TAV_RELOC_16_PCREL_S2"},
      {69, "TAV_RELOC_GPREL16"},
      {70, "TAV_RELOC_GPREL32"},
      {71, "TAV_RELOC_NONE"},
      {192, "TAV_RELOC_MIPS_JMP"},
      {197, "TAV_RELOC_HI16_S"},
      {198, "TAV_RELOC_LO16"},
      {253, "TAV_RELOC_MIPS_HIGHEST"},
      {254, "TAV_RELOC_MICROMIPS_HIGHEST"},
      {285, "TAV_RELOC_MIPS_JUMP_SLOT"},
      {555, "TAV_RELOC_CTOR"},
      {1443, "TAV_RELOC_VTABLE_INHERIT"},
      {1444, "TAV_RELOC_VTABLE_ENTRY"},
      {38, "TAV_RELOC_CODE_38"},
      {2253, "TAV_RELOC_CODE_2253"},
      {2254, "@@overflow: TAV_RELOC_UNUSED@@"},
  };
  for (auto [code, text] : cases) EXPECT_STREQ(tav_reloc_code_text(code), text) << code;
  EXPECT_EQ(tav_reloc_code_text(2255), nullptr);
  EXPECT_EQ(tav_reloc_code_text(~0u), nullptr);
  EXPECT_EQ(TAV_RELOC_MIPS_HIGHEST, 253u);
}

}  // namespace
