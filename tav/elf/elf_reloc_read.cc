// Reading REL and RELA tables into canonical relocations.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"

namespace {

// What differs between the classes.
struct reloc_class {
  const elf_class_sizes& sizes;
  uint32_t sym_shift;  // of r_info
};
constexpr reloc_class class32{elf32_class_sizes, 8};
constexpr reloc_class class64{elf64_class_sizes, 32};

// Entries of a table of `entsize`-byte entries; none when the size is 0.
uint64_t entry_count(const elf_section_header& hdr) {
  // The division drops a partial entry at the end: 50 bytes of 24-byte entries count as 2.
  return hdr.sh_entsize == 0 ? 0 : hdr.sh_size / hdr.sh_entsize;
}

bool refuse(tav_err_code code) {
  tav_set_error(code);
  return false;
}

// Counterpart of refuse for functions that return a count, where 0 is a valid answer and -1 marks
// failure.
int64_t refuse_count(tav_err_code code) {
  tav_set_error(code);
  return -1;
}

// Decodes one table into `out`, which must have room for `count` entries. The bytes are read as a
// block, each entry is split into site, addend and symbol slot, and a back-end hook then picks the
// recipe. A false return can leave `out` partly filled.
bool read_reloc_section(tav_file* file, tav_sect* sect, const elf_section_header* hdr,
                        uint64_t count, tav_reloc_entry* out, tav_sym** symbols, bool dynamic,
                        const reloc_class& rc) {
  const elf_class_sizes& sizes = rc.sizes;
  const uint64_t entsize = hdr->sh_entsize;
  // An entry shorter than a REL entry would be decoded past the table.
  if (entsize < sizes.rel_size || count > hdr->sh_size / entsize)
    return refuse(tav_err_bad_input_value);
  // The entry size, not sh_type, decides between REL and RELA, so load_relocs can pass a dynamic
  // table of either kind as its first header.
  const bool rela = entsize == sizes.rela_size;
  if (!rela && entsize != sizes.rel_size) _tav_report_assertion("elfcode", 1421);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  // A back end may supply just one of the two hooks. The one for the table's own form is
  // preferred, and the other stands in when it is null.
  auto* const own = rela ? backend->howto_from_rela : backend->howto_from_rel;
  auto* const other = rela ? backend->howto_from_rel : backend->howto_from_rela;
  auto* const set_howto = own != nullptr ? own : other;
  if (set_howto == nullptr) return refuse(tav_err_not_supported);
  tav_heap_ptr<uint8_t> table = elf_read_section_block(file, *hdr);
  if (table == nullptr) return false;
  // Without a symbol array the count is 0, so a nonzero index takes the error path instead of
  // indexing a null pointer.
  const uint64_t symbol_count =
      symbols == nullptr ? 0 : dynamic ? file->dyn_symbol_total : file->symbol_total;
  // In an executable or shared object r_offset is an address, while a canonical site is relative
  // to its section: 0x401010 in a section at 0x401000 becomes 0x10. Dynamic relocations keep the
  // full address.
  const uint64_t bias =
      !dynamic && (file->file_flags & (ff_executable | ff_dynamic)) != 0 ? sect->vaddr : 0;

  for (uint64_t i = 0; i < count; ++i) {
    elf_reloc_rec entry;
    (rela ? sizes.rela_in : sizes.rel_in)(file, table.get() + i * entsize, &entry);
    tav_reloc_entry* rel = &out[i];
    rel->site = entry.r_offset - bias;
    rel->addend_value = entry.r_addend;
    // Cleared first, so the check after the hook can tell when the hook returned true without
    // choosing a recipe.
    rel->recipe = nullptr;
    const uint64_t index = entry.r_info >> rc.sym_shift;
    // Index 0 is ELF's null symbol. The absolute section's symbol takes its place, so sym_slot is
    // filled for these entries too.
    if (index == 0) {
      rel->sym_slot = tav_abs_section->sym_slot;
    } else if (index > symbol_count) {
      _tav_report_error(tav_tr("%pB(%pA): relocation %d has invalid symbol index %ld"), file, sect,
                        static_cast<int>(i), static_cast<long>(index));
      // The error code is set but the loop goes on, so a bad index alone does not make the read
      // fail and later entries are still decoded.
      tav_set_error(tav_err_bad_input_value);
      rel->sym_slot = tav_abs_section->sym_slot;
    } else {
      // The canonical array has no entry for ELF's null symbol, hence the minus one. In a 32-bit
      // file r_info 0x502 gives index 5, which is symbols[4].
      rel->sym_slot = &symbols[index - 1];
    }
    if (!set_howto(file, rel, &entry)) return false;
    if (rel->recipe == nullptr) return refuse(tav_err_bad_input_value);
  }
  return true;
}

// Finds the one or two tables that describe the section, checks them against the file and the
// section's counts, then decodes them into a single array. A true return may still leave in_relocs
// null when there is nothing to read, so callers test it.
bool load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic,
                 const reloc_class& rc) {
  if (sect->in_relocs != nullptr) return true;
  elf_section_data* esd = elf_section_data_of(sect);
  const elf_section_header* rel_hdr = nullptr;
  const elf_section_header* rela_hdr = nullptr;
  uint64_t n_rel = 0;
  uint64_t n_rela = 0;
  if (dynamic) {
    if (sect->byte_size == 0) return true;
    // A dynamic section is itself the table, so its own header describes the entries and rela_hdr
    // stays null even when they are RELA.
    rel_hdr = &esd->own_header;
    if (rel_hdr->sh_entsize != 0 && rel_hdr->sh_entsize < rc.sizes.rel_size)
      return refuse(tav_err_bad_input_value);
    n_rel = entry_count(*rel_hdr);
  } else {
    if ((sect->sect_flags & sf_relocs) == 0 || sect->reloc_total == 0) return true;
    rel_hdr = esd->rel_data.header;
    rela_hdr = esd->rela_data.header;
    // A header with entry size 0 is dropped, so it adds nothing to the count and is never handed
    // to the reader.
    if (rel_hdr != nullptr && rel_hdr->sh_entsize != 0) n_rel = entry_count(*rel_hdr);
    else rel_hdr = nullptr;
    if (rela_hdr != nullptr && rela_hdr->sh_entsize != 0) n_rela = entry_count(*rela_hdr);
    else rela_hdr = nullptr;
    if (rel_hdr == nullptr && rela_hdr == nullptr) return refuse(tav_err_bad_input_value);
    // The array is later walked by reloc_total, so the tables must hold exactly that many: 2 REL
    // and 3 RELA entries need a total of 5.
    if (n_rel + n_rela != sect->reloc_total) return refuse(tav_err_bad_input_value);
    if (!((rel_hdr != nullptr && sect->reloc_file_offset == rel_hdr->sh_offset) ||
          (rela_hdr != nullptr && sect->reloc_file_offset == rela_hdr->sh_offset)))
      _tav_report_assertion("elfcode", 1528);
  }
  if (n_rel + n_rela == 0) return true;
  // The tables must be in the file before room is made for their entries.
  for (const elf_section_header* h : {rel_hdr, rela_hdr})
    if (h != nullptr && !elf_range_in_file(file, h->sh_offset, h->sh_size)) return false;
  // One array serves both tables: REL entries come first, and RELA entries start at relocs +
  // n_rel.
  auto* relocs = static_cast<tav_reloc_entry*>(
      tav_file_alloc_array(file, n_rel + n_rela, sizeof(tav_reloc_entry)));
  if (relocs == nullptr) return false;
  if (rel_hdr != nullptr &&
      !read_reloc_section(file, sect, rel_hdr, n_rel, relocs, symbols, dynamic, rc))
    return false;
  if (rela_hdr != nullptr &&
      !read_reloc_section(file, sect, rela_hdr, n_rela, relocs + n_rel, symbols, dynamic, rc))
    return false;
  // Set only after both tables were decoded. A failed read leaves it null, so a later call tries
  // again instead of returning half-filled entries.
  sect->in_relocs = relocs;
  return true;
}

const elf_class_sizes& class_of(const tav_file* file) {
  return *tav_elf_file_backend(file)->class_sizes;
}

// Sections that are relocation tables of the dynamic symbols.
bool is_dynamic_reloc_table(const elf_file_data* data, const tav_sect* sect) {
  const elf_section_data* esd = elf_section_data_of(sect);
  if (esd == nullptr) return false;
  const elf_section_header& h = esd->own_header;
  // The link to the dynamic symbol table is what counts; a REL or RELA table linked to another
  // symbol table is passed over.
  return h.sh_link == data->dynsymtab_index && (h.sh_type == SHT_REL || h.sh_type == SHT_RELA);
}

uint64_t dynamic_reloc_count(const tav_sect* sect) {
  return sect->byte_size == 0 ? 0 : entry_count(elf_section_data_of(sect)->own_header);
}

}  // namespace

bool _tav_elf32_read_reloc_section(tav_file* file, tav_sect* sect, const elf_section_header* hdr,
                                   uint64_t count, tav_reloc_entry* out, tav_sym** symbols,
                                   bool dynamic) {
  return read_reloc_section(file, sect, hdr, count, out, symbols, dynamic, class32);
}

bool _tav_elf64_read_reloc_section(tav_file* file, tav_sect* sect, const elf_section_header* hdr,
                                   uint64_t count, tav_reloc_entry* out, tav_sym** symbols,
                                   bool dynamic) {
  return read_reloc_section(file, sect, hdr, count, out, symbols, dynamic, class64);
}

bool _tav_elf32_load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic) {
  return load_relocs(file, sect, symbols, dynamic, class32);
}

bool _tav_elf64_load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic) {
  return load_relocs(file, sect, symbols, dynamic, class64);
}

int64_t _tav_elf_reloc_bound(tav_file*, tav_sect* sect) {
  // The count is widened before the closing null is added, so the largest 32-bit total cannot wrap
  // to 0. Three relocations need four pointers.
  return (int64_t{sect->reloc_total} + 1) * static_cast<int64_t>(sizeof(tav_reloc_entry*));
}

int64_t _tav_elf_read_section_relocs(tav_file* file, tav_sect* sect, tav_reloc_entry** relocs,
                                     tav_sym** symbols) {
  const elf_class_sizes& sizes = class_of(file);
  if (sizes.load_relocs == nullptr) return refuse_count(tav_err_not_supported);
  if (!sizes.load_relocs(file, sect, symbols, false)) return -1;
  // Loading can succeed with no array, and then the caller gets just the closing null and a count
  // of 0.
  const uint32_t count = sect->in_relocs != nullptr ? sect->reloc_total : 0;
  // The pointers lead into the section's own array, so a change made through one is seen by later
  // readers of the section.
  for (uint32_t i = 0; i < count; ++i) relocs[i] = &sect->in_relocs[i];
  relocs[count] = nullptr;
  return count;
}

int64_t _tav_elf_dynreloc_bound(tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  if (data->dynsymtab_index == 0) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  // Starts at 1 for the closing null pointer.
  uint64_t total = 1;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    if (is_dynamic_reloc_table(data, s)) total += dynamic_reloc_count(s);
  return static_cast<int64_t>(total * sizeof(tav_reloc_entry*));
}

int64_t _tav_elf_read_dynrelocs(tav_file* file, tav_reloc_entry** relocs, tav_sym** symbols) {
  const elf_file_data* data = elf_tdata(file);
  if (data->dynsymtab_index == 0) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  const elf_class_sizes& sizes = class_of(file);
  if (sizes.load_relocs == nullptr) return refuse_count(tav_err_not_supported);
  int64_t total = 0;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (!is_dynamic_reloc_table(data, s)) continue;
    if (!sizes.load_relocs(file, s, symbols, true)) return -1;
    // A table that is empty or has entry size 0 loads successfully without an array.
    if (s->in_relocs == nullptr) continue;
    // An entry of a 64-bit MIPS table reads as three relocations.
    const uint64_t count = dynamic_reloc_count(s) * sizes.relocs_per_entry;
    // `total` runs on from one table to the next, so the caller sees one list in section order.
    for (uint64_t i = 0; i < count; ++i) relocs[total++] = &s->in_relocs[i];
  }
  relocs[total] = nullptr;
  return total;
}
