// Needed names and library classes of shared libraries: what the emulation
// reads and sets while it searches for needed libraries.
#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/targets.h"

namespace {

// The ELF data of an ELF object; none for any other file.
elf_file_data* elf_object_data(const tav_file* file) {
  if (file->target == nullptr || file->target->family != tav_flavour_elf ||
      file->kind != tav_kind_object)
    return nullptr;
  return elf_tdata(file);
}

}  // namespace

void tav_elf_record_needed_name(tav_file* file, const char* name) {
  if (elf_file_data* data = elf_object_data(file)) data->needed_name = name;
}

const char* tav_elf_needed_name_of(const tav_file* file) {
  const elf_file_data* data = elf_object_data(file);
  return data != nullptr ? data->needed_name : nullptr;
}

uint32_t tav_elf_library_kind(const tav_file* file) {
  const elf_file_data* data = elf_object_data(file);
  return data != nullptr ? data->library_kind : 0;
}

void tav_elf_set_library_kind(tav_file* file, uint32_t lib_class) {
  if (elf_file_data* data = elf_object_data(file)) data->library_kind = lib_class & 0xf;
}

needed_entry* elf_link_get_needed_list(tav_file*, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  return table != nullptr ? table->needed_list : nullptr;
}
