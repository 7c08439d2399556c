/*
 * Gathers the elements of constructor sets and turns each set into layout statements: an aligned
 * symbol, a count, the elements and a closing zero. set_table_add runs while inputs are loaded and
 * keeps the sets and their elements in linked lists. set_tables_build then runs once, sorts the
 * elements by priority if asked, and directs the new statements into constructor_list. A set whose
 * relocation has no usable recipe is reported and gets no table.
 */
#include "zek/zekctor.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/reloc/reloc_codes.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"
#include "zek/zektoken.h"

set_table* set_table_list = nullptr;
bool set_tables_built = false;
bool set_map_header_done = false;

namespace {

// Elements start in this column; longer set names get a line of their own.
constexpr size_t set_name_column = 20;
// Leaves at least two blanks between the longest name that fits and the element column.
constexpr size_t set_name_width_max = 18;

const char* holder_target_name(const tav_sect* section) {
  return section->holder_file != nullptr ? section->holder_file->target->target_name : nullptr;
}

set_table* find_set(const link_sym* set_symbol) {
  for (set_table* set = set_table_list; set != nullptr; set = set->next) {
    if (set->set_symbol == set_symbol) return set;
  }
  return nullptr;
}

// Higher priorities first; equal ones keep the order they were added in.
void sort_by_priority(set_table* set) {
  std::vector<set_element*> sorted;
  sorted.reserve(set->count);
  for (set_element* e = set->elements; e != nullptr; e = e->next) sorted.push_back(e);
  // Names without a priority give -1 and go last. The sort must be stable, or elements of equal
  // priority would lose the order they were added in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const set_element* a, const set_element* b) {
    return set_init_priority(a->name) > set_init_priority(b->name);
  });
  // Relinks the existing elements in sorted order; `link` is the pointer to fill next, so the list
  // head needs no special case.
  set_element** link = &set->elements;
  for (set_element* e : sorted) {
    *link = e;
    link = &e->next;
  }
  *link = nullptr;
}

// The recipe of the set's relocation in the output, else in the format of
// its first element; none (after a message) refuses the set.
const tav_howto* set_recipe(const set_table* set) {
  tav_file* output = link_ctx.output_file;
  const tav_howto* recipe = tav_recipe_by_code(output, set->reloc_code);
  if (recipe != nullptr) return recipe;
  const char* set_name = link_sym_name(set->set_symbol);
  const char* code_text = tav_reloc_code_text(set->reloc_code);
  // A relocatable link writes the relocation itself into the output, so a recipe from an input's
  // format would not do.
  if (link_is_relocatable(link_ctx)) {
    report_error(zek_tr("%X%P: %s does not support reloc %s for set %s\n"),
                 output->target->target_name, code_text, set_name);
    return nullptr;
  }
  // set_table_add gives each new set an element at once, so the first element exists here.
  tav_sect* section = set->elements->section;
  tav_file* holder = section->holder_file;
  if (holder != nullptr) recipe = tav_recipe_by_code(holder, set->reloc_code);
  if (recipe != nullptr) return recipe;
  if (holder != nullptr) {
    report_error(zek_tr("%X%P: %s does not support reloc %s for set %s\n"),
                 holder->target->target_name, code_text, set_name);
  } else {
    report_error(zek_tr("%X%P: special section %s does not support reloc %s for set %s\n"),
                 section->sect_name, code_text, set_name);
  }
  return nullptr;
}

int data_token_for(const tav_howto* recipe, const char* set_name) {
  switch (tav_get_reloc_size(recipe)) {
    case 1:
      return tok::BYTE;
    case 2:
      return tok::SHORT;
    case 4:
      return tok::LONG;
    case 8:
      return recipe->overflow_rule == tav_overflow_signed ? tok::SQUAD : tok::QUAD;
    default:
      // The error is reported, but a token is still returned so that the set's statements can be
      // built.
      report_error(zek_tr("%X%P: unsupported size %d for set %s\n"),
                   static_cast<int>(tav_get_reloc_size(recipe)), set_name);
      return tok::LONG;
  }
}

void map_set_element(const char* set_name, const set_element* e) {
  if (!set_map_header_done) {
    set_map_header_done = true;
    report_map(zek_tr("\nSet                 Symbol\n\n"));
  }
  std::string text = set_name;
  // A set name of 5 characters gets 15 blanks. One of 19 goes on its own line, and the element
  // follows 20 blanks on the next.
  if (text.size() > set_name_width_max) {
    text += '\n';
    text.append(set_name_column, ' ');
  } else {
    text.append(set_name_column - text.size(), ' ');
  }
  report_map("%s", text.c_str());
  if (e->name != nullptr) {
    report_map("%pT\n", e->name);
  } else {
    report_map("%G\n", e->section->holder_file, e->section, e->value);
  }
}

void build_one_set(const set_table* set) {
  const char* set_name = link_sym_name(set->set_symbol);
  const tav_howto* recipe = set_recipe(set);
  if (recipe == nullptr) return;
  int token = data_token_for(recipe, set_name);
  uint32_t size = tav_get_reloc_size(recipe);

  // The alignment comes before the symbol is assigned, so the symbol gets the aligned address of
  // the count. With 4-byte entries and three elements the table takes 20 bytes: the count, three
  // elements and the zero.
  lang_add_assign_stmt(
      xpr_make_assign(".", xpr_make_unary(tok::ALIGN_K, xpr_make_int(size)), 0));
  lang_add_assign_stmt(xpr_make_assign(set_name, xpr_make_name(tok::NAME, "."), 0));
  lang_add_data_stmt(token, xpr_make_int(set->count));
  for (const set_element* e = set->elements; e != nullptr; e = e->next) {
    if (link_opts.map_file != nullptr) map_set_element(set_name, e);
    if (e->section != tav_abs_section) e->section->sect_flags |= sf_keep;
    // A relocatable output keeps a relocation for each element, to be resolved by a later link;
    // otherwise the element's address is written as data.
    if (link_is_relocatable(link_ctx)) {
      lang_add_reloc_stmt(set->reloc_code, recipe, e->section, e->name, xpr_make_int(e->value));
    } else {
      lang_add_data_stmt(token, xpr_make_section_rel(e->section, e->value));
    }
  }
  // The terminating zero is not included in the count.
  lang_add_data_stmt(token, xpr_make_int(0));
}

}  // namespace

void set_table_add(link_sym* set_symbol, uint32_t reloc_code, const char* name,
                   tav_sect* section, uint64_t value) {
  set_table* set = find_set(set_symbol);
  if (set != nullptr) {
    // The table has one entry size and one recipe, so all its elements must share a relocation
    // code.
    if (set->reloc_code != reloc_code) {
      report_error(zek_tr("%X%P: different relocs used in set %s\n"), link_sym_name(set_symbol));
      return;
    }
    if (set->elements != nullptr) {
      // Formats are compared with the first element's only, and only if both sections belong to a
      // file; an element in a section without one is accepted.
      const char* mine = holder_target_name(section);
      const char* first = holder_target_name(set->elements->section);
      if (mine != nullptr && first != nullptr && std::strcmp(mine, first) != 0) {
        report_error(zek_tr("%X%P: different object file formats composing set %s\n"),
                     link_sym_name(set_symbol));
        return;
      }
    }
  } else {
    set = layout_new<set_table>();
    *set = set_table{set_table_list, set_symbol, reloc_code, 0, nullptr};
    set_table_list = set;
  }
  auto* element = layout_new<set_element>();
  *element = set_element{nullptr, name, section, value};
  // Elements are appended at the tail, so they keep the order of the calls, whereas new sets go to
  // the front of their list.
  set_element** link = &set->elements;
  while (*link != nullptr) link = &(*link)->next;
  *link = element;
  ++set->count;
}

int set_init_priority(const char* name) {
  // A null name is treated as empty and fails the length test below, giving -1.
  std::string_view text = name != nullptr ? name : "";
  while (text.starts_with('_')) text.remove_prefix(1);
  // After the leading underscores are gone, positions 7 and 9 must hold the same separator, 8 the
  // kind and 10 the first digit. "_GLOBAL_$I$100" becomes "GLOBAL_$I$100" and gives 100.
  if (text.size() < 11 || !text.starts_with("GLOBAL_") || text[7] != text[9] ||
      (text[8] != 'I' && text[8] != 'D') || !std::isdigit(static_cast<unsigned char>(text[10]))) {
    return -1;
  }
  // Digits up to the first other character; huge numbers saturate.
  int priority = 0;
  for (size_t i = 10; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. With a 32-bit int,
    // 2147483647 is still computed exactly, while the final 8 of 2147483648 makes the limit
    // 214748363, below the 214748364 reached so far, and INT_MAX is returned.
    if (priority > (INT_MAX - digit) / 10) return INT_MAX;
    priority = priority * 10 + digit;
  }
  return priority;
}

void set_tables_build() {
  // A second call must do nothing, or it would reset and rebuild the statements.
  if (set_tables_built) return;
  set_tables_built = true;
  if (constructors_sorted) {
    for (set_table* set = set_table_list; set != nullptr; set = set->next) {
      if (set->elements != nullptr) sort_by_priority(set);
    }
  }
  stmt_list_reset(&constructor_list);
  // Statements added from here on go to constructor_list until the matching pop, so the loop must
  // not leave the function early.
  push_stat_ptr(&constructor_list);
  for (const set_table* set = set_table_list; set != nullptr; set = set->next) {
    link_sym_kind kind = set->set_symbol->sym_kind;
    // A symbol that is already defined keeps its definition, and its set gets no table.
    if (kind == link_sym_kind::defined || kind == link_sym_kind::defined_weak) continue;
    build_one_set(set);
  }
  pop_stat_ptr();
}
