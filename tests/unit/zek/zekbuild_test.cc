// The records the grammar builds: input statements, wildcard statements,
// memory regions and fill patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zek/zekctx.h"
#include "zek/zekeval.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zekwild.h"

using namespace tok;

namespace {

// Starts each test with an empty top statement list, no memory regions and default options. The
// list of input files is not reset here, so tests must not assume that it starts empty.
class BuildTest : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    stmt_list_reset(&top_stmt_list);
    cur_stmt_list = &top_stmt_list;
    has_input_file = false;
    mem_region_list = nullptr;
    eval_phase = 0;
    // The text is empty because only the position matters: the messages expected below begin with
    // "zek:b.ld:7:".
    lex_push_string("", "b.ld", 7);
  }
  void TearDown() override {
    // Reads until yylex reports the end with 0, so the input pushed in SetUp is used up before the
    // next test pushes its own.
    while (yylex() != 0) {
    }
    link_opts = link_options{};
  }
};

struct input_case {
  const char* name;
  int kind;
  const char* file_name;
  const char* display_name;
  uint16_t flags;
};

// For a library, a leading colon asks for an exact file name: ":libfoo.a" loses the colon in
// file_name, gains input_full_name and still displays as "-l:libfoo.a". A colon with nothing after
// it stays an ordinary library name. Markers and fakes are the kinds here without input_real.
TEST_F(BuildTest, InputKinds) {
  const input_case cases[] = {
      {"c", INPUT_LIB, "c", "-lc", input_maybe_archive | input_search_dirs | input_real},
      {":libfoo.a", INPUT_LIB, "libfoo.a", "-l:libfoo.a",
       input_full_name | input_maybe_archive | input_search_dirs | input_real},
      {":", INPUT_LIB, ":", "-l:", input_maybe_archive | input_search_dirs | input_real},
      {"s.o", INPUT_SYMS_ONLY, "s.o", "s.o", input_just_syms | input_real},
      {"m", INPUT_MARKER, "m", "m", input_search_dirs},
      {"f", INPUT_FAKE, "f", "f", 0},
      {"x.o", INPUT_SEARCH, "x.o", "x.o", input_search_dirs | input_real},
      {"y.o", INPUT_FILE, "y.o", "y.o", input_real},
  };
  for (const input_case& c : cases) {
    input_file_stmt* s = lang_make_input_stmt(c.name, c.kind, nullptr, false);
    EXPECT_STREQ(s->file_name, c.file_name) << c.name;
    EXPECT_STREQ(s->display_name, c.display_name) << c.name;
    EXPECT_EQ(s->flags, c.flags) << c.name;
    EXPECT_EQ(s->header.kind, STMT_INPUT_FILE);
  }
  // Building the statements is enough to set has_input_file, although none of them was linked into
  // the top list.
  EXPECT_TRUE(has_input_file);
  EXPECT_EQ(top_stmt_list.head, nullptr);
}

TEST_F(BuildTest, InputsInheritTheCurrentSettings) {
  // With every bit set, the result shows the mask: just the inherited flags pass through, and
  // input_real comes from the input kind.
  link_opts.input_flags = 0xffff;
  input_file_stmt* s = lang_queue_input_file("a.o", INPUT_FILE, "binary");
  EXPECT_EQ(s->flags, input_real | input_flags_inherited);
  EXPECT_STREQ(s->target, "binary");
  EXPECT_EQ(top_stmt_list.head, &s->header);
  // The statement is also chained through next_input, at the tail. Earlier tests may have left
  // entries in this list, so the walk goes to its end rather than looking at the head.
  input_file_stmt* last = input_stmt_list;
  while (last->next_input != nullptr) last = last->next_input;
  EXPECT_EQ(last, s);
}

// Either prefix, "=" or "$SYSROOT", is replaced by the sysroot, so "=/lib/crt0.o" becomes
// "/sys/lib/crt0.o". Such a statement drops input_sysrooted, because its path already contains the
// root.
TEST_F(BuildTest, SysrootPrefixes) {
  link_opts.sysroot = "/sys";
  link_opts.input_flags = input_sysrooted;
  input_file_stmt* a = lang_queue_input_file("=/lib/crt0.o", INPUT_FILE, nullptr);
  EXPECT_STREQ(a->file_name, "/sys/lib/crt0.o");
  EXPECT_FALSE(a->flags & input_sysrooted);
  input_file_stmt* b = lang_queue_input_file("$SYSROOT/lib/x.o", INPUT_FILE, nullptr);
  EXPECT_STREQ(b->file_name, "/sys/lib/x.o");
  // Dropping the flag concerns that one statement; the shared setting must survive, so that the
  // plain path below still inherits it.
  EXPECT_EQ(link_opts.input_flags, input_sysrooted);
  input_file_stmt* c = lang_queue_input_file("/lib/y.o", INPUT_FILE, nullptr);
  EXPECT_TRUE(c->flags & input_sysrooted);
}

// Each name is put in front of the last, so {".a", ".b"} yields .b followed by .a.
// lang_add_wildcard_stmt turns the list back into script order.
section_spec* specs_of(std::vector<const char*> names) {
  // Newest first, as the grammar builds them.
  section_spec* head = nullptr;
  for (const char* n : names) {
    auto* s = layout_new<section_spec>();
    *s = section_spec{head, n, nullptr, sort_unset, nullptr};
    head = s;
  }
  return head;
}

// In handler_order the exact names precede the prefixes, whatever their order in the script:
// {".sdata.*", ".sbss"} is expected as .sbss, then .sdata.*. It is empty for the general walker.
struct walker_case {
  std::vector<const char*> names;
  wild_walker_kind walker;
  std::vector<const char*> handler_order;
};

// The special walkers need patterns that cannot match the same section, and wildcards that are a
// single trailing star after at least four plain characters. So ".tex*" qualifies and ".te*" does
// not. Repeated names, overlapping prefixes such as ".text.*" and ".text.hot.*", a "?" or an inner
// star, a fifth spec, or a mix with no walker of its own, such as three exact names, go to the
// general walker.
TEST_F(BuildTest, WalkerChoice) {
  const walker_case cases[] = {
      {{".data"}, wild_walk_one_name, {".data"}},
      {{".text.*"}, wild_walk_one_prefix, {".text.*"}},
      {{".text", ".text.*"}, wild_walk_name_prefix, {".text", ".text.*"}},
      {{".sdata.*", ".sbss"}, wild_walk_name_prefix, {".sbss", ".sdata.*"}},
      {{".rodata", ".rodata.*", ".kiv.linkonce.r.*"}, wild_walk_name_two_prefixes,
       {".rodata", ".rodata.*", ".kiv.linkonce.r.*"}},
      {{".data", ".data.*", ".sdata", ".kiv.linkonce.d.*"}, wild_walk_two_names_two_prefixes,
       {".data", ".sdata", ".data.*", ".kiv.linkonce.d.*"}},
      {{".a", ".b", ".c"}, wild_walk_general, {}},
      {{".tex*"}, wild_walk_one_prefix, {".tex*"}},
      {{".te*"}, wild_walk_general, {}},
      {{".text*x"}, wild_walk_general, {}},
      {{".text?"}, wild_walk_general, {}},
      {{".text.*", ".text.hot.*"}, wild_walk_general, {}},
      {{".bss", ".bss"}, wild_walk_general, {}},
      {{"a1", "a2", "a3", "a4", "a5"}, wild_walk_general, {}},
  };
  for (const walker_case& c : cases) {
    wild_stmt* w = lang_add_wildcard_stmt(nullptr, specs_of(c.names), 0);
    EXPECT_EQ(w->walker, c.walker) << c.names[0];
    // All four slots are checked, so that a slot beyond the expected specs must be null.
    for (size_t i = 0; i < 4; ++i) {
      if (i < c.handler_order.size()) {
        ASSERT_NE(w->handler_specs[i], nullptr);
        EXPECT_STREQ(w->handler_specs[i]->name, c.handler_order[i]);
      } else {
        EXPECT_EQ(w->handler_specs[i], nullptr);
      }
    }
  }
}

// A file pattern of "*" is stored as null and does not count as an input file, while a plain name
// such as "crt0.o" is kept and sets has_input_file. Sorting by name becomes 1 in files_sorted, and
// sort_none becomes 0.
TEST_F(BuildTest, WildcardStatementFields) {
  section_spec* sec_specs = specs_of({".a", ".b", ".c"});
  name_list ex{"x.o", nullptr};
  wildcard_spec file{"*", &ex, sort_by_name, nullptr};
  wild_stmt* w = lang_add_wildcard_stmt(&file, sec_specs, 1);
  EXPECT_EQ(w->file_pattern, nullptr);
  EXPECT_EQ(w->files_sorted, 1);
  EXPECT_EQ(w->keep, 1);
  EXPECT_EQ(w->exclude_files, &ex);
  std::vector<std::string> order;
  for (section_spec* s = w->section_specs; s; s = s->next) order.push_back(s->name);
  // The specs went in newest first and must come out in script order.
  EXPECT_EQ(order, (std::vector<std::string>{".a", ".b", ".c"}));
  EXPECT_FALSE(has_input_file);
  wildcard_spec plain{"crt0.o", nullptr, sort_none, nullptr};
  wild_stmt* p = lang_add_wildcard_stmt(&plain, nullptr, 0);
  EXPECT_STREQ(p->file_pattern, "crt0.o");
  EXPECT_EQ(p->files_sorted, 0);
  EXPECT_EQ(p->section_specs, nullptr);
  EXPECT_TRUE(has_input_file);
}

// Passing true declares a region: a second declaration warns but returns the same region. Passing
// false looks one up, and a missing region is created with a warning, except for "*default*",
// which is created silently.
TEST_F(BuildTest, RegionsAndAliases) {
  testing::internal::CaptureStderr();
  mem_region* ram = lang_lookup_region("ram", true);
  EXPECT_EQ(ram->length, ~uint64_t{0});
  EXPECT_EQ(lang_lookup_region("ram", true), ram);
  lang_add_region_alias("data", "ram");
  EXPECT_EQ(lang_lookup_region("data", false), ram);
  mem_region* def = lang_lookup_region("*default*", false);
  mem_region* rom = lang_lookup_region("rom", false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek:b.ld:7: warning: redeclaration of memory region `ram'\n"
            "zek:b.ld:7: warning: memory region `rom' not declared\n");
  std::vector<mem_region*> order;
  for (mem_region* r = mem_region_list; r; r = r->next) order.push_back(r);
  // Regions are listed in order of creation. The alias "data" adds no entry, since it is another
  // name for ram.
  EXPECT_EQ(order, (std::vector<mem_region*>{ram, def, rom}));
  // These errors end the process, so each call runs in a child and leaves the regions of this
  // process unchanged.
  EXPECT_EXIT(lang_add_region_alias("data", "rom"), testing::ExitedWithCode(1),
              "^zek:b.ld:7: error: redefinition of memory region alias `data'\n");
  EXPECT_EXIT(lang_add_region_alias("x", "nowhere"), testing::ExitedWithCode(1),
              "^zek:b.ld:7: error: memory region `nowhere' for alias `x' does not exist\n");
  EXPECT_EXIT(lang_add_region_alias("*default*", "ram"), testing::ExitedWithCode(1),
              "^zek:b.ld:7: error: alias for default memory region\n");
}

// Letters add up over several calls and are accepted in either case. The last argument chooses the
// starting set, and "!" switches sets for the letters after it: in "i!L", i adds sf_load to flags
// and L adds it to not_flags.
TEST_F(BuildTest, RegionAttributes) {
  mem_region* r = lang_lookup_region("ram", true);
  lang_set_region_attributes(r, "rwx", false);
  lang_set_region_attributes(r, "A", true);
  lang_set_region_attributes(r, "i!L", false);
  EXPECT_EQ(r->flags, sf_read_only | sf_data | sf_code | sf_load);
  EXPECT_EQ(r->not_flags, sf_alloc | sf_load);
  EXPECT_EXIT(lang_set_region_attributes(r, "q", false), testing::ExitedWithCode(1),
              "^zek: invalid character %c \\(113\\) in flags\n");
}

TEST_F(BuildTest, ChooseRegions) {
  mem_region* ram = lang_lookup_region("ram", true);
  mem_region* rom = lang_lookup_region("rom", true);
  mem_region *region, *lma;
  lang_choose_regions(&region, &lma, "ram", "rom", false, true);
  EXPECT_EQ(region, ram);
  EXPECT_EQ(lma, rom);
  // With both flags false, a default region gives way to the named load region, so both results
  // are rom. Without a load region name, as in the next call, the default stays and lma is null.
  lang_choose_regions(&region, &lma, "*default*", "rom", false, false);
  EXPECT_EQ(region, rom);
  lang_choose_regions(&region, &lma, "*default*", nullptr, false, false);
  EXPECT_STREQ(region->name, "*default*");
  EXPECT_EQ(lma, nullptr);
  testing::internal::CaptureStderr();
  // Giving both a load address and a load region is reported without ending the process; the
  // failure shows in make_executable.
  lang_choose_regions(&region, &lma, "ram", "rom", true, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek:b.ld:7: section has both a load address and a load region\n");
  EXPECT_FALSE(link_opts.make_executable);
}

// Widens the bytes to int, so that they compare directly with the expected lists and print as
// numbers on failure.
std::vector<int> bytes_of(const fill_spec* f) { return {f->bytes, f->bytes + f->size}; }

// A number that kept its digits gets one byte per two digits, rounded up: "102" gives 01 02, and
// the ten digits of "0000000090" give five bytes. A plain integer always gives its low four bytes,
// highest first, so 258 becomes 00 00 01 02 and 0x1122334455 loses its 0x11.
TEST_F(BuildTest, FillPatterns) {
  EXPECT_EQ(bytes_of(xpr_eval_fill(xpr_make_bigint(0x102, "102"), nullptr, "fill value")),
            (std::vector<int>{0x01, 0x02}));
  EXPECT_EQ(bytes_of(xpr_eval_fill(xpr_make_bigint(0x123, "0123"), nullptr, "fill value")),
            (std::vector<int>{0x01, 0x23}));
  EXPECT_EQ(bytes_of(xpr_eval_fill(xpr_make_int(258), nullptr, "fill value")),
            (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(bytes_of(xpr_eval_fill(xpr_make_int(0x1122334455), nullptr, "fill value")),
            (std::vector<int>{0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(bytes_of(xpr_eval_fill(xpr_make_bigint(0x90, "0000000090"), nullptr, "f")),
            (std::vector<int>{0, 0, 0, 0, 0x90}));
  fill_spec fallback{0, nullptr};
  // Without an expression the caller gets its own fallback pointer back, not a copy.
  EXPECT_EQ(xpr_eval_fill(nullptr, &fallback, "fill value"), &fallback);
  EXPECT_EXIT(xpr_eval_fill(xpr_make_name(NAME, "x"), nullptr, "fill value"),
              testing::ExitedWithCode(1), "^zek:b.ld:7: nonconstant expression for fill value\n");
}

// In phase 0 the dot evaluates to 0, so the conditional on it takes its second branch and gives 2.
TEST_F(BuildTest, ConstantsWhileParsing) {
  link_opts.max_page_size = 0x10000;
  link_opts.common_page_size = 0x1000;
  struct {
    expr_node* tree;
    int value;
  } cases[] = {
      {xpr_make_binary(ALIGN_K, xpr_make_int(9), xpr_make_int(8)), 16},
      {xpr_make_name(CONSTANT, "MAXPAGESIZE"), 0x10000},
      {xpr_make_binary('+', xpr_make_name(CONSTANT, "COMMONPAGESIZE"), xpr_make_int(1)), 0x1001},
      {xpr_make_unary(ABSOLUTE, xpr_make_int(5)), 5},
      {xpr_make_name(NAME, "."), 0},
      {xpr_make_ternary('?', xpr_make_name(NAME, "."), xpr_make_int(1), xpr_make_int(2)), 2},
  };
  // The default of -1 matches no expected value, so an expression that fell back to it would fail
  // here.
  for (const auto& c : cases) EXPECT_EQ(xpr_eval_int(c.tree, -1, "test"), c.value);
  // A section size and a one-operand ALIGN have no value in this phase, so the default of 7 comes
  // back. An unknown constant name, in contrast, is fatal even when a default is given.
  EXPECT_EQ(xpr_eval_int(xpr_make_name(SIZEOF, ".text"), 7, nullptr), 7);
  EXPECT_EQ(xpr_eval_int(xpr_make_unary(ALIGN_K, xpr_make_int(4)), 7, nullptr), 7);
  EXPECT_EXIT(xpr_eval_int(xpr_make_name(CONSTANT, "PAGE"), 0, nullptr), testing::ExitedWithCode(1),
              "^zek:b.ld:7: unknown constant `PAGE' referenced in expression\n");
}

}  // namespace
