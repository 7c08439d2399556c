/*
 * Writes the dynamic relocations of MIPS outputs, sorts them and computes GOT offsets for global
 * symbols. The relocation scan reserves the space beforehand; creation then takes the next slot,
 * counted by the section's `reloc_total`, and fails the link when no reserved slot is left.
 * Sorting relies on that same count, so it belongs after the last relocation is created. Entry
 * size and encoding follow the output's class, and VxWorks outputs get RELA entries where the
 * others get REL.
 */
#include "tav/mips/mips_dyn_relocs.h"

#include <algorithm>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// All three must be set for a relocation to count as one against read-only loaded contents.
constexpr uint32_t read_only_flags = sf_alloc | sf_load | sf_read_only;
constexpr uint64_t compact_rel_header_bytes = 24;
constexpr uint64_t compact_rel_entry_bytes = 12;

bool is_elf64(const tav_file* output) { return tav_file_class_bits(output) == 64; }

const elf_class_sizes* sizes_of(const tav_file* output) {
  return tav_elf_file_backend(output)->class_sizes;
}

// A section without an output section counts as address 0.
uint64_t output_address(const tav_sect* sect) {
  return sect->out_section != nullptr ? sect->out_section->vaddr + sect->out_offset : 0;
}

// The symbol index and type share `r_info`: in 32-bit files 0x503 is symbol 5, type 3, while
// 64-bit files split it at bit 32. The 64-bit form applies to the first record of a decoded
// triple.
uint32_t type_of(const elf_reloc_rec& rel, bool elf64) {
  return static_cast<uint32_t>(elf64 ? rel.r_info & 0xffffffff : rel.r_info & 0xff);
}
uint64_t symbol_of(const elf_reloc_rec& rel, bool elf64) {
  return elf64 ? rel.r_info >> 32 : rel.r_info >> 8;
}

// One REL entry, or the three-relocation entry of 64-bit outputs with
// `second` as its second type.
void encode_rel(tav_file* output, uint64_t offset, uint64_t index, uint32_t type, uint32_t second,
                uint8_t* raw) {
  const elf_class_sizes* sizes = sizes_of(output);
  // The 64-bit encoder reads three records and packs them into one entry, so it must be handed an
  // array of three. They share one offset, and the symbol belongs to the first. `raw` needs room
  // for one `rel_size` entry in either class.
  if (is_elf64(output)) {
    const elf_reloc_rec three[3] = {{offset, index << 32 | type, 0},
                                    {offset, second, 0},
                                    {offset, R_MIPS_NONE, 0}};
    sizes->rel_out(output, three, raw);
  } else {
    const elf_reloc_rec one{offset, index << 8 | type, 0};
    sizes->rel_out(output, &one, raw);
  }
}

// The dynamic symbol index a relocation against a local target uses.
bool local_target_index(link_context* info, tav_file* output, tav_sect* target, uint64_t* index) {
  *index = 0;
  if (target == tav_abs_section) return true;
  if (target == nullptr || target->holder_file == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  const tav_sect* out = target->out_section;
  const elf_section_data* data = out != nullptr ? elf_section_data_of(out) : nullptr;
  // A section without a dynamic index of its own falls back to the section chosen for text, or
  // failing that for data. The search runs, and having no candidate is fatal, even when the index
  // then stays 0 because the output does not follow the IRIX conventions.
  int64_t dyn = data != nullptr ? data->dyn_index : 0;
  if (dyn == 0) {
    const elf_link_sym_table* table = elf_link_table_of(info);
    const tav_sect* chosen = table->text_index_section != nullptr ? table->text_index_section
                                                                  : table->data_index_section;
    const elf_section_data* cd = chosen != nullptr ? elf_section_data_of(chosen) : nullptr;
    dyn = cd != nullptr ? cd->dyn_index : 0;
    if (dyn == 0)
      _tav_fatal_internal_error(__FILE__, __LINE__, "mips_elf_create_dynamic_relocation");
  }
  // Only the IRIX conventions make these relocations section-relative.
  if (mips_irix_level(output) != 0) *index = static_cast<uint64_t>(dyn);
  return true;
}

// A dynamic relocation that cannot be made fails the link: relocation
// skips it, and the dynamic linker would never be told of the field.
bool refuse(link_context* info, const char* message, const elf_reloc_rec* rel,
            const mips_link_sym* sym, const tav_sect* target_sect, tav_sect* input_sect) {
  const char* name = sym != nullptr ? elf_link_sym_name(&sym->elf)
                     : target_sect != nullptr ? target_sect->sect_name
                                              : "";
  info->notify_ops->report_error(message, input_sect->holder_file, input_sect, rel->r_offset,
                                 name);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// One that the relocation scan did not count: the scan of its input
// failed, or never ran for an input the link refused.
bool uncounted(link_context* info, const elf_reloc_rec* rel, const mips_link_sym* sym,
               const tav_sect* target_sect, tav_sect* input_sect) {
  return refuse(info, tav_tr("%X%H: no dynamic relocation was reserved for `%s'\n"), rel, sym,
                target_sect, input_sect);
}

// Subtracting after the first comparison avoids the overflow that `offset + bytes` could have.
// With 16 bytes in the section, 8 at offset 8 fit, but 8 at offset 12 do not, as 4 are left. A
// section without contents has no room at all.
bool room_left(const tav_sect* sect, uint64_t offset, uint64_t bytes) {
  return sect->mem_contents != nullptr && offset <= sect->byte_size &&
         bytes <= sect->byte_size - offset;
}

}  // namespace

bool mips_elf_room_in(tav_file* output, tav_sect* sect, uint64_t offset, uint64_t bytes) {
  if (room_left(sect, offset, bytes)) return true;
  _tav_report_error(tav_tr("%pB: no room in `%pA' for %I64u bytes at offset %I64u"), output, sect,
                    bytes, offset);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// Writes the slot the caller names and leaves `reloc_total` alone, so numbering is the caller's
// task.
bool mips_elf_output_dynamic_reloc(tav_file* output, tav_sect* sect, uint64_t entry,
                                   uint64_t dyn_index, uint32_t type, uint64_t offset) {
  const uint64_t size = sizes_of(output)->rel_size;
  // The division guards the product `entry * size`, which could otherwise wrap to an offset inside
  // the section.
  if (entry > UINT64_MAX / size || !mips_elf_room_in(output, sect, entry * size, size))
    return false;
  encode_rel(output, offset, dyn_index, type, R_MIPS_NONE, sect->mem_contents + entry * size);
  return true;
}

// Turns a relocation of the input into one for the dynamic linker. `*addend` is in and out: REL
// entries have no addend field, so the caller must store the updated value in the relocated field.
// Room in both tables is checked before either is written, so a refusal leaves no half-made entry.
// True can also mean that no entry was needed.
bool mips_elf_create_dynamic_relocation(tav_file* output, link_context* info,
                                        const elf_reloc_rec* rel, mips_link_sym* sym,
                                        tav_sect* target_sect, uint64_t value, uint64_t* addend,
                                        tav_sect* input_sect) {
  mips_link_sym_table* table = mips_link_table_of(info);
  tav_sect* sreloc = mips_elf_rel_dyn_section(info, false);
  if (table == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (sreloc == nullptr) return uncounted(info, rel, sym, target_sect, input_sect);
  const bool elf64 = is_elf64(output);
  const bool vxworks = table->vxworks;
  const elf_class_sizes* sizes = sizes_of(output);
  const uint64_t entry_bytes = vxworks ? sizes->rela_size : sizes->rel_size;
  // A table that is full did not count this relocation: the link fails, as
  // when it has no table, rather than leave the field to a dynamic linker
  // that is never told of it.
  const uint64_t slot = sreloc->reloc_total;
  if (slot > UINT64_MAX / entry_bytes || !room_left(sreloc, slot * entry_bytes, entry_bytes))
    return uncounted(info, rel, sym, target_sect, input_sect);

  // Edited sections (.eh_frame, .stab, constructor lists copied backwards)
  // move their fields; the three relocations of a 64-bit entry share one
  // offset.
  const uint64_t offset = _tav_elf_input_offset_in_output(output, info, input_sect, rel->r_offset);
  // The two highest values are signals, not offsets. This one means the field is no longer in the
  // output, so no slot is used.
  if (offset == ~uint64_t{0}) return true;
  // Here the field stays but needs no dynamic relocation, so the value is added at link time.
  if (offset == ~uint64_t{0} - 1) {
    *addend += value;
    return true;
  }

  const int irix = mips_irix_level(output);
  uint64_t index = 0;
  bool defined = true;
  if (sym != nullptr && !elf_link_resolves_locally(&sym->elf, info, false)) {
    // Counting its dynamic relocations gave the symbol its GOT entry.
    if (!vxworks && mips_sym_got_area(sym) == mips_got_area::none)
      return uncounted(info, rel, sym, target_sect, input_sect);
    index = static_cast<uint64_t>(static_cast<int64_t>(sym->elf.dyn_index));
    // For a symbol that may be bound elsewhere, the value counts as known just under the IRIX
    // conventions and when an input object defines it. Otherwise the dynamic linker supplies it,
    // and adding it here would count it twice.
    defined = irix != 0 && sym->elf.def_by_object;
  } else if (!local_target_index(info, output, target_sect, &index)) {
    return refuse(info, tav_tr("%X%H: dynamic relocation against `%s', which is in no section\n"),
                  rel, sym, target_sect, input_sect);
  }
  const uint32_t type = type_of(*rel, elf64);
  // For a local target at 0x4000 with addend 8, an R_MIPS_32 field gets 0x4008; for a symbol left
  // to the dynamic linker it stays 8. An input R_MIPS_REL32 keeps its addend unchanged.
  if (defined && type != R_MIPS_REL32) *addend += value;

  tav_sect* compact = irix == 1
                         ? tav_find_linker_made_section(table->elf.dyn_holder, ".compact_rel")
                         : nullptr;
  // The header comes first, so with two entries already written the next goes to 24 + 2 * 12 = 48.
  const uint64_t compact_at =
      compact != nullptr
          ? compact_rel_header_bytes + compact_rel_entry_bytes * compact->reloc_total
          : 0;
  if (compact != nullptr && !room_left(compact, compact_at, compact_rel_entry_bytes))
    return uncounted(info, rel, sym, target_sect, input_sect);

  // Offset 0x10 of an input placed 0x200 into an output section at 0x400000 gives 0x400210.
  const uint64_t place = offset + output_address(input_sect);
  uint8_t* raw = sreloc->mem_contents + slot * entry_bytes;
  if (vxworks) {
    const elf_reloc_rec rela{place, index << 8 | R_MIPS_32, *addend};
    sizes->rela_out(output, &rela, raw);
  } else {
    // The second type makes the 64-bit entry act on a 64-bit field; 32-bit entries have no second
    // type.
    encode_rel(output, place, index, R_MIPS_REL32, elf64 ? R_MIPS_64 : R_MIPS_NONE, raw);
  }
  ++sreloc->reloc_total;

  if (input_sect->out_section != nullptr) {
    elf_section_data* out = elf_section_data_of(input_sect->out_section);
    // The dynamic linker will store into this section, so its header must say it is writable.
    if (out != nullptr) out->own_header.sh_flags |= SHF_WRITE;
  }

  if (compact != nullptr) {
    const target_vector* t = output->target;
    uint8_t* p = compact->mem_contents + compact_at;
    // Three 32-bit words: a tag that depends on the input type, then the low halves of the addend
    // and the address.
    t->data_write_32(type == R_MIPS_REL32 ? 0xd0000000 : 0xd8000000, p);
    t->data_write_32(*addend & 0xffffffff, p + 4);
    t->data_write_32(place & 0xffffffff, p + 8);
    ++compact->reloc_total;
  }

  // Tells the dynamic linker that it must make read-only pages writable while relocating.
  if ((input_sect->sect_flags & read_only_flags) == read_only_flags) info->dt_flags |= df_textrel;
  return true;
}

// Must use the same IRIX level test as the creation above, or entries would be written without
// space. It adds entry bytes alone, not the 24 of the header.
void mips_elf_reserve_compact_rels(tav_file* output, link_context* info, uint64_t n) {
  if (mips_irix_level(output) == 1)
    mips_link_table_of(info)->compact_rel_bytes += n * compact_rel_entry_bytes;
}

// ---------------------------------------------------------------------------
// The order of `.rel.dyn`.

int mips_elf_order_dynrel(const elf_reloc_rec& a, const elf_reloc_rec& b, bool elf64) {
  // Symbol index first, then offset. The type is not compared, so entries differing in type alone
  // are equal here and the stable sort keeps their order.
  const uint64_t sa = symbol_of(a, elf64);
  const uint64_t sb = symbol_of(b, elf64);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (a.r_offset != b.r_offset) return a.r_offset < b.r_offset ? -1 : 1;
  return 0;
}

// Sorts from the second entry on; the first keeps its place. With a count of 2 or less there is at
// most one entry to sort.
bool mips_elf_sort_dynamic_relocs(tav_file* output, tav_sect* sect) {
  const elf_class_sizes* sizes = sizes_of(output);
  const uint64_t size = sizes->rel_size;
  const uint64_t count = sect->reloc_total;
  if (count <= 2) return true;
  if (count > sect->byte_size / size || sect->mem_contents == nullptr)
    return mips_elf_room_in(output, sect, 0, count * size);
  const bool elf64 = is_elf64(output);
  struct decoded {
    elf_reloc_rec first;
    uint64_t position;
  };
  std::vector<decoded> entries;
  entries.reserve(count - 1);
  for (uint64_t i = 1; i < count; ++i) {
    // The 64-bit decoder fills three records, so the array is needed even though the first alone
    // carries the symbol and offset to sort by.
    elf_reloc_rec three[3];
    sizes->rel_in(output, sect->mem_contents + i * size, three);
    entries.push_back({three[0], i});
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const decoded& a, const decoded& b) {
    return mips_elf_order_dynrel(a.first, b.first, elf64) < 0;
  });
  // Entries are copied back from a snapshot, since moving them in place would overwrite ones not
  // yet moved. The snapshot starts at entry 1, hence `position - 1`: if entry 3 sorts first, its
  // bytes come from `2 * size` and go to slot 1.
  std::vector<uint8_t> copy(sect->mem_contents + size, sect->mem_contents + count * size);
  for (uint64_t i = 0; i < entries.size(); ++i)
    std::copy_n(copy.data() + (entries[i].position - 1) * size, size,
                sect->mem_contents + (i + 1) * size);
  return true;
}

// ---------------------------------------------------------------------------
// GOT indexes.

uint64_t mips_elf_primary_global_got_index(tav_file* output, link_context* info,
                                           mips_link_sym* sym) {
  // The result is a byte offset into the GOT, not an entry number. It relies on global GOT entries
  // following the local ones in dynamic symbol order. With the first such symbol at index 10, 5
  // local entries of 4 bytes and a symbol at 12, it is (12 - 10 + 5) * 4 = 28.
  mips_link_sym_table* table = mips_link_table_of(info);
  // Without a first global symbol the base is 0, and without a GOT record the local count is 0.
  const int64_t first =
      table->first_global_got_sym != nullptr ? table->first_global_got_sym->elf.dyn_index : 0;
  const mips_got_record* g = mips_elf_tdata(output)->got;
  const int64_t local = g != nullptr ? g->local_count : 0;
  if (sym->elf.dyn_index < first) _tav_report_assertion(__FILE__, __LINE__);
  const uint64_t index =
      static_cast<uint64_t>(sym->elf.dyn_index - first + local) * mips_got_entry_size(output);
  const tav_sect* got = table->elf.got_section;
  if (got == nullptr || index >= got->byte_size) _tav_report_assertion(__FILE__, __LINE__);
  return index;
}
