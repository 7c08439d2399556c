// The MIPS hooks of the sweep and the discard step: vtable relocations keep
// no section, every .MIPS.abiflags stays, and .pdr entries of discarded
// procedures go.
#include <cstdlib>
#include <cstring>

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/file_alloc.h"
#include "tav/link_context.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_gc_hooks.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_small_hooks.h"
#include "tav/section.h"
#include "tav/tav_alloc.h"
#include "tav/targets.h"

namespace {

constexpr uint32_t r_mips_vtinherit = 253;
constexpr uint32_t r_mips_vtentry = 254;

tav_file* next_input(const tav_file* file) { return static_cast<tav_file*>(file->link_slot); }

}  // namespace

tav_sect* _tav_mips_elf_gc_reloc_target(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                        elf_link_sym* entry, elf_symbol_rec* sym) {
  if (entry != nullptr && rel != nullptr) {
    const uint32_t type = static_cast<uint32_t>(rel->r_info & 0xff);
    if (type == r_mips_vtinherit || type == r_mips_vtentry) return nullptr;
  }
  return elf_link_default_gc_target(sect, info, rel, entry, sym);
}

bool _tav_mips_elf_gc_retain_abiflags(link_context* info, elf_gc_mark_hook mark) {
  if (!elf_link_gc_mark_extras(info, mark)) return false;
  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (file->target == nullptr || file->target->family != tav_flavour_elf ||
        mips_elf_tdata(file) == nullptr)
      continue;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (s->gc_mark || s->sect_name == nullptr || std::strcmp(s->sect_name, ".MIPS.abiflags") != 0)
        continue;
      if (!elf_link_gc_mark_section(info, s, mark)) return false;
    }
  }
  return true;
}

bool _tav_mips_elf_prune_pdr(tav_file* file, reloc_cookie* cookie, link_context* info) {
  // A relocatable output copies the .pdr relocations at their input offsets,
  // which only the whole section keeps true.
  if (link_is_relocatable(*info)) return false;
  tav_sect* pdr = tav_find_section_named(file, ".pdr");
  if (pdr == nullptr || pdr->byte_size == 0 || pdr->byte_size % mips_pdr_entry_size != 0 ||
      pdr->out_section == tav_abs_section)
    return false;
  mips_sect_data* data = mips_sect_data_of(pdr);
  // A section pruned once keeps its marks: the relayout calls this again.
  if (data == nullptr || data->extra != nullptr) return false;

  const uint64_t entries = pdr->byte_size / mips_pdr_entry_size;
  auto* marks = static_cast<uint8_t*>(tav_checked_malloc_zeroed(entries));
  if (marks == nullptr) return false;
  elf_reloc_rec* relocs =
      elf_link_load_section_relocs(file, pdr, nullptr, nullptr, info->keep_memory);
  if (relocs == nullptr) {
    std::free(marks);
    return false;
  }
  cookie->first = relocs;
  cookie->current = relocs;
  cookie->end = relocs + elf_link_internal_reloc_count(file, pdr);

  uint64_t removed = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (elf_link_reloc_symbol_dropped(i * mips_pdr_entry_size, cookie)) {
      marks[i] = 1;
      ++removed;
    }
  }
  elf_link_free_section_relocs(pdr, relocs);
  cookie->first = cookie->current = cookie->end = nullptr;

  if (removed == 0) {
    std::free(marks);
    return false;
  }
  // The marks live as long as the file: its arena holds them.
  auto* kept = static_cast<uint8_t*>(tav_file_alloc(file, entries));
  if (kept == nullptr) {
    std::free(marks);
    return false;
  }
  std::memcpy(kept, marks, entries);
  std::free(marks);
  data->extra = kept;
  if (pdr->orig_size == 0) pdr->orig_size = pdr->byte_size;
  pdr->byte_size -= removed * mips_pdr_entry_size;
  return true;
}
