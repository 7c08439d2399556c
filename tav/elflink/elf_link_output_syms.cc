// The symbols of an ELF final link: every symbol written to .symtab is
// staged here, and every link symbol is offered to the writer, which
// decides whether and how it reaches .symtab and fills its .dynsym,
// .hash and .kiv.version entries.
#include <cstdlib>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/symbol/version_tree.h"

// Carries link symbols into the output's symbol tables. The table walk calls
// elf_link_output_extsym for each symbol; it settles section, value, type and binding, writes the
// .dynsym, .hash and version entries, and stages the symbol for .symtab. Staging copies the record
// into a growing array in the link table and advances symbol_total, which is the index relocations
// later use. It returns 1 when staged and 0 on failure; another answer comes from the backend hook
// and means nothing was staged. Forced-local symbols have a pass of their own, chosen by
// local_pass.
int elf_link_stage_symbol(elf_final_link_state* state, const char* name, elf_symbol_rec* sym,
                          tav_sect* section, elf_link_sym* entry) {
  tav_file* output = state->output;
  link_context* info = state->link;
  if (elf_tdata(output)->symtab_index == 0)
    _tav_report_assertion("tav/elflink/elf_link_output_syms", __LINE__);
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  if (backend->before_symbol_output != nullptr) {
    int answer = backend->before_symbol_output(info, name, sym, section, entry);
    if (answer != 1) return answer;
  }
  // strtab_no_index in st_name marks a symbol without a name. The string table returns the same
  // value on failure, so the failure test applies only where a name was interned.
  if (name == nullptr || name[0] == 0 ||
      (section != nullptr && (section->sect_flags & sf_exclude) != 0)) {
    sym->st_name = strtab_no_index;
  } else {
    // A link symbol's own name comes with the hash its entry keeps.
    sym->st_name = entry != nullptr && name == elf_link_sym_name(entry)
                       ? strtab_builder_intern_hashed(state->sym_strtab, name,
                                                      entry->root.root.hash_value, false)
                       : strtab_builder_intern(state->sym_strtab, name, false);
    if (sym->st_name == strtab_no_index) return 0;
  }
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  if (table->staged_count >= table->staged_capacity) {
    // The array starts with 20 places and doubles, to 40, 80 and so on.
    uint64_t capacity = table->staged_capacity != 0 ? table->staged_capacity * 2 : 20;
    auto* grown = static_cast<staged_sym*>(
        tav_checked_realloc_array(table->staged_syms, capacity, sizeof(staged_sym)));
    if (grown == nullptr) return 0;
    table->staged_syms = grown;
    table->staged_capacity = capacity;
  }
  // The slot is the symbol's index in .symtab, recorded only when the output needs a table of
  // extended section indexes.
  uint32_t slot = state->shndx_needed ? output->symbol_total : 0;
  // The record is copied, so the caller may pass a temporary.
  table->staged_syms[table->staged_count] = {*sym, static_cast<uint32_t>(table->staged_count),
                                             slot};
  ++table->staged_count;
  ++output->symbol_total;
  return 1;
}

namespace {

// The file whose definition is to be excluded from the search for a
// version that satisfies a reference; none for a reference from no
// needed library.
bool excluded_file(elf_link_sym* h, tav_file** file) {
  // An undefined symbol qualifies only when a shared library that came in through another
  // library's DT_NEEDED refers to it. For a definition or a common symbol, the excluded file is
  // the one that holds it.
  switch (h->root.sym_kind) {
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak: {
      tav_file* ref = h->root.ref_file;
      if (ref == nullptr || (ref->file_flags & ff_dynamic) == 0 ||
          (tav_elf_library_kind(ref) & elf_lib_from_dt_needed) == 0)
        return false;
      *file = ref;
      return true;
    }
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak:
      *file = h->root.def_section->holder_file;
      return true;
    case link_sym_kind::common:
      *file = h->root.common_info->common_section->holder_file;
      return true;
    default:
      _tav_report_assertion("tav/elflink/elf_link_output_syms", __LINE__);
      return false;
  }
}

}  // namespace

// Searches the loaded shared libraries for a versioned definition that can satisfy the reference.
// True means one was found. False alone means none was found or a library's tables could not be
// read; false with failed set means that the link must stop.
bool elf_link_check_versioned_symbol(link_context* info, const elf_backend_hooks*, elf_link_sym* h,
                                     bool* failed) {
  h = elf_follow_links(h);
  tav_file* exclude = nullptr;
  if (!excluded_file(h, &exclude)) return false;
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  for (const loaded_entry* l = table->loaded_list; l != nullptr; l = l->next) {
    tav_file* lib = l->file;
    if (lib == exclude || (lib->file_flags & ff_dynamic) == 0) continue;
    elf_file_data* data = elf_tdata(lib);
    if (data->versym_hdr.sh_size == 0) continue;
    const elf_backend_hooks* be = tav_elf_file_backend(lib);
    uint64_t total = data->dynsymtab_hdr.sh_size / be->class_sizes->sym_size;
    // sh_info is the index of the first non-local symbol, so the locals before it need not be
    // read. A table not sorted that way is read from the start.
    uint64_t first =
        data->symtab_unsorted ? 0 : std::min<uint64_t>(data->dynsymtab_hdr.sh_info, total);
    uint64_t count = total - first;
    if (count == 0) continue;
    tav_heap_ptr<elf_symbol_rec> syms(
        tav_elf_get_elf_syms(lib, &data->dynsymtab_hdr, count, first, nullptr, nullptr, nullptr));
    tav_heap_ptr<uint8_t> versym(static_cast<uint8_t*>(tav_checked_malloc(2 * count)));
    // Version entries are two bytes each and run parallel to the dynamic symbols. With first 3 and
    // count 10, 20 bytes are read from offset 6, so versym entry i belongs to syms entry i.
    if (syms == nullptr || versym == nullptr || data->versym_hdr.sh_size < 2 * (first + count) ||
        !elf_read_at(lib, data->versym_hdr.sh_offset + 2 * first, versym.get(), 2 * count))
      return false;
    for (uint64_t i = 0; i < count; ++i) {
      const elf_symbol_rec& sym = syms.get()[i];
      uint8_t bind = elf_st_bind(sym.st_info);
      if ((bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_shndx == SHN_UNDEF) continue;
      const char* name = tav_elf_string_at(lib, data->dynsymtab_hdr.sh_link, sym.st_name);
      if (name == nullptr || std::strcmp(name, elf_link_sym_name(h)) != 0) continue;
      uint16_t version = static_cast<uint16_t>(lib->target->hdr_read_u16(versym.get() + 2 * i));
      // A default version should already have resolved the reference. It may still turn up here
      // when an object defines the symbol and the symbol was made local.
      if ((version & elf_versym_hidden) == 0 && !(h->def_by_object && h->made_local)) {
        // A default version of a name that a regular object hides: the
        // library's contents are odd, the link cannot go on.
        _tav_report_error(tav_tr("%pB: unexpected default version of symbol `%s'"), lib, name);
        tav_set_error(tav_err_bad_input_value);
        *failed = true;
        return false;
      }
      // The hidden bit is masked off before the number is compared: 0x8002 gives 2 and satisfies
      // the reference, 0x8003 gives 3 and the search goes on.
      uint16_t number = version & elf_versym_number_mask;
      if (number == 1 || number == 2) return true;
    }
  }
  return false;
}

namespace {

// Also notes the failure in the pass, where it can still be read after the callback has returned.
bool fail(elf_output_sym_pass* pass) {
  pass->failed = true;
  return false;
}

// Without a list no name counts as listed, so strip_mode::keep_listed then strips by name
// everything that reaches the test.
bool keep_listed(const link_context* info, const char* name) {
  return info->keep_names != nullptr &&
         tav_hash_lookup(info->keep_names, name, false, false) != nullptr;
}

// The file a forced-local definition comes from, for the message.
tav_file* defining_file(tav_file* output, elf_link_sym* h) {
  h = elf_follow_links(h);
  if (!elf_is_defined(h)) return nullptr;
  tav_sect* sect = h->root.def_section;
  // The absolute section belongs to no input, so the output is named in its place.
  return sect == tav_abs_section ? output : sect->holder_file;
}

bool stripped(const link_context* info, const elf_link_sym* h) {
  // This test comes first because a relocation refers to the symbol by its index: no strip option
  // may remove it.
  if (h->out_index == elf_out_index_needed) return false;
  const link_sym& root = h->root;
  // A symbol that only shared libraries mention has no place in .symtab.
  if ((!h->ref_by_object && !h->def_by_object && (h->ref_by_shared || h->def_by_shared)) ||
      root.sym_kind == link_sym_kind::new_entry)
    return true;
  if (info->strip == strip_mode::all) return true;
  if (info->strip == strip_mode::keep_listed && !keep_listed(info, elf_link_sym_name(h)))
    return true;
  if (elf_is_defined(h)) {
    tav_sect* sect = root.def_section;
    if (info->strip_discarded && elf_section_discarded(sect)) return true;
    // Definitions from a plugin file are stripped, but a section the linker created is exempt even
    // when such a file holds it.
    if ((sect->sect_flags & sf_linker_created) == 0 && tav_is_plugin_file(sect->holder_file))
      return true;
  }
  if (elf_is_undefined(h) && tav_is_plugin_file(root.ref_file)) return true;
  return false;
}

// Only a relocatable link may ask for the conversion; any other link ends here with a fatal error.
// With no choice made, the type stays as it is.
uint8_t converted_common_type(const link_context* info, uint8_t type) {
  if (!link_is_relocatable(*info))
    _tav_fatal_internal_error("tav/elflink/elf_link_output_syms", __LINE__,
                              "elf_link_convert_common_type");
  switch (info->common_symbol_type) {
    case common_symbol_choice::common:
      return STT_COMMON;
    case common_symbol_choice::nocommon:
      return STT_OBJECT;
    default:
      return type;
  }
}

// The formats for a reference by a DSO take the output, the name and the defining file; the others
// take only the output and the name. The default case has the three-argument form whatever the
// flag says, so a caller with two arguments must not pass STV_DEFAULT.
const char* visibility_message(uint8_t visibility, bool referenced_by_dso) {
  switch (visibility) {
    case STV_INTERNAL:
      return referenced_by_dso ? "%pB: internal symbol `%s' in %pB is referenced by DSO"
                               : "%pB: internal symbol `%s' isn't defined";
    case STV_HIDDEN:
      return referenced_by_dso ? "%pB: hidden symbol `%s' in %pB is referenced by DSO"
                               : "%pB: hidden symbol `%s' isn't defined";
    case STV_PROTECTED:
      return referenced_by_dso ? "%pB: local symbol `%s' in %pB is referenced by DSO"
                               : "%pB: protected symbol `%s' isn't defined";
    default:
      return "%pB: local symbol `%s' in %pB is referenced by DSO";
  }
}

// A word of the .hash section at `index`, of the section's entry size.
bool hash_word(tav_file* output, tav_sect* hash, uint64_t index, uint64_t* value, bool write) {
  uint64_t width = elf_section_data_of(hash)->own_header.sh_entsize;
  if (width != 1 && width != 2 && width != 4 && width != 8)
    _tav_fatal_internal_error("tav/elflink/elf_link_output_syms", __LINE__,
                              "elf_link_output_extsym");
  // Comparing the index with the number of whole words avoids an overflow in index * width.
  if (hash->mem_contents == nullptr || index >= hash->byte_size / width) {
    _tav_report_error(tav_tr("%pB: dynamic symbol hash table too small"), output);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  uint8_t* at = hash->mem_contents + index * width;
  if (write) return elf_link_put_word(output, static_cast<uint32_t>(width), *value, at);
  const target_vector* t = output->target;
  switch (width) {
    case 1:
      *value = *at;
      break;
    case 2:
      *value = t->data_read_u16(at);
      break;
    case 4:
      *value = t->data_read_u32(at);
      break;
    default:
      *value = t->data_read_u64(at);
      break;
  }
  return true;
}

// The .kiv.version entry of a dynamic symbol.
uint16_t version_index(const link_context* info, const elf_link_sym* h) {
  // Number 1 is the base version, so script versions start above it. A node with vernum 1 gives 2,
  // default_symver makes it 3, and a hidden version then becomes 0x8003.
  if (h->def_by_object) {
    const version_tree_node* node = h->version_info.script_node;
    uint32_t value = node != nullptr ? node->vernum + 1 : 1;
    if (info->default_symver) ++value;
    if (h->version_kind == elf_version_hidden) value |= elf_versym_hidden;
    return static_cast<uint16_t>(value);
  }
  const elf_verdef_rec* def = h->version_info.verdef;
  // Without a version definition, or with one from a library that carries one of these kind bits,
  // the symbol gets 0, the number for no version.
  if (def == nullptr || def->owner == nullptr ||
      (tav_elf_library_kind(def->owner) &
       (elf_lib_as_needed | elf_lib_from_dt_needed | elf_lib_no_dt_needed)) != 0)
    return 0;
  return static_cast<uint16_t>(def->export_ref + 1);
}

// The symbol's .dynsym entry, its .hash chain link and its version.
bool write_dynamic_symbol(elf_final_link_state* state, elf_link_sym* h, elf_symbol_rec sym) {
  tav_file* output = state->output;
  link_context* info = state->link;
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  const char* name = elf_link_sym_name(h);
  if (h->version_info.verdef == nullptr &&
      (link_is_not_executable(*info) || h->ref_by_shared || !h->def_by_object)) {
    // Only a name with text after its last @ counts as versioned: foo@@V2 is reported, a bare
    // trailing @ is not.
    const char* at = std::strrchr(name, '@');
    if (at != nullptr && at[1] != 0) {
      _tav_report_error(tav_tr("%pB: no symbol version section for versioned symbol `%s'"), output,
                        name);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
  }
  // The entry is written without an extended section index, so an index in the reserved range
  // cannot be expressed in .dynsym.
  if (elf_dynsym_shndx_reserved(sym.st_shndx)) return elf_link_report_too_many_sections(output);
  sym.st_name = h->dynstr_index;
  tav_sect* dynsym = table->dynsym_section;
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  uint64_t index = static_cast<uint64_t>(h->dyn_index);
  if (dynsym->mem_contents == nullptr || index >= dynsym->byte_size / cs->sym_size) {
    _tav_report_error(tav_tr("%pB: dynamic symbol `%s' lies outside .dynsym"), output, name);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  cs->symbol_out(output, &sym, dynsym->mem_contents + index * cs->sym_size, nullptr);

  // The section holds two count words, then the buckets, then one chain word per symbol. The new
  // symbol becomes the head of its bucket and its chain word takes the old head. With 3 buckets,
  // hash 7 and index 5, the bucket is word 2 + 7 % 3 = 3 and the chain word is 3 + 2 + 5 = 10. The
  // old head must be read before the bucket is overwritten.
  if (tav_sect* hash = state->hash_section) {
    uint64_t buckets = table->bucket_count;
    if (buckets == 0) {
      _tav_report_error(tav_tr("%pB: dynamic symbol hash table too small"), output);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    uint64_t old = 0;
    uint64_t bucket = 2 + h->dynsym_hash % buckets;
    if (!hash_word(output, hash, bucket, &old, false) ||
        !hash_word(output, hash, bucket, &index, true) ||
        !hash_word(output, hash, buckets + 2 + index, &old, true))
      return false;
  }
  tav_sect* versym = state->versym_section;
  if (versym != nullptr && versym->mem_contents != nullptr) {
    if (index >= versym->byte_size / 2) {
      _tav_report_error(tav_tr("%pB: dynamic symbol `%s' lies outside .kiv.version"), output, name);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    output->target->data_write_16(version_index(info, h), versym->mem_contents + index * 2);
  }
  return true;
}

}  // namespace

// The result is false in every case, so a caller can return the call directly.
bool elf_link_report_too_many_sections(tav_file* output) {
  _tav_report_error(tav_tr("%pB: too many sections: %d (>= %d)"), output,
                    static_cast<int>(output->section_total), 0xff00);
  tav_set_error(tav_err_section_not_representable);
  return false;
}

// Returning true moves on to the next symbol, also when this one is left out; failures go through
// fail. The steps depend on their order: reference checks, section and value, type and binding,
// the backend's finishing, .dynsym, and .symtab last.
bool elf_link_output_extsym(link_sym* raw, void* data) {
  auto* pass = static_cast<elf_output_sym_pass*>(data);
  elf_final_link_state* state = pass->state;
  link_context* info = state->link;
  tav_file* output = state->output;
  auto* h = reinterpret_cast<elf_link_sym*>(raw);
  // A warning entry only wraps the real symbol, so the work goes on with its target.
  if (h->root.sym_kind == link_sym_kind::warning)
    h = reinterpret_cast<elf_link_sym*>(h->root.link_target);
  if (h->root.sym_kind == link_sym_kind::new_entry) return true;
  // Each symbol is handled only in the pass that matches its made_local flag. ELF requires local
  // symbols to precede the others in .symtab.
  if (pass->local_pass != (h->made_local != 0)) return true;

  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  elf_link_sym_table* table = elf_link_table_of(info);
  const char* name = elf_link_sym_name(h);

  // An undefined symbol that a shared library refers to is reported unless the backend accepts it,
  // the policy ignores it or a versioned definition satisfies it. When no object refers to it, the
  // library is named as the place of the reference.
  if (h->root.sym_kind == link_sym_kind::undefined &&
      !(backend->undefined_symbol_ok != nullptr && backend->undefined_symbol_ok(h)) &&
      h->ref_by_shared && (!h->ref_by_object || info->gc_sections) &&
      info->unresolved_in_shared_libs != unresolved_policy::ignore) {
    bool version_failed = false;
    bool satisfied =
        table != nullptr && elf_link_check_versioned_symbol(info, backend, h, &version_failed);
    if (version_failed) return fail(pass);
    if (!satisfied)
      info->notify_ops->undefined_reference(
          info, name, h->ref_by_object ? nullptr : h->root.ref_file, nullptr, 0,
          info->unresolved_in_shared_libs == unresolved_policy::error);
  }
  if (h->out_index == elf_out_index_discarded) return true;

  // In an executable, a shared library cannot bind to a definition that was made local, so a
  // strong reference from one is an error unless another library's version satisfies it.
  if (!link_is_not_executable(*info) && h->made_local && h->ref_by_shared && h->def_by_object &&
      h->strong_ref_by_shared && !h->had_shared_def) {
    bool version_failed = false;
    bool satisfied =
        table != nullptr && elf_link_check_versioned_symbol(info, backend, h, &version_failed);
    if (version_failed) return fail(pass);
    if (!satisfied) {
      uint8_t visibility = elf_visibility(h->elf_other);
      const char* format = visibility == STV_INTERNAL || visibility == STV_HIDDEN
                               ? visibility_message(visibility, true)
                               : visibility_message(STV_DEFAULT, true);
      _tav_report_error(tav_tr(format), output, name, defining_file(output, h));
      tav_set_error(tav_err_bad_input_value);
      return fail(pass);
    }
  }

  bool strip = stripped(info, h);
  // A stripped symbol still goes on if it is dynamic, forced local or an IFUNC, because the
  // dynamic tables or the backend may need it. The later strip test keeps it out of .symtab.
  if (strip && h->dyn_index == -1 && h->elf_type != STT_KIV_IFUNC && !h->made_local) return true;

  const bool relocatable = link_is_relocatable(*info);
  elf_symbol_rec sym{};
  sym.st_size = h->sym_size;
  sym.st_other = h->elf_other;
  // Stays the undefined section unless a case below replaces it; the test after the .dynsym step
  // relies on that.
  tav_sect* input_sec = tav_und_section;
  switch (h->root.sym_kind) {
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak:
      sym.st_shndx = SHN_UNDEF;
      break;
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak: {
      tav_sect* sect = h->root.def_section;
      tav_sect* out = sect->out_section;
      if (out == nullptr) {
        // Only a library's sections stay out of the output; an object's
        // symbol there names a section that the file made up (a reserved
        // index that no object may use).
        if (sect->holder_file != nullptr && (sect->holder_file->file_flags & ff_dynamic) == 0) {
          _tav_report_error(tav_tr("%pB: symbol `%s' is defined in section `%pA', which has no "
                                   "place in the output"),
                            sect->holder_file, name, sect);
          tav_set_error(tav_err_bad_input_value);
          return fail(pass);
        }
        sym.st_shndx = SHN_UNDEF;
        break;
      }
      input_sec = sect;
      sym.st_shndx = tav_elf_index_of_section(output, out);
      if (sym.st_shndx == elf_no_section_index) {
        _tav_report_error(tav_tr("%pB: could not find output section %pA for input section %pA"),
                          output, out, sect);
        tav_set_error(tav_err_section_not_representable);
        return fail(pass);
      }
      // With def_value 0x10, out_offset 0x200 and an output section at 0x401000, the value is
      // 0x401210. A relocatable link keeps it relative to the section, 0x210.
      sym.st_value = h->root.def_value + sect->out_offset + (relocatable ? 0 : out->vaddr);
      // A TLS symbol's value in a final link is its offset from the start of the TLS section, not
      // an address.
      if (h->elf_type == STT_TLS && table != nullptr && table->tls_section != nullptr &&
          !relocatable)
        sym.st_value -= table->tls_section->vaddr;
      break;
    }
    case link_sym_kind::common:
      input_sec = h->root.common_info->common_section;
      sym.st_shndx = backend->common_section_index != nullptr
                         ? backend->common_section_index(input_sec)
                         : elf_link_default_common_index(input_sec);
      // For a common symbol st_value holds the alignment: power 4 gives 16. The cap of 63 keeps
      // the shift within 64 bits.
      sym.st_value = uint64_t{1} << std::min(h->root.common_info->align_power, 63u);
      break;
    // An indirect entry only points to another entry, so nothing is written under its name.
    case link_sym_kind::indirect:
      return true;
    default:
      _tav_fatal_internal_error("tav/elflink/elf_link_output_syms", __LINE__,
                                "elf_link_output_extsym");
  }

  uint8_t type = h->elf_type;
  if (type == STT_OBJECT || type == STT_COMMON) {
    if (h->root.sym_kind == link_sym_kind::common) {
      type = converted_common_type(info, type);
    } else if (elf_is_defined(h)) {
      bool common_def = backend->is_common_definition != nullptr
                            ? backend->is_common_definition(&sym)
                            : elf_link_default_is_common(&sym);
      // A definition that has been given a place in an ordinary section is data, so a common type
      // becomes STT_OBJECT.
      type = common_def ? converted_common_type(info, type) : STT_OBJECT;
    }
  }
  uint8_t bind;
  // Being made local outranks any other binding, and visibility has no meaning for a local symbol,
  // so its bits are cleared.
  if (h->made_local) {
    bind = STB_LOCAL;
    sym.st_other &= static_cast<uint8_t>(~elf_visibility_mask);
  } else if (h->unique_binding && h->def_by_object) {
    bind = STB_KIV_UNIQUE;
  } else if (h->root.sym_kind == link_sym_kind::undefined_weak ||
             h->root.sym_kind == link_sym_kind::defined_weak) {
    bind = STB_WEAK;
  } else {
    bind = STB_GLOBAL;
  }
  sym.st_info = elf_st_info(bind, type);
  sym.st_target = h->target_bits;

  // The backend finishes an IFUNC that an object defines in any final link, even one without
  // dynamic sections. Other symbols need the dynamic sections made and must be dynamic or, in
  // position-independent output, forced local. The hook gets the record itself, so it has to run
  // before the record is tested and written below.
  bool finish = (type == STT_KIV_IFUNC && h->def_by_object && !relocatable) ||
                ((h->dyn_index != -1 || h->made_local) &&
                 (!h->made_local ||
                  (link_is_pic(*info) && (elf_visibility(h->elf_other) == STV_DEFAULT ||
                                          h->root.sym_kind != link_sym_kind::undefined_weak))) &&
                 table != nullptr && table->dyn_made);
  if (finish && backend->complete_dynamic_symbol != nullptr &&
      !backend->complete_dynamic_symbol(output, info, h, &sym))
    return fail(pass);

  // The binding of an undefined symbol follows the objects' references: global if one of them is
  // strong, else weak. An IFUNC becomes a plain function here, since its resolver is not in this
  // output.
  if (sym.st_shndx == SHN_UNDEF && h->ref_by_object &&
      (elf_st_bind(sym.st_info) == STB_GLOBAL || elf_st_bind(sym.st_info) == STB_WEAK)) {
    uint8_t t = elf_st_type(sym.st_info);
    if (t == STT_KIV_IFUNC) t = STT_FUNC;
    sym.st_info = elf_st_info(h->strong_ref_by_object ? STB_GLOBAL : STB_WEAK, t);
  }
  // The size belongs to the library's definition, which may change without this output being
  // linked again.
  if (sym.st_shndx == SHN_UNDEF && h->def_by_shared && !h->def_by_object) sym.st_size = 0;

  uint8_t visibility = elf_visibility(sym.st_other);
  // Non-default visibility demands a definition within the output, so an undefined symbol is an
  // error here. Weak references and relocatable links are exempt.
  if (!relocatable && visibility != STV_DEFAULT && elf_st_bind(sym.st_info) != STB_WEAK &&
      h->root.sym_kind == link_sym_kind::undefined && !h->def_by_object) {
    _tav_report_error(tav_tr(visibility_message(visibility, false)), output, name);
    tav_set_error(tav_err_bad_input_value);
    return fail(pass);
  }

  if (table != nullptr && table->dynsym_section != nullptr && h->dyn_index != -1 &&
      table->dyn_made) {
    if (!write_dynamic_symbol(state, h, sym)) return fail(pass);
  } else if (!relocatable && input_sec == tav_und_section && h->out_index != elf_out_index_needed &&
             !(h->gc_kept && elf_st_bind(sym.st_info) == STB_GLOBAL)) {
    // An undefined symbol that only .symtab would hold goes.
    return true;
  }
  // The dynamic entry, if there is one, has been written by now; only .symtab is skipped.
  if (strip || (input_sec != nullptr && (input_sec->sect_flags & sf_exclude) != 0)) return true;

  // An unnamed STT_FILE symbol goes in once before the first forced-local symbol, so that these
  // are not taken for locals of the last input file named before them.
  if (pass->local_pass && !pass->file_sym_done && state->file_sym_count != 0) {
    elf_symbol_rec file_sym{};
    file_sym.st_info = elf_st_info(STB_LOCAL, STT_FILE);
    file_sym.st_shndx = SHN_ABS;
    if (elf_link_stage_symbol(state, nullptr, &file_sym, tav_und_section, nullptr) == 0)
      return fail(pass);
    pass->file_sym_done = true;
  }

  // Read after the file symbol is staged and before this one is, since staging advances the total;
  // the old total is this symbol's index.
  uint32_t before = output->symbol_total;
  switch (elf_link_stage_symbol(state, name, &sym, input_sec, h)) {
    case 0:
      return fail(pass);
    case 1:
      h->out_index = static_cast<int32_t>(before);
      break;
    default:
      // The backend may drop a symbol, but not one whose index a relocation is waiting for.
      if (h->out_index == elf_out_index_needed)
        _tav_fatal_internal_error("tav/elflink/elf_link_output_syms", __LINE__,
                                  "elf_link_output_extsym");
      break;
  }
  return true;
}
