// Archives written byte by byte: edge cases of the format and malformed
// input, which must fail with an error and never read out of bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/archive/archive.h"
#include "tav/base/byte_order.h"
#include "tests/unit/tav/archive/archive_test_support.h"

namespace {

using namespace std::literals;

// The size is passed as text so that a test can write one that is no number or does not match the
// data. The replacements keep the string at 60 bytes, provided that the name fits 16 characters
// and the size 10.
std::string header(std::string_view name, std::string_view size_text) {
  std::string h(60, ' ');
  h.replace(0, name.size(), name);
  h.replace(16, 1, "0");
  h.replace(28, 1, "0");
  h.replace(34, 1, "0");
  h.replace(40, 3, "644");
  h.replace(48, size_text.size(), size_text);
  h.replace(58, 2, "`\n");
  return h;
}

// Headers start at even positions, so odd data gets a newline that the size field does not count.
std::string member(std::string_view name, std::string_view data) {
  std::string m = header(name, std::to_string(data.size()));
  m += data;
  if (data.size() % 2 != 0) m += '\n';
  return m;
}

std::string be32(uint64_t v) {
  // Sized in advance so that zero bytes are part of the string and survive concatenation.
  std::string s(4, '\0');
  tav_store_be32(v, s.data());
  return s;
}

std::string be64(uint64_t v) {
  std::string s(8, '\0');
  tav_store_be64(v, s.data());
  return s;
}

std::string le32(uint64_t v) {
  std::string s(4, '\0');
  tav_store_le32(v, s.data());
  return s;
}

const std::string magic = "!<arch>\n";
const std::string thin_magic = "!<thin>\n";
// 66 bytes: a 60-byte header, five of data and one of padding. Its data being odd, it also
// exercises the padding.
const std::string hello = member("hello.o/", "hello");

// A file recognised by the archive probe of elf32-littlemips alone, so
// that its own error shows.
class probed_file {
 public:
  explicit probed_file(const std::string& path) {
    file_ = tav_open_for_reading(path.c_str(), "elf32-littlemips");
    if (file_ == nullptr) return;
    // The probe is called directly here, so the kind is set by hand beforehand.
    file_->kind = tav_kind_archive;
    recognised_ = _tav_archive_probe(file_) != nullptr;
    // Read at once, before another library call can replace the shared error code.
    error_ = tav_last_error();
    if (!recognised_) file_->kind = tav_kind_unknown;
  }
  ~probed_file() {
    if (file_ != nullptr) tav_file_close(file_);
  }
  // The object owns the open file; a copy would close it a second time.
  probed_file(const probed_file&) = delete;
  probed_file& operator=(const probed_file&) = delete;

  tav_file* get() const { return file_; }
  bool recognised() const { return recognised_; }
  tav_err_code error() const { return error_; }
  // Requires an opened file, and is null when the probe failed, so tests assert recognition before
  // they use it.
  archive_state* state() const { return static_cast<archive_state*>(file_->format_state); }

 private:
  tav_file* file_ = nullptr;
  bool recognised_ = false;
  tav_err_code error_ = tav_err_none;
};

struct bytes_case {
  const char* what;
  std::string bytes;
  tav_err_code error;
};

// These archives pass recognition, which does not examine the later members; the damage shows only
// when the walk reaches it. A header cut at 30 of its 60 bytes counts as the end of the archive,
// the others as a bad archive. In "long name at the table's end" the table has 5 bytes, so offset
// 5 is the first one outside.
TEST(ArchiveMalformed, MembersThatCannotBeRead) {
  const bytes_case cases[] = {
      {"truncated header", magic + hello.substr(0, 30), tav_err_end_of_archive},
      {"bad size text", magic + header("a.o/", "abc") + "xy", tav_err_bad_archive},
      {"size past the archive", magic + header("a.o/", "100") + "hello\n", tav_err_bad_archive},
      {"wrong terminator", magic + header("a.o/", "2").replace(58, 2, "`\r") + "xy",
       tav_err_bad_archive},
      {"#1/ name longer than the member", magic + hello + header("#1/20", "10") + "0123456789",
       tav_err_bad_archive},
      {"#1/ name past a thin archive",
       thin_magic + header("a.o/", "2") + header("#1/9999", "9999") + "xy", tav_err_bad_archive},
      {"long name at the table's end", magic + member("//", "abc/\n") + member("/5", "x"),
       tav_err_bad_archive},
      {"long name offset not a number", magic + member("//", "abc/\n") + member("/x", "x"),
       tav_err_bad_archive},
  };
  archive_dir dir;
  dir.write("a.o", "xy");  // the good member of the thin case
  for (const bytes_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is rewritten for each case; the previous archive was closed when its loop
    // round ended.
    std::string path = dir.write("m.a", c.bytes);
    probed_file archive(path);
    ASSERT_TRUE(archive.recognised()) << tav_error_text(archive.error());
    tav_file* m = tav_next_member(archive.get(), nullptr);
    while (m != nullptr) m = tav_next_member(archive.get(), m);
    // The walk returns null both at a normal end and on damage, so only the error code tells them
    // apart.
    EXPECT_EQ(tav_last_error(), c.error);
  }
}

// The map and the long-name table are read during recognition, so damage there makes the probe
// refuse the file. In the wrapping case the count is 2^61 - 1: times 8 and plus the 8-byte count
// word it comes to 2^64, which wraps to 0 and would seem to fit a check made by plain
// multiplication.
TEST(ArchiveMalformed, IndexesThatMakeItNoArchive) {
  const bytes_case cases[] = {
      {"shorter than a name field", magic + "abcde", tav_err_format_mismatch},
      {"map count past the map", magic + member("/", be32(1000) + be32(8)) + hello,
       tav_err_format_mismatch},
      {"map smaller than its count", magic + member("/", "ab") + hello, tav_err_format_mismatch},
      {"map past the archive", magic + header("/", "1000") + be32(0), tav_err_format_mismatch},
      {"64-bit map count that wraps",
       magic + member("/SYM64/", be64(UINT64_MAX / 8) + be64(8)) + hello, tav_err_format_mismatch},
      {"BSD map name offset past its strings",
       magic + member("__.SYMDEF", le32(8) + le32(4) + le32(8) + le32(4) + "foo\0"s) + hello,
       tav_err_format_mismatch},
      {"BSD map string size past the map",
       magic + member("__.SYMDEF", le32(8) + le32(0) + le32(8) + le32(400) + "foo\0"s) + hello,
       tav_err_format_mismatch},
      {"BSD map without its string size",
       magic + member("__.SYMDEF", le32(8) + le32(0) + le32(8)) + hello, tav_err_format_mismatch},
      {"BSD map of more entries than fit",
       magic + member("__.SYMDEF", le32(800) + le32(0) + le32(8) + le32(4) + "foo\0"s) + hello,
       tav_err_format_mismatch},
      {"long-name table past the archive", magic + header("//", "500") + "ab",
       tav_err_format_mismatch},
  };
  archive_dir dir;
  for (const bytes_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.write("m.a", c.bytes);
    probed_file archive(path);
    EXPECT_FALSE(archive.recognised());
    EXPECT_EQ(archive.error(), c.error);
    // A refused probe must leave no half-built state attached to the file.
    EXPECT_EQ(archive.get()->format_state, nullptr);
  }
}

// The map is read as stored; a position outside the archive fails the
// lookups of its own entry only.
TEST(ArchiveMalformed, MapPositionsOutsideTheArchiveFailTheirLookup) {
  // The map takes 16 bytes of numbers and 16 of names, so the first position, 8 + 60 + 32 = 100,
  // is the header of hello. 5000 lies past the end and 4 lies inside the magic.
  std::string map = be32(3) + be32(8 + 60 + 32) + be32(5000) + be32(4) + "good\0past\0magic\0"s;
  archive_dir dir;
  probed_file archive(dir.write("m.a", magic + member("/", map) + hello));
  ASSERT_TRUE(archive.recognised()) << tav_error_text(archive.error());
  ASSERT_EQ(archive.state()->map_count, 3u);
  tav_file* good = _tav_archive_member_at_index(archive.get(), 0);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(member_contents(good), "hello");
  for (uint64_t index : {1u, 2u}) {
    SCOPED_TRACE(index);
    tav_set_error(tav_err_none);
    EXPECT_EQ(_tav_archive_member_at_index(archive.get(), index), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_bad_archive);
  }
  // The walk passes over the map member and returns the handle that the lookup already opened,
  // also after the two failed lookups.
  EXPECT_EQ(tav_next_member(archive.get(), nullptr), good);
}

TEST(ArchiveEdges, NamesAndMaps) {
  archive_dir dir;
  // "/0" is a plain (empty) name without a long-name table.
  {
    probed_file archive(dir.write("a.a", magic + member("/0", "xy")));
    ASSERT_TRUE(archive.recognised());
    tav_file* m = tav_next_member(archive.get(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->path, "");
  }
  // A "#1/12" name is read from the data, which shrinks by its length.
  {
    // 100 bytes in total: 12 of name and 88 of contents.
    std::string data = "twelve_chars" + std::string(88, 'd');
    probed_file archive(dir.write("b.a", magic + member("#1/12", data) + hello));
    ASSERT_TRUE(archive.recognised());
    tav_file* m = tav_next_member(archive.get(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->path, "twelve_chars");
    EXPECT_EQ(member_contents(m), std::string(88, 'd'));
    // The next header is found from the stored size, 100, not from the 88 bytes left as contents;
    // using the smaller figure would land inside the data.
    tav_file* next = tav_next_member(archive.get(), m);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(member_contents(next), "hello");
  }
  // Names run out before the entries; a second "/" map is skipped.
  {
    // Three positions but only two names, the last of them ended by the end of the map. The
    // positions point at the map itself, which does no harm here because this block never looks a
    // member up through them.
    std::string map = be32(3) + be32(8) + be32(8) + be32(8) + "one\0t"s;
    std::string second = member("/", be32(0));
    probed_file archive(dir.write("c.a", magic + member("/", map) + second + hello));
    ASSERT_TRUE(archive.recognised());
    ASSERT_EQ(archive.state()->map_count, 3u);
    EXPECT_STREQ(archive.state()->map_entries[0].map_name, "one");
    EXPECT_STREQ(archive.state()->map_entries[1].map_name, "t");
    EXPECT_EQ(archive.state()->map_entries[2].map_name, nullptr);
    tav_file* m = tav_next_member(archive.get(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->path, "hello.o");
  }
  // The 64-bit map.
  {
    // Count and positions take 24 bytes and the names, padded with NULs, take 8, so hello again
    // starts at 100.
    std::string map = be64(2) + be64(8 + 60 + 32) + be64(8 + 60 + 32) + "a\0bb\0\0\0\0"s;
    probed_file archive(dir.write("d.a", magic + member("/SYM64/", map) + hello));
    ASSERT_TRUE(archive.recognised());
    ASSERT_EQ(archive.state()->map_count, 2u);
    EXPECT_STREQ(archive.state()->map_entries[1].map_name, "bb");
    tav_file* m = _tav_archive_member_at_index(archive.get(), 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(member_contents(m), "hello");
  }
}

// A thin archive whose only member lies in `target` at the same position.
std::string thin_reference(std::string_view target) {
  std::string table = std::string(target) + "/\n";
  // The place of the member header itself. For "self.a" the table has 8 bytes, so the header is at
  // 76 and names position 76 of the target; for "b.a" the table has 5 and is padded, giving 74.
  // Targets with names of equal length have their own header at the same place, so following the
  // reference leads to another reference.
  uint64_t origin = 8 + 60 + table.size() + table.size() % 2;
  return thin_magic + member("//", table) + header("/0:" + std::to_string(origin), "2");
}

TEST(ArchiveMalformed, ThinArchivesThatReferToThemselves) {
  archive_dir dir;
  dir.write("lib/self.a", thin_reference("self.a"));
  dir.write("lib/a.a", thin_reference("b.a"));
  dir.write("lib/b.a", thin_reference("a.a"));
  // Another spelling of itself each time: only the depth stops it.
  dir.write("lib/deep.a", thin_reference("./deep.a"));
  // No loop here: the file named in the table does not exist, and it must end in the same error as
  // the loops.
  dir.write("lib/gone.a", thin_magic + member("//", "missing.o/\n") + header("/0", "2"));
  for (const char* name : {"lib/self.a", "lib/a.a", "lib/deep.a", "lib/gone.a"}) {
    SCOPED_TRACE(name);
    opened_archive archive(dir / name);
    ASSERT_NE(archive.get(), nullptr) << tav_error_text(archive.error());
    // Opening succeeds, because the reference is followed only when the member is asked for.
    EXPECT_EQ(tav_next_member(archive.get(), nullptr), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_bad_archive);
  }
}

// Recognition with the target guessed opens the first member, here one that
// a thin archive's map places in a nested file that is no archive; whatever
// recognition decides, it leaves no file of its own open behind it.
TEST(ArchiveMalformed, GuessedProbeOfNestedNonArchiveLeavesNothingOpen) {
  archive_dir dir;
  dir.write("lib/plain.txt", "not an archive at all\n");
  std::string names = member("//", "plain.txt/\n");
  // The map data takes 12 bytes (count, position and "sym" with its NUL) and the name member 72,
  // so the thin member's header is at 8 + 60 + 12 + 72 = 152.
  uint64_t member_at = 8 + 60 + 12 + names.size();
  std::string map = be32(1) + be32(member_at) + "sym"s + '\0';
  std::string path =
      dir.write("lib/t.a", thin_magic + member("/", map) + names + header("/0:8", "2"));
  // A null target leaves the choice to the library, which is what makes recognition look at the
  // first member.
  tav_file* file = tav_open_for_reading(path.c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->target_guessed);
  tav_probe_format(file, tav_kind_archive);
  EXPECT_EQ(file->inner_archives, nullptr);
  tav_file_close(file);
}

}  // namespace
