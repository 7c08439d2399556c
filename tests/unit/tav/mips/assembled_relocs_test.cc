// Relocations of objects that llvm-mc assembles: every entry has a recipe
// of the name that llvm-readelf gives its type, and the in-place addends of
// REL inputs (standard and microMIPS code, both byte orders) read back as
// the assembly wrote them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mips_fixture.h"
#include "tav/mips/mips_elf64_relocs.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tests/unit/support/scratch_dir.h"

namespace {

// The tests read relocations at fixed offsets in this text, so instructions may be added only at
// the end, and before `loc` only with the count of 26 changed too. With `noreorder` no nops are
// slipped in, so the jal stays at 8, the beq at 0x10 and the `%got(loc+0x10)` load at 0x18.
constexpr const char* standard_source = R"(
.set noreorder
.text
.globl f
f:
 lui $4, %hi(sym+0x12345)
 addiu $4, $4, %lo(sym+0x12345)
 jal g+0x100
 nop
 beq $0, $0, g
 nop
 lw $4, %got(loc+0x10)($28)
 addiu $4, $4, %lo(loc+0x10)
 lw $25, %call16(g)($28)
 lw $4, %gp_rel(sym)($28)
 lui $4, %got_hi(g)
 lw $4, %got_lo(g)($4)
 lui $4, %call_hi(g)
 lw $4, %call_lo(g)($4)
 lw $4, %got_disp(g)($28)
 lw $4, %got_page(sym)($28)
 lw $4, %got_ofst(sym)($4)
 addiu $4, $28, %tlsgd(t)
 addiu $4, $28, %tlsldm(t)
 lui $4, %dtprel_hi(t)
 addiu $4, $4, %dtprel_lo(t)
 lw $4, %gottprel(t)($28)
 lui $4, %tprel_hi(t)
 addiu $4, $4, %tprel_lo(t)
 .reloc ., R_MIPS_JALR, g
 jalr $25
 nop
loc: nop
.data
 .word sym+4
 .gpword loc
 .2byte sym+2
)";

// The TLS data words differ: 64-bit files have no 32-bit TLS types.
constexpr const char* tls32_data = ".data\n .dtprelword t\n";
// SetUp appends this after the source, and the leading `.data` keeps it from moving any offset in
// `.text`.
constexpr const char* tls64_data = ".data\n .dtpreldword t\n .8byte sym\n";

// Reordering is left on here, so the assembler may fill delay slots itself and offsets cannot be
// counted as four bytes a line. The addend test expects the beq at 0x14 and the b16 at 0x28.
constexpr const char* micromips_source = R"(
.text
.set micromips
.globl f
f:
 lui $4, %hi(sym+0x12345)
 addiu $4, $4, %lo(sym+0x12345)
 jal g+0x100
 nop
 beq $4, $5, g
 nop
 beqz16 $2, g
 nop
 b16 g
 nop
 lw $25, %call16(g)($28)
 lw $4, %got(loc)($28)
 lw $4, %gp_rel(sym)($28)
 lui $4, %got_hi(g)
 lw $4, %got_lo(g)($4)
 lw $4, %got_disp(g)($28)
 lw $4, %got_page(sym)($28)
 lw $4, %got_ofst(sym)($4)
 addiu $4, $28, %tlsgd(t)
 addiu $4, $28, %tlsldm(t)
 lui $4, %dtprel_hi(t)
 addiu $4, $4, %dtprel_lo(t)
 lw $4, %gottprel(t)($28)
 lui $4, %tprel_hi(t)
 addiu $4, $4, %tprel_lo(t)
loc: nop
)";

// Header fields of either class, with the 32-bit ones widened so the tests need one type.
struct elf_section {
  std::string name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  // Step between relocation entries; check_names insists that it is not zero.
  uint64_t entsize;
  uint32_t info;  // for relocation sections: the section they apply to
};

// Just enough of an ELF reader to find the relocation sections.
struct elf_image {
  // The whole object file; section offsets index straight into it.
  std::vector<uint8_t> bytes;
  std::vector<elf_section> sections;

  // Reads the section table through the header readers of the file's target, so the byte order
  // comes from the target and the class from `elf64`, not from the file's own identification
  // bytes. Returns false when the table or a section's contents run past the end of the file.
  bool load(const std::string& path, const tav_file* f, bool elf64) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    const target_vector* t = f->target;
    // 64 bytes is the ELF64 header size and exceeds the 52 of ELF32, so the fixed header reads
    // below stay inside the buffer for both classes.
    if (bytes.size() < 64) return false;
    uint64_t shoff = elf64 ? t->hdr_read_u64(&bytes[0x28]) : t->hdr_read_u32(&bytes[0x20]);
    uint32_t shentsize = t->hdr_read_u16(&bytes[elf64 ? 0x3a : 0x2e]);
    uint32_t shnum = t->hdr_read_u16(&bytes[elf64 ? 0x3c : 0x30]);
    uint32_t shstrndx = t->hdr_read_u16(&bytes[elf64 ? 0x3e : 0x32]);
    if (shoff + uint64_t{shentsize} * shnum > bytes.size()) return false;
    std::vector<uint32_t> names;
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint8_t* h = &bytes[shoff + uint64_t{i} * shentsize];
      elf_section s;
      // Only the offset into the name table is known here, because that table's own header may
      // come later in the loop.
      names.push_back(static_cast<uint32_t>(t->hdr_read_u32(h)));
      s.type = static_cast<uint32_t>(t->hdr_read_u32(h + 4));
      // Flags and address take eight bytes each in a 64-bit header instead of four, which moves
      // the offset field from 16 to 24 and the later ones further.
      s.offset = elf64 ? t->hdr_read_u64(h + 24) : t->hdr_read_u32(h + 16);
      s.size = elf64 ? t->hdr_read_u64(h + 32) : t->hdr_read_u32(h + 20);
      s.info = static_cast<uint32_t>(t->hdr_read_u32(h + (elf64 ? 44 : 28)));
      s.entsize = elf64 ? t->hdr_read_u64(h + 56) : t->hdr_read_u32(h + 36);
      // Type 8 is SHT_NOBITS, such as `.bss`: it has a size but no bytes in the file, so its end
      // may lie past the end of the file.
      if (s.offset + s.size > bytes.size() && s.type != 8) return false;
      sections.push_back(s);
    }
    if (shstrndx >= sections.size()) return false;
    // Second pass: the name table's offset is known now, and `names` runs parallel to `sections`.
    for (uint32_t i = 0; i < shnum; ++i)
      sections[i].name =
          reinterpret_cast<const char*>(&bytes[sections[shstrndx].offset + names[i]]);
    return true;
  }
};

// The relocation type names llvm-readelf prints for an object, in order,
// the three of a 64-bit entry joined by '/'.
std::vector<std::string> readelf_types(const scratch_dir& dir, const std::string& object) {
  std::string listing = dir / "listing.txt";
  std::string command = "llvm-readelf -r '" + object + "' > '" + listing + "' 2>/dev/null";
  // A failed run gives an empty list, which cannot match the twenty or more names that check_names
  // requires.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(listing);
  std::vector<std::string> types;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string offset, info, type;
    if (!(fields >> offset >> info >> type)) continue;
    // The prefix drops headings and other text in the listing while keeping both the R_MIPS_ and
    // the R_MICROMIPS_ names.
    if (type.rfind("R_M", 0) == 0) types.push_back(type);
  }
  return types;
}

// One assembler run. `elf64` must agree with `target`, since it picks both the section header
// layout and the way relocation entries are decoded.
struct object_case {
  const char* label;
  const char* triple;
  const char* attrs;
  const char* source;
  const char* extra;
  const target_vector* target;
  bool elf64;
};

// GoogleTest finds this by argument lookup and prints the label in place of raw bytes.
void PrintTo(const object_case& c, std::ostream* os) { *os << c.label; }

// A 32-bit REL entry widened to 64 bits; the type is the low eight bits of `r_info`.
struct reloc_at {
  uint64_t r_offset;
  uint64_t r_info;
};

class AssembledRelocs : public testing::TestWithParam<object_case> {
 protected:
  void SetUp() override {
    const object_case& c = GetParam();
    dir_.write("in.s", std::string(c.source) + c.extra);
    object_ = dir_ / "in.o";
    std::string command = std::string("llvm-mc -triple=") + c.triple + " " + c.attrs +
                          " -filetype=obj '" + (dir_ / "in.s") + "' -o '" + object_ + "' 2>&1";
    // A fatal failure in SetUp keeps the test body from running on an object that was never made.
    // The assembler has to be found on the search path.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(image_.load(object_, in_.get(), c.elf64));
  }

  // Each relocation's type with the recipe lookup's answer, in file order.
  void check_names() {
    const object_case& c = GetParam();
    std::vector<std::string> ours;
    for (const elf_section& s : image_.sections) {
      if (s.type != 9 && s.type != 4) continue;  // SHT_REL, SHT_RELA
      bool rela = s.type == 4;
      // A zero entry size would keep the loop below at the same offset forever.
      ASSERT_NE(s.entsize, 0u);
      // The bound is on the end of the entry, so an incomplete one at the end of the section is
      // not read.
      for (uint64_t at = s.offset; at + s.entsize <= s.offset + s.size; at += s.entsize) {
        const uint8_t* raw = &image_.bytes[at];
        if (!c.elf64) {
          // The info word follows the four-byte offset in REL and RELA entries alike.
          uint64_t info = in_.get()->target->data_read_u32(raw + 4);
          const tav_howto* r = mips_elf32_howto_for_type(in_.get(), info & 0xff, rela);
          ours.push_back(r != nullptr ? r->recipe_name : "<none>");
          continue;
        }
        // A 64-bit MIPS entry holds up to three types applied in turn; unpacking gives one record
        // for each, and their names are joined again the way the listing shows them.
        elf_reloc_rec three[3];
        if (rela)
          mips_elf64_rela_to_internal3(in_.get(), raw, three);
        else
          mips_elf64_rel_to_internal3(in_.get(), raw, three);
        std::string joined;
        for (const elf_reloc_rec& r3 : three) {
          const tav_howto* r = mips_elf64_howto_for_type(in_.get(), r3.r_info & 0xff, rela);
          joined +=
              std::string(joined.empty() ? "" : "/") + (r != nullptr ? r->recipe_name : "<none>");
        }
        ours.push_back(joined);
      }
    }
    EXPECT_EQ(ours, readelf_types(dir_, object_));
    // Guards against two empty lists comparing equal.
    EXPECT_GE(ours.size(), 20u);
  }

  // The REL relocations of `.rel.text` and the contents of `.text`.
  void text_relocs(std::vector<reloc_at>* relocs, std::vector<uint8_t>* text) {
    for (const elf_section& s : image_.sections) {
      if (s.name == ".text")
        text->assign(image_.bytes.begin() + s.offset, image_.bytes.begin() + s.offset + s.size);
      if (s.name != ".rel.text") continue;
      // Eight is the size of a 32-bit REL entry, so this serves the 32-bit objects; a RELA object
      // would leave `relocs` empty.
      for (uint64_t at = s.offset; at + 8 <= s.offset + s.size; at += 8) {
        const uint8_t* raw = &image_.bytes[at];
        relocs->push_back({in_.get()->target->data_read_u32(raw),
                           in_.get()->target->data_read_u32(raw + 4)});
      }
    }
  }

  scratch_dir dir_;
  std::string object_;
  // Supplies a file of the right target for the byte readers and recipe lookups. The assembled
  // object is not opened through it; its bytes are in `image_`.
  mips_input in_{*GetParam().target};
  elf_image image_;
};

TEST_P(AssembledRelocs, EveryTypeHasItsRecipe) { check_names(); }

// The addend a REL relocation at `offset` carries: HI16s and local GOT16s
// with their LO16 partner, other fields shifted by their row.
uint64_t addend_at(tav_file* file, const std::vector<reloc_at>& relocs, std::vector<uint8_t>& text,
                   uint64_t offset, bool pair) {
  // Takes the first relocation at the offset. All ones stands for failure: no relocation there, no
  // recipe, a field outside the text, or no LO16 partner. It stays all ones after sign extension,
  // so it equals none of the expected values.
  for (size_t i = 0; i < relocs.size(); ++i) {
    if (relocs[i].r_offset != offset) continue;
    const tav_howto* row = mips_elf32_howto_for_type(file, relocs[i].r_info & 0xff, false);
    if (row == nullptr || !mips_reloc_fits(row, offset, text.size())) return ~uint64_t{0};
    uint64_t a = _tav_mips_elf_read_rel_addend(file, offset, row, text.data());
    // The field holds the addend without its low bits: for `jal g+0x100` it is 0x40, and a shift
    // of two gives 0x100.
    if (!pair) return a << row->right_shift;
    struct rel {
      uint64_t r_offset;
      uint64_t r_info;
    };
    // The copy keeps the order, so `all[i]` is still the relocation found above and its partner is
    // looked for from there to the end.
    std::vector<rel> all;
    for (const reloc_at& r : relocs) all.push_back({r.r_offset, r.r_info});
    // For `sym+0x12345` the high half is 1 and the low half 0x2345, which together make 0x12345.
    if (!_tav_mips_elf_add_lo16_addend(file, &all[i], all.data() + all.size(), text.data(),
                                       text.size(), false, &a))
      return ~uint64_t{0};
    return a;
  }
  return ~uint64_t{0};
}

// REL inputs: the 32-bit objects.
class AssembledRelAddends : public AssembledRelocs {};

TEST_P(AssembledRelAddends, InPlaceAddendsReadBack) {
  const object_case& c = GetParam();
  std::vector<reloc_at> relocs;
  std::vector<uint8_t> text;
  text_relocs(&relocs, &text);
  // The readers get a writable pointer to the text, so a copy is kept for the comparison at the
  // end.
  const std::vector<uint8_t> before = text;
  tav_file* f = in_.get();
  EXPECT_EQ(addend_at(f, relocs, text, 0, true), 0x12345u) << "HI16 with its LO16";
  EXPECT_EQ(addend_at(f, relocs, text, 8, false), 0x100u) << "jump target";
  // The two sources agree on the first three instructions, but from the branch on their offsets
  // differ.
  if (std::string(c.label).find("micromips") == std::string::npos) {
    // Sixteen field bits and a shift of two make 18 bits: 0xffff becomes 0x3fffc, which
    // sign-extends to -4.
    EXPECT_EQ(_tav_mips_elf_sign_extend(addend_at(f, relocs, text, 0x10, false), 18),
              ~uint64_t{3}) << "branch from the delay slot";
    // The local GOT16 pairs with the LO16 against the same section symbol.
    uint64_t loc = addend_at(f, relocs, text, 0x18, true);
    // The symbol is the section, so the addend carries the position of `loc` too: 104 + 16 = 120.
    EXPECT_EQ(loc, 26 * 4 + 0x10u) << "loc + 0x10 within .text, after 26 instructions";
  } else {
    // microMIPS branches count halfwords, so the shift is one and the width 17: 0xfffe becomes
    // 0x1fffc, again -4.
    EXPECT_EQ(_tav_mips_elf_sign_extend(addend_at(f, relocs, text, 0x14, false), 17),
              ~uint64_t{3}) << "microMIPS 32-bit branch";
    // Ten field bits and a shift of one: 0x3ff becomes 0x7fe, which is -2 because the instruction
    // is two bytes long.
    EXPECT_EQ(_tav_mips_elf_sign_extend(addend_at(f, relocs, text, 0x28, false), 11),
              ~uint64_t{1}) << "b16, a halfword that is not rearranged";
  }
  EXPECT_EQ(text, before) << "reading an addend leaves the contents as they were";
}

const object_case rel_objects[] = {
    {"mips_be", "mips", "", standard_source, tls32_data, &elf32_bigmips_vec, false},
    {"mips_le", "mipsel", "", standard_source, tls32_data, &elf32_littlemips_vec, false},
    {"micromips_be", "mips", "-mattr=+micromips", micromips_source, tls32_data,
     &elf32_bigmips_vec, false},
    {"micromips_le", "mipsel", "-mattr=+micromips", micromips_source, tls32_data,
     &elf32_littlemips_vec, false},
};
// RELA entries carry their addends themselves, so these objects are not run through
// AssembledRelAddends.
const object_case rela_objects[] = {
    {"mips64_be", "mips64", "", standard_source, tls64_data, &elf64_bigmips_vec, true},
    {"mips64_le", "mips64el", "", standard_source, tls64_data, &elf64_littlemips_vec, true},
};

// Labels become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
std::string case_label(const testing::TestParamInfo<object_case>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Rel, AssembledRelocs, testing::ValuesIn(rel_objects), case_label);
INSTANTIATE_TEST_SUITE_P(Rela, AssembledRelocs, testing::ValuesIn(rela_objects), case_label);
// The derived fixture is a suite of its own: it needs its own instantiation and does not run the
// recipe test again.
INSTANTIATE_TEST_SUITE_P(Rel, AssembledRelAddends, testing::ValuesIn(rel_objects), case_label);

}  // namespace
