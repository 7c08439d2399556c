#include "tav/mips/mips_sweep_hooks.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "tav/elf/elf_mips_records.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_link_data.h"
#include "tav/section/section.h"
#include "tav/io/tavio.h"

namespace {

constexpr uint64_t pdr_entry_size = 32;

// Records of the whole object that no relocation names. The GP value in
// .reginfo and the options' register record is what the object's GP-relative
// addends are measured from, so a relocatable output must keep it.
constexpr std::array<std::string_view, 4> always_kept = {".MIPS.abiflags", ".reginfo",
                                                         ".MIPS.options", ".options"};

bool always_kept_name(const char* name) {
  return name != nullptr &&
         std::find(always_kept.begin(), always_kept.end(), std::string_view(name)) !=
             always_kept.end();
}

}  // namespace

tav_sect* _tav_mips_elf_gc_reloc_target(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                        elf_link_sym* entry, elf_symbol_rec* sym) {
  const uint32_t type = static_cast<uint32_t>(rel->r_info & 0xff);
  if (entry != nullptr && (type == R_MIPS_KIV_VTINHERIT || type == R_MIPS_KIV_VTENTRY))
    return nullptr;
  return elf_link_default_gc_target(sect, info, rel, entry, sym);
}

bool _tav_mips_elf_gc_retain_abiflags(link_context* info, elf_gc_mark_hook mark) {
  if (!elf_link_gc_mark_extras(info, mark)) return false;
  for (tav_file* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    if (mips_elf_tdata(f) == nullptr) continue;
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect)
      if (!s->gc_mark && always_kept_name(s->sect_name) && !elf_link_gc_mark_section(info, s, mark))
        return false;
  }
  return true;
}

bool _tav_mips_elf_prune_pdr(tav_file* file, reloc_cookie* cookie, link_context* info) {
  // A relocatable output copies the .pdr relocations at their input offsets,
  // which only the whole section keeps true.
  if (link_is_relocatable(*info)) return false;
  tav_sect* pdr = tav_find_section_named(file, ".pdr");
  // The entry count sizes the marks: a table must lie in its file.
  if (pdr == nullptr || pdr->byte_size == 0 || pdr->byte_size % pdr_entry_size != 0 ||
      pdr->out_section == tav_abs_section || (pdr->sect_flags & sf_has_contents) == 0 ||
      pdr->byte_size > tav_file_content_size(file))
    return false;
  const uint64_t entries = pdr->byte_size / pdr_entry_size;
  // The marks live with the file, as the section's other data does.
  auto* marks = static_cast<uint8_t*>(tav_file_alloc_zeroed(file, entries));
  if (marks == nullptr) return false;
  const bool keep = info->keep_memory != 0;
  elf_reloc_rec* relocs = elf_link_load_section_relocs(file, pdr, nullptr, nullptr, keep);
  if (relocs == nullptr) return false;
  const elf_reloc_rec* end = relocs + elf_link_internal_reloc_count(file, pdr);
  // Each entry is decided by its first relocation, found by one walk over
  // them: asking per entry searches all relocations for every entry of a
  // file whose relocations need not be in order.
  uint64_t marked = 0;
  std::vector<bool> decided(entries);
  for (const elf_reloc_rec* r = relocs; r < end; ++r) {
    const uint64_t i = r->r_offset / pdr_entry_size;
    if (r->r_offset % pdr_entry_size != 0 || i >= entries || decided[i]) continue;
    decided[i] = true;
    if (elf_link_reloc_target_dropped(r, cookie)) {
      marks[i] = 1;
      ++marked;
    }
  }
  if (!keep) elf_link_free_section_relocs(pdr, relocs);
  if (marked == 0) return false;
  mips_sect_data_of(pdr)->extra = marks;
  if (pdr->orig_size == 0) pdr->orig_size = pdr->byte_size;
  pdr->byte_size -= marked * pdr_entry_size;
  return true;
}
