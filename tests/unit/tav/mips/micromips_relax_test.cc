// microMIPS relaxation over one section held in memory: each pattern that
// shortens code and the near misses that must stay, and the deletion of
// bytes with the relocations and symbols after them.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../text_format_support.h"
#include "mips_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/mips/mips_micromips_relax.h"
#include "tests/unit/case_name.h"

namespace {

// One instruction: a halfword or two.
struct insn {
  // A 32-bit instruction has its first halfword in the upper 16 bits; a 16-bit one uses the lower
  // half.
  uint32_t bits;
  bool half = false;
  bool operator==(const insn&) const = default;
};
insn h(uint32_t bits) { return {bits, true}; }
insn w(uint32_t bits) { return {bits, false}; }

void PrintTo(const insn& i, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, i.half ? "%04x" : "%08x", i.bits);
  *os << text;
}

// A relocation without its addend, as the cases list and compare them. Tests that care about the
// addend read it through relax_file::addend.
struct rel {
  uint64_t offset;
  uint32_t type;
  uint32_t sym;
  bool operator==(const rel&) const = default;
};

void PrintTo(const rel& r, std::ostream* os) {
  *os << "{" << r.offset << ", " << r.type << ", " << r.sym << "}";
}

// Symbols of the test file, by index.
constexpr uint32_t sym_low = 1;     // data at 0x7ff0: its address fits 16 bits
constexpr uint32_t sym_far = 2;     // data 0x100000 past .text, 4-aligned
constexpr uint32_t sym_code = 3;    // microMIPS code in .text at the case's offset
constexpr uint32_t sym_mips = 4;    // MIPS code in .text at the case's offset
// Counts the null symbol at index 0 as well. The first index after the locals belongs to the
// globals, which is why sym_global has the same value.
constexpr uint32_t local_count = 5;
constexpr uint32_t sym_global = 5;  // a microMIPS function in .text at the case's offset

// Lies above the 16-bit range, so .text addresses cannot be mistaken for ones that a single addiu
// from $0 reaches.
constexpr uint64_t text_addr = 0x400000;

// Encodings: lui/addiu $4, JAL, NOPs, branches.
constexpr uint32_t lui4 = 0x41a40000, addiu44 = 0x30840000, jal = 0xf4000000, nop32 = 0,
                   nop16 = 0x0c00, addiu22_1 = 0x30420001;

// Holds the code, relocations, symbols and sections of one small file and lends them to the
// relaxation as raw pointers. Some members point into others (header pointers, section data, the
// ELF state), so an object must stay where it was built.
class relax_file {
 public:
  // Lays out .text, .data and .far as sections 1 to 3 and places the code symbols code_target
  // bytes into .text. Relocations are added afterwards with reloc, before a view is taken.
  explicit relax_file(const std::vector<insn>& code, uint64_t code_target = 0,
                      bool plt = false) {
    // The bytes have to be there first, because the size of .text is taken from them on the next
    // line.
    for (const insn& i : code) put(code_, i);
    text_ = in_.section(".text", code_.size(), text_addr);
    // Placed at address 0 with 0x8000 bytes, the section makes the value 0x7ff0 of sym_low its
    // address too, 15 bytes below the signed 16-bit limit of 0x7fff.
    data_ = in_.section(".data", 0x8000, 0);
    far_ = in_.section(".far", 4, text_addr + 0x100000);
    // Sized once, before the addresses of its elements are taken; growing it later would leave
    // those pointers dangling.
    headers_.resize(4);
    header_ptrs_ = {&headers_[0], &headers_[1], &headers_[2], &headers_[3]};
    tav_sect* sections[] = {nullptr, text_, data_, far_};
    // Starts at 1 because section 0 is the null section. The numbers given here must agree with
    // the st_shndx values of the locals below: 1 is .text, 2 .data, 3 .far.
    for (uint32_t i = 1; i < 4; ++i) {
      headers_[i].section = sections[i];
      sect_data_[i].section_number = static_cast<int32_t>(i);
      sections[i]->sect_format_data = &sect_data_[i];
    }
    elf_.section_headers = header_ptrs_.data();
    elf_.section_count = 4;
    in_.get()->format_state = &elf_;

    locals_.resize(local_count);
    locals_[sym_low] = {.st_value = 0x7ff0, .st_shndx = 2};
    locals_[sym_far] = {.st_value = 0, .st_shndx = 3};
    // The low bit of the value and the 0x80 in st_other both mark microMIPS code. The real start
    // is the value without that bit: a target of 0x100 is stored as 0x101.
    locals_[sym_code] = {.st_value = code_target | 1, .st_other = 0x80, .st_shndx = 1};
    locals_[sym_mips] = {.st_value = code_target, .st_shndx = 1};
    elf_link_sym& g = entries_.emplace_back();
    g.root.sym_kind = link_sym_kind::defined;
    g.root.def_section = text_;
    g.root.def_value = code_target | 1;
    g.elf_other = 0x80;
    // Set for the case where a call may have to go through a PLT entry, which must keep its jal
    // although the function itself is microMIPS.
    g.needs_plt_entry = plt;
    globals_.push_back(&g);
  }

  // Packs symbol and type the way 32-bit ELF does, the type in the low 8 bits: symbol 5 gives
  // 0x500 plus the type. relocs() takes the two apart again. Relocations must be added in offset
  // order, since the view calls them sorted.
  void reloc(uint64_t offset, uint32_t type, uint32_t sym, uint64_t addend = 0) {
    relocs_.push_back({offset, uint64_t{sym} << 8 | type, addend});
  }
  uint64_t addend(size_t index) const { return relocs_[index].r_addend; }
  // The pointers lead straight into the vectors, so changes show up here in place, but adding a
  // relocation or global can move the storage. Take a new view after that. Symbol index 5 is
  // first_global and so means globals_[0].
  micromips_relax_view view(bool insn32 = false) {
    return {.file = in_.get(),
            .sect = text_,
            .contents = code_.data(),
            .relocs = relocs_.data(),
            .reloc_count = relocs_.size(),
            .locals = locals_.data(),
            .local_count = locals_.size(),
            .unsorted = false,
            .globals = globals_.data(),
            .first_global = locals_.size(),
            .global_count = globals_.size(),
            .insn32 = insn32};
  }

  // The section's instructions read back in the shape of `like`.
  std::vector<insn> code_like(const std::vector<insn>& like) const {
    std::vector<insn> out;
    uint64_t at = 0;
    for (const insn& i : like) {
      // Stops at the section's current size, which the relaxation lowers, and not at the size of
      // code_, which stays. Bytes left over past the end are thus never read as code, and a
      // section that is too short yields too few instructions and fails the comparison.
      if (at + (i.half ? 2 : 4) > text_->byte_size) break;
      // Each halfword is little-endian, but the first one holds the upper bits of a 32-bit
      // instruction.
      uint32_t first = code_[at] | code_[at + 1] << 8;
      out.push_back(i.half ? h(first) : w(first << 16 | code_[at + 2] | code_[at + 3] << 8));
      at += i.half ? 2 : 4;
    }
    return out;
  }
  std::vector<rel> relocs() const {
    std::vector<rel> out;
    for (const elf_reloc_rec& r : relocs_)
      out.push_back({r.r_offset, static_cast<uint32_t>(r.r_info & 0xff),
                     static_cast<uint32_t>(r.r_info >> 8)});
    return out;
  }
  tav_sect* text() const { return text_; }
  tav_sect* data() const { return data_; }
  elf_symbol_rec& local(uint32_t index) { return locals_[index]; }
  elf_link_sym& global() { return entries_.front(); }
  // Another global entry of the file, or the same one listed again.
  elf_link_sym& add_global(elf_link_sym* same = nullptr) {
    // Listing the same entry twice adds only a pointer, so two symbol indexes lead to one object.
    // A new entry comes back blank, and the test fills in its kind, section and value.
    if (same != nullptr) {
      globals_.push_back(same);
      return *same;
    }
    elf_link_sym& g = entries_.emplace_back();
    globals_.push_back(&g);
    return g;
  }

 private:
  static void put(std::vector<uint8_t>& out, const insn& i) {
    auto half = [&](uint32_t v) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // The upper halfword goes first, then the lower, each with its low byte in front: 0x41a40000
    // is stored as a4 41 00 00.
    if (!i.half) half(i.bits >> 16);
    half(i.bits);
  }

  mips_input in_{elf32_littlemips_vec};
  std::vector<uint8_t> code_;
  tav_sect* text_;
  tav_sect* data_;
  tav_sect* far_;
  std::vector<elf_section_header> headers_;
  std::vector<elf_section_header*> header_ptrs_;
  elf_section_data sect_data_[4]{};
  elf_file_data elf_{};
  std::vector<elf_reloc_rec> relocs_;
  std::vector<elf_symbol_rec> locals_;
  // A deque keeps its elements in place when it grows, so the pointers in globals_ and the
  // references given to tests stay valid after add_global.
  std::deque<elf_link_sym> entries_;
  std::vector<elf_link_sym*> globals_;
};

// One row of the table below: code and relocations before, and what must be left of them after one
// pass.
struct relax_case {
  const char* label;
  std::vector<insn> before;
  std::vector<rel> relocs;
  std::vector<insn> after;  // the same as before when nothing changes
  // Left empty, it means the relocations must come out as they went in. This serves both the
  // refused cases and those that shrink only code after the last relocation, such as a removed
  // nop.
  std::vector<rel> relocs_after = {};
  uint64_t code_target = 0;  // offset in .text of the code symbols
  bool insn32 = false;
  // Makes sym_global need a PLT entry; the local symbols are not affected.
  bool plt = false;
};

void PrintTo(const relax_case& c, std::ostream* os) { *os << c.label; }

class MicromipsRelax : public ::testing::TestWithParam<relax_case> {};

TEST_P(MicromipsRelax, ShortFormsOrCodeLeftAlone) {
  const relax_case& c = GetParam();
  relax_file f(c.before, c.code_target, c.plt);
  // No addend is passed, so the cases use the one in the instruction's own field, as REL sections
  // do.
  for (const rel& r : c.relocs) f.reloc(r.offset, r.type, r.sym);
  uint64_t size = 0;
  for (const insn& i : c.before) size += i.half ? 2 : 4;
  uint64_t size_after = 0;
  for (const insn& i : c.after) size_after += i.half ? 2 : 4;

  // The pass must report a change exactly when the row expects another size. The sizes come from
  // the instruction lists, 2 or 4 bytes each: a lui pair of 8 bytes that becomes one addiu must
  // return true and leave 4.
  EXPECT_EQ(mips_micromips_relax_pass(f.view(c.insn32)), size_after != size);
  EXPECT_EQ(f.text()->byte_size, size_after);
  // Reads the result in the shape of the expected code, as the instruction lengths may differ from
  // those before the pass.
  EXPECT_EQ(f.code_like(c.after), c.after);
  EXPECT_EQ(f.relocs(), c.relocs_after.empty() ? c.relocs : c.relocs_after);
}

// Loads an address into $4 in two steps. If it fits 16 signed bits, the lui goes and the addiu
// takes $0 as its base (0x30840000 becomes 0x30800000). With sym_low at 0x7ff0, an addend of 8
// gives 0x7ff8 and fits, while 0x10 gives 0x8000 and does not. The HI16 relocation is kept as
// R_MIPS_NONE, so the count of relocations stays the same.
const std::vector<insn> lui_pair = {w(lui4), w(addiu44)};

// Most rows pair a shortening with a near miss. For b at 0 with target 0x400 and field 0xfffe (-2
// halfwords, -4 bytes), the short form stores -1 in ten bits: 0xcc00 | 0x3ff = 0xcfff. For beqz of
// $5 the field 1 becomes 2: 0x8e80 | 2 = 0x8e82. A jal with a nop saves 2 bytes, since jals takes
// a 16-bit delay slot. Rows with insn32 may not introduce 16-bit instructions, and a removal that
// an unrelocated branch spans must be refused.
INSTANTIATE_TEST_SUITE_P(
    Mips, MicromipsRelax,
    ::testing::Values(
        // LUI/ADDIU.
        relax_case{"address in 16 bits drops the lui",
                   lui_pair,
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(0x30800000)},
                   {{0, R_MIPS_NONE, sym_low}, {0, R_MICROMIPS_HI0_LO16, sym_low}}},
        relax_case{"far aligned address becomes addiupc",
                   lui_pair,
                   {{0, R_MICROMIPS_HI16, sym_far}, {4, R_MICROMIPS_LO16, sym_far}},
                   {w(0x7a000000)},
                   {{0, R_MIPS_NONE, sym_far}, {0, R_MICROMIPS_PC23_S2, sym_far}}},
        relax_case{"low part of the addend stays in the field",
                   {w(lui4), w(addiu44 | 8)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(0x30800008)},
                   {{0, R_MIPS_NONE, sym_low}, {0, R_MICROMIPS_HI0_LO16, sym_low}}},
        relax_case{"addiupc would lose the low part of the addend",
                   {w(lui4), w(addiu44 | 8)},
                   {{0, R_MICROMIPS_HI16, sym_far}, {4, R_MICROMIPS_LO16, sym_far}},
                   {w(lui4), w(addiu44 | 8)}},
        relax_case{"addend pushing the address out of 16 bits",
                   {w(lui4), w(addiu44 | 0x10)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), w(addiu44 | 0x10)}},
        relax_case{"high part of the addend in the lui",
                   {w(lui4 | 1), w(addiu44)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4 | 1), w(addiu44)}},
        relax_case{"jr16 of another register between",
                   {w(lui4), h(0x4585), w(addiu44)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {6, R_MICROMIPS_LO16, sym_low}},
                   {h(0x4585), w(0x30800000)},
                   {{0, R_MIPS_NONE, sym_low}, {2, R_MICROMIPS_HI0_LO16, sym_low}}},
        relax_case{"jr16 of the same register between",
                   {w(lui4), h(0x4584), w(addiu44)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {6, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), h(0x4584), w(addiu44)}},
        relax_case{"32-bit beq reading the register between",
                   {w(lui4), w(0x94850010), w(addiu44)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {8, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), w(0x94850010), w(addiu44)}},
        relax_case{"32-bit j between",
                   {w(lui4), w(0xd4000010), w(addiu44)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {8, R_MICROMIPS_LO16, sym_low}},
                   {w(0xd4000010), w(0x30800000)},
                   {{0, R_MIPS_NONE, sym_low}, {4, R_MICROMIPS_HI0_LO16, sym_low}}},
        relax_case{"lo16 of another register",
                   {w(lui4), w(0x30a50000)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), w(0x30a50000)}},
        relax_case{"lui in the delay slot of a jal",
                   {w(jal), w(lui4), w(addiu44)},
                   {{4, R_MICROMIPS_HI16, sym_low}, {8, R_MICROMIPS_LO16, sym_low}},
                   {w(jal), w(lui4), w(addiu44)}},
        relax_case{"lui in the delay slot of a b16",
                   {h(0xcc10), w(lui4), w(addiu44)},
                   {{2, R_MICROMIPS_HI16, sym_low}, {6, R_MICROMIPS_LO16, sym_low}},
                   {h(0xcc10), w(lui4), w(addiu44)}},
        relax_case{"lui after a compact branch whose offset looks like a b16",
                   {w(0x40e4cc10), w(lui4), w(addiu44)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}, {4, R_MICROMIPS_HI16, sym_low},
                    {8, R_MICROMIPS_LO16, sym_low}},
                   {w(0x40e4cc10), w(0x30800000)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}, {4, R_MIPS_NONE, sym_low},
                    {4, R_MICROMIPS_HI0_LO16, sym_low}},
                   0x1000},
        relax_case{"the same without the branch relocation",
                   {w(0x40e4cc10), w(lui4), w(addiu44)},
                   {{4, R_MICROMIPS_HI16, sym_low}, {8, R_MICROMIPS_LO16, sym_low}},
                   {w(0x40e4cc10), w(lui4), w(addiu44)}},
        relax_case{"second R_MICROMIPS_LO16 of the symbol",
                   {w(lui4), w(addiu44), w(0x30a40000)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low},
                    {8, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), w(addiu44), w(0x30a40000)}},
        relax_case{"hi16 after another R_MICROMIPS_HI16 of the symbol",
                   {w(0x41a50000), w(lui4), w(addiu44)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_HI16, sym_low},
                    {8, R_MICROMIPS_LO16, sym_low}},
                   {w(0x41a50000), w(lui4), w(addiu44)}},

        // Branches against zero.
        relax_case{"beq with a 16-bit nop becomes beqzc",
                   {w(0x94050010), h(nop16), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x40e50010), w(addiu22_1)},
                   {},
                   0x1000},
        relax_case{"insn32 keeps a 16-bit nop slot",
                   {w(0x94050010), h(nop16), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x94050010), h(nop16), w(addiu22_1)},
                   {},
                   0x1000,
                   true},
        relax_case{"insn32 takes a 32-bit nop slot",
                   {w(0x94050010), w(nop32), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x40e50010), w(addiu22_1)},
                   {},
                   0x1000,
                   true},
        relax_case{"bne with the register second becomes bnezc",
                   {w(0xb4c0ffd6), w(nop32)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x40a6ffd6)},
                   {},
                   0x1000},
        relax_case{"beq of two registers is no compare with zero",
                   {w(0x94c40010), w(nop32)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x94c40010), w(nop32)},
                   {},
                   0x1000},
        // A 16-bit branch counts from 2 bytes on, the 32-bit one from 4:
        // the in-place addend (in halfwords) grows by one.
        relax_case{"near b becomes b16",
                   {w(0x9400fffe), w(addiu22_1)},  // the assembler's -4
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {h(0xcfff), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC10_S1, sym_mips}},
                   0x100},
        relax_case{"near bgez zero becomes b16",
                   {w(0x40400003), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {h(0xcc04), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC10_S1, sym_mips}},
                   0x100},
        relax_case{"b whose addend takes it out of b16 reach",
                   {w(0x94000000), w(addiu22_1)},  // 0x3fe + 2 is past 1023
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x94000000), w(addiu22_1)},
                   {},
                   0x3fe},
        relax_case{"b at the edge of b16 reach",
                   {w(0x9400fffe), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {h(0xcfff), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC10_S1, sym_mips}},
                   0x400},
        relax_case{"b too far for b16",
                   {w(0x94000000), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x94000000), w(addiu22_1)},
                   {},
                   0x1000},
        relax_case{"near beqz of a 16-bit register becomes beqz16",
                   {w(0x94050001), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {h(0x8e82), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC7_S1, sym_mips}},
                   0x40},
        relax_case{"beqz with the assembler's addend becomes beqz16",
                   {w(0x9405fffe), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {h(0x8eff), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC7_S1, sym_mips}},
                   0x40},
        relax_case{"near bnez of register 17 becomes bnez16",
                   {w(0xb4110000), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {h(0xac81), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC7_S1, sym_mips}},
                   0x40},
        relax_case{"beqz of register 8 has no 16-bit form",
                   {w(0x94080000), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x94080000), w(addiu22_1)},
                   {},
                   0x40},
        relax_case{"beqz too far for beqz16",
                   {w(0x94050000), w(addiu22_1)},
                   {{0, R_MICROMIPS_PC16_S1, sym_mips}},
                   {w(0x94050000), w(addiu22_1)},
                   {},
                   0x200},

        // JAL.
        relax_case{"jal with a nop becomes jals",
                   {w(jal), w(nop32), w(addiu22_1)},
                   {{0, R_MICROMIPS_26_S1, sym_code}},
                   {w(0x74000000), h(nop16), w(addiu22_1)},
                   {},
                   0x100},
        relax_case{"jal with a move becomes jals with move16",
                   {w(jal), w(0x00052290), w(addiu22_1)},  // or $4, $5, $0
                   {{0, R_MICROMIPS_26_S1, sym_code}},
                   {w(0x74000000), h(0x0c85), w(addiu22_1)},
                   {},
                   0x100},
        relax_case{"jals keeps the addend of its field",
                   {w(jal | 0x10), w(nop32)},
                   {{0, R_MICROMIPS_26_S1, sym_code}},
                   {w(0x74000010), h(nop16)},
                   {},
                   0x100},
        relax_case{"jal to a global microMIPS function",
                   {w(jal), w(nop32)},
                   {{0, R_MICROMIPS_26_S1, sym_global}},
                   {w(0x74000000), h(nop16)},
                   {},
                   0x100},
        relax_case{"jal to a function that needs a plt entry",
                   {w(jal), w(nop32)},
                   {{0, R_MICROMIPS_26_S1, sym_global}},
                   {w(jal), w(nop32)},
                   {},
                   0x100,
                   false,
                   true},
        relax_case{"jal to MIPS code",
                   {w(jal), w(nop32)},
                   {{0, R_MICROMIPS_26_S1, sym_mips}},
                   {w(jal), w(nop32)},
                   {},
                   0x100},
        relax_case{"jal with another delay slot",
                   {w(jal), w(addiu22_1)},
                   {{0, R_MICROMIPS_26_S1, sym_code}},
                   {w(jal), w(addiu22_1)},
                   {},
                   0x100},
        relax_case{"insn32 keeps jal",
                   {w(jal), w(nop32)},
                   {{0, R_MICROMIPS_26_S1, sym_code}},
                   {w(jal), w(nop32)},
                   {},
                   0x100,
                   true},

        // Offsets the assembler resolved without a relocation do not move:
        // deletions they reach are refused.
        relax_case{"lui at the head of an unrelocated loop",
                   {w(lui4), w(addiu44), w(0xb406fffa), w(nop32)},  // bnez $6 back to 0
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), w(addiu44), w(0xb406fffa), w(nop32)}},
        relax_case{"lui at the target of an unrelocated forward branch",
                   {w(0xb4060002), w(nop32), w(lui4), w(addiu44)},  // bnez $6 to 8
                   {{8, R_MICROMIPS_HI16, sym_low}, {12, R_MICROMIPS_LO16, sym_low}},
                   {w(0xb4060002), w(nop32), w(0x30800000)},
                   {{8, R_MIPS_NONE, sym_low}, {8, R_MICROMIPS_HI0_LO16, sym_low}}},
        relax_case{"delay slot inside the reach of an unrelocated b16",
                   {h(0xcc04), w(0x94040000), h(nop16), h(nop16), h(nop16)},  // b16 to 10
                   {{2, R_MICROMIPS_PC16_S1, sym_code}},
                   {h(0xcc04), w(0x94040000), h(nop16), h(nop16), h(nop16)},
                   {},
                   0x10},
        relax_case{"lui before an unrelocated addiupc",
                   {w(lui4), w(addiu44), w(0x78000010)},
                   {{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low}},
                   {w(lui4), w(addiu44), w(0x78000010)}},
        relax_case{"jal past the reach of an unrelocated branch",
                   {w(0xb4060002), w(nop32), w(jal), w(nop32)},  // bnez $6 to 8
                   {{8, R_MICROMIPS_26_S1, sym_code}},
                   {w(0xb4060002), w(nop32), w(0x74000000), h(nop16)},
                   {},
                   0x100},
        relax_case{"instruction cut by the end of the section",
                   {h(0x0c00), h(0x41a4)},
                   {{2, R_MICROMIPS_HI16, sym_low}},
                   {h(0x0c00), h(0x41a4)}}),
    [](const auto& info) { return case_name(info.param.label); });

// ---------------------------------------------------------------------------
// Deleting bytes.

TEST(MicromipsDeleteBytes, LaterRelocationsAndSymbolsMoveDown) {
  // Four instructions at 0, 4, 8 and 12. The one at 4 is deleted below, so what lay at 8 and 12
  // must end up at 4 and 8.
  relax_file f({w(lui4), w(addiu44), w(addiu22_1), w(addiu22_1)});
  f.reloc(0, R_MICROMIPS_HI16, sym_low);
  f.reloc(4, R_MICROMIPS_LO16, sym_low);
  f.reloc(12, R_MICROMIPS_LO16, sym_low);
  // Symbols of .text: one at the start, one after the deleted bytes, one
  // of MIPS code after them; one of another section.
  f.local(sym_code) = {.st_value = 12 | 1, .st_size = 4, .st_other = 0x80, .st_shndx = 1};
  // Ends where the section ends and starts after the deleted bytes, so its value drops from 8 to 4
  // while its size stays 8.
  f.local(sym_mips) = {.st_value = 8, .st_size = 8, .st_shndx = 1};
  elf_link_sym& start = f.global();
  // Covers the whole section, 0 to 16, and so contains the deleted bytes: only its size may
  // change.
  start.root.def_value = 0 | 1;
  start.sym_size = 16;
  elf_link_sym& other = f.add_global();
  other.root.sym_kind = link_sym_kind::defined_weak;
  other.root.def_section = f.data();
  // The value 0x20 is larger than the deletion address, so the symbol stays put only if its
  // section is compared first.
  other.root.def_value = 0x20;

  mips_micromips_delete_bytes(f.view(), 4, 4);
  EXPECT_EQ(f.text()->byte_size, 12u);
  // The zeros serve only as a shape of three 32-bit instructions; their bits are not looked at.
  EXPECT_EQ(f.code_like({w(0), w(0), w(0)}),
            (std::vector<insn>{w(lui4), w(addiu22_1), w(addiu22_1)}));
  // Only offsets beyond the deletion address move: 12 becomes 8, while the relocation at 4 itself
  // keeps its offset and its type. Turning it into something else is left to the caller.
  EXPECT_EQ(f.relocs(),
            (std::vector<rel>{{0, R_MICROMIPS_HI16, sym_low}, {4, R_MICROMIPS_LO16, sym_low},
                              {8, R_MICROMIPS_LO16, sym_low}}));
  // 13 less 4 is 9, so the microMIPS bit survives the move.
  EXPECT_EQ(f.local(sym_code).st_value, 8u | 1);
  EXPECT_EQ(f.local(sym_code).st_size, 4u);
  EXPECT_EQ(f.local(sym_mips).st_value, 4u);
  EXPECT_EQ(f.local(sym_low).st_value, 0x7ff0u);  // in .data
  // The function over the deleted bytes keeps its start and loses them.
  EXPECT_EQ(start.root.def_value, 1u);
  EXPECT_EQ(start.sym_size, 12u);
  EXPECT_EQ(other.root.def_value, 0x20u);
}

TEST(MicromipsDeleteBytes, SymbolAtTheDeletedBytesStaysAndShrinks) {
  // A microMIPS function that begins with the deleted bytes: its value is
  // odd, its start is where they were.
  relax_file f({w(lui4), w(addiu44)});
  // The local and the global describe the same function, because the two kinds of symbol are kept
  // in different tables and both must be adjusted. Compared with its low bit, the value 1 would
  // count as past address 0 and be moved down by 4.
  f.local(sym_code) = {.st_value = 0 | 1, .st_size = 8, .st_other = 0x80, .st_shndx = 1};
  elf_link_sym& g = f.global();
  g.root.def_value = 0 | 1;
  g.sym_size = 8;
  mips_micromips_delete_bytes(f.view(), 0, 4);
  // The value keeps its odd bit and the size drops from 8 to the 4 bytes that remain.
  EXPECT_EQ(f.local(sym_code).st_value, 1u);
  EXPECT_EQ(f.local(sym_code).st_size, 4u);
  EXPECT_EQ(g.root.def_value, 1u);
  EXPECT_EQ(g.sym_size, 4u);
}

TEST(MicromipsDeleteBytes, EntryListedTwiceMovesOnce) {
  relax_file f({w(lui4), w(addiu44), w(addiu22_1)});
  elf_link_sym& g = f.global();
  // Starts at 8, after the 4 bytes deleted at 0, so one move gives 4 | 1. Moving it once for each
  // listing would end at 0 | 1.
  g.root.def_value = 8 | 1;
  g.sym_size = 4;
  f.add_global(&g);
  mips_micromips_delete_bytes(f.view(), 0, 4);
  EXPECT_EQ(g.root.def_value, 4u | 1);
  EXPECT_EQ(g.sym_size, 4u);
}

TEST(MicromipsDeleteBytes, OddAddressIsAnAssertion) {
  relax_file f({w(lui4), w(addiu44)});
  // Has to exist before the call, so that the assertion text is collected here.
  captured_messages messages;
  // Instructions start at even offsets, so address 1 can only be a caller's mistake. It is
  // reported as a message and the call returns, which lets the test go on to read the text.
  mips_micromips_delete_bytes(f.view(), 1, 2);
  ASSERT_EQ(messages.all().size(), 1u);
  EXPECT_NE(messages.only().find("assertion fail"), std::string::npos);
}

TEST(MicromipsRelax, TwoPatternsInOnePassBothShrink) {
  // lui/addiu, then beq $5 with a 16-bit nop 0x40 bytes on: both shrink in
  // one pass, the branch found at its moved offset.
  relax_file f({w(lui4), w(addiu44), w(0x94050010), h(nop16), w(addiu22_1)}, 0x40);
  f.reloc(0, R_MICROMIPS_HI16, sym_low);
  f.reloc(4, R_MICROMIPS_LO16, sym_low);
  // The branch is at 8 when the pass begins and at 4 once the lui is gone. Its relocation has to
  // be followed there within the same pass.
  f.reloc(8, R_MICROMIPS_PC16_S1, sym_mips);
  EXPECT_TRUE(mips_micromips_relax_pass(f.view()));
  // The code starts with 4 + 4 + 4 + 2 + 4 = 18 bytes; the lui takes away 4 and the nop 2.
  EXPECT_EQ(f.text()->byte_size, 12u);
  EXPECT_EQ(f.code_like({w(0), w(0), w(0)}),
            (std::vector<insn>{w(0x30800000), w(0x40e50010), w(addiu22_1)}));
  // The pair's two relocations now share offset 0. The branch keeps its type, since beqzc is still
  // a 32-bit instruction with a 16-bit offset field.
  EXPECT_EQ(f.relocs(),
            (std::vector<rel>{{0, R_MIPS_NONE, sym_low}, {0, R_MICROMIPS_HI0_LO16, sym_low},
                              {4, R_MICROMIPS_PC16_S1, sym_mips}}));
  // The symbol after them moved by 6.
  EXPECT_EQ(f.local(sym_mips).st_value, 0x40u - 6);
  // A second pass finds nothing more.
  EXPECT_FALSE(mips_micromips_relax_pass(f.view()));
}

// In a RELA section the addend lives in the relocation and the field in the code is zero.
// Shortening must therefore correct the addend, not the field.
TEST(MicromipsRelax, RelaShortBranchKeepsItsAddendInTheRelocation) {
  relax_file f({w(0x94000000), w(addiu22_1)}, 0x100);
  // Set before the pass, which has to know where addends are kept.
  f.text()->uses_rela = 1;
  f.reloc(0, R_MICROMIPS_PC16_S1, sym_mips, static_cast<uint64_t>(-4));
  EXPECT_TRUE(mips_micromips_relax_pass(f.view()));
  // The offset bits of the b16 stay zero (0xcc00), unlike the REL rows above, where the field
  // holds the corrected addend.
  EXPECT_EQ(f.code_like({h(0), w(0)}), (std::vector<insn>{h(0xcc00), w(addiu22_1)}));
  EXPECT_EQ(f.relocs(), (std::vector<rel>{{0, R_MICROMIPS_PC10_S1, sym_mips}}));
  // The 32-bit branch counts from 4 bytes on and the 16-bit one from 2, so -4 becomes -2 and the
  // target stays the same.
  EXPECT_EQ(f.addend(0), static_cast<uint64_t>(-2));
}

TEST(MicromipsRelax, RelocationsAgainstUnusableSymbolsAreSkipped) {
  // An undefined global, an index past the symbols, a local of a section
  // that is not in the output.
  relax_file f({w(jal), w(nop32), w(jal), w(nop32), w(lui4), w(addiu44)});
  // This jal and nop would shrink if the function were defined in microMIPS code. Undefined, it
  // has no address or mode to judge by.
  f.global().root.sym_kind = link_sym_kind::undefined;
  f.reloc(0, R_MICROMIPS_26_S1, sym_global);
  // The file has indexes 0 to 5 only, so 99 must be refused before it is used to look up a symbol.
  f.reloc(8, R_MICROMIPS_26_S1, 99);
  // Without an output section .data has no final address, so the lui pair against sym_low, which
  // shrinks elsewhere, must stay.
  f.data()->out_section = nullptr;
  f.reloc(16, R_MICROMIPS_HI16, sym_low);
  f.reloc(20, R_MICROMIPS_LO16, sym_low);
  EXPECT_FALSE(mips_micromips_relax_pass(f.view()));
  // Six 32-bit instructions, 24 bytes, with nothing removed.
  EXPECT_EQ(f.text()->byte_size, 24u);
}

}  // namespace
