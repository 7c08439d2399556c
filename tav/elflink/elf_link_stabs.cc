// The `.stab` sections of a regular object handed to the link's merge of
// stab strings and header files as its symbols enter the link.
#include <cstring>
#include <string_view>

#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/section.h"
#include "tav/tav_alloc.h"

namespace {

// ".stab", or ".stab." followed by a digit.
bool is_stab_name(std::string_view name) {
  // ".stab" itself is taken, and so is ".stab.1": seven characters, with a digit at index 6. The
  // size test keeps that index in range, and ".stabstr" fails on the prefix.
  if (name == ".stab") return true;
  return name.size() > 6 && name.starts_with(".stab.") && name[6] >= '0' && name[6] <= '9';
}

}  // namespace

// A true result covers both sections merged and nothing to do; false comes only from a failed
// allocation or a failed add, and stops the walk at that section.
bool elf_link_take_stabs(tav_file* input, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if ((input->file_flags & ff_dynamic) != 0 || info->traditional_format || table == nullptr ||
      info->strip == strip_mode::debugging || info->strip == strip_mode::all)
    return true;
  tav_sect* stabstr = tav_find_section_named(input, ".stabstr");
  if (stabstr == nullptr) return true;
  // Declared outside the loop so that its value carries from one stab section of the input to the
  // next, since they all share one .stabstr.
  uint64_t string_offset = 0;
  for (tav_sect* s = input->first_section; s != nullptr; s = s->next_sect) {
    if (!is_stab_name(s->sect_name) || (s->sect_flags & sf_merge) != 0 ||
        s->out_section == tav_abs_section)
      continue;
    // Made at the first stab section found in the link and shared by later inputs;
    // elf_link_sym_table_free releases it.
    if (table->stab_info == nullptr) {
      table->stab_info =
          static_cast<stabs_link_state*>(tav_checked_malloc_zeroed(sizeof(stabs_link_state)));
      if (table->stab_info == nullptr) return false;
    }
    elf_section_data* sd = elf_section_data_of(s);
    stab_section_info* edits = nullptr;
    if (!_tav_stabs_add_section(input, table->stab_info, s, stabstr, &edits, &string_offset))
      return false;
    // The kind says what `info_data` points to, so the two change together, and only when there
    // are edits.
    if (edits != nullptr) {
      sd->info_data = edits;
      s->info_kind = sect_info_stabs;
    }
  }
  return true;
}
