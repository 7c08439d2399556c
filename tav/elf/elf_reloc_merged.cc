// Relocations against local symbols of merged sections: their bytes moved
// when the sections were merged, and the relocation follows them.
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/link/merge.h"

namespace {

bool is_merged(const tav_sect* sect) { return sect->info_kind == sect_info_merged; }

uint64_t output_address(const tav_sect* sect) {
  return sect->out_section->vaddr + sect->out_offset;
}

}  // namespace

uint64_t _tav_elf_fix_merged_rela_locals(tav_file* output, const elf_symbol_rec* sym,
                                         tav_sect** sect, elf_reloc_rec* rel) {
  // Kept because the merge lookup may replace *sect, while the returned value stays based on the
  // section that *sect named on entry.
  tav_sect* first = *sect;
  const uint64_t value = output_address(first) + sym->st_value;
  if ((first->sect_flags & sf_merge) != 0 && is_merged(first) &&
      elf_st_type(sym->st_info) == STT_SECTION) {
    rel->r_addend = _tav_merged_section_offset(output, sect, elf_section_data_of(first)->merge_data,
                                               sym->st_value + rel->r_addend);
    if (*sect != first && (first->sect_flags & sf_exclude) != 0) first->kept_section = *sect;
    // Adding the returned value to this addend gives the moved address. With value 0x1000, merged
    // offset 8 and the new section at 0x2000, the addend is 8 - 0x1000 + 0x2000 = 0x1008, and the
    // sum is 0x2008.
    rel->r_addend = rel->r_addend - value + output_address(*sect);
  }
  return value;
}

uint64_t _tav_elf_fix_merged_rel_locals(tav_file* output, const elf_symbol_rec* sym,
                                        tav_sect** sect, uint64_t addend) {
  const uint64_t v = sym->st_value + addend;
  // Symbol value and addend are looked up as one position, because the addend helps choose the
  // bytes inside a merged section.
  if (!is_merged(*sect)) return v;
  return _tav_merged_section_offset(output, sect, elf_section_data_of(*sect)->merge_data, v);
}
