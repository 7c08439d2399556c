/*
 * Checks the statement lists and the builders that script parsing calls to fill them. Builders
 * append to the list cur_stmt_list points at, pushes and groups redirect that pointer, and the
 * walker later visits the resulting tree. Other tests cover settings that both the command line
 * and scripts can make, and the rules for which of the two wins. Much of this state is global, so
 * the fixture resets it before each test.
 */
#include "zek/zeklang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekeval.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zeklex.h"

using namespace tok;

namespace {

class LangTest : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_ctx.notice_all = 0;
    stmt_list_reset(&top_stmt_list);
    stmt_list_reset(&constructor_list);
    // Builders append wherever this pointer leads, so it must be aimed at the freshly emptied top
    // list before a test adds anything.
    cur_stmt_list = &top_stmt_list;
    output_name_set = false;
    undef_name_list = undef_name_node{};
    entry_from_cmdline = false;
    output_target_name = nullptr;
    nocrossref_list = nullptr;
    phdr_list = nullptr;
    sane_expr = false;
    eval_phase = 0;
  }
  void TearDown() override {
    link_opts = link_options{};
    link_ctx.notice_all = 0;
  }
};

TEST_F(LangTest, ListsAppendThroughTheirTail) {
  stmt_list list;
  stmt_list_reset(&list);
  EXPECT_EQ(list.head, nullptr);
  // The tail is the address of the next slot to fill, which for an empty list is its own head.
  // Appending therefore needs no special case for the first statement, but a list copied to
  // another address would still point into its old place.
  EXPECT_EQ(list.tail, &list.head);
  script_stmt* a = lang_new_stmt(STMT_OBJECT_SYMBOLS, sizeof(script_stmt), &list);
  script_stmt* b = lang_new_stmt(STMT_CONSTRUCTORS, sizeof(script_stmt), &list);
  EXPECT_EQ(list.head, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(list.tail, &b->next);
  EXPECT_EQ(b->kind, STMT_CONSTRUCTORS);
}

// Lists nest as deep as groups on a command line do; only a pop with
// nothing pushed is the linker's own fault.
TEST_F(LangTest, StatementStackNestsAsDeepAsAsked) {
  // The vector gets its full size up front: resetting a list stores the address of its own head,
  // and the stack holds pointers to the lists, so a later reallocation would leave both dangling.
  std::vector<stmt_list> lists(100);
  for (stmt_list& l : lists) {
    stmt_list_reset(&l);
    push_stat_ptr(&l);
  }
  EXPECT_EQ(cur_stmt_list, &lists.back());
  // The index is tested before it is lowered, so the loop runs from 99 down to 0 without the
  // unsigned value wrapping inside the body.
  for (size_t i = lists.size(); i-- > 0;) {
    EXPECT_EQ(cur_stmt_list, &lists[i]);
    pop_stat_ptr();
  }
  EXPECT_EQ(cur_stmt_list, &top_stmt_list);
  EXPECT_EXIT(pop_stat_ptr(), testing::ExitedWithCode(1),
              "zek: internal error: aborting at zek/zeklang:[0-9]+ in pop_stat_ptr\n"
              "zek: please report this bug\n");
}

// The callback has no context of its own, so it gathers the kinds in a global that the test clears
// before walking.
std::vector<int> walked;
void record_kind(script_stmt* s) { walked.push_back(s->kind); }

TEST_F(LangTest, WalkerDescendsButNotIntoRejectedSections) {
  auto* os = lang_new<out_sect_stmt>(STMT_OUT_SECTION, &top_stmt_list);
  stmt_list_reset(&os->children);
  lang_new_stmt(STMT_OBJECT_SYMBOLS, sizeof(script_stmt), &os->children);
  auto* rejected = lang_new<out_sect_stmt>(STMT_OUT_SECTION, &top_stmt_list);
  stmt_list_reset(&rejected->children);
  // A rejected section is still reported itself, but its children are skipped. That is why the
  // expected list holds two STMT_OUT_SECTION entries and just one STMT_OBJECT_SYMBOLS.
  rejected->constraint = constraint_rejected;
  lang_new_stmt(STMT_OBJECT_SYMBOLS, sizeof(script_stmt), &rejected->children);
  lang_open_group();
  lang_add_assign_stmt(xpr_make_assign("a", xpr_make_int(1), 0));
  lang_close_group();
  lang_add_simple_stmt(STMT_CONSTRUCTORS);
  // This statement sits on constructor_list rather than the top list, and the walk reaches it
  // last, after the constructors statement.
  lang_new_stmt(STMT_FILL, sizeof(fill_stmt), &constructor_list);
  walked.clear();
  lang_walk_all_statements(record_kind);
  EXPECT_EQ(walked, (std::vector<int>{STMT_OUT_SECTION, STMT_OBJECT_SYMBOLS, STMT_OUT_SECTION,
                                      STMT_GROUP, STMT_ASSIGN, STMT_CONSTRUCTORS, STMT_FILL}));
}

TEST_F(LangTest, WalkerRejectsUnknownKinds) {
  script_stmt* s = lang_new_stmt(STMT_FILL, sizeof(fill_stmt), &top_stmt_list);
  // 16 is a kind the walker has no case for. Meeting one is an internal error, so a new statement
  // kind must be added to the walker too.
  s->kind = static_cast<stmt_kind>(16);
  EXPECT_EXIT(lang_walk_all_statements(record_kind), testing::ExitedWithCode(1),
              "zek: internal error zek/zeklang [0-9]+\n");
}

TEST_F(LangTest, SimpleBuildersFillTheirRecords) {
  expr_node* tree = xpr_make_name(NAME, "x");
  data_stmt* d = lang_add_data_stmt(LONG, tree);
  // The builder stores the token code itself as the data kind, so this number moves if the token
  // values change.
  EXPECT_EQ(d->data_kind, 284);
  EXPECT_EQ(d->data_tree, tree);
  EXPECT_EQ(d->value, 0u);
  target_stmt* t = lang_add_target_stmt("binary");
  EXPECT_STREQ(t->target_name, "binary");
  set_address_stmt* sa = lang_add_section_start(".text", tree, nullptr);
  EXPECT_STREQ(sa->section_name, ".text");
  reloc_stmt* r = lang_add_reloc_stmt(2, nullptr, nullptr, "sym", tree);
  EXPECT_EQ(r->reloc_code, 2u);
  EXPECT_EQ(r->addend_value, 0u);
  lang_set_output_name("out.elf", false);
  output_stmt* o = lang_add_output_stmt();
  EXPECT_STREQ(o->file_name, "out.elf");
  FILE* before = std::tmpfile();
  previous_script_handle = before;
  user_script_handle = nullptr;
  insert_stmt* ins = lang_add_insert_stmt(".data", 1);
  EXPECT_EQ(ins->is_before, 1);
  // An INSERT statement makes the script remembered in previous_script_handle the user script
  // again.
  EXPECT_EQ(user_script_handle, before);
  std::fclose(before);
  // Both globals still hold the stream just closed, so they are cleared before other code can use
  // it.
  previous_script_handle = user_script_handle = nullptr;
  // Statements follow one another in the order the builders were called, so the target statement
  // comes directly after the data statement.
  EXPECT_EQ(stmt_as<script_stmt>(&d->header)->next, &t->header);
}

TEST_F(LangTest, CommandLineWinsOverScripts) {
  // The last argument says whether the name comes from a script. The first script name sticks
  // against later scripts, while a command line name replaces it.
  lang_set_output_name("script.out", true);
  EXPECT_STREQ(link_opts.output_file_name, "script.out");
  lang_set_output_name("again.out", true);
  EXPECT_STREQ(link_opts.output_file_name, "script.out");
  lang_set_output_name("cmd.out", false);
  EXPECT_STREQ(link_opts.output_file_name, "cmd.out");

  // Here the flag has the opposite sense: true means the command line. Once that is recorded in
  // entry_from_cmdline, script entries are ignored.
  lang_set_entry("from_e", true);
  lang_set_entry("from_script", false);
  EXPECT_STREQ(undef_name_list.name, "from_e");
  // With the flag cleared scripts may set the entry again, and the latest one wins, unlike the
  // output name, where the first script wins.
  entry_from_cmdline = false;
  lang_set_entry("script_entry", false);
  EXPECT_STREQ(undef_name_list.name, "script_entry");
  lang_set_entry("second_entry", false);
  EXPECT_STREQ(undef_name_list.name, "second_entry");

  lang_set_output_format("oformat", nullptr, nullptr, false);
  lang_set_output_format("script", nullptr, nullptr, true);
  EXPECT_STREQ(output_target_name, "oformat");
}

TEST_F(LangTest, OutputFormatFollowsTheEndianRequest) {
  struct {
    int request;
    const char* big;
    const char* little;
    const char* chosen;
  } cases[] = {
      {0, "b", "l", "d"}, {1, "b", "l", "b"}, {2, "b", "l", "l"}, {1, nullptr, "l", "d"},
      {2, "b", nullptr, "d"},
  };
  for (const auto& c : cases) {
    output_target_name = nullptr;
    link_opts.endian_request = c.request;
    lang_set_output_format("d", c.big, c.little, true);
    EXPECT_STREQ(output_target_name, c.chosen) << c.request;
  }
}

TEST_F(LangTest, SecondStartupIsFatal) {
  // The startup statement begins as a marker without a file name. The first STARTUP fills in the
  // name and makes it a real input; a second one finds it taken.
  startup_stmt = lang_make_input_stmt(nullptr, INPUT_MARKER, nullptr, true);
  lang_set_startup("crt0.o");
  EXPECT_STREQ(startup_stmt->file_name, "crt0.o");
  EXPECT_TRUE(startup_stmt->flags & input_real);
  EXPECT_EXIT(lang_set_startup("crt1.o"), testing::ExitedWithCode(1),
              "^zek: multiple STARTUP files\n");
}

TEST_F(LangTest, ProgramHeadersKeepDeclarationOrder) {
  // The empty source supplies the p.ld:1 position that the messages below quote.
  lex_push_string("", "p.ld", 1);
  lang_add_phdr("text", xpr_make_int(1), 0, 0, nullptr, nullptr);
  testing::internal::CaptureStderr();
  // The first loadable header did not ask for the file header, so this one may not. The error is
  // not fatal: the header is still added, but the output is no longer marked executable.
  lang_add_phdr("hdr", xpr_make_int(1), 1, 0, nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek:p.ld:1: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack "
            "them\n");
  EXPECT_FALSE(link_opts.make_executable);
  // The type may be an expression as long as it folds to a constant: 1 + 1 gives type 2.
  lang_add_phdr("dyn", xpr_make_binary('+', xpr_make_int(1), xpr_make_int(1)), 0, 1, nullptr,
                nullptr);
  std::vector<std::string> names;
  for (const phdr_entry* p = phdr_list; p != nullptr; p = p->next) names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::string>{"text", "hdr", "dyn"}));
  EXPECT_EQ(phdr_list->next->next->type, 2u);
  EXPECT_EXIT(lang_add_phdr("bad", xpr_make_name(NAME, "sym"), 0, 0, nullptr, nullptr),
              testing::ExitedWithCode(1),
              "zek:p.ld:1: nonconstant expression for program header type\n");
  // Reading to the end removes the pushed source, so later tests do not start inside p.ld.
  while (yylex() != 0) {
  }
}

TEST_F(LangTest, NocrossrefsPrependAndTurnOnNotices) {
  xref_name_node b{nullptr, "b"};
  xref_name_node a{&b, "a"};
  lang_add_nocrossrefs(&a);
  lang_add_nocrossrefs_to(&b);
  ASSERT_NE(nocrossref_list, nullptr);
  EXPECT_EQ(nocrossref_list->only_first, 1);
  // New entries go to the front, so the second call is seen first. The entry refers to the
  // caller's name nodes themselves, not to copies.
  EXPECT_EQ(nocrossref_list->names, &b);
  EXPECT_EQ(nocrossref_list->next->only_first, 0);
  EXPECT_EQ(nocrossref_list->next->names, &a);
  EXPECT_EQ(link_ctx.notice_all, 1u);
}

TEST_F(LangTest, Features) {
  lang_zek_feature("sane_expr");
  EXPECT_TRUE(sane_expr);
  EXPECT_TRUE(link_opts.make_executable);
  testing::internal::CaptureStderr();
  // Blanks and commas both separate features and case is ignored. Doubled or trailing separators
  // yield no empty name, while an unknown name is reported and clears make_executable.
  lang_zek_feature(" SANE_EXPR,foo  bar,");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek: unknown feature `foo'\nzek: unknown feature `bar'\n");
  EXPECT_FALSE(link_opts.make_executable);
}

}  // namespace
