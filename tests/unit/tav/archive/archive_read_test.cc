/*
 * Reads archives that llvm-ar creates in a temporary directory and checks them against the files
 * they were made from. The fixture prepares a fixed set of members, and the tests archive them in
 * different formats, walk the members in order and compare that walk with lookups through the
 * symbol map. Handles are cached by header position, so both routes must give the same pointer.
 * Further tests cover thin and nested archives, files that are refused, and what is released on
 * close.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tav/archive/archive.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tests/unit/tav/archive/archive_test_support.h"

namespace {

// At 30 characters it cannot fit the 16-byte name field, so it has to be stored outside the
// header.
const std::string long_name = "this_is_a_long_member_name.txt";
const std::string spaced_name = "with space.txt";

// Members of odd and even size, a long name and one with a space, and two
// objects with globals for the map.
class ArchiveRead : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.assemble("f.o", {"foo", "bar"}));
    ASSERT_TRUE(dir.assemble("g.o", {"baz"}));
    dir.write("a.txt", "hello");
    dir.write(long_name, "even");
    dir.write(spaced_name, "odd!x");
    // The order is that of the archive. The tests rely on the two objects being at indexes 0 and
    // 4.
    members = {"f.o", "a.txt", long_name, spaced_name, "g.o"};
  }

  std::string quoted_members() const {
    std::string list;
    // The quotes keep the name with a space as one shell argument, and the leading space lets the
    // list follow the archive name directly.
    for (const std::string& m : members) list += " '" + m + "'";
    return list;
  }

  archive_dir dir;
  std::vector<std::string> members;
};

struct format_case {
  const char* options;
  bool has_index;
};

// The same members must come back from both formats, with and without an index. With an index, the
// map is then followed entry by entry and tied back to the members of the walk.
TEST_F(ArchiveRead, MembersAndMapsOfEachFormat) {
  const format_case cases[] = {
      {"rcs", true},
      {"rcS", false},
      {"rcs --format=bsd", true},
      {"rcS --format=bsd", false},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.options);
    // The case's place in the array gives each archive its own name, x0.a to x3.a; with a shared
    // name, llvm-ar would update the archive of the case before.
    std::string name = std::string("x") + std::to_string(&c - cases) + ".a";
    ASSERT_TRUE(dir.run(std::string("llvm-ar ") + c.options + " " + name + quoted_members()));
    opened_archive archive(dir / name);
    ASSERT_NE(archive.get(), nullptr) << tav_error_text(archive.error());
    EXPECT_EQ(archive.get()->has_index, c.has_index);

    std::vector<member_view> found = walk_members(archive.get());
    ASSERT_EQ(found.size(), members.size());
    // Lets a map entry be turned into a member name from its position alone, independently of the
    // lookup functions under test.
    std::map<uint64_t, std::string> by_position;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].name, members[i]);
      EXPECT_EQ(found[i].contents, file_contents(dir / members[i]));
      by_position[header_position(found[i].handle)] = found[i].name;
    }

    std::map<std::string, std::string> map;  // symbol -> member
    map_entry entry;
    const uint32_t* hashes = c.has_index ? _tav_archive_map_hashes(archive.get()) : nullptr;
    // tav_no_map_entry serves both as the start value and as the end mark; in between, the index
    // just returned is passed back in.
    for (uint64_t i = tav_archive_next_map_entry(archive.get(), tav_no_map_entry, &entry);
         c.has_index && i != tav_no_map_entry;
         i = tav_archive_next_map_entry(archive.get(), i, &entry)) {
      ASSERT_NE(entry.map_name, nullptr);
      // A position that no member has would add an empty name here, and the comparison with the
      // expected map would then fail.
      map[entry.map_name] = by_position[entry.member_pos];
      // The walks' hashes, worked out once.
      ASSERT_NE(hashes, nullptr);
      EXPECT_EQ(hashes[i], tav_hash_string(entry.map_name));
      EXPECT_EQ(_tav_archive_map_hashes(archive.get()), hashes);
      // Members open once: the map's position gives the walk's handle.
      EXPECT_EQ(_tav_archive_member_at_offset(archive.get(), entry.member_pos),
                found[by_position[entry.member_pos] == "f.o" ? 0 : 4].handle);
    }
    if (c.has_index) {
      std::map<std::string, std::string> expected = {
          {"foo", "f.o"}, {"bar", "f.o"}, {"baz", "g.o"}};
      EXPECT_EQ(map, expected);
      EXPECT_EQ(_tav_archive_member_at_index(archive.get(), 2), found[4].handle);
    }
    // With an index, the three entries end at 2; without one, there are none at all. Index 3 is
    // therefore out of range either way and gives the same error.
    EXPECT_EQ(_tav_archive_member_at_index(archive.get(), 3), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  }
}

TEST_F(ArchiveRead, OddMemberIsPaddedToAnEvenHeader) {
  ASSERT_TRUE(dir.run("llvm-ar rcS x.a a.txt g.o"));
  opened_archive archive(dir / "x.a");
  ASSERT_NE(archive.get(), nullptr);
  std::vector<member_view> found = walk_members(archive.get());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(header_position(found[0].handle), 8u);
  // The five bytes of "hello" are padded to six, so the second header is at 74, not 73.
  EXPECT_EQ(header_position(found[1].handle), 8u + 60 + 6);
  EXPECT_EQ(found[0].handle->base_offset, 8u + 60);
}

// The U option stores the real time and owner, while the default run stores zeros and mode 0644.
// Both are read back from the header, not from the file on disk.
TEST_F(ArchiveRead, MemberStatusFromTheHeader) {
  ASSERT_TRUE(dir.run("llvm-ar rcsU u.a a.txt"));
  ASSERT_TRUE(dir.run("llvm-ar rcs d.a a.txt"));
  host_file_status source;
  ASSERT_EQ(host_stat((dir / "a.txt").c_str(), &source), 0);
  struct stat_case {
    const char* archive;
    int64_t date;
    uint32_t uid;
    uint32_t mode;
  };
  // The mask keeps the permission bits and drops the file type, which the comparison leaves out on
  // both sides.
  const stat_case cases[] = {
      {"u.a", source.mtime, source.uid, source.mode & 07777},
      {"d.a", 0, 0, 0644},
  };
  for (const stat_case& c : cases) {
    opened_archive archive(dir / c.archive);
    ASSERT_NE(archive.get(), nullptr);
    tav_file* member = tav_next_member(archive.get(), nullptr);
    ASSERT_NE(member, nullptr);
    host_file_status status;
    ASSERT_EQ(member->target->member_stat(member, &status), 0);
    EXPECT_EQ(status.mtime, c.date) << c.archive;
    EXPECT_EQ(status.uid, c.uid) << c.archive;
    EXPECT_EQ(status.mode & 07777, c.mode) << c.archive;
    EXPECT_EQ(status.size, 5u) << c.archive;
  }
  // A file that belongs to no archive has no member header to take a status from, so the call
  // fails with -1.
  tav_file plain{};
  host_file_status status;
  EXPECT_EQ(_tav_archive_member_stat(&plain, &status), -1);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

// A thin archive stores names relative to its own directory and leaves the contents in the
// original files. The path is the archive's directory joined with the stored name, with "lib/.."
// left as it is.
TEST_F(ArchiveRead, ThinMembersLieBesideTheArchive) {
  dir.write("obj/one.txt", "first");
  dir.write("obj/two.txt", "second");
  ASSERT_TRUE(dir.assemble("obj/h.o", {"hsym"}));
  ASSERT_TRUE(dir.run("mkdir -p lib && llvm-ar rcsT lib/t.a obj/one.txt obj/h.o obj/two.txt"));
  opened_archive archive(dir / "lib/t.a");
  ASSERT_NE(archive.get(), nullptr);
  EXPECT_TRUE(archive.get()->thin);
  EXPECT_TRUE(archive.get()->has_index);
  std::vector<member_view> found = walk_members(archive.get());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "../obj/one.txt");
  EXPECT_EQ(found[0].handle->path, dir / "lib/../obj/one.txt");
  EXPECT_EQ(found[0].contents, "first");
  EXPECT_EQ(found[2].contents, "second");
  EXPECT_EQ(found[0].handle->container, archive.get());
  // The data starts at the beginning of the member's own file; in an ordinary archive it would
  // follow the header.
  EXPECT_EQ(found[0].handle->base_offset, 0u);
  ASSERT_EQ(archive.state()->map_count, 1u);
  EXPECT_STREQ(archive.state()->map_entries[0].map_name, "hsym");
  EXPECT_EQ(_tav_archive_member_at_index(archive.get(), 0), found[1].handle);
}

// The outer header names a file and, after the colon, a header position inside it, so the member
// comes out of inner.a although the walk runs over outer.a.
TEST_F(ArchiveRead, ThinMemberOfANestedArchive) {
  ASSERT_TRUE(dir.run("mkdir -p lib && llvm-ar rcS lib/inner.a a.txt '" + long_name + "'"));
  // The second member of inner.a sits after the long-name table.
  opened_archive inner(dir / "lib/inner.a");
  ASSERT_NE(inner.get(), nullptr);
  std::vector<member_view> inner_members = walk_members(inner.get());
  ASSERT_EQ(inner_members.size(), 2u);
  // Taken from the walk, so that the test does not depend on how llvm-ar lays out inner.a.
  uint64_t origin = header_position(inner_members[1].handle);

  std::string table = "inner.a/\n";
  std::string header = "/0:" + std::to_string(origin);
  // The name field is padded to 16 characters, 32 blanks lead up to the size field at 48, and ten
  // characters of size with the two-byte terminator make 60.
  header.resize(16, ' ');
  header += std::string(32, ' ') + "4         `\n";
  header.replace(16, 1, "0");
  std::string table_header = "//" + std::string(46, ' ') + std::to_string(table.size());
  table_header.resize(58, ' ');
  table_header += "`\n";
  // The table has 9 bytes, so a newline is added, and the member header starts at 8 + 60 + 10 =
  // 78.
  dir.write("lib/outer.a", "!<thin>\n" + table_header + table + "\n" + header);

  opened_archive outer(dir / "lib/outer.a");
  ASSERT_NE(outer.get(), nullptr);
  tav_file* member = tav_next_member(outer.get(), nullptr);
  ASSERT_NE(member, nullptr) << tav_error_text(tav_last_error());
  EXPECT_EQ(member_contents(member), "even");
  ASSERT_NE(outer.get()->inner_archives, nullptr);
  // The member belongs to the nested archive, which the outer one keeps in its list of inner
  // archives.
  EXPECT_EQ(member->container, outer.get()->inner_archives);
  // 138, just past the member's header in outer.a. That is also the end of the file, so the next
  // step of the walk finds no more members.
  EXPECT_EQ(member->outer_offset, 8u + 60 + 10 + 60);
  // The nested archive is opened once.
  EXPECT_EQ(_tav_archive_member_at_offset(outer.get(), 8 + 60 + 10), member);
  EXPECT_EQ(tav_next_member(outer.get(), member), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_end_of_archive);
}

// An archive of only the 8-byte magic is valid: it opens, has neither index nor long names, and
// its walk ends at once with the normal end-of-archive error.
TEST_F(ArchiveRead, EmptyArchive) {
  ASSERT_TRUE(dir.run("llvm-ar rc e.a"));
  ASSERT_EQ(file_contents(dir / "e.a"), "!<arch>\n");
  opened_archive archive(dir / "e.a");
  ASSERT_NE(archive.get(), nullptr);
  EXPECT_FALSE(archive.get()->has_index);
  EXPECT_EQ(archive.state()->long_names, nullptr);
  EXPECT_EQ(tav_next_member(archive.get(), nullptr), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_end_of_archive);
}

// The map words are little-endian, so the big-endian target must decline the file as another
// format and leave no state behind.
TEST_F(ArchiveRead, BsdMapInTheWrongByteOrderIsAnotherFormat) {
  ASSERT_TRUE(dir.run("llvm-ar rcs --format=bsd b.a f.o g.o"));
  tav_file* file = tav_open_for_reading((dir / "b.a").c_str(), "elf32-bigmips");
  ASSERT_NE(file, nullptr);
  file->kind = tav_kind_archive;
  EXPECT_EQ(_tav_archive_probe(file), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  EXPECT_EQ(file->format_state, nullptr);
  file->kind = tav_kind_unknown;
  tav_file_close(file);
}

TEST_F(ArchiveRead, NotAnArchive) {
  // The text agrees with the magic for seven bytes and differs in the eighth, where a newline
  // belongs.
  std::string path = dir.write("plain.txt", "!<arch>x and more");
  tav_file* file = tav_open_for_reading(path.c_str(), "elf32-littlemips");
  ASSERT_NE(file, nullptr);
  file->kind = tav_kind_archive;
  EXPECT_EQ(_tav_archive_probe(file), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  EXPECT_EQ(file->kind, tav_kind_unknown);
  // A walk over a file that is not an archive is refused as unsupported, which differs from
  // reaching the end of one.
  EXPECT_EQ(tav_next_member(file, nullptr), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  tav_file_close(file);
}

TEST_F(ArchiveRead, ClosingTheArchiveClosesItsMembers) {
  ASSERT_TRUE(dir.run("llvm-ar rcs x.a" + quoted_members()));
  opened_archive archive(dir / "x.a");
  ASSERT_NE(archive.get(), nullptr);
  tav_file* first = tav_next_member(archive.get(), nullptr);
  tav_file* second = tav_next_member(archive.get(), first);
  ASSERT_NE(second, nullptr);
  // A member closed on its own leaves the cache; the next open is a new one.
  uint64_t position = header_position(first);
  EXPECT_TRUE(tav_file_close(first));
  tav_file* again = _tav_archive_member_at_offset(archive.get(), position);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(member_contents(again), file_contents(dir / "f.o"));
  // The rest go with the archive (the sanitizer build sees any leak).
}

// Global because the table's release hook is a plain function that receives only the output file.
int link_tables_freed = 0;
void count_and_free(tav_file* output) {
  ++link_tables_freed;
  // Still does the real release, so that replacing the hook does not leak the table.
  _tav_generic_destroy_link_table(output);
}

TEST(ArchiveClose, LinkOutputFreesItsTable) {
  scratch_dir dir;
  tav_file* out = tav_open_for_writing((dir / "out").c_str(), "elf32-littlemips");
  ASSERT_NE(out, nullptr);
  link_sym_table* table = _tav_generic_create_link_table(out);
  ASSERT_NE(table, nullptr);
  // Replaced after creation, so finishing the output has to go through the table's own hook for
  // the counter to move. Exactly one call rules out both a leak and a second release.
  table->free_fn = count_and_free;
  link_tables_freed = 0;
  EXPECT_TRUE(tav_file_finish(out));
  EXPECT_EQ(link_tables_freed, 1);
}

}  // namespace
