// The assignment walk: evaluates the script's assignments in statement
// order with dot moving as sizing moved it, and the choice of the section
// that symbols assigned outside output sections are made relative to.
#include <cstring>

#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "zek/zekctx.h"
#include "zek/zekeval.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"

namespace {

constexpr const char* source_name = "zek/zekassign";

// Converts the item's byte size to address units and returns at least 1, so that dot moves past
// every data item even where the conversion gives 0.
uint64_t data_units(int token) {
  unsigned size = data_kind_size(token);
  if (size == 0) report_abort(source_name, __LINE__, "lang_do_assignments_1");
  uint64_t units = to_addr_units(size);
  return units == 0 ? 1 : units;
}

// Walks one output section's children and returns dot as it stands behind the section. The
// children of an ignored section are still evaluated, but the caller gets back the dot it came
// with.
uint64_t assign_out_section(out_sect_stmt* s, uint64_t dot, bool* found_end_flag) {
  // Records whether an end symbol was assigned earlier in the walk, so it must be stored before
  // the children are visited, as they may set the flag.
  s->after_end = *found_end_flag;
  tav_sect* o = s->section;
  uint64_t before = dot;
  if (o != nullptr && !s->ignored) {
    if ((o->sect_flags & sf_alloc) != 0) {
      // An allocated section cancels an earlier top-level assignment to dot: the flag stays set
      // only if no such section follows the assignment.
      dot_assigned_at_top = false;
      last_alloc_os = s;
    }
    dot = o->vaddr;
  }
  uint64_t after = lang_do_assignments_1(&s->children, s, s->fill, dot, found_end_flag);
  if (s->ignored) return before;
  if (o == nullptr) return after;
  // Dot is rebuilt from the section's address and size, not from the children's walk. With one
  // byte per address unit, a section at 0x1000 of size 0x200 leaves 0x1200. In a final link,
  // thread-local data without contents adds nothing, so dot stays at 0x1000.
  dot = o->vaddr;
  if (link_is_relocatable(link_ctx) || !is_tls_without_contents(o))
    dot += to_addr_units(o->byte_size);
  if (s->update_dot_tree != nullptr) xpr_eval_at_dot(s->update_dot_tree, tav_abs_section, &dot);
  return dot;
}

void assign_one(assign_stmt* a, out_sect_stmt* os, uint64_t* dot, bool* found_end_flag) {
  current_assignment = a;
  const expr_node* tree = a->assign_tree;
  // An assertion has no destination, so the name may be read only for the other classes.
  if (tree->expr_class != XC_ASSERT) {
    const char* dest = tree->assign.dest;
    if (os == abs_out_stmt && std::strcmp(dest, ".") == 0) {
      dot_assigned_at_top = true;
    } else {
      while (*dest == '_') ++dest;
      // Leading underscores were skipped, so end, _end and __end all count, while _end1 does not.
      if (std::strcmp(dest, "end") == 0) *found_end_flag = true;
    }
  }
  // Dot goes by pointer, so an assignment to it takes effect for the statements that follow.
  xpr_eval_at_dot(tree, os->section != nullptr ? os->section : tav_und_section, dot);
}

}  // namespace

// Recurses through nested lists, threading dot through arguments and return values. The fill is
// passed by value: a fill statement affects the rest of its own list and the lists nested there,
// never the enclosing one.
uint64_t lang_do_assignments_1(stmt_list* list, out_sect_stmt* os, fill_spec* fill, uint64_t dot,
                               bool* found_end_flag) {
  for (script_stmt* s = list->head; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STMT_OUT_SECTION: {
        auto* child = stmt_as<out_sect_stmt>(s);
        if (child->constraint != constraint_rejected)
          dot = assign_out_section(child, dot, found_end_flag);
        break;
      }
      case STMT_ASSIGN: assign_one(stmt_as<assign_stmt>(s), os, &dot, found_end_flag); break;
      case STMT_INPUT_SECTION: {
        const tav_sect* i = stmt_as<input_section_stmt>(s)->section;
        // Excluded sections take no room in the output, so they must not move dot.
        if ((i->sect_flags & sf_exclude) == 0) dot += to_addr_units(i->byte_size);
        break;
      }
      case STMT_FILL: fill = stmt_as<fill_stmt>(s)->fill; break;
      case STMT_DATA: {
        auto* d = stmt_as<data_stmt>(s);
        // The expression works on a copy, so evaluating it cannot move the real dot.
        uint64_t at = dot;
        xpr_eval_at_dot(d->data_tree, tav_abs_section, &at);
        // An unusable result is reported only in phase 4; in other phases the stored value simply
        // stays as it was.
        if (expr_result.valid) {
          d->value = expr_result.value;
          // A section-relative result is made absolute: 0x10 in a section at 0x2000 is stored as
          // 0x2010.
          if (expr_result.section != nullptr) d->value += expr_result.section->vaddr;
        } else if (eval_phase == 4) {
          report_error(zek_tr("%F%P: invalid data statement\n"));
        }
        dot += data_units(d->data_kind);
        break;
      }
      case STMT_RELOC: {
        auto* r = stmt_as<reloc_stmt>(s);
        uint64_t at = dot;
        xpr_eval_at_dot(r->addend_tree, tav_abs_section, &at);
        if (expr_result.valid)
          r->addend_value = expr_result.value;
        else if (eval_phase == 4)
          report_error(zek_tr("%F%P: invalid reloc statement\n"));
        if (r->howto == nullptr) report_internal_error(source_name, __LINE__);
        dot += to_addr_units(tav_get_reloc_size(r->howto));
        break;
      }
      case STMT_PADDING: dot += to_addr_units(stmt_as<padding_stmt>(s)->size); break;
      case STMT_WILD:
        dot =
            lang_do_assignments_1(&stmt_as<wild_stmt>(s)->children, os, fill, dot, found_end_flag);
        break;
      case STMT_GROUP:
        dot =
            lang_do_assignments_1(&stmt_as<group_stmt>(s)->children, os, fill, dot, found_end_flag);
        break;
      case STMT_CONSTRUCTORS:
        dot = lang_do_assignments_1(&constructor_list, os, fill, dot, found_end_flag);
        break;
      case STMT_INPUT_FILE:
      case STMT_SET_ADDRESS:
      case STMT_OBJECT_SYMBOLS:
      case STMT_TARGET:
      case STMT_OUTPUT:
      case STMT_INSERT: break;
      default: report_internal_error(source_name, __LINE__);
    }
  }
  return dot;
}

// Runs one complete walk from dot 0. The state shared with the walk is reset first, so nothing
// found in an earlier phase, such as an end symbol, carries over.
void lang_do_assignments(int phase) {
  ++stmt_iteration;
  eval_phase = phase;
  found_end = false;
  last_alloc_os = nullptr;
  dot_assigned_at_top = false;
  lang_do_assignments_1(&top_stmt_list, abs_out_stmt, nullptr, 0, &found_end);
}
