/*
 * Converts between the external relocation entries of 64-bit MIPS files, which hold up to three
 * types for one place, and runs of three relocations. Two paths share one reader and one writer of
 * the raw entry: the four small converters work on internal ELF records, and the table functions
 * work on library relocations. When reading, an unused position is filled with a relocation
 * against the absolute symbol; when writing, such relocations at the same place are folded back
 * into the entry before them. The entry count and the encoder rely on the same folding rule, so
 * that the space reserved matches what is written. The class record at the end puts these
 * functions in place of the generic 64-bit ones.
 */
#include "tav/mips/mips_elf64_relocs.h"

#include "tav/elf/elf64_class_record.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_howto.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// The four type bytes keep their order in both byte orders.
mips_elf64_rel3 read_entry(const tav_file* file, const uint8_t* raw, bool rela) {
  // The symbol is a 32-bit number in the data byte order, followed by four single bytes. Reading
  // bytes 8 to 15 as one 64-bit number would mix them up in a little-endian file. The first type
  // is the last byte, at 15.
  const target_vector* t = file->target;
  return {.r_offset = t->data_read_u64(raw),
          .r_sym = static_cast<uint32_t>(t->data_read_u32(raw + 8)),
          .r_ssym = raw[12],
          .r_type3 = raw[13],
          .r_type2 = raw[14],
          .r_type = raw[15],
          .r_addend = rela ? t->data_read_u64(raw + 16) : 0};
}

// Spreads one entry over three records with the same offset, so `out` needs room for three. The
// symbol goes in the upper half of r_info: symbol 5 with type 7 gives 0x500000007. Only the first
// record gets the addend, and the third has no symbol.
void to_internal(const mips_elf64_rel3& e, elf_reloc_rec* out) {
  out[0] = {e.r_offset, uint64_t{e.r_sym} << 32 | e.r_type, e.r_addend};
  out[1] = {e.r_offset, uint64_t{e.r_ssym} << 32 | e.r_type2, 0};
  out[2] = {e.r_offset, e.r_type3, 0};
}

void write_entry(const tav_file* file, const elf_reloc_rec* in, uint8_t* raw, bool rela) {
  // The entry has room for one offset and one addend, so the three records have to share the
  // offset, and the second and third must have no addend of their own.
  if (in[0].r_offset != in[1].r_offset || in[0].r_offset != in[2].r_offset)
    _tav_report_assertion("tav/mips/mips_elf64_relocs", __LINE__);
  if (rela && (in[1].r_addend != 0 || in[2].r_addend != 0))
    _tav_report_assertion("tav/mips/mips_elf64_relocs", __LINE__);
  const target_vector* t = file->target;
  t->data_write_64(in[0].r_offset, raw);
  t->data_write_32(in[0].r_info >> 32, raw + 8);
  // The second relocation holds the special symbol where its symbol goes.
  raw[12] = static_cast<uint8_t>(in[1].r_info >> 32);
  raw[13] = static_cast<uint8_t>(in[2].r_info);
  raw[14] = static_cast<uint8_t>(in[1].r_info);
  raw[15] = static_cast<uint8_t>(in[0].r_info);
  if (rela) t->data_write_64(in[0].r_addend, raw + 16);
}

}  // namespace

void mips_elf64_rel_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out) {
  to_internal(read_entry(file, raw, false), out);
}

void mips_elf64_rela_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out) {
  to_internal(read_entry(file, raw, true), out);
}

void mips_elf64_internal3_to_rel(tav_file* file, const elf_reloc_rec* in, uint8_t* raw) {
  write_entry(file, in, raw, false);
}

void mips_elf64_internal3_to_rela(tav_file* file, const elf_reloc_rec* in, uint8_t* raw) {
  write_entry(file, in, raw, true);
}

namespace {

// Types whose relocation has no symbol of its own.
bool symbolless_type(uint32_t type) {
  return type == R_MIPS_NONE || type == R_MIPS_LITERAL || type == R_MIPS_INSERT_A ||
         type == R_MIPS_INSERT_B || type == R_MIPS_DELETE;
}

tav_sym** symbol_slot(tav_file* file, tav_sect* section, uint64_t number, uint64_t index,
                      tav_sym** symbols, uint64_t symbol_count) {
  // Index 0 means no symbol, which the library expresses as the absolute symbol.
  if (index == 0) return tav_abs_section->sym_slot;
  // An index equal to symbol_count is still valid, because the array leaves out the null symbol
  // and index 1 is symbols[0]. A larger one is reported and sets the error, but the absolute
  // symbol stands in for it and reading goes on.
  if (index > symbol_count) {
    _tav_report_error(tav_tr("%pB(%pA): relocation %I64u has invalid symbol index %ld"), file,
                      section, number, static_cast<long>(index));
    tav_set_error(tav_err_bad_input_value);
    return tav_abs_section->sym_slot;
  }
  tav_sym** slot = &symbols[index - 1];
  // A section symbol is replaced by the slot of its section's own symbol, so relocations against a
  // section share one slot.
  const tav_sym* sym = *slot;
  if (sym != nullptr && (sym->sym_flags & symf_section) != 0 && sym->home_section != nullptr &&
      sym->home_section->sym_slot != nullptr)
    return sym->home_section->sym_slot;
  return slot;
}

// Recognises the relocations that carry no symbol, as the reader makes them for unused positions.
// The writers use this to decide what may join the entry before it.
bool absolute_zero(const tav_reloc_entry* r) {
  const tav_sym* sym = r->sym_slot != nullptr ? *r->sym_slot : nullptr;
  return sym != nullptr && sym->home_section == tav_abs_section && sym->sym_value == 0;
}

}  // namespace

bool mips_elf64_relocs_from_table(tav_file* file, tav_sect* section, const uint8_t* table,
                                  uint64_t count, uint32_t entry_size, tav_sym** symbols,
                                  uint64_t symbol_count, bool dynamic, tav_reloc_entry* out) {
  // Any other size would read past the entries.
  if (entry_size != 16 && entry_size != 24) {
    _tav_report_assertion("tav/mips/mips_elf64_relocs", __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  bool rela = entry_size == 24;
  bool linked_image = (file->file_flags & (ff_executable | ff_dynamic)) != 0;
  for (uint64_t n = 0; n < count; ++n) {
    mips_elf64_rel3 e = read_entry(file, table + n * entry_size, rela);
    const uint8_t types[3] = {e.r_type, e.r_type2, e.r_type3};
    // Counts the types that need a symbol, since the entry has only two to give: the first such
    // type takes r_sym and the second the special symbol. If the first type is R_MIPS_NONE, r_sym
    // is still free for the second type.
    int symbols_taken = 0;
    for (int i = 0; i < 3; ++i) {
      tav_reloc_entry& r = out[3 * n + i];
      if (symbolless_type(types[i])) {
        r.sym_slot = tav_abs_section->sym_slot;
      } else if (symbols_taken++ == 0) {
        r.sym_slot = symbol_slot(file, section, n, e.r_sym, symbols, symbol_count);
      } else {
        // The library has no special symbols (the GP values, the place) to
        // relocate against; taking none would relocate the field wrongly.
        if (symbols_taken == 2 && e.r_ssym != 0) {
          _tav_report_error(tav_tr("%pB(%pA): relocation %I64u has unsupported special symbol %u"),
                            file, section, n, static_cast<unsigned>(e.r_ssym));
          tav_set_error(tav_err_bad_input_value);
          return false;
        }
        r.sym_slot = tav_abs_section->sym_slot;
      }
      // In a linked file r_offset is an address, while the library counts from the start of the
      // section: 0x10020 in a section at 0x10000 becomes 0x20. Dynamic relocations keep the
      // address.
      r.site = e.r_offset - (linked_image && !dynamic ? section->vaddr : 0);
      r.addend_value = i == 0 ? e.r_addend : 0;
      r.recipe = mips_elf64_howto_for_type(file, types[i], rela);
      if (r.recipe == nullptr) return false;
    }
  }
  return true;
}

// Counts the entries that mips_elf64_encode_relocs will write, so both loops have to group alike.
// If relocations lie at 0, 0, 0 and 8 and the second and third have no symbol, the result is 2.
// One with a symbol of its own starts a new entry even at the same place.
uint64_t mips_elf64_output_entry_count(tav_reloc_entry* const* relocs, uint32_t count) {
  uint64_t entries = 0;
  for (uint32_t i = 0; i < count; ++entries) {
    uint32_t start = i++;
    for (int taken = 0; taken < 2 && i < count && relocs[i]->site == relocs[start]->site &&
                        absolute_zero(relocs[i]);
         ++taken)
      ++i;
  }
  return entries;
}

// Writes the entries one after another; `out` needs room for as many as
// mips_elf64_output_entry_count returns for the same relocations.
bool mips_elf64_encode_relocs(tav_file* output, tav_sect* section, tav_reloc_entry* const* relocs,
                              uint32_t count, uint32_t entry_size, uint8_t* out,
                              mips_output_symbol_index symbol_index) {
  bool rela = entry_size != 16;
  bool linked_image = (output->file_flags & (ff_executable | ff_dynamic)) != 0;
  tav_sym* last_sym = nullptr;
  uint64_t last_index = 0;
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++n) {
    const tav_reloc_entry* first = relocs[i++];
    elf_reloc_rec three[3] = {};
    uint64_t place = first->site + (linked_image ? section->vaddr : 0);
    uint64_t sym_index = 0;
    tav_sym* sym = first->sym_slot != nullptr ? *first->sym_slot : nullptr;
    if (!absolute_zero(first)) {
      // Remembers the last symbol looked up, so a run of relocations against one symbol asks for
      // its index once. The null test forces a lookup while nothing is remembered yet.
      if (sym != last_sym || last_sym == nullptr) {
        int64_t index = symbol_index(output, first->sym_slot);
        if (index < 0) return false;
        last_sym = sym;
        last_index = static_cast<uint64_t>(index);
      }
      sym_index = last_index;
    }
    three[0] = {place, sym_index << 32 | first->recipe->type_code, first->addend_value};
    // The offset is set even in the records that stay unused, because write_entry expects all
    // three to agree. Their type remains 0.
    three[1].r_offset = three[2].r_offset = place;
    // Takes up to two following relocations into the entry; only their types are added, as they
    // have no symbol.
    for (int taken = 1; taken < 3 && i < count && relocs[i]->site == first->site &&
                        absolute_zero(relocs[i]);
         ++taken)
      three[taken].r_info = relocs[i++]->recipe->type_code;
    write_entry(output, three, out + n * entry_size, rela);
  }
  return true;
}

// One external entry of the 64-bit MIPS form holds three relocations; its
// relocation converters belong to the MIPS back end.
constinit const elf_class_sizes elf64_mips_class_sizes = [] {
  // Starts from the generic 64-bit record and changes only what differs for MIPS. The result is a
  // compile-time constant, so it is ready before any dynamic initialisation runs.
  elf_class_sizes c = elf64_class_record;
  c.relocs_per_entry = 3;
  c.write_relocs = mips_elf64_emit_reloc_section;
  c.load_relocs = mips_elf64_load_relocs;
  c.rel_in = mips_elf64_rel_to_internal3;
  c.rel_out = mips_elf64_internal3_to_rel;
  c.rela_in = mips_elf64_rela_to_internal3;
  c.rela_out = mips_elf64_internal3_to_rela;
  return c;
}();
