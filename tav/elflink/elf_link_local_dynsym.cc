// Local symbols of an input that get an entry of their own in `.dynsym`.
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"

// Returns 1 when the symbol is recorded or already was, 2 when its section is absent or discarded
// and it gets no entry, and 0 on failure. A record is identified by its input and symbol index
// together, and elf_link_local_dynsym_index later searches the same list with that pair.
int elf_link_record_local_dynsym(link_context* info, tav_file* input, uint64_t index) {
  elf_link_sym_table* table = elf_link_table_of(info);
  elf_file_data* data = tav_elf_file_data(input);
  if (table == nullptr || data == nullptr) return 0;
  for (const local_dynsym_entry* e = table->local_dynsyms; e != nullptr; e = e->next)
    if (e->input == input && e->sym_index == index) return 1;

  elf_symbol_rec sym{};
  if (tav_elf_get_elf_syms(input, &data->symtab_hdr, 1, index, &sym, nullptr, nullptr) == nullptr)
    return 0;
  tav_sect* sect = tav_elf_section_of_index(input, sym.st_shndx);
  if (sect == nullptr || elf_section_discarded(sect)) return 2;

  if (table->dynstr_builder == nullptr) {
    table->dynstr_builder = strtab_builder_create();
    if (table->dynstr_builder == nullptr) return 0;
  }
  const char* name = tav_elf_name_of_symbol(input, &data->symtab_hdr, &sym, nullptr);
  // The builder outlives the input's string table.
  const uint32_t name_index = strtab_builder_intern(table->dynstr_builder, name, true);
  if (name_index == strtab_no_index) return 0;
  auto* entry =
      static_cast<local_dynsym_entry*>(tav_file_alloc(input, sizeof(local_dynsym_entry)));
  if (entry == nullptr) return 0;
  sym.st_name = name_index;
  // The type is kept but the binding is forced to local: a global function with st_info 0x12 is
  // stored as 0x02.
  sym.st_info = elf_st_info(STB_LOCAL, elf_st_type(sym.st_info));
  *entry = {.next = table->local_dynsyms,
            .input = input,
            .sym_index = index,
            .dyn_index = -1,
            .sym = sym};
  // Linking and counting come after the last step that can fail, so a 0 return leaves the list and
  // dynsym_count unchanged.
  table->local_dynsyms = entry;
  ++table->dynsym_count;
  return 1;
}

// A result of -1 can also mean that the symbol is recorded but its dyn_index still holds the
// initial -1.
int64_t elf_link_local_dynsym_index(link_context* info, const tav_file* input, uint64_t index) {
  const elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return -1;
  for (const local_dynsym_entry* e = table->local_dynsyms; e != nullptr; e = e->next)
    if (e->input == input && e->sym_index == index) return e->dyn_index;
  return -1;
}
