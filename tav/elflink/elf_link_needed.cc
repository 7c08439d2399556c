// Needed names and library classes of shared libraries: what the emulation
// reads and sets while it searches for needed libraries.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// The ELF data of an ELF object; none for any other file.
elf_file_data* elf_object_data(const tav_file* file) {
  // The format and kind are checked before elf_tdata, since the private data is ELF data only for
  // an ELF object. Archives and other formats yield null, which the accessors below turn into no
  // effect or an empty answer.
  if (file->target == nullptr || file->target->family != tav_flavour_elf ||
      file->kind != tav_kind_object)
    return nullptr;
  return elf_tdata(file);
}

}  // namespace

// Only the pointer is stored, so the string must stay alive for as long as the name may be read.
void tav_elf_record_needed_name(tav_file* file, const char* name) {
  if (elf_file_data* data = elf_object_data(file)) data->needed_name = name;
}

const char* tav_elf_needed_name_of(const tav_file* file) {
  const elf_file_data* data = elf_object_data(file);
  return data != nullptr ? data->needed_name : nullptr;
}

// A result of 0 does not tell a file without ELF data from one whose class is 0.
uint32_t tav_elf_library_kind(const tav_file* file) {
  const elf_file_data* data = elf_object_data(file);
  return data != nullptr ? data->library_kind : 0;
}

void tav_elf_set_library_kind(tav_file* file, uint32_t lib_class) {
  // Only the low four bits are kept: 0x12 is stored as 0x2.
  if (elf_file_data* data = elf_object_data(file)) data->library_kind = lib_class & 0xf;
}

// The list still belongs to the link table; null means either an empty list or no ELF link table.
needed_entry* elf_link_get_needed_list(tav_file*, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  return table != nullptr ? table->needed_list : nullptr;
}

needed_entry* elf_link_get_runpath_list(tav_file*, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  return table != nullptr ? table->runpath_list : nullptr;
}

// Each name goes to the front, so the list runs opposite to the section: A then B gives B, A. A
// file with no ELF data or no .dynamic contents succeeds with an empty list. After a failure the
// list may hold the names found so far.
bool tav_elf_gather_needed(tav_file* file, needed_entry** list) {
  *list = nullptr;
  if (elf_object_data(file) == nullptr) return true;
  tav_sect* dynamic = tav_find_section_named(file, ".dynamic");
  if (dynamic == nullptr || dynamic->byte_size == 0) return true;
  const elf_section_data* esd = elf_section_data_of(dynamic);
  if (esd == nullptr || esd->section_number <= 0) return false;
  uint8_t* raw = nullptr;
  if (!tav_load_whole_section(file, dynamic, &raw)) return false;
  // Frees the contents on every return below.
  tav_heap_ptr<uint8_t> hold(raw);
  uint32_t strings = esd->own_header.sh_link;
  const elf_class_sizes* sizes = tav_elf_file_backend(file)->class_sizes;
  // A partial record at the end is ignored: with 16-byte records, a 40-byte section is read at
  // offsets 0 and 16 only.
  for (uint64_t at = 0; at + sizes->dyn_size <= dynamic->byte_size; at += sizes->dyn_size) {
    elf_dyn_rec dyn;
    sizes->dyn_in(file, raw + at, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag != DT_NEEDED) continue;
    // Without this test the cast would drop the high bits, and an offset of 0x100000001 would
    // silently name the string at 1.
    if (dyn.d_val > UINT32_MAX) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    const char* name = tav_elf_string_at(file, strings, static_cast<uint32_t>(dyn.d_val));
    if (name == nullptr) return false;
    auto* e = static_cast<needed_entry*>(tav_file_alloc(file, sizeof(needed_entry)));
    if (e == nullptr) return false;
    *e = {*list, file, name};
    *list = e;
  }
  return true;
}
