// The discard step after layout: .eh_frame entries of discarded code go,
// equal CIEs merge, the back end drops its own records of discarded code,
// and .eh_frame_hdr gets its size.
#include <vector>

#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

tav_file* next_input(const tav_file* file) { return static_cast<tav_file*>(file->link_slot); }

bool is_elf(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf &&
         tav_elf_file_data(file) != nullptr;
}

// While the layout holds an output section's input list, it runs from
// `first_piece` through `next_in_output`.
std::vector<tav_sect*> inputs_of(tav_sect* out) {
  std::vector<tav_sect*> inputs;
  for (tav_sect* in = reinterpret_cast<tav_sect*>(out->first_piece); in != nullptr;
       in = in->next_in_output)
    inputs.push_back(in);
  return inputs;
}

bool stab_symbol_dropped(uint64_t offset, void* cookie) {
  return elf_link_reloc_symbol_dropped(offset, static_cast<reloc_cookie*>(cookie));
}

// -1 on failure, else whether the stabs of removed functions went from any
// input section of the output's .stab.
int edit_stabs(tav_file* output, link_context* info) {
  tav_sect* out = tav_find_section_named(output, ".stab");
  if (out == nullptr) return 0;
  bool edited = false;
  for (tav_sect* in : inputs_of(out)) {
    if (in->byte_size == 0 || in->reloc_total == 0 || in->info_kind != sect_info_stabs ||
        !is_elf(in->holder_file))
      continue;
    reloc_cookie cookie;
    if (!reloc_cookie_init_for_section(&cookie, info, in)) return -1;
    if (_tav_stabs_drop_removed_functions(in->holder_file, in,
                                          static_cast<stab_section_info*>(
                                              elf_section_data_of(in)->info_data),
                                          stab_symbol_dropped, &cookie))
      edited = true;
    reloc_cookie_release(&cookie, in);
  }
  return edited ? 1 : 0;
}

// -1 on failure, else whether anything changed; `sizes` tells whether a
// section's size changed.
int edit_eh_frame(tav_file* output, link_context* info, bool* sizes) {
  tav_sect* out = tav_find_section_named(output, ".eh_frame");
  if (out == nullptr) return 0;
  std::vector<tav_sect*> inputs = inputs_of(out);
  bool edited = false;
  for (tav_sect* in : inputs) {
    if (in->byte_size == 0 || !is_elf(in->holder_file)) continue;
    reloc_cookie cookie;
    if (!reloc_cookie_init_for_section(&cookie, info, in)) return -1;
    uint64_t before = in->byte_size;
    _tav_elf_read_eh_frame_section(in->holder_file, info, in, &cookie);
    if (_tav_elf_edit_eh_frame_section(in->holder_file, info, in, elf_link_reloc_symbol_dropped,
                                       &cookie)) {
      edited = true;
      if (in->byte_size != before) *sizes = true;
    }
    reloc_cookie_release(&cookie, in);
  }

  // Every section but the last that holds anything is padded to the output
  // section's alignment, so that the next one's entries stay aligned.
  size_t last = inputs.size();
  while (last > 0) {
    tav_sect* in = inputs[last - 1];
    if (in->byte_size > 4) break;
    if (in->byte_size == 0) in->sect_flags |= sf_exclude;
    --last;
  }
  if (last > 0) {
    const uint64_t align = uint64_t{1} << (out->sect_align_power < 63 ? out->sect_align_power : 0);
    for (size_t i = 0; i + 1 < last; ++i) {
      tav_sect* in = inputs[i];
      if (in->byte_size == 4) _tav_report_assertion("tav/elflink/discard", __LINE__);
      uint64_t padded = (in->byte_size + align - 1) & ~(align - 1);
      if (padded == in->byte_size) continue;
      if (in->orig_size == 0) in->orig_size = in->byte_size;
      in->byte_size = padded;
      edited = true;
      *sizes = true;
    }
  }
  if (edited)
    tav_link_hash_walk(info->link_table, _tav_elf_move_eh_frame_global_symbol,
                       elf_link_eh_frame_info(info));
  return edited ? 1 : 0;
}

}  // namespace

int tav_elf_discard_unneeded_info(tav_file* output, link_context* info) {
  if (info->traditional_format || elf_link_table_of(info) == nullptr) return 0;
  bool changed = false;

  const int stabs = edit_stabs(output, info);
  if (stabs < 0) return -1;
  if (stabs > 0) changed = true;

  if (info->eh_frame_hdr_kind != eh_frame_hdr_mode::compact &&
      edit_eh_frame(output, info, &changed) < 0)
    return -1;

  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!is_elf(file) || file->first_section == nullptr ||
        file->first_section->info_kind == sect_info_symbols_only)
      continue;
    const elf_backend_hooks* backend = tav_elf_file_backend(file);
    if (backend == nullptr || backend->discard_info == nullptr) continue;
    reloc_cookie cookie;
    if (!reloc_cookie_init(&cookie, info, file)) return -1;
    if (backend->discard_info(file, &cookie, info)) changed = true;
    reloc_cookie_release(&cookie, nullptr);
    // Until the final link reads them again, the symbols need not be held.
    elf_link_drop_unedited_local_syms(file);
  }

  if (info->eh_frame_hdr_kind == eh_frame_hdr_mode::compact) sort_eh_frame_entry_sections(info);
  if (info->eh_frame_hdr_kind != eh_frame_hdr_mode::none && !link_is_relocatable(*info) &&
      _tav_elf_size_eh_frame_hdr(output, info))
    changed = true;
  return changed ? 1 : 0;
}
