/*
 * Binds output-section statements to sections of the output file and keeps that section list in
 * shape around sizing. Creating a section also walks the statement's address expressions, which
 * can create the sections they refer to in turn. `lang_reset_for_sizing` saves section sizes in
 * `orig_size`, and `lang_remove_empty_out_sects` judges emptiness by that saved value, so removal
 * relies on a sizing pass and a reset before it. The shared state is `link_ctx.output_file` and
 * `out_sect_list`.
 */
#include "zek/zekoutlayout.h"

#include <cstring>

#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zekregion.h"
#include "zek/zeksectlist.h"
#include "zek/zektoken.h"

namespace {

constexpr const char* discard_name = "/DISCARD/";

// Valid only for a statement embedded in an `out_sect_entry`; for any other the subtraction gives
// a meaningless address.
const out_sect_entry* entry_of(const out_sect_stmt* os) {
  return reinterpret_cast<const out_sect_entry*>(reinterpret_cast<const char*>(os) -
                                                 offsetof(out_sect_entry, stmt));
}

// Input sections that still have to reach the output keep an empty output
// section alive.
bool holds_needed_input(const tav_sect* out) {
  for (const tav_sect* in = out_first_input(out); in != nullptr; in = in->next_in_output) {
    if ((in->sect_flags & sf_exclude) == 0 &&
        ((in->sect_flags & sf_linker_created) != 0 || link_ctx.emit_relocs))
      return true;
  }
  return false;
}

}  // namespace

out_sect_stmt* lang_next_same_name_out_sect(out_sect_stmt* os, int constraint) {
  const out_sect_entry* entry = entry_of(os);
  if (entry->root.key != os->name) report_internal_error("zek/zekoutlayout", __LINE__);
  // Keys are compared by pointer and the walk ends at the first different one, so entries of one
  // name have to be adjacent in the chain.
  for (name_hash_entry* e = entry->root.chain; e != nullptr && e->key == os->name;
       e = e->chain) {
    out_sect_stmt* next = &reinterpret_cast<out_sect_entry*>(e)->stmt;
    // Asking for 0 accepts 0 or any positive constraint, but a negative one is found only when
    // asked for by its exact value.
    if (next->constraint == constraint || (constraint == 0 && next->constraint >= 0))
      return next;
  }
  return nullptr;
}

tav_sect* lang_prev_file_section(const out_sect_stmt* os) {
  for (const out_sect_stmt* p = os->prev_out; p != nullptr; p = p->prev_out) {
    if (p->constraint >= 0 && p->section != nullptr && p->section->holder_file != nullptr)
      return p->section;
  }
  return nullptr;
}

void lang_init_out_section(out_sect_stmt* os, uint32_t flags) {
  if (std::strcmp(os->name, discard_name) == 0)
    report_error(zek_tr("%F%P: illegal use of `%s' section\n"), discard_name);
  tav_file* output = link_ctx.output_file;
  tav_sect* s = nullptr;
  // A SPECIAL statement gets a new section even when the output already has one of that name.
  if (os->constraint != tok::SPECIAL) s = tav_find_section_named(output, os->name);
  if (s == nullptr) {
    s = tav_always_create_section_flagged(output, os->name, flags);
    if (s == nullptr)
      report_error(zek_tr("%F%P: output format %s cannot represent section called %s: %E\n"),
                   output->target->target_name, os->name);
  }
  // Set before the trees are walked: an expression that refers back to this statement, as SIZEOF
  // can, then finds a section and the recursion stops.
  os->section = s;
  s->out_section = s;
  s->out_offset = 0;
  s->user_stmt = os;
  lang_init_sections_in_tree(os->addr_tree);
  lang_init_sections_in_tree(os->load_base);
  if (os->section_alignment != -1)
    s->sect_align_power = static_cast<uint32_t>(os->section_alignment);
}

void lang_init_sections_in_tree(const expr_node* tree) {
  while (tree != nullptr) {
    switch (tree->expr_class) {
      case XC_BINARY:
        lang_init_sections_in_tree(tree->binary.lhs);
        tree = tree->binary.rhs;
        break;
      case XC_TERNARY:
        lang_init_sections_in_tree(tree->ternary.cond);
        lang_init_sections_in_tree(tree->ternary.then_tree);
        tree = tree->ternary.else_tree;
        break;
      case XC_UNARY: tree = tree->unary.operand; break;
      case XC_ASSERT: tree = tree->assertion.cond; break;
      case XC_ASSIGN:
      case XC_PROVIDE:
      case XC_PROVIDED: tree = tree->assign.src; break;
      case XC_NAME:
        if (tree->code == tok::ADDR || tree->code == tok::LOADADDR || tree->code == tok::SIZEOF) {
          out_sect_stmt* os = lang_find_out_sect_stmt(tree->name.name, 0, false);
          if (os != nullptr && os->section == nullptr) lang_init_out_section(os, 0);
        }
        return;
      default: return;
    }
  }
}

void lang_reset_for_sizing() {
  for (mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    r->last_os = nullptr;
    r->current = r->origin;
  }
  for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    os->vma_done = 0;
    os->lma_done = 0;
  }
  for (tav_sect* s = link_ctx.output_file->first_section; s != nullptr; s = s->next_sect) {
    s->orig_size = s->byte_size;
    if ((s->sect_flags & sf_size_fixed) == 0) s->byte_size = 0;
  }
}

void lang_remove_empty_out_sects() {
  tav_file* output = link_ctx.output_file;
  for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    tav_sect* s = os->section;
    if (os->constraint < 0 || s == nullptr || s->holder_file != output) continue;
    // The list membership test keeps a section from being unlinked, and `section_total` from being
    // lowered, twice.
    if (s->orig_size != 0 || (s->sect_flags & sf_keep) != 0 || !tav_section_in_list(output, s))
      continue;
    if (holds_needed_input(s)) continue;
    s->sect_flags |= sf_exclude;
    sect_list_unlink(output, s);
    --output->section_total;
    // A statement that holds assignments is not marked ignored, even though its section is gone.
    if (!os->has_assignment) os->ignored = 1;
  }
}

void out_append_input(tav_sect* out, tav_sect* in) {
  auto* as_piece = reinterpret_cast<link_order_item*>(in);
  // `in` must not be in the list already, as clearing its link would cut off whatever followed it.
  // The previous last piece is written to as a section, so it must be one.
  in->next_in_output = nullptr;
  if (out->last_piece == nullptr)
    out->first_piece = as_piece;
  else
    reinterpret_cast<tav_sect*>(out->last_piece)->next_in_output = in;
  out->last_piece = as_piece;
}
