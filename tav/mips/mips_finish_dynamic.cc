/*
 * Fills in the dynamic-linking parts of a MIPS ELF output once addresses are known: PLT code, lazy
 * stubs, GOT words, dynamic relocations and `.dynamic` values. One entry point finishes a single
 * dynamic symbol, the other the sections as a whole, and both take their state from the link's
 * MIPS symbol table. For a symbol, the PLT or stub step may change its value, the GOT step copies
 * that value, and the marks come last. For the sections, `.dynamic` is compacted first, and the
 * relocation size and sort wait until the secondary GOTs have added their relocations.
 */
#include "tav/mips/mips_finish_dynamic.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "support/open_hash.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/mips/mips_dyn_relocs.h"
#include "tav/mips/mips_dynamic_sections.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_got_access.h"
#include "tav/mips/mips_plt.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/mips/mips_vxworks.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr uint8_t global_section_info = 0x13;  // global binding, section type
// The low two bits of st_other hold the visibility; 3 is STV_PROTECTED.
constexpr uint8_t protected_other = 0x03;

// A missing or unplaced section gives 0 instead of an error, so callers that need a real address
// must check the section first.
uint64_t out_address(const tav_sect* sect) {
  if (sect == nullptr || sect->out_section == nullptr) return 0;
  return sect->out_section->vaddr + sect->out_offset;
}

// The symbol must be defined in a section: def_value is only an offset there, and def_section is
// read without a check on the symbol's kind.
uint64_t sym_address(const mips_link_sym* s) {
  return out_address(s->elf.root.def_section) + s->elf.root.def_value;
}

bool is_elf64(const tav_file* output) { return tav_file_class_bits(output) == 64; }
uint32_t e_flags_of(const tav_file* output) { return elf_tdata(output)->ehdr.e_flags; }
bool micromips_output(const tav_file* output) {
  return (e_flags_of(output) & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
}

// The room check comes before the store, so code that does not fit leaves the section untouched
// and the caller gets false.
bool store_code(tav_file* output, tav_sect* sect, uint64_t offset, const mips_code& code) {
  if (!mips_elf_room_in(output, sect, offset, code.bytes())) return false;
  mips_code_store(output, code, sect->mem_contents + offset);
  return true;
}

// A `.got.plt` or `.plt` address that 64-bit PLT code cannot reach.
bool outside_32_bits(uint64_t address) {
  // The sum wraps at 64 bits, so one compare accepts both sign-extended halves. 0x7fff7fff gives
  // 0xffffffff and passes, 0x7fff8000 gives 0x100000000 and fails, and 0xffffffff7fff8000 wraps to
  // 0 and passes. The extra 0x8000 allows for the carry a signed low half takes from the high
  // half.
  return address + 0x80008000 > 0xffffffff;
}

// The message is reported here in full, so the error code is set to none and only the false result
// tells the caller to stop.
bool range_failure(const char* format, tav_file* output, tav_sect* sect, uint64_t value) {
  _tav_report_error(tav_tr(format), output, sect != nullptr ? sect->out_section : nullptr, value);
  tav_set_error(tav_err_none);
  return false;
}

bool addiupc_failure(tav_file* output, tav_sect* gotplt, int64_t offset, tav_sect* plt) {
  _tav_report_error(tav_tr("%pB: `%pA' offset of %I64d from `%pA' beyond the range of ADDIUPC"),
                    output, gotplt->out_section, offset, plt->out_section);
  tav_set_error(tav_err_none);
  return false;
}

// The offset from a microMIPS ADDIUPC at `pc` to `target`.
int64_t addiupc_offset(uint64_t target, uint64_t pc) {
  // ADDIUPC adds a multiple of four to the program counter with its low two bits cleared, so the
  // target must be word aligned. A target of 0x10010 seen from 0x10006 is counted from 0x10004 and
  // gives 12.
  if ((target & 3) != 0) _tav_report_assertion(__FILE__, __LINE__);
  return static_cast<int64_t>(target - (pc & ~uint64_t{3}));
}

// ---------------------------------------------------------------------------
// One dynamic symbol.

bool finish_plt_entry(tav_file* output, mips_link_sym_table* table,
                      mips_link_sym* s, const mips_plt_rec* rec, elf_symbol_rec* sym) {
  // Works in the order slot, code, relocation, symbol. A record may ask for a standard entry, a
  // compressed one or both; the two share one `.got.plt` slot and one relocation.
  tav_sect* plt = table->elf.plt_section;
  tav_sect* gotplt = table->elf.got_plt_section;
  tav_sect* relplt = table->elf.rel_plt_section;
  if (!table->plt_copy_mode || s->elf.dyn_index == -1 || rec->gotplt_index == mips_plt_none)
    _tav_report_assertion(__FILE__, __LINE__);
  if (plt == nullptr || gotplt == nullptr || relplt == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return false;
  }
  const uint32_t word = mips_got_entry_size(output);
  const bool elf64 = is_elf64(output);
  const uint64_t plt_address = out_address(plt);
  // Bit 0 of a code address selects the compressed instruction set on a jump, so a compressed
  // header at 0x400000 is entered through 0x400001.
  const uint64_t header_address = plt_address + (table->plt_header_compressed ? 1 : 0);
  const uint64_t got_address = out_address(gotplt) + rec->gotplt_index * word;
  if (elf64 && outside_32_bits(got_address))
    return range_failure(
        "%pB: `%pA' entry VMA of %#I64x outside the 32-bit range supported; consider using "
        "`-Ttext-segment=...'",
        output, gotplt, got_address);
  // The slot first holds the header's address, so until the dynamic linker binds the symbol a call
  // through the entry lands in the PLT header.
  if (!mips_elf_put_got_word(output, gotplt, rec->gotplt_index * word, header_address)) return false;

  const uint32_t e_flags = e_flags_of(output);
  if (rec->mips_offset != mips_plt_none) {
    const uint32_t arch = e_flags & EF_MIPS_ARCH;
    const bool r6 = arch == EF_MIPS_ARCH_32R6 || arch == EF_MIPS_ARCH_64R6;
    const mips_code code =
        mips_plt_entry_code(got_address, elf64, r6, mips_loads_interlock(e_flags));
    if (!store_code(output, plt, table->plt_header_bytes + rec->mips_offset, code)) return false;
  }
  if (rec->comp_offset != mips_plt_none) {
    // Compressed entries lie behind the header and all standard entries. With a 32-byte header, 48
    // bytes of standard entries and comp_offset 12, the code goes to offset 92.
    const uint64_t at = table->plt_header_bytes + table->plt_mips_next + rec->comp_offset;
    mips_code code;
    if (micromips_output(output) && table->insn32) {
      code = mips_plt_micromips_insn32_entry_code(got_address);
    } else if (micromips_output(output)) {
      // The short microMIPS entry finds its slot relative to its own address, so the distance
      // counts from this entry, not from the start of the PLT. Too great a distance is an error;
      // no longer form is tried instead.
      const int64_t offset = addiupc_offset(got_address, plt_address + at);
      if (!mips_addiupc_reaches(offset)) return addiupc_failure(output, gotplt, offset, plt);
      code = mips_plt_micromips_entry_code(offset);
    } else {
      code = mips_plt_mips16_entry_code(got_address);
    }
    if (!store_code(output, plt, at, code)) return false;
  }

  // The slots before the first entry's are the dynamic linker's.
  if (rec->gotplt_index < 2) {
    _tav_report_assertion(__FILE__, __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Relocation n belongs to slot n + 2: slot 2 takes relocation 0, slot 3 takes relocation 1.
  // Writing by position keeps the two tables parallel in whatever order the symbols are finished.
  if (!mips_elf_output_dynamic_reloc(output, relplt, rec->gotplt_index - 2,
                                     static_cast<uint64_t>(s->elf.dyn_index), R_MIPS_JUMP_SLOT,
                                     got_address))
    return false;
  sym->st_shndx = SHN_UNDEF;
  // When the function's address must compare equal everywhere, the undefined symbol keeps its
  // value and STO_MIPS_PLT tells the dynamic linker that this value is a PLT entry.
  if (s->elf.needs_same_address) {
    const uint8_t o = sym->st_other;
    // The MIPS16 mark fills the whole upper four bits and needs the wider mask. 0xf0 becomes 0xf8,
    // where the mask 0xc3 would have left 0xc8 and lost the mark; microMIPS 0x80 becomes 0x88.
    sym->st_other = o < 0xf0 ? static_cast<uint8_t>((o & 0xc3) | STO_MIPS_PLT)
                             : static_cast<uint8_t>((o & 0xf3) | STO_MIPS_PLT);
  } else {
    // Both fields are cleared together: a compressed-code mark left on the value 0 would fail the
    // even-address check at the end of the symbol's processing.
    sym->st_value = 0;
    sym->st_other = 0;
  }
  return true;
}

// Writes the stub that loads the symbol's dynamic index, then points the still undefined symbol at
// it. The GOT step runs later and copies this st_value, which is how the GOT entry comes to lead
// to the stub.
bool finish_lazy_stub(tav_file* output, mips_link_sym_table* table, mips_link_sym* s,
                      const mips_plt_rec* rec, elf_symbol_rec* sym) {
  tav_sect* stubs = table->lazy_stubs_sect;
  const int32_t index = s->elf.dyn_index;
  // The large form is known only by its size: 20 bytes, or 16 for microMIPS without the 32-bit
  // instruction limit. It is required once a dynamic index exceeds 0xffff, as the assertion below
  // demands.
  const bool large = table->lazy_stub_bytes == 20 ||
                     (table->lazy_stub_bytes == 16 && micromips_output(output) && !table->insn32);
  if (index == -1) _tav_report_assertion(__FILE__, __LINE__);
  if (index < 0 || stubs == nullptr) return false;
  if (!large && index > 0xffff) _tav_report_assertion(__FILE__, __LINE__);
  const bool micromips = micromips_output(output);
  const mips_code code = mips_lazy_stub_code(static_cast<uint64_t>(index), is_elf64(output), large,
                                             micromips, table->insn32);
  // The generated length must equal the per-stub size held in the table, because the large form
  // was deduced from that size.
  if (code.bytes() != table->lazy_stub_bytes) _tav_report_assertion(__FILE__, __LINE__);
  if (!store_code(output, stubs, rec->stub_offset, code)) return false;
  sym->st_shndx = SHN_UNDEF;
  // The added 1 is the instruction-set bit; without it the microMIPS mark set on the next line
  // would be rejected later as compressed code at an even address.
  sym->st_value = out_address(stubs) + rec->stub_offset + (micromips ? 1 : 0);
  sym->st_other = micromips ? STO_MICROMIPS : 0;
  return true;
}

// The symbol's entry in a GOT other than the primary one; none when the
// GOT has no entry for it.
mips_got_slot* secondary_entry(mips_got_record* g, mips_link_sym* s, tav_file* any_owner) {
  if (g->entries == nullptr) return nullptr;
  mips_got_slot key{};
  key.owner = any_owner;
  // The index -1 goes with a key that names a global symbol through target.sym.
  key.sym_index = -1;
  key.target.sym = s;
  return static_cast<mips_got_slot*>(ohash_find(g->entries, &key));
}

// Stores the symbol's current value in the primary GOT and in each secondary GOT that has an entry
// for it. It must run after the PLT, lazy-stub and MIPS16-stub steps, since those still change
// st_value.
bool finish_got_entries(tav_file* output, link_context* info, mips_link_sym_table* table,
                        mips_link_sym* s, elf_symbol_rec* sym) {
  mips_got_record* master = table->got_master;
  tav_sect* got = table->elf.got_section;
  if (master == nullptr || got == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return true;
  }
  if (mips_sym_got_area(s) == mips_got_area::none) return true;
  const uint64_t index = mips_elf_primary_global_got_index(output, info, s);
  if (!mips_elf_put_got_word(output, got, index, sym->st_value)) return false;
  // With no further GOT in the list the primary entry is all there is.
  if (master->next == nullptr) return true;

  const mips_got_record* primary = mips_elf_tdata(output)->got;
  // The slot needs a run-time relocation when the output can be loaded at another address, or when
  // the definition comes from a shared object and no regular object.
  const bool relocate =
      link_is_pic(*info) || (table->elf.dyn_made && s->elf.def_by_shared && !s->elf.def_by_object);
  const uint32_t type = is_elf64(output) ? R_MIPS_64 : R_MIPS_32;
  // The primary GOT's entry was written above; the walk ends before it.
  for (mips_got_record* g = master->next; g != nullptr && g != primary && g != master;
       g = g->next) {
    const mips_got_slot* e = secondary_entry(g, s, output);
    if (e == nullptr) continue;
    // The index is a byte offset into the whole `.got`, hence the comparison with the section's
    // byte size; 0 is the primary GOT's first header word and can't be a symbol's slot.
    if (e->index <= 0 || static_cast<uint64_t>(e->index) >= got->byte_size)
      _tav_report_assertion(__FILE__, __LINE__);
    const auto at = static_cast<uint64_t>(e->index);
    uint64_t value = sym->st_value;
    if (relocate) {
      const elf_reloc_rec rel{.r_offset = at, .r_info = type, .r_addend = 0};
      uint64_t addend = 0;
      if (!mips_elf_create_dynamic_relocation(output, info, &rel, s, s->elf.root.def_section,
                                              sym->st_value, &addend, got))
        return false;
      // The slot receives the addend as the relocation step left it, in place of the symbol's
      // value.
      value = addend;
    }
    if (!mips_elf_put_got_word(output, got, at, value)) return false;
  }
  return true;
}

// Runs after the GOT step, so the values set here reach the symbol table but not the GOT words
// already written. The first two tests apply to every output, the rest only to IRIX-compatible
// ones.
void mark_special_symbol(tav_file* output, mips_link_sym_table* table, mips_link_sym* s,
                         elf_symbol_rec* sym) {
  const char* name = elf_link_sym_name(&s->elf);
  if (&s->elf == table->elf.dynamic_symbol || &s->elf == table->elf.got_symbol)
    sym->st_shndx = SHN_ABS;
  if (std::strcmp(name, "_DYNAMIC_LINK") == 0 || std::strcmp(name, "_DYNAMIC_LINKING") == 0) {
    sym->st_shndx = SHN_ABS;
    sym->st_info = global_section_info;
    sym->st_value = 1;
  }
  if (mips_irix_level(output) == 0) return;
  if (std::strcmp(name, "_procedure_table") == 0 ||
      std::strcmp(name, "_procedure_string_table") == 0) {
    sym->st_info = global_section_info;
    sym->st_other = protected_other;
    sym->st_value = 0;
    sym->st_shndx = SHN_MIPS_DATA;
  } else if (std::strcmp(name, "_procedure_table_size") == 0) {
    sym->st_info = global_section_info;
    sym->st_other = protected_other;
    // This symbol carries a count in its value and not an address, which is why it is absolute.
    sym->st_value = table->rtproc_count;
    sym->st_shndx = SHN_ABS;
  } else if (sym->st_shndx != SHN_UNDEF && sym->st_shndx != SHN_ABS) {
    // Other defined symbols trade their ordinary section index for the IRIX text or data index
    // according to type; types other than function and object keep theirs.
    const uint8_t type = elf_st_type(sym->st_info);
    if (type == STT_FUNC) sym->st_shndx = SHN_MIPS_TEXT;
    if (type == STT_OBJECT) sym->st_shndx = SHN_MIPS_DATA;
  }
}

// IRIX level 2 marks; true when the symbol was one of them.
bool mark_irix2_symbol(const char* name, elf_symbol_rec* sym) {
  static constexpr const char* text_names[] = {"_ftext", "_etext", "__dso_displacement",
                                               "__elf_header", "__program_header_table"};
  static constexpr const char* data_names[] = {"_fdata", "_edata", "_end", "_fbss"};
  // A match keeps value, size, name and target and replaces binding, type, visibility and section
  // index, so no compressed-code mark survives.
  for (const char* n : text_names)
    if (std::strcmp(name, n) == 0) {
      *sym = {.st_value = sym->st_value, .st_size = sym->st_size, .st_name = sym->st_name,
              .st_info = global_section_info, .st_other = protected_other,
              .st_target = sym->st_target, .st_shndx = SHN_MIPS_TEXT};
      return true;
    }
  for (const char* n : data_names)
    if (std::strcmp(name, n) == 0) {
      *sym = {.st_value = sym->st_value, .st_size = sym->st_size, .st_name = sym->st_name,
              .st_info = global_section_info, .st_other = protected_other,
              .st_target = sym->st_target, .st_shndx = SHN_MIPS_DATA};
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// The sections.

mips_dynamic_facts gather_facts(tav_file* output, link_context* info, mips_link_sym_table* table,
                                const mips_got_record* primary) {
  // Collects every input of the `.dynamic` rules in one record, so that the rules themselves need
  // no access to the link. Sections that may be absent contribute 0.
  const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
  const tav_sect* dynsym = table->elf.dynsym_section;
  const tav_sect* options = tav_find_section_named(output, mips_options_section_name(output));
  const tav_sect* relplt = table->elf.rel_plt_section;
  mips_dynamic_facts f{};
  f.vxworks = table->vxworks;
  f.plt_copy_mode = table->plt_copy_mode;
  f.rel_entry_bytes = sizes->rel_size;
  f.rela_entry_bytes = sizes->rela_size;
  f.dynstr_size =
      table->elf.dynstr_builder != nullptr ? strtab_builder_byte_size(table->elf.dynstr_builder) : 0;
  f.got_address = out_address(table->elf.got_section);
  f.gotplt_address = out_address(table->elf.got_plt_section);
  f.base_address = output->first_section != nullptr ? output->first_section->vaddr : 0;
  f.local_gotno = primary != nullptr ? primary->local_count : 0;
  f.reserved_got_entries = table->reserved_got_entries;
  f.output_sections = output->section_total;
  f.has_gotsym = table->first_global_got_sym != nullptr;
  f.gotsym = f.has_gotsym ? static_cast<uint64_t>(table->first_global_got_sym->elf.dyn_index) : 0;
  // The symbol count comes from the section's size: 320 bytes of 16-byte symbols make 20, the null
  // symbol included.
  f.symtabno = dynsym != nullptr && sizes->sym_size != 0 ? dynsym->byte_size / sizes->sym_size : 0;
  f.has_rld_map = table->rld_map_sym != nullptr;
  f.rld_map_address = f.has_rld_map ? sym_address(table->rld_map_sym) : 0;
  f.options_address = options != nullptr ? options->vaddr : 0;
  f.rel_plt_size = relplt != nullptr ? relplt->byte_size : 0;
  f.rel_plt_address = out_address(relplt);
  f.dt_flags = info->dt_flags;
  // The clock is read on each link, so outputs carrying a time-stamp entry differ between
  // otherwise equal links.
  f.time_stamp = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(std::time(nullptr))));
  return f;
}

// Rewrites `.dynamic` in place, dropping the entries the rules remove and
// zero-filling the room they leave at the end.
bool fill_dynamic(tav_file* output, tav_sect* dynamic, const mips_dynamic_facts& facts) {
  const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
  const uint64_t size = sizes->dyn_size;
  if (dynamic->mem_contents == nullptr) return mips_elf_room_in(output, dynamic, 0, size);
  const uint64_t count = dynamic->byte_size / size;
  // Each entry's address is worked out from its final place, counted in kept entries, because
  // DT_MIPS_RLD_MAP_REL is relative to it. With 16-byte entries and two dropped earlier, the entry
  // read at index 9 is taken to lie at base + 112.
  const uint64_t base = out_address(dynamic);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    elf_dyn_rec dyn;
    sizes->dyn_in(output, dynamic->mem_contents + i * size, &dyn);
    // VxWorks TLS tags are not among the MIPS ones.
    const bool keep = (facts.vxworks && vxworks_elf_finish_dynamic_tag(output, &dyn)) ||
                      mips_elf_dynamic_value(facts, &dyn, base + kept * size);
    if (!keep) continue;
    // Compacting in place is possible because kept never passes i, and entry i has already been
    // read into dyn.
    sizes->dyn_out(output, &dyn, dynamic->mem_contents + kept * size);
    ++kept;
  }
  // A zeroed entry carries the tag DT_NULL, so the freed tail reads as the end of the table.
  std::memset(dynamic->mem_contents + kept * size, 0, (count - kept) * size);
  return true;
}

// Sets the size of the dynamic relocations from the number actually written, in `.dynamic`, in the
// section header and in the section itself. It needs the final count, so it must follow every step
// that adds a relocation.
void fill_relsz(tav_file* output, tav_sect* dynamic, tav_sect* reldyn, bool vxworks) {
  const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
  const uint64_t size = sizes->dyn_size;
  // VxWorks writes RELA entries; counted as REL ones the section would lose
  // its last third.
  const uint64_t entry = vxworks ? sizes->rela_size : is_elf64(output) ? 16 : 8;
  // Ten relocations take 80 bytes as 32-bit REL entries, 160 in a 64-bit output and 120 as 12-byte
  // RELA entries.
  const uint64_t bytes = uint64_t{reldyn->reloc_total} * entry;
  for (uint64_t i = 0; i < dynamic->byte_size / size; ++i) {
    uint8_t* raw = dynamic->mem_contents + i * size;
    elf_dyn_rec dyn;
    sizes->dyn_in(output, raw, &dyn);
    if (dyn.d_tag != DT_RELSZ) continue;
    dyn.d_val = bytes;
    sizes->dyn_out(output, &dyn, raw);
  }
  if (reldyn->out_section != nullptr)
    if (elf_section_data* od = elf_section_data_of(reldyn->out_section))
      od->own_header.sh_size = bytes;
  // Room reserved for relocations that were not needed (fields an edit
  // made relative or removed) stays unwritten past the header's end.
  if (reldyn->byte_size > bytes) reldyn->byte_size = bytes;
}

// The two header words of every secondary GOT and, in position-independent
// output, relocations of its local entries.
bool finish_secondary_gots(tav_file* output, link_context* info, mips_link_sym_table* table,
                           const mips_got_record* primary) {
  tav_sect* got = table->elf.got_section;
  mips_got_record* master = table->got_master;
  if (master->next == nullptr) return true;
  const uint32_t word = mips_got_entry_size(output);
  // Only the top bit of the word is set, in the width of a GOT entry.
  const uint64_t marker = word == 8 ? 0x8000000000000000 : 0x80000000;
  for (mips_got_record* g = master->next; g != nullptr && g != primary && g != master;
       g = g->next) {
    const mips_got_record* before = g->next;
    // A secondary GOT begins where its successor in the list ends, so the list runs from the
    // highest GOT down to the primary. If the successor's counts are 10, 5 and 1, this GOT has its
    // header at indices 16 and 17 and its local entries from 18.
    const uint64_t start =
        uint64_t{before->local_count} + before->global_count + before->tls_count;
    if (!mips_elf_put_got_word(output, got, start * word, 0) ||
        !mips_elf_put_got_word(output, got, (start + 1) * word, marker))
      return false;
    if (!link_is_pic(*info)) continue;
    // local_count is compared with an index that starts at this GOT's place in `.got`, so for a
    // secondary GOT it is an end index in the whole section and not a plain number of entries.
    for (uint64_t i = start + 2; i < g->local_count; ++i) {
      // A REL32 without a symbol makes the dynamic linker add the load displacement to the address
      // already in the slot.
      const elf_reloc_rec rel{.r_offset = i * word, .r_info = R_MIPS_REL32, .r_addend = 0};
      uint64_t addend = 0;
      if (!mips_elf_create_dynamic_relocation(output, info, &rel, nullptr, tav_abs_section, 0,
                                              &addend, got))
        return false;
      if (addend != 0) _tav_report_assertion(__FILE__, __LINE__);
    }
  }
  return true;
}

// Outputs without a `.compact_rel` section have nothing to write and succeed. The lazy-stub
// cleanup at the end is therefore also done only when that section exists.
bool write_compact_rel_header(tav_file* output, mips_link_sym_table* table) {
  tav_sect* compact = tav_find_linker_made_section(table->elf.dyn_holder, ".compact_rel");
  if (compact == nullptr) return true;
  if (!mips_elf_room_in(output, compact, 0, 24)) return false;
  // The fourth header word is the file position just behind the 24-byte header: a section at file
  // offset 0x1000 stores 0x1018.
  const uint64_t position =
      compact->out_section != nullptr ? compact->out_section->file_offset + 24 : 24;
  const uint32_t words[6] = {1, compact->reloc_total, 2, static_cast<uint32_t>(position), 0, 0};
  for (int i = 0; i < 6; ++i) output->target->data_write_32(words[i], compact->mem_contents + 4 * i);
  tav_sect* stubs = table->lazy_stubs_sect;
  if (stubs != nullptr && stubs->mem_contents != nullptr) {
    if (stubs->byte_size < table->lazy_stub_bytes) {
      _tav_report_assertion(__FILE__, __LINE__);
      return true;
    }
    // The last slot of the stub section is cleared whatever it held, so it must not be a symbol's
    // stub. In a section of 160 bytes with 16-byte stubs, bytes 144 to 159 become zero.
    std::memset(stubs->mem_contents + stubs->byte_size - table->lazy_stub_bytes, 0,
                table->lazy_stub_bytes);
  }
  return true;
}

// Chooses the header by ABI and instruction set and stores it at offset 0, in front of the entries
// that finish_plt_entry places from plt_header_bytes on. A link without PLT contents succeeds with
// nothing written.
bool write_plt_header(tav_file* output, link_context* info, mips_link_sym_table* table) {
  tav_sect* plt = table->elf.plt_section;
  tav_sect* gotplt = table->elf.got_plt_section;
  if (plt == nullptr || plt->mem_contents == nullptr || gotplt == nullptr) return true;
  if (link_is_pic(*info)) _tav_report_assertion(__FILE__, __LINE__);
  const uint64_t gotplt_address = out_address(gotplt);
  const uint64_t plt_address = out_address(plt);
  mips_code code;
  if (is_elf64(output)) {
    // The same limit as for single entries, tested here on the start of `.got.plt`, whose address
    // the header code loads.
    if (outside_32_bits(gotplt_address))
      return range_failure(
          "%pB: `%pA' start VMA of %#I64x outside the 32-bit range supported; consider using "
          "`-Ttext-segment=...'",
          output, gotplt, gotplt_address);
    code = mips_plt_header_code(mips_plt_abi::n64, gotplt_address);
  } else if ((e_flags_of(output) & EF_MIPS_ABI2) != 0) {
    code = mips_plt_header_code(mips_plt_abi::n32, gotplt_address);
  } else if (table->plt_header_compressed && !table->insn32) {
    // The header sits at offset 0, so the PLT's own address is the program counter the distance is
    // measured from.
    const int64_t offset = addiupc_offset(gotplt_address, plt_address);
    if (!mips_addiupc_reaches(offset)) return addiupc_failure(output, gotplt, offset, plt);
    code = mips_plt_micromips_header_code(offset);
  } else if (table->plt_header_compressed) {
    code = mips_plt_micromips_insn32_header_code(gotplt_address);
  } else {
    code = mips_plt_header_code(mips_plt_abi::o32, gotplt_address);
  }
  return store_code(output, plt, 0, code);
}

}  // namespace

// Rewrites one entry's value from the gathered facts. False means the entry must be dropped; tags
// without a rule stay as they are. entry_address has to be the place where the entry ends up, not
// where it was read.
bool mips_elf_dynamic_value(const mips_dynamic_facts& f, elf_dyn_rec* dyn, uint64_t entry_address) {
  switch (dyn->d_tag) {
    case DT_RELENT: dyn->d_val = f.rel_entry_bytes; break;
    case DT_STRSZ: dyn->d_val = f.dynstr_size; break;
    case DT_PLTGOT: dyn->d_val = f.got_address; break;
    case DT_MIPS_RLD_VERSION: dyn->d_val = 1; break;
    case DT_MIPS_FLAGS: dyn->d_val = RHF_NOTPOT; break;
    case DT_MIPS_TIME_STAMP: dyn->d_val = f.time_stamp; break;
    case DT_MIPS_ICHECKSUM:
    case DT_MIPS_IVERSION: break;
    // Rounds down to a 64 KiB boundary: 0x400134 becomes 0x400000.
    case DT_MIPS_BASE_ADDRESS: dyn->d_val = f.base_address & ~uint64_t{0xffff}; break;
    case DT_MIPS_LOCAL_GOTNO: dyn->d_val = f.local_gotno; break;
    case DT_MIPS_UNREFEXTNO: dyn->d_val = f.output_sections + 1; break;
    // Without global GOT symbols the first one is given as the symbol count, so the range from
    // GOTSYM to SYMTABNO is empty.
    case DT_MIPS_GOTSYM: dyn->d_val = f.has_gotsym ? f.gotsym : f.symtabno; break;
    case DT_MIPS_SYMTABNO: dyn->d_val = f.symtabno; break;
    case DT_MIPS_HIPAGENO: dyn->d_val = f.local_gotno - f.reserved_got_entries; break;
    case DT_MIPS_RLD_MAP:
      if (!f.has_rld_map) return false;
      dyn->d_val = f.rld_map_address;
      break;
    case DT_MIPS_RLD_MAP_REL:
      if (!f.has_rld_map) return false;
      // The reader adds the value to the entry's own address: a map at 0x411000 and an entry at
      // 0x400230 give 0x10dd0. A map below the entry wraps as unsigned, and adding the address
      // wraps it back.
      dyn->d_val = f.rld_map_address - entry_address;
      break;
    case DT_MIPS_OPTIONS: dyn->d_val = f.options_address; break;
    case DT_MIPS_PLTGOT: dyn->d_val = f.gotplt_address; break;
    case DT_PLTREL:
      if (!f.plt_copy_mode) _tav_report_assertion(__FILE__, __LINE__);
      dyn->d_val = f.vxworks ? DT_RELA : DT_REL;
      break;
    case DT_PLTRELSZ:
      if (!f.plt_copy_mode) _tav_report_assertion(__FILE__, __LINE__);
      dyn->d_val = f.rel_plt_size;
      break;
    case DT_JMPREL:
      if (!f.plt_copy_mode) _tav_report_assertion(__FILE__, __LINE__);
      dyn->d_val = f.rel_plt_address;
      break;
    case DT_RELAENT:
      if (!f.vxworks) _tav_report_assertion(__FILE__, __LINE__);
      dyn->d_val = f.rela_entry_bytes;
      break;
    case DT_TEXTREL:
      // The entry survives only while the link still has text relocations; DT_FLAGS below clears
      // its matching bit by the same test, so the two agree.
      if ((f.dt_flags & df_textrel) == 0) return false;
      break;
    case DT_FLAGS:
      if ((f.dt_flags & df_textrel) == 0) dyn->d_val &= ~df_textrel;
      break;
    default: break;
  }
  return true;
}

// The step order matters: PLT entry or lazy stub, MIPS16 stub, GOT words, special marks, copy
// relocation, then removal of the compressed-code mark. Each step reads the symbol record as the
// earlier ones left it. VxWorks links must not come here.
bool _tav_mips_elf_complete_dynamic_symbol(tav_file* output, link_context* info,
                                           elf_link_sym* entry, elf_symbol_rec* sym) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr || table->vxworks) {
    _tav_report_assertion(__FILE__, __LINE__);
    return false;
  }
  auto* s = mips_sym(entry);
  const mips_plt_rec* rec = mips_sym_plt(s);
  if (rec != nullptr && (rec->mips_offset != mips_plt_none || rec->comp_offset != mips_plt_none) &&
      !finish_plt_entry(output, table, s, rec, sym))
    return false;
  if (rec != nullptr && rec->stub_offset != mips_plt_none &&
      !finish_lazy_stub(output, table, s, rec, sym))
    return false;

  if (s->elf.dyn_index != -1 && s->mips16_fn_stub != nullptr) {
    if (!s->wants_mips16_fn_stub) _tav_report_assertion(__FILE__, __LINE__);
    // The dynamic symbol is moved to the stub that standard code can call. Keeping only the
    // visibility in st_other also drops the MIPS16 mark, so the checks at the end treat the symbol
    // as ordinary code.
    sym->st_value = out_address(s->mips16_fn_stub);
    sym->st_size = s->mips16_fn_stub->byte_size;
    sym->st_other = elf_visibility(sym->st_other);
  }

  if (!finish_got_entries(output, info, table, s, sym)) return false;
  mark_special_symbol(output, table, s, sym);

  if (s->elf.needs_copy_reloc) {
    if (s->elf.dyn_index == -1 || !table->plt_copy_mode) _tav_report_assertion(__FILE__, __LINE__);
    tav_sect* reldyn = mips_elf_rel_dyn_section(info, false);
    if (reldyn == nullptr) {
      _tav_report_assertion(__FILE__, __LINE__);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    // The current count is the index of the next free relocation, so it may be raised only after
    // the write succeeds.
    if (!mips_elf_output_dynamic_reloc(output, reldyn, reldyn->reloc_total,
                                       static_cast<uint64_t>(s->elf.dyn_index), R_MIPS_COPY,
                                       sym_address(s)))
      return false;
    ++reldyn->reloc_total;
  }

  if (mips_irix_level(output) == 2 && mark_irix2_symbol(elf_link_sym_name(&s->elf), sym))
    return true;

  // MIPS16 marks are 0xf0 and above and microMIPS marks run from 0x80 to 0xbf; a plain PLT mark
  // lies below both.
  const bool mips16 = sym->st_other >= 0xf0;
  const bool micromips = sym->st_other >= 0x80 && sym->st_other <= 0xbf;
  if (!mips16 && !micromips) return true;
  // The mark came from an input symbol: one that marks code at an even
  // address is malformed, and the mark would say nothing sound here.
  if ((sym->st_value & 1) == 0) {
    _tav_report_error(tav_tr("%pB: dynamic symbol `%s' marks compressed code at the even address "
                             "%#I64x"),
                      output, elf_link_sym_name(&s->elf), sym->st_value);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Only the instruction-set mark goes, since bit 0 of the value already tells it; visibility and
  // PLT bits stay. 0xf8 + 0x10 is 0x108, cut to 0x08, and 0x83 - 0x80 is 0x03.
  sym->st_other = static_cast<uint8_t>(mips16 ? sym->st_other + 0x10 : sym->st_other - 0x80);
  return true;
}

// With dynamic sections made, `.dynamic`, the master GOT and the primary GOT must all exist. GOT
// headers are written for static outputs too, whenever the GOT has contents and a place in the
// output.
bool _tav_mips_elf_complete_dynamic_sections(tav_file* output, link_context* info) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    _tav_fatal_internal_error(__FILE__, __LINE__, "_tav_mips_elf_complete_dynamic_sections");
  }
  tav_file* holder = table->elf.dyn_holder;
  const mips_got_record* primary = mips_elf_tdata(output)->got;
  tav_sect* dynamic =
      holder != nullptr ? tav_find_linker_made_section(holder, ".dynamic") : nullptr;
  const bool dyn = table->elf.dyn_made;
  if (dyn) {
    if (dynamic == nullptr || table->got_master == nullptr || primary == nullptr) {
      _tav_report_assertion(__FILE__, __LINE__);
      return false;
    }
    // Dropped entries are squeezed out here, before fill_relsz looks for its tag in the compacted
    // table.
    if (!fill_dynamic(output, dynamic, gather_facts(output, info, table, primary))) return false;
  }

  tav_sect* got = table->elf.got_section;
  if (got != nullptr && got->mem_contents != nullptr && got->out_section != nullptr &&
      got->out_section != tav_abs_section) {
    const uint32_t word = mips_got_entry_size(output);
    if (table->vxworks) {
      // VxWorks reserves three words: the address of `.dynamic` and two zeros. Other outputs have
      // two, a zero and a word with its top bit set.
      if (!mips_elf_put_got_word(output, got, 0, out_address(dynamic)) || !mips_elf_put_got_word(output, got, word, 0) ||
          !mips_elf_put_got_word(output, got, 2 * word, 0))
        return false;
    } else {
      const uint64_t marker = word == 8 ? 0x8000000000000000 : 0x80000000;
      if (!mips_elf_put_got_word(output, got, 0, 0) || !mips_elf_put_got_word(output, got, word, marker)) return false;
    }
    if (elf_section_data* od = elf_section_data_of(got->out_section))
      od->own_header.sh_entsize = word;
  }
  if (table->got_master != nullptr && got != nullptr && got->mem_contents != nullptr &&
      !finish_secondary_gots(output, info, table, primary))
    return false;

  // The secondary GOTs may just have added relocations, so the count is final only from here on.
  tav_sect* reldyn = mips_elf_rel_dyn_section(info, false);
  if (dyn && reldyn != nullptr) fill_relsz(output, dynamic, reldyn, table->vxworks);
  if (mips_irix_level(output) != 0 && !write_compact_rel_header(output, table)) return false;
  // Sorting moves entries, so it waits until nothing more is appended by position; VxWorks
  // relocations are left in the order written.
  if (!table->vxworks && reldyn != nullptr && !mips_elf_sort_dynamic_relocs(output, reldyn))
    return false;
  if (table->vxworks) return vxworks_elf_finish_plt_header(output, info);
  return write_plt_header(output, info, table);
}
