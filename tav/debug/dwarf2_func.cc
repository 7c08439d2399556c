// DWARF 2-5 functions and variables: the walk of a unit's DIEs into
// records, abstract instances, and per-unit answers for an address (the
// function and line there) and for a symbol (where it is declared).
#include <cstdlib>
#include <cstring>

#include "tav/debug/debug_bytes.h"
#include "tav/debug/dwarf2_records.h"
#include "tav/debug/dwarf_codes.h"
#include "tav/base/file_alloc.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr const char* source_name = "tav/debug/dwarf2_func";

// DW_AT_specification chains longer than this are taken for loops.
constexpr uint32_t max_reference_depth = 32;

constexpr uint32_t first_stack_size = 32;

// The last abbreviation number that could not be found, anywhere in the
// run; the same number is not reported twice in a row.
bool failed_abbrev_known = false;
uint64_t failed_abbrev_number = 0;

// The error code is set on every call, even when the message is held back as a repeat. The
// comparison uses all 64 bits of the number, though the message shows the low 32.
void report_missing_abbrev(uint64_t number) {
  if (!failed_abbrev_known || failed_abbrev_number != number) {
    _tav_report_error(tav_tr("DWARF error: could not find abbrev number %u"),
                      static_cast<uint32_t>(number));
  }
  failed_abbrev_known = true;
  failed_abbrev_number = number;
  tav_set_error(tav_err_bad_input_value);
}

// Languages whose names are not mangled: C89, C, Ada83, Cobol74, Cobol85,
// Fortran77, Pascal83, C99, Ada95, PL/I, UPC, C11.
bool names_are_linkage_names(uint32_t lang) {
  // For these a plain DW_AT_name is marked is_linkage; in other languages that takes a linkage
  // name attribute.
  switch (lang) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 12: case 13: case 15:
    case 18: case 29:
      return true;
    default:
      return false;
  }
}

bool is_function_tag(uint32_t tag) {
  return tag == dw_tag_subprogram || tag == dw_tag_entry_point ||
         tag == dw_tag_inlined_subroutine;
}

// The slot owns its string. A file name can be set more than once for one record, first from an
// abstract instance and then by the DIE's own attribute, so the old one must be freed here.
void replace_heap(char** slot, char* value) {
  std::free(*slot);
  *slot = value;
}

// What an abstract instance DIE tells of a function.
struct instance_result {
  const char* name = nullptr;
  // True when `name` is the name the symbol table would use, not just the source name.
  bool is_linkage = false;
};

bool find_abstract_instance(dwarf2_unit* unit, const uint8_t* after_ref, const dwarf2_attr& ref,
                            instance_result* result, char** decl_file, uint32_t* decl_line,
                            uint32_t depth);

// The DIE that `ref` names: its position, the end it may be read to and the
// unit in whose context it is read. False after a message.
bool locate_instance(dwarf2_unit* unit, const dwarf2_attr& ref, const uint8_t** die,
                     const uint8_t** end, dwarf2_unit** context) {
  dwarf2_file_state* state = unit->state;
  const uint64_t offset = dwarf2_attr_number(ref);
  *context = unit;
  // This form counts from the start of the info section, so the DIE may lie in another unit. That
  // unit must then be the context, because abbreviation numbers, language and file numbers are
  // read through it.
  if (ref.form == dw_form_ref_addr) {
    if (offset == 0 || offset >= state->info.size) {
      dwarf2_error("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    *die = state->info.data + offset;
    *end = state->info_end;
    // The referring unit is tried first, then the units along `prev`, then those along `next`.
    auto holds = [die](const dwarf2_unit* u) { return u->start <= *die && *die < u->end; };
    dwarf2_unit* found = holds(unit) ? unit : nullptr;
    for (dwarf2_unit* u = unit->prev; found == nullptr && u != nullptr; u = u->prev)
      if (holds(u)) found = u;
    for (dwarf2_unit* u = unit->next; found == nullptr && u != nullptr; u = u->next)
      if (holds(u)) found = u;
    if (found != nullptr) {
      *context = found;
      *end = found->end;
    }
    return true;
  }
  if (ref.form == dw_form_kiv_ref_alt) {
    tav_file* alt = dwarf2_alt_file(state);
    if (alt == nullptr || !dwarf2_read_section(state, alt, dbg_info_alt, nullptr, 0,
                                               &state->alt_info) ||
        offset >= state->alt_info.size) {
      dwarf2_error("DWARF error: unable to read alt ref %I64u", offset);
      return false;
    }
    *die = state->alt_info.data + offset;
    *end = state->alt_info.data + state->alt_info.size;
    return true;
  }
  // The other forms count from the unit's own start, where its header lies, so 0 can name no DIE
  // and an offset must stay below the unit's length.
  if (offset == 0 || offset >= static_cast<uint64_t>(unit->end - unit->start)) {
    dwarf2_error("DWARF error: invalid abstract instance DIE ref");
    return false;
  }
  *die = unit->start + offset;
  *end = unit->end;
  return true;
}

// Reads the DIE that `ref` names and follows its specification recursively. The name comes back in
// *result, set on success alone, but the declaration's file and line go straight into the caller's
// record as they are met, so they may have changed even when this returns false. `after_ref` is
// the position just past the reference in the referring DIE.
bool find_abstract_instance(dwarf2_unit* unit, const uint8_t* after_ref, const dwarf2_attr& ref,
                            instance_result* result, char** decl_file, uint32_t* decl_line,
                            uint32_t depth) {
  // Callers start at depth 0, so 32 DIEs can be read along one chain and the next is refused. This
  // catches loops that run through several DIEs.
  if (depth >= max_reference_depth) {
    dwarf2_error("DWARF error: abstract instance recursion detected");
    return false;
  }
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  dwarf2_unit* context = nullptr;
  if (!locate_instance(unit, ref, &p, &end, &context)) return false;

  tav_file* file = context->file;
  const uint64_t number = dbg_read_uleb(file, p, end);
  // A null entry has no attributes; the result is an empty name, not an error.
  if (number == 0) {
    *result = {};
    return true;
  }
  const dwarf2_abbrev* abbrev = dwarf2_lookup_abbrev(context->abbrevs, number);
  if (abbrev == nullptr) {
    dwarf2_error("DWARF error: could not find abbrev number %u", static_cast<uint32_t>(number));
    return false;
  }
  instance_result found;
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    dwarf2_attr attr;
    p = dwarf2_read_attribute(&attr, &abbrev->attrs[i], context, p, end);
    if (p == nullptr) return false;
    // Arriving at the end of the very reference being followed means that the DIE refers to
    // itself.
    if (p == after_ref) {
      dwarf2_error("DWARF error: abstract instance recursion detected");
      return false;
    }
    // p already stands after the attribute, so one left without a form can be skipped without
    // losing the place.
    if (attr.form == 0) continue;
    switch (attr.name) {
      case dw_at_name:
        // A plain name fills an empty slot and a linkage name replaces what is there, so their
        // order does not matter: "f" and "_Z1fv" give "_Z1fv" either way round.
        if (found.name == nullptr && dwarf2_attr_string(attr) != nullptr) {
          found.name = attr.str;
          found.is_linkage = names_are_linkage_names(context->lang);
        }
        break;
      case dw_at_linkage_name:
      case dw_at_mips_linkage_name:
        if (dwarf2_attr_string(attr) != nullptr) {
          found.name = attr.str;
          found.is_linkage = true;
        }
        break;
      case dw_at_specification: {
        // The declaration's name stands in when this DIE has none of its own.
        instance_result nested;
        // The nested lookup runs in `context`, not `unit`, since the reference was read from that
        // unit's DIE.
        if (!find_abstract_instance(context, p, attr, &nested, decl_file, decl_line, depth + 1))
          return false;
        if (found.name == nullptr) found = nested;
        break;
      }
      case dw_at_decl_file:
        // File numbers index the line table of the unit the DIE was read from, hence
        // context->lines.
        replace_heap(decl_file, dwarf2_file_name_of(context->lines, dwarf2_attr_number(attr)));
        break;
      case dw_at_decl_line: *decl_line = static_cast<uint32_t>(dwarf2_attr_number(attr)); break;
      default: break;
    }
  }
  *result = found;
  return true;
}

// Applies one attribute of a function DIE.
bool take_function_attr(dwarf2_unit* unit, dwarf2_func_info* func, const dwarf2_attr& attr,
                        const uint8_t* after, uint64_t* low, uint64_t* high, bool* high_relative) {
  switch (attr.name) {
    case dw_at_name:
      if (func->name == nullptr && dwarf2_attr_string(attr) != nullptr) {
        func->name = attr.str;
        func->is_linkage = names_are_linkage_names(unit->lang);
      }
      break;
    case dw_at_linkage_name:
    case dw_at_mips_linkage_name:
      if (dwarf2_attr_string(attr) != nullptr) {
        func->name = attr.str;
        func->is_linkage = true;
      }
      break;
    case dw_at_low_pc: *low = dwarf2_attr_number(attr); break;
    // An address form holds the end itself, any other form a length. The two can't be joined here
    // because low_pc may come later, so the scan adds them after the last attribute.
    case dw_at_high_pc:
      *high = dwarf2_attr_number(attr);
      *high_relative = attr.form != dw_form_addr;
      break;
    case dw_at_abstract_origin:
    case dw_at_specification: {
      instance_result found;
      // The name found there replaces one read earlier. Declaration file and line are written into
      // the record itself, and the function's own attributes, when they follow, replace them.
      if (!find_abstract_instance(unit, after, attr, &found, &func->decl_file, &func->decl_line,
                                  0))
        return false;
      func->name = found.name;
      func->is_linkage = found.is_linkage;
      break;
    }
    case dw_at_decl_file:
      replace_heap(&func->decl_file, dwarf2_file_name_of(unit->lines, dwarf2_attr_number(attr)));
      break;
    case dw_at_call_file:
      replace_heap(&func->call_file, dwarf2_file_name_of(unit->lines, dwarf2_attr_number(attr)));
      break;
    case dw_at_decl_line: func->decl_line = static_cast<uint32_t>(dwarf2_attr_number(attr)); break;
    case dw_at_call_line: func->call_line = static_cast<uint32_t>(dwarf2_attr_number(attr)); break;
    case dw_at_ranges:
      // These ranges join the same list that the low-high pair goes to, so lookups need not know
      // which way a function was described.
      if (!dwarf2_read_range_list(unit, &func->ranges, dwarf2_attr_number(attr))) return false;
      break;
    default: break;
  }
  return true;
}

void take_variable_attr(dwarf2_unit* unit, dwarf2_var_info* var, const dwarf2_attr& attr) {
  switch (attr.name) {
    case dw_at_name:
      if (dwarf2_is_string_form(attr.form)) var->name = attr.str;
      break;
    case dw_at_decl_file:
      replace_heap(&var->decl_file, dwarf2_file_name_of(unit->lines, dwarf2_attr_number(attr)));
      break;
    case dw_at_decl_line: var->decl_line = static_cast<uint32_t>(dwarf2_attr_number(attr)); break;
    case dw_at_external:
      // Records start out as on_stack. An external variable, or one whose location is a fixed
      // address, clears the flag, and without that dwarf2_unit_symbol_line passes the variable
      // over.
      if (dwarf2_attr_number(attr) != 0) var->on_stack = false;
      break;
    case dw_at_location:
      if (dwarf2_is_block_form(attr.form) && attr.blk.size != 0 && attr.blk.data[0] == dw_op_addr) {
        var->on_stack = false;
        // The block must be exactly the opcode and one address, 9 bytes with 8-byte addresses.
        // With a longer expression the address stays as it was, 0 in a new record.
        if (attr.blk.size == uint32_t{unit->addr_size} + 1) {
          const uint8_t* p = attr.blk.data + 1;
          var->address = dbg_read_u(unit->file, p, p + unit->addr_size, unit->addr_size);
        }
      }
      break;
    default: break;
  }
}

// The nesting stack of function records: entry L is the function whose
// children are at level L + 1, null when that DIE was no function.
struct function_stack {
  dwarf2_func_info** entries = nullptr;
  uint64_t size = 0;

  ~function_stack() { std::free(entries); }

  // Makes entries[level] usable. The scan goes down one level at a time, so `level` is at most
  // `size` and one doubling is enough: level 32 grows 32 entries to 64. New entries are not
  // cleared and must be written before they are read. On failure the old block stays and the
  // destructor frees it.
  bool reserve(uint64_t level) {
    if (level < size) return true;
    const uint64_t grown = size == 0 ? first_stack_size : size * 2;
    void* block = tav_checked_realloc_array(entries, grown, sizeof(dwarf2_func_info*));
    if (block == nullptr) return false;
    entries = static_cast<dwarf2_func_info**>(block);
    size = grown;
    return true;
  }

  // Looks outward from the level above and passes over DIEs that are no functions. For an inlined
  // subroutine at level 2, inside a lexical block at level 1, inside a function at level 0, it
  // returns the function.
  dwarf2_func_info* nearest_below(uint64_t level) const {
    for (uint64_t l = level; l-- > 0;)
      if (entries[l] != nullptr) return entries[l];
    return nullptr;
  }
};

// Walks the DIEs from the unit's first child in file order, adding a record to the front of
// `functions` or `variables` for each DIE of those kinds. Other DIEs are still read attribute by
// attribute, as that is the way to find where the next one starts. Returns true at the null entry
// that closes the outermost level; records made before a failure stay linked to the unit.
bool scan_unit_for_symbols(dwarf2_unit* unit) {
  dwarf2_file_state* state = unit->state;
  tav_file* file = unit->file;
  const uint8_t* p = unit->first_child;
  const uint8_t* const end = state->info_end;
  function_stack stack;
  uint64_t level = 0;
  if (!stack.reserve(0)) return false;
  stack.entries[0] = nullptr;

  for (;;) {
    if (p >= end) return false;
    const uint64_t number = dbg_read_uleb(file, p, end);
    // A null entry closes a list of children: at level 0 the unit's own, deeper down that of the
    // DIE one level up.
    if (number == 0) {
      if (level == 0) return true;
      --level;
      continue;
    }
    const dwarf2_abbrev* abbrev = dwarf2_lookup_abbrev(unit->abbrevs, number);
    if (abbrev == nullptr) {
      report_missing_abbrev(number);
      return false;
    }

    dwarf2_func_info* func = nullptr;
    dwarf2_var_info* var = nullptr;
    if (is_function_tag(abbrev->tag)) {
      func = static_cast<dwarf2_func_info*>(tav_file_alloc_zeroed(file, sizeof(dwarf2_func_info)));
      if (func == nullptr) return false;
      func->tag = abbrev->tag;
      func->prev = unit->functions;
      unit->functions = func;
      ++unit->function_count;
      // A unit already marked in_name_tables is not expected to gain functions; this is reported
      // and the scan goes on.
      if (unit->in_name_tables) _tav_report_assertion(source_name, __LINE__);
      // Must look before the entry at this level is written, though the search starts one level
      // further out. The link to the caller is what lets an inlined function be traced to its call
      // site.
      if (abbrev->tag == dw_tag_inlined_subroutine) func->caller = stack.nearest_below(level);
      stack.entries[level] = func;
    } else {
      if (abbrev->tag == dw_tag_variable) {
        var = static_cast<dwarf2_var_info*>(tav_file_alloc_zeroed(file, sizeof(dwarf2_var_info)));
        if (var == nullptr) return false;
        var->tag = abbrev->tag;
        var->on_stack = true;
        var->prev = unit->variables;
        unit->variables = var;
      }
      // Overwrites what an earlier sibling left at this level; otherwise that sibling would pass
      // for the parent of this DIE's children.
      stack.entries[level] = nullptr;
    }

    uint64_t low = 0;
    uint64_t high = 0;
    bool high_relative = false;
    for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
      dwarf2_attr attr;
      p = dwarf2_read_attribute(&attr, &abbrev->attrs[i], unit, p, end);
      if (p == nullptr) return false;
      if (attr.form == 0) continue;
      if (func != nullptr) {
        if (!take_function_attr(unit, func, attr, p, &low, &high, &high_relative)) return false;
      } else if (var != nullptr) {
        take_variable_attr(unit, var, attr);
      }
    }
    if (func != nullptr) {
      // With a low of 0x1000 and a length of 0x40 the range ends at 0x1040. A high still 0 means
      // that no end was given, and no range is added.
      if (high_relative) high += low;
      if (high != 0 && !dwarf2_add_range(unit, &func->ranges, low, high)) return false;
    }
    if (abbrev->has_children) {
      ++level;
      if (!stack.reserve(level)) return false;
      stack.entries[level] = nullptr;
    }
  }
}

// Compares instead of subtracting, since a 64-bit difference need not fit the int that qsort
// expects.
int compare_lookup(const void* a, const void* b) {
  const auto* x = static_cast<const dwarf2_func_lookup*>(a);
  const auto* y = static_cast<const dwarf2_func_lookup*>(b);
  if (x->low != y->low) return x->low < y->low ? -1 : 1;
  if (x->high != y->high) return x->high < y->high ? -1 : 1;
  return 0;
}

// The unit's functions by lowest address, each high raised to the highest
// high up to it, so that a bisection finds the first that may hold an address.
bool build_function_table(dwarf2_unit* unit) {
  const uint64_t count = unit->function_count;
  auto* table =
      static_cast<dwarf2_func_lookup*>(tav_checked_malloc_array(count, sizeof(dwarf2_func_lookup)));
  if (table == nullptr) return false;
  uint64_t i = count;
  for (dwarf2_func_info* f = unit->functions; f != nullptr && i != 0; f = f->prev) {
    // Spans all of a function's ranges from lowest to highest, gaps included, so a hit in the
    // table is just a candidate that function_at checks against the real ranges.
    uint64_t low = ~uint64_t{0};
    uint64_t high = 0;
    for (const dwarf2_addr_range* r = &f->ranges; r != nullptr; r = r->next) {
      if (r->low < low) low = r->low;
      if (r->high > high) high = r->high;
    }
    // The list runs newest first, so filling from the back gives each record its reading order,
    // the last one read getting count - 1. qsort does not keep the order of equals, so it is
    // stored in the entry.
    --i;
    table[i] = {.func = f, .low = low, .high = high, .order = i};
  }
  // The list was shorter than function_count, which would leave the first entries unset.
  if (i != 0) {
    _tav_report_assertion(source_name, __LINE__);
    std::free(table);
    return false;
  }
  std::qsort(table, count, sizeof(dwarf2_func_lookup), compare_lookup);
  // Sorting must come first, as the maximum runs along the lows. Functions 0x10-0x100, 0x20-0x30
  // and 0x40-0x50 all get the high 0x100. For address 0x60 the bisection then moves left to the
  // first; with the own highs it would go right from 0x30 and miss it.
  for (uint64_t k = 1; k < count; ++k)
    if (table[k].high < table[k - 1].high) table[k].high = table[k - 1].high;
  unit->function_table = table;
  return true;
}

// Returns the innermost function at the address, or null. Needs a built table with at least one
// entry, since the last one is read straight away.
dwarf2_func_info* function_at(dwarf2_unit* unit, uint64_t address) {
  const uint64_t count = unit->function_count;
  const dwarf2_func_lookup* table = unit->function_table;
  // The last high is the greatest of all, so an address beyond it is in no function.
  if (table[count - 1].high < address) return nullptr;
  uint64_t lo = 0;
  uint64_t hi = count;
  uint64_t first = count;
  // Lows and raised highs both never fall along the table, so the entries that may hold the
  // address form one run. A hit is noted in `first` and the search goes on to the left, ending at
  // the start of the run.
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (address < table[mid].low) {
      hi = mid;
    } else if (address >= table[mid].high) {
      lo = mid + 1;
    } else {
      hi = mid;
      first = mid;
    }
  }
  dwarf2_func_info* best = nullptr;
  uint64_t best_order = 0;
  uint64_t best_length = ~uint64_t{0};
  // Once a low exceeds the address, no later entry can hold it.
  for (uint64_t i = first; i < count && table[i].low <= address; ++i) {
    for (const dwarf2_addr_range* r = &table[i].func->ranges; r != nullptr; r = r->next) {
      if (address < r->low || address >= r->high) continue;
      // A function at 0x100-0x200 with an inlined one at 0x140-0x150 gives lengths 0x100 and 0x10
      // for address 0x145, so the inlined one is chosen.
      const uint64_t length = r->high - r->low;
      // The shortest range wins; on equal length the record read later.
      if (length < best_length || (length == best_length && table[i].order > best_order)) {
        best = table[i].func;
        best_order = table[i].order;
        best_length = length;
      }
    }
  }
  return best;
}

// Sets *length to that of the first range in the list that holds the address, and leaves it alone
// when none does.
bool range_holds(const dwarf2_addr_range& first, uint64_t address, uint64_t* length) {
  for (const dwarf2_addr_range* r = &first; r != nullptr; r = r->next)
    if (r->low <= address && address < r->high) {
      *length = r->high - r->low;
      return true;
    }
  return false;
}

}  // namespace

bool dwarf2_unit_prepare(dwarf2_unit* unit, dwarf2_file_state* state) {
  // Both outcomes are kept: a unit that failed once is refused from then on, and a prepared one is
  // not scanned twice, which would enter its functions again.
  if (unit->error) return false;
  if (unit->prepared) return true;
  if (!unit->has_line_program) {
    unit->error = true;
    return false;
  }
  unit->lines = dwarf2_decode_line_program(unit, state);
  // The line table comes first because the scan turns file numbers into names through it. With
  // first_child at or past the unit's end there is nothing to scan, and the line table alone makes
  // the unit ready.
  if (unit->lines == nullptr || (unit->first_child < unit->end && !scan_unit_for_symbols(unit))) {
    unit->error = true;
    return false;
  }
  unit->prepared = true;
  return true;
}

uint64_t dwarf2_unit_nearest_line(dwarf2_unit* unit, uint64_t address, const char** file_name,
                                  dwarf2_func_info** function, uint32_t* line,
                                  uint32_t* discriminator, dwarf2_file_state* state) {
  if (!dwarf2_unit_prepare(unit, state)) return 0;
  *function = nullptr;
  // The function table is built on the first address lookup. If that fails, *function stays null
  // and the line is still looked up.
  if (unit->function_count != 0 &&
      (unit->function_table != nullptr || build_function_table(unit))) {
    dwarf2_func_info* best = function_at(unit, address);
    *function = best;
    // Start of the chain that leads outward through `caller`. When the best match is not inlined,
    // the state's chain is left as it was.
    if (best != nullptr && best->tag == dw_tag_inlined_subroutine) state->inliner_chain = best;
  }
  return dwarf2_line_of_address(unit, address, file_name, line, discriminator);
}

bool dwarf2_unit_symbol_line(dwarf2_unit* unit, tav_sym* symbol, uint64_t address,
                             const char** file_name, uint32_t* line, dwarf2_file_state* state) {
  if (!dwarf2_unit_prepare(unit, state)) return false;
  tav_sect* section = symbol->home_section;
  const char* name = symbol->sym_name;
  // Symbols not flagged as functions are looked for among the variables, and the two lists are
  // never mixed.
  if ((symbol->sym_flags & symf_function) == 0) {
    for (dwarf2_var_info* v = unit->variables; v != nullptr; v = v->prev) {
      if (v->on_stack || v->decl_file == nullptr || v->name == nullptr ||
          std::strcmp(v->name, name) != 0 || v->address != address ||
          (v->matched_section != nullptr && v->matched_section != section))
        continue;
      // Binds the record to the symbol's section. Sections can share addresses, so a symbol of the
      // same name and address in another section must find a different record; a repeated lookup
      // from this section still matches.
      v->matched_section = section;
      *file_name = v->decl_file;
      *line = v->decl_line;
      return true;
    }
    return false;
  }
  dwarf2_func_info* best = nullptr;
  uint64_t best_length = ~uint64_t{0};
  // The name must match and a range must hold the address. Among several matches the shortest
  // range wins, and on equal length the record read last, as the list runs newest first and the
  // comparison is strict.
  for (dwarf2_func_info* f = unit->functions; f != nullptr; f = f->prev) {
    uint64_t length = 0;
    if ((f->matched_section != nullptr && f->matched_section != section) || f->name == nullptr ||
        std::strcmp(f->name, name) != 0 || !range_holds(f->ranges, address, &length))
      continue;
    if (length < best_length) {
      best = f;
      best_length = length;
    }
  }
  if (best == nullptr) return false;
  // Done for the final choice alone, so candidates that lost stay free for symbols of other
  // sections.
  best->matched_section = section;
  *file_name = best->decl_file;
  *line = best->decl_line;
  return true;
}

// Frees what the unit holds on the heap. The function and variable records themselves lie in the
// file's arena and are not freed here; their names are not owned by them and are left alone.
void dwarf2_free_unit_records(dwarf2_unit* unit) {
  dwarf2_free_abbrevs(unit->abbrevs);
  dwarf2_free_line_table(unit->lines);
  for (dwarf2_func_info* f = unit->functions; f != nullptr; f = f->prev) {
    std::free(f->call_file);
    std::free(f->decl_file);
    f->call_file = nullptr;
    f->decl_file = nullptr;
  }
  // Its entries point to the function records but do not own them. Cleared, so that the pointer no
  // longer passes for a built table.
  std::free(unit->function_table);
  unit->function_table = nullptr;
  for (dwarf2_var_info* v = unit->variables; v != nullptr; v = v->prev) {
    std::free(v->decl_file);
    v->decl_file = nullptr;
  }
}
