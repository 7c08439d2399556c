// Output section headers and section numbers: the header of every output
// section and of its relocation sections, the numbering pass with the
// header table and its links, and the queries built on section numbers.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct link_context;

// The state of the per-section step over all sections of an output.
struct header_build_state {
  link_context* link;  // none without a link
  bool failed;
};

// The ELF index that says "no index", in the internal form.
inline constexpr uint32_t elf_no_section_index = 0xfffffeff;

// The per-section step; nothing happens once `state->failed` is set.
void _tav_elf_build_output_header(tav_file* file, tav_sect* sect, header_build_state* state);
bool _tav_elf_number_sections(tav_file* file, link_context* link);
// sh_name of `hdr` = the builder index of ".rela" or ".rel" + `name`.
bool _tav_elf_reloc_section_name(tav_file* file, elf_section_header* hdr, const char* name,
                                 bool rela);
bool _tav_elf_make_reloc_header(tav_file* file, elf_section_header** slot, const char* name,
                                bool rela, bool delay_name);
elf_section_header* _tav_elf_single_reloc_header(const tav_sect* sect);
uint32_t tav_elf_index_of_section(tav_file* file, tav_sect* sect);
tav_sect* _tav_elf_plt_reloc_target(tav_file* file, const char* name);

bool elf_headers_match(const elf_section_header* a, const elf_section_header* b);
// 0 for none.
uint32_t elf_find_matching_output_header(tav_file* output, const elf_section_header* input_hdr,
                                         uint32_t hint);
bool _tav_elf_copy_link_and_info(tav_file* input, tav_file* output,
                                 const elf_section_header* input_hdr,
                                 elf_section_header* output_hdr, uint32_t index);
