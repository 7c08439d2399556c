// One external symbol of an ELF input entering the link table: its
// section, name and version, the merge with what the table holds, the
// generic entry, and what the entry learns from it.
#include <algorithm>
#include <cstring>

#include "tav/base/bit_fields.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_merge.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr uint32_t plugin_common_flags = sf_alloc | sf_common | sf_exclude | sf_keep;
constexpr uint32_t tls_common_flags = sf_alloc | sf_thread_local | sf_common | sf_linker_created;
// Both masks share bit 1 and add one of their own, so or-ing them together still shows which kinds
// of symbol were met.
constexpr uint8_t osabi_ifunc_bits = 1 | 2;
constexpr uint8_t osabi_unique_bits = 1 | 4;

// Reuses the section if this input already has it, so its common symbols share one. A failed
// creation returns null, which `elf_link_enter_input_symbol` turns into an error.
tav_sect* made_common_section(tav_file* file, const char* name, uint32_t flags) {
  tav_sect* sect = tav_find_section_named(file, name);
  if (sect == nullptr) sect = tav_create_section_flagged(file, name, flags);
  return sect;
}

// The section of a symbol; `discarded` when it was defined in a section the
// link dropped, which makes it undefined.
tav_sect* section_of_symbol(elf_symbol_input* in, const elf_symbol_rec& sym, uint64_t* value,
                            bool* discarded) {
  switch (sym.st_shndx) {
    case SHN_UNDEF:
      return tav_und_section;
    case SHN_ABS:
      return tav_abs_section;
    // The `st_value` of a common symbol is its alignment, not a place. The generic entry wants the
    // size as value, so it is swapped in here; the alignment is read later from the symbol record.
    case SHN_COMMON:
      *value = sym.st_size;
      return tav_com_section;
    default:
      break;
  }
  // An index that leads to no section does not fail the link: the symbol is taken as absolute with
  // its value unchanged.
  tav_sect* sect = tav_elf_section_of_index(in->input, sym.st_shndx);
  if (sect == nullptr) return tav_abs_section;
  if (elf_section_discarded(sect)) {
    *discarded = true;
    return tav_und_section;
  }
  // Executables and shared libraries store addresses, object files offsets. Taking off the
  // section's address makes both offsets: value 0x1040 in a section at 0x1000 becomes 0x40.
  if ((in->input->file_flags & (ff_executable | ff_dynamic)) != 0) *value -= sect->vaddr;
  return sect;
}

// The version table runs parallel to the symbol table with two bytes per entry, so symbol 5 is
// read at byte 10.
uint16_t version_index_of(const elf_symbol_input* in, uint64_t index) {
  if (in->versym != nullptr)
    return static_cast<uint16_t>(in->input->target->hdr_read_u16(in->versym + 2 * index));
  // Without a version table, the option makes the count of version definitions serve as the
  // version number; otherwise 0 means no version, and no suffix is added.
  if (in->info->default_imported_symver) return static_cast<uint16_t>(in->data->verdef_count);
  return 0;
}

// Version numbers are unique across the needed files, so the first match ends the search. The
// stored number may carry the hidden bit, which is masked off before comparing.
const char* needed_version_name(const elf_file_data* data, uint32_t index) {
  for (const elf_verref_rec* file = data->verref_list; file != nullptr; file = file->next)
    for (const elf_vernaux_rec* e = file->entries; e != nullptr; e = e->next)
      if ((e->vna_other & elf_versym_number_mask) == index) return e->name;
  return nullptr;
}

// name@VER or name@@VER in the table's arena; none (after a message) for a
// version the file does not have.
const char* versioned_name(elf_symbol_input* in, const char* name, uint16_t version,
                           bool definition) {
  bool hidden = (version & elf_versym_hidden) != 0;
  uint32_t index = version & elf_versym_number_mask;
  const char* version_name = "";
  if (definition) {
    // Numbers 0 and 1 name no version of their own and need no record. Above that, numbers count
    // from 1 and the table from 0, so version 3 is read from slot 2 after the range check.
    if (index > 1) {
      const elf_verdef_rec* rec =
          index <= in->data->verdef_count && in->data->verdef_table != nullptr
              ? &in->data->verdef_table[index - 1]
              : nullptr;
      if (rec == nullptr || rec->name == nullptr) {
        _tav_report_error(tav_tr("%pB: %s: invalid version %u (max %d)"), in->input, name, index,
                          static_cast<int>(in->data->verdef_count));
        tav_set_error(tav_err_bad_input_value);
        return nullptr;
      }
      version_name = rec->name;
    }
  } else {
    // A reference takes its version from what the file needs of others, not from what it defines.
    version_name = needed_version_name(in->data, index);
    if (version_name == nullptr) {
      _tav_report_error(tav_tr("%pB: %s: invalid needed version %d"), in->input, name,
                        static_cast<int>(index));
      tav_set_error(tav_err_bad_input_value);
      return nullptr;
    }
  }
  size_t name_length = std::strlen(name);
  size_t version_length = std::strlen(version_name);
  // Only a visible definition is the default one and gets two signs: `foo@@V2`. A hidden
  // definition and a reference both become `foo@V2`.
  bool twin = definition && !hidden;
  size_t length = name_length + 1 + (twin ? 1 : 0) + version_length;
  // `foo@@V2` has length 3 + 1 + 1 + 2 = 7 and takes 8 bytes with its terminator, which the last
  // copy brings along.
  auto* text = static_cast<char*>(tav_hash_allocate(&in->info->link_table->table, length + 1));
  if (text == nullptr) return nullptr;
  char* out = std::copy(name, name + name_length, text);
  *out++ = '@';
  if (twin) *out++ = '@';
  std::memcpy(out, version_name, version_length + 1);
  return text;
}

// The alignment power of a value: the position of its lowest set bit in
// the low 32 bits, all ones for none.
uint32_t value_alignment(uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  // For example 24 (binary 11000) gives 3. Zero suits every alignment, so it gets a power above
  // all real ones, and a minimum with the section's power then picks the section's.
  if (low == 0) return ~uint32_t{0};
  uint32_t power = 0;
  while ((low & 1) == 0) {
    low >>= 1;
    ++power;
  }
  return power;
}

// Warns when a definition is less aligned than the common symbol it is matched with. The caller
// has made sure that one side was common and that the entry no longer is.
void check_alignment(elf_symbol_input* in, elf_link_sym* h, const char* name,
                     const elf_symbol_rec& sym, const elf_merge_state& merge) {
  if (!elf_is_defined(h)) {
    _tav_report_assertion("tav/elflink/elf_link_enter_symbol", __LINE__);
    return;
  }
  tav_sect* sect = h->root.def_section;
  uint32_t symbol_align = value_alignment(h->root.def_value);
  tav_file* sect_file = sect->holder_file;
  // Only in an ordinary object does the section's own alignment limit the symbol: offset 16 gives
  // power 4, but in a section of power 3 the result is 3. For shared libraries and plugin files
  // the value alone counts.
  bool plain_file = sect_file != nullptr && (sect_file->file_flags & ff_dynamic) == 0 &&
                    !tav_is_plugin_file(sect_file);
  uint32_t normal = plain_file ? std::min(symbol_align, sect->sect_align_power) : symbol_align;
  uint32_t common;
  tav_file* common_file;
  tav_file* normal_file;
  // A nonzero old alignment means the table held the common symbol and this input defines it.
  // Otherwise the roles are reversed, and the common's alignment is in this input's `st_value`.
  if (merge.old_alignment != 0) {
    common = merge.old_alignment;
    common_file = merge.old_file;
    normal_file = in->input;
  } else {
    common = tav_ceil_log2(sym.st_value);
    common_file = in->input;
    normal_file = merge.old_file;
  }
  // Powers of 32 and up, such as the all-ones result for zero, must leave here, because the shifts
  // below would be undefined for them. Power 2 against 4 is reported as 4 against 16.
  if (normal >= common || normal >= 32 || common >= 32) return;
  if (normal_file != nullptr)
    _tav_report_error(
        tav_tr("warning: alignment %u of symbol `%s' in %pB is smaller than %u in %pB"),
        1u << normal, name, normal_file, 1u << common, common_file);
  else
    _tav_report_error(tav_tr("warning: alignment %u of common symbol `%s' in %pB is greater than "
                             "the alignment (%u) of its section %pA"),
                      1u << common, name, common_file, 1u << normal, sect);
}

bool is_function_type(const elf_symbol_input* in, uint8_t type) {
  return type != STT_NOTYPE && elf_type_is_function(in->backend, type);
}

}  // namespace

// One shared, non-null end mark. A list closed with it leaves `alias_next` set even in its last
// entry, so a null `alias_next` shows that an entry is on no list.
elf_link_sym* elf_weak_list_end() {
  static elf_link_sym end;
  return &end;
}

// Gives true also for symbols that are passed over, such as local ones, and those leave
// `global_sym_entries[index]` untouched. False stops the input. The merge must come before the
// generic add, and the reference flags, type and visibility must be settled before the choice
// about `.dynsym` near the end.
bool elf_link_enter_input_symbol(elf_symbol_input* in, const elf_symbol_rec* raw, uint64_t index) {
  link_context* info = in->info;
  tav_file* input = in->input;
  // A private copy, since the section index and visibility may be changed below and the caller's
  // record must stay as read.
  elf_symbol_rec sym = *raw;
  uint32_t flags = 0;
  uint64_t value = sym.st_value;
  bool common = in->backend->is_common_definition != nullptr
                    ? in->backend->is_common_definition(&sym)
                    : elf_link_default_is_common(&sym);
  // The common symbol becomes a plain reference, so this link does not allocate space for it.
  if (common && info->no_define_common) {
    sym.st_shndx = SHN_UNDEF;
    common = false;
  }

  const uint8_t bind = elf_st_bind(sym.st_info);
  switch (bind) {
    case STB_LOCAL:
      return true;
    case STB_GLOBAL:
      // Undefined and common symbols keep zero flags; their section tells the generic code what
      // they are.
      if (sym.st_shndx != SHN_UNDEF && !common) flags = symf_global;
      break;
    case STB_WEAK:
      flags = symf_weak;
      break;
    case STB_KIV_UNIQUE:
      flags = symf_unique;
      break;
    default:
      break;
  }

  bool discarded = false;
  tav_sect* sect = section_of_symbol(in, sym, &value, &discarded);
  const char* name = tav_elf_string_at(input, in->symtab->sh_link, sym.st_name);
  if (name == nullptr) return false;

  const uint8_t type = elf_st_type(sym.st_info);
  // The order matters: a common symbol of a plugin input takes the first branch even if it is
  // thread-local, and the backend hook sees only symbols that neither branch took. The hook can
  // change every part of the symbol, or drop it by clearing the name.
  if (common && in->plugin_input) {
    sect = made_common_section(input, "COMMON", plugin_common_flags);
  } else if (common && type == STT_TLS && !link_is_relocatable(*info)) {
    sect = made_common_section(input, ".tcommon", tls_common_flags);
  } else if (in->backend->input_symbol_hook != nullptr) {
    if (!in->backend->input_symbol_hook(info, input, &sym, &name, &flags, &sect, &value))
      return false;
    if (name == nullptr) return true;
  }
  if (sect == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // A weak symbol enters the table as a definition, and a common section
  // is no place to define one in: nothing would allocate it.
  if ((flags & symf_weak) != 0 && tav_is_common_like(sect)) {
    _tav_report_error(tav_tr("%pB: common symbol `%s' is weak"), input, name);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (type == STT_TLS && sect->info_kind == sect_info_symbols_only) return true;

  if (in->table == nullptr) {
    // A table of another kind keeps none of the ELF state of a name.
    link_sym* added = nullptr;
    if (!_tav_generic_link_add_one_symbol(info, input, name, flags, sect, value, nullptr, false,
                                          in->report_ctors, &added))
      return false;
    in->data->global_sym_entries[index] = reinterpret_cast<elf_link_sym*>(added);
    return true;
  }

  // Absolute symbols count as definitions here; undefined and common ones do not.
  bool definition = sect != tav_und_section && !tav_is_common_like(sect);
  uint16_t version = version_index_of(in, index);
  uint32_t version_number = version & elf_versym_number_mask;
  // A hidden version always goes into the name. A visible one does so above number 1, except for
  // absolute symbols that are not functions: a function of version 2 gets a suffix, one of version
  // 1 keeps its bare name.
  bool needs_suffix =
      (version & elf_versym_hidden) != 0 ||
      (version_number > 1 && (sect != tav_abs_section || is_function_type(in, type)));
  if (needs_suffix) {
    name = versioned_name(in, name, version, definition);
    if (name == nullptr) return false;
  }

  // Internal visibility is already stricter than hidden, so it is kept. The old bits are cleared
  // first, since or-ing alone could mix two visibilities.
  if (input->hide_symbols && !in->dynamic && definition &&
      elf_visibility(sym.st_other) != STV_INTERNAL)
    sym.st_other = static_cast<uint8_t>((sym.st_other & ~elf_visibility_mask) | STV_HIDDEN);

  // The merge may put another section in `sect`; the alignment step below still needs the one the
  // symbol came with.
  tav_sect* const symbol_sect = sect;
  elf_merge_state merge{.section = sect, .value = value};
  merge.type_change_ok = (in->backend->backend_flag_bits & elf_flag_type_change_ok) != 0;
  if (!elf_link_merge_symbol(input, info, name, &sym, &merge)) return false;
  elf_link_sym* hi = merge.entry;
  if (merge.skip) {
    // Relocations of this input against the symbol go to the entry kept.
    in->data->global_sym_entries[index] = elf_follow_links(hi);
    return true;
  }
  sect = merge.section;
  value = merge.value;
  // The table's definition wins, so from here on this symbol acts as a reference: it sets
  // reference flags and does not replace a known size.
  if (merge.override_def && merge.matched) definition = false;
  if (in->data->verdef_count != 0 && definition && version_number > 1 &&
      version_number <= in->data->verdef_count && in->data->verdef_table != nullptr)
    hi->version_info.verdef = &in->data->verdef_table[version_number - 1];

  link_sym* added = &hi->root;
  if (!_tav_generic_link_add_one_symbol(info, input, name, flags, sect, value, nullptr, false,
                                        in->report_ctors, &added))
    return false;
  // `h` is the entry at the end of any links, while `hi` stays the one the merge found. The two
  // differ when the name is an alias for another entry, and some flags below go to both.
  elf_link_sym* h = elf_follow_links(reinterpret_cast<elf_link_sym*>(added));
  // A shared library's own special symbols do not mark the output; only those from linked-in
  // objects do.
  if (!in->dynamic) {
    if (elf_file_data* out = tav_elf_file_data(info->output_file)) {
      if (type == STT_KIV_IFUNC) out->osabi_feature_bits |= osabi_ifunc_bits;
      if (bind == STB_KIV_UNIQUE) out->osabi_feature_bits |= osabi_unique_bits;
    }
  }
  // A name defined only in a discarded section is not written; a kept copy
  // of the definition, here or later, is.
  if (discarded && elf_is_undefined(h))
    h->out_index = elf_out_index_discarded;
  else if (definition && h->out_index == elf_out_index_discarded)
    h->out_index = elf_out_index_none;
  in->data->global_sym_entries[index] = h;

  const bool func = is_function_type(in, type);
  // Weak data definitions of a library are put at the head of `weaks`. The null test keeps an
  // entry from being linked twice, which would break the chain.
  if (in->dynamic && definition && bind == STB_WEAK && !func && h->alias_next == nullptr) {
    h->alias_next = in->weaks;
    in->weaks = h;
  }

  if ((common || tav_is_common_like(sect)) && h->root.sym_kind == link_sym_kind::common) {
    // A library's definition that stands for a common symbol aligns as its
    // own section does.
    uint32_t align = common ? tav_ceil_log2(sym.st_value) : symbol_sect->sect_align_power;
    // The stricter alignment stays: an old power of 4 and a new `st_value` of 32, power 5, give 5.
    h->root.common_info->align_power = std::max(merge.old_alignment, align);
  }

  bool dynsym = false;
  if (!in->plugin_input) {
    // An entry that was made local and only links to another must not cause that other one to be
    // exported.
    bool first_may_export = !hi->made_local || hi == h;
    if (!in->dynamic) {
      if (!definition) {
        h->ref_by_object = 1;
        if (bind != STB_WEAK) h->strong_ref_by_object = 1;
      } else {
        h->def_by_object = 1;
        // The object's definition takes over from the library's. The library now counts as a user
        // of the name, which makes `dynsym` true below, so the library can find the new definition
        // at run time.
        if (h->def_by_shared) {
          h->def_by_shared = 0;
          h->ref_by_shared = 1;
        }
      }
      dynsym = first_may_export && (link_is_shared(*info) || h->ref_by_shared || h->def_by_shared);
    } else {
      if (!definition) {
        hi->ref_by_shared = 1;
        h->ref_by_shared = 1;
      } else {
        hi->def_by_shared = 1;
        h->def_by_shared = 1;
      }
      // A library's symbol matters to the output only if an object file mentions it, or if the
      // strong symbol it is an alias of is already dynamic.
      elf_link_sym* strong = h->is_alias ? elf_link_alias_strong(h) : nullptr;
      dynsym = first_may_export && (h->ref_by_object || h->def_by_object ||
                                    (strong != nullptr && strong->dyn_index != -1));
    }
  }

  // This step can change `dynsym`, so it has to run before the entry is put into `.dynsym`.
  if (definition || (h->root.sym_kind == link_sym_kind::common && !merge.override_def)) {
    if (!elf_link_add_default_version(input, info, h, name, &sym, sect, value, &dynsym))
      return false;
  }

  if ((merge.old_alignment != 0 || tav_is_common_like(sect)) &&
      h->root.sym_kind != link_sym_kind::common)
    check_alignment(in, h, name, sym, merge);

  // A definition replaces a known size, while other symbols only fill in a missing one. The
  // warning needs two different nonzero sizes.
  if (sym.st_size != 0 && sect != tav_und_section && (definition || h->sym_size == 0)) {
    if (h->sym_size != 0 && h->sym_size != sym.st_size && !merge.size_change_ok)
      _tav_report_error(tav_tr("warning: size of symbol `%s' changed from %I64u in %pB to %I64u in "
                               "%pB"),
                        name, h->sym_size, merge.old_file, sym.st_size, input);
    h->sym_size = sym.st_size;
  }
  // For a common symbol the generic entry's size has the last word, whatever was stored just
  // above.
  if (h->root.sym_kind == link_sym_kind::common) h->sym_size = h->root.common_size;

  // A reference or weak definition may supply a type only where none is known, apart from a weak
  // symbol that has turned common.
  if (type != STT_NOTYPE && ((definition && bind != STB_WEAK) ||
                             (merge.old_weak && h->root.sym_kind == link_sym_kind::common) ||
                             h->elf_type == STT_NOTYPE)) {
    // The library resolves its indirect function itself, so to this link it is an ordinary
    // function.
    uint8_t new_type = type == STT_KIV_IFUNC && in->dynamic ? STT_FUNC : type;
    if (h->elf_type != new_type && h->elf_type != STT_NOTYPE && !merge.type_change_ok)
      _tav_report_error(tav_tr("warning: type of symbol `%s' changed from %d to %d in %pB"), name,
                        static_cast<int>(h->elf_type), static_cast<int>(new_type), input);
    h->elf_type = new_type;
  }

  elf_link_merge_visibility(input, h, &sym, sect, definition, in->dynamic);
  // Overrules the flags above: definitions in debugging sections and plugin symbols do not ask for
  // a dynamic entry.
  if ((definition && (sect->sect_flags & sf_debugging) != 0 && !link_is_relocatable(*info)) ||
      in->plugin_input)
    dynsym = false;
  if (definition) {
    h->target_bits = sym.st_target;
    h->unique_binding = (flags & symf_unique) != 0;
    // Collects object definitions with a single "@": `foo@V1` is added, `foo@@V1` is not.
    const char* at = std::strchr(name, '@');
    if (!in->dynamic && at != nullptr && at[1] != '@') in->nondefault.push_back(h);
  }

  if (dynsym && h->dyn_index == -1) {
    if (!elf_link_enter_dynsym(info, h)) return false;
    // A weak alias and its strong symbol name the same data, so when one goes into `.dynsym` the
    // other must follow.
    elf_link_sym* strong = h->is_alias ? elf_link_alias_strong(h) : nullptr;
    if (strong != nullptr && strong->dyn_index == -1 && !elf_link_enter_dynsym(info, strong))
      return false;
  } else if (h->dyn_index != -1 && elf_visibility_is_local(h->elf_other)) {
    // An earlier input made the symbol dynamic and a later one narrowed its visibility, so it is
    // taken back.
    elf_link_hide(info, h, true);
    dynsym = false;
  }

  // Decides whether a library not yet recorded as needed has become so: either an object strongly
  // refers to a symbol it defines, or a shared library does and this as-needed library is not on
  // the needed list.
  if (!in->add_needed && merge.matched && definition) {
    bool wanted =
        (dynsym && h->strong_ref_by_object &&
         (merge.old_file == nullptr || !tav_is_plugin_file(merge.old_file))) ||
        (h->strong_ref_by_shared && (in->data->library_kind & elf_lib_as_needed) != 0 &&
         !elf_link_name_is_needed(in->data->needed_name, in->table->needed_list, nullptr));
    if (wanted) {
      info->notify_ops->report_map("%!", in->data->needed_name, merge.old_file, name);
      if (merge.old_file != nullptr && (in->data->library_kind & elf_lib_no_dt_needed) != 0) {
        _tav_report_error(tav_tr("%pB: undefined reference to symbol '%s'"), merge.old_file, name);
        tav_set_error(tav_err_shared_lib_not_given);
        return false;
      }
      // With `add_needed` set, later symbols of this library skip the whole block, so the tag is
      // asked for once.
      in->data->library_kind &= ~elf_lib_as_needed;
      in->add_needed = true;
      int added_tag = elf_link_add_needed_tag(input, info, in->data->needed_name, true);
      if (added_tag < 0) return false;
      if (added_tag == 1) _tav_report_assertion("tav/elflink/elf_link_enter_symbol", __LINE__);
    }
  }
  return true;
}
