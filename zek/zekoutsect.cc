/*
 * Gives each output-section statement a place in two structures at once, a hash table searched by
 * name and constraint and a linked list in creation order. A lookup claims the entry the table has
 * just made, returns a matching statement, or chains another one of the same name beside it.
 * Entering a section makes it current and sends new statements to its children; leaving works on
 * that same current section, so the two calls must pair and cannot nest. The start-up routine has
 * to run before either.
 */
#include "zek/zekoutsect.h"

#include <cstddef>
#include <cstring>

#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "zek/zekeval.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekregion.h"
#include "zek/zektoken.h"

name_hash_table out_sect_table;
out_sect_stmt* out_sect_list;
// Points at the link the next statement will fill: the head while the list is empty, afterwards
// the last statement's `next_out`.
out_sect_stmt** out_sect_list_tail = &out_sect_list;
out_sect_stmt* abs_out_stmt;
out_sect_stmt* current_out_sect;

namespace {

constexpr uint32_t out_sect_table_buckets = 61;

// Holds only while the hash entry is the first member of `out_sect_entry`.
out_sect_entry* entry_of(name_hash_entry* e) { return reinterpret_cast<out_sect_entry*>(e); }

// The power of two of an ALIGN or SUBALIGN value; -1 without one.
int alignment_power(expr_node* tree, const char* what) {
  // -1 keeps "not given" apart from an alignment of 1, whose power is 0; ALIGN(16) gives 4.
  if (tree == nullptr) return -1;
  auto value = static_cast<uint64_t>(xpr_eval_vma(tree, 0, what));
  return static_cast<int>(xpr_log2ceil(value));
}

// The statement whose `next_out` is the link; none for the list head.
out_sect_stmt* owner_of_link(out_sect_stmt** link) {
  // The head lies in no statement, so subtracting the member offset from it would yield a bogus
  // pointer.
  if (link == &out_sect_list) return nullptr;
  return reinterpret_cast<out_sect_stmt*>(reinterpret_cast<char*>(link) -
                                          offsetof(out_sect_stmt, next_out));
}

}  // namespace

void lang_init_layout() {
  cur_stmt_list = &top_stmt_list;
  stmt_stack_reset();
  if (!tav_hash_table_init_sized(&out_sect_table, lang_out_sect_new_entry, sizeof(out_sect_entry),
                                 out_sect_table_buckets))
    report_error(zek_tr("%F%P: can not create hash table: %E\n"));
  // Has to precede the first statement made below, which is appended to this list.
  stmt_list_reset(&top_stmt_list);
  lang_reset_input_lists();
  lang_reset_overlay();
  out_sect_list = nullptr;
  out_sect_list_tail = &out_sect_list;
  startup_stmt = lang_make_input_stmt(nullptr, INPUT_MARKER, nullptr, true);
  // Created straight after the list was emptied, which is what puts it first on `out_sect_list`.
  abs_out_stmt = lang_find_out_sect_stmt("*ABS*", 0, true);
  abs_out_stmt->section = tav_abs_section;
}

name_hash_entry* lang_out_sect_new_entry(name_hash_entry* entry, name_hash_table* table,
                                         const char* /*name*/) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(out_sect_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry == nullptr) return nullptr;
  out_sect_stmt* os = &entry_of(entry)->stmt;
  // The null name left by this marks the entry as unclaimed for `find_from_entry`.
  std::memset(static_cast<void*>(os), 0, sizeof *os);
  os->header.kind = STMT_OUT_SECTION;
  os->subsection_alignment = -1;
  os->section_alignment = -1;
  os->block_value = 1;
  stmt_list_reset(&os->children);
  // The statement lands in whichever list is current at creation, so the first mention of a name
  // fixes its position in the tree.
  stmt_list_append(cur_stmt_list, &os->header);
  // Read before the tail moves on, while it still identifies the predecessor; the first statement
  // gets null.
  os->prev_out = owner_of_link(out_sect_list_tail);
  *out_sect_list_tail = os;
  out_sect_list_tail = &os->next_out;
  return entry;
}

namespace {

// The statement of `name` from its first table entry `e`, or a new one.
out_sect_stmt* find_from_entry(name_hash_entry* e, const char* name, int constraint, bool create) {
  if (e == nullptr) {
    if (create) report_error(zek_tr("%F%P: failed creating section `%s': %E\n"), name);
    return nullptr;
  }
  out_sect_entry* entry = entry_of(e);
  if (entry->stmt.name == nullptr) {
    entry->stmt.name = e->key;
    entry->stmt.constraint = constraint;
    return &entry->stmt;
  }
  out_sect_entry* last = entry;
  // Creating with SPECIAL skips the search, so it makes a second statement even when one with that
  // constraint exists.
  if (!(create && constraint == tok::SPECIAL)) {
    for (name_hash_entry* p = e; p != nullptr; p = p->chain) {
      if (p->hash_value != e->hash_value || std::strcmp(p->key, name) != 0) break;
      last = entry_of(p);
      int c = last->stmt.constraint;
      // Constraint 0 takes the first statement whose own is not negative: with -1 and 3 present, 0
      // finds the 3, while any other value needs an exact match.
      if (c == constraint || (constraint == 0 && c >= 0)) return &last->stmt;
    }
    if (!create) return nullptr;
  }
  // The constructor is called directly because a table lookup would only return the existing entry
  // again.
  name_hash_entry* fresh = lang_out_sect_new_entry(nullptr, &out_sect_table, name);
  if (fresh == nullptr) report_error(zek_tr("%F%P: failed creating section `%s': %E\n"), name);
  // Linking right behind an entry of the same name keeps such entries adjacent, which the early
  // `break` in the search above relies on.
  fresh->key = last->root.key;
  fresh->hash_value = last->root.hash_value;
  fresh->chain = last->root.chain;
  last->root.chain = fresh;
  out_sect_stmt* os = &entry_of(fresh)->stmt;
  os->name = fresh->key;
  os->constraint = constraint;
  return os;
}

}  // namespace

out_sect_stmt* lang_find_out_sect_stmt(const char* name, int constraint, bool create) {
  return find_from_entry(tav_hash_lookup(&out_sect_table, name, create, false), name, constraint,
                         create);
}

out_sect_stmt* lang_find_out_sect_stmt_hashed(const char* name, uint32_t hash, int constraint,
                                             bool create) {
  return find_from_entry(tav_hash_lookup_hashed(&out_sect_table, name, hash, create, false), name,
                         constraint, create);
}

out_sect_stmt* lang_enter_out_sect(const char* name, expr_node* address, int sectype,
                                   expr_node* align, expr_node* subalign, expr_node* at,
                                   int constraint, int align_with_input) {
  out_sect_stmt* os = lang_find_out_sect_stmt(name, constraint, true);
  current_out_sect = os;
  // On re-entry the first address given stays, whereas type, flags, alignments and load base are
  // overwritten.
  if (os->addr_tree == nullptr) os->addr_tree = address;
  os->sectype = sectype;
  os->block_value = 1;
  os->flags = sectype == 2 ? sf_never_load : 0;
  push_stat_ptr(&os->children);
  if (align_with_input == tok::ALIGN_WITH_INPUT) {
    os->align_lma_with_input = 1;
    if (align != nullptr)
      report_error(zek_tr("%F%P:%pS: error: align with input and explicit align specified\n"),
                   nullptr);
  }
  os->subsection_alignment = alignment_power(subalign, "subsection alignment");
  os->section_alignment = alignment_power(align, "section alignment");
  os->load_base = at;
  return os;
}

void lang_leave_out_sect(fill_spec* fill, const char* region_name, phdr_name_node* phdrs,
                         const char* lma_region_name) {
  out_sect_stmt* os = current_out_sect;
  // Depends on the load base and address stored on entry, the latter possibly by an earlier entry
  // of the same section.
  lang_choose_regions(&os->region, &os->lma_region, region_name, lma_region_name,
                      os->load_base != nullptr, os->addr_tree != nullptr);
  os->fill = fill;
  os->phdrs = phdrs;
  pop_stat_ptr();
}
