// Generic symbol input: the external symbols of an object file, and the
// archive walk that pulls in the members the link still needs.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "tav/archive/archive.h"
#include "tav/base/bit_fields.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// A symbol that takes part in the link.
bool is_external(const tav_sym* sym) {
  // The section tests let in symbols that carry no external flag, such as a plain undefined
  // reference.
  return (sym->sym_flags & symf_external_mask) != 0 || sym->home_section == tav_und_section ||
         sym->home_section == tav_ind_section || tav_is_common_like(sym->home_section);
}

// Picks the input symbol that will represent `entry` in a generic output.
void choose_out_sym(generic_link_sym* entry, tav_sym* sym) {
  // A defined symbol replaces whatever was chosen before. A common one replaces an undefined one
  // but neither a definition nor an earlier common, and an undefined one serves just until
  // something better comes.
  tav_sect* home = sym->home_section;
  bool common = tav_is_common_like(home);
  if (entry->out_sym == nullptr) {
    entry->out_sym = sym;
  } else if (home == tav_und_section) {
    return;
  } else if (!common) {
    entry->out_sym = sym;
  } else if (entry->out_sym->home_section == tav_und_section) {
    entry->out_sym = sym;
  } else {
    return;
  }
  // The other paths have returned, so the flag is set on a common symbol that was chosen and not
  // on one passed over.
  if (common) sym->sym_flags |= was_common;
}

bool enter_object_symbols(tav_file* file, link_context* info) {
  if (!tav_generic_load_symbols(file)) return false;
  tav_sym** symbols = file->out_symbols;
  uint32_t count = file->symbol_total;
  tav_file* output = info->output_file;
  // This guards the cast to generic_link_sym below, since entries of another kind of table need
  // not have an out_sym field.
  bool generic_table = info->link_table->table_kind == link_table_generic;
  for (uint32_t i = 0; i < count; ++i) {
    tav_sym* sym = symbols[i];
    if (!is_external(sym)) continue;
    const char* name = sym->sym_name;
    const char* string = nullptr;
    bool indirect = (sym->sym_flags & symf_indirect) != 0 || sym->home_section == tav_ind_section;
    bool warning = (sym->sym_flags & symf_warning) != 0;
    if (indirect || warning) {
      // The name pair is split over this symbol and the next, which is consumed.
      const char* other = name;
      // Moving the index on keeps the partner from being entered as a symbol of its own. For an
      // indirect pair A, B the entry is A and the string is B; for a warning pair the first name
      // is the text and the second names the entry. A last symbol without a partner is paired with
      // its own name.
      if (i + 1 < count) other = symbols[++i]->sym_name;
      if (indirect) {
        string = other;
      } else {
        string = name;
        name = other;
      }
    }
    link_sym* entry = nullptr;
    if (!_tav_generic_link_add_one_symbol(info, file, name, sym->sym_flags, sym->home_section,
                                          sym->sym_value, string, false, false, &entry))
      return false;
    // For a constructor symbol the call above may leave no entry, or one still new. There is then
    // nothing to choose an out_sym for, and the null client.p says so.
    if ((sym->sym_flags & symf_constructor) != 0 &&
        (entry == nullptr || entry->sym_kind == link_sym_kind::new_entry)) {
      sym->client.p = nullptr;
      continue;
    }
    // A symbol from an input of another target is not taken to represent the entry in the output.
    if (generic_table && output != nullptr && file->target == output->target)
      choose_out_sym(reinterpret_cast<generic_link_sym*>(entry), sym);
    // refresh_input_symbols looks here first when contents are written, which saves a second
    // lookup by name.
    sym->client.p = entry;
  }
  return true;
}

}  // namespace

bool _tav_generic_read_symbols(tav_file* file) {
  int64_t space = file->target->symbol_table_space(file);
  // A negative size or count means failure. The file's symbol fields are set after both calls have
  // succeeded, so a failed read leaves them as they were.
  if (space < 0) return false;
  auto* array = static_cast<tav_sym**>(tav_file_alloc(file, static_cast<uint64_t>(space)));
  // A table that needs no space may come back as a null array, so null is an error just when space
  // was asked for.
  if (array == nullptr && space != 0) return false;
  int64_t count = file->target->read_symbol_table(file, array);
  if (count < 0) return false;
  file->out_symbols = array;
  file->symbol_total = static_cast<uint32_t>(count);
  return true;
}

bool tav_generic_load_symbols(tav_file* file) {
  // The array doubles as the loaded mark, so a file whose read left it null is read again on the
  // next call.
  if (file->out_symbols != nullptr) return true;
  return _tav_generic_read_symbols(file);
}

bool _tav_generic_link_enter_symbols(tav_file* file, link_context* info) {
  switch (file->kind) {
    case tav_kind_object:
      return enter_object_symbols(file, info);
    case tav_kind_archive:
      return _tav_link_add_archive_symbols(file, info, _tav_generic_check_archive_member);
    default:
      tav_set_error(tav_err_format_mismatch);
      return false;
  }
}

void _tav_generic_link_symbols_only(tav_sect* section, link_context*) {
  section->info_kind = sect_info_symbols_only;
  // The section lands in the absolute section at its own address, so offset 0x4 in a section at
  // 0x2000 resolves to 0x2004.
  section->out_section = tav_abs_section;
  section->out_offset = section->vaddr;
}

// ---------------------------------------------------------------------------
// Archives.

namespace {

constexpr std::string_view import_prefix = "__imp_";
constexpr uint64_t no_position = ~uint64_t{0};

link_sym* lookup_map_name(link_context* info, const char* name) {
  link_sym* entry = tav_link_hash_lookup(info->link_table, name, false, false, true);
  // With the retry enabled, an archive that lists __imp_read can satisfy a reference to plain
  // read. Neither lookup creates an entry, since a map also lists names the link has not
  // mentioned.
  if (entry == nullptr && info->import_prefix_retry != 0 &&
      std::string_view(name).starts_with(import_prefix))
    entry = tav_link_hash_lookup(info->link_table, name + import_prefix.size(), false, false, true);
  return entry;
}

// Turns an undefined entry into a common one of `size`, allocated in the
// referencing file, without pulling in the member that has it as common.
bool make_common_from_member(link_context* info, link_sym* entry, tav_sym* sym, uint64_t size) {
  // The record comes from the link table's own storage, so it lasts as long as the entry that
  // points to it.
  auto* common = static_cast<link_common_info*>(
      tav_hash_allocate(&info->link_table->table, sizeof(link_common_info)));
  if (common == nullptr) return false;
  // The referencing file is fetched before the entry is rewritten as common, because the section
  // is created in that file below.
  tav_file* ref_file = entry->ref_file;
  entry->sym_kind = link_sym_kind::common;
  entry->common_info = common;
  entry->common_size = size;
  // The alignment follows the size up to a power of 4: a size of 8 gives 3, while 100 would give 7
  // and is cut to 4.
  common->align_power = std::min<uint32_t>(tav_ceil_log2(size), 4);
  const char* name = sym->home_section == tav_com_section ? "COMMON" : sym->home_section->sect_name;
  common->common_section = tav_find_or_create_section(ref_file, name);
  if (common->common_section == nullptr) return false;
  common->common_section->sect_flags |= sf_alloc;
  return true;
}

}  // namespace

// Judges the member by its own symbols and not by the map name it was opened for. The first symbol
// that defines an undefined or common name pulls the member in and ends the scan. A true result
// with needed still false means the member stays out.
bool _tav_generic_check_archive_member(tav_file* member, link_context* info, link_sym*, const char*,
                                       bool* needed) {
  *needed = false;
  if (!tav_generic_load_symbols(member)) return false;
  tav_sym** symbols = member->out_symbols;
  for (uint32_t i = 0; i < member->symbol_total; ++i) {
    tav_sym* sym = symbols[i];
    bool common = tav_is_common_like(sym->home_section);
    if (!common && (sym->sym_flags & (symf_global | symf_weak | symf_indirect)) == 0) continue;
    link_sym* entry = tav_link_hash_lookup(info->link_table, sym->sym_name, false, false, true);
    if (entry == nullptr) continue;
    if (entry->sym_kind != link_sym_kind::undefined && entry->sym_kind != link_sym_kind::common)
      continue;
    if (common) {
      uint64_t size = sym->sym_value + sym->home_section->vaddr;
      // Two commons merge without the member: 8 bytes wanted and 32 offered leave an entry of 32.
      if (entry->sym_kind == link_sym_kind::common) {
        if (size > entry->common_size) entry->common_size = size;
        continue;
      }
      // Without a referencing file there is nowhere to create the common section, so control falls
      // through and the member is pulled in.
      if (entry->ref_file != nullptr) {
        if (!make_common_from_member(info, entry, sym, size)) return false;
        continue;
      }
    }
    *needed = true;
    // The callback receives the address of member and can put another file there; the symbols
    // entered below are then those of that file.
    if (!info->notify_ops->archive_member_pulled(info, member, sym->sym_name, &member)) {
      tav_set_error(tav_err_not_supported);
      return false;
    }
    return member->target->link_enter_symbols(member, info);
  }
  return true;
}

// Repeats the pass over the map because a member pulled in late can need one that was passed
// earlier. The loop ends after a pass in which no pulled member lengthened the undefined list.
bool _tav_link_walk_archive_map(tav_file* archive, link_context* info, const map_entry* map,
                                uint64_t count, archive_member_opener open_member,
                                archive_member_check check_member) {
  // A set flag means the map entry needs no further look: its member is in, or its name is already
  // settled. The trailing parentheses make the flags start as false.
  std::unique_ptr<bool[]> included(new (std::nothrow) bool[count]());
  if (!included) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  link_sym_table* table = info->link_table;
  tav_file* member = nullptr;
  bool again;
  do {
    bool needed = false;
    uint64_t last = no_position;
    again = false;
    for (uint64_t i = 0; i < count; ++i) {
      if (included[i]) continue;
      const map_entry& here = map[i];
      // This handles entries that follow the one that pulled the member in; the backward loop
      // below handles those before it.
      if (needed && here.member_pos == last) {
        included[i] = true;
        continue;
      }
      if (here.map_name == nullptr) {
        tav_set_error(tav_err_bad_archive);
        return false;
      }
      link_sym* entry = lookup_map_name(info, here.map_name);
      // A weak reference pulls in no member. The flag stays clear because a later member may turn
      // the name into a strong reference.
      if (entry == nullptr || entry->sym_kind == link_sym_kind::undefined_weak) continue;
      if (entry->sym_kind != link_sym_kind::undefined && entry->sym_kind != link_sym_kind::common) {
        included[i] = true;
        continue;
      }
      // Neighbouring entries of the same member reuse the file already open.
      if (here.member_pos != last) {
        member = open_member(archive, here.member_pos);
        if (member == nullptr || !tav_probe_format(member, tav_kind_object)) return false;
      }
      // New undefined names are appended at the tail, so comparing the tail is enough to notice
      // them.
      link_sym* tail_before = table->undef_tail;
      if (!check_member(member, info, entry, here.map_name, &needed)) return false;
      last = here.member_pos;
      if (needed) {
        // If entries 3 to 5 belong to the member and entry 5 pulled it in, j takes 5, 4 and 3 and
        // stops at 2.
        for (uint64_t j = i + 1; j-- > 0 && map[j].member_pos == last;) included[j] = true;
        if (table->undef_tail != tail_before) again = true;
      }
    }
  } while (again);
  return true;
}

bool _tav_link_add_archive_symbols(tav_file* archive, link_context* info,
                                   archive_member_check check_member) {
  if (!archive->has_index) {
    // An empty archive needs no index and succeeds; one with members fails, as there is no map to
    // search.
    if (tav_next_member(archive, nullptr) != nullptr) {
      tav_set_error(tav_err_no_archive_index);
      return false;
    }
    return true;
  }
  auto* state = static_cast<archive_state*>(archive->format_state);
  if (state->map_count == 0) return true;
  return _tav_link_walk_archive_map(archive, info, state->map_entries, state->map_count,
                                    _tav_archive_map_member, check_member);
}
