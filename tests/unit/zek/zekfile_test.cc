#include "zek/zekfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tav/tav.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"

namespace fs = std::filesystem;

namespace {

// Every candidate the search tries, in order; a candidate opens when it
// names an existing file.
std::vector<std::string> attempts;
tav_file opened{};

std::string slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

// The search's only way to open a candidate.
bool file_try_open_input(const char* path, input_file_stmt* stmt) {
  attempts.emplace_back(path);
  if (!fs::is_regular_file(slashed(path))) return false;
  stmt->file = &opened;
  return true;
}

namespace {

// The emulation's shared-library form: "dir/libNAME.so".
bool open_shared(const char* suffix, lib_dir_node* dir, input_file_stmt* stmt) {
  std::string path = std::string(dir->name) + "/lib" + stmt->file_name + suffix + ".so";
  return file_try_open_input(path.c_str(), stmt);
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_ctx = link_context{};
    library_dirs.clear();
    arch_suffixes.clear();
    file_add_arch("");
    attempts.clear();
    hooks = emulation_hooks{};
    hooks.open_shared_lib = open_shared;
    current_emulation = &hooks;
    root = fs::temp_directory_path() /
           ("zekfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
  }
  void TearDown() override {
    fs::remove_all(root);
    library_dirs.clear();
    arch_suffixes.clear();
    for (const char* name : found_names) std::free(const_cast<char*>(name));
  }

  // A search replaces the statement's name with the path it found.
  bool find(input_file_stmt* stmt) {
    const char* before = stmt->file_name;
    bool found = file_find_input(stmt);
    if (stmt->file_name != before) found_names.push_back(stmt->file_name);
    return found;
  }

  void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  std::string dir(const char* name) { return (root / name).string(); }

  input_file_stmt library(const char* name, uint16_t extra = 0) {
    input_file_stmt s{};
    s.file_name = name;
    display = std::string("-l") + name;
    s.display_name = display.c_str();
    s.flags = input_maybe_archive | input_search_dirs | input_real | extra;
    return s;
  }

  emulation_hooks hooks;
  fs::path root;
  std::string display;
  std::vector<const char*> found_names;
};

TEST_F(Search, AttemptOrderOfALibrarySearch) {
  touch(root / "b" / "libfoo.a");
  file_add_library_dir(dir("a").c_str(), true);
  file_add_library_dir(dir("b").c_str(), true);
  struct Case {
    const char* name;
    uint16_t flags;
    std::vector<std::string> expected;
  };
  const std::string a = dir("a"), b = dir("b");
  const Case cases[] = {
      {"dynamic",
       input_dynamic,
       {a + "/libfoo.so", a + "\\libfoo.a", b + "/libfoo.so", b + "\\libfoo.a"}},
      {"static", 0, {a + "\\libfoo.a", b + "\\libfoo.a"}},
  };
  for (const Case& c : cases) {
    attempts.clear();
    input_file_stmt stmt = library("foo", c.flags);
    EXPECT_TRUE(find(&stmt)) << c.name;
    EXPECT_EQ(attempts, c.expected) << c.name;
    EXPECT_EQ(std::string(stmt.file_name), b + "\\libfoo.a") << c.name;
    EXPECT_EQ(stmt.flags & input_search_dirs, 0) << c.name;
  }
}

TEST_F(Search, RelocatableLinksAskNoSharedLibraries) {
  touch(root / "a" / "libfoo.a");
  file_add_library_dir(dir("a").c_str(), true);
  link_ctx.output_kind = link_output_kind::relocatable;
  input_file_stmt stmt = library("foo", input_dynamic);
  EXPECT_TRUE(find(&stmt));
  EXPECT_EQ(attempts, std::vector<std::string>{dir("a") + "\\libfoo.a"});
}

TEST_F(Search, FullNameAndSuffixes) {
  touch(root / "b" / "libfoo_x.a");
  touch(root / "b" / "exact.lib");
  file_add_library_dir(dir("a").c_str(), true);
  file_add_library_dir(dir("b").c_str(), true);
  file_add_arch("_X");

  input_file_stmt suffixed = library("foo");
  EXPECT_TRUE(find(&suffixed));
  EXPECT_EQ(attempts, (std::vector<std::string>{dir("a") + "\\libfoo.a", dir("b") + "\\libfoo.a",
                                                dir("a") + "\\libfoo_x.a",
                                                dir("b") + "\\libfoo_x.a"}));

  attempts.clear();
  input_file_stmt exact = library("exact.lib", input_full_name);
  EXPECT_TRUE(find(&exact));
  EXPECT_EQ(attempts,
            (std::vector<std::string>{dir("a") + "\\exact.lib", dir("b") + "\\exact.lib"}));
}

TEST_F(Search, NamedFilesAreTriedAsGivenFirst) {
  touch(root / "b" / "crt0.o");
  file_add_library_dir(dir("a").c_str(), true);
  file_add_library_dir(dir("b").c_str(), true);
  input_file_stmt stmt{};
  stmt.file_name = "crt0.o";
  stmt.display_name = "crt0.o";
  stmt.flags = input_search_dirs | input_real;
  EXPECT_TRUE(find(&stmt));
  EXPECT_EQ(attempts, (std::vector<std::string>{"crt0.o", dir("a") + "\\crt0.o",
                                                dir("b") + "\\crt0.o"}));

  // An absolute name is not looked for in the directories; inside a
  // sysroot it is taken below the sysroot.
  attempts.clear();
  std::string sysroot = root.string();
  link_opts.sysroot = sysroot.c_str();
  input_file_stmt rooted{};
  rooted.file_name = "/b/crt0.o";
  rooted.display_name = "/b/crt0.o";
  rooted.flags = input_search_dirs | input_sysrooted | input_real;
  EXPECT_TRUE(find(&rooted));
  EXPECT_EQ(attempts, std::vector<std::string>{sysroot + "/b/crt0.o"});
  EXPECT_EQ(std::string(rooted.file_name), sysroot + "/b/crt0.o");
}

TEST_F(Search, MissingFilesAreReportedAndMarked) {
  file_add_library_dir(dir("a").c_str(), true);
  struct Case {
    const char* name;
    input_file_stmt stmt;
    const char* message;
  };
  input_file_stmt lib = library("nothere");
  input_file_stmt named{};
  named.file_name = "gone.o";
  named.display_name = "gone.o";
  named.flags = input_real;
  input_file_stmt renamed = named;
  renamed.display_name = "=gone.o";
  tav_set_error(tav_err_os_call);
  Case cases[] = {
      {"library", lib, "zek: cannot find -lnothere\n"},
      {"named", named, "zek: cannot find gone.o: "},
      {"named differently", renamed, "zek: cannot find =gone.o (gone.o): "},
  };
  for (Case& c : cases) {
    link_opts.input_flags = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(find(&c.stmt)) << c.name;
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(c.message)) << c.name;
    EXPECT_NE(c.stmt.flags & input_missing_file, 0) << c.name;
    EXPECT_NE(link_opts.input_flags & input_missing_file, 0) << c.name;
    // Not found does not fail the link by itself.
    EXPECT_TRUE(link_opts.make_executable) << c.name;
  }
}

TEST_F(Search, LibraryDirectories) {
  link_opts.sysroot = "/sys";
  file_add_library_dir("=/lib", true);
  file_add_library_dir("$SYSROOT/usr/lib", false);
  file_add_library_dir("plain", false);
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
  ASSERT_NE(arch_suffixes.head->next, nullptr);
  EXPECT_STREQ(arch_suffixes.head->next->name, "mips_r3");
}

TEST_F(Search, AbsolutePaths) {
  for (const char* p : {"/x", "\\x", "c:x", "C:\\x"}) EXPECT_TRUE(is_absolute_path(p)) << p;
  for (const char* p : {"x", "./x", "", "x:"}) {
    EXPECT_EQ(is_absolute_path(p), p[0] != '\0' && p[1] == ':') << p;
  }
}

TEST_F(Search, ScriptsAreFoundAsGivenThenInTheLibraryDirectories) {
  touch(root / "b" / "s.ld");
  file_add_library_dir(dir("a").c_str(), true);
  file_add_library_dir(dir("b").c_str(), true);
  link_opts.verbose = true;
  bool sysrooted = true;
  ::testing::internal::CaptureStdout();
  FILE* f = script_search_open("s.ld", false, &sysrooted);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(sysrooted);
  EXPECT_EQ(out, "cannot find script file s.ld\ncannot find script file " + dir("a") +
                     "\\s.ld\nopened script file " + dir("b") + "\\s.ld\n");
}

TEST_F(Search, ScriptsInsideTheSysroot) {
  touch(root / "b" / "s.ld");
  std::string canonical = fs::canonical(root).string();
  link_opts.canonical_sysroot = canonical.c_str();
  link_opts.canonical_sysroot_length = static_cast<int>(canonical.size());
  bool sysrooted = false;
  FILE* f = script_try_open((root / "b" / "s.ld").c_str(), &sysrooted);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(sysrooted);
  link_opts.canonical_sysroot_length = static_cast<int>(canonical.size()) + 1;
  f = script_try_open((root / "b" / "s.ld").c_str(), &sysrooted);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(sysrooted);
}

using SearchDeathTest = Search;

TEST_F(SearchDeathTest, MissingScriptIsFatal) {
  bool sysrooted;
  EXPECT_EXIT(script_search_open("none.ld", false, &sysrooted), ::testing::ExitedWithCode(1),
              "zek: cannot open linker script file none.ld: ");
}

TEST_F(Search, ScriptsDirectory) {
  EXPECT_FALSE(is_scripts_dir(dir("a").c_str()));
  fs::create_directories(root / "a" / "zekscripts");
  EXPECT_TRUE(is_scripts_dir(dir("a").c_str()));
}

}  // namespace
