/*
 * Applies the three relocations of a 64-bit entry to one field as a chain. A first pass decides
 * whether this path can take all three; a second computes each value and either hands it on as the
 * next addend or writes it through mips_elf_perform_relocation. What is handed on lives in saved
 * and saved_value and lasts for one step. Addresses come from the output sections, so these must
 * have their places before the call.
 */
#include "tav/mips/mips_reloc_chain.h"

#include <cstddef>

#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_reloc_value.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"

namespace {

constexpr uint32_t entry_relocs = 3;

// Types whose value needs a GOT entry or the TLS segment: only a MIPS ELF
// output has them.
constexpr uint32_t link_table_types[] = {
    R_MIPS_GOT16, R_MIPS_CALL16, R_MIPS_GOT_DISP, R_MIPS_GOT_PAGE, R_MIPS_GOT_OFST, R_MIPS_GOT_HI16,
    R_MIPS_GOT_LO16, R_MIPS_CALL_HI16, R_MIPS_CALL_LO16, R_MIPS_TLS_DTPREL32, R_MIPS_TLS_DTPREL64,
    R_MIPS_TLS_GD, R_MIPS_TLS_LDM, R_MIPS_TLS_DTPREL_HI16, R_MIPS_TLS_DTPREL_LO16,
    R_MIPS_TLS_GOTTPREL, R_MIPS_TLS_TPREL32, R_MIPS_TLS_TPREL64, R_MIPS_TLS_TPREL_HI16,
    R_MIPS_TLS_TPREL_LO16, R_MIPS16_GOT16, R_MIPS16_CALL16, R_MIPS16_TLS_GD, R_MIPS16_TLS_LDM,
    R_MIPS16_TLS_DTPREL_HI16, R_MIPS16_TLS_DTPREL_LO16, R_MIPS16_TLS_GOTTPREL,
    R_MIPS16_TLS_TPREL_HI16, R_MIPS16_TLS_TPREL_LO16, R_MICROMIPS_GOT16, R_MICROMIPS_CALL16,
    R_MICROMIPS_GOT_DISP, R_MICROMIPS_GOT_PAGE, R_MICROMIPS_GOT_OFST, R_MICROMIPS_GOT_HI16,
    R_MICROMIPS_GOT_LO16, R_MICROMIPS_CALL_HI16, R_MICROMIPS_CALL_LO16, R_MICROMIPS_TLS_GD,
    R_MICROMIPS_TLS_LDM, R_MICROMIPS_TLS_DTPREL_HI16, R_MICROMIPS_TLS_DTPREL_LO16,
    R_MICROMIPS_TLS_GOTTPREL, R_MICROMIPS_TLS_TPREL_HI16, R_MICROMIPS_TLS_TPREL_LO16,
};

// The GP-relative types: without a known GP the generic engine reports them.
constexpr uint32_t gp_relative_types[] = {
    R_MIPS_GPREL16, R_MIPS_LITERAL, R_MIPS_GPREL32, R_MIPS16_GPREL, R_MICROMIPS_GPREL16,
    R_MICROMIPS_LITERAL, R_MICROMIPS_GPREL7_S2,
};

template <size_t N>
constexpr bool in(uint32_t type, const uint32_t (&set)[N]) {
  for (uint32_t t : set)
    if (t == type) return true;
  return false;
}

// A section without an output section counts from address 0.
uint64_t output_address(const tav_sect* s) {
  if (s == nullptr) return 0;
  return (s->out_section != nullptr ? s->out_section->vaddr : 0) + s->out_offset;
}

// A section symbol, or one without an ELF record, has no flags to give and answers 0.
uint8_t st_other_of(const tav_sym* sym) {
  const elf_symbol_rec* own = (sym->sym_flags & symf_section) == 0 ? elf_symbol_of(sym) : nullptr;
  return own != nullptr ? own->st_other : 0;
}

}  // namespace

mips_chain_result mips_elf64_apply_entry(link_context* info, tav_file* output, tav_sect* input,
                                         uint8_t* contents, tav_reloc_entry* const* relocs,
                                         const mips_chain_gp& gp) {
  tav_file* file = input->holder_file;
  // All three are looked at before anything is written, so other_path leaves the contents
  // untouched for the generic engine.
  for (uint32_t k = 0; k < entry_relocs; ++k) {
    const tav_howto* row = relocs[k]->recipe;
    if (row == nullptr || row->in_place || relocs[k]->site != relocs[0]->site ||
        (*relocs[k]->sym_slot)->home_section == nullptr || in(row->type_code, link_table_types) ||
        (!gp.found && in(row->type_code, gp_relative_types)))
      return mips_chain_result::other_path;
  }
  const uint64_t size = _tav_section_readable_size(file, input);
  const uint64_t place = output_address(input) + relocs[0]->site;
  // ignore_branch_isa is false here, so a branch between ISA modes that cannot become JALX is
  // reported.
  mips_isa_checks isa{elf_tdata(file)->ehdr.e_flags, false};
  bool gp_overflow_noted = false;
  bool saved = false;
  uint64_t saved_value = 0;
  for (uint32_t k = 0; k < entry_relocs; ++k) {
    tav_reloc_entry* entry = relocs[k];
    tav_sym* sym = *entry->sym_slot;
    const tav_sect* home = sym->home_section;
    // An undefined weak symbol still goes through the calculation. A strong one is reported and,
    // if the link carries on, skipped, and the next relocation starts from its own addend.
    const bool undefined_weak = home == tav_und_section && (sym->sym_flags & symf_weak) != 0;
    if (home == tav_und_section && !undefined_weak) {
      if (!_tav_report_reloc_outcome(info, output, file, input, entry, tav_reloc_undefined,
                                     nullptr, true))
        return mips_chain_result::failed;
      saved = false;
      continue;
    }
    const uint32_t type = entry->recipe->type_code;
    // A result is handed on when the next type is not R_MIPS_NONE. With GPREL16, SUB, HI16 the
    // first two are handed on and the HI16 is written; with HI16, NONE, NONE the first is written
    // at once. The test of k comes first because there is no relocs[3].
    const bool use_saved = k + 1 < entry_relocs && relocs[k + 1]->recipe->type_code != R_MIPS_NONE;
    const uint8_t other = st_other_of(sym);
    mips_reloc_inputs in{};
    in.r_type = type;
    in.row = entry->recipe;
    // The value of a symbol in a common section is left out, so S is then the section's address
    // alone.
    in.S = ((home->sect_flags & sf_common) != 0 ? 0 : sym->sym_value) + output_address(home);
    // A handed-on result replaces this relocation's own addend; the two are not added.
    in.A = saved ? saved_value : entry->addend_value;
    in.P = place;
    in.GP = gp.gp;
    in.GP0 = _tav_fetch_gp_value(file);
    // There is no GOT entry to give: the types that need one were turned away above.
    in.G = ~uint64_t{0};
    in.sym_section_out_offset = home->out_offset;
    in.cross_mode = mips_reloc_cross_mode(type, mips_other_is_mips16(other),
                                          mips_other_is_micromips(other), false, undefined_weak);
    in.checked = !undefined_weak;
    in.was_local = (sym->sym_flags & (symf_local | symf_section)) != 0;
    in.local = true;
    in.section_symbol = (sym->sym_flags & symf_section) != 0;
    in.use_saved = use_saved;
    in.resolves_locally = !undefined_weak;
    const mips_reloc_value v = mips_elf_calculate_relocation(in);
    // Cleared once used, so that a relocation skipped by the switch below does not pass an older
    // value to the next.
    saved = false;
    const mips_status_action action = mips_elf_report_reloc_status(
        info, v.status, entry->recipe, in.cross_mode, use_saved, sym->sym_name, file, input,
        entry->site, &gp_overflow_noted);
    uint64_t value = v.value;
    switch (action) {
      case mips_status_action::fail: return mips_chain_result::failed;
      case mips_status_action::next: continue;
      // The zero can also be handed on, since use_saved is tested after the switch.
      case mips_status_action::write_zero: value = 0; break;
      case mips_status_action::write: break;
    }
    if (use_saved) {
      saved = true;
      saved_value = value;
      continue;
    }
    // Only a result about to be written is checked, as a handed-on one touches no bytes.
    if (!mips_reloc_fits(entry->recipe, entry->site, size)) {
      info->notify_ops->report_error(tav_tr("%X%H: relocation %s lies outside the section\n"),
                                     file, input, entry->site, entry->recipe->recipe_name);
      return mips_chain_result::failed;
    }
    if (!mips_elf_perform_relocation(info, entry->recipe, entry->site, value, file, input,
                                     contents, in.cross_mode, isa))
      return mips_chain_result::failed;
  }
  return mips_chain_result::done;
}
