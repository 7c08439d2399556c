// Writing the pieces of an output section: fill data, copies of input
// sections and relocations for relocatable output.
#include "tav/link/linkorder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Writes an output section piece by piece. tav_new_link_order appends pieces to the section's
// list, and _tav_default_link_order sends a piece to its writer: fill becomes repeated bytes,
// while an input section is usually relocated in a buffer and then copied out. Relocation pieces
// go through _tav_generic_reloc_link_order, which adds a record to out_relocs and, for in-place
// recipes, also writes the addend into the section. Piece offsets are converted to octets when the
// bytes are written.
constexpr const char* source_name = "tav/linker";

uint64_t octet_offset(tav_file* output, uint64_t offset) {
  // On a target with 2 octets per byte, offset 10 is octet 20.
  return offset * tav_file_octets_per_byte(output);
}

// The bytes of a fill piece: the pattern itself when it covers the piece,
// else a buffer made here that the caller frees.
const uint8_t* fill_bytes_for(tav_file* output, tav_sect* out_section, const link_order_item* piece,
                              uint8_t** made) {
  uint64_t size = piece->piece_size;
  // Without a pattern the architecture supplies the filler, which may depend on byte order and on
  // whether the section holds code. That buffer also goes to the caller through made.
  if (piece->fill_size == 0) {
    const arch_record* arch = tav_file_arch_record(output);
    *made =
        static_cast<uint8_t*>(arch->fill_pattern(size, output->target->data_order == tav_order_big,
                                                 (out_section->sect_flags & sf_code) != 0));
    return *made;
  }
  // A pattern at least as long as the piece is used where it lies. As made stays null, the
  // caller's free does not touch it.
  if (piece->fill_size >= size) return piece->fill_bytes;
  auto* buffer = static_cast<uint8_t*>(tav_checked_malloc(size));
  if (buffer == nullptr) return nullptr;
  *made = buffer;
  if (piece->fill_size == 1) {
    std::memset(buffer, piece->fill_bytes[0], size);
    return buffer;
  }
  // Whole copies come first, then the head of the pattern: 10 bytes with a 4-byte pattern get
  // copies at 0 and 4 and two more bytes at 8. Comparing size - done avoids a sum that could wrap.
  uint64_t done = 0;
  for (; size - done >= piece->fill_size; done += piece->fill_size)
    std::memcpy(buffer + done, piece->fill_bytes, piece->fill_size);
  std::memcpy(buffer + done, piece->fill_bytes, size - done);
  return buffer;
}

bool records_carry_addresses(const tav_file* output) {
  tav_flavour family = output->target->family;
  return family == tav_flavour_srec || family == tav_flavour_ihex || family == tav_flavour_tekhex;
}

bool write_fill(tav_file* output, tav_sect* out_section, link_order_item* piece) {
  if ((out_section->sect_flags & sf_has_contents) == 0) _tav_report_assertion(source_name, 2469);
  // An empty piece leaves early, since a null buffer for zero bytes would be taken for a failure
  // below.
  if (piece->piece_size == 0) return true;
  // S-records, Intel hex and Tektronix hex carry their addresses: a gap that
  // no fill pattern asks to be filled needs no records, however wide an
  // alignment made it.
  if (piece->fill_size == 0 && records_carry_addresses(output)) return true;
  uint8_t* made = nullptr;
  const uint8_t* bytes = fill_bytes_for(output, out_section, piece, &made);
  bool ok = bytes != nullptr &&
            tav_write_section_bytes(output, out_section, bytes,
                                    octet_offset(output, piece->out_offset), piece->piece_size);
  std::free(made);
  return ok;
}

// Brings the input's symbols up to date with their link entries when the
// format's own final link has not done so.
bool refresh_input_symbols(tav_file* input, link_context* info) {
  if (!tav_generic_load_symbols(input)) return false;
  for (uint32_t i = 0; i < input->symbol_total; ++i) {
    tav_sym* sym = input->out_symbols[i];
    tav_sect* home = sym->home_section;
    bool undefined = home == tav_und_section;
    if ((sym->sym_flags & symf_external_mask) == 0 && !undefined && home != tav_ind_section &&
        !tav_is_common_like(home))
      continue;
    // The entry is remembered here if enter_object_symbols handled this file; otherwise it is
    // found by name. Wrapping redirects references and not definitions, so just undefined symbols
    // take the wrap-aware lookup.
    auto* entry = static_cast<link_sym*>(sym->client.p);
    if (entry == nullptr)
      entry = undefined
                  ? tav_link_hash_lookup_wrap_aware(input, info, sym->sym_name, false, false, true)
                  : tav_link_hash_lookup(info->link_table, sym->sym_name, false, false, true);
    if (entry != nullptr) set_symbol_from_hash(sym, entry);
  }
  return true;
}

// An input of a group section whose contents the output section holds.
bool write_group_contents(tav_file* output, tav_sect* out_section, tav_sect* input) {
  // If output has not started, a single zero byte is written first to start it, and mem_contents
  // is examined after that. The real contents then overwrite the byte.
  if (!output->output_started) {
    static constexpr uint8_t zero = 0;
    if (!tav_write_section_bytes(output, out_section, &zero, 0, 1)) return false;
  }
  if (out_section->mem_contents == nullptr) {
    _tav_report_assertion(source_name, 2624);
    tav_set_error(tav_err_no_section_data);
    return false;
  }
  if (input->out_offset != 0) _tav_report_assertion(source_name, 2625);
  // The bytes come from the output section's own buffer and not from the input, so no relocation
  // takes place on this path.
  return tav_write_section_bytes(output, out_section, out_section->mem_contents,
                                 octet_offset(output, input->out_offset), input->byte_size);
}

}  // namespace

link_order_item* tav_new_link_order(tav_file* output, tav_sect* section) {
  // The piece comes zeroed from the output file's storage, so next_piece ends the list at once and
  // the caller has to fill in just what differs from zero.
  auto* piece =
      static_cast<link_order_item*>(tav_file_alloc_zeroed(output, sizeof(link_order_item)));
  if (piece == nullptr) return nullptr;
  if (section->last_piece != nullptr)
    section->last_piece->next_piece = piece;
  else
    section->first_piece = piece;
  section->last_piece = piece;
  return piece;
}

void tav_report_unreadable_section(link_context* info, tav_sect* section) {
  info->notify_ops->report_error(tav_tr("%pB: could not read contents of section `%pA'\n"),
                                 section->holder_file, section);
}

uint8_t* tav_relocated_section_bytes(tav_file* output, link_context* info, link_order_item* piece,
                                     uint8_t* buffer, bool relocatable, tav_sym** symbols) {
  // The input's own target does the relocating, as it knows that format's relocations. The
  // output's target steps in for a piece that has no input file.
  tav_file* owner = output;
  if (piece->piece_kind == link_piece_kind::input_section &&
      piece->piece_section->holder_file != nullptr)
    owner = piece->piece_section->holder_file;
  return owner->target->relocated_section_bytes(output, info, piece, buffer, relocatable, symbols);
}

bool _tav_default_link_order(tav_file* output, link_context* info, tav_sect* out_section,
                             link_order_item* piece) {
  switch (piece->piece_kind) {
    case link_piece_kind::input_section:
      return _tav_default_indirect_link_order(output, info, out_section, piece, false);
    case link_piece_kind::fill:
      return write_fill(output, out_section, piece);
    // The relocation kinds have no writer here, so a caller has to send them elsewhere before this
    // call.
    default:
      _tav_fatal_internal_error(source_name, 2446, "_tav_default_link_order");
  }
}

bool _tav_default_indirect_link_order(tav_file* output, link_context* info, tav_sect* out_section,
                                      link_order_item* piece, bool generic_linker) {
  if ((out_section->sect_flags & sf_has_contents) == 0) _tav_report_assertion(source_name, 2532);
  tav_sect* input = piece->piece_section;
  // An empty input returns before the placement checks, so its offsets and output section are not
  // verified.
  if (input->byte_size == 0) return true;
  if (input->out_section != out_section) _tav_report_assertion(source_name, 2539);
  if (input->out_offset != piece->out_offset) _tav_report_assertion(source_name, 2540);
  if (input->byte_size != piece->piece_size) _tav_report_assertion(source_name, 2541);

  tav_file* input_file = input->holder_file;
  bool relocatable = link_is_relocatable(*info);
  // A relocatable link must carry the input's relocations over. With no out_relocs array there is
  // nowhere to put them, so the link fails instead of losing them.
  if (relocatable && (input->sect_flags & sf_relocs) != 0 && out_section->out_relocs == nullptr) {
    _tav_report_error(tav_tr("attempt to do relocatable link with %s input and %s output"),
                      input_file->target->target_name, output->target->target_name);
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  // A true generic_linker means the caller vouches that the input's symbols already match their
  // entries.
  if (!generic_linker && !refresh_input_symbols(input_file, info)) return false;

  // Both bits are tested together, so a group section made by the linker itself takes the ordinary
  // path below.
  if ((out_section->sect_flags & (sf_group | sf_linker_created)) == sf_group)
    return write_group_contents(output, out_section, input);

  // The original size can exceed the current one, and the buffer must hold the larger: with 0x100
  // original and 0x80 current bytes, 0x100 are reserved and 0x80 written.
  uint64_t buffer_size = std::max(input->byte_size, input->orig_size);
  auto* buffer = static_cast<uint8_t*>(tav_checked_malloc(buffer_size));
  if (buffer == nullptr) return false;
  uint8_t* contents = tav_relocated_section_bytes(output, info, piece, buffer, relocatable,
                                                  input_file->out_symbols);
  // The bytes written are those at the returned pointer, with null meaning failure. The buffer is
  // freed on either outcome.
  bool ok = contents != nullptr &&
            tav_write_section_bytes(output, out_section, contents,
                                    octet_offset(output, input->out_offset), input->byte_size);
  std::free(buffer);
  return ok;
}

bool _tav_generic_reloc_link_order(tav_file* output, link_context* info, tav_sect* out_section,
                                   link_order_item* piece) {
  // A link that is not relocatable, or a section without out_relocs, is a caller's mistake and
  // ends in a fatal error, not in a false result.
  if (!link_is_relocatable(*info)) _tav_fatal_internal_error(source_name, 2318, __func__);
  if (out_section->out_relocs == nullptr) _tav_fatal_internal_error(source_name, 2320, __func__);

  auto* entry = static_cast<tav_reloc_entry*>(tav_file_alloc(output, sizeof(tav_reloc_entry)));
  if (entry == nullptr) return false;
  link_order_reloc* reloc = piece->piece_reloc;
  entry->site = piece->out_offset;
  entry->recipe = tav_recipe_by_code(output, reloc->piece_reloc_code);
  if (entry->recipe == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }

  const char* target_name;
  if (piece->piece_kind == link_piece_kind::section_reloc) {
    tav_sect* target = reloc->reloc_target.section;
    // The record holds the address of a symbol pointer, so a symbol put into that slot later is
    // the one the relocation uses.
    entry->sym_slot = target->sym_slot;
    target_name = target->sect_name;
  } else {
    target_name = reloc->reloc_target.name;
    auto* target = reinterpret_cast<generic_link_sym*>(
        tav_link_hash_lookup_wrap_aware(output, info, target_name, false, false, true));
    // The named symbol must already have been emitted, so symbols have to be written before these
    // pieces. A name that fails the test is reported and stops the link order.
    if (target == nullptr || !target->emitted || target->out_sym == nullptr) {
      info->notify_ops->reloc_to_dropped_symbol(info, target_name, nullptr, nullptr, 0);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    entry->sym_slot = &target->out_sym;
  }

  if (entry->recipe->in_place) {
    // The field starts as zeros, so after the call it holds nothing but the encoded addend.
    std::array<uint8_t, 16> field{};
    uint32_t size = tav_get_reloc_size(entry->recipe);
    switch (_tav_relocate_contents(entry->recipe, output, reloc->reloc_addend, field.data())) {
      case tav_reloc_ok:
        break;
      case tav_reloc_overflow:
        // An overflow is reported but does not stop the work: the field is still written and the
        // record still added.
        info->notify_ops->reloc_overflow(info, nullptr, target_name, entry->recipe->recipe_name,
                                         reloc->reloc_addend, nullptr, nullptr, 0);
        break;
      default:
        _tav_fatal_internal_error(source_name, 2381, __func__);
    }
    if (!tav_write_section_bytes(output, out_section, field.data(),
                                 octet_offset(output, piece->out_offset), size))
      return false;
    // The addend now sits in the section contents, so the record carries 0 to keep it from being
    // counted twice.
    entry->addend_value = 0;
  } else {
    entry->addend_value = reloc->reloc_addend;
  }
  // The array must have been given room for this record beforehand. The count goes up at the very
  // end, so a failure above leaves no half-made record in it.
  out_section->out_relocs[out_section->reloc_total++] = entry;
  return true;
}
