/*
 * Parses small linker scripts and evaluates the resulting trees against an output file built in
 * memory, then checks values, sections, symbols, the location counter and messages. EvalTest sets
 * up the file, its link table and the evaluator's globals. parse_assignments and tree_of turn text
 * into trees, and run or a direct call evaluates them in the phase held by eval_phase. Results
 * come back through the global expr_result, the link table and the dot passed by address, so a
 * test must set the phase before evaluating and read expr_result before the next evaluation.
 */
#include "zek/zekeval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/script_fixture.h"
#include "zek/zekdefined.h"
#include "zek/zeksize.h"

namespace {

// Log of the target hook calls below. The hooks are plain function pointers with no room for a
// test object, so the log lives at file scope and SetUp empties it.
std::vector<std::string> target_calls;

void record_copy(tav_file*, link_sym* dest, link_sym* src) {
  target_calls.push_back(std::string("copy ") + link_sym_name(dest) + " " + link_sym_name(src));
}
void record_hide(tav_file*, link_context*, link_sym* entry) {
  target_calls.push_back(std::string("hide ") + link_sym_name(entry));
}
// SIZEOF_HEADERS yields this 0x34 in phase 2. In phase 1 the expected value is still 0, and in
// phase 0 there is no valid result.
uint64_t fixed_headers(tav_file*, link_context*) { return 0x34; }

struct abs_symbol {
  const char* name;
  uint64_t value;
};

// Operators on literal numbers are folded while the tree is built, so the cases spell operands as
// these symbols to make the evaluator do the arithmetic. As signed numbers m1 is -1 and minval the
// lowest 64-bit value; big is one above 2^63, the smallest input for which LOG2CEIL gives 64.
constexpr abs_symbol abs_symbols[] = {
    {"zero", 0}, {"one", 1}, {"two", 2}, {"five", 5}, {"sixty_four", 64},
    {"m1", ~uint64_t{0}}, {"big", 0x8000000000000001}, {"minval", 0x8000000000000000},
};

// An output file with a link table, output sections .text at 0x1000 and
// .data at 0x2000, absolute symbols, and a region ram.
class EvalTest : public ScriptFixture {
 protected:
  // The order matters: the file needs its target vector before sections are created in it, and
  // define() needs the link table. The evaluator's state is global, so whatever a previous test
  // may have changed is put back here.
  void SetUp() override {
    ScriptFixture::SetUp();
    target_calls.clear();
    // A copy is taken so that the recording hooks replace entries of this fixture's vector and not
    // of the shared srec_vec.
    vec = srec_vec;
    vec.on_new_section = _tav_generic_on_new_section;
    vec.new_symbol_record = _tav_generic_new_symbol_record;
    vec.copy_link_symbol_attrs = record_copy;
    vec.link_localize_symbol = record_hide;
    vec.headers_size = fixed_headers;
    out = _tav_new_file_object();
    out->path = strdup("out");
    out->target = &vec;
    out->kind = tav_kind_object;
    out->access = tav_access_update;
    link_ctx.output_file = out;
    link_ctx.link_table = _tav_generic_create_link_table(out);
    ASSERT_NE(link_ctx.link_table, nullptr);
    text = output_section(".text", 0x1000, 0x100, 4);
    data = output_section(".data", 0x2000, 0x10, 3);
    // The alignment power of 200 is there for ALIGNOF(.huge), where 1 shifted by that many bits no
    // longer fits and the result is 0.
    output_section(".huge", 0x3000, 0, 200);
    // Unlike the sections made by output_section, .late never gets vma_done, so its address counts
    // as not yet known. Tests use ADDR(.late) wherever they need an expression that stays invalid
    // without naming an undefined symbol.
    out_sect_stmt* late = lang_find_out_sect_stmt(".late", 0, true);
    late->section = tav_create_section_flagged(out, ".late", sf_alloc);
    for (const abs_symbol& s : abs_symbols) define(s.name, s.value, tav_abs_section);
    mem_region* ram = lang_lookup_region("ram", true);
    ram->origin = 0x8000;
    ram->length = 0x4000;
    link_opts.max_page_size = 0x10000;
    eval_phase = 2;
    dataseg_state = {};
    data_segment_align_node = nullptr;
    data_segment_relro_end_node = nullptr;
    segment_start_list = nullptr;
    sane_expr = false;
    last_alloc_os = nullptr;
    dot_assigned_at_top = false;
    current_assignment = nullptr;
    definedness_init();
  }
  // Mirrors SetUp: the link table goes before the file it was created for, and the globals are
  // cleared so that nothing keeps pointing at freed memory.
  void TearDown() override {
    definedness_free();
    _tav_generic_destroy_link_table(out);
    _tav_free_file_object(out);
    link_ctx.output_file = nullptr;
    link_ctx.link_table = nullptr;
    eval_phase = 0;
    ScriptFixture::TearDown();
  }

  // Makes a section together with its script statement and marks both addresses as final, which
  // lets ADDR and LOADADDR give valid results. The load address is 0x4000 above the virtual one,
  // so .text loads at 0x5000 and a mix-up of the two shows in the value.
  tav_sect* output_section(const char* name, uint64_t vma, uint64_t size, uint32_t power) {
    tav_sect* s = tav_create_section_flagged(out, name, sf_alloc | sf_load);
    s->vaddr = vma;
    s->load_addr = vma + 0x4000;
    s->byte_size = size;
    s->sect_align_power = power;
    // An output section stands for itself here, so a symbol defined in it resolves through the
    // same path as one in an input section.
    s->out_section = s;
    out_sect_stmt* os = lang_find_out_sect_stmt(name, 0, true);
    os->section = s;
    os->vma_done = 1;
    os->lma_done = 1;
    return s;
  }

  // Writes the link table entry directly, without an assignment being evaluated. The evaluator
  // therefore treats the symbol as one an input file defined, which matters for DEFINED and
  // PROVIDE. An existing entry of that name is overwritten.
  static link_sym* define(const char* name, uint64_t value, tav_sect* section) {
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, true, false);
    h->sym_kind = link_sym_kind::defined;
    h->def_section = section;
    h->def_value = value;
    return h;
  }

  // Looks up without creating, so a null result means that nothing has entered the name so far.
  // Tests rely on this to show that an assignment was skipped.
  static link_sym* symbol(const char* name) {
    return tav_link_hash_lookup(link_ctx.link_table, name, false, false, false);
  }

  // The statements a parse added.
  // The assignments of a script, parsed as scripts are, before any layout.
  static std::vector<assign_stmt*> parse_assignments(const char* script) {
    // The tail points at the link where the next statement will be hung, so after the parse *start
    // is the first new statement and older ones are left out.
    script_stmt** start = cur_stmt_list->tail;
    int phase = eval_phase;
    // Building nodes folds constants, and folding depends on the phase: dividing by a literal zero
    // is fatal in phase 0 but gives 0 in phase 1. Parsing thus runs in phase 0 whatever phase the
    // test has chosen, and the old value is put back afterwards.
    eval_phase = 0;
    parse(script);
    eval_phase = phase;
    std::vector<assign_stmt*> list;
    for (script_stmt* s = *start; s != nullptr; s = s->next)
      if (s->kind == STMT_ASSIGN) list.push_back(stmt_as<assign_stmt>(s));
    return list;
  }

  // The grammar takes statements, not bare expressions, so the text is wrapped in an assignment
  // and its right side is returned. Evaluating that subtree does not assign x.
  static expr_node* tree_of(const char* expr) {
    std::string script = std::string("x = ") + expr + ";";
    return parse_assignments(script.c_str()).back()->assign_tree->assign.src;
  }

  // An empty name maps to null, which is how expr_result.section marks a plain number that belongs
  // to no section.
  tav_sect* section_named(const char* name) {
    if (*name == '\0') return nullptr;
    if (std::strcmp(name, "*ABS*") == 0) return tav_abs_section;
    if (std::strcmp(name, "*UND*") == 0) return tav_und_section;
    return tav_find_section_named(out, name);
  }

  // Runs the assignments of the script in order; dot moves along.
  uint64_t run(const char* script, tav_sect* base, uint64_t start_dot) {
    uint64_t at = start_dot;
    for (assign_stmt* a : parse_assignments(script)) xpr_eval_at_dot(a->assign_tree, base, &at);
    return at;
  }

  // The output file holds a pointer to this vector, so it is a member and outlives the file
  // released in TearDown.
  target_vector vec{};
  tav_file* out = nullptr;
  tav_sect* text = nullptr;
  tav_sect* data = nullptr;
};

// One expression with the phase, base section and dot it is evaluated in. When valid is false the
// value and section are not compared, since an invalid result gives them no meaning.
struct value_case {
  const char* expr;
  int phase;
  const char* base;
  uint64_t dot;
  bool valid;
  uint64_t value;
  const char* section;  // "" for a plain number
};

class Values : public EvalTest, public testing::WithParamInterface<value_case> {};

TEST_P(Values, Evaluate) {
  const value_case& c = GetParam();
  expr_node* tree = tree_of(c.expr);
  eval_phase = c.phase;
  uint64_t at = c.dot;
  xpr_eval_at_dot(tree, section_named(c.base), &at);
  EXPECT_EQ(expr_result.valid, c.valid) << c.expr;
  if (!c.valid) return;
  EXPECT_EQ(expr_result.value, c.value) << c.expr;
  EXPECT_EQ(expr_result.section, section_named(c.section)) << c.expr;
}

// Values are offsets from the base section where possible. With base .text, ADDR(.text) + 4 is 4
// in .text, and ORIGIN(ram) is 0x8000 - 0x1000 = 0x7000. Combining addresses of two sections works
// on absolute numbers: 0x2000 - 0x1000 gives a plain 0x1000, or one in *ABS* when that is the
// base. ALIGN(0x10) at dot 0x1001 rounds the absolute address to 0x1010 and then returns 0x10 in
// .text. Rows with the same expression and different phases show when a value becomes available.
const value_case value_cases[] = {
    // Section-relative results and their mixing.
    {"ADDR(.text) + 4", 2, ".text", 0x1000, true, 4, ".text"},
    {"4 + ADDR(.text)", 2, ".text", 0x1000, true, 4, ".text"},
    {"ADDR(.data) - ADDR(.text)", 2, ".text", 0x1000, true, 0x1000, ""},
    {"ADDR(.text) + ADDR(.data)", 2, ".text", 0x1000, true, 0x3000, ""},
    {"ADDR(.data) - ADDR(.text)", 2, "*ABS*", 0, true, 0x1000, "*ABS*"},
    {"ADDR(.text) + ADDR(.data)", 2, "*ABS*", 0, true, 0x3000, "*ABS*"},
    {". - ADDR(.text)", 2, ".text", 0x1010, true, 0x10, ""},
    {".", 2, ".text", 0x1010, true, 0x10, ".text"},
    {".", 0, "*ABS*", 0, true, 0, "*ABS*"},
    {"ADDR(.late)", 2, ".text", 0, false, 0, ""},
    {"ADDR(.text)", 0, "*ABS*", 0, false, 0, ""},
    // Arithmetic: signed division, unsigned comparison, shifts modulo 64.
    {"m1 / two", 2, "*ABS*", 0, true, 0, "*ABS*"},
    {"m1 / two", 2, ".text", 0, true, 0, ""},
    {"m1 < one", 2, "*ABS*", 0, true, 0, ""},
    {"one << sixty_four", 2, "*ABS*", 0, true, 1, "*ABS*"},
    {"minval / m1", 2, "*ABS*", 0, true, 0x8000000000000000, "*ABS*"},
    {"minval % m1", 2, "*ABS*", 0, true, 0, "*ABS*"},
    {"one / zero", 1, "*ABS*", 0, true, 0, "*ABS*"},
    {"-one", 2, ".text", 0, true, ~uint64_t{0}, ""},
    {"!five + ~zero", 2, ".text", 0, true, ~uint64_t{0}, ""},
    {"one ? five : nosuch", 2, "*ABS*", 0, true, 5, "*ABS*"},
    {"zero ? nosuch : two", 2, "*ABS*", 0, true, 2, "*ABS*"},
    {"nosuch + 1", 2, "*ABS*", 0, false, 0, ""},
    {"nosuch ? 1 : 2", 2, "*ABS*", 0, false, 0, ""},
    // Functions.
    {"LOG2CEIL(zero)", 2, "*ABS*", 0, true, 0, ""},
    {"LOG2CEIL(one)", 2, "*ABS*", 0, true, 0, ""},
    {"LOG2CEIL(five)", 2, "*ABS*", 0, true, 3, ""},
    {"LOG2CEIL(minval)", 2, "*ABS*", 0, true, 63, ""},
    {"LOG2CEIL(big)", 2, "*ABS*", 0, true, 64, ""},
    {"LOG2CEIL(m1)", 2, "*ABS*", 0, true, 64, ""},
    {"ALIGN(0x10)", 2, "*ABS*", 0x1001, true, 0x1010, "*ABS*"},
    {"ALIGN(0x10)", 2, ".text", 0x1001, true, 0x10, ".text"},
    {"ALIGN(0x10)", 0, "*ABS*", 0x1001, false, 0, ""},
    {"ALIGN(0x1001, 0)", 2, "*ABS*", 0, true, 0x1001, "*ABS*"},
    {"ALIGN(five, 4)", 2, "*ABS*", 0, true, 8, "*ABS*"},
    {"ALIGN(ADDR(.text) + 1, 0x100)", 2, ".text", 0, true, 0x100, ".text"},
    {"NEXT(0x100)", 2, ".text", 0x1001, true, 0x1100, "*ABS*"},
    {"ABSOLUTE(.)", 2, ".text", 0x1008, true, 0x1008, "*ABS*"},
    {"MAX(one, five)", 2, "*ABS*", 0, true, 5, "*ABS*"},
    {"MIN(one, five)", 2, "*ABS*", 0, true, 1, "*ABS*"},
    {"MAX(ADDR(.text), 8)", 2, ".text", 0, true, 8, ".text"},
    {"DEFINED(one)", 0, "*ABS*", 0, true, 1, ""},
    {"DEFINED(nosuch)", 2, "*ABS*", 0, true, 0, ""},
    {"ORIGIN(ram)", 2, ".text", 0, true, 0x7000, ".text"},
    {"LENGTH(ram)", 2, ".text", 0, true, 0x4000, ""},
    {"ORIGIN(ram)", 0, "*ABS*", 0, false, 0, ""},
    {"SIZEOF(.text)", 2, "*ABS*", 0, true, 0x100, ""},
    {"SIZEOF(.nosuch)", 2, "*ABS*", 0, true, 0, ""},
    {"ALIGNOF(.text)", 2, "*ABS*", 0, true, 16, ""},
    // An alignment power past the address width wraps.
    {"ALIGNOF(.huge)", 2, "*ABS*", 0, true, 0, ""},
    {"LOADADDR(.text)", 2, ".text", 0, true, 0x5000, "*ABS*"},
    {"LOADADDR(.nosuch)", 2, "*ABS*", 0, false, 0, ""},
    {"CONSTANT(MAXPAGESIZE)", 2, "*ABS*", 0, true, 0x10000, ""},
    {"SIZEOF_HEADERS", 0, "*ABS*", 0, false, 0, ""},
    {"SIZEOF_HEADERS", 1, "*ABS*", 0, true, 0, ""},
    {"SIZEOF_HEADERS", 2, "*ABS*", 0, true, 0x34, ""},
    {"SEGMENT_START(\"text-segment\", 0x400000)", 2, "*ABS*", 0, true, 0x400000, "*ABS*"},
    {"SEGMENT_START(\"text-segment\", nosuch)", 2, "*ABS*", 0, false, 0, ""},
    {"DATA_SEGMENT_END(.)", 2, "*ABS*", 0x100, false, 0, ""},
};
INSTANTIATE_TEST_SUITE_P(Expressions, Values, testing::ValuesIn(value_cases),
                         [](const testing::TestParamInfo<value_case>& info) {
                           const value_case& c = info.param;
                           // Test names within a suite must be unique, and the same expression
                           // appears in several rows, so the phase and the base section are part
                           // of the name.
                           return spelled_case_name(c.expr) + "_phase" + std::to_string(c.phase) +
                                  "_" + case_name(c.base);
                         });

TEST_F(EvalTest, LoadAddressesReferringToEachOther) {
  out_sect_stmt* t = lang_find_out_sect_stmt(".text", 0, false);
  out_sect_stmt* d = lang_find_out_sect_stmt(".data", 0, false);
  // A load_base expression wins over the stored load address: .text follows .data's 0x9000 and
  // adds 4, giving 0x9004 instead of 0x5000.
  t->load_base = tree_of("LOADADDR(.data) + 4");
  d->load_base = tree_of("0x9000");
  xpr_eval_plain(tree_of("LOADADDR(.text)"));
  EXPECT_TRUE(expr_result.valid);
  EXPECT_EQ(expr_result.value, 0x9004u);
  // Now each load address depends on the other. The evaluation has to notice the circle and return
  // an invalid result rather than recurse without end.
  d->load_base = tree_of("LOADADDR(.text)");
  xpr_eval_plain(tree_of("LOADADDR(.text)"));
  EXPECT_FALSE(expr_result.valid);
}

// In the value table the same subtraction with base *ABS* lands in *ABS*. With sane_expr set the
// difference stays a plain number, hence the null section.
TEST_F(EvalTest, SaneExpressionsKeepNumbersPlain) {
  sane_expr = true;
  expr_node* tree = tree_of("ADDR(.data) - ADDR(.text)");
  xpr_eval_plain(tree);
  EXPECT_EQ(expr_result.section, nullptr);
  sane_expr = false;
}

TEST_F(EvalTest, SegmentStartFromTheCommandLine) {
  // The command-line value replaces the script's default of 0x400000. It is an absolute address,
  // so with base .text the result is 0x12345 - 0x1000 = 0x11345 in .text. Since 0x12345 is no
  // multiple of the 0x10000 page size a warning appears, once even though the tree is evaluated
  // twice.
  segment_start_entry entry{nullptr, "text-segment", 0x12345, false};
  segment_start_list = &entry;
  expr_node* tree = tree_of("SEGMENT_START(\"text-segment\", 0x400000)");
  testing::internal::CaptureStderr();
  uint64_t at = 0;
  xpr_eval_at_dot(tree, text, &at);
  xpr_eval_at_dot(tree, text, &at);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek: warning: address of `text-segment' isn't multiple of maximum page size\n");
  EXPECT_TRUE(entry.used);
  EXPECT_EQ(expr_result.value, 0x12345u - 0x1000);
  EXPECT_EQ(expr_result.section, text);
  // The entry is a local variable, so the global list must let go of it before the test returns.
  segment_start_list = nullptr;
}

// Merely evaluating a name enters it into the link table as undefined and appends it to the
// undefined list. PROVIDE depends on this to tell which symbols are wanted.
TEST_F(EvalTest, NewSymbolsReferencedBecomeUndefined) {
  xpr_eval_plain(tree_of("fresh + 1"));
  link_sym* h = symbol("fresh");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->sym_kind, link_sym_kind::undefined);
  EXPECT_EQ(link_ctx.link_table->undef_tail, h);
}

TEST_F(EvalTest, SymbolsOfUnplacedSections) {
  // This section is never given an output section. Phase 1 accepts the symbol relative to its own
  // section, while phase 2 needs a final address and reports that there is none. The report does
  // not end the process; it clears make_executable.
  tav_sect* in = tav_create_section_flagged(out, ".in", sf_alloc);
  define("u", 8, in);
  expr_node* tree = tree_of("u");
  eval_phase = 1;
  xpr_eval_plain(tree);
  EXPECT_TRUE(expr_result.valid);
  EXPECT_EQ(expr_result.section, in);
  eval_phase = 2;
  testing::internal::CaptureStderr();
  xpr_eval_plain(tree);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek:t.ld:1: unresolvable symbol `u' referenced in expression\n");
  EXPECT_FALSE(expr_result.valid);
  EXPECT_FALSE(link_opts.make_executable);
}

struct error_case {
  const char* label;
  const char* expr;
  int phase;
  const char* message;
};

class EvalErrors : public EvalTest, public testing::WithParamInterface<error_case> {};

// A fatal error exits the process, so EXPECT_EXIT runs the parse and the evaluation in a child
// process and nothing they change reaches later tests. Dot starts at 0x1200, that is 0x200 into
// .text: assigning 0x100 there means 0x1100 and therefore moves backwards.
TEST_P(EvalErrors, Fatal) {
  const error_case& c = GetParam();
  EXPECT_EXIT(
      {
        std::vector<assign_stmt*> list = parse_assignments(c.expr);
        eval_phase = c.phase;
        uint64_t at = 0x1200;
        for (assign_stmt* a : list) xpr_eval_at_dot(a->assign_tree, text, &at);
      },
      testing::ExitedWithCode(1), testing::EndsWith(c.message))
      << c.expr;
}

const error_case error_cases[] = {
    {"DivisionByZero", "x = one / zero;", 2, "zek:t.ld:1 / by zero\n"},
    {"ModuloByZero", "x = one % zero;", 4, "zek:t.ld:1 % by zero\n"},
    {"UndefinedSymbolOnItsLine", "x =\n nosuch + 1;", 4,
     "zek:t.ld:2: undefined symbol `nosuch' referenced in expression\n"},
    {"UndefinedSymbolAssignedToDot", ". = nosuch;", 2,
     "zek:t.ld:1: undefined symbol `nosuch' referenced in expression\n"},
    {"UndefinedSection", "x = SIZEOF(.nosuch);", 4,
     "zek:t.ld:1: undefined section `.nosuch' referenced in expression\n"},
    {"UndefinedRegion", "x = ORIGIN(rom);", 2,
     "zek:t.ld:1: undefined MEMORY region `rom' referenced in expression\n"},
    {"UnknownConstant", "x = CONSTANT(PAGE);", 2,
     "zek:t.ld:1: unknown constant `PAGE' referenced in expression\n"},
    {"DotBackwards", ". = 0x100;", 2,
     "zek:t.ld:1 cannot move location counter backwards (from 0000000000001200 to "
     "0000000000001100)\n"},
    {"DotToAnotherSection", ". = ADDR(.late);", 2,
     "zek:t.ld:1 invalid assignment to location counter\n"},
    {"ProvideOfDot", "PROVIDE(. = 1);", 2,
     "zek:t.ld:1 can not PROVIDE assignment to location counter\n"},
};
INSTANTIATE_TEST_SUITE_P(Expressions, EvalErrors, testing::ValuesIn(error_cases), name_by_label());

// Plain evaluation has no dot to move, and the undefined section is no place to move it in. The
// two situations end in different messages.
TEST_F(EvalTest, DotOutsideSectionsNeedsSections) {
  expr_node* tree = parse_assignments(". = 1;").back()->assign_tree;
  EXPECT_EXIT(xpr_eval_plain(tree), testing::ExitedWithCode(1),
              testing::EndsWith(
                  "zek:t.ld:1 assignment to location counter invalid outside of SECTIONS\n"));
  uint64_t at = 0;
  EXPECT_EXIT(xpr_eval_at_dot(tree, tav_und_section, &at), testing::ExitedWithCode(1),
              testing::EndsWith("zek:t.ld:1 invalid assignment to location counter\n"));
}

// ---------------------------------------------------------------------------
// Assignments.

TEST_F(EvalTest, SymbolsInsideSectionsAreRelative) {
  // Inside .text a plain 5 becomes offset 5 of the section, address 0x1005, whereas ABSOLUTE keeps
  // it at address 5. Dot 0x1008 is offset 8, so z ends up at 0xa.
  run("x = 5; y = ABSOLUTE(5); z = . + 2;", text, 0x1008);
  link_sym* x = symbol("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(x->def_section, text);
  EXPECT_EQ(x->def_value, 5u);
  EXPECT_TRUE(x->script_defined);
  EXPECT_FALSE(x->linker_defined);
  EXPECT_EQ(symbol("y")->def_section, tav_abs_section);
  EXPECT_EQ(symbol("y")->def_value, 5u);
  EXPECT_EQ(symbol("z")->def_section, text);
  EXPECT_EQ(symbol("z")->def_value, 0xau);
}

TEST_F(EvalTest, NoSymbolsBeforeTheOutputIsOpen) {
  link_sym_table* table = link_ctx.link_table;
  // Without a table there is nothing to look up or define: assignments are dropped, names are
  // invalid and DEFINED gives 0, even for a symbol that the saved table does hold.
  link_ctx.link_table = nullptr;
  eval_phase = 0;
  run("x = 1; y = one;", tav_abs_section, 0);
  xpr_eval_plain(tree_of("one + 1"));
  EXPECT_FALSE(expr_result.valid);
  xpr_eval_plain(tree_of("DEFINED(one)"));
  EXPECT_EQ(expr_result.value, 0u);
  // symbol() reads the table from link_ctx, so it has to be back in place before the checks that
  // follow.
  link_ctx.link_table = table;
  EXPECT_EQ(symbol("x"), nullptr);
  // With the table, scripts define symbols while inputs are loaded.
  run("x = 1;", tav_abs_section, 0);
  EXPECT_EQ(symbol("x")->def_value, 1u);
}

TEST_F(EvalTest, AssignmentsMadeByTheLinker) {
  expr_node* tree = xpr_make_assign("made", xpr_make_int(3), 0);
  ASSERT_EQ(tree->line, 0);
  xpr_eval_plain(tree);
  EXPECT_TRUE(symbol("made")->linker_defined);
}

TEST_F(EvalTest, DotMovesWithinAndOutsideSections) {
  EXPECT_EQ(run(". = ALIGN(0x10);", tav_abs_section, 0x1001), 0x1010u);
  // Both steps start from the moved dot: 0x1004 + 0x10 = 0x1014, then + 4 = 0x1018. In the next
  // line the bare 0x100 is an offset into .text and gives 0x1100.
  EXPECT_EQ(run(". = . + 0x10; . += 4;", text, 0x1004), 0x1018u);
  EXPECT_EQ(run(". = 0x100;", text, 0x1004), 0x1100u);
  // In phase 3 assignments inside an output section leave dot alone, while those outside sections
  // still move it.
  eval_phase = 3;
  EXPECT_EQ(run(". = . + 0x10;", text, 0x1004), 0x1004u);
  EXPECT_EQ(run(". = . + 0x10;", tav_abs_section, 0x1004), 0x1014u);
}

TEST_F(EvalTest, FirstPhaseKeepsSectionsThatMoveDot) {
  eval_phase = 1;
  run("z = 0;", tav_abs_section, 0);
  // None of these four forms moves dot from the start of .text: the offsets are zero, the start is
  // aligned already and z is 0. They must not mark the section with sf_keep, but a real move by 4
  // must.
  run(". = 0; . = . + 0; . = ALIGN(. != 0 ? 8 : 1); . = . + z;", text, 0x1000);
  EXPECT_EQ(text->sect_flags & sf_keep, 0u);
  run(". = . + 4;", text, 0x1000);
  EXPECT_NE(text->sect_flags & sf_keep, 0u);
  // Outside sections an uncomputable dot is left for later.
  EXPECT_EQ(run(". = nosuch;", tav_abs_section, 0x10), 0x10u);
}

TEST_F(EvalTest, SelfReferencesNeedAScriptValue) {
  // The first use of a has no value to build on, so a stays undefined. b was assigned earlier in
  // the same walk and may refer to itself, giving 2.
  run("a = a + 1; b = 1; b = b + 1;", tav_abs_section, 0);
  EXPECT_NE(symbol("a")->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(symbol("b")->def_value, 2u);
  // A new iteration makes values from the previous walk stale. The self-reference is then invalid
  // and leaves b at 2; taking the old value would count it up to 3.
  ++stmt_iteration;
  // In a new walk b's old value is not taken.
  run("b = b + 1;", tav_abs_section, 0);
  EXPECT_EQ(symbol("b")->def_value, 2u);
}

TEST_F(EvalTest, DefinedSeesOnlyEarlierScriptAssignments) {
  std::vector<assign_stmt*> list = parse_assignments("t = DEFINED(s); s = 1; u = DEFINED(s);");
  // The second walk is the important one: s is in the table by then, yet t must still be 0 because
  // s has not been assigned in this walk. Without the increment of stmt_iteration the old
  // assignment would count.
  for (int walk = 0; walk < 2; ++walk) {
    ++stmt_iteration;
    uint64_t at = 0;
    for (assign_stmt* a : list) xpr_eval_at_dot(a->assign_tree, tav_abs_section, &at);
    EXPECT_EQ(symbol("t")->def_value, 0u);
    EXPECT_EQ(symbol("u")->def_value, 1u);
  }
  // A symbol an input defined first counts everywhere.
  define("obj", 4, text);
  // After the first run the script has assigned obj too. DEFINED must still give 1 ahead of that
  // assignment in the next walk, because the symbol existed before the script touched it.
  run("v = DEFINED(obj); obj = 1;", tav_abs_section, 0);
  ++stmt_iteration;
  run("v = DEFINED(obj); obj = 1;", tav_abs_section, 0);
  EXPECT_EQ(symbol("v")->def_value, 1u);
}

TEST_F(EvalTest, ProvideOnlyForReferencedSymbols) {
  define("taken", 4, text);
  std::vector<assign_stmt*> list =
      parse_assignments("PROVIDE(unused = 1); PROVIDE(wanted = 2); PROVIDE(taken = 3);");
  // This reference enters wanted as undefined, which is what makes its PROVIDE take effect. unused
  // is never entered and taken has a definition already, so both of those are skipped.
  xpr_eval_plain(tree_of("wanted"));
  uint64_t at = 0;
  for (assign_stmt* a : list) xpr_eval_at_dot(a->assign_tree, tav_abs_section, &at);
  EXPECT_EQ(symbol("unused"), nullptr);
  EXPECT_EQ(symbol("wanted")->def_value, 2u);
  EXPECT_EQ(symbol("taken")->def_value, 4u);
  EXPECT_EQ(list[0]->assign_tree->expr_class, XC_PROVIDE);
  EXPECT_EQ(list[1]->assign_tree->expr_class, XC_PROVIDED);
  // Once provided, later walks assign without the test.
  symbol("wanted")->def_value = 9;
  xpr_eval_at_dot(list[1]->assign_tree, tav_abs_section, &at);
  EXPECT_EQ(symbol("wanted")->def_value, 2u);
}

TEST_F(EvalTest, HiddenAndCopiedAttributes) {
  // Attributes are copied when the right side is a single symbol, as for h and q, and not for the
  // sum in k. p is referenced nowhere, so its PROVIDE_HIDDEN does nothing and no hide call is
  // logged for it.
  run("HIDDEN(h = one); k = one + two; PROVIDE_HIDDEN(p = 1); q = one;", tav_abs_section, 0);
  EXPECT_EQ(target_calls, (std::vector<std::string>{"hide h", "copy h one", "copy q one"}));
}

TEST_F(EvalTest, InvalidResultsDefineOnlyNewSymbols) {
  define("kept", 7, text);
  // An invalid result must not destroy a known value, so kept stays at 7. A name that is new to
  // the table is still defined, as absolute 0.
  run("kept = ADDR(.late); fresh = ADDR(.late);", tav_abs_section, 0);
  EXPECT_EQ(symbol("kept")->def_value, 7u);
  EXPECT_EQ(symbol("fresh")->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(symbol("fresh")->def_section, tav_abs_section);
  EXPECT_EQ(symbol("fresh")->def_value, 0u);
}

TEST_F(EvalTest, FinalSymbolsFromDotMoveIntoTheirSection) {
  eval_phase = 4;
  // section_for_dot uses last_alloc_os to choose where a symbol taken from dot belongs. x is first
  // stored as absolute 0x2010, and the fixup turns it into .data plus 0x10. y comes from a number,
  // not from dot, and stays absolute.
  last_alloc_os = lang_find_out_sect_stmt(".data", 0, false);
  run("x = .; y = 0x10;", tav_abs_section, 0x2010);
  EXPECT_EQ(symbol("x")->def_section, tav_abs_section);
  definedness_fixup_all();
  EXPECT_EQ(symbol("x")->def_section, data);
  EXPECT_EQ(symbol("x")->def_value, 0x10u);
  EXPECT_EQ(symbol("y")->def_section, tav_abs_section);
}

TEST_F(EvalTest, SectionForDot) {
  out_sect_stmt* data_stmt = lang_find_out_sect_stmt(".data", 0, false);
  // Dot was last inside .data: symbols go there, or before it.
  last_alloc_os = data_stmt;
  EXPECT_EQ(section_for_dot(), data);
  // Thread-local sections are passed over, so the choice falls back to .text, which comes before
  // .data.
  data->sect_flags |= sf_thread_local;
  EXPECT_EQ(section_for_dot(), text);
  data->sect_flags &= ~sf_thread_local;
  // Dot set at top level: the output section after the assignment.
  dot_assigned_at_top = true;
  // Position in the statement list matters here: the assignment is added before .bss is created,
  // so .bss is the output section that follows it.
  current_assignment = lang_add_assign_stmt(xpr_make_int(0));
  tav_sect* bss = output_section(".bss", 0x4000, 0x10, 2);
  tav_create_section_flagged(out, ".comment", 0);
  EXPECT_EQ(section_for_dot(), bss);
  out_sect_stmt* bss_stmt = lang_find_out_sect_stmt(".bss", 0, false);
  // A statement marked after_end no longer counts as following, so the answer returns to
  // last_alloc_os. With that cleared as well, the last allocated section is taken; .comment was
  // created without sf_alloc and is not eligible.
  bss_stmt->after_end = 1;
  EXPECT_EQ(section_for_dot(), data);
  last_alloc_os = nullptr;
  EXPECT_EQ(section_for_dot(), bss);
  // Nothing follows: the last allocated section.
  current_assignment = lang_add_assign_stmt(xpr_make_int(0));
  EXPECT_EQ(section_for_dot(), bss);
}

TEST_F(EvalTest, AssertionsFailOnlyInTheFinalPhase) {
  std::vector<assign_stmt*> list = parse_assignments("ASSERT(zero, \"too big\"); ASSERT(one, \"x\")");
  // The capture covers both phases, so a single message proves that the failed assertion was
  // silent in phase 2. In phase 4 it is reported and clears make_executable, but the process goes
  // on.
  testing::internal::CaptureStderr();
  for (assign_stmt* a : list) xpr_eval_plain(a->assign_tree);
  EXPECT_TRUE(link_opts.make_executable);
  eval_phase = 4;
  for (assign_stmt* a : list) xpr_eval_plain(a->assign_tree);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zek: too big\n");
  EXPECT_FALSE(link_opts.make_executable);
}

// ---------------------------------------------------------------------------
// The data segment.

TEST_F(EvalTest, DataSegmentFirstPass) {
  // The result is the next 0x10000 boundary plus the offset within the large page: 0x20000 +
  // 0x2345 = 0x22345. This keeps the address equal to the old dot modulo the maximum page size.
  uint64_t dot = run(". = DATA_SEGMENT_ALIGN(0x10000, 0x1000);", tav_abs_section, 0x12345);
  EXPECT_EQ(dot, 0x22345u);
  EXPECT_EQ(dataseg_state.ds_phase, ds_phase_align_seen);
  EXPECT_EQ(dataseg_state.ds_base, 0x22345u);
  EXPECT_EQ(dataseg_state.ds_pagesize, 0x1000u);
  EXPECT_EQ(dataseg_state.ds_maxpagesize, 0x10000u);
  EXPECT_EQ(dataseg_state.ds_marker, ds_marker_align);
  // The second argument becomes the new dot, 0x22400 + 0x100 = 0x22500, and the first is added for
  // the recorded end, 0x22508. The functions advance ds_phase step by step, so these runs have to
  // stay in this order.
  dot = run(". = DATA_SEGMENT_RELRO_END(8, . + 0x100);", tav_abs_section, 0x22400);
  EXPECT_EQ(dot, 0x22500u);
  EXPECT_EQ(dataseg_state.ds_phase, ds_phase_relro_end_seen);
  EXPECT_EQ(dataseg_state.ds_relro_end, 0x22508u);
  EXPECT_EQ(dataseg_state.ds_relro_offset, 8u);
  EXPECT_EQ(dataseg_state.ds_marker, ds_marker_relro_end);
  run(". = DATA_SEGMENT_END(.);", tav_abs_section, 0x23000);
  EXPECT_EQ(dataseg_state.ds_phase, ds_phase_end_seen);
  EXPECT_EQ(dataseg_state.ds_end, 0x23000u);
}

TEST_F(EvalTest, DataSegmentAdjustedPasses) {
  std::vector<assign_stmt*> list = parse_assignments(
      ". = DATA_SEGMENT_ALIGN(0x10000, 0x1000); . = DATA_SEGMENT_RELRO_END(0, .);");
  expr_node* align = list[0]->assign_tree;
  expr_node* relro = list[1]->assign_tree;
  // No first pass ran here, so the state it would have left is written by hand. In the adjusted
  // phase the in-page offset 0x2345 is rounded up to the small page: 0x20000 + 0x3000 = 0x23000.
  dataseg_state.ds_phase = ds_phase_adjusted;
  uint64_t at = 0x12345;
  xpr_eval_at_dot(align, tav_abs_section, &at);
  EXPECT_EQ(at, 0x23000u);
  dataseg_state.ds_phase = ds_phase_relro_adjusted;
  // In this phase the stored base is returned whatever dot is. The relro end is rounded up to the
  // small page, 0x22400 to 0x23000, and 0x24000 stays because it is already a multiple.
  dataseg_state.ds_base = 0x21000;
  dataseg_state.ds_pagesize = 0x1000;
  at = 0x12345;
  xpr_eval_at_dot(align, tav_abs_section, &at);
  EXPECT_EQ(at, 0x21000u);
  at = 0x22400;
  xpr_eval_at_dot(relro, tav_abs_section, &at);
  EXPECT_EQ(at, 0x23000u);
  EXPECT_EQ(dataseg_state.ds_relro_end, 0x23000u);
  at = 0x24000;
  xpr_eval_at_dot(relro, tav_abs_section, &at);
  EXPECT_EQ(at, 0x24000u);
  // Inside an output section the data segment is not computed.
  xpr_eval_at_dot(align->assign.src, text, &at);
  EXPECT_FALSE(expr_result.valid);
}

TEST_F(EvalTest, DataSegmentMistakesAreScriptErrors) {
  EXPECT_EXIT(run(". = DATA_SEGMENT_ALIGN(0, 0x1000);", tav_abs_section, 0),
              testing::ExitedWithCode(1),
              testing::EndsWith("zek:t.ld:1: DATA_SEGMENT_ALIGN page size must not be 0\n"));
  // The fixture sets the maximum page size to 0x10000, so it is the common page size, still 0,
  // that triggers this message.
  EXPECT_EXIT(run(". = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));",
                  tav_abs_section, 0),
              testing::ExitedWithCode(1),
              testing::EndsWith("zek:t.ld:1: DATA_SEGMENT_ALIGN page size must not be 0\n"));
  EXPECT_EXIT(run(". = DATA_SEGMENT_ALIGN(0x1000, 0x1000);\n"
                  ". = DATA_SEGMENT_ALIGN(0x1000, 0x1000);",
                  tav_abs_section, 0),
              testing::ExitedWithCode(1),
              testing::EndsWith("zek:t.ld:2: DATA_SEGMENT_ALIGN may appear only once\n"));
  EXPECT_EXIT(run(". = DATA_SEGMENT_ALIGN(0x1000, 0x1000);\n"
                  ". = DATA_SEGMENT_RELRO_END(0, .);\n. = DATA_SEGMENT_RELRO_END(0, .);",
                  tav_abs_section, 0),
              testing::ExitedWithCode(1),
              testing::EndsWith("zek:t.ld:3: DATA_SEGMENT_RELRO_END may appear only once\n"));
}

TEST_F(EvalTest, FillPatterns) {
  // A literal keeps its digits, and these set the width: three hex digits are padded to four and
  // give two bytes, 01 23. A computed value has no digits and is written as four bytes, highest
  // first, so 0x105 becomes 00 00 01 05.
  fill_spec* f = xpr_eval_fill(tree_of("0x123"), nullptr, "fill value");
  ASSERT_EQ(f->size, 2u);
  EXPECT_EQ(f->bytes[0], 0x01);
  EXPECT_EQ(f->bytes[1], 0x23);
  f = xpr_eval_fill(tree_of("five + 0x100"), nullptr, "fill value");
  ASSERT_EQ(f->size, 4u);
  EXPECT_EQ(f->bytes[2], 0x01);
  EXPECT_EQ(f->bytes[3], 0x05);
  // xpr_eval_abs adds the section address back, giving 0x1000 + 4, and returns the supplied
  // default when the expression has no valid value.
  EXPECT_EQ(xpr_eval_abs(tree_of("ADDR(.text) + 4"), -1, nullptr), 0x1004u);
  EXPECT_EQ(xpr_eval_abs(tree_of("nosuch"), -1, nullptr), ~uint64_t{0});
}

}  // namespace
