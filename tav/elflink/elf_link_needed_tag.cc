// The output's DT_NEEDED entries as shared libraries are added: the input
// that holds the dynamic sections, the .dynstr names, the test whether a
// library is needed, and the .dynsym entry of a symbol.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/section.h"
#include "tav/targets.h"

namespace {

constexpr uint64_t DT_NEEDED = 1;

bool may_hold_dynamic_sections(const tav_file* file) {
  return file->target != nullptr && file->target->family == tav_flavour_elf &&
         (file->file_flags & (ff_dynamic | ff_linker_created | ff_plugin)) == 0 &&
         !(file->first_section != nullptr &&
           file->first_section->info_kind == sect_info_symbols_only);
}

// Whether the holder's .dynamic has DT_NEEDED with the .dynstr index.
bool needed_tag_present(tav_file* holder, uint32_t index) {
  tav_sect* dynamic = tav_find_linker_made_section(holder, ".dynamic");
  if (dynamic == nullptr || dynamic->mem_contents == nullptr) return false;
  const elf_class_sizes* sizes = tav_elf_file_backend(holder)->class_sizes;
  for (uint64_t at = 0; at + sizes->dyn_size <= dynamic->byte_size; at += sizes->dyn_size) {
    elf_dyn_rec dyn;
    sizes->dyn_in(holder, dynamic->mem_contents + at, &dyn);
    if (dyn.d_tag == DT_NEEDED && dyn.d_val == index) return true;
  }
  return false;
}

}  // namespace

bool elf_link_choose_dyn_holder(link_context* info, tav_file* candidate) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  if (table->dyn_holder == nullptr) {
    tav_file* holder = candidate;
    if ((candidate->file_flags & (ff_dynamic | ff_plugin)) != 0) {
      for (auto* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
        if (may_hold_dynamic_sections(f)) {
          holder = f;
          break;
        }
    }
    table->dyn_holder = holder;
  }
  if (table->dynstr_builder == nullptr) {
    table->dynstr_builder = strtab_builder_create();
    if (table->dynstr_builder == nullptr) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
  }
  return true;
}

int elf_link_add_needed_tag(tav_file* library, link_context* info, const char* soname, bool add) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  if (!elf_link_choose_dyn_holder(info, library)) return -1;
  uint32_t index = strtab_builder_intern(table->dynstr_builder, soname, false);
  if (index == strtab_no_index) return -1;
  if (strtab_builder_ref_count(table->dynstr_builder, index) != 1 &&
      needed_tag_present(table->dyn_holder, index)) {
    strtab_builder_release(table->dynstr_builder, index);
    return 1;
  }
  if (!add) {
    strtab_builder_release(table->dynstr_builder, index);
    return 0;
  }
  // The DT_NEEDED entry goes into .dynamic, which comes with the dynamic
  // sections of the output.
  strtab_builder_release(table->dynstr_builder, index);
  _tav_report_error(tav_tr("%pB: dynamic linking is not supported"), library);
  tav_set_error(tav_err_not_supported);
  return -1;
}

bool elf_link_name_is_needed(const char* name, const needed_entry* first,
                             const needed_entry* stop) {
  if (name == nullptr) return false;
  // One pass in list order: an entry counts when its library is not added
  // as needed, or when that library's own name counted before the entry.
  std::unordered_set<std::string_view> needed;
  for (const needed_entry* e = first; e != nullptr && e != stop; e = e->next) {
    if (e->name == nullptr) continue;
    tav_file* by = e->by;
    bool counts = by == nullptr || (tav_elf_library_kind(by) & elf_lib_as_needed) == 0;
    if (!counts) {
      const char* by_name = tav_elf_needed_name_of(by);
      counts = by_name != nullptr && needed.contains(by_name);
    }
    if (counts) needed.insert(e->name);
  }
  return needed.contains(name);
}

