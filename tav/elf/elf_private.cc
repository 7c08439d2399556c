/*
 * Carries private ELF data from an input file to an output file when an object is rewritten, and
 * prints that data as text. For the program headers, copy_is_possible decides between two routes:
 * copy_segments mirrors the input's segments one for one, while rewrite_segments repairs the
 * table, gathers sections by address and splits a segment whose sections no longer fit together.
 * Both routes share a copy_context and build a linked list of segment records, which is hung on
 * the output only once the whole list has succeeded. The printing half walks the program headers,
 * the dynamic section and the version tables, in that order.
 */
#include "tav/elf/elf_private.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/base/bit_fields.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_segment_map.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_versions.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Larger alignments are reported by rewrite_segments and left out when it picks the page size.
constexpr uint64_t largest_usable_align = 0x4000000000000000;

// The copy entry points return true when this fails, so a pair that is not ELF on both sides
// counts as nothing to copy, not as an error.
bool both_elf(const tav_file* a, const tav_file* b) {
  return tav_elf_file_data(a) != nullptr && tav_elf_file_data(b) != nullptr;
}

// ---------------------------------------------------------------------------
// File data.

void copy_links_of_special_headers(tav_file* in, tav_file* out) {
  // Tries three sources for each output header still lacking a link or info value: the input
  // header whose section feeds it, then an input header of the same shape, then the back end's
  // hook.
  const elf_file_data* id = elf_tdata(in);
  elf_file_data* od = elf_tdata(out);
  const elf_backend_hooks* be = tav_elf_file_backend(out);
  for (uint32_t i = 1; i < od->section_count; ++i) {
    elf_section_header* o = od->section_headers[i];
    if (o == nullptr || o->sh_size == 0) continue;
    // Only NOBITS headers and types from SHT_LOOS up are handled; the ordinary types below that
    // are passed over.
    if (o->sh_type != SHT_NOBITS && o->sh_type < SHT_LOOS) continue;
    if (o->sh_info != 0 && o->sh_link != 0) continue;
    bool done = false;
    for (uint32_t j = 1; j < id->section_count && !done; ++j) {
      const elf_section_header* h = id->section_headers[j];
      // The first input section mapped to this output section settles the search, even if the copy
      // reports failure; the shape search below then gets its turn.
      if (h != nullptr && h->section != nullptr && h->section->out_section == o->section) {
        done = _tav_elf_copy_link_and_info(in, out, h, o, i);
        break;
      }
    }
    for (uint32_t j = 1; j < id->section_count && !done; ++j) {
      const elf_section_header* h = id->section_headers[j];
      if (h == nullptr) continue;
      // A NOBITS output header may match an input header of another type, since a section whose
      // contents were dropped no longer has its old type.
      if (o->sh_type != SHT_NOBITS && h->sh_type != o->sh_type) continue;
      if ((h->sh_flags & ~SHF_INFO_LINK) != (o->sh_flags & ~SHF_INFO_LINK)) continue;
      if (h->sh_addralign != o->sh_addralign || h->sh_entsize != o->sh_entsize ||
          h->sh_size != o->sh_size || h->sh_addr != o->sh_addr)
        continue;
      // A header with the same link and info has nothing new to offer, so the search goes on.
      if (h->sh_info == o->sh_info && h->sh_link == o->sh_link) continue;
      done = _tav_elf_copy_link_and_info(in, out, h, o, i);
    }
    // The hook gets a null input header here, because no input header was matched successfully.
    if (!done && o->sh_type >= SHT_LOOS && be->copy_special_section_fields != nullptr)
      be->copy_special_section_fields(in, out, nullptr, o);
  }
}

// ---------------------------------------------------------------------------
// Program headers of an input given to an output.

const elf_section_header* header_of(const tav_sect* s) {
  // Null for a section without ELF section data; callers must test for it before reading the
  // header.
  const elf_section_data* d = elf_section_data_of(s);
  return d != nullptr ? &d->own_header : nullptr;
}

// The comparisons are ordered so that no subtraction wraps and no end address is computed that
// could overflow. With base 0x1000 and length 0x200, a start of 0x1100 and size 0x100 passes, as
// 0x100 <= 0x100; a start of 0x1101 does not.
bool within(uint64_t start, uint64_t size, uint64_t base, uint64_t length) {
  return start >= base && size <= length && start - base <= length - size;
}

// Membership by the input's own headers: first the type rules for thread-local and unallocated
// sections, then the file range, then the address range.
bool section_in_segment(const elf_section_header* h, const elf_segment_header* p) {
  const bool tls = (h->sh_flags & SHF_TLS) != 0;
  const bool alloc = (h->sh_flags & SHF_ALLOC) != 0;
  const bool nobits = h->sh_type == SHT_NOBITS;
  // Zero-filled thread-local data takes up room only in PT_TLS; elsewhere its addresses may
  // overlap those of the sections after it, so it counts as empty.
  const uint64_t size = tls && nobits && p->p_type != PT_TLS ? 0 : h->sh_size;
  if (tls && p->p_type != PT_TLS && p->p_type != PT_LOAD && p->p_type != PT_KIV_RELRO) return false;
  if (!tls && (p->p_type == PT_TLS || p->p_type == PT_PHDR)) return false;
  if (!alloc && (p->p_type == PT_LOAD || p->p_type == PT_DYNAMIC ||
                 p->p_type == PT_KIV_EH_FRAME || p->p_type == PT_KIV_STACK ||
                 p->p_type == PT_KIV_RELRO))
    return false;
  if (!nobits && !within(h->sh_offset, size, p->p_offset, p->p_filesz)) return false;
  if (alloc && !within(h->sh_addr, size, p->p_vaddr, p->p_memsz)) return false;
  // An empty section on the edge of PT_DYNAMIC passes the range tests but does not belong to it,
  // so it must lie strictly inside. For a segment at offset 0x200 with 0x100 file bytes, an empty
  // section at 0x300 is rejected here, as 0x100 < 0x100 is false.
  if (p->p_type == PT_DYNAMIC && h->sh_size == 0 && p->p_memsz != 0) {
    const bool in_file = nobits || (h->sh_offset > p->p_offset &&
                                    h->sh_offset - p->p_offset < p->p_filesz);
    const bool in_memory =
        !alloc || (h->sh_addr > p->p_vaddr && h->sh_addr - p->p_vaddr < p->p_memsz);
    if (!in_file || !in_memory) return false;
  }
  return true;
}

struct copy_context {
  tav_file* in;
  tav_file* out;
  const elf_file_data* id;
  // A private copy, so that changing types, addresses and sizes leaves the input's own headers
  // alone.
  std::vector<elf_segment_header> phdrs;  // the input's, repaired for the rewrite
  // True once some input segment has a nonzero p_paddr; if none has, zero is taken as "not given"
  // and not as a real address.
  bool any_paddr = false;
  // Taken from the output's back end; when set, copy_is_possible refuses and the map is rewritten.
  bool phdr_paddr_zero = false;
};

bool same_placement(const tav_sect* s, const tav_sect* o) {
  return s->sect_flags == o->sect_flags && s->vaddr == o->vaddr && s->load_addr == o->load_addr &&
         s->byte_size == o->byte_size && s->orig_size == o->orig_size &&
         s->sect_align_power == o->sect_align_power;
}

// A one-for-one copy needs the same target, an unmoved and unchanged output for each input section
// inside a segment, and no output section without an input behind it. Any doubt sends the caller
// to rewrite_segments.
bool copy_is_possible(const copy_context& c) {
  if (c.in->target != c.out->target || c.phdr_paddr_zero) return false;
  for (const elf_segment_header& p : c.phdrs)
    if ((p.p_type == PT_DYNAMIC || p.p_type == PT_INTERP) && p.p_paddr == 0 && p.p_memsz == 0)
      return false;
  for (tav_sect* s = c.in->first_section; s != nullptr; s = s->next_sect) {
    const elf_section_header* h = header_of(s);
    if (h == nullptr) continue;
    bool in_some = false;
    for (const elf_segment_header& p : c.phdrs) in_some = in_some || section_in_segment(h, &p);
    // Sections outside all segments may change or be dropped freely, since no segment record
    // refers to them.
    if (!in_some) continue;
    if (s->out_section == nullptr || !same_placement(s, s->out_section)) return false;
  }
  // An output section that no input section feeds would have no place in the copied segments.
  for (tav_sect* o = c.out->first_section; o != nullptr; o = o->next_sect) {
    bool fed = false;
    for (tav_sect* s = c.in->first_section; s != nullptr && !fed; s = s->next_sect)
      fed = s->out_section == o;
    if (!fed) return false;
  }
  return true;
}

// Marks which headers the segment covers. The program header table must lie wholly inside its file
// range: with e_phoff 64 and 10 entries of 56 bytes, the segment must reach offset 624.
void set_header_flags(const copy_context& c, const elf_segment_header& p, elf_segment_map* m,
                      bool* phdrs_taken) {
  const elf_file_header& e = c.id->ehdr;
  m->has_file_header = p.p_offset == 0 && p.p_filesz >= e.e_ehsize;
  const uint64_t table_end = e.e_phoff + uint64_t{e.e_phnum} * e.e_phentsize;
  bool phdrs = p.p_offset <= e.e_phoff && p.p_offset + p.p_filesz >= table_end;
  if (p.p_type == PT_LOAD) {
    // Only the first PT_LOAD covering the table may claim it. Other types, such as PT_PHDR,
    // neither use up the claim nor are held back by it.
    if (*phdrs_taken) phdrs = false;
    if (phdrs) *phdrs_taken = true;
  }
  m->has_phdrs = phdrs;
}

// Makes one record per input segment in input order, with the output sections in the order of the
// input's section list. Call it only after copy_is_possible has agreed.
bool copy_segments(copy_context& c, elf_segment_map** head) {
  elf_segment_map** tail = head;
  bool phdrs_taken = false;
  for (const elf_segment_header& p : c.phdrs) {
    std::vector<tav_sect*> members;
    for (tav_sect* s = c.in->first_section; s != nullptr; s = s->next_sect) {
      const elf_section_header* h = header_of(s);
      if (h != nullptr && section_in_segment(h, &p)) members.push_back(s);
    }
    elf_segment_map* m = elf_new_segment_record(c.out, members.size());
    if (m == nullptr) return false;
    m->p_type = p.p_type;
    m->p_flags = p.p_flags;
    m->flags_given = 1;
    m->p_align = p.p_align;
    m->align_given = 1;
    m->p_paddr = p.p_paddr;
    m->paddr_given = c.any_paddr;
    if (p.p_type == PT_KIV_STACK || p.p_type == PT_KIV_RELRO) {
      m->given_size = p.p_memsz;
      m->size_given = 1;
    }
    set_header_flags(c, p, m, &phdrs_taken);
    const tav_sect* lowest = nullptr;
    for (tav_sect* s : members) {
      // Not null here: copy_is_possible has already refused any section in a segment that lacks an
      // output section.
      tav_sect* o = s->out_section;
      m->sections[m->section_count++] = o;
      if ((o->sect_flags & sf_alloc) == 0) continue;
      const elf_section_header* h = header_of(s);
      // A loaded section's place in the segment is measured by file offset, one without file
      // contents by address.
      uint64_t in_segment =
          (o->sect_flags & sf_load) != 0 ? h->sh_offset - p.p_offset : h->sh_addr - p.p_vaddr;
      // One section whose load address is out of step is enough to withdraw p_paddr for the
      // record. With p_offset 0x1000 and p_paddr 0x8000, a section at offset 0x1200 must load at
      // 0x8200.
      if (o->load_addr - p.p_paddr != in_segment) m->paddr_given = 0;
      if (lowest == nullptr || o->load_addr < lowest->load_addr) lowest = o;
    }
    // The room before the first section, which the headers occupy.
    if (m->has_file_header && lowest != nullptr) m->header_room = lowest->vaddr - p.p_vaddr;
    // Without headers in the segment, the gap between its start and its first section has to be
    // recorded. With no allocated section this is the negated p_paddr, in unsigned arithmetic.
    if (m->paddr_given && !m->has_file_header && !m->has_phdrs)
      m->vaddr_bias = lowest != nullptr ? lowest->load_addr - p.p_paddr : 0 - p.p_paddr;
    *tail = m;
    tail = &m->next;
  }
  return true;
}

// The larger size covers both a segment with a zero-filled tail and one that has file bytes but no
// memory size.
uint64_t extent(const elf_segment_header& p) { return std::max(p.p_filesz, p.p_memsz); }

// Gives an address to a PT_INTERP that has only a file range, drops PT_KIV_RELRO, and merges
// overlapping PT_LOAD segments. Dropped entries become PT_NULL, which rewrite_segments skips, so
// indexes stay stable during the scan.
void repair_input_table(copy_context& c) {
  std::vector<elf_segment_header>& t = c.phdrs;
  for (elf_segment_header& p : t) {
    if (p.p_type == PT_INTERP && p.p_vaddr == 0 && p.p_paddr == 0 && p.p_memsz == 0 &&
        p.p_filesz != 0) {
      for (tav_sect* s = c.in->first_section; s != nullptr; s = s->next_sect) {
        if ((s->sect_flags & sf_has_contents) == 0) continue;
        if (within(s->file_offset, s->byte_size, p.p_offset, p.p_filesz)) {
          p.p_vaddr = s->vaddr;
          break;
        }
      }
    }
    if (p.p_type == PT_KIV_RELRO) p.p_type = PT_NULL;
  }
  // Half-open ranges: 0x1000 to 0x2000 and 0x2000 to 0x3000 only touch and do not overlap.
  auto overlaps = [](uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
    return a < b + blen && b < a + alen;
  };
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i].p_type != PT_LOAD) continue;
    for (size_t k = 0; k < i; ++k) {
      if (t[k].p_type != PT_LOAD) continue;
      elf_segment_header& a = t[k];
      elf_segment_header& b = t[i];
      // Segments are merged only if they overlap in both virtual and physical addresses; sharing
      // just one of them leaves both in place.
      if (!overlaps(a.p_vaddr, extent(a), b.p_vaddr, extent(b)) ||
          !overlaps(a.p_paddr, extent(a), b.p_paddr, extent(b)))
        continue;
      // The lower one (the later one at equal addresses) takes the other in.
      const bool earlier_grows = a.p_vaddr < b.p_vaddr;
      elf_segment_header& keep = earlier_grows ? a : b;
      elf_segment_header& gone = earlier_grows ? b : a;
      const uint64_t keep_end = keep.p_vaddr + extent(keep);
      const uint64_t gone_end = gone.p_vaddr + extent(gone);
      // Both sizes grow by the part that sticks out. Keeping 0x1000 to 0x3000 and absorbing 0x2000
      // to 0x4000 adds 0x1000 to each.
      if (gone_end > keep_end) {
        keep.p_filesz += gone_end - keep_end;
        keep.p_memsz += gone_end - keep_end;
      }
      gone.p_type = PT_NULL;
      // The grown segment may now overlap one it was already compared with, so the scan restarts.
      // It ends because each merge leaves one PT_LOAD fewer.
      if (earlier_grows) {
        i = 0;  // the scan starts again from the second segment
        break;
      }
    }
  }
}

// Works for any multiple, not just powers of two; 0x1234 rounded to 0x1000 gives 0x2000. An
// alignment of 0 or 1 leaves the value alone and avoids dividing by zero.
uint64_t round_up(uint64_t v, uint64_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

// What must persist from one input segment to the next during the rewrite, as one segment may
// yield several records.
struct rewrite_state {
  copy_context& c;
  elf_segment_map** tail;
  elf_segment_map* last_phdrs_record = nullptr;  // with p_paddr from its sections
  // Compared at the end with the input's e_phnum to see whether the program header table has
  // grown.
  uint32_t records = 0;
  uint64_t page;
  bool phdrs_taken = false;
};

// Decides by section flags and the input section's addresses, not mainly by its header as
// section_in_segment does. Load addresses are used if the segment has a p_paddr, virtual ones
// otherwise.
bool gathered_by(const copy_context& c, const elf_segment_header& p, tav_sect* s) {
  const bool tls = (s->sect_flags & sf_thread_local) != 0;
  const uint64_t size =
      tls && (s->sect_flags & sf_has_contents) == 0 && p.p_type != PT_TLS ? 0 : s->byte_size;
  bool inside = false;
  if ((s->sect_flags & sf_alloc) != 0) {
    inside = p.p_paddr != 0 ? within(s->load_addr, size, p.p_paddr, extent(p))
                            : within(s->vaddr, size, p.p_vaddr, extent(p));
  }
  const elf_section_header* h = header_of(s);
  // Note sections need not be allocated, so they may also match by file offset.
  if (!inside && p.p_type == PT_NOTE && h != nullptr && h->sh_type == SHT_NOTE)
    inside = within(h->sh_offset, h->sh_size, p.p_offset, p.p_filesz);
  (void)c;
  if (!inside || p.p_type == PT_KIV_STACK) return false;
  if (p.p_type == PT_TLS && !tls) return false;
  if (p.p_type != PT_LOAD && p.p_type != PT_TLS && tls) return false;
  // An empty section that merely sits at the start of PT_DYNAMIC is kept out, unless it is
  // .dynamic itself.
  if (p.p_type == PT_DYNAMIC && size == 0) {
    const bool at_start = p.p_paddr != 0 ? s->load_addr == p.p_paddr : s->vaddr == p.p_vaddr;
    if (at_start && std::strcmp(s->sect_name, ".dynamic") != 0) return false;
  }
  // The mark, set in place_sections, keeps a section from entering two PT_LOAD records.
  if (p.p_type == PT_LOAD && s->segment_mark) return false;
  return true;
}

// Links the record into the list at once and advances the tail, so records appear in creation
// order. The room must cover each section later stored, as the writers do not check it.
elf_segment_map* new_rewrite_record(rewrite_state& r, const elf_segment_header& p, uint64_t room) {
  elf_segment_map* m = elf_new_segment_record(r.c.out, room);
  if (m == nullptr) return nullptr;
  m->p_type = p.p_type;
  m->p_flags = p.p_flags;
  m->flags_given = 1;
  *r.tail = m;
  r.tail = &m->next;
  ++r.records;
  return m;
}

// Counts only the headers this record holds: 64 bytes plus 10 entries of 56 gives 624.
uint64_t header_bytes(const elf_file_header& e, const elf_segment_map* m) {
  uint64_t n = 0;
  if (m->has_file_header) n += e.e_ehsize;
  if (m->has_phdrs) n += uint64_t{e.e_phnum} * e.e_phentsize;
  return n;
}

// Fills the record if all sections fit at its present p_paddr. Otherwise it moves the segment to
// its lowest fitting section and spreads what is left over further records. The list must not be
// empty, since its first section is read straight away.
bool place_sections(rewrite_state& r, const elf_segment_header& p, elf_segment_map* m,
                    std::vector<tav_sect*>& in) {
  copy_context& c = r.c;
  const elf_file_header& e = c.id->ehdr;
  const elf_backend_hooks* be = tav_elf_file_backend(c.out);
  const bool paddr_zero = (be->backend_flag_bits & elf_flag_phdr_paddr_zero) != 0;
  const uint64_t length = extent(p);
  auto size_of = [&](const tav_sect* s) {
    return (s->sect_flags & (sf_thread_local | sf_has_contents)) == sf_thread_local &&
                   p.p_type != PT_TLS
               ? 0
               : s->byte_size;
  };
  // Compares the output section's address with the input section's size against the segment's
  // extent from the given base. Notes of a core file with no addresses fit by file offset instead.
  auto fits = [&](tav_sect* s, uint64_t base) {
    tav_sect* o = s->out_section;
    if (within(o->load_addr, size_of(s), base, length)) return true;
    const elf_section_header* h = header_of(s);
    if (c.in->kind == tav_kind_core && p.p_type == PT_NOTE && h != nullptr &&
        h->sh_type == SHT_NOTE && s->vaddr == 0 && s->load_addr == 0 &&
        within(h->sh_offset, h->sh_size, p.p_offset, p.p_filesz))
      return true;
    return paddr_zero && within(o->vaddr, size_of(s), p.p_vaddr, length);
  };

  tav_sect* first_out = in[0]->out_section;
  // When the input gives no physical addresses, p_vaddr serves as the base if the first section
  // sits right behind the headers. With p_vaddr 0x400000, 624 header bytes and 16-byte alignment,
  // that is 0x400270.
  if (!c.any_paddr && !paddr_zero && p.p_vaddr != 0 && first_out->load_addr != 0 &&
      first_out->vaddr ==
          round_up(p.p_vaddr + header_bytes(e, m), uint64_t{1} << first_out->sect_align_power))
    m->p_paddr = p.p_vaddr;

  bool all_fit = true;
  uint64_t lowest = ~uint64_t{0};
  tav_sect* first_misfit = nullptr;
  tav_sect* lowest_section = nullptr;
  for (tav_sect* s : in) {
    if (fits(s, m->p_paddr)) {
      if (s->out_section->load_addr < lowest) {
        lowest = s->out_section->load_addr;
        lowest_section = s->out_section;
      }
    } else {
      all_fit = false;
      if (first_misfit == nullptr) first_misfit = s;
    }
  }
  if (all_fit) {
    for (tav_sect* s : in) {
      m->sections[m->section_count++] = s->out_section;
      if (p.p_type == PT_LOAD) s->segment_mark = 1;
    }
    // The segment may start below its first section: p_paddr 0x8000 with the lowest section at
    // 0x8100 gives a bias of 0x100.
    if (c.any_paddr && !paddr_zero && !m->has_file_header && !m->has_phdrs &&
        m->p_paddr != lowest)
      m->vaddr_bias = lowest - m->p_paddr;
    return true;
  }

  // Nothing fits at the old base, so the whole segment has moved and the first section gives the
  // new one.
  if (lowest_section == nullptr) {
    lowest_section = first_misfit->out_section;
    lowest = lowest_section->load_addr;
  }
  // The base steps back over the headers and is then aligned down. With the lowest section at
  // 0x9300, 0x230 bytes of program headers, a 0x40-byte file header and alignment 0x100, it goes
  // to 0x9090 and then 0x9000.
  m->p_paddr = lowest;
  if (m->has_phdrs) m->p_paddr -= uint64_t{e.e_phnum} * e.e_phentsize;
  if (m->has_file_header) {
    m->p_paddr -= e.e_ehsize;
    uint64_t a = uint64_t{1} << lowest_section->sect_align_power;
    if (p.p_align != 0) a = std::min(a, p.p_align);
    if (a > 1) m->p_paddr -= m->p_paddr % a;
  }
  // Remembered because records added later lengthen the header table, and this base must then move
  // down again.
  if (m->has_phdrs) r.last_phdrs_record = m;

  // Each pass fills one record with the sections that fit and carries the others over, in order,
  // to a new record.
  std::vector<tav_sect*> left = in;
  while (!left.empty()) {
    std::vector<tav_sect*> rest;
    const tav_sect* prev = nullptr;
    for (tav_sect* s : left) {
      tav_sect* o = s->out_section;
      bool take = fits(s, m->p_paddr);
      // A section must start at or after the end of the one before, without skipping a page. With
      // 0x1000 pages and a previous end of 0x1800, one at 0x1f00 stays, as both round to 0x2000;
      // one at 0x2100 rounds to 0x3000 and waits.
      if (take && prev != nullptr) {
        const uint64_t prev_end = prev->load_addr + prev->byte_size;
        take = o->load_addr >= prev_end &&
               round_up(o->load_addr, r.page) <= round_up(prev_end, r.page);
      }
      if (!take) {
        rest.push_back(s);
        continue;
      }
      m->sections[m->section_count++] = o;
      if (p.p_type == PT_LOAD) s->segment_mark = 1;
      prev = o;
    }
    // A pass that places nothing would repeat for ever.
    if (rest.size() == left.size()) {
      _tav_report_error(tav_tr("%pB: sections of segment type %#x cannot be laid out in the "
                               "output's segments"),
                        c.in, p.p_type);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    if (rest.empty()) break;
    m = new_rewrite_record(r, p, rest.size());
    if (m == nullptr) return false;
    m->paddr_given = c.any_paddr;
    // Starting at the first section left means that it fits in the next pass whenever its size is
    // within the segment's extent.
    m->p_paddr = rest[0]->out_section->load_addr;
    left.swap(rest);
  }
  return true;
}

// Order matters: the page size and cleared marks come first, then the repaired table, then the
// records, and last the correction for a longer header table, which needs the final record count.
bool rewrite_segments(copy_context& c, elf_segment_map** head) {
  const elf_file_header& e = c.id->ehdr;
  const elf_backend_hooks* out_be = tav_elf_file_backend(c.out);
  uint64_t page = out_be->largest_page_size;
  // The input's alignments say something about the output's page size only if both have the same
  // target.
  if (c.in->target == c.out->target) {
    uint64_t largest = 0;
    for (const elf_segment_header& p : c.phdrs) {
      if (p.p_type != PT_LOAD) continue;
      if (p.p_align > largest_usable_align) {
        _tav_report_error(tav_tr("%pB: warning: segment alignment of %#I64x is too large"), c.in,
                          p.p_align);
        continue;
      }
      largest = std::max(largest, p.p_align);
    }
    if (largest != 0 && largest != out_be->largest_page_size)
      tav_target_family_set_max_page(c.out->target->target_name, largest);
    // Looked up again, as the call above may have set a new value.
    page = tav_elf_file_backend(c.out)->largest_page_size;
  }
  // With a page of 1, place_sections accepts no gap at all between neighbouring sections.
  if (page == 0) page = 1;

  // gathered_by relies on these marks, so any left from earlier use must go before the first
  // segment.
  for (tav_sect* s = c.in->first_section; s != nullptr; s = s->next_sect) s->segment_mark = 0;
  repair_input_table(c);

  rewrite_state r{c, head, nullptr, 0, page, false};
  for (const elf_segment_header& p : c.phdrs) {
    if (p.p_type == PT_NULL) continue;
    std::vector<tav_sect*> gathered;
    // Counts dropped sections too, unlike the gathered list, so that the test below can tell
    // whether the segment's first section survives.
    tav_sect* first_gathered = nullptr;
    for (tav_sect* s = c.in->first_section; s != nullptr; s = s->next_sect) {
      if (!gathered_by(c, p, s)) continue;
      if (first_gathered == nullptr) first_gathered = s;
      if (s->out_section != nullptr) gathered.push_back(s);
    }
    elf_segment_map* m = new_rewrite_record(r, p, gathered.size());
    if (m == nullptr) return false;
    // If the section that began the segment was dropped, the old p_paddr no longer describes its
    // start and is not carried over.
    if (first_gathered == nullptr || first_gathered->out_section != nullptr) {
      m->p_paddr = p.p_paddr;
      m->paddr_given = c.any_paddr;
    }
    set_header_flags(c, p, m, &r.phdrs_taken);
    if (gathered.empty()) {
      // A PT_LOAD with memory but no file bytes may rightly have no sections and passes quietly.
      // In each case the empty record stays in the map.
      if (p.p_type == PT_LOAD && (p.p_filesz != 0 || p.p_memsz == 0))
        _tav_report_error(
            tav_tr("%pB: warning: empty loadable segment detected at vaddr=%#I64x, is this "
                   "intentional?"),
            c.in, p.p_vaddr);
      continue;
    }
    if (!place_sections(r, p, m, gathered)) return false;
  }

  if (r.last_phdrs_record != nullptr) {
    elf_segment_map* h = r.last_phdrs_record;
    // Splitting can give more records than the input had headers. Going from 10 to 12 with 56-byte
    // entries lowers the base by 112 bytes, so the sections keep their addresses.
    if (r.records > e.e_phnum) h->p_paddr -= uint64_t{r.records - e.e_phnum} * e.e_phentsize;
    // PT_PHDR must give the table's own address, which comes right after the file header if the
    // segment holds one.
    for (elf_segment_map* m = *head; m != nullptr; m = m->next)
      if (m->p_type == PT_PHDR) {
        m->p_paddr = h->p_paddr + (h->has_file_header ? e.e_ehsize : 0);
        break;
      }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Printing.

struct dyn_tag_name {
  uint64_t tag;
  const char* name;
  // True if the value is an offset into the string table and is printed as text; otherwise it is
  // printed as an address.
  bool is_string;
};

constexpr dyn_tag_name dyn_tag_names[] = {
    {1, "NEEDED", true},       {2, "PLTRELSZ", false},      {3, "PLTGOT", false},
    {4, "HASH", false},        {5, "STRTAB", false},        {6, "SYMTAB", false},
    {7, "RELA", false},        {8, "RELASZ", false},        {9, "RELAENT", false},
    {10, "STRSZ", false},      {11, "SYMENT", false},       {12, "INIT", false},
    {13, "FINI", false},       {14, "SONAME", true},        {15, "RPATH", true},
    {16, "SYMBOLIC", false},   {17, "REL", false},          {18, "RELSZ", false},
    {19, "RELENT", false},     {20, "PLTREL", false},       {21, "DEBUG", false},
    {22, "TEXTREL", false},    {23, "JMPREL", false},       {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false}, {26, "FINI_ARRAY", false},   {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false}, {29, "RUNPATH", true},     {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false}, {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false}, {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},  {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},  {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},  {0x6ffffdff, "SYMINENT", false},
    {0x6ffffef5, "KIV_HASH", false}, {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true},  {0x6ffffefc, "AUDIT", true},
    {0x6ffffefd, "PLTPAD", false},   {0x6ffffefe, "MOVETAB", false},
    {0x6ffffeff, "SYMINFO", false},  {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false}, {0x6ffffffa, "RELCOUNT", false},
    {0x6ffffffb, "FLAGS_1", false},  {0x6ffffffc, "VERDEF", false},
    {0x6ffffffd, "VERDEFNUM", false}, {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false}, {0x7ffffffd, "AUXILIARY", true},
    {0x7ffffffe, "USED", false},     {0x7fffffff, "FILTER", true},
};

void print_program_headers(tav_file* file, std::FILE* stream) {
  const elf_file_data* data = elf_tdata(file);
  std::fputs(tav_tr("\nProgram Header:\n"), stream);
  for (uint32_t i = 0; i < data->ehdr.e_phnum; ++i) {
    const elf_segment_header& p = data->segment_headers[i];
    const char* name = elf_segment_type_name(p.p_type);
    char unknown[16];
    if (name == nullptr) {
      std::snprintf(unknown, sizeof unknown, "0x%lx", static_cast<unsigned long>(p.p_type));
      name = unknown;
    }
    std::fprintf(stream, "%8s off    0x", name);
    tav_print_address(file, stream, p.p_offset);
    std::fputs(" vaddr 0x", stream);
    tav_print_address(file, stream, p.p_vaddr);
    std::fputs(" paddr 0x", stream);
    tav_print_address(file, stream, p.p_paddr);
    // The alignment is shown as a power of two, so 0x1000 prints as 2**12.
    std::fprintf(stream, " align 2**%u\n", tav_ceil_log2(p.p_align));
    std::fputs("         filesz 0x", stream);
    tav_print_address(file, stream, p.p_filesz);
    std::fputs(" memsz 0x", stream);
    tav_print_address(file, stream, p.p_memsz);
    std::fprintf(stream, " flags %c%c%c", (p.p_flags & PF_R) != 0 ? 'r' : '-',
                 (p.p_flags & PF_W) != 0 ? 'w' : '-', (p.p_flags & PF_X) != 0 ? 'x' : '-');
    // Bits beyond read, write and execute have no letter and follow in hex.
    if (p.p_flags > 7) std::fprintf(stream, " %lx", static_cast<unsigned long>(p.p_flags & ~7u));
    std::fputc('\n', stream);
  }
}

// Returns false on unreadable contents or a bad string, by which time the heading and some entries
// may already be printed.
bool print_dynamic(tav_file* file, tav_sect* dynamic, std::FILE* stream) {
  std::fputs(tav_tr("\nDynamic Section:\n"), stream);
  uint8_t* contents = nullptr;
  if (!tav_load_whole_section(file, dynamic, &contents)) return false;
  // Takes ownership of the buffer, so the early returns below release it too.
  tav_heap_ptr<uint8_t> owned(contents);
  const uint32_t index = tav_elf_index_of_section(file, dynamic);
  if (index == elf_no_section_index) return false;
  const elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;
  if (dynamic->byte_size < c->dyn_size) return false;
  // The sh_link of the dynamic section's header is the index of the string table its entries use.
  const uint32_t strings =
      index < data->section_count ? data->section_headers[index]->sh_link : 0;
  // Steps by the file class's entry size; a partial entry at the end is not read.
  for (uint64_t at = 0; at + c->dyn_size <= dynamic->byte_size; at += c->dyn_size) {
    elf_dyn_rec dyn;
    c->dyn_in(file, contents + at, &dyn);
    // Tag 0 ends the table, and whatever padding follows is ignored.
    if (dyn.d_tag == 0) break;
    const dyn_tag_name* known = nullptr;
    for (const dyn_tag_name& t : dyn_tag_names)
      if (t.tag == dyn.d_tag) known = &t;
    char text[32];
    const char* name;
    if (known != nullptr) {
      name = known->name;
    } else if (be->dynamic_tag_name != nullptr && *be->dynamic_tag_name(dyn.d_tag) != '\0') {
      name = be->dynamic_tag_name(dyn.d_tag);
    } else {
      std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(dyn.d_tag));
      name = text;
    }
    std::fprintf(stream, "  %-20s ", name);
    if (known != nullptr && known->is_string) {
      // String offsets are passed on as 32 bits; a larger value would be cut down and name the
      // wrong string.
      if (dyn.d_val > UINT32_MAX) return false;
      const char* s = tav_elf_string_at(file, strings, static_cast<uint32_t>(dyn.d_val));
      if (s == nullptr) return false;
      std::fputs(s, stream);
    } else {
      std::fputs("0x", stream);
      tav_print_address(file, stream, dyn.d_val);
    }
    std::fputc('\n', stream);
  }
  return true;
}

// Stands in for a name that could not be read, as a null must not reach a %s conversion.
const char* or_corrupt(const char* name) { return name != nullptr ? name : "<corrupt>"; }

bool print_versions(tav_file* file, std::FILE* stream) {
  elf_file_data* data = elf_tdata(file);
  if (data->verdef_index == 0 && data->verref_index == 0) return true;
  // The tables are loaded on first need; if either is already in memory, no load is tried.
  if (data->verdef_table == nullptr && data->verref_list == nullptr &&
      !_tav_elf_load_version_tables(file, false))
    return false;
  if (data->verdef_table != nullptr) {
    std::fputs(tav_tr("\nVersion definitions:\n"), stream);
    for (const elf_verdef_rec* d = data->verdef_table; d != nullptr; d = d->next) {
      std::fprintf(stream, "%d 0x%2.2x 0x%8.8lx %s\n", d->vd_ndx, d->vd_flags,
                   static_cast<unsigned long>(d->vd_hash), or_corrupt(d->name));
      // The first name is the version's own, printed just above; the rest are the versions it
      // inherits from.
      if (d->names == nullptr || d->names->next == nullptr) continue;
      std::fputc('\t', stream);
      for (const elf_verdaux_rec* n = d->names->next; n != nullptr; n = n->next)
        std::fprintf(stream, "%s ", or_corrupt(n->name));
      std::fputc('\n', stream);
    }
  }
  if (data->verref_list != nullptr) {
    std::fputs(tav_tr("\nVersion References:\n"), stream);
    for (const elf_verref_rec* r = data->verref_list; r != nullptr; r = r->next) {
      std::fprintf(stream, tav_tr("  required from %s:\n"), or_corrupt(r->file_name));
      for (const elf_vernaux_rec* a = r->entries; a != nullptr; a = a->next)
        std::fprintf(stream, "    0x%8.8lx 0x%2.2x %2.2d %s\n",
                     static_cast<unsigned long>(a->vna_hash), a->vna_flags, a->vna_other,
                     or_corrupt(a->name));
    }
  }
  return true;
}

}  // namespace

// Copies what belongs to the file as a whole; segments are left to _tav_elf_copy_header_private.
bool _tav_elf_copy_file_private(tav_file* in, tav_file* out) {
  if (!both_elf(in, out)) return true;
  elf_file_data* id = elf_tdata(in);
  elf_file_data* od = elf_tdata(out);
  // Flags already settled for the output are kept; otherwise the input's are taken and marked as
  // set, so a later copy does not replace them.
  if (od->output_data != nullptr && !od->output_data->flags_set) {
    od->ehdr.e_flags = id->ehdr.e_flags;
    od->output_data->flags_set = true;
  }
  od->gp_value = id->gp_value;
  od->ehdr.e_ident[EI_OSABI] = id->ehdr.e_ident[EI_OSABI];
  // A zero in the input leaves the output's ABI version as it was.
  if (id->ehdr.e_ident[EI_ABIVERSION] != 0)
    od->ehdr.e_ident[EI_ABIVERSION] = id->ehdr.e_ident[EI_ABIVERSION];
  _tav_elf_copy_obj_attributes(in, out);
  if (id->section_headers != nullptr && od->section_headers != nullptr)
    copy_links_of_special_headers(in, out);
  return true;
}

// Builds the output's segment map only if it has none yet and the input has program headers. A map
// that is already there is left untouched.
bool _tav_elf_copy_header_private(tav_file* in, tav_file* out) {
  if (!both_elf(in, out)) return true;
  elf_file_data* id = elf_tdata(in);
  elf_output_data* o = elf_tdata(out)->output_data;
  if (o != nullptr && o->segment_map == nullptr && id->ehdr.e_phnum != 0 &&
      id->segment_headers != nullptr) {
    copy_context c{in, out, id, {}, false, false};
    c.phdrs.assign(id->segment_headers, id->segment_headers + id->ehdr.e_phnum);
    for (const elf_segment_header& p : c.phdrs) c.any_paddr = c.any_paddr || p.p_paddr != 0;
    c.phdr_paddr_zero =
        (tav_elf_file_backend(out)->backend_flag_bits & elf_flag_phdr_paddr_zero) != 0;
    // Built on the side, so a failure leaves the output without a half-made map.
    elf_segment_map* map = nullptr;
    const bool ok = copy_is_possible(c) ? copy_segments(c, &map) : rewrite_segments(c, &map);
    if (!ok) return false;
    o->segment_map = map;
  }
  // Runs whether or not a map was built, and its result becomes that of the whole call.
  return _tav_elf_trim_group_sections(in, nullptr);
}

// A file without ELF data prints nothing and succeeds. A failure in the dynamic section stops the
// output before the versions.
bool _tav_elf_print_private(tav_file* file, std::FILE* stream) {
  const elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr) return true;
  if (data->segment_headers != nullptr && data->ehdr.e_phnum != 0)
    print_program_headers(file, stream);
  tav_sect* dynamic = tav_find_section_named(file, ".dynamic");
  if (dynamic != nullptr && !print_dynamic(file, dynamic, stream)) return false;
  return print_versions(file, stream);
}
