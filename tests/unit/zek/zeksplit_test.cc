/*
 * Checks how output sections are cut into several when a limit on relocations or size is set.
 * pieces_section builds a section from equal inputs, each present both as an input section and as
 * a link-order piece; split_sections then moves the tail of the piece list into clones of the kind
 * clone_section makes. The tests read back sizes, addresses and piece offsets on both sides of the
 * cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_fixture.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "zek/zekwrite.h"

namespace {

class SplitTest : public LayoutTest {
 protected:
  // An output section of `count` input pieces of `size` bytes with
  // `relocs` relocations each.
  tav_sect* pieces_section(const char* name, int count, uint64_t size, uint32_t relocs) {
    // The load address lies 0x8000 above the virtual one, so a clone that mixed them up would
    // show.
    tav_sect* o = out_section(name, loaded_code, 0x1000, count * size, 0x9000);
    for (int i = 0; i < count; ++i) {
      tav_sect* s = in_section(name, loaded_code, size, 0);
      s->reloc_total = relocs;
      s->out_section = o;
      s->out_offset = i * size;
      inputs.push_back(s);
      // The input section and its piece carry the same offset; a split has to update both.
      link_order_item* p = tav_new_link_order(out, o);
      p->piece_kind = link_piece_kind::input_section;
      p->piece_section = s;
      p->out_offset = s->out_offset;
      p->piece_size = size;
    }
    return o;
  }

  static std::vector<uint64_t> piece_offsets(const tav_sect* o) {
    std::vector<uint64_t> offsets;
    for (const link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece)
      offsets.push_back(p->out_offset);
    return offsets;
  }

  std::vector<tav_sect*> inputs;
};

TEST_F(SplitTest, NamesThatAreNeverSplit) {
  // Both ends of the name count: .stab alone and str alone may be split, while .stab.indexstr
  // shows that text between them changes nothing.
  struct {
    const char* name;
    bool unsplittable;
  } const cases[] = {
      {".stabstr", true}, {".stab.indexstr", true}, {"$HOSK_STRINGS$", true},
      {".stab", false},   {".text", false},         {"str", false},
  };
  for (const auto& c : cases) EXPECT_EQ(unsplittable_name(c.name), c.unsplittable) << c.name;
}

TEST_F(SplitTest, ClonesTakeTheBaseNameWithACounter) {
  tav_sect* s = out_section(".data.7", loaded_data, 0x200, 0x10, 0x300);
  s->sect_align_power = 3;
  struct {
    const char* name;
    const char* clone;
  } const cases[] = {
      {".data.7", ".data.0"},  // a dot and digits are cut
      {".data.", ".data.1"},   // a dot alone is cut too; .data.0 is taken
      {"sect5", "sect5.0"},    // digits without a dot stay
      {".5", ".5.0"},          // the leading dot stays
  };
  for (const auto& c : cases) {
    // Starting from 0 each time makes the second case run into the .data.0 of the first, and
    // clone_section has to count on to 1.
    int counter = 0;
    tav_sect* n = clone_section(out, s, c.name, &counter);
    EXPECT_STREQ(n->sect_name, c.clone) << c.name;
    EXPECT_EQ(n->sect_flags, s->sect_flags);
    EXPECT_EQ(n->vaddr, 0x200u);
    EXPECT_EQ(n->load_addr, 0x300u);
    EXPECT_EQ(n->sect_align_power, 3u);
    // A clone starts empty; its size comes from the pieces that split_sections moves in.
    EXPECT_EQ(n->byte_size, 0u);
    EXPECT_EQ(n->out_section, n);
    // A symbol with the clone's name must point at its start.
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, c.clone, false, false, false);
    ASSERT_NE(h, nullptr) << c.clone;
    EXPECT_EQ(h->sym_kind, link_sym_kind::defined);
    EXPECT_EQ(h->def_section, n);
    EXPECT_EQ(h->def_value, 0u);
  }
}

TEST_F(SplitTest, EveryRelocatedInputAfterTheFirstStartsAClone) {
  link_ctx.output_kind = link_output_kind::relocatable;
  // Two inputs with one relocation each already reach the limit of 2, so no two stay together.
  link_opts.split_by_reloc = 2;
  tav_sect* text = pieces_section(".text", 3, 0x10, 1);
  split_sections(out, &link_ctx);
  tav_sect* first = tav_find_section_named(out, ".text.0");
  tav_sect* second = tav_find_section_named(out, ".text.1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(text->byte_size, 0x10u);
  EXPECT_EQ(first->byte_size, 0x10u);
  EXPECT_EQ(second->byte_size, 0x10u);
  EXPECT_EQ(first->vaddr, 0x1010u);
  EXPECT_EQ(second->vaddr, 0x1020u);
  // The load addresses keep their distance from the virtual ones.
  EXPECT_EQ(first->load_addr, 0x9010u);
  EXPECT_EQ(second->load_addr, 0x9020u);
  // Offsets are counted from the start of the section that now holds the piece.
  EXPECT_EQ(piece_offsets(text), std::vector<uint64_t>{0});
  EXPECT_EQ(piece_offsets(first), std::vector<uint64_t>{0});
  EXPECT_EQ(piece_offsets(second), std::vector<uint64_t>{0});
  EXPECT_EQ(inputs[1]->out_section, first);
  EXPECT_EQ(inputs[2]->out_section, second);
  EXPECT_EQ(inputs[2]->out_offset, 0u);
}

TEST_F(SplitTest, RelocationsCountOnlyInRelocatableLinks) {
  link_opts.split_by_reloc = 2;
  // Same limit and pieces as above, but without the relocatable output kind.
  pieces_section(".text", 3, 0x10, 1);
  split_sections(out, &link_ctx);
  EXPECT_EQ(tav_find_section_named(out, ".text.0"), nullptr);
}

TEST_F(SplitTest, SplitBySizeKeepsPiecesUpToTheLimit) {
  // Two pieces make 0x20; a third would reach 0x30 and starts the clone instead.
  link_opts.split_by_file = 0x30;
  tav_sect* data = pieces_section(".data", 4, 0x10, 0);
  split_sections(out, &link_ctx);
  tav_sect* clone = tav_find_section_named(out, ".data.0");
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(piece_offsets(data), (std::vector<uint64_t>{0, 0x10}));
  EXPECT_EQ(piece_offsets(clone), (std::vector<uint64_t>{0, 0x10}));
  EXPECT_EQ(data->byte_size, 0x20u);
  EXPECT_EQ(clone->byte_size, 0x20u);
  EXPECT_EQ(tav_find_section_named(out, ".data.1"), nullptr);
}

TEST_F(SplitTest, StringTablesOfStabsStayWhole) {
  link_ctx.output_kind = link_output_kind::relocatable;
  link_opts.split_by_reloc = 1;
  tav_sect* stabstr = pieces_section(".stabstr", 3, 0x10, 1);
  split_sections(out, &link_ctx);
  EXPECT_EQ(piece_offsets(stabstr), (std::vector<uint64_t>{0, 0x10, 0x20}));
  // The one section is .stabstr: even a limit of 1 made no clone.
  EXPECT_EQ(out->section_total, 1u);
}

}  // namespace
