// The output's DT_NEEDED entries as shared libraries are added, and the
// test whether a library is needed.
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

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

int elf_link_add_needed_tag(tav_file* library, link_context* info, const char* soname, bool add) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  if (!elf_link_choose_dyn_holder(library, info)) return -1;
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
  if (!elf_link_make_dynamic_sections(library, info) ||
      !elf_link_append_dynamic_tag(info, DT_NEEDED, index))
    return -1;
  return 0;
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
