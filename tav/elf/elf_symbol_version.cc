// The version text of a symbol read from a dynamic symbol table.
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_versions.h"

namespace {

// The name that the requirements give version `number`: the last
// requirement with such an entry decides, its first such entry names it.
const char* requirement_name(const elf_file_data* data, uint32_t number) {
  const char* found = "";
  for (const elf_verref_rec* r = data->verref_list; r != nullptr; r = r->next) {
    for (const elf_vernaux_rec* e = r->entries; e != nullptr; e = e->next) {
      if (e->vna_other == number) {
        found = e->name;
        break;
      }
    }
  }
  return found;
}

}  // namespace

const char* _tav_elf_symbol_version_text(tav_file* file, tav_sym* sym, bool* hidden) {
  const elf_file_data* data = elf_tdata(file);
  if (data->versym_index == 0 || (data->verdef_index == 0 && data->verref_index == 0))
    return nullptr;
  const uint16_t version = reinterpret_cast<const elf_canon_symbol*>(sym)->version;
  *hidden = (version & elf_versym_hidden) != 0;
  const uint32_t number = version & elf_versym_number_mask;
  if (number == 0) return "";
  if (number == 1 && (data->verdef_count == 0 || data->verdef_table[0].vd_flags == elf_verdef_base))
    return "Base";
  // A version that no definition record filled (a gap in the numbers, or a
  // requirement's number in a table made with a default version) is looked
  // for among the requirements.
  if (number <= data->verdef_count && data->verdef_table[number - 1].name != nullptr)
    return data->verdef_table[number - 1].name;
  return requirement_name(data, number);
}
