// Relaxation until the layout is stable, the probe that tells whether
// anything lies in the relro part, and the library's question whether two
// sections belong to different segments.
#include <cstring>

#include "tav/section/section.h"
#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"
#include "zek/zekwild.h"

namespace {

// Repeats the sizing of sections for as long as relaxation asks for another round, then sizes once
// more with memory regions checked. Each round does the assignments before it sizes, so they see
// the sizes of the round before. Beside this it answers two separate questions: whether a
// statement list holds allocated contents before relro_end_stmt, and whether two sections need
// different segments.
bool relaxation_enabled() { return static_cast<unsigned>(link_ctx.relax) <= 1; }

void size_again(bool* relax, bool check_regions) {
  lang_do_assignments(3);
  lang_reset_for_sizing();
  lang_size_sections(relax, check_regions);
}

void relro_input_probe(wild_stmt*, section_spec*, tav_sect* s, section_flags_spec*,
                       input_file_stmt*, void* found) {
  // Sections that are excluded, empty or not placed in this output file do not count, as they put
  // no bytes into the relro part.
  const tav_sect* o = s->out_section;
  if (o != nullptr && o->holder_file == link_ctx.output_file && (s->sect_flags & sf_exclude) == 0 &&
      (s->sect_flags & sf_alloc) != 0 && !is_tls_without_contents(s) && s->byte_size != 0)
    *static_cast<bool*>(found) = true;
}

// Walks the list until the relro end statement; true once it is met or a
// section was found, which ends the whole walk.
bool relro_walk(script_stmt* s, bool* found) {
  for (; s != nullptr; s = s->next) {
    if (s == relro_end_stmt) return true;
    bool done = false;
    switch (s->kind) {
      case STMT_OUT_SECTION:
        done = relro_walk(stmt_as<out_sect_stmt>(s)->children.head, found);
        break;
      case STMT_GROUP: done = relro_walk(stmt_as<group_stmt>(s)->children.head, found); break;
      case STMT_CONSTRUCTORS: done = relro_walk(constructor_list.head, found); break;
      case STMT_WILD: walk_wild(stmt_as<wild_stmt>(s), relro_input_probe, found); break;
      default: break;
    }
    // walk_wild gives no stop signal here, so `found` is looked at after each statement to end the
    // walk early.
    if (done || *found) return true;
  }
  return false;
}

}  // namespace

bool lang_check_relro_inputs(script_stmt* first) {
  bool found = false;
  relro_walk(first, &found);
  return found;
}

void lang_relax_until_stable(bool need_layout) {
  bool enabled = relaxation_enabled();
  if (enabled) {
    int passes = link_ctx.relax_pass;
    link_ctx.relax_pass = 0;
    for (int pass = 0; pass < passes; ++pass) {
      link_ctx.relax_trip = 0;
      bool again;
      bool first_trip = true;
      do {
        // The trip number restarts at 0 in each pass: three rounds run with 0, 1 and 2.
        if (!first_trip) ++link_ctx.relax_trip;
        first_trip = false;
        again = false;
        // Regions are not checked yet, because a later round may still change the sizes.
        size_again(&again, false);
      } while (again);
      ++link_ctx.relax_pass;
    }
  }
  // The null `relax` keeps this round from changing sizes by relaxation, so the region check sees
  // the settled layout.
  if (enabled || need_layout) size_again(nullptr, true);
}

bool segment_split_query(link_context* info, tav_file*, tav_sect* section, tav_sect* previous,
                         bool force) {
  if (force) return true;
  if (section == nullptr || previous == nullptr) return false;
  // The exclusive or leaves sf_code set when exactly one of the two sections is code.
  if (info->separate_code && ((section->sect_flags ^ previous->sect_flags) & sf_code) != 0)
    return true;
  const out_sect_stmt* a =
      lang_find_out_sect_stmt_hashed(section->sect_name, tav_section_name_hash(section), 0, false);
  const out_sect_stmt* b =
      lang_find_out_sect_stmt_hashed(previous->sect_name, tav_section_name_hash(previous), 0, false);
  // Regions are compared by pointer. A section without a statement gives no split.
  return a != nullptr && b != nullptr && a->region != b->region;
}
