// Link-once sections: the first section of a name is kept, later ones are
// checked against it by their duplicate rule and discarded.
#include <cstdlib>
#include <cstring>

#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/section/section.h"

namespace {

// Decides whether a link-once section stays in the link. The first section of a name is recorded
// in a table shared by all callers in the process; a later one is compared with it, may cause a
// report, and is normally discarded, which a true result tells the caller. The table must be set
// up before the first check and torn down after the last one. Its entries and list nodes are
// allocated from it, so no pointer to them may outlive it.
constexpr uint32_t already_linked_buckets = 42;

name_hash_table already_linked_table;

name_hash_entry* already_linked_new_entry(name_hash_entry* entry, name_hash_table* table,
                                          const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(already_linked_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  // A null list marks a name that has no section yet, which is how the duplicate check recognises
  // the first one.
  if (entry != nullptr) reinterpret_cast<already_linked_entry*>(entry)->kept_list = nullptr;
  return entry;
}

void report(link_context* info, const char* format, tav_sect* section) {
  info->notify_ops->report_error(tav_tr(format), section->holder_file, section);
}

// Compares the contents of two sections of equal size; reports what it
// cannot read.
void compare_contents(link_context* info, tav_sect* section, tav_sect* kept) {
  // Both pointers start as null so that the frees at the end also hold if a read left no buffer.
  uint8_t* mine = nullptr;
  uint8_t* theirs = nullptr;
  bool read_mine = tav_load_whole_section(section->holder_file, section, &mine);
  if (!read_mine) tav_report_unreadable_section(info, section);
  bool read_theirs = tav_load_whole_section(kept->holder_file, kept, &theirs);
  if (!read_theirs) tav_report_unreadable_section(info, kept);
  // A section that could not be read has had its own report, so it is not reported as different as
  // well.
  if (read_mine && read_theirs && std::memcmp(mine, theirs, section->byte_size) != 0)
    report(info, "%pB: duplicate section `%pA' has different contents\n", section);
  std::free(mine);
  std::free(theirs);
}

}  // namespace

bool _tav_already_linked_setup() {
  return tav_hash_table_init_sized(&already_linked_table, already_linked_new_entry,
                                   sizeof(already_linked_entry), already_linked_buckets);
}

void _tav_already_linked_teardown() { tav_hash_table_release(&already_linked_table); }

already_linked_entry* tav_already_linked_find(const char* name) {
  return reinterpret_cast<already_linked_entry*>(
      tav_hash_lookup(&already_linked_table, name, true, false));
}

bool tav_already_linked_add(already_linked_entry* entry, tav_sect* section) {
  auto* node = static_cast<already_linked_node*>(
      tav_hash_allocate(&already_linked_table, sizeof(already_linked_node)));
  if (node == nullptr) return false;
  node->section = section;
  // The newest node goes to the front, and the front node is the one the duplicate check hands on
  // for comparison.
  node->next = entry->kept_list;
  entry->kept_list = node;
  return true;
}

bool _tav_handle_already_linked(tav_sect* section, already_linked_node* first, link_context* info) {
  tav_sect* kept = first->section;
  bool kept_from_plugin = tav_is_plugin_file(kept->holder_file);
  switch (section->sect_flags & sf_dup_rule) {
    case sf_dup_discard:
      // Real code from link-time optimisation replaces the plugin's stand-in.
      if (section->holder_file->lto_result && kept_from_plugin) {
        // Overwriting the node in place makes the new section the one that later duplicates are
        // measured against, and false keeps it in the link.
        first->section = section;
        return false;
      }
      break;
    case sf_dup_one_only:
      report(info, "%pB: ignoring duplicate section `%pA'\n", section);
      break;
    case sf_dup_same_size:
      // A plugin's section is not measured, since its size need not be that of the real code.
      if (!kept_from_plugin && section->byte_size != kept->byte_size)
        report(info, "%pB: duplicate section `%pA' has different size\n", section);
      break;
    case sf_dup_same_contents:
      if (kept_from_plugin) break;
      if (section->byte_size != kept->byte_size)
        report(info, "%pB: duplicate section `%pA' has different size\n", section);
      else if (section->byte_size != 0)
        compare_contents(info, section, kept);
      break;
  }
  // The section is discarded even if a mismatch was reported above. Its kept_section leads to the
  // copy that stands in for it.
  section->out_section = tav_abs_section;
  section->kept_section = kept;
  return true;
}

bool _tav_generic_check_duplicate_section(tav_file*, tav_sect* section, link_context* info) {
  // A section with the group flag passes through here untouched, even if it is also marked
  // link-once.
  if ((section->sect_flags & sf_link_once) == 0 || (section->sect_flags & sf_group) != 0)
    return false;
  already_linked_entry* entry = tav_already_linked_find(section->sect_name);
  if (entry != nullptr && entry->kept_list != nullptr)
    return _tav_handle_already_linked(section, entry->kept_list, info);
  // The first section of a name is recorded and stays. A failure is reported and the section stays
  // too, but later duplicates then find nothing to be compared with.
  if (entry == nullptr || !tav_already_linked_add(entry, section))
    info->notify_ops->report_error(tav_tr("%F%P: already_linked_table: %E\n"));
  return false;
}
