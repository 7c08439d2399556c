// Arithmetic that every MIPS relocation path shares: the halfword order of
// MIPS16 and microMIPS fields, in-place addends and HI16/LO16 pairing, and
// the merge of a computed value into its field with the ISA-mode checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_howto.h"
#include "tav/reloc/reloc.h"

struct link_context;

// Jump relocations, and the types whose fields are rearranged.
constexpr bool mips_jump_reloc_p(uint32_t type) {
  return type == R_MIPS_26 || type == R_MIPS16_26 || type == R_MICROMIPS_26_S1;
}
constexpr bool mips_reloc_rearranged_p(uint32_t type) {
  return mips16_reloc_p(type) ||
         (micromips_reloc_p(type) && type != R_MICROMIPS_PC7_S1 && type != R_MICROMIPS_PC10_S1);
}

// Rearrange the 4 bytes at `place` into one 32-bit field value and back.
void _tav_mips_elf_insn_from_reloc_order(const tav_file* file, uint32_t type, bool jal_form,
                                         uint8_t* place);
void _tav_mips_elf_insn_to_reloc_order(const tav_file* file, uint32_t type, bool jal_form,
                                       uint8_t* place);

constexpr uint64_t _tav_mips_elf_sign_extend(uint64_t value, uint32_t bits) {
  if (bits == 0 || bits >= 64) return value;
  uint64_t sign = uint64_t{1} << (bits - 1);
  return (value & sign) != 0 ? value | ~(sign - 1) : value;
}

// Bytes a relocation of this row touches at its place: the field, and the
// whole rearranged word for MIPS16 and microMIPS types.
inline uint32_t mips_reloc_touched_bytes(const tav_howto* row) {
  const uint32_t size = tav_get_reloc_size(row);
  return mips_reloc_rearranged_p(row->type_code) && size < 4 ? 4 : size;
}
// Whether those bytes at `offset` lie inside `size` bytes of contents.
// Inline: every relocation of a link asks it.
inline bool mips_reloc_fits(const tav_howto* row, uint64_t offset, uint64_t size) {
  const uint32_t bytes = mips_reloc_touched_bytes(row);
  return offset <= size && bytes <= size - offset;
}

// The field at `place`, by the row's size, in the file's data byte order.
uint64_t mips_elf_obtain_contents(const tav_howto* row, const tav_file* input,
                                  const uint8_t* place);
// The in-place addend of a relocation at `contents + r_offset` (the caller
// has checked mips_reloc_fits); the bytes are left as they were.
uint64_t _tav_mips_elf_read_rel_addend(const tav_file* file, uint64_t r_offset,
                                       const tav_howto* row, uint8_t* contents);

// The LO16 partner type of a HI16-family or GOT16-family type.
constexpr uint32_t mips_lo16_partner_type(uint32_t type) {
  if (mips16_reloc_p(type)) return R_MIPS16_LO16;
  if (micromips_reloc_p(type)) return R_MICROMIPS_LO16;
  return type == R_MIPS_PCHI16 ? R_MIPS_PCLO16 : R_MIPS_LO16;
}

// The LO16 partners of the HI16-family relocations of one section: for
// `rel`, the first relocation from `rel` on, before `end`, of the partner
// type against the same symbol whose field lies inside `contents_size`.
// A partner is looked for a few relocations ahead, where compilers put it;
// past that, an index of the section's LO16 relocations, built once, answers,
// so that a section of HI16s without partners is not searched to its end
// again and again.
template <typename Rel>
class mips_lo16_partners {
 public:
  mips_lo16_partners(tav_file* file, const Rel* first, const Rel* end, uint64_t contents_size,
                     bool elf64)
      : file_(file), first_(first), end_(end), size_(contents_size), elf64_(elf64) {}

  const Rel* find(const Rel* rel) {
    const uint32_t partner = mips_lo16_partner_type(rel->r_info & 0xff);
    const uint64_t sym = rel->r_info >> shift();
    const Rel* near_end = end_ - rel > look_ahead ? rel + look_ahead : end_;
    for (const Rel* r = rel; r < near_end; ++r)
      if (is_partner(r, partner, sym)) return r;
    if (near_end == end_) return nullptr;
    if (!indexed_) build_index();
    auto found = by_key_.find(key(partner, sym));
    if (found == by_key_.end()) return nullptr;
    const std::vector<uint32_t>& at = found->second;
    auto next = std::lower_bound(at.begin(), at.end(), static_cast<uint64_t>(near_end - first_));
    return next != at.end() ? first_ + *next : nullptr;
  }

  // The relocations from `end` on moved; the index is made again when needed.
  void relocations_moved(const Rel* end) {
    end_ = end;
    by_key_.clear();
    indexed_ = false;
  }

  const tav_howto* row(uint32_t type) const {
    return elf64_ ? mips_elf64_howto_for_type(file_, type, false)
                  : mips_elf32_howto_for_type(file_, type, false);
  }

 private:
  static constexpr ptrdiff_t look_ahead = 32;

  uint32_t shift() const { return elf64_ ? 32 : 8; }
  static uint64_t key(uint32_t type, uint64_t sym) { return sym << 8 | type; }

  bool is_partner(const Rel* r, uint32_t partner, uint64_t sym) const {
    if ((r->r_info & 0xff) != partner || (r->r_info >> shift()) != sym) return false;
    const tav_howto* lo = row(partner);
    return lo != nullptr && mips_reloc_fits(lo, r->r_offset, size_);
  }

  void build_index() {
    indexed_ = true;
    for (const Rel* r = first_; r < end_; ++r) {
      const uint32_t type = static_cast<uint32_t>(r->r_info & 0xff);
      if (type != R_MIPS_LO16 && type != R_MIPS_PCLO16 && type != R_MIPS16_LO16 &&
          type != R_MICROMIPS_LO16)
        continue;
      const uint64_t sym = r->r_info >> shift();
      if (is_partner(r, type, sym))
        by_key_[key(type, sym)].push_back(static_cast<uint32_t>(r - first_));
    }
  }

  tav_file* file_;
  const Rel* first_;
  const Rel* end_;
  uint64_t size_;
  bool elf64_;
  bool indexed_ = false;
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_key_;
};

// Combines the addend of the HI16-family relocation `rel` with the in-place
// addend of its LO16 partner (see mips_lo16_partners). False when there is
// none.
template <typename Rel>
bool _tav_mips_elf_add_lo16_addend(mips_lo16_partners<Rel>& partners, const Rel* rel,
                                   uint8_t* contents, tav_file* file, uint64_t* addend) {
  const Rel* r = partners.find(rel);
  if (r == nullptr) return false;
  const tav_howto* row = partners.row(static_cast<uint32_t>(r->r_info & 0xff));
  uint64_t lo = _tav_mips_elf_read_rel_addend(file, r->r_offset, row, contents);
  lo = _tav_mips_elf_sign_extend(lo << row->right_shift, 16);
  *addend = (*addend << 16) + lo;
  return true;
}

template <typename Rel>
bool _tav_mips_elf_add_lo16_addend(tav_file* file, const Rel* rel, const Rel* end,
                                   uint8_t* contents, uint64_t contents_size, bool elf64,
                                   uint64_t* addend) {
  mips_lo16_partners<Rel> partners(file, rel, end, contents_size, elf64);
  return _tav_mips_elf_add_lo16_addend(partners, rel, contents, file, addend);
}

// What the ISA-mode checks need of the input and of the MIPS link table.
struct mips_isa_checks {
  uint32_t input_e_flags;
  bool ignore_branch_isa;
};

// Writes `value` into the row's field at `contents + r_offset` of
// `section` (the caller has checked mips_reloc_fits), with the JAL, JALR
// and branch conversions. ISA-mode problems are reported with "%X" through
// the link context's error printer and leave the field as it was; the
// answer is still true.
bool mips_elf_perform_relocation(link_context* ctx, const tav_howto* row, uint64_t r_offset,
                                 uint64_t value, tav_file* input, tav_sect* section,
                                 uint8_t* contents, bool cross_mode, const mips_isa_checks& isa);
