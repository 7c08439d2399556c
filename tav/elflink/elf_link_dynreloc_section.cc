// The dynamic relocation section that holds the dynamic relocations of one
// input section: ".rel" or ".rela" before its name, made in the dynamic
// holder.
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/section/section.h"

namespace {

// Linker-made, held in memory, read-only, with contents; loaded with an
// allocated input section.
constexpr uint32_t dynamic_reloc_flags =
    sf_linker_created | sf_in_memory | sf_has_contents | sf_read_only;

}  // namespace

tav_sect* elf_link_dynamic_reloc_section(tav_file* holder, tav_sect* sect, bool rela) {
  const elf_section_data* esd = elf_section_data_of(sect);
  if (esd != nullptr && esd->dynamic_relocs != nullptr) return esd->dynamic_relocs;
  const char* name = elf_link_rel_section_name(holder, sect->sect_name, rela);
  return name != nullptr ? tav_find_linker_made_section(holder, name) : nullptr;
}

tav_sect* elf_link_make_dynamic_reloc_section(tav_sect* sect, tav_file* holder,
                                              uint32_t align_power, bool rela) {
  elf_section_data* esd = elf_section_data_of(sect);
  if (esd == nullptr) {
    tav_set_error(tav_err_format_mismatch);
    return nullptr;
  }
  tav_sect* reloc = elf_link_dynamic_reloc_section(holder, sect, rela);
  if (reloc == nullptr) {
    const char* name = elf_link_rel_section_name(holder, sect->sect_name, rela);
    if (name == nullptr) return nullptr;
    uint32_t flags = dynamic_reloc_flags;
    if ((sect->sect_flags & sf_alloc) != 0) flags |= sf_alloc | sf_load;
    reloc = tav_always_create_section_flagged(holder, name, flags);
    if (reloc == nullptr) return nullptr;
    reloc->sect_align_power = align_power;
    if (elf_section_data* rd = elf_section_data_of(reloc))
      rd->own_header.sh_type = rela ? SHT_RELA : SHT_REL;
  }
  esd->dynamic_relocs = reloc;
  return reloc;
}
