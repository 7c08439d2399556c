/*
 * Creates ELF symbols in their file's arena, finds the ELF part of a library symbol again, and
 * sets an output's machine within what its back end allows.
 */
#include "tav/elf/elf_canon_symbol.h"

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"

tav_sym* _tav_elf_new_symbol(tav_file* file) {
  auto* sym = static_cast<elf_canon_symbol*>(tav_file_alloc_zeroed(file, sizeof(elf_canon_symbol)));
  if (sym == nullptr) return nullptr;
  sym->base.owner_file = file;
  return &sym->base;
}

elf_symbol_rec* elf_symbol_of(const tav_sym* sym) {
  tav_file* owner = sym->owner_file;
  // Only symbols made by _tav_elf_new_symbol are elf_canon_symbol records, so the cast below
  // depends on this test and on `base` being the first member.
  if (owner == nullptr || tav_elf_file_data(owner) == nullptr ||
      owner->target->new_symbol_record != _tav_elf_new_symbol)
    return nullptr;
  return &reinterpret_cast<elf_canon_symbol*>(const_cast<tav_sym*>(sym))->elf_sym;
}

bool _tav_elf_set_machine(tav_file* output, uint32_t arch, uint32_t machine) {
  const elf_backend_hooks* be = tav_elf_file_backend(output);
  if (be->arch != tav_arch_unknown && arch != tav_arch_unknown && arch != be->arch) return false;
  return tav_assign_arch_and_machine(output, arch, machine);
}
