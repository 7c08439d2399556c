/*
 * Checks how the linker looks for input files, libraries and scripts, by running the search over a
 * scratch directory tree and comparing the paths it tried with the expected ones. The fixture
 * fills the global options, link context, directory list and suffix list before a test and clears
 * them afterwards, so a test adds its own directories and files. Input searches go through find,
 * which captures the verbose output and records what TearDown has to close or free; attempts
 * builds the text to compare with. Script searches are called directly, and the test closes the
 * stream it gets.
 */
#include "zek/zekfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>
#include <vector>

#include "tav/arch/archures.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"

namespace fs = std::filesystem;

namespace {

// A small valid S-record file: a header, four data bytes, an end record.
constexpr char srec_text[] =
    "S00600004844521B\n"
    "S1070000AABBCCDDEA\n"
    "S9030000FC\n";

// The trace the search prints in verbose mode: every candidate but the last
// fails; the last one succeeds when `found`.
std::string attempts(const std::vector<std::string>& paths, bool found = true) {
  // For {"p", "q"} the result says that p failed and q succeeded; with `found` false both lines
  // say failed.
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    bool last = i + 1 == paths.size();
    text += "attempt to open " + paths[i] + (last && found ? " succeeded\n" : " failed\n");
  }
  return text;
}

// The emulation's shared-library form: "dir/libNAME.so".
bool open_shared(const char* suffix, lib_dir_node* dir, input_file_stmt* stmt) {
  // The suffix goes between the name and ".so": directory /r/a, name foo and an empty suffix give
  // /r/a/libfoo.so.
  std::string path = std::string(dir->name) + "/lib" + stmt->file_name + suffix + ".so";
  return file_try_open_input(path.c_str(), stmt);
}

// Searches over a scratch tree of S-record inputs for a MIPS output in
// S-record form; S-records carry no architecture, so unknown ones are
// accepted. The search runs verbose, and `find` keeps what it printed.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_opts.verbose = true;
    link_opts.accept_unknown_arch = true;
    link_ctx = link_context{};
    library_dirs.clear();
    arch_suffixes.clear();
    // The empty suffix stands for the plain name. It goes in first, so a suffix that a test adds
    // later is tried after it.
    file_add_arch("");
    hooks = emulation_hooks{};
    hooks.open_shared_lib = open_shared;
    // The hooks are a member of the fixture, so TearDown switches them off before the object goes
    // away.
    emu_use(&hooks);
    templ.target = &srec_vec;
    out = tav_new_detached_object("out.srec", &templ);
    // A fatal failure in SetUp skips the test body but still runs TearDown, which is why TearDown
    // checks `out` for null.
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(tav_assign_arch_and_machine(out, tav_arch_mips, 0));
    link_ctx.output_file = out;
    // The test name and process id keep tests in parallel processes apart. Removing the tree first
    // clears what an aborted run with the same id may have left.
    root = fs::temp_directory_path() /
           ("zekfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
  }
  void TearDown() override {
    for (tav_file* file : opened) tav_file_close(file);
    if (out != nullptr) tav_file_finish(out);
    link_ctx = link_context{};
    emu_use(nullptr);
    fs::remove_all(root);
    library_dirs.clear();
    arch_suffixes.clear();
    // The names are released with std::free, so the search has to hand them out in malloc memory.
    for (const char* name : found_names) std::free(const_cast<char*>(name));
    link_opts = link_options{};
  }

  // A search replaces the statement's name with the path it found; `trace`
  // gets what it printed on standard output.
  bool find(input_file_stmt* stmt) {
    // Comparing pointers, not text, tells a name set by the search from the test's own string,
    // which may be a literal and must not be freed.
    const char* before = stmt->file_name;
    ::testing::internal::CaptureStdout();
    bool found = file_find_input(stmt);
    trace = ::testing::internal::GetCapturedStdout();
    if (stmt->file_name != before) found_names.push_back(stmt->file_name);
    // The result and the file pointer must agree both ways: a hit sets the file and a miss leaves
    // it null.
    EXPECT_EQ(stmt->file != nullptr, found);
    if (stmt->file != nullptr) opened.push_back(stmt->file);
    return found;
  }

  // The temporary stream closes at the end of the statement, so the file is complete before a
  // search opens it.
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  void input(const fs::path& p) { std::ofstream(p, std::ios::binary) << srec_text; }
  std::string dir(const char* name) { return (root / name).string(); }

  // The statement points into `display`, so a second call would change the display name of the
  // first statement.
  input_file_stmt library(const char* name, uint16_t extra = 0) {
    input_file_stmt s{};
    s.file_name = name;
    display = std::string("-l") + name;
    s.display_name = display.c_str();
    s.flags = input_maybe_archive | input_search_dirs | input_real | extra;
    return s;
  }

  emulation_hooks hooks;
  tav_file templ{};
  tav_file* out = nullptr;
  fs::path root;
  std::string display;
  std::string trace;
  std::vector<const char*> found_names;
  std::vector<tav_file*> opened;
};

TEST_F(Search, CandidatesAreTriedInOrder) {
  // Directory a holds just libbar.a, so a search for another name has to fail there and go on to
  // b.
  input(root / "a" / "libbar.a");
  input(root / "b" / "libfoo.a");
  input(root / "b" / "libbaz_x.a");
  input(root / "b" / "exact.lib");
  input(root / "b" / "crt0.o");
  file_add_library_dir(dir("a").c_str(), true);
  file_add_library_dir(dir("b").c_str(), true);
  // Added in upper case but looked up in lower case: the file on disk is libbaz_x.a.
  file_add_arch("_X");
  // The options keep a bare pointer, so this string has to outlive the searches below.
  std::string sysroot = root.string();
  link_opts.sysroot = sysroot.c_str();
  const std::string a = dir("a"), b = dir("b");
  constexpr uint16_t lib = input_maybe_archive;
  struct Case {
    const char* name;
    const char* file;
    uint16_t flags;
    link_output_kind output;
    std::vector<std::string> expected;
  };
  // In the first case libfoo.a exists in b alone, which gives four attempts: .so and then .a in a,
  // then the same pair in b. Both forms are tried in one directory before the next is looked at,
  // whereas a new suffix starts again from the first directory.
  const Case cases[] = {
      {"dynamic library",
       "foo",
       lib | input_dynamic,
       link_output_kind::executable,
       {a + "/libfoo.so", a + "/libfoo.a", b + "/libfoo.so", b + "/libfoo.a"}},
      {"static library", "foo", lib, link_output_kind::executable,
       {a + "/libfoo.a", b + "/libfoo.a"}},
      // The first directory that has it ends the search.
      {"first directory", "bar", lib | input_dynamic, link_output_kind::executable,
       {a + "/libbar.so", a + "/libbar.a"}},
      // Relocatable links ask for no shared libraries.
      {"relocatable", "foo", lib | input_dynamic, link_output_kind::relocatable,
       {a + "/libfoo.a", b + "/libfoo.a"}},
      // Every directory without a suffix, then every directory with it.
      {"suffixed",
       "baz",
       lib,
       link_output_kind::executable,
       {a + "/libbaz.a", b + "/libbaz.a", a + "/libbaz_x.a", b + "/libbaz_x.a"}},
      // "-l:exact.lib" takes the name as it is.
      {"full name", "exact.lib", lib | input_full_name, link_output_kind::executable,
       {a + "/exact.lib", b + "/exact.lib"}},
      // A named file is tried as given first.
      {"named", "crt0.o", 0, link_output_kind::executable,
       {"crt0.o", a + "/crt0.o", b + "/crt0.o"}},
      // An absolute name is not looked for in the directories; inside a
      // sysroot it is taken below the sysroot.
      {"sysrooted", "/b/crt0.o", input_sysrooted, link_output_kind::executable,
       {sysroot + "/b/crt0.o"}},
  };
  for (const Case& c : cases) {
    link_ctx.output_kind = c.output;
    // A search changes the name and flags of its statement, so each case starts from a new one.
    input_file_stmt stmt{};
    stmt.file_name = c.file;
    stmt.display_name = c.file;
    stmt.flags = input_search_dirs | input_real | c.flags;
    EXPECT_TRUE(find(&stmt)) << c.name;
    EXPECT_EQ(trace, attempts(c.expected)) << c.name;
    EXPECT_EQ(std::string(stmt.file_name), c.expected.back()) << c.name;
    // Once the file is found, the name is a full path and the request to search the directories is
    // dropped.
    EXPECT_EQ(stmt.flags & input_search_dirs, 0) << c.name;
  }
}

TEST_F(Search, MissingFilesAreReportedAndMarked) {
  file_add_library_dir(dir("a").c_str(), true);
  std::string sysroot = root.string();
  link_opts.sysroot = sysroot.c_str();
  struct Case {
    const char* name;
    input_file_stmt stmt;
    std::vector<std::string> tried;
    const char* message;
  };
  // Without input_dynamic only the archive form is tried, so a single path is expected.
  input_file_stmt lib = library("nothere");
  input_file_stmt named{};
  named.file_name = "gone.o";
  named.display_name = "gone.o";
  // Without input_search_dirs the name is tried as given and directory a is not looked at.
  named.flags = input_real;
  input_file_stmt renamed = named;
  // When the displayed name differs from the file name, the message gives both.
  renamed.display_name = "=gone.o";
  input_file_stmt rooted = named;
  rooted.file_name = "/gone.o";
  rooted.display_name = "/gone.o";
  rooted.flags = input_search_dirs | input_sysrooted | input_real;
  Case cases[] = {
      {"library", lib, {dir("a") + "/libnothere.a"}, "zek: cannot find -lnothere\n"},
      {"named", named, {"gone.o"}, "zek: cannot find gone.o: "},
      {"named differently", renamed, {"gone.o"}, "zek: cannot find =gone.o (gone.o): "},
      {"sysrooted", rooted, {sysroot + "/gone.o"}, "zek: cannot find /gone.o inside "},
  };
  for (Case& c : cases) {
    // The flag is global and would stay set from the case before, which would make the check on it
    // below pass for nothing.
    link_opts.input_flags = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(find(&c.stmt)) << c.name;
    std::string said = ::testing::internal::GetCapturedStderr();
    // Only the start of the message is compared; what follows the colon or "inside" is left open.
    EXPECT_TRUE(said.starts_with(c.message)) << c.name << ": " << said;
    EXPECT_EQ(trace, attempts(c.tried, false)) << c.name;
    EXPECT_NE(c.stmt.flags & input_missing_file, 0) << c.name;
    EXPECT_NE(link_opts.input_flags & input_missing_file, 0) << c.name;
    // Not found does not fail the link by itself.
    EXPECT_TRUE(link_opts.make_executable) << c.name;
  }
}

TEST_F(Search, LibraryDirectories) {
  // Both a leading "=" and "$SYSROOT" are replaced by this path, so "=/lib" becomes "/sys/lib",
  // while "plain" stays as it is.
  link_opts.sysroot = "/sys";
  file_add_library_dir("=/lib", true);
  file_add_library_dir("$SYSROOT/usr/lib", false);
  file_add_library_dir("plain", false);
  // From here on a directory that does not come from the command line is dropped. Those already in
  // the list stay, so "/from/script" is the one missing below.
  link_opts.nostdlib = true;
  file_add_library_dir("/from/script", false);
  file_add_library_dir("/from/options", true);
  std::vector<std::string> names;
  std::vector<bool> from_cmdline;
  for (lib_dir_node* d = library_dirs.head; d != nullptr; d = d->next) {
    names.emplace_back(d->name);
    from_cmdline.push_back(d->from_cmdline);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"/sys/lib", "/sys/usr/lib", "plain", "/from/options"}));
  EXPECT_EQ(from_cmdline, (std::vector<bool>{true, false, false, true}));

  file_add_arch("MIPS_R3");
  // The head is the empty suffix from SetUp, so the new one is second, in lower case.
  ASSERT_NE(arch_suffixes.head->next, nullptr);
  EXPECT_STREQ(arch_suffixes.head->next->name, "mips_r3");
}

TEST_F(Search, AbsolutePaths) {
  for (const char* p : {"/x", "\\x", "c:x", "C:\\x"}) EXPECT_TRUE(is_absolute_path(p)) << p;
  for (const char* p : {"x", "./x", "", "x:"}) {
    // Only "x:" is expected to be absolute. The test for an empty string comes first, so p[1] is
    // not read past the end of "".
    EXPECT_EQ(is_absolute_path(p), p[0] != '\0' && p[1] == ':') << p;
  }
}

TEST_F(Search, ScriptsAreFoundAsGivenThenInTheLibraryDirectories) {
  touch(root / "b" / "s.ld");
  file_add_library_dir(dir("a").c_str(), true);
  file_add_library_dir(dir("b").c_str(), true);
  link_opts.verbose = true;
  // Starts as the opposite of the expected value, so the check below proves that the call wrote
  // it.
  bool sysrooted = true;
  ::testing::internal::CaptureStdout();
  FILE* f = script_search_open("s.ld", false, &sysrooted);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(sysrooted);
  EXPECT_EQ(out, "cannot find script file s.ld\ncannot find script file " + dir("a") +
                     "/s.ld\nopened script file " + dir("b") + "/s.ld\n");
}

TEST_F(Search, ScriptsInsideTheSysroot) {
  touch(root / "b" / "s.ld");
  link_opts.verbose = false;
  // The temporary directory may be reached through a symbolic link, so the sysroot is given in
  // resolved form.
  std::string canonical = fs::canonical(root).string();
  link_opts.canonical_sysroot = canonical.c_str();
  link_opts.canonical_sysroot_length = static_cast<int>(canonical.size());
  bool sysrooted = false;
  FILE* f = script_try_open((root / "b" / "s.ld").c_str(), &sysrooted);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(sysrooted);
  // With a length one greater than the text, the same file no longer counts as inside. The flag is
  // still true from the first call, so it has to be cleared.
  link_opts.canonical_sysroot_length = static_cast<int>(canonical.size()) + 1;
  f = script_try_open((root / "b" / "s.ld").c_str(), &sysrooted);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(sysrooted);
  // A backslash is part of a name: "b\\s.ld" beside the sysroot "b" is not in it.
  touch(root / "b\\s.ld");
  // The resolved script path starts with the same characters as this directory, but the next one
  // is a backslash, not a slash, so a bare prefix test would give the wrong answer.
  const std::string inner = fs::canonical(root / "b").string();
  link_opts.canonical_sysroot = inner.c_str();
  link_opts.canonical_sysroot_length = static_cast<int>(inner.size());
  f = script_try_open((root / "b\\s.ld").c_str(), &sysrooted);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(sysrooted);
}

using SearchDeathTest = Search;

// The suite name ends in DeathTest so that GoogleTest runs it before the others.
TEST_F(SearchDeathTest, MissingScriptIsFatal) {
  // Left unset because the call exits in the child process and nothing reads it.
  bool sysrooted;
  EXPECT_EXIT(script_search_open("none.ld", false, &sysrooted), ::testing::ExitedWithCode(1),
              "zek: cannot open linker script file none.ld: ");
}

TEST_F(Search, ScriptsDirectory) {
  // SetUp makes the directory empty; adding a zekscripts subdirectory is what turns the answer to
  // true.
  EXPECT_FALSE(is_scripts_dir(dir("a").c_str()));
  fs::create_directories(root / "a" / "zekscripts");
  EXPECT_TRUE(is_scripts_dir(dir("a").c_str()));
}

}  // namespace
