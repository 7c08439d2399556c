// Relocation recipes and the generic relocation engine: how one relocation
// entry patches a field of section contents, the overflow rules, and the
// generic fillers of the relocation slots of a target vector.
#pragma once

#include <cstdint>

#include "tav/reloc/reloc_codes.h"
#include "tav/base/tav.h"

struct link_context;
struct link_order_item;
struct section_flags_spec;

// Outcome of applying one relocation. 0 and 1 are not used.
enum tav_reloc_status : uint32_t {
  tav_reloc_ok = 2,
  tav_reloc_overflow = 3,
  tav_reloc_out_of_range = 4,
  tav_reloc_continue = 5,  // a special function hands the entry back to the engine
  tav_reloc_not_supported = 6,
  tav_reloc_other = 7,
  tav_reloc_undefined = 8,
  tav_reloc_dangerous = 9,  // with a message
};

enum tav_overflow_rule : uint8_t {
  tav_overflow_none = 0,
  tav_overflow_bitfield = 1,  // fits as signed or as unsigned, the address may wrap
  tav_overflow_signed = 2,
  tav_overflow_unsigned = 3,
};

// (input file, entry, symbol, contents, input section, output file or NULL
// for a final link, out message for tav_reloc_dangerous).
using tav_reloc_special_fn = tav_reloc_status (*)(tav_file* file, tav_reloc_entry* entry,
                                                  tav_sym* sym, uint8_t* contents,
                                                  tav_sect* input_section, tav_file* output,
                                                  const char** message);

// One row of a format's recipe table.
struct tav_howto {
  uint32_t type_code;
  uint8_t right_shift;
  // 0: 1 byte, 1: 2, 2: 4, 3: nothing, 4: 8, 5: 3, 8: 16; -1 and -2 are
  // 2 and 4 bytes with the value subtracted.
  int8_t width_code;
  uint8_t bit_count;
  bool pc_rel;
  uint8_t bit_pos;
  tav_overflow_rule overflow_rule;
  tav_reloc_special_fn special_fn;
  const char* recipe_name;
  bool in_place;       // the addend lives in the section contents
  uint64_t src_bits;   // bits of the contents that hold the addend
  uint64_t dst_bits;   // bits that are replaced
  bool pc_rel_offset;  // PC-relative: the place's own offset is subtracted too
};
static_assert(sizeof(tav_howto) == 64);

struct tav_reloc_entry {
  tav_sym** sym_slot;
  uint64_t site;  // offset of the field in the section, in target bytes
  uint64_t addend_value;
  const tav_howto* recipe;
};
static_assert(sizeof(tav_reloc_entry) == 32);

// The recipe of TAV_RELOC_CTOR on 32-bit-address targets.
extern const tav_howto tav_generic_32_howto;
// Stands in for relocations against discarded sections.
extern const tav_howto tav_none_howto;

[[noreturn]] void _tav_bad_reloc_width();

// Bytes of the field; an unknown width code is an internal error. Inline:
// every relocation of a link asks it several times.
inline uint32_t tav_get_reloc_size(const tav_howto* recipe) {
  switch (recipe->width_code) {
    case 0:
      return 1;
    case 1:
    case -1:
      return 2;
    case 2:
    case -2:
      return 4;
    case 3:
      return 0;
    case 4:
      return 8;
    case 5:
      return 3;
    case 8:
      return 16;
    default:
      _tav_bad_reloc_width();
  }
}

tav_reloc_status tav_check_overflow(tav_overflow_rule rule, uint32_t bit_count,
                                    uint32_t right_shift, uint32_t address_bits, uint64_t value);

// Whether the recipe's field at `octet_offset` lies inside the section; a
// field of size 0 at the very end does.
bool tav_reloc_offset_in_range(const tav_howto* recipe, tav_file* file, tav_sect* section,
                               uint64_t octet_offset);

// Applies one entry to `contents` of `input_section`. With an output file
// (relocatable link) the entry is moved to its output offset and its addend
// updated instead, and only in-place recipes touch the contents. Failures
// other than overflow and dangerous also set the library error.
tav_reloc_status tav_apply_reloc(tav_file* file, tav_reloc_entry* entry, uint8_t* contents,
                                 tav_sect* input_section, tav_file* output, const char** message);

// Adds `value` into the recipe's field at `place`, checking overflow by the
// recipe's rule against the addend already there.
tav_reloc_status _tav_relocate_contents(const tav_howto* recipe, tav_file* file, uint64_t value,
                                        uint8_t* place);

// Clears the recipe's destination bits of the field; a range list in
// ".debug_ranges" keeps bit 0 so that it is not ended early by a zero.
void _tav_clear_contents(const tav_howto* recipe, tav_file* file, tav_sect* section,
                         uint8_t* place);

// Recipe lookups through the file's target.
const tav_howto* tav_recipe_by_code(tav_file* file, uint32_t code);

// ---------------------------------------------------------------------------
// Generic target-vector slot fillers.

// Slot 75: keeps the array for writing.
void _tav_generic_assign_reloc_table(tav_file* file, tav_sect* section, tav_reloc_entry** entries,
                                     uint32_t count);
// Slot 76 of the generic ELF targets: knows only TAV_RELOC_CTOR.
const tav_howto* _tav_default_recipe_by_code(tav_file* file, uint32_t code);
// Slot 81 of the formats without their own: the whole contents of the
// piece's input section with every relocation applied, in `buffer`; NULL
// with the library error set when the link cannot go on.
uint8_t* _tav_generic_relocated_section_bytes(tav_file* output, link_context* info,
                                              link_order_item* piece, uint8_t* buffer,
                                              bool relocatable, tav_sym** symbols);
// Shared by the relocated-contents fillers of slot 81. A relocation whose
// symbol slot is empty: reported, error 17, false.
bool _tav_reloc_has_symbol(link_context* info, tav_file* output, tav_sect* input,
                           const tav_reloc_entry* entry);
// Hands one relocation's outcome to the link's callbacks. False when it
// leaves the contents unusable: out of range, not supported and, with
// `unknown_fails`, a status no caller expects (else only reported).
bool _tav_report_reloc_outcome(link_context* info, tav_file* output, tav_file* file,
                               tav_sect* input, tav_reloc_entry* entry, tav_reloc_status status,
                               const char* message, bool unknown_fails);
// Slot 82: nothing to relax.
bool _tav_generic_relax_one_section(tav_file* file, tav_sect* section, link_context* info,
                                    bool* again);
// Slot 91: section-flag tests are not supported.
bool _tav_generic_match_section_flags(link_context* info, section_flags_spec* tests,
                                      tav_sect* section);
