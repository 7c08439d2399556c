// The link symbol table: one entry per global name of the link, whatever the
// input format, with the rule that decides what a new symbol does to an
// existing entry. Also the generic symbol input of objects and archives and
// the format-independent link services (wrapping, commons, link-once
// sections, start/stop symbols, byte-order checks).
#pragma once

#include <cstdint>

#include "tav/base/tav.h"
#include "tav/base/link_context.h"

enum class link_sym_kind : uint8_t {
  new_entry = 0,
  undefined = 1,
  undefined_weak = 2,
  defined = 3,
  defined_weak = 4,
  common = 5,
  indirect = 6,
  warning = 7,
};

// Where a common symbol will be allocated.
struct link_common_info {
  uint32_t align_power;
  tav_sect* common_section;
};

// The base of every link table entry; format tables extend it.
struct link_sym {
  name_hash_entry root;
  link_sym_kind sym_kind;
  uint8_t nonplugin_regular : 1;  // seen in a regular object that is no plugin file
  uint8_t nonplugin_dynamic : 1;  // seen in a shared library that is no plugin file
  uint8_t linker_defined : 1;
  uint8_t script_defined : 1;
  // Next entry of the undefined list. An entry off the list may point to
  // itself, which marks it as referenced.
  link_sym* undef_next;
  union {
    struct {  // undefined, undefined weak
      tav_file* ref_file;
    };
    struct {  // defined, defined weak
      tav_sect* def_section;
      uint64_t def_value;
    };
    struct {  // common
      link_common_info* common_info;
      uint64_t common_size;
    };
    struct {  // indirect, warning
      link_sym* link_target;
      char* warning_text;  // warning only; cleared once given
    };
  };
};

// Entries of the generic table.
struct generic_link_sym {
  link_sym root;
  uint32_t emitted;  // already in the output symbol table
  tav_sym* out_sym;  // the input symbol that stands for this entry in the output
};

inline constexpr uint32_t link_table_generic = 0;
inline constexpr uint32_t link_table_elf = 1;

// Flags that make an input symbol take part in the link.
inline constexpr uint32_t symf_external_mask =
    symf_indirect | symf_warning | symf_constructor | symf_weak | symf_global;

inline const char* link_sym_name(const link_sym* entry) { return entry->root.key; }

// The file that first referred to an undefined entry, or that holds the
// definition or the common; none for other kinds.
tav_file* tav_link_sym_file(const link_sym* entry);

inline bool tav_is_common_like(const tav_sect* section) {
  return section != nullptr && (section->sect_flags & sf_common) != 0;
}

inline bool tav_is_plugin_file(const tav_file* file) {
  return file != nullptr && (file->file_flags & ff_plugin) != 0;
}

// Whether `section` is still on `file`'s section list (removed sections keep
// their own links).
inline bool tav_section_in_list(const tav_file* file, const tav_sect* section) {
  if (section->next_sect == nullptr) return section == file->last_section;
  return section->next_sect->prev_sect == section;
}

// ---------------------------------------------------------------------------
// The table.

link_sym_table* _tav_generic_create_link_table(tav_file* output);
bool _tav_link_hash_table_setup(link_sym_table* table, tav_file* output,
                                name_hash_entry_maker make_entry, uint32_t entry_bytes);
void _tav_generic_destroy_link_table(tav_file* output);

// Entry makers: a fresh entry of kind new.
name_hash_entry* _tav_link_hash_new_entry(name_hash_entry* entry, name_hash_table* table,
                                          const char* name);
name_hash_entry* _tav_generic_link_new_entry(name_hash_entry* entry, name_hash_table* table,
                                             const char* name);

// With `follow`, indirect and warning entries give the entry they stand for.
link_sym* tav_link_hash_lookup(link_sym_table* table, const char* name, bool create, bool copy,
                               bool follow);
// The same for a name whose `tav_hash_string` is `hash`.
link_sym* tav_link_hash_lookup_hashed(link_sym_table* table, const char* name, uint32_t hash,
                                      bool create, bool copy, bool follow);
// The same, with "--wrap" applied: a wrapped name N resolves to "__wrap_N",
// "__real_N" to N.
link_sym* tav_link_hash_lookup_wrap_aware(tav_file* file, link_context* info, const char* name,
                                          bool create, bool copy, bool follow);
// "__wrap_N" of a wrapped N gives the entry of N, any other entry itself.
link_sym* tav_link_unwrap_entry(link_context* info, tav_file* file, link_sym* entry);

using link_sym_visitor = bool (*)(link_sym* entry, void* data);
// Every entry until `fn` says false; a warning entry is passed as its target.
// The table does not grow while the walk runs.
void tav_link_hash_walk(link_sym_table* table, link_sym_visitor fn, void* data);

void tav_link_note_undefined(link_sym_table* table, link_sym* entry);
void tav_link_prune_undefined_list(link_sym_table* table);

// ---------------------------------------------------------------------------
// Symbol input.

// Reads the file's symbol array into `out_symbols` unless already there.
bool tav_generic_load_symbols(tav_file* file);
bool _tav_generic_read_symbols(tav_file* file);

// Enters one symbol. `string` is the target name of an indirect symbol or
// the text of a warning. A non-NULL entry in `*entry_slot` is used instead of
// a lookup; the entry finally used is stored back (NULL on failure).
bool _tav_generic_link_add_one_symbol(link_context* info, tav_file* file, const char* name,
                                      uint32_t flags, tav_sect* section, uint64_t value,
                                      const char* string, bool copy, bool report_ctors,
                                      link_sym** entry_slot);

bool _tav_generic_link_enter_symbols(tav_file* file, link_context* info);
void _tav_generic_link_symbols_only(tav_sect* section, link_context* info);

// Decides whether `member` is needed for `entry` (looked up as `name`) and
// enters it when it is.
using archive_member_check = bool (*)(tav_file* member, link_context* info, link_sym* entry,
                                      const char* name, bool* needed);
bool _tav_link_add_archive_symbols(tav_file* archive, link_context* info,
                                   archive_member_check check_member);
// The passes over a symbol map behind `_tav_link_add_archive_symbols`, with
// members opened by `open_member` (archive, member header position).
struct map_entry;
using archive_member_opener = tav_file* (*)(tav_file* archive, uint64_t position);
bool _tav_link_walk_archive_map(tav_file* archive, link_context* info, const map_entry* map,
                                uint64_t count, archive_member_opener open_member,
                                archive_member_check check_member);
bool _tav_generic_check_archive_member(tav_file* member, link_context* info, link_sym* entry,
                                       const char* name, bool* needed);

// ---------------------------------------------------------------------------
// Link-once sections.

struct already_linked_node {
  already_linked_node* next;
  tav_sect* section;
};

struct already_linked_entry {
  name_hash_entry root;
  already_linked_node* kept_list;  // newest first; the first pushed was kept
};

bool _tav_already_linked_setup();
void _tav_already_linked_teardown();
already_linked_entry* tav_already_linked_find(const char* name);
bool tav_already_linked_add(already_linked_entry* entry, tav_sect* section);
// True when `section` is discarded as a duplicate of the one in `first`.
bool _tav_handle_already_linked(tav_sect* section, already_linked_node* first, link_context* info);
bool _tav_generic_check_duplicate_section(tav_file* file, tav_sect* section, link_context* info);

// ---------------------------------------------------------------------------
// Layout services.

bool _tav_generic_allocate_common_symbol(tav_file* output, link_context* info, link_sym* entry);
link_sym* _tav_generic_provide_start_stop(link_context* info, const char* name, tav_sect* section);
void _tav_move_syms_off_dropped_sections(tav_file* output, link_context* info);
tav_sect* _tav_closest_kept_section(tav_file* output, tav_sect* section, uint64_t address);
bool tav_link_scan_relocs(tav_file* file, link_context* info);
// False, with a message and error 3, when the input's and the output's data
// byte orders are both known and differ.
bool _tav_check_byte_order_match(tav_file* input, link_context* info);
