// Queries and setters that read or change the ELF back end of a target.
#include <cstring>
#include <iterator>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

namespace {

// The target as a file opened with that name would get it: "default"
// (or no name and KIVTARGET unset) is the default target.
const target_vector* named_target(const char* target_name) {
  return tav_target_by_name(target_name, nullptr);
}

const target_vector* family_set(const char* target_name, uint64_t elf_backend_hooks::*field,
                                uint64_t value) {
  const target_vector* target = named_target(target_name);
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

void elf_family_store_page(const target_vector* start, uint64_t elf_backend_hooks::*field,
                           uint64_t value) {
  for (const target_vector* v = start; v != nullptr; v = tav_next_in_family(start, v)) {
    if (elf_backend_hooks* backend = tav_elf_backend_of(v)) backend->*field = value;
  }
}

uint64_t tav_target_max_page_size(const char* target_name) {
  const elf_backend_hooks* backend = tav_elf_backend_of(named_target(target_name));
  return backend == nullptr ? 0 : backend->largest_page_size;
}

uint64_t tav_target_common_page_size(const char* target_name, bool relro) {
  const elf_backend_hooks* backend = tav_elf_backend_of(named_target(target_name));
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

// Of the formats that keep a small-data size and a gp value, only ELF
// exists here; every other file has neither.
namespace {

elf_file_data* elf_object_data(const tav_file* file) {
  if (file == nullptr || file->kind != tav_kind_object) return nullptr;
  return tav_elf_file_data(file);
}

}  // namespace

uint32_t tav_fetch_gp_size(const tav_file* file) {
  const elf_file_data* data = elf_object_data(file);
  return data != nullptr ? static_cast<uint32_t>(data->gp_size) : 0;
}

void tav_store_gp_size(tav_file* file, uint32_t size) {
  if (elf_file_data* data = elf_object_data(file)) data->gp_size = static_cast<int32_t>(size);
}

uint64_t _tav_fetch_gp_value(const tav_file* file) {
  const elf_file_data* data = elf_object_data(file);
  return data != nullptr ? data->gp_value : 0;
}

void _tav_set_gp_value(tav_file* file, uint64_t value) {
  if (file == nullptr) _tav_fatal_internal_error("tav/tav", 1633, "_tav_set_gp_value");
  if (elf_file_data* data = elf_object_data(file)) data->gp_value = value;
}

bool tav_record_phdr(tav_file* file, uint32_t type, bool flags_valid, uint32_t flags,
                     bool address_valid, uint64_t address, bool includes_file_header,
                     bool includes_phdrs, uint32_t count, tav_sect** sections) {
  const elf_file_data* data = file != nullptr ? tav_elf_file_data(file) : nullptr;
  if (data == nullptr || data->output_data == nullptr) return true;
  const uint64_t room = count != 0 ? count : 1;
  auto* map = static_cast<elf_segment_map*>(
      tav_file_alloc_zeroed(file, sizeof(elf_segment_map) + room * sizeof(tav_sect*)));
  if (map == nullptr) return false;
  map->p_type = type;
  map->p_flags = flags;
  map->flags_given = flags_valid;
  map->p_paddr = address;
  map->paddr_given = address_valid;
  map->has_file_header = includes_file_header;
  map->has_phdrs = includes_phdrs;
  map->section_count = count;
  map->sections = reinterpret_cast<tav_sect**>(map + 1);
  for (uint32_t i = 0; i < count; ++i) map->sections[i] = sections[i];
  elf_segment_map** tail = &data->output_data->segment_map;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = map;
  return true;
}

void tav_elf_select_machine_variant(tav_file* file, uint32_t which) {
  elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr) return;
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const uint32_t machines[] = {backend->backend_e_machine, backend->alt_e_machine_1,
                               backend->alt_e_machine_2};
  if (which < std::size(machines) && machines[which] != 0)
    data->ehdr.e_machine = static_cast<uint16_t>(machines[which]);
}
