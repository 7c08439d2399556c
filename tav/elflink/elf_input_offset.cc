// Offsets of input sections that are edited on their way to the output:
// merged stabs, edited .eh_frame, constructor lists copied backwards.
#include "tav/arch/archures.h"
#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_services.h"

uint64_t _tav_elf_input_offset_in_output(tav_file* output, link_context* info, tav_sect* sect,
                                         uint64_t offset) {
  if (sect->info_kind == sect_info_eh_frame)
    return _tav_elf_eh_frame_offset_map(output, info, sect, offset);
  if (sect->info_kind == sect_info_stabs)
    return _tav_stabs_map_offset(sect, static_cast<const stab_section_info*>(
                                           elf_section_data_of(sect)->info_data),
                                 offset);
  if ((sect->sect_flags & sf_reverse_copy) == 0) return offset;
  // A constructor list copied backwards has its words in reverse order.
  const tav_file* input = sect->holder_file;
  const uint64_t word = tav_file_class_bits(input) / 8;
  const uint64_t octets = tav_file_octets_per_byte(input);
  if (sect->byte_size < word) return ~uint64_t{0};
  const uint64_t last = (sect->byte_size - word) / octets;
  return offset <= last ? last - offset : ~uint64_t{0};
}
