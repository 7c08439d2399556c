/*
 * Runs small S-record files, an archive and linker scripts through file_try_open_input and checks
 * which are taken, which are skipped and what is printed. SetUp makes a scratch directory and a
 * MIPS output in link_ctx, against which candidates are judged. A test writes a candidate and then
 * calls open(), which fills stmt afresh and leaves an accepted file open in it. Before another
 * open(), that file has to be closed and the pointer cleared, because TearDown closes only what
 * stmt holds at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tav/arch/archures.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tests/unit/zek/script_fixture.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"

namespace fs = std::filesystem;

namespace {

// An S1 data record followed by an S9 end record. Each line ends in a checksum over its other
// bytes, so a change to the data needs a new checksum too.
constexpr char srec_text[] =
    "S1130000000102030405060708090A0B0C0D0E0F74\n"
    "S9030000FC\n";

// Candidates in a scratch tree, opened as a search for "-lfoo" or as a named
// input would open them, against a MIPS output in S-record form.
class OpenInput : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    saved_ctx = link_ctx;
    link_ctx = link_context{};
    hooks = emulation_hooks{};
    emu_use(&hooks);
    // The test name and process id keep this directory apart from those of other tests and
    // parallel runs. Removing it first clears leftovers from a reused id.
    root = fs::temp_directory_path() /
           ("zekopen-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    templ.target = &srec_vec;
    out = tav_new_detached_object("out.srec", &templ);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(tav_assign_arch_and_machine(out, tav_arch_mips, 0));
    link_ctx.output_file = out;
    output_target_name = "srec";
  }
  void TearDown() override {
    if (stmt.file != nullptr) tav_file_close(stmt.file);
    tav_file_finish(out);
    fs::remove_all(root);
    link_ctx = saved_ctx;
    emu_use(nullptr);
    output_target_name = nullptr;
    ScriptFixture::TearDown();
  }

  std::string write(const char* name, const std::string& text) {
    std::string path = (root / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string archive_of(const std::string& member) {
    std::string path = (root / "libfoo.a").string();
    // Needs llvm-ar on the path. The quotes keep a scratch path with spaces in one argument, and
    // the directory is new, so the archive holds just this member.
    std::string line = "llvm-ar rc '" + path + "' '" + member + "'";
    EXPECT_EQ(std::system(line.c_str()), 0);
    return path;
  }

  // Opens `path` for a statement with these flags; the messages it gave.
  std::string open(const std::string& path, uint16_t flags, bool* opened) {
    stmt = input_file_stmt{};
    stmt.header.kind = STMT_INPUT_FILE;
    // The statement is given the characters of path, not a copy made here, so the caller's string
    // has to outlive the use of stmt.
    stmt.file_name = path.c_str();
    stmt.display_name = "-lfoo";
    stmt.flags = flags;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    *opened = file_try_open_input(path.c_str(), &stmt);
    // Both streams are joined, stdout first, so a test need not know which one a message goes to.
    // Messages from different streams are therefore not in the order they were printed.
    std::string said = ::testing::internal::GetCapturedStdout();
    return said + ::testing::internal::GetCapturedStderr();
  }

  link_context saved_ctx;
  emulation_hooks hooks;
  fs::path root;
  tav_file templ{};
  tav_file* out = nullptr;
  input_file_stmt stmt{};
};

TEST_F(OpenInput, SearchesSkipFilesOfAnotherArchitecture) {
  // S-records carry no architecture: a search takes them only when unknown
  // architectures are accepted; a named input is taken as it is.
  std::string path = write("libfoo.srec", srec_text);
  struct Case {
    uint16_t flags;
    bool accept_unknown;
    bool warn;
    bool opened;
    std::string said;
  };
  // The second row differs from the first only in the warning switch: the message goes, but the
  // file is still skipped.
  const Case cases[] = {
      {input_search_dirs, false, true, false,
       "zek: skipping incompatible " + path + " when searching for -lfoo\n"},
      {input_search_dirs, false, false, false, ""},
      {input_search_dirs, true, true, true, ""},
      {0, false, true, true, ""},
      // A shared-library search is not checked here.
      {input_dynamic, false, true, true, ""},
  };
  for (const Case& c : cases) {
    link_opts.accept_unknown_arch = c.accept_unknown;
    link_opts.warn_search_mismatch = c.warn;
    bool opened = false;
    EXPECT_EQ(open(path, c.flags, &opened), c.said) << c.flags;
    EXPECT_EQ(opened, c.opened) << c.flags;
    EXPECT_EQ(stmt.file != nullptr, c.opened) << c.flags;
    if (stmt.file != nullptr) {
      EXPECT_NE(stmt.file->file_flags & ff_decompress, 0u);
      EXPECT_TRUE(stmt.file->is_link_input);
      tav_file_close(stmt.file);
      // Without this, TearDown would close the same file a second time if this were the last case.
      stmt.file = nullptr;
    }
  }
}

TEST_F(OpenInput, ArchivesAreJudgedByTheirFirstMember) {
  // The member is the same text that a search refuses as a plain file, so the archive is refused
  // with it and let in by the same switch.
  std::string member = write("m.srec", srec_text);
  std::string path = archive_of(member);
  bool opened = true;
  EXPECT_EQ(open(path, input_search_dirs, &opened),
            "zek: skipping incompatible " + path + " when searching for -lfoo\n");
  EXPECT_FALSE(opened);
  link_opts.accept_unknown_arch = true;
  EXPECT_EQ(open(path, input_search_dirs, &opened), "");
  EXPECT_TRUE(opened);
}

TEST_F(OpenInput, VerboseAttempts) {
  link_opts.verbose = true;
  link_opts.accept_unknown_arch = true;
  std::string path = write("libfoo.srec", srec_text);
  std::string missing = (root / "none.srec").string();
  bool opened = false;
  EXPECT_EQ(open(path, 0, &opened), "attempt to open " + path + " succeeded\n");
  EXPECT_TRUE(opened);
  tav_file_close(stmt.file);
  stmt.file = nullptr;
  EXPECT_EQ(open(missing, 0, &opened), "attempt to open " + missing + " failed\n");
  EXPECT_FALSE(opened);
}

TEST_F(OpenInput, ScriptsFoundBySearchMustNameTheOutputFormat) {
  struct Case {
    const char* script;
    bool opened;
  };
  // With no byte order asked for, the first of three names counts: ihex, ihex, srec is skipped,
  // while srec, ihex, ihex is taken. A script that names no format is taken as well. The test
  // creates neither a.o nor x.o.
  const Case cases[] = {
      {"OUTPUT_FORMAT(srec)\n", true},
      {"OUTPUT_FORMAT(ihex)\nGROUP(x.o)\n", false},
      {"OUTPUT_FORMAT(\"ihex\", \"ihex\", \"srec\")\nGROUP(x.o)\n", false},
      {"OUTPUT_FORMAT(\"srec\", \"ihex\", \"ihex\")\n", true},
      {"INPUT(a.o)\n", true},
  };
  for (const Case& c : cases) {
    // The name ends in .a but the content is script text, and the content decides.
    std::string path = write("libfoo.a", c.script);
    bool opened = !c.opened;
    std::string said = open(path, input_search_dirs, &opened);
    EXPECT_EQ(opened, c.opened) << c.script;
    EXPECT_EQ(said.find("skipping incompatible") != std::string::npos, !c.opened) << c.script;
    if (stmt.file != nullptr) {
      tav_file_close(stmt.file);
      stmt.file = nullptr;
    }
  }
  // With "-EL" the little-endian name of three counts.
  link_opts.endian_request = 2;
  std::string path = write("libfoo.a", "OUTPUT_FORMAT(\"ihex\", \"ihex\", \"srec\")\n");
  bool opened = false;
  open(path, input_search_dirs, &opened);
  EXPECT_TRUE(opened);
}

using OpenInputDeathTest = OpenInput;

TEST_F(OpenInputDeathTest, UnknownTargetIsFatal) {
  std::string path = write("libfoo.srec", srec_text);
  // Filled in by hand because open() would reset the statement and lose target. EXPECT_EXIT makes
  // the call in a child process, so the fatal error does not end the test program.
  stmt = input_file_stmt{};
  stmt.file_name = path.c_str();
  stmt.display_name = path.c_str();
  stmt.target = "no-such-target";
  EXPECT_EXIT(file_try_open_input(path.c_str(), &stmt), ::testing::ExitedWithCode(1),
              "zek: invalid TAV target `no-such-target'");
}

}  // namespace
