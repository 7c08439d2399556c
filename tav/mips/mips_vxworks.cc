/*
 * Builds the VxWorks form of the MIPS PLT, GOT entries and dynamic relocations, and adjusts the
 * symbols, tags and section headers that go with them. Section setup creates the unloaded
 * relocation section and keeps the GOT and PLT symbols. Symbol completion then writes a PLT entry,
 * its slot and its relocations from pure helpers that return words and records. The header step
 * comes after the entries, because it also renumbers the unloaded relocations they wrote. Writers
 * check a section's room first, and .rela.dyn and the copy relocation sections are filled through
 * their shared reloc_total counter.
 */
#include "tav/mips/mips_vxworks.h"

#include <cstring>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_swap.h"
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_dyn_relocs.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_output_write.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// Size of an encoded ELF32 RELA record: offset, info and addend of four bytes each. Section
// offsets are computed from it, so it must match what tav_elf32_encode_rela writes.
constexpr uint64_t rela_bytes = 12;
// Read-only, in memory, made by the linker.
constexpr uint32_t unloaded_flags =
    sf_linker_created | sf_in_memory | sf_has_contents | sf_read_only;

// Passed with a line number to each assertion report, so a failed check can be traced to its
// caller.
constexpr const char* source_name = "tav/mips/mips_vxworks";

// The low half is sign-extended when it is added, so the high half is rounded up once bit 15 is
// set. For 0x12348000 the low half counts as -0x8000, and the result is 0x1235 rather than 0x1234.
constexpr uint32_t hi16(uint64_t address) {
  return static_cast<uint32_t>(((address + 0x8000) >> 16) & 0xffff);
}
// Pairs with hi16 on the same address; using it with a high half that was not rounded would be off
// by 0x10000 for low halves from 0x8000 up.
constexpr uint32_t lo16(uint64_t address) { return static_cast<uint32_t>(address & 0xffff); }

// Packs symbol and type in the ELF32 layout, so the type takes the low eight bits of r_info.
constexpr elf_reloc_rec rela(uint64_t offset, uint64_t sym, uint32_t type, uint64_t addend) {
  return {offset, tav_elf32_r_info(sym, type), addend};
}

// The immediates of the first two words are zero so that the GOT address can be ORed in. The two
// unloaded header relocations name the same two words, at byte offsets 0 and 4.
constexpr std::array<uint32_t, 6> exec_plt_header = {
    0x3c190000,  // lui   $25, %hi(_GLOBAL_OFFSET_TABLE_)
    0x27390000,  // addiu $25, $25, %lo(_GLOBAL_OFFSET_TABLE_)
    0x8f390008,  // lw    $25, 8($25)
    0x00000000,  // nop
    0x03200008,  // jr    $25
    0x00000000,  // nop
};
// Reaches the GOT through $28, so no word depends on an address and no unloaded relocation is
// needed. The trailing nops pad it to the 24 bytes of the executable header, which keeps entry
// offsets the same for both forms.
constexpr std::array<uint32_t, 6> shared_plt_header = {
    0x8f990008,  // lw    $25, 8($28)
    0x00000000,  // nop
    0x03200008,  // jr    $25
    0x00000000,  // nop
    0x00000000,  // nop
    0x00000000,  // nop
};
// A shared library's entry is the first two words.
constexpr std::array<uint32_t, 8> exec_plt_entry = {
    0x10000000,  // b     .plt
    0x24180000,  // li    $24, .got.plt index
    0x3c190000,  // lui   $25, %hi(.got.plt entry)
    0x27390000,  // addiu $25, $25, %lo(.got.plt entry)
    0x8f390000,  // lw    $25, 0($25)
    0x00000000,  // nop
    0x03200008,  // jr    $25
    0x00000000,  // nop
};

}  // namespace

// With a prefix character, exactly one is required and skipped: for '_' the name must be
// "___GOTT_BASE__", and the bare "__GOTT_BASE__" fails because its remainder has only one leading
// underscore.
bool vxworks_elf_is_gott_name(const tav_file* file, const char* name) {
  const char prefix = static_cast<char>(file->target->symbol_prefix_char);
  if (prefix != '\0') {
    if (*name != prefix) return false;
    ++name;
  }
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

// The binding is changed both in the ELF record and in the generic flags, so the two views of the
// symbol agree. The symbol's type is kept, and other names pass through unchanged.
bool vxworks_elf_mark_gott_input_symbol(link_context* info, tav_file* file, elf_symbol_rec* sym,
                                        const char** name, uint32_t* flags, tav_sect**,
                                        uint64_t*) {
  if ((link_is_pic(*info) || (file->file_flags & ff_dynamic) != 0) &&
      vxworks_elf_is_gott_name(file, *name)) {
    sym->st_info = elf_st_info(STB_WEAK, elf_st_type(sym->st_info));
    *flags |= symf_weak;
  }
  return true;
}

// Undoes the weak binding for a GOTT symbol that nothing defined. The result is 1 whether or not
// the symbol was changed.
int vxworks_elf_mark_gott_output_symbol(link_context* info, const char* name, elf_symbol_rec* sym,
                                        tav_sect*, elf_link_sym* entry) {
  if (entry != nullptr && entry->root.sym_kind == link_sym_kind::undefined_weak) {
    // The prefix character belongs to a target, so the name is judged by the file that referred to
    // the symbol, with the output file as the fallback.
    const tav_file* by = entry->root.ref_file != nullptr ? entry->root.ref_file
                                                          : info->output_file;
    if (by != nullptr && vxworks_elf_is_gott_name(by, name))
      sym->st_info = elf_st_info(STB_GLOBAL, elf_st_type(sym->st_info));
  }
  return 1;
}

// Works in two passes over the tag: the first picks the section, the second picks which property
// of it becomes the value. A false result leaves the record untouched for the caller to handle.
bool vxworks_elf_finish_dynamic_tag(tav_file* output, elf_dyn_rec* dyn) {
  const char* name;
  switch (dyn->d_tag) {
    case DT_VX_TLS_DATA_START:
    case DT_VX_TLS_DATA_SIZE:
    case DT_VX_TLS_DATA_ALIGN:
      name = ".tls_data";
      break;
    case DT_VX_TLS_VARS_START:
    case DT_VX_TLS_VARS_SIZE:
      name = ".tls_vars";
      break;
    default:
      return false;
  }
  // The tags are only added for sections the output has.
  const tav_sect* sect = tav_find_section_named(output, name);
  // The tag is still reported as handled, with its value as it was.
  if (sect == nullptr) return true;
  switch (dyn->d_tag) {
    case DT_VX_TLS_DATA_START:
    case DT_VX_TLS_VARS_START:
      dyn->d_val = sect->vaddr;
      break;
    case DT_VX_TLS_DATA_SIZE:
    case DT_VX_TLS_VARS_SIZE:
      dyn->d_val = sect->byte_size;
      break;
    default:
      // Only the alignment tag gets here, since the first switch returned for foreign tags. The
      // section stores a power of two, so 4 becomes 16 bytes.
      dyn->d_val = uint64_t{1} << sect->sect_align_power;
      break;
  }
  return true;
}

// The section exists under one of two names, depending on whether the back end uses REL or RELA
// for the PLT. Without it, as in position-independent output, nothing is done; without .plt only
// sh_link is set.
void vxworks_elf_link_unloaded_relocs(tav_file* output) {
  tav_sect* unloaded = tav_find_section_named(output, ".rel.plt.unloaded");
  if (unloaded == nullptr) unloaded = tav_find_section_named(output, ".rela.plt.unloaded");
  elf_section_data* esd = unloaded != nullptr ? elf_section_data_of(unloaded) : nullptr;
  if (esd == nullptr) return;
  esd->own_header.sh_link = elf_tdata(output)->symtab_index;
  const tav_sect* plt = tav_find_section_named(output, ".plt");
  const elf_section_data* plt_data = plt != nullptr ? elf_section_data_of(plt) : nullptr;
  if (plt_data != nullptr)
    esd->own_header.sh_info = static_cast<uint32_t>(plt_data->section_number);
}

// The link runs second, so its sh_link and sh_info are the values that stand after the general
// header work.
void mips_elf32_vxworks_final_write(tav_file* output, bool made_by_link) {
  _tav_mips_elf_fix_output_headers(output, made_by_link);
  vxworks_elf_link_unloaded_relocs(output);
}

// In the shared form `got` is ignored. Otherwise its halves are ORed in, which relies on the
// template's immediates being zero.
std::array<uint32_t, 6> vxworks_plt_header_words(bool shared, uint64_t got) {
  if (shared) return shared_plt_header;
  std::array<uint32_t, 6> words = exec_plt_header;
  words[0] |= hi16(got);
  words[1] |= lo16(got);
  return words;
}

// Pure computation with no section access, so the caller can check all destinations before
// writing. `offset` includes the header; `gotplt_index` counts four-byte slots, so index 3 with
// .got.plt at 0x1000 gives the slot address 0x100c.
vxworks_plt_entry vxworks_make_plt_entry(const vxworks_plt_place& p) {
  vxworks_plt_entry e{};
  const uint64_t plt_address = p.plt_address + p.offset;
  const uint64_t got_address = p.gotplt_address + 4 * p.gotplt_index;
  e.words = exec_plt_entry;
  // A branch back to the start of .plt, and the slot's index for it.
  e.words[0] |= ~static_cast<uint32_t>(p.offset / 4) & 0xffff;
  // This word sits in the branch's delay slot, so $24 holds the index by the time the PLT header
  // runs. As for the branch above, an entry at offset 24 gets ~6, or -7 words counted from the
  // delay slot at 28, which lands on 0.
  e.words[1] |= static_cast<uint32_t>(p.gotplt_index) & 0xffff;
  e.jump_slot = rela(got_address, p.dyn_index, R_MIPS_JUMP_SLOT, 0);
  if (p.shared) {
    // The shared form ends after the branch and the index load. The remaining words and the zeroed
    // unloaded relocations must not be written.
    e.word_count = 2;
    return e;
  }
  e.word_count = 8;
  e.words[2] |= hi16(got_address);
  e.words[3] |= lo16(got_address);
  // The first record covers the slot, whose initial content is the address of this entry,
  // expressed as the PLT symbol plus `offset`. The other two cover the lui and addiu at words 2
  // and 3, hence 8 and 12. vxworks_reindex_unloaded_relocs depends on this order.
  e.unloaded = {rela(got_address, p.plt_sym_index, R_MIPS_32, p.offset),
                rela(plt_address + 8, p.got_sym_index, R_MIPS_HI16, p.got_offset),
                rela(plt_address + 12, p.got_sym_index, R_MIPS_LO16, p.got_offset)};
  return e;
}

std::array<elf_reloc_rec, 2> vxworks_unloaded_header_relocs_of(uint64_t plt_address,
                                                                uint64_t got_sym_index) {
  return {rela(plt_address, got_sym_index, R_MIPS_HI16, 0),
          rela(plt_address + 4, got_sym_index, R_MIPS_LO16, 0)};
}

// Position alone decides which symbol and type a record gets, so the order here must match the
// `unloaded` array of vxworks_make_plt_entry. Each record is decoded and encoded again to carry
// its offset and addend over.
void vxworks_reindex_unloaded_relocs(tav_file* output, uint8_t* bytes, uint64_t size,
                                     uint64_t plt_sym_index, uint64_t got_sym_index) {
  constexpr uint64_t entry = 12;
  const uint64_t group = entry * vxworks_unloaded_relocs_per_entry;
  const uint64_t first = entry * vxworks_unloaded_header_relocs;
  const struct {
    uint64_t sym;
    uint32_t type;
  } order[] = {
      {plt_sym_index, R_MIPS_32}, {got_sym_index, R_MIPS_HI16}, {got_sym_index, R_MIPS_LO16}};
  // With 12-byte records the first group starts at 24 and each takes 36 bytes. Testing `at <=
  // size` first keeps the subtraction from wrapping when the section is shorter than the header's
  // records.
  for (uint64_t at = first; at <= size && size - at >= group; at += group) {
    for (uint64_t i = 0; i < vxworks_unloaded_relocs_per_entry; ++i) {
      elf_reloc_rec r;
      tav_elf32_decode_rela(output, bytes + at + i * entry, &r);
      r.r_info = tav_elf32_r_info(order[i].sym, order[i].type);
      tav_elf32_encode_rela(output, &r, bytes + at + i * entry);
    }
  }
}

// ---------------------------------------------------------------------------
// Dynamic sections.

namespace {

// A section not placed in an output section yields just its offset.
uint64_t output_address(const tav_sect* s) {
  return (s->out_section != nullptr ? s->out_section->vaddr : 0) + s->out_offset;
}

// The symbol must be defined: its section is read without a check.
uint64_t symbol_address(const elf_link_sym* e) {
  return output_address(e->root.def_section) + e->root.def_value;
}

bool has_bytes(const tav_sect* s) { return s != nullptr && s->mem_contents != nullptr; }

// Whether `bytes` at `at` fit in the section's contents; an internal error
// otherwise, so that nothing is written past them.
bool room(const tav_sect* s, uint64_t at, uint64_t bytes, int line) {
  // The order matters: for 20 bytes and `at` 24 the difference would wrap to a huge number, but
  // the first comparison has already failed. A missing section or one without contents is reported
  // the same way.
  if (has_bytes(s) && at <= s->byte_size && s->byte_size - at >= bytes) return true;
  _tav_report_assertion(source_name, line);
  return false;
}

bool put_rela(tav_file* output, tav_sect* s, uint64_t at, const elf_reloc_rec& r, int line) {
  if (!room(s, at, rela_bytes, line)) return false;
  tav_elf32_encode_rela(output, &r, s->mem_contents + at);
  return true;
}

// Appends at the section's relocation counter.
bool append_rela(tav_file* output, tav_sect* s, const elf_reloc_rec& r, int line) {
  // The counter serves as the write cursor and moves only after a successful write, so a failed
  // append leaves no gap. A null section fails here without a report.
  if (s == nullptr || !put_rela(output, s, rela_bytes * s->reloc_total, r, line)) return false;
  ++s->reloc_total;
  return true;
}

// Zero, the ELF index of the undefined symbol, stands in when there is no such symbol.
int32_t out_index_of(const elf_link_sym* e) { return e != nullptr ? e->out_index : 0; }

// The symbol's standard PLT entry, its `.got.plt` slot and relocations.
bool complete_plt_entry(tav_file* output, link_context* info, mips_link_sym_table* table,
                        elf_link_sym* entry, elf_symbol_rec* sym, const mips_plt_rec& rec) {
  tav_sect* plt = table->elf.plt_section;
  tav_sect* gotplt = table->elf.got_plt_section;
  // The recorded offset starts after the header, while everything below needs the offset from the
  // start of .plt. A first entry at 0 after a 24-byte header gives 24.
  const uint64_t offset = table->plt_header_bytes + rec.mips_offset;
  const bool shared = link_is_pic(*info);
  const uint64_t entry_bytes = shared ? vxworks_shared_plt_entry_bytes
                                      : vxworks_exec_plt_entry_bytes;
  const elf_link_sym* got_sym = table->elf.got_symbol;
  // Without a dynamic index the jump slot relocation could not name its symbol, and without a slot
  // index neither the slot nor its relocation would have a place.
  if (entry->dyn_index == -1 || rec.gotplt_index == mips_plt_none || gotplt == nullptr ||
      got_sym == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return false;
  }
  if (!room(plt, offset, entry_bytes, __LINE__)) return false;
  const uint64_t gotplt_address = output_address(gotplt);
  const uint64_t got_address = gotplt_address + 4 * rec.gotplt_index;
  const vxworks_plt_entry e = vxworks_make_plt_entry(
      {.shared = shared,
       .plt_address = output_address(plt),
       .offset = offset,
       .gotplt_address = gotplt_address,
       .gotplt_index = rec.gotplt_index,
       .got_offset = got_address - symbol_address(got_sym),
       .plt_sym_index = static_cast<uint64_t>(out_index_of(table->elf.plt_symbol)),
       .got_sym_index = static_cast<uint64_t>(out_index_of(got_sym)),
       .dyn_index = static_cast<uint64_t>(entry->dyn_index)});
  // Every place is checked before any is written.
  tav_sect* unloaded = table->vxworks_unloaded_plt_relocs;
  tav_sect* rel_plt = table->elf.rel_plt_section;
  // The slot index also places the relocations: slot 0 has its unloaded group at byte 24 and slot
  // 1 at 60, while their .rela.plt records are at 0 and 12.
  const uint64_t unloaded_at = vxworks_unloaded_entry_offset(rec.gotplt_index);
  if (!room(gotplt, 4 * rec.gotplt_index, 4, __LINE__) ||
      (!shared && !room(unloaded, unloaded_at, rela_bytes * e.unloaded.size(), __LINE__)) ||
      !room(rel_plt, rela_bytes * rec.gotplt_index, rela_bytes, __LINE__))
    return false;
  // The slot starts out pointing at the first word of its own PLT entry, so a jump through it goes
  // to the PLT header with the index in $24 until the slot is given another address.
  output->target->data_write_32(output_address(plt) + offset,
                                gotplt->mem_contents + 4 * rec.gotplt_index);
  for (uint32_t i = 0; i < e.word_count; ++i)
    output->target->data_write_32(e.words[i], plt->mem_contents + offset + 4 * i);
  if (!shared)
    for (size_t i = 0; i < e.unloaded.size(); ++i)
      tav_elf32_encode_rela(output, &e.unloaded[i],
                            unloaded->mem_contents + unloaded_at + rela_bytes * i);
  tav_elf32_encode_rela(output, &e.jump_slot,
                        rel_plt->mem_contents + rela_bytes * rec.gotplt_index);
  // The PLT entry does not count as a definition: a symbol no object file defines stays undefined
  // in the written record.
  if (!entry->def_by_object) sym->st_shndx = SHN_UNDEF;
  return true;
}

}  // namespace

// The unloaded section is created only for output that is not position-independent, matching the
// shared test used when entries are written. `*unloaded` is cleared first, so it is null on each
// path that creates no section.
bool vxworks_elf_make_dynamic_sections(tav_file* holder, link_context* info,
                                       tav_sect** unloaded) {
  *unloaded = nullptr;
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  if (!link_is_pic(*info)) {
    const bool rela = (backend->backend_flag_bits & elf_flag_rela_plt) != 0;
    tav_sect* s = tav_create_section_flagged(
        holder, rela ? ".rela.plt.unloaded" : ".rel.plt.unloaded", unloaded_flags);
    if (s == nullptr) return false;
    s->sect_align_power = backend->class_sizes->log2_file_align;
    *unloaded = s;
  }
  if (elf_link_sym* got = table->got_symbol; got != nullptr) {
    // The visibility bits are reset and the local mark removed before the symbol is entered in the
    // dynamic table. The other bits of the field are preserved.
    got->elf_other = static_cast<uint8_t>((got->elf_other & ~elf_visibility_mask) | STV_DEFAULT);
    got->made_local = 0;
    got->out_index = elf_out_index_needed;
    if (!elf_link_enter_dynsym(info, got)) return false;
  }
  if (elf_link_sym* plt = table->plt_symbol; plt != nullptr) {
    // Only an output symbol index is asked for here, for the R_MIPS_32 records of the slots;
    // unlike the GOT symbol, this one is not entered in .dynsym.
    plt->out_index = elf_out_index_needed;
    plt->elf_type = STT_FUNC;
  }
  return true;
}

// The zero values are placeholders that vxworks_elf_finish_dynamic_tag replaces. Both test the
// same section names, so a tag added here finds its section there.
bool vxworks_elf_add_dynamic_tags(tav_file* output, link_context* info) {
  constexpr uint64_t data_tags[] = {DT_VX_TLS_DATA_START, DT_VX_TLS_DATA_SIZE,
                                    DT_VX_TLS_DATA_ALIGN};
  constexpr uint64_t vars_tags[] = {DT_VX_TLS_VARS_START, DT_VX_TLS_VARS_SIZE};
  if (tav_find_section_named(output, ".tls_data") != nullptr)
    for (uint64_t tag : data_tags)
      if (!elf_link_append_dynamic_tag(info, tag, 0)) return false;
  if (tav_find_section_named(output, ".tls_vars") != nullptr)
    for (uint64_t tag : vars_tags)
      if (!elf_link_append_dynamic_tag(info, tag, 0)) return false;
  return true;
}

// The steps run from PLT to GOT to copy relocation, and the ISA bit is cleared last because the
// GOT step still reads st_value. A failure part way leaves the earlier steps' writes in place.
bool vxworks_elf_complete_symbol(tav_file* output, link_context* info, elf_link_sym* entry,
                                 elf_symbol_rec* sym, uint64_t got_index) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return false;
  }
  mips_link_sym* s = mips_sym(entry);
  const mips_plt_rec* rec = mips_sym_plt(s);
  if (rec != nullptr && rec->mips_offset != mips_plt_none &&
      !complete_plt_entry(output, info, table, entry, sym, *rec))
    return false;
  // This check only reports; the work goes on.
  if (entry->dyn_index == -1 && !entry->made_local) _tav_report_assertion(source_name, __LINE__);
  if (table->got_master == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return false;
  }
  if (mips_sym_got_area(s) != mips_got_area::none) {
    tav_sect* got = table->elf.got_section;
    // Both the GOT word and the relocation's place are checked before either is written, which is
    // why the result of the append below can be ignored.
    tav_sect* rel_dyn = mips_elf_rel_dyn_section(info, false);
    if (!room(got, got_index, 4, __LINE__) ||
        !room(rel_dyn, rela_bytes * (rel_dyn != nullptr ? rel_dyn->reloc_total : 0), rela_bytes,
              __LINE__))
      return false;
    // The value goes in before the ISA bit is cleared at the end, so a MIPS16 or microMIPS address
    // keeps bit 0 in the GOT.
    output->target->data_write_32(sym->st_value, got->mem_contents + got_index);
    append_rela(output, rel_dyn,
                rela(output_address(got) + got_index, static_cast<uint64_t>(entry->dyn_index),
                     R_MIPS_32, 0),
                __LINE__);
  }
  if (entry->needs_copy_reloc) {
    if (entry->dyn_index == -1) {
      _tav_report_assertion(source_name, __LINE__);
      return false;
    }
    // The copy's relocation goes to the section that matches where the symbol's space was set
    // aside, the read-only-after-relocation area or the ordinary one.
    tav_sect* area = entry->root.def_section == table->elf.dyn_relro_section
                         ? table->elf.rel_dyn_relro_section
                         : table->elf.rel_bss_section;
    if (!append_rela(output, area,
                     rela(symbol_address(entry), static_cast<uint64_t>(entry->dyn_index),
                          R_MIPS_COPY, 0),
                     __LINE__))
      return false;
  }
  // MIPS16 (other's high four bits all set) and microMIPS (high two 10).
  if ((sym->st_other & 0xf0) == 0xf0 || (sym->st_other & 0xc0) == 0x80)
    sym->st_value &= ~uint64_t{1};
  return true;
}

// The GOT index is looked up only for a symbol that has a GOT area. The 0 passed otherwise is a
// filler that is not read.
bool _tav_mips_elf_vxworks_complete_dynamic_symbol(tav_file* output, link_context* info,
                                                   elf_link_sym* entry, elf_symbol_rec* sym) {
  if (mips_link_table_of(info) == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return false;
  }
  mips_link_sym* s = mips_sym(entry);
  const uint64_t got_index = mips_sym_got_area(s) != mips_got_area::none
                                 ? mips_elf_primary_global_got_index(output, info, s)
                                 : 0;
  return vxworks_elf_complete_symbol(output, info, entry, sym, got_index);
}

// Has to follow the PLT entries: an entry written later would keep the symbol indexes of its own
// moment. An absent or empty .plt counts as success.
bool vxworks_elf_finish_plt_header(tav_file* output, link_context* info) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return false;
  tav_sect* plt = table->elf.plt_section;
  if (plt == nullptr || plt->byte_size == 0) return true;
  if (!room(plt, 0, vxworks_plt_header_bytes, __LINE__)) return false;
  const bool shared = link_is_pic(*info);
  const elf_link_sym* got_sym = table->elf.got_symbol;
  if (!shared && got_sym == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return false;
  }
  const std::array<uint32_t, 6> words =
      vxworks_plt_header_words(shared, shared ? 0 : symbol_address(got_sym));
  for (size_t i = 0; i < words.size(); ++i)
    output->target->data_write_32(words[i], plt->mem_contents + 4 * i);
  if (shared) return true;
  tav_sect* unloaded = table->vxworks_unloaded_plt_relocs;
  const uint64_t got_index = static_cast<uint64_t>(out_index_of(got_sym));
  const std::array<elf_reloc_rec, 2> head =
      vxworks_unloaded_header_relocs_of(output_address(plt), got_index);
  if (!room(unloaded, 0, rela_bytes * head.size(), __LINE__)) return false;
  for (size_t i = 0; i < head.size(); ++i)
    tav_elf32_encode_rela(output, &head[i], unloaded->mem_contents + rela_bytes * i);
  // The pass starts after the two header records just written, so those stay as they are and only
  // the groups of the entries change.
  vxworks_reindex_unloaded_relocs(output, unloaded->mem_contents, unloaded->byte_size,
                                  static_cast<uint64_t>(out_index_of(table->elf.plt_symbol)),
                                  got_index);
  return true;
}

// Runs before the default copy because it edits the relocations and symbol entries that the copy
// is given. The entry size is tested for zero as it divides the table size.
bool vxworks_elf_rewrite_emitted_relocs(tav_file* output, tav_sect* input_sect,
                                        elf_section_header* input_rel_hdr, elf_reloc_rec* relocs,
                                        elf_link_sym** entries) {
  if ((output->file_flags & (ff_executable | ff_dynamic)) != 0 && entries != nullptr &&
      input_rel_hdr->sh_entsize != 0) {
    const uint64_t count = input_rel_hdr->sh_size / input_rel_hdr->sh_entsize *
                           tav_elf_file_backend(output)->class_sizes->relocs_per_entry;
    for (uint64_t i = 0; i < count; ++i) {
      elf_link_sym* e = entries[i];
      // Symbols an object file defines are left alone, even if a shared library defines them too.
      if (e == nullptr || !elf_is_defined(e) || !e->def_by_shared || e->def_by_object) continue;
      const tav_sect* sect = e->root.def_section;
      if (sect == nullptr || sect->out_section == nullptr) continue;
      relocs[i].r_info =
          tav_elf32_r_info(sect->out_section->out_sym_index, relocs[i].r_info & 0xff);
      // The section symbol stands for the start of the output section, so the symbol's distance
      // from it moves into the addend: an input offset of 0x40 and a value of 8 add 0x48. Clearing
      // the entry then detaches the relocation from the original symbol.
      relocs[i].r_addend += sect->out_offset + e->root.def_value;
      entries[i] = nullptr;
    }
  }
  return elf_link_copy_output_relocs(output, input_sect, input_rel_hdr, relocs, entries);
}
