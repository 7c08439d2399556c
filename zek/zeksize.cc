/*
 * Walks the statement tree and gives output sections their addresses, load addresses and sizes,
 * and input sections their offsets. The current address, dot, is passed into each step and comes
 * back advanced: lang_size_sections_1 acts on the kind of statement, and size_out_section picks a
 * start, sizes its children and then settles the end. Regions carry state between sections in
 * `current` and `last_os`. The walk can run many times over the same tree, so padding statements
 * from an earlier pass are emptied and used again.
 */
#include "zek/zeksize.h"

#include <cstring>

#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekeval.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zektoken.h"

namespace {

constexpr const char* source_name = "zek/zeksize";

bool is_free_padding_of(const script_stmt* s, const tav_sect* o) {
  if (s == nullptr || s->kind != STMT_PADDING) return false;
  const auto* pad = reinterpret_cast<const padding_stmt*>(s);
  return pad->output_section == o;
}

// The size is the distance from the section's start to dot and not a running sum, so gaps are
// included and a repeated call changes nothing.
void set_size_to_dot(tav_sect* o, uint64_t dot) {
  if ((o->sect_flags & sf_size_fixed) == 0) o->byte_size = to_octets(dot - o->vaddr);
}

uint64_t data_units(int token, const char* function) {
  unsigned size = data_kind_size(token);
  if (size == 0) report_abort(source_name, __LINE__, function);
  uint64_t units = to_addr_units(size);
  // Data smaller than one address unit still takes a whole one, so that dot moves on and the next
  // item gets its own offset.
  return units == 0 ? 1 : units;
}

uint64_t reloc_units(const reloc_stmt* r) {
  if (r->howto == nullptr) report_internal_error(source_name, __LINE__);
  return to_addr_units(tav_get_reloc_size(r->howto));
}

// The address a section takes from its region or its address expression,
// with the gap its alignment adds.
struct start_choice {
  uint64_t address;
  uint64_t gap;
  int alignment;  // power of two; below 1 means none
};

start_choice choose_start(out_sect_stmt* s, tav_sect* o, uint64_t dot, bool check_regions) {
  start_choice c{dot, 0, 0};
  if (s->addr_tree == nullptr) {
    // A default region is looked up again for allocated or loaded sections, since size_assignment
    // can add sf_alloc after the first choice. Another region, once set, is kept.
    if (s->region == nullptr ||
        ((o->sect_flags & (sf_alloc | sf_load)) != 0 && lang_is_default_region(s->region)))
      s->region = lang_region_for_flags(o->sect_flags);
    // True if the list holds more than the default region alone; without declared regions the
    // message below would be pointless.
    bool other_regions = mem_region_list != nullptr && (!lang_is_default_region(mem_region_list) ||
                                                        mem_region_list->next != nullptr);
    if (!s->ignored && (o->sect_flags & sf_alloc) != 0 && !is_tls_without_contents(o) &&
        !link_is_relocatable(link_ctx) && check_regions && lang_is_default_region(s->region) &&
        other_regions && eval_phase != 1) {
      if (link_opts.check_sections != 0)
        report_error(zek_tr("%F%P: error: no memory region specified for loadable section "
                            "`%s'\n"),
                     o->sect_name);
      else
        report_error(zek_tr("%P: warning: no memory region specified for loadable section `%s'\n"),
                     o->sect_name);
    }
    // The region's own address replaces `dot` here. The two differ when the section before went to
    // another region.
    c.address = s->region->current;
    c.alignment = static_cast<int>(o->sect_align_power);
  } else {
    // The address stays `dot`, which size_out_section took from the expression. Only the
    // statement's alignment counts then, not that of the input sections.
    c.alignment = s->section_alignment;
  }
  if (c.alignment >= 1) {
    // Address 0x1004 with alignment 4, that is 16 units, gives 0x1010 and a gap of 0xc.
    uint64_t aligned = align_power_up(c.address, static_cast<uint32_t>(c.alignment));
    c.gap = aligned - c.address;
    c.address = aligned;
    if (c.gap != 0 && (link_opts.warn_section_align || s->addr_tree != nullptr) &&
        eval_phase != 1) {
      report_error(c.gap == 1 ? zek_tr("%P: warning: changing start of section %s by %lu byte\n")
                              : zek_tr("%P: warning: changing start of section %s by %lu bytes\n"),
                   o->sect_name, static_cast<unsigned long>(c.gap));
    }
  }
  return c;
}

// A load address expression goes first, then a load region, then the distance kept by the section
// placed last in the same region. If none applies, the load address stays equal to the address, as
// size_out_section set it.
void choose_lma(out_sect_stmt* s, tav_sect* o, uint64_t dot, const start_choice& start) {
  if (s->load_base != nullptr) {
    o->load_addr = xpr_eval_abs(s->load_base, 0, "load base");
  } else if (s->lma_region != nullptr) {
    uint64_t lma = s->lma_region->current;
    if (s->align_lma_with_input) {
      // Adds the same gap as the address got, without aligning the load address itself: a gap of
      // 0xc takes 0x8000 to 0x800c, so the distance between both addresses is kept.
      lma += start.gap;
    } else {
      // If one region serves for both, the load address needs the alignment the address had, or
      // the two would drift apart.
      int alignment = s->lma_region == s->region ? start.alignment : s->section_alignment;
      if (alignment >= 1) lma = align_power_up(lma, static_cast<uint32_t>(alignment));
    }
    o->load_addr = lma;
  } else if (s->region->last_os != nullptr && (o->sect_flags & sf_alloc) != 0) {
    const tav_sect* p = s->region->last_os->section;
    uint64_t size = to_addr_units(o->byte_size);
    if (dot < p->vaddr && o->byte_size != 0 && dot + size <= p->vaddr) {
      // Placed wholly before the previous section: the load address follows.
      o->load_addr = o->vaddr;
      if (p->load_addr != p->vaddr)
        report_error(zek_tr("%P: warning: dot moved backwards before `%s'\n"), s->name);
    } else {
      // With the previous section at 0x2000, loaded at 0x8000 and 0x40 units long, a dot of 0x2100
      // gives 0x8100. For sectype 1 the load address follows directly after the previous contents,
      // here 0x8040.
      uint64_t lma = s->sectype == 1 ? p->load_addr + to_addr_units(p->byte_size)
                                     : dot + (p->load_addr - p->vaddr);
      if (start.alignment >= 1) lma = align_power_up(lma, static_cast<uint32_t>(start.alignment));
      o->load_addr = lma;
    }
  }
  s->lma_done = 1;
}

// The region remembers the section placed last for the load-address rules.
void note_last_in_region(out_sect_stmt* s, tav_sect* o, uint64_t dot) {
  if ((o->sect_flags & sf_alloc) == 0 || is_tls_without_contents(o)) return;
  mem_region* r = s->region;
  // An empty section counts only if it starts a load distance in a region with no last section, or
  // if dot has not gone back before the start of the last one.
  bool take = o->byte_size != 0 || (r->last_os == nullptr && o->vaddr != o->load_addr) ||
              (r->last_os != nullptr && !(dot < r->last_os->section->vaddr));
  // A section with its own load region is left out, so that its load distance does not spread to
  // the sections after it.
  if (take && s->lma_region == nullptr && !link_is_relocatable(link_ctx)) r->last_os = s;
}

uint64_t size_out_section(out_sect_stmt* s, uint64_t dot, bool* relax, bool check_regions) {
  if (s->addr_tree != nullptr) {
    s->vma_done = 0;
    uint64_t at = dot;
    xpr_eval_at_dot(s->addr_tree, tav_abs_section, &at);
    if (expr_result.valid) {
      // A result relative to a section is made absolute: 0x20 in a section at 0x4000 gives 0x4020.
      // In phase 1 an invalid result is let pass and the incoming dot is used.
      dot = expr_result.value;
      if (expr_result.section != nullptr) dot += expr_result.section->vaddr;
    } else if (eval_phase != 1) {
      report_error(zek_tr("%F%P:%pS: non constant or forward reference address expression for "
                          "section %s\n"),
                   s->addr_tree, s->name);
    }
  }
  tav_sect* o = s->section;
  if (o == nullptr) return dot;

  start_choice start{dot, 0, 0};
  if (o == tav_abs_section) {
    if (o->vaddr != 0) report_internal_error(source_name, __LINE__);
  } else {
    start = choose_start(s, o, dot, check_regions);
    o->vaddr = start.address;
    o->load_addr = start.address;
    o->addr_given = 1;
    o->out_offset = 0;
  }
  // The returned dot is dropped on purpose: the children record their extent in the section's
  // size, and the end is worked out from that below.
  lang_size_sections_1(&s->children, s, s->fill, start.address, relax, check_regions);
  s->vma_done = 1;

  if (o == tav_abs_section || s->ignored) {
    if (o->byte_size != 0) report_internal_error(source_name, __LINE__);
    return dot;
  }
  dot = o->vaddr;
  if ((o->sect_flags & sf_size_fixed) == 0) {
    // The end is rounded, not the size: a start of 0x1000 with 0x123 units and a block value of
    // 0x100 ends at 0x1200.
    uint64_t end = round_up_to(o->vaddr + to_addr_units(o->byte_size), s->block_value);
    o->byte_size = to_octets(end - o->vaddr);
  }
  if (s->region == nullptr) s->region = lang_default_region();
  // Has to run before note_last_in_region, because it reads `last_os` as the section before this
  // one.
  choose_lma(s, o, dot, start);
  note_last_in_region(s, o, dot);

  // Thread-local sections without contents take no address space in a final link, so the next
  // section may start at the same address.
  uint64_t advance = link_is_relocatable(link_ctx) || !is_tls_without_contents(o)
                         ? to_addr_units(o->byte_size)
                         : 0;
  dot += advance;
  if (s->update_dot_tree != nullptr) xpr_eval_at_dot(s->update_dot_tree, tav_abs_section, &dot);
  if ((o->sect_flags & (sf_alloc | sf_load)) != 0) {
    s->region->current = dot;
    if (check_regions) region_check(s, s->region, s->addr_tree, o->vaddr);
    // The load region moves on only for loaded contents, or when load addresses keep step with the
    // input alignment. If both regions are the same, `current` was already set above.
    if (s->lma_region != nullptr && s->lma_region != s->region &&
        ((o->sect_flags & sf_load) != 0 || s->align_lma_with_input)) {
      s->lma_region->current = o->load_addr + advance;
      if (check_regions) region_check(s, s->lma_region, nullptr, o->load_addr);
    }
  }
  return dot;
}

// Records which statement's expression left a relro marker and then clears the marker. Since the
// passes repeat, the same statement may set the slot again, but a different one is an internal
// error.
void note_relro_marker(script_stmt* s) {
  script_stmt** slot = nullptr;
  if (dataseg_state.ds_marker == ds_marker_align)
    slot = &relro_start_stmt;
  else if (dataseg_state.ds_marker == ds_marker_relro_end)
    slot = &relro_end_stmt;
  dataseg_state.ds_marker = ds_marker_none;
  if (slot == nullptr) return;
  if (*slot != nullptr && *slot != s) report_internal_error(source_name, __LINE__);
  *slot = s;
}

bool assigns_symbol(const expr_node* tree) {
  return (tree->expr_class == XC_ASSIGN || tree->expr_class == XC_PROVIDED) &&
         std::strcmp(tree->assign.dest, ".") != 0;
}

// Sizes an assignment; returns the statement the walk goes on after.
script_stmt* size_assignment(stmt_list* list, assign_stmt* a, out_sect_stmt* os, fill_spec* fill,
                             uint64_t* dot) {
  // Cleared first, so that a marker found after the evaluation comes from this tree.
  dataseg_state.ds_marker = ds_marker_none;
  uint64_t newdot = *dot;
  tav_sect* base = os->section != nullptr ? os->section : tav_und_section;
  xpr_eval_at_dot(a->assign_tree, base, &newdot);
  note_relro_marker(&a->header);
  if (assigns_symbol(a->assign_tree)) os->has_assignment = 1;
  script_stmt* last = &a->header;
  if (!os->ignored) {
    if (os == abs_out_stmt) {
      // Outside output sections no padding is made. The default region moves instead, because
      // sections without an address start at their region's `current` and not at dot.
      lang_default_region()->current = newdot;
    } else if (newdot > *dot) {
      // Only a move forward leaves a gap to fill; a move backward just sets dot.
      padding_stmt* pad =
          insert_pad(list, &a->header.next, fill, to_octets(newdot - *dot), os->section, *dot);
      // The walk must go on after the new padding, since visiting it would set its size back to 0.
      last = &pad->header;
      bool loads = os->sectype != 3 &&
                   !(os->sectype == 2 && link_ctx.output_file->target->family != tav_flavour_elf);
      if (loads) os->section->sect_flags |= sf_alloc;
    }
  }
  *dot = newdot;
  return last;
}

uint64_t size_input_section(stmt_list* list, script_stmt** link, out_sect_stmt* os, fill_spec* fill,
                            uint64_t dot, bool* relax) {
  tav_sect* i = stmt_as<input_section_stmt>(*link)->section;
  tav_sect* o = os->section;
  if (relax != nullptr) {
    // A fresh flag for each section: one that has settled cannot wipe out the request of another
    // for a further round.
    bool again = false;
    if (!i->holder_file->target->relax_one_section(i->holder_file, i, &link_ctx, &again))
      report_error(zek_tr("%F%P: can't relax section: %E\n"));
    if (again) *relax = true;
  }
  if (i->info_kind == sect_info_symbols_only) {
    i->out_offset = i->vaddr - o->vaddr;
    return dot;
  }
  // Gets an offset but takes no room, and its alignment does not reach the output section.
  if ((i->sect_flags & sf_exclude) != 0 || os->ignored) {
    i->out_offset = dot - o->vaddr;
    return dot;
  }
  uint32_t power = i->sect_align_power;
  // Replaces the section's own alignment, even with a smaller one; -1 means none was given.
  if (os->subsection_alignment != -1) {
    power = static_cast<uint32_t>(os->subsection_alignment);
    i->sect_align_power = power;
  }
  // The start was chosen before the children were sized, so a raised alignment moves it only in
  // the next pass.
  if (o->sect_align_power < power) o->sect_align_power = power;
  uint64_t aligned = align_power_up(dot, power);
  // Dot 0x1003 with power 3 gives 0x1008, and a padding of 5 units goes in before the section.
  if (aligned != dot) insert_pad(list, link, fill, to_octets(aligned - dot), o, dot);
  dot = aligned;
  i->out_offset = dot - o->vaddr;
  dot += to_addr_units(i->byte_size);
  set_size_to_dot(o, dot);
  return dot;
}

// Input sections lie spread over their files' memory: the walk asks for
// the section of the statement this many statements ahead, so that its
// load overlaps the sizing of the ones before it.
constexpr int prefetch_distance = 8;

void prefetch_input_section(script_stmt* s) {
  if (s->kind != STMT_INPUT_SECTION) return;
  const tav_sect* i = stmt_as<input_section_stmt>(s)->section;
  __builtin_prefetch(&i->sect_flags);
  __builtin_prefetch(&i->sect_align_power);
}

}  // namespace

padding_stmt* insert_pad(stmt_list* list, script_stmt** link, fill_spec* fill, uint64_t octets,
                         tav_sect* o, uint64_t dot) {
  padding_stmt* pad = nullptr;
  // The statement owning the link is reused only while it holds no gap of
  // this pass, so that the gap of an assignment is not overwritten by the
  // alignment of the input section after it.
  auto* owner = reinterpret_cast<script_stmt*>(link);
  // The cast is valid only while `next` is the first field of a statement, and a list head is no
  // statement, hence the first test. Size 0 marks padding that the walk has already reset in this
  // pass and nobody has filled.
  if (link != &list->head && is_free_padding_of(owner, o) &&
      reinterpret_cast<padding_stmt*>(owner)->size == 0) {
    pad = reinterpret_cast<padding_stmt*>(owner);
  } else if (is_free_padding_of(*link, o)) {
    // Padding ahead of the walk still holds the size of an earlier pass, which may be overwritten.
    pad = stmt_as<padding_stmt>(*link);
  } else {
    pad = layout_new<padding_stmt>();
    *pad = padding_stmt{};
    pad->header.kind = STMT_PADDING;
    pad->header.next = *link;
    pad->output_section = o;
    // The built-in pattern is never written through.
    pad->fill = fill != nullptr ? fill : const_cast<fill_spec*>(&zero_fill);
    // Without this, the next statement appended to the list would overwrite the link to the new
    // padding.
    if (list->tail == link) list->tail = &pad->header.next;
    *link = &pad->header;
  }
  pad->output_offset = dot - o->vaddr;
  pad->size = octets;
  set_size_to_dot(o, dot + to_addr_units(octets));
  return pad;
}

uint64_t lang_size_sections_1(stmt_list* list, out_sect_stmt* os, fill_spec* fill, uint64_t dot,
                              bool* relax, bool check_regions) {
  script_stmt** link = &list->head;
  script_stmt* ahead = list->head;
  for (int n = 0; n < prefetch_distance && ahead != nullptr; ++n) ahead = ahead->next;
  while (*link != nullptr) {
    script_stmt* s = *link;
    if (ahead != nullptr) {
      prefetch_input_section(ahead);
      ahead = ahead->next;
    }
    switch (s->kind) {
      case STMT_OUT_SECTION: {
        auto* child = stmt_as<out_sect_stmt>(s);
        if (child->constraint != constraint_rejected)
          dot = size_out_section(child, dot, relax, check_regions);
        break;
      }
      case STMT_ASSIGN: s = size_assignment(list, stmt_as<assign_stmt>(s), os, fill, &dot); break;
      case STMT_WILD:
        dot = lang_size_sections_1(&stmt_as<wild_stmt>(s)->children, os, fill, dot, relax,
                                   check_regions);
        break;
      case STMT_GROUP:
        dot = lang_size_sections_1(&stmt_as<group_stmt>(s)->children, os, fill, dot, relax,
                                   check_regions);
        break;
      case STMT_CONSTRUCTORS:
        dot = lang_size_sections_1(&constructor_list, os, fill, dot, relax, check_regions);
        break;
      // Padding may be inserted at `link`, but `s` still points to the section, so the walk goes
      // on after it.
      case STMT_INPUT_SECTION: dot = size_input_section(list, link, os, fill, dot, relax); break;
      case STMT_OBJECT_SYMBOLS: link_ctx.create_object_symbols_section = os->section; break;
      case STMT_FILL: {
        auto* f = stmt_as<fill_stmt>(s);
        f->output_section = os->section;
        // Holds for the rest of this list and the lists nested after it. An enclosing list keeps
        // its own fill, as `fill` is a parameter.
        fill = f->fill;
        break;
      }
      case STMT_DATA: {
        auto* d = stmt_as<data_stmt>(s);
        tav_sect* o = os->section;
        d->output_offset = dot - o->vaddr;
        d->output_section = o;
        // The expression works on a copy, so only the width of the data moves dot.
        uint64_t at = dot;
        xpr_eval_at_dot(d->data_tree, tav_abs_section, &at);
        dot += data_units(d->data_kind, "lang_size_sections_1");
        set_size_to_dot(o, dot);
        break;
      }
      case STMT_RELOC: {
        auto* r = stmt_as<reloc_stmt>(s);
        tav_sect* o = os->section;
        r->output_offset = dot - o->vaddr;
        r->output_section = o;
        dot += reloc_units(r);
        set_size_to_dot(o, dot);
        break;
      }
      case STMT_PADDING: {
        auto* pad = stmt_as<padding_stmt>(s);
        // Emptied at each visit so that insert_pad can use it again; padding no longer needed
        // stays in the list with size 0.
        pad->size = 0;
        pad->output_offset = dot - os->section->vaddr;
        break;
      }
      case STMT_INPUT_FILE:
      case STMT_SET_ADDRESS:
      case STMT_TARGET:
      case STMT_OUTPUT:
      case STMT_INSERT: break;
      default: report_internal_error(source_name, __LINE__);
    }
    link = &s->next;
  }
  return dot;
}

void lang_size_sections_pass(bool* relax, bool check_regions) {
  ++stmt_iteration;
  // At the top level abs_out_stmt takes the place of an output section, which size_assignment
  // tests for, and the null fill makes insert_pad use the zero pattern.
  lang_size_sections_1(&top_stmt_list, abs_out_stmt, nullptr, 0, relax, check_regions);
}

void lang_strip_empty_out_sects() {
  // Whether a section is empty shows only after sizing, so a pass without relaxation or region
  // checks runs first unless phase 1 is already on. The phase is not restored here.
  if (eval_phase != 1) {
    eval_phase = 1;
    dataseg_state.ds_phase = ds_phase_none;
    lang_size_sections_pass(nullptr, false);
    lang_reset_for_sizing();
  }
  lang_remove_empty_out_sects();
}
