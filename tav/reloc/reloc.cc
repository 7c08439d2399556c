/*
 * Computes relocation values and patches them into fields of section contents, in the byte order
 * of the file's target. tav_apply_reloc works from a whole entry: it resolves the symbol, checks
 * the range, and either patches the field or rewrites the entry for a relocatable link.
 * _tav_relocate_contents takes a finished value and a place the caller has already checked. Both
 * read the field, add under the recipe's source mask and replace only its destination bits.
 * Overflow is reported in the status, but the field is written all the same.
 */
#include "tav/reloc/reloc.h"

#include <cstring>

#include "tav/arch/archures.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr const char* source_name = "tav/reloc";

// Shifts by 64 or more give 0 instead of being undefined.
constexpr uint64_t shift_left(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v << n; }
// Shifts in zeros, so a negative value loses its sign bits; the overflow checks shift the address
// mask the same way before comparing.
constexpr uint64_t shift_right(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v >> n; }

// The mask of the n low bits; 0 and 64 both give all bits.
constexpr uint64_t low_bits(uint32_t n) {
  // The guard is needed because shifting a 64-bit one by 64 is undefined. For 16 the result is
  // 0xffff.
  return n == 0 || n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

constexpr bool is_plain_size(uint32_t size) {
  return size == 1 || size == 2 || size == 4 || size == 8;
}

// Any order other than little counts as big.
bool is_big_endian(const tav_file* file) { return file->target->data_order != tav_order_little; }

// Fields of 1, 2, 3, 4 or 8 bytes in the file's data byte order.
uint64_t read_field(const tav_file* file, const uint8_t* p, uint32_t size) {
  const target_vector* t = file->target;
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return t->data_read_u16(p);
    case 3:
      return is_big_endian(file) ? (uint64_t{p[0]} << 16) | (uint64_t{p[1]} << 8) | p[2]
                                 : (uint64_t{p[2]} << 16) | (uint64_t{p[1]} << 8) | p[0];
    case 4:
      return t->data_read_u32(p);
    default:
      return t->data_read_u64(p);
  }
}

void write_field(const tav_file* file, uint64_t x, uint8_t* p, uint32_t size) {
  const target_vector* t = file->target;
  switch (size) {
    case 1:
      p[0] = static_cast<uint8_t>(x);
      return;
    case 2:
      t->data_write_16(x, p);
      return;
    case 3:
      // The lowest byte is stored first, at p[0] for little endian and at p[2] for big, so
      // 0x123456 becomes 56 34 12 or 12 34 56.
      for (int i = 0; i < 3; ++i) {
        p[is_big_endian(file) ? 2 - i : i] = static_cast<uint8_t>(x);
        x >>= 8;
      }
      return;
    case 4:
      t->data_write_32(x, p);
      return;
    default:
      t->data_write_64(x, p);
      return;
  }
}

bool is_common_like(const tav_sect* sect) { return (sect->sect_flags & sf_common) != 0; }

}  // namespace

constinit const tav_howto tav_generic_32_howto = {
    .type_code = 0,
    .right_shift = 0,
    .width_code = 2,
    .bit_count = 32,
    .pc_rel = false,
    .bit_pos = 0,
    .overflow_rule = tav_overflow_none,
    .special_fn = nullptr,
    .recipe_name = "VRT32",
    .in_place = false,
    .src_bits = 0xffffffff,
    .dst_bits = 0xffffffff,
    .pc_rel_offset = true,
};

// Width code 0 means a one-byte field, not an empty one. With both masks zero that byte is written
// back unchanged, so the place must still be readable and writable.
constinit const tav_howto tav_none_howto = {
    .type_code = 0,
    .right_shift = 0,
    .width_code = 0,
    .bit_count = 0,
    .pc_rel = false,
    .bit_pos = 0,
    .overflow_rule = tav_overflow_none,
    .special_fn = nullptr,
    .recipe_name = "unused",
    .in_place = false,
    .src_bits = 0,
    .dst_bits = 0,
    .pc_rel_offset = false,
};

void _tav_bad_reloc_width() { _tav_fatal_internal_error(source_name, 443, "tav_get_reloc_size"); }

// Tests the value alone, without any addend already in the field. With 16 bits, no shift and
// 32-bit addresses, the signed rule accepts 0xffff8000 (-32768) and rejects 0x8000, which the
// bitfield and unsigned rules accept.
tav_reloc_status tav_check_overflow(tav_overflow_rule rule, uint32_t bit_count,
                                    uint32_t right_shift, uint32_t address_bits, uint64_t value) {
  uint64_t field = low_bits(bit_count);
  uint64_t sign = ~field;
  // Bits above the address size are ignored, so a negative value extended to 64 bits passes on a
  // 32-bit target. Bits the shifted field can hold are kept even if they lie above the address
  // size.
  uint64_t addr = low_bits(address_bits) | shift_left(field, right_shift);
  uint64_t a = shift_right(value & addr, right_shift);
  switch (rule) {
    case tav_overflow_none:
      return tav_reloc_ok;
    case tav_overflow_signed:
      // Moving the field's top bit into the sign mask makes it count as a sign: for 16 bits the
      // mask starts at bit 15 instead of bit 16.
      sign = ~(field >> 1);
      [[fallthrough]];
    case tav_overflow_bitfield: {
      // Either all the bits above the field are clear, or they match the
      // address range (a negative value, or one that wraps the address).
      uint64_t s = a & sign;
      if (s != 0 && s != (shift_right(addr, right_shift) & sign)) return tav_reloc_overflow;
      return tav_reloc_ok;
    }
    case tav_overflow_unsigned:
      return (a & sign) != 0 ? tav_reloc_overflow : tav_reloc_ok;
  }
  _tav_fatal_internal_error(source_name, 536, __func__);
}

bool tav_reloc_offset_in_range(const tav_howto* recipe, tav_file* file, tav_sect* section,
                               uint64_t octet_offset) {
  uint64_t limit = _tav_section_readable_size(file, section);
  uint64_t size = tav_get_reloc_size(recipe);
  // Subtracting from the limit avoids a wrapping sum. With 8 readable bytes, a 4-byte field at
  // offset 6 fails because 4 is more than the 2 left.
  return octet_offset <= limit && size <= limit - octet_offset;
}

tav_reloc_status tav_apply_reloc(tav_file* file, tav_reloc_entry* entry, uint8_t* contents,
                                 tav_sect* input_section, tav_file* output, const char** message) {
  tav_sym* sym = entry->sym_slot != nullptr ? *entry->sym_slot : nullptr;
  if (sym == nullptr || sym->home_section == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return tav_reloc_other;
  }
  tav_sect* target = sym->home_section;
  const tav_howto* recipe = entry->recipe;

  tav_reloc_status status = tav_reloc_ok;
  // The undefined status is only remembered: the field is still patched, and a later step can
  // return another status. Weak symbols are exempt, and a relocatable link may leave symbols
  // undefined.
  if (target == tav_und_section && (sym->sym_flags & symf_weak) == 0 && output == nullptr)
    status = tav_reloc_undefined;

  // An absolute symbol does not move in a relocatable link, so only the entry's site changes and
  // no recipe is needed.
  bool absolute_in_relocatable = target == tav_abs_section && output != nullptr;
  if (recipe == nullptr && !absolute_in_relocatable) {
    tav_set_error(tav_err_bad_input_value);
    return tav_reloc_not_supported;
  }
  // The special function runs before the range check and before the entry is changed. Any status
  // but tav_reloc_continue is final.
  if (recipe != nullptr && recipe->special_fn != nullptr) {
    tav_reloc_status special =
        recipe->special_fn(file, entry, sym, contents, input_section, output, message);
    if (special != tav_reloc_continue) return special;
  }
  if (absolute_in_relocatable) {
    entry->site += input_section->out_offset;
    return tav_reloc_ok;
  }

  // The place is fixed before a relocatable link moves the entry's site.
  uint64_t octets_per_byte = tav_file_octets_per_byte(file);
  // The division guards the multiplication: a huge site could otherwise wrap to a small offset
  // that passes the range check.
  if (entry->site > UINT64_MAX / octets_per_byte ||
      !tav_reloc_offset_in_range(recipe, file, input_section, entry->site * octets_per_byte)) {
    tav_set_error(tav_err_bad_input_value);
    return tav_reloc_out_of_range;
  }
  uint64_t place_offset = entry->site * octets_per_byte;

  // The symbol value is not used as an address for common symbols, so they start from 0.
  uint64_t value = is_common_like(target) ? 0 : sym->sym_value;
  // In a relocatable link without in-place addends the output section's address is left out, so
  // the new addend stays relative to that section.
  if ((output == nullptr || recipe->in_place) && target->out_section != nullptr)
    value += target->out_section->vaddr;
  value += target->out_offset + entry->addend_value;

  if (recipe->pc_rel) {
    tav_sect* out = input_section->out_section;
    value -= (out != nullptr ? out->vaddr : 0) + input_section->out_offset;
    // Must come before the site is moved below, since the input section's output offset has
    // already been subtracted.
    if (recipe->pc_rel_offset) value -= entry->site;
  }

  // The updated entry carries the value to the next link. For an in-place recipe the same value is
  // also added to the contents below.
  if (output != nullptr) {
    entry->site += input_section->out_offset;
    entry->addend_value = value;
    if (!recipe->in_place) return status;
  }

  // Skipped for an undefined symbol, so that an overflow cannot hide the more useful status.
  if (recipe->overflow_rule != tav_overflow_none && status == tav_reloc_ok)
    status = tav_check_overflow(recipe->overflow_rule, recipe->bit_count, recipe->right_shift,
                                tav_file_address_bits(file), value);

  // Drops the low bits the field does not store, then moves the rest to the field's position:
  // 0x400100 with a right shift of 2 and position 0 becomes 0x100040.
  value = shift_left(shift_right(value, recipe->right_shift), recipe->bit_pos);
  uint32_t size = tav_get_reloc_size(recipe);
  if (recipe->width_code == 8) {
    tav_set_error(tav_err_not_supported);
    return tav_reloc_other;
  }
  if (size == 0) return status;
  uint8_t* place = contents + place_offset;
  uint64_t x = read_field(file, place, size);
  uint64_t addend = x & recipe->src_bits;
  uint64_t sum = recipe->width_code < 0 ? addend - value : addend + value;
  // Bits outside the destination mask survive and a carry out of the field is cut off. With both
  // masks 0x03ffffff, 0x0c000000 plus 0x100040 gives 0x0c100040.
  write_field(file, (x & ~recipe->dst_bits) | (sum & recipe->dst_bits), place, size);
  return status;
}

// Does no range check: the caller must ensure that the whole field at the place lies in the
// contents. Sizes 3 and 16 end in an internal error here.
tav_reloc_status _tav_relocate_contents(const tav_howto* recipe, tav_file* file, uint64_t value,
                                        uint8_t* place) {
  // Negating first lets the overflow check and the addition below treat subtracting recipes like
  // the others.
  if (recipe->width_code < 0) value = -value;
  uint32_t size = tav_get_reloc_size(recipe);
  if (size == 0) return tav_reloc_ok;
  if (!is_plain_size(size)) _tav_fatal_internal_error(source_name, 1461, __func__);
  uint64_t x = read_field(file, place, size);

  tav_reloc_status status = tav_reloc_ok;
  if (recipe->overflow_rule != tav_overflow_none) {
    uint32_t shift = recipe->right_shift;
    uint64_t field = low_bits(recipe->bit_count);
    uint64_t sign = ~field;
    uint64_t addr = low_bits(tav_file_address_bits(file)) | shift_left(field, shift);
    uint64_t a = shift_right(value & addr, shift);
    // The addend is brought down to bit 0 so that it lines up with the shifted value.
    uint64_t b = shift_right(x & recipe->src_bits & addr, recipe->bit_pos);
    addr = shift_right(addr, shift);
    switch (recipe->overflow_rule) {
      case tav_overflow_signed:
        sign = ~(field >> 1);
        [[fallthrough]];
      case tav_overflow_bitfield: {
        uint64_t s = a & sign;
        if (s != 0 && s != (addr & sign)) status = tav_reloc_overflow;
        // Sign-extend the addend from the top bit of the source mask.
        uint64_t top = shift_right((~recipe->src_bits >> 1) & recipe->src_bits, recipe->bit_pos);
        // With source mask 0xffff the top bit is 0x8000, so a stored 0xfffe becomes 0x7ffe -
        // 0x8000 = -2. A mask of all 64 bits gives a top of 0 and leaves the addend as it is.
        b = (b ^ top) - top;
        uint64_t sum = a + b;
        // The sum overflows when both operands have the same sign and the result has the other.
        // For a signed 16-bit field, 0x7000 + 0x2000 = 0x9000 sets bit 15 and is reported.
        if ((~(a ^ b) & (a ^ sum) & sign & addr) != 0) status = tav_reloc_overflow;
        break;
      }
      case tav_overflow_unsigned: {
        uint64_t sum = (a + b) & addr;
        // The operands are tested along with the sum, because a sum that wraps within the address
        // mask could look small enough.
        if (((a | b | sum) & sign) != 0) status = tav_reloc_overflow;
        break;
      }
      default:
        _tav_fatal_internal_error(source_name, 1573, __func__);
    }
  }

  value = shift_left(shift_right(value, recipe->right_shift), recipe->bit_pos);
  x = (x & ~recipe->dst_bits) | (((x & recipe->src_bits) + value) & recipe->dst_bits);
  write_field(file, x, place, size);
  return status;
}

// Bits outside the destination mask are kept, so an instruction's other bits survive. As in
// _tav_relocate_contents, the caller answers for the range.
void _tav_clear_contents(const tav_howto* recipe, tav_file* file, tav_sect* section,
                         uint8_t* place) {
  uint32_t size = tav_get_reloc_size(recipe);
  if (size == 0) return;
  if (!is_plain_size(size)) _tav_fatal_internal_error(source_name, 1630, __func__);
  uint64_t x = read_field(file, place, size) & ~recipe->dst_bits;
  // The 1 is set only if the recipe owns bit 0; otherwise it would alter a bit outside the field.
  if ((recipe->dst_bits & 1) != 0 && section->sect_name != nullptr &&
      std::strcmp(section->sect_name, ".debug_ranges") == 0)
    x |= 1;
  write_field(file, x, place, size);
}

// The code is looked up by the file's own target, so the same code can yield different recipes for
// different files.
const tav_howto* tav_recipe_by_code(tav_file* file, uint32_t code) {
  return file->target->recipe_by_code(file, code);
}
