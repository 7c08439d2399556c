#include "tav/mips/mips_reloc_contents.h"

#include <cstdlib>

#include "tav/section/compress.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/link_context.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_reloc_chain.h"
#include "tav/mips/mips_reloc_special.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"

namespace {

struct gp_lookup {
  bool found;
  uint64_t gp;  // the symbol's value within its section
  const tav_sect* section;
};

// "_gp" of the link, when the output is of another target than the input:
// then the output's own GP value does not hold for the input.
gp_lookup link_gp(tav_file* output, tav_file* input, link_context* info) {
  if (output->target == input->target || info->link_table == nullptr) return {false, 0, nullptr};
  link_sym* h = tav_link_hash_lookup(info->link_table, "_gp", false, false, true);
  if (h == nullptr) return {false, 0, nullptr};
  switch (h->sym_kind) {
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak:
      return {true, h->def_value, h->def_section};
    case link_sym_kind::new_entry:
      _tav_fatal_internal_error("tav/mips/mips_reloc_contents", __LINE__,
                                "_tav_elf_mips_get_relocated_section_contents");
    default:
      return {false, 0, nullptr};
  }
}

// The GP-relative 16-bit rows with the link's GP; microMIPS fields are
// rearranged around the arithmetic as their special function does.
tav_reloc_status apply_gprel16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                               uint8_t* contents, tav_sect* input, bool relocatable, uint64_t gp) {
  const tav_howto* row = entry->recipe;
  const uint64_t limit = _tav_section_readable_size(file, input);
  if (!mips_reloc_fits(row, entry->site, limit)) return tav_reloc_out_of_range;
  uint8_t* place = contents + entry->site;
  _tav_mips_elf_insn_from_reloc_order(file, row->type_code, false, place);
  tav_reloc_status status =
      _tav_mips_elf_gprel16_apply(file, sym, entry, input, relocatable, contents, gp);
  _tav_mips_elf_insn_to_reloc_order(file, row->type_code, !relocatable, place);
  return status;
}

// The GP of the entries of 64-bit inputs, as an address: the output's, else
// the address of the link's "_gp".
mips_chain_gp chain_gp(tav_file* output, const gp_lookup& link) {
  const uint64_t own = _tav_fetch_gp_value(output);
  if (own != 0) return {true, own};
  if (!link.found) return {false, 0};
  const tav_sect* s = link.section;
  const uint64_t base =
      s == nullptr ? 0 : (s->out_section != nullptr ? s->out_section->vaddr : 0) + s->out_offset;
  return {true, link.gp + base};
}

bool relocate_all(tav_file* output, link_context* info, tav_sect* input, uint8_t* contents,
                  bool relocatable, tav_reloc_entry** relocs, int64_t count) {
  tav_file* file = input->holder_file;
  const gp_lookup gp = link_gp(output, file, info);
  // The relocations of one 64-bit entry apply to one field together.
  const bool entries = !relocatable &&
                       tav_elf_file_backend(file)->class_sizes->relocs_per_entry == 3 &&
                       count % 3 == 0;
  const mips_chain_gp entry_gp = entries ? chain_gp(output, gp) : mips_chain_gp{};
  for (int64_t i = 0; i < count; ++i) {
    if (entries && i % 3 == 0) {
      for (int64_t k = i; k < i + 3; ++k)
        if (!_tav_reloc_has_symbol(info, output, input, relocs[k])) return false;
      mips_chain_result r =
          mips_elf64_apply_entry(info, output, input, contents, relocs + i, entry_gp);
      if (r == mips_chain_result::failed) return false;
      if (r == mips_chain_result::done) {
        i += 2;
        continue;
      }
    }
    tav_reloc_entry* entry = relocs[i];
    if (!_tav_reloc_has_symbol(info, output, input, entry)) return false;
    tav_sym* sym = *entry->sym_slot;
    const char* message = nullptr;
    tav_reloc_status status;
    if (gp.found && sym->home_section != nullptr && entry->recipe != nullptr &&
        entry->recipe->special_fn == mips_elf32_apply_gprel16)
      status = apply_gprel16(file, entry, sym, contents, input, relocatable, gp.gp);
    else
      status =
          tav_apply_reloc(file, entry, contents, input, relocatable ? output : nullptr, &message);
    if (relocatable) {
      tav_sect* out = input->out_section;
      out->out_relocs[out->reloc_total++] = entry;
    }
    // Readers call this on any input: a status no caller expects fails the
    // contents, it does not end the program.
    if (!_tav_report_reloc_outcome(info, output, file, input, entry, status, message, true))
      return false;
  }
  return true;
}

}  // namespace

uint8_t* _tav_elf_mips_get_relocated_section_contents(tav_file* output, link_context* info,
                                                      link_order_item* piece, uint8_t* buffer,
                                                      bool relocatable, tav_sym** symbols) {
  tav_sect* input = piece->piece_section;
  tav_file* file = input->holder_file;
  const int64_t space = tav_reloc_table_space(file, input);
  if (space < 0) return nullptr;
  tav_reloc_entry** relocs = nullptr;
  if (space > 0) {
    relocs = static_cast<tav_reloc_entry**>(tav_checked_malloc(static_cast<uint64_t>(space)));
    if (relocs == nullptr) return nullptr;
  }

  // Inflated when the section is stored compressed; an empty one keeps the
  // caller's buffer.
  uint8_t* contents = buffer;
  const bool given = buffer != nullptr;
  bool ok = tav_get_full_section_contents(file, input, &contents);
  if (!ok) tav_report_unreadable_section(info, input);
  if (ok && contents == nullptr) {
    contents = buffer;
    if (contents == nullptr) {
      tav_set_error(tav_err_no_section_data);
      ok = false;
    }
  }
  if (ok && relocs != nullptr) {
    const int64_t count = tav_read_reloc_table(file, input, relocs, symbols);
    ok = count >= 0 && relocate_all(output, info, input, contents, relocatable, relocs, count);
    // HI16s still waiting for a LO16 belong to this section alone.
    _tav_mips_elf_finish_section_hi16(input);
  }
  std::free(relocs);
  if (ok) return contents;
  if (!given) std::free(contents);
  return nullptr;
}
