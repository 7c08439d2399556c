// What relocations against discarded sections do, and the default copy of
// an input section's relocations into the output's relocation sections.
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

// Chooses how relocations against discarded sections are treated, and appends an input section's
// relocations to those of its output section. The two functions share no state. The copy finds its
// place through the `count` of the output's REL or RELA record, so successive input sections land
// one after another in call order, and the output header needs its size and contents buffer before
// the first call.
uint32_t elf_link_default_discard_action(tav_sect* sect) {
  if ((sect->sect_flags & sf_debugging) != 0) return elf_discard_pretend;
  if (std::strcmp(sect->sect_name, ".eh_frame") == 0 ||
      std::strcmp(sect->sect_name, ".wyt_except_table") == 0)
    return 0;
  return elf_discard_complain | elf_discard_pretend;
}

bool elf_link_copy_output_relocs(tav_file* output, tav_sect* input_sect,
                                 elf_section_header* input_rel_hdr, elf_reloc_rec* relocs,
                                 elf_link_sym**) {
  elf_section_data* od = elf_section_data_of(input_sect->out_section);
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  elf_reloc_data* record = nullptr;
  void (*encode)(tav_file*, const elf_reloc_rec*, uint8_t*) = nullptr;
  if (od->rel_data.header != nullptr &&
      od->rel_data.header->sh_entsize == input_rel_hdr->sh_entsize) {
    record = &od->rel_data;
    encode = cs->rel_out;
  } else if (od->rela_data.header != nullptr &&
             od->rela_data.header->sh_entsize == input_rel_hdr->sh_entsize) {
    record = &od->rela_data;
    encode = cs->rela_out;
  }
  if (record == nullptr) {
    _tav_report_error(tav_tr("%pB: relocation size mismatch in %pB section %pA"), output,
                      input_sect->holder_file, input_sect);
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  uint64_t entsize = input_rel_hdr->sh_entsize;
  uint64_t entries = input_rel_hdr->sh_size / entsize;
  // Tested before anything is written, so a section that does not fit leaves contents and count
  // untouched. With room for 10 entries and 8 present, 2 more pass and 3 fail.
  if (uint64_t{record->count} + entries > record->header->sh_size / entsize) {
    _tav_report_assertion("tav/elflink/elf_link_reloc_copy", __LINE__);
    return false;
  }
  uint8_t* at = record->header->contents + uint64_t{record->count} * entsize;
  // One external entry takes `relocs_per_entry` internal records: with 3, entry 2 is encoded from
  // relocs[6].
  for (uint64_t e = 0; e < entries; ++e)
    encode(output, relocs + e * cs->relocs_per_entry, at + e * entsize);
  record->count += static_cast<uint32_t>(entries);
  return true;
}
