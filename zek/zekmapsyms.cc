/*
 * Files the link table's defined symbols under their input sections, so that the map can list a
 * section's symbols without searching the whole table. lang_map_gather_all_symbols has to run
 * before printing and starts from empty lists; the lists hold pointers into the link table, which
 * must outlive them.
 */
#include "zek/zekmapsyms.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "tav/link/linker.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"

namespace {

// Symbols of each input section, in the order the walk met them.
std::unordered_map<const tav_sect*, std::vector<link_sym*>> section_symbols;

bool is_defined(const link_sym* h) {
  return h->sym_kind == link_sym_kind::defined || h->sym_kind == link_sym_kind::defined_weak;
}

}  // namespace

bool lang_map_symbol_gather(link_sym* h, void*) {
  if (!is_defined(h)) return true;
  const tav_sect* section = h->def_section;
  // Symbols whose section has no file, or lies in the output file itself, belong to no input
  // section.
  if (section == nullptr || section->holder_file == nullptr ||
      section->holder_file == link_ctx.output_file)
    return true;
  section_symbols[section].push_back(h);
  return true;
}

void lang_map_gather_all_symbols() {
  section_symbols.clear();
  if (link_ctx.link_table == nullptr) return;
  tav_link_hash_walk(link_ctx.link_table, lang_map_symbol_gather, nullptr);
}

void lang_map_release_symbols() { section_symbols.clear(); }

bool lang_map_symbol_line(link_sym* h, tav_sect* section) {
  if (is_defined(h) && h->def_section == section) {
    // The section must have an output section here; print_input_section asks for symbols of placed
    // sections only.
    uint64_t address = h->def_value + section->out_offset + section->out_section->vaddr;
    report_map("                0x%V                %pT\n", address, link_sym_name(h));
  }
  return true;
}

void lang_map_print_section_symbols(tav_sect* section) {
  // A plain lookup, so that sections without symbols add no empty list.
  auto found = section_symbols.find(section);
  if (found == section_symbols.end()) return;
  std::vector<link_sym*>& symbols = found->second;
  // Stable, so that equal values keep the order of the walk.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const link_sym* a, const link_sym* b) { return a->def_value < b->def_value; });
  for (link_sym* h : symbols) lang_map_symbol_line(h, section);
}
