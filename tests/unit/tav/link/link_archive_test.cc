// The archive walk over a symbol map: which members are pulled in, and in
// which pass.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/archive/archive.h"
#include "tav/format/format.h"
#include "tav/section/section.h"
#include "tests/unit/tav/archive/archive_test_support.h"

namespace link_test {
namespace {

// Stands in for the archive reader. Both variables are at namespace scope because the open
// callback receives just the archive and a position, with no way to reach the fixture; SetUp
// resets them so that no test sees another's members.
std::map<uint64_t, tav_file*> members_by_position;
int opens = 0;

tav_file* open_member(tav_file*, uint64_t position) {
  // Counted before the lookup, so failed attempts count too and a zero proves that the walk asked
  // for no member.
  ++opens;
  auto found = members_by_position.find(position);
  if (found == members_by_position.end()) {
    tav_set_error(tav_err_bad_archive);
    return nullptr;
  }
  return found->second;
}

class ArchiveWalk : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    members_by_position.clear();
    opens = 0;
    archive = make_file("lib.a");
    archive->kind = tav_kind_archive;
    extra_files.push_back(archive);
  }

  // A member at `position` with a section ".text" of its own.
  tav_file* member(const char* name, uint64_t position) {
    tav_file* file = make_file(name);
    extra_files.push_back(file);
    make_section(file, ".text", sf_alloc | sf_code | sf_has_contents, 8);
    members_by_position[position] = file;
    return file;
  }
  tav_sect* text_of(tav_file* file) { return tav_find_section_named(file, ".text"); }

  // The symbol map is passed in the order written, which decides what a pass meets first. The
  // vector lives just for the call, and the names in it are borrowed pointers.
  bool walk(std::vector<map_entry> map) {
    return _tav_link_walk_archive_map(archive, &info, map.data(), map.size(), open_member,
                                      _tav_generic_check_archive_member);
  }

  tav_file* archive = nullptr;
};

TEST_F(ArchiveWalk, LaterMemberIsFoundOnTheSecondPass) {
  // b.o comes first in the map, but nothing refers to b_sym yet, so the first pass skips it.
  // Pulling a.o for a_sym then adds the undefined b_sym, and a second pass has to return to the
  // earlier entry. The order of the events shows this.
  tav_file* b = member("b.o", 100);
  add_symbol(b, "b_sym", symf_global, text_of(b), 1);
  tav_file* a = member("a.o", 200);
  add_symbol(a, "a_sym", symf_global, text_of(a), 2);
  add_symbol(a, "b_sym", 0, tav_und_section);
  ASSERT_TRUE(add("a_sym", 0, tav_und_section));

  ASSERT_TRUE(walk({{"b_sym", 100}, {"a_sym", 200}}));
  EXPECT_EQ(events, (std::vector<std::string>{"member a.o a_sym", "member b.o b_sym"}));
  EXPECT_EQ(lookup("a_sym")->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(lookup("b_sym")->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(lookup("b_sym")->def_section, text_of(b));
}

TEST_F(ArchiveWalk, WeakReferenceNeverPullsAMember) {
  tav_file* a = member("a.o", 100);
  add_symbol(a, "w", symf_global, text_of(a), 1);
  ASSERT_TRUE(add("w", symf_weak, tav_und_section));
  ASSERT_TRUE(walk({{"w", 100}}));
  EXPECT_TRUE(events.empty());
  // The walk decides from the kind of the table entry, without opening the member to see what it
  // defines.
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(lookup("w")->sym_kind, link_sym_kind::undefined_weak);
}

TEST_F(ArchiveWalk, CommonOnlyCandidateMakesTheReferenceCommon) {
  tav_file* m = member("m.o", 100);
  // The candidate offers c just as a common symbol of 12 bytes. The member is not pulled; the
  // undefined entry takes over the size instead. The alignment power is 4 because 12 rounds up to
  // 16, and the COMMON section is made in the input file, not in m.o.
  add_symbol(m, "c", symf_global, tav_com_section, 12);
  ASSERT_TRUE(add("c", 0, tav_und_section));
  ASSERT_TRUE(walk({{"c", 100}}));
  EXPECT_TRUE(events.empty());
  link_sym* c = lookup("c");
  ASSERT_EQ(c->sym_kind, link_sym_kind::common);
  EXPECT_EQ(c->common_size, 12u);
  EXPECT_EQ(c->common_info->align_power, 4u);
  EXPECT_STREQ(c->common_info->common_section->sect_name, "COMMON");
  EXPECT_EQ(c->common_info->common_section->holder_file, input);
}

TEST_F(ArchiveWalk, LargerCommonInAMemberGrowsTheEntry) {
  tav_file* m = member("m.o", 100);
  add_symbol(m, "c", symf_global, tav_com_section, 32);
  // Entry and member are both common, so the larger size, 32 over 8, is taken without pulling the
  // member.
  ASSERT_TRUE(add("c", symf_global, tav_com_section, 8));
  ASSERT_TRUE(walk({{"c", 100}}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(lookup("c")->common_size, 32u);
}

TEST_F(ArchiveWalk, DefinitionPullsAMemberForACommonReference) {
  tav_file* m = member("m.o", 100);
  // Unlike a larger common, a real definition does pull the member, even though the entry already
  // has storage requested. The member event comes first, then the one for the common entry being
  // overridden.
  add_symbol(m, "c", symf_global, text_of(m), 4);
  ASSERT_TRUE(add("c", symf_global, tav_com_section, 8));
  ASSERT_TRUE(walk({{"c", 100}}));
  EXPECT_EQ(events, (std::vector<std::string>{"member m.o c", "common c 3 0"}));
  EXPECT_EQ(lookup("c")->sym_kind, link_sym_kind::defined);
}

TEST_F(ArchiveWalk, ImportPrefixFindsTheBareName) {
  tav_file* m = member("m.o", 100);
  add_symbol(m, "foo", symf_global, text_of(m), 4);
  ASSERT_TRUE(add("foo", 0, tav_und_section));
  // The table has no entry for the prefixed name, so the walk has to try again without "__imp_".
  // The event carries the bare name, which is also the one the member defines.
  ASSERT_TRUE(walk({{"__imp_foo", 100}}));
  EXPECT_EQ(events, std::vector<std::string>{"member m.o foo"});
}

TEST_F(ArchiveWalk, OtherEntriesOfAPulledMemberAreNotLookedAtAgain) {
  tav_file* m = member("m.o", 100);
  add_symbol(m, "one", symf_global, text_of(m), 1);
  add_symbol(m, "two", symf_global, text_of(m), 2);
  add_symbol(m, "needs", 0, tav_und_section);
  ASSERT_TRUE(add("one", 0, tav_und_section));
  ASSERT_TRUE(add("two", 0, tav_und_section));
  // The entry for "one" pulls the member at position 100, so "two" at the same position needs no
  // second open. The undefined "needs" arrives during the walk, as in the two-pass case, yet the
  // count stays at one. Position 300 has no member and would fail if opened, so the success also
  // shows that a name nobody refers to is left alone.
  ASSERT_TRUE(walk({{"one", 100}, {"two", 100}, {"absent", 300}}));
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(events, std::vector<std::string>{"member m.o one"});
}

TEST_F(ArchiveWalk, EntryWithoutANameFails) {
  ASSERT_TRUE(add("x", 0, tav_und_section));
  // Cleared so that the code checked below can come just from the walk.
  tav_set_error(tav_err_none);
  EXPECT_FALSE(walk({{nullptr, 100}}));
  EXPECT_EQ(tav_last_error(), tav_err_bad_archive);
}

TEST_F(ArchiveWalk, MemberThatCannotBeOpenedFails) {
  ASSERT_TRUE(add("x", 0, tav_und_section));
  tav_set_error(tav_err_none);
  // Position 999 was never registered, so open_member sets the error and returns null, and the
  // walk has to pass that failure on.
  EXPECT_FALSE(walk({{"x", 999}}));
  EXPECT_EQ(tav_last_error(), tav_err_bad_archive);
}

TEST_F(ArchiveWalk, RefusedMemberFailsWithAnError) {
  tav_file* m = member("m.o", 100);
  add_symbol(m, "x", symf_global, text_of(m), 1);
  ASSERT_TRUE(add("x", 0, tav_und_section));
  accept_members = false;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(walk({{"x", 100}}));
  // Which error is set does not matter here; a refusal must just not fail silently.
  EXPECT_NE(tav_last_error(), tav_err_none);
}

// Archives made with llvm-ar, whose members are read as objects of the test
// format: the map and the members are the archive reader's.
class ArchiveFile : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The copy keeps the archive functions of a real format, while the symbol and section hooks
    // come from the test format. That way symbols given with add_symbol are found on members that
    // the real archive reader opened.
    archive_vec = elf32_littlemips_vec;
    // Accepts whatever file is probed, so a member becomes an object of this format whatever its
    // bytes are.
    archive_vec.probe_object = [](tav_file*) -> const target_vector* { return &archive_vec; };
    archive_vec.symbol_table_space = test_vec.symbol_table_space;
    archive_vec.read_symbol_table = test_vec.read_symbol_table;
    archive_vec.on_new_section = test_vec.on_new_section;
    archive_vec.new_symbol_record = test_vec.new_symbol_record;
    archive_vec.link_enter_symbols = _tav_generic_link_enter_symbols;
  }
  void TearDown() override {
    // The members come from the archive and are not in extra_files, so their symbol lists are
    // removed here. Erasing uses the pointer as a key and does not touch the file, which matters
    // because the test's opened_archive has already gone out of scope.
    for (tav_file* m : members) file_symbols.erase(m);
    LinkFixture::TearDown();
  }

  // Opens the archive for the test format.
  tav_file* open(opened_archive& archive) {
    if (archive.get() == nullptr) return nullptr;
    archive.get()->target = &archive_vec;
    return archive.get();
  }
  // The member that the map entry of `name` names, opened as an object of
  // the test format with a ".data" section.
  tav_file* member_for(tav_file* archive, const char* name) {
    auto* state = static_cast<archive_state*>(archive->format_state);
    for (uint64_t i = 0; i < state->map_count; ++i) {
      if (std::string(state->map_entries[i].map_name) != name) continue;
      tav_file* m = _tav_archive_member_at_offset(archive, state->map_entries[i].member_pos);
      if (m == nullptr || !tav_probe_format(m, tav_kind_object)) return nullptr;
      // A member reached again, by another of its names, already has the section, so it is neither
      // given a second one nor recorded twice.
      if (tav_find_section_named(m, ".data") == nullptr) {
        make_section(m, ".data", sf_alloc | sf_load | sf_has_contents, 4);
        members.push_back(m);
      }
      return m;
    }
    return nullptr;
  }

  // Static because the probe lambda captures nothing and still has to return its address.
  static target_vector archive_vec;
  archive_dir dir;
  std::vector<tav_file*> members;
};

target_vector ArchiveFile::archive_vec;

TEST_F(ArchiveFile, MemberNeededByAnEarlierPullIsFoundInTheNextPass) {
  ASSERT_TRUE(dir.assemble("b.o", {"b_sym"}));
  ASSERT_TRUE(dir.assemble("a.o", {"a_sym"}));
  ASSERT_TRUE(dir.run("llvm-ar rcs lib.a b.o a.o"));
  opened_archive opened(dir / "lib.a");
  tav_file* archive = open(opened);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(archive->has_index);
  // Both members are opened before the walk so that symbols can be attached to them. The walk must
  // then get these same file objects for the same positions, or it would find members without
  // symbols.
  tav_file* a = member_for(archive, "a_sym");
  tav_file* b = member_for(archive, "b_sym");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  add_symbol(a, "a_sym", symf_global, tav_find_section_named(a, ".data"));
  add_symbol(a, "b_sym", 0, tav_und_section);
  add_symbol(b, "b_sym", symf_global, tav_find_section_named(b, ".data"));
  ASSERT_TRUE(add("a_sym", 0, tav_und_section));

  ASSERT_TRUE(_tav_link_add_archive_symbols(archive, &info, _tav_generic_check_archive_member));
  EXPECT_EQ(events, (std::vector<std::string>{"member a.o a_sym", "member b.o b_sym"}));
  EXPECT_EQ(lookup("b_sym")->sym_kind, link_sym_kind::defined);
}

TEST_F(ArchiveFile, EmptyArchiveWithoutAMapAddsNothing) {
  ASSERT_TRUE(dir.run("llvm-ar rc e.a"));
  opened_archive opened(dir / "e.a");
  tav_file* archive = open(opened);
  ASSERT_NE(archive, nullptr);
  // With no members there is nothing a map could have listed, so its absence is not an error.
  EXPECT_TRUE(_tav_link_add_archive_symbols(archive, &info, _tav_generic_check_archive_member));
}

TEST_F(ArchiveFile, MembersWithoutAMapAreAnError) {
  dir.write("a.txt", "text\n");
  // The S modifier suppresses the symbol map, which leaves a member that cannot be searched by
  // name. The assertion on has_index makes sure that this is the case being tested.
  ASSERT_TRUE(dir.run("llvm-ar rcS x.a a.txt"));
  opened_archive opened(dir / "x.a");
  tav_file* archive = open(opened);
  ASSERT_NE(archive, nullptr);
  ASSERT_FALSE(archive->has_index);
  tav_set_error(tav_err_none);
  EXPECT_FALSE(_tav_link_add_archive_symbols(archive, &info, _tav_generic_check_archive_member));
  EXPECT_EQ(tav_last_error(), tav_err_no_archive_index);
}

}  // namespace
}  // namespace link_test
