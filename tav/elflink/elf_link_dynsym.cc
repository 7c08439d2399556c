// Dynamic symbols: entering one into `.dynsym`, the final numbering, and
// the sizing of `.dynsym`, `.kiv.version`, the hash sections and `.dynstr`
// once layout has mapped the sections.
#include <cstring>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

// ---------------------------------------------------------------------------
// Helpers of the sizing steps.

tav_sect* elf_link_holder_section(const elf_link_sym_table* table, const char* name) {
  // A missing holder and a missing section end the same way: an assertion is reported and null
  // comes back, so a caller still has to test the result before it touches the section.
  tav_sect* sect = table->dyn_holder != nullptr
                       ? tav_find_linker_made_section(table->dyn_holder, name)
                       : nullptr;
  if (sect == nullptr) _tav_report_assertion("tav/elflink/elf_link_dynsym", __LINE__);
  return sect;
}

// The bytes come zeroed from the holder's own allocation, so a slot that is not filled later reads
// as zero. Contents and size change only once the allocation has worked; on failure the section
// stays as it was.
bool elf_link_give_contents(tav_file* holder, tav_sect* sect, uint64_t size) {
  auto* bytes = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, size));
  if (bytes == nullptr) return false;
  sect->mem_contents = bytes;
  sect->byte_size = size;
  return true;
}

// `width` counts bytes. The wider stores go through the file's target vector, which decides the
// byte order. A value too large for one byte loses its high bits, and a width other than 1, 2, 4
// or 8 writes nothing and gives false.
bool elf_link_put_word(const tav_file* file, uint32_t width, uint64_t value, uint8_t* at) {
  const target_vector* t = file->target;
  switch (width) {
    case 1: *at = static_cast<uint8_t>(value); return true;
    case 2: t->data_write_16(value, at); return true;
    case 4: t->data_write_32(value, at); return true;
    case 8: t->data_write_64(value, at); return true;
    default: return false;
  }
}

namespace {

// The name before its "@", as a heap copy; none when it has no "@".
struct unversioned_name {
  // Cuts at the first "@", so `foo@V1` and `foo@@V1` both become `foo`. `copy` stays null both for
  // a plain name and after a failed allocation, which is why `ok` has to be asked before `text`.
  explicit unversioned_name(const char* name) : full(name) {
    const char* at = std::strchr(name, '@');
    if (at == nullptr) return;
    const size_t length = static_cast<size_t>(at - name);
    copy.reset(static_cast<char*>(tav_checked_malloc(length + 1)));
    if (copy == nullptr) return;
    std::memcpy(copy.get(), name, length);
    copy.get()[length] = '\0';
  }
  bool versioned() const { return std::strchr(full, '@') != nullptr; }
  // False when the copy could not be made.
  bool ok() const { return !versioned() || copy != nullptr; }
  // After a failed copy this would hand out the name with its version still on it. A cut name
  // belongs to this object and dies with it.
  const char* text() const { return copy != nullptr ? copy.get() : full; }

  const char* full;
  tav_heap_ptr<char> copy;
};

}  // namespace

// Hashes the name in the form `.dynstr` gives it, without the version. False means only that the
// copy failed, and then `value` is not set.
bool elf_link_unversioned_hash(const elf_link_sym* entry, uint32_t (*hash)(const char*),
                               uint32_t* value) {
  const char* name = elf_link_sym_name(entry);
  // The recorded version kind decides, not the spelling: an entry of another kind is hashed whole,
  // even if its name holds an "@".
  if (entry->version_kind != elf_version_default && entry->version_kind != elf_version_hidden) {
    *value = hash(name);
    return true;
  }
  unversioned_name base(name);
  if (!base.ok()) return false;
  *value = hash(base.text());
  return true;
}

// ---------------------------------------------------------------------------
// Entering and numbering.

bool elf_link_enter_dynsym(link_context* info, elf_link_sym* entry) {
  // An index of -1 marks an entry outside `.dynsym`; any other value makes a repeated call
  // harmless, so callers need not test first.
  if (entry->dyn_index != -1) return true;
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  // A hidden or internal definition cannot be seen from outside, so it normally gets no index. The
  // call still gives true, so success alone does not prove that `dyn_index` is set. With
  // `section_dynsyms` it does get a number, and renumbering places it among the locals.
  if (elf_visibility_is_local(entry->elf_other) && !elf_is_undefined(entry)) {
    entry->made_local = 1;
    if (!table->section_dynsyms) return true;
  }
  // Tested before the cast, because `dyn_index` is a signed 32-bit field and a larger count would
  // turn negative.
  if (table->dynsym_count >= INT32_MAX) {
    tav_set_error(tav_err_too_large);
    return false;
  }
  // A provisional number in order of entry; `elf_link_renumber_dynsyms` replaces it once local and
  // global symbols are known.
  entry->dyn_index = static_cast<int32_t>(table->dynsym_count++);
  if (table->dynstr_builder == nullptr) {
    table->dynstr_builder = strtab_builder_create();
    if (table->dynstr_builder == nullptr) return false;
  }
  unversioned_name base(elf_link_sym_name(entry));
  if (!base.ok()) return false;
  // Names of the table outlive the builder and come with the hash their
  // entry keeps; a cut copy does neither.
  const uint32_t index =
      base.copy == nullptr
          ? strtab_builder_intern_hashed(table->dynstr_builder, base.full,
                                         entry->root.root.hash_value, false)
          : strtab_builder_intern(table->dynstr_builder, base.text(), true);
  if (index == strtab_no_index) return false;
  entry->dynstr_index = index;
  return true;
}

// Walk callback: in a position-independent executable an undefined weak symbol without an index is
// entered. Other entries pass through unchanged with true.
bool elf_link_pie_undefweak_dynsym(link_sym* raw, void* data) {
  auto* info = static_cast<link_context*>(data);
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  if (link_is_pie(*info) && elf_kind(entry) == link_sym_kind::undefined_weak &&
      entry->dyn_index == -1)
    return elf_link_enter_dynsym(info, entry);
  return true;
}

bool elf_link_is_dynamic_symbol(const elf_link_sym* entry, const link_context* info,
                                bool not_local_protected) {
  if (entry == nullptr || entry->dyn_index == -1 || entry->made_local) return false;
  const uint8_t visibility = elf_visibility(entry->elf_other);
  if (visibility == STV_INTERNAL || visibility == STV_HIDDEN) return false;
  // A protected symbol binds inside the output, except a function when the caller passes
  // `not_local_protected`.
  bool binds_locally = visibility == STV_PROTECTED &&
                       !(not_local_protected &&
                         elf_type_is_function(elf_link_output_backend(info), entry->elf_type));
  // Without a definition from an object file the symbol has to be found at run time, whatever was
  // decided about protection above.
  if (!entry->def_by_object && !elf_is_common_definition(entry)) return true;
  // An ordinary function defined by an object is dynamic in a shared library, but not in an
  // executable, where its own definition is used.
  if (!link_is_not_executable(*info) || elf_link_binds_symbolically(entry, info))
    binds_locally = true;
  return !binds_locally;
}

namespace {

// `count` is the last number given out, so numbering by pre-increment starts at 1 and leaves 0 to
// the null symbol.
struct renumber_walk {
  uint64_t count;
  // The entries not made local, in walk order: they are numbered after the
  // local ones, so one walk serves both.
  std::vector<elf_link_sym*> others;
};

bool renumber_entry(link_sym* raw, void* data) {
  auto* walk = static_cast<renumber_walk*>(data);
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  if (entry->dyn_index == -1) return true;
  if (entry->made_local != 0)
    entry->dyn_index = static_cast<int32_t>(++walk->count);
  else
    walk->others.push_back(entry);
  return true;
}

bool section_gets_dynsym(tav_file* output, link_context* info, const elf_link_sym_table* table,
                         tav_sect* sect) {
  if ((sect->sect_flags & (sf_alloc | sf_exclude)) != sf_alloc || !table->has_dyn_relocs)
    return false;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  return backend->skip_section_dynsym == nullptr ||
         !backend->skip_section_dynsym(output, info, sect);
}

}  // namespace

// ELF wants local symbols ahead of global ones. The order is section symbols, entries made local,
// the separate local list, then the rest. With 2 sections, 1 entry made local, 1 listed local and
// 3 others, the numbers are 1-2, 3, 4 and 5-7; `local_dynsym_count` is 4 and `dynsym_count` is 8.
uint64_t elf_link_renumber_dynsyms(tav_file* output, link_context* info, uint64_t* section_syms) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  renumber_walk walk{.count = 0, .others = {}};
  if (link_is_pic(*info) || table->section_dynsyms) {
    for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect) {
      const bool gets_one = section_gets_dynsym(output, info, table, s);
      if (gets_one) ++walk.count;
      // With a null `section_syms` the sections are still counted, so later numbers come out the
      // same, but their stored indices are left alone.
      if (section_syms != nullptr)
        elf_section_data_of(s)->dyn_index = gets_one ? static_cast<int32_t>(walk.count) : 0;
    }
  }
  if (section_syms != nullptr) *section_syms = walk.count;

  tav_link_hash_walk(info->link_table, renumber_entry, &walk);
  for (local_dynsym_entry* e = table->local_dynsyms; e != nullptr; e = e->next)
    e->dyn_index = static_cast<int64_t>(++walk.count);
  table->local_dynsym_count = walk.count;
  for (elf_link_sym* entry : walk.others) entry->dyn_index = static_cast<int32_t>(++walk.count);
  table->dynsym_count = walk.count + 1;
  return table->dynsym_count;
}

// ---------------------------------------------------------------------------
// Sizing.

bool tav_elf_size_dynsym_hash_dynstr(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  if (backend->pick_index_sections != nullptr) backend->pick_index_sections(output, info);
  // Some backends need the numbering even in a link without dynamic sections; those leave right
  // after it, before anything is sized.
  if (!table->dyn_made && (backend->backend_flag_bits & elf_flag_always_renumber_dynsyms) == 0)
    return true;
  uint64_t section_syms = 0;
  elf_link_renumber_dynsyms(output, info, &section_syms);
  if (!table->dyn_made) return true;

  tav_file* holder = table->dyn_holder;
  tav_sect* versym = elf_link_holder_section(table, ".kiv.version");
  if (versym == nullptr) return false;
  // Each symbol, the null one included, takes a two-byte version: 8 symbols need 16 bytes. The
  // tag's 0 holds the place until `elf_link_fill_dynamic` stores the address. An excluded section
  // gets neither contents nor tag.
  if ((versym->sect_flags & sf_exclude) == 0) {
    if (!elf_link_give_contents(holder, versym, table->dynsym_count * 2) ||
        !elf_link_append_dynamic_tag(info, DT_VERSYM, 0))
      return false;
  }

  if (table->dynsym_section == nullptr) {
    _tav_report_assertion("tav/elflink/elf_link_dynsym", __LINE__);
    return false;
  }
  const uint64_t sym_size = backend->class_sizes->sym_size;
  if (!elf_link_give_contents(holder, table->dynsym_section, table->dynsym_count * sym_size))
    return false;

  // The two styles are separate bits, so one link can build both hash sections.
  table->bucket_count = 0;
  if ((info->hash_style & hash_style_sysv) != 0 && !elf_link_build_sysv_hash(output, info))
    return false;
  if ((info->hash_style & hash_style_kiv) != 0 && !elf_link_build_kiv_hash(output, info))
    return false;
  if (!elf_link_finish_dynstr(output, info)) return false;

  // The closing DT_NULL and the spare ones.
  const uint32_t spare = info->spare_dynamic_tags > 0 ? info->spare_dynamic_tags : 0;
  // `elf_link_fill_dynamic` may turn a DT_NULL into the relative relocation count, but not one in
  // the last slot. Five spare tags give six DT_NULL entries, so one can be used and the list still
  // ends properly.
  return elf_link_append_dynamic_tags(info, DT_NULL, 0, spare + 1);
}
