// Link services the layout calls: allocating common symbols, start and
// stop symbols, moving symbols off dropped output sections, and the checks
// of an input against the output.
#include <algorithm>

#include "tav/arch/archures.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// Settles where symbols end up during layout. A common entry gets room at the end of its section
// and becomes defined, an undefined start or stop name is bound to a section, and an entry whose
// output section was dropped moves to a kept neighbour at the same address. These steps rewrite
// entries of the link table in place. Separate checks pass the relocation scan on to the input's
// target and refuse an input whose byte order contradicts the output's.
constexpr const char* source_name = "tav/linker";

bool is_kept(const tav_file* output, const tav_sect* section) {
  return (section->sect_flags & sf_exclude) == 0 && tav_section_in_list(output, section);
}

}  // namespace

bool _tav_generic_allocate_common_symbol(tav_file* output, link_context*, link_sym* entry) {
  if (entry->sym_kind != link_sym_kind::common) {
    _tav_report_assertion(source_name, 3081);
    tav_set_error(tav_err_not_supported);
    return false;
  }
  tav_sect* section = entry->common_info->common_section;
  uint32_t power = entry->common_info->align_power;
  uint64_t octets = tav_file_octets_per_byte(output);
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such a power gives 0 and is
  // rejected below. The mask arithmetic further down needs a power of two.
  uint64_t align = power < 64 ? octets << power : 0;
  // An input's alignment of 2^64 or more (a 32-bit value sign-extended).
  if (align == 0 || (align & (align - 1)) != 0) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  uint64_t size = entry->common_size;
  // Rounds the end of the section up: with 13 bytes used and an alignment of 8, start is 16, and a
  // symbol of 4 bytes makes the section 20 long.
  uint64_t start = (section->byte_size + align - 1) & ~(align - 1);
  // Unsigned sums wrap, so a result smaller than its operand means overflow. Neither the section
  // nor the entry has been changed at this point.
  if (start < section->byte_size || start + size < start) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  section->sect_align_power = std::max(section->sect_align_power, power);
  entry->sym_kind = link_sym_kind::defined;
  entry->def_section = section;
  entry->def_value = start;
  section->byte_size = start + size;
  section->sect_flags = (section->sect_flags & ~sf_common) | sf_alloc;
  return true;
}

// Defines the name at offset 0 of the section if it is in the table and still undefined, weakly or
// not. Null tells the caller that nothing was changed.
link_sym* _tav_generic_provide_start_stop(link_context* info, const char* name, tav_sect* section) {
  link_sym* entry = tav_link_hash_lookup(info->link_table, name, false, false, true);
  if (entry == nullptr || (entry->sym_kind != link_sym_kind::undefined &&
                           entry->sym_kind != link_sym_kind::undefined_weak))
    return nullptr;
  entry->sym_kind = link_sym_kind::defined;
  entry->def_section = section;
  entry->def_value = 0;
  return entry;
}

tav_sect* _tav_closest_kept_section(tav_file* output, tav_sect* section, uint64_t address) {
  tav_sect* before = section->prev_sect;
  while (before != nullptr && !is_kept(output, before)) before = before->prev_sect;
  // The search starts from the previous section's link, because a section taken off the list
  // cannot vouch for its own next link.
  tav_sect* after =
      section->prev_sect != nullptr ? section->prev_sect->next_sect : output->first_section;
  while (after != nullptr && !is_kept(output, after)) after = after->next_sect;

  if (before == nullptr) return after != nullptr ? after : tav_abs_section;
  if (after == nullptr) return before;
  uint32_t p = before->sect_flags;
  uint32_t n = after->sect_flags;
  uint32_t s = section->sect_flags;
  // Where the neighbours differ, the one that matches the dropped section is preferred, with
  // allocation and thread-local flags weighed before read-only and code. For sf_load the dropped
  // section is not consulted: a loaded neighbour before it beats an unloaded one after it.
  if (((p ^ n) & (sf_alloc | sf_load | sf_thread_local)) != 0) {
    bool keep_before =
        ((n ^ s) & (sf_alloc | sf_thread_local)) != 0 || ((p & sf_load) != 0 && (n & sf_load) == 0);
    return keep_before ? before : after;
  }
  if (((p ^ n) & sf_read_only) != 0) return ((n ^ s) & sf_read_only) != 0 ? before : after;
  if (((p ^ n) & sf_code) != 0) return ((n ^ s) & sf_code) != 0 ? before : after;
  // With equal flags the address decides. For 0x1ff0 and a following section at 0x2000 the earlier
  // one is taken, as the later one would need a negative offset.
  return address < after->vaddr ? before : after;
}

namespace {

bool move_off_dropped(link_sym* entry, void* data) {
  auto* output = static_cast<tav_file*>(data);
  if (entry->sym_kind != link_sym_kind::defined && entry->sym_kind != link_sym_kind::defined_weak)
    return true;
  tav_sect* section = entry->def_section;
  tav_sect* out = section->out_section;
  if (out == nullptr || (out->sect_flags & sf_exclude) == 0 || tav_section_in_list(output, out))
    return true;
  // The absolute address is worked out first and then expressed against the new section: 0x10 +
  // 0x20 + 0x1000 is 0x1030, which in a section at 0x1000 becomes 0x30.
  uint64_t address = entry->def_value + section->out_offset + out->vaddr;
  tav_sect* kept = _tav_closest_kept_section(output, out, address);
  entry->def_section = kept;
  entry->def_value = address - kept->vaddr;
  return true;
}

}  // namespace

void _tav_move_syms_off_dropped_sections(tav_file* output, link_context* info) {
  tav_link_hash_walk(info->link_table, move_off_dropped, output);
}

bool tav_link_scan_relocs(tav_file* file, link_context* info) {
  return file->target->link_scan_relocs(file, info);
}

bool _tav_check_byte_order_match(tav_file* input, link_context* info) {
  tav_byte_order in = input->target->data_order;
  tav_byte_order out = info->output_file->target->data_order;
  // An unknown order on either side counts as a match.
  if (in == out || in == tav_order_unknown || out == tav_order_unknown) return true;
  _tav_report_error(
      in == tav_order_little
          ? tav_tr("%pB: compiled for a little endian system and target is big endian")
          : tav_tr("%pB: compiled for a big endian system and target is little endian"),
      input);
  tav_set_error(tav_err_format_mismatch);
  return false;
}
