// Link-once sections and COMDAT groups of ELF inputs: which copy stays;
// mergeable sections; the section flag test of the script and the
// comparison of section types.
#include "tav/elflink/elf_link_once.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Decides which copy of a link-once section or COMDAT group stays in the link, hands mergeable
// sections to the merger, and tests sections against flag and type requests. Duplicates are found
// through the already-linked table: a candidate is looked up under a key that groups and link-once
// sections share, then compared with the sections kept under it. A discarded section has
// out_section set to tav_abs_section. The merge step passes over sections marked this way, so
// duplicates have to be settled before merging starts.
constexpr std::string_view link_once_prefix = ".kiv.linkonce.";
constexpr std::string_view link_once_text = ".kiv.linkonce.t.";
constexpr std::string_view link_once_rodata = ".kiv.linkonce.r.";

elf_section_data* data_of(const tav_sect* sect) { return elf_section_data_of(sect); }

bool is_elf_file(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

bool is_group_section(const tav_sect* sect) {
  return data_of(sect) != nullptr && data_of(sect)->own_header.sh_type == SHT_GROUP;
}

// Group sections and their members both carry next_member, so the section type has to tell them
// apart.
bool is_group_member(const tav_sect* sect) {
  return data_of(sect) != nullptr && data_of(sect)->next_member != nullptr &&
         !is_group_section(sect);
}

// The member of a group of exactly one member, else none.
tav_sect* single_member(const tav_sect* group) {
  // The members form a ring that the group section points into, so a lone member is its own
  // successor.
  tav_sect* first = data_of(group)->next_member;
  if (first == nullptr || data_of(first)->next_member != first) return nullptr;
  return first;
}

bool starts_with(const char* name, std::string_view prefix) {
  return std::string_view(name).starts_with(prefix);
}

// Sections that can replace one another must get the same key. A group answers with the group_key
// name of its first member, and both .kiv.linkonce.t.foo and .kiv.linkonce.r.foo give foo, so all
// of them meet in one list. A link-once name with no further dot after the prefix is its own key,
// as is any other name.
const char* link_once_key(const tav_sect* sect) {
  if (is_group_section(sect)) {
    tav_sect* first = data_of(sect)->next_member;
    if (first != nullptr && data_of(first)->group_key.name != nullptr)
      return data_of(first)->group_key.name;
  }
  const char* name = sect->sect_name;
  if (starts_with(name, link_once_prefix)) {
    if (const char* dot = std::strchr(name + link_once_prefix.size(), '.')) return dot + 1;
  }
  return name;
}

// Takes the members out together with their group, because elf_link_check_duplicate_section passes
// over a member that it is handed directly. The walk ends when the ring is back at its first
// member, or at a null link.
void discard_members(tav_sect* group, tav_sect* kept) {
  tav_sect* first = data_of(group)->next_member;
  for (tav_sect* m = first; m != nullptr;) {
    m->out_section = tav_abs_section;
    m->kept_section = kept;
    m = data_of(m)->next_member;
    if (m == first) break;
  }
}

void report_table_failure(link_context* info) {
  info->notify_ops->report_error(tav_tr("%F%P: already_linked_table: %E\n"));
}

}  // namespace

// Looks first for a kept section of the same kind, then for a one-member group and a link-once
// section that stand for each other. A section without a match of the first sort is added to the
// list, even when the second sort discards it.
bool elf_link_check_duplicate_section(tav_file*, tav_sect* section, link_context* info) {
  // False means that this call did not discard the section; here it was out already.
  if (section->out_section == tav_abs_section) return false;
  if ((section->sect_flags & sf_link_once) == 0 || is_group_member(section)) return false;

  already_linked_entry* entry = tav_already_linked_find(link_once_key(section));
  if (entry == nullptr) {
    report_table_failure(info);
    return false;
  }
  const bool group = is_group_section(section);
  for (already_linked_node* node = entry->kept_list; node != nullptr; node = node->next) {
    tav_sect* l = node->section;
    bool l_group = is_group_section(l);
    bool same_kind =
        group ? l_group : !l_group && std::strcmp(l->sect_name, section->sect_name) == 0;
    // A kept section from a plugin file counts as a match whatever its kind or name, so the shared
    // key alone decides.
    if (!same_kind && !tav_is_plugin_file(l->holder_file)) continue;
    if (!_tav_handle_already_linked(section, node, info)) return false;
    if (group) discard_members(section, l);
    return true;
  }

  if (group) {
    // A one-member group may stand for a link-once section of its name.
    if (tav_sect* member = single_member(section)) {
      // Names differ between a group member and a link-once section, so equal symbols decide. The
      // group section is discarded along with its only member.
      for (already_linked_node* node = entry->kept_list; node != nullptr; node = node->next) {
        tav_sect* l = node->section;
        if (is_group_section(l) || !elf_link_same_section_symbols(l, member, info)) continue;
        member->out_section = tav_abs_section;
        member->kept_section = l;
        section->out_section = tav_abs_section;
        break;
      }
    }
  } else {
    // The mirror case: a link-once section gives way to the only member of a kept group, and
    // kept_section names that member, not the group section.
    for (already_linked_node* node = entry->kept_list; node != nullptr; node = node->next) {
      tav_sect* l = node->section;
      tav_sect* member = is_group_section(l) ? single_member(l) : nullptr;
      if (member == nullptr || !elf_link_same_section_symbols(member, section, info)) continue;
      section->out_section = tav_abs_section;
      section->kept_section = member;
      break;
    }
    // Read-only data of an inline function goes with the function's code.
    if (starts_with(section->sect_name, link_once_rodata)) {
      // Only the first kept text section under the key decides. For .kiv.linkonce.r.foo, a kept
      // .kiv.linkonce.t.foo from another file discards it, while one from the same file leaves it
      // as it is.
      for (already_linked_node* node = entry->kept_list; node != nullptr; node = node->next) {
        tav_sect* l = node->section;
        if (is_group_section(l) || !starts_with(l->sect_name, link_once_text)) continue;
        if (l->holder_file != section->holder_file) section->out_section = tav_abs_section;
        break;
      }
    }
  }

  if (!tav_already_linked_add(entry, section)) report_table_failure(info);
  return section->out_section == tav_abs_section;
}

// ---------------------------------------------------------------------------
// Mergeable sections.

namespace {

// The sections a failed merge entered go to the output as they are: no
// merge runs for them.
void leave_unmerged(link_context* info) {
  // Goes over all inputs, because sections entered before the failure are already marked as
  // merged.
  for (auto* input = info->input_files; input != nullptr;
       input = static_cast<tav_file*>(input->link_slot)) {
    if (!is_elf_file(input)) continue;
    for (tav_sect* s = input->first_section; s != nullptr; s = s->next_sect) {
      if (s->info_kind != sect_info_merged) continue;
      s->info_kind = sect_info_ordinary;
      data_of(s)->merge_data = nullptr;
    }
  }
}

// Callback for _tav_merge_all_groups. It expects a section that elf_link_merge_sections marked,
// and turns it back into an ordinary one.
void merge_entry_done(tav_file*, tav_sect* section) {
  if (section->info_kind != sect_info_merged)
    _tav_report_assertion("tav/elflink/elf_link_once", __LINE__);
  section->info_kind = sect_info_ordinary;
}

}  // namespace

bool elf_link_merge_sections(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  const elf_backend_hooks* out_backend = tav_elf_file_backend(output);
  bool any = false;
  for (auto* input = info->input_files; input != nullptr;
       input = static_cast<tav_file*>(input->link_slot)) {
    if ((input->file_flags & ff_dynamic) != 0 || !is_elf_file(input)) continue;
    const elf_backend_hooks* backend = tav_elf_file_backend(input);
    // Entries of 32-bit and 64-bit inputs are not mixed: an input whose ELF class differs from the
    // output's keeps its sections unmerged.
    if (out_backend == nullptr ||
        backend->class_sizes->elf_class_code != out_backend->class_sizes->elf_class_code)
      continue;
    for (tav_sect* s = input->first_section; s != nullptr; s = s->next_sect) {
      if ((s->sect_flags & sf_merge) == 0 || s->out_section == tav_abs_section) continue;
      void** slot = &data_of(s)->merge_data;
      if (!_tav_add_merge_section(input, &table->merge_info, s, slot)) {
        leave_unmerged(info);
        return false;
      }
      // The slot stays null when the merger did not take the section, which then goes to the
      // output as an ordinary one.
      if (*slot != nullptr) {
        s->info_kind = sect_info_merged;
        any = true;
      }
    }
  }
  if (any) return _tav_merge_all_groups(output, info, table->merge_info, merge_entry_done);
  return true;
}

// ---------------------------------------------------------------------------
// INPUT_SECTION_FLAGS and section types.

namespace {

struct flag_name {
  const char* name;
  uint64_t mask;
};

constexpr flag_name flag_names[] = {
    {"SHF_WRITE", SHF_WRITE},           {"SHF_ALLOC", SHF_ALLOC},
    {"SHF_EXECINSTR", SHF_EXECINSTR},   {"SHF_MERGE", SHF_MERGE},
    {"SHF_STRINGS", SHF_STRINGS},       {"SHF_INFO_LINK", SHF_INFO_LINK},
    {"SHF_LINK_ORDER", SHF_LINK_ORDER}, {"SHF_OS_NONCONFORMING", SHF_OS_NONCONFORMING},
    {"SHF_GROUP", SHF_GROUP},           {"SHF_TLS", SHF_TLS},
    {"SHF_MASKOS", SHF_MASKOS},         {"SHF_EXCLUDE", SHF_EXCLUDE},
};

// The target's own names come first; a zero from its hook falls through to the generic table. Zero
// as the result means an unknown name.
uint64_t mask_of(const elf_backend_hooks* backend, const char* name) {
  if (backend != nullptr && backend->section_flag_name_hook != nullptr) {
    if (uint64_t mask = backend->section_flag_name_hook(name)) return mask;
  }
  for (const flag_name& f : flag_names)
    if (std::strcmp(f.name, name) == 0) return f.mask;
  return 0;
}

}  // namespace

bool elf_link_section_flag_lookup(link_context* info, section_flags_spec* request,
                                  tav_sect* section) {
  // The names are turned into masks once per request and reused for later sections. An unknown
  // name returns before evaluated is set, so the next section tries again.
  if (!request->evaluated) {
    const elf_backend_hooks* backend = elf_link_output_backend(info);
    uint64_t with = 0;
    uint64_t without = 0;
    for (section_flag_item* item = request->flag_items; item != nullptr; item = item->next) {
      uint64_t mask = mask_of(backend, item->name);
      if (mask != 0) {
        (item->negated ? without : with) |= mask;
        item->valid = 1;
      } else if (!item->valid) {
        info->notify_ops->report_error(tav_tr("unrecognized INPUT_SECTION_FLAG %s\n"), item->name);
        return false;
      }
    }
    request->evaluated = 1;
    request->with_flags |= with;
    request->without_flags |= without;
  }
  const elf_section_data* data = data_of(section);
  uint64_t flags = data != nullptr ? data->own_header.sh_flags : 0;
  // Every wanted bit must be set and no unwanted one. With SHF_WRITE (1) wanted and SHF_MERGE
  // (0x10) negated, flags 0x3 pass and 0x13 fail. A section without ELF data counts as having no
  // flags.
  return (flags & request->with_flags) == request->with_flags &&
         (flags & request->without_flags) == 0;
}

bool tav_elf_same_section_kind(tav_file* file_a, tav_sect* a, tav_file* file_b, tav_sect* b) {
  if (a == nullptr || b == nullptr || !is_elf_file(file_a) || !is_elf_file(file_b)) return true;
  if (data_of(a) == nullptr || data_of(b) == nullptr) return true;
  return data_of(a)->own_header.sh_type == data_of(b)->own_header.sh_type;
}
