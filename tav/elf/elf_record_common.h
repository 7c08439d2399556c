// What every back-end record of this system shares.
#pragma once

#include <cstdint>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_properties.h"
#include "tav/elf/elf_records.h"

namespace elf_record_common {

// The flags the ELF linker gives the sections it makes.
inline constexpr uint32_t created_section_flags =
    sf_alloc | sf_load | sf_has_contents | sf_in_memory | sf_linker_created;
inline constexpr uint32_t static_tls_alignment = 1;
inline constexpr uint32_t stack_segment_align = 16;
inline constexpr uint32_t strtab_section_flags = 0;
inline constexpr uint32_t attr_section_type = SHT_KIV_ATTRIBUTES;
// Every back end merges program properties the common way.
inline constexpr auto setup_properties = _tav_elf_link_setup_kiv_properties;

}  // namespace elf_record_common
