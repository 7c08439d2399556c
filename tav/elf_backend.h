// The description of an ELF back end and of an ELF class: the leading,
// descriptive fields that the per-file queries read. The operation slots
// join these records with the ELF object layer.
#ifndef TAV_ELF_BACKEND_H
#define TAV_ELF_BACKEND_H

#include <cstdint>

// One ELF class (32-bit or 64-bit): sizes and codes of its records.
struct elf_class_sizes {
  uint8_t ehdr_size;
  uint8_t phdr_size;
  uint8_t shdr_size;
  uint8_t rel_size;
  uint8_t rela_size;
  uint8_t sym_size;
  uint8_t dyn_size;
  uint8_t note_header_size;
  uint8_t hash_entry_size;
  uint8_t relocs_per_entry;
  uint8_t arch_bits;
  uint8_t log2_file_align;
  uint8_t elf_class_code;  // 1: 32-bit, 2: 64-bit
  uint8_t elf_version_code;
};

// One ELF back end. Constant except for the largest and common page sizes,
// which a link may change for a target and its byte-order twin.
struct elf_backend_hooks {
  uint32_t arch;
  uint32_t file_data_id;
  uint32_t backend_e_machine;  // 0: any machine
  uint32_t backend_ei_osabi;
  uint64_t largest_page_size;
  uint64_t smallest_page_size;
  uint64_t common_page_size;
  uint64_t relro_page_size;
  uint32_t created_section_flags;
  uint32_t alt_e_machine_1;  // 0: none
  uint32_t alt_e_machine_2;  // 0: none
  const elf_class_sizes* class_sizes;
  uint32_t static_tls_alignment;
  uint32_t stack_segment_align;
  uint32_t strtab_section_flags;
  uint32_t backend_flag_bits;
};

// Bit 8 of `backend_flag_bits`: addresses read from 32-bit fields are
// sign-extended to 64 bits.
inline constexpr uint32_t elf_flag_sign_extend_vma = 1u << 8;

extern const elf_class_sizes elf32_class_sizes;
extern const elf_class_sizes elf64_class_sizes;
extern const elf_class_sizes elf64_mips_class_sizes;

extern elf_backend_hooks elf32_mips_backend;
extern elf_backend_hooks elf64_mips_backend;
extern elf_backend_hooks elf64_generic_backend;
extern elf_backend_hooks elf32_generic_backend;

struct target_vector;

// Store `value` into `field` of the back end of `start` and of every vector
// reached from it through `twin`, until the ring closes or a vector has no
// twin; vectors that are not ELF are skipped.
void elf_family_store_page(const target_vector* start, uint64_t elf_backend_hooks::*field,
                           uint64_t value);

#endif
