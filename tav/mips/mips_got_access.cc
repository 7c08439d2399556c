/*
 * Answers relocation's questions about a GOT whose layout is finished: where an entry lies
 * relative to GP, which entry serves a value or symbol, and what its words hold. A request for a
 * local index finds or makes the entry, fills its TLS slots if it has any, and returns the byte
 * index. Words reach the section through one bounds-checked writer. The calls share the GOT
 * record's two free-slot cursors and the count of dynamic relocations, so layout must have set the
 * reserved range and sized the sections beforehand.
 */
#include "tav/mips/mips_got_access.h"

#include "support/open_hash.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_dyn_relocs.h"
#include "tav/mips/mips_got.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr uint64_t all_ones = ~uint64_t{0};

// A section without an output section counts from address 0, which leaves just its own offset.
uint64_t output_address(const tav_sect* sect) {
  return (sect->out_section != nullptr ? sect->out_section->vaddr : 0) + sect->out_offset;
}

// Types whose local entries are taken from the low end of the local area.
bool low_end_type(uint32_t t) {
  // Types not listed, such as R_MIPS_GOT_HI16, draw their entries from the high end.
  switch (t) {
    case R_MIPS_GOT16: case R_MIPS_CALL16: case R_MIPS_GOT_DISP: case R_MIPS_GOT_PAGE:
    case R_MIPS16_GOT16: case R_MIPS16_CALL16: case R_MICROMIPS_GOT16: case R_MICROMIPS_CALL16:
    case R_MICROMIPS_GOT_DISP: case R_MICROMIPS_GOT_PAGE:
      return true;
    default:
      return false;
  }
}

// An input that is null or has no record of its own falls back to the output's record. The answer
// can still be null, so the caller checks it.
mips_got_record* got_of(tav_file* output, tav_file* input) {
  mips_got_record* g = input != nullptr ? mips_elf_file_got(input, false) : nullptr;
  return g != nullptr ? g : mips_elf_file_got(output, false);
}

// `present` tells a link with no TLS section from one whose TLS section starts at address 0.
uint64_t tls_segment_address(link_context* info, bool* present) {
  const elf_link_sym_table* table = elf_link_table_of(info);
  const tav_sect* tls = table != nullptr ? table->tls_section : nullptr;
  *present = tls != nullptr;
  return tls != nullptr ? tls->vaddr : 0;
}

}  // namespace

// `index` counts bytes from the start of the GOT, not slots. The room check comes before the
// write, so an index outside the contents fails without touching memory.
bool mips_elf_put_got_word(tav_file* output, tav_sect* got, uint64_t index, uint64_t value) {
  const uint32_t size = mips_got_entry_size(output);
  if (got == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (!mips_elf_room_in(output, got, index, size)) return false;
  if (size == 8)
    output->target->data_write_64(value, got->mem_contents + index);
  else
    output->target->data_write_32(value, got->mem_contents + index);
  return true;
}

// The distance is the size of the entries counted in the record that `next` points to. With 10
// global, 20 local and 2 TLS entries of 4 bytes, it is 32 * 4 = 128 bytes.
uint64_t mips_elf_input_gp_adjust(tav_file* output, tav_file* input) {
  mips_got_record* g = mips_elf_file_got(input, false);
  if (g == nullptr) return 0;
  if (g->next == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return 0;
  }
  const mips_got_record* before = g->next;
  // The master record's counts add up to 0 in 32 bits.
  uint32_t entries = before->global_count + before->local_count + before->tls_count;
  // Widening comes after the 32-bit sum. Added in 64 bits, counts such as 0xffffffff and 1 would
  // give 2^32 instead of the 0 that the master record relies on.
  return uint64_t{entries} * mips_got_entry_size(output);
}

// The result is unsigned and wraps for entries below GP. With the GOT at 0x10000, GP at 0x17ff0
// and index 0x10, it is -0x7fe0 modulo 2^64.
uint64_t mips_elf_got_offset_from_index(link_context* info, tav_file* output, tav_file* input,
                                        uint64_t index) {
  mips_link_sym_table* table = mips_link_table_of(info);
  const tav_sect* got = table->elf.got_section;
  uint64_t adjust = 0;
  // The adjustment treats a record without `next` as an assertion failure, so a link with a single
  // GOT must not ask for it.
  if (table->got_master != nullptr && table->got_master->next != nullptr)
    adjust = mips_elf_input_gp_adjust(output, input);
  return output_address(got) + index - _tav_fetch_gp_value(output) - adjust;
}

// `gotplt_index` is a slot number and is scaled here, so slot 3 with 4-byte entries lies 12 bytes
// in. Without a defined GOT symbol the base is 0 and the result is the slot's plain address.
uint64_t mips_elf_gotplt_offset(link_context* info, mips_link_sym* sym) {
  mips_link_sym_table* table = mips_link_table_of(info);
  const mips_plt_rec* plt = mips_sym_plt(sym);
  if (plt == nullptr || plt->gotplt_index == mips_plt_none) {
    _tav_report_assertion(__FILE__, __LINE__);
    return 0;
  }
  const tav_sect* gotplt = table->elf.got_plt_section;
  const elf_link_sym* got_sym = table->elf.got_symbol;
  const uint64_t got_address =
      got_sym != nullptr && got_sym->root.def_section != nullptr
          ? output_address(got_sym->root.def_section) + got_sym->root.def_value
          : 0;
  return output_address(gotplt) + plt->gotplt_index * mips_got_entry_size(info->output_file) -
         got_address;
}

// The key has to match the one used at recording: the input as owner, -1 in place of a local
// symbol index, and the TLS kind of the relocation.
mips_got_slot* mips_elf_global_got_entry(tav_file* input, mips_link_sym* sym, uint32_t r_type) {
  mips_got_record* g = mips_elf_file_got(input, false);
  if (g == nullptr) return nullptr;
  mips_got_slot key{};
  key.owner = input;
  key.sym_index = -1;
  key.target.sym = sym;
  key.tls_kind = mips_elf_tls_kind_of_reloc(r_type);
  return static_cast<mips_got_slot*>(ohash_find(g->entries, &key));
}

// TLS entries must already exist from the relocation scan and are just looked up. Other entries
// are made on first use, keyed by the value they hold.
mips_got_slot* mips_elf_local_got_entry(tav_file* output, link_context* info, tav_file* input,
                                        uint64_t value, uint64_t sym_index, mips_link_sym* sym,
                                        uint32_t r_type) {
  mips_link_sym_table* table = mips_link_table_of(info);
  mips_got_record* g = got_of(output, input);
  tav_sect* got = table != nullptr ? table->elf.got_section : nullptr;
  if (g == nullptr || got == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  if (sym != nullptr && mips_sym_got_area(sym) != mips_got_area::none)
    _tav_report_assertion(__FILE__, __LINE__);

  const uint8_t kind = mips_elf_tls_kind_of_reloc(r_type);
  if (kind != 0) {
    mips_got_slot key{};
    key.owner = input;
    key.tls_kind = kind;
    // Local-dynamic entries use symbol index 0 whatever the symbol, so one entry serves the whole
    // input.
    if (kind == static_cast<uint8_t>(mips_tls_kind::ldm)) {
      key.sym_index = 0;
    } else if (sym == nullptr) {
      key.sym_index = static_cast<int32_t>(sym_index);
    } else {
      key.sym_index = -1;
      key.target.sym = sym;
    }
    auto* e = static_cast<mips_got_slot*>(ohash_find(g->entries, &key));
    // None when the relocations were not all scanned (an error there); the
    // caller reports the missing entry.
    if (e == nullptr || e->index <= 0 || static_cast<uint64_t>(e->index) >= got->byte_size) {
      tav_set_error(tav_err_bad_input_value);
      return nullptr;
    }
    return e;
  }

  // The key has no owner, so inputs that share a GOT also share the entry for an equal address.
  mips_got_slot key{};
  key.sym_index = -1;
  key.target.address = value;
  mips_got_slot* found = nullptr;
  void** slot = mips_insert_got_slot(g->entries, &key, &found);
  if (slot == nullptr) return nullptr;
  if (found != nullptr) return found;
  // Both cursors name free slots, so when they are equal one slot is left. With both at 5, one
  // more entry fits; either cursor's move then makes low exceed high.
  if (g->low_next > g->high_next) {
    _tav_report_error(tav_tr("not enough GOT space for local GOT entries"));
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  auto* e = static_cast<mips_got_slot*>(tav_file_alloc(output, sizeof(mips_got_slot)));
  if (e == nullptr) return nullptr;
  *e = key;
  e->tls_done = 0;
  const uint32_t esize = mips_got_entry_size(output);
  // The low cursor climbs and the high one descends. With 4-byte entries, low_next 5 gives byte
  // index 20 and leaves 6 for the next request.
  if (low_end_type(r_type)) {
    e->index = static_cast<int32_t>(g->low_next * esize);
    ++g->low_next;
  } else {
    e->index = static_cast<int32_t>(g->high_next * esize);
    --g->high_next;
  }
  if (!mips_elf_put_got_word(output, got, static_cast<uint32_t>(e->index), value)) return nullptr;
  // On VxWorks a new local entry also gets a dynamic relocation, appended at the current count,
  // with the value as its addend.
  if (table->vxworks) {
    tav_sect* rela = mips_elf_rel_dyn_section(info, false);
    const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
    if (rela == nullptr ||
        !mips_elf_room_in(output, rela, uint64_t{rela->reloc_total} * sizes->rela_size,
                          sizes->rela_size))
      return nullptr;
    elf_reloc_rec r{output_address(got) + static_cast<uint32_t>(e->index), 2, value};
    sizes->rela_out(output, &r, rela->mem_contents + uint64_t{rela->reloc_total} * sizes->rela_size);
    ++rela->reloc_total;
  }
  *slot = e;
  return e;
}

// TLS slots are filled on the first request for the entry; later requests find `tls_done` set and
// go straight to the index.
uint64_t mips_elf_local_got_index(tav_file* output, tav_file* input, link_context* info,
                                  uint64_t value, uint64_t sym_index, mips_link_sym* sym,
                                  uint32_t r_type) {
  mips_got_slot* e = mips_elf_local_got_entry(output, info, input, value, sym_index, sym, r_type);
  if (e == nullptr) return all_ones;
  if (e->tls_kind != 0 && !mips_elf_initialize_tls_slots(output, info, e, sym, value))
    return all_ones;
  return static_cast<uint32_t>(e->index);
}

bool mips_elf_initialize_tls_slots(tav_file* output, link_context* info, mips_got_slot* entry,
                                   mips_link_sym* sym, uint64_t value) {
  if (entry->tls_done) return true;
  mips_link_sym_table* table = mips_link_table_of(info);
  const bool pic = link_is_pic(*info);
  uint64_t d = 0;
  // `d` is the dynamic symbol the relocations will name. It stays 0 when the symbol is bound
  // inside this output, and then the words must carry the offset themselves.
  if (sym != nullptr && table->elf.dyn_made) {
    const int64_t index = sym->elf.dyn_index > 0 ? sym->elf.dyn_index : 0;
    if (pic) {
      if ((sym->elf.dyn_index != -1 || sym->elf.made_local) &&
          !elf_link_resolves_locally(&sym->elf, info, false))
        d = static_cast<uint64_t>(index);
    } else if (!sym->elf.made_local) {
      d = static_cast<uint64_t>(index);
    }
  }
  // An undefined weak symbol with non-default visibility cannot be supplied by another module, so
  // its slots get constants and no relocations.
  const bool undef_weak = sym != nullptr && sym->elf.root.sym_kind == link_sym_kind::undefined_weak;
  const bool relocs =
      (pic || d != 0) && !(undef_weak && elf_visibility(sym->elf.elf_other) != STV_DEFAULT);
  // Only a defined symbol has a value; an undefined one the link let
  // through (weak, optional, or under an ignoring policy) has all ones.
  if (value == all_ones && !((d != 0 && relocs) || (sym != nullptr && !elf_is_defined(&sym->elf))))
    _tav_report_assertion(__FILE__, __LINE__);

  bool has_tls = false;
  const uint64_t tls = tls_segment_address(info, &has_tls);
  // MIPS biases both TLS bases so that signed 16-bit offsets cover more of the block. With the
  // segment at 0x20000, the value 0x20010 is -0x7ff0 from `dtp` and -0x6ff0 from `tp`.
  const uint64_t dtp = has_tls ? tls + 0x8000 : 0;
  const uint64_t tp = has_tls ? tls + 0x7000 : 0;
  const bool elf64 = tav_file_class_bits(output) == 64;
  const uint32_t esize = mips_got_entry_size(output);
  tav_sect* got = table->elf.got_section;
  const uint64_t index = static_cast<uint32_t>(entry->index);
  const uint64_t address = output_address(got) + index;
  tav_sect* rel_dyn = relocs ? mips_elf_rel_dyn_section(info, false) : nullptr;
  auto reloc = [&](uint32_t type, uint64_t offset) {
    if (!mips_elf_output_dynamic_reloc(output, rel_dyn, rel_dyn != nullptr ? rel_dyn->reloc_total : 0,
                                       d, type, offset))
      return false;
    // The count is also the position of the next record, so it moves on only after a successful
    // write.
    ++rel_dyn->reloc_total;
    return true;
  };
  const uint32_t dtpmod = elf64 ? R_MIPS_TLS_DTPMOD64 : R_MIPS_TLS_DTPMOD32;
  const uint32_t dtprel = elf64 ? R_MIPS_TLS_DTPREL64 : R_MIPS_TLS_DTPREL32;
  const uint32_t tprel = elf64 ? R_MIPS_TLS_TPREL64 : R_MIPS_TLS_TPREL32;

  bool ok = true;
  switch (static_cast<mips_tls_kind>(entry->tls_kind)) {
    case mips_tls_kind::gd:
      if (relocs) {
        // The module word is left to the dynamic linker. The offset word needs a relocation just
        // for a named symbol; otherwise the offset is already known.
        ok = reloc(dtpmod, address);
        if (ok) ok = d != 0 ? reloc(dtprel, address + esize)
                            : mips_elf_put_got_word(output, got, index + esize, value - dtp);
      } else {
        // Without relocations the variable belongs to the executable, which is TLS module 1.
        ok = mips_elf_put_got_word(output, got, index, 1) &&
             mips_elf_put_got_word(output, got, index + esize, value - dtp);
      }
      break;
    case mips_tls_kind::ie:
      // With `d` 0 the word holds the offset from the segment's start, for the relocation to add
      // to. For a named symbol it starts at 0.
      if (relocs)
        ok = mips_elf_put_got_word(output, got, index, d == 0 ? value - tls : 0) &&
             reloc(tprel, address);
      else
        ok = mips_elf_put_got_word(output, got, index, value - tp);
      break;
    case mips_tls_kind::ldm:
      // The offset word is 0 because code adds each variable's own offset to the module's base.
      ok = mips_elf_put_got_word(output, got, index + esize, 0) &&
           (pic ? reloc(dtpmod, address) : mips_elf_put_got_word(output, got, index, 1));
      break;
    default:
      _tav_report_assertion(__FILE__, __LINE__);
      break;
  }
  // A failed fill stays unmarked, so it is never taken for a finished one.
  if (ok) entry->tls_done = 1;
  return ok;
}
