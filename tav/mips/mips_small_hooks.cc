/*
 * Supplies small MIPS-specific callbacks for ELF linking and writing: merging symbol state,
 * classifying symbols and sections, compacting `.pdr` and stamping the ABI version. Where a
 * generic ELF routine exists, the hook does the MIPS part and leaves the rest to it; symbol
 * folding calls it first, header stamping and section writing call it last. The per-section
 * `mips_sect_data` has one `extra` buffer with two uses: removal marks for `.pdr`, and a copy of
 * the written bytes for options sections.
 */
#include "tav/mips/mips_small_hooks.h"

#include <cstring>

#include "tav/elf/elf_generic.h"
#include "tav/elf/elf_layout.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"

void _tav_mips_elf_fold_indirect_symbol(link_context* info, elf_link_sym* target,
                                        elf_link_sym* indirect) {
  elf_link_default_copy_indirect(info, target, indirect);
  // Only the entries of a MIPS table carry the MIPS fields.
  if (mips_link_table_of(info) == nullptr) return;
  mips_link_sym* t = mips_sym(target);
  mips_link_sym* i = mips_sym(indirect);
  // Merged for whatever kind of symbol is folded, unlike the dynamic relocation state below, which
  // moves only from a truly indirect one.
  t->has_static_reloc |= i->has_static_reloc;
  const link_sym_kind kind = elf_kind(indirect);
  if (kind == link_sym_kind::indirect) {
    t->dyn_reloc_count += i->dyn_reloc_count;
    t->dyn_reloc_readonly |= i->dyn_reloc_readonly;
    t->no_lazy_stub |= i->no_lazy_stub;
  }
  for (tav_sect* mips_link_sym::*stub : {&mips_link_sym::mips16_fn_stub,
                                         &mips_link_sym::mips16_call_stub,
                                         &mips_link_sym::mips16_call_fp_stub}) {
    if (i->*stub == nullptr) continue;
    // The stub section changes hands: it replaces the target's pointer and the source's is
    // cleared, so two symbols never claim the same stub through this path.
    t->*stub = i->*stub;
    i->*stub = nullptr;
  }
  if (i->wants_mips16_fn_stub) {
    t->wants_mips16_fn_stub = 1;
    i->wants_mips16_fn_stub = 0;
  }
  // The GOT entries of an indirect or warning symbol move to its target
  // when the GOT is laid out, and its area with them. A weak alias stays a
  // symbol of its own, with its own dynamic index and GOT entries.
  if (kind == link_sym_kind::indirect || kind == link_sym_kind::warning) {
    // The smaller value wins, so an area the source already had survives a merge into a target
    // still at `none`.
    if (i->got_area < t->got_area) t->got_area = i->got_area;
    if (i->got_area < static_cast<uint16_t>(mips_got_area::none))
      mips_set_got_area(i, mips_got_area::none);
  }
  t->has_nonpic_branch |= i->has_nonpic_branch;
}

void _tav_mips_elf_combine_sym_other(elf_link_sym* entry, const elf_symbol_rec* sym,
                                     bool is_definition, bool) {
  constexpr uint8_t optional = 0x4;
  // True when a bit above the visibility bits is set. A definition then replaces the entry's upper
  // bits but not its visibility: entry 0x02 with symbol 0x80 gives 0x82. A definition with only
  // visibility bits leaves the entry alone.
  if (is_definition && sym->st_other > elf_visibility_mask) {
    entry->elf_other = static_cast<uint8_t>((sym->st_other & ~elf_visibility_mask) |
                                            elf_visibility(entry->elf_other));
  } else if (!is_definition && (sym->st_other & optional) != 0) {
    // A mere reference can add the optional bit but changes nothing else.
    entry->elf_other |= optional;
  }
}

bool _tav_mips_elf_sym_is_optional(elf_link_sym* entry) { return (entry->elf_other & 0x4) != 0; }

bool _tav_mips_elf_section_not_code(tav_sect* sect) { return (sect->sect_flags & sf_code) == 0; }

bool _tav_mips_elf_pdr_relocs_ignorable(tav_sect* sect) {
  return sect->sect_name != nullptr && std::strcmp(sect->sect_name, ".pdr") == 0;
}

bool _tav_mips_elf_emit_pdr_contents(tav_file* output, link_context*, tav_sect* sect,
                                     uint8_t* contents) {
  if (!_tav_mips_elf_pdr_relocs_ignorable(sect)) return false;
  const mips_sect_data* data = mips_sect_data_of(sect);
  // Without marks no entry was removed, so the section is left to the generic writer.
  if (data == nullptr || data->extra == nullptr) return false;
  const uint8_t* marks = data->extra;
  // Counted from the original size, because `contents` still holds the unpruned entries and there
  // is one mark for each of them.
  const uint64_t entries = sect->orig_size / mips_pdr_entry_size;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (marks[i] != 0) continue;
    // Kept entries slide down in place. `kept` never exceeds `i`, so no entry is overwritten
    // before it is read. With marks 0, 1, 0 the third entry moves from offset 64 to 32.
    if (kept != i)
      std::memmove(contents + kept * mips_pdr_entry_size, contents + i * mips_pdr_entry_size,
                   mips_pdr_entry_size);
    ++kept;
  }
  // The size left after pruning must be what the kept entries fill.
  if (kept * mips_pdr_entry_size < sect->byte_size) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  return tav_write_section_bytes(output, sect->out_section, contents, sect->out_offset,
                                 sect->byte_size);
}

uint64_t _tav_mips_elf_plt_slot_value(uint64_t index, const tav_sect* plt, const tav_reloc_entry*) {
  // The 16-byte slots start 32 bytes into the section, so index 2 lies at `vaddr + 64`.
  return plt->vaddr + 32 + 16 * index;
}

bool _tav_mips_elf_common_index_test(const elf_symbol_rec* sym) {
  return sym->st_shndx == SHN_COMMON || sym->st_shndx == SHN_MIPS_ACOMMON ||
         sym->st_shndx == SHN_MIPS_SCOMMON;
}

uint32_t _tav_mips_elf_compact_frame_ptr_encoding(link_context*) { return 0x1b; }
uint32_t _tav_mips_elf_compact_frame_no_unwind_op(link_context*) { return 0x015d5d01; }

const mips_abiflags* _tav_mips_elf_abiflags_record(const tav_file* file) {
  const mips_file_data* mips = mips_elf_tdata(file);
  return mips != nullptr && mips->abiflags_valid ? &mips->abiflags : nullptr;
}

bool _tav_mips_elf_stamp_abi_version(tav_file* output, link_context* info) {
  elf_file_data* elf = elf_tdata(output);
  if (info != nullptr) {
    mips_link_sym_table* table = mips_link_table_of(info);
    if (table == nullptr)
      _tav_report_assertion(__FILE__, __LINE__);
    else if (table->plt_copy_mode && !table->vxworks)
      elf->ehdr.e_ident[EI_ABIVERSION] = 1;
  }
  // The FP ABIs of 64-bit registers with odd singles: 64 and 64A.
  const mips_file_data* mips = mips_elf_tdata(output);
  // Tested after the PLT case, so 3 replaces 1 when both apply.
  if (mips != nullptr && (mips->abiflags.fp_abi == 6 || mips->abiflags.fp_abi == 7))
    elf->ehdr.e_ident[EI_ABIVERSION] = 3;
  return _tav_elf_set_osabi_byte(output, info);
}

bool _tav_mips_elf_put_section_contents(tav_file* file, tav_sect* sect, const void* bytes,
                                        uint64_t offset, uint64_t count) {
  const char* name = sect->sect_name;
  if (name != nullptr && (std::strcmp(name, ".MIPS.options") == 0 || std::strcmp(name, ".options") == 0)) {
    if (sect->sect_format_data == nullptr) {
      sect->sect_format_data = tav_file_alloc_zeroed(file, sizeof(mips_sect_data));
      if (sect->sect_format_data == nullptr) return false;
    }
    mips_sect_data* data = mips_sect_data_of(sect);
    // The buffer spans the whole section and starts zeroed, so the contents can arrive in several
    // pieces and in any order.
    if (data->extra == nullptr) {
      data->extra = static_cast<uint8_t*>(tav_file_alloc_zeroed(file, sect->byte_size));
      if (data->extra == nullptr) return false;
    }
    // Comparing by subtraction avoids wrapping in `offset + count`. A range outside the section is
    // not copied here but still goes to the generic writer, whose result is returned.
    if (offset <= sect->byte_size && count <= sect->byte_size - offset)
      std::memcpy(data->extra + offset, bytes, count);
  }
  return _tav_elf_set_section_contents(file, sect, bytes, offset, count);
}
