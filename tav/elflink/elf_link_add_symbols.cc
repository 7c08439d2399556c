// The symbols of an ELF object or shared library entering the link table:
// warning sections, what a shared library says of itself in .dynamic, the
// external symbols, and the steps after the last symbol; an as-needed
// library that turns out not to be needed is undone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/arena.h"
#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/io/tavio.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Enters the symbols of one input into the link table. elf_link_add_object_symbols sends archives
// elsewhere and hands ELF objects to add_symbols_of_object, which fills one elf_symbol_input that
// the helpers share. Warning sections come first; then an object has its sizes checked, while a
// library has its .dynamic read and its needed tag settled. The global symbols follow one by one,
// then weak aliases and stabs. For an as-needed library the table is saved before its symbols and
// put back if the library still carries the as-needed bit afterwards.
constexpr std::string_view warning_prefix = ".kiv.warning.";

bool is_elf(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

// The relocation tables and section contents of an object, whose sizes the
// link makes room by (its symbol table is checked where symbols are read).
// The contents of a symbols-only input are never read nor placed.
bool sizes_in_file(tav_file* input, bool symbols_only) {
  // The file's size is taken once, when first needed; a range past it is
  // checked again for its error.
  bool sized = false;
  uint64_t size = 0;
  // A missing header or an empty section passes without the file's size being asked for.
  auto in_file = [input, &sized, &size](const elf_section_header* h) {
    if (h == nullptr || h->sh_size == 0) return true;
    if (!sized) {
      size = tav_file_content_size(input);
      sized = true;
    }
    // Comparing sh_size first keeps the subtraction from wrapping. In a file of 100 bytes, offset
    // 90 with size 20 fails here because 90 > 80, and elf_range_in_file then decides.
    return (h->sh_size <= size && h->sh_offset <= size - h->sh_size) ||
           elf_range_in_file(input, h->sh_offset, h->sh_size);
  };
  for (tav_sect* s = input->first_section; s != nullptr; s = s->next_sect) {
    const elf_section_data* sd = elf_section_data_of(s);
    if (sd == nullptr) continue;
    if (!in_file(sd->rel_data.header) || !in_file(sd->rela_data.header)) return false;
    // Sections without contents, such as .bss, may state a size larger than the file, and
    // linker-created ones have no bytes in it, so neither is checked.
    const bool file_contents =
        (s->sect_flags & sf_has_contents) != 0 && (s->sect_flags & sf_linker_created) == 0;
    if (!symbols_only && file_contents && !in_file(&sd->own_header)) return false;
  }
  return true;
}

// Each section whose name starts with the prefix makes a warning symbol for the rest of that name,
// with the section's bytes as the message.
bool add_warning_symbols(elf_symbol_input* in) {
  link_context* info = in->info;
  for (tav_sect* s = in->input->first_section; s != nullptr; s = s->next_sect) {
    if (!std::string_view(s->sect_name).starts_with(warning_prefix)) continue;
    const char* name = s->sect_name + warning_prefix.size();
    // A shared library's warning is dropped when the table already has a definition of the name,
    // since references then reach that definition.
    if (in->dynamic) {
      link_sym* h = tav_link_hash_lookup(info->link_table, name, false, false, true);
      if (h != nullptr &&
          (h->sym_kind == link_sym_kind::defined || h->sym_kind == link_sym_kind::defined_weak))
        continue;
    }
    // The extra byte holds the terminator, because the section's bytes need not end in zero.
    auto* text = static_cast<char*>(tav_file_alloc(in->input, s->byte_size + 1));
    if (text == nullptr || !tav_read_section_bytes(in->input, s, text, 0, s->byte_size))
      return false;
    text[s->byte_size] = 0;
    if (!_tav_generic_link_add_one_symbol(info, in->input, name, symf_warning, s, 0, text, false,
                                          in->report_ctors, nullptr))
      return false;
    // In an executable the message has served its purpose once the symbol exists, so the section
    // is emptied and excluded. Other outputs keep it.
    if (!link_is_not_executable(*info)) {
      s->byte_size = 0;
      s->sect_flags |= sf_exclude;
    }
  }
  return true;
}

// Dynamic sections are made once per link, by the first object that fits: dyn_made stops later
// ones, and the target must equal the output's. An output that is not position independent
// qualifies only with no_dynamic_linker plus exported symbols or a dynamic list.
bool wants_dynamic_sections(const elf_symbol_input* in) {
  const link_context* info = in->info;
  bool dynamic_output =
      link_is_pic(*info) || (!link_is_relocatable(*info) && info->no_dynamic_linker &&
                             (info->export_dynamic || info->has_dynamic_list));
  return !in->symbols_only && dynamic_output && in->table != nullptr &&
         in->input->target == info->output_file->target && !in->table->dyn_made;
}

// Entry and name are both allocated from owner, so they stay valid for as long as its memory does.
// The entry comes back unlinked, and null means an allocation failed.
needed_entry* new_needed(tav_file* owner, tav_file* by, const char* name) {
  auto* e = static_cast<needed_entry*>(tav_file_alloc(owner, sizeof(needed_entry)));
  if (e == nullptr) return nullptr;
  size_t length = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(tav_file_alloc(owner, length));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length);
  *e = {nullptr, by, copy};
  return e;
}

// Walks to the null link at the end and hooks the whole list there; a null list changes nothing.
void append_list(needed_entry** head, needed_entry* list) {
  while (*head != nullptr) head = &(*head)->next;
  *head = list;
}

// Both point at the text that tav_elf_string_at returned, not at copies, and stay null when
// .dynamic has no such entry.
struct library_names {
  const char* soname = nullptr;
  const char* audit = nullptr;
};

// What .dynamic of a shared library names: its soname, its needed
// libraries, run paths and audit library.
bool read_dynamic(elf_symbol_input* in, library_names* names) {
  tav_file* lib = in->input;
  tav_sect* dynamic = tav_find_section_named(lib, ".dynamic");
  // A library without .dynamic, or with an empty one, is accepted and leaves the names null.
  if (dynamic == nullptr || dynamic->byte_size == 0) return true;
  uint8_t* raw = nullptr;
  if (!tav_load_whole_section(lib, dynamic, &raw)) return false;
  tav_heap_ptr<uint8_t> hold(raw);
  const elf_class_sizes* sizes = in->backend->class_sizes;
  uint32_t strings = elf_section_data_of(dynamic)->own_header.sh_link;
  needed_entry* runpath = nullptr;
  needed_entry* rpath = nullptr;
  needed_entry** runpath_tail = &runpath;
  needed_entry** rpath_tail = &rpath;
  // A partial entry at the end is ignored: with 16-byte entries and 40 bytes, those at 0 and 16
  // are read and the loop stops because 48 > 40.
  for (uint64_t at = 0; at + sizes->dyn_size <= dynamic->byte_size; at += sizes->dyn_size) {
    elf_dyn_rec dyn;
    sizes->dyn_in(lib, raw + at, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag != DT_SONAME && dyn.d_tag != DT_NEEDED && dyn.d_tag != DT_RPATH &&
        dyn.d_tag != DT_RUNPATH && dyn.d_tag != DT_AUDIT)
      continue;
    // String offsets are passed on as 32 bits, so a larger value would be cut by the cast and name
    // the wrong string.
    if (dyn.d_val > UINT32_MAX) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    const char* text = tav_elf_string_at(lib, strings, static_cast<uint32_t>(dyn.d_val));
    if (text == nullptr) return false;
    switch (dyn.d_tag) {
      case DT_SONAME:
        names->soname = text;
        break;
      case DT_AUDIT:
        names->audit = text;
        break;
      case DT_NEEDED: {
        needed_entry* e = new_needed(lib, lib, text);
        if (e == nullptr) return false;
        // This append comes before any snapshot is taken, and restore_snapshot does not touch
        // needed_list, so the entry stays even when the library is undone.
        append_list(&in->table->needed_list, e);
        break;
      }
      case DT_RUNPATH:
      case DT_RPATH: {
        bool runpath_entry = dyn.d_tag == DT_RUNPATH;
        // DT_RUNPATH overrides DT_RPATH in either order: an rpath met later is skipped here, and
        // one met earlier is left out at the final append.
        if (!runpath_entry && runpath != nullptr) break;
        needed_entry* e = new_needed(lib, lib, text);
        if (e == nullptr) return false;
        // Binding a reference to the chosen tail lets the two lines below extend the right list
        // without a second branch.
        needed_entry**& tail = runpath_entry ? runpath_tail : rpath_tail;
        *tail = e;
        tail = &e->next;
        break;
      }
    }
  }
  append_list(&in->table->runpath_list, runpath != nullptr ? runpath : rpath);
  return true;
}

// Sections wholly inside the library's last PT_KIV_RELRO segment are
// read-only once relocated.
void mark_relro_sections(tav_file* lib, const elf_file_data* data) {
  const elf_segment_header* relro = nullptr;
  // The loop runs to the end so that the last matching segment wins; without segment headers it
  // does not run at all.
  for (uint32_t i = 0; data->segment_headers != nullptr && i < data->ehdr.e_phnum; ++i)
    if (data->segment_headers[i].p_type == PT_KIV_RELRO) relro = &data->segment_headers[i];
  if (relro == nullptr) return;
  for (tav_sect* s = lib->first_section; s != nullptr; s = s->next_sect) {
    // Sections below the segment are skipped first, so the subtraction that follows cannot wrap.
    if ((s->sect_flags & sf_alloc) == 0 || s->vaddr < relro->p_vaddr) continue;
    uint64_t offset = s->vaddr - relro->p_vaddr;
    // For a segment of 0x200 bytes, a section at offset 0x100 is marked with size 0x100 but not
    // with 0x101.
    if (offset <= relro->p_memsz && s->byte_size <= relro->p_memsz - offset)
      s->sect_flags |= sf_read_only;
  }
}

// ---------------------------------------------------------------------------
// As-needed libraries: the table as it was before the library, to put back
// when none of its symbols is used.

struct table_snapshot {
  // This is the table's own bucket array, not a copy. Restoring writes the saved heads back into
  // it, so it must still exist even if the table has moved to a larger array meanwhile.
  name_hash_entry** buckets = nullptr;
  uint32_t bucket_total = 0;
  uint32_t entry_total = 0;
  link_sym* undef_head = nullptr;
  link_sym* undef_tail = nullptr;
  // Null also records that the table had no string builder yet; restore_snapshot then frees one
  // made since.
  uint32_t* dynstr = nullptr;
  // Pool position at the time of saving; restoring releases what was allocated from there on.
  void* arena_mark = nullptr;
  uint8_t* copies = nullptr;  // the saved buckets, then every entry (a warning's target after it)
};

// Counts the entries, then copies them in bucket and chain order, the order in which
// restore_snapshot reads them back. Entries are sized by entry_bytes because the table holds a
// larger type than link_sym. On failure the caller releases whatever was already saved.
bool take_snapshot(elf_link_sym_table* table, table_snapshot* snap) {
  name_hash_table& hash = table->root.table;
  uint64_t entries = 0;
  // A warning takes two slots, its own and its target's: three plain entries and one warning need
  // five.
  for (uint32_t b = 0; b < hash.bucket_total; ++b)
    for (name_hash_entry* e = hash.buckets[b]; e != nullptr; e = e->chain)
      entries += reinterpret_cast<link_sym*>(e)->sym_kind == link_sym_kind::warning ? 2 : 1;
  uint64_t bucket_bytes = uint64_t{hash.bucket_total} * sizeof(name_hash_entry*);
  snap->copies =
      static_cast<uint8_t*>(tav_checked_malloc(bucket_bytes + entries * hash.entry_bytes));
  if (snap->copies == nullptr) return false;
  if (table->dynstr_builder != nullptr) {
    snap->dynstr = strtab_builder_snapshot(table->dynstr_builder);
    if (snap->dynstr == nullptr) return false;
  }
  // The one-byte allocation exists only for its address, which marks the pool position.
  snap->arena_mark = tav_hash_allocate(&hash, 1);
  if (snap->arena_mark == nullptr) return false;
  snap->buckets = hash.buckets;
  snap->bucket_total = hash.bucket_total;
  snap->entry_total = hash.entry_total;
  snap->undef_head = table->root.undef_head;
  snap->undef_tail = table->root.undef_tail;
  std::memcpy(snap->copies, hash.buckets, bucket_bytes);
  uint8_t* out = snap->copies + bucket_bytes;
  for (uint32_t b = 0; b < hash.bucket_total; ++b)
    for (name_hash_entry* e = hash.buckets[b]; e != nullptr; e = e->chain) {
      std::memcpy(out, e, hash.entry_bytes);
      out += hash.entry_bytes;
      auto* entry = reinterpret_cast<link_sym*>(e);
      if (entry->sym_kind == link_sym_kind::warning) {
        std::memcpy(out, entry->link_target, hash.entry_bytes);
        out += hash.entry_bytes;
      }
    }
  return true;
}

// Freeing null does nothing and the pointers are cleared, so this may be called on an unused or
// already released snapshot. The failure exit of add_symbols_of_object relies on that.
void release_snapshot(table_snapshot* snap) {
  std::free(snap->copies);
  std::free(snap->dynstr);
  snap->copies = nullptr;
  snap->dynstr = nullptr;
}

// Puts one saved entry back. What the library added to a common symbol
// and a reference it made from a shared library stay.
void restore_entry(link_sym* entry, const uint8_t* saved, uint32_t bytes) {
  // These values are read before the copy below overwrites the entry.
  bool common = entry->sym_kind == link_sym_kind::common;
  uint64_t size = common ? entry->common_size : 0;
  uint32_t align = common && entry->common_info != nullptr ? entry->common_info->align_power : 0;
  uint8_t referenced_dynamically = entry->nonplugin_dynamic;
  std::memcpy(entry, saved, bytes);
  // Size and alignment carry over only if the symbol was common both before and after the library.
  // A saved size of 8 that grew to 32 stays 32, while a symbol that was undefined before goes back
  // to undefined.
  if (common && entry->sym_kind == link_sym_kind::common) {
    entry->common_size = std::max(entry->common_size, size);
    if (entry->common_info != nullptr)
      entry->common_info->align_power = std::max(entry->common_info->align_power, align);
  }
  entry->nonplugin_dynamic |= referenced_dynamically;
}

// Puts the table back to its state before the library. The input's entry array is cleared as well,
// because its pointers could otherwise lead to entries released at the end.
void restore_snapshot(elf_symbol_input* in, table_snapshot* snap, uint64_t global_count) {
  elf_link_sym_table* table = in->table;
  name_hash_table& hash = table->root.table;
  // A library without global symbols has no entry array.
  if (global_count != 0)
    std::memset(in->data->global_sym_entries, 0, global_count * sizeof(elf_link_sym*));
  hash.buckets = snap->buckets;
  hash.bucket_total = snap->bucket_total;
  hash.entry_total = snap->entry_total;
  // The old chain heads must be back before the walk below, which starts from them.
  std::memcpy(hash.buckets, snap->copies, uint64_t{hash.bucket_total} * sizeof(name_hash_entry*));
  table->root.undef_head = snap->undef_head;
  table->root.undef_tail = snap->undef_tail;
  if (table->dynstr_builder != nullptr) {
    if (snap->dynstr != nullptr) {
      strtab_builder_rollback(table->dynstr_builder, snap->dynstr);
    } else {
      strtab_builder_free(table->dynstr_builder);  // made for this library
      table->dynstr_builder = nullptr;
    }
  }
  const uint8_t* saved = snap->copies + uint64_t{hash.bucket_total} * sizeof(name_hash_entry*);
  for (uint32_t b = 0; b < hash.bucket_total; ++b)
    for (name_hash_entry* e = hash.buckets[b]; e != nullptr; e = e->chain) {
      auto* entry = reinterpret_cast<link_sym*>(e);
      // This also restores the entry's chain pointer before the loop follows it, so the walk takes
      // the old chain, entries added by the library drop out, and the saved copies stay in step.
      restore_entry(entry, saved, hash.entry_bytes);
      saved += hash.entry_bytes;
      // The kind tested is the restored one, which tells whether a target's copy comes next.
      if (entry->sym_kind == link_sym_kind::warning) {
        restore_entry(entry->link_target, saved, hash.entry_bytes);
        saved += hash.entry_bytes;
      }
    }
  // The release comes last because restore_entry still reads each entry's current state, including
  // the common_info it points to.
  obj_pool_release_to(hash.pool, snap->arena_mark);
}

// ---------------------------------------------------------------------------
// Relocations of a regular object that a plugin's objects may resolve.

bool note_relocated_symbols(elf_symbol_input* in, uint64_t global_count) {
  link_context* info = in->info;
  tav_file* input = in->input;
  bool strip_debug = info->strip == strip_mode::debugging || info->strip == strip_mode::all;
  // The symbol index sits above the type in r_info: bits 32 and up in 64-bit files, bits 8 and up
  // in 32-bit ones. A 32-bit r_info of 0x502 gives symbol 5.
  uint32_t shift = in->backend->class_sizes->arch_bits == 64 ? 32 : 8;
  // One file relocation may unpack into several records; the loop steps by whole groups and looks
  // at the first record of each.
  uint32_t per_entry = in->backend->class_sizes->relocs_per_entry;
  for (tav_sect* s = input->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_relocs) == 0 || s->reloc_total == 0 ||
        (s->sect_flags & sf_exclude) != 0 || ((s->sect_flags & sf_debugging) != 0 && strip_debug))
      continue;
    elf_reloc_rec* relocs =
        elf_link_load_section_relocs(input, s, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr) return false;
    uint64_t count = elf_link_internal_reloc_count(input, s);
    for (uint64_t i = 0; i < count; i += per_entry) {
      uint64_t index = relocs[i].r_info >> shift;
      // Local symbols are ruled out first, so the subtraction cannot wrap. With first_global 4 and
      // three globals, indexes 4 to 6 pass.
      if (index < in->first_global || index - in->first_global >= global_count) continue;
      // A slot may be null when no entry was made for the symbol. The mark goes on the entry at
      // the end of the links, not on an alias.
      if (elf_link_sym* h = in->data->global_sym_entries[index - in->first_global])
        elf_follow_links(h)->root.nonplugin_regular = 1;
    }
    elf_link_free_section_relocs(s, relocs);
  }
  return true;
}

// Adds at the head, so the list runs from the newest input to the oldest.
bool add_loaded_entry(elf_symbol_input* in) {
  auto* e = static_cast<loaded_entry*>(tav_file_alloc(in->input, sizeof(loaded_entry)));
  if (e == nullptr) return false;
  *e = {in->table->loaded_list, in->input};
  in->table->loaded_list = e;
  return true;
}

bool is_stab_name(std::string_view name) {
  return name == ".stab" ||
         (name.size() > 6 && name.starts_with(".stab.") && name[6] >= '0' && name[6] <= '9');
}

// The input's .stab sections join the link's merged stabs.
bool add_stab_sections(elf_symbol_input* in) {
  link_context* info = in->info;
  if (in->dynamic || in->table == nullptr || info->traditional_format ||
      info->strip == strip_mode::debugging || info->strip == strip_mode::all)
    return true;
  tav_file* input = in->input;
  tav_sect* stabstr = tav_find_section_named(input, ".stabstr");
  if (stabstr == nullptr) return true;
  // Declared outside the loop so that the stab sections of one input pass the same running offset
  // along.
  uint64_t string_offset = 0;
  for (tav_sect* stab = input->first_section; stab != nullptr; stab = stab->next_sect) {
    if (!is_stab_name(stab->sect_name) || (stab->sect_flags & sf_merge) != 0 ||
        elf_section_discarded(stab))
      continue;
    if (in->table->stab_info == nullptr) {
      in->table->stab_info =
          static_cast<stabs_link_state*>(tav_checked_malloc_zeroed(sizeof(stabs_link_state)));
      if (in->table->stab_info == nullptr) return false;
    }
    stab_section_info* stab_info = nullptr;
    if (!_tav_stabs_add_section(input, in->table->stab_info, stab, stabstr, &stab_info,
                                &string_offset))
      return false;
    if (stab_info != nullptr) {
      // The pointer and the kind are set together: _tav_elf_input_offset_in_output reads info_data
      // as a stab_section_info on the strength of info_kind alone. A section that got no record
      // keeps its kind.
      elf_section_data_of(stab)->info_data = stab_info;
      stab->info_kind = sect_info_stabs;
    }
  }
  return true;
}

bool add_symbols_of_object(tav_file* input, link_context* info) {
  elf_symbol_input in{};
  in.input = input;
  in.info = info;
  in.table = elf_link_table_of(info);
  in.backend = tav_elf_file_backend(input);
  in.data = elf_tdata(input);
  in.dynamic = (input->file_flags & ff_dynamic) != 0;
  in.plugin_input = tav_is_plugin_file(input);
  in.weaks = elf_weak_list_end();
  const elf_backend_hooks* out_backend = elf_link_output_backend(info);
  in.report_ctors =
      out_backend != nullptr && (out_backend->backend_flag_bits & elf_flag_collect_ctors) != 0;

  // A shared library cannot enter a relocatable link, and it needs an ELF link table and the
  // output's own target. Both checks come before the table is changed.
  if (in.dynamic) {
    if (link_is_relocatable(*info)) {
      tav_set_error(tav_err_not_supported);
      return false;
    }
    if (in.table == nullptr || input->target != info->output_file->target) {
      tav_set_error(tav_err_format_mismatch);
      return false;
    }
  }

  uint32_t machine = in.data->ehdr.e_machine;
  // This only warns and the input is still linked. A zero alternate means the back end has none,
  // so it must not match a machine number of zero.
  if (info->warn_alternate_em && machine != in.backend->backend_e_machine &&
      ((in.backend->alt_e_machine_1 != 0 && machine == in.backend->alt_e_machine_1) ||
       (in.backend->alt_e_machine_2 != 0 && machine == in.backend->alt_e_machine_2)))
    _tav_report_error(tav_tr("alternate ELF machine code found (%d) in %pB, expecting %d"),
                      static_cast<int>(machine), input,
                      static_cast<int>(in.backend->backend_e_machine));

  if (!add_warning_symbols(&in)) return false;

  in.symbols_only =
      input->first_section != nullptr && input->first_section->info_kind == sect_info_symbols_only;
  // Declared for every input, empty unless the library is as-needed, so the shared exits can
  // release it unconditionally.
  table_snapshot snap;
  bool as_needed = false;
  if (!in.dynamic) {
    in.add_needed = true;
    if (wants_dynamic_sections(&in) && !elf_link_make_dynamic_sections(input, info)) return false;
    if (!sizes_in_file(input, in.symbols_only)) return false;
    in.symtab = &in.data->symtab_hdr;
  } else {
    if (in.symbols_only)
      _tav_fatal_internal_error("tav/elflink/elf_link_add_symbols", __LINE__,
                                "elf_link_add_object_symbols");
    library_names names;
    if (!read_dynamic(&in, &names)) return false;
    mark_relro_sections(input, in.data);
    // This has to follow read_dynamic and mark_relro_sections, which both go through the library's
    // section list.
    tav_forget_all_sections(input);
    // The recorded name is the soname, else a name set earlier, else the file's path; an empty
    // string counts as missing.
    const char* needed = names.soname != nullptr && names.soname[0] != 0 ? names.soname
                         : in.data->needed_name != nullptr && in.data->needed_name[0] != 0
                             ? in.data->needed_name
                             : input->path;
    in.data->needed_name = needed;
    in.add_needed = (in.data->library_kind &
                     (elf_lib_as_needed | elf_lib_from_dt_needed | elf_lib_no_dt_needed)) == 0;
    // A negative result is a failure; 1 ends the call successfully before any symbol is read.
    int tag = elf_link_add_needed_tag(input, info, needed, in.add_needed);
    if (tag < 0) return false;
    if (tag == 1) return true;
    in.data->audit = names.audit;
    in.symtab =
        in.data->dynsymtab_hdr.sh_size != 0 ? &in.data->dynsymtab_hdr : &in.data->symtab_hdr;
    // The table must be saved before the first symbol is entered. The notice hook hears 0 here,
    // then 1 if the library is undone or 2 if it is kept.
    if ((in.data->library_kind & elf_lib_as_needed) != 0) {
      if (!take_snapshot(in.table, &snap)) {
        release_snapshot(&snap);
        return false;
      }
      as_needed = true;
      const elf_backend_hooks* notice = in.backend;
      bool ok = notice->notice_needed_input != nullptr
                    ? notice->notice_needed_input(input, info, 0)
                    : elf_link_default_notice_needed(input, info, 0);
      if (!ok) {
        release_snapshot(&snap);
        return false;
      }
    }
  }

  const elf_class_sizes* sizes = in.backend->class_sizes;
  uint64_t count = in.symtab->sh_size / sizes->sym_size;
  // sh_info is the index of the first global symbol. The clamp keeps global_count from wrapping:
  // sh_info 10 with 8 symbols gives first_global 8 and no globals. An unsorted table is read from
  // index 0, since globals may be anywhere.
  in.first_global = in.data->symtab_unsorted ? 0 : std::min<uint64_t>(in.symtab->sh_info, count);
  uint64_t global_count = count - in.first_global;
  // The count sizes the tables below: the symbols must be in the file.
  bool ok = count == 0 || elf_range_in_file(input, in.symtab->sh_offset, in.symtab->sh_size);
  tav_heap_ptr<uint8_t> versym;
  tav_heap_ptr<elf_symbol_rec> syms;
  // Slot i belongs to symbol first_global + i. Zeroed slots let later readers tell symbols that
  // have no entry.
  if (ok && in.data->global_sym_entries == nullptr && global_count != 0) {
    in.data->global_sym_entries = static_cast<elf_link_sym**>(
        tav_file_alloc_array_zeroed(input, global_count, sizeof(elf_link_sym*)));
    ok = in.data->global_sym_entries != nullptr;
  }
  if (ok && in.dynamic) {
    ok = _tav_elf_load_version_tables(input, info->default_imported_symver);
    if (ok && in.data->versym_hdr.sh_size != 0 && global_count != 0) {
      // Version words are two bytes each and run parallel to the symbol table, so the read skips
      // those of the local symbols. in.versym only borrows this buffer, which is freed after the
      // symbols are entered.
      versym.reset(static_cast<uint8_t*>(tav_checked_malloc_array(global_count, 2)));
      ok = versym != nullptr &&
           elf_read_at(input, in.data->versym_hdr.sh_offset + 2 * in.first_global, versym.get(),
                       2 * global_count);
      in.versym = versym.get();
    }
  }
  if (ok && global_count != 0) {
    syms.reset(tav_elf_get_elf_syms(input, in.symtab, global_count, in.first_global, nullptr,
                                    nullptr, nullptr));
    ok = syms != nullptr;
  }
  for (uint64_t i = 0; ok && i < global_count; ++i)
    ok = elf_link_enter_input_symbol(&in, syms.get() + i, i);
  // This runs after the loop because it looks up the entries that the loop stored.
  if (ok && info->plugin_active && !link_is_relocatable(*info) && !in.plugin_input &&
      !in.symbols_only && global_count != 0)
    ok = note_relocated_symbols(&in, global_count);
  syms.reset();
  versym.reset();
  if (!ok) {
    release_snapshot(&snap);
    return false;
  }

  if (as_needed) {
    bool (*notice)(tav_file*, link_context*, int) = in.backend->notice_needed_input != nullptr
                                                        ? in.backend->notice_needed_input
                                                        : elf_link_default_notice_needed;
    // The bit was set when the snapshot was taken, so finding it still set means that no symbol
    // called for the library. The table goes back and the steps below are skipped.
    if ((in.data->library_kind & elf_lib_as_needed) != 0) {
      restore_snapshot(&in, &snap, global_count);
      release_snapshot(&snap);
      return notice(input, info, 1);
    }
    release_snapshot(&snap);
    if (!notice(input, info, 2)) return false;
  }

  // These steps need the complete set of the input's symbols, so they wait until the loop is over
  // and the library is known to stay.
  if (!link_is_relocatable(*info)) elf_link_bind_nondefault_versions(&in);
  if (!elf_link_find_weak_aliases(&in)) return false;
  if (in.backend->after_object_symbols != nullptr && !in.backend->after_object_symbols(input, info))
    return false;
  if (!add_stab_sections(&in)) return false;
  // add_needed starts false for an as-needed library, so it joins the loaded list only if a step
  // given the record has set it since.
  if (in.table != nullptr && in.add_needed) return add_loaded_entry(&in);
  return true;
}

}  // namespace

// A file that is neither an archive nor an ELF object with its ELF data attached ends in the
// format mismatch error.
bool elf_link_add_object_symbols(tav_file* input, link_context* info) {
  switch (input->kind) {
    case tav_kind_object:
      if (!is_elf(input) || tav_elf_file_data(input) == nullptr) break;
      return add_symbols_of_object(input, info);
    case tav_kind_archive:
      return elf_link_add_archive_symbols(input, info);
    default:
      break;
  }
  tav_set_error(tav_err_format_mismatch);
  return false;
}
