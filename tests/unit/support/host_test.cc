/*
 * Exercises the host layer against the running system: file status, path normalisation, the
 * program's own path, UUIDs, shared libraries, reserved memory and error texts. The file tests
 * build their inputs in a fresh scratch_dir and compare device and inode numbers reached by
 * different routes. Path functions that return a text hand over a string to be freed, so their
 * results go through take. The expectations are those of Linux, where a backslash is an ordinary
 * character in a name.
 */
#include "support/host/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "scratch_dir.h"
#include "tests/unit/case_name.h"

namespace {

struct free_deleter {
  void operator()(char* text) const { std::free(text); }
};

// Takes ownership of the text and frees it after copying. A null becomes "<null>", which lets a
// table of expected strings state that a call has no result.
std::string take(char* text) {
  std::unique_ptr<char, free_deleter> owned(text);
  return owned ? std::string(owned.get()) : std::string("<null>");
}

TEST(HostStat, SizeTypeAndIdentity) {
  scratch_dir dir;
  std::string file = dir.write("file", "12345");
  std::string other = dir.write("other", "");
  std::filesystem::create_hard_link(file, dir / "link");

  host_file_status st{}, via_link{}, via_fd{}, via_stream{}, other_st{}, dir_st{};
  ASSERT_EQ(host_stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.size, 5u);
  EXPECT_TRUE(host_is_regular(st));
  EXPECT_FALSE(host_is_directory(st));
  // The hard link was made before the status was read, so the file already has two names.
  EXPECT_EQ(st.nlink, 2u);
  EXPECT_GT(st.mtime, 0);

  ASSERT_EQ(host_stat((dir / "link").c_str(), &via_link), 0);
  EXPECT_EQ(via_link.dev, st.dev);
  EXPECT_EQ(via_link.ino, st.ino);

  int fd = host_open_for_reading(file.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(host_fstat(fd, &via_fd), 0);
  close(fd);
  EXPECT_EQ(via_fd.ino, st.ino);
  EXPECT_EQ(via_fd.dev, st.dev);

  FILE* stream = host_fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(host_fstat_stream(stream, &via_stream), 0);
  std::fclose(stream);
  EXPECT_EQ(via_stream.ino, st.ino);

  ASSERT_EQ(host_stat(other.c_str(), &other_st), 0);
  EXPECT_NE(other_st.ino, st.ino);

  ASSERT_EQ(host_stat(dir.path().c_str(), &dir_st), 0);
  EXPECT_TRUE(host_is_directory(dir_st));

  // Cleared first, so that ENOENT below can come from this call and not from an earlier one.
  errno = 0;
  EXPECT_EQ(host_stat((dir / "missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(HostPaths, BackslashIsPartOfAName) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "sub");
  // The literal holds one backslash. Because the directory "sub" exists, a host layer that turned
  // the backslash into a slash would succeed in creating sub/file, and the checks below would show
  // it.
  std::string named = dir.path() + "/sub\\file";

  FILE* out = host_fopen(named.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("x", out);
  std::fclose(out);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "sub\\file"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub/file"));

  host_file_status st{};
  EXPECT_EQ(host_stat(named.c_str(), &st), 0);
  int fd = host_open_for_reading(named.c_str());
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(host_remove(named.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub\\file"));
}

struct full_path_case {
  const char* label;
  const char* path;
  const char* result;
};

class HostFullPath : public testing::TestWithParam<full_path_case> {};

TEST_P(HostFullPath, Normalised) {
  EXPECT_EQ(take(host_full_path(GetParam().path)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostFullPath,
    testing::Values(full_path_case{"Root", "/", "/"},
                    full_path_case{"DotsDoubleSlashesAndTrailingSlash", "/a/./b//c/../d/",
                                   "/a/b/d"},
                    full_path_case{"ParentOfRootIsRoot", "/..", "/"},
                    full_path_case{"ParentsPastRoot", "/a/../..//b", "/b"},
                    full_path_case{"BackslashIsANameCharacter", "/Mixed\\Case/./Dir\\",
                                   "/Mixed\\Case/Dir\\"},
                    full_path_case{"ThreeDotsAreAName", "/a/.../b", "/a/.../b"},
                    full_path_case{"EmptyPathHasNone", "", "<null>"}),
    name_by_label());

TEST(HostFullPath, RelativeToTheCurrentDirectory) {
  std::string cwd = take(host_current_dir());
  EXPECT_EQ(cwd, std::filesystem::current_path().string());
  // In the root directory the prefix must be empty, since "/" + "/x/y" would give "//x/y" and not
  // the normalised "/x/y".
  std::string base = cwd == "/" ? "" : cwd;
  EXPECT_EQ(take(host_full_path("x/./y")), base + "/x/y");
  EXPECT_EQ(take(host_full_path(".")), cwd);
}

TEST(HostProgramPath, NamesThisTestProgram) {
  std::string self = take(host_program_path());
  ASSERT_EQ(self.front(), '/');
  // This is the file name of the test binary itself, so renaming that binary means changing this
  // text.
  EXPECT_EQ(std::filesystem::path(self).filename(), "unit_support");
  host_file_status st{};
  ASSERT_EQ(host_stat(self.c_str(), &st), 0);
  EXPECT_TRUE(host_is_regular(st));
}

TEST(HostUuid, VersionFourAndVariantBits) {
  uint8_t a[16], b[16];
  ASSERT_EQ(host_uuid_create(a), 0);
  ASSERT_EQ(host_uuid_create(b), 0);
  // The high four bits of byte 6 hold the version, and the top two bits of byte 8 must be 10, so
  // that byte lies between 0x80 and 0xbf.
  for (const uint8_t* u : {a, b}) {
    EXPECT_EQ(u[6] >> 4, 4);
    EXPECT_EQ(u[8] & 0xc0, 0x80);
  }
  EXPECT_NE(std::memcmp(a, b, 16), 0);
}

TEST(HostLibrary, LoadFindClose) {
  void* library = host_library_open("libm.so.6");
  ASSERT_NE(library, nullptr) << host_library_error();
  auto cosine = reinterpret_cast<double (*)(double)>(host_library_symbol(library, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(host_library_symbol(library, "zek_no_such_symbol"), nullptr);
  EXPECT_NE(std::strstr(host_library_error(), "zek_no_such_symbol"), nullptr);
  EXPECT_EQ(host_library_close(library), 0);

  EXPECT_EQ(host_library_open("/nonexistent/zek-plugin.so"), nullptr);
  EXPECT_NE(std::strstr(host_library_error(), "zek-plugin.so"), nullptr);
}

TEST(HostReserveMemory, AlignedZeroedAndWritable) {
  // 3 MiB is not a multiple of the 2 MiB alignment, so the size need not be a whole number of
  // alignment units.
  constexpr uint64_t size = uint64_t{3} << 20;
  constexpr uint64_t alignment = uint64_t{2} << 20;
  auto* memory = static_cast<unsigned char*>(host_reserve_memory(size, alignment));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignment, 0u);
  EXPECT_EQ(memory[0], 0);
  EXPECT_EQ(memory[size - 1], 0);
  memory[0] = 1;
  memory[size - 1] = 2;
  EXPECT_EQ(memory[0] + memory[size - 1], 3);
  EXPECT_EQ(host_reserve_memory(0, alignment), nullptr);
  // Adding the alignment to this size would wrap past 64 bits; the call must report failure and
  // not reserve the small wrapped amount.
  EXPECT_EQ(host_reserve_memory(UINT64_MAX - 1, alignment), nullptr);
}

TEST(HostErrorDescription, KnownAndUnknown) {
  EXPECT_STREQ(host_error_description(ENOENT), "No such file or directory");
  EXPECT_EQ(host_error_description(99999), nullptr);
}

}  // namespace
