// Reading an input section's relocations into internal form, with their
// symbol indexes checked, and the relocation scan of one input that the
// linker core runs before sections are mapped.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Decodes an input section's REL and RELA entries into one array of internal relocations, and runs
// the back end's scan over the eligible sections of an input. Loading counts the entries of both
// headers, takes or allocates buffers, then reads and checks one header after the other. The array
// may stay cached on the section, and later loads return it, so callers give arrays back through
// elf_link_free_section_relocs, which spares a cached one. After the caches are dropped, no
// pointer into them may be used.
uint64_t entry_count(const elf_section_header* hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

uint64_t header_size(const elf_section_header* hdr) { return hdr != nullptr ? hdr->sh_size : 0; }

// Reads the entries of one relocation header into `out`, `per_entry`
// internal relocations for each.
bool read_header(tav_file* file, tav_sect* sect, const elf_section_header* hdr, uint8_t* raw,
                 elf_reloc_rec* out) {
  const elf_class_sizes* sizes = tav_elf_file_backend(file)->class_sizes;
  void (*decode)(tav_file*, const uint8_t*, elf_reloc_rec*);
  // The entry size picks the decoder, whichever of the section's two headers this is; a size that
  // is neither fails before any read.
  if (hdr->sh_entsize == sizes->rel_size) {
    decode = sizes->rel_in;
  } else if (hdr->sh_entsize == sizes->rela_size) {
    decode = sizes->rela_in;
  } else {
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  if (!elf_read_at(file, hdr->sh_offset, raw, hdr->sh_size)) return false;
  const elf_file_data* data = elf_tdata(file);
  const uint64_t symbols = data->symtab_hdr.sh_size / sizes->sym_size;
  // The symbol index sits above the type in r_info: in a 32-bit file 0x502 >> 8 gives symbol 5.
  const uint32_t shift = sizes->arch_bits == 64 ? 32 : 8;
  const uint32_t per_entry = sizes->relocs_per_entry;
  const uint64_t count = entry_count(hdr);
  const uint64_t entry_size = hdr->sh_entsize;
  for (uint64_t i = 0; i < count; ++i) decode(file, raw + i * entry_size, out + i * per_entry);
  if (symbols == 0) {
    for (uint64_t i = 0; i < count; ++i) {
      const elf_reloc_rec* rel = out + i * per_entry;
      uint64_t index = rel->r_info >> shift;
      // Index 0 names no symbol, so it is valid even without a symbol table.
      if (index == 0) continue;
      _tav_report_error(tav_tr("%pB: non-zero symbol index (%#I64x) for offset %#I64x in section "
                               "`%pA' when the object file has no symbol table"),
                        file, index, rel->r_offset, sect);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    return true;
  }
  // The further internal relocations of an entry carry its special symbol
  // where the index goes, and the relocation walk reads that as one: it must
  // name an entry of the table too.
  const elf_reloc_rec* end = out + count * per_entry;
  for (const elf_reloc_rec* r = out; r < end; ++r) {
    uint64_t index = r->r_info >> shift;
    if (index < symbols) continue;
    // Rounds down to the first record of the entry, whose offset the message reports: with 3 per
    // entry, a bad record 7 gives 7 / 3 * 3 = 6.
    const elf_reloc_rec* rel = out + static_cast<uint64_t>(r - out) / per_entry * per_entry;
    _tav_report_error(tav_tr("%pB: bad reloc symbol index (%#I64x >= %#lx) for offset %#I64x in "
                             "section `%pA'"),
                      file, index, static_cast<unsigned long>(symbols), rel->r_offset, sect);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  return true;
}

}  // namespace

uint64_t elf_link_internal_reloc_count(tav_file* file, tav_sect* sect) {
  const elf_section_data* esd = elf_section_data_of(sect);
  if (esd == nullptr) return 0;
  uint64_t per_entry = tav_elf_file_backend(file)->class_sizes->relocs_per_entry;
  // A missing header or a zero entry size counts as 0. With 3 records per entry, 4 REL and 2 RELA
  // entries give 18.
  return (entry_count(esd->rel_data.header) + entry_count(esd->rela_data.header)) * per_entry;
}

elf_reloc_rec* elf_link_load_section_relocs(tav_file* file, tav_sect* sect, uint8_t* external,
                                            elf_reloc_rec* internal, bool keep) {
  elf_section_data* esd = elf_section_data_of(sect);
  if (esd == nullptr) return nullptr;
  // The cache wins even when the caller passed `internal`, which then stays unfilled; callers must
  // use the returned pointer.
  if (esd->cached_relocs != nullptr) return esd->cached_relocs;
  uint64_t count = elf_link_internal_reloc_count(file, sect);
  if (count == 0 || sect->reloc_total == 0) return nullptr;

  elf_reloc_rec* made_internal = nullptr;
  if (internal == nullptr) {
    // A kept array goes into the file's arena because the section will cache it; otherwise it is a
    // heap block that the caller must release.
    made_internal =
        static_cast<elf_reloc_rec*>(keep ? tav_file_alloc_array(file, count, sizeof(elf_reloc_rec))
                                         : tav_checked_malloc_array(count, sizeof(elf_reloc_rec)));
    if (made_internal == nullptr) return nullptr;
    internal = made_internal;
  }
  const elf_section_header* rel = esd->rel_data.header;
  const elf_section_header* rela = esd->rela_data.header;
  uint8_t* made_external = nullptr;
  if (external == nullptr) {
    made_external = static_cast<uint8_t*>(tav_checked_malloc(header_size(rel) + header_size(rela)));
    if (made_external == nullptr && header_size(rel) + header_size(rela) != 0) {
      if (!keep) std::free(made_internal);
      return nullptr;
    }
    external = made_external;
  }

  uint64_t per_entry = tav_elf_file_backend(file)->class_sizes->relocs_per_entry;
  // Both headers are read to the start of `external`, since the REL bytes are already decoded when
  // the RELA bytes replace them. The internal records do follow each other: after 4 REL entries of
  // 3 records, RELA starts at internal[12].
  bool ok = (rel == nullptr || read_header(file, sect, rel, external, internal)) &&
            (rela == nullptr ||
             read_header(file, sect, rela, external, internal + entry_count(rel) * per_entry));
  std::free(made_external);
  if (!ok) {
    // Only a block allocated here is released, by the means that matches its origin; a caller's
    // buffer stays with the caller.
    if (made_internal != nullptr) {
      if (keep)
        tav_file_release_to(file, made_internal);
      else
        std::free(made_internal);
    }
    return nullptr;
  }
  // Set only after both headers passed their checks, so a failed load is never cached. A buffer
  // supplied by the caller is cached too and must outlive that use.
  if (keep) esd->cached_relocs = internal;
  return internal;
}

void elf_link_free_section_relocs(tav_sect* sect, elf_reloc_rec* relocs) {
  const elf_section_data* esd = elf_section_data_of(sect);
  // The pointer comparison decides ownership, so this must run before the cache is dropped:
  // afterwards a formerly cached arena block would no longer match and would reach std::free.
  if (relocs != nullptr && (esd == nullptr || esd->cached_relocs != relocs)) std::free(relocs);
}

void elf_link_drop_cached_relocs(tav_file* input) {
  std::vector<void*> dropped;
  for (tav_sect* sect = input->first_section; sect != nullptr; sect = sect->next_sect) {
    elf_section_data* esd = elf_section_data_of(sect);
    if (esd == nullptr || esd->cached_relocs == nullptr || esd->relocs_edited ||
        sect->info_kind != sect_info_ordinary)
      continue;
    // The pointer is cleared as the block is collected, so no section still refers to it when the
    // whole batch is freed.
    dropped.push_back(esd->cached_relocs);
    esd->cached_relocs = nullptr;
  }
  tav_file_free_blocks(input, dropped);
}

bool elf_link_scan_all_relocs(tav_file* input, link_context* info) {
  // Inputs that need no scan, here and in the tests below, count as success; false is left for a
  // failed load or a failed scan.
  if ((input->file_flags & ff_dynamic) != 0) return true;
  elf_link_sym_table* table = elf_link_table_of(info);
  const elf_backend_hooks* out_backend = elf_link_output_backend(info);
  const elf_backend_hooks* in_backend = tav_elf_file_backend(input);
  if (table == nullptr || out_backend == nullptr || out_backend->scan_relocs == nullptr ||
      in_backend == nullptr)
    return true;
  if (tav_elf_file_data(input) == nullptr || elf_tdata(input)->file_data_id != table->file_data_id)
    return true;
  // An input back end without its own compatibility test gets the default one. Incompatible
  // relocations are skipped, since the output's back end does the scanning.
  bool (*compatible)(const target_vector*, const target_vector*) =
      in_backend->relocs_compatible != nullptr ? in_backend->relocs_compatible
                                               : elf_link_same_reloc_hook;
  if (!compatible(input->target, info->output_file->target)) return true;

  bool strip_debug = info->strip == strip_mode::debugging || info->strip == strip_mode::all;
  for (tav_sect* sect = input->first_section; sect != nullptr; sect = sect->next_sect) {
    if ((sect->sect_flags & sf_relocs) == 0 || (sect->sect_flags & sf_exclude) != 0 ||
        sect->reloc_total == 0 || ((sect->sect_flags & sf_debugging) != 0 && strip_debug) ||
        sect->out_section == tav_abs_section)
      continue;
    elf_reloc_rec* relocs =
        elf_link_load_section_relocs(input, sect, nullptr, nullptr, info->keep_memory);
    // Sections with a zero relocation count were skipped above, so null is taken as a failure
    // here.
    if (relocs == nullptr) return false;
    bool ok = out_backend->scan_relocs(input, info, sect, relocs);
    // Released before the result is tested, so a failed scan does not leak a heap array.
    elf_link_free_section_relocs(sect, relocs);
    if (!ok) return false;
  }
  return true;
}
