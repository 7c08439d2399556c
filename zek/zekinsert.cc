// INSERT AFTER / INSERT BEFORE: the output sections a script gave before
// its INSERT move, with the statements read before it, behind the named
// output section of the script that follows.
#include <unordered_set>

#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekorphan.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zeksectlist.h"

namespace {

// The output-section statements met since the last INSERT, consecutive in
// `out_sect_list`. While they wait their constraints are stored as
// -2 - constraint, which hides them from lookups.
struct insert_run {
  out_sect_stmt* first = nullptr;
  out_sect_stmt* last = nullptr;
};

void flip_constraints(const insert_run& run) {
  for (out_sect_stmt* os = run.first; os != nullptr; os = os->next_out) {
    os->constraint = -2 - os->constraint;
    if (os == run.last) break;
  }
}

void add_to_run(insert_run* run, out_sect_stmt* os) {
  if (run->first == nullptr)
    run->first = os;
  else if (run->last->next_out != os)
    report_internal_error("zek/zekinsert", __LINE__);
  run->last = os;
  os->constraint = -2 - os->constraint;
}

out_sect_stmt* find_where(const insert_stmt* ins) {
  out_sect_stmt* where = lang_find_out_sect_stmt(ins->where, 0, false);
  if (where != nullptr && ins->is_before) {
    do {
      where = where->prev_out;
    } while (where != nullptr && where->constraint < 0);
    // Nothing but "*ABS*" precedes: there is no output section to follow.
    if (where == abs_out_stmt) where = nullptr;
  }
  if (where == nullptr) report_error(zek_tr("%F%P: %s not found for insert\n"), ins->where);
  return where;
}

void move_run_statements(const insert_run& run, out_sect_stmt* where) {
  out_sect_stmt* before = run.first->prev_out;
  if (before == where) return;
  out_sect_stmt* after_run = run.last->next_out;
  before->next_out = after_run;
  if (after_run != nullptr)
    after_run->prev_out = before;
  else
    out_sect_list_tail = &before->next_out;
  out_sect_stmt* following = where->next_out;
  run.last->next_out = following;
  if (following != nullptr)
    following->prev_out = run.last;
  else
    out_sect_list_tail = &run.last->next_out;
  where->next_out = run.first;
  run.first->prev_out = where;
}

// Moves the output sections of the run, as one range of the output's
// section list, behind the section of `where` (or of the nearest statement
// before it that has one).
void move_run_sections(const insert_run& run, out_sect_stmt* where) {
  tav_file* output = link_ctx.output_file;
  tav_sect* first = nullptr;
  tav_sect* last = nullptr;
  for (out_sect_stmt* os = run.first; os != nullptr; os = os->next_out) {
    if (os->section != nullptr && os->section->holder_file != nullptr) {
      if (first == nullptr) first = os->section;
      last = os->section;
    }
    if (os == run.last) break;
  }
  if (first == nullptr) return;
  tav_sect* target = where->section != nullptr && where->section->holder_file != nullptr
                         ? where->section
                         : lang_prev_file_section(where);
  if (target == nullptr || target == last) return;
  // The range must run forwards and must not hold the target.
  for (tav_sect* s = first; s != last; s = s->next_sect)
    if (s == nullptr || s == target) return;
  sect_list_unlink_range(output, first, last);
  sect_list_link_range(output, &target->next_sect, first, last);
}

}  // namespace

void lang_process_inserts() {
  insert_run run;
  // Statements before this link were placed by an INSERT already.
  script_stmt** segment = &abs_out_stmt->header.next;
  std::unordered_set<const script_stmt*> done;
  for (script_stmt* s = *segment; s != nullptr;) {
    if (s->kind == STMT_OUT_SECTION) {
      add_to_run(&run, stmt_as<out_sect_stmt>(s));
      s = s->next;
      continue;
    }
    if (s->kind != STMT_INSERT) {
      s = s->next;
      continue;
    }
    if (done.contains(s)) {
      // Met again behind its target: what precedes it stays where it is.
      if (run.first != nullptr) flip_constraints(run);
      run = {};
      segment = &s->next;
      s = s->next;
      continue;
    }
    auto* ins = stmt_as<insert_stmt>(s);
    out_sect_stmt* where = find_where(ins);
    if (run.first != nullptr) {
      move_run_statements(run, where);
      flip_constraints(run);
      move_run_sections(run, where);
    }
    script_stmt* cut = *segment;
    *segment = s->next;
    if (top_stmt_list.tail == &s->next) top_stmt_list.tail = segment;
    script_stmt** point = lang_insert_point(where);
    s->next = *point;
    *point = cut;
    if (top_stmt_list.tail == point) top_stmt_list.tail = &s->next;
    done.insert(s);
    run = {};
    s = *segment;
  }
  if (run.first != nullptr) flip_constraints(run);
}
