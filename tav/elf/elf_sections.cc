#include "tav/elf/elf_sections.h"

#include "tav/elf/elf_file_data.h"

tav_sect* tav_elf_section_of_index(tav_file* file, uint32_t index) {
  const elf_file_data* data = elf_tdata(file);
  if (data->section_headers == nullptr || index >= data->section_count) return nullptr;
  return data->section_headers[index]->section;
}
