// Relocated contents of an input section for formats without a routine of
// their own: the generic final link copies sections through it.
#include <cstdlib>

#include "tav/arch/archures.h"
#include "tav/section/compress.h"
#include "tav/link/linkorder.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/link_context.h"

namespace {

constexpr const char* source_name = "tav/reloc";

// A section dropped from the link, whose relocations must not point into
// memory that is no longer there.
bool is_discarded(const tav_sect* sect) {
  // Being assigned to the absolute section is the mark of a dropped section, so the absolute
  // section itself has to be excepted by name. Merged and symbols-only sections can carry the same
  // mark and are still valid targets; treating them as dropped would zero fields that should be
  // relocated.
  return sect != nullptr && sect != tav_abs_section && sect->out_section == tav_abs_section &&
         sect->info_kind != sect_info_merged && sect->info_kind != sect_info_symbols_only;
}

// Stores the pointer, not a copy, so the entry must outlive the pointer table the caller frees.
// Nothing here grows `out_relocs`: it must already have room for the relocations of all inputs of
// that output section.
void append_output_reloc(tav_sect* input, tav_reloc_entry* entry) {
  tav_sect* out = input->out_section;
  out->out_relocs[out->reloc_total++] = entry;
}

// Points a relocation against a discarded section at nothing, clearing the
// field it would have patched.
tav_reloc_status drop_reloc(tav_file* file, tav_sect* input, tav_reloc_entry* entry,
                            uint8_t* contents) {
  uint64_t octets_per_byte = tav_file_octets_per_byte(file);
  if (entry->recipe == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return tav_reloc_not_supported;
  }
  // The division comes first because the product could wrap. With 2 octets per byte, a site above
  // UINT64_MAX / 2 would turn into a small offset and pass the range test.
  if (entry->site > UINT64_MAX / octets_per_byte ||
      !tav_reloc_offset_in_range(entry->recipe, file, input, entry->site * octets_per_byte)) {
    tav_set_error(tav_err_bad_input_value);
    return tav_reloc_out_of_range;
  }
  // The field is cleared while the entry still has its real recipe, which describes the field;
  // after the recipe is replaced below, that knowledge is gone. The entry itself stays usable,
  // since a relocatable link still appends it.
  _tav_clear_contents(entry->recipe, file, input, contents + entry->site * octets_per_byte);
  entry->sym_slot = tav_abs_section->sym_slot;
  entry->addend_value = 0;
  entry->recipe = &tav_none_howto;
  return tav_reloc_ok;
}

// Works through the table in order and stops at the first failure, with earlier fields already
// patched and, in a relocatable link, earlier entries already appended.
bool relocate_all(tav_file* output, link_context* info, tav_sect* input, uint8_t* contents,
                  bool relocatable, tav_reloc_entry** relocs, int64_t count) {
  tav_file* file = input->holder_file;
  for (int64_t i = 0; i < count; ++i) {
    tav_reloc_entry* entry = relocs[i];
    // Must precede the double dereference of `sym_slot` below, and the one in
    // _tav_report_reloc_outcome.
    if (!_tav_reloc_has_symbol(info, output, input, entry)) return false;
    const char* message = nullptr;
    tav_reloc_status status;
    if (is_discarded((*entry->sym_slot)->home_section)) {
      status = drop_reloc(file, input, entry, contents);
      if (status != tav_reloc_ok) {
        _tav_report_reloc_outcome(info, output, file, input, entry, status, nullptr, false);
        return false;
      }
      if (relocatable) append_output_reloc(input, entry);
      continue;
    }
    status =
        tav_apply_reloc(file, entry, contents, input, relocatable ? output : nullptr, &message);
    // Appended before the outcome is judged, so an entry that overflowed or is undefined, which
    // does not stop the loop, still reaches the relocatable output.
    if (relocatable) append_output_reloc(input, entry);
    if (!_tav_report_reloc_outcome(info, output, file, input, entry, status, message, false))
      return false;
  }
  return true;
}

}  // namespace

// Checks both levels, the slot and the symbol in it.
bool _tav_reloc_has_symbol(link_context* info, tav_file* output, tav_sect* input,
                           const tav_reloc_entry* entry) {
  if (entry->sym_slot != nullptr && *entry->sym_slot != nullptr) return true;
  info->notify_ops->report_error(
      tav_tr("%X%P: %pB(%pA): error: relocation for offset %V has no value\n"), output, input,
      entry->site);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// The result says whether the caller may go on, not whether the relocation was good. Overflow,
// undefined and dangerous relocations are reported through their callbacks and give true; out of
// range and unsupported ones give false.
bool _tav_report_reloc_outcome(link_context* info, tav_file* output, tav_file* file,
                               tav_sect* input, tav_reloc_entry* entry, tav_reloc_status status,
                               const char* message, bool unknown_fails) {
  const link_notify_ops* ops = info->notify_ops;
  tav_sym* sym = *entry->sym_slot;
  switch (status) {
    case tav_reloc_ok:
      return true;
    case tav_reloc_overflow:
      ops->reloc_overflow(info, nullptr, sym->sym_name, entry->recipe->recipe_name,
                          entry->addend_value, file, input, entry->site);
      return true;
    case tav_reloc_out_of_range:
      ops->report_error(tav_tr("%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n"), output,
                        input, entry);
      return false;
    case tav_reloc_not_supported:
      ops->report_error(tav_tr("%X%P: %pB(%pA): relocation \"%pR\" is not supported\n"), output,
                        input, entry);
      return false;
    case tav_reloc_undefined:
      ops->undefined_reference(info, sym->sym_name, file, input, entry->site, true);
      return true;
    case tav_reloc_dangerous:
      if (message == nullptr) {
        _tav_report_assertion(source_name, 8311);
        message = "";
      }
      ops->dangerous_reloc_found(info, message, file, input, entry->site);
      return true;
    default:
      ops->report_error(
          tav_tr("%X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n"), output,
          input, entry, static_cast<unsigned>(status));
      // relocate_all passes false for `unknown_fails`, so there an unknown status is reported and
      // the loop continues.
      return !unknown_fails;
  }
}

// Reads the section, then patches it in place. The contents call takes the address of `buffer` and
// may set it, so callers must use the returned pointer, not the one they passed in. NULL means
// failure.
uint8_t* _tav_generic_relocated_section_bytes(tav_file* output, link_context* info,
                                              link_order_item* piece, uint8_t* buffer,
                                              bool relocatable, tav_sym** symbols) {
  tav_sect* input = piece->piece_section;
  tav_file* file = input->holder_file;
  // Negative means failure; zero means there is nothing to relocate, and the contents are returned
  // as read.
  int64_t space = file->target->reloc_table_space(file, input);
  if (space < 0) return nullptr;
  if (!tav_get_full_section_contents(file, input, &buffer)) {
    tav_report_unreadable_section(info, input);
    return nullptr;
  }
  if (buffer == nullptr) {
    tav_set_error(tav_err_no_section_data);
    return nullptr;
  }
  if (space == 0) return buffer;

  auto* relocs = static_cast<tav_reloc_entry**>(tav_checked_malloc(static_cast<uint64_t>(space)));
  if (relocs == nullptr) return nullptr;
  int64_t count = file->target->read_reloc_table(file, input, relocs, symbols);
  // A negative count is a failed read and must not reach the loop.
  bool ok = count >= 0 && relocate_all(output, info, input, buffer, relocatable, relocs, count);
  std::free(relocs);
  return ok ? buffer : nullptr;
}
