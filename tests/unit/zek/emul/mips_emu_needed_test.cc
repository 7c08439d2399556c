// Pieces of the needed-library search: "-rpath-link" lists, the tokens of
// a search path, file identities, and the version clash between a
// candidate's own needs and the libraries already in the link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tav/elflink/elf_link_services.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/script_fixture.h"
#include "zek/emul/mips_emu_needed.h"
#include "zek/zekinput.h"

namespace {

struct split_case {
  const char* label;
  const char* list;
  std::vector<std::string> pieces;
};

class SplitSearchPath : public testing::TestWithParam<split_case> {};

TEST_P(SplitSearchPath, KeepsDriveLettersWithTheirDirectory) {
  EXPECT_EQ(mips_emu_split_search_path(GetParam().list, ':'), GetParam().pieces);
}

// A piece of a single letter keeps the separator after it and goes on, so C:/x stays whole. The
// letter need not be followed by a slash: in "/x:y:" the y takes the last colon with it and no
// empty piece follows, while the d of "lib:d" has no colon to take. An empty list still gives one
// empty piece.
const split_case split_cases[] = {
    {"two_directories", "/a:/b", {"/a", "/b"}},
    {"drive_letters", "C:/x:D:/y", {"C:/x", "D:/y"}},
    {"empty_piece_between", "/a::/b", {"/a", "", "/b"}},
    {"empty_list", "", {""}},
    {"trailing_letter_and_separator", "/x:y:", {"/x", "y:"}},
    {"one_letter_at_the_end", "lib:d", {"lib", "d"}},
};
INSTANTIATE_TEST_SUITE_P(Lists, SplitSearchPath, testing::ValuesIn(split_cases), name_by_label());

struct token_case {
  const char* label;
  const char* by;  // the file that needs the library; none for the output
  const char* path;
  std::string expanded;
  bool message;  // under --verbose
};

class PathTokens : public ScriptFixture, public testing::WithParamInterface<token_case> {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    saved_output = link_ctx.output_file;
    // With no requiring file, $ORIGIN would be taken from the output; clearing it makes the row
    // without a file run with neither. TearDown puts the old value back before the base class
    // cleans up.
    link_ctx.output_file = nullptr;
  }
  void TearDown() override {
    link_ctx.output_file = saved_output;
    ScriptFixture::TearDown();
  }
  tav_file* saved_output = nullptr;
};

TEST_P(PathTokens, OriginAndLibAreReplaced) {
  const token_case& c = GetParam();
  tav_file* by = nullptr;
  if (c.by != nullptr) {
    by = tav_new_detached_object(c.by, nullptr);
    ASSERT_NE(by, nullptr);
  }
  link_opts.verbose = true;
  // Capture starts after the fatal check on by, so a failed setup cannot leave stdout captured.
  testing::internal::CaptureStdout();
  const std::string expanded = mips_emu_expand_path_tokens(c.path, by);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(expanded, c.expanded);
  EXPECT_EQ(said.find("unrecognised or unsupported token") != std::string::npos, c.message) << said;
  if (by != nullptr) tav_file_finish(by);
}

// $ORIGIN becomes the directory of the requiring file, /usr/x, and the result is not tidied:
// "/usr/x/../lib" keeps its dots. A token counts only when it ends at a slash or at the end of the
// path, with its brace closed; otherwise the text stays as written and verbose mode says so.
// $PLATFORM is left and reported in the same way.
const token_case token_cases[] = {
    {"origin_then_up", "/usr/x/libfoo.so", "$ORIGIN/../lib/libbar.so", "/usr/x/../lib/libbar.so",
     false},
    {"braced_origin", "/usr/x/libfoo.so", "${ORIGIN}/libbar.so", "/usr/x/libbar.so", false},
    {"braced_lib", "/usr/x/libfoo.so", "/opt/${LIB}/libbar.so", "/opt/lib/libbar.so", false},
    {"lib_at_the_end", "/usr/x/libfoo.so", "/opt/$LIB", "/opt/lib", false},
    {"several_tokens", "/usr/x/libfoo.so", "$ORIGIN/$LIB/b", "/usr/x/lib/b", false},
    {"platform_stays", "/usr/x/libfoo.so", "/p/$PLATFORM/libbar.so", "/p/$PLATFORM/libbar.so",
     true},
    {"token_must_reach_the_slash", "/usr/x/libfoo.so", "$ORIGINX/libbar.so", "$ORIGINX/libbar.so",
     true},
    {"unclosed_brace", "/usr/x/libfoo.so", "${ORIGIN/libbar.so", "${ORIGIN/libbar.so", true},
    {"origin_without_a_file", nullptr, "$ORIGIN/libbar.so", "$ORIGIN/libbar.so", true},
    {"no_token", "/usr/x/libfoo.so", "/lib/libbar.so", "/lib/libbar.so", false},
};
INSTANTIATE_TEST_SUITE_P(Paths, PathTokens, testing::ValuesIn(token_cases), name_by_label());

using NeededPaths = ScriptFixture;

TEST_F(NeededPaths, OriginOfARelativeNameIsUnderTheWorkingDirectory) {
  tav_file* by = tav_new_detached_object("sub/libfoo.so", nullptr);
  ASSERT_NE(by, nullptr);
  char* cwd = host_current_dir();
  ASSERT_NE(cwd, nullptr);
  // The name has no leading slash, so its directory sub is put below the working directory. The
  // string from host_current_dir belongs to the caller, hence the free.
  EXPECT_EQ(mips_emu_expand_path_tokens("$ORIGIN/x", by), std::string(cwd) + "/sub/x");
  std::free(cwd);
  tav_file_finish(by);
}

struct identity_case {
  const char* label;
  uint64_t dev_a, ino_a, dev_b, ino_b;
  bool same;
};

class FileIdentity : public testing::TestWithParam<identity_case> {};

TEST_P(FileIdentity, ComparesDeviceAndInodeInFull) {
  const identity_case& c = GetParam();
  host_file_status a{};
  host_file_status b{};
  a.dev = c.dev_a;
  a.ino = c.ino_a;
  b.dev = c.dev_b;
  b.ino = c.ino_b;
  EXPECT_EQ(mips_emu_same_file_identity(a, b), c.same);
}

// Each differing pair agrees in its low bits: 0x10001 and 1 are equal in 16 bits, 0x100000001 and
// 1 in 32, so a narrowed comparison would call them the same file. Inode 0 means unknown, and two
// unknowns do not match even on one device.
const identity_case identity_cases[] = {
    {"same_file", 0x801, 0x1234, 0x801, 0x1234, true},
    {"inodes_differ_above_16_bits", 0x801, 0x10001, 0x801, 0x1, false},
    {"inodes_differ_above_32_bits", 0x801, 0x100000001, 0x801, 0x1, false},
    {"devices_differ_above_32_bits", 0x100000801, 0x1234, 0x801, 0x1234, false},
    {"unknown_inode", 0x801, 0, 0x801, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Identities, FileIdentity, testing::ValuesIn(identity_cases),
                         name_by_label());

struct conflict_case {
  const char* label;
  const char* present;
  const char* wanted;
  bool conflict;
};

class VersionConflict : public testing::TestWithParam<conflict_case> {};

TEST_P(VersionConflict, SameLibraryInAnotherVersion) {
  EXPECT_EQ(mips_emu_versions_conflict(GetParam().present, GetParam().wanted),
            GetParam().conflict);
}

// A conflict needs the same name up to ".so." and a different version after it. A directory in the
// wanted name or a missing version means no conflict, and LIBFOO against libfoo counts as the same
// name.
const conflict_case conflict_cases[] = {
    {"other_version", "libfoo.so.1", "libfoo.so.2", true},
    {"same_version", "libfoo.so.1", "libfoo.so.1", false},
    {"other_library", "libfoo.so.1", "libbar.so.2", false},
    {"wanted_with_a_directory", "libfoo.so.1", "/lib/libfoo.so.2", false},
    {"wanted_without_a_version", "libfoo.so.1", "libfoo.so", false},
    {"names_compared_as_paths", "LIBFOO.so.1", "libfoo.so.2", true},
};
INSTANTIATE_TEST_SUITE_P(Names, VersionConflict, testing::ValuesIn(conflict_cases),
                         name_by_label());

class NeededConflict : public ScriptFixture {
 protected:
  // An input statement whose file is a MIPS object, shared or not, known
  // by `needed_name`.
  void input(const char* path, bool shared, const char* needed_name) {
    input_file_stmt* s = lang_make_input_stmt(path, INPUT_FILE, nullptr, true);
    tav_file* f = tav_new_detached_object(path, nullptr);
    ASSERT_NE(f, nullptr);
    // The file is never probed, so its target and shared flag are set by hand; without ff_dynamic
    // it counts as a regular input.
    f->target = tav_lookup_target_name("elf32-littlemips");
    ASSERT_NE(f->target, nullptr);
    ASSERT_TRUE(f->target->prepare_object(f));
    if (shared) f->file_flags |= ff_dynamic;
    if (needed_name != nullptr) tav_elf_record_needed_name(f, needed_name);
    s->file = f;
    files.push_back(f);
  }
  void TearDown() override {
    // The input statements still point at these files, so the lists are dropped right after the
    // files are closed, before anything walks them.
    for (tav_file* f : files) tav_file_finish(f);
    lang_reset_input_lists();
    ScriptFixture::TearDown();
  }
  std::vector<tav_file*> files;
};

TEST_F(NeededConflict, ACandidateNeedingAnotherVersionOfALinkedLibraryIsRefused) {
  // One input for each way of matching: a shared one with a recorded name, a regular one, and a
  // shared one without a recorded name, which is known by the last part of its path, libbaz.so.7.
  input("/l/libfoo.so.1", true, "libfoo.so.1");
  input("/l/libbar.so.1", false, nullptr);
  input("/l/libbaz.so.7", true, nullptr);
  needed_entry other{.next = nullptr, .by = nullptr, .name = "libfoo.so.2"};
  needed_entry same{.next = nullptr, .by = nullptr, .name = "libfoo.so.1"};
  needed_entry unrelated{.next = nullptr, .by = nullptr, .name = "libqux.so.3"};
  needed_entry by_base_name{.next = nullptr, .by = nullptr, .name = "libbaz.so.8"};
  needed_entry regular_input{.next = nullptr, .by = nullptr, .name = "libbar.so.2"};
  EXPECT_TRUE(mips_emu_needs_conflict(&other));
  EXPECT_FALSE(mips_emu_needs_conflict(&same));
  EXPECT_FALSE(mips_emu_needs_conflict(&unrelated));
  EXPECT_TRUE(mips_emu_needs_conflict(&by_base_name));
  EXPECT_FALSE(mips_emu_needs_conflict(&regular_input)) << "only shared inputs count";
  // Until here each list had one entry. Now the harmless libqux entry comes first and the conflict
  // second, so the walk must go on past an entry that matches nothing.
  unrelated.next = &other;
  EXPECT_TRUE(mips_emu_needs_conflict(&unrelated));
}

}  // namespace
