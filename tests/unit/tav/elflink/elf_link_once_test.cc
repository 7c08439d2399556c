// Link-once sections and COMDAT groups: which copy stays and which are
// discarded, the kept copy that references use, and the INPUT_SECTION_FLAGS
// test.
#include "tav/elflink/elf_link_once.h"

#include <deque>
#include <string>
#include <vector>

#include "elf_link_fixture.h"
#include "tav/elf/elf_section_data.h"
#include "zek/zekstmt.h"

namespace elflink_test {
namespace {

class ElfLinkOnce : public ElfLinkFixture {
 protected:
  // The base comes first because it makes the link; the record of sections already seen must exist
  // before the first duplicate check.
  void SetUp() override {
    ElfLinkFixture::SetUp();
    ASSERT_TRUE(_tav_already_linked_setup());
  }
  // Runs in the reverse order of SetUp, dropping the record of seen sections while the files that
  // own those sections still exist.
  void TearDown() override {
    _tav_already_linked_teardown();
    ElfLinkFixture::TearDown();
  }

  tav_sect* once(tav_file* file, const char* name, uint64_t size = 8) {
    tav_sect* s = link_test::make_section(
        file, name, sf_alloc | sf_load | sf_has_contents | sf_code | sf_link_once, size);
    // Null marks the section as not yet placed. Discarding sets tav_abs_section, so the tests can
    // tell the two states apart.
    s->out_section = nullptr;
    return s;
  }

  // A COMDAT group of `name` holding `members`, made as the ELF reader makes
  // it: the group section points at its first member, the members form a
  // ring and carry the group's name.
  tav_sect* group(tav_file* file, const char* name, std::vector<tav_sect*> members) {
    tav_sect* g =
        link_test::make_section(file, ".group", sf_group | sf_link_once | sf_has_contents, 8);
    elf_section_data_of(g)->own_header.sh_type = SHT_GROUP;
    // front() needs at least one member, so an empty list must not be passed.
    elf_section_data_of(g)->next_member = members.front();
    for (size_t i = 0; i < members.size(); ++i) {
      elf_section_data* d = elf_section_data_of(members[i]);
      // The remainder closes the ring: two members link 0 to 1 and 1 back to 0, and a single
      // member links to itself.
      d->next_member = members[(i + 1) % members.size()];
      d->owning_group = g;
      d->group_key.name = name;
      // once() sets the link-once flag, but a member must not be matched by its own name; the
      // group section carries the flag for all of them.
      members[i]->sect_flags &= ~sf_link_once;
    }
    return g;
  }

  // True means that the section was discarded. The call also records a section seen for the first
  // time, so the order of calls, not the order of creation, decides which copy stays.
  bool discarded(tav_file* file, tav_sect* s) {
    return elf_link_check_duplicate_section(file, s, &info);
  }
};

// Both sections of a.o are checked first and stay. The copies in b.o go, and each points at the
// kept section of its own kind: text to text, read-only data to read-only data.
TEST_F(ElfLinkOnce, SecondTextCopyAndItsReadOnlyDataGo) {
  tav_file* a = add_file("a.o");
  tav_file* b = add_file("b.o");
  tav_sect* a_text = once(a, ".kiv.linkonce.t.foo");
  tav_sect* a_data = once(a, ".kiv.linkonce.r.foo");
  tav_sect* b_text = once(b, ".kiv.linkonce.t.foo");
  tav_sect* b_data = once(b, ".kiv.linkonce.r.foo");
  EXPECT_FALSE(discarded(a, a_text));
  EXPECT_FALSE(discarded(a, a_data));
  EXPECT_TRUE(discarded(b, b_text));
  EXPECT_EQ(b_text->kept_section, a_text);
  EXPECT_TRUE(discarded(b, b_data));
  EXPECT_EQ(b_data->kept_section, a_data);
  EXPECT_EQ(a_data->out_section, nullptr);
}

// a.o has no .r.foo at all, so nothing of the same name exists. The data still goes because its
// function, foo, was already taken from a.o, and the discarded function's data would have no user.
TEST_F(ElfLinkOnce, ReadOnlyDataOfAnotherFilesFunctionGoes) {
  tav_file* a = add_file("a.o");
  tav_file* b = add_file("b.o");
  EXPECT_FALSE(discarded(a, once(a, ".kiv.linkonce.t.foo")));
  tav_sect* b_data = once(b, ".kiv.linkonce.r.foo");
  EXPECT_TRUE(discarded(b, b_data));
  EXPECT_EQ(b_data->out_section, tav_abs_section);
}

// Without a kind letter the whole name is compared. The first .t.foo therefore does not clash with
// .kiv.linkonce.foo and stays, while the second .kiv.linkonce.foo does clash.
TEST_F(ElfLinkOnce, NameWithoutAKindIsItsOwnKey) {
  tav_file* a = add_file("a.o");
  tav_file* b = add_file("b.o");
  EXPECT_FALSE(discarded(a, once(a, ".kiv.linkonce.foo")));
  EXPECT_FALSE(discarded(b, once(b, ".kiv.linkonce.t.foo")));
  EXPECT_TRUE(discarded(b, once(b, ".kiv.linkonce.foo")));
}

// Groups are matched by name and not by content: b.o's group has an extra .data.f with no
// counterpart in a.o, and it is dropped as well.
TEST_F(ElfLinkOnce, SecondGroupOfANameGoesWithAllItsMembers) {
  tav_file* a = add_file("a.o");
  tav_file* b = add_file("b.o");
  tav_sect* a_text = once(a, ".text.f");
  tav_sect* a_group = group(a, "f", {a_text});
  tav_sect* b_text = once(b, ".text.f");
  tav_sect* b_data = once(b, ".data.f");
  tav_sect* b_group = group(b, "f", {b_text, b_data});
  EXPECT_FALSE(discarded(a, a_group));
  EXPECT_FALSE(discarded(a, a_text));  // a member is decided by its group
  EXPECT_TRUE(discarded(b, b_group));
  for (tav_sect* m : {b_text, b_data}) {
    EXPECT_EQ(m->out_section, tav_abs_section);
    // Members point at the kept group section, not at a matching member; finding the member for a
    // reference is a separate step.
    EXPECT_EQ(m->kept_section, a_group);
  }
}

// Equal names alone do not make duplicates; ordinary sections such as .text.x are expected in many
// files.
TEST_F(ElfLinkOnce, SectionsWithoutTheLinkOnceFlagStay) {
  tav_file* a = add_file("a.o");
  tav_file* b = add_file("b.o");
  tav_sect* first = link_test::make_section(a, ".text.x", sf_alloc | sf_has_contents, 4);
  tav_sect* second = link_test::make_section(b, ".text.x", sf_alloc | sf_has_contents, 4);
  EXPECT_FALSE(discarded(a, first));
  EXPECT_FALSE(discarded(b, second));
}

// A size difference does not save the second copy from being discarded. It matters later, when a
// reference into the discarded copy looks for a replacement: offsets in a 12-byte section need not
// fit an 8-byte one.
TEST_F(ElfLinkOnce, KeptCopyOfAnotherSizeIsNotUsedForReferences) {
  tav_file* a = add_file("a.o");
  tav_file* b = add_file("b.o");
  tav_sect* kept = once(a, ".kiv.linkonce.t.foo", 8);
  tav_sect* gone = once(b, ".kiv.linkonce.t.foo", 12);
  EXPECT_FALSE(discarded(a, kept));
  EXPECT_TRUE(discarded(b, gone));
  EXPECT_EQ(elf_link_matches_group_member(gone, &info), nullptr);
  // The mismatch also clears the link, so a later query cannot pick up the unsuitable copy.
  EXPECT_EQ(gone->kept_section, nullptr);

  // The section in b.o is created first, but a.o's is checked first and so it is the one kept.
  // Both are 8 bytes, so references may use it.
  tav_sect* same = once(b, ".kiv.linkonce.t.bar", 8);
  tav_sect* first = once(a, ".kiv.linkonce.t.bar", 8);
  EXPECT_FALSE(discarded(a, first));
  EXPECT_TRUE(discarded(b, same));
  EXPECT_EQ(elf_link_matches_group_member(same, &info), first);
}

// INPUT_SECTION_FLAGS.
class ElfSectionFlags : public ElfLinkFixture {
 protected:
  // Builds the request from pairs of a flag name and whether it is negated. The result points into
  // items_, so items_ must not grow or go away while the request is in use.
  section_flags_spec request(std::vector<std::pair<const char*, bool>> names) {
    for (auto [name, negated] : names) items_.push_back({negated ? 1 : 0, name, 0, nullptr});
    // Linking waits until all items are in, because push_back may move the vector's storage. The
    // last item keeps its null next and ends the list.
    for (size_t i = 0; i + 1 < items_.size(); ++i) items_[i].next = &items_[i + 1];
    return section_flags_spec{0, 0, items_.empty() ? nullptr : items_.data(), 0};
  }
  // All sections go into one file, made on first use. The names count up as .s0, .s1 and so on,
  // which keeps them distinct.
  tav_sect* with_flags(uint64_t sh_flags) {
    tav_file* a = files.empty() ? add_file("a.o") : files.front();
    names_.push_back(".s" + std::to_string(names_.size()));
    tav_sect* s = link_test::make_section(a, names_.back().c_str(), sf_alloc, 4);
    elf_section_data_of(s)->own_header.sh_flags = sh_flags;
    return s;
  }
  std::vector<section_flag_item> items_;
  // A deque does not move its elements on push_back, so the c_str() pointers given to earlier
  // sections stay valid.
  std::deque<std::string> names_;
};

// A plain name must be present and a negated one absent; other bits are ignored, which is why
// SHF_ALLOC with SHF_EXECINSTR still matches. No flags at all fails for want of SHF_ALLOC.
TEST_F(ElfSectionFlags, AllocatedAndNotWritable) {
  items_.reserve(2);
  section_flags_spec req = request({{"SHF_ALLOC", false}, {"SHF_WRITE", true}});
  EXPECT_TRUE(elf_link_section_flag_lookup(&info, &req, with_flags(SHF_ALLOC)));
  EXPECT_TRUE(elf_link_section_flag_lookup(&info, &req, with_flags(SHF_ALLOC | SHF_EXECINSTR)));
  EXPECT_FALSE(elf_link_section_flag_lookup(&info, &req, with_flags(SHF_ALLOC | SHF_WRITE)));
  EXPECT_FALSE(elf_link_section_flag_lookup(&info, &req, with_flags(0)));
  // The names have been turned into flag bits and need not be looked up again for further
  // sections.
  EXPECT_TRUE(req.evaluated);
}

// An unknown name makes the test fail even where SHF_ALLOC matches. The request stays unevaluated,
// so the second call looks the names up again and reports again, giving two messages.
TEST_F(ElfSectionFlags, UnknownNameIsReportedAtEveryTest) {
  items_.reserve(2);
  section_flags_spec req = request({{"SHF_ALLOC", false}, {"SHF_BOGUS", false}});
  EXPECT_FALSE(elf_link_section_flag_lookup(&info, &req, with_flags(SHF_ALLOC)));
  EXPECT_FALSE(elf_link_section_flag_lookup(&info, &req, with_flags(SHF_ALLOC)));
  EXPECT_FALSE(req.evaluated);
  std::vector<std::string> expected(2, "report unrecognized INPUT_SECTION_FLAG %s\n");
  EXPECT_EQ(link_test::events, expected);
}

// Both sections have the same generic flags, so the difference comes from sh_type alone.
TEST_F(ElfSectionFlags, SectionKindsCompareByElfType) {
  tav_sect* a = with_flags(0);
  tav_sect* b = with_flags(0);
  tav_file* file = files.front();
  elf_section_data_of(a)->own_header.sh_type = SHT_PROGBITS;
  elf_section_data_of(b)->own_header.sh_type = SHT_NOBITS;
  EXPECT_FALSE(tav_elf_same_section_kind(file, a, file, b));
  elf_section_data_of(b)->own_header.sh_type = SHT_PROGBITS;
  EXPECT_TRUE(tav_elf_same_section_kind(file, a, file, b));
  // A missing section cannot contradict the other one, so the pair counts as the same kind.
  EXPECT_TRUE(tav_elf_same_section_kind(file, a, file, nullptr));
}

}  // namespace
}  // namespace elflink_test
