// The back-end operations that every ELF back end of this system takes from
// the ELF linker unless it has its own.
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/link_context.h"
#include "tav/section.h"

bool elf_link_same_reloc_hook(const target_vector* input, const target_vector* output) {
  return input == output;
}

bool elf_link_default_notice_needed(tav_file* input, link_context* info, int action) {
  return info->notify_ops->symbol_noticed(info, nullptr, nullptr, input, nullptr,
                                          static_cast<uint64_t>(action), 0);
}

bool elf_link_default_is_common(const elf_symbol_rec* sym) { return sym->st_shndx == SHN_COMMON; }

uint32_t elf_link_default_common_index(tav_sect*) { return SHN_COMMON; }

tav_sect* elf_link_default_common_section(tav_sect*) { return tav_com_section; }

bool elf_link_default_hash_test(elf_link_sym* entry) {
  if (entry->made_local || elf_is_undefined(entry)) return false;
  if (elf_is_defined(entry) && entry->root.def_section->out_section == nullptr) return false;
  return true;
}

uint32_t elf_link_default_got_entry_size(tav_file* file) { return tav_file_class_bits(file) / 8; }
