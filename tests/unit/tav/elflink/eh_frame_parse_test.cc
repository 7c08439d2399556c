// Parsing input .eh_frame sections: what clang writes for C++ with
// exceptions, sections written by hand to reach each rule, and malformed
// sections, which are reported once and left as they are.
#include <algorithm>
#include <string>

#include "eh_frame_fixture.h"
#include "tav/elf/elf_section_data.h"

namespace eh_test {
namespace {

// Only catcher has a handler, so it alone needs a personality routine and an LSDA. The other two
// can share a plain CIE, which gives the two CIEs and three FDEs expected below.
constexpr const char* cxx_source = R"(
struct E { int v; };
void g(int);
int catcher(int x) { try { g(x); } catch (E& e) { return e.v; } return 0; }
void thrower(int x) { if (x) throw E{x}; }
int plain(int x) { g(x); return x + 1; }
)";

// The log keeps format strings without their arguments filled in, so this is compared with %pB and
// %pA still in it.
constexpr const char* parse_error = "error in %pB(%pA); no .eh_frame_hdr table will be created";

size_t count_of(const std::vector<std::string>& messages, const char* text) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), text));
}

class EhFrameParse : public EhFrameLink {};

TEST_F(EhFrameParse, CompiledCppObjectGivesItsCiesFdesAndCodeChains) {
  // One section per function lets the test find each function's FDE through its own code section.
  tav_file* file = compile(cxx_source, "-fexceptions -ffunction-sections -O1");
  ASSERT_NE(file, nullptr);
  tav_sect* s = parse(file);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->info_kind, sect_info_eh_frame);
  const eh_frame_section_record* r = record(file);
  ASSERT_NE(r, nullptr);
  uint32_t cies = 0, fdes = 0;
  for (uint32_t i = 0; i < r->count; ++i) {
    const eh_frame_item& item = r->items[i];
    EXPECT_TRUE(item.removed) << i;  // nothing is kept before the edit
    (item.is_cie ? cies : fdes) += 1;
  }
  EXPECT_EQ(cies, 2u);  // "zR" for plain code, "zPLR" for code with a handler
  EXPECT_EQ(fdes, 3u);
  EXPECT_EQ(r->cie_count, 2u);

  // Each function's FDE hangs from its own code section.
  for (const char* name : {".text._Z7catcheri", ".text._Z7throweri", ".text._Z5plaini"}) {
    tav_sect* code = section(file, name);
    ASSERT_NE(code, nullptr) << name;
    const eh_frame_item* fde = elf_section_data_of(code)->fde_chain;
    ASSERT_NE(fde, nullptr) << name;
    EXPECT_FALSE(fde->is_cie);
    // One FDE per code section, so the chain ends at its first element.
    EXPECT_EQ(fde->u.fde.next_for_code, nullptr);
    EXPECT_EQ(fde->fde_encoding, dw_eh_pe_sdata4);
  }
  const eh_frame_item* with_handler = elf_section_data_of(section(file, ".text._Z7catcheri"))->fde_chain;
  const eh_frame_item* cie = with_handler->u.fde.cie_link;
  ASSERT_NE(cie, nullptr);
  EXPECT_TRUE(cie->is_cie);
  // version, "zPLR\0", code and data alignment, return column, length, 'P' encoding
  EXPECT_EQ(cie->u.cie.personality_offset, 11u);
  // Four letters and the closing null.
  EXPECT_EQ(cie->u.cie.aug_str_len, 5u);
  EXPECT_EQ(cie->lsda_encoding, dw_eh_pe_absptr);
  // initial location and range, then the augmentation length
  EXPECT_EQ(with_handler->lsda_offset, 9u);
}

TEST_F(EhFrameParse, SectionOfATerminatorOnlyIsParsed) {
  tav_file* file = assemble(".section .eh_frame,\"a\",@progbits\n .4byte 0\n");
  ASSERT_NE(file, nullptr);
  tav_sect* s = parse(file);
  ASSERT_EQ(s->info_kind, sect_info_eh_frame);
  // The terminator is recorded as an item of its own, just its length word. Counts in the tests
  // below include it too.
  ASSERT_EQ(record(file)->count, 1u);
  EXPECT_EQ(record(file)->items[0].size, 4u);
  EXPECT_TRUE(messages().empty());
}

// A hand-written section: one CIE, one FDE for f, then the tail.
struct section_case {
  const char* label;
  const char* cie;   // after the length and id words
  const char* fde;   // after the CIE pointer
  const char* tail;  // after the FDE
  // When false, the section must stay ordinary and give exactly one message.
  bool parses;
};

// Found by googletest through the argument's namespace, so a failing case prints its label instead
// of raw bytes.
void PrintTo(const section_case& c, std::ostream* os) { *os << c.label; }

const char* const good_cie = zr_cie_body;
constexpr const char* good_fde = R"(
 .4byte f
 .4byte 8
 .uleb128 0
 .byte 0x0e, 16
)";

// Both lengths come from label differences, so a case can change the size of a body without
// breaking the framing; only the fault it describes is left. The alignment pads with zero bytes,
// which read as nops.
std::string section_source(const section_case& c) {
  return std::string(R"(
 .text
 .globl f
f:
 jr $ra
 nop
 .section .eh_frame,"a",@progbits
)") + cie_source(c.cie) + R"(
 .4byte fde_end - fde_id
fde_id:
 .4byte fde_id - cie
)" + c.fde + R"(
 .p2align 2
fde_end:
)" + c.tail;
}

// A number spelt in `bytes` LEB128 bytes.
std::string long_leb128(int bytes) {
  std::string s = " .byte ";
  for (int i = 0; i < bytes - 1; ++i) s += "0x81, ";
  return s + "0x00\n";
}

// The augmentation sizes in both strings are right; only the offsets are large. Thirty bytes of
// code alignment put the augmentation data at 1 + 3 + 30 + 1 + 1 + 1 = 37, and 250 put the
// personality pointer at 258. Both strings must stay above section_cases, which takes their
// c_str() during initialization in file order.
const std::string long_code_align_30 = " .byte 1\n .asciz \"zR\"\n" + long_leb128(30) +
                                       " .sleb128 -4\n .byte 31\n .uleb128 1\n .byte 0x0b\n";
const std::string long_code_align_250 = " .byte 1\n .asciz \"zP\"\n" + long_leb128(250) +
                                        " .sleb128 -4\n .byte 31\n .uleb128 5\n .byte 0\n"
                                        " .4byte f\n";

// An LSDA pointer, PC-relative, in each FDE.
constexpr const char* lsda_cie =
    " .byte 1\n .asciz \"zL\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n .uleb128 1\n .byte 0x1b\n";

// Each row departs from the well-formed one in a single part. Some depend on exact sizes. In
// FdeWithoutItsCie the tail starts at 40, so the pointer field at 44 refers to 44 - 0x40 = -20,
// before the section. In CallFrameOperandCutShort the 0x80 takes the one padding byte as its end,
// and the second operand is missing. EntryRunsPastTheSection claims 0x100 bytes with 4 left. Three
// stray zero bytes after terminators are accepted, but two without one are not.
const section_case section_cases[] = {
    {"WellFormed", good_cie, good_fde, " .4byte 0\n", true},
    {"SeveralTerminatorsAndThreeStrayBytes", good_cie, good_fde,
     " .4byte 0\n .4byte 0\n .byte 0, 0, 0\n", true},
    {"NonZeroWordAfterTerminator", good_cie, good_fde, " .4byte 0\n .4byte 1\n", false},
    {"TruncatedLengthWord", good_cie, good_fde, " .byte 0, 0\n", false},
    {"SixtyFourBitLength", good_cie, good_fde, " .4byte 0xffffffff\n .4byte 0\n", false},
    {"EntryRunsPastTheSection", good_cie, good_fde, " .4byte 0x100\n .4byte 1\n", false},
    {"VersionTwo", " .byte 2\n .asciz \"zR\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n"
                   " .uleb128 1\n .byte 0x0b\n",
     good_fde, " .4byte 0\n", false},
    {"AugmentationOfTwentyCharacters",
     " .byte 1\n .asciz \"zRRRRRRRRRRRRRRRRRRR\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n",
     good_fde, " .4byte 0\n", false},
    {"AugmentationSizeBeyondItsField",
     " .byte 1\n .asciz \"zR\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n .uleb128 127\n"
     " .byte 0x0b\n",
     good_fde, " .4byte 0\n", false},
    {"AugmentationLongerThanItsField",
     " .byte 1\n .asciz \"zRSSSSS\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n .uleb128 1\n"
     " .byte 0x0b\n",
     good_fde, " .4byte 0\n", false},
    {"AugmentationDataLongerThanItsField", long_code_align_30.c_str(), good_fde, " .4byte 0\n",
     false},
    {"PersonalityOffsetBeyondItsField", long_code_align_250.c_str(), good_fde, " .4byte 0\n",
     false},
    {"UnknownLetter", " .byte 1\n .asciz \"zQ\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n"
                      " .uleb128 1\n .byte 0\n",
     good_fde, " .4byte 0\n", false},
    {"RepeatedLetter", " .byte 1\n .asciz \"zRR\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n"
                       " .uleb128 2\n .byte 0x1b, 0x00\n",
     good_fde, " .4byte 0\n", false},
    {"PersonalityWithoutRelocation",
     " .byte 1\n .asciz \"zP\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n .uleb128 5\n"
     " .byte 0\n .4byte 0\n",
     good_fde, " .4byte 0\n", false},
    {"LsdaEncodingWithoutWidth", " .byte 1\n .asciz \"zL\"\n .uleb128 1\n .sleb128 -4\n"
                                 " .byte 31\n .uleb128 1\n .byte 0x01\n",
     good_fde, " .4byte 0\n", false},
    {"LsdaPointerInsideTheAugmentationData", lsda_cie, " .4byte f\n .4byte 8\n .uleb128 4\n .4byte 0\n",
     " .4byte 0\n", true},
    {"LsdaPointerOutsideTheAugmentationData", lsda_cie,
     " .4byte f\n .4byte 8\n .uleb128 0\n .byte 0x0e, 16\n", " .4byte 0\n", false},
    {"UnknownCallFrameOpcode", good_cie, " .4byte f\n .4byte 8\n .uleb128 0\n .byte 0x3f\n",
     " .4byte 0\n", false},
    {"CallFrameOperandCutShort", good_cie, " .4byte f\n .4byte 8\n .uleb128 0\n .byte 0x0c, 0x80\n",
     " .4byte 0\n", false},
    {"SetLocInsideTheCie", " .byte 1\n .asciz \"zR\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n"
                           " .uleb128 1\n .byte 0x0b\n .byte 0x01\n .4byte 0\n",
     good_fde, " .4byte 0\n", false},
    {"FdeWithoutItsCie", good_cie, good_fde, " .4byte 12\n .4byte 0x40\n .4byte f\n .4byte 8\n",
     false},
    {"FdeWithoutRelocation", good_cie, " .4byte 0\n .4byte 8\n .uleb128 0\n", " .4byte 0\n",
     false},
    {"AugmentationLengthPastTheFde", good_cie, " .4byte f\n .4byte 8\n .uleb128 40\n",
     " .4byte 0\n", false},
};

class HandWrittenSections : public EhFrameLink,
                            public ::testing::WithParamInterface<section_case> {};

TEST_P(HandWrittenSections, ParseOrOneMessage) {
  const section_case& c = GetParam();
  tav_file* file = assemble(section_source(c));
  ASSERT_NE(file, nullptr);
  // Set by hand so that the failing cases can show it being cleared and the good ones that it is
  // left alone.
  hdr()->table_possible = true;
  tav_sect* s = parse(file);
  ASSERT_NE(s, nullptr);
  if (c.parses) {
    EXPECT_EQ(s->info_kind, sect_info_eh_frame);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(hdr()->table_possible);
    return;
  }
  EXPECT_EQ(s->info_kind, sect_info_ordinary);
  EXPECT_EQ(count_of(messages(), parse_error), 1u);
  EXPECT_FALSE(hdr()->table_possible);
  // In many cases the FDE for f is sound and the fault lies behind it. Even so, no FDE of a
  // rejected section may stay attached to the code.
  EXPECT_EQ(elf_section_data_of(section(file, ".text"))->fde_chain, nullptr);
  // A second attempt (the discard step after the sweep) says nothing more.
  parse(file);
  EXPECT_EQ(count_of(messages(), parse_error), 1u);
}

// The labels become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sections, HandWrittenSections, ::testing::ValuesIn(section_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(EhFrameParse, ZeroRangeFdeIsAnnouncedAndDropped) {
  // Only the range differs from a good FDE. The label is empty because this case does not go
  // through the parameterized suite.
  section_case c{"", good_cie, " .4byte f\n .4byte 0\n .uleb128 0\n", " .4byte 0\n", true};
  tav_file* file = assemble(section_source(c));
  ASSERT_NE(file, nullptr);
  parse(file);
  // CIE, FDE and terminator: the dropped FDE keeps its item, and the missing CIE link marks it.
  // The section as a whole still parses.
  ASSERT_EQ(record(file)->count, 3u);
  EXPECT_EQ(record(file)->items[1].u.fde.cie_link, nullptr);
  // Looked for among the linker's events, not in messages(), as it is an announcement and not an
  // error.
  EXPECT_NE(std::find(link_test::events.begin(), link_test::events.end(),
                      "report discarding zero address range FDE in %pB(%pA).\n"),
            link_test::events.end());
}

TEST_F(EhFrameParse, TrailingNopsAreNotPartOfTheEntry) {
  // The three zeros after the offset instruction are nops. The entry has 22 bytes before alignment
  // and 24 after it, of which 19 are to be counted.
  section_case c{"", good_cie, " .4byte f\n .4byte 8\n .uleb128 0\n .byte 0x0e, 16, 0, 0, 0\n",
                 " .4byte 0\n", true};
  tav_file* file = assemble(section_source(c));
  ASSERT_NE(file, nullptr);
  parse(file);
  const eh_frame_item& fde = record(file)->items[1];
  // length, pointer, location, range, augmentation length, two bytes of DW_CFA_def_cfa_offset
  EXPECT_EQ(fde.size, 4u + 4 + 4 + 4 + 1 + 2);
  // The CIE's instructions end with nops up to its alignment, too.
  EXPECT_EQ(record(file)->items[0].size, 4u + 4 + 1 + 3 + 1 + 1 + 1 + 1 + 1 + 3);
}

}  // namespace
}  // namespace eh_test
