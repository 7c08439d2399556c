/*
 * Feeds linker script text to the parser and checks what it builds. Most tests print the statement
 * list as one line of text and compare it with a literal, while others walk the global lists of
 * sections, regions, program headers and settings that parsing filled. Tables of cases drive the
 * parameterised suites, so a new form usually needs just a new row. Scripts that must be refused
 * are parsed in a child process, where the exit code and the whole of standard error are compared.
 */
#include "zek/zekgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/script_fixture.h"
#include "tests/unit/zek/stmt_text.h"
#include "tests/unit/zek/tree_text.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekexp.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekoutsect.h"
#include "zek/zekregion.h"

using namespace tok;

namespace {

using GrammarTest = ScriptFixture;

// The label becomes part of the test name, so it must be unique within its table and hold only
// letters, digits and underscores. The expected text keeps the blank after the last semicolon.
struct script_case {
  const char* label;
  const char* script;
  const char* statements;
};

// GoogleTest makes a new fixture object for each case, and the two bases supply the parser helpers
// and the row.
class Scripts : public GrammarTest, public testing::WithParamInterface<script_case> {};

TEST_P(Scripts, Statements) {
  parse(GetParam().script);
  EXPECT_EQ(statements(), GetParam().statements) << GetParam().script;
}

// Constants fold while parsing, from the left: 1 - 2 - x becomes the 64-bit wrapped -1 minus x,
// but x - 1 - 2 keeps both steps because its left side is not constant. Number suffixes give 10 +
// 511 + 255 = 776, which is 0x308. Some forms print alike: BLOCK as ALIGN, PROVIDE_HIDDEN as
// PROVIDE, and HIDDEN as a plain assignment. DATA_SEGMENT_RELRO_END prints its operands swapped.
// For inputs, -l adds 0x1 to the flags and AS_NEEDED adds 0x80. A comma without blanks belongs to
// the name, so c.o,d.o is one file.
const script_case top_level_cases[] = {
    {"AssignmentsAndCompoundAssign", "a = 1; b = a + 2 * 3, c += 4;",
     "a = 0x1; b = (a + 0x6); c = (c + 0x4); "},
    {"ShiftAndOtherCompoundAssignments",
     "x <<= 2; y >>= 1; z -= 1; w *= 2; v /= 2; u &= 1; t |= 1;",
     "x = (x << 0x2); y = (y >> 0x1); z = (z - 0x1); w = (w * 0x2); v = (v / 0x2); "
     "u = (u & 0x1); t = (t | 0x1); "},
    {"HiddenAndProvide", "HIDDEN(h = 1); PROVIDE(p = 2); PROVIDE_HIDDEN(q = 3);",
     "h = 0x1; PROVIDE (p = 0x2); PROVIDE (q = 0x3); "},
    {"NestedConditionals", "a = b ? c : d ? e : f;", "a = b?c:d?e:f; "},
    {"ConstantPrefixFolds", "a = 1 - 2 - x;", "a = (0xffffffffffffffff - x); "},
    {"LeftAssociativeSubtraction", "a = x - 1 - 2;", "a = ((x - 0x1) - 0x2); "},
    {"OperatorPrecedence", "a = x + y * z << 1 == 2 & w | v && u || t;",
     "a = (((((((x + (y * z)) << 0x1) == 0x2) & w) | v) && u) || t); "},
    {"UnaryOperators", "a = -x + !y + ~z + +w;", "a = (((- (x) + ! (y)) + ~ (z)) + w); "},
    {"AlignBlockAndNext", "a = ALIGN(8) + ALIGN(x, 4) + BLOCK(2) + NEXT(4);",
     "a = (((ALIGN (0x8) + ALIGN (x, 0x4)) + ALIGN (0x2)) + NEXT (0x4)); "},
    {"MaxMinLog2ceilAbsolute", "a = MAX(x, 2) + MIN(1, y) + LOG2CEIL(x) + ABSOLUTE(x);",
     "a = (((MAX (x, 0x2) + MIN (0x1, y)) + LOG2CEIL (x)) + ABSOLUTE (x)); "},
    {"SectionFunctions",
     "a = DEFINED(s) + SIZEOF(.t) + ADDR(.t) + LOADADDR(.t) + ALIGNOF(.t) + SIZEOF_HEADERS;",
     "a = (((((DEFINED (s) + SIZEOF (.t)) + ADDR (.t)) + LOADADDR (.t)) + ALIGNOF (.t)) + "
     "SIZEOF_HEADERS); "},
    {"RegionFunctionsAndConstants", "a = ORIGIN(ram) + LENGTH(ram) + CONSTANT(MAXPAGESIZE);",
     "a = ((ORIGIN (ram) + LENGTH (ram)) + CONSTANT (MAXPAGESIZE)); "},
    {"DataSegmentFunctions",
     ". = DATA_SEGMENT_ALIGN(0x1000, 0x100); . = DATA_SEGMENT_RELRO_END(8, .); "
     ". = DATA_SEGMENT_END(.);",
     ". = DATA_SEGMENT_ALIGN (0x1000, 0x100); . = DATA_SEGMENT_RELRO_END (., 0x8); "
     ". = DATA_SEGMENT_END (.); "},
    {"SegmentStart", "a = SEGMENT_START(\"text-segment\", 0x400000);",
     "a = SEGMENT_START (\"text-segment\", 0x400000); "},
    {"Asserts", "a = ASSERT(x, \"m\"); ASSERT(y > 1, \"too small\")",
     "a = ASSERT (x, m); ASSERT ((y > 0x1), too small); "},
    {"NumberSuffixes", "a = 1010B + 777o + FFh;", "a = 0x308; "},
    {"TargetAndInsert", "TARGET(binary) INSERT AFTER .text INSERT BEFORE .data ;",
     "target binary; insert after .text; insert before .data; "},
    {"InputGroupAndAsNeeded", "INPUT(a.o , -lc b.o) GROUP(x.a AS_NEEDED(-lm y.so)) INPUT(c.o,d.o)",
     "input a.o 0x404; input -lc 0x405; input b.o 0x404; "
     "group{input x.a 0x404; input -lm 0x485; input y.so 0x484; }; input c.o,d.o 0x404; "},
    {"EmptyStatements", "a = 1 ;;; b = 2;", "a = 0x1; b = 0x2; "},
};
// The same test body is instantiated once for each table, so the first argument has to differ to
// keep the test names apart.
INSTANTIATE_TEST_SUITE_P(TopLevel, Scripts, testing::ValuesIn(top_level_cases), name_by_label());

// Alignments print as powers of two: ALIGN(16) is 4 and SUBALIGN(8) is 3. Program headers,
// excluded files and section flags print in reverse order of writing. A hexadecimal fill keeps its
// own width, so 0x102 gives the two bytes 0102, while decimal 258 gives four. Sort codes are 1 for
// name, 2 for alignment, 3 for name then alignment, 4 for the reverse, 5 for none and 6 for init
// priority; sorting twice by one key equals sorting once. Parentheses holding a number, as in
// (0x10), are an address and not a section type.
const script_case section_cases[] = {
    {"SimpleOutputSection", "SECTIONS { .text : { *(.text) } }", ".text {*(.text); }; "},
    {"AddressAlignRegionsPhdrsFill",
     "MEMORY { ram : o = 0, l = 1 rom : o = 0, l = 1 } SECTIONS { .text 0x1000 : ALIGN(16) "
     "SUBALIGN(4) { } > ram AT> rom :p1 :p2 = 0x9090 .u : AT(0x2000) { } }",
     ".text addr=0x1000 align=4 subalign=2 {} >ram AT>rom :p2 :p1 =9090; .u at=0x2000 {}; "},
    {"SectionTypes",
     "SECTIONS { .bss (NOLOAD) : { } .x (COPY) : { } .y (INFO) : {} .z () : {} .w (0x10) : {} }",
     ".bss type=2 {}; .x type=3 {}; .y type=3 {}; .z {}; .w addr=0x10 {}; "},
    {"AddressExpressionsBindAndBlock",
     "SECTIONS { .a (1 + 2) + x (DSECT) : { } .b BIND(0x10) BLOCK(4) : {} .c BIND(8) (NOLOAD) : {} "
     "}",
     ".a addr=(0x3 + x) type=3 {}; .b addr=0x10 {}; .c addr=0x8 type=2 {}; "},
    {"AddressWithoutParentheses", "SECTIONS { .text foo+1 : { } }", ".text addr=foo+1 {}; "},
    {"Constraints",
     "SECTIONS { .r : ONLY_IF_RO { } .w : ONLY_IF_RW { } .s : SUBALIGN(8) SPECIAL { } }",
     ".r constraint=380 {}; .w constraint=381 {}; .s subalign=3 constraint=382 {}; "},
    {"AlignWithInput", "SECTIONS { .d : ALIGN_WITH_INPUT { } }", ".d align_with_input {}; "},
    {"AssignmentsAndData",
     "SECTIONS { .data : { x = .; . += 4; LONG(1) QUAD(x) SQUAD(2) SHORT(3) BYTE(4) } }",
     ".data {x = .; . = (. + 0x4); data284(0x1); data282(x); data283(0x2); data285(0x3); "
     "data286(0x4); }; "},
    {"FillObjectSymbolsConstructors",
     "SECTIONS { .d : { FILL(0x102) FILL(258) ; CREATE_OBJECT_SYMBOLS CONSTRUCTORS } }",
     ".d {fill(0102); fill(00000102); object_symbols; constructors; }; "},
    {"InputStatementsAndKeep",
     "SECTIONS { .t : { *(.text .text.*) KEEP(*(.init)) crt0.o(.x) foo.o } }",
     ".t {*(.text .text.*); KEEP *(.init); crt0.o(.x); foo.o; }; "},
    {"FileSortingAndExcludeFile",
     "SECTIONS { .t : { SORT(*)(.a) SORT_NONE(b*)(.b) EXCLUDE_FILE(x.o y.o) *(.c) } }",
     ".t {*/1(.a); b*(.b); EXCLUDE(y.o x.o)*(.c); }; "},
    {"SectionSorting",
     "SECTIONS { .t : { *(SORT(.a) SORT_BY_ALIGNMENT(.b) SORT_NONE(.c) SORT_BY_INIT_PRIORITY(.d)) "
     "} }",
     ".t {*(.a/1 .b/2 .c/5 .d/6); }; "},
    {"NestedSorting",
     "SECTIONS { .t : { *(SORT_BY_NAME(SORT_BY_ALIGNMENT(.a)) SORT_BY_NAME(SORT_BY_NAME(.b)) "
     "SORT_BY_ALIGNMENT(SORT_BY_NAME(.c)) SORT_BY_ALIGNMENT(SORT_BY_ALIGNMENT(.d))) } }",
     ".t {*(.a/3 .b/1 .c/4 .d/2); }; "},
    {"ExcludeFileInsideAndBracketList",
     "SECTIONS { .t : { *(EXCLUDE_FILE(*crt*.o) .text) [ .x .y ] } }",
     ".t {*(EXCLUDE(*crt*.o).text); *(.x .y); }; "},
    {"InputSectionFlags",
     "SECTIONS { .t : { INPUT_SECTION_FLAGS(SHF_ALLOC & !SHF_WRITE) *(.text) "
     "INPUT_SECTION_FLAGS(SHF_X) f.o INPUT_SECTION_FLAGS(SHF_Y) [ .z ] } }",
     ".t {flags(!SHF_WRITE&SHF_ALLOC)*(.text); flags(SHF_X)f.o; flags(SHF_Y)*(.z); }; "},
    {"FillAfterSectionAndComma", "SECTIONS { .t : { *(.a) } .u : { *(.b) } = 0x1, .v : { } }",
     ".t {*(.a); }; .u {*(.b); } =01; .v {}; "},
    {"SortedConstructors", "SECTIONS { .ctors : { SORT(CONSTRUCTORS) } }",
     ".ctors {constructors; }; "},
    {"StatementsOutsideSections", "SECTIONS { ENTRY(go) a = 1; ASSERT(1, \"m\") PROVIDE(z = 2); }",
     "a = 0x1; ASSERT (0x1, m); PROVIDE (z = 0x2); "},
    {"AssertInsideSection", "SECTIONS { .t : { ASSERT(1, \"m\"); } }", ".t {ASSERT (0x1, m); }; "},
    {"GroupWithAddress", "SECTIONS { GROUP 0x100 : { .a : { } .b : { } } }",
     ". = 0x100; .a {}; .b {}; "},
    {"GroupWithoutAddress", "SECTIONS { GROUP : { .a : { } } }", ".a {}; "},
    {"RepeatedSectionIsOne", "SECTIONS { .text : { } .text : { } }", ".text {}; "},
};
INSTANTIATE_TEST_SUITE_P(Sections, Scripts, testing::ValuesIn(section_cases), name_by_label());

// The first member gets the address and load address from the OVERLAY line; the next starts at
// ADDR of the first and has type 1. The region after the closing brace applies to both, while the
// program header and fill stay with the member they follow. Symbol names leave out the dots, so
// .ov.1 gives __load_start_ov1. After the last member the location counter moves to the start of
// the overlay plus the largest member size.
const script_case overlay_cases[] = {
    {"OverlayWithLoadAddressRegionPhdrAndFill",
     "MEMORY { ram : o = 0, l = 1 } SECTIONS { OVERLAY 0x1000 : AT(0x4000) { .ov.1 { *(.a) } "
     ".ov2 { *(.b) } :p =0x11 } >ram }",
     ".ov.1 addr=0x1000 at=0x4000 {*(.a); } >ram; PROVIDE (__load_start_ov1 = LOADADDR (.ov.1)); "
     "PROVIDE (__load_stop_ov1 = (LOADADDR (.ov.1) + SIZEOF (.ov.1))); "
     ".ov2 addr=ADDR (.ov.1) type=1 {*(.b); } >ram :p =11 then . = (ADDR (.ov.1) + MAX (SIZEOF "
     "(.ov.1), SIZEOF (.ov2))); "
     "PROVIDE (__load_start_ov2 = LOADADDR (.ov2)); "
     "PROVIDE (__load_stop_ov2 = (LOADADDR (.ov2) + SIZEOF (.ov2))); "},
};
INSTANTIATE_TEST_SUITE_P(Overlay, Scripts, testing::ValuesIn(overlay_cases), name_by_label());

TEST_F(GrammarTest, OverlayRegionsAndCrossReferences) {
  parse(
      "MEMORY { ram : o = 0, l = 1M } SECTIONS { OVERLAY : NOCROSSREFS { .a { } .b { } } > ram }");
  // A constraint of 0 accepts a section with or without one, and false as the last argument means
  // a missing section gives null and is not created.
  out_sect_stmt* a = lang_find_out_sect_stmt(".a", 0, false);
  out_sect_stmt* b = lang_find_out_sect_stmt(".b", 0, false);
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(a->region->name, "ram");
  EXPECT_STREQ(b->region->name, "ram");
  // The first member keeps the normal type, and later members are marked with 1.
  EXPECT_EQ(a->sectype, 0);
  EXPECT_EQ(b->sectype, 1);
  ASSERT_NE(nocrossref_list, nullptr);
  // The members are entered in script order, under the one list that NOCROSSREFS made.
  EXPECT_STREQ(nocrossref_list->names->name, ".a");
  EXPECT_STREQ(nocrossref_list->names->next->name, ".b");
  EXPECT_EQ(link_ctx.notice_all, 1u);
}

// The size of a long overlay is a MAX over every member's SIZEOF, in member
// order; built as one chain it would make evaluation recurse once per member.
TEST_F(GrammarTest, LongOverlaySizeTreeStaysShallow) {
  // Large enough that one level of recursion for each member would be a real danger to the stack.
  constexpr int members = 100000;
  std::string script = "SECTIONS { OVERLAY 0x1000 : {";
  for (int i = 0; i < members; ++i) script += " .s" + std::to_string(i) + " { }";
  script += " } }";
  parse(script.c_str());
  // The assignment that moves the location counter past the overlay hangs on the last member, so
  // that is the one to look up.
  out_sect_stmt* last = lang_find_out_sect_stmt((".s" + std::to_string(members - 1)).c_str(), 0,
                                                false);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->update_dot_tree, nullptr);
  // The assigned value is ADDR of the first member plus the MAX tree, so the tree to measure is
  // the right operand of the sum.
  const expr_node* sum = last->update_dot_tree->assign.src;
  ASSERT_EQ(sum->code, '+');
  // Walk the MAX tree without recursing, leaves left to right.
  std::vector<std::pair<const expr_node*, int>> pending = {{sum->binary.rhs, 1}};
  int deepest = 0;
  int next_member = 0;
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (node->expr_class == XC_BINARY) {
      ASSERT_EQ(node->code, MAX_K);
      // The right operand is pushed first so that the left one is popped first, which visits the
      // leaves in member order.
      pending.push_back({node->binary.rhs, depth + 1});
      pending.push_back({node->binary.lhs, depth + 1});
      continue;
    }
    ASSERT_EQ(node->code, SIZEOF);
    // Counting on from .s0 proves that no member is missing, repeated or out of order.
    ASSERT_EQ(node->name.name, ".s" + std::to_string(next_member++));
  }
  EXPECT_EQ(next_member, members);
  // A balanced tree over 100000 leaves needs about 18 levels, since 2 to the 17th is 131072. The
  // limit of 40 leaves room for another way of pairing but still rejects a chain.
  EXPECT_LE(deepest, 40);
}

TEST_F(GrammarTest, MemoryRegions) {
  testing::internal::CaptureStderr();
  // Covers the long and short spellings of origin and length, and the blank before the comma in
  // REGION_ALIAS, without which "data," would be read as part of the name.
  parse("MEMORY {\n ram (rwx) : ORIGIN = 0x1000, LENGTH = 64K\n rom (!w a) : org = 0, len = 4\n"
        " x : o = 1, l = 2 }\nREGION_ALIAS(data , ram)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  mem_region* ram = lang_lookup_region("ram", false);
  ASSERT_NE(ram, nullptr);
  EXPECT_EQ(ram->flags, sf_read_only | sf_data | sf_code);
  EXPECT_EQ(tree_text(ram->origin_tree), "0x1000");
  // The K suffix multiplies by 1024, so 64K is 0x10000.
  EXPECT_EQ(tree_text(ram->length_tree), "0x10000");
  mem_region* rom = lang_lookup_region("rom", false);
  // The exclamation mark reaches only to the end of its word: in (!w a) the w is excluded and the
  // a is still a required flag.
  EXPECT_EQ(rom->not_flags, sf_data);
  EXPECT_EQ(rom->flags, sf_alloc);
  // An alias is a second name for the same region object, not a copy.
  EXPECT_EQ(lang_lookup_region("data", false), ram);
}

TEST_F(GrammarTest, ProgramHeaders) {
  testing::internal::CaptureStderr();
  parse("PHDRS {\n hdr PT_PHDR PHDRS ;\n text PT_LOAD FILEHDR PHDRS FLAGS(5) FLAGS(7) AT(0x10);\n"
        " dyn PT_DYNAMIC;\n odd PT_ODD;\n num 0x70000000 BOGUS;\n}");
  // Neither mistake stops the parser. Both are reported with their own line, and the entries are
  // still added to the list, as the checks below show.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek:t.ld:5: unknown phdr type `PT_ODD' (try integer literal)\n"
            "zek:t.ld:6: PHDRS syntax error at `BOGUS'\n");
  EXPECT_FALSE(link_opts.make_executable);
  const phdr_entry* p = phdr_list;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "hdr");
  // The expected types are the ELF values: PT_PHDR is 6, PT_LOAD is 1 and PT_DYNAMIC is 2.
  EXPECT_EQ(p->type, 6u);
  EXPECT_EQ(p->phdrs, 1);
  p = p->next;
  EXPECT_EQ(p->type, 1u);
  EXPECT_EQ(p->filehdr, 1);
  // When FLAGS is given twice the first one counts, so the 7 is ignored.
  EXPECT_EQ(tree_text(p->flags_tree), "0x5");
  EXPECT_EQ(tree_text(p->at_tree), "0x10");
  p = p->next;
  EXPECT_EQ(p->type, 2u);
  p = p->next;
  EXPECT_STREQ(p->name, "odd");
  // An unknown type name leaves the type at 0, while a number is taken as it is.
  EXPECT_EQ(p->type, 0u);
  EXPECT_EQ(p->next->type, 0x70000000u);
}

TEST_F(GrammarTest, SettingsCommands) {
  // With three names in OUTPUT_FORMAT, this value selects the second, "big", over the default in
  // first place.
  link_opts.endian_request = 1;
  parse("OUTPUT_FORMAT(\"d\", \"big\", \"little\") OUTPUT(out.x) ENTRY(_go) "
        "FORCE_COMMON_ALLOCATION FORCE_GROUP_ALLOCATION INHIBIT_COMMON_ALLOCATION "
        "EXTERN(u1 u2, u3) NOCROSSREFS(.a, .b .c) NOCROSSREFS_TO(.x .y) ZEK_FEATURE(SANE_EXPR) "
        "STARTUP(crt0.o) FLOAT MAP(x)");
  EXPECT_STREQ(output_target_name, "big");
  EXPECT_STREQ(link_opts.output_file_name, "out.x");
  // ENTRY fills the head node of the undefined-name list itself; names from EXTERN are linked
  // behind it.
  EXPECT_STREQ(undef_name_list.name, "_go");
  EXPECT_TRUE(link_opts.force_common_alloc);
  EXPECT_TRUE(link_opts.force_group_alloc);
  EXPECT_EQ(link_ctx.no_define_common, 1u);
  std::string undefs;
  // Each new name is put in directly after the head, so u1, u2, u3 come back in reverse.
  for (const undef_name_node* n = undef_name_list.next; n; n = n->next) undefs += n->name;
  EXPECT_EQ(undefs, "u3u2u1");
  ASSERT_NE(nocrossref_list, nullptr);
  // New lists go to the front, so NOCROSSREFS_TO, which comes last in the script, is the head, and
  // NOCROSSREFS with its three names follows.
  EXPECT_EQ(nocrossref_list->only_first, 1);
  EXPECT_STREQ(nocrossref_list->next->names->next->next->name, ".c");
  EXPECT_TRUE(sane_expr);
  EXPECT_STREQ(startup_stmt->file_name, "crt0.o");
  EXPECT_EQ(float_setting, 1);
  // This is a global that changes how later expressions are read, so it is put back for the tests
  // that follow.
  sane_expr = false;
}

TEST_F(GrammarTest, ArchitectureSearchDirAndLibraries) {
  // Selected before parsing so that the architecture names are resolved for a MIPS emulation.
  emu_select_by_name("elf32elmip");
  testing::internal::CaptureStdout();
  parse("OUTPUT_ARCH(mips) SEARCH_DIR(/opt/lib) HLL(a b) HLL() SYSLIB(c, d) SYSLIB()");
  // HLL and SYSLIB are accepted but have no effect beyond a message, which goes to standard output
  // with the script name and line. An empty list is accepted too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "t.ld:1 HLL ignored\nt.ld:1 HLL ignored\nt.ld:1 HLL ignored\n"
            "t.ld:1 SYSLIB ignored\nt.ld:1 SYSLIB ignored\n");
  EXPECT_EQ(output_arch, 7u);
  ASSERT_NE(library_dirs.head, nullptr);
  // Other directories may already be in the list. A script directory is appended, so the one to
  // check is the last, and it is not marked as coming from the command line.
  lib_dir_node* last = library_dirs.head;
  while (last->next != nullptr) last = last->next;
  EXPECT_STREQ(last->name, "/opt/lib");
  EXPECT_FALSE(last->from_cmdline);
  // The exit happens in a child process, so the settings made above stay as they were in this one.
  EXPECT_EXIT(parse("OUTPUT_ARCH(vax)"), testing::ExitedWithCode(1),
              testing::Eq(std::string("zek: cannot represent machine `vax'\n")));
}

TEST_F(GrammarTest, OutputSectionTable) {
  parse("SECTIONS { .eh_frame : ONLY_IF_RO { } .eh_frame : ONLY_IF_RW { } .t 0x10 : { } "
        ".t 0x20 : { } }");
  out_sect_stmt* ro = lang_find_out_sect_stmt(".eh_frame", tok::ONLY_IF_RO, false);
  out_sect_stmt* rw = lang_find_out_sect_stmt(".eh_frame", tok::ONLY_IF_RW, false);
  ASSERT_TRUE(ro && rw);
  EXPECT_NE(ro, rw);
  // Without a constraint the lookup returns the section created first. Once that one is marked as
  // rejected, the next of the same name is found in its place.
  EXPECT_EQ(lang_find_out_sect_stmt(".eh_frame", 0, false), ro);
  ro->constraint = constraint_rejected;
  EXPECT_EQ(lang_find_out_sect_stmt(".eh_frame", 0, false), rw);
  EXPECT_EQ(ro->name, rw->name);
  out_sect_stmt* t = lang_find_out_sect_stmt(".t", 0, false);
  // The second .t line reuses the statement, and the address given first stays.
  EXPECT_EQ(tree_text(t->addr_tree), "0x10");
  // With SPECIAL and creation allowed, each call makes a new section even though one of that name
  // and constraint exists.
  out_sect_stmt* s1 = lang_find_out_sect_stmt(".t", tok::SPECIAL, true);
  out_sect_stmt* s2 = lang_find_out_sect_stmt(".t", tok::SPECIAL, true);
  EXPECT_NE(s1, t);
  EXPECT_NE(s1, s2);
  // A failed lookup without creation adds nothing, which the count below relies on.
  EXPECT_EQ(lang_find_out_sect_stmt(".none", 0, false), nullptr);
  // Creation order through both links, "*ABS*" first.
  std::vector<out_sect_stmt*> forward;
  for (out_sect_stmt* os = out_sect_list; os; os = os->next_out) forward.push_back(os);
  // One for *ABS*, two for .eh_frame, one for .t and two for the SPECIAL copies of it.
  ASSERT_EQ(forward.size(), 6u);
  EXPECT_EQ(forward[0], abs_out_stmt);
  EXPECT_EQ(abs_out_stmt->section, tav_abs_section);
  for (size_t i = 1; i < forward.size(); ++i) EXPECT_EQ(forward[i]->prev_out, forward[i - 1]);
  EXPECT_EQ(forward[0]->prev_out, nullptr);
  // The tail is the address of the last next_out link, which is where a new section gets attached;
  // it must move with each addition.
  EXPECT_EQ(out_sect_list_tail, &forward.back()->next_out);
}

TEST_F(GrammarTest, OutputFormatWithoutBlanksIsOneName) {
  // Unquoted and without blanks the commas belong to the name, so no choice by byte order takes
  // place.
  parse("OUTPUT_FORMAT(a,b,c)");
  EXPECT_STREQ(output_target_name, "a,b,c");
}

TEST_F(GrammarTest, KeepOnlyInsideKeep) {
  // The second pattern checks that the effect of KEEP ends at its closing parenthesis and does not
  // leak into the next statement.
  parse("SECTIONS { .t : { KEEP(*(.init)) *(.fini) } }");
  EXPECT_EQ(statements(), ".t {KEEP *(.init); *(.fini); }; ");
}

TEST_F(GrammarTest, Defsym) {
  // This mode reads the text as an expression from the start, so it splits without blanks, whereas
  // the same style in a script, as in x=1;, is one name and a syntax error.
  parse("sym=0x10+base-1", PARSE_DEFSYM, "--defsym");
  EXPECT_EQ(statements(), "sym = ((0x10 + base) - 0x1); ");
  // Statements outside any output section are collected under *ABS*, so the first one of the
  // script is directly behind its header.
  auto* a = stmt_as<assign_stmt>(abs_out_stmt->header.next);
  EXPECT_STREQ(a->assign_tree->file, "--defsym");
}

TEST_F(GrammarTest, IncludeNestsAndReturns) {
  char path[] = "/tmp/zekgramXXXXXX";
  // Creates the file under a unique name, so parallel runs do not share it. The stream made from
  // the descriptor owns it, and fclose closes both.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs("b = 2;\n*(.x)\n", f);
  std::fclose(f);
  // The file is included inside an open output section. Its statements must land in .t, and the
  // parser must then carry on with the closing braces and c = 3 in the outer text.
  std::string script = std::string("a = 1;\nSECTIONS { .t : { INCLUDE ") + path + " } }\nc = 3;";
  parse(script.c_str());
  EXPECT_EQ(statements(), "a = 0x1; .t {b = 0x2; *(.x); }; c = 0x3; ");
  std::remove(path);
}

// Forms the emulation's built-in scripts use.
TEST_F(GrammarTest, BuiltInScriptForms) {
  // The pieces tested one by one above appear together here, in the layout of a real default
  // script: comments, several statements on a line, and symbols provided both between and inside
  // sections.
  parse(R"(/* Default linker script, for normal executables */
OUTPUT_FORMAT("elf32-littlemips", "elf32-bigmips", "elf32-littlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SEARCH_DIR("/c/mipsel-unknown-elf/mipsel-unknown-elf/lib");
SECTIONS
{
  PROVIDE (__executable_start = SEGMENT_START("text-segment", 0x0400000)); . = SEGMENT_START("text-segment", 0x0400000);
  .interp         : { *(.interp) }
  .rel.iplt       :
    {
      PROVIDE_HIDDEN (__rel_iplt_start = .);
      *(.rel.iplt)
      PROVIDE_HIDDEN (__rel_iplt_end = .);
    }
  .init           :
  {
    KEEP (*(SORT_NONE(.init)))
  }
  .text           :
  {
    _ftext = . ;
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text .stub .text.* .kiv.linkonce.t.*)
  }
  PROVIDE (etext = .);
  .eh_frame       : ONLY_IF_RO { KEEP (*(.eh_frame)) *(.eh_frame.*) }
  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));
  .init_array    :
  {
    PROVIDE_HIDDEN (__init_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP (*(.init_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .ctors))
  }
  .ctors          : { KEEP (*crtbegin.o(.ctors)) KEEP (*(SORT(.ctors.*))) }
  . = DATA_SEGMENT_RELRO_END (0, .);
  .data           : { _fdata = . ; *(.data .data.* .kiv.linkonce.d.*) SORT(CONSTRUCTORS) }
  . = .;
  HIDDEN (_gp = ALIGN (16) + 0x7ff0);
  .bss            :
  {
   *(.dynbss)
   *(COMMON)
   . = ALIGN(. != 0 ? 32 / 8 : 1);
  }
  . = ALIGN(32 / 8);
  . = SEGMENT_START("ldata-segment", .);
  PROVIDE (end = .);
  . = DATA_SEGMENT_END (.);
  .stab          0 : { *(.stab) }
  .debug_line     0 : { *(.debug_line .debug_line.* .debug_line_end ) }
  .mdebug.abi32 0 : { KEEP(*(.mdebug.abi32)) }
  /DISCARD/ : { *(.note.KIV-stack) *(.kiv_debuglink) *(.kiv.lto_*) }
}
)");
  // No byte order was requested, so the first of the three names is taken.
  EXPECT_STREQ(output_target_name, "elf32-littlemips");
  EXPECT_STREQ(undef_name_list.name, "_start");
  // Sorting of constructors is kept in a global flag because the printed statement looks the same
  // with and without SORT.
  EXPECT_EQ(constructors_sorted, 1);
  // Some folding is visible here: 32 / 8 becomes 0x4, even as a branch of the conditional whose
  // test on the location counter has to stay. Excluded files print in reverse, and EXCLUDE_FILE
  // covers .ctors but not the .init_array before it.
  EXPECT_EQ(statements(),
            "PROVIDE (__executable_start = SEGMENT_START (\"text-segment\", 0x400000)); "
            ". = SEGMENT_START (\"text-segment\", 0x400000); "
            ".interp {*(.interp); }; "
            ".rel.iplt {PROVIDE (__rel_iplt_start = .); *(.rel.iplt); "
            "PROVIDE (__rel_iplt_end = .); }; "
            ".init {KEEP *(.init/5); }; "
            ".text {_ftext = .; *(.text.unlikely .text.*_unlikely .text.unlikely.*); "
            "*(.text .stub .text.* .kiv.linkonce.t.*); }; "
            "PROVIDE (etext = .); "
            ".eh_frame constraint=380 {KEEP *(.eh_frame); *(.eh_frame.*); }; "
            ". = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE)); "
            ".init_array {PROVIDE (__init_array_start = .); KEEP *(.init_array.*/6 .ctors.*/6); "
            "KEEP *(.init_array EXCLUDE(*crtend?.o *crtend.o *crtbegin?.o *crtbegin.o).ctors); }; "
            ".ctors {KEEP *crtbegin.o(.ctors); KEEP *(.ctors.*/1); }; "
            ". = DATA_SEGMENT_RELRO_END (., 0x0); "
            ".data {_fdata = .; *(.data .data.* .kiv.linkonce.d.*); constructors; }; "
            ". = .; _gp = (ALIGN (0x10) + 0x7ff0); "
            ".bss {*(.dynbss); *(COMMON); . = ALIGN ((. != 0x0)?0x4:0x1); }; "
            ". = ALIGN (0x4); . = SEGMENT_START (\"ldata-segment\", .); PROVIDE (end = .); "
            ". = DATA_SEGMENT_END (.); "
            ".stab addr=0x0 {*(.stab); }; "
            ".debug_line addr=0x0 {*(.debug_line .debug_line.* .debug_line_end); }; "
            ".mdebug.abi32 addr=0x0 {KEEP *(.mdebug.abi32); }; "
            "/DISCARD/ {*(.note.KIV-stack); *(.kiv_debuglink); *(.kiv.lto_*); }; ");
}

TEST_F(GrammarTest, LinesOfNodes) {
  parse("a =\n\n 1 +\n x;");
  auto* a = stmt_as<assign_stmt>(abs_out_stmt->header.next);
  EXPECT_EQ(a->assign_tree->line, 3);
  EXPECT_STREQ(a->assign_tree->file, "t.ld");
}

// The message is the complete standard error output with its newline, so an extra warning makes
// the case fail too.
struct error_case {
  const char* label;
  const char* script;
  const char* message;
};

class ScriptErrors : public GrammarTest, public testing::WithParamInterface<error_case> {};

TEST_P(ScriptErrors, Message) {
  // Parsing runs in a child process because an error ends the program; the parent compares the
  // exit code and the output.
  EXPECT_EXIT(parse(GetParam().script), testing::ExitedWithCode(1),
              testing::Eq(std::string(GetParam().message)))
      << GetParam().script;
}

const error_case error_cases[] = {
    {"AssignmentWithoutBlanksIsOneName", "x=1;", "zek:t.ld:1: syntax error\n"},
    {"StrayBrace", "a = 1 }", "zek:t.ld:1: syntax error\n"},
    {"UnclosedParenthesis", "a = (1;", "zek:t.ld:1: syntax error\n"},
    {"UnclosedSectionsOnItsLine", "\n\nSECTIONS { .t : { } ;", "zek:t.ld:3: syntax error\n"},
    {"AssertWithoutSemicolonInSection", "SECTIONS {\n .t : { ASSERT(1, \"m\") }\n}",
     "zek:t.ld:2: syntax error\n"},
    {"AssertInSectionsOutsideAnOutputSection", "SECTIONS { ASSERT(1, \"m\"); }",
     "zek:t.ld:1: syntax error\n"},
    {"EmptyInputName", "INPUT(a.o , )", "zek:t.ld:1: syntax error\n"},
    {"TrailingCommaInExtern", "EXTERN(a,)", "zek:t.ld:1: syntax error\n"},
    {"DivisionByZero", "a = 1 / 0;", "zek:t.ld:1 / by zero\n"},
    {"ModuloByZero", "a = 1 % (2 - 2);", "zek:t.ld:1 % by zero\n"},
    {"NonconstantFill", "SECTIONS { .t : { FILL(x) } }",
     "zek:t.ld:1: nonconstant expression for fill value\n"},
    {"NonconstantAlignment", "SECTIONS { .t : ALIGN(x) { } }",
     "zek:t.ld:1: nonconstant expression for section alignment\n"},
    {"AlignWithInputAndExplicitAlign", "SECTIONS { .t : ALIGN(4) ALIGN_WITH_INPUT { } }",
     "zek:t.ld:1: error: align with input and explicit align specified\n"},
    {"TwoStartupFiles", "STARTUP(a) STARTUP(b)", "zek: multiple STARTUP files\n"},
    {"InvalidRegionFlag", "MEMORY { r (q) : o = 0, l = 1 }",
     "zek: invalid character %c (113) in flags\n"},
    {"AliasOfMissingRegion", "REGION_ALIAS(a , nowhere)",
     "zek:t.ld:1: error: memory region `nowhere' for alias `a' does not exist\n"},
    {"UnknownConstantInFill", "SECTIONS { .t : { FILL(CONSTANT(PAGE)) } }",
     "zek:t.ld:1: unknown constant `PAGE' referenced in expression\n"},
    {"RegionAliasWithoutBlanks", "REGION_ALIAS(a,b)", "zek:t.ld:1: syntax error\n"},
    // The token after a region's length or a section's fill is scanned as
    // an expression, where abd is a number.
    {"NumberAfterRegionLength", "MEMORY { a : o = 0, l = 1 abd : o = 0, l = 1 }",
     "zek:t.ld:1: syntax error\n"},
    {"NumberAfterSectionFill", "SECTIONS { .a : { } =0 abd : { } }", "zek:t.ld:1: syntax error\n"},
    {"NumberAfterRegionThenDoubleAssign", "MEMORY { a : o = 0, l = 1 abe : o = 0, l = 1 } x = = 1;",
     "zek:t.ld:1: syntax error\n"},

    {"TrailingCommaInSectionList", "SECTIONS { .t : { *(.a , ) } }", "zek:t.ld:1: syntax error\n"},
    {"StrayNameAfterSections", "SECTIONS { .t : { } } x ;", "zek:t.ld:1: syntax error\n"},
};
INSTANTIATE_TEST_SUITE_P(Grammar, ScriptErrors, testing::ValuesIn(error_cases), name_by_label());

TEST_F(GrammarTest, DeepNestingIsAnError) {
  // Far deeper than the parser allows. It has to stop with an error of its own and not run out of
  // stack.
  std::string deep = "a = " + std::string(100000, '(') + "1;";
  EXPECT_EXIT(parse(deep.c_str()), testing::ExitedWithCode(1),
              testing::Eq(std::string("zek:t.ld:1: memory exhausted\n")));
  // 1999 levels must still be accepted, so the nesting limit may not be lowered below that. The
  // parentheses leave no trace in the tree, and the result is just the constant.
  std::string fine = "a = " + std::string(1999, '(') + "1" + std::string(1999, ')') + ";";
  parse(fine.c_str());
  EXPECT_EQ(statements(), "a = 0x1; ");
}

// A chain of operators nests the tree as deeply as parentheses do; a chain
// of constants folds away.
TEST_F(GrammarTest, LongOperatorChains) {
  std::string chain = "a = x";
  // Subtraction and addition group from the left, so each further operand adds one level to the
  // tree; 3000 are enough to reach the limit.
  for (int i = 0; i < 3000; ++i) chain += " + x";
  chain += ";";
  EXPECT_EXIT(parse(chain.c_str()), testing::ExitedWithCode(1),
              testing::Eq(std::string("zek:t.ld:1: memory exhausted\n")));
  // 1 plus 3000 ones is 3001, or 0xbb9. Each step folds to a single constant, so the depth does
  // not grow, and the assignment to b shows that normal trees can still be built afterwards.
  std::string constants = "a = 1";
  for (int i = 0; i < 3000; ++i) constants += " + 1";
  constants += "; b = x + x * x - x;";
  parse(constants.c_str());
  EXPECT_EQ(statements(), "a = 0xbb9; b = ((x + (x * x)) - x); ");
}

TEST_F(GrammarTest, ProbedFilesSayTheyAreTreatedAsScripts) {
  // Set before the child process starts, so that the parser there takes the file for an input
  // whose format was not recognised. The notice then comes before the syntax error, and both use
  // the name passed to parse.
  script_probe_active = true;
  EXPECT_EXIT(parse("a = = 1;", PARSE_SCRIPT, "in.o"), testing::ExitedWithCode(1),
              testing::Eq(std::string("zek:in.o: file format not recognized; treating as linker "
                                      "script\nzek:in.o:1: syntax error\n")));
  // The flag is global, so it is cleared here to keep the notice out of other tests' errors.
  script_probe_active = false;
}

}  // namespace
