/*
 * Checks which built-in linker script is chosen for given link settings, and that each script can
 * be read. The first suite copies a row of settings into the globals link_ctx and link_opts and
 * compares the rule number that comes back. The second goes through the rule numbers, fetches each
 * text, compares its opening comment with a table of titles and parses it. The rule number ties
 * the two together: it starts at 1, so titles are looked up at one less, and numbers just outside
 * the range must give no text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/unit/case_name.h"
#include "tests/unit/zek/script_fixture.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"

namespace {

// The settings the choice reads.
struct choice_case {
  // Rows use designated initializers, which must follow the order of these fields.
  const char* label;
  link_output_kind kind;
  int rule;
  // The defaults describe an ordinary link, so a row names only what differs from it. With nothing
  // but the kind set to executable the result is rule 20.
  bool combreloc = true;
  bool relro = false;
  bool separate = false;
  bool now = false;
  bool constructors = false;
  // Writable text alone is enough for rule 3, while turning off only demand paging gives rule 4 in
  // the shared library row.
  bool text_read_only = true;
  bool demand_paged = true;
};

class ScriptChoice : public testing::TestWithParam<choice_case> {
 protected:
  // The choice reads globals, so each case starts from default settings; otherwise a flag left by
  // an earlier test could select another rule.
  void SetUp() override {
    saved_ctx_ = link_ctx;
    link_ctx = link_context{};
    link_opts = link_options{};
  }
  // Only link_ctx gets its earlier contents back. link_opts was not saved and returns to its
  // defaults.
  void TearDown() override {
    link_ctx = saved_ctx_;
    link_opts = link_options{};
  }
  link_context saved_ctx_;
};

// The chooser takes no arguments, so every field of the row has to be stored in the globals before
// the call.
TEST_P(ScriptChoice, PicksTheRuleOfTheSettings) {
  const choice_case& c = GetParam();
  link_ctx.output_kind = c.kind;
  link_ctx.combreloc = c.combreloc;
  link_ctx.relro = c.relro;
  link_ctx.separate_code = c.separate;
  // Immediate binding is one bit of dt_flags, not a field of its own, so it is or-ed in and only
  // when the row asks for it.
  if (c.now) link_ctx.dt_flags |= df_bind_now;
  link_opts.build_constructors = c.constructors;
  link_opts.text_read_only = c.text_read_only;
  link_opts.demand_paged = c.demand_paged;
  EXPECT_EQ(mips_emu_script_rule(), c.rule);
}

// The rows fix an order of precedence: relocatable output first, then writable text, then no
// demand paging, and only then the other settings. For pie, separate code with now gives 5, relro
// with now 6, separate code alone 7 and none of these 8; relro without now changes nothing.
// Without combreloc only separate code matters, giving 9 or 10. Shared libraries repeat this as 11
// to 16 and executables as 17 to 22, except that for executables separate code alone is 18 and
// relro with now 19.
constexpr auto exe = link_output_kind::executable;
constexpr auto pie = link_output_kind::pie;
constexpr auto dso = link_output_kind::shared;
constexpr auto rel = link_output_kind::relocatable;

// Every rule once, and the settings that each rule ignores.
const choice_case choice_cases[] = {
    {.label = "Ur", .kind = rel, .rule = 1, .constructors = true},
    {.label = "r", .kind = rel, .rule = 2},
    {.label = "r ignores z and N", .kind = rel, .rule = 2, .relro = true, .separate = true, .now = true,
     .text_read_only = false, .demand_paged = false},
    {.label = "N", .kind = exe, .rule = 3, .text_read_only = false, .demand_paged = false},
    {.label = "N wins over pie", .kind = pie, .rule = 3, .text_read_only = false},
    {.label = "N wins over shared", .kind = dso, .rule = 3, .text_read_only = false},
    {.label = "n", .kind = dso, .rule = 4, .demand_paged = false},
    {.label = "pie separate now", .kind = pie, .rule = 5, .separate = true, .now = true},
    {.label = "pie relro now", .kind = pie, .rule = 6, .relro = true, .now = true},
    {.label = "pie separate", .kind = pie, .rule = 7, .separate = true},
    {.label = "pie", .kind = pie, .rule = 8},
    {.label = "pie relro without now", .kind = pie, .rule = 8, .relro = true},
    {.label = "pie nocombreloc separate", .kind = pie, .rule = 9, .combreloc = false, .separate = true},
    {.label = "pie nocombreloc", .kind = pie, .rule = 10, .combreloc = false},
    {.label = "pie nocombreloc relro now", .kind = pie, .rule = 10, .combreloc = false, .relro = true, .now = true},
    {.label = "shared separate now", .kind = dso, .rule = 11, .separate = true, .now = true},
    {.label = "shared relro now", .kind = dso, .rule = 12, .relro = true, .now = true},
    {.label = "shared separate", .kind = dso, .rule = 13, .separate = true},
    {.label = "shared", .kind = dso, .rule = 14},
    {.label = "shared nocombreloc separate", .kind = dso, .rule = 15, .combreloc = false, .separate = true},
    {.label = "shared nocombreloc", .kind = dso, .rule = 16, .combreloc = false},
    {.label = "exe separate now", .kind = exe, .rule = 17, .separate = true, .now = true},
    {.label = "exe separate relro now", .kind = exe, .rule = 17, .relro = true, .separate = true, .now = true},
    {.label = "exe separate", .kind = exe, .rule = 18, .separate = true},
    {.label = "exe separate relro without now", .kind = exe, .rule = 18, .relro = true, .separate = true},
    {.label = "exe relro now", .kind = exe, .rule = 19, .relro = true, .now = true},
    {.label = "exe", .kind = exe, .rule = 20},
    {.label = "exe relro without now", .kind = exe, .rule = 20, .relro = true},
    {.label = "exe nocombreloc separate", .kind = exe, .rule = 21, .combreloc = false, .separate = true},
    {.label = "exe nocombreloc", .kind = exe, .rule = 22, .combreloc = false},
    {.label = "exe nocombreloc now", .kind = exe, .rule = 22, .combreloc = false, .now = true},
};

INSTANTIATE_TEST_SUITE_P(Rules, ScriptChoice, testing::ValuesIn(choice_cases),
                         [](const testing::TestParamInfo<choice_case>& info) {
                           // Names are built from the labels, so a failure shows the settings and
                           // not just an index.
                           return case_name(info.param.label);
                         });

// The first comment of each text, by rule.
const char* const titles[] = {
    "Script for zek -Ur: link w/out relocation, do create constructors",
    "Script for zek -r: link without relocation",
    "Script for -N: mix text and data on same page; don't align data",
    "Script for -n: mix text and data on same page",
    "Script for -pie -z combreloc -z now -z relro -z separate-code: position independent "
    "executable, combine & sort relocs with separate code segment",
    "Script for -pie -z combreloc -z now -z relro: position independent executable, combine & "
    "sort relocs",
    "Script for -pie -z combreloc -z separate-code: position independent executable, combine & "
    "sort relocs with separate code segment",
    "Script for -pie -z combreloc: position independent executable, combine & sort relocs",
    "Script for zek -pie -z separate-code: link position independent executable with separate "
    "code segment",
    "Script for zek -pie: link position independent executable",
    "Script for --shared -z combreloc -z now -z relro -z separate-code: shared library, combine "
    "& sort relocs with separate code segment",
    "Script for --shared -z combreloc -z now -z relro: shared library, combine & sort relocs",
    "Script for --shared -z combreloc -z separate-code: shared library, combine & sort relocs "
    "with separate code segment",
    "Script for --shared -z combreloc: shared library, combine & sort relocs",
    "Script for zek --shared -z separate-code: link shared library with separate code segment",
    "Script for zek --shared: link shared library",
    "Script for -z combreloc -z now -z relro -z separate-code: combine and sort reloc sections "
    "with separate code segment",
    "Script for -z combreloc -z separate-code: combine and sort reloc sections with separate "
    "code segment",
    "Script for -z combreloc -z now -z relro: combine and sort reloc sections",
    "Script for -z combreloc: combine and sort reloc sections",
    "Script for -z separate-code: generate normal executables with separate code segment",
    "Default linker script, for normal executables",
};

// The parameter is the rule number itself, which serves both to fetch the text and to find its
// title.
class ScriptText : public ScriptFixture, public testing::WithParamInterface<int> {};

// Each text names itself first and reads as a script without a message.
TEST_P(ScriptText, ParsesAndNamesItself) {
  int rule = GetParam();
  const char* text = mips_emu_script_text(rule);
  // An assertion that stops the test, because the string_view below must not be built from a null
  // pointer.
  ASSERT_NE(text, nullptr);
  std::string first = std::string("/* ") + titles[rule - 1] + " */\n";
  // substr stops at the end of a text shorter than the title, so such a text fails the comparison
  // and nothing is read past its end.
  EXPECT_EQ(std::string_view(text).substr(0, first.size()), first);
  // Capturing starts after the title check and covers only the parse, where even a warning counts
  // as a failure.
  testing::internal::CaptureStderr();
  parse(text, PARSE_SCRIPT, "built in linker script");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Both sides are const char*, so this compares addresses: a second request must return the same
  // stored text, not an equal copy.
  EXPECT_EQ(mips_emu_script_text(rule), text) << "made once";
}

// Range leaves out its end, so the + 1 brings in the last rule. The titles table has 22 entries
// and must have one for each rule, or the lookup would run past its end.
INSTANTIATE_TEST_SUITE_P(Rules, ScriptText, testing::Range(1, mips_emu_script_count + 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return "rule_" + std::to_string(info.param);
                         });

// Valid rules run from 1 to mips_emu_script_count. The neighbours on both sides are tried, and
// each must give null.
TEST(ScriptTextRange, RulesOutsideTheTableHaveNoText) {
  EXPECT_EQ(mips_emu_script_text(0), nullptr);
  EXPECT_EQ(mips_emu_script_text(mips_emu_script_count + 1), nullptr);
}

}  // namespace
