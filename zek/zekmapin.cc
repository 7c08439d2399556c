// Mapping input sections to output-section statements: every wildcard puts
// the sections it selects, sorted as asked, into its statement's output
// section; ONLY_IF_RO and ONLY_IF_RW statements are tested first. Also the
// KEEP and "--sort-section" passes over the wildcards. The sections each
// wildcard selects come from one index pass over the inputs per step.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/checked_alloc.h"
#include "support/file_names.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"
#include "zek/zekwildindex.h"

// Places input sections into output sections by walking the linker script's statements.
// lang_map_inputs collects the wildcards and builds one index over them, then map_list goes
// through the statements and hands wildcards to map_wild, which either sorts the selected sections
// in a tree and flattens it or inserts them straight into the ordered child list. A constrained
// output section is tested before its statements are mapped, because the test skips sections that
// already have an output section. The KEEP and sort passes share the wildcard visitor; the sort
// pass must run before mapping, which reads the sort kinds.
unique_pattern_node* unique_patterns;
// Set by map_wild to the output section of the first wildcard that names COMMON; later ones leave
// it alone.
out_sect_stmt* common_out_stmt;

// Heap node made by attach_fast and freed by tree_to_list. A section that compares equal goes to
// the right, so equal names keep the order in which the walk met them.
struct wild_sort_node {
  tav_sect* section;
  wild_sort_node* left;
  wild_sort_node* right;
};

namespace {

// One walk of a wildcard with its output section. When every section pattern sorts
// the same way the children stay ordered under one order, and a section
// that sorts after all of them (or, in the tree, before all of them) needs
// no search.
struct attach_state {
  out_sect_stmt* os;
  bool one_order;
  // The ends of the tree's left and right spines, kept by tree_insert; leftmost has no left child
  // and rightmost no right child. They stay null in a walk with attach_ordered.
  wild_sort_node* leftmost;
  wild_sort_node* rightmost;
};

// SORT_NONE orders nothing, just like an unset kind; the two differ in apply_sort_option, which
// fills in the unset kind but leaves SORT_NONE as it is.
bool is_sorting(int kind) { return kind != sort_unset && kind != sort_none; }

// Whether all section patterns share one sort kind that orders transitively.
bool has_one_order(const wild_stmt* w) {
  const section_spec* first = w->section_specs;
  if (first == nullptr) return true;
  // Init priority further down the list also gives false, since it then differs from the first
  // kind.
  if (first->sort_kind == sort_by_init_priority) return false;
  for (const section_spec* s = first->next; s != nullptr; s = s->next)
    if (s->sort_kind != first->sort_kind) return false;
  return true;
}

int compare_sections(int kind, const tav_sect* a, const tav_sect* b) {
  return compare_section(kind, a, a->sect_align_power, b, b->sect_align_power);
}

// File-name order; an archive member counts by its archive's name, then
// by its own.
int compare_file_names(const tav_sect* a, const tav_sect* b) {
  const tav_file* fa = a->holder_file;
  const tav_file* fb = b->holder_file;
  const char* na = fa->container != nullptr ? fa->container->path : fa->path;
  const char* nb = fb->container != nullptr ? fb->container->path : fb->path;
  int order = path_compare(na, nb);
  // Members x.o and y.o of one archive tie on the archive's path, so their own paths decide. Two
  // plain files with the same path stay equal.
  if (order != 0 || (fa->container == nullptr && fb->container == nullptr)) return order;
  return path_compare(fa->path, fb->path);
}

// Whether `s` goes before `listed` in the children of `w`.
bool goes_before(const wild_stmt* w, int kind, const tav_sect* s, const tav_sect* listed) {
  // The file name is the first key and the section sort breaks ties. Equal sections give false, so
  // a newcomer goes behind those already listed.
  if (w->files_sorted) {
    int order = compare_file_names(s, listed);
    if (order != 0) return order < 0;
  }
  return is_sorting(kind) && compare_sections(kind, s, listed) < 0;
}

const tav_sect* last_child_section(const wild_stmt* w) {
  if (w->children.head == nullptr) return nullptr;
  // The list's tail points at the `next` field of the last statement, so stepping back by that
  // field's offset gives the statement itself. This relies on the children being input-section
  // statements.
  auto* last = reinterpret_cast<const input_section_stmt*>(
      reinterpret_cast<const char*>(w->children.tail) - offsetof(script_stmt, next));
  return last->section;
}

// Walk callback that keeps the children sorted as they arrive. Without any sorting the section is
// simply appended; otherwise it is attached to a list of its own first and then spliced in at its
// place.
void attach_ordered(wild_stmt* w, section_spec* sec_spec, tav_sect* s, section_flags_spec* tests,
                    input_file_stmt*, void* data) {
  auto* st = static_cast<attach_state*>(data);
  if (is_unique_section(s, st->os)) return;
  int kind = sec_spec != nullptr ? sec_spec->sort_kind : sort_unset;
  if (!w->files_sorted && kind == sort_unset) {
    lang_attach_input_section(&w->children, s, tests, st->os);
    return;
  }
  script_stmt** link = w->children.tail;
  const tav_sect* last = last_child_section(w);
  // Under one order it is enough to look at the last child: a section that does not go before it
  // is appended. Otherwise the search runs from the head to the first child the section precedes.
  // With children a and c, section b passes a and stops at the link that leads to c.
  if (!st->one_order || last == nullptr || goes_before(w, kind, s, last)) {
    for (link = &w->children.head; *link != nullptr; link = &(*link)->next)
      if (goes_before(w, kind, s, stmt_as<input_section_stmt>(*link)->section)) break;
  }
  // lang_attach_input_section takes a whole list, so a temporary one catches the new statement,
  // and an empty result shows that nothing was attached.
  stmt_list one;
  stmt_list_reset(&one);
  lang_attach_input_section(&one, s, tests, st->os);
  if (one.head == nullptr) return;  // discarded, refused by its flags, or placed already
  if (one.head->next != nullptr) report_internal_error("zek/zekmapin", __LINE__);
  one.head->next = *link;
  *link = one.head;
  // When the splice was at the end, the tail must move to the new statement's link, or the next
  // append would overwrite this one.
  if (w->children.tail == link) w->children.tail = &one.head->next;
}

// Adds a node to the unbalanced tree. The spine ends let input that is already in rising or
// falling order go in without a descent, which would otherwise get longer with each section.
void tree_insert(wild_stmt* w, attach_state* st, int kind, wild_sort_node* node) {
  wild_sort_node* p = w->sort_tree;
  if (p == nullptr) {
    w->sort_tree = st->leftmost = st->rightmost = node;
    return;
  }
  const tav_sect* s = node->section;
  // A section of a pattern that does not sort goes to the far right, whatever is there. One that
  // equals the rightmost also goes behind it, which keeps the walk's order.
  if (!is_sorting(kind) ||
      (st->one_order && compare_sections(kind, s, st->rightmost->section) >= 0)) {
    st->rightmost->right = node;
    st->rightmost = node;
    return;
  }
  if (st->one_order && compare_sections(kind, s, st->leftmost->section) < 0) {
    st->leftmost->left = node;
    st->leftmost = node;
    return;
  }
  // A descent that turned left at every step ends at the new leftmost node, and one that turned
  // right at every step at the new rightmost; any other place leaves both ends alone.
  bool all_left = true;
  bool all_right = true;
  for (;;) {
    wild_sort_node** next;
    if (compare_sections(kind, s, p->section) < 0) {
      next = &p->left;
      all_right = false;
    } else {
      next = &p->right;
      all_left = false;
    }
    if (*next == nullptr) {
      *next = node;
      break;
    }
    p = *next;
  }
  if (all_left) st->leftmost = node;
  if (all_right) st->rightmost = node;
}

void attach_fast(wild_stmt* w, section_spec* sec_spec, tav_sect* s, section_flags_spec*,
                 input_file_stmt*, void* data) {
  auto* st = static_cast<attach_state*>(data);
  if (is_unique_section(s, st->os)) return;
  auto* node = static_cast<wild_sort_node*>(checked_malloc(sizeof(wild_sort_node)));
  *node = wild_sort_node{s, nullptr, nullptr};
  tree_insert(w, st, sec_spec != nullptr ? sec_spec->sort_kind : sort_unset, node);
}

// Attaches the tree's sections in order and frees the tree. The flag tests
// of the file pattern still apply.
void tree_to_list(wild_stmt* w, out_sect_stmt* os) {
  // An explicit stack replaces recursion, since sorted input makes the tree one long chain.
  std::vector<wild_sort_node*> pending;
  wild_sort_node* p = w->sort_tree;
  while (p != nullptr || !pending.empty()) {
    while (p != nullptr) {
      pending.push_back(p);
      p = p->left;
    }
    p = pending.back();
    pending.pop_back();
    lang_attach_input_section(&w->children, p->section, w->file_flag_tests, os);
    // The right child has to be read before the node is freed.
    wild_sort_node* right = p->right;
    std::free(p);
    p = right;
  }
  // The next walk starts with null spine ends, so it must also find an empty tree.
  w->sort_tree = nullptr;
}

void map_wild(wild_stmt* w, out_sect_stmt* os, wild_index& index) {
  attach_state st{os, has_one_order(w), nullptr, nullptr};
  // The tree serves wildcards whose first handler pattern sorts by name and whose files are
  // unsorted, because its comparisons know nothing of file order. The others go through
  // attach_ordered.
  const section_spec* first = w->handler_specs[0];
  if (first != nullptr && first->sort_kind == sort_by_name && !w->files_sorted) {
    index.walk(w, attach_fast, &st);
    tree_to_list(w, os);
  } else {
    index.walk(w, attach_ordered, &st);
  }
  // The name must be exactly "COMMON"; whether the wildcard selected anything does not matter.
  for (const section_spec* s = w->section_specs; s != nullptr && common_out_stmt == nullptr;
       s = s->next)
    if (s->name != nullptr && std::strcmp(s->name, "COMMON") == 0) common_out_stmt = os;
}

void clear_if_writable(wild_stmt*, section_spec*, tav_sect* s, section_flags_spec*,
                       input_file_stmt*, void* data) {
  auto* os = static_cast<out_sect_stmt*>(data);
  // Unique sections and those already placed do not count, as this statement would not take them.
  // One remaining section without sf_read_only settles the answer.
  if (os->all_input_readonly && !is_unique_section(s, os) && s->out_section == nullptr &&
      (s->sect_flags & sf_read_only) == 0)
    os->all_input_readonly = 0;
}

// Stops as soon as the flag is cleared, since nothing sets it again during the test.
void check_input_sections(script_stmt* s, out_sect_stmt* os, wild_index& index) {
  for (; s != nullptr && os->all_input_readonly; s = s->next) {
    switch (s->kind) {
      case STMT_WILD: index.walk(stmt_as<wild_stmt>(s), clear_if_writable, os); break;
      case STMT_GROUP:
        check_input_sections(stmt_as<group_stmt>(s)->children.head, os, index);
        break;
      case STMT_CONSTRUCTORS: check_input_sections(constructor_list.head, os, index); break;
      default: break;
    }
  }
}

void map_list(script_stmt* s, const char* target, out_sect_stmt* os, wild_index& index);

void map_out_section(out_sect_stmt* o, const char* target, wild_index& index) {
  switch (o->constraint) {
    case 0: map_list(o->children.head, target, o, index); return;
    case tok::ONLY_IF_RO:
    case tok::ONLY_IF_RW:
      o->all_input_readonly = 1;
      check_input_sections(o->children.head, o, index);
      // One writable section makes the flag 0, which rejects ONLY_IF_RO and lets ONLY_IF_RW
      // through. If no section counts, the flag stays 1 and the outcome is the reverse. Rejection
      // is recorded by overwriting the constraint.
      if (o->all_input_readonly != (o->constraint == tok::ONLY_IF_RO))
        o->constraint = constraint_rejected;
      else
        map_list(o->children.head, target, o, index);
      return;
    default: return;
  }
}

void map_data(data_stmt* d, out_sect_stmt* os) {
  // The expression may refer to sections, so it is processed even for data outside an output
  // section.
  lang_init_sections_in_tree(d->data_tree);
  if (os == nullptr) return;
  uint32_t flags;
  if (os->sectype == 2)
    flags = link_ctx.output_file->target->family == tav_flavour_elf ? sf_alloc | sf_never_load
                                                                   : sf_has_contents | sf_never_load;
  else if (os->sectype == 3)
    flags = sf_has_contents;
  else
    flags = sf_alloc | sf_load | sf_has_contents;
  // The flags are added to those an existing section has, so data does not take away what earlier
  // statements gave it.
  if (os->section != nullptr)
    os->section->sect_flags |= flags;
  else
    lang_init_out_section(os, flags);
}

void map_set_address(set_address_stmt* a) {
  // A segment already marked as used leaves the section's address as it is.
  if (a->segment != nullptr && a->segment->used) return;
  out_sect_stmt* os = lang_find_out_sect_stmt(a->section_name, 0, true);
  os->addr_tree = a->address_tree;
  if (os->section == nullptr) lang_init_out_section(os, 0);
}

// Gives an output section its section even when no input is placed in it, so that statements
// inside it have one to refer to.
void init_if_needed(out_sect_stmt* os) {
  if (os != nullptr && os->section == nullptr) lang_init_out_section(os, 0);
}

// Every wildcard of output sections, groups and CONSTRUCTORS in statement
// order; ".init" and ".fini" with all they hold are left out when asked.
template <typename Fn>
void visit_wilds(script_stmt* s, const Fn& fn, bool skip_init_fini) {
  for (; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STMT_OUT_SECTION: {
        auto* os = stmt_as<out_sect_stmt>(s);
        if (skip_init_fini && (std::strcmp(os->name, ".init") == 0 ||
                               std::strcmp(os->name, ".fini") == 0))
          break;
        visit_wilds(os->children.head, fn, skip_init_fini);
        break;
      }
      case STMT_GROUP: visit_wilds(stmt_as<group_stmt>(s)->children.head, fn, skip_init_fini); break;
      // The shared constructor list is visited once per CONSTRUCTORS statement, so its wildcards
      // may reach `fn` more than once.
      case STMT_CONSTRUCTORS: visit_wilds(constructor_list.head, fn, skip_init_fini); break;
      case STMT_WILD: fn(stmt_as<wild_stmt>(s)); break;
      default: break;
    }
  }
}

// Marks whatever the wildcard selects, without asking whether another statement will take the
// section.
void mark_kept(wild_stmt*, section_spec*, tav_sect* s, section_flags_spec*, input_file_stmt*,
               void*) {
  s->sect_flags |= sf_keep;
}

// Combines the option with the script's own sorting, which stays the outer key: SORT_BY_NAME with
// the alignment option becomes name, then alignment. A second visit of the same wildcard changes
// nothing, which matters for the shared constructor list.
void apply_sort_option(wild_stmt* w) {
  int option = link_opts.sort_section;
  for (section_spec* s = w->section_specs; s != nullptr; s = s->next) {
    if (s->sort_kind == sort_unset)
      s->sort_kind = option;
    else if (s->sort_kind == sort_by_name && option == sort_by_alignment)
      s->sort_kind = sort_by_name_alignment;
    else if (s->sort_kind == sort_by_alignment && option == sort_by_name)
      s->sort_kind = sort_by_alignment_name;
  }
}

void map_list(script_stmt* s, const char* target, out_sect_stmt* os, wild_index& index) {
  for (; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STMT_OUT_SECTION: map_out_section(stmt_as<out_sect_stmt>(s), target, index); break;
      case STMT_ASSIGN:
        init_if_needed(os);
        lang_init_sections_in_tree(stmt_as<assign_stmt>(s)->assign_tree);
        break;
      case STMT_SET_ADDRESS: map_set_address(stmt_as<set_address_stmt>(s)); break;
      case STMT_WILD:
        // Outside an output section there is nowhere to put what the wildcard selects.
        if (os != nullptr) map_wild(stmt_as<wild_stmt>(s), os, index);
        break;
      case STMT_DATA: map_data(stmt_as<data_stmt>(s), os); break;
      case STMT_TARGET: target = stmt_as<target_stmt>(s)->target_name; break;
      case STMT_GROUP: map_list(stmt_as<group_stmt>(s)->children.head, target, os, index); break;
      case STMT_CONSTRUCTORS: map_list(constructor_list.head, target, os, index); break;
      case STMT_INPUT_FILE:
      case STMT_OBJECT_SYMBOLS:
      case STMT_FILL:
      case STMT_RELOC:
      case STMT_PADDING: init_if_needed(os); break;
      case STMT_INPUT_SECTION:
      case STMT_OUTPUT:
      case STMT_INSERT: break;
      default:
        report_internal_error("zek/zekmapin", __LINE__);
    }
  }
}

}  // namespace

bool is_unique_section(const tav_sect* section, const out_sect_stmt* os) {
  if (!link_ctx.resolve_section_groups) {
    // While groups are not resolved, a group member stays out of ordinary wildcards, but
    // "/DISCARD/" may still take it. That answer is final, so the patterns below are not tried for
    // members.
    tav_file* file = section->holder_file;
    if (file->target->is_group_member(file, const_cast<tav_sect*>(section)))
      return os == nullptr || std::strcmp(os->name, "/DISCARD/") != 0;
  }
  for (const unique_pattern_node* p = unique_patterns; p != nullptr; p = p->next)
    if (name_match(p->pattern, section->sect_name) == 0) return true;
  return false;
}

// The wildcards are gathered with nothing skipped, so the index knows each one that map_list or
// the constraint test will walk.
void lang_map_inputs(script_stmt* head, const char* target, out_sect_stmt* os) {
  std::vector<wild_stmt*> wilds;
  visit_wilds(head, [&](wild_stmt* w) { wilds.push_back(w); }, false);
  wild_index index(wilds);
  map_list(head, target, os, index);
}

void lang_mark_kept_sections(script_stmt* head) {
  std::vector<wild_stmt*> kept;
  visit_wilds(head, [&](wild_stmt* w) { if (w->keep) kept.push_back(w); }, false);
  // The index covers just the KEEP wildcards, as no others are walked here.
  wild_index index(kept);
  for (wild_stmt* w : kept) index.walk(w, mark_kept, nullptr);
}

void lang_apply_sort_section(script_stmt* head) {
  if (link_opts.sort_section == 0) return;
  // The option is stored directly as a sort kind, so only 1 and 2 may get past this point.
  if (link_opts.sort_section > 2) report_internal_error("zek/zekmapin", __LINE__);
  // ".init" and ".fini" are skipped because their pieces form one function body, which sorting
  // would break up.
  visit_wilds(head, apply_sort_option, true);
}
