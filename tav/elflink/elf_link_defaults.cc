// The back-end operations that every ELF back end of this system takes from
// the ELF linker unless it has its own.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"

// Supplies stock answers for back-end hooks, from target compatibility to the section symbols of
// the dynamic table. The section hooks depend on each other through the link table: a pick
// function stores the index sections, and elf_link_default_omit_section_dynsym from then on keeps
// just those and the TLS section. Until text_index_section is set, that test goes by the
// linker-made sections of dyn_holder instead, so its answers can change once a pick has run.
bool elf_link_same_reloc_hook(const target_vector* input, const target_vector* output) {
  return input == output;
}

bool elf_link_backends_compatible(const target_vector* a, const target_vector* b) {
  if (a == b) return true;
  const elf_backend_hooks* first = tav_elf_backend_of(a);
  const elf_backend_hooks* second = tav_elf_backend_of(b);
  if (first == nullptr || second == nullptr || first->arch != second->arch) return false;
  // Different targets of one architecture match only if they share the very same hook function;
  // what the hooks would answer is not asked.
  return first->relocs_compatible == second->relocs_compatible;
}

bool elf_link_hook_true(tav_file*, link_context*) { return true; }

bool elf_link_default_notice_needed(tav_file* input, link_context* info, int action) {
  // The action travels in the argument used for a symbol value, with null for the entries and the
  // section, so a callback must be ready for those nulls.
  return info->notify_ops->symbol_noticed(info, nullptr, nullptr, input, nullptr,
                                          static_cast<uint64_t>(action), 0);
}

bool elf_link_default_is_common(const elf_symbol_rec* sym) { return sym->st_shndx == SHN_COMMON; }

uint32_t elf_link_default_common_index(tav_sect*) { return SHN_COMMON; }

tav_sect* elf_link_default_common_section(tav_sect*) { return tav_com_section; }

bool elf_link_default_hash_test(elf_link_sym* entry) {
  if (entry->made_local || elf_is_undefined(entry)) return false;
  // A definition whose section has no output section has no place in the output, so it is kept out
  // of the hash table.
  if (elf_is_defined(entry) && entry->root.def_section->out_section == nullptr) return false;
  return true;
}

uint32_t elf_link_default_got_entry_size(tav_file* file) { return tav_file_class_bits(file) / 8; }

// True means that the section gets no dynamic symbol. Without an ELF link table everything is
// omitted.
bool elf_link_default_omit_section_dynsym(link_context* info, tav_sect* sect) {
  const elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  if (sect == table->tls_section) return false;
  if (table->text_index_section != nullptr)
    return sect != table->text_index_section && sect != table->data_index_section;
  if (table->dyn_holder == nullptr) return true;
  // Before any pick, a section is kept only if dyn_holder has a linker-made section of the same
  // name that was placed in it.
  tav_sect* made = tav_find_linker_made_section(table->dyn_holder, sect->sect_name);
  return made == nullptr || made->out_section != sect;
}

bool elf_link_default_skip_section_dynsym(tav_file*, link_context* info, tav_sect* sect) {
  const elf_section_data* data = elf_section_data_of(sect);
  // A section without ELF data, or with its type not yet set, counts as SHT_NULL and goes on to
  // the omit test instead of being skipped.
  uint32_t type = data != nullptr ? data->own_header.sh_type : SHT_NULL;
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  return elf_link_default_omit_section_dynsym(info, sect);
}

void elf_link_pick_index_section(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return;
  for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect) {
    const elf_section_data* data = elf_section_data_of(s);
    uint32_t type = data != nullptr ? data->own_header.sh_type : SHT_NULL;
    // One masked comparison demands sf_alloc set and sf_exclude clear.
    if ((s->sect_flags & (sf_alloc | sf_exclude)) != sf_alloc ||
        (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) ||
        elf_link_default_omit_section_dynsym(info, s))
      continue;
    // The first fitting section wins and data_index_section is not touched. If none fits, the
    // field keeps its earlier value.
    table->text_index_section = s;
    return;
  }
}

// Takes the first writable and the first read-only allocated section, whatever their ELF types,
// and stops once it has both.
void elf_link_pick_index_sections_by_access(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return;
  tav_sect* writable = nullptr;
  tav_sect* read_only = nullptr;
  for (tav_sect* s = output->first_section;
       s != nullptr && (writable == nullptr || read_only == nullptr); s = s->next_sect) {
    if ((s->sect_flags & (sf_alloc | sf_exclude)) != sf_alloc) continue;
    // A reference to the pointer for this kind of access, so the assignment below fills the right
    // one and later sections of that kind don't replace it.
    tav_sect*& slot = (s->sect_flags & sf_read_only) != 0 ? read_only : writable;
    if (slot == nullptr) slot = s;
  }
  table->data_index_section = writable;
  // Without a read-only section both fields name the writable one; with no allocated section both
  // become null.
  table->text_index_section = read_only != nullptr ? read_only : writable;
}
