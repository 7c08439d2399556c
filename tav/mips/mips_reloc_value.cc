/*
 * Turns the gathered inputs of one MIPS relocation (symbol value S, addend A, place P, GOT offset
 * G and GP) into a field value and a status, without touching section contents.
 * mips_elf_calculate_relocation hands them to a short-lived calc, whose run() picks the formula by
 * relocation type. mips_elf_report_reloc_status then maps the status to what the caller does with
 * the field, so the meaning of each status must agree on both sides. Separate helpers decide
 * whether a branch changes instruction set, rebuild an addend field and write a sign-extended
 * 64-bit value.
 */
#include "tav/mips/mips_reloc_value.h"

#include "tav/elf/elf_mips_records.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/base/targets.h"

namespace {

// Marks a missing GOT entry, so a lookup callback must return exactly this value when it has none.
constexpr uint64_t all_ones = ~uint64_t{0};

// Adding 0x8000 makes up for the sign extension of the low half: 0x12348000 gives 0x1235, and
// 0x12350000 - 0x8000 is the address again.
constexpr uint64_t high(uint64_t x) { return ((x + 0x8000) >> 16) & 0xffff; }
// Carries from both lower halves: for 0x17fff8000 the sum is 0x200000000 and the result 2, since
// the two halves below it count as negative.
constexpr uint64_t higher(uint64_t x) { return ((x + 0x80008000) >> 32) & 0xffff; }
constexpr uint64_t highest(uint64_t x) { return ((x + 0x800080008000) >> 48) & 0xffff; }

// For 16 bits this accepts -0x8000 to 0x7fff. `bits` must be at least 1, or the shift count wraps.
bool fits_signed(uint64_t value, uint32_t bits) {
  int64_t v = static_cast<int64_t>(value);
  int64_t limit = int64_t{1} << (bits - 1);
  return v >= -limit && v < limit;
}

// Lists the same types as the GP-relative 16-bit case in calc::run(); keep the two in step, or an
// overflow there loses its small-data hint.
bool gprel16_family(uint32_t t) {
  return t == R_MIPS_GPREL16 || t == R_MIPS_LITERAL || t == R_MIPS16_GPREL ||
         t == R_MICROMIPS_GPREL16 || t == R_MICROMIPS_LITERAL || t == R_MICROMIPS_GPREL7_S2;
}

bool mips16_branch(uint32_t t) { return t == R_MIPS16_26 || t == R_MIPS16_PC16_S1; }
bool micromips_branch(uint32_t t) {
  return t == R_MICROMIPS_26_S1 || t == R_MICROMIPS_PC7_S1 || t == R_MICROMIPS_PC10_S1 ||
         t == R_MICROMIPS_PC16_S1;
}
// PC18_S3 and PC19_S2 are absent because they are loads, which cannot change instruction set.
bool other_branch(uint32_t t) {
  return t == R_MIPS_26 || t == R_MIPS_PC16 || t == R_MIPS_PC21_S2 || t == R_MIPS_PC26_S2 ||
         t == R_MIPS_KIV_REL16_S2;
}

// Holds a reference to the inputs, so it must not outlive them. `A` is a private copy that sext()
// and jump() overwrite, so use one object per relocation.
struct calc {
  const mips_reloc_inputs& in;
  uint64_t A;

  uint64_t mask() const { return in.row->dst_bits; }
  // An addend read from the instruction is only as wide as its field, so 0xfffc has to become -4;
  // a separate addend is already full width. Call this before sa(), which reads `A` afresh each
  // time.
  void sext(uint32_t bits) {
    if (in.row->in_place) A = _tav_mips_elf_sign_extend(A, bits);
  }
  uint64_t sa() const { return in.S + A; }
  // The shift is unsigned, but the mask drops the zeros it brings in: -4 shifted by 2 under mask
  // 0xffff gives 0xffff, which is -1 as a field.
  uint64_t shifted(uint64_t v) const { return (v >> in.row->right_shift) & mask(); }
  // The bias centres the signed 16-bit reach on the TLS block: a variable 0x10 into it gets 0x10 -
  // 0x8000 = -0x7ff0.
  uint64_t dtp() const { return in.has_tls_segment ? in.tls_base + 0x8000 : 0; }
  uint64_t tp() const { return in.has_tls_segment ? in.tls_base + 0x7000 : 0; }

  uint64_t local_entry(uint64_t value, uint32_t as_type) const {
    if (in.got == nullptr || in.got->local_entry_offset == nullptr) return all_ones;
    return in.got->local_entry_offset(in.got->got, value, as_type);
  }

  static mips_reloc_value ok(uint64_t v) { return {tav_reloc_ok, v}; }
  static mips_reloc_value status(tav_reloc_status s, uint64_t v = 0) { return {s, v}; }

  // An overflow result when the value leaves the signed range.
  static mips_reloc_value ranged(uint64_t result, uint64_t range_value, uint32_t bits,
                                 bool test) {
    // The result is kept on overflow because the report step still lets the field be written.
    if (test && !fits_signed(range_value, bits)) return {tav_reloc_overflow, result};
    return ok(result);
  }

  // A is sign-extended already.
  mips_reloc_value pc_relative(uint32_t sext_bits, bool misaligned, uint64_t base) {
    if (misaligned) return status(tav_reloc_out_of_range);
    // The range is tested on the byte distance before shifting, so `sext_bits` is the field width
    // plus the shift: 18 for a 16-bit field counting words.
    uint64_t d = sa() - base;
    return ranged(shifted(d), d, sext_bits, in.checked);
  }

  mips_reloc_value jump() {
    // A microMIPS jump counts halfwords, but once it crosses to another instruction set the target
    // is counted in words.
    uint32_t s = in.r_type == R_MICROMIPS_26_S1 && !in.cross_mode ? 1 : 2;
    // With a section symbol the addend is an offset into the section, so it stays unsigned; sign
    // extension would turn 0x8000000 into a negative offset.
    if (in.row->in_place && !in.section_symbol) A = _tav_mips_elf_sign_extend(A, 26 + s);
    uint64_t v = sa();
    if (in.checked) {
      // Bit 0 of a compressed-code address is set. A crossing R_MIPS_26 therefore needs low bits
      // 01, while a compressed jump to standard code needs 00; without crossing, standard targets
      // need 00 and compressed ones bit 0 set.
      bool bad = in.cross_mode
                     ? (v & 3) != (in.r_type == R_MIPS_26 ? 1u : 0u)
                     : (v & ((uint64_t{1} << s) - 1)) != (in.r_type != R_MIPS_26 ? 1u : 0u);
      if (bad) return status(tav_reloc_out_of_range);
    }
    v >>= s;
    // The jump keeps the upper address bits of the instruction after it, hence P + 4: a jump at
    // 0x0ffffffc can only reach 0x10000000 to 0x1fffffff when s is 2.
    if (in.checked && (v >> 26) != ((in.P + 4) >> (26 + s)))
      return status(tav_reloc_overflow, v & mask());
    return ok(v & mask());
  }

  mips_reloc_value hi16() const {
    if (!in.gp_disp) return ok(high(sa()) & mask());
    // The LO16 is taken to sit 4 bytes after its HI16, so these offsets and those in lo16() differ
    // by 4 to give both halves the same distance. With GP 0x418000, A 0 and the pair at 0x400000
    // and 0x400004, both see 0x18000: the high half is 2 and the low half -0x8000.
    switch (in.r_type) {
      case R_MIPS16_HI16: return ok(high(A + in.GP - ((in.P + 4) & ~uint64_t{3})));
      case R_MICROMIPS_HI16: return ok(high(A + in.GP - in.P - 1));
      default: return ok(high(A + in.GP - in.P));
    }
  }

  // No range test: the bits above the low half are carried by the matching HI16.
  mips_reloc_value lo16() const {
    if (!in.gp_disp) return ok(sa() & mask());
    switch (in.r_type) {
      case R_MIPS16_LO16: return ok(A + in.GP - (in.P & ~uint64_t{3}));
      case R_MICROMIPS_LO16:
      case R_MICROMIPS_HI0_LO16: return ok(A + in.GP - in.P + 3);
      default: return ok(A + in.GP - in.P + 4);
    }
  }

  mips_reloc_value got16() const {
    if (in.vxworks || !in.local) return ranged(in.G, in.G, 16, true);
    // A symbol local from the start uses a page entry, with its LO16 adding the rest: 0x12348010
    // looks up 0x12350000. One that became local later has no such LO16, so its entry holds the
    // full address.
    uint64_t value = in.was_local ? (sa() + 0x8000) & 0xffff0000 : sa();
    uint64_t offset = local_entry(value, R_MIPS_GOT16);
    if (offset == all_ones) return status(tav_reloc_out_of_range);
    return ranged(offset, offset, 16, true);
  }

  mips_reloc_value run() {
    uint32_t t = in.r_type;
    switch (t) {
      case R_MIPS_NONE: case R_MIPS_ADD_IMMEDIATE: case R_MIPS_KIV_VTINHERIT:
      case R_MIPS_KIV_VTENTRY:
        // The report step maps this status to `next`, so the field stays as it is.
        return status(tav_reloc_continue);
      case R_MIPS_16:
        sext(16);
        return ranged(sa(), sa(), 16, true);
      case R_MIPS_32: case R_MIPS_REL32: case R_MIPS_64: {
        if (in.dynamic) {
          // The callback gets the bare addend by pointer and may replace it; what it leaves there
          // becomes the field.
          uint64_t value = A;
          if (in.got == nullptr || in.got->make_dynamic_reloc == nullptr ||
              !in.got->make_dynamic_reloc(in.got->got, &value))
            return status(tav_reloc_continue);
          return ok(value & mask());
        }
        return ok((t == R_MIPS_REL32 ? A : sa()) & mask());
      }
      case R_MIPS_PC32: return ok((sa() - in.P) & mask());
      case R_MIPS_26: case R_MIPS16_26: case R_MICROMIPS_26_S1: return jump();
      case R_MIPS_TLS_DTPREL_HI16: case R_MIPS16_TLS_DTPREL_HI16: case R_MICROMIPS_TLS_DTPREL_HI16:
        return ok(high(sa() - dtp()) & mask());
      case R_MIPS_TLS_DTPREL32: case R_MIPS_TLS_DTPREL64: case R_MIPS_TLS_DTPREL_LO16:
      case R_MIPS16_TLS_DTPREL_LO16: case R_MICROMIPS_TLS_DTPREL_LO16:
        return ok((sa() - dtp()) & mask());
      case R_MIPS_TLS_TPREL_HI16: case R_MIPS16_TLS_TPREL_HI16: case R_MICROMIPS_TLS_TPREL_HI16:
        return ok(high(sa() - tp()) & mask());
      case R_MIPS_TLS_TPREL32: case R_MIPS_TLS_TPREL64: case R_MIPS_TLS_TPREL_LO16:
      case R_MIPS16_TLS_TPREL_LO16: case R_MICROMIPS_TLS_TPREL_LO16:
        return ok((sa() - tp()) & mask());
      case R_MIPS_HI16: case R_MIPS16_HI16: case R_MICROMIPS_HI16: return hi16();
      case R_MIPS_LO16: case R_MIPS16_LO16: case R_MICROMIPS_LO16: case R_MICROMIPS_HI0_LO16:
        return lo16();
      case R_MIPS_GPREL16: case R_MIPS_LITERAL: case R_MIPS16_GPREL: case R_MICROMIPS_GPREL16:
      case R_MICROMIPS_LITERAL: case R_MICROMIPS_GPREL7_S2: {
        sext(16);
        // The addend of an originally local symbol is relative to the GP of its input file, so GP0
        // is added back before the output GP is taken off.
        uint64_t v = sa() - in.GP + (in.was_local ? in.GP0 : 0);
        return ranged(v, v, 16, in.checked);
      }
      case R_MIPS_GOT16: case R_MIPS16_GOT16: case R_MICROMIPS_GOT16: case R_MIPS_CALL16:
      case R_MIPS16_CALL16: case R_MICROMIPS_CALL16: return got16();
      case R_MIPS_GOT_DISP: case R_MIPS_TLS_GD: case R_MIPS_TLS_LDM: case R_MIPS_TLS_GOTTPREL:
      case R_MIPS16_TLS_GD: case R_MIPS16_TLS_LDM: case R_MIPS16_TLS_GOTTPREL:
      case R_MICROMIPS_GOT_DISP: case R_MICROMIPS_TLS_GD: case R_MICROMIPS_TLS_LDM:
      case R_MICROMIPS_TLS_GOTTPREL:
        return ranged(in.G, in.G, 16, true);
      case R_MIPS_GPREL32: {
        uint64_t v = A + in.S + in.GP0 - in.GP;
        // With use_saved the value keeps all 64 bits, so a negative distance keeps its sign.
        return ok(in.use_saved ? v : v & mask());
      }
      case R_MIPS_PC16: case R_MIPS_KIV_REL16_S2: {
        sext(18);
        bool bad = in.cross_mode ? (sa() & 3) != 1 : (sa() & 3) != 0;
        return pc_relative(18, bad, in.P);
      }
      case R_MIPS16_PC16_S1: {
        sext(17);
        bool bad = in.checked && (in.cross_mode ? (sa() & 3) != 0 : (sa() & 1) == 0);
        return pc_relative(17, bad, in.P);
      }
      case R_MIPS_PC21_S2: sext(23); return pc_relative(23, (sa() & 3) != 0, in.P);
      case R_MIPS_PC26_S2: sext(28); return pc_relative(28, (sa() & 3) != 0, in.P);
      // The hardware rounds the place down to 8 bytes for this load, so from 0x400004 the distance
      // is counted from 0x400000.
      case R_MIPS_PC18_S3: sext(21); return pc_relative(21, (sa() & 7) != 0, in.P & ~uint64_t{7});
      case R_MIPS_PC19_S2: sext(21); return pc_relative(21, (sa() & 3) != 0, in.P);
      case R_MIPS_PCHI16: {
        uint64_t d = sa() - in.P;
        uint64_t v = high(d) & mask();
        if (in.checked && ((d + 0x8000) & 0x80000000) != 0) return status(tav_reloc_overflow, v);
        return ok(v);
      }
      case R_MIPS_PCLO16: sext(16); return ok((sa() - in.P) & mask());
      case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1: {
        // Field width plus one, since these branches count halfwords.
        uint32_t bits = t == R_MICROMIPS_PC7_S1 ? 8 : 11;
        sext(bits);
        bool bad = in.checked && (in.cross_mode ? ((sa() + 2) & 3) != 0 : (sa() & 1) == 0);
        return pc_relative(bits, bad, in.P);
      }
      case R_MICROMIPS_PC16_S1: {
        sext(17);
        bool bad = in.checked && (in.cross_mode ? (sa() & 3) != 0 : (sa() & 1) == 0);
        return pc_relative(17, bad, in.P);
      }
      case R_MICROMIPS_PC23_S2: sext(25); return pc_relative(25, false, in.P & ~uint64_t{3});
      case R_MIPS_GOT_HI16: case R_MIPS_CALL_HI16: case R_MICROMIPS_GOT_HI16:
      // The GOT offset is split over two fields, so it needs no 16-bit range test, unlike the
      // single-field GOT types.
      case R_MICROMIPS_CALL_HI16: return ok(high(in.G) & mask());
      case R_MIPS_GOT_LO16: case R_MIPS_CALL_LO16: case R_MICROMIPS_GOT_LO16:
      case R_MICROMIPS_CALL_LO16: return ok(in.G & mask());
      case R_MIPS_GOT_PAGE: case R_MICROMIPS_GOT_PAGE: {
        uint64_t offset = local_entry((sa() + 0x8000) & ~uint64_t{0xffff}, R_MIPS_GOT_PAGE);
        if (offset == all_ones) return status(tav_reloc_out_of_range);
        return ranged(offset, offset, 16, true);
      }
      case R_MIPS_GOT_OFST: case R_MICROMIPS_GOT_OFST: {
        // What remains after GOT_PAGE's rounding: 0x12348010 has page 0x12350000 and offset
        // -0x7ff0. The rounding must match GOT_PAGE, or the two no longer add up.
        uint64_t v = in.local ? sa() - ((sa() + 0x8000) & ~uint64_t{0xffff}) : A;
        return ranged(v, v, 16, true);
      }
      case R_MIPS_SUB: case R_MICROMIPS_SUB: return ok((in.S - A) & mask());
      case R_MIPS_HIGHER: case R_MICROMIPS_HIGHER: return ok(higher(sa()) & mask());
      case R_MIPS_HIGHEST: case R_MICROMIPS_HIGHEST: return ok(highest(sa()) & mask());
      case R_MIPS_SCN_DISP: case R_MICROMIPS_SCN_DISP:
        return ok((sa() - in.sym_section_out_offset) & mask());
      case R_MIPS_JALR: case R_MICROMIPS_JALR: {
        bool misaligned = t == R_MIPS_JALR ? (sa() & 3) != 0 : (sa() & 1) == 0;
        // This relocation is only a hint that an indirect call could be direct, so leaving the
        // instruction alone is a valid outcome.
        if (!in.resolves_locally || in.cross_mode || misaligned)
          return status(tav_reloc_continue);
        return ok(sa());
      }
      default: return status(tav_reloc_not_supported);
    }
  }
};

// A null result tells the report step that out_of_range meant a missing GOT entry. A new type with
// an alignment test needs a message here, or it is reported as that.
const char* misalignment_message(uint32_t type, bool cross_mode) {
  switch (type) {
    case R_MIPS_26: case R_MIPS16_26: case R_MICROMIPS_26_S1:
      if (cross_mode) return "cannot convert a jump to JALX for a non-word-aligned address";
      return type == R_MIPS16_26 ? "jump to a non-word-aligned address"
                         : "jump to a non-instruction-aligned address";
    case R_MIPS_PC16: case R_MIPS_PC21_S2: case R_MIPS_PC26_S2: case R_MIPS16_PC16_S1:
    case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1: case R_MICROMIPS_PC16_S1:
    case R_MIPS_KIV_REL16_S2:
      return cross_mode ? "cannot convert a branch to JALX for a non-word-aligned address"
                        : "branch to a non-instruction-aligned address";
    case R_MIPS_PC18_S3: case R_MIPS_PC19_S2: return "PC-relative load from unaligned address";
    default: return nullptr;
  }
}

}  // namespace

mips_reloc_value mips_elf_calculate_relocation(const mips_reloc_inputs& in) {
  calc c{in, in.A};
  return c.run();
}

bool mips_reloc_cross_mode(uint32_t r_type, bool target_is_mips16, bool target_is_micromips,
                           bool relocatable, bool undefined_weak) {
  // Neither case has a final target whose instruction set could matter.
  if (relocatable || undefined_weak) return false;
  if (mips16_branch(r_type)) return !target_is_mips16;
  if (micromips_branch(r_type)) return !target_is_micromips;
  // Standard code has two foreign encodings, so either one counts as crossing.
  if (other_branch(r_type) || r_type == R_MIPS_JALR) return target_is_mips16 || target_is_micromips;
  return false;
}

mips_status_action mips_elf_report_reloc_status(link_context* ctx, tav_reloc_status status,
                                                const tav_howto* row, bool cross_mode,
                                                bool use_saved, const char* sym_name,
                                                tav_file* input, tav_sect* section,
                                                uint64_t r_offset, bool* gp_overflow_noted) {
  const link_notify_ops* ops = ctx->notify_ops;
  switch (status) {
    case tav_reloc_ok: return mips_status_action::write;
    case tav_reloc_continue:
    case tav_reloc_undefined: return mips_status_action::next;
    case tav_reloc_overflow:
      if (use_saved) return mips_status_action::write;
      // The flag belongs to the caller, so the size hint appears once however many relocations
      // overflow, while each overflow is still reported below.
      if (gprel16_family(row->type_code) && !*gp_overflow_noted) {
        *gp_overflow_noted = true;
        ops->report_error(
            "%P: %s\n",
            tav_tr("small-data section exceeds 64KB; lower small-data size limit (see option -G)"));
      }
      ops->reloc_overflow(ctx, nullptr, sym_name, row->recipe_name, 0, input, section, r_offset);
      return mips_status_action::write;
    case tav_reloc_out_of_range: {
      const char* message = misalignment_message(row->type_code, cross_mode);
      if (message != nullptr) {
        ops->report_error("%X%H: %s\n", input, section, r_offset, tav_tr(message));
        return mips_status_action::write_zero;
      }
      // Only a missing GOT entry gets here; the field is left alone.
      ops->report_error(tav_tr("%X%H: no GOT entry for relocation %s against `%s'\n"), input,
                        section, r_offset, row->recipe_name, sym_name);
      return mips_status_action::next;
    }
    default:
      // A type with a recipe but no value in a link: one only a linked file
      // has (R_MIPS_COPY, R_MIPS_JUMP_SLOT) or one that no link computes.
      ops->report_error(tav_tr("%X%H: unsupported relocation %s against `%s'\n"), input, section,
                        r_offset, row->recipe_name, sym_name);
      return mips_status_action::fail;
  }
}

// Combines the addend already in the field with r_addend and encodes the sum again without any
// symbol value. The mask is src_bits, the part of the field that holds an addend. For HI16 types
// the sum is rounded first, so 0x18000 is stored as 2.
uint64_t mips_elf_relocatable_field(const tav_howto* row, uint64_t A, uint64_t r_addend) {
  A += r_addend;
  uint32_t t = row->type_code;
  bool hi16_or_got16 = t == R_MIPS_HI16 || t == R_MIPS_PCHI16 || t == R_MIPS16_HI16 ||
                       t == R_MICROMIPS_HI16 || t == R_MIPS_GOT16 || t == R_MIPS16_GOT16 ||
                       t == R_MICROMIPS_GOT16;
  if (hi16_or_got16)
    A = (A + 0x8000) >> 16;
  else if (t == R_MIPS_HIGHER)
    A = higher(A);
  else if (t == R_MIPS_HIGHEST)
    A = highest(A);
  else
    A >>= row->right_shift;
  return A & row->src_bits;
}

void mips_elf_write_split_r64(const tav_file* input, uint8_t* contents, uint64_t r_offset,
                              uint64_t value) {
  // Only the low 32 bits of `value` count; bit 31 fills the upper word. On a big-endian target
  // 0x80001000 is stored as ffffffff 80001000, with the sign word first. Eight bytes must be
  // available at r_offset.
  uint64_t sign = (value & 0x80000000) != 0 ? 0xffffffff : 0;
  bool big = input->target->data_order == tav_order_big;
  input->target->data_write_32(big ? sign : value, contents + r_offset);
  input->target->data_write_32(big ? value : sign, contents + r_offset + 4);
}
