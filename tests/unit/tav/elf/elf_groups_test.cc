/*
 * Checks group sections on the way out: trimming them when members are dropped, and writing their
 * contents and header fields. Tests build sections in memory, join the members into a circle
 * through next_member and assign out_section to say what is kept. Trimming is then called
 * directly, with a marker section for a link or null for a copy, while the content tests emit a
 * whole file and read the group's words back. The size rule behind the numbers is one 4-byte flag
 * word plus 4 bytes for each entry.
 */
#include "tav/elf/elf_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link_fixture.h"
#include "elf_output_fixture.h"
#include "tav/elf/elf_layout.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/file_alloc.h"

namespace {

using namespace elf_write_test;

elf_section_data* esd(tav_sect* s) { return elf_section_data_of(s); }

// Joins the members into a circle that the group section points into.
void make_group(tav_sect* group, std::vector<tav_sect*> members) {
  esd(group)->own_header.sh_type = SHT_GROUP;
  // The modulo closes the circle: three members link 0 to 1, 1 to 2 and 2 to 0, and a single
  // member points at itself.
  for (size_t i = 0; i < members.size(); ++i)
    esd(members[i])->next_member = members[(i + 1) % members.size()];
  // Needs at least one member, as the first is where the group section enters the circle.
  esd(group)->next_member = members[0];
}

// A relocation section flagged SHF_GROUP takes up an entry of its own in the group, so removing
// its section frees 8 bytes and not 4.
elf_section_header* grouped_reloc_header(tav_file* f) {
  auto* h = static_cast<elf_section_header*>(tav_file_alloc_zeroed(f, sizeof(elf_section_header)));
  h->sh_type = SHT_REL;
  h->sh_flags = SHF_GROUP;
  return h;
}

struct trim_row {
  const char* label;
  uint64_t size;
  uint32_t members;
  uint32_t removed;
  bool grouped_relocs;
  uint64_t new_size;
  bool excluded;
  uint64_t orig_size;  // kept from before the first trimming that changed it
};

class GroupTrimming : public ::testing::TestWithParam<trim_row> {};

TEST_P(GroupTrimming, InALink) {
  const trim_row& row = GetParam();
  memory_output input("elf32-little", "in.o");
  memory_output output("elf32-little", "out.o");
  tav_sect* marker = output.empty_section("*DISCARDED*", 0, 0, 0);
  tav_sect* kept_to = output.empty_section(".text", 0, 0, code);
  tav_sect* group = input.empty_section(".group", 0, row.size, sf_group);
  std::vector<tav_sect*> members;
  for (uint32_t i = 0; i < row.members; ++i) {
    tav_sect* m = input.empty_section(".text.m", 0, 4, code);
    // The first `removed` members go to the marker, which is how the link says they are discarded;
    // the others go to a real output section.
    m->out_section = i < row.removed ? marker : kept_to;
    if (row.grouped_relocs) esd(m)->rel_data.header = grouped_reloc_header(input.get());
    members.push_back(m);
  }
  make_group(group, members);
  // The group itself is kept, so it is expected to shrink. A discarded group is the separate case
  // further down.
  group->out_section = kept_to;
  EXPECT_TRUE(_tav_elf_trim_group_sections(input.get(), marker));
  EXPECT_EQ(group->byte_size, row.new_size);
  EXPECT_EQ((group->sect_flags & sf_exclude) != 0, row.excluded);
  EXPECT_EQ(group->orig_size, row.orig_size);
}

// Each removed entry takes 4 bytes: 16 - 2 * 4 = 8, and with relocations 24 - 2 * (4 + 4) = 8.
// When 8 - 4 leaves just the flag word, the group becomes 0 bytes and is excluded. With nothing
// removed the size stays 12 and orig_size stays 0, as it is set only on a change.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupTrimming,
    ::testing::Values(trim_row{"TwoOfThreeRemoved", 16, 3, 2, false, 8, false, 16},
                      trim_row{"TwoOfThreeRemovedWithTheirRelocations", 24, 3, 2, true, 8, false,
                               24},
                      trim_row{"TheOnlyMemberRemoved", 8, 1, 1, false, 0, true, 8},
                      trim_row{"NoneRemoved", 12, 2, 0, false, 12, false, 0},
                      // A size smaller than its members never wraps around.
                      trim_row{"SizeBelowTheRemovedMembers", 4, 3, 3, false, 0, true, 4}),
    [](const auto& info) { return std::string(info.param.label); });

// When the group goes but a member stays, the member must lose its key and its output section the
// SHF_GROUP flag, or the output would claim membership in a group that is not there. The group's
// own size is left alone.
TEST(GroupTrimming, ARemovedGroupReleasesItsKeptMembers) {
  memory_output input("elf32-little", "in.o");
  memory_output output("elf32-little", "out.o");
  tav_sect* marker = output.empty_section("*DISCARDED*", 0, 0, 0);
  tav_sect* kept_to = output.empty_section(".text", 0, 0, code);
  esd(kept_to)->own_header.sh_flags = SHF_GROUP;
  tav_sect* group = input.empty_section(".group", 0, 8, sf_group);
  tav_sect* member = input.empty_section(".text.m", 0, 4, code);
  esd(member)->group_key.name = "key";
  member->out_section = kept_to;
  make_group(group, {member});
  group->out_section = marker;
  EXPECT_TRUE(_tav_elf_trim_group_sections(input.get(), marker));
  EXPECT_EQ(esd(kept_to)->own_header.sh_flags & SHF_GROUP, 0u);
  EXPECT_EQ(esd(member)->group_key.name, nullptr);
  EXPECT_EQ(group->byte_size, 8u);
}

TEST(GroupTrimming, WhenCopyingTheOutputGroupShrinks) {
  memory_output input("elf32-little", "in.o");
  memory_output output("elf32-little", "out.o");
  tav_sect* out_group = output.empty_section(".group", 0, 12, sf_group);
  tav_sect* kept_to = output.empty_section(".text", 0, 0, code);
  tav_sect* group = input.empty_section(".group", 0, 12, sf_group);
  tav_sect* a = input.empty_section(".text.a", 0, 4, code);
  tav_sect* b = input.empty_section(".text.b", 0, 4, code);
  // Only `a` gets an output section. With a null marker, `b`, which has none, counts as removed,
  // and its 4 bytes come off the output group: 12 - 4 = 8.
  a->out_section = kept_to;
  make_group(group, {a, b});
  group->out_section = out_group;
  EXPECT_TRUE(_tav_elf_trim_group_sections(input.get(), nullptr));
  EXPECT_EQ(out_group->byte_size, 8u);
  EXPECT_TRUE(_tav_elf_is_group_member(input.get(), a));
  // Membership belongs to the input section's own data; the output section it was copied to was
  // never joined to a group.
  EXPECT_FALSE(_tav_elf_is_group_member(output.get(), kept_to));
}

uint32_t word_le(const uint8_t* p) {
  // The top byte is cast first because it would otherwise be promoted to int, where shifting a
  // value of 0x80 or more by 24 reaches the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST(GroupContents, MembersAreWrittenBackwardsAfterTheFlagWord) {
  memory_output out("elf32-little", "out.o");
  tav_file* f = out.get();
  // 16 bytes are the flag word and three entries: the two members and the relocation section that
  // .text.f gets. sf_link_once is what turns the flag word into 1.
  tav_sect* group = out.empty_section(".group", 0, 16, sf_group | sf_link_once | sf_has_contents);
  group->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(f, 16));
  tav_sect* text = out.empty_section(".text.f", 0, 4, code | sf_relocs);
  text->reloc_total = 1;
  tav_sect* data_sect = out.empty_section(".data.f", 0, 4, data);
  make_group(group, {text, data_sect});
  tav_sym* key = out.symbol("f", text, 0, symf_global);
  esd(group)->group_key.key_sym = key;
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  // Writing the file gives the key its symbol index. Index 0 is the null symbol, so 0 would mean
  // that none was assigned.
  ASSERT_NE(key->client.u, 0u);
  const uint8_t* words = group->mem_contents;
  // .group is numbered first, then .text.f, its .rela.text.f and .data.f.
  EXPECT_EQ(word_le(words), 1u);
  // Filling starts at the end and follows the circle from .text.f: its relocations, section 3,
  // take the last word, .text.f itself, 2, the one before, and .data.f, 4, the first after the
  // flag.
  EXPECT_EQ(word_le(words + 4), 4u);
  EXPECT_EQ(word_le(words + 8), 2u);
  EXPECT_EQ(word_le(words + 12), 3u);
  EXPECT_NE(esd(text)->rela_data.header->sh_flags & SHF_GROUP, 0u);
  EXPECT_EQ(esd(group)->own_header.sh_type, SHT_GROUP);
  // Link and info together identify the key: the symbol table's section index and the symbol's
  // index within it.
  EXPECT_EQ(esd(group)->own_header.sh_info, static_cast<uint32_t>(key->client.u));
  EXPECT_EQ(esd(group)->own_header.sh_link, elf_tdata(f)->symtab_index);
}

// The size came from the input: room for one member of three, and for two
// members of one.
TEST(GroupContents, AGroupItsMembersDoNotFillFails) {
  const struct {
    uint64_t size;
    const char* members[3];
  } rows[] = {{8, {".a", ".b", ".c"}}, {12, {".a"}}};
  // The logs are made anew for each row, and both outcomes matter: the emit must fail with the
  // message and without raising an assertion.
  for (const auto& row : rows) {
    link_test::assertion_log log;
    link_test::message_log messages;
    memory_output out("elf32-little", "out.o");
    tav_file* f = out.get();
    tav_sect* group = out.empty_section(".group", 0, row.size, sf_group | sf_has_contents);
    group->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(f, row.size));
    std::vector<tav_sect*> members;
    // The second row names one member, so its other two array slots are null and skipped.
    for (const char* name : row.members)
      if (name != nullptr) members.push_back(out.empty_section(name, 0, 4, data));
    make_group(group, members);
    out.symbol("k", members[0], 0, symf_global);
    std::string bytes;
    EXPECT_FALSE(out.emit(&bytes)) << row.size;
    EXPECT_TRUE(link_test::assertion_log::lines.empty()) << row.size;
    // The log keeps the format string before its arguments are filled in, so %pB and %pA appear as
    // written.
    EXPECT_EQ(link_test::message_log::formats,
              (std::vector<std::string>{"%pB: the sections of group section `%pA' do not fill it"}))
        << row.size;
  }
}

}  // namespace

namespace {

TEST(GroupContents, AGroupMadeFromAnInputGroupTakesItsKeysOutputIndex) {
  memory_output input("elf32-little", "in.o");
  memory_output out("elf32-little", "out.o");
  tav_sect* in_group = input.empty_section(".group", 0, 8, sf_group);
  tav_sect* in_member = input.empty_section(".text.f", 0, 4, code);
  make_group(in_group, {in_member});
  esd(in_member)->owning_group = in_group;
  // The key is symbol 3 of a table of two locals and two globals.
  esd(in_group)->own_header.sh_info = 3;
  elf_file_data* id = elf_tdata(input.get());
  // The table size gives 4 symbols of 16 bytes, and info 2 makes symbol 2 the first global. Key 3
  // is therefore global entry 3 - 2 = 1, the one given output index 7 below.
  id->symtab_hdr.sh_size = 4 * 16;
  id->symtab_hdr.sh_info = 2;
  elf_link_sym entries[2]{};
  entries[1].root.sym_kind = link_sym_kind::defined;
  entries[1].out_index = 7;
  elf_link_sym* table[2] = {&entries[0], &entries[1]};
  id->global_sym_entries = table;

  tav_sect* group = out.empty_section(".group", 0, 8, sf_group | sf_has_contents);
  tav_sect* member = out.empty_section(".text.f", 0, 4, code);
  in_member->out_section = member;
  // The output group points at the input member, as when it is made from an input group. From
  // there owning_group leads back to the input group and its key.
  esd(group)->next_member = in_member;
  // This value is no real symbol index; it asks for the key to be looked up through the input
  // group, and the check below expects 7 in its place.
  esd(group)->own_header.sh_info = 0xfffffffe;
  out.symbol("k", member, 0, symf_global);
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  EXPECT_EQ(esd(group)->own_header.sh_info, 7u);
  // The table is a local array that goes away before `input` is destroyed, so the pointer is
  // cleared to keep the file from holding a dangling one.
  id->global_sym_entries = nullptr;
}

}  // namespace
