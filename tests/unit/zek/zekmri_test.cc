/*
 * Feeds small MRI-style linker scripts to the parser and checks what they leave behind: the
 * statement list rendered as text, a few link options, or the message of a fatal error. The
 * commands collect sections, order, aliases and alignments in global lists, and mri_finish turns
 * these into statements once per script, with mri_done marking that it has run. Because that state
 * is global, the fixture clears it before each test.
 */
#include "zek/zekmri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/case_name.h"
#include "tests/unit/zek/script_fixture.h"

namespace {

class MriTest : public ScriptFixture {
 protected:
  // mri_done must be false again, or mri_finish would return without producing statements for this
  // test's script. The lists are only dropped, not freed.
  void SetUp() override {
    ScriptFixture::SetUp();
    mri_sect_list = mri_abs_list = mri_order_list = nullptr;
    mri_alias_list = mri_align_list = mri_alignmod_list = nullptr;
    mri_base_tree = nullptr;
    mri_done = false;
  }

  static void parse_mri(const char* text) { parse(text, PARSE_MRI_SCRIPT, "m.mri"); }
};

struct mri_case {
  const char* label;
  const char* script;
  const char* statements;
};

class MriScripts : public MriTest, public testing::WithParamInterface<mri_case> {};

TEST_P(MriScripts, Statements) {
  parse_mri(GetParam().script);
  EXPECT_EQ(statements(), GetParam().statements) << GetParam().script;
  EXPECT_TRUE(mri_done);
}

// AlignAndAlignmod gives byte counts but the statements hold powers of two: 16 becomes 4 and 4
// becomes 2. A trailing h marks hex, so 1000h is 0x1000. A section named only in ORDER gets
// addr=., while one named only in ALIAS, as .other is, yields nothing. The repeated SECT .text 2
// replaces address 1 and moves the section behind .data.
const mri_case mri_cases[] = {
    {"SectAlone", "SECT .text 0x1000\n", ".text addr=0x1000 {*(.text); }; "},
    {"LowerCaseSectWithEqualsAndHexSuffix", "sect .text = 1000h\n",
     ".text addr=0x1000 {*(.text); }; "},
    // ORDER decides the order; a section without SECT follows dot.
    {"OrderBeforeSect", "ORDER .data .text\nSECT .text, 0x100\n",
     ".data addr=. {*(.data); }; .text addr=0x100 {*(.text); }; "},
    {"OrderRepeatedMovesToTheEnd", "ORDER .a, .b\nORDER .a\n",
     ".b addr=. {*(.b); }; .a addr=. {*(.a); }; "},
    // Sections missing from ABSOLUTE are not loaded.
    {"AbsoluteLeavesOthersUnloaded", "ABSOLUTE .text\nSECT .text 0x100\nSECT .bss 0x200\n",
     ".text addr=0x100 {*(.text); }; .bss addr=0x200 type=2 {*(.bss); }; "},
    {"AbsoluteAloneGivesTheOrder", "ABSOLUTE .a, .b\n",
     ".a addr=. {*(.a); }; .b addr=. {*(.b); }; "},
    // BASE places the first section only, and LOAD clears it.
    {"BasePlacesTheFirstSectionOnly", "BASE 0x8000\nORDER .x\nSECT .text 0x10\nSECT .data 0x20\n",
     ".x addr=0x8000 {*(.x); }; .text addr=0x10 {*(.text); }; .data addr=0x20 {*(.data); }; "},
    {"LoadClearsBase", "BASE 0x8000\nLOAD a.o\nSECT .text 0x10\n",
     "input a.o 0x400; .text addr=0x10 {*(.text); }; "},
    {"LoadSeveralFiles", "LOAD a.o, b.o\n", "input a.o 0x400; input b.o 0x400; "},
    {"AliasesByNameAndNumber",
     "SECT .text 0\nALIAS .text, .code\nALIAS .text, 3\nALIAS .other, .x\n",
     ".text addr=0x0 {*(.text); *(.code); *(3); }; "},
    {"RepeatedSectReplacesAndMoves", "SECT .text 1\nSECT .data 3\nSECT .text 2\n",
     ".data addr=0x3 {*(.data); }; .text addr=0x2 {*(.text); }; "},
    {"AlignAndAlignmod", "sect .text 0x10\nalign .text = 16\nALIGNMOD .text , 4\n",
     ".text addr=0x10 align=4 subalign=2 {*(.text); }; "},
    {"PublicForms", "PUBLIC foo = 0x10\npublic bar, 2\nPUBLIC baz 3 + 4\nSECT .t 0\n",
     "foo = 0x10; bar = 0x2; baz = 0x7; .t addr=0x0 {*(.t); }; "},
    {"CommentsAndCommandsWithoutEffect",
     "* a comment\n# another\n; and a third\n\nCHIP 68000\nCHIP 1, 2\nCASE a, b\nCASE\n"
     "TRUNCATE 4\nEND\n",
     ""},
    {"EmptyScript", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Commands, MriScripts, testing::ValuesIn(mri_cases), name_by_label());

TEST_F(MriTest, SettingsAtOnce) {
  parse_mri("NAME out.s\nFORMAT S\nSTART go\nEXTERN u1, u2 u3\nLIST whatever follows\n");
  EXPECT_STREQ(link_opts.output_file_name, "out.s");
  EXPECT_STREQ(output_target_name, "srec");
  // START fills the head node of the list itself. The EXTERN names hang behind it, each put in
  // front of the one before, so u1, u2, u3 come out as u3u2u1.
  EXPECT_STREQ(undef_name_list.name, "go");
  std::string undefs;
  for (const undef_name_node* n = undef_name_list.next; n; n = n->next) undefs += n->name;
  EXPECT_EQ(undefs, "u3u2u1");
  EXPECT_STREQ(link_opts.map_file_name, "-");
}

// The names of EXTERN end with its line.
TEST_F(MriTest, ExternEndsWithTheLine) {
  parse_mri("EXTERN a\nLOAD b.o\n");
  ASSERT_NE(undef_name_list.next, nullptr);
  EXPECT_STREQ(undef_name_list.next->name, "a");
  EXPECT_EQ(undef_name_list.next->next, nullptr);
  EXPECT_EQ(statements(), "input b.o 0x400; ");
}

TEST_F(MriTest, FinishRunsOnce) {
  parse_mri("SECT .a 0\n");
  // The script has already been finished, so .b lands in the lists but the second mri_finish stops
  // at mri_done and makes no statement from it.
  mri_cmd_sect(".b", nullptr);
  mri_finish();
  EXPECT_EQ(statements(), ".a addr=0x0 {*(.a); }; ");
}

struct mri_error_case {
  const char* label;
  const char* script;
  const char* message;
};

class MriErrors : public MriTest, public testing::WithParamInterface<mri_error_case> {};

TEST_P(MriErrors, Fatal) {
  // The script runs in a child process, so the parse state it leaves cannot reach other tests.
  // EndsWith allows other output ahead of the message.
  EXPECT_EXIT(parse_mri(GetParam().script), testing::ExitedWithCode(1),
              testing::EndsWith(GetParam().message))
      << GetParam().script;
}

// The number after m.mri is where the scanner stood when the parser gave up. In "SECT .text" the
// newline is the wrong token and has already been counted, giving 2, while the 4 in "ALIGN .t 4"
// is met on the first line. Keywords match in upper or lower case but not mixed, so Load is
// unknown.
const mri_error_case mri_error_cases[] = {
    {"UnknownKeyword", "SECT .a 0\nFOO bar\n",
     "zek: unrecognised keyword in MRI style script 'FOO'\n"},
    {"MixedCaseKeyword", "Load a.o\n", "zek: unrecognised keyword in MRI style script 'Load'\n"},
    {"UnknownFormat", "FORMAT A\n", "zek: unknown format type A\n"},
    {"SectWithoutAddress", "SECT .text\n", "zek:m.mri:2: syntax error in MRI style script\n"},
    {"AlignWithoutSeparator", "ALIGN .t 4\n", "zek:m.mri:1: syntax error in MRI style script\n"},
    {"AliasWithoutComma", "ALIAS .t .x\n", "zek:m.mri:1: syntax error in MRI style script\n"},
    {"LoadWithTrailingComma", "LOAD a.o,\n", "zek:m.mri:2: syntax error in MRI style script\n"},
    {"NumberAlone", "12\n", "zek:m.mri:1: syntax error in MRI style script\n"},
    {"MissingLastNewline", "SECT .t 0", ":0: syntax error in MRI style script\n"},
};
INSTANTIATE_TEST_SUITE_P(Commands, MriErrors, testing::ValuesIn(mri_error_cases), name_by_label());

}  // namespace
