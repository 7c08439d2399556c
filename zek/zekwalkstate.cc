// State the sizing and assignment walks share with the expression
// evaluator, and the section that a symbol assigned outside output sections
// is made relative to.
#include "tav/section/section.h"
#include "zek/zekctx.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"

data_segment_state dataseg_state;
script_stmt* relro_start_stmt;
script_stmt* relro_end_stmt;
bool found_end;
out_sect_stmt* last_alloc_os;
// While true, section_for_dot passes over last_alloc_os and looks ahead from the assignment,
// coming back to it only on meeting an after_end statement.
bool dot_assigned_at_top;
assign_stmt* current_assignment;

namespace {

bool allocated_not_tls(const tav_sect* s) {
  return (s->sect_flags & sf_alloc) != 0 && (s->sect_flags & sf_thread_local) == 0;
}

// Removed output sections keep their own links.
bool still_listed(const tav_file* file, const tav_sect* s) {
  // The neighbour's back link tells: once B is taken out of A, B, C, B still points to C, but C
  // points back to A.
  if (s->next_sect == nullptr) return s == file->last_section;
  return s->next_sect->prev_sect == s;
}

tav_sect* search_backwards(tav_sect* from) {
  for (tav_sect* s = from; s != nullptr; s = s->prev_sect)
    if (allocated_not_tls(s)) return s;
  return tav_abs_section;
}

// Needs last_alloc_os to be set, though its section may be null. Failing a match backwards, the
// first allocated non-TLS section of the output serves, then the absolute section.
tav_sect* near_last_alloc_section() {
  tav_file* out = link_ctx.output_file;
  for (tav_sect* s = last_alloc_os->section; s != nullptr; s = s->prev_sect)
    if (allocated_not_tls(s) && (s->sect_flags & sf_exclude) == 0 && still_listed(out, s)) return s;
  for (tav_sect* s = out->first_section; s != nullptr; s = s->next_sect)
    if (allocated_not_tls(s)) return s;
  return tav_abs_section;
}

}  // namespace

tav_sect* section_for_dot() {
  tav_file* out = link_ctx.output_file;
  if (last_alloc_os != nullptr && !dot_assigned_at_top) return near_last_alloc_section();
  script_stmt* s = current_assignment != nullptr ? current_assignment->header.next : nullptr;
  while (s != nullptr && s->kind != STMT_OUT_SECTION) s = s->next;
  if (s != nullptr) {
    for (out_sect_stmt* os = stmt_as<out_sect_stmt>(s); os != nullptr; os = os->next_out) {
      if (os->after_end) {
        if (last_alloc_os != nullptr) return near_last_alloc_section();
        return search_backwards(os->section);
      }
      tav_sect* sect = os->section;
      // Excluded or unlinked sections are stepped over, as their prev_sect need not follow the
      // current list. The first usable one is itself the result if allocated and not TLS,
      // otherwise the nearest such section before it.
      if (sect != nullptr && (sect->sect_flags & sf_exclude) == 0 && still_listed(out, sect))
        return search_backwards(sect);
    }
  }
  return search_backwards(out->last_section);
}
