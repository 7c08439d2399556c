// Queries and setters that read or change the ELF back end of a target.
#include <cstring>

#include "tav/compress.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/targets.h"
#include "tav/tav.h"

namespace {

const target_vector* family_set(const char* target_name, uint64_t elf_backend_hooks::*field,
                                uint64_t value) {
  const target_vector* target = tav_lookup_target_name(target_name);
  if (target != nullptr) elf_family_store_page(target, field, value);
  return target;
}

// Targets that are not ELF yet known to sign-extend their addresses.
constexpr const char* sign_extending_names[] = {
    "coff-go32",
    "pe-i386",
    "pei-i386",
    "pe-x86-64",
    "pei-x86-64",
    "pe-arm-wince-little",
    "pei-arm-wince-little",
    "aixcoff-rs6000",
    "aix5coff64-rs6000",
};

}  // namespace

elf_backend_hooks* tav_elf_backend_of(const target_vector* target) {
  if (target == nullptr || target->family != tav_flavour_elf) return nullptr;
  return target->format_data;
}

const elf_backend_hooks* tav_elf_file_backend(const tav_file* file) {
  return tav_elf_backend_of(file->target);
}

void elf_family_store_page(const target_vector* start, uint64_t elf_backend_hooks::*field,
                           uint64_t value) {
  for (const target_vector* v = start; v != nullptr; v = tav_next_in_family(start, v)) {
    if (elf_backend_hooks* backend = tav_elf_backend_of(v)) backend->*field = value;
  }
}

uint64_t tav_target_max_page_size(const char* target_name) {
  const elf_backend_hooks* backend = tav_elf_backend_of(tav_lookup_target_name(target_name));
  return backend == nullptr ? 0 : backend->largest_page_size;
}

uint64_t tav_target_common_page_size(const char* target_name, bool relro) {
  const elf_backend_hooks* backend = tav_elf_backend_of(tav_lookup_target_name(target_name));
  if (backend == nullptr) return 0;
  return relro ? backend->relro_page_size : backend->common_page_size;
}

const target_vector* tav_target_family_set_max_page(const char* target_name, uint64_t size) {
  return family_set(target_name, &elf_backend_hooks::largest_page_size, size);
}

const target_vector* tav_target_family_set_common_page(const char* target_name, uint64_t size) {
  return family_set(target_name, &elf_backend_hooks::common_page_size, size);
}

int tav_sign_extends_addresses(const tav_file* file) {
  const target_vector* target = file->target;
  if (const elf_backend_hooks* backend = tav_elf_backend_of(target))
    return (backend->backend_flag_bits & elf_flag_sign_extend_vma) != 0 ? 1 : 0;
  const char* name = target->target_name;
  for (const char* listed : sign_extending_names)
    if (std::strcmp(name, listed) == 0) return 1;
  if (std::strncmp(name, "mach-o", 6) == 0) return 1;
  tav_set_error(tav_err_format_mismatch);
  return -1;
}

// No ECOFF or ELF file keeps its per-format data yet, and every other file
// has no small-data size and no gp value: they give 0 and stay as they are.
uint32_t tav_fetch_gp_size(const tav_file*) { return 0; }

void tav_store_gp_size(tav_file*, uint32_t) {}

uint64_t _tav_fetch_gp_value(const tav_file*) { return 0; }

void _tav_set_gp_value(tav_file* file, uint64_t) {
  if (file == nullptr) _tav_fatal_internal_error("tav/tav", 1633, "_tav_set_gp_value");
}

uint32_t tav_compression_header_size(tav_file* file, tav_sect* sect) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (backend == nullptr) return 0;
  if (sect != nullptr) {
    const elf_section_data* esd = elf_section_data_of(sect);
    if (esd == nullptr || (esd->own_header.sh_flags & SHF_COMPRESSED) == 0) return 0;
  } else if ((file->file_flags & ff_elf_compress_header) == 0) {
    return 0;
  }
  return backend->class_sizes->elf_class_code == ELFCLASS64 ? elf64_compression_header_size
                                                            : elf32_compression_header_size;
}
