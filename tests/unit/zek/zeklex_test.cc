/*
 * Checks the script scanner by feeding it text in a given mode and comparing the tokens that come
 * out. Most cases live in tables: scan pushes the text as a source, pushes the mode, reads tokens
 * until yylex returns 0, and turns them into one readable line with token_text. The remaining
 * tests drive yylex directly to look at state between tokens, such as the line number, the source
 * name and the current mode. Sources and modes are separate stacks: a source leaves when it is
 * read to its end, whereas a pushed mode has to be popped.
 */
#include "zek/zeklex.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/case_name.h"
#include "zek/zekctx.h"

using namespace tok;

namespace {

// Renders a token with its value, so a failing table case shows what was scanned. It reads
// token_value, which the next yylex call may overwrite, so it has to run before scanning on.
std::string token_text(int t) {
  switch (t) {
    case INT: {
      // The longest number in the tables, twenty digits of value plus eighteen kept hex digits and
      // the punctuation, comes to 44 characters and fits; snprintf would cut off anything longer.
      char buf[64];
      std::snprintf(buf, sizeof buf, "INT(%" PRIu64 "%s%s)", token_value.integer,
                    token_value.digits ? "," : "", token_value.digits ? token_value.digits : "");
      return buf;
    }
    case NAME: return std::string("NAME(") + token_value.name + ")";
    case LNAME: return std::string("LNAME(") + token_value.name + ")";
    case VERS_TAG: return std::string("TAG(") + token_value.name + ")";
    case VERS_IDENTIFIER: return std::string("ID(") + token_value.name + ")";
    case NEWLINE: return "NL";
    case END: return "END";
    case PLUSEQ: return "+=";
    case MINUSEQ: return "-=";
    case MULTEQ: return "*=";
    case DIVEQ: return "/=";
    case LSHIFTEQ: return "<<=";
    case RSHIFTEQ: return ">>=";
    case ANDEQ: return "&=";
    case OREQ: return "|=";
    case OROR: return "||";
    case ANDAND: return "&&";
    case EQ: return "==";
    case NE: return "!=";
    case LE: return "<=";
    case GE: return ">=";
    case LSHIFT: return "<<";
    case RSHIFT: return ">>";
    case SECTIONS: return "SECTIONS";
    case ADDR: return "ADDR";
    case LENGTH: return "LENGTH";
    case ORIGIN: return "ORIGIN";
    case SIZEOF_HEADERS: return "SIZEOF_HEADERS";
    case ABSOLUTE: return "ABSOLUTE";
    case ALIGN_K: return "ALIGN";
    case AS_NEEDED: return "AS_NEEDED";
    case LOAD: return "LOAD";
    case LIST: return "LIST";
    case ENDWORD: return "ENDWORD";
    case EXTERN: return "EXTERN";
    case GLOBAL: return "GLOBAL";
    case LOCAL: return "LOCAL";
    case SORT_BY_NAME: return "SORT_BY_NAME";
    case MAX_K: return "MAX";
    case INCLUDE: return "INCLUDE";
    case ASSERT_K: return "ASSERT";
    case VERSIONK: return "VERSION";
    default:
      // Single-character tokens are their own character code, so they lie below 256. A named token
      // missing from the switch shows as its number, which is how <300> gets into the tables.
      if (t > 0 && t < 256) return std::string("'") + static_cast<char>(t) + "'";
      return "<" + std::to_string(t) + ">";
  }
}

// Scan the whole text in one mode; tokens joined by blanks.
std::string scan(scan_mode mode, const char* text) {
  lex_push_string(text, "test", 1);
  lex_push_mode(mode);
  std::string out;
  // Reading until 0 also removes the pushed source, so just the mode is left to undo.
  for (int t = yylex(); t != 0; t = yylex()) {
    if (!out.empty()) out += ' ';
    out += token_text(t);
  }
  lex_pop_mode();
  return out;
}

// The label becomes part of the test's name, so it must be unique within its table and use
// characters that googletest accepts in names.
struct scan_case {
  const char* label;
  scan_mode mode;
  const char* text;
  const char* tokens;
};

class ScanTable : public testing::TestWithParam<scan_case> {};

TEST_P(ScanTable, Tokens) {
  const scan_case& c = GetParam();
  EXPECT_EQ(scan(c.mode, c.text), c.tokens) << c.text;
}

// Names in command mode are greedy and may hold operators, commas and digits, so x=1 without
// blanks is a single name while x = 1 is three tokens. A token that starts with a digit is read as
// a number first, which splits 10a into INT(10) and NAME(a). Keywords must match in full, so
// SECTIONS_END is a plain name.
const scan_case commands_cases[] = {
    {"KeywordThenBrace", SCAN_COMMANDS, "SECTIONS{", "SECTIONS '{'"},
    {"KeywordPrefixIsAName", SCAN_COMMANDS, "SECTIONS_END", "NAME(SECTIONS_END)"},
    {"AssignmentWithoutBlanksIsOneName", SCAN_COMMANDS, "x=1;", "NAME(x=1) ';'"},
    {"AssignmentWithBlanks", SCAN_COMMANDS, "x = 1;", "NAME(x) '=' INT(1) ';'"},
    {"PlusInsideAName", SCAN_COMMANDS, "foo+1", "NAME(foo+1)"},
    {"NumberThenName", SCAN_COMMANDS, "10a", "INT(10) NAME(a)"},
    {"LibraryName", SCAN_COMMANDS, "-lc", "LNAME(c)"},
    {"QuotedNamesAndEmptyName", SCAN_COMMANDS, "\"a b\" \"\"", "NAME(a b) NAME()"},
    {"CommentSpanningLines", SCAN_COMMANDS, "/* x\n */ y", "NAME(y)"},
    {"OriginAndLengthAbbreviations", SCAN_COMMANDS, "o org l len LENGTH",
     "ORIGIN ORIGIN LENGTH LENGTH LENGTH"},
    {"LowerCaseKeywordsButNotMixedCase", SCAN_COMMANDS, "sizeof_headers absolute Absolute",
     "SIZEOF_HEADERS ABSOLUTE NAME(Absolute)"},
    {"SortIsSortByName", SCAN_COMMANDS, "SORT SORT_BY_NAME", "SORT_BY_NAME SORT_BY_NAME"},
    {"CommasInsideNames", SCAN_COMMANDS, "OUTPUT_FORMAT(a,b,c)", "<300> '(' NAME(a,b,c) ')'"},
    {"MultiCharacterOperators", SCAN_COMMANDS, "<<= >>= || == != >= <= << >> += -= *= /= &= |= &&",
     "<<= >>= || == != >= <= << >> += -= *= /= &= |= &&"},
    {"SingleCharacterOperators", SCAN_COMMANDS, "[]>,&|~!?*+-/%< =}{)(:;",
     "'[' ']' '>' ',' '&' '|' '~' '!' '?' '*' '+' '-' '/' '%' '<' '=' '}' '{' ')' '(' ':' ';'"},
};
INSTANTIATE_TEST_SUITE_P(Commands, ScanTable, testing::ValuesIn(commands_cases), name_by_label());

// A plain hex constant keeps its digits beside the value; with a K or M suffix just the scaled
// value remains, so 0x10K is 16 * 1024 = 16384. Conversion stops at the first digit wrong for the
// base: 09 gives 0 and 19B gives 1. In expressions a trailing letter can pick the base, so 777o is
// 7*64 + 7*8 + 7 = 511. ADD reads as the digits AD with a decimal suffix, and since A is no
// decimal digit the value is 0. Values too big for 64 bits saturate at the maximum.
const scan_case number_cases[] = {
    {"HexKeepsItsDigits", SCAN_COMMANDS, "0x10", "INT(16,10)"},
    {"UpperCaseHexPrefix", SCAN_COMMANDS, "0X1f", "INT(31,1f)"},
    {"HexWithKiloSuffix", SCAN_COMMANDS, "0x10K", "INT(16384)"},
    {"OctalByLeadingZero", SCAN_COMMANDS, "010", "INT(8)"},
    {"BadOctalDigitStops", SCAN_COMMANDS, "09", "INT(0)"},
    {"DollarHexWithMegaSuffix", SCAN_COMMANDS, "$1M", "INT(1048576)"},
    {"DollarHex", SCAN_COMMANDS, "$ff", "INT(255)"},
    {"KiloAndMegaSuffixes", SCAN_COMMANDS, "64k 2m", "INT(65536) INT(2097152)"},
    {"HexPrefixWithoutDigits", SCAN_COMMANDS, "0x", "INT(0) NAME(x)"},
    {"DecimalOverflowSaturates", SCAN_COMMANDS, "99999999999999999999999",
     "INT(18446744073709551615)"},
    {"HexOverflowSaturatesKeepingDigits", SCAN_COMMANDS, "0xffffffffffffffffff",
     "INT(18446744073709551615,ffffffffffffffffff)"},
    {"DefsymDollarIsAName", SCAN_DEFSYM, "$1M", "NAME($1M)"},
    {"DefsymHexValue", SCAN_DEFSYM, "a=0x10", "NAME(a) '=' INT(16,10)"},
    {"BinarySuffixInExpressions", SCAN_EXPRESSION, "1010B", "INT(10)"},
    {"OctalSuffix", SCAN_EXPRESSION, "777o", "INT(511)"},
    {"HexSuffix", SCAN_EXPRESSION, "FFh", "INT(255)"},
    {"DecimalSuffix", SCAN_EXPRESSION, "19D", "INT(19)"},
    {"BadBinaryDigitStops", SCAN_EXPRESSION, "19B", "INT(1)"},
    {"HexDigitsWithDecimalSuffix", SCAN_EXPRESSION, "ADD", "INT(0)"},
    {"KeywordIsNoNumber", SCAN_EXPRESSION, "ADDR", "ADDR"},
    {"HexLettersWithSuffix", SCAN_EXPRESSION, "abh", "INT(171)"},
    {"LettersWithoutSuffixAreAName", SCAN_EXPRESSION, "def", "NAME(def)"},
    {"HexPrefixAndSuffix", SCAN_EXPRESSION, "0x10h", "INT(16,10) NAME(h)"},
    {"MriHexSuffix", SCAN_MRI, "FFh 12", "INT(255) INT(12)"},
    {"WildcardNumbers", SCAN_WILDCARDS, "10 10a 0x10", "INT(10) NAME(10a) INT(16,10)"},
    {"WildcardDollarHex", SCAN_WILDCARDS, "$10", "INT(16)"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, ScanTable, testing::ValuesIn(number_cases), name_by_label());

// Expression mode still lets operators inside a name, so a+b is one name and arithmetic needs
// blanks. A tilde can continue a name but not begin one. SORT and short forms such as len and org
// are keywords in command mode but plain names here.
const scan_case expression_cases[] = {
    {"OperatorInsideAName", SCAN_EXPRESSION, "a+b", "NAME(a+b)"},
    {"OperatorBetweenBlanks", SCAN_EXPRESSION, "x + 1", "NAME(x) '+' INT(1)"},
    {"TildeBeforeAName", SCAN_EXPRESSION, "~x", "'~' NAME(x)"},
    {"TildeInsideAName", SCAN_EXPRESSION, "a~b", "NAME(a~b)"},
    {"AbbreviationsAreNames", SCAN_EXPRESSION, "len l org", "NAME(len) NAME(l) NAME(org)"},
    {"FunctionKeywords", SCAN_EXPRESSION, "MAX MIN LOG2CEIL", "MAX <326> <281>"},
    {"LibraryName", SCAN_EXPRESSION, "-lm", "LNAME(m)"},
    {"SortIsAName", SCAN_EXPRESSION, "SORT", "NAME(SORT)"},
};
INSTANTIATE_TEST_SUITE_P(Expression, ScanTable, testing::ValuesIn(expression_cases),
                         name_by_label());

// A comma that touches the end of a pattern stays part of its name, so .text, keeps its comma
// here. A lone star or question mark is an operator token, but two stars form a name. Text opening
// with a slash and a star is a comment, not a path pattern, and the library prefix has no special
// meaning.
const scan_case wildcard_cases[] = {
    {"CommaStaysWithTheName", SCAN_WILDCARDS, "*(.text, .data)",
     "'*' '(' NAME(.text,) NAME(.data) ')'"},
    {"CommentIsSkipped", SCAN_WILDCARDS, "/*(.x)*/ a", "NAME(a)"},
    {"PathPatternAndSectionPattern", SCAN_WILDCARDS, "/lib/*.o(.t*)",
     "NAME(/lib/*.o) '(' NAME(.t*) ')'"},
    {"DotAndCompoundAssignment", SCAN_WILDCARDS, ". += 4;", "NAME(.) += INT(4) ';'"},
    {"CaretAndBangInNames", SCAN_WILDCARDS, "a^b !x", "NAME(a^b) NAME(!x)"},
    {"StarAlone", SCAN_WILDCARDS, "*", "'*'"},
    {"QuestionMarkAlone", SCAN_WILDCARDS, "?", "'?'"},
    {"TwoStarsAreAName", SCAN_WILDCARDS, "**", "NAME(**)"},
    {"LibraryNameIsAPlainName", SCAN_WILDCARDS, "-lc", "NAME(-lc)"},
};
INSTANTIATE_TEST_SUITE_P(Wildcards, ScanTable, testing::ValuesIn(wildcard_cases), name_by_label());

// As with wildcards, a comma touching a file name belongs to the name and is a token of its own
// after a blank. Quotes allow blanks inside a name, and a leading equals sign stays part of the
// path.
const scan_case input_list_cases[] = {
    {"LibraryName", SCAN_INPUT_LIST, "-lc", "LNAME(c)"},
    {"SysrootPrefixIsAName", SCAN_INPUT_LIST, "=/lib/x.a", "NAME(=/lib/x.a)"},
    {"CommaStaysWithTheName", SCAN_INPUT_LIST, "a.o, b.o AS_NEEDED(c.o)",
     "NAME(a.o,) NAME(b.o) AS_NEEDED '(' NAME(c.o) ')'"},
    {"CommaBetweenBlanks", SCAN_INPUT_LIST, "a.o , b.o", "NAME(a.o) ',' NAME(b.o)"},
    {"QuotedNameWithBlank", SCAN_INPUT_LIST, "\"x y.o\"", "NAME(x y.o)"},
};
INSTANTIATE_TEST_SUITE_P(InputList, ScanTable, testing::ValuesIn(input_list_cases),
                         name_by_label());

// MRI scripts are line based, so newlines are tokens. A star or semicolon after another token
// begins a comment to the end of the line, but at the start of a line it is a token itself. That
// is why the last case yields a single slash: the star after it swallows the rest. LIST also skips
// the rest of its line. Keywords are taken in upper or lower case but not mixed.
const scan_case mri_cases[] = {
    {"LoadWithCommas", SCAN_MRI, "LOAD a.o,b.o\n", "LOAD NAME(a.o) ',' NAME(b.o) NL"},
    {"StarAfterATokenStartsAComment", SCAN_MRI, "3*4\n", "INT(3) NL"},
    {"SemicolonStartsAComment", SCAN_MRI, "x ;comment\n", "NAME(x) NL"},
    {"StarAndSemicolonAtLineStart", SCAN_MRI, "*\n;\n", "'*' NL ';' NL"},
    {"ListSkipsTheRestOfTheLine", SCAN_MRI, "LIST anything at all\n", "LIST NL"},
    {"ListingAndLowerCaseList", SCAN_MRI, "LISTING\nlist\n", "LIST NL LIST NL"},
    {"MixedCaseIsAName", SCAN_MRI, "Load load LOAD\n", "NAME(Load) LOAD LOAD NL"},
    {"HashLineIsAComment", SCAN_MRI, "# only a comment\nEND\n", "ENDWORD NL"},
    {"AlignInEitherCase", SCAN_MRI, "align ALIGN Align\n", "ALIGN ALIGN NAME(Align) NL"},
    {"ExternInEitherCaseIncludeIsAName", SCAN_MRI, "extern EXTERN INCLUDE\n",
     "EXTERN EXTERN NAME(INCLUDE) NL"},
    {"CommentMarkersAreNotComments", SCAN_MRI, "/* x */", "'/'"},
};
INSTANTIATE_TEST_SUITE_P(Mri, ScanTable, testing::ValuesIn(mri_cases), name_by_label());

// The same kind of word is a tag outside a node's braces and an identifier inside them. A double
// colon stays within a pattern, so a::b is one token, while a single colon splits x:y into three.
// Quoted text comes out as a plain NAME in both places. In the open mode the outer brace comes
// first, and the tag V is recognised only within it.
const scan_case version_cases[] = {
    {"GlobalAndLocalPatterns", SCAN_VERSION_FILE, "V1 { global: foo; local: *; };",
     "TAG(V1) '{' GLOBAL ':' ID(foo) ';' LOCAL ':' ID(*) ';' '}' ';'"},
    {"DependencyAndHashComment", SCAN_VERSION_FILE, "V2 { a::b; x:y; } V1; # c\n",
     "TAG(V2) '{' ID(a::b) ';' ID(x) ':' ID(y) ';' '}' TAG(V1) ';'"},
    {"ExternLanguageBlock", SCAN_VERSION_FILE, "{ extern \"C++\" { \"a b\"; }; };",
     "'{' EXTERN NAME(C++) '{' NAME(a b) ';' '}' ';' '}' ';'"},
    {"PatternCharacters", SCAN_VERSION_FILE, "{ *[a-z]?!^\\x; global; };",
     "'{' ID(*[a-z]?!^\\x) ';' GLOBAL ';' '}' ';'"},
    {"OpenVersionScript", SCAN_VERSION_OPEN, "{ V { a; }; }",
     "'{' TAG(V) '{' ID(a) ';' '}' ';' '}'"},
};
INSTANTIATE_TEST_SUITE_P(Version, ScanTable, testing::ValuesIn(version_cases), name_by_label());

class ScannerTest : public testing::Test {
 protected:
  // The program name opens the messages that the tests compare, so it has to be set before
  // scanning.
  void SetUp() override { link_opts.program_name = "zek"; }
  void TearDown() override { link_opts = link_options{}; }
};

TEST_F(ScannerTest, StartTokenComesFirstWithoutReading) {
  lex_push_string("x", "t", 1);
  lex_push_mode(SCAN_COMMANDS);
  // A pending input kind makes the first yylex call return the matching start token, which tells
  // the parser which grammar to use. It is returned once and the kind is reset, so the text itself
  // starts with the next call.
  parser_input_kind = PARSE_VERSION_SCRIPT;
  EXPECT_EQ(yylex(), INPUT_VERSION_SCRIPT);
  EXPECT_EQ(parser_input_kind, PARSE_NONE);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(yylex(), 0);
  lex_pop_mode();
}

TEST_F(ScannerTest, VersionModesSwitchThemselves) {
  lex_push_string("{ a { b } } x", "t", 1);
  lex_push_mode(SCAN_VERSION_FILE);
  EXPECT_EQ(yylex(), '{');
  EXPECT_EQ(lex_current_mode(), SCAN_VERSION_NODE);
  EXPECT_EQ(yylex(), VERS_IDENTIFIER);
  EXPECT_EQ(yylex(), '{');
  // This inner pair of braces is counted, so the first closing brace leaves the scanner in node
  // mode; the second one matches the opening brace and returns it to file mode.
  EXPECT_EQ(yylex(), VERS_IDENTIFIER);
  EXPECT_EQ(yylex(), '}');
  EXPECT_EQ(lex_current_mode(), SCAN_VERSION_NODE);
  EXPECT_EQ(yylex(), '}');
  EXPECT_EQ(lex_current_mode(), SCAN_VERSION_FILE);
  EXPECT_EQ(yylex(), VERS_TAG);
  EXPECT_EQ(yylex(), 0);
  // The scanner changed modes in place rather than pushing them, so a single pop is enough to get
  // back to the initial mode.
  lex_pop_mode();
  EXPECT_EQ(lex_current_mode(), SCAN_INITIAL);
}

TEST_F(ScannerTest, LinesAndSourcesAcrossAnInclude) {
  lex_push_string("a\n\nb /* c\n */ d", "outer", 1);
  lex_push_mode(SCAN_COMMANDS);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(script_line, 1);
  // A source pushed between two tokens is read first, and the outer text resumes where it stopped.
  lex_push_string("c\nd", "inner", 1);
  EXPECT_EQ(lex_include_depth(), 2);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(lex_source_name(), "inner");
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(script_line, 2);
  // The end of an inner source gives END, and the line and name of the outer source are already
  // back at that point. The end of the outermost source gives 0 instead.
  EXPECT_EQ(yylex(), END);
  EXPECT_EQ(script_line, 1);
  EXPECT_STREQ(lex_source_name(), "outer");
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(token_value.name, "b");
  EXPECT_EQ(script_line, 3);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(script_line, 4);
  EXPECT_EQ(yylex(), 0);
  // With no source left, the line number drops to 0.
  EXPECT_EQ(script_line, 0);
  lex_pop_mode();
}

TEST_F(ScannerTest, AfterTheEndThePositionIsTheSourceThatEnded) {
  lex_push_string("a", "first", 1);
  lex_push_mode(SCAN_COMMANDS);
  while (yylex() != 0) {
  }
  // The mode stays pushed while a second source starts after the first has ended, so its name must
  // replace the old one rather than leave the first name in place.
  lex_push_string("b", "second", 1);
  while (yylex() != 0) {
  }
  EXPECT_STREQ(lex_source_name(), "second");
  EXPECT_EQ(script_line, 0);
  lex_pop_mode();
}

TEST_F(ScannerTest, QuotedNewlinesDoNotCount) {
  lex_push_string("\"a\nb\" x", "t", 1);
  lex_push_mode(SCAN_COMMANDS);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(token_value.name, "a\nb");
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(script_line, 1);
  EXPECT_EQ(yylex(), 0);
  lex_pop_mode();
}

TEST_F(ScannerTest, DefsymPositionIsTheOrdinal) {
  // For --defsym text the starting line carries the option's ordinal, so messages can point at the
  // third such option.
  lex_push_string("a=1", "--defsym", 3);
  lex_push_mode(SCAN_DEFSYM);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(script_line, 3);
  EXPECT_STREQ(lex_source_name(), "--defsym");
  while (yylex() != 0) {
  }
  lex_pop_mode();
}

TEST_F(ScannerTest, SysrootFlagFollowsTheSources) {
  link_opts.input_flags = 0;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::rewind(f);
  lex_push_string("a b", "outer", 1);
  lex_push_mode(SCAN_COMMANDS);
  EXPECT_EQ(yylex(), NAME);
  // The last argument marks the file as lying under the sysroot. The flag holds while the file is
  // being read, and END brings back the setting of the outer source.
  lex_push_file(f, "inner", true);
  EXPECT_TRUE(link_opts.input_flags & input_sysrooted);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(yylex(), END);
  EXPECT_FALSE(link_opts.input_flags & input_sysrooted);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(yylex(), 0);
  lex_pop_mode();
}

TEST_F(ScannerTest, TokensLongerThanTheFileBuffer) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The name is meant to exceed the scanner's file buffer, and it appears both bare and quoted, so
  // both kinds of token must survive refills without losing characters. The short names around
  // them show that scanning goes on in the right place.
  std::string big(40000, 'a');
  std::fprintf(f, "x %s \"%s\" y", big.c_str(), big.c_str());
  std::rewind(f);
  lex_push_file(f, "big", false);
  lex_push_mode(SCAN_COMMANDS);
  ASSERT_EQ(yylex(), NAME);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(std::string(token_value.name), big);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(std::string(token_value.name), big);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(token_value.name, "y");
  EXPECT_EQ(yylex(), 0);
  lex_pop_mode();
  // The outermost file stays with its owner.
  EXPECT_EQ(std::fclose(f), 0);
}

// The expected message joins both output streams, because a rejected character is either warned
// about on stderr or echoed to stdout, depending on the mode.
struct invalid_case {
  const char* label;
  scan_mode mode;
  const char* text;
  const char* tokens;
  const char* message;
};

class InvalidChars : public testing::TestWithParam<invalid_case> {
 protected:
  void SetUp() override { link_opts.program_name = "zek"; }
  void TearDown() override { link_opts = link_options{}; }
};

TEST_P(InvalidChars, WarnAndGoOn) {
  const invalid_case& c = GetParam();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Both streams are captured around the scan alone, so the text compared below comes from the
  // scanner.
  std::string tokens = scan(c.mode, c.text);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tokens, c.tokens);
  EXPECT_EQ(err + out, c.message);
}

// A warned character is skipped and scanning goes on with the next one. Unprintable characters
// show as three octal digits, so a form feed appears as \014. An unclosed quote loses just the
// quote, and the text after it is scanned as usual. In the last three cases the character is
// echoed with no warning: 1.o prints 1 and leaves the name .o.
const invalid_case invalid_cases[] = {
    {"HashInCommands", SCAN_COMMANDS, "a # b", "NAME(a) NAME(b)",
     "zek:test:1: ignoring invalid character `#' in expression\n"},
    {"CaretInExpressionsOnItsLine", SCAN_EXPRESSION, "\n^", "",
     "zek:test:2: ignoring invalid character `^' in expression\n"},
    {"ControlCharacterInWildcards", SCAN_WILDCARDS, "a\x01", "NAME(a)",
     "zek:test:1: ignoring invalid character `\\001' in script\n"},
    {"UnclosedQuoteInWildcards", SCAN_WILDCARDS, "\"open", "NAME(open)",
     "zek:test:1: ignoring invalid character `\"' in script\n"},
    {"FormFeedInCommands", SCAN_COMMANDS, "\f", "",
     "zek:test:1: ignoring invalid character `\\014' in expression\n"},
    {"NameCharacterInOpenVersionScript", SCAN_VERSION_OPEN, "x{", "'{'",
     "zek:test:1: ignoring invalid character `x' in script\n"},
    {"BlankInDefsym", SCAN_DEFSYM, "a =1", "NAME(a) '=' INT(1)",
     "zek:test:1: ignoring invalid character ` ' in expression\n"},
    {"NewlineInDefsymIsEchoed", SCAN_DEFSYM, "a\n", "NAME(a)", "\n"},
    {"DigitOfAnInputNameIsEchoed", SCAN_INPUT_LIST, "1.o", "NAME(.o)", "1"},
    {"StarInAnInputListIsEchoed", SCAN_INPUT_LIST, "a*b", "NAME(a) NAME(b)", "*"},
};
INSTANTIATE_TEST_SUITE_P(Scanner, InvalidChars, testing::ValuesIn(invalid_cases), name_by_label());

TEST_F(ScannerTest, InvalidCharacterInAProbedFile) {
  // While a file of unknown format is being tried as a script, a stray character means it is no
  // script after all, so the scanner gives up with a format error instead of warning.
  script_probe_active = true;
  EXPECT_EXIT(scan(SCAN_COMMANDS, "a # b"), testing::ExitedWithCode(1),
              "^test: file not recognized: file format not recognized\n");
  // The exit happens in the death test's child process, so the parent still has the flag set and
  // must clear it for later tests.
  script_probe_active = false;
}

TEST_F(ScannerTest, EofInCommentIsFatal) {
  EXPECT_EXIT(scan(SCAN_COMMANDS, "a /* b"), testing::ExitedWithCode(1), "zek: EOF in comment\n");
}

TEST_F(ScannerTest, EleventhSourceIsFatal) {
  auto nest = [](bool files) {
    // Ten sources may be open at once, so the last of these eleven pushes fails. Files and strings
    // share the limit but report it differently. The pushes run in the child process of the death
    // test and leave the parent's stack as it was.
    for (int i = 0; i < 11; ++i) {
      if (files)
        lex_push_file(std::tmpfile(), "f", false);
      else
        lex_push_string("", "s", 1);
    }
  };
  EXPECT_EXIT(nest(true), testing::ExitedWithCode(1), "^zek: includes nested too deeply\n");
  EXPECT_EXIT(nest(false), testing::ExitedWithCode(1), "^zek: macros nested too deeply\n");
}

TEST_F(ScannerTest, TenSourcesNest) {
  // Ten is the highest depth allowed, and the sources are read from the innermost outwards.
  for (int i = 0; i < 10; ++i) lex_push_string("x", "s", 1);
  lex_push_mode(SCAN_COMMANDS);
  int ends = 0, names = 0;
  for (int t = yylex(); t != 0; t = yylex()) {
    // Nine inner sources end with END and the outermost with 0, so ten names come with nine ends.
    ends += t == END;
    names += t == NAME;
  }
  EXPECT_EQ(names, 10);
  EXPECT_EQ(ends, 9);
  lex_pop_mode();
}

}  // namespace
