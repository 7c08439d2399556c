// Entering one symbol into the link table: the incoming symbol's class and
// the existing entry's kind select an action from a fixed table.
#include "tav/link/linker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "tav/base/bit_fields.h"
#include "tav/hash/hash.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"

namespace {

// Class of the incoming symbol: the table's row.
enum incoming_class : uint8_t {
  // These values index the rows of action_table, so the two must keep the same order.
  in_undefined = 0,
  in_undefined_weak = 1,
  in_defined = 2,
  in_defined_weak = 3,
  in_common = 4,
  in_indirect = 5,
  in_warning = 6,
  in_set_element = 7,
};

// What a cell of the table makes apply_actions do. The actions that follow a link go on with the
// entry behind it, and those that make an indirect entry may start again with another row; the
// others end the call.
enum link_action : uint8_t {
  act_make_undefined = 1,
  act_make_undef_weak = 2,
  act_define = 3,
  act_define_weak = 4,
  act_make_common = 5,
  act_note_reference = 6,
  act_report_common = 7,
  act_common_to_defined = 8,
  act_nothing = 9,
  act_grow_common = 10,
  act_report_multiple = 11,
  act_check_indirect_target = 12,
  act_make_indirect = 13,
  act_common_to_indirect = 14,
  act_add_set_element = 15,
  act_make_warning = 16,
  act_warn_or_defer = 17,
  act_follow_link = 18,
  act_note_reference_and_follow = 19,
  act_warn_and_follow = 20,
};

// A column is a link_sym_kind value cast to an index, so a kind added or moved there needs the
// same change in every row here.
constexpr size_t kind_count = 8;

// Rows: incoming class. Columns: existing kind new, undefined, undefined
// weak, defined, defined weak, common, indirect, warning.
constexpr std::array<std::array<link_action, kind_count>, 8> action_table = {{
    {act_make_undefined, act_nothing, act_make_undefined, act_note_reference, act_note_reference,
     act_nothing, act_note_reference_and_follow, act_warn_and_follow},
    {act_make_undef_weak, act_nothing, act_nothing, act_note_reference, act_note_reference,
     act_nothing, act_note_reference_and_follow, act_warn_and_follow},
    {act_define, act_define, act_define, act_report_multiple, act_define, act_common_to_defined,
     act_report_multiple, act_follow_link},
    {act_define_weak, act_define_weak, act_define_weak, act_nothing, act_nothing, act_nothing,
     act_nothing, act_follow_link},
    {act_make_common, act_make_common, act_make_common, act_report_common, act_make_common,
     act_grow_common, act_note_reference_and_follow, act_warn_and_follow},
    {act_make_indirect, act_make_indirect, act_make_indirect, act_report_multiple,
     act_make_indirect, act_common_to_indirect, act_check_indirect_target, act_follow_link},
    {act_make_warning, act_warn_or_defer, act_warn_or_defer, act_warn_or_defer, act_warn_or_defer,
     act_warn_or_defer, act_warn_or_defer, act_nothing},
    {act_add_set_element, act_add_set_element, act_add_set_element, act_add_set_element,
     act_add_set_element, act_add_set_element, act_follow_link, act_follow_link},
}};

// Two spellings, because some targets put an underscore in front of each C name.
bool is_lto_slim_marker(std::string_view name) {
  return name == "__kiv_lto_slim" || name == "___kiv_lto_slim";
}

// The order of the tests settles which property wins. A symbol flagged both indirect and weak is
// indirect, and a weak one in a common section counts as a weak definition, since symf_weak is
// tested before the section is checked for common.
incoming_class classify(tav_sect* section, uint32_t flags) {
  if (section == tav_ind_section || (flags & symf_indirect) != 0) return in_indirect;
  if ((flags & symf_warning) != 0) return in_warning;
  if ((flags & symf_constructor) != 0) return in_set_element;
  if (section == tav_und_section)
    return (flags & symf_weak) != 0 ? in_undefined_weak : in_undefined;
  if ((flags & symf_weak) != 0) return in_defined_weak;
  if (tav_is_common_like(section)) return in_common;
  return in_defined;
}

link_sym_table* table_of(link_context* info) { return info->link_table; }

// One call of `_tav_generic_link_add_one_symbol`.
struct symbol_arrival {
  link_context* info;
  tav_file* file;
  const char* name;
  uint32_t flags;
  tav_sect* section;
  uint64_t value;
  const char* string;
  bool copy;
  bool report_ctors;
  // Not null by the time the actions run: it points at the caller's slot, or at a local one when
  // the caller gave none.
  link_sym** entry_slot;
  link_sym* target;  // indirect symbols: the entry `string` names
};

const link_notify_ops& notify(const symbol_arrival& in) { return *in.info->notify_ops; }

// The section a common symbol of `section` is allocated in: the section itself
// when it belongs to `file`, else one of the file's own made for it.
tav_sect* common_home(tav_file* file, tav_sect* section) {
  if (section->holder_file == file) return section;
  const char* name = section == tav_com_section ? "COMMON" : section->sect_name;
  // A null result is passed on, and place_common turns it into a failure of the whole call.
  tav_sect* home = tav_find_or_create_section(file, name);
  if (home != nullptr) home->sect_flags |= sf_alloc;
  return home;
}

bool place_common(link_sym* entry, tav_file* file, tav_sect* section) {
  // `common_info` and `common_size` must be set before this. The alignment follows the size up to
  // 16 bytes: size 5 gives power 3, while size 24 would give 5 and is held to 4.
  entry->common_info->align_power = std::min<uint32_t>(tav_ceil_log2(entry->common_size), 4);
  entry->common_info->common_section = common_home(file, section);
  return entry->common_info->common_section != nullptr;
}

bool name_marks_ctor_dtor(const char* name, bool* is_constructor) {
  if (name[0] != '_') return false;
  while (*name == '_') ++name;
  if (std::strncmp(name, "GLOBAL_", 7) != 0 || name[7] == 0) return false;
  if (name[8] != 'I' && name[8] != 'D') return false;
  if (name[7] != name[9]) return false;
  *is_constructor = name[8] == 'I';
  return true;
}

void define(const symbol_arrival& in, link_sym* entry, link_sym_kind kind) {
  entry->sym_kind = kind;
  entry->linker_defined = 0;
  // While this is set, apply_actions takes the entry for undefined, and a second definition would
  // replace this one without a report.
  entry->script_defined = 0;
  entry->def_section = in.section;
  entry->def_value = in.value;
  bool is_constructor = false;
  // The entry already holds its new section and value when the callback sees it.
  if (in.report_ctors && name_marks_ctor_dtor(in.name, &is_constructor))
    notify(in).ctor_dtor_entry(in.info, is_constructor, link_sym_name(entry), in.file, in.section,
                               in.value);
}

void note_reference(link_context* info, link_sym* entry) {
  // An entry off the undefined list is marked as referenced by pointing at itself, without joining
  // the list. The tail also has a null `undef_next`, so it needs its own test: linked to itself,
  // it would turn the list into a cycle.
  if (entry->undef_next == nullptr && entry != table_of(info)->undef_tail)
    entry->undef_next = entry;
}

// True when `target`, or an entry it stands for, is `entry`: making `entry`
// stand for `target` would then close a loop. A chain longer than the table
// can hold (warning entries stand outside it) counts as a loop as well.
bool closes_loop(const link_sym_table* table, link_sym* entry, link_sym* target) {
  // Each table entry can have a warning entry in front of it, hence twice the count. The bound
  // ends the walk even if the chain runs into a loop that does not pass through `entry`.
  uint64_t steps_left = 2 * uint64_t{table->table.entry_total} + 2;
  // If A already stands for B, making B stand for A starts at A, steps to B, finds `entry` and
  // gives true.
  for (link_sym* step = target; steps_left-- > 0; step = step->link_target) {
    if (step == entry) return true;
    if (step->sym_kind != link_sym_kind::indirect && step->sym_kind != link_sym_kind::warning)
      return false;
  }
  return true;
}

enum class step_result { done, failed, restart_undefined };

step_result make_indirect(const symbol_arrival& in, link_sym* entry) {
  link_sym* target = in.target;
  // Checked before anything changes, so a refused symbol leaves both entries as they were.
  // apply_actions relies on chains without loops to come to an end.
  if (closes_loop(table_of(in.info), entry, target)) {
    _tav_report_error(tav_tr("%pB: indirect symbol `%s' to `%s' is a loop"), in.file, in.name,
                      in.string);
    tav_set_error(tav_err_not_supported);
    return step_result::failed;
  }
  // A target nobody has mentioned yet becomes an undefined reference from this file, so that it is
  // on the list of symbols still to be resolved.
  if (target->sym_kind == link_sym_kind::new_entry) {
    target->sym_kind = link_sym_kind::undefined;
    target->ref_file = in.file;
    tav_link_note_undefined(table_of(in.info), target);
  }
  bool was_new = entry->sym_kind == link_sym_kind::new_entry;
  entry->sym_kind = link_sym_kind::indirect;
  entry->link_target = target;
  // An entry that was already known may have been referenced or defined under its own name, so the
  // caller goes on as if an undefined reference had arrived, which carries the use over to the
  // target. A new entry has no such past.
  return was_new ? step_result::done : step_result::restart_undefined;
}

bool entry_is_referenced(link_context* info, const link_sym* entry) {
  if (entry->nonplugin_regular || entry->nonplugin_dynamic) return true;
  // With a plugin active, a place on the undefined list is not enough: only the two flags above
  // count as a reference.
  if (info->plugin_active) return false;
  return entry->undef_next != nullptr || entry == table_of(info)->undef_tail;
}


// Puts a warning entry in front of `entry` in the table; the first later
// reference gives the warning.
bool make_warning(const symbol_arrival& in, link_sym* entry) {
  link_sym_table* table = table_of(in.info);
  auto* warning = reinterpret_cast<link_sym*>(
      table->table.make_entry(nullptr, &table->table, link_sym_name(entry)));
  if (warning == nullptr) return false;
  // The copy comes first because the kind, link and text set below must replace the copied ones.
  // The real entry stays unchanged behind `link_target`, so pointers to it remain good.
  std::memcpy(warning, entry, sizeof(link_sym));
  warning->sym_kind = link_sym_kind::warning;
  warning->link_target = entry;
  // Without `copy` the entry keeps the caller's pointer, so that text has to live as long as the
  // warning can still be given.
  if (in.copy && in.string != nullptr) {
    size_t size = std::strlen(in.string) + 1;
    auto* text = static_cast<char*>(tav_hash_allocate(&table->table, size));
    if (text == nullptr) return false;
    std::memcpy(text, in.string, size);
    warning->warning_text = text;
  } else {
    warning->warning_text = const_cast<char*>(in.string);
  }
  // Left until nothing more can fail: when the text cannot be allocated, the table still holds the
  // real entry.
  tav_hash_replace(&table->table, &entry->root, &warning->root);
  *in.entry_slot = warning;
  return true;
}

// Runs the action table until an action ends the call.
bool apply_actions(const symbol_arrival& in, incoming_class row, link_sym* entry) {
  // Each further round has a new entry or a new row. A reference to an indirect name, for example,
  // is noted on that entry and then looked up again with the same row and the target's kind.
  for (;;) {
    // An entry defined by a script counts as undefined whatever its kind, so a definition from a
    // file takes its place: row 2 gives act_define in column 1, where column 3 would report a
    // multiple definition.
    size_t column = entry->script_defined ? static_cast<size_t>(link_sym_kind::undefined)
                                          : static_cast<size_t>(entry->sym_kind);
    switch (action_table[row][column]) {
      case act_make_undefined:
        entry->sym_kind = link_sym_kind::undefined;
        entry->ref_file = in.file;
        tav_link_note_undefined(table_of(in.info), entry);
        return true;
      case act_make_undef_weak:
        entry->sym_kind = link_sym_kind::undefined_weak;
        entry->ref_file = in.file;
        return true;
      case act_common_to_defined:
        // Reported before define runs, while the entry still holds the common symbol's size and
        // section.
        notify(in).common_symbol_clash(in.info, entry, in.file,
                                       static_cast<uint32_t>(link_sym_kind::defined), 0);
        [[fallthrough]];
      case act_define:
        define(in, entry, link_sym_kind::defined);
        return true;
      case act_define_weak:
        define(in, entry, link_sym_kind::defined_weak);
        return true;
      case act_make_common: {
        // Only a new entry is listed here; act_make_undefined has already listed one that it made
        // undefined.
        if (entry->sym_kind == link_sym_kind::new_entry)
          tav_link_note_undefined(table_of(in.info), entry);
        auto* info_rec = static_cast<link_common_info*>(
            tav_hash_allocate(&table_of(in.info)->table, sizeof(link_common_info)));
        if (info_rec == nullptr) return false;
        entry->sym_kind = link_sym_kind::common;
        entry->common_info = info_rec;
        // place_common derives the alignment from this size, so it must be stored first.
        entry->common_size = in.value;
        if (!place_common(entry, in.file, in.section)) return false;
        entry->linker_defined = 0;
        entry->script_defined = 0;
        return true;
      }
      case act_note_reference:
        note_reference(in.info, entry);
        return true;
      case act_report_common:
        // The existing definition stays as it is; the common symbol is only reported.
        notify(in).common_symbol_clash(in.info, entry, in.file,
                                       static_cast<uint32_t>(link_sym_kind::common), in.value);
        return true;
      case act_nothing:
        return true;
      case act_grow_common:
        notify(in).common_symbol_clash(in.info, entry, in.file,
                                       static_cast<uint32_t>(link_sym_kind::common), in.value);
        // The larger size wins. A common of 8 bytes that meets one of 24 grows to 24, gets its
        // alignment worked out anew and moves to a section of the incoming file. One of 8 or fewer
        // changes nothing after the report.
        if (in.value > entry->common_size) {
          entry->common_size = in.value;
          if (!place_common(entry, in.file, in.section)) return false;
        }
        return true;
      case act_check_indirect_target:
        // Repeating the same indirection is harmless and passes quietly; one to a different name
        // is a multiple definition.
        if (std::strcmp(link_sym_name(entry->link_target), in.string) == 0) return true;
        [[fallthrough]];
      case act_report_multiple:
        notify(in).multiple_definition(in.info, entry, in.file, in.section, in.value);
        return true;
      case act_common_to_indirect:
        notify(in).common_symbol_clash(in.info, entry, in.file,
                                       static_cast<uint32_t>(link_sym_kind::indirect), 0);
        [[fallthrough]];
      case act_make_indirect:
        switch (make_indirect(in, entry)) {
          case step_result::done:
            return true;
          case step_result::failed:
            return false;
          case step_result::restart_undefined:
            // The entry is now indirect, so unless it is still marked as script-defined, the next
            // round notes the reference and follows the link to the target.
            row = in_undefined;
            continue;
        }
        return true;
      case act_add_set_element:
        // The entry itself is not changed: collecting the elements of a set is left to the
        // callback.
        notify(in).set_entry_added(in.info, entry, TAV_RELOC_CTOR, in.file, in.section, in.value);
        return true;
      case act_warn_or_defer:
        // A symbol already in use gets its warning at once, naming the file that tav_link_sym_file
        // finds, which may be null. No warning entry is made then, so later references stay
        // silent.
        if (entry_is_referenced(in.info, entry)) {
          notify(in).warning_symbol_hit(in.info, in.string, link_sym_name(entry),
                                        tav_link_sym_file(entry), nullptr, 0);
          return true;
        }
        [[fallthrough]];
      case act_make_warning:
        return make_warning(in, entry);
      case act_note_reference_and_follow:
        note_reference(in.info, entry);
        entry = entry->link_target;
        continue;
      case act_warn_and_follow:
        // Clearing the text makes the warning appear once only. A reference from a plugin file
        // neither gives it nor uses it up, so the next ordinary file still triggers it.
        if (entry->warning_text != nullptr && !tav_is_plugin_file(in.file)) {
          notify(in).warning_symbol_hit(in.info, entry->warning_text, link_sym_name(entry), in.file,
                                        nullptr, 0);
          entry->warning_text = nullptr;
        }
        entry = entry->link_target;
        continue;
      case act_follow_link:
        // Reached by definitions that meet a warning entry, among others: they act on the real
        // entry behind it, and the warning keeps waiting for a reference.
        entry = entry->link_target;
        continue;
    }
  }
}

}  // namespace

// The file an entry's present state comes from: the referring one while undefined, the holder of
// its section once defined or common. New, indirect and warning entries have none and give null,
// so callers must allow for that.
tav_file* tav_link_sym_file(const link_sym* entry) {
  switch (entry->sym_kind) {
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak:
      return entry->ref_file;
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak:
      return entry->def_section != nullptr ? entry->def_section->holder_file : nullptr;
    case link_sym_kind::common:
      return entry->common_info != nullptr && entry->common_info->common_section != nullptr
                 ? entry->common_info->common_section->holder_file
                 : nullptr;
    default:
      return nullptr;
  }
}

bool _tav_generic_link_add_one_symbol(link_context* info, tav_file* file, const char* name,
                                      uint32_t flags, tav_sect* section, uint64_t value,
                                      const char* string, bool copy, bool report_ctors,
                                      link_sym** entry_slot) {
  // A slot that is not null on entry is taken as the symbol's own entry and saves the lookup, so a
  // caller reusing one variable for several symbols has to clear it in between.
  link_sym* given = entry_slot != nullptr ? *entry_slot : nullptr;
  link_sym* scratch = nullptr;
  if (entry_slot == nullptr) entry_slot = &scratch;
  symbol_arrival in{info,   file, name,         flags,      section, value,
                    string, copy, report_ctors, entry_slot, nullptr};

  incoming_class row = classify(section, flags);
  if (row == in_indirect) {
    // Looked up before the symbol's own entry, since make_indirect needs the target at hand and a
    // failure here must leave that entry untouched.
    in.target = tav_link_hash_lookup_wrap_aware(file, info, string, true, copy, false);
    if (in.target == nullptr) {
      *entry_slot = nullptr;
      return false;
    }
  } else if (row == in_common && !link_is_relocatable(*info) && is_lto_slim_marker(name)) {
    // Reported only: the symbol is still entered, and the result of the call does not show the
    // error.
    _tav_report_error(tav_tr("%pB: plugin needed to handle lto object"), file);
  }

  link_sym* entry = given;
  if (entry == nullptr) {
    // References go through the wrap-aware lookup, as indirect targets do above, while
    // definitions, commons and the rest are entered under the name they came with.
    entry = row == in_undefined || row == in_undefined_weak
                ? tav_link_hash_lookup_wrap_aware(file, info, name, true, copy, false)
                : tav_link_hash_lookup(info->link_table, name, true, copy, false);
    if (entry == nullptr) {
      *entry_slot = nullptr;
      return false;
    }
  }

  if (info->notice_all || (info->trace_names != nullptr &&
                           tav_hash_lookup(info->trace_names, name, false, false) != nullptr)) {
    // Runs before any action, so the callback sees the entry's old state and can stop the symbol
    // by returning false.
    if (!info->notify_ops->symbol_noticed(info, entry, in.target, file, section, value, flags)) {
      tav_set_error(tav_err_not_supported);
      return false;
    }
  }

  *entry_slot = entry;
  // The slot is filled before this call because make_warning overwrites it with the warning entry
  // that takes over the name. Following links does not touch it: the caller gets the entry of the
  // name it gave, not the one at the end of the chain.
  return apply_actions(in, row, entry);
}
