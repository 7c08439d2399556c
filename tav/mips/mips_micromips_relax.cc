#include "tav/mips/mips_micromips_relax.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "tav/section/compress.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_relax_deletions.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

constexpr const char* source_name = "tav/mips/mips_micromips_relax";

constexpr uint32_t ra_reg = 31;

struct opcode {
  uint32_t match;
  uint32_t mask;
};

constexpr bool matches(uint32_t insn, opcode op) { return (insn & op.mask) == op.match; }

// The index of the first row that matches, -1 for none.
int find(std::span<const opcode> table, uint32_t insn) {
  for (size_t i = 0; i < table.size(); ++i)
    if (matches(insn, table[i])) return static_cast<int>(i);
  return -1;
}

constexpr opcode lui_insn = {0x41a00000, 0xffe00000};
constexpr opcode addiu_insn = {0x30000000, 0xfc000000};
constexpr uint32_t addiupc_insn = 0x78000000;
constexpr opcode jal_insn_32_bd32 = {0xf4000000, 0xfc000000};
constexpr uint32_t jals_insn_32 = 0x74000000;
constexpr uint32_t nop_insn_16 = 0x0c00;
constexpr uint32_t nop_insn_32 = 0x00000000;
constexpr uint32_t b_insn_16 = 0xcc00;
constexpr opcode b16 = {0xcc00, 0xfc00};
constexpr opcode jr_insn_16 = {0x4580, 0xffe0};
constexpr opcode jalr_insn_16_bd32 = {0x45c0, 0xffe0};
constexpr opcode bz_insns_16 = {0x8c00, 0xdc00};

constexpr opcode ds_insns_16_bd16[] = {
    {0x45e0, 0xffe0}, {0xcc00, 0xfc00}, {0x8c00, 0xdc00}, {0x4580, 0xffe0}};
constexpr opcode ds_insns_32_bd32[] = {
    {0xf0000000, 0xf8000000}, {0x0f3c, 0xfc00efff}, {0x40200000, 0xffa00000}};
constexpr opcode ds_insns_32_bd16[] = {{0x74000000, 0xfc000000}, {0x4f3c, 0xfc00efff},
                                       {0x42200000, 0xffa00000}, {0x40000000, 0xff200000},
                                       {0x94000000, 0xdc000000}, {0xd4000000, 0xfc000000}};

// Parallel tables: a row found in a compare-with-zero table selects the
// same row of the compact and the 16-bit forms.
constexpr opcode bz_rs_insns[] = {{0x94000000, 0xffe00000}, {0xb4000000, 0xffe00000}};
// With the first register field zero: a mask that left it out would take
// a compare of two registers for one with zero.
constexpr opcode bz_rt_insns[] = {{0x94000000, 0xfc1f0000}, {0xb4000000, 0xfc1f0000}};
constexpr uint32_t bzc_insns_32[] = {0x40e00000, 0x40a00000};
constexpr opcode bzc_insns[] = {{0x40e00000, 0xffe00000}, {0x40a00000, 0xffe00000}};
constexpr uint32_t bz_insns_16_forms[] = {0x8c00, 0xac00};

constexpr opcode b_insns_32[] = {{0x40400000, 0xffff0000}, {0x94000000, 0xffff0000}};
constexpr opcode move_insns_32[] = {{0x0290, 0xffe007ff}, {0x0150, 0xffe007ff}};

constexpr uint32_t sreg(uint32_t insn) { return (insn >> 16) & 0x1f; }
constexpr uint32_t treg(uint32_t insn) { return (insn >> 21) & 0x1f; }
// The register of a 16-bit BEQZ/BNEZ: 16, 17, then 2-7.
constexpr uint32_t bz16_reg(uint32_t insn) { return ((((insn >> 7) & 7) + 0x1e) & 0xf) + 2; }
constexpr bool valid_16bit_reg(uint32_t reg) {
  return (reg >= 2 && reg <= 7) || reg == 16 || reg == 17;
}

constexpr bool fits_signed(uint64_t value, uint32_t bits) {
  const uint64_t half = uint64_t{1} << (bits - 1);
  return value + half < 2 * half;
}

constexpr uint32_t type_of(const elf_reloc_rec& r) {
  return static_cast<uint32_t>(r.r_info & 0xff);
}
constexpr uint64_t sym_of(const elf_reloc_rec& r) { return r.r_info >> 8; }
constexpr void set_type(elf_reloc_rec& r, uint32_t type) {
  r.r_info = (r.r_info & ~uint64_t{0xff}) | type;
}

// Instructions as halfwords in the data byte order, the first one high,
// at the places they have now.
struct code_view {
  const target_vector* target;
  uint8_t* contents;
  const relax_deletions* deleted;

  uint32_t read16(uint64_t at) const {
    return static_cast<uint32_t>(target->data_read_u16(contents + deleted->original(at)));
  }
  uint32_t read32(uint64_t at) const { return read16(at) << 16 | read16(at + 2); }
  void write16(uint32_t value, uint64_t at) const {
    target->data_write_16(value & 0xffff, contents + deleted->original(at));
  }
  void write32(uint32_t value, uint64_t at) const {
    write16(value >> 16, at);
    write16(value, at + 2);
  }
};

uint64_t output_address(const tav_sect* s) { return s->out_section->vaddr + s->out_offset; }

bool is_local(const micromips_relax_view& v, uint64_t index) {
  return index < v.local_count &&
         (!v.unsorted || elf_st_bind(v.locals[index].st_info) == STB_LOCAL);
}

struct symbol_value {
  bool usable;
  uint64_t value;
  bool micromips;
};

bool is_micromips(uint8_t other) { return (other & STO_MIPS_ISA) == STO_MICROMIPS; }

// A value in the relaxed section where the pass's deletions have put it.
uint64_t moved_value(const relax_deletions& deleted, uint64_t value, bool micromips) {
  return value - deleted.below(micromips ? value & ~uint64_t{1} : value);
}

// The address the relocation's symbol has in the output; unusable for a
// symbol that is not defined or whose section is not in the output.
symbol_value value_of_symbol(const micromips_relax_view& v, const relax_deletions& deleted,
                             const elf_reloc_rec& rel) {
  const uint64_t index = sym_of(rel);
  if (is_local(v, index)) {
    const elf_symbol_rec& sym = v.locals[index];
    tav_sect* home;
    switch (sym.st_shndx) {
      case SHN_UNDEF: home = tav_und_section; break;
      case SHN_ABS: home = tav_abs_section; break;
      case SHN_COMMON: home = tav_com_section; break;
      default: home = tav_elf_section_of_index(v.file, sym.st_shndx); break;
    }
    if (home == nullptr || home->out_section == nullptr) return {false, 0, false};
    const bool micromips = is_micromips(sym.st_other);
    const uint64_t value = home == v.sect ? moved_value(deleted, sym.st_value, micromips)
                                          : sym.st_value;
    return {true, value + output_address(home), micromips};
  }
  if (index < v.first_global || index - v.first_global >= v.global_count)
    return {false, 0, false};
  const elf_link_sym* h = v.globals[index - v.first_global];
  if (h == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return {false, 0, false};
  }
  if (!elf_is_defined(h) || h->root.def_section == nullptr ||
      h->root.def_section->out_section == nullptr)
    return {false, 0, false};
  const bool micromips = is_micromips(h->elf_other);
  const uint64_t value = h->root.def_section == v.sect
                             ? moved_value(deleted, h->root.def_value, micromips)
                             : h->root.def_value;
  return {true, value + output_address(h->root.def_section), !h->needs_plt_entry && micromips};
}

// A 16-bit branch that does not read `reg`.
bool branch16_keeps(uint32_t insn, uint32_t reg) {
  return matches(insn, b16) || (matches(insn, jr_insn_16) && (insn & 0x1f) != reg) ||
         (matches(insn, bz_insns_16) && bz16_reg(insn) != reg) ||
         (matches(insn, jalr_insn_16_bd32) && (insn & 0x1f) != reg && reg != ra_reg);
}

// A 32-bit branch that does not read `reg`.
bool branch32_keeps(uint32_t insn, uint32_t reg) {
  return matches(insn, {0xd4000000, 0xfc000000}) || (insn & 0xfec30000) == 0x42800000 ||
         (matches(insn, {0xf0000000, 0xf8000000}) && reg != ra_reg) ||
         (matches(insn, {0x40000000, 0xff200000}) && sreg(insn) != reg) ||
         (matches(insn, {0x40200000, 0xffa00000}) && sreg(insn) != reg && reg != ra_reg) ||
         ((matches(insn, {0x0f3c, 0xfc00efff}) || matches(insn, {0x94000000, 0xdc000000})) &&
          sreg(insn) != reg && treg(insn) != reg);
}

struct deletion {
  uint64_t at;
  uint64_t count;
};
constexpr deletion no_deletion = {0, 0};

bool is_pc_relative_type(uint32_t type) {
  return type == R_MICROMIPS_PC7_S1 || type == R_MICROMIPS_PC10_S1 ||
         type == R_MICROMIPS_PC16_S1 || type == R_MICROMIPS_PC23_S2;
}

// Relocations that fill a 32-bit instruction or data word, whose second
// halfword starts nothing: R_MIPS_32, R_MICROMIPS_26_S1 to GOT16, PC16_S1,
// CALL16, GOT_DISP to GOT_LO16, HIGHER to CALL_LO16, HI0_LO16 and PC23_S2.
bool fills_a_word(uint32_t type) {
  return type == R_MIPS_32 || (type >= R_MICROMIPS_26_S1 && type <= R_MICROMIPS_GOT16) ||
         type == R_MICROMIPS_PC16_S1 || type == R_MICROMIPS_CALL16 ||
         (type >= R_MICROMIPS_GOT_DISP && type <= R_MICROMIPS_GOT_LO16) ||
         (type >= R_MICROMIPS_HIGHER && type <= R_MICROMIPS_CALL_LO16) ||
         type == R_MICROMIPS_HI0_LO16 || type == R_MICROMIPS_PC23_S2;
}

constexpr opcode pool32i_insns = {0x40000000, 0xfc000000};
constexpr opcode addiupc_insns = {0x78000000, 0xfc000000};

// What a deletion must not disturb, found before the pass changes anything
// and kept in the places of the pass's start: the reach of each PC-relative
// instruction whose offset the assembler resolved without a relocation, and
// the highest place that an addend against the section's own symbol names.
// Neither moves with the bytes.
struct relax_guard {
  // Half-open [lo, hi): deleting bytes there changes what an unrelocated
  // instruction reaches.
  struct reach {
    uint64_t lo;
    uint64_t hi;
  };
  std::vector<reach> reaches;  // by lo once sealed
  std::vector<uint64_t> highest_hi;  // of reaches[0..i]
  // Deletions below it would move code that a section-relative addend
  // names; all deletions when such an addend cannot be read.
  uint64_t self_bound = 0;

  void seal() {
    std::sort(reaches.begin(), reaches.end(),
              [](const reach& a, const reach& b) { return a.lo < b.lo; });
    highest_hi.reserve(reaches.size());
    for (const reach& r : reaches)
      highest_hi.push_back(std::max(r.hi, highest_hi.empty() ? 0 : highest_hi.back()));
  }
  bool allows(std::span<const relax_deletions::piece> pieces) const {
    if (pieces.empty() || pieces.front().at < self_bound) return false;
    return std::none_of(pieces.begin(), pieces.end(), [&](const relax_deletions::piece& p) {
      const auto starts_below = std::partition_point(
          reaches.begin(), reaches.end(), [&](const reach& r) { return r.lo < p.at + p.count; });
      const size_t n = static_cast<size_t>(starts_below - reaches.begin());
      return n > 0 && highest_hi[n - 1] > p.at;
    });
  }
};

// Every halfword is read as an instruction start: data in code and the
// halves of 32-bit instructions give more reaches than there are branches,
// which only leaves more code alone, but no branch is missed by a walk that
// lost its step.
void find_unrelocated_reaches(const micromips_relax_view& v, const code_view& code,
                              relax_guard& guard) {
  // Places that hold no unrelocated instruction start: a relocated
  // PC-relative field, and the second half of a relocated word.
  const uint64_t size = v.sect->byte_size;
  std::vector<uint64_t> relocated;
  for (uint64_t i = 0; i < v.reloc_count; ++i) {
    const uint32_t type = type_of(v.relocs[i]);
    const uint64_t place = v.relocs[i].r_offset;
    if (place >= size) continue;
    if (is_pc_relative_type(type)) relocated.push_back(place);
    if (fills_a_word(type)) relocated.push_back(place + 2);
  }
  std::sort(relocated.begin(), relocated.end());

  // Offsets are far below 2^63: signed arithmetic orders a target that
  // lies before the section start.
  const auto add = [&](uint64_t base, uint64_t displacement) {
    const int64_t from = static_cast<int64_t>(base);
    const int64_t to = from + static_cast<int64_t>(displacement);
    const int64_t lo = std::max<int64_t>(std::min(from, to), 0);
    const int64_t hi = std::max(from, to);
    if (lo < hi) guard.reaches.push_back({static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)});
  };
  for (uint64_t at = 0; at + 2 <= size; at += 2) {
    if (std::binary_search(relocated.begin(), relocated.end(), at)) continue;
    const uint32_t half = code.read16(at);
    if (matches(half, b16))
      add(at + 2, _tav_mips_elf_sign_extend((half & 0x3ff) << 1, 11));
    else if (matches(half, bz_insns_16))
      add(at + 2, _tav_mips_elf_sign_extend((half & 0x7f) << 1, 8));
    if (at + 4 > size) continue;
    const uint32_t word = code.read32(at);
    const uint64_t offset16 = _tav_mips_elf_sign_extend((word & 0xffff) << 1, 17);
    if (matches(word, {0x94000000, 0xdc000000}) ||
        (matches(word, pool32i_insns) && !matches(word, lui_insn))) {
      add(at + 4, offset16);
    } else if (matches(word, addiupc_insns)) {
      // Its base is the word it sits in: a deletion anywhere before it or
      // its target changes the rounding, so all of that is reached.
      const int64_t target = static_cast<int64_t>(at & ~uint64_t{3}) +
          static_cast<int64_t>(_tav_mips_elf_sign_extend((word & 0x7fffff) << 2, 25));
      const uint64_t end = static_cast<uint64_t>(std::max(static_cast<int64_t>(at), target)) + 4;
      guard.reaches.push_back({0, end});
    }
  }
}

// The place an addend against the section's own symbol names, or none
// when its type's addend is not read here.
struct self_target {
  bool known;
  uint64_t offset;
};
self_target target_of_self_reloc(const micromips_relax_view& v, const code_view& code,
                                 const elf_reloc_rec& rel) {
  const uint32_t type = type_of(rel);
  // R_MIPS_26 is left out: in microMIPS code its field's halfword order is
  // not certain.
  if (type != R_MIPS_32 && type != R_MICROMIPS_26_S1) return {false, 0};
  if (v.sect->uses_rela) return {true, rel.r_addend};
  const uint64_t size = v.sect->byte_size;
  if (rel.r_offset > size || size - rel.r_offset < 4) return {false, 0};
  if (type == R_MIPS_32) return {true, v.file->target->data_read_u32(v.contents + rel.r_offset)};
  return {true, uint64_t{code.read32(rel.r_offset) & 0x3ffffff} << 1};
}

void find_self_bound(const micromips_relax_view& v, const code_view& code, relax_guard& guard) {
  const elf_section_data* esd = elf_section_data_of(v.sect);
  const uint64_t index = esd != nullptr ? static_cast<uint64_t>(esd->section_number) : 0;
  for (uint64_t i = 0; i < v.reloc_count; ++i) {
    const elf_reloc_rec& rel = v.relocs[i];
    const uint64_t sym = sym_of(rel);
    if (type_of(rel) == R_MIPS_NONE || !is_local(v, sym)) continue;
    const elf_symbol_rec& s = v.locals[sym];
    if (elf_st_type(s.st_info) != STT_SECTION || index == 0 || s.st_shndx != index) continue;
    const self_target t = target_of_self_reloc(v, code, rel);
    guard.self_bound = std::max(guard.self_bound, t.known ? t.offset : UINT64_MAX);
  }
}

// One pass over a section: its deletions so far, what they must not
// disturb, and its branch relocations by place for the delay-slot test.
struct relax_pass {
  const micromips_relax_view& v;
  relax_deletions deleted;
  code_view code;
  relax_guard guard;
  std::vector<uint64_t> pc16_relocs;  // indexes, ascending by offset

  explicit relax_pass(const micromips_relax_view& view)
      : v(view), code{view.file->target, view.contents, &deleted} {
    find_unrelocated_reaches(v, code, guard);
    find_self_bound(v, code, guard);
    guard.seal();
    for (uint64_t i = 0; i < v.reloc_count; ++i)
      if (type_of(v.relocs[i]) == R_MICROMIPS_PC16_S1) pc16_relocs.push_back(i);
    std::stable_sort(pc16_relocs.begin(), pc16_relocs.end(), [&](uint64_t a, uint64_t b) {
      return v.relocs[a].r_offset < v.relocs[b].r_offset;
    });
  }
  // `code` reads through `deleted`.
  relax_pass(const relax_pass&) = delete;
  relax_pass& operator=(const relax_pass&) = delete;
  // Where a relocation's field stands now.
  uint64_t place(const elf_reloc_rec& rel) const { return deleted.now(rel.r_offset); }
  bool allows(deletion d) const { return guard.allows(deleted.pieces(d.at, d.count)); }
};

// A compact compare-with-zero at `at` whose offset field has its branch
// relocation, so that what follows is its immediate and no delay slot.
bool relocated_compact_branch(const relax_pass& p, uint64_t at) {
  if (find(bzc_insns, p.code.read32(at)) < 0) return false;
  // Places only move down, so the relocations stay in order of place.
  auto it = std::partition_point(p.pc16_relocs.begin(), p.pc16_relocs.end(),
                                 [&](uint64_t i) { return p.place(p.v.relocs[i]) < at; });
  for (; it != p.pc16_relocs.end() && p.place(p.v.relocs[*it]) == at; ++it)
    if (type_of(p.v.relocs[*it]) == R_MICROMIPS_PC16_S1) return true;
  return false;
}

// Whether the instruction at `at` may sit in a branch delay slot.
bool maybe_in_delay_slot(const relax_pass& p, uint64_t at) {
  if (at >= 2) {
    const uint32_t before = p.code.read16(at - 2);
    if (matches(before, jalr_insn_16_bd32) || find(ds_insns_16_bd16, before) >= 0)
      return !(at >= 4 && relocated_compact_branch(p, at - 4));
  }
  if (at < 4) return false;
  const uint32_t before = p.code.read32(at - 4);
  return find(ds_insns_32_bd32, before) >= 0 || find(ds_insns_32_bd16, before) >= 0;
}

// LUI/ADDIU against one symbol: the LUI goes when the low half alone gives
// the address, or when the pair becomes one PC-relative ADDIUPC.
deletion relax_lui(const relax_pass& p, uint64_t i, uint64_t symval) {
  const micromips_relax_view& v = p.v;
  const code_view& code = p.code;
  elf_reloc_rec& hi = v.relocs[i];
  const uint64_t offset = p.place(hi);
  const uint64_t size = v.sect->byte_size;
  const uint32_t lui = code.read32(offset);
  if (!matches(lui, lui_insn)) return no_deletion;
  const uint64_t sym = sym_of(hi);
  if (i > 0 && type_of(v.relocs[i - 1]) == R_MICROMIPS_HI16 && sym_of(v.relocs[i - 1]) == sym)
    return no_deletion;
  if (i + 1 >= v.reloc_count || type_of(v.relocs[i + 1]) != R_MICROMIPS_LO16 ||
      sym_of(v.relocs[i + 1]) != sym)
    return no_deletion;
  if (i + 2 < v.reloc_count && type_of(v.relocs[i + 2]) == R_MICROMIPS_LO16 &&
      sym_of(v.relocs[i + 2]) == sym)
    return no_deletion;
  if (maybe_in_delay_slot(p, offset) || !p.allows({offset, 4})) return no_deletion;

  const uint32_t reg = sreg(lui);
  elf_reloc_rec& lo = v.relocs[i + 1];
  const uint64_t lo_at = p.place(lo);
  const uint64_t distance = lo_at - offset;
  if (lo_at < offset || lo_at > size || size - lo_at < 4) return no_deletion;
  switch (distance) {
    case 4:
      break;
    case 6:
      if (!branch16_keeps(code.read16(offset + 4), reg)) return no_deletion;
      break;
    case 8:
      if (!branch32_keeps(code.read32(offset + 4), reg)) return no_deletion;
      break;
    default:
      return no_deletion;
  }
  uint32_t next = code.read32(lo_at);
  if (sreg(next) != reg) return no_deletion;

  // The addend the pair carries: a high part that the LUI alone holds
  // keeps the pair, and a low part stays with the LO16 relocation.
  if ((lui & 0xffff) != 0) return no_deletion;
  const uint64_t lo_field = _tav_mips_elf_sign_extend(next & 0xffff, 16);
  const uint64_t value = symval + lo.r_addend + lo_field;
  uint64_t pcrval = value - output_address(v.sect) - offset;
  pcrval = ((pcrval - distance + 3) | 3) ^ 3;

  if (fits_signed(value, 16)) {
    set_type(lo, R_MICROMIPS_HI0_LO16);
    code.write16((next >> 16) & ~uint32_t{0x1f}, lo_at);
  } else if (lo_field == 0 && value % 4 == 0 && fits_signed(pcrval + 4, 25) &&
             matches(next, addiu_insn) && treg(next) == sreg(next) &&
             valid_16bit_reg(treg(next))) {
    const uint32_t t = treg(next);
    set_type(lo, R_MICROMIPS_PC23_S2);
    next = addiupc_insn | ((t >= 16 ? t - 16 : t) << 23);
    code.write32(next, lo_at);
  } else {
    return no_deletion;
  }
  set_type(hi, R_MIPS_NONE);
  return {offset, 4};
}

// A 16-bit branch counts from the halfword after it, two bytes short of
// the 32-bit form's base, so its addend grows by 2 to reach the same
// target. The new addend, or none when the branch's value or the addend
// does not fit a field of `bits` (counted in bytes).
struct short_addend {
  bool fits;
  uint64_t addend;
};
short_addend addend_of_short_branch(const micromips_relax_view& v, const elf_reloc_rec& rel,
                                    uint32_t insn, uint64_t pcrval, uint32_t bits) {
  const uint64_t addend =
      v.sect->uses_rela ? rel.r_addend : _tav_mips_elf_sign_extend((insn & 0xffff) << 1, 17);
  const uint64_t shorter = addend + 2;
  if (!fits_signed(shorter, bits) || !fits_signed(pcrval + shorter, bits)) return {false, 0};
  return {true, shorter};
}

// The short form's field bits: its addend in halfwords for REL, the old
// field for RELA, whose addend moves to the relocation.
uint32_t short_branch_field(const micromips_relax_view& v, elf_reloc_rec& rel, uint32_t insn,
                            uint64_t addend, uint32_t mask) {
  if (!v.sect->uses_rela) return static_cast<uint32_t>(addend >> 1) & mask;
  rel.r_addend = addend;
  return insn & mask;
}

// A branch against zero: its compact form when the delay slot is a NOP,
// else a 16-bit form when the target is near.
deletion relax_branch(const relax_pass& p, elf_reloc_rec& rel, uint64_t pcrval) {
  const micromips_relax_view& v = p.v;
  const code_view& code = p.code;
  const uint64_t offset = p.place(rel);
  const uint64_t size = v.sect->byte_size;
  const uint32_t insn = code.read32(offset);
  int row = find(bz_rs_insns, insn);
  const bool second_field = row < 0;
  if (second_field) row = find(bz_rt_insns, insn);
  const uint32_t reg = sreg(insn) != 0 ? sreg(insn) : treg(insn);

  if (row >= 0 && offset + 5 < size) {
    uint64_t nop = 0;
    if (!v.insn32 && code.read16(offset + 4) == nop_insn_16)
      nop = 2;
    else if (offset + 7 < size && code.read32(offset + 4) == nop_insn_32)
      nop = 4;
    if (nop != 0 && p.allows({offset + 4, nop})) {
      code.write32(bzc_insns_32[row] | (reg << 16) | (insn & 0xffff), offset);
      return {offset + 4, nop};
    }
  }
  if (v.insn32 || !p.allows({offset + 2, 2})) return no_deletion;
  if (find(b_insns_32, insn) >= 0) {
    const short_addend a = addend_of_short_branch(v, rel, insn, pcrval, 11);
    if (a.fits) {
      set_type(rel, R_MICROMIPS_PC10_S1);
      code.write16(b_insn_16 | short_branch_field(v, rel, insn, a.addend, 0x3ff), offset);
      return {offset + 2, 2};
    }
  }
  if (row >= 0 && valid_16bit_reg(second_field ? treg(insn) : sreg(insn))) {
    const short_addend a = addend_of_short_branch(v, rel, insn, pcrval, 8);
    if (a.fits) {
      set_type(rel, R_MICROMIPS_PC7_S1);
      code.write16(bz_insns_16_forms[row] | ((reg & 7) << 7) |
                       short_branch_field(v, rel, insn, a.addend, 0x7f),
                   offset);
      return {offset + 2, 2};
    }
  }
  return no_deletion;
}

// JAL into microMIPS code with a NOP or a move in its 32-bit delay slot:
// JALS with the 16-bit form of the slot.
deletion relax_jal(const relax_pass& p, const elf_reloc_rec& rel, bool target_micromips) {
  const micromips_relax_view& v = p.v;
  const code_view& code = p.code;
  const uint64_t offset = p.place(rel);
  if (v.insn32 || !target_micromips || offset + 7 >= v.sect->byte_size ||
      !p.allows({offset + 6, 2}))
    return no_deletion;
  const uint32_t insn = code.read32(offset);
  if (!matches(insn, jal_insn_32_bd32)) return no_deletion;
  const uint32_t slot = code.read32(offset + 4);
  uint32_t short_slot;
  if (slot == nop_insn_32)
    short_slot = nop_insn_16;
  else if (find(move_insns_32, slot) >= 0)
    short_slot = nop_insn_16 | (((slot >> 11) & 0x1f) << 5) | ((slot >> 16) & 0x1f);
  else
    return no_deletion;
  code.write16(short_slot, offset + 4);
  // The target field keeps its in-place addend.
  code.write32(jals_insn_32 | (insn & 0x3ffffff), offset);
  return {offset + 6, 2};
}

// The pass's deletions made: the contents close over them, and the
// section's relocations and symbols move.
void apply_deletions(const micromips_relax_view& v, const relax_deletions& deleted,
                     uint64_t size_at_start) {
  if (deleted.empty()) return;
  deleted.compact(v.contents, size_at_start);
  for (uint64_t i = 0; i < v.reloc_count; ++i)
    v.relocs[i].r_offset = deleted.now(v.relocs[i].r_offset);

  const elf_section_data* esd = elf_section_data_of(v.sect);
  const uint32_t index = esd != nullptr ? static_cast<uint32_t>(esd->section_number) : 0;
  for (uint64_t i = 0; i < v.local_count && index != 0; ++i) {
    elf_symbol_rec& sym = v.locals[i];
    if (sym.st_shndx == index && is_local(v, i))
      deleted.move_symbol(sym.st_value, sym.st_size, is_micromips(sym.st_other));
  }
  // An entry can stand for more than one symbol of the file: move each once.
  std::vector<elf_link_sym*> defined;
  for (uint64_t i = 0; i < v.global_count; ++i) {
    elf_link_sym* h = v.globals[i];
    if (h != nullptr && elf_is_defined(h) && h->root.def_section == v.sect) defined.push_back(h);
  }
  std::sort(defined.begin(), defined.end());
  defined.erase(std::unique(defined.begin(), defined.end()), defined.end());
  for (elf_link_sym* h : defined)
    deleted.move_symbol(h->root.def_value, h->sym_size, is_micromips(h->elf_other));
}

}  // namespace

void mips_micromips_delete_bytes(const micromips_relax_view& v, uint64_t at, uint64_t count) {
  const uint64_t size = v.sect->byte_size;
  if (at % 2 != 0 || count > size || at > size - count) {
    _tav_report_assertion(source_name, __LINE__);
    return;
  }
  relax_deletions deleted;
  deleted.erase(at, count);
  v.sect->byte_size -= count;
  apply_deletions(v, deleted, size);
}

bool mips_micromips_relax_pass(const micromips_relax_view& v) {
  relax_pass p(v);
  const uint64_t size_at_start = v.sect->byte_size;
  for (uint64_t i = 0; i < v.reloc_count; ++i) {
    elf_reloc_rec& rel = v.relocs[i];
    const uint32_t type = type_of(rel);
    if (type != R_MICROMIPS_HI16 && type != R_MICROMIPS_PC16_S1 && type != R_MICROMIPS_26_S1)
      continue;
    const symbol_value sym = value_of_symbol(v, p.deleted, rel);
    if (!sym.usable) continue;
    const uint64_t place = p.place(rel);
    if (place > v.sect->byte_size || v.sect->byte_size - place < 4) continue;
    const uint64_t pcrval = sym.value - output_address(v.sect) - place;

    deletion d = no_deletion;
    if (type == R_MICROMIPS_HI16)
      d = relax_lui(p, i, sym.value);
    else if (type == R_MICROMIPS_PC16_S1)
      d = relax_branch(p, rel, pcrval);
    else
      d = relax_jal(p, rel, sym.micromips);
    if (d.count == 0) continue;
    p.deleted.erase(d.at, d.count);
    v.sect->byte_size -= d.count;
  }
  apply_deletions(v, p.deleted, size_at_start);
  return !p.deleted.empty();
}

namespace {

bool relaxable_type(const elf_reloc_rec& r) {
  const uint32_t type = type_of(r);
  return type == R_MICROMIPS_HI16 || type == R_MICROMIPS_PC16_S1 || type == R_MICROMIPS_26_S1;
}

// A copy of `bytes` in the file's arena, where cached data lives as long as
// the file; none when it runs out.
template <typename T>
T* arena_copy(tav_file* file, const T* data, uint64_t count) {
  if (count == 0) return nullptr;
  T* copy = static_cast<T*>(tav_file_alloc_array(file, count, sizeof(T)));
  if (copy != nullptr) std::memcpy(copy, data, count * sizeof(T));
  return copy;
}

}  // namespace

bool _tav_mips_elf_shrink_micromips_code(tav_file* file, tav_sect* sect, link_context* info,
                                         bool* again) {
  *again = false;
  elf_file_data* data = elf_tdata(file);
  elf_section_data* esd = elf_section_data_of(sect);
  // Only the MIPS final link applies the relocations a pass edits; outputs
  // of other formats read the file's own and would apply them at the old
  // places.
  const mips_link_sym_table* table = mips_link_table_of(info);
  if (link_is_relocatable(*info) || table == nullptr || (sect->sect_flags & sf_relocs) == 0 ||
      sect->reloc_total == 0 || (sect->sect_flags & sf_code) == 0 || data == nullptr ||
      esd == nullptr)
    return true;

  const bool keep = info->keep_memory != 0;
  elf_reloc_rec* relocs = elf_link_load_section_relocs(file, sect, nullptr, nullptr, keep);
  if (relocs == nullptr) return false;
  const uint64_t reloc_count = elf_link_internal_reloc_count(file, sect);
  auto release_relocs = [&] { elf_link_free_section_relocs(sect, relocs); };
  if (std::none_of(relocs, relocs + reloc_count, relaxable_type)) {
    release_relocs();
    return true;
  }

  // Contents and local symbols: the cached copies of an earlier pass, else
  // read now.
  tav_heap_ptr<uint8_t> read_contents;
  uint8_t* contents = (sect->sect_flags & sf_in_memory) != 0 ? sect->mem_contents : nullptr;
  if (contents == nullptr) {
    uint8_t* loaded = nullptr;
    if (!tav_load_whole_section(file, sect, &loaded) || loaded == nullptr) {
      std::free(loaded);
      release_relocs();
      return false;
    }
    read_contents.reset(loaded);
    contents = loaded;
  }
  // The symbols counted as the final link counts them, so that it can take
  // the edited copies in place of the file's.
  const uint64_t sym_total =
      data->symtab_hdr.sh_size / tav_elf_file_backend(file)->class_sizes->sym_size;
  const uint64_t local_count = elf_link_local_symbol_count(file);
  const uint64_t first_global = data->symtab_unsorted ? 0 : local_count;
  tav_heap_ptr<elf_symbol_rec> read_locals;
  elf_symbol_rec* locals = elf_link_cached_local_syms(file, local_count);
  if (locals == nullptr && local_count != 0) {
    locals = tav_elf_get_elf_syms(file, &data->symtab_hdr, local_count, 0, nullptr, nullptr,
                                  nullptr);
    if (locals == nullptr) {
      release_relocs();
      return false;
    }
    read_locals.reset(locals);
  }

  const micromips_relax_view view = {
      .file = file,
      .sect = sect,
      .contents = contents,
      .relocs = relocs,
      .reloc_count = reloc_count,
      .locals = locals,
      .local_count = local_count,
      .unsorted = data->symtab_unsorted != 0,
      .globals = data->global_sym_entries,
      .first_global = first_global,
      .global_count = data->global_sym_entries != nullptr ? sym_total - first_global : 0,
      .insn32 = table->insn32,
  };
  if (!mips_micromips_relax_pass(view)) {
    release_relocs();
    return true;
  }

  // The edited copies become the section's and the file's.
  if (esd->cached_relocs != relocs) {
    elf_reloc_rec* kept = arena_copy(file, relocs, reloc_count);
    std::free(relocs);
    if (kept == nullptr) return false;
    esd->cached_relocs = kept;
  }
  esd->relocs_edited = true;
  if (read_contents != nullptr) {
    uint8_t* kept = arena_copy(file, contents, sect->byte_size);
    if (kept == nullptr && sect->byte_size != 0) return false;
    tav_set_section_memory_contents(sect, kept);
  }
  if (read_locals != nullptr) elf_link_cache_local_syms(file, read_locals.release(), local_count);
  if (locals != nullptr) elf_link_note_local_syms_edited(file);
  *again = true;
  return true;
}
