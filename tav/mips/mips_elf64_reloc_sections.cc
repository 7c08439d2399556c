// The relocation sections of 64-bit MIPS files: reading a section's REL and
// RELA tables (or a dynamic table) into library relocations, three for each
// entry, and writing an output section's relocations back as entries.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_output_symbols.h"
#include "tav/elf/elf_reloc_write.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_elf64_relocs.h"
#include "tav/section/section.h"

namespace {

// Each entry takes three places in the arrays even when it uses fewer types, so entry n always
// begins at relocation 3 * n.
constexpr uint32_t relocs_per_entry = 3;
// An entry is an 8-byte offset, a 4-byte symbol and four single bytes, 16 in all; RELA adds an
// 8-byte addend, which makes 24.
constexpr uint32_t rel_entry_size = 16;
constexpr uint32_t rela_entry_size = 24;

// A missing table, or one with no entry size, counts as empty. This lets the callers loop over
// both tables without checks and avoids a division by zero.
uint64_t entry_count(const elf_section_header* hdr) {
  return hdr == nullptr || hdr->sh_entsize == 0 ? 0 : hdr->sh_size / hdr->sh_entsize;
}

bool refuse(tav_err_code code) {
  tav_set_error(code);
  return false;
}

// Passed to mips_elf64_encode_relocs as its symbol lookup; a negative index makes the encoding
// fail.
int64_t output_index(tav_file* output, tav_sym** slot) {
  return _tav_elf_output_symbol_index(output, slot);
}

}  // namespace

// The result is stored in in_relocs only after both tables have been converted. A later call then
// returns at once, while a failed one leaves the field null.
bool mips_elf64_load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic) {
  if (sect->in_relocs != nullptr) return true;
  const elf_section_data* esd = elf_section_data_of(sect);
  if (esd == nullptr) return refuse(tav_err_bad_input_value);
  // REL first, its relocations at the start; RELA after.
  const elf_section_header* tables[2] = {};
  if (dynamic) {
    if (sect->byte_size == 0) return true;
    // A dynamic relocation section is itself the table, so its own header describes the entries
    // and there is no second table.
    tables[0] = &esd->own_header;
  } else {
    if ((sect->sect_flags & sf_relocs) == 0 || sect->reloc_total == 0) return true;
    tables[0] = esd->rel_data.header;
    tables[1] = esd->rela_data.header;
    // reloc_total counts library relocations, not entries: two REL and three RELA entries have to
    // give 15.
    const uint64_t entries = entry_count(tables[0]) + entry_count(tables[1]);
    // The readers of the section take reloc_total relocations from the array.
    if (relocs_per_entry * entries != sect->reloc_total) return refuse(tav_err_bad_input_value);
    if (!((tables[0] != nullptr && sect->reloc_file_offset == tables[0]->sh_offset) ||
          (tables[1] != nullptr && sect->reloc_file_offset == tables[1]->sh_offset)))
      _tav_report_assertion("tav/mips/mips_elf64_reloc_sections", __LINE__);
  }
  const uint64_t entries = entry_count(tables[0]) + entry_count(tables[1]);
  if (entries == 0) return true;
  // The tables must be in the file before room is made for their entries.
  for (const elf_section_header* h : tables)
    if (entry_count(h) != 0 && !elf_range_in_file(file, h->sh_offset, h->sh_size)) return false;
  auto* relocs = static_cast<tav_reloc_entry*>(
      tav_file_alloc_array(file, relocs_per_entry * entries, sizeof(tav_reloc_entry)));
  if (relocs == nullptr) return false;
  // Without a symbol array the count is 0, which makes every symbol index but 0 out of range, so
  // the null array is not indexed.
  const uint64_t symbol_count =
      symbols == nullptr ? 0 : dynamic ? file->dyn_symbol_total : file->symbol_total;
  tav_reloc_entry* out = relocs;
  for (const elf_section_header* h : tables) {
    const uint64_t count = entry_count(h);
    if (count == 0) continue;
    // The raw bytes are released at the end of each round; the converted relocations stay in the
    // memory allocated from the file.
    tav_heap_ptr<uint8_t> table = elf_read_section_block(file, *h);
    if (table == nullptr) return false;
    if (!mips_elf64_relocs_from_table(file, sect, table.get(), count,
                                      static_cast<uint32_t>(h->sh_entsize), symbols, symbol_count,
                                      dynamic, out))
      return false;
    // Moves past the relocations just filled, so that those of RELA follow those of REL.
    out += relocs_per_entry * count;
  }
  sect->in_relocs = relocs;
  return true;
}

// Does nothing once `failed` is set, so an earlier failure is kept when this runs for further
// sections.
void mips_elf64_emit_reloc_section(tav_file* output, tav_sect* sect, bool* failed) {
  if (*failed || (sect->sect_flags & sf_relocs) == 0 || sect->reloc_total == 0 ||
      sect->out_relocs == nullptr)
    return;
  tav_reloc_entry* const* relocs = sect->out_relocs;
  const uint32_t count = sect->reloc_total;
  // All relocations are checked before any space is allocated, because the encoder reads the type
  // code of each recipe without testing for null.
  for (uint32_t i = 0; i < count; ++i) {
    tav_reloc_entry* r = relocs[i];
    if (r->recipe == nullptr) {
      tav_set_error(tav_err_bad_input_value);
      *failed = true;
      return;
    }
    // Another target's relocation takes the output's recipe of its kind.
    const tav_sym* sym = *r->sym_slot;
    if (sym->owner_file != nullptr && sym->owner_file->target != output->target &&
        !_tav_elf_check_reloc_output(output, r)) {
      *failed = true;
      return;
    }
  }
  elf_section_header* hdr = _tav_elf_single_reloc_header(sect);
  if (hdr == nullptr) {
    tav_set_error(tav_err_not_supported);
    *failed = true;
    return;
  }
  if (hdr->sh_entsize != rel_entry_size && hdr->sh_entsize != rela_entry_size) {
    _tav_report_assertion("tav/mips/mips_elf64_reloc_sections", __LINE__);
    return;
  }
  // Up to three relocations fold into one entry, so the size can't be taken from `count`: three at
  // one place may need one entry or three. The count uses the same grouping as the encoder, which
  // fills exactly this many.
  const uint64_t entries = mips_elf64_output_entry_count(relocs, count);
  hdr->sh_size = hdr->sh_entsize * entries;
  hdr->contents = static_cast<uint8_t*>(tav_file_alloc(output, hdr->sh_size));
  if (hdr->contents == nullptr ||
      !mips_elf64_encode_relocs(output, sect, relocs, count,
                                static_cast<uint32_t>(hdr->sh_entsize), hdr->contents,
                                output_index))
    *failed = true;
}

// Each entry yields three relocations, so the bound grows threefold. A negative bound is an error
// and is passed on unscaled.
int64_t mips_elf64_dynrel_bound(tav_file* file) {
  const int64_t bound = _tav_elf_dynreloc_bound(file);
  return bound < 0 ? bound : bound * relocs_per_entry;
}
