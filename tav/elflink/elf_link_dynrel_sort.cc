// The sort of the combined dynamic relocation section: relative
// relocations first, so that the dynamic linker can count them, the rest
// grouped by symbol so that its lookups repeat; the PLT relocations, when
// they share the section, stay together at its end.
#include <algorithm>
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/link/linkorder.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"

namespace {

// These numbers are compared with what the back end's dynamic_reloc_class returns, and
// compare_second orders rows by their plain value. PLT entries therefore end up behind classes 0
// to 3.
constexpr uint32_t class_relative = 1;
constexpr uint32_t class_plt = 4;
// Capacity of a row's `rels`. The sort gives up before reading any entry when the class packs more
// relocations than this into one.
constexpr uint32_t max_relocs_per_entry = 3;

struct dyn_reloc_sort_row {
  // Holds two things in turn: the symbol mask during the first sort, then the lowest offset of the
  // row's symbol run during the second.
  uint64_t key;
  uint32_t reloc_class;
  elf_reloc_rec rels[max_relocs_per_entry];
};

// First pass: relative relocations lead, then rows go by symbol and offset. That puts a symbol's
// relocations side by side, lowest offset first, which the key rewrite between the passes depends
// on.
int compare_first(const dyn_reloc_sort_row& a, const dyn_reloc_sort_row& b) {
  const bool ra = a.reloc_class == class_relative;
  const bool rb = b.reloc_class == class_relative;
  if (ra != rb) return ra ? -1 : 1;
  const uint64_t sa = a.rels[0].r_info & a.key;
  const uint64_t sb = b.rels[0].r_info & b.key;
  if (sa != sb) return sa < sb ? -1 : 1;
  if (a.rels[0].r_offset != b.rels[0].r_offset) return a.rels[0].r_offset < b.rels[0].r_offset ? -1 : 1;
  return 0;
}

// Second pass, over the non-relative rows: class first, then the symbol run's lowest offset, then
// the row's own offset. Two symbols whose runs begin at different offsets never interleave within
// a class.
int compare_second(const dyn_reloc_sort_row& a, const dyn_reloc_sort_row& b) {
  if (a.reloc_class != b.reloc_class) return a.reloc_class < b.reloc_class ? -1 : 1;
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  if (a.rels[0].r_offset != b.rels[0].r_offset) return a.rels[0].r_offset < b.rels[0].r_offset ? -1 : 1;
  return 0;
}

bool is_input_piece(const link_order_item* p) {
  return p->piece_kind == link_piece_kind::input_section && p->piece_section != nullptr;
}

struct entry_form {
  uint32_t size;
  void (*in)(tav_file*, const uint8_t*, elf_reloc_rec*);
  void (*out)(tav_file*, const elf_reloc_rec*, uint8_t*);
};

// `none` means that no piece decided, because each size divides by both entry sizes. `failed`
// means the error is already reported and set.
enum class vote { none, rel, rela, failed };

// Which of the two sections holds the entries when both have some: the
// pieces tell by their sizes.
vote vote_on_pieces(tav_file* output, const elf_class_sizes* sizes, tav_sect* rela, tav_sect* rel) {
  vote chosen = vote::none;
  for (tav_sect* s : {rela, rel}) {
    for (const link_order_item* p = s->first_piece; p != nullptr; p = p->next_piece) {
      if (!is_input_piece(p)) continue;
      const uint64_t size = p->piece_section->byte_size;
      // Only a size that fits one form counts as a vote. With entries of 24 and 16 bytes, 72 bytes
      // speak for rela, 32 for rel, and 48, like an empty piece, for neither.
      const bool as_rela = size % sizes->rela_size == 0;
      const bool as_rel = size % sizes->rel_size == 0;
      vote v = vote::none;
      if (as_rela && !as_rel) v = vote::rela;
      if (as_rel && !as_rela) v = vote::rel;
      if (!as_rela && !as_rel) {
        _tav_report_error(tav_tr("%pB: unable to sort relocs - they are of an unknown size"),
                          output);
        tav_set_error(tav_err_not_supported);
        return vote::failed;
      }
      if (v == vote::none) continue;
      if (chosen != vote::none && chosen != v) {
        _tav_report_error(tav_tr("%pB: unable to sort relocs - they are in more than one size"),
                          output);
        tav_set_error(tav_err_not_supported);
        return vote::failed;
      }
      chosen = v;
    }
  }
  return chosen;
}

// The pieces with their entries in place: every piece of entries, whole,
// inside the section and apart from the others.
bool pieces_fit(const tav_sect* sect, uint64_t entry_size, uint64_t opb, uint64_t row_count) {
  uint64_t total = 0;
  for (const link_order_item* p = sect->first_piece; p != nullptr; p = p->next_piece) {
    if (!is_input_piece(p)) continue;
    const uint64_t size = p->piece_section->byte_size;
    // Partial entries are refused, and the second test keeps the multiplication by `opb` on the
    // next line from wrapping.
    if (size % entry_size != 0 || p->out_offset > UINT64_MAX / opb) return false;
    const uint64_t first = p->out_offset * opb / entry_size;
    // Compared by subtraction, so a huge offset or size cannot wrap past the bound. The row table
    // has exactly `row_count` rows, and the read loop relies on this check to stay inside it.
    if (first > row_count || size / entry_size > row_count - first) return false;
    total += size;
  }
  // Padding, or a piece of another kind, leaves the sum short of the section's size; the section
  // then stays unsorted.
  return total == sect->byte_size;
}

// Without a hook every relocation is class 0: none counts as relative or PLT, and the sort only
// groups by symbol.
uint32_t reloc_class(link_context* info, tav_sect* sect, const elf_reloc_rec* rel) {
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  return backend->dynamic_reloc_class != nullptr ? backend->dynamic_reloc_class(info, sect, rel)
                                                 : 0;
}

// The PLT relocations sort last; their piece goes last too, so that its
// offset is where DT_JMPREL points.
void move_plt_piece_last(tav_sect* sect, const elf_link_sym_table* table,
                         const dyn_reloc_sort_row* rows, uint64_t count, uint64_t entry_size) {
  tav_sect* plt = table->rel_plt_section;
  // A PLT relocation section placed in another output section needs no move.
  if (plt == nullptr || plt->out_section != sect) return;
  uint64_t trailing = 0;
  while (trailing < count && rows[count - 1 - trailing].reloc_class == class_plt) ++trailing;
  // The trailing PLT rows must fill the PLT piece exactly. With any other count, the piece moved
  // to the end would receive rows of other classes or miss some of its own.
  if (trailing == 0 || trailing != plt->byte_size / entry_size) return;
  // Walking the links rather than the pieces lets the first piece be unlinked in the same way as a
  // later one.
  link_order_item** link = &sect->first_piece;
  while (*link != nullptr && !(is_input_piece(*link) && (*link)->piece_section == plt))
    link = &(*link)->next_piece;
  link_order_item* piece = *link;
  // Nothing to do when the piece is absent or already last. Past this point `last_piece` is a
  // different piece, so appending behind it cannot make a loop.
  if (piece == nullptr || piece->next_piece == nullptr) return;
  *link = piece->next_piece;
  piece->next_piece = nullptr;
  sect->last_piece->next_piece = piece;
  sect->last_piece = piece;
}

}  // namespace

// Input contents and offsets stay untouched until both sorts are done, so each early return leaves
// the relocations as they were. Since 0 is also a valid relative count, `*sorted` is what tells
// whether the sort took place.
uint64_t elf_link_sort_dyn_relocs(tav_file* output, link_context* info, tav_sect** sorted) {
  *sorted = nullptr;
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return 0;
  const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
  tav_sect* rela = tav_find_section_named(output, ".rela.dyn");
  tav_sect* rel = tav_find_section_named(output, ".rel.dyn");
  const bool rela_used = rela != nullptr && rela->byte_size != 0;
  const bool rel_used = rel != nullptr && rel->byte_size != 0;

  tav_sect* sect = nullptr;
  bool use_rela = false;
  if (rela_used && rel_used) {
    const vote v = vote_on_pieces(output, sizes, rela, rel);
    if (v == vote::failed) return 0;
    // An undecided vote falls to rela.
    use_rela = v != vote::rel;
    sect = use_rela ? rela : rel;
  } else if (rela_used) {
    sect = rela;
    use_rela = true;
  } else if (rel_used) {
    sect = rel;
  } else {
    return 0;
  }

  const entry_form form = use_rela ? entry_form{sizes->rela_size, sizes->rela_in, sizes->rela_out}
                                   : entry_form{sizes->rel_size, sizes->rel_in, sizes->rel_out};
  const uint64_t count = sect->byte_size / form.size;
  const uint64_t opb = tav_file_octets_per_byte(output);
  if (count == 0 || sizes->relocs_per_entry > max_relocs_per_entry ||
      !pieces_fit(sect, form.size, opb, count))
    return 0;

  tav_heap_ptr<dyn_reloc_sort_row> rows(static_cast<dyn_reloc_sort_row*>(
      tav_checked_malloc_array_zeroed(count, sizeof(dyn_reloc_sort_row))));
  if (rows == nullptr) {
    // Running out of memory here costs only the ordering: the caller gets a warning and an
    // unsorted section, not a failed link.
    info->notify_ops->warning_symbol_hit(info, tav_tr("not enough memory to sort relocations"),
                                         nullptr, output, nullptr, 0);
    return 0;
  }
  // The symbol part of r_info: the upper 32 bits in ELF64, all but the low 8 in ELF32. A 64-bit
  // r_info of 0x0000000500000006 keeps symbol 5 and loses type 6.
  const uint64_t symbol_mask =
      sizes->arch_bits == 64 ? 0xffffffff00000000ull : 0xffffffffffffff00ull;
  for (const link_order_item* p = sect->first_piece; p != nullptr; p = p->next_piece) {
    if (!is_input_piece(p)) continue;
    tav_sect* in = p->piece_section;
    if (in->byte_size != 0 && in->mem_contents == nullptr) return 0;
    // Rows are placed by output offset, not by list order. With one octet per byte and 24-byte
    // entries, a piece at offset 48 starts at row 2.
    dyn_reloc_sort_row* row = rows.get() + p->out_offset * opb / form.size;
    for (uint64_t at = 0; at < in->byte_size; at += form.size, ++row) {
      form.in(in->holder_file, in->mem_contents + at, row->rels);
      row->reloc_class = reloc_class(info, in, row->rels);
      row->key = symbol_mask;
    }
  }

  dyn_reloc_sort_row* all = rows.get();
  // Stable sorts: equal rows keep their input order, so outputs repeat.
  std::stable_sort(all, all + count, [](const dyn_reloc_sort_row& a, const dyn_reloc_sort_row& b) {
    return compare_first(a, b) < 0;
  });
  uint64_t relative = 0;
  while (relative < count && all[relative].reloc_class == class_relative) ++relative;

  uint64_t run_symbol = 0;
  uint64_t run_offset = 0;
  // Gives every row of a symbol the offset of its run's first row. Symbol 5 at 0x20 and 0x40 gets
  // key 0x20 twice, and symbol 7 at 0x10 gets 0x10; within one class the second sort then yields
  // 7, 5, 5.
  for (uint64_t i = relative; i < count; ++i) {
    const uint64_t symbol = all[i].rels[0].r_info & symbol_mask;
    if (i == relative || symbol != run_symbol) {
      run_symbol = symbol;
      run_offset = all[i].rels[0].r_offset;
    }
    all[i].key = run_offset;
  }
  // Starts behind the relative rows, so the counted prefix keeps its place.
  std::stable_sort(all + relative, all + count,
                   [](const dyn_reloc_sort_row& a, const dyn_reloc_sort_row& b) {
                     return compare_second(a, b) < 0;
                   });

  // Must precede the write-back, which hands out rows in list order; the last piece gets the last
  // rows.
  move_plt_piece_last(sect, table, all, count, form.size);

  // Sorted rows are dealt out to the pieces in sequence, each taking as many as its size holds. An
  // input section may thus end up with relocations that came from another one, and its old offset
  // no longer applies.
  uint64_t consumed = 0;
  for (link_order_item* p = sect->first_piece; p != nullptr; p = p->next_piece) {
    if (!is_input_piece(p)) continue;
    tav_sect* in = p->piece_section;
    const uint64_t offset = consumed * form.size / opb;
    // The section and its piece each carry the offset, and both must change together. After three
    // 24-byte entries, with one octet per byte, the next piece starts at 72.
    in->out_offset = offset;
    p->out_offset = offset;
    for (uint64_t at = 0; at < in->byte_size; at += form.size, ++consumed)
      form.out(in->holder_file, all[consumed].rels, in->mem_contents + at);
  }
  *sorted = sect;
  return relative;
}
