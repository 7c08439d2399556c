/*
 * Checks the path helpers: comparison and hashing that ignore ASCII case and separator style,
 * splitting, PATH search, normalisation, and finding an installed directory relative to the
 * running program. Tables of labelled cases drive the parameterised tests. Allocated strings go
 * through take, which frees them and turns null into a marker text. The search tests change PATH
 * for the whole process while they run.
 */
#include "support/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "support/host/host.h"
#include "tests/unit/case_name.h"

namespace {

// The helpers' strings are released with std::free, which unique_ptr's default delete would not
// match.
struct free_deleter {
  void operator()(char* text) const { std::free(text); }
};
using owned_text = std::unique_ptr<char, free_deleter>;

std::string take(char* text) {
  owned_text owned(text);
  // The copy is made before owned frees the text on return. The marker tells null from an empty
  // string.
  return owned ? std::string(owned.get()) : std::string("<null>");
}

struct compare_case {
  const char* label;
  const char* a;
  const char* b;
  int result;
};

class PathCompare : public testing::TestWithParam<compare_case> {};

TEST_P(PathCompare, Result) {
  const compare_case& c = GetParam();
  EXPECT_EQ(path_compare(c.a, c.b), c.result) << c.a << " vs " << c.b;
  EXPECT_EQ(path_equal(c.a, c.b), c.result == 0 ? 1 : 0);
  // Names that compare equal must hash alike, or a hash table keyed by them would miss entries.
  if (c.result == 0) EXPECT_EQ(path_hash(c.a), path_hash(c.b));
}

// Letters fold to lower case and a slash counts as a backslash. So A/ against a0 gives 92 - 48 =
// 44, and a against ab ends at the terminator with 0 - 98 = -98. Bytes count as unsigned: 0xC4 -
// 0xE4 is -32.
INSTANTIATE_TEST_SUITE_P(
    Names, PathCompare,
    testing::Values(compare_case{"CaseAndSeparatorsFold", "C:\\Dir\\File.O", "c:/dir/file.o", 0},
                    compare_case{"SlashEqualsBackslash", "a/b", "a\\b", 0},
                    compare_case{"BackslashEqualsSlash", "a\\b", "a/b", 0},
                    compare_case{"PrefixIsSmaller", "a", "ab", -'b'},
                    compare_case{"SlashComparesAsBackslash", "A/", "a0", 92 - 48},
                    compare_case{"BackslashComparesAboveDigits", "a0", "A/", 48 - 92},
                    compare_case{"FoldedDifferenceIsTheResult", "abc", "ABD", 'c' - 'd'},
                    // no folding above ASCII
                    compare_case{"NoFoldingAboveAscii", "\xC4", "\xE4", 0xC4 - 0xE4},
                    compare_case{"EmptyNamesAreEqual", "", "", 0}),
    name_by_label());

TEST(PathCompareN, StopsAfterCount) {
  EXPECT_EQ(path_compare_n("abcx", "ABCy", 3), 0);
  EXPECT_EQ(path_compare_n("abcx", "ABCy", 4), 'x' - 'y');
  EXPECT_EQ(path_compare_n("ab", "AB", 10), 0);
  EXPECT_EQ(path_compare_n("x/y", "X\\Yz", 3), 0);
  EXPECT_EQ(path_compare_n("a", "b", 0), 0);
}

TEST(PathHash, KnownValues) {
  EXPECT_EQ(path_hash(""), 0u);
  EXPECT_EQ(path_hash("a"), static_cast<uint32_t>(97 - 113));
  // Each step is hash * 67 + folded byte - 113, wrapping in 32 bits: a gives -16, then B, folded
  // to 98, gives -16 * 67 - 15 = -1087, stored as 4294966209.
  EXPECT_EQ(path_hash("aB"), static_cast<uint32_t>((97 - 113) * 67 + 98 - 113));
  EXPECT_EQ(path_hash("\\"), path_hash("/"));
  EXPECT_NE(path_hash("a/b"), path_hash("a/c"));
}

struct basename_case {
  const char* label;
  const char* name;
  size_t offset;
};

class PathBasename : public testing::TestWithParam<basename_case> {};

TEST_P(PathBasename, PointsIntoTheName) {
  const char* name = GetParam().name;
  // Compares pointers, not text: the result must point into the same string, at its terminator
  // when nothing follows the last separator.
  EXPECT_EQ(path_basename(name), name + GetParam().offset) << name;
}

INSTANTIATE_TEST_SUITE_P(Names, PathBasename,
                         testing::Values(basename_case{"AfterTheDriveLetter", "c:file.o", 2},
                                         basename_case{"AfterEitherSeparator", "dir\\sub/x.a", 8},
                                         basename_case{"TrailingSeparatorGivesEmpty", "dir/", 4},
                                         basename_case{"NoDirectory", "plain", 0},
                                         basename_case{"DriveLetterAlone", "c:", 2},
                                         basename_case{"AbsolutePath", "/abs/y", 5},
                                         basename_case{"DigitIsNoDriveLetter", "1:x", 0},
                                         basename_case{"EmptyName", "", 0}),
                         name_by_label());

struct split_case {
  const char* label;
  const char* path;
  std::vector<std::string> parts;
};

class RelprefixSplit : public testing::TestWithParam<split_case> {};

TEST_P(RelprefixSplit, Parts) {
  // A value no split can give, so a call that leaves count unset fails below.
  int count = -1;
  char** parts = relprefix_split(GetParam().path, &count);
  ASSERT_NE(parts, nullptr);
  std::vector<std::string> got;
  // The array ends with a null pointer; an empty path gives an array holding just that, not a null
  // result.
  for (char** p = parts; *p; ++p) got.emplace_back(*p);
  relprefix_free_parts(parts);
  EXPECT_EQ(got, GetParam().parts);
  EXPECT_EQ(count, static_cast<int>(got.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RelprefixSplit,
    testing::Values(split_case{"RunsOfSeparatorsStayWithTheirPart", "a//b\\c", {"a//", "b\\", "c"}},
                    split_case{"DriveAndSlashes",
                               "C:/mipsel-unknown-elf/bin",
                               {"C:/", "mipsel-unknown-elf/", "bin"}},
                    split_case{"DriveAndBackslashes",
                               "d:\\tools\\bin\\zek.exe",
                               {"d:\\", "tools\\", "bin\\", "zek.exe"}},
                    split_case{"RootAndTrailingSlash", "/work/x/", {"/", "work/", "x/"}},
                    split_case{"DriveWithoutSeparator", "c:x/y", {"c:x/", "y"}},
                    split_case{"EmptyPathHasNoParts", "", {}}),
    name_by_label());

struct relocate_case {
  const char* label;
  const char* program;
  const char* program_dir;
  const char* target_dir;
  const char* result;  // null: no relocation
};

class RelocatedPrefix : public testing::TestWithParam<relocate_case> {};

TEST_P(RelocatedPrefix, Result) {
  const relocate_case& c = GetParam();
  char* result = relocated_prefix_resolved(c.program, c.program_dir, c.target_dir);
  EXPECT_EQ(take(result), c.result ? c.result : "<null>");
}

constexpr const char* configured_bin = "C:/mipsel-unknown-elf/bin";
constexpr const char* configured_lib = "C:/mipsel-unknown-elf/mipsel-unknown-elf/lib";

// Leading parts shared by the two configured directories drop out; each part left of the program's
// directory becomes ../ and the rest of the target follows. In the first row C:/ and
// mipsel-unknown-elf/ are shared, bin gives one ../, and mipsel-unknown-elf/lib follows the real
// directory /d/tools/bin/. With no shared part, as with C: and D:, the result is null.
INSTANTIATE_TEST_SUITE_P(
    Installs, RelocatedPrefix,
    testing::Values(
        relocate_case{"MovedInstall", "/d/tools/bin/zek", configured_bin, configured_lib,
                      "/d/tools/bin/../mipsel-unknown-elf/lib"},
        relocate_case{"ProgramDirectoryWithBackslash", "/d/to\\ols/bin/zek", configured_bin,
                      configured_lib, "/d/to\\ols/bin/../mipsel-unknown-elf/lib"},
        relocate_case{"ProgramPathIsNormalised", "/d/tools/./x/../bin//zek", configured_bin,
                      configured_lib, "/d/tools/bin/../mipsel-unknown-elf/lib"},
        // Running from the configured place, part for part.
        relocate_case{"ConfiguredPlaceIsNotRelocated", "/opt/zek/bin/zek", "/opt/zek/bin/",
                      "/opt/zek/lib", nullptr},
        // The same place spelt without the trailing separator: relative form.
        relocate_case{"ConfiguredPlaceWithoutTrailingSlash", "/opt/zek/bin/zek", "/opt/zek/bin",
                      "/opt/zek/lib", "/opt/zek/bin/../lib"},
        relocate_case{"DifferentDrivesAreNotRelocated", "/opt/zek/bin/zek", "C:/a/bin", "D:/lib",
                      nullptr},
        relocate_case{"SameDirectoryGivesTheProgramsDirectory", "/opt/zek/bin/zek", ".", ".",
                      "/opt/zek/bin/"},
        relocate_case{"NoProgram", nullptr, configured_bin, configured_lib, nullptr},
        relocate_case{"NoProgramDirectory", "/opt/zek/bin/zek", nullptr, configured_lib, nullptr},
        relocate_case{"NoTargetDirectory", "/opt/zek/bin/zek", configured_bin, nullptr, nullptr}),
    name_by_label());

TEST(RelocatedPrefix, ProgramWithoutDirectoryIsTheRunningProgram) {
  std::string self = take(host_program_path());
  // A bare program name carries no directory, so the running test binary's own is expected. The
  // last slash is kept: /t/bin/test would give /t/bin/../mipsel-unknown-elf/lib.
  std::string expected = self.substr(0, self.rfind('/') + 1) + "../mipsel-unknown-elf/lib";
  EXPECT_EQ(take(relocated_prefix_resolved("zek", configured_bin, configured_lib)), expected);
}

TEST(RelprefixSearchPath, FindsTheFirstOrdinaryFile) {
  scratch_dir dir;
  std::filesystem::create_directories(dir / "one/zek-tool");  // a directory: skipped
  std::filesystem::create_directories(dir / "two");
  std::filesystem::create_directories(dir / "three");
  dir.write("two/zek-tool", "");
  dir.write("three/zek-tool", "");
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  // The first element does not exist, the second holds only a directory of that name, and the
  // third already ends in a slash, which is not doubled. The fourth has the file too but comes
  // later.
  std::string search =
      (dir / "missing") + ":" + (dir / "one") + ":" + (dir / "two/") + ":" + (dir / "three");
  setenv("PATH", search.c_str(), 1);
  EXPECT_EQ(take(relprefix_search_path("zek-tool")), dir / "two/zek-tool");
  EXPECT_EQ(take(relprefix_search_path("zek-none")), "<null>");
  setenv("PATH", saved.c_str(), 1);
}

// An element that ends in a backslash names a directory whose name ends so.
TEST(RelprefixSearchPath, ElementEndingInBackslashIsADirectoryName) {
  scratch_dir dir;
  std::filesystem::create_directories(dir / "bin\\");
  dir.write("bin\\/zek-tool", "");
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  std::string search = dir / "bin\\";
  setenv("PATH", search.c_str(), 1);
  // The search adds a slash here, because a backslash is an ordinary file name character on this
  // host, although path_compare treats the two alike.
  EXPECT_EQ(take(relprefix_search_path("zek-tool")), dir / "bin\\/zek-tool");
  setenv("PATH", saved.c_str(), 1);
}

TEST(PathCanonical, AbsoluteNormalisedCaseKept) {
  EXPECT_EQ(take(path_canonical("/A/./b//C/../d/")), "/A/b/d");
  std::string cwd = std::filesystem::current_path().string();
  // In the root directory cwd is already a slash, so it is replaced by nothing to avoid a double
  // one.
  EXPECT_EQ(take(path_canonical("Rel\\x/y")), (cwd == "/" ? "" : cwd) + "/Rel\\x/y");
  EXPECT_EQ(take(path_canonical("")), "");  // the host gives nothing: a copy
}

}  // namespace
