/*
 * Reads the value held in a relocated MIPS field and merges a computed one back into it. A
 * rearranged field goes through a cycle: its four bytes are put in field order in place, read or
 * changed as one word, and put back. mips_elf_perform_relocation handles plain fields and JALR
 * words itself and hands the rest to write_converting, which can also turn jumps and branches into
 * JALX or BAL. Nothing here checks bounds, so callers must know that the bytes lie inside the
 * contents.
 */
#include "tav/mips/mips_reloc_arith.h"

#include "tav/elf/elf_mips_records.h"
#include "tav/base/link_context.h"
#include "tav/base/targets.h"

namespace {

uint32_t read16(const tav_file* file, const uint8_t* p) { return file->target->data_read_u16(p); }
void write16(const tav_file* file, uint32_t v, uint8_t* p) { file->target->data_write_16(v, p); }

// `x` must be in field order, with the major opcode in bits 26 to 31. JALX switches the ISA mode,
// so it cannot reach a target in the mode it is called from.
bool is_jalx_of_own_isa(uint32_t type, uint64_t x) {
  uint64_t op = (x >> 26) & 0x3f;
  return (type == R_MIPS16_26 && op == 7) || (type == R_MICROMIPS_26_S1 && op == 0x3c) ||
         (type == R_MIPS_26 && op == 0x1d);
}

uint32_t jalx_opcode(uint32_t type) {
  return type == R_MIPS16_26 ? 7 : type == R_MICROMIPS_26_S1 ? 0x3c : 0x1d;
}

// JALX writes a return address, so only JAL, or a JALX already there, can become one: a MIPS J,
// opcode 2, is turned down.
bool jump_opcode_convertible(uint32_t type, uint64_t x) {
  uint64_t op = (x >> 26) & 0x3f;
  switch (type) {
    case R_MIPS16_26: return op == 6 || op == 7;
    case R_MICROMIPS_26_S1: return op == 0x3c || op == 0x3d;
    default: return op == 3 || op == 0x1d;
  }
}

constexpr bool branch_reloc_p(uint32_t type) {
  switch (type) {
    case R_MIPS_PC16: case R_MIPS_KIV_REL16_S2: case R_MICROMIPS_PC16_S1: case R_MIPS_PC21_S2:
    case R_MIPS_PC26_S2: case R_MIPS16_PC16_S1: case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1:
      return true;
    default: return false;
  }
}

constexpr const char* source_name = "tav/mips/mips_reloc_arith";

// Zero is a row without a field: reading it gives 0 and write_field stores nothing.
bool plain_size(uint32_t size) {
  return size == 0 || size == 1 || size == 2 || size == 4 || size == 8;
}

// `size` is one of the plain sizes.
void write_field(const tav_file* file, uint64_t x, uint8_t* place, uint32_t size) {
  const target_vector* t = file->target;
  if (size == 1) *place = static_cast<uint8_t>(x);
  if (size == 2) t->data_write_16(x, place);
  if (size == 4) t->data_write_32(x, place);
  if (size == 8) t->data_write_64(x, place);
}

void report(link_context* ctx, const char* message, tav_file* input, tav_sect* section,
            uint64_t r_offset) {
  ctx->notify_ops->report_error(tav_tr(message), input, section, r_offset);
}

}  // namespace

// With `jal_form` a MIPS16 jump has its target bits shuffled as the processor wants them; without
// it the two halves are just joined. Both halves are read before the word is written over them.
// The word is stored in the file's byte order, so in a little-endian file even a microMIPS
// instruction changes its bytes.
void _tav_mips_elf_insn_from_reloc_order(const tav_file* file, uint32_t type, bool jal_form,
                                         uint8_t* place) {
  if (!mips_reloc_rearranged_p(type)) return;
  uint32_t f = read16(file, place);
  uint32_t s = read16(file, place + 2);
  // In the last case the immediate of an extended MIPS16 instruction lies in three parts that come
  // together in the low 16 bits: f = 0xf222 with 0x14 in the low five bits of s gives 0x1000 |
  // 0x220 | 0x14 = 0x1234.
  uint32_t v;
  if (micromips_reloc_p(type) || (type == R_MIPS16_26 && !jal_form))
    v = f << 16 | s;
  else if (type == R_MIPS16_26)
    v = ((f & 0xfc00) << 16) | ((f & 0x3e0) << 11) | ((f & 0x1f) << 21) | s;
  else
    v = ((f & 0xf800) << 16) | ((s & 0xffe0) << 11) | ((f & 0x1f) << 11) | (f & 0x7e0) |
        (s & 0x1f);
  file->target->data_write_32(v, place);
}

// Undoes the function above only when given the same type and `jal_form`.
void _tav_mips_elf_insn_to_reloc_order(const tav_file* file, uint32_t type, bool jal_form,
                                       uint8_t* place) {
  if (!mips_reloc_rearranged_p(type)) return;
  uint32_t v = static_cast<uint32_t>(file->target->data_read_u32(place));
  uint32_t f;
  uint32_t s;
  if (micromips_reloc_p(type) || (type == R_MIPS16_26 && !jal_form)) {
    f = v >> 16;
    s = v & 0xffff;
  } else if (type == R_MIPS16_26) {
    f = ((v >> 16) & 0xfc00) | ((v >> 11) & 0x3e0) | ((v >> 21) & 0x1f);
    s = v & 0xffff;
  } else {
    f = ((v >> 16) & 0xf800) | ((v >> 11) & 0x1f) | (v & 0x7e0);
    s = ((v >> 11) & 0xffe0) | (v & 0x1f);
  }
  write16(file, s, place + 2);
  write16(file, f, place);
}

uint64_t mips_elf_obtain_contents(const tav_howto* row, const tav_file* input,
                                  const uint8_t* place) {
  const target_vector* t = input->target;
  switch (tav_get_reloc_size(row)) {
    case 0: return 0;
    case 1: return *place;
    case 2: return t->data_read_u16(place);
    case 4: return t->data_read_u32(place);
    case 8: return t->data_read_u64(place);
    default: _tav_fatal_internal_error(source_name, __LINE__, "mips_elf_obtain_contents");
  }
}

namespace {

// Kept out of line, so that the standard fields' paths stay short.
[[gnu::noinline]] uint64_t read_rearranged_addend(const tav_file* file, const tav_howto* row,
                                                  uint8_t* place) {
  // The contents change for the time of the read and are restored with the same `jal_form`, which
  // is why they cannot be const.
  const uint32_t type = row->type_code;
  _tav_mips_elf_insn_from_reloc_order(file, type, false, place);
  uint64_t field = mips_elf_obtain_contents(row, file, place);
  _tav_mips_elf_insn_to_reloc_order(file, type, false, place);
  uint64_t addend = field & row->src_bits;
  // A JALX's target counts in words, the addend of the microMIPS jump in halfwords.
  if (type == R_MICROMIPS_26_S1 && ((field >> 26) & 0x3f) == 0x3c) addend <<= 1;
  return addend;
}

// A JALR or JR through $25 to a target in reach of a branch becomes a BAL
// or B; `addr` is the address after the instruction.
uint64_t jalr_to_branch(uint64_t x, uint64_t value, uint64_t addr) {
  // A branch holds a signed 16-bit count of words, hence the range in bytes. With value 0x1100 and
  // addr 0x1004, off is 0xfc and the field 0x3f, so JALR becomes 0x0411003f.
  const int64_t off = static_cast<int64_t>(value - addr);
  const bool in_range = off >= -0x20000 && off <= 0x1ffff;
  const uint64_t field = (static_cast<uint64_t>(off) >> 2) & 0xffff;
  if (x == 0x0320f809 && in_range) return 0x04110000 | field;
  // Masking the lowest bit accepts both 0x03200008, JR $25, and 0x03200009, JALR with $zero as its
  // link register.
  if ((x & ~uint64_t{1}) == 0x03200008 && in_range) return 0x10000000 | field;
  return x;
}

// The write of a field that is rearranged or that a conversion may change:
// `size` is one of the plain sizes.
[[gnu::noinline]] bool write_converting(link_context* ctx, const tav_howto* row,
                                        uint64_t r_offset, uint64_t value, tav_file* input,
                                        tav_sect* section, uint8_t* contents, bool cross_mode,
                                        const mips_isa_checks& isa, uint32_t size) {
  const uint32_t r = row->type_code;
  uint8_t* place = contents + r_offset;
  const bool relocatable = link_is_relocatable(*ctx);
  const bool rearranged = mips_reloc_rearranged_p(r);
  if (rearranged) _tav_mips_elf_insn_from_reloc_order(input, r, false, place);
  uint64_t x = mips_elf_obtain_contents(row, input, place);
  // Until write_field runs, only the local x takes the new value, so restoring the halfword order
  // leaves the field as it was.
  auto refuse = [&](const char* message) {
    report(ctx, message, input, section, r_offset);
    if (rearranged) _tav_mips_elf_insn_to_reloc_order(input, r, false, place);
    return true;
  };

  x = (x & ~row->dst_bits) | (value & row->dst_bits);
  const tav_sect* out = section->out_section;
  uint64_t addr = (out != nullptr ? out->vaddr : 0) + section->out_offset + r_offset + 4;

  if (!cross_mode && mips_jump_reloc_p(r) && is_jalx_of_own_isa(r, x))
    return refuse("%X%H: unsupported JALX to the same ISA mode\n");

  // Distances are settled only in a final link. There a JAL at 0x400000 to 0x400100 in an input
  // for the 9000 machine has value 0x100040 and off 0xfc, and becomes BAL, 0x0411003f.
  if (!cross_mode && !relocatable) {
    if (r == R_MIPS_26 && (isa.input_e_flags & EF_MIPS_MACH) == EF_MIPS_MACH_9000 && (x >> 26) == 3) {
      uint64_t dest = (value << 2) | (addr & ~uint64_t{0x0fffffff});
      int64_t off = static_cast<int64_t>(dest - addr);
      if (off >= -0x20000 && off <= 0x1ffff)
        x = 0x04110000 | ((static_cast<uint64_t>(off) >> 2) & 0xffff);
    } else if (r == R_MIPS_JALR) {
      x = jalr_to_branch(x, value, addr);
    }
  }

  if (cross_mode && mips_jump_reloc_p(r)) {
    if (!jump_opcode_convertible(r, x))
      return refuse(
          "%X%H: unsupported jump between ISA modes; consider recompiling with interlinking "
          "enabled\n");
    // The target bits stay and the opcode changes: JAL 0x0c100040 becomes JALX 0x74100040.
    x = (x & 0x3ffffff) | (uint64_t{jalx_opcode(r)} << 26);
  } else if (cross_mode && branch_reloc_p(r)) {
    // Only BAL, which links and is always taken, matches JALX. For other branches convertible
    // stays false, and they are refused unless ignore_branch_isa is set.
    bool convertible = false;
    uint64_t half = 0;
    uint32_t jalx = 0;
    uint64_t offset = value;
    if (r == R_MIPS_PC16 || r == R_MIPS_KIV_REL16_S2) {
      convertible = (x >> 16) == 0x0411;
      offset <<= 2;
      half = 0x20000;
      jalx = 0x1d;
    } else if (r == R_MICROMIPS_PC16_S1) {
      convertible = (x >> 16) == 0x4060;
      offset <<= 1;
      half = 0x10000;
      jalx = 0x3c;
    }
    if (convertible && !link_is_pic(*ctx)) {
      // The xor and subtraction sign-extend the offset: a PC16 value of 0xffff gives 0x3fffc, then
      // 0x1fffc, then -4. JALX keeps the upper address bits, so dest must share the 256 MB region
      // of addr.
      uint64_t dest = addr + (((offset & (2 * half - 1)) ^ half) - half);
      if (((addr ^ dest) >> 28) != 0)
        return refuse(
            "%X%H: cannot convert branch between ISA modes to JALX: relocation out of range\n");
      x = (uint64_t{jalx} << 26) | ((dest >> 2) & 0x3ffffff);
    } else if (!isa.ignore_branch_isa) {
      return refuse("%X%H: unsupported branch between ISA modes\n");
    }
  }

  write_field(input, x, place, size);
  // A final link stores a MIPS16 jump in its shuffled form; relocatable output keeps the joined
  // form, which later reads with `jal_form` false expect.
  if (rearranged) _tav_mips_elf_insn_to_reloc_order(input, r, !relocatable, place);
  return true;
}

}  // namespace

uint64_t _tav_mips_elf_read_rel_addend(const tav_file* file, uint64_t r_offset,
                                       const tav_howto* row, uint8_t* contents) {
  uint8_t* place = contents + r_offset;
  if (mips_reloc_rearranged_p(row->type_code)) return read_rearranged_addend(file, row, place);
  return mips_elf_obtain_contents(row, file, place) & row->src_bits;  // a standard field as it stands
}

bool mips_elf_perform_relocation(link_context* ctx, const tav_howto* row, uint64_t r_offset,
                                 uint64_t value, tav_file* input, tav_sect* section,
                                 uint8_t* contents, bool cross_mode, const mips_isa_checks& isa) {
  const uint32_t r = row->type_code;
  const uint32_t size = tav_get_reloc_size(row);
  if (!plain_size(size))
    _tav_fatal_internal_error(source_name, __LINE__, "mips_elf_perform_relocation");
  // A standard field that no jump, JALR or ISA-mode conversion touches
  // takes the value's bits and nothing else.
  // A JALR word is the same, with its conversion in a final link.
  const bool jalr_word = r == R_MIPS_JALR && size == 4;
  // These need the field order or an opcode check. A JALR of another size goes there too, because
  // the path below reads and writes a whole word for it.
  if (cross_mode || mips_reloc_rearranged_p(r) || mips_jump_reloc_p(r) ||
      (r == R_MIPS_JALR && !jalr_word))
    return write_converting(ctx, row, r_offset, value, input, section, contents, cross_mode, isa,
                            size);
  uint8_t* place = contents + r_offset;
  const target_vector* t = input->target;
  auto merged = [&](uint64_t x) { return (x & ~row->dst_bits) | (value & row->dst_bits); };
  if (jalr_word) {
    uint64_t x = merged(t->data_read_u32(place));
    if (!link_is_relocatable(*ctx)) {
      const tav_sect* out = section->out_section;
      x = jalr_to_branch(x, value, (out != nullptr ? out->vaddr : 0) + section->out_offset +
                                       r_offset + 4);
    }
    t->data_write_32(x, place);
  } else if (size == 4) {  // most fields are words
    t->data_write_32(merged(t->data_read_u32(place)), place);
  } else {
    write_field(input, merged(mips_elf_obtain_contents(row, input, place)), place, size);
  }
  return true;
}
