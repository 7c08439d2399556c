/*
 * Checks the parsing of version scripts and dynamic lists and the lookup of symbol names in them.
 * Parsing fills link_ctx.version_tree or link_ctx.dynamic_list; the dump helpers turn these into a
 * short text that the table-driven tests compare. Errors fall into two groups: some are printed
 * and parsing goes on, with make_executable cleared, while syntax errors end the process and are
 * tested in a child. The matching tests walk the patterns through match(), which takes the last
 * hit back in to find the next one.
 */
#include "zek/zekversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"
#include "support/open_hash.h"
#include "tav/symbol/syms.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/script_fixture.h"
#include "zek/zekemul.h"

namespace {

std::string pattern_text(const vers_pattern* p) {
  // An equals sign marks a literal, a suffix the language; plain C has none. A literal a in a C++
  // block reads =a/C++.
  std::string s = p->literal ? "=" : "";
  s += p->pattern;
  if (p->lang == vers_lang_cplus) s += "/C++";
  if (p->lang == vers_lang_java) s += "/Java";
  return s;
}

std::string head_text(const vers_expr_head& h) {
  std::string s;
  for (const vers_pattern* p = h.list; p != nullptr; p = p->next)
    s += pattern_text(p) + (p->next ? "," : "");
  return s;
}

// Writes a node as name#number{g:globals;l:locals}, followed by its dependencies, each behind a
// less-than sign. A question mark stands for a dependency without a node, as an unknown name
// leaves it.
std::string tree_dump() {
  std::string s;
  for (const version_tree_node* t = link_ctx.version_tree; t != nullptr; t = t->next) {
    s += std::string(t->name) + "#" + std::to_string(t->vernum) + "{g:" + head_text(t->globals) +
         ";l:" + head_text(t->locals) + "}";
    for (const version_dep* d = t->deps; d != nullptr; d = d->next)
      s += std::string("<") + (d->version ? d->version->name : "?");
    s += " ";
  }
  return s;
}

void destroy_tables(vers_expr_head& h) {
  // Lists without literals have no table. The pointer is cleared so that a second call does
  // nothing.
  if (h.exact_table != nullptr) ohash_destroy(h.exact_table);
  h.exact_table = nullptr;
}

class VersionTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    emu_select_by_name("elf32elmip");
    // Numbers are given out from a global counter; from 0 the first named tag becomes 1, as the
    // dumps expect.
    version_index = 0;
  }
  void TearDown() override {
    // The tables are destroyed while the heads are still reachable; once version_tree is null it
    // no longer leads to them.
    for (version_tree_node* t = link_ctx.version_tree; t != nullptr; t = t->next) {
      destroy_tables(t->globals);
      destroy_tables(t->locals);
    }
    if (link_ctx.dynamic_list != nullptr) destroy_tables(link_ctx.dynamic_list->globals);
    link_ctx.version_tree = nullptr;
    link_ctx.dynamic_list = nullptr;
    ScriptFixture::TearDown();
  }

  // Parses and returns what went to standard error.
  static std::string parse_version(const char* text, int kind = PARSE_VERSION_SCRIPT) {
    // Works for errors that return; a fatal one would end the test process, so those go through
    // EXPECT_EXIT.
    testing::internal::CaptureStderr();
    parse(text, kind, "v.map");
    return testing::internal::GetCapturedStderr();
  }

  // Without previous the search starts afresh; with it, it goes on behind that pattern. Null means
  // no further match.
  static vers_pattern* match(vers_expr_head& h, const char* name, vers_pattern* previous = nullptr) {
    return lang_version_matcher(&h, previous, name);
  }
};

struct tree_case {
  const char* label;
  const char* script;
  const char* tree;
};

class VersionTrees : public VersionTest, public testing::WithParamInterface<tree_case> {};

TEST_P(VersionTrees, Parse) {
  EXPECT_EQ(parse_version(GetParam().script), "");
  EXPECT_EQ(tree_dump(), GetParam().tree) << GetParam().script;
  EXPECT_TRUE(link_opts.make_executable);
}

// New patterns go in front, so { a; b; } reads =b,=a. Literals are then moved before the shell
// patterns, with the order inside both groups kept: fo?o, foo*bar, q*, x[ab] first becomes x[ab],
// q*, foo*bar, fo?o and then q*, foo*bar, x[ab], fo?o. Dependencies are reversed as well: V2 V1 is
// dumped as V1, V2.
const tree_case tree_cases[] = {
    {"AnonymousGlobal", "{ global: foo; };", "#0{g:=foo;l:} "},
    {"AnonymousEmpty", "{ };", "#0{g:;l:} "},
    {"AnonymousLocalWildcard", "{ local: *; };", "#0{g:;l:*} "},
    {"WithoutGlobalKeyword", "{ a; b; };", "#0{g:=b,=a;l:} "},
    // Literals come first; escapes make a literal, wildcards a pattern.
    {"LiteralsBeforePatterns", "V1 { global: fo?o; foo\\*bar; \"q*\"; x[ab]; local: *; };",
     "V1#1{g:=q*,=foo*bar,x[ab],fo?o;l:*} "},
    {"Dependencies", "V1 { f1; };\nV2 { global: f2; } V1;\nV3 { f3; } V2 V1;",
     "V1#1{g:=f1;l:} V2#2{g:=f2;l:}<V1 V3#3{g:=f3;l:}<V1<V2 "},
    {"LanguageBlocks",
     "# comment\nVERS_1.0 { global: extern \"C++\" { ns::f*; \"ns::g(int)\" }; plain; "
     "extern \"Java\" { java.lang.*; }; };",
     "VERS_1.0#1{g:=plain,=ns::g(int)/C++,java.lang.*/Java,ns::f*/C++;l:} "},
    // The keywords stand for themselves where no part begins.
    {"KeywordsAsNames", "V { global; local; extern; };", "V#1{g:=extern,=local,=global;l:} "},
    {"KeywordsAsNamesInParts", "V { global: local; local: global; };", "V#1{g:=local;l:=global} "},
    // One copy of a literal per language.
    {"OneLiteralPerLanguage", "V { a; a; extern \"C++\" { a; }; };", "V#1{g:=a/C++,=a;l:} "},
    {"ExternCIsPlain", "V { extern \"C\" { a; }; };", "V#1{g:=a;l:} "},
};
INSTANTIATE_TEST_SUITE_P(Scripts, VersionTrees, testing::ValuesIn(tree_cases), name_by_label());

TEST_F(VersionTest, VersionCommandInLinkerScript) {
  // The assignment after the VERSION block shows that the parser returns to ordinary script
  // syntax.
  parse("SECTIONS { } VERSION { V1 { a; }; V2 { local: b; } V1; } x = 1;");
  EXPECT_EQ(tree_dump(), "V1#1{g:=a;l:} V2#2{g:;l:=b}<V1 ");
  EXPECT_EQ(statements(), "x = 0x1; ");
}

struct message_case {
  const char* label;
  const char* script;
  const char* messages;
  const char* tree;
};

class VersionMessages : public VersionTest, public testing::WithParamInterface<message_case> {};

TEST_P(VersionMessages, ReportedAndLinkFails) {
  EXPECT_EQ(parse_version(GetParam().script), GetParam().messages) << GetParam().script;
  EXPECT_FALSE(link_opts.make_executable);
  EXPECT_EQ(tree_dump(), GetParam().tree);
}

// What remains in the tree differs by error. A second tag of the same name is kept with its own
// number, and a duplicate pattern stays in both nodes. A node that breaks the anonymous rule is
// left out. An unknown language falls back to plain C, and an unknown dependency stays as an entry
// without a node.
const message_case message_cases[] = {
    {"NamedAfterAnonymous", "{ a; }; V1 { b; };",
     "zek: anonymous version tag cannot be combined with other version tags\n", "#0{g:=a;l:} "},
    {"AnonymousAfterNamed", "V1 { b; }; { a; };",
     "zek: anonymous version tag cannot be combined with other version tags\n", "V1#1{g:=b;l:} "},
    {"DuplicateTag", "V1 { a; }; V1 { b; };", "zek: duplicate version tag `V1'\n",
     "V1#1{g:=a;l:} V1#2{g:=b;l:} "},
    {"DuplicateGlobalsOfANewNode", "V1 { global: foo; f*; }; V2 { local: foo; f*; };",
     "zek: duplicate expression `foo' in version information\n"
     "zek: duplicate expression `f*' in version information\n",
     "V1#1{g:=foo,f*;l:} V2#2{g:;l:=foo,f*} "},
    {"DuplicateLocalOfAnOlderNode", "V1 { local: foo; }; V2 { foo; };",
     "zek: duplicate expression `foo' in version information\n",
     "V1#1{g:;l:=foo} V2#2{g:=foo;l:} "},
    // Each pattern of the new node against every older node in turn.
    {"DuplicatesInTheOrderOfTheNewPatterns", "V1 { local: a; }; V2 { local: b; }; V3 { a; b; };",
     "zek: duplicate expression `b' in version information\n"
     "zek: duplicate expression `a' in version information\n",
     "V1#1{g:;l:=a} V2#2{g:;l:=b} V3#3{g:=b,=a;l:} "},
    {"UnknownDependency", "V2 { a; } V1;", "zek: unable to find version dependency `V1'\n",
     "V2#1{g:=a;l:}<? "},
    {"UnknownLanguage", "V { extern \"Fortran\" { a; }; };",
     "zek: unknown language `Fortran' in version information\n", "V#1{g:=a;l:} "},
};
INSTANTIATE_TEST_SUITE_P(Scripts, VersionMessages, testing::ValuesIn(message_cases),
                         name_by_label());

TEST_F(VersionTest, SameNameInAnotherLanguageIsNoDuplicate) {
  // Duplicates are compared by text and language: foo in C++ and foo in C are two different
  // patterns.
  EXPECT_EQ(parse_version("V1 { extern \"C++\" { foo; }; }; V2 { local: foo; };"), "");
  EXPECT_TRUE(link_opts.make_executable);
}

struct syntax_case {
  const char* label;
  const char* text;
  int kind;
  const char* message;
};

class VersionSyntax : public VersionTest, public testing::WithParamInterface<syntax_case> {};

TEST_P(VersionSyntax, FatalWithContext) {
  // Just the end of the message is compared, because at the end of the input the text before :0:
  // is not fixed by the case itself.
  EXPECT_EXIT(parse(GetParam().text, GetParam().kind, "v.map"), testing::ExitedWithCode(1),
              testing::EndsWith(GetParam().message))
      << GetParam().text;
}

const syntax_case syntax_cases[] = {
    {"MissingSemicolon", "V1 { a };", PARSE_VERSION_SCRIPT,
     "zek:v.map:1: syntax error in VERSION script\n"},
    // At the end of the input the position is line 0 of the first source
    // of the run.
    {"MissingLastSemicolon", "V1 { a; }", PARSE_VERSION_SCRIPT,
     ":0: syntax error in VERSION script\n"},
    {"EmptyScript", "", PARSE_VERSION_SCRIPT, ":0: syntax error in VERSION script\n"},
    // "local:" needs a "global:" part before it.
    {"LocalBeforeGlobal", "V1 {\n a;\n local: b;\n};", PARSE_VERSION_SCRIPT,
     "zek:v.map:3: syntax error in VERSION script\n"},
    {"GlobalAfterLocal", "V1 {\n global: a;\n local: b;\n global: c; };", PARSE_VERSION_SCRIPT,
     "zek:v.map:4: syntax error in VERSION script\n"},
    {"EmptyExternBlock", "V1 { extern \"C++\" { }; };", PARSE_VERSION_SCRIPT,
     "zek:v.map:1: syntax error in VERSION script\n"},
    {"GlobalInDynamicList", "{ global: a; };", PARSE_DYNAMIC_LIST,
     "zek:v.map:1: syntax error in dynamic list\n"},
    {"SecondDynamicListBlock", "{ a; } ;\n{ b };", PARSE_DYNAMIC_LIST,
     "zek:v.map:2: syntax error in dynamic list\n"},
    // A VERSION command has no context of its own.
    {"VersionCommandInAScript", "VERSION { V1 { a }; }", PARSE_SCRIPT,
     "zek:v.map:1: syntax error\n"},
};
INSTANTIATE_TEST_SUITE_P(Scripts, VersionSyntax, testing::ValuesIn(syntax_cases), name_by_label());

TEST_F(VersionTest, LiteralFoundBeforeShellPatternsInAnyOrder) {
  // The list reads =other, =foo, fo?, f* after parsing. The literal is found before any shell
  // pattern is tried, even though f* was written first.
  parse_version("V1 { f*; foo; fo?; \"other\"; };");
  vers_expr_head& g = link_ctx.version_tree->globals;
  vers_pattern* first = match(g, "foo");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pattern_text(first), "=foo");
  // Continuing walks the shell patterns, newest first.
  vers_pattern* second = match(g, "foo", first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pattern_text(second), "fo?");
  vers_pattern* third = match(g, "foo", second);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(pattern_text(third), "f*");
  EXPECT_EQ(match(g, "foo", third), nullptr);
  EXPECT_EQ(pattern_text(match(g, "other")), "=other");
  EXPECT_EQ(match(g, "bar"), nullptr);
}

TEST_F(VersionTest, StarMatchesEveryName) {
  parse_version("V1 { local: *; };");
  vers_expr_head& l = link_ctx.version_tree->locals;
  // No literal, so no table was built; the search has to cope with a null exact_table.
  EXPECT_EQ(l.exact_table, nullptr);
  EXPECT_NE(match(l, ""), nullptr);
  EXPECT_NE(match(l, "[odd"), nullptr);
}

TEST_F(VersionTest, CPatternsSeeStoredNames) {
  parse_version("V1 { ns::f*; _ZN2ns1fEi; };");
  vers_expr_head& g = link_ctx.version_tree->globals;
  vers_pattern* p = match(g, "_ZN2ns1fEi");
  EXPECT_EQ(pattern_text(p), "=_ZN2ns1fEi");
  // ns::f* is written outside a C++ block, so it is held against the mangled name and does not
  // match.
  EXPECT_EQ(match(g, "_ZN2ns1fEi", p), nullptr);
  // The C form is taken with demangling off, which is then restored.
  EXPECT_EQ(current_demangle_style, demangle_style_auto);
}

TEST_F(VersionTest, CplusAndJavaPatternsMatchDemangledNames) {
  // Lower-case java is accepted here just like the Java of the tree cases.
  parse_version(
      "V1 { extern \"C++\" { ns::f*; \"ns::f(int)\"; }; "
      "extern \"java\" { \"java.lang.Object.hashCode()\"; }; _ZN2ns1fEi; };");
  vers_expr_head& g = link_ctx.version_tree->globals;
  // Three languages are in use, and the mask has three bits set.
  EXPECT_EQ(g.lang_mask, 7u);
  // C, then C++, then Java among the literals; then the shell patterns.
  vers_pattern* p = match(g, "_ZN2ns1fEi");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pattern_text(p), "=_ZN2ns1fEi");
  p = match(g, "_ZN2ns1fEi", p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pattern_text(p), "=ns::f(int)/C++");
  p = match(g, "_ZN2ns1fEi", p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pattern_text(p), "ns::f*/C++");
  EXPECT_EQ(match(g, "_ZN2ns1fEi", p), nullptr);
  EXPECT_EQ(pattern_text(match(g, "_ZN4java4lang6Object8hashCodeEv")),
            "=java.lang.Object.hashCode()/Java");
  // A stored name that equals the demangled form matches as well.
  EXPECT_EQ(pattern_text(match(g, "ns::f(int)")), "=ns::f(int)/C++");
}

// A C++ pattern sees the demangled name; a name the demangler rejects is
// seen as stored.
TEST_F(VersionTest, CplusPatternsSeeDemangledOrStoredNames) {
  parse_version("V1 { extern \"C++\" { ns::f*; _Z*; plain*; }; };");
  vers_expr_head& g = link_ctx.version_tree->globals;
  // The list is searched newest first: plain*, _Z*, ns::f*. Finding ns::f* at once means that _Z*
  // was passed over, since it is held against the demangled name.
  vers_pattern* found = match(g, "_ZN2ns1fEi");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(pattern_text(found), "ns::f*/C++");
  EXPECT_EQ(match(g, "_ZN2ns1fEi", found), nullptr);
  EXPECT_NE(match(g, "plainname"), nullptr);
  EXPECT_EQ(match(g, "other"), nullptr);
}

TEST_F(VersionTest, DynamicListsAppendInFront) {
  EXPECT_EQ(parse_version("{ a; b*; };\n{ extern \"C++\" { c; }; };", PARSE_DYNAMIC_LIST), "");
  ASSERT_NE(link_ctx.dynamic_list, nullptr);
  // The second block lands in front of the first. Here b* stands before the literal a, since
  // parsing does not sort a dynamic list as it does the version nodes.
  EXPECT_EQ(head_text(link_ctx.dynamic_list->globals), "=c/C++,b*,=a");
  dynamic_list_cpp_new();
  dynamic_list_cpp_typeinfo();
  EXPECT_EQ(head_text(link_ctx.dynamic_list->globals),
            "typeinfo for*/C++,typeinfo name for*/C++,operator delete*/C++,operator new*/C++,"
            "=c/C++,b*,=a");
  EXPECT_EQ(link_ctx.version_tree, nullptr);
  // Parsing left the head unsorted; this step puts the literals first, so that remaining points at
  // the shell patterns. Those are the four from the C++ options and then b* as the fifth, hence
  // four steps along next.
  vers_finalize_head(&link_ctx.dynamic_list->globals);
  EXPECT_EQ(link_ctx.dynamic_list->matcher(&link_ctx.dynamic_list->globals, nullptr, "bx"),
            link_ctx.dynamic_list->globals.remaining->next->next->next->next);
}

TEST_F(VersionTest, DynamicListOptionsAloneMakeTheList) {
  // No list was parsed, so the option has to create one itself.
  dynamic_list_cpp_typeinfo();
  ASSERT_NE(link_ctx.dynamic_list, nullptr);
  EXPECT_EQ(head_text(link_ctx.dynamic_list->globals), "typeinfo for*/C++,typeinfo name for*/C++");
  EXPECT_EQ(link_ctx.dynamic_list->name_indx, -1);
}

}  // namespace
