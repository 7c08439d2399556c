// The key symbol of an output group that a link made from an input group.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_link_sym.h"
#include "tav/elf/elf_section_data.h"

// Translates the input group's sh_info, a symbol index in its own file, into an output symbol
// index. The group is reached through a member's owning_group, so the link and group check must
// have run on the input.
uint32_t elf_input_group_key_index(const elf_section_data* gd) {
  const tav_sect* member = gd->next_member;
  const tav_sect* in_group = member != nullptr && elf_section_data_of(member) != nullptr
                                 ? elf_section_data_of(member)->owning_group
                                 : nullptr;
  if (in_group == nullptr || in_group->holder_file == nullptr) return 0;
  const elf_file_data* in = elf_tdata(in_group->holder_file);
  uint64_t index = elf_section_data_of(in_group)->own_header.sh_info;
  const uint64_t sym_size = tav_elf_file_backend(in_group->holder_file)->class_sizes->sym_size;
  uint64_t globals = in->symtab_hdr.sh_size / sym_size;
  if (!in->symtab_unsorted) {
    const uint64_t locals = in->symtab_hdr.sh_info;
    if (index < locals || globals < locals) return 0;
    // In a sorted table the global entries start after the locals: with 10 locals, symbol 12 is
    // entry 2. An unsorted table is indexed directly.
    index -= locals;
    globals -= locals;
  }
  if (in->global_sym_entries == nullptr || index >= globals ||
      in->global_sym_entries[index] == nullptr)
    return 0;
  const int32_t out = elf_follow_links(in->global_sym_entries[index])->out_index;
  return out > 0 ? static_cast<uint32_t>(out) : 0;
}

