/*
 * Checks when an output also gets a copy with ".exe" added to its name, and that the copy is
 * complete or absent. The decision and the copying read the global link options and context, so
 * each test resets the ones it uses before its first call. The copy tests work on real files in
 * the temporary directory and remove them at the end.
 */
#include "zek/zekoutput.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zek/zekctx.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a mismatch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExeCopyWanted, OnlyForFinalOutputsWithoutTheSuffix) {
  link_opts = link_options{};
  link_ctx = link_context{};
  EXPECT_FALSE(exe_copy_wanted("prog")) << "not asked for";
  link_opts.force_exe_suffix = true;
  // The suffix is matched at the very end and without regard to case: "a.exe.o" and "p.exe " still
  // want a copy, "exe" lacks the dot, and ".x" is shorter than a suffix.
  const struct {
    const char* name;
    bool wanted;
  } cases[] = {{"prog", true},      {"prog.EXE", false}, {"prog.exe", false}, {"lib.Dll", false},
               {"exe", true},       {".x", true},        {"a.exe.o", true},   {"p.exe ", true}};
  for (const auto& c : cases) EXPECT_EQ(exe_copy_wanted(c.name), c.wanted) << c.name;
  link_ctx.output_kind = link_output_kind::relocatable;
  EXPECT_FALSE(exe_copy_wanted("prog")) << "relocatable outputs are never copied";
}

std::string temp_path(const char* name) {
  // The process id keeps test runs at the same time from sharing files.
  return testing::TempDir() + "zekoutput" + std::to_string(getpid()) + name;
}

TEST(ExeCopyFile, CopiesEveryByte) {
  link_opts = link_options{};
  link_opts.program_name = "zek";
  std::string output = temp_path("prog");
  std::string contents;
  // As 7 is odd, i * 7 passes through all 256 byte values, zero and newline included.
  for (int i = 0; i < 10000; ++i) contents += static_cast<char>(i * 7);
  std::ofstream(output, std::ios::binary) << contents;
  ASSERT_TRUE(copy_to_exe_name(output.c_str()));
  EXPECT_EQ(read_file(output + ".exe"), contents);
  std::remove(output.c_str());
  std::remove((output + ".exe").c_str());
}

// Copies with files limited to 8 KiB; the exit code tells what happened.
[[noreturn]] void copy_with_small_file_limit(const std::string& output) {
  // Writing past the limit raises SIGXFSZ, which by default ends the process; when it is ignored,
  // the write fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{8192, 8192};
  setrlimit(RLIMIT_FSIZE, &limit);
  bool copied = copy_to_exe_name(output.c_str());
  bool left = std::ifstream(output + ".exe").good();
  std::exit(copied ? 0 : left ? 2 : 3);
}

// A write that fails leaves no partial copy and keeps the output.
TEST(ExeCopyFileDeathTest, FailedWriteRemovesTheCopy) {
  link_opts = link_options{};
  link_opts.program_name = "zek";
  std::string output = temp_path("big");
  std::string contents(20000, 'x');
  std::ofstream(output, std::ios::binary) << contents;
  // The limit is set in the child process alone. Buffered data may not reach the file until it is
  // closed, so either message is accepted.
  EXPECT_EXIT(copy_with_small_file_limit(output), testing::ExitedWithCode(3), "zek: error (writing|closing) file `.*big.exe'");
  EXPECT_EQ(read_file(output), contents);
  std::remove(output.c_str());
  std::remove((output + ".exe").c_str());
}

}  // namespace
