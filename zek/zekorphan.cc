/*
 * Gives an orphan section an output-section statement, then moves that statement and the output
 * section it owns behind a chosen neighbour. Statements are first made in a private list, while
 * the remembered tail of `out_sect_list` marks where new output statements begin. Both runs are
 * then spliced in at the links held by the `orphan_place` record. A splice advances its link past
 * what it inserted, so later orphans using the same record follow in order of arrival.
 */
#include "zek/zekorphan.h"

#include <cstddef>
#include <cstring>

#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zeklang.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zeksectlist.h"
#include "zek/zekwild.h"

namespace {

constexpr const char* default_region_name = "*default*";

bool is_dot_assignment(const script_stmt* s) {
  const expr_node* tree = reinterpret_cast<const assign_stmt*>(s)->assign_tree;
  return tree->expr_class != XC_ASSERT && std::strcmp(tree->assign.dest, ".") == 0;
}

// The statement whose `next_out` is the link; none for the list head.
out_sect_stmt* owner_of_out_link(out_sect_stmt** link) {
  if (link == &out_sect_list) return nullptr;
  return reinterpret_cast<out_sect_stmt*>(reinterpret_cast<char*>(link) -
                                          offsetof(out_sect_stmt, next_out));
}

// Puts the orphan's output section where `place` says, behind `after`.
void move_orphan_section(tav_sect* snew, out_sect_stmt* after, orphan_place* place) {
  tav_file* output = link_ctx.output_file;
  if (place->section_link == nullptr && after != abs_out_stmt) {
    tav_sect* neighbour = after->section;
    if (neighbour == nullptr) neighbour = lang_prev_file_section(after);
    // A link inside `snew` itself is no use, since `snew` is about to be unlinked; the front of
    // the output's list serves instead.
    if (neighbour != nullptr && neighbour != snew) place->section_link = &neighbour->next_sect;
  }
  if (place->section_link == nullptr) place->section_link = &output->first_section;
  tav_sect* there = *place->section_link;
  if (there != snew) {
    sect_list_unlink(output, snew);
    sect_list_link_range(output, place->section_link, snew, snew);
  }
  place->section_link = &snew->next_sect;
}

// Splices the statements gathered for an orphan in behind `after`, and the
// statements made for it in `out_sect_list` as well.
void move_orphan_statements(stmt_list* gathered, out_sect_stmt** old_out_tail,
                            out_sect_stmt* after, orphan_place* place) {
  if (place->stmt_link == nullptr) {
    place->stmt_link = lang_insert_point(after);
    place->out_link = &after->next_out;
  }
  *gathered->tail = *place->stmt_link;
  *place->stmt_link = gathered->head;
  // A splice at the end of the current list has to move its tail too, or the next append would
  // overwrite the link to the gathered statements.
  if (cur_stmt_list->tail == place->stmt_link) cur_stmt_list->tail = gathered->tail;
  place->stmt_link = gathered->tail;

  out_sect_stmt* first = *old_out_tail;
  // A null `first` means no output statement was added; an `out_link` equal to the old tail means
  // the new ones already stand in place.
  if (first == nullptr || place->out_link == old_out_tail) {
    if (first != nullptr) place->out_link = out_sect_list_tail;
    return;
  }
  // With the list *ABS*, A, B, a new N at its end and `out_link` inside A, N is cut off behind B
  // and relinked to give *ABS*, A, N, B.
  out_sect_stmt* last = owner_of_out_link(out_sect_list_tail);
  *old_out_tail = nullptr;
  out_sect_list_tail = old_out_tail;

  out_sect_stmt* following = *place->out_link;
  first->prev_out = owner_of_out_link(place->out_link);
  last->next_out = following;
  if (following != nullptr)
    following->prev_out = last;
  else
    out_sect_list_tail = &last->next_out;
  *place->out_link = first;
  place->out_link = &last->next_out;
}

}  // namespace

script_stmt** lang_insert_point(out_sect_stmt* after) {
  bool skip_first_assignment = after == abs_out_stmt;
  script_stmt* last = &after->header;
  script_stmt** candidate = nullptr;
  for (script_stmt* s = after->header.next; s != nullptr; last = s, s = s->next) {
    switch (s->kind) {
      case STMT_OUT_SECTION: {
        if (candidate == nullptr) return &last->next;
        const tav_sect* sec = stmt_as<out_sect_stmt>(s)->section;
        if (sec != nullptr && sec->has_input && (sec->sect_flags & sf_alloc) == 0)
          return &last->next;
        return candidate;
      }
      case STMT_ASSIGN:
        if (skip_first_assignment) {
          skip_first_assignment = false;
        } else if (is_dot_assignment(s)) {
          // Dot assignments just before an allocated output section stay with it: in `end = .; . =
          // ALIGN(8); next`, the candidate is the link after `end`, so the orphan lands before the
          // alignment.
          if (candidate == nullptr) candidate = &last->next;
        } else {
          candidate = nullptr;
        }
        break;
      case STMT_INPUT_FILE:
      case STMT_SET_ADDRESS:
      case STMT_TARGET:
      case STMT_OUTPUT:
      case STMT_GROUP:
      case STMT_INSERT: break;
      default: candidate = nullptr; break;
    }
  }
  return &last->next;
}

out_sect_stmt* lang_make_orphan_out_sect(tav_sect* s, const char* name, int constraint,
                                         out_sect_stmt* after, orphan_place* place,
                                         expr_node* address, stmt_list* target) {
  stmt_list gathered;
  // Without `after`, the function returns before it reads `gathered` or `place`; with it, `place`
  // must not be null.
  if (after != nullptr) {
    stmt_list_reset(&gathered);
    push_stat_ptr(&gathered);
  }
  bool allocated = (s->sect_flags & (sf_alloc | sf_load)) != 0;
  if (link_is_relocatable(link_ctx) || !allocated) address = xpr_make_int(0);

  // Taken before the statement is entered, so that `*old_out_tail` afterwards gives the first
  // output statement added, or null if an existing one was reused.
  out_sect_stmt** old_out_tail = out_sect_list_tail;
  out_sect_stmt* os = lang_enter_out_sect(name, address, 0, nullptr, nullptr, nullptr,
                                          constraint, 0);
  lang_attach_input_section(target != nullptr ? target : &os->children, s, nullptr, os);

  if (after == nullptr) {
    lang_leave_out_sect(nullptr, default_region_name, nullptr, nullptr);
    return os;
  }
  if (allocated) {
    lang_leave_out_sect(nullptr, after->region ? after->region->name : default_region_name,
                        after->phdrs, after->lma_region ? after->lma_region->name : nullptr);
  } else {
    lang_leave_out_sect(nullptr, default_region_name, nullptr, nullptr);
  }
  // Popped before the splice, which compares its link with the tail of the surrounding list
  // through `cur_stmt_list`.
  pop_stat_ptr();

  if (os->section != nullptr) move_orphan_section(os->section, after, place);
  if (gathered.head != nullptr) move_orphan_statements(&gathered, old_out_tail, after, place);
  return os;
}
