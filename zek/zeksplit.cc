// Splitting output sections into numbered clones once the pieces reach the
// "--split-by-reloc" relocation count or the "--split-by-file" size.
#include <cstring>
#include <string>

#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"
#include "zek/zeksize.h"
#include "zek/zekwrite.h"

namespace {

struct piece_counts {
  uint64_t relocs;
  uint64_t lines;
  uint64_t size;
};

piece_counts counts_of(const link_order_item* p, const link_context* info) {
  piece_counts c{0, 0, 0};
  // Relocations count only for relocatable output; in a final link they stay 0 and add nothing
  // towards the limit.
  bool relocatable = link_is_relocatable(*info);
  switch (p->piece_kind) {
    case link_piece_kind::input_section:
      // No format of this linker keeps line-number entries in sections.
      c.relocs = relocatable ? p->piece_section->reloc_total : 0;
      c.size = p->piece_section->byte_size;
      break;
    case link_piece_kind::section_reloc:
    case link_piece_kind::symbol_reloc: c.relocs = relocatable ? 1 : 0; break;
    default: break;
  }
  return c;
}

// Cuts a ".N" or "." tail that a clone's name would repeat.
std::string split_base_name(const char* name) {
  std::string base = name;
  size_t end = base.size();
  while (end > 0 && base[end - 1] >= '0' && base[end - 1] <= '9') --end;
  // Both ".text.1" and ".text." become ".text", while "foo12" keeps its digits because no dot
  // precedes them. The end > 1 test keeps ".5" from becoming empty.
  if (end > 1 && base[end - 1] == '.') base.resize(end - 1);
  return base;
}

// Walks the pieces once, with cursor as the section being filled and total as what it holds so
// far. With a size limit of 0x1000 and three pieces of 0x600, the totals 0x600 and 0xC00 stay; the
// third piece would make 0x1200, so it starts a clone 0xC00 further on.
void split_one(tav_file* output, link_context* info, tav_sect* sect) {
  uint64_t split_relocs = link_opts.split_by_reloc;
  uint64_t split_size = link_opts.split_by_file;
  piece_counts total{0, 0, 0};
  tav_sect* cursor = sect;
  uint64_t vma = sect->vaddr;
  uint64_t lma = sect->load_addr;
  link_order_item* kept = nullptr;
  int counter = 0;
  link_order_item* p = cursor->first_piece;
  while (p != nullptr) {
    piece_counts c = counts_of(p, info);
    // A section's first piece is taken whatever its size, so a split never leaves the old section
    // without pieces.
    if (kept != nullptr &&
        (total.relocs + c.relocs >= split_relocs || total.lines + c.lines >= split_relocs ||
         total.size + c.size >= split_size) &&
        !unsplittable_name(cursor->sect_name)) {
      tav_sect* n = clone_section(output, cursor, sect->sect_name, &counter);
      n->first_piece = p;
      n->last_piece = cursor->last_piece;
      cursor->last_piece = kept;
      kept->next_piece = nullptr;
      // Saved before the loop below rebases p->out_offset to 0. It is the length the old section
      // keeps, in address units.
      uint64_t shift = p->out_offset;
      n->byte_size = cursor->byte_size - to_octets(shift);
      cursor->byte_size = to_octets(shift);
      vma += shift;
      lma += shift;
      n->vaddr = vma;
      n->load_addr = lma;
      // All remaining pieces move to the clone, and an input section's own offset must agree with
      // its piece. The next shift then counts from the clone's start, so vma and lma accumulate.
      for (link_order_item* q = p; q != nullptr; q = q->next_piece) {
        q->out_offset -= shift;
        if (q->piece_kind == link_piece_kind::input_section) {
          q->piece_section->out_section = n;
          q->piece_section->out_offset = q->out_offset;
        }
      }
      cursor = n;
      total = c;
    } else {
      total.relocs += c.relocs;
      total.lines += c.lines;
      total.size += c.size;
    }
    kept = p;
    p = p->next_piece;
  }
}

}  // namespace

bool unsplittable_name(const char* name) {
  size_t len = std::strlen(name);
  // Entries in stabs sections refer to their strings by offset, so the string section must stay
  // whole.
  if (std::strncmp(name, ".stab", 5) == 0 && len >= 3 && std::strcmp(name + len - 3, "str") == 0)
    return true;
  return std::strcmp(name, "$HOSK_STRINGS$") == 0;
}

tav_sect* clone_section(tav_file* output, tav_sect* s, const char* name, int* counter) {
  std::string base = split_base_name(name);
  char* unique = tav_get_unique_section_name(output, base.c_str(), counter);
  tav_sect* n = unique != nullptr ? tav_always_create_section(output, unique) : nullptr;
  link_sym* h =
      n != nullptr ? tav_link_hash_lookup(link_ctx.link_table, unique, true, true, false) : nullptr;
  // One test covers each failure: no name gives no section, and no section gives no symbol.
  if (h == nullptr) report_error(zek_tr("%F%P: clone section failed: %E\n"));
  h->sym_kind = link_sym_kind::defined;
  h->def_section = n;
  h->def_value = 0;
  n->sect_flags = s->sect_flags;
  n->vaddr = s->vaddr;
  n->addr_given = s->addr_given;
  n->load_addr = s->load_addr;
  n->out_offset = s->out_offset;
  n->sect_align_power = s->sect_align_power;
  n->byte_size = 0;
  n->out_section = n;
  n->out_relocs = nullptr;
  n->reloc_total = 0;
  output->target->copy_section_private(output, s, output, n);
  return n;
}

void split_sections(tav_file* output, link_context* info) {
  // Read before any clone raises the total, so the walk is bounded by the number of sections
  // present at the start.
  uint32_t original = output->section_total;
  tav_sect* s = output->first_section;
  for (uint32_t i = 0; i < original && s != nullptr; ++i) {
    tav_sect* next = s->next_sect;
    split_one(output, info, s);
    s = next;
  }
}
