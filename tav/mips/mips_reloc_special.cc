/*
 * Applies single MIPS relocations to a section's bytes through handlers of one common signature. A
 * null `output` asks for the final value; a given one means relocatable output, where the entry
 * lives on and may have its addend or `site` adjusted. A HI16 cannot be finished alone, so its
 * handler queues a copy, and the next LO16 of the same section and buffer completes all that wait.
 * The queue is one static list for all files; leftovers are reported when another section's HI16
 * or LO16 arrives or when the section is finished. GP-relative handlers first settle the output's
 * GP value, which is then stored with it.
 */
#include "tav/mips/mips_reloc_special.h"

#include <cstdlib>
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

bool is_section_symbol(const tav_sym* sym) { return (sym->sym_flags & symf_section) != 0; }

// A symbol the relocation cannot resolve in a relocatable output: defined
// elsewhere or visible outside the file.
bool is_external(const tav_sym* sym) {
  const tav_sect* s = sym->home_section;
  return (sym->sym_flags & (symf_global | symf_weak)) != 0 || s == tav_und_section ||
         (s != nullptr && (s->sect_flags & sf_common) != 0);
}

// Address of the section's start in the output. A null section counts as 0, and one without an
// output section contributes only its offset.
uint64_t output_address(const tav_sect* s) {
  if (s == nullptr) return 0;
  return (s->out_section != nullptr ? s->out_section->vaddr : 0) + s->out_offset;
}

// The readable size is in octets and `site` in the file's addressing units, so the size is divided
// first. Handlers must ask this before they touch `data + site`, which nothing else bounds.
bool place_fits(const tav_howto* row, tav_file* file, tav_sect* section, uint64_t site) {
  uint64_t limit = _tav_section_readable_size(file, section) / tav_file_octets_per_byte(file);
  return mips_reloc_fits(row, site, limit);
}

const tav_howto* rel_howto(tav_file* file, uint32_t type) {
  return tav_file_class_bits(file) == 64 ? mips_elf64_howto_for_type(file, type, false)
                                         : mips_elf32_howto_for_type(file, type, false);
}

bool got16_p(uint32_t type) {
  return type == R_MIPS_GOT16 || type == R_MIPS16_GOT16 || type == R_MICROMIPS_GOT16;
}

// Expects one of the three GOT16 types: any other value would come out as the microMIPS HI16.
uint32_t hi16_of_got16(uint32_t type) {
  return type == R_MIPS_GOT16     ? R_MIPS_HI16
         : type == R_MIPS16_GOT16 ? R_MIPS16_HI16
                                  : R_MICROMIPS_HI16;
}

// The output that the GP value belongs to: the given one in relocatable
// use, else the owner of the symbol's output section.
tav_file* gp_output(tav_sym* sym, tav_file* output) {
  if (output != nullptr) return output;
  const tav_sect* s = sym->home_section;
  return s != nullptr && s->out_section != nullptr ? s->out_section->holder_file : nullptr;
}

// Tries in turn the value already stored with the output, the output's `_gp` symbol and, for
// relocatable use, an address of its own choosing. A GP of 0 counts as not yet set.
mips_gp_answer gp_for_reloc(tav_file* output, tav_sym* sym, bool relocatable) {
  if (sym->home_section == tav_und_section && !relocatable)
    return {tav_reloc_undefined, 0, nullptr};
  // Without an output there is nowhere to look up or store a GP, so 0 is used and the relocation
  // goes on.
  if (output == nullptr) return {tav_reloc_ok, 0, nullptr};
  uint64_t gp = _tav_fetch_gp_value(output);
  if (gp != 0) return {tav_reloc_ok, gp, nullptr};
  if (!relocatable) {
    for (uint32_t i = 0; output->out_symbols != nullptr && i < output->symbol_total; ++i) {
      const tav_sym* s = output->out_symbols[i];
      if (s == nullptr || std::strcmp(s->sym_name, "_gp") != 0) continue;
      gp = s->sym_value + (s->home_section != nullptr ? s->home_section->vaddr : 0);
      _tav_set_gp_value(output, gp);
      return {tav_reloc_ok, gp, nullptr};
    }
    // Stored so that the message comes once per output.
    _tav_set_gp_value(output, 4);
    return {tav_reloc_dangerous, 4, tav_tr("GP relative relocation when _gp not defined")};
  }
  // In relocatable use a section symbol supplies the GP: the start of its output section, stored
  // so that later relocations agree on it. For other symbols the GP stays 0 and is not stored.
  if (is_section_symbol(sym) && sym->home_section->out_section != nullptr) {
    gp = sym->home_section->out_section->vaddr;
    _tav_set_gp_value(output, gp);
  }
  return {tav_reloc_ok, gp, nullptr};
}

tav_reloc_status gprel16_rearranged(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                    uint8_t* data, tav_sect* input_section, tav_file* output,
                                    const char** message, bool rearrange) {
  bool relocatable = output != nullptr;
  mips_gp_answer gp = gp_for_reloc(gp_output(sym, output), sym, relocatable);
  if (gp.status != tav_reloc_ok) {
    if (gp.message != nullptr) *message = gp.message;
    return gp.status;
  }
  uint32_t type = entry->recipe->type_code;
  // Checked here although the apply step checks again, because the reordering just below already
  // writes to these bytes.
  if (!place_fits(entry->recipe, file, input_section, entry->site)) return tav_reloc_out_of_range;
  uint8_t* place = data + entry->site;
  // The instruction is put into the order in which its field can be handled, and put back below
  // whatever the status, so a failed relocation does not leave its halves swapped.
  if (rearrange) _tav_mips_elf_insn_from_reloc_order(file, type, false, place);
  tav_reloc_status status =
      _tav_mips_elf_gprel16_apply(file, sym, entry, input_section, relocatable, data, gp.gp);
  if (rearrange) _tav_mips_elf_insn_to_reloc_order(file, type, !relocatable, place);
  return status;
}

tav_reloc_status gprel32(tav_file* file, tav_reloc_entry* entry, tav_sym* sym, uint8_t* data,
                         tav_sect* input_section, tav_file* output, const char** message) {
  bool relocatable = output != nullptr;
  if (relocatable && is_external(sym)) {
    *message = tav_tr("32bits gp relative relocation occurs for an external symbol");
    return tav_reloc_out_of_range;
  }
  mips_gp_answer gp = gp_for_reloc(gp_output(sym, output), sym, relocatable);
  if (gp.status != tav_reloc_ok) {
    if (gp.message != nullptr) *message = gp.message;
    return gp.status;
  }
  const tav_howto* row = entry->recipe;
  bool common = sym->home_section != nullptr && (sym->home_section->sect_flags & sf_common) != 0;
  // A common symbol has no offset inside its section yet, so its value is left out and only the
  // section's address counts.
  uint64_t relocation = (common ? 0 : sym->sym_value) + output_address(sym->home_section);
  if (!place_fits(row, file, input_section, entry->site)) return tav_reloc_out_of_range;
  uint8_t* place = data + entry->site;
  uint64_t val = entry->addend_value;
  if (row->in_place) val += file->target->data_read_u32(place);
  // With the symbol at 0x10008100 and a GP of 0x10008000 this adds 0x100. In relocatable use a
  // symbol other than a section symbol adds nothing, as its relocation stays to be resolved later.
  if (!relocatable || is_section_symbol(sym)) val += relocation - gp.gp;
  if (row->in_place)
    file->target->data_write_32(val, place);
  else
    entry->addend_value = val;
  if (relocatable) entry->site += input_section->out_offset;
  return tav_reloc_ok;
}

// HI16 relocations waiting for their LO16, newest first. Each belongs to
// one input section and is only ever applied while that section is
// relocated, into that section's buffer.
struct pending_hi16 {
  pending_hi16* next;
  // Not owned: the buffer must stay alive until the node is applied or dropped.
  uint8_t* data;
  tav_sect* input_section;
  tav_file* file;
  // A copy taken before the caller's entry is moved to its output offset, so `site` still fits
  // `data`.
  tav_reloc_entry entry;
};

// Shared by all files and sections, without locking. The LO16 handler first drops foreign nodes
// and then takes the whole list, so nothing else may be queued here.
pending_hi16* pending_head = nullptr;

void report_unpaired(const pending_hi16* node) {
  const tav_sym* sym = node->entry.sym_slot != nullptr ? *node->entry.sym_slot : nullptr;
  const char* name = sym != nullptr && sym->sym_name != nullptr ? sym->sym_name : "";
  _tav_report_error(
      tav_tr("%pB: can't find matching LO16 reloc against `%s' for %s at %#I64x in section `%pA'"),
      node->file, name, node->entry.recipe->recipe_name, node->entry.site, node->input_section);
}

// Reports and frees the pending nodes that do not belong to the relocation
// of `keep` into `data`: another section's, or an earlier pass's over it.
void drop_pending_except(const tav_sect* keep, const uint8_t* data) {
  // Holds the address of the pointer that leads to the node, so the head and inner nodes are
  // unlinked in the same way.
  pending_hi16** link = &pending_head;
  while (*link != nullptr) {
    pending_hi16* node = *link;
    // The buffer is compared as well as the section, because a second pass over the same section
    // may use another buffer, and old nodes would then write into the first one.
    if (node->input_section == keep && node->data == data) {
      link = &node->next;
      continue;
    }
    report_unpaired(node);
    *link = node->next;
    std::free(node);
  }
}

}  // namespace

// Builds the adjustment in `val` and puts it where the addend lives: in the entry for a
// relocatable output with separate addends, else in the instruction. On failure `site` is left
// unmoved.
tav_reloc_status _tav_mips_elf_apply_generic(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                             uint8_t* data, tav_sect* input_section,
                                             tav_file* output, const char**) {
  const tav_howto* row = entry->recipe;
  bool relocatable = output != nullptr;
  if (!place_fits(row, file, input_section, entry->site)) return tav_reloc_out_of_range;
  uint64_t val = 0;
  // In relocatable use only a section symbol's section moves within the output, so its start is
  // added. Other symbols keep their own relocation and need no correction.
  if (!relocatable || is_section_symbol(sym)) val += output_address(sym->home_section);
  if (!relocatable) {
    val += sym->sym_value;
    // A PC-relative field counts from its own final address: a symbol at 0x400100 used at 0x400020
    // gives 0xe0 before the addend.
    if (row->pc_rel) val -= output_address(input_section) + entry->site;
  }
  if (relocatable && !row->in_place) {
    entry->addend_value += val;
  } else {
    val += entry->addend_value;
    uint8_t* place = data + entry->site;
    // Order is restored before the status is looked at, so an overflow does not leave the
    // instruction rearranged.
    _tav_mips_elf_insn_from_reloc_order(file, row->type_code, false, place);
    tav_reloc_status status = _tav_relocate_contents(row, file, val, place);
    _tav_mips_elf_insn_to_reloc_order(file, row->type_code, false, place);
    if (status != tav_reloc_ok) return status;
  }
  if (relocatable) entry->site += input_section->out_offset;
  return tav_reloc_ok;
}

tav_reloc_status _tav_mips_elf_apply_hi16(tav_file* file, tav_reloc_entry* entry, tav_sym*,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char**) {
  // Tested before queuing, so the later write through the copied entry is known to lie inside the
  // section.
  if (!place_fits(entry->recipe, file, input_section, entry->site)) return tav_reloc_out_of_range;
  // A HI16 of a new section: the previous section's relocation is over.
  drop_pending_except(input_section, data);
  // Nothing is written to the section here, since whether the high half must be rounded up depends
  // on the low half still to come. Ok means only that the relocation is queued; a lack of memory
  // is answered as out of range.
  auto* node = static_cast<pending_hi16*>(tav_checked_malloc(sizeof(pending_hi16)));
  if (node == nullptr) return tav_reloc_out_of_range;
  *node = {pending_head, data, input_section, file, *entry};
  pending_head = node;
  // Moves only the caller's entry; the queued copy was made above and keeps the input offset.
  if (output != nullptr) entry->site += input_section->out_offset;
  return tav_reloc_ok;
}

tav_reloc_status _tav_mips_elf_apply_got16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                           uint8_t* data, tav_sect* input_section,
                                           tav_file* output, const char** message) {
  // Against an external symbol the field is a GOT matter of its own with no LO16 to wait for. A
  // local one is the high half of an address and is queued like a HI16.
  if (is_external(sym))
    return _tav_mips_elf_apply_generic(file, entry, sym, data, input_section, output, message);
  return _tav_mips_elf_apply_hi16(file, entry, sym, data, input_section, output, message);
}

tav_reloc_status _tav_mips_elf_apply_lo16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message) {
  if (!place_fits(entry->recipe, file, input_section, entry->site)) return tav_reloc_out_of_range;
  uint8_t* place = data + entry->site;
  uint32_t type = entry->recipe->type_code;
  _tav_mips_elf_insn_from_reloc_order(file, type, false, place);
  // The low addend has to be read before the last line of this method applies the LO16 itself,
  // which overwrites the field. The bytes are put back in order at once, as the generic handler
  // rearranges them again.
  uint64_t vallo = file->target->data_read_u32(place);
  _tav_mips_elf_insn_to_reloc_order(file, type, false, place);

  // After this call every node left belongs to this section and buffer, so the loop can take the
  // list down to empty. Several HI16 may share one LO16; a second LO16 finds the list empty and
  // applies only itself.
  drop_pending_except(input_section, data);
  while (pending_head != nullptr) {
    pending_hi16* node = pending_head;
    // A local GOT16 holds the upper half of an address, so it is applied by the HI16 recipe. Only
    // the copy in the node changes; if no such row is found it keeps its own.
    if (got16_p(node->entry.recipe->type_code)) {
      const tav_howto* hi = rel_howto(file, hi16_of_got16(node->entry.recipe->type_code));
      if (hi != nullptr) node->entry.recipe = hi;
    }
    // The low half is signed, and adding 0x8000 makes the carry reach the high half. For a symbol
    // at 0x12348000, a zero high field and a low addend of 0x10, this adds 0x8010; the sum
    // 0x12350010 gives the high half 0x1235, and the low half 0x8010, read as negative, leads back
    // to 0x12348010.
    node->entry.addend_value += (vallo + 0x8000) & 0xffff;
    tav_reloc_status status = _tav_mips_elf_apply_generic(file, &node->entry, sym, node->data,
                                                          node->input_section, output, message);
    if (status != tav_reloc_ok) return status;
    pending_head = node->next;
    std::free(node);
  }
  return _tav_mips_elf_apply_generic(file, entry, sym, data, input_section, output, message);
}

// To be called when a section's relocations are done: a HI16 still queued then has no LO16 to
// complete it. Each is reported and freed, while nodes of other sections stay.
void _tav_mips_elf_finish_section_hi16(tav_sect* input_section) {
  pending_hi16** link = &pending_head;
  while (*link != nullptr) {
    pending_hi16* node = *link;
    if (node->input_section != input_section) {
      link = &node->next;
      continue;
    }
    report_unpaired(node);
    *link = node->next;
    std::free(node);
  }
}

uint32_t _tav_mips_elf_pending_hi16_count() {
  uint32_t n = 0;
  for (const pending_hi16* p = pending_head; p != nullptr; p = p->next) ++n;
  return n;
}

mips_gp_answer mips_elf32_gp_for_reloc(tav_file* output, tav_sym* sym, bool relocatable) {
  return gp_for_reloc(output, sym, relocatable);
}

mips_gp_answer mips_elf64_gp_for_reloc(tav_file* output, tav_sym* sym, bool relocatable) {
  return gp_for_reloc(output, sym, relocatable);
}

// Takes a GP that is already settled and expects the instruction in field order. It adds the
// distance from the GP to the field or, with separate addends, to the entry.
tav_reloc_status _tav_mips_elf_gprel16_apply(tav_file* file, tav_sym* sym, tav_reloc_entry* entry,
                                             tav_sect* input_section, bool relocatable,
                                             uint8_t* data, uint64_t gp) {
  const tav_howto* row = entry->recipe;
  bool common = sym->home_section != nullptr && (sym->home_section->sect_flags & sf_common) != 0;
  uint64_t relocation = (common ? 0 : sym->sym_value) + output_address(sym->home_section);
  if (!place_fits(row, file, input_section, entry->site)) return tav_reloc_out_of_range;
  uint64_t val = entry->addend_value;
  // In relocatable use this is done for section symbols alone; any other symbol leaves the addend
  // as it was.
  if (!relocatable || is_section_symbol(sym)) val += relocation - gp;
  if (row->in_place) {
    tav_reloc_status status = _tav_relocate_contents(row, file, val, data + entry->site);
    if (status != tav_reloc_ok) return status;
  } else {
    entry->addend_value = val;
  }
  if (relocatable) entry->site += input_section->out_offset;
  return tav_reloc_ok;
}

tav_reloc_status mips_elf32_apply_gprel16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message) {
  uint32_t type = entry->recipe->type_code;
  // A literal is reached through its place in a section of this file, so a relocatable output
  // cannot keep one against an external symbol. Other types go on to the common path.
  if ((type == R_MIPS_LITERAL || type == R_MICROMIPS_LITERAL) && output != nullptr &&
      is_external(sym)) {
    *message = tav_tr("literal relocation occurs for an external symbol");
    return tav_reloc_out_of_range;
  }
  return gprel16_rearranged(file, entry, sym, data, input_section, output, message, true);
}

tav_reloc_status mips_elf64_apply_literal(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message) {
  if (output != nullptr && is_external(sym)) {
    *message = tav_tr("literal relocation occurs for an external symbol");
    return tav_reloc_out_of_range;
  }
  // The last argument leaves the instruction's halves as they are, unlike the 32-bit handler
  // above.
  return gprel16_rearranged(file, entry, sym, data, input_section, output, message, false);
}

namespace {

// An external symbol in relocatable use keeps its relocation as it is.
tav_reloc_status gprel16_keeping_external(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message,
                                          bool rearrange) {
  // Neither the bytes nor the addend change and no GP is looked up; only the place moves to its
  // output offset.
  if (output != nullptr && is_external(sym)) {
    entry->site += input_section->out_offset;
    return tav_reloc_ok;
  }
  return gprel16_rearranged(file, entry, sym, data, input_section, output, message, rearrange);
}

}  // namespace

tav_reloc_status mips_elf64_apply_gprel16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message) {
  return gprel16_keeping_external(file, entry, sym, data, input_section, output, message, false);
}

tav_reloc_status mips_elf32_apply_mips16_gprel(tav_file* file, tav_reloc_entry* entry,
                                               tav_sym* sym, uint8_t* data,
                                               tav_sect* input_section, tav_file* output,
                                               const char** message) {
  return gprel16_keeping_external(file, entry, sym, data, input_section, output, message, true);
}

tav_reloc_status mips_elf64_apply_mips16_gprel(tav_file* file, tav_reloc_entry* entry,
                                               tav_sym* sym, uint8_t* data,
                                               tav_sect* input_section, tav_file* output,
                                               const char** message) {
  return gprel16_keeping_external(file, entry, sym, data, input_section, output, message, true);
}

tav_reloc_status mips_elf32_apply_gprel32(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message) {
  return gprel32(file, entry, sym, data, input_section, output, message);
}

tav_reloc_status mips_elf64_apply_gprel32(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message) {
  return gprel32(file, entry, sym, data, input_section, output, message);
}

// Handles a 64-bit field as a 32-bit relocation on its low word, then fills the other word with
// the sign: 0x80001000 becomes 0xffffffff80001000.
tav_reloc_status mips_elf32_reloc64_low_word(tav_file* file, tav_reloc_entry* entry, tav_sym*,
                                             uint8_t* data, tav_sect* input_section,
                                             tav_file* output, const char** message) {
  bool big = file->target->data_order == tav_order_big;
  const tav_howto* row64 = entry->recipe;
  // Checked with the 64-bit row, so that both words are known to fit before either is written.
  if (!place_fits(row64, file, input_section, entry->site)) return tav_reloc_out_of_range;
  tav_reloc_entry low = *entry;
  // On a big-endian target the low word is the second one, so it is relocated at `site + 4` and
  // the sign goes to `site`; little-endian is the reverse.
  if (big) low.site += 4;
  low.recipe = mips_elf32_howto_for_type(file, R_MIPS_32, false);
  // Read back where the low word was written, before a relocatable use
  // moves the copy to its output offset.
  uint8_t* low_word = data + low.site;
  tav_reloc_status status = tav_apply_reloc(file, &low, data, input_section, output, message);
  uint64_t word = file->target->data_read_u32(low_word);
  uint64_t sign = (word & 0x80000000) != 0 ? 0xffffffff : 0;
  file->target->data_write_32(sign, data + entry->site + (big ? 0 : 4));
  return status;
}

tav_reloc_status mips_elf64_apply_shift6(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                         uint8_t* data, tav_sect* input_section, tav_file* output,
                                         const char** message) {
  if (entry->recipe->in_place) {
    uint64_t a = entry->addend_value;
    // The sixth bit of the shift amount sits apart from the other five in the instruction, so bit
    // 11 moves to bit 2. A shift of 35 arrives as 0x8c0 and becomes 0xc4: 0xc0 for the low five
    // bits and 4 for the 32.
    entry->addend_value = (a & 0x7c0) | (((a >> 11) & 1) << 2);
  }
  return _tav_mips_elf_apply_generic(file, entry, sym, data, input_section, output, message);
}

// Vtable relocations only inform the linker, so there is no field to change, and reporting success
// lets the engine go on.
tav_reloc_status mips_elf_vtable_entry_noop(tav_file*, tav_reloc_entry*, tav_sym*, uint8_t*,
                                            tav_sect*, tav_file*, const char**) {
  return tav_reloc_ok;
}
