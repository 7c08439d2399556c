/*
 * Exercises the small per-symbol and per-section MIPS hooks: folding one link symbol into another,
 * merging st_other, recognising common indexes, placing PLT slots, writing a pruned `.pdr` and
 * stamping the ABI version. The tests set up link symbols, sections or table fields directly, call
 * one hook and read the result from the same objects. No full link is run, so the state a hook
 * depends on has to be filled in first.
 */
#include "tav/mips/mips_small_hooks.h"

#include "mips_link_fixture.h"
#include "tav/mips/mips_sect_hooks.h"

namespace mips_link_test {
namespace {

using SmallHooks = MipsLinkFixture;

// The GOT area, the stub and the stub request are moved, not copied: the target receives them and
// the indirect symbol is cleared, which leaves one owner for each. The static relocation mark and
// the count of dynamic relocations reach the target too.
TEST_F(SmallHooks, FoldingAnIndirectSymbolMovesItsGotAreaAndStubs) {
  tav_file* in = add_input("a.o");
  tav_sect* stub = add_section(in, ".mips16.fn.f", sf_alloc | sf_code);
  mips_link_sym* target = sym("f");
  mips_link_sym* indirect = sym("g");
  indirect->elf.root.sym_kind = link_sym_kind::indirect;
  indirect->elf.root.link_target = &target->elf.root;
  mips_set_got_area(indirect, mips_got_area::normal);
  indirect->dyn_reloc_count = 3;
  indirect->has_static_reloc = 1;
  indirect->mips16_fn_stub = stub;
  indirect->wants_mips16_fn_stub = 1;
  _tav_mips_elf_fold_indirect_symbol(&info, &target->elf, &indirect->elf);
  EXPECT_EQ(mips_sym_got_area(target), mips_got_area::normal);
  EXPECT_EQ(mips_sym_got_area(indirect), mips_got_area::none);
  EXPECT_EQ(target->dyn_reloc_count, 3u);
  EXPECT_EQ(target->has_static_reloc, 1);
  EXPECT_EQ(target->mips16_fn_stub, stub);
  EXPECT_EQ(indirect->mips16_fn_stub, nullptr);
  EXPECT_EQ(target->wants_mips16_fn_stub, 1);
  EXPECT_EQ(indirect->wants_mips16_fn_stub, 0);
}

TEST_F(SmallHooks, FoldingAnotherKindPassesOnlyTheStaticReloc) {
  mips_link_sym* target = sym("f");
  mips_link_sym* warning = sym("w");
  // The kind is what limits the transfer. The relocation count of 2 and the lazy-stub ban are set
  // on purpose, so that a fold that ignored the kind would be noticed.
  warning->elf.root.sym_kind = link_sym_kind::warning;
  warning->elf.root.link_target = &target->elf.root;
  warning->has_static_reloc = 1;
  warning->dyn_reloc_count = 2;
  warning->no_lazy_stub = 1;
  _tav_mips_elf_fold_indirect_symbol(&info, &target->elf, &warning->elf);
  EXPECT_EQ(target->has_static_reloc, 1);
  EXPECT_EQ(target->dyn_reloc_count, 0u);
  EXPECT_EQ(target->no_lazy_stub, 0);
}

// The flags of a library's weak alias are folded into its strong
// definition, but the alias keeps its own GOT entry and area: the strong
// definition gains no global GOT entry that nothing asked for.
TEST_F(SmallHooks, FoldingAWeakAliasLeavesBothGotAreas) {
  mips_link_sym* strong = sym("strong_v");
  mips_link_sym* alias = sym("weak_v");
  alias->elf.root.sym_kind = link_sym_kind::defined_weak;
  alias->elf.ref_by_object = 1;
  mips_set_got_area(alias, mips_got_area::normal);
  _tav_mips_elf_fold_indirect_symbol(&info, &strong->elf, &alias->elf);
  EXPECT_EQ(mips_sym_got_area(alias), mips_got_area::normal);
  EXPECT_EQ(mips_sym_got_area(strong), mips_got_area::none);
  EXPECT_EQ(strong->elf.ref_by_object, 1);
}

// A definition supplies the bits above the visibility, and the entry keeps its own low two: 0xf0
// with STV_HIDDEN (2) gives 0xf2. A reference can add the optional bit 0x4 but no ISA bits, so
// 0xf0 leaves the entry at 0.
TEST_F(SmallHooks, StOtherBitsOfDefinitionsAndOptionalReferences) {
  struct row {
    const char* what;
    uint8_t entry_other;
    uint8_t sym_other;
    bool definition;
    uint8_t want;
  };
  const row rows[] = {
      {"MIPS16 definition keeps the entry's visibility", STV_HIDDEN, 0xf0, true, 0xf2},
      {"plain definition changes nothing", STV_PROTECTED, STV_DEFAULT, true, STV_PROTECTED},
      {"optional reference", 0, 0x4, false, 0x4},
      {"reference with other bits", 0, 0xf0, false, 0},
  };
  for (const row& r : rows) {
    elf_link_sym entry{};
    entry.elf_other = r.entry_other;
    elf_symbol_rec sym{};
    sym.st_other = r.sym_other;
    _tav_mips_elf_combine_sym_other(&entry, &sym, r.definition, false);
    EXPECT_EQ(entry.elf_other, r.want) << r.what;
    EXPECT_EQ(_tav_mips_elf_sym_is_optional(&entry), (r.want & 0x4) != 0) << r.what;
  }
}

TEST_F(SmallHooks, CommonIndexesIncludeTheMipsOnes) {
  for (uint32_t shndx : {SHN_COMMON, SHN_MIPS_ACOMMON, SHN_MIPS_SCOMMON}) {
    elf_symbol_rec sym{};
    sym.st_shndx = shndx;
    EXPECT_TRUE(_tav_mips_elf_common_index_test(&sym)) << shndx;
  }
  elf_symbol_rec sym{};
  sym.st_shndx = SHN_ABS;
  EXPECT_FALSE(_tav_mips_elf_common_index_test(&sym));
}

TEST_F(SmallHooks, SixtyFourBitPltSlotsFollowTheHeader) {
  tav_sect plt{};
  plt.vaddr = 0x10000;
  // The 64 bytes cover the header and slots 0 and 1, which lie before slot 2.
  EXPECT_EQ(_tav_mips_elf_plt_slot_value(2, &plt, nullptr), 0x10000u + 64u);
}

// Reports success without storing anything, so whatever `written` holds later came through the
// output section's own memory.
bool accept_write(tav_file*, tav_sect*, const void*, uint64_t, uint64_t) { return true; }

TEST_F(SmallHooks, PrunedPdrIsWrittenWithoutItsRemovedEntries) {
  // A private copy of the target vector lets the writer be replaced without changing the one that
  // other tests use.
  target_vector vec = elf32_littlemips_vec;
  vec.write_section_bytes = accept_write;
  tav_file* out = link_test::make_file("pdr-out", &vec);
  ASSERT_TRUE(vec.prepare_object(out));
  tav_sect* out_pdr = add_section(out, ".pdr", sf_has_contents | sf_in_memory, 64);
  std::vector<uint8_t> written(64);
  out_pdr->mem_contents = written.data();
  tav_file* in = add_input("a.o");
  tav_sect* pdr = add_section(in, ".pdr", sf_has_contents, 64);
  // The section was 96 bytes, three entries of 32, and is 64 after pruning. The hook needs both
  // sizes: the old one to walk the input and the new one for what it writes.
  pdr->orig_size = 96;
  pdr->out_section = out_pdr;
  // The middle entry is marked as removed. The entries are filled with 1, 2 and 3, so the output
  // must hold 32 bytes of 1 followed directly by 32 bytes of 3.
  uint8_t marks[3] = {0, 1, 0};
  mips_sect_data_of(pdr)->extra = marks;
  std::vector<uint8_t> contents(96);
  for (size_t i = 0; i < 96; ++i) contents[i] = static_cast<uint8_t>(i / 32 + 1);
  EXPECT_TRUE(_tav_mips_elf_emit_pdr_contents(out, &info, pdr, contents.data()));
  EXPECT_EQ(written[0], 1);
  EXPECT_EQ(written[31], 1);
  EXPECT_EQ(written[32], 3);
  EXPECT_EQ(written[63], 3);
  tav_sect* other = add_section(in, ".text", sf_has_contents, 32);
  EXPECT_FALSE(_tav_mips_elf_emit_pdr_contents(out, &info, other, contents.data()));
  link_test::free_file(out);
}

TEST_F(SmallHooks, AbiVersionMarksPltOutputsAndOddSingleFpAbis) {
  struct row {
    const char* what;
    bool plt;
    uint8_t fp_abi;
    uint8_t want;
  };
  const row rows[] = {{"plain", false, 1, 0}, {"PLT and copies", true, 1, 1},
                      {"FP ABI 64", false, 6, 3}, {"FP ABI 64A with PLT", true, 7, 3}};
  for (const row& r : rows) {
    // The version byte outlives a row, so it is reset to keep an earlier result from passing for
    // this one. FP ABIs 6 and 7 give 3, which also wins over the 1 of a PLT output.
    elf_tdata(output)->ehdr.e_ident[EI_ABIVERSION] = 0;
    table()->plt_copy_mode = r.plt;
    mips_elf_tdata(output)->abiflags.fp_abi = r.fp_abi;
    EXPECT_TRUE(_tav_mips_elf_stamp_abi_version(output, &info)) << r.what;
    EXPECT_EQ(elf_tdata(output)->ehdr.e_ident[EI_ABIVERSION], r.want) << r.what;
  }
}

}  // namespace
}  // namespace mips_link_test
