// The relocations of an ELF output: room for each relocation section, the
// final symbol indexes once all symbols are known, the stable sort by
// offset, the SHF_LINK_ORDER key, and the release of the final link's
// buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/base/byte_order.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linkorder.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Gives the output's relocation sections their room, fills in final symbol indexes, sorts the
// entries and frees the final link's buffers. elf_link_size_reloc_section allocates the contents
// and a parallel array of link symbols, one slot per entry. Once the symbols have their output
// indexes, elf_link_adjust_relocs patches each entry through that array, and only then sorts,
// since sorting breaks the pairing. Relocations appended one at a time use reloc_total of their
// section as the write position instead.
constexpr uint64_t move_buffer_bytes = 0x18000;  // 96 KiB
// Size of the stack copy in sort_by_offset; elf_link_adjust_relocs checks the entry size against
// it before sorting.
constexpr uint64_t largest_entry = 24;

using offset_reader = uint64_t (*)(const void*);

// The offset is the first field of both REL and RELA entries, so it can be read from the start of
// an entry without decoding the rest.
offset_reader offset_reader_for(tav_file* output) {
  bool elf64 = tav_elf_file_backend(output)->class_sizes->arch_bits == 64;
  switch (output->target->header_order) {
    case tav_order_little:
      return elf64 ? tav_load_le64 : tav_load_le32;
    case tav_order_big:
      return elf64 ? tav_load_be64 : tav_load_be32;
    default:
      _tav_fatal_internal_error("tav/elflink/elf_link_out_relocs", __LINE__,
                                "elf_link_adjust_relocs");
  }
}

// Sorts `count` entries of `size` bytes by offset, keeping the order of
// equal offsets. Entries mostly come sorted: each one out of place moves,
// with the run of entries after it that belong before the same place, in
// one piece through a bounded buffer.
bool sort_by_offset(uint8_t* base, uint64_t count, uint64_t size, offset_reader offset_of) {
  if (count < 2) return true;
  auto off = [&](uint64_t i) { return offset_of(base + i * size); };
  // The lowest offset first, as a sentinel.
  uint64_t lowest = 0;
  // The strict comparison picks the first of several equal lowest offsets, so moving it to the
  // front does not reorder equals.
  for (uint64_t i = 1; i < count; ++i)
    if (off(i) < off(lowest)) lowest = i;
  if (lowest != 0) {
    uint8_t entry[largest_entry];
    std::memcpy(entry, base + lowest * size, size);
    std::memmove(base + size, base, lowest * size);
    std::memcpy(base, entry, size);
  }
  tav_heap_ptr<uint8_t> buffer;
  // Entries 0 and 1 are in order by now. Offsets 10, 20, 30, 12, 14, 40 stop at p = 3: the place
  // is 1, the limit 20, and the run is 12, 14. Swapping the run with 20, 30 gives 10, 12, 14, 20,
  // 30, 40, and the scan goes on at p = 5.
  uint64_t p = 2;
  while (p < count) {
    uint64_t here = off(p);
    if (off(p - 1) <= here) {
      ++p;
      continue;
    }
    // The place after the last entry not above `here`.
    uint64_t lo = 1;
    // Entry p - 1 is known to be above here, so the place found is at most p - 1 and its offset is
    // above here too.
    uint64_t hi = p - 1;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (off(mid) <= here)
        lo = mid + 1;
      else
        hi = mid;
    }
    uint64_t loc = lo;
    uint64_t limit = off(loc);
    uint64_t stretch = (p - loc) * size;
    uint64_t run = 1;
    // An entry equal to the limit ends the run, because it must stay behind the entry already
    // there. The run may grow freely while the stretch fits the buffer; otherwise the run itself
    // has to fit, and what is left over is handled in the next round.
    while (p + run < count && off(p + run) < limit && off(p + run) >= off(p + run - 1) &&
           (stretch <= move_buffer_bytes || (run + 1) * size <= move_buffer_bytes))
      ++run;
    uint64_t run_bytes = run * size;
    if (buffer == nullptr) {
      buffer.reset(static_cast<uint8_t*>(tav_checked_malloc(move_buffer_bytes)));
      if (buffer == nullptr) return false;
    }
    // The smaller piece goes through the buffer; the run's limit keeps it
    // within the buffer.
    if (run_bytes <= stretch) {
      std::memcpy(buffer.get(), base + p * size, run_bytes);
      std::memmove(base + loc * size + run_bytes, base + loc * size, stretch);
      std::memcpy(base + loc * size, buffer.get(), run_bytes);
    } else {
      std::memcpy(buffer.get(), base + loc * size, stretch);
      std::memmove(base + loc * size, base + p * size, run_bytes);
      std::memcpy(base + loc * size + run_bytes, buffer.get(), stretch);
    }
    p += run;
  }
  return true;
}

}  // namespace

bool elf_link_adjust_relocs(tav_file* output, tav_sect* sect, elf_reloc_data* record, bool sort,
                            link_context* info) {
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  elf_section_header* hdr = record->header;
  void (*decode)(tav_file*, const uint8_t*, elf_reloc_rec*);
  void (*encode)(tav_file*, const elf_reloc_rec*, uint8_t*);
  if (hdr->sh_entsize == cs->rel_size) {
    decode = cs->rel_in;
    encode = cs->rel_out;
  } else if (hdr->sh_entsize == cs->rela_size) {
    decode = cs->rela_in;
    encode = cs->rela_out;
  } else {
    _tav_fatal_internal_error("tav/elflink/elf_link_out_relocs", __LINE__,
                              "elf_link_adjust_relocs");
  }
  // The local array rels below has room for three relocations per entry.
  if (cs->relocs_per_entry > 3)
    _tav_fatal_internal_error("tav/elflink/elf_link_out_relocs", __LINE__,
                              "elf_link_adjust_relocs");
  // r_info holds the symbol index above the type: 32 type bits in ELF64, 8 in ELF32. Symbol 5 with
  // type 2 becomes 0x500000002 or 0x502.
  uint32_t shift = cs->arch_bits == 64 ? 32 : 8;
  uint64_t type_mask = cs->arch_bits == 64 ? 0xffffffffu : 0xffu;
  if (record->hashes != nullptr) {
    for (uint32_t i = 0; i < record->count; ++i) {
      elf_link_sym* h = record->hashes[i];
      // An empty slot leaves its entry as it was written.
      if (h == nullptr) continue;
      // The symbol still waits for an index, so no .symtab entry was staged for it. In a link that
      // collects garbage, this is reported as an error the user can act on.
      if (h->out_index == elf_out_index_needed && info->gc_sections && !info->gc_keep_exported) {
        _tav_report_error(tav_tr("%pB:%pA: error: relocation references symbol %s which was "
                                 "removed by garbage collection"),
                          output, sect, elf_link_sym_name(h));
        _tav_report_error(tav_tr("%pB:%pA: error: try relinking with --gc-keep-exported enabled"),
                          output, sect);
        tav_set_error(tav_err_not_supported);
        return false;
      }
      if (h->out_index < 0) _tav_report_assertion("tav/elflink/elf_link_out_relocs", __LINE__);
      uint8_t* at = hdr->contents + uint64_t{i} * hdr->sh_entsize;
      elf_reloc_rec rels[3];
      decode(output, at, rels);
      // Only the first relocation of an entry names the symbol; where the
      // later ones of a 64-bit MIPS entry would, they hold its special symbol.
      rels[0].r_info =
          (uint64_t(std::max(h->out_index, 0)) << shift) | (rels[0].r_info & type_mask);
      encode(output, rels, at);
    }
  }
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  // The hook runs before the sort, while entry i still belongs to hashes[i].
  if (backend->after_relocs_adjusted != nullptr) backend->after_relocs_adjusted(sect, record);
  if (sort && record->count != 0) {
    if (hdr->sh_entsize > largest_entry)
      _tav_fatal_internal_error("tav/elflink/elf_link_out_relocs", __LINE__,
                                "elf_link_adjust_relocs");
    if (!sort_by_offset(hdr->contents, record->count, hdr->sh_entsize, offset_reader_for(output)))
      return false;
    // After sorting, the slots no longer match the entries. Without a sort the array stays until
    // elf_final_link_release.
    std::free(record->hashes);
    record->hashes = nullptr;
  }
  return true;
}

// Needs the final count and entry size in the record. An empty section may get null contents
// without failing. The contents are allocated on the output file, while the symbol array is on the
// heap and must be freed.
bool elf_link_size_reloc_section(tav_file* output, elf_reloc_data* record) {
  elf_section_header* hdr = record->header;
  hdr->sh_size = hdr->sh_entsize * record->count;
  hdr->contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(output, hdr->sh_size));
  if (hdr->contents == nullptr && hdr->sh_size != 0) return false;
  if (record->hashes == nullptr && record->count != 0) {
    record->hashes = static_cast<elf_link_sym**>(
        tav_checked_malloc_array_zeroed(record->count, sizeof(elf_link_sym*)));
    if (record->hashes == nullptr) return false;
  }
  return true;
}

// The key is the output address of the section that sh_link names: an output section at 0x401000
// and an offset of 0x40 give 0x401040. Zero stands for a missing link or a target with no place in
// the output.
uint64_t elf_link_order_key(const link_order_item* piece) {
  tav_sect* s = piece->piece_section;
  tav_file* file = s->holder_file;
  const elf_section_data* d = elf_section_data_of(s);
  uint32_t link = d != nullptr ? d->own_header.sh_link : 0;
  if (link == 0) {
    const elf_backend_hooks* backend = tav_elf_file_backend(file);
    if (backend != nullptr && backend->link_order_error_reporter != nullptr)
      backend->link_order_error_reporter(tav_tr("%pB: warning: sh_link not set for section `%pA'"),
                                         file, s);
    return 0;
  }
  tav_sect* target = tav_elf_section_of_index(file, link);
  if (target == nullptr || target->out_section == nullptr) return 0;
  return target->out_section->vaddr + target->out_offset;
}

// Each pointer is cleared after its block is freed, so nothing stale remains in the state, the
// section data or the table. The walk over the sections frees symbol arrays that
// elf_link_adjust_relocs did not, for instance after an early failure.
void elf_final_link_release(tav_file* output, elf_final_link_state* state) {
  strtab_builder_free(state->sym_strtab);
  state->sym_strtab = nullptr;
  for (void** block : {reinterpret_cast<void**>(&state->contents_buf),
                       reinterpret_cast<void**>(&state->ext_relocs_buf),
                       reinterpret_cast<void**>(&state->int_relocs_buf),
                       reinterpret_cast<void**>(&state->ext_syms_buf),
                       reinterpret_cast<void**>(&state->ext_shndx_buf),
                       reinterpret_cast<void**>(&state->int_syms_buf),
                       reinterpret_cast<void**>(&state->sym_indices),
                       reinterpret_cast<void**>(&state->sym_sections),
                       reinterpret_cast<void**>(&state->out_shndx_buf)}) {
    std::free(*block);
    *block = nullptr;
  }
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    elf_section_data* od = elf_section_data_of(o);
    if (od == nullptr) continue;
    for (elf_reloc_data* record : {&od->rel_data, &od->rela_data}) {
      std::free(record->hashes);
      record->hashes = nullptr;
    }
  }
  if (elf_link_sym_table* table = elf_link_table_of(state->link)) {
    std::free(table->staged_syms);
    table->staged_syms = nullptr;
    table->staged_count = table->staged_capacity = 0;
  }
}

namespace {

// Entries are packed in order of the calls: with 24-byte entries, the third one goes to offset 48.
// If the section has no room, the entry is reported and left out, and the count does not move.
void append_entry(tav_file* output, tav_sect* sect, const elf_reloc_rec* rel, bool rela) {
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  uint64_t size = rela ? cs->rela_size : cs->rel_size;
  uint64_t at = uint64_t{sect->reloc_total} * size;
  if (sect->mem_contents == nullptr || at + size > sect->byte_size) {
    _tav_report_assertion("tav/elflink/elf_link_out_relocs", __LINE__);
    return;
  }
  (rela ? cs->rela_out : cs->rel_out)(output, rel, sect->mem_contents + at);
  ++sect->reloc_total;
}

}  // namespace

void elf_append_rela(tav_file* output, tav_sect* sect, const elf_reloc_rec* rel) {
  append_entry(output, sect, rel, true);
}

void elf_append_rel(tav_file* output, tav_sect* sect, const elf_reloc_rec* rel) {
  append_entry(output, sect, rel, false);
}
