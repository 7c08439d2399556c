// Relocations against local symbols of merged string sections follow the
// bytes to the section that holds them after merging.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/link/merge.h"
#include "tests/unit/tav/object_fixture.h"

namespace {

// The view carries its own length, so the nulls that separate the strings survive. Callers pass
// the length because a plain literal would end at its first null.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Two string sections of one output section at 0x1000, merged; `a` comes
// first, `b` after it.
class MergedLocals : public testing::Test {
 protected:
  // The body runs before the members are destroyed, so the merge groups go while both files still
  // exist.
  ~MergedLocals() override { _tav_merge_info_free(groups_); }

  // Both inputs have to be registered before the merge runs, and the offsets can only be set
  // afterwards, because b follows what is left of a. A b whose strings all went elsewhere is
  // excluded and gets offset 0.
  void merge(std::string_view a, std::string_view b) {
    out_sect_->vaddr = 0x1000;
    a_ = input(a, 0);
    b_ = input(b, 1);
    ASSERT_TRUE(_tav_merge_all_groups(&out_.file, nullptr, groups_, nullptr));
    a_->out_offset = 0;
    b_->out_offset = (b_->sect_flags & sf_exclude) != 0 ? 0 : a_->byte_size;
  }

  // The flags and the entry size are set before the section is handed to the merger. The info kind
  // is what later makes the fix-up functions look for moved strings; the last test clears it to
  // show the difference.
  tav_sect* input(std::string_view text, size_t i) {
    tav_sect* s = obj_.section(".rodata.str1.1", bytes_of(text), out_sect_);
    s->sect_flags |= sf_merge | sf_strings;
    s->entry_size = 1;
    s->sect_format_data = &data_[i];
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(_tav_add_merge_section(&obj_.file, &groups_, s, &data_[i].merge_data));
    s->info_kind = sect_info_merged;
    return s;
  }

  static elf_symbol_rec section_symbol(uint64_t value = 0) {
    return {.st_value = value, .st_info = STT_SECTION};
  }

  object_fixture obj_{&elf32_littlemips_vec};
  object_fixture out_{&elf32_littlemips_vec};
  // Made from out_, so it has to be declared after it.
  tav_sect* out_sect_ = out_.section(".rodata", {});
  elf_section_data data_[2] = {};
  merge_group* groups_ = nullptr;
  tav_sect* a_ = nullptr;
  tav_sect* b_ = nullptr;
};

TEST_F(MergedLocals, RelaAddendMovesToTheSectionThatHoldsTheString) {
  merge({"hello\0world\0", 12}, {"xy\0world\0", 9});
  ASSERT_EQ(b_->byte_size, 3u);  // only "xy" stays in b
  const elf_symbol_rec sym = section_symbol();
  elf_reloc_rec rel{.r_addend = 5};  // the 'r' of b's "world"
  tav_sect* sect = b_;
  // The returned value is still the symbol's old address, 0x1000 + 0xc + 0. The correction goes
  // into the addend, which becomes 0x1008 - 0x100c = -4.
  const uint64_t value = _tav_elf_fix_merged_rela_locals(&out_.file, &sym, &sect, &rel);
  EXPECT_EQ(value, 0x100cu);
  EXPECT_EQ(sect, a_);
  // The 'r' of a's "world", at 0x1008.
  EXPECT_EQ(value + rel.r_addend, 0x1008u);
  EXPECT_EQ(b_->kept_section, nullptr);
}

TEST_F(MergedLocals, AWhollyMergedSectionKeepsTheOneThatHoldsItsStrings) {
  merge({"hello\0world\0", 12}, {"world\0", 6});
  ASSERT_NE(b_->sect_flags & sf_exclude, 0u);
  const elf_symbol_rec sym = section_symbol();
  elf_reloc_rec rel{.r_addend = 1};
  tav_sect* sect = b_;
  const uint64_t value = _tav_elf_fix_merged_rela_locals(&out_.file, &sym, &sect, &rel);
  EXPECT_EQ(sect, a_);
  // Offset 1 in b is the 'o' of "world". That string starts at 6 in a, so the sum is 0x1000 + 7.
  EXPECT_EQ(value + rel.r_addend, 0x1007u);
  EXPECT_EQ(b_->kept_section, a_);
}

TEST_F(MergedLocals, OtherSymbolsKeepTheirAddend) {
  merge({"hello\0world\0", 12}, {"xy\0world\0", 9});
  elf_symbol_rec sym = section_symbol(1);
  sym.st_info = STT_OBJECT;
  elf_reloc_rec rel{.r_addend = 5};
  tav_sect* sect = b_;
  // The address is 0x1000 + 0xc + 1. Only section symbols are followed to the merged string; an
  // object symbol leaves addend and section alone.
  EXPECT_EQ(_tav_elf_fix_merged_rela_locals(&out_.file, &sym, &sect, &rel), 0x100du);
  EXPECT_EQ(rel.r_addend, 5u);
  EXPECT_EQ(sect, b_);
}

TEST_F(MergedLocals, RelValueIsTheMergedOffset) {
  merge({"hello\0world\0", 12}, {"xy\0world\0", 9});
  const elf_symbol_rec sym = section_symbol(1);
  tav_sect* sect = b_;
  // Symbol value 1 and addend 4 name offset 5 of b, the 'r', which is at 8 in a. The result is an
  // offset in the section, not an address.
  EXPECT_EQ(_tav_elf_fix_merged_rel_locals(&out_.file, &sym, &sect, 4), 8u);
  EXPECT_EQ(sect, a_);
  // A section that was not merged: the sum as it is.
  b_->info_kind = sect_info_ordinary;
  // The call above moved sect to a_, so it is set back first.
  sect = b_;
  EXPECT_EQ(_tav_elf_fix_merged_rel_locals(&out_.file, &sym, &sect, 4), 5u);
  EXPECT_EQ(sect, b_);
}

}  // namespace
