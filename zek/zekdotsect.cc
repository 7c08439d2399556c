// The section that a symbol assigned from dot outside output sections
// belongs to: the allocated output section dot was last inside of, or the
// one the following output-section statement leads to.
#include "tav/linker.h"
#include "tav/section.h"
#include "zek/zekctx.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"

out_sect_stmt* last_alloc_os;
bool dot_assigned_at_top;
assign_stmt* current_assignment;

namespace {

bool takes_symbols(const tav_sect* s) {
  return (s->sect_flags & sf_alloc) != 0 && (s->sect_flags & sf_thread_local) == 0;
}

tav_sect* search_backwards(tav_sect* from) {
  for (tav_sect* s = from; s != nullptr; s = s->prev_sect)
    if (takes_symbols(s)) return s;
  return tav_abs_section;
}

tav_sect* from_last_alloc(tav_file* out) {
  // An excluded section, or one already off the output's list, cannot hold the symbol, so the walk
  // goes on to the nearest earlier one that can.
  for (tav_sect* s = last_alloc_os->section; s != nullptr; s = s->prev_sect)
    if (takes_symbols(s) && (s->sect_flags & sf_exclude) == 0 && tav_section_in_list(out, s))
      return s;
  for (tav_sect* s = out->first_section; s != nullptr; s = s->next_sect)
    if (takes_symbols(s)) return s;
  return tav_abs_section;
}

}  // namespace

tav_sect* section_for_dot() {
  tav_file* out = link_ctx.output_file;
  if (out == nullptr) return tav_abs_section;
  // Once dot was assigned at top level, the section it was last inside of no longer decides, and
  // the one that follows is looked for.
  if (last_alloc_os != nullptr && !dot_assigned_at_top) return from_last_alloc(out);
  // The place of the assignment in the statement list fixes which output section comes next.
  script_stmt* s = current_assignment != nullptr ? current_assignment->header.next : nullptr;
  while (s != nullptr && s->kind != STMT_OUT_SECTION) s = s->next;
  for (out_sect_stmt* os = stmt_as<out_sect_stmt>(s); os != nullptr; os = os->next_out) {
    // A statement marked after_end stops the search ahead: the last allocated section wins if
    // there is one, else the walk goes backwards from this statement's section.
    if (os->after_end) {
      if (last_alloc_os != nullptr) return from_last_alloc(out);
      if (os->section != nullptr) return search_backwards(os->section);
      break;
    }
    tav_sect* o = os->section;
    if (o != nullptr && (o->sect_flags & sf_exclude) == 0 && tav_section_in_list(out, o))
      return search_backwards(o);
  }
  return search_backwards(out->last_section);
}
