/*
 * Evaluates linker-script expression trees and carries out their assignments. An entry point sets
 * the base section and dot through start, then eval walks the tree by node class and leaves the
 * answer in the global expr_result: a validity flag, a value and the section it is relative to,
 * null for a plain number. eval_phase decides what may be known: in phase 0 terms that depend on
 * the layout are invalid, and in phase 4 unresolved names become errors. Since the state is
 * global, a result must be copied before the next evaluation overwrites it.
 */
#include "zek/zekeval.h"

#include <cstring>

#include "support/char_class.h"
#include "tav/arch/archures.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekdefined.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zeksize.h"
#include "zek/zektoken.h"

using namespace tok;

xpr_value expr_result;
// When set, numbers evaluated against the absolute section stay plain numbers instead of becoming
// absolute addresses; see number_section.
bool sane_expr;
// The symbol whose right side is being evaluated. eval_symbol clears it on a self-reference that
// is not allowed, and assign_symbol reads the null as that signal.
const char* assign_name;
segment_start_entry* segment_start_list;
const expr_node* data_segment_align_node;
const expr_node* data_segment_relro_end_node;

namespace {

// State of the evaluation under way.
bool assigning_to_dot;
// The last result came from an absolute address (dot, ORIGIN, SEGMENT_START,
// one-argument ALIGN) and was made relative to `base_section`.
bool rel_from_abs;
// The one symbol the right side referred to, or `several_sources`.
link_sym* assign_src;
// Only the address of this object matters: it marks "more than one source" and is never entered in
// a symbol table.
link_sym several_sources_mark;
link_sym* const several_sources = &several_sources_mark;
uint64_t dot;
uint64_t* dot_ptr;
tav_sect* base_section = tav_abs_section;
// AT expressions being evaluated for LOADADDR, one inside the other.
int load_base_depth;
// Bounds the recursion of load addresses that refer to each other, so a cycle ends as an invalid
// result instead of using up the stack.
constexpr int max_load_base_depth = 1000;

void eval(const expr_node* t);

// Only the flag is dropped; value and section stay, and the XC_ASSERT case relies on that. cleared
// wipes them too, which leaves the value 0.
void invalid() { expr_result.valid = false; }
void cleared() { expr_result = {}; }

void set_number(uint64_t value) { expr_result = {true, value, nullptr, nullptr}; }

// The section of a number made by arithmetic or written as a constant.
tav_sect* number_section() {
  return base_section == tav_abs_section && !sane_expr ? tav_abs_section : nullptr;
}

void set_absolute(uint64_t value) {
  expr_result = {true, value, tav_abs_section, nullptr};
  rel_from_abs = false;
}

// The address is stored as an offset from the base section: 0x1010 inside a section at 0x1000
// gives 0x10. At the absolute base the value is the address less that section's vaddr.
void set_rel_from_abs(uint64_t address) {
  expr_result = {true, address - base_section->vaddr, base_section, nullptr};
  rel_from_abs = true;
}

void make_absolute() {
  if (expr_result.section != nullptr) expr_result.value += expr_result.section->vaddr;
  expr_result.section = tav_abs_section;
  rel_from_abs = false;
}

bool is_defined(const link_sym* h) {
  return h->sym_kind == link_sym_kind::defined || h->sym_kind == link_sym_kind::defined_weak;
}

link_sym* find_symbol(const char* name) {
  return tav_link_hash_lookup(link_ctx.link_table, name, false, false, true);
}

// The code is tested as well, because DEFINED, ADDR and others share the XC_NAME class and also
// carry a name.
bool is_dot(const expr_node* t) {
  return t->expr_class == XC_NAME && t->code == NAME && std::strcmp(t->name.name, ".") == 0;
}

bool is_value(const expr_node* t, uint64_t value) {
  return t->expr_class == XC_VALUE && t->value.value == value;
}

// A symbol that a script set to the absolute value 0 in this walk.
bool is_script_zero(const expr_node* t) {
  if (t->expr_class != XC_NAME || t->code != NAME) return false;
  const definedness_entry* d = definedness_find(t->name.name);
  if (d == nullptr || d->iteration != definedness_iteration()) return false;
  const link_sym* h = find_symbol(t->name.name);
  return h != nullptr && h->script_defined && h->sym_kind == link_sym_kind::defined &&
         h->def_section == tav_abs_section && h->def_value == 0;
}

// Assignments to dot that leave an empty output section removable:
// . = 0, . = zero symbol, . = . + 0, . = ALIGN(. != 0 ? x : 1).
bool moves_dot_by_nothing(const expr_node* src) {
  if (is_value(src, 0) || is_script_zero(src)) return true;
  if (src->expr_class == XC_BINARY && src->code == '+')
    return is_dot(src->binary.lhs) &&
           (is_value(src->binary.rhs, 0) || is_script_zero(src->binary.rhs));
  if (src->expr_class != XC_UNARY || src->code != ALIGN_K) return false;
  const expr_node* c = src->unary.operand;
  if (c->expr_class != XC_TERNARY) return false;
  const expr_node* cond = c->ternary.cond;
  return cond->expr_class == XC_BINARY && cond->code == NE && is_dot(cond->binary.lhs) &&
         is_value(cond->binary.rhs, 0) && is_value(c->ternary.else_tree, 1);
}

// A script may evaluate one DATA_SEGMENT_ALIGN and one
// DATA_SEGMENT_RELRO_END; a second would corrupt the data-segment state.
void claim_data_segment_node(const expr_node** owner, const expr_node* t, const char* what) {
  // Ownership goes by node address, so evaluating the same node again in a later pass is fine and
  // only a second node in the script is reported.
  if (*owner == nullptr) *owner = t;
  if (*owner != t) report_error(zek_tr("%F%P:%pS: %s may appear only once\n"), t, what);
}

// ---------------------------------------------------------------------------
// Unary operators.

void eval_unary(const expr_node* t) {
  eval(t->unary.operand);
  if (!expr_result.valid) return;
  // The digit string describes the operand as written, not the result, and xpr_eval_fill would
  // otherwise prefer it to the computed value.
  expr_result.text = nullptr;
  uint64_t value = expr_result.value;
  data_segment_state& ds = dataseg_state;
  switch (t->code) {
    case ABSOLUTE:
      make_absolute();
      return;
    case LOG2CEIL:
      set_number(xpr_log2ceil(value));
      return;
    case ALIGN_K:
      if (eval_phase == 0) return invalid();
      // With dot at 0x1234, ALIGN(0x100) yields address 0x1300, which in a section at 0x1000 is
      // stored as 0x300.
      set_rel_from_abs(xpr_align_up(dot, value));
      return;
    case NEXT: {
      if (eval_phase == 0) return invalid();
      uint64_t align = value + (expr_result.section != nullptr ? expr_result.section->vaddr : 0);
      set_absolute(xpr_align_up(dot, align));
      return;
    }
    case DATA_SEGMENT_END:
      if (eval_phase == 0 || base_section != tav_abs_section) return invalid();
      // Reaching ds_phase_end_seen is what tells lang_size_sections that the script has a complete
      // data segment to adjust. Once the segment is adjusted or done, the operand passes through
      // unchanged; in earlier phases the result is invalid.
      if (ds.ds_phase == ds_phase_align_seen || ds.ds_phase == ds_phase_relro_end_seen) {
        ds.ds_phase = ds_phase_end_seen;
        ds.ds_end = value;
      } else if (ds.ds_phase < ds_phase_relro_adjusted) {
        invalid();
      }
      return;
    default:
      if (!xpr_unary_arith(t->code, value, &value)) report_internal_error("zek/zekexp", 415);
      expr_result.value = value;
      return;
  }
}

// ---------------------------------------------------------------------------
// Binary operators.

void data_segment_align(const expr_node* t, uint64_t maxpagesize, uint64_t commonpagesize) {
  data_segment_state& ds = dataseg_state;
  // The marker is set before the validity test, so it is recorded even in phase 0.
  ds.ds_marker = ds_marker_align;
  if (eval_phase == 0 || base_section != tav_abs_section) return invalid();
  claim_data_segment_node(&data_segment_align_node, t, "DATA_SEGMENT_ALIGN");
  if (maxpagesize == 0 || commonpagesize == 0)
    report_error(zek_tr("%F%P:%pS: DATA_SEGMENT_ALIGN page size must not be 0\n"), t);
  uint64_t aligned = xpr_align_up(dot, maxpagesize);
  uint64_t value;
  switch (ds.ds_phase) {
    case ds_phase_relro_adjusted:
      // adjust_for_relro has worked out the start so that the relro part ends on a page boundary;
      // dot no longer decides it.
      value = ds.ds_base;
      break;
    case ds_phase_adjusted:
      // The page offset is rounded up to a common page. With dot 0x12345, maximum page 0x10000 and
      // common page 0x1000, aligned is 0x20000, the masked part is 0x3000 and the start becomes
      // 0x23000.
      value = commonpagesize >= maxpagesize
                  ? aligned
                  : aligned + ((dot + commonpagesize - 1) & (maxpagesize - commonpagesize));
      break;
    case ds_phase_none:
    case ds_phase_done:
      // The start moves to the next maximum page but keeps dot's offset within the page: 0x12345
      // with page 0x10000 gives 0x20000 + 0x2345 = 0x22345.
      value = aligned + (dot & (maxpagesize - 1));
      // Only the first pass records the segment. The zero relro end means none seen so far, which
      // lang_size_sections tests to choose between its two adjustments.
      if (ds.ds_phase == ds_phase_none) {
        ds.ds_phase = ds_phase_align_seen;
        ds.ds_base = value;
        ds.ds_pagesize = commonpagesize;
        ds.ds_maxpagesize = maxpagesize;
        ds.ds_relro_end = 0;
      }
      break;
    default:
      return invalid();
  }
  expr_result.value = value;
}

// The node holds the end expression `end` on the left and the offset on the
// right.
void data_segment_relro_end(const expr_node* t, uint64_t end, uint64_t offset) {
  data_segment_state& ds = dataseg_state;
  ds.ds_marker = ds_marker_relro_end;
  // The offset is stored before the validity test; adjust_for_relro subtracts it again to get from
  // the relro end back to the section addresses.
  ds.ds_relro_offset = offset;
  if (eval_phase == 0 || base_section != tav_abs_section) return invalid();
  claim_data_segment_node(&data_segment_relro_end_node, t, "DATA_SEGMENT_RELRO_END");
  switch (ds.ds_phase) {
    case ds_phase_adjusted:
    case ds_phase_done:
      expr_result.value = end;
      return;
    case ds_phase_align_seen:
      // The unpadded end is recorded in this pass, so that the sizing step can work out from it
      // where the segment has to start.
      ds.ds_relro_end = end + offset;
      ds.ds_phase = ds_phase_relro_end_seen;
      expr_result.value = end;
      return;
    case ds_phase_relro_adjusted:
      ds.ds_relro_end = end + offset;
      // A page size of 0 or 1 needs no padding, and testing it first keeps the remainder from
      // dividing by zero. Otherwise the end is padded: end 0x21e40 with offset 0x10 and page
      // 0x1000 gives a relro end of 0x22000 and the value 0x21ff0.
      if (ds.ds_pagesize <= 1 || ds.ds_relro_end % ds.ds_pagesize == 0) {
        expr_result.value = end;
      } else {
        ds.ds_relro_end = xpr_align_up(ds.ds_relro_end, ds.ds_pagesize);
        expr_result.value = ds.ds_relro_end - offset;
      }
      return;
    default:
      return invalid();
  }
}

// SEGMENT_START: a segment given on the command line, else the default
// (the left operand, already in `expr_result`).
void segment_start(const expr_node* t) {
  const expr_node* segment = t->binary.rhs;
  // Leaving early, or finding no entry in the list, keeps the default that is already in
  // expr_result.
  if (segment->expr_class != XC_NAME || segment->name.name == nullptr) return;
  for (segment_start_entry* e = segment_start_list; e != nullptr; e = e->next) {
    if (std::strcmp(e->name, segment->name.name) != 0) continue;
    // The used flag limits the page-size warning to the first use, since the same expression is
    // evaluated again in every pass.
    if (!e->used) {
      uint64_t page = link_opts.max_page_size;
      if (link_opts.demand_paged && page != 0 && e->value % page != 0)
        report_error(zek_tr("%P: warning: address of `%s' isn't multiple of maximum page size\n"),
                     e->name);
      e->used = true;
    }
    set_rel_from_abs(e->value);
    return;
  }
}

bool is_comparison(int code) {
  switch (code) {
    case EQ: case NE: case '<': case '>': case LE: case GE: case ANDAND: case OROR:
      return true;
    default:
      return false;
  }
}

void eval_binary(const expr_node* t) {
  eval(t->binary.lhs);
  if (!expr_result.valid) {
    // The right side still runs for what it does, unless it is a segment
    // name rather than an expression.
    if (t->code != SEGMENT_START) eval(t->binary.rhs);
    return invalid();
  }
  if (t->code == SEGMENT_START) return segment_start(t);
  // The copy is needed because evaluating the right side overwrites expr_result.
  xpr_value lhs = expr_result;
  eval(t->binary.rhs);
  if (!expr_result.valid) return;
  xpr_value rhs = expr_result;

  // Bring both sides into one section.
  tav_sect* section;
  tav_sect* common;
  // A plain number joins the section of the other side, so adding 4 to dot stays in dot's section.
  // Two different sections have no common origin, so both sides become absolute addresses first.
  // The variable common is null only in the mixed case of number and address, which the result's
  // section depends on below.
  if (lhs.section == rhs.section) {
    section = common = lhs.section;
  } else if (rhs.section == nullptr) {
    section = lhs.section;
    common = nullptr;
  } else if (lhs.section == nullptr) {
    section = rhs.section;
    common = nullptr;
  } else {
    lhs.value += lhs.section->vaddr;
    rhs.value += rhs.section->vaddr;
    section = common = tav_abs_section;
    rel_from_abs = false;
  }
  expr_result = {true, 0, section, nullptr};

  uint64_t value;
  switch (t->code) {
    case DATA_SEGMENT_ALIGN:
      return data_segment_align(t, lhs.value, rhs.value);
    case DATA_SEGMENT_RELRO_END:
      return data_segment_relro_end(t, lhs.value, rhs.value);
    // These keep the section even when both sides share it: the larger of two addresses is still
    // an address, while their difference is a number.
    case MAX_K:
    case MIN_K:
    case ALIGN_K:
      xpr_binary_arith(t->code, lhs.value, rhs.value, t->binary.rhs, &value);
      expr_result.value = value;
      return;
    default:
      if (!xpr_binary_arith(t->code, lhs.value, rhs.value, t->binary.rhs, &value))
        report_internal_error("zek/zekexp", 663);
      // Comparisons give a bare truth value. Arithmetic on two values of one section gives a
      // number: with .data at 0x2000 and .text at 0x1000, ADDR(.data) - ADDR(.text) becomes 0x1000
      // with no address meaning, unless number_section makes it absolute. A number combined with
      // an address keeps the section.
      expr_result.value = value;
      if (is_comparison(t->code))
        expr_result.section = nullptr;
      else if (section == common)
        expr_result.section = number_section();
      return;
  }
}

// ---------------------------------------------------------------------------
// Names.

// A reference to the symbol being assigned is kept only for an absolute
// symbol a script defined in this walk.
bool self_reference_allowed(const char* name) {
  const link_sym* h = find_symbol(name);
  if (h == nullptr || !is_defined(h) || h->def_section != tav_abs_section) return false;
  const definedness_entry* d = definedness_find(name);
  return d != nullptr && d->iteration == definedness_iteration();
}

void eval_symbol(const expr_node* t) {
  const char* name = t->name.name;
  // Clearing assign_name is the message to assign_symbol that the old value was used, which holds
  // the assignment back until phase 4.
  if (assign_name != nullptr && std::strcmp(assign_name, name) == 0 &&
      !self_reference_allowed(name))
    assign_name = nullptr;
  link_sym_table* table = link_ctx.link_table;
  // Until the output is open no symbol is known.
  if (table == nullptr) return;
  // The name is entered when missing, so that a reference from a script can take part in symbol
  // resolution.
  link_sym* h = tav_link_hash_lookup(table, name, true, true, true);
  if (h == nullptr) {
    report_error(zek_tr("%F%P: tav_link_hash_lookup failed: %E\n"));
    return;
  }
  if (is_defined(h)) {
    tav_sect* s = h->def_section;
    tav_sect* os = s->out_section;
    // The defining section has no output section yet. Before phase 2 the value is given relative
    // to the input section; from then on such a symbol is an error.
    if (os == nullptr) {
      if (eval_phase >= 2)
        report_error(zek_tr("%X%P:%pS: unresolvable symbol `%s' referenced in expression\n"), t,
                     name);
      else
        expr_result = {true, h->def_value, s, nullptr};
    } else if (os == tav_abs_section) {
      expr_result = {true, h->def_value + s->out_offset, number_section(), nullptr};
    } else {
      // The value moves from the input section to its output section: offset 8 in an input section
      // placed at 0x20 becomes 0x28.
      expr_result = {true, h->def_value + s->out_offset, os, nullptr};
    }
  } else {
    // Dot needs a real value as soon as sections are sized, so an undefined symbol is fatal there
    // from phase 2; elsewhere the result stays invalid until phase 4.
    if (eval_phase == 4 || ((eval_phase == 2 || eval_phase == 3) && assigning_to_dot))
      report_error(zek_tr("%F%P:%pS: undefined symbol `%s' referenced in expression\n"), t,
                   name);
    if (h->sym_kind == link_sym_kind::new_entry) {
      h->sym_kind = link_sym_kind::undefined;
      h->ref_file = nullptr;
      tav_link_note_undefined(table, h);
    }
  }
  // A second reference, even to the same symbol, counts as several sources.
  assign_src = assign_src == nullptr ? h : several_sources;
}

// DEFINED: a symbol a script defines counts only from where it is assigned
// in this walk, unless an input file defined it as well.
bool symbol_defined(const char* name) {
  if (link_ctx.link_table == nullptr) return false;
  const link_sym* h = find_symbol(name);
  if (h == nullptr || (!is_defined(h) && h->sym_kind != link_sym_kind::common)) return false;
  if (!h->script_defined) return true;
  const definedness_entry* d = definedness_find(name);
  // An entry from an earlier walk means the assignment has not been reached yet in this one, so
  // DEFINED is false ahead of it.
  return d == nullptr || d->by_object || d->iteration == definedness_iteration();
}

mem_region* find_region(const char* name) {
  for (mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    if (std::strcmp(r->name, name) == 0) return r;
    for (const region_alias* a = r->aliases; a != nullptr; a = a->next)
      if (std::strcmp(a->name, name) == 0) return r;
  }
  return nullptr;
}

uint32_t output_octets_per_byte() {
  const tav_file* out = link_ctx.output_file;
  uint32_t octets = out != nullptr ? tav_file_octets_per_byte(out) : 1;
  // SIZEOF divides by this, so it must not be 0.
  return octets != 0 ? octets : 1;
}

// ADDR, LOADADDR, SIZEOF and ALIGNOF of an output section.
void eval_section_term(const expr_node* t) {
  // Returning without setting a result means invalid here, because eval_name has cleared
  // expr_result first.
  if (eval_phase == 0) return;
  out_sect_stmt* os = lang_find_out_sect_stmt(t->name.name, 0, false);
  if (os == nullptr) {
    if (eval_phase == 4)
      report_error(zek_tr("%F%P:%pS: undefined section `%s' referenced in expression\n"), t,
                   t->name.name);
    // The size and alignment of an unknown section read as 0 until phase 4, while ADDR and
    // LOADADDR stay invalid.
    if (t->code == SIZEOF || t->code == ALIGNOF) set_number(0);
    return;
  }
  tav_sect* s = os->section;
  switch (t->code) {
    case ADDR:
      // The address is given as offset 0 in the section, so it follows the section if that moves
      // later.
      if (os->vma_done) expr_result = {true, 0, s, nullptr};
      return;
    case LOADADDR:
      if (!os->lma_done) return;
      if (os->load_base != nullptr) {
        // Load addresses may refer to each other; a cycle cannot be computed.
        if (load_base_depth >= max_load_base_depth) return;
        ++load_base_depth;
        // The AT expression is evaluated afresh, in the state now in force, and may itself contain
        // LOADADDR, which is why the depth is counted around it.
        eval(os->load_base);
        --load_base_depth;
        if (expr_result.valid) make_absolute();
      } else if (s != nullptr) {
        set_absolute(s->load_addr);
      }
      return;
    case SIZEOF:
      set_number(s != nullptr ? s->byte_size / output_octets_per_byte() : 0);
      return;
    default:
      // Alignments past the width of an address wrap to 0.
      set_number(s == nullptr || s->sect_align_power > 63 ? 0
                                                          : uint64_t{1} << s->sect_align_power);
      return;
  }
}

void eval_name(const expr_node* t) {
  cleared();
  switch (t->code) {
    case NAME:
      if (is_dot(t))
        set_rel_from_abs(dot);
      else
        eval_symbol(t);
      return;
    case SIZEOF_HEADERS: {
      if (eval_phase == 0) return;
      if (eval_phase == 1) return set_number(0);
      tav_file* out = link_ctx.output_file;
      if (out == nullptr) return;
      // The narrowing to int and the sign extension after it make a result of -1 come out as all
      // ones.
      auto size = static_cast<int>(out->target->headers_size(out, &link_ctx));
      return set_number(static_cast<uint64_t>(static_cast<int64_t>(size)));
    }
    case DEFINED:
      return set_number(symbol_defined(t->name.name));
    case ADDR:
    case LOADADDR:
    case SIZEOF:
    case ALIGNOF:
      return eval_section_term(t);
    case CONSTANT:
      if (std::strcmp(t->name.name, "MAXPAGESIZE") == 0)
        set_number(link_opts.max_page_size);
      else if (std::strcmp(t->name.name, "COMMONPAGESIZE") == 0)
        set_number(link_opts.common_page_size);
      else
        report_error(zek_tr("%F%P:%pS: unknown constant `%s' referenced in expression\n"), t,
                     t->name.name);
      return;
    case ORIGIN:
    case LENGTH: {
      if (eval_phase == 0) return;
      const mem_region* r = find_region(t->name.name);
      if (r == nullptr) {
        report_error(zek_tr("%F%P:%pS: undefined MEMORY region `%s' referenced in expression\n"),
                     t, t->name.name);
        return;
      }
      if (t->code == ORIGIN)
        set_rel_from_abs(r->origin);
      else
        set_number(r->length);
      return;
    }
    default:
      report_internal_error("zek/zekexp", 909);
  }
}

// ---------------------------------------------------------------------------
// Assignments.

void assign_dot(const expr_node* t) {
  if (t->expr_class != XC_ASSIGN)
    report_error(zek_tr("%F%P:%pS can not PROVIDE assignment to location counter\n"), t);
  if (eval_phase == 0) return cleared();
  // While the flag is set, eval_symbol treats an undefined symbol as fatal from phase 2 on.
  assigning_to_dot = true;
  eval(t->assign.src);
  assigning_to_dot = false;
  bool in_output_section = base_section != tav_abs_section && base_section != tav_und_section;
  if (eval_phase == 1) {
    if (in_output_section) {
      // Moving dot counts as contents, so the section gets sf_keep even without input. Only a
      // valid zero from one of the forms in moves_dot_by_nothing leaves it removable.
      if (!expr_result.valid || expr_result.value != 0 || !moves_dot_by_nothing(t->assign.src))
        base_section->sect_flags |= sf_keep;
      if (!expr_result.valid) return;
    } else if (!expr_result.valid || base_section == tav_und_section) {
      return;
    }
  } else if (!expr_result.valid || base_section == tav_und_section) {
    report_error(zek_tr("%F%P:%pS invalid assignment to location counter\n"), t);
  }
  // xpr_eval_plain passes no dot, so an assignment reached that way ends here.
  if (dot_ptr == nullptr)
    report_error(zek_tr("%F%P:%pS assignment to location counter invalid outside of SECTIONS\n"),
                 t);
  // Later assignments inside output sections were recorded as padding.
  if (eval_phase >= 3 && base_section != tav_abs_section) return;
  // A plain number counts from the start of the current section: . = 0x40 in a section at 0x1000
  // sets dot to 0x1040.
  tav_sect* s = expr_result.section != nullptr ? expr_result.section : base_section;
  uint64_t next = expr_result.value + s->vaddr;
  // Inside an output section dot may only grow; at the top level, with the absolute base, it may
  // also go back.
  if (base_section != tav_abs_section && next < dot)
    report_error(zek_tr("%F%P:%pS cannot move location counter backwards (from %V to %V)\n"), t,
                 dot, next);
  dot = next;
  *dot_ptr = next;
}

void assign_symbol(expr_node* t) {
  const char* name = t->assign.dest;
  if (t->expr_class == XC_PROVIDE) {
    const link_sym* h = link_ctx.link_table != nullptr ? find_symbol(name) : nullptr;
    // PROVIDE acts only when the symbol is referenced but still undefined, or when its present
    // definition has linker_defined set. A common symbol is not replaced.
    bool wanted = h != nullptr && (h->sym_kind == link_sym_kind::new_entry ||
                                   h->sym_kind == link_sym_kind::undefined ||
                                   h->sym_kind == link_sym_kind::undefined_weak ||
                                   h->linker_defined);
    if (!wanted) return cleared();
  }
  assign_name = name;
  assign_src = nullptr;
  eval(t->assign.src);
  bool self_reference = assign_name == nullptr;
  assign_name = nullptr;
  // Before phase 4 the assignment is dropped and the symbol keeps its state, since each pass would
  // otherwise build on the value left by the last one.
  if (eval_phase != 4 && self_reference) return;
  // Before the output is open there is no table to define the symbol in.
  if (link_ctx.link_table == nullptr) return;
  // From now on the symbol is defined, so the test for a wanted PROVIDE would fail in the next
  // pass; the changed class skips it and lets the value be updated.
  if (t->expr_class == XC_PROVIDE) t->expr_class = XC_PROVIDED;

  link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, true, true);
  if (h == nullptr) {
    report_error(zek_tr("%F%P:%s: hash creation failed\n"), name);
    return;
  }
  // A symbol that already has a state keeps it when the value is not known yet. A new one gets a
  // provisional 0 in the base section, so that it exists for later references.
  if (!expr_result.valid) {
    if (h->sym_kind != link_sym_kind::new_entry) return;
    expr_result = {true, 0, base_section, nullptr};
  }
  if (expr_result.section == nullptr) expr_result.section = base_section;

  definedness_entry* d = definedness_get(name);
  // This must come before script_defined is set below, or an input file's definition could no
  // longer be told from the script's own.
  if (!h->script_defined && (is_defined(h) || h->sym_kind == link_sym_kind::common))
    d->by_object = 1;
  d->entry_section = tav_abs_section;
  d->iteration = definedness_iteration();
  // The value came from dot but ended up absolute, so the section for it is noted here and
  // definedness_fixup_all makes the move.
  if (eval_phase == 4 && rel_from_abs && expr_result.section == tav_abs_section)
    d->entry_section = section_for_dot();

  h->sym_kind = link_sym_kind::defined;
  h->def_section = expr_result.section;
  h->def_value = expr_result.value;
  h->script_defined = 1;
  h->linker_defined = t->line == 0;

  tav_file* out = link_ctx.output_file;
  if (out != nullptr) {
    if (t->assign.hidden && out->target->link_localize_symbol != nullptr)
      out->target->link_localize_symbol(out, &link_ctx, h);
    // Attributes are copied only when the right side referred to exactly one symbol once, as in a
    // plain alias; with several there is no single source to follow.
    if (assign_src != nullptr && assign_src != several_sources &&
        out->target->copy_link_symbol_attrs != nullptr)
      out->target->copy_link_symbol_attrs(out, h, assign_src);
  }
}

void eval_assignment(const expr_node* t) {
  if (std::strcmp(t->assign.dest, ".") == 0)
    assign_dot(t);
  else
    assign_symbol(const_cast<expr_node*>(t));  // a PROVIDE records that it took effect
}

void eval(const expr_node* t) {
  if (t == nullptr) return cleared();
  switch (t->expr_class) {
    case XC_VALUE:
      // The text keeps the digits as written, whose count xpr_eval_fill needs for the length of a
      // fill pattern.
      expr_result = {true, t->value.value, number_section(), t->value.text};
      return;
    case XC_SECTION_REL: {
      if (eval_phase == 0) return cleared();
      tav_sect* s = t->section_rel.section;
      expr_result = {true, t->section_rel.value + s->out_offset, s->out_section, nullptr};
      return;
    }
    case XC_TERNARY: {
      link_sym* saved_src = assign_src;
      eval(t->ternary.cond);
      // Symbols in the condition only select a branch, so they do not count as sources of the
      // value. The branch not chosen is not evaluated at all.
      assign_src = saved_src;
      if (!expr_result.valid) return;
      eval(expr_result.value != 0 ? t->ternary.then_tree : t->ternary.else_tree);
      return;
    }
    case XC_UNARY:
      return eval_unary(t);
    case XC_BINARY:
      return eval_binary(t);
    case XC_NAME:
      return eval_name(t);
    case XC_ASSERT:
      // Only the value counts: a condition that is not valid here keeps
      // its value (DATA_SEGMENT_END inside an output section).
      eval(t->assertion.cond);
      if (eval_phase == 4 && expr_result.value == 0)
        report_error(zek_tr("%X%P: %s\n"), t->assertion.message);
      return;
    case XC_ASSIGN:
    case XC_PROVIDE:
    case XC_PROVIDED:
      return eval_assignment(t);
    default:
      report_internal_error("zek/zekeval", __LINE__);
  }
}

void start(tav_sect* base, uint64_t* dot_in) {
  rel_from_abs = false;
  // Without a caller's dot the expression sees 0, and the null dot_ptr makes an assignment to dot
  // an error.
  dot = dot_in != nullptr ? *dot_in : 0;
  dot_ptr = dot_in;
  base_section = base;
}

bool eval_checked(const expr_node* tree, const char* what) {
  xpr_eval_plain(tree);
  if (expr_result.valid) return true;
  // Phase 1 and a null description fail silently, and the caller then uses its fallback.
  if (what != nullptr && eval_phase != 1)
    report_error(zek_tr("%F%P:%pS: nonconstant expression for %s\n"), tree, what);
  return false;
}

}  // namespace

void xpr_eval_at_dot(const expr_node* tree, tav_sect* base, uint64_t* dot_in) {
  start(base, dot_in);
  eval(tree);
}

void xpr_eval_plain(const expr_node* tree) {
  start(tav_abs_section, nullptr);
  eval(tree);
}

uint64_t xpr_eval_vma(const expr_node* tree, uint64_t fallback, const char* what) {
  if (tree == nullptr || !eval_checked(tree, what)) return fallback;
  // The value is returned as it stands, relative to its section if it has one; xpr_eval_abs adds
  // the section's address.
  return expr_result.value;
}

int xpr_eval_int(const expr_node* tree, int fallback, const char* what) {
  return static_cast<int>(xpr_eval_vma(tree, static_cast<uint64_t>(fallback), what));
}

uint64_t xpr_eval_abs(const expr_node* tree, int fallback, const char* what) {
  // The sign is extended, so a fallback of -1 comes back as all ones and still compares equal to a
  // converted -1.
  auto fallback_value = static_cast<uint64_t>(static_cast<int64_t>(fallback));
  if (tree == nullptr || !eval_checked(tree, what)) return fallback_value;
  if (expr_result.section != nullptr) expr_result.value += expr_result.section->vaddr;
  return expr_result.value;
}

fill_spec* xpr_eval_fill(const expr_node* tree, fill_spec* fallback, const char* what) {
  if (tree == nullptr || !eval_checked(tree, what)) return fallback;
  auto* fill = layout_new<fill_spec>();
  if (expr_result.text != nullptr) {
    // Hex digits packed two to a byte, most significant first.
    size_t digits = std::strlen(expr_result.text);
    // An odd count gets a leading zero digit: 123 needs two bytes, starts in the low half of the
    // first and gives 01 23.
    size_t size = (digits + 1) / 2;
    auto* bytes = static_cast<uint8_t*>(layout_alloc(size));
    // The digits are joined in with or, so the bytes must start at zero.
    std::memset(bytes, 0, size);
    size_t odd = digits & 1;
    for (size_t i = 0; i < digits; ++i) {
      auto v = static_cast<unsigned>(
          char_class::hex_value(static_cast<unsigned char>(expr_result.text[i])));
      size_t pos = i + odd;
      bytes[pos / 2] = static_cast<uint8_t>(bytes[pos / 2] | (pos % 2 == 0 ? v << 4 : v));
    }
    *fill = {static_cast<uint32_t>(size), bytes};
  } else {
    auto* bytes = static_cast<uint8_t*>(layout_alloc(4));
    uint64_t v = expr_result.value;
    // A computed value gives four bytes, most significant first, so 0x90 becomes 00 00 00 90 and
    // bits above the low 32 are dropped.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    *fill = {4, bytes};
  }
  return fill;
}
