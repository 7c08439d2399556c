// The add-symbols step of the generic ELF vectors.
#include "tav/elflink/elf_generic_records.h"

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/section/section.h"

namespace {

// The generic recipe changes nothing: a section whose relocations it would
// apply cannot be linked. Each such section is reported.
struct reloc_check {
  const char* message;
  bool failed;
};

void report_generic_relocs(tav_file* file, tav_sect* sect, void* data) {
  auto* check = static_cast<reloc_check*>(data);
  if ((sect->sect_flags & sf_relocs) == 0) return;
  _tav_report_error(check->message, file, static_cast<int>(elf_tdata(file)->ehdr.e_machine));
  tav_set_error(tav_err_format_mismatch);
  check->failed = true;
}

bool generic_add_symbols(tav_file* file, link_context* info, const char* message) {
  reloc_check check{message, false};
  tav_map_over_sections(file, report_generic_relocs, &check);
  return !check.failed && elf_link_add_object_symbols(file, info);
}

}  // namespace

bool _tav_elf32_generic_add_symbols(tav_file* file, link_context* info) {
  return generic_add_symbols(file, info, tav_tr("%pB: relocations in generic ELF (EM: %d)"));
}
bool _tav_elf64_generic_add_symbols(tav_file* file, link_context* info) {
  return generic_add_symbols(file, info, tav_tr("%pB: Relocations in generic ELF (EM: %d)"));
}
