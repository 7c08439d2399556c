// Whether two sections of ELF inputs define the same symbols, and the kept
// copy that references to a discarded one use.
#include "tav/elf/elf_section_symbols.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Decides whether two ELF sections define the same symbols, and finds the kept copy for a
// discarded section. elf_link_matches_group_member walks a kept group's members, asks
// elf_link_same_section_symbols about each until one fits, then compares sizes. The symbols come
// from a per-file table grouped by section index, built on first use and stored in the file's ELF
// data. When memory is to be saved or a table can't be had, both symbol tables are read afresh
// instead. Both routes end in lists sorted by name, which are compared pair by pair.
elf_section_data* data_of(const tav_sect* sect) { return elf_section_data_of(sect); }

bool is_elf_file(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

bool is_group_section(const tav_sect* sect) {
  return data_of(sect) != nullptr && data_of(sect)->own_header.sh_type == SHT_GROUP;
}

struct named_symbol {
  const char* name;
  uint16_t info_other;  // st_info and st_other as one value
  uint32_t order;       // position in the file, for a stable order
};

// Equal names fall back on position because std::sort is not stable. Names b, a, a at positions 0,
// 1, 2 come out as a1, a2, b0, so repeated local names pair up in file order.
bool name_order(const named_symbol& a, const named_symbol& b) {
  int c = std::strcmp(a.name, b.name);
  return c != 0 ? c < 0 : a.order < b.order;
}

// A trailing partial entry is dropped by the division, and the count includes the reserved null
// symbol: 240 bytes of 24-byte entries give 10.
uint64_t symbol_count(const tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  return data->symtab_hdr.sh_size / backend->class_sizes->sym_size;
}

// The names and attributes of `count` symbols, or false when a name cannot
// be read.
bool name_symbols(tav_file* file, const uint32_t* names, const uint16_t* info_other, uint64_t count,
                  std::vector<named_symbol>* out) {
  const elf_file_data* data = elf_tdata(file);
  out->reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const char* name = tav_elf_string_at(file, data->symtab_hdr.sh_link, names[i]);
    // The list is left half filled and unsorted here, so a caller must drop it on false.
    if (name == nullptr) return false;
    // The position is the index among the symbols passed in, not in the whole table. Both callers
    // gather in file order, so the relative order is the same.
    out->push_back({name, info_other[i], static_cast<uint32_t>(i)});
  }
  std::sort(out->begin(), out->end(), name_order);
  return true;
}

// Both lists must already be in name_order, since entry i is compared with entry i alone.
bool same_named_lists(const std::vector<named_symbol>& a, const std::vector<named_symbol>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].info_other != b[i].info_other || std::strcmp(a[i].name, b[i].name) != 0) return false;
  return true;
}

// Info 0x12 and other 0x02 give 0x1202, so one comparison covers binding, type and visibility.
uint16_t info_other_of(uint8_t info, uint8_t other) {
  return static_cast<uint16_t>((info << 8) | other);
}

// The symbols of one section read from the whole table.
bool section_symbols_read(tav_file* file, uint32_t index, std::vector<named_symbol>* out) {
  uint64_t count = symbol_count(file);
  tav_heap_ptr<elf_symbol_rec> syms(tav_elf_get_elf_syms(file, &elf_tdata(file)->symtab_hdr, count,
                                                         0, nullptr, nullptr, nullptr));
  if (syms == nullptr) return false;
  std::vector<uint32_t> names;
  std::vector<uint16_t> attrs;
  for (uint64_t i = 0; i < count; ++i) {
    if (syms.get()[i].st_shndx != index) continue;
    names.push_back(syms.get()[i].st_name);
    attrs.push_back(info_other_of(syms.get()[i].st_info, syms.get()[i].st_other));
  }
  // A section without symbols matches nothing, not even another empty one; the sorted route gives
  // the same answer through a missing group.
  if (names.empty()) return false;
  return name_symbols(file, names.data(), attrs.data(), names.size(), out);
}

}  // namespace

// The table is one block from the file's allocator, so callers must not free it. A failure is not
// recorded, and the next call tries again.
const elf_symbol_group* elf_link_sort_section_syms(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  if (data->sorted_syms != nullptr) return data->sorted_syms;
  uint64_t count = symbol_count(file);
  tav_heap_ptr<elf_symbol_rec> syms(
      tav_elf_get_elf_syms(file, &data->symtab_hdr, count, 0, nullptr, nullptr, nullptr));
  // Null is a failure only when symbols were expected; an empty symbol table still gets a table
  // with 0 groups.
  if (syms == nullptr && count != 0) return nullptr;
  struct pending {
    elf_sorted_symbol sym;
    uint32_t shndx;
  };
  std::vector<pending> kept;
  for (uint64_t i = 0; i < count; ++i) {
    const elf_symbol_rec& s = syms.get()[i];
    // Undefined symbols belong to no section. Absolute and common ones stay and form groups under
    // their reserved indexes.
    if (s.st_shndx != SHN_UNDEF) kept.push_back({{s.st_name, s.st_info, s.st_other}, s.st_shndx});
  }
  // Within a section the symbols keep their order in the file.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const pending& a, const pending& b) { return a.shndx < b.shndx; });
  uint64_t groups = 0;
  for (size_t i = 0; i < kept.size(); ++i)
    if (i == 0 || kept[i].shndx != kept[i - 1].shndx) ++groups;

  // The extra group is the header element that holds the number of groups.
  uint64_t bytes =
      (groups + 1) * sizeof(elf_symbol_group) + kept.size() * sizeof(elf_sorted_symbol);
  auto* table = static_cast<elf_symbol_group*>(tav_file_alloc(file, bytes));
  if (table == nullptr) return nullptr;
  auto* entries = reinterpret_cast<elf_sorted_symbol*>(table + groups + 1);
  table[0] = {nullptr, static_cast<uint32_t>(groups), 0};
  uint64_t g = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    entries[i] = kept[i].sym;
    // Section indexes 1, 1, 4 give table[1] with first at entry 0 and count 2, then table[2] with
    // first at entry 2 and count 1.
    if (i == 0 || kept[i].shndx != kept[i - 1].shndx) table[++g] = {entries + i, 0, kept[i].shndx};
    ++table[g].count;
  }
  if (reinterpret_cast<uint8_t*>(entries + kept.size()) - reinterpret_cast<uint8_t*>(table) !=
      static_cast<ptrdiff_t>(bytes))
    _tav_report_assertion("tav/elflink/elf_link_once", __LINE__);
  data->sorted_syms = table;
  return table;
}

namespace {

// The binary search relies on the ascending order of the groups. With groups 1, 4, 7, a search for
// 5 lands on 7, which differs, so the answer is null.
const elf_symbol_group* find_group(const elf_symbol_group* sorted, uint32_t index) {
  const elf_symbol_group* groups = sorted + 1;
  const elf_symbol_group* end = groups + sorted[0].count;
  const elf_symbol_group* at =
      std::lower_bound(groups, end, index,
                       [](const elf_symbol_group& g, uint32_t wanted) { return g.shndx < wanted; });
  return at != end && at->shndx == index ? at : nullptr;
}

bool group_symbols(tav_file* file, const elf_symbol_group* group, std::vector<named_symbol>* out) {
  std::vector<uint32_t> names(group->count);
  std::vector<uint16_t> attrs(group->count);
  for (uint32_t i = 0; i < group->count; ++i) {
    names[i] = group->first[i].name;
    attrs[i] = info_other_of(group->first[i].info, group->first[i].other);
  }
  return name_symbols(file, names.data(), attrs.data(), group->count, out);
}

}  // namespace

bool elf_link_same_section_symbols(tav_sect* a, tav_sect* b, link_context* info) {
  tav_file* fa = a->holder_file;
  tav_file* fb = b->holder_file;
  if (!is_elf_file(fa) || !is_elf_file(fb) || data_of(a) == nullptr || data_of(b) == nullptr)
    return false;
  if (data_of(a)->own_header.sh_type != data_of(b)->own_header.sh_type) return false;
  uint32_t ia = tav_elf_index_of_section(fa, a);
  uint32_t ib = tav_elf_index_of_section(fb, b);
  if (ia == elf_no_section_index || ib == elf_no_section_index) return false;
  if (symbol_count(fa) == 0 || symbol_count(fb) == 0) return false;

  const elf_symbol_group* sa = nullptr;
  const elf_symbol_group* sb = nullptr;
  if (!info->reduce_memory_overheads) {
    sa = elf_link_sort_section_syms(fa);
    // If the first table fails, the second is not built, because the sorted route needs both.
    if (sa != nullptr) sb = elf_link_sort_section_syms(fb);
  }
  std::vector<named_symbol> la;
  std::vector<named_symbol> lb;
  if (sa != nullptr && sb != nullptr) {
    const elf_symbol_group* ga = find_group(sa, ia);
    const elf_symbol_group* gb = find_group(sb, ib);
    // Comparing counts first saves reading names for sections that cannot match.
    if (ga == nullptr || gb == nullptr || ga->count != gb->count) return false;
    if (!group_symbols(fa, ga, &la) || !group_symbols(fb, gb, &lb)) return false;
  } else {
    if (!section_symbols_read(fa, ia, &la) || !section_symbols_read(fb, ib, &lb)) return false;
  }
  return same_named_lists(la, lb);
}

// The answer replaces kept_section, so a later call starts from the chosen member instead of the
// group and repeats only the size check.
tav_sect* elf_link_matches_group_member(tav_sect* section, link_context* info) {
  tav_sect* kept = section->kept_section;
  if (kept != nullptr && is_group_section(kept)) {
    tav_sect* first = data_of(kept)->next_member;
    tav_sect* found = nullptr;
    // The member chain may end in null or lead back to the first member; both end the walk.
    for (tav_sect* m = first; m != nullptr;) {
      if (elf_link_same_section_symbols(m, section, info)) {
        found = m;
        break;
      }
      m = data_of(m)->next_member;
      if (m == first) break;
    }
    kept = found;
  }
  // A nonzero orig_size wins over byte_size: 64 and 40 compare as 64.
  auto size_of = [](const tav_sect* s) { return s->orig_size != 0 ? s->orig_size : s->byte_size; };
  if (kept != nullptr && size_of(kept) != size_of(section)) kept = nullptr;
  section->kept_section = kept;
  return kept;
}
