// The generic special function, and the recipe hook of a back end that has
// none.
#include "tav/elf/elf_relocs.h"

tav_reloc_status tav_elf_generic_reloc(tav_file*, tav_reloc_entry* rel, tav_sym* sym, uint8_t*,
                                       tav_sect* input_section, tav_file* output, const char**) {
  if (output != nullptr && (sym->sym_flags & symf_section) == 0 &&
      (!rel->recipe->in_place || rel->addend_value == 0)) {
    rel->site += input_section->out_offset;
    return tav_reloc_ok;
  }
  return tav_reloc_continue;
}

bool _tav_elf_no_info_to_howto(tav_file*, tav_reloc_entry*, const elf_reloc_rec*) {
  _tav_fatal_internal_error("elf", 8889, "_tav_elf_no_info_to_howto");
}
