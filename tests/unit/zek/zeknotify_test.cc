/*
 * Checks what the linker prints about undefined references and relocations, and how options and a
 * retain-symbols file fill its name tables, by capturing stderr and comparing text. The calls work
 * through the process-wide link_opts and link_ctx, which the fixture resets before each test.
 * Where a test needs to see an error counted, it sets link_opts.make_executable to true and
 * expects the call to clear it. Undefined names are also counted in runs, and a different name
 * starts a new run.
 */
#include "zek/zeknotify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tav/hash/hash.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"

namespace {

char obj_name[] = "foo.o";

class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_ctx = link_context{};
    // With no position lookup installed, the expected locations take the section and offset form,
    // as in foo.o:(.text+0x10).
    set_source_position_lookup(nullptr);
    object.path = obj_name;
    text.sect_name = ".text";
  }

  // Reports one undefined reference and returns what it printed.
  std::string undefined(const char* name, bool with_section = true, bool is_error = true) {
    ::testing::internal::CaptureStderr();
    undefined_reference(&link_ctx, name, &object, with_section ? &text : nullptr, 0x10, is_error);
    return ::testing::internal::GetCapturedStderr();
  }

  tav_file object{};
  tav_sect text{};
};

TEST_F(Callbacks, FiveUndefinedReferencesThenOneMoreLine) {
  const std::string full = "zek: foo.o:(.text+0x10): undefined reference to `lost'\n";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(undefined("lost"), full) << i;
  // The sixth report in a row gives the closing line, and the seventh is silent.
  EXPECT_EQ(undefined("lost"), "zek: foo.o:(.text+0x10): more undefined references to `lost' follow\n");
  link_opts.make_executable = true;
  EXPECT_EQ(undefined("lost"), "");
  // Still an error, though nothing is printed.
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(Callbacks, AnotherNameRestartsTheCount) {
  // Four reports of a stay below the limit of five. If b did not end the run, only one more full
  // report of a would fit before the closing line, not five.
  for (int i = 0; i < 4; ++i) undefined("a");
  EXPECT_NE(undefined("b"), "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(undefined("a").find("undefined reference to `a'") != std::string::npos) << i;
  }
  EXPECT_TRUE(undefined("a").find("more undefined references") != std::string::npos);
}

TEST_F(Callbacks, WarningsAndReferencesWithoutASection) {
  // A throwaway name ends any run left from before, so the messages below start from a known
  // count.
  undefined("reset-the-count");
  link_opts.make_executable = true;
  EXPECT_EQ(undefined("w", true, false),
            "zek: foo.o:(.text+0x10): warning: undefined reference to `w'\n");
  EXPECT_EQ(undefined("n", false, false), "zek: foo.o: warning: undefined reference to `n'\n");
  EXPECT_TRUE(link_opts.make_executable);
  EXPECT_EQ(undefined("e", false, true), "zek: foo.o: undefined reference to `e'\n");
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(Callbacks, WarnOnceAndIgnoredNames) {
  link_opts.warn_once = true;
  EXPECT_NE(undefined("once"), "");
  EXPECT_EQ(undefined("once"), "");
  // A different name in between shows that once stays remembered after it stops being the latest
  // name.
  undefined("other");
  EXPECT_EQ(undefined("once"), "");

  // Turned off so that the silence about quiet comes from the ignored list alone.
  link_opts.warn_once = false;
  add_ignored_undefined(&link_ctx, "quiet");
  EXPECT_EQ(undefined("quiet"), "");
}

TEST_F(Callbacks, RelocationProblems) {
  ::testing::internal::CaptureStderr();
  dangerous_reloc_found(&link_ctx, "bad gp", &object, &text, 0x20);
  reloc_to_dropped_symbol(&link_ctx, "gone", &object, &text, 0x24);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zek: foo.o:(.text+0x20): dangerous relocation: bad gp\n"
            "zek: foo.o:(.text+0x24): reloc refers to symbol `gone' which is not being output\n");
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(Callbacks, NameTables) {
  add_trace_name("traced");
  add_wrap_name("malloc");
  ASSERT_NE(link_ctx.trace_names, nullptr);
  ASSERT_NE(link_ctx.wrap_names, nullptr);
  EXPECT_EQ(link_ctx.trace_names->bucket_total, 61u);
  EXPECT_NE(tav_hash_lookup(link_ctx.trace_names, "traced", false, false), nullptr);
  EXPECT_EQ(tav_hash_lookup(link_ctx.trace_names, "malloc", false, false), nullptr);
  EXPECT_NE(tav_hash_lookup(link_ctx.wrap_names, "malloc", false, false), nullptr);
}

TEST_F(Callbacks, RetainFile) {
  namespace fs = std::filesystem;
  fs::path path = fs::temp_directory_path() / ("zeknotify-retain-" + std::to_string(getpid()) + ".txt");
  // Leading blanks, a tab, an empty line and a last word without a newline must still give exactly
  // three names. The temporary stream closes at the end of the statement, so the text is written
  // out before it is read.
  std::ofstream(path) << "  main\tkeep_me\n\nlast";
  link_ctx.strip = strip_mode::all;
  ::testing::internal::CaptureStderr();
  read_retain_file(path.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zek: `-retain-symbols-file' overrides `-s' and `-S'\n");
  EXPECT_EQ(link_ctx.strip, strip_mode::keep_listed);
  ASSERT_NE(link_ctx.keep_names, nullptr);
  for (const char* name : {"main", "keep_me", "last"}) {
    EXPECT_NE(tav_hash_lookup(link_ctx.keep_names, name, false, false), nullptr) << name;
  }
  EXPECT_EQ(link_ctx.keep_names->entry_total, 3u);

  ::testing::internal::CaptureStderr();
  read_retain_file(path.c_str());
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "zek: error: duplicate retain-symbols-file\n"));
  EXPECT_FALSE(link_opts.make_executable);
  fs::remove(path);

  // Set back to true so that the last check can show that a file that cannot be opened fails the
  // link.
  link_opts.make_executable = true;
  link_ctx.strip = strip_mode::keep_all;
  ::testing::internal::CaptureStderr();
  read_retain_file("/nonexistent/zek/retain");
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "zek: /nonexistent/zek/retain: "));
  EXPECT_FALSE(link_opts.make_executable);
}

}  // namespace
