/*
 * Gives the sections, program headers and symbol tables of an ELF output file their file offsets.
 * Headers are built and sections numbered first; then a relocatable file gets its sections one
 * after another, while an executable, shared or core file is laid out segment by segment, followed
 * by the sections outside segments and the final program headers. Each stage takes up the running
 * offset where the last one left it, in next_file_pos. Offsets that wrapped or do not fit are
 * caught by one check after layout, not at each addition. The program headers, zero fill between
 * sections and, without a link, the symbol names are written to the file along the way.
 */
#include "tav/elf/elf_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_output_symbols.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_segment_map.h"
#include "tav/elf/elf_strtab.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

constexpr uint64_t zero_block_size = 64 * 1024;

// Writes in blocks from one static zero buffer, so a large gap needs no allocation. It moves the
// file's position, so callers that write afterwards must seek first.
bool write_zeros(tav_file* file, uint64_t offset, uint64_t count) {
  static const uint8_t zeros[zero_block_size] = {};
  if (!elf_seek_to(file, offset)) return false;
  while (count != 0) {
    uint64_t n = std::min(count, zero_block_size);
    if (!elf_write_here(file, zeros, n)) return false;
    count -= n;
  }
  return true;
}

elf_section_header* hdr_of(tav_sect* s) { return &elf_section_data_of(s)->own_header; }

bool is_core(const tav_file* f) { return f->kind == tav_kind_core; }
bool is_nobits(const elf_section_header* h) { return h->sh_type == SHT_NOBITS; }
// Uninitialized thread-local data occupies address space only in the PT_TLS template; the size
// sums and checks below leave it out of other segments.
bool is_tls_bss(const elf_section_header* h) {
  return h->sh_type == SHT_NOBITS && (h->sh_flags & SHF_TLS) != 0;
}

// Relocation headers without a section, compressed sections and the
// symbol, string and section-name tables are placed by the writer.
bool placed_later(const elf_file_data* data, const elf_section_header* h) {
  if ((h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && h->section == nullptr) return true;
  if (h->section != nullptr && (h->section->sect_flags & sf_compress_on_output) != 0) return true;
  if (h == &data->symtab_hdr || h == &data->strtab_hdr || h == &data->shstrtab_hdr) return true;
  return data->symtab_shndx_list != nullptr && h == &data->symtab_shndx_list->hdr;
}

// The section's file position follows its header, so that writers that
// see only the section know its bytes are held in memory until the writer.
void leave_unplaced(elf_section_header* h) {
  h->sh_offset = elf_unplaced;
  if (h->section != nullptr) h->section->file_offset = elf_unplaced;
}

// An alignment or a size that no file offset can hold leaves its header
// unplaced, or the offset after it wrapped around; a 32-bit file holds
// offsets and sizes of 32 bits only.
bool placements_fit(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  // The class of the output decides the limit: ELFCLASS32 ends at 4 GiB, other classes only where
  // 64 bits wrap.
  const bool narrow = tav_elf_file_backend(file)->class_sizes->elf_class_code == ELFCLASS32;
  constexpr uint64_t narrow_file_end = uint64_t{1} << 32;
  for (uint32_t i = 1; i < data->section_count; ++i) {
    const elf_section_header* h = data->section_headers[i];
    if (placed_later(data, h)) continue;
    // A SHT_NOBITS section has a size in memory but no bytes in the file, so only its offset has
    // to fit.
    const uint64_t size = is_nobits(h) ? 0 : h->sh_size;
    const uint64_t end = h->sh_offset + size;
    // An end below its own start means the addition wrapped. The end is exclusive, so in a 32-bit
    // file offset 0xffffff00 with size 0x100 ends at exactly 4 GiB and passes, while size 0x101
    // fails.
    if (h->sh_offset != elf_unplaced && end >= h->sh_offset && (!narrow || end <= narrow_file_end))
      continue;
    _tav_report_error(tav_tr("%pB: error: section `%s' does not fit in the file"), file,
                      h->section != nullptr ? h->section->sect_name : "*unknown*");
    tav_set_error(tav_err_too_large);
    return false;
  }
  return true;
}

// Without segments there are no addresses to match, so sections follow the ELF header in index
// order, each aligned to its own sh_addralign. Index 0 is the reserved null header and is skipped.
void relocatable_layout(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  uint64_t offset = data->ehdr.e_ehsize;
  for (uint32_t i = 1; i < data->section_count; ++i) {
    elf_section_header* h = data->section_headers[i];
    if (placed_later(data, h))
      leave_unplaced(h);
    else
      offset = _tav_elf_place_at_file_offset(h, offset, true);
  }
  // The symbol tables are placed from here on once their turn comes.
  data->output_data->next_file_pos = offset;
}

void print_segment(const elf_segment_map* m) {
  // Flushing stdout before and stderr after keeps this line in sequence with other output when
  // both streams go to one place.
  std::fflush(stdout);
  const char* name = elf_segment_type_name(m->p_type);
  if (name != nullptr)
    std::fprintf(stderr, "%s:", name);
  else if (m->p_type >= 0x70000000 && m->p_type <= 0x7fffffff)
    std::fprintf(stderr, "LOPROC+%7.7x:", m->p_type - 0x70000000);
  else if (m->p_type >= 0x60000000 && m->p_type <= 0x6fffffff)
    std::fprintf(stderr, "LOOS+%7.7x:", m->p_type - 0x60000000);
  else
    std::fprintf(stderr, "%8.8x:", m->p_type);
  for (uint32_t i = 0; i < m->section_count; ++i) std::fprintf(stderr, " %s", m->sections[i]->sect_name);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Reports sections of a finished PT_LOAD that stick out of its file or memory range. It only
// prints: the layout goes on and its result does not change.
void check_load_segment(tav_file* file, const elf_segment_map* m, const elf_segment_header* p,
                        uint32_t index) {
  auto effective = [p](const elf_section_header* h) {
    return is_tls_bss(h) && p->p_type != PT_TLS ? 0 : h->sh_size;
  };
  // Neighbouring non-empty sections at the same address are overlays. Their addresses cannot
  // follow each other within the segment, so the memory check is dropped for the whole segment and
  // only file offsets are compared.
  bool check_vma = true;
  for (uint32_t i = 1; i < m->section_count; ++i) {
    const elf_section_header* a = hdr_of(m->sections[i - 1]);
    const elf_section_header* b = hdr_of(m->sections[i]);
    if (m->sections[i - 1]->vaddr == m->sections[i]->vaddr && effective(a) != 0 && effective(b) != 0)
      check_vma = false;
  }
  for (uint32_t i = 0; i < m->section_count; ++i) {
    const elf_section_header* h = hdr_of(m->sections[i]);
    const uint64_t size = effective(h);
    // The start is compared before it is subtracted, so a section below the segment cannot wrap
    // into a small distance and pass.
    bool fits = (h->sh_flags & SHF_ALLOC) != 0 &&
                (is_nobits(h) || (h->sh_offset >= p->p_offset &&
                                  h->sh_offset - p->p_offset + size <= p->p_filesz)) &&
                (!check_vma ||
                 (h->sh_addr >= p->p_vaddr && h->sh_addr - p->p_vaddr + size <= p->p_memsz));
    if (fits || is_tls_bss(h)) continue;
    _tav_report_error(tav_tr("%pB: section `%pA' can't be allocated in segment %d"), file,
                      m->sections[i], index);
    print_segment(m);
  }
}

// Running state handed from one segment to the next in map order; a segment's offset depends on
// all those before it.
struct segment_pass {
  tav_file* file;
  // Page size for demand-paged files, 1 otherwise. A PT_LOAD with a given alignment replaces it
  // for the segments that follow too.
  uint64_t page;
  // Next free file offset. Sections without file contents do not advance it.
  uint64_t offset;
  // Bytes between the end of the program-header table and a larger reserved header room; segments
  // that hold the table count them in their size.
  uint64_t pad;
  // Counts PT_LOAD segments in demand-paged files only, so the page-alias step below never applies
  // to others.
  uint32_t load_count;
  uint32_t count;
};

// Fills one program header and gives the sections of a PT_LOAD their file offsets. Other segments
// mostly describe sections that a PT_LOAD places, so they sum sizes without moving the offset for
// them. Returns false with the error set on a bad map, and false when zero fill cannot be written.
bool lay_out_segment(segment_pass& pass, elf_segment_map* m, elf_segment_header* p, uint32_t j) {
  tav_file* file = pass.file;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;
  const bool demand_paged = (file->file_flags & ff_demand_paged) != 0;
  const bool core_note = is_core(file) && m->p_type == PT_NOTE;

  // Offsets are handed out in array order, so the sections are sorted first. Notes of a core file
  // keep their order, because the first one stands for the whole segment below.
  if (m->section_count > 1 && !core_note)
    std::qsort(m->sections, m->section_count, sizeof(tav_sect*), elf_section_layout_order);
  tav_sect* first = m->section_count != 0 ? m->sections[0] : nullptr;

  p->p_type = m->p_type;
  p->p_flags = m->p_flags;
  p->p_vaddr = first != nullptr ? first->vaddr - m->vaddr_bias : 0;
  // A physical address given by the map wins over the first section's load address, and later
  // header adjustments leave it alone too.
  p->p_paddr = m->paddr_given ? m->p_paddr : first != nullptr ? first->load_addr - m->vaddr_bias : 0;

  if (m->p_type == PT_LOAD && demand_paged) {
    if (m->align_given) pass.page = m->p_align;
    p->p_align = pass.page;
    ++pass.load_count;
  } else if (m->align_given) {
    p->p_align = m->p_align;
  } else if (first == nullptr) {
    p->p_align = uint64_t{1} << c->log2_file_align;
  } else {
    p->p_align = 0;
  }

  uint64_t kept_adjust = 0;
  bool no_contents = false;
  if (m->p_type == PT_LOAD && first != nullptr) {
    uint32_t max_power = 0;
    for (uint32_t i = 0; i < m->section_count; ++i)
      max_power = std::max(max_power, m->sections[i]->sect_align_power);
    // Without a given alignment, the strictest section alignment and the page size both have to
    // hold, so the larger one is used.
    uint64_t align = m->align_given ? p->p_align : std::max(uint64_t{1} << max_power, pass.page);
    no_contents = true;
    for (uint32_t i = 0; i < m->section_count; ++i) {
      tav_sect* s = m->sections[i];
      // This must come before the is_nobits test on the next line, which decides whether the
      // segment has any file contents.
      if ((s->sect_flags & (sf_load | sf_has_contents)) == 0) hdr_of(s)->sh_type = SHT_NOBITS;
      if (!is_nobits(hdr_of(s))) no_contents = false;
    }
    if (align == 0) align = 1;
    // A loader maps whole pages, so file offset and address must agree modulo the alignment. With
    // address 0x401234, offset 0x500 and alignment 0x1000 the adjustment is 0xd34, giving offset
    // 0x1234. For a power of two the result holds even if the subtraction wraps.
    uint64_t adjust = (p->p_vaddr - pass.offset) % align;
    // Some targets must not map one file page into two segments. With page 0x1000, offset 0x1200
    // and adjustment 0x300, both ends lie in page 1, so a further page is added and the segment
    // starts at 0x2500.
    if (pass.load_count > 1 && (be->backend_flag_bits & elf_flag_no_page_alias) != 0 &&
        pass.offset % pass.page != 0 && pass.offset / pass.page == (pass.offset + adjust) / pass.page)
      adjust += pass.page;
    pass.offset += adjust;
    // A segment with no file contents needs the matching offset for its headers but no space in
    // the file, so the adjustment is remembered and taken back after the loop.
    kept_adjust = no_contents ? adjust : 0;
  }

  if (m->p_type == PT_DYNAMIC && m->section_count > 1 &&
      std::strcmp(first->sect_name, ".dynamic") != 0) {
    _tav_report_error(
        tav_tr("%pB: The first section in the PT_DYNAMIC segment is not the .dynamic section"),
        file);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Everything in a note segment is typed as a note, whatever type the header was built with.
  if (m->p_type == PT_NOTE)
    for (uint32_t i = 0; i < m->section_count; ++i) hdr_of(m->sections[i])->sh_type = SHT_NOTE;

  p->p_offset = 0;
  p->p_filesz = 0;
  p->p_memsz = 0;
  // A segment with the ELF header starts at file offset 0, although its first section lies at
  // pass.offset. Its address moves down by the same distance: a first section at 0x400200 and
  // offset 0x200 give a segment at 0x400000.
  if (m->has_file_header) {
    if (!m->flags_given) p->p_flags |= PF_R;
    p->p_filesz = p->p_memsz = c->ehdr_size;
    if (first != nullptr) {
      // The subtraction below would wrap if the first section's address were smaller than the
      // space the headers take.
      if (p->p_vaddr < pass.offset || (!m->paddr_given && p->p_paddr < pass.offset)) {
        _tav_report_error(tav_tr("%pB: not enough room for program headers, try linking with -N"),
                          file);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      p->p_vaddr -= pass.offset;
      if (!m->paddr_given) p->p_paddr -= pass.offset;
    }
  }
  if (m->has_phdrs) {
    if (!m->flags_given) p->p_flags |= PF_R;
    if (!m->has_file_header) {
      p->p_offset = c->ehdr_size;
      if (first != nullptr) {
        // With the program headers alone the segment starts just after the ELF header, so the
        // address moves back by the distance from there to the first section.
        uint64_t back = pass.offset - p->p_offset;
        p->p_vaddr -= back;
        if (!m->paddr_given) p->p_paddr -= back;
      }
    }
    const uint64_t table = uint64_t{pass.count} * c->phdr_size;
    p->p_filesz += table;
    p->p_memsz += table;
    if (first != nullptr) {
      p->p_filesz += pass.pad;
      p->p_memsz += pass.pad;
    }
  }

  if (m->p_type == PT_LOAD || core_note) {
    if (!m->has_file_header && !m->has_phdrs) {
      p->p_offset = pass.offset;
    } else {
      // The bytes between the headers and the first section belong to the segment as well. They
      // count in the file size only if some section has file contents; otherwise the file may end
      // before them.
      uint64_t gap = pass.offset - (p->p_offset + p->p_filesz);
      p->p_memsz += gap;
      if (!no_contents) p->p_filesz += gap;
    }
  }

  for (uint32_t i = 0; i < m->section_count; ++i) {
    tav_sect* s = m->sections[i];
    elf_section_header* h = hdr_of(s);
    const uint64_t align = uint64_t{1} << s->sect_align_power;
    if ((m->p_type == PT_LOAD || m->p_type == PT_TLS) &&
        (!is_nobits(h) ||
         ((h->sh_flags & SHF_ALLOC) != 0 && ((h->sh_flags & SHF_TLS) == 0 || m->p_type == PT_TLS)))) {
      // The segment's physical address plus its memory size so far is where the next section is
      // expected; a larger load address leaves a gap of d bytes.
      const uint64_t end = p->p_paddr + p->p_memsz;
      uint64_t d = s->load_addr - end;
      // A load address below the expected end would make the gap wrap to a huge number. The
      // section is moved to the end instead, with a message, and layout continues.
      if (d != 0 && (s->load_addr < end || end < p->p_paddr)) {
        _tav_report_error(tav_tr("%pB: section %pA lma %#I64x adjusted to %#I64x"), file, s,
                          s->load_addr, end);
        s->load_addr = end;
        d = 0;
      }
      p->p_memsz += d;
      if (!is_nobits(h)) {
        // File size lags behind memory size when a section without contents came earlier in the
        // segment. Bytes that follow it need that room in the file, filled with zeros: after 0x100
        // bytes of data and 0x40 of bss, a data section directly behind makes 0x40 zeros be
        // written.
        if (p->p_filesz + d < p->p_memsz) {
          if (!write_zeros(file, pass.offset, p->p_memsz - p->p_filesz)) return false;
          d = p->p_memsz - p->p_filesz;
        }
        pass.offset += d;
        p->p_filesz += d;
      }
    }

    // In a core file the first section carries the contents of the whole note segment. The rest
    // are emptied so that nothing is written for them.
    if (core_note) {
      if (i == 0) {
        h->sh_offset = s->file_offset = pass.offset;
        pass.offset += h->sh_size;
        p->p_filesz = h->sh_size;
        p->p_memsz = 0;
        p->p_align = 1;
      } else {
        s->file_offset = 0;
        s->byte_size = 0;
        s->sect_flags = 0;
      }
      continue;
    }

    if (m->p_type == PT_LOAD) {
      h->sh_offset = s->file_offset = pass.offset;
      // Sections without contents get an offset but take no file space, so the next section may
      // share it.
      if (!is_nobits(h)) pass.offset += h->sh_size;
    } else if (is_tls_bss(h) && h->sh_offset == 0) {
      h->sh_offset = s->file_offset = pass.offset + (h->sh_addr - pass.offset) % align;
    }
    if (!is_nobits(h)) {
      p->p_filesz += h->sh_size;
      // A section that is not allocated occupies the file but no memory, so it adds to the file
      // size alone.
      if ((h->sh_flags & SHF_ALLOC) != 0) p->p_memsz += h->sh_size;
    } else if ((h->sh_flags & SHF_ALLOC) != 0 &&
               (m->p_type == PT_TLS || (h->sh_flags & SHF_TLS) == 0)) {
      p->p_memsz += h->sh_size;
    }
    // The alignment grows to the strictest section unless the map gave one or paging already fixed
    // it.
    if (align > p->p_align && !m->align_given && !(m->p_type == PT_LOAD && demand_paged))
      p->p_align = align;
    if (!m->flags_given) {
      p->p_flags |= PF_R;
      if ((h->sh_flags & SHF_EXECINSTR) != 0) p->p_flags |= PF_X;
      if ((h->sh_flags & SHF_WRITE) != 0) p->p_flags |= PF_W;
    }
  }
  // After this, a segment without contents has used no file space at all.
  pass.offset -= kept_adjust;

  if (m->p_type == PT_LOAD && !is_core(file)) check_load_segment(file, m, p, j);
  return true;
}

// Reserves room for the ELF header and the program-header table, then lays out the segments of the
// map in order. The record at index j belongs to the j-th map entry, and later stages rely on that
// pairing.
bool segment_layout(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;

  uint32_t count = 0;
  uint64_t header_room = 0;
  for (const elf_segment_map* m = out->segment_map; m != nullptr; m = m->next, ++count)
    if (m->header_room != 0) header_room = m->header_room;

  data->ehdr.e_phoff = count != 0 ? c->ehdr_size : 0;
  data->ehdr.e_phentsize = count != 0 ? c->phdr_size : 0;
  data->ehdr.e_phnum = count;
  const uint64_t needed = uint64_t{count} * c->phdr_size;
  // A table size fixed earlier is kept, even if larger than needed, since addresses may have been
  // assigned with it. One that is too small is reported, and the larger need is used below.
  if (out->phdr_size == elf_phdr_size_unknown)
    out->phdr_size = needed;
  else if (out->phdr_size < needed)
    _tav_report_assertion("elf", 5794);
  if (count == 0) {
    out->next_file_pos = c->ehdr_size;
    return true;
  }
  if (out->phdr_size % c->phdr_size != 0) _tav_report_assertion("elf", 5812);
  // Room for at least every record, however small a forced size was.
  const uint64_t room = std::max(out->phdr_size, needed);
  data->segment_headers = static_cast<elf_segment_header*>(
      tav_file_alloc_array_zeroed(file, room / c->phdr_size, sizeof(elf_segment_header)));
  if (data->segment_headers == nullptr) return false;

  segment_pass pass{file, 1, c->ehdr_size + room, 0, 0, count};
  if ((file->file_flags & ff_demand_paged) != 0)
    pass.page = be->largest_page_size != 0 ? be->largest_page_size : 1;
  // A map may reserve more room than the headers fill. With a 64-byte header, 112 bytes of records
  // and a room of 256, offset 176 becomes 256 and 80 bytes are padding.
  if (header_room >= pass.offset) {
    pass.pad = header_room - pass.offset;
    pass.offset = header_room;
  }
  uint32_t j = 0;
  for (elf_segment_map* m = out->segment_map; m != nullptr; m = m->next, ++j)
    if (!lay_out_segment(pass, m, &data->segment_headers[j], j)) return false;
  out->next_file_pos = pass.offset;
  return true;
}

// Where the ELF header and the program headers lie in memory.
struct header_addresses {
  uint64_t file_vaddr = 0;
  uint64_t file_paddr = 0;
  uint64_t phdr_vaddr = 0;
  uint64_t phdr_paddr = 0;
  // Set only when one PT_LOAD holds both the ELF header and the program headers; otherwise null,
  // and __ehdr_start is not defined.
  const elf_segment_map* headers_segment = nullptr;
};

tav_sect* first_section_of_any(const elf_segment_map* m) {
  for (; m != nullptr; m = m->next)
    if (m->section_count != 0) return m->sections[0];
  return nullptr;
}

// Gives __ehdr_start the address of the ELF header. The caller makes sure headers_segment is set.
void define_ehdr_start(link_context* link, const elf_output_data* out, const header_addresses& at) {
  link_sym* e = tav_link_hash_lookup(link->link_table, "__ehdr_start", false, false, true);
  if (e == nullptr) return;
  // A definition from the program itself is left alone; just a symbol still lacking one is taken
  // over.
  if (e->sym_kind != link_sym_kind::new_entry && e->sym_kind != link_sym_kind::undefined &&
      e->sym_kind != link_sym_kind::undefined_weak && e->sym_kind != link_sym_kind::common)
    return;
  tav_sect* base = at.headers_segment->section_count != 0 ? at.headers_segment->sections[0]
                                                          : first_section_of_any(out->segment_map);
  e->sym_kind = link_sym_kind::defined;
  e->def_section = base != nullptr ? base : tav_abs_section;
  // The value is relative to a section. The header usually lies below that section, so the
  // difference wraps, and adding the section's address wraps back to the header's address.
  e->def_value = base != nullptr ? at.file_vaddr - base->vaddr : at.file_vaddr;
  e->linker_defined = 1;
}

// Fills the PT_KIV_RELRO record. The range comes from the link if there is one, otherwise from the
// first section's address and the size given in the map.
bool relro_extent(tav_file* file, link_context* link, const elf_segment_map* m,
                  elf_segment_header* p) {
  elf_file_data* data = elf_tdata(file);
  uint64_t start = 0;
  uint64_t end = 0;
  if (link != nullptr) {
    start = link->relro_start;
    end = link->relro_end;
  } else if (m->section_count != 0) {
    if (!m->size_given)
      _tav_fatal_internal_error("elf", 6013, "assign_file_positions_for_non_load_sections");
    start = m->sections[0]->vaddr;
    end = start + m->given_size;
  }
  const tav_sect* found = nullptr;
  const elf_segment_header* load = nullptr;
  if (start < end) {
    uint32_t j = 0;
    for (const elf_segment_map* l = data->output_data->segment_map; l != nullptr; l = l->next, ++j) {
      if (l->p_type != PT_LOAD || l->section_count == 0) continue;
      const tav_sect* last = l->sections[l->section_count - 1];
      // Thread-local data that is not loaded takes no address space here, so it must not stretch
      // the segment's end into the range.
      uint64_t last_size =
          (last->sect_flags & (sf_thread_local | sf_load)) == sf_thread_local ? 0 : last->byte_size;
      // Only the first PT_LOAD that overlaps the range is searched; the loop stops after it,
      // whether or not a section is found.
      if (last->vaddr + last_size <= start || l->sections[0]->vaddr >= end) continue;
      for (uint32_t i = 0; i < l->section_count; ++i) {
        const tav_sect* s = l->sections[i];
        if (s->vaddr >= start && s->vaddr < end && s->byte_size != 0) {
          found = s;
          load = &data->segment_headers[j];
          break;
        }
      }
      break;
    }
  }
  // With no section to protect, the record is reset and still counts as success, since its slot in
  // the table is already reserved.
  if (found == nullptr) {
    if (link != nullptr) _tav_report_assertion("elf", 6062);
    *p = elf_segment_header{};
    return true;
  }
  p->p_vaddr = found->vaddr;
  p->p_paddr = found->load_addr;
  p->p_offset = found->file_offset;
  p->p_memsz = p->p_filesz = end - p->p_vaddr;
  // The protected range may run past the segment's stored bytes. With start 0x3000, end 0x4000 and
  // 0xe00 stored bytes at 0x3000, memory size is 0x1000 and file size is cut to 0xe00.
  if (p->p_filesz > load->p_vaddr + load->p_filesz - p->p_vaddr)
    p->p_filesz = load->p_vaddr + load->p_filesz - p->p_vaddr;
  if (!m->align_given) p->p_align = 1;
  if (!m->flags_given) p->p_flags = PF_R;
  return true;
}

// Places the sections that no segment placed, then completes the program headers that depend on
// section offsets. It has to run after segment_layout, whose offsets and PT_LOAD addresses it
// reads.
bool non_load_sections(tav_file* file, link_context* link) {
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const bool demand_paged = (file->file_flags & ff_demand_paged) != 0;
  uint64_t offset = out->next_file_pos;

  for (uint32_t i = 1; i < data->section_count; ++i) {
    elf_section_header* h = data->section_headers[i];
    tav_sect* s = h->section;
    // A nonzero file offset means a segment placed the section already. Offset 0 holds the ELF
    // header, so it can serve as the unset mark.
    if (s != nullptr && (s->file_offset != 0 || (is_nobits(h) && h->contents == nullptr))) {
      if (h->sh_offset != s->file_offset) _tav_report_assertion("elf", 5923);
      continue;
    }
    if ((h->sh_flags & SHF_ALLOC) != 0) {
      if (h->sh_size != 0)
        _tav_report_error(tav_tr("%pB: warning: allocated section `%s' not in segment"), file,
                          s != nullptr ? s->sect_name : "*unknown*");
      uint64_t align = demand_paged && h->sh_size != 0
                           ? (be->largest_page_size != 0 ? be->largest_page_size : 1)
                           : (h->sh_addralign != 0 ? h->sh_addralign : 1);
      // An allocated section outside all segments still gets an offset that agrees with its
      // address modulo the page or its alignment, so the call below must not align it again.
      offset += (h->sh_addr - offset) % align;
      offset = _tav_elf_place_at_file_offset(h, offset, false);
    } else if (placed_later(data, h)) {
      leave_unplaced(h);
    } else {
      offset = _tav_elf_place_at_file_offset(h, offset, true);
    }
  }

  const elf_class_sizes* c = be->class_sizes;
  header_addresses at;
  // Fallback address for a program-header segment when no PT_LOAD contains the table.
  at.phdr_vaddr = be->largest_page_size + c->ehdr_size;
  uint32_t j = 0;
  // Header addresses are collected in a pass of their own, because a PT_PHDR entry may come before
  // the PT_LOAD that covers it.
  for (const elf_segment_map* m = out->segment_map; m != nullptr; m = m->next, ++j) {
    if (m->p_type != PT_LOAD) continue;
    const elf_segment_header& p = data->segment_headers[j];
    if (m->has_file_header) {
      at.file_vaddr = p.p_vaddr;
      at.file_paddr = p.p_paddr;
      if (m->has_phdrs) {
        at.headers_segment = m;
        at.phdr_vaddr = p.p_vaddr + c->ehdr_size;
        at.phdr_paddr = p.p_paddr + c->ehdr_size;
      }
    } else if (m->has_phdrs) {
      at.phdr_vaddr = p.p_vaddr;
      at.phdr_paddr = p.p_paddr;
    }
  }
  if (link != nullptr && link->link_table != nullptr && at.headers_segment != nullptr)
    define_ehdr_start(link, out, at);

  j = 0;
  for (elf_segment_map* m = out->segment_map; m != nullptr; m = m->next, ++j) {
    elf_segment_header* p = &data->segment_headers[j];
    if (m->p_type == PT_KIV_RELRO) {
      if (!relro_extent(file, link, m, p)) return false;
    } else if (m->p_type == PT_KIV_STACK) {
      if (m->size_given) p->p_memsz = m->given_size;
    } else if (m->section_count != 0 && m->p_type != PT_LOAD &&
               !(is_core(file) && m->p_type == PT_NOTE)) {
      if (m->p_type == PT_PHDR) {
        // The record keeps what lay_out_segment computed from the table; dropping the sections
        // stops them from counting as its contents.
        m->section_count = 0;
        continue;
      }
      if (m->has_file_header || m->has_phdrs) {
        _tav_report_error(
            tav_tr("%pB: error: non-load segment %d includes file header and/or program header"),
            file, j);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      const tav_sect* first = m->sections[0];
      p->p_offset = first->file_offset;
      const tav_sect* last_with_bits = nullptr;
      // Sections without contents at the end add nothing to the file size. It runs from the first
      // section to the end of the last one with bytes, gaps included: offsets 0x1000 and 0x1040
      // with a last size of 0x20 give 0x60.
      for (uint32_t i = m->section_count; i-- > 0;)
        if (!is_nobits(hdr_of(m->sections[i]))) {
          last_with_bits = m->sections[i];
          break;
        }
      p->p_filesz = last_with_bits == nullptr ? 0
                                              : last_with_bits->file_offset - first->file_offset +
                                                    hdr_of(const_cast<tav_sect*>(last_with_bits))->sh_size;
    } else if (m->section_count == 0) {
      if (m->has_file_header) {
        p->p_vaddr = at.file_vaddr;
        if (!m->paddr_given) p->p_paddr = at.file_paddr;
      } else if (m->has_phdrs) {
        p->p_vaddr = at.phdr_vaddr;
        if (!m->paddr_given) p->p_paddr = at.phdr_paddr;
      }
    }
  }
  out->next_file_pos = offset;
  return true;
}

bool final_program_headers(tav_file* file, link_context* link) {
  elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  // The target's hook comes first so that the checks and the write below see its changes.
  if (be->modify_segment_headers != nullptr && !be->modify_segment_headers(file, link))
    return false;
  const uint32_t n = data->ehdr.e_phnum;
  elf_segment_header* phdrs = data->segment_headers;
  if (link != nullptr && link_is_pie(*link)) {
    uint64_t lowest = ~uint64_t{0};
    for (uint32_t i = 0; i < n; ++i)
      if (phdrs[i].p_type == PT_LOAD) lowest = std::min(lowest, phdrs[i].p_vaddr);
    // A position-independent program whose lowest PT_LOAD is not at address 0 has a fixed base, so
    // it is marked ET_EXEC.
    if (lowest != 0) data->ehdr.e_type = ET_EXEC;
  }
  // The loader finds the table through PT_PHDR, so some PT_LOAD must map all of it, unless the
  // target says otherwise.
  if (n > 1 && phdrs[0].p_type == PT_PHDR &&
      (be->phdr_outside_load_ok == nullptr || !be->phdr_outside_load_ok(file, phdrs, n))) {
    // Any PT_LOAD may hold the program-header table.
    const elf_segment_header& ph = phdrs[0];
    bool covered = false;
    for (uint32_t i = 1; i < n && !covered; ++i)
      covered = phdrs[i].p_type == PT_LOAD && phdrs[i].p_vaddr <= ph.p_vaddr &&
                phdrs[i].p_vaddr + phdrs[i].p_memsz >= ph.p_vaddr + ph.p_memsz;
    if (!covered) {
      _tav_report_error(tav_tr("%pB: error: PHDR segment not covered by LOAD segment"), file);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
  }
  // Zero fill may have moved the file's position; the table goes right behind the ELF header, as
  // e_phoff says.
  if (!elf_seek_to(file, be->class_sizes->ehdr_size)) return false;
  return be->class_sizes->write_phdrs(file, phdrs, n) == 0;
}

// Fills the ELF header as far as it is known before layout and creates the section-name table. The
// program-header fields start at zero, which stays right for relocatable files; segment_layout
// sets them for the others.
bool set_up_header(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;
  out->shstrtab = strtab_builder_create();
  if (out->shstrtab == nullptr) return false;
  elf_file_header& e = data->ehdr;
  std::memcpy(e.e_ident, "\x7f" "ELF", 4);
  e.e_ident[EI_CLASS] = c->elf_class_code;
  e.e_ident[EI_DATA] = file->target->data_order == tav_order_big ? ELFDATA2MSB : ELFDATA2LSB;
  e.e_ident[EI_VERSION] = c->elf_version_code;
  // The order matters: a file flagged both dynamic and executable becomes ET_DYN.
  if ((file->file_flags & ff_dynamic) != 0)
    e.e_type = ET_DYN;
  else if ((file->file_flags & ff_executable) != 0)
    e.e_type = ET_EXEC;
  else if (is_core(file))
    e.e_type = ET_CORE;
  else
    e.e_type = ET_REL;
  const bool arch_known = file->machine != nullptr && file->machine->arch_code != tav_arch_unknown;
  e.e_machine = arch_known ? static_cast<uint16_t>(be->backend_e_machine) : 0;
  e.e_version = c->elf_version_code;
  e.e_entry = file->entry_address;
  e.e_phoff = 0;
  e.e_phentsize = 0;
  e.e_phnum = 0;
  e.e_ehsize = c->ehdr_size;
  e.e_shentsize = c->shdr_size;
  for (auto [hdr, name] : {std::pair{&data->symtab_hdr, ".symtab"},
                           std::pair{&data->strtab_hdr, ".strtab"},
                           std::pair{&data->shstrtab_hdr, ".shstrtab"}}) {
    hdr->sh_name = strtab_builder_intern(out->shstrtab, name, false);
    if (hdr->sh_name == strtab_no_index) return false;
  }
  return true;
}

// Places the symbol table, its extended index table if that has contents, and the string table,
// then writes the strings. It takes over names and frees them on success and failure alike.
bool place_symbol_tables(tav_file* file, strtab_builder* names) {
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  uint64_t offset = _tav_elf_place_at_file_offset(&data->symtab_hdr, out->next_file_pos, true);
  if (data->symtab_shndx_list != nullptr && data->symtab_shndx_list->hdr.sh_size != 0)
    offset = _tav_elf_place_at_file_offset(&data->symtab_shndx_list->hdr, offset, true);
  offset = _tav_elf_place_at_file_offset(&data->strtab_hdr, offset, true);
  out->next_file_pos = offset;
  bool ok = elf_seek_to(file, data->strtab_hdr.sh_offset) && strtab_builder_emit(file, names);
  strtab_builder_free(names);
  return ok;
}

}  // namespace

// Sets only the fields common to string tables; name, offset and size are left to the caller.
void elf_string_table_header(elf_section_header* hdr, uint64_t flags) {
  hdr->sh_type = SHT_STRTAB;
  hdr->sh_flags = flags;
  hdr->sh_addr = 0;
  hdr->sh_entsize = 0;
  hdr->sh_link = 0;
  hdr->sh_info = 0;
  hdr->sh_addralign = 1;
}

uint64_t _tav_elf_place_at_file_offset(elf_section_header* hdr, uint64_t offset, bool align) {
  if (align && hdr->sh_addralign > 1) {
    uint64_t rest = offset % hdr->sh_addralign;
    if (rest != 0) {
      uint64_t up = hdr->sh_addralign - rest;
      // Rounds up to the next multiple: offset 0x1003 with alignment 8 becomes 0x1008. If that
      // would wrap, the header is marked unplaced, which placements_fit later rejects.
      offset = offset + up < offset ? elf_unplaced : offset + up;
    }
  }
  hdr->sh_offset = offset;
  if (hdr->section != nullptr) hdr->section->file_offset = offset;
  // Returns the offset for the next section, which a section without file contents leaves
  // unchanged.
  return hdr->sh_type == SHT_NOBITS ? offset : offset + hdr->sh_size;
}

// Runs the whole layout once per file; later calls return true at once. Sections must be numbered
// before any offsets are given, since both layouts walk the numbered header array.
bool _tav_elf_layout_file(tav_file* file, link_context* link) {
  if (file->output_started) return true;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  elf_file_data* data = elf_tdata(file);
  if (be->before_layout != nullptr) be->before_layout(file, link);
  if (!set_up_header(file)) return false;
  if (be->post_process_header != nullptr) be->post_process_header(file, link);

  // The header builder returns nothing, so its failures are collected in the state and tested
  // after the loop.
  header_build_state state{link, false};
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    _tav_elf_build_output_header(file, s, &state);
  if (state.failed) return false;
  if (!_tav_elf_number_sections(file, link)) return false;

  strtab_builder* symbol_names = nullptr;
  if (link == nullptr) {
    // Without a link, a symbol table is needed if there are symbols, or if a relocatable file has
    // relocations, since its relocation sections refer to a symbol table.
    const bool need_symtab = file->symbol_total > 0 ||
                             ((file->file_flags & ff_has_relocs) != 0 &&
                              (file->file_flags & (ff_executable | ff_dynamic)) == 0);
    if (need_symtab && !elf_build_output_symtab(file, &symbol_names)) return false;
    bool failed = false;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
      _tav_elf_write_group_contents(file, s, &failed);
    if (failed) {
      strtab_builder_free(symbol_names);
      return false;
    }
  }

  elf_string_table_header(&data->shstrtab_hdr, be->strtab_section_flags);

  bool ok;
  if ((file->file_flags & (ff_executable | ff_dynamic)) == 0 && !is_core(file)) {
    relocatable_layout(file);
    ok = true;
  } else {
    // A segment map is built here only without a link. Each step needs the result of the one
    // before, and the chain stops at the first failure.
    ok = (link != nullptr || _tav_elf_build_segment_map(file, nullptr)) && segment_layout(file) &&
         non_load_sections(file, link) && final_program_headers(file, link);
  }
  if (!ok || !placements_fit(file)) {
    strtab_builder_free(symbol_names);
    return false;
  }
  // The symbol names exist only when no link is running. They are freed by this call, so the error
  // paths above must free them and the code below must not.
  if (symbol_names != nullptr && !place_symbol_tables(file, symbol_names)) return false;
  // Set only on success, so a failed layout is not taken for a finished one.
  file->output_started = 1;
  return true;
}
