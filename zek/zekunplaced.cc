// Input sections that no wildcard placed: symbols-only inputs, discarded
// sections, commons and orphans, which the emulation places first and the
// layout otherwise puts into a statement of their own name.
#include <cstring>

#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

namespace {

bool is_symbols_only_input(const tav_file* f) {
  // A file without a statement in client_data counts as an ordinary input.
  const auto* s = static_cast<const input_file_stmt*>(f->client_data);
  return s != nullptr && (s->flags & input_just_syms) != 0;
}

bool matches_unique_pattern(const char* name) {
  for (const unique_pattern_node* p = unique_patterns; p != nullptr; p = p->next)
    if (name_match(p->pattern, name) == 0) return true;
  return false;
}

void attach(tav_sect* s, out_sect_stmt* os) {
  lang_attach_input_section(&os->children, s, nullptr, os);
}

// A statement made for an orphan gets address 0 where addresses mean
// nothing.
out_sect_stmt* orphan_stmt(const char* name, int constraint, const tav_sect* s) {
  out_sect_stmt* os = lang_find_out_sect_stmt(name, constraint, true);
  // An address that the statement already has is kept; the 0 only fills an empty one.
  if (os->addr_tree == nullptr &&
      (link_is_relocatable(link_ctx) || (s->sect_flags & (sf_alloc | sf_load)) == 0))
    os->addr_tree = xpr_make_int(0);
  return os;
}

void place_common(tav_sect* s) {
  // Without forced allocation, commons in relocatable output keep a null out_section, which leaves
  // their allocation to a later link.
  if (link_is_relocatable(link_ctx) && !link_opts.force_common_alloc) return;
  out_sect_stmt* os = common_out_stmt;
  if (os == nullptr) os = lang_find_out_sect_stmt(".bss", 0, true);
  attach(s, os);
}

void place_orphan(tav_sect* s) {
  const char* name = s->sect_name;
  if (link_opts.orphan_handling == orphan_mode::discard) {
    attach(s, orphan_stmt("/DISCARD/", 0, s));
    return;
  }
  // The section is still placed after this report, so the walk can go on to the remaining orphans.
  if (link_opts.orphan_handling == orphan_mode::error)
    report_error(zek_tr("%X%P: error: unplaced orphan section `%pA' from `%pB'\n"), s,
                 s->holder_file);
  // The || binds more tightly than the ?:, so either condition alone selects SPECIAL.
  int constraint = link_opts.unique_orphans || matches_unique_pattern(name) ? tok::SPECIAL : 0;
  // A statement returned here needs no attaching, as the emulation has placed the section itself;
  // only the fallback below attaches it.
  out_sect_stmt* os = emu_orphan_placer(s, name, constraint);
  if (os == nullptr) {
    os = orphan_stmt(name, constraint, s);
    attach(s, os);
  }
  // Comes after the placement because the message names the chosen statement.
  if (link_opts.orphan_handling == orphan_mode::warn)
    report_error(zek_tr("%P: warning: orphan section `%pA' from `%pB' being placed in section "
                        "`%s'\n"),
                 s, s->holder_file, os->name);
}

}  // namespace

void lang_place_unplaced_sections() {
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
      if (s->out_section != nullptr) continue;
      // The order of the tests matters. Symbols-only inputs go to their target's own handler
      // before any placement rule applies, and discarded sections get the absolute section before
      // the orphan handling could report them. Sections named COMMON are kept out of the orphan
      // modes in the same way.
      if (is_symbols_only_input(f))
        f->target->link_symbols_only(s, &link_ctx);
      else if (lang_discard_decision(s->sect_flags))
        s->out_section = tav_abs_section;
      else if (std::strcmp(s->sect_name, "COMMON") == 0)
        place_common(s);
      else
        place_orphan(s);
    }
  }
}
