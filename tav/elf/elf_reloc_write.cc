/*
 * Turns the canonical relocations of an output section into the bytes of its REL or RELA table.
 * Both classes share write_relocs, and a class_form supplies the sizes, the index shift and the
 * index limit. For each relocation the symbol is resolved to an output index, a recipe from a
 * foreign target is exchanged for one of the output's own, and the packed entry goes into a buffer
 * hung on the table's header. Failure is passed through `*failed`, which also makes later calls
 * return at once.
 */
#include "tav/elf/elf_reloc_write.h"

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_output_symbols.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/file_alloc.h"
#include "tav/reloc/reloc_codes.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

struct class_form {
  const elf_class_sizes& sizes;
  uint32_t index_shift;
  uint64_t index_limit;  // the first index the entry cannot hold
  const char* writer;
};

// A 32-bit r_info keeps 8 bits for the type and 24 for the index, so 0xffffff is the last index
// that fits. The 64-bit form has 32 bits for each.
constexpr class_form elf32_form{elf32_class_sizes, 8, uint64_t{1} << 24, "tav_elf32_write_relocs"};
constexpr class_form elf64_form{elf64_class_sizes, 32, uint64_t{1} << 32, "tav_elf64_write_relocs"};

// Such a symbol adds nothing to a relocation, so it is written as index 0 and needs no entry in
// the output's symbol table.
bool is_absolute_zero(const tav_sym* sym) {
  return sym->home_section == tav_abs_section && sym->sym_value == 0 &&
         (sym->sym_flags & symf_section) != 0;
}

void write_relocs(const class_form& form, tav_file* output, tav_sect* sect, bool* failed) {
  if (*failed || (sect->sect_flags & sf_relocs) == 0 || sect->reloc_total == 0 ||
      sect->out_relocs == nullptr)
    return;
  elf_section_data* d = elf_section_data_of(sect);
  elf_section_header* hdr = d->rela_data.header != nullptr ? d->rela_data.header : d->rel_data.header;
  if (hdr == nullptr) {
    tav_set_error(tav_err_not_supported);
    *failed = true;
    return;
  }
  const bool rela = hdr->sh_type == SHT_RELA;
  if (!rela && hdr->sh_type != SHT_REL) _tav_fatal_internal_error("elfcode", 914, form.writer);
  const uint64_t entry = rela ? form.sizes.rela_size : form.sizes.rel_size;
  // The table's size is settled here from the relocation count, and the buffer below must match it
  // because entries are placed by index.
  hdr->sh_size = uint64_t{sect->reloc_total} * entry;
  hdr->contents = static_cast<uint8_t*>(tav_file_alloc(output, hdr->sh_size));
  if (hdr->contents == nullptr) {
    *failed = true;
    return;
  }
  // Sites are relative to the section, but r_offset is an address in an executable or shared
  // object. This is the reverse of the bias taken off in read_reloc_section.
  const uint64_t bias = (output->file_flags & (ff_executable | ff_dynamic)) != 0 ? sect->vaddr : 0;

  const tav_sym* last = nullptr;
  uint64_t index = 0;
  for (uint32_t i = 0; i < sect->reloc_total; ++i) {
    tav_reloc_entry* r = sect->out_relocs[i];
    const tav_sym* sym = *r->sym_slot;
    // Runs of relocations against the same symbol reuse the last index and skip the lookup.
    if (sym != last) {
      if (is_absolute_zero(sym)) {
        index = 0;
      } else {
        int32_t n = _tav_elf_output_symbol_index(output, r->sym_slot);
        if (n < 0) {
          *failed = true;
          return;
        }
        index = static_cast<uint32_t>(n);
      }
      last = sym;
    }
    // An index the entry cannot hold is refused, never cut.
    if (index >= form.index_limit) {
      _tav_report_error(tav_tr("%pB: symbol index %lu does not fit a relocation of section `%pA'"),
                        output, static_cast<unsigned long>(index), sect);
      tav_set_error(tav_err_too_large);
      *failed = true;
      return;
    }
    if (sym->owner_file != nullptr && sym->owner_file->target != output->target &&
        !_tav_elf_check_reloc_output(output, r)) {
      *failed = true;
      return;
    }
    if (r->recipe == nullptr) {
      tav_set_error(tav_err_bad_input_value);
      *failed = true;
      return;
    }
    elf_reloc_rec rec{};
    rec.r_offset = r->site + bias;
    const uint64_t type_mask = form.index_shift == 8 ? 0xff : 0xffffffff;
    // Index 5 with type 2 packs to 0x502 in the 32-bit form and 0x500000002 in the 64-bit form.
    // The mask keeps a wide type code from spilling into the index.
    rec.r_info = (index << form.index_shift) | (r->recipe->type_code & type_mask);
    rec.r_addend = r->addend_value;
    uint8_t* at = hdr->contents + uint64_t{i} * entry;
    if (rela)
      form.sizes.rela_out(output, &rec, at);
    else
      form.sizes.rel_out(output, &rec, at);
  }
}

// Describes a recipe by width and PC-relativity alone, the terms in which another target can be
// asked for an equivalent. Widths outside these lists give TAV_RELOC_UNSET, which the caller
// treats as unsupported.
uint32_t generic_code(const tav_howto* h) {
  if (h->pc_rel) {
    switch (h->bit_count) {
      case 8: return TAV_RELOC_8_PCREL;
      case 12: return TAV_RELOC_12_PCREL;
      case 16: return TAV_RELOC_16_PCREL;
      case 24: return TAV_RELOC_24_PCREL;
      case 32: return TAV_RELOC_32_PCREL;
      case 64: return TAV_RELOC_64_PCREL;
      default: return TAV_RELOC_UNSET;
    }
  }
  switch (h->bit_count) {
    case 8: return TAV_RELOC_8;
    case 14: return TAV_RELOC_14;
    case 16: return TAV_RELOC_16;
    case 26: return TAV_RELOC_26;
    case 32: return TAV_RELOC_32;
    case 64: return TAV_RELOC_64;
    default: return TAV_RELOC_UNSET;
  }
}

}  // namespace

void tav_elf32_write_relocs(tav_file* output, tav_sect* sect, bool* failed) {
  write_relocs(elf32_form, output, sect, failed);
}

void tav_elf64_write_relocs(tav_file* output, tav_sect* sect, bool* failed) {
  write_relocs(elf64_form, output, sect, failed);
}

bool _tav_elf_check_reloc_output(tav_file* output, tav_reloc_entry* rel) {
  const tav_sym* sym = *rel->sym_slot;
  // A symbol with no owner file, such as a shared one, does not take this exit; its recipe goes
  // through the generic code.
  if (sym->owner_file != nullptr && sym->owner_file->target == output->target) return true;
  const tav_howto* old = rel->recipe;
  const uint32_t code = generic_code(old);
  const tav_howto* now = code != TAV_RELOC_UNSET ? tav_recipe_by_code(output, code) : nullptr;
  if (now == nullptr) {
    _tav_report_error(tav_tr("%pB: %s unsupported"), output, old->recipe_name);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // The two recipes disagree on whether the site is already counted in the addend, so it is moved
  // across to keep the result the same. With site 0x10, an addend of 4 becomes 0x14 when the new
  // recipe has pc_rel_offset set, and the opposite case subtracts 0x10.
  if (old->pc_rel && now->pc_rel_offset != old->pc_rel_offset) {
    if (now->pc_rel_offset)
      rel->addend_value += rel->site;
    else
      rel->addend_value -= rel->site;
  }
  rel->recipe = now;
  return true;
}
