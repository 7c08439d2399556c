/*
 * Collects the section facts of an MRI script by name and replays them as output-section
 * statements. The list-filling commands go through mri_list_replace, so a later command for a name
 * overrides the earlier one and moves the name to the end of its list. mri_finish walks the order
 * list: SECT supplies addresses, ABSOLUTE decides loading, and ALIGN, ALIGNMOD and ALIAS are
 * looked up by name as each section is emitted. Commands must come before mri_finish, which does
 * nothing when called again.
 */
#include "zek/zekmri.h"

#include <cstring>
#include <string>

#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

mri_section* mri_sect_list;
mri_section* mri_abs_list;
mri_section* mri_order_list;
mri_section* mri_alias_list;
mri_section* mri_align_list;
mri_section* mri_alignmod_list;
expr_node* mri_base_tree;
bool mri_done;

namespace {

mri_section* find_entry(mri_section* list, const char* name) {
  for (mri_section* s = list; s != nullptr; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

mri_section* replace_entry(const char* name, mri_section** list) {
  mri_section* s = *mri_list_replace(name, list);
  s->name = name;
  return s;
}

// One wildcard statement taking the input sections called `name`.
void add_section_wildcard(const char* name) {
  auto* sec_spec = layout_new<section_spec>();
  *sec_spec = section_spec{nullptr, name, nullptr, sort_unset, nullptr};
  lang_add_wildcard_stmt(nullptr, sec_spec, 0);
}

}  // namespace

// `link` addresses the pointer that leads to the current node, so dropping the head needs no
// special case. With a, b, c in the list, replacing b gives a, c, b. The new entry's name is still
// null on return and must be set before the next search, since strcmp reads it.
mri_section** mri_list_replace(const char* name, mri_section** list) {
  mri_section** link = list;
  while (*link != nullptr) {
    if (std::strcmp((*link)->name, name) == 0)
      *link = (*link)->next;
    else
      link = &(*link)->next;
  }
  auto* s = layout_new<mri_section>();
  *s = mri_section{};
  *link = s;
  return link;
}

void mri_cmd_sect(const char* name, expr_node* address) {
  replace_entry(name, &mri_sect_list)->vma_tree = address;
}

void mri_cmd_absolute(const char* name) { replace_entry(name, &mri_abs_list); }

void mri_cmd_order(const char* name) { replace_entry(name, &mri_order_list); }

void mri_cmd_alias(const char* alias_of, const char* input_name, uint64_t number) {
  // The list keeps the pointer, but the to_string temporary dies with this statement, hence the
  // copy.
  if (input_name == nullptr) input_name = layout_strdup(std::to_string(number));
  replace_entry(input_name, &mri_alias_list)->alias_of = alias_of;
}

void mri_cmd_align(const char* name, expr_node* align) {
  replace_entry(name, &mri_align_list)->align_tree = align;
}

void mri_cmd_alignmod(const char* name, expr_node* align) {
  replace_entry(name, &mri_alignmod_list)->subalign_tree = align;
}

void mri_cmd_base(expr_node* base) { mri_base_tree = base; }

void mri_cmd_load(const char* name) {
  // A LOAD discards the BASE read so far, so only a BASE after the last LOAD reaches mri_finish.
  mri_base_tree = nullptr;
  lang_queue_input_file(name, INPUT_FILE, nullptr);
}

void mri_cmd_public(const char* name, expr_node* value) {
  lang_add_assign_stmt(xpr_make_assign(name, value, 0));
}

void mri_cmd_name(const char* name) { lang_set_output_name(name, true); }

void mri_cmd_format(const char* name) {
  if (std::strcmp(name, "S") != 0) report_error(zek_tr("%F%P: unknown format type %s\n"), name);
  lang_set_output_format("srec", nullptr, nullptr, true);
}

void mri_cmd_truncate(uint64_t) {}

void mri_finish() {
  if (mri_done) return;
  if (mri_sect_list != nullptr) {
    // Without ORDER both lists share the same nodes, so each lookup below finds the entry itself.
    // With ORDER, names found only in SECT are appended in SECT order.
    if (mri_order_list == nullptr) mri_order_list = mri_sect_list;
    for (mri_section* s = mri_sect_list; s != nullptr; s = s->next) {
      mri_section* o = find_entry(mri_order_list, s->name);
      if (o == nullptr) o = replace_entry(s->name, &mri_order_list);
      o->vma_tree = s->vma_tree;
    }
  }
  if (mri_abs_list != nullptr) {
    if (mri_order_list == nullptr) mri_order_list = mri_abs_list;
    // With ORDER a, b and ABSOLUTE b, only b gets ok_to_load 1.
    for (mri_section* o = mri_order_list; o != nullptr; o = o->next)
      if (find_entry(mri_abs_list, o->name) != nullptr) o->ok_to_load = 1;
  } else {
    for (mri_section* o = mri_order_list; o != nullptr; o = o->next) o->ok_to_load = 1;
  }

  for (mri_section* o = mri_order_list; o != nullptr; o = o->next) {
    mri_section* a = find_entry(mri_align_list, o->name);
    mri_section* m = find_entry(mri_alignmod_list, o->name);
    // BASE, or the location counter, places the first section; the others
    // take their SECT address or follow on.
    expr_node* address = mri_base_tree;
    // With a BASE of 0x1000 and SECT b at 0x2000, sections a, b, c get 0x1000, 0x2000 and the
    // location counter. BASE wins over a SECT address of the first section.
    if (address == nullptr)
      address = o->vma_tree != nullptr ? o->vma_tree : xpr_make_name(tok::NAME, ".");
    mri_base_tree = nullptr;
    lang_enter_out_sect(o->name, address, o->ok_to_load ? 0 : 2,
                        a != nullptr ? a->align_tree : nullptr,
                        m != nullptr ? m->subalign_tree : nullptr, nullptr, 0, 0);
    add_section_wildcard(o->name);
    for (mri_section* alias = mri_alias_list; alias != nullptr; alias = alias->next)
      if (std::strcmp(alias->alias_of, o->name) == 0) add_section_wildcard(alias->name);
    lang_leave_out_sect(nullptr, "*default*", nullptr, nullptr);
  }
  mri_done = true;
}
