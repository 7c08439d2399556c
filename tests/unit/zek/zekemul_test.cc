/*
 * Exercises the layer that forwards emu_ calls to the hook table of the selected emulation:
 * choosing it by name, what an empty hook does, and the output of the small helpers. The selection
 * is a global pointer, so a test first picks an emulation or installs its own table and then makes
 * its calls. An empty required hook aborts the run, while an empty optional one falls back to a
 * neutral answer.
 */
#include "zek/zekemul.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zek/zekctx.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"

namespace {

class Emulation : public ::testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    // Drops the emulation an earlier test selected, so that no test passes on a leftover.
    emu_use(nullptr);
  }
};

TEST_F(Emulation, SelectionByName) {
  // The short name and the one with the "kivzek" prefix must lead to the same emulation.
  for (const char* name : {"elf32elmip", "kivzekelf32elmip"}) {
    emu_use(nullptr);
    emu_select_by_name(name);
    ASSERT_NE(current_emulation, nullptr) << name;
    EXPECT_STREQ(current_emulation->emulation_id, "elf32elmip");
    EXPECT_STREQ(current_emulation->default_target_id, "elf32-littlemips");
  }
}

using EmulationDeathTest = Emulation;

TEST_F(EmulationDeathTest, UnknownNameEndsTheRun) {
  // The anchors make the pattern cover the complete message, so additional output would fail the
  // test as well.
  EXPECT_EXIT(emu_select_by_name("kivzekelf64foo"), ::testing::ExitedWithCode(1),
              "^zek: unrecognised emulation mode: kivzekelf64foo\n"
              "Supported emulations: elf32elmip\n$");
}

TEST_F(EmulationDeathTest, EmptyRequiredHookIsAnInternalError) {
  static const emulation_hooks empty{};
  emu_use(&empty);
  EXPECT_EXIT(emu_layout_done(), ::testing::ExitedWithCode(1),
              "internal error: aborting at zek/zekemul:[0-9]+ in emu_layout_done");
}

TEST_F(Emulation, EmptyOptionalHooksFallBack) {
  // The table is static because the selection is cleared in the next SetUp, after this body has
  // returned.
  static const emulation_hooks empty{};
  emu_use(&empty);
  // A made-up address is enough, because with no filter hook the pattern is handed back without
  // being read.
  auto* pattern = reinterpret_cast<vers_pattern*>(0x1000);
  EXPECT_FALSE(emu_open_shared_lib("", nullptr, nullptr));
  EXPECT_EQ(emu_orphan_placer(nullptr, ".foo", 0), nullptr);
  EXPECT_FALSE(emu_raw_args(0, nullptr));
  EXPECT_FALSE(emu_take_option('z'));
  EXPECT_FALSE(emu_unknown_input(nullptr));
  EXPECT_FALSE(emu_known_input(nullptr));
  EXPECT_FALSE(emu_lib_candidates("", nullptr));
  EXPECT_EQ(emu_version_pattern_filter(pattern), pattern);
  emu_make_out_sect_stmts();
  emu_cmdline_symbols();
  emu_register_options(0, nullptr, 0, nullptr, 0, nullptr);
  emu_map_extra_text(nullptr, nullptr, nullptr);
  ::testing::internal::CaptureStdout();
  emu_print_options(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Records the argument, so the test can tell that the hook was called with the code it was given
// and not just that true came back.
int taken_code = 0;
bool take_it(int code) {
  taken_code = code;
  return true;
}

TEST_F(Emulation, FilledHooksAreCalled) {
  static emulation_hooks filled{};
  filled.take_option = take_it;
  emu_use(&filled);
  EXPECT_TRUE(emu_take_option(300));
  EXPECT_EQ(taken_code, 300);
}

TEST_F(Emulation, InputTargetFromTheEnvironment) {
  emu_select_by_name("elf32elmip");
  // KIVTARGET overrides the emulation's default target. It is removed first so that a value from
  // the surrounding environment cannot decide the result, and again at the end so that it does not
  // reach later tests.
  unsetenv("KIVTARGET");
  EXPECT_STREQ(emu_pick_input_target(0, nullptr), "elf32-littlemips");
  setenv("KIVTARGET", "srec", 1);
  EXPECT_STREQ(emu_pick_input_target(0, nullptr), "srec");
  unsetenv("KIVTARGET");
}

TEST_F(Emulation, ScriptCommandsAreIgnoredWithTheirPosition) {
  emu_select_by_name("elf32elmip");
  // Gives the lexer a current file name and line, which the two commands put in front of their
  // messages.
  lex_push_string("", "my.ld", 4);
  ::testing::internal::CaptureStdout();
  emu_script_syslib_cmd();
  emu_script_hll_cmd();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "my.ld:4 SYSLIB ignored\nmy.ld:4 HLL ignored\n");
  // Reads the lexer to its end, so the pushed buffer is used up before another test scans
  // something.
  while (yylex() != 0) {
  }
}

TEST_F(Emulation, VersionAndNames) {
  ::testing::internal::CaptureStdout();
  print_version(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Kiv zek (Kiv Brannic) 2.31\n");
  ::testing::internal::CaptureStdout();
  // A non-zero argument adds the list of emulations. emu_print_names writes the names alone,
  // without a newline.
  print_version(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Kiv zek (Kiv Brannic) 2.31\n  Supported emulations:\n   elf32elmip\n");
  ::testing::internal::CaptureStdout();
  emu_print_names(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "elf32elmip");
}

}  // namespace
