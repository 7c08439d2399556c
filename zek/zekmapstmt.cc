// The memory map proper: one block of lines per statement.
#include <algorithm>
#include <cstring>

#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekeval.h"
#include "zek/zeklang.h"
#include "zek/zekmap.h"
#include "zek/zekmapio.h"
#include "zek/zekmapsyms.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"
#include "zek/zektoken.h"

// Writes the memory map by walking the statement tree and printing the addresses and sizes the
// layout settled on. print_statement picks a printer by kind, and output sections, wildcards,
// groups and constructors come back to it through print_children. print_dot is shared by the
// printers: an output section sets it to its start, contents move it on, and assignments are
// evaluated again at that value, so statements must be printed in script order. Names fill a
// 16-column field, and longer ones get a line of their own.
uint64_t print_dot;

namespace {

// The column where addresses start, after the name field.
constexpr size_t name_field = 16;
// Where the earlier size of a relaxed input section is shown.
constexpr size_t size_before_relaxing_column = 35;

// Indexed by sort kind, so the entries must stay in the numeric order of those constants. The
// number of open parentheses has to agree with the closing count in print_wildcard.
constexpr const char* sort_prefixes[] = {
    "",
    "SORT_BY_NAME(",
    "SORT_BY_ALIGNMENT(",
    "SORT_BY_NAME(SORT_BY_ALIGNMENT(",
    "SORT_BY_ALIGNMENT(SORT_BY_NAME(",
    "SORT_NONE(",
    "SORT_BY_INIT_PRIORITY(",
};

struct data_kind_info {
  int token;
  const char* name;
  unsigned octets;
};

constexpr data_kind_info data_kinds[] = {
    {tok::QUAD, "QUAD", 8}, {tok::SQUAD, "SQUAD", 8}, {tok::LONG, "LONG", 4},
    {tok::SHORT, "SHORT", 2}, {tok::BYTE, "BYTE", 1},
};

void print_indent() { report_map("                "); }

void print_children(const stmt_list& list, out_sect_stmt* os) {
  for (script_stmt* s = list.head; s != nullptr; s = s->next) print_statement(s, os);
}

void print_fill_bytes(const fill_spec* fill) {
  if (fill == nullptr) return;
  for (uint32_t i = 0; i < fill->size; ++i) map_printf("%02x", fill->bytes[i]);
}

void print_out_sect(out_sect_stmt* os) {
  // Statements held by the absolute section have no heading and leave dot where it was.
  if (os == abs_out_stmt) {
    print_children(os->children, os);
    return;
  }
  report_map("\n%s", os->name);
  if (tav_sect* o = os->section; o != nullptr) {
    // Dot restarts at the section's address before its children are printed, as they count on from
    // here.
    print_dot = o->vaddr;
    size_t column = std::strlen(os->name);
    // A 14-character name still leaves two blanks before the address column; a longer one moves
    // the address to the next line.
    if (column > 14) {
      map_print_newline();
      column = 0;
    }
    map_pad_to(column, name_field, true);
    report_map("0x%V %W", o->vaddr, to_addr_units(o->byte_size));
    if (o->load_addr != o->vaddr) report_map(zek_tr(" load address 0x%V"), o->load_addr);
    // print_dot is passed by address, so this evaluation can move it before the children are
    // printed.
    if (os->update_dot_tree != nullptr)
      xpr_eval_at_dot(os->update_dot_tree, tav_abs_section, &print_dot);
  }
  map_print_newline();
  print_children(os->children, os);
}

// The symbol's value as the layout left it, or none.
bool symbol_address(const char* name, uint64_t* address) {
  if (link_ctx.link_table == nullptr) return false;
  link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, false, false, true);
  if (h == nullptr ||
      (h->sym_kind != link_sym_kind::defined && h->sym_kind != link_sym_kind::defined_weak) ||
      h->def_section == nullptr)
    return false;
  *address = h->def_value + h->def_section->out_offset;
  // The value is relative to its input section, so the offset in the output section and that
  // section's address are added. Without an output section the sum stops at the offset.
  if (h->def_section->out_section != nullptr) *address += h->def_section->out_section->vaddr;
  return true;
}

// Evaluates the expression once more at the current dot and prints the result beside the
// expression. A PROVIDE that was not taken is not evaluated, and an assertion shows the value of
// its condition.
void print_assignment(assign_stmt* a, out_sect_stmt* os) {
  print_indent();
  const expr_node* tree = a->assign_tree;
  tav_sect* base = os != nullptr && os->section != nullptr ? os->section : tav_abs_section;
  bool is_assert = tree->expr_class == XC_ASSERT;
  bool to_dot = !is_assert && std::strcmp(tree->assign.dest, ".") == 0;
  bool provide_not_taken = tree->expr_class == XC_PROVIDE;
  bool valid = false;
  // Evaluation works on a copy, so an expression cannot move the map's dot by itself; an
  // assignment to "." does that below.
  uint64_t dot = print_dot;
  if (is_assert) {
    xpr_eval_at_dot(tree->assertion.cond, base, &dot);
    valid = expr_result.valid;
  } else if (!provide_not_taken) {
    // assign_name tells the evaluator which symbol is being assigned. If it is null afterwards,
    // the new result is not used, and the symbol's value from the link table is shown in brackets
    // instead.
    if (!to_dot) assign_name = tree->assign.dest;
    xpr_eval_at_dot(tree->assign.src, base, &dot);
    valid = expr_result.valid;
  }
  if (valid) {
    if (is_assert || to_dot || assign_name != nullptr) {
      uint64_t value = expr_result.value;
      // The result is relative to its section, and the map shows absolute addresses.
      if (expr_result.section != nullptr) value += expr_result.section->vaddr;
      report_map("0x%V", value);
      if (to_dot) print_dot = value;
    } else {
      uint64_t address;
      if (symbol_address(tree->assign.dest, &address))
        report_map("[0x%V]", address);
      else
        report_map("[unresolved]");
    }
  } else {
    // Both texts are 10 wide and the blanks add 8, which matches the 18 columns of "0x" and 16
    // digits, so the expressions line up.
    report_map(provide_not_taken ? "[!provide]" : "*undef*   ");
    report_map("        ");
  }
  // Cleared on every path, so that a later evaluation does not take this symbol for its target.
  assign_name = nullptr;
  print_indent();
  xpr_print_tree(tree);
  map_print_newline();
}

void print_wildcard_excludes(const name_list* names) {
  if (names == nullptr) return;
  report_map("EXCLUDE_FILE(%s", names->name);
  for (const name_list* n = names->next; n != nullptr; n = n->next) report_map(" %s", n->name);
  report_map(") ");
}

void print_wildcard(wild_stmt* w, out_sect_stmt* os) {
  map_print_space();
  print_wildcard_excludes(w->exclude_files);
  if (w->files_sorted) report_map("SORT_BY_NAME(");
  report_map("%s", w->file_pattern != nullptr ? w->file_pattern : "*");
  if (w->files_sorted) report_map(")");
  report_map("(");
  for (const section_spec* sec_spec = w->section_specs; sec_spec != nullptr; sec_spec = sec_spec->next) {
    int kind = sec_spec->sort_kind;
    bool known = kind >= 0 && kind < static_cast<int>(std::size(sort_prefixes));
    if (known) report_map("%s", sort_prefixes[kind]);
    print_wildcard_excludes(sec_spec->exclude_files);
    report_map("%s", sec_spec->name != nullptr ? sec_spec->name : "*");
    // Closes what the prefix opened: SORT_BY_NAME(SORT_BY_ALIGNMENT(.text needs two. An unknown
    // kind printed no prefix and so needs none.
    int closing = !known || kind == sort_unset ? 0
                  : kind == sort_by_name_alignment || kind == sort_by_alignment_name ? 2
                                                                                     : 1;
    for (int i = 0; i < closing; ++i) report_map(")");
    if (sec_spec->next != nullptr) map_print_space();
  }
  report_map(")");
  map_print_newline();
  print_children(w->children, os);
}

// Without an output section the offset itself serves as the address.
uint64_t placed_address(const tav_sect* output_section, uint64_t output_offset) {
  return output_offset + (output_section != nullptr ? output_section->vaddr : 0);
}

void print_data(data_stmt* d) {
  const data_kind_info* kind = nullptr;
  for (const data_kind_info& k : data_kinds)
    if (k.token == d->data_kind) kind = &k;
  if (kind == nullptr) report_abort("zek/zekmapstmt", __LINE__, "print_data_statement");
  print_indent();
  uint64_t address = placed_address(d->output_section, d->output_offset);
  // Where an address unit holds several octets, a BYTE could come to 0 units; the minimum of 1
  // still moves dot past it.
  uint64_t size = std::max<uint64_t>(to_addr_units(kind->octets), 1);
  report_map("0x%V %W %s 0x%v", address, size, kind->name, d->value);
  // A plain constant is already shown by its value; anything else is printed as written in the
  // script too.
  if (d->data_tree != nullptr && d->data_tree->expr_class != XC_VALUE) {
    map_print_space();
    xpr_print_tree(d->data_tree);
  }
  map_print_newline();
  print_dot = address + size;
}

void print_reloc(reloc_stmt* r) {
  print_indent();
  uint64_t address = placed_address(r->output_section, r->output_offset);
  // Without a recipe the size is 0, so dot stays at the address, and the formatter prints the null
  // name as "(null)".
  uint64_t size = r->howto != nullptr ? to_addr_units(tav_get_reloc_size(r->howto)) : 0;
  const char* recipe = r->howto != nullptr ? r->howto->recipe_name : nullptr;
  report_map("0x%V %W RELOC %s ", address, size, recipe);
  if (r->reloc_symbol_name != nullptr)
    report_map("%s+", r->reloc_symbol_name);
  else
    report_map("%s+", r->reloc_section != nullptr ? r->reloc_section->sect_name : nullptr);
  xpr_print_tree(r->addend_tree);
  map_print_newline();
  print_dot = address + size;
}

void print_padding(padding_stmt* p) {
  // This text is exactly 16 wide, so the address starts in the same column as elsewhere.
  report_map(" *fill*         ");
  uint64_t address = placed_address(p->output_section, p->output_offset);
  uint64_t size = to_addr_units(p->size);
  report_map("0x%V %W ", address, size);
  print_fill_bytes(p->fill);
  map_print_newline();
  print_dot = address + size;
}

void print_constructors(out_sect_stmt* os) {
  if (constructor_list.head == nullptr) return;
  report_map(constructors_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
  print_children(constructor_list, os);
}

void print_input_file(const input_file_stmt* in) {
  if (in->file_name == nullptr) return;
  // Files the linker made itself were not loaded from anywhere, so they get no LOAD line.
  if (in->file != nullptr && (in->file->file_flags & ff_linker_created) != 0) return;
  map_printf("LOAD %s\n", in->file_name);
}

}  // namespace

void print_input_section(tav_sect* i, bool is_discarded) {
  map_print_space();
  report_map("%s", i->sect_name);
  size_t column = 1 + std::strlen(i->sect_name);
  // The leading blank counts: a 13-character name such as ".text.startup" ends at column 14 and
  // stays on the line, while ".rodata.str1.8" ends at 15 and breaks it.
  if (column > 14) {
    map_print_newline();
    column = 0;
  }
  map_pad_to(column, name_field, false);
  // A section counts as placed only if its output section belongs to the output file. Otherwise it
  // is shown at the current dot with size 0, or with its own size when listed as discarded.
  bool placed = i->out_section != nullptr && i->out_section->holder_file == link_ctx.output_file;
  uint64_t address = print_dot;
  uint64_t size = is_discarded ? i->byte_size : 0;
  if (placed) {
    address = i->out_section->vaddr + i->out_offset;
    size = i->byte_size;
  }
  report_map("0x%V %W %pB\n", address, to_addr_units(size), i->holder_file);
  if (i->orig_size != 0 && i->orig_size != size) {
    map_pad_to(0, size_before_relaxing_column, false);
    report_map(zek_tr("%W (size before relaxing)\n"), to_addr_units(i->orig_size));
  }
  if (placed) {
    lang_map_print_section_symbols(i);
    // The maximum keeps dot from moving back. With dot at 0x120, a section that ends at 0x110
    // leaves it there.
    print_dot = std::max(print_dot, address + to_addr_units(size));
  }
}

void print_statement(script_stmt* s, out_sect_stmt* os) {
  switch (s->kind) {
    case STMT_OUT_SECTION: print_out_sect(stmt_as<out_sect_stmt>(s)); break;
    case STMT_ASSIGN: print_assignment(stmt_as<assign_stmt>(s), os); break;
    case STMT_INPUT_FILE: print_input_file(stmt_as<input_file_stmt>(s)); break;
    case STMT_SET_ADDRESS: {
      auto* a = stmt_as<set_address_stmt>(s);
      report_map(zek_tr("Address of section %s set to "), a->section_name);
      xpr_print_tree(a->address_tree);
      map_print_newline();
      break;
    }
    case STMT_WILD: print_wildcard(stmt_as<wild_stmt>(s), os); break;
    case STMT_INPUT_SECTION: print_input_section(stmt_as<input_section_stmt>(s)->section, false); break;
    case STMT_OBJECT_SYMBOLS: report_map(" CREATE_OBJECT_SYMBOLS\n"); break;
    case STMT_FILL:
      map_printf(" FILL mask 0x");
      print_fill_bytes(stmt_as<fill_stmt>(s)->fill);
      map_print_newline();
      break;
    case STMT_DATA: print_data(stmt_as<data_stmt>(s)); break;
    case STMT_RELOC: print_reloc(stmt_as<reloc_stmt>(s)); break;
    case STMT_TARGET: map_printf("TARGET(%s)\n", stmt_as<target_stmt>(s)->target_name); break;
    case STMT_OUTPUT:
      report_map("OUTPUT(%s", stmt_as<output_stmt>(s)->file_name);
      if (output_target_name != nullptr) report_map(" %s", output_target_name);
      report_map(")\n");
      break;
    case STMT_PADDING: print_padding(stmt_as<padding_stmt>(s)); break;
    case STMT_GROUP:
      map_printf("START GROUP\n");
      print_children(stmt_as<group_stmt>(s)->children, os);
      map_printf("END GROUP\n");
      break;
    case STMT_INSERT: {
      auto* ins = stmt_as<insert_stmt>(s);
      report_map("INSERT %s %s\n", ins->is_before ? "BEFORE" : "AFTER", ins->where);
      break;
    }
    case STMT_CONSTRUCTORS: print_constructors(os); break;
    default:
      // The unknown kind is noted in the map before the internal error ends the run.
      map_printf(zek_tr("Fail with %d\n"), static_cast<int>(s->kind));
      report_internal_error("zek/zekmapstmt", __LINE__);
  }
}
