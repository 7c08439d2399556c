/*
 * Builds small 32-bit little-endian ELF images with SHT_GROUP sections and checks what probing
 * them as objects makes of the groups. A shared helper supplies string and symbol tables at
 * indexes 1 and 2, so a test's own sections count from 3, and those numbers are what the group
 * words refer to. The fixture probes the image and keeps the file and its messages. The tests then
 * look at the circle of members, the key name and the reported errors, for well-formed groups and
 * for damaged ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_section_data.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// Packs the values as 4-byte little-endian words whatever the host's order. A group's contents are
// a flag word and then member section indexes, so words({1, 4, 5}) is 12 bytes naming sections 4
// and 5.
std::string words(std::vector<uint32_t> values) {
  std::string out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// .strtab, .symtab with the key symbols "key" and "other", then the
// sections the test adds from index 3 on.
elf_test_image grouped_image() {
  elf_test_image image(false, false);
  image.add({".strtab", SHT_STRTAB, 0, 0, std::string("\0key\0other\0", 11)});
  elf_bytes syms(false);
  // 48 bytes hold three 16-byte symbols. The first stays zero as the required null symbol; the
  // others take their names from offsets 1 and 5 of .strtab, "key" and "other".
  syms.resize(48);
  elf_test_layout{false}.symbol(syms, 16, 1, 0, 0, 0, 0, 0);
  elf_test_layout{false}.symbol(syms, 32, 5, 0, 0, 0, 0, 0);
  // Link 1 is .strtab, and info 3 is one past the last local symbol, since all three entries are
  // local.
  image.add({".symtab", SHT_SYMTAB, 0, 0, syms.text(), 1, 3, 4, 16});
  return image;
}

constexpr uint64_t grouped_code = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP;

class GroupReading : public ::testing::Test {
 protected:
  ~GroupReading() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  // May be called again in a test, as it finishes the file of the previous call first. The target
  // is set directly, so one known back end is probed without a search among formats.
  bool read(elf_test_image& image) {
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = memory_input(image.build().text(), nullptr, "in.o");
    file_->target = &elf32_little_vec;
    file_->kind = tav_kind_object;
    tav_set_error(tav_err_format_mismatch);
    return elf32_little_vec.probe_object(file_) != nullptr;
  }
  tav_sect* section(const char* name) { return tav_find_section_named(file_, name); }
  elf_section_data* esd(const char* name) { return elf_section_data_of(section(name)); }

  tav_file* file_ = nullptr;
  captured_messages messages_;
};

TEST_F(GroupReading, MembersFormOneCircleWithTheKeySymbolsName) {
  elf_test_image image = grouped_image();
  // The group is section 3 and its members are 4 and 5. Link 2 names .symtab and info 1 its symbol
  // "key"; flag word 1 marks a COMDAT group, which is why sf_link_once is expected below.
  image.add({".group", SHT_GROUP, 0, 0, words({1, 4, 5}), 2, 1, 4, 4});
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  image.add({".text.b", SHT_PROGBITS, grouped_code, 0, "efgh"});
  ASSERT_TRUE(read(image)) << messages_.only();
  tav_sect* a = section(".text.a");
  tav_sect* b = section(".text.b");
  EXPECT_STREQ(esd(".text.a")->group_key.name, "key");
  EXPECT_STREQ(esd(".text.b")->group_key.name, "key");
  EXPECT_EQ(esd(".text.a")->next_member, b);
  EXPECT_EQ(esd(".text.b")->next_member, a);
  // The group section points at the last member, from which one step around the circle leads to
  // the first.
  EXPECT_EQ(esd(".group")->next_member, b);
  EXPECT_EQ(esd(".text.a")->owning_group, section(".group"));
  EXPECT_NE(section(".group")->sect_flags & sf_link_once, 0u);
  EXPECT_TRUE(_tav_elf_is_group_member(file_, a));
  EXPECT_EQ(elf_tdata(file_)->group_count, 1);
  EXPECT_EQ(messages_.all(), std::vector<std::string>{});
}

TEST_F(GroupReading, AFlagWordAloneIsNoUsableGroup) {
  elf_test_image image = grouped_image();
  // Four bytes hold the flag word and no members. .text.a still claims to be in a group, so the
  // read fails when none is found for it.
  image.add({".group", SHT_GROUP, 0, 0, words({1}), 2, 1, 4, 4});
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  EXPECT_FALSE(read(image));
  EXPECT_EQ(elf_tdata(file_)->group_count, -1);
  EXPECT_EQ(messages_.all(),
            std::vector<std::string>{"in.o: no group info for section '.text.a'"});
}

TEST_F(GroupReading, AGroupThatCannotBeReadIsDropped) {
  elf_test_image image = grouped_image();
  uint32_t g = image.add({".group", SHT_GROUP, 0, 0, words({1, 4, 0}), 2, 1, 4, 4});
  // The contents now lie far past the end of the file. The reported size 0xc is the three words
  // given above.
  image.sections[g].offset_override = 0x100000;
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  EXPECT_FALSE(read(image));
  EXPECT_EQ(messages_.all(),
            (std::vector<std::string>{"in.o: invalid size field in group section header: 0xc",
                                      "in.o: no valid group sections found",
                                      "in.o: no group info for section '.text.a'"}));
}

TEST_F(GroupReading, TheNullHeaderAsAMemberFailsTheCheck) {
  elf_test_image image = grouped_image();
  // Entry 0 refers to the null section header, so the message shows type 0 and an empty name.
  image.add({".group", SHT_GROUP, 0, 0, words({1, 0, 4}), 2, 1, 4, 4});
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  EXPECT_FALSE(read(image));
  EXPECT_EQ(messages_.all(), std::vector<std::string>{
                                 "in.o: unknown type [0] section `' in group [.group]"});
}

TEST_F(GroupReading, ARelocationSectionWithoutASectionIsAMember) {
  elf_test_image image = grouped_image();
  image.add({".group", SHT_GROUP, 0, 0, words({1, 4, 5}), 2, 1, 4, 4});
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  // This is section 5, listed in the group, with info 4 naming .text.a as the section it
  // relocates. It is recorded in that section's rel_data and must not be reported as an unknown
  // member.
  image.add({".rel.text.a", SHT_REL, SHF_GROUP | SHF_INFO_LINK, 0, std::string(8, '\0'), 2, 4, 4,
             8});
  ASSERT_TRUE(read(image)) << messages_.only();
  EXPECT_EQ(messages_.all(), std::vector<std::string>{});
  EXPECT_NE(esd(".text.a")->rel_data.header, nullptr);
}

TEST_F(GroupReading, ASectionListedTwiceJoinsTheGroupFoundFirst) {
  elf_test_image image = grouped_image();
  // Section 5, .text.a, is listed by both groups. This one has symbol 1, "key", as its key and the
  // next has symbol 2, "other", so the name shows which group was taken.
  image.add({".group", SHT_GROUP, 0, 0, words({0, 5}), 2, 1, 4, 4});
  image.add({".group", SHT_GROUP, 0, 0, words({0, 5, 6}), 2, 2, 4, 4});
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  image.add({".text.b", SHT_PROGBITS, grouped_code, 0, "efgh"});
  read(image);
  EXPECT_STREQ(esd(".text.a")->group_key.name, "key");
}

TEST_F(GroupReading, AnEntryPastTheSectionCountIsReportedAndLeftOut) {
  elf_test_image image = grouped_image();
  // There is no section 99. Unlike an entry for the null header, this one is skipped with a
  // message that names the group's index 3, and the read goes on with .text.a.
  image.add({".group", SHT_GROUP, 0, 0, words({1, 4, 99}), 2, 1, 4, 4});
  image.add({".text.a", SHT_PROGBITS, grouped_code, 0, "abcd"});
  ASSERT_TRUE(read(image));
  EXPECT_EQ(messages_.all(),
            std::vector<std::string>{"in.o: invalid entry in SHT_GROUP section [3]"});
  EXPECT_STREQ(esd(".text.a")->group_key.name, "key");
}

}  // namespace
