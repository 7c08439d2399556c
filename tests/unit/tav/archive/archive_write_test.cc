/*
 * Writes archives from small scratch files, then checks raw header bytes, what llvm-ar reports,
 * and what the library reads back. Some members get made-up symbol lists through a copied target
 * vector, so a two-byte file can act as an object. write_archive chains the members by their
 * sibling links and then closes the output, which is where write errors show up. The members and
 * their symbol lists must stay alive until that call returns. The last two tests call the
 * name-shortening and relative-path helpers directly.
 */
#include "tav/archive/archive_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tav/archive/archive.h"
#include "tav/section/section.h"
#include "tests/unit/tav/archive/archive_test_support.h"

namespace {

// Runs a test inside a directory, so that member paths can be relative.
class scoped_cwd {
 public:
  // With a null buffer getcwd allocates the result itself (an extension of glibc and others), so
  // old_ is heap memory that the destructor must free.
  explicit scoped_cwd(const std::string& dir) : old_(getcwd(nullptr, 0)) {
    if (chdir(dir.c_str()) != 0) std::abort();
  }
  ~scoped_cwd() {
    if (chdir(old_) != 0) std::abort();
    std::free(old_);
  }
  scoped_cwd(const scoped_cwd&) = delete;
  scoped_cwd& operator=(const scoped_cwd&) = delete;

 private:
  char* old_;
};

// Objects of a little-endian ELF target whose symbols a test gives (kept
// in the member's client data).
struct test_symbols {
  // read hands out pointers into this vector, so it must not be changed or destroyed while an
  // archive is being written.
  std::vector<tav_sym> symbols;

  static int64_t space(tav_file* file) {
    auto* self = static_cast<test_symbols*>(file->client_data);
    return static_cast<int64_t>((self->symbols.size() + 1) * sizeof(tav_sym*));
  }
  static int64_t read(tav_file* file, tav_sym** array) {
    auto* self = static_cast<test_symbols*>(file->client_data);
    for (size_t i = 0; i < self->symbols.size(); ++i) array[i] = &self->symbols[i];
    array[self->symbols.size()] = nullptr;
    return static_cast<int64_t>(self->symbols.size());
  }
  // Copies the real vector and replaces just the two symbol hooks, so the rest acts as for the
  // normal target. The static keeps the address valid for the members that point to it.
  static const target_vector* target() {
    static const target_vector vector = [] {
      target_vector v = elf32_littlemips_vec;
      v.symbol_table_space = space;
      v.read_symbol_table = read;
      return v;
    }();
    return &vector;
  }
};

// The same archive target writing the 64-bit map.
const target_vector* sym64_target() {
  static const target_vector vector = [] {
    target_vector v = elf32_littlemips_vec;
    v.store_archive_index = _tav_archive_store_index64;
    return v;
  }();
  return &vector;
}

class ArchiveWrite : public testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early, and before dir is destroyed. Handles got by
  // walking an archive are not in this list.
  ~ArchiveWrite() override {
    for (tav_file* m : opened) tav_file_close(m);
  }

  tav_file* open_member(const std::string& path, test_symbols* symbols = nullptr) {
    tav_file* m = tav_open_for_reading(path.c_str(), "elf32-littlemips");
    EXPECT_NE(m, nullptr) << path;
    if (m == nullptr) return nullptr;
    opened.push_back(m);
    // Marks the file as an object by hand, since its few bytes are no ELF object to probe. The new
    // target's hooks find their list through client_data.
    if (symbols != nullptr) {
      m->kind = tav_kind_object;
      m->target = test_symbols::target();
      m->file_flags |= ff_has_symbols;
      m->client_data = symbols;
    }
    return m;
  }

  // Writes the members into a new archive; false when closing fails.
  bool write_archive(const std::string& path, const std::vector<tav_file*>& members, bool index,
                     bool thin = false, const target_vector* target = &elf32_littlemips_vec) {
    tav_file* out = tav_open_for_writing(path.c_str(), "elf32-littlemips");
    if (out == nullptr) return false;
    out->target = target;
    if (!tav_prepare_format(out, tav_kind_archive)) return false;
    out->has_index = index;
    out->thin = thin;
    out->file_flags |= ff_deterministic;
    tav_file* previous = nullptr;
    for (tav_file* m : members) {
      // Clears a link left by an earlier archive, as the thin test writes one handle twice; a
      // stale link on the last member would lengthen the list.
      m->sibling = nullptr;
      if (previous == nullptr)
        tav_archive_set_first_member(out, m);
      else
        previous->sibling = m;
      previous = m;
    }
    // After a failed close the handle still has to be released by tav_file_finish. The error code
    // is read first, before another library call can replace it.
    if (tav_file_close(out)) return true;
    error = tav_last_error();
    tav_file_finish(out);
    return false;
  }

  archive_dir dir;
  std::vector<tav_file*> opened;
  tav_err_code error = tav_err_none;
};

tav_sym symbol(const char* name, uint32_t flags, tav_sect* sect) {
  tav_sym s{};
  s.sym_name = name;
  s.sym_flags = flags;
  s.home_section = sect;
  return s;
}

// Gives the member name for each symbol. The map stores header positions, so a walk first records
// which name sits at which position. tav_no_map_entry both starts and ends the iteration. A
// position that matches no header yields an empty name, which makes the caller's comparison fail.
std::map<std::string, std::string> read_map(tav_file* archive) {
  std::map<uint64_t, std::string> names;
  for (const member_view& m : walk_members(archive)) names[header_position(m.handle)] = m.name;
  std::map<std::string, std::string> map;
  map_entry entry;
  for (uint64_t i = tav_archive_next_map_entry(archive, tav_no_map_entry, &entry);
       i != tav_no_map_entry; i = tav_archive_next_map_entry(archive, i, &entry))
    map[entry.map_name] = names[entry.member_pos];
  return map;
}

const std::string long_base = "twenty_char_name.txt";

TEST_F(ArchiveWrite, DeterministicArchiveWithMapAndLongNames) {
  // Only foo and ab should reach the map from this list: the local and the undefined symbol are
  // left out, while a weak one counts.
  test_symbols first{
      {symbol("foo", symf_global, tav_abs_section), symbol("local", symf_local, tav_abs_section),
       symbol("needed", symf_global, tav_und_section), symbol("ab", symf_weak, tav_abs_section)}};
  // No flags are set; being in the common section is enough to be mapped.
  test_symbols second{{symbol("common_one", 0, tav_com_section)}};
  std::vector<tav_file*> members = {
      open_member(dir.write("a.txt", "hello")),
      open_member(dir.write("sub/" + long_base, "long"), &first),
      open_member(dir.write("sub/b.o", "bee!"), &second),
  };
  std::string path = dir / "out.a";
  ASSERT_TRUE(write_archive(path, members, true)) << tav_error_text(error);

  EXPECT_EQ(dir.output_of("llvm-ar t out.a"), "a.txt\n" + long_base + "\nb.o\n");
  EXPECT_EQ(dir.output_of("llvm-ar p out.a a.txt"), "hello");

  std::string bytes = file_contents(path);
  // The map: count, positions, "foo\0ab\0common_one\0" (18 bytes) with no pad.
  ASSERT_GE(bytes.size(), 8u + 60);
  EXPECT_EQ(bytes.substr(8, 60), "/               0           0     0     0       34        `\n");
  // The map's 34 bytes are a 4-byte count, three 4-byte positions and 18 bytes of names, so the
  // name table starts at 8 + 60 + 34 = 102. Its 22 bytes are the 20-character name with slash and
  // newline, which puts the first member at 102 + 60 + 22 = 184.
  size_t table_at = 8 + 60 + 34;
  std::string table = long_base + "/\n";
  EXPECT_EQ(bytes.substr(table_at, 60),
            "//                                              22        `\n");
  EXPECT_EQ(bytes.substr(table_at + 60, table.size()), table);
  size_t first_member = table_at + 60 + table.size();
  EXPECT_EQ(bytes.substr(first_member, 60),
            "a.txt/          0           0     0     644     5         `\n");
  // An odd member is followed by a newline.
  EXPECT_EQ(bytes.substr(first_member + 60, 6), "hello\n");
  // The name is too long for the 16-byte field, which instead holds a slash and the name's offset
  // in the table, here 0.
  EXPECT_EQ(bytes.substr(first_member + 66, 16), "/0              ");

  opened_archive archive(path);
  ASSERT_NE(archive.get(), nullptr);
  std::map<std::string, std::string> expected = {
      {"foo", long_base}, {"ab", long_base}, {"common_one", "b.o"}};
  EXPECT_EQ(read_map(archive.get()), expected);
  std::vector<member_view> found = walk_members(archive.get());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].contents, "long");
}

TEST_F(ArchiveWrite, MapOfOddStringSizeEndsWithNul) {
  test_symbols symbols{{symbol("ab", symf_global, tav_abs_section)}};
  std::string path = dir / "odd.a";
  ASSERT_TRUE(write_archive(path, {open_member(dir.write("x.o", "xx"), &symbols)}, true));
  // The size is 4 + 4 + 3 = 11, rounded up to 12, and its field starts at byte 48 of the header.
  // Here the pad byte counts in the size, unlike the newline after an odd member.
  std::string bytes = file_contents(path);
  // Count, one position, "ab\0" and the pad byte.
  EXPECT_EQ(bytes.substr(8 + 48, 10), "12        ");
  EXPECT_EQ(bytes.substr(8 + 60 + 8, 4), std::string("ab\0\0", 4));
  opened_archive archive(path);
  ASSERT_NE(archive.get(), nullptr);
  EXPECT_EQ(read_map(archive.get()), (std::map<std::string, std::string>{{"ab", "x.o"}}));
}

std::vector<std::string> reported;
void record_report(const char* format, va_list) { reported.push_back(format); }

TEST_F(ArchiveWrite, SlimLtoObjectsAreReportedAndMapped) {
  test_symbols symbols{{symbol("___kiv_lto_slim", symf_global, tav_abs_section)}};
  reported.clear();
  tav_error_handler_fn old = tav_install_error_handler(record_report);
  bool written =
      write_archive(dir / "lto.a", {open_member(dir.write("l.o", "ll"), &symbols)}, true);
  // Put back before the assertion, since a failed ASSERT returns at once and would leave the
  // handler in place for later tests.
  tav_install_error_handler(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(reported, std::vector<std::string>{"%pB: plugin needed to handle lto object"});
  opened_archive archive(dir / "lto.a");
  ASSERT_NE(archive.get(), nullptr);
  EXPECT_EQ(read_map(archive.get()).count("___kiv_lto_slim"), 1u);
}

TEST_F(ArchiveWrite, SixtyFourBitMap) {
  test_symbols symbols{{symbol("wide", symf_global, tav_abs_section)}};
  std::vector<tav_file*> members = {open_member(dir.write("a.txt", "hello")),
                                    open_member(dir.write("w.o", "ww"), &symbols)};
  std::string path = dir / "wide.a";
  ASSERT_TRUE(write_archive(path, members, true, false, sym64_target()));
  // Count and position take 8 bytes each in this map: 8 + 8 + 5 for "wide" and its NUL is 21,
  // padded to 24.
  std::string bytes = file_contents(path);
  // Deterministic output has no time in this map's header either.
  EXPECT_EQ(bytes.substr(8, 60), "/SYM64/         0           0     0     0       24        `\n");
  opened_archive archive(path);
  ASSERT_NE(archive.get(), nullptr);
  EXPECT_EQ(read_map(archive.get()), (std::map<std::string, std::string>{{"wide", "w.o"}}));
}

TEST_F(ArchiveWrite, NoMapWithoutObjectsAndNoOldMapMember) {
  std::string path = dir / "plain.a";
  ASSERT_TRUE(write_archive(path, {open_member(dir.write("a.txt", "hello"))}, true));
  EXPECT_EQ(file_contents(path).substr(8, 6), "a.txt/");

  scoped_cwd here(dir.path());
  test_symbols symbols{{symbol("s", symf_global, tav_abs_section)}};
  // A braced list is evaluated left to right, so the first entry creates the file that the second
  // opens by its bare name. The first handle has a full path and is dropped from the list; it
  // stays in opened and is closed there.
  std::vector<tav_file*> members = {open_member(dir.write("__.SYMDEF", "old map")),
                                    open_member("__.SYMDEF"),
                                    open_member(dir.write("s.o", "ss"), &symbols)};
  members.erase(members.begin());
  ASSERT_TRUE(write_archive("dropped.a", members, true));
  EXPECT_EQ(dir.output_of("llvm-ar t dropped.a"), "s.o\n");
}

TEST_F(ArchiveWrite, ThinArchiveNamesMembersFromItsDirectory) {
  scoped_cwd here(dir.path());
  dir.write("obj/a.txt", "first");
  dir.write("obj/b.txt", "second");
  ASSERT_TRUE(dir.run("mkdir -p lib && llvm-ar rcS inner.a obj/a.txt obj/b.txt"));
  opened_archive inner("inner.a");
  ASSERT_NE(inner.get(), nullptr);
  std::vector<member_view> inner_members = walk_members(inner.get());
  ASSERT_EQ(inner_members.size(), 2u);

  tav_file* a = open_member("obj/a.txt");
  tav_file* b = open_member("obj/b.txt");
  ASSERT_TRUE(write_archive("lib/t.a", {a, b}, false, true));
  EXPECT_EQ(dir.output_of("llvm-ar t lib/t.a"), "lib/../obj/a.txt\nlib/../obj/b.txt\n");
  EXPECT_EQ(file_contents("lib/t.a").substr(8 + 60, 28), "../obj/a.txt/\n../obj/b.txt/\n");

  // A member of a normal archive is named by that archive and its position
  // there; the same path twice shares one name.
  ASSERT_TRUE(
      write_archive("lib/n.a", {a, inner_members[0].handle, inner_members[1].handle}, false, true));
  std::string bytes = file_contents("lib/n.a");
  std::string table = "../obj/a.txt/\n../inner.a/\n";
  EXPECT_EQ(bytes.substr(8 + 60, table.size()), table);
  // Offset 14 is where "../inner.a/" begins in the table, and the number after the colon is a
  // header position inside inner.a. That archive was made without a map, so its members are at 8
  // and at 8 + 60 + 5 + 1 = 74. No contents are stored here, so headers follow each other every 60
  // bytes.
  EXPECT_EQ(bytes.substr(8 + 60 + table.size() + 60, 16), "/14:8           ");
  EXPECT_EQ(bytes.substr(8 + 60 + table.size() + 120, 16), "/14:74          ");

  opened_archive archive(dir / "lib/n.a");
  ASSERT_NE(archive.get(), nullptr);
  std::vector<member_view> found = walk_members(archive.get());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].contents, "first");
  EXPECT_EQ(found[1].contents, "first");
  EXPECT_EQ(found[2].contents, "second");
}

TEST_F(ArchiveWrite, MembersThatCannotBeWritten) {
  std::string gone = dir.write("gone.txt", "x");
  tav_file* vanished = open_member(gone);
  // The path goes away while the handle stays open, so an open handle alone does not get a member
  // written.
  std::remove(gone.c_str());
  EXPECT_FALSE(write_archive(dir / "a.a", {vanished}, false));
  EXPECT_EQ(error, tav_err_reading_input);

  tav_file* output = tav_open_for_writing((dir / "o.txt").c_str(), "elf32-littlemips");
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(write_archive(dir / "b.a", {output}, false));
  EXPECT_EQ(error, tav_err_reading_input);
  tav_file_finish(output);
}

// Fifteen characters and a slash fill the 16-byte field exactly. At sixteen, the ELF target leaves
// the field blank, its traditional form cuts to 15 characters without a slash, and the srec target
// uses all 16, as it adds no slash.
TEST(ArchiveNames, ShortenedIntoTheHeader) {
  struct shorten_case {
    const target_vector* target;
    bool traditional;
    const char* path;
    const char* field;
  };
  const shorten_case cases[] = {
      {&elf32_littlemips_vec, false, "dir/short.o", "short.o/        "},
      {&elf32_littlemips_vec, false, "fifteen_chars.o", "fifteen_chars.o/"},
      {&elf32_littlemips_vec, false, "sixteen_chars_.o", "                "},
      {&elf32_littlemips_vec, true, "sixteen_chars_.o", "sixteen_chars_. "},
      {&elf32_littlemips_vec, true, "a.o", "a.o/            "},
      {&srec_vec, false, "sixteen_chars_.o", "sixteen_chars_.o"},
      {&srec_vec, false, "a.o", "a.o             "},
  };
  for (const shorten_case& c : cases) {
    tav_file archive{};
    archive.target = c.target;
    if (c.traditional) archive.file_flags = ff_traditional_archive;
    char field[17] = "                ";
    _tav_archive_shorten_member_name(&archive, c.path, field);
    EXPECT_STREQ(field, c.field) << c.path;
  }
}

// Shared leading directories are dropped and each directory left on the archive's side becomes
// "..": for lib/sub/t.a and lib/m.o, lib goes and sub gives "../m.o".
TEST(ArchiveNames, RelativeToTheArchive) {
  struct relative_case {
    const char* archive;
    const char* member;
    const char* expected;
  };
  const relative_case cases[] = {
      {"t.a", "m.o", "m.o"},
      {"lib/t.a", "obj/m.o", "../obj/m.o"},
      {"lib/sub/t.a", "lib/m.o", "../m.o"},
      {"lib/t.a", "lib/sub/m.o", "sub/m.o"},
  };
  std::string out;
  for (const relative_case& c : cases) {
    _tav_archive_relative_path(c.archive, c.member, &out);
    EXPECT_EQ(out, c.expected) << c.archive << " " << c.member;
  }
}

}  // namespace
