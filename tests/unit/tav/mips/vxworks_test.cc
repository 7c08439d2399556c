// The VxWorks variant: PLT header and entry words with their relocations,
// the unloaded relocations taking new symbol indexes, the GOT-table symbol
// marks, and the TLS dynamic tags and section links of the output.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "mips_fixture.h"
#include "reloc_rec_print.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_swap.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_vxworks.h"
#include "tests/unit/case_name.h"

namespace {

using words = std::vector<uint32_t>;
// Arguments run offset, symbol index, relocation type, addend. Types used below are 2 for a full
// 32-bit address, 5 and 6 for the high and low halves of one, and 127 for a jump slot.
constexpr auto rela = rela32;

TEST(VxworksPlt, HeaderWords) {
  // _GLOBAL_OFFSET_TABLE_ at 0x10018000: its low half is negative, so the
  // high half rounds up.
  EXPECT_EQ(vxworks_plt_header_words(false, 0x10018000),
            (std::array<uint32_t, 6>{0x3c191002, 0x27398000, 0x8f390008, 0, 0x03200008, 0}));
  // Low half 0x0010 is positive, so the high half stays 0x1001 with no rounding.
  EXPECT_EQ(vxworks_plt_header_words(false, 0x10010010),
            (std::array<uint32_t, 6>{0x3c191001, 0x27390010, 0x8f390008, 0, 0x03200008, 0}));
  // A shared header loads its target through the gp register, so the table address passed in
  // appears in none of its words; zero words fill it up to the same six as the executable form.
  EXPECT_EQ(vxworks_plt_header_words(true, 0x10018000),
            (std::array<uint32_t, 6>{0x8f990008, 0, 0x03200008, 0, 0, 0}));
  // The two relocations cover the header's first two words, the only ones that hold halves of the
  // table address. The 9 is the symbol index given by the caller.
  EXPECT_EQ(vxworks_unloaded_header_relocs_of(0x400000, 9),
            (std::array<elf_reloc_rec, 2>{rela(0x400000, 9, 5, 0), rela(0x400004, 9, 6, 0)}));
}

// One PLT entry to build. The expected words and jump slot are compared in both kinds of output,
// the last two fields only when place.shared is false.
struct entry_case {
  const char* label;
  vxworks_plt_place place;
  words expected;
  elf_reloc_rec jump_slot;
  std::vector<elf_reloc_rec> unloaded;  // executables only
  uint64_t unloaded_at;                 // byte offset in .rela.plt.unloaded
};

// GoogleTest finds this overload by argument type and prints the label in place of the struct's
// raw bytes.
void PrintTo(const entry_case& c, std::ostream* os) { *os << c.label; }

class VxworksPltEntry : public ::testing::TestWithParam<entry_case> {};

TEST_P(VxworksPltEntry, WordsAndRelocations) {
  const entry_case& c = GetParam();
  const vxworks_plt_entry e = vxworks_make_plt_entry(c.place);
  // Only the first word_count words belong to the entry: eight in an executable, two in a shared
  // library.
  EXPECT_EQ(words(e.words.begin(), e.words.begin() + e.word_count), c.expected);
  EXPECT_EQ(e.jump_slot, c.jump_slot);
  // Shared cases carry an empty list and a zero offset just to fill the struct, so neither is
  // compared.
  if (!c.place.shared) {
    EXPECT_EQ(std::vector<elf_reloc_rec>(e.unloaded.begin(), e.unloaded.end()), c.unloaded);
    // The offset skips the header's two 12-byte relocations and then three for each earlier entry,
    // 24 + 36 × index; index 2 gives 96.
    EXPECT_EQ(vxworks_unloaded_entry_offset(c.place.gotplt_index), c.unloaded_at);
  }
}

// .plt at 0x400000 (header of 24 bytes), .got.plt at 0x10020000 with
// _GLOBAL_OFFSET_TABLE_ 12 bytes before it; _PROCEDURE_LINKAGE_TABLE_ is
// .symtab symbol 3, _GLOBAL_OFFSET_TABLE_ symbol 4.
constexpr vxworks_plt_place exec_place(uint64_t index, uint64_t dyn_index) {
  // Initialised by position, so the order must follow the struct. For index 2 the entry lies at
  // byte 88, its branch goes back 88 / 4 + 1 = 23 words (0xffe9), and its slot is 12 + 8 = 20
  // bytes past _GLOBAL_OFFSET_TABLE_, which becomes the addend of the high and low relocations.
  return {false, 0x400000, 24 + 32 * index, 0x10020000, index, 12 + 4 * index, 3, 4, dyn_index};
}
// Shared entries take 8 bytes, so index 1 lies at byte 32 and branches back 32 / 4 + 1 = 9 words,
// 0xfff7. Its slot address shows up in the jump slot relocation but not in the entry's words.
constexpr vxworks_plt_place shared_place(uint64_t index, uint64_t dyn_index) {
  return {true, 0x1000, 24 + 8 * index, 0x20000, index, 12 + 4 * index, 3, 4, dyn_index};
}

// In the unloaded relocations, the first fills the .got.plt slot with the PLT symbol plus the
// entry's offset; the other two patch the entry's third and fourth words, hence 0x400000 + 24 + 8
// = 0x400020. The negative case splits 0x1002fffc into 0x1003 and 0xfffc, as the low half is added
// as -4.
INSTANTIATE_TEST_SUITE_P(
    Mips, VxworksPltEntry,
    ::testing::Values(
        entry_case{"first executable entry",
                   exec_place(0, 7),
                   {0x1000fff9, 0x24180000, 0x3c191002, 0x27390000, 0x8f390000, 0, 0x03200008, 0},
                   rela(0x10020000, 7, 127, 0),
                   {rela(0x10020000, 3, 2, 24), rela(0x400020, 4, 5, 12),
                    rela(0x400024, 4, 6, 12)},
                   24},
        entry_case{"third executable entry",
                   exec_place(2, 9),
                   {0x1000ffe9, 0x24180002, 0x3c191002, 0x27390008, 0x8f390000, 0, 0x03200008, 0},
                   rela(0x10020008, 9, 127, 0),
                   {rela(0x10020008, 3, 2, 88), rela(0x400060, 4, 5, 20),
                    rela(0x400064, 4, 6, 20)},
                   96},
        entry_case{"slot whose low half is negative",
                   {false, 0x400000, 24, 0x1002fffc, 0, 12, 3, 4, 5},
                   {0x1000fff9, 0x24180000, 0x3c191003, 0x2739fffc, 0x8f390000, 0, 0x03200008, 0},
                   rela(0x1002fffc, 5, 127, 0),
                   {rela(0x1002fffc, 3, 2, 24), rela(0x400020, 4, 5, 12),
                    rela(0x400024, 4, 6, 12)},
                   24},
        entry_case{"first shared entry", shared_place(0, 7), {0x1000fff9, 0x24180000},
                   rela(0x20000, 7, 127, 0), {}, 0},
        entry_case{"second shared entry", shared_place(1, 8), {0x1000fff7, 0x24180001},
                   rela(0x20004, 8, 127, 0), {}, 0}),
    [](const auto& info) { return case_name(info.param.label); });

// The offset of the entry after the last one is also the section's size: 24 + 36 × 3 = 132 bytes,
// or 11 relocations of 12 bytes.
TEST(VxworksPlt, ThreeEntriesGiveElevenUnloadedRelocations) {
  EXPECT_EQ(vxworks_unloaded_entry_offset(3) / 12, 11u);
}

// Every relocation starts with symbol 1, so any index that changes, or wrongly stays, shows up in
// the comparison.
TEST(VxworksPlt, UnloadedRelocationsTakeTheCurrentSymbolIndexes) {
  mips_input out(elf32_bigmips_vxworks_vec, "out");
  // The header's two, two entries, and two relocations of a third.
  const std::vector<elf_reloc_rec> before = {
      rela(0x400000, 1, 5, 0),        rela(0x400004, 1, 6, 0),
      rela(0x10020000, 1, 2, 24),     rela(0x400020, 1, 5, 12),  rela(0x400024, 1, 6, 12),
      rela(0x10020004, 1, 2, 56),     rela(0x400040, 1, 5, 16),  rela(0x400044, 1, 6, 16),
      rela(0x10020008, 1, 2, 88),     rela(0x400060, 1, 5, 20)};
  std::vector<uint8_t> bytes(12 * before.size());
  for (size_t i = 0; i < before.size(); ++i)
    tav_elf32_encode_rela(out.get(), &before[i], bytes.data() + 12 * i);
  // Big-endian RELA: offset, info, addend.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 36),
            (std::vector<uint8_t>{0x10, 0x02, 0, 0, 0, 0, 1, 2, 0, 0, 0, 24}));

  // The PLT symbol's new index comes first, then the GOT symbol's.
  vxworks_reindex_unloaded_relocs(out.get(), bytes.data(), bytes.size(), 30, 31);
  std::vector<elf_reloc_rec> after(before.size());
  for (size_t i = 0; i < after.size(); ++i)
    tav_elf32_decode_rela(out.get(), bytes.data() + 12 * i, &after[i]);
  std::vector<elf_reloc_rec> expected = before;
  // Only the two complete groups of three, at positions 2 to 7, are expected to change. The
  // header's pair and the unfinished third group keep symbol 1.
  for (size_t i = 2; i < 8; ++i) {
    // Each group opens with the slot's relocation, which names the PLT symbol; the two that follow
    // name the GOT symbol.
    const uint64_t sym = (i - 2) % 3 == 0 ? 30 : 31;
    // The symbol index sits above the low eight bits, which hold the type and must survive: symbol
    // 30 with type 2 becomes 0x1e02.
    expected[i].r_info = sym << 8 | (expected[i].r_info & 0xff);
  }
  EXPECT_EQ(after, expected);
}

// ---------------------------------------------------------------------------
// GOT-table symbols.

const target_vector prefixed_vxworks = [] {
  // Changing a copy leaves the common vector without the prefix for the cases that need it so.
  target_vector v = elf32_littlemips_vxworks_vec;
  v.symbol_prefix_char = '_';
  return v;
}();

// A name to test, with prefixed choosing the target vector whose symbols start with an extra
// underscore.
struct gott_case {
  const char* label;
  const char* name;
  bool prefixed;
  bool gott;
};

void PrintTo(const gott_case& c, std::ostream* os) { *os << c.label; }

class VxworksGottName : public ::testing::TestWithParam<gott_case> {};

TEST_P(VxworksGottName, Recognised) {
  const gott_case& c = GetParam();
  mips_input in(c.prefixed ? prefixed_vxworks : elf32_littlemips_vxworks_vec);
  EXPECT_EQ(vxworks_elf_is_gott_name(in.get(), c.name), c.gott);
}

// The match is on the whole name once the target's prefix is removed. With the prefix,
// "___GOTT_BASE__" loses one underscore and matches, while "__GOTT_BASE__" would be left one
// short, and a name that starts with another character is refused.
INSTANTIATE_TEST_SUITE_P(
    Mips, VxworksGottName,
    ::testing::Values(gott_case{"base", "__GOTT_BASE__", false, true},
                      gott_case{"index", "__GOTT_INDEX__", false, true},
                      gott_case{"base cut short", "__GOTT_BASE", false, false},
                      gott_case{"index with a tail", "__GOTT_INDEX__x", false, false},
                      gott_case{"base after the prefix", "___GOTT_BASE__", true, true},
                      gott_case{"index after the prefix", "___GOTT_INDEX__", true, true},
                      gott_case{"base short of the prefix", "__GOTT_BASE__", true, false},
                      gott_case{"base after another character", "x__GOTT_BASE__", true, false}),
    [](const auto& info) { return case_name(info.param.label); });

// An input symbol seen while linking the given kind of output; weak tells whether the hook should
// weaken it.
struct input_mark_case {
  const char* label;
  link_output_kind output;
  bool from_shared_library;
  const char* name;
  bool weak;
};

void PrintTo(const input_mark_case& c, std::ostream* os) { *os << c.label; }

class VxworksGottInput : public ::testing::TestWithParam<input_mark_case> {};

TEST_P(VxworksGottInput, WeakWhereTheLoaderMayLackIt) {
  const input_mark_case& c = GetParam();
  mips_input in(elf32_littlemips_vxworks_vec);
  // This flag is what makes the input count as a shared library, so it must be set before the hook
  // runs.
  if (c.from_shared_library) in.get()->file_flags |= ff_dynamic;
  link_context info;
  info.output_kind = c.output;
  // The symbol starts strong, so a weak result can come only from the hook.
  elf_symbol_rec sym{.st_info = elf_st_info(STB_GLOBAL, STT_OBJECT), .st_shndx = 0};
  const char* name = c.name;
  uint32_t flags = symf_global;
  tav_sect* sect = tav_und_section;
  uint64_t value = 0;
  EXPECT_TRUE(vxworks_elf_mark_gott_input_symbol(&info, in.get(), &sym, &name, &flags, &sect,
                                                 &value));
  // Binding and type share st_info, so comparing the whole byte also proves that the object type
  // is kept.
  EXPECT_EQ(sym.st_info, elf_st_info(c.weak ? STB_WEAK : STB_GLOBAL, STT_OBJECT));
  // The weak flag is added to the global one rather than replacing it, and has to agree with the
  // binding in st_info.
  EXPECT_EQ(flags, c.weak ? symf_global | symf_weak : symf_global);
  EXPECT_STREQ(name, c.name);
}

// Either condition is enough: a shared or PIE output, or an input that is a shared library. A
// plain object linked into an executable keeps its strong reference, and other names are left
// alone in any output.
INSTANTIATE_TEST_SUITE_P(
    Mips, VxworksGottInput,
    ::testing::Values(
        input_mark_case{"shared output", link_output_kind::shared, false, "__GOTT_BASE__", true},
        input_mark_case{"pie output", link_output_kind::pie, false, "__GOTT_INDEX__", true},
        input_mark_case{"executable from a library", link_output_kind::executable, true,
                        "__GOTT_BASE__", true},
        input_mark_case{"executable from an object", link_output_kind::executable, false,
                        "__GOTT_BASE__", false},
        input_mark_case{"another name in shared output", link_output_kind::shared, false,
                        "__GOTT_OTHER__", false}),
    [](const auto& info) { return case_name(info.param.label); });

// The link's view of a symbol, and the binding expected in the written symbol, which starts as
// weak.
struct output_mark_case {
  const char* label;
  link_sym_kind kind;
  const char* name;
  uint8_t binding;
};

void PrintTo(const output_mark_case& c, std::ostream* os) { *os << c.label; }

class VxworksGottOutput : public ::testing::TestWithParam<output_mark_case> {};

TEST_P(VxworksGottOutput, UndefinedWeakIsWrittenGlobal) {
  const output_mark_case& c = GetParam();
  mips_input user(elf32_bigmips_vxworks_vec);
  elf_link_sym entry{};
  entry.root.sym_kind = c.kind;
  entry.root.ref_file = user.get();
  elf_symbol_rec sym{.st_info = elf_st_info(STB_WEAK, STT_NOTYPE)};
  link_context info;
  // The hook returns 1 whether or not it changes the symbol, so the result says nothing about a
  // match.
  EXPECT_EQ(vxworks_elf_mark_gott_output_symbol(&info, c.name, &sym, nullptr, &entry), 1);
  EXPECT_EQ(elf_st_bind(sym.st_info), c.binding);
  EXPECT_EQ(elf_st_type(sym.st_info), STT_NOTYPE);
}

// Both conditions must hold for the binding to change: one of the two GOT-table names and an
// undefined weak entry. A definition stays weak.
INSTANTIATE_TEST_SUITE_P(
    Mips, VxworksGottOutput,
    ::testing::Values(
        output_mark_case{"undefined weak", link_sym_kind::undefined_weak, "__GOTT_BASE__",
                         STB_GLOBAL},
        output_mark_case{"undefined weak index", link_sym_kind::undefined_weak,
                         "__GOTT_INDEX__", STB_GLOBAL},
        output_mark_case{"defined weak", link_sym_kind::defined_weak, "__GOTT_BASE__", STB_WEAK},
        output_mark_case{"another undefined weak", link_sym_kind::undefined_weak, "gott",
                         STB_WEAK}),
    [](const auto& info) { return case_name(info.param.label); });

// ---------------------------------------------------------------------------
// The output's dynamic tags and section links.

struct tag_case {
  const char* label;
  uint64_t tag;
  bool handled;
  uint64_t value;  // after finishing; 0x5a5a when left as it was
};

void PrintTo(const tag_case& c, std::ostream* os) { *os << c.label; }

class VxworksDynamicTag : public ::testing::TestWithParam<tag_case> {};

TEST_P(VxworksDynamicTag, TlsTagsTakeTheirSection) {
  const tag_case& c = GetParam();
  mips_input out(elf32_bigmips_vxworks_vec, "out");
  tav_sect* data = out.section(".tls_data", 0x40);
  data->vaddr = 0x10030000;
  // Stored as a power of two, while the tag holds bytes: 1 << 3 gives the 8 expected below.
  data->sect_align_power = 3;
  tav_sect* vars = out.section(".tls_vars", 0x10);
  vars->vaddr = 0x10030040;
  // The filler differs from every value the sections could supply, so an untouched tag can be told
  // from a finished one.
  elf_dyn_rec dyn{c.tag, 0x5a5a};
  EXPECT_EQ(vxworks_elf_finish_dynamic_tag(out.get(), &dyn), c.handled);
  EXPECT_EQ(dyn.d_val, c.value);
  EXPECT_EQ(dyn.d_tag, c.tag);
}

// The handled tags are not one unbroken range: 0x60000014 falls among them and must be refused, so
// that the caller knows the tag is still its own to finish.
INSTANTIATE_TEST_SUITE_P(
    Mips, VxworksDynamicTag,
    ::testing::Values(tag_case{"data start", DT_VX_TLS_DATA_START, true, 0x10030000},
                      tag_case{"data size", DT_VX_TLS_DATA_SIZE, true, 0x40},
                      tag_case{"data alignment", DT_VX_TLS_DATA_ALIGN, true, 8},
                      tag_case{"vars start", DT_VX_TLS_VARS_START, true, 0x10030040},
                      tag_case{"vars size", DT_VX_TLS_VARS_SIZE, true, 0x10},
                      tag_case{"the tag between", 0x60000014, false, 0x5a5a},
                      tag_case{"an ordinary tag", 3, false, 0x5a5a}),
    [](const auto& info) { return case_name(info.param.label); });

// The return value tells that the tag is a VxWorks one, not that a value was found, so it is true
// here even with no .tls_vars section.
TEST(VxworksDynamicTag, TagOfAMissingSectionKeepsItsValue) {
  mips_input out(elf32_bigmips_vxworks_vec, "out");
  elf_dyn_rec dyn{DT_VX_TLS_VARS_SIZE, 0x5a5a};
  EXPECT_TRUE(vxworks_elf_finish_dynamic_tag(out.get(), &dyn));
  EXPECT_EQ(dyn.d_val, 0x5a5au);
}

// An output whose sections carry their ELF data and numbers.
class numbered_output {
 public:
  numbered_output() {
    elf_.symtab_index = 7;
    out_.get()->format_state = &elf_;
  }
  tav_sect* add(const char* name, int32_t number) {
    tav_sect* s = out_.section(name, 0x10);
    // A deque keeps its elements where they are when more are added at the end, so the pointers
    // given to earlier sections stay valid. A vector could move them.
    data_.emplace_back().section_number = number;
    s->sect_format_data = &data_.back();
    return s;
  }
  tav_file* get() { return out_.get(); }
  static const elf_section_header& header(tav_sect* s) {
    return elf_section_data_of(s)->own_header;
  }

 private:
  mips_input out_{elf32_bigmips_vxworks_vec, "out"};
  elf_file_data elf_{};
  std::deque<elf_section_data> data_;
};

// The expected links are the output's symtab_index, 7, and the section number of .plt, 9; the
// relocation section's own number, 12, is used for neither.
TEST(VxworksUnloadedRelocs, LinkedToSymtabAndPlt) {
  numbered_output out;
  tav_sect* plt = out.add(".plt", 9);
  tav_sect* unloaded = out.add(".rela.plt.unloaded", 12);
  (void)plt;
  vxworks_elf_link_unloaded_relocs(out.get());
  EXPECT_EQ(numbered_output::header(unloaded).sh_link, 7u);
  EXPECT_EQ(numbered_output::header(unloaded).sh_info, 9u);
}

// The .rela form is added first, yet only the .rel form gets its link, so the choice depends on
// the name and not on section order. With no .plt, sh_info keeps its initial zero.
TEST(VxworksUnloadedRelocs, RelFormFirstAndNoPltLeavesTheInfo) {
  numbered_output out;
  tav_sect* rela_form = out.add(".rela.plt.unloaded", 12);
  tav_sect* rel_form = out.add(".rel.plt.unloaded", 13);
  vxworks_elf_link_unloaded_relocs(out.get());
  EXPECT_EQ(numbered_output::header(rel_form).sh_link, 7u);
  EXPECT_EQ(numbered_output::header(rel_form).sh_info, 0u);
  EXPECT_EQ(numbered_output::header(rela_form).sh_link, 0u);
}

}  // namespace
