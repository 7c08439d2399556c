// The generic final link: fill pieces, input-section pieces, the output
// symbol table and relocation pieces of relocatable output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linkorder.h"
#include "tav/file/opncls.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/section/section_io.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace link_test {
namespace {

constexpr uint32_t out_flags = sf_alloc | sf_load | sf_has_contents;

// The test format, writing through the library's file I/O at the sections' file offsets.
target_vector memory_vec = [] {
  // Just the writer is replaced, so that section bytes reach the memory stream where written() can
  // read them back.
  target_vector v = test_vector();
  v.write_section_bytes = _tav_generic_write_section_bytes;
  return v;
}();

// The output is a file held in memory.
class FinalLink : public LinkFixture {
 protected:
  // The target is set before the switch, as in the other users of in-memory output. EXPECT is used
  // because a function that returns a value cannot contain a fatal assertion.
  tav_file* make_output() override {
    tav_file* file = _tav_new_file_object();
    file->path = strdup("out");
    file->target = &memory_vec;
    EXPECT_TRUE(tav_switch_to_memory_output(file));
    file->kind = tav_kind_object;
    return file;
  }
  void release_output() override { EXPECT_TRUE(tav_file_finish(output)); }
  void SetUp() override {
    // Runs first because it supplies the output and the input that the lines below use.
    LinkFixture::SetUp();
    data = make_section(output, ".data", out_flags, 32);
    input->target = &memory_vec;  // inputs of the output's own format
    // Head of the list of inputs the final link visits; further files hang on link_slot.
    info.input_files = input;
  }
  // Bytes 0xee stand for what the link did not write.
  std::vector<uint8_t> written() const {
    // Takes the start of the memory file as the start of the section, which holds while .data lies
    // at file offset 0. The file may end before the section does, and the resize pads just that
    // tail, so a gap between two pieces would not show as 0xee.
    const auto* memory = static_cast<const memory_file*>(output->stream);
    std::vector<uint8_t> bytes(memory->buffer, memory->buffer + memory->size);
    bytes.resize(data->byte_size, 0xee);
    return bytes;
  }
  void TearDown() override {
    for (tav_file* file = input; file != nullptr;) {
      // The next file is read before the slot is cleared. The chain is taken apart before the base
      // fixture disposes of the files.
      auto* next = static_cast<tav_file*>(file->link_slot);
      file->link_slot = nullptr;
      file = next;
    }
    LinkFixture::TearDown();
  }

  link_order_item* fill(uint64_t offset, uint64_t size, std::vector<uint8_t> pattern) {
    // The piece keeps a bare pointer to the pattern, so the fixture has to own the bytes until the
    // link has run. When the outer vector grows, the inner vectors are moved and their buffers
    // stay where they are, so earlier pieces remain valid.
    patterns.push_back(std::move(pattern));
    link_order_item* piece = tav_new_link_order(output, data);
    piece->piece_kind = link_piece_kind::fill;
    piece->out_offset = offset;
    piece->piece_size = size;
    piece->fill_size = static_cast<uint32_t>(patterns.back().size());
    piece->fill_bytes = patterns.back().data();
    return piece;
  }
  link_order_item* copy(tav_sect* from, uint64_t offset) {
    // The placement is recorded twice, in the section and in the piece, and the two must agree:
    // symbols are relocated by the first and bytes are written by the second.
    from->out_section = data;
    from->out_offset = offset;
    link_order_item* piece = tav_new_link_order(output, data);
    piece->piece_kind = link_piece_kind::input_section;
    piece->out_offset = offset;
    piece->piece_size = from->byte_size;
    piece->piece_section = from;
    return piece;
  }
  std::vector<std::string> output_symbol_names() const {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < output->symbol_total; ++i)
      names.push_back(output->out_symbols[i]->sym_name);
    // The array has a null terminator beyond the counted symbols, so this needs a completed link
    // even when the count is zero.
    EXPECT_EQ(output->out_symbols[output->symbol_total], nullptr);
    return names;
  }
  tav_file* second_input() {
    tav_file* file = make_file("second.o", &memory_vec);
    extra_files.push_back(file);
    // Overwrites the slot, so a second call in one test would drop the earlier file from the
    // chain.
    input->link_slot = file;
    return file;
  }

  tav_sect* data = nullptr;
  std::vector<std::vector<uint8_t>> patterns;
};

TEST_F(FinalLink, WritesFillAndInputSectionPieces) {
  bytes_of(text) = {0xaa, 0xbb, 0xcc, 0xdd};
  text->byte_size = 4;
  tav_sect* empty = make_section(input, ".empty", out_flags, 0);
  // Covers all of the pattern cases. Four bytes over ten repeat as 1 2 3 4 1 2 3 4 1 2; a pattern
  // longer than its piece is cut to 5 6; an empty pattern gives eight zeros. The empty section at
  // 27 adds nothing, so the last fill can start at the same offset. Bytes 29 to 31 belong to no
  // piece and stay 0xee.
  fill(0, 10, {1, 2, 3, 4});
  copy(text, 10);
  fill(14, 2, {5, 6, 7, 8});
  fill(16, 8, {});
  fill(24, 3, {9});
  copy(empty, 27);
  fill(27, 2, {1, 2, 3});

  ASSERT_TRUE(_tav_generic_run_final_link(output, &info));
  const std::vector<uint8_t> expected = {1,    2,    3,    4, 1, 2, 3, 4,    1,    2,   0xaa,
                                         0xbb, 0xcc, 0xdd, 5, 6, 0, 0, 0,    0,    0,   0,
                                         0,    0,    9,    9, 9, 1, 2, 0xee, 0xee, 0xee};
  EXPECT_EQ(written(), expected);
  EXPECT_EQ(text->linker_mark, 1u);
}

TEST_F(FinalLink, OutputSymbolsAreTheInputsOwnThenTheGlobals) {
  text->out_section = data;
  add_symbol(input, "local", symf_local, text, 1);
  add_symbol(input, "global", symf_global, text, 2);
  // The section .gone is never given an output section, so this local has nowhere to go and is
  // left out.
  add_symbol(input, "dropped_local", symf_local, make_section(input, ".gone", 0), 0);
  tav_file* second = second_input();
  // An undefined reference to a name that input defines. It shares one table entry with the
  // definition, so "global" is written once.
  add_symbol(second, "global", 0, tav_und_section);
  add_symbol(second, "missing", 0, tav_und_section);
  ASSERT_TRUE(_tav_generic_link_enter_symbols(input, &info));
  ASSERT_TRUE(_tav_generic_link_enter_symbols(second, &info));

  ASSERT_TRUE(_tav_generic_run_final_link(output, &info));
  std::vector<std::string> names = output_symbol_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "local");
  // Compared as a set because the globals come from the symbol table, whose order is not part of
  // the contract. Just the local's place in front is fixed.
  EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end()),
            (std::set<std::string>{"global", "missing"}));
  for (uint32_t i = 1; i < 3; ++i) {
    tav_sym* sym = output->out_symbols[i];
    // Holds for "missing" too, although it was entered with no flags: what is written from the
    // table is marked global.
    EXPECT_NE(sym->sym_flags & symf_global, 0u);
    EXPECT_EQ(sym->home_section, sym->sym_name == std::string("global") ? text : tav_und_section);
  }
}

TEST_F(FinalLink, StripAllLeavesOnlyTheTerminator) {
  text->out_section = data;
  add_symbol(input, "local", symf_local, text, 1);
  add_symbol(input, "global", symf_global, text, 2);
  ASSERT_TRUE(_tav_generic_link_enter_symbols(input, &info));
  // Set after the symbols were entered, so it is the writing that leaves them out, not the
  // reading.
  info.strip = strip_mode::all;
  ASSERT_TRUE(_tav_generic_run_final_link(output, &info));
  EXPECT_TRUE(output_symbol_names().empty());
}

TEST_F(FinalLink, CommonSymbolIsWrittenWithItsSize) {
  // Nothing allocates the common symbol before the link, so it is still common when written. Its
  // value field then carries the size, 24, rather than an address.
  add_symbol(input, "c", symf_global, tav_com_section, 24);
  ASSERT_TRUE(_tav_generic_link_enter_symbols(input, &info));
  ASSERT_TRUE(_tav_generic_run_final_link(output, &info));
  ASSERT_EQ(output_symbol_names(), std::vector<std::string>{"c"});
  EXPECT_EQ(output->out_symbols[0]->home_section, tav_com_section);
  EXPECT_EQ(output->out_symbols[0]->sym_value, 24u);
  EXPECT_NE(output->out_symbols[0]->sym_flags & was_common, 0u);
}

class RelocatableLink : public FinalLink {
 protected:
  void SetUp() override {
    FinalLink::SetUp();
    info.output_kind = link_output_kind::relocatable;
  }
  link_order_item* reloc_piece(link_piece_kind kind, uint32_t code, uint64_t offset) {
    // Allocated from the output and zeroed. The caller still has to fill in reloc_target, with a
    // section or a name to suit the kind, before the link runs.
    auto* reloc =
        static_cast<link_order_reloc*>(tav_file_alloc_zeroed(output, sizeof(link_order_reloc)));
    reloc->piece_reloc_code = code;
    reloc->reloc_addend = 0x40;
    link_order_item* piece = tav_new_link_order(output, data);
    piece->piece_kind = kind;
    piece->out_offset = offset;
    piece->piece_size = 4;
    piece->piece_reloc = reloc;
    return piece;
  }
};

TEST_F(RelocatableLink, SectionRelocationPieceBecomesAnOutputRelocation) {
  reloc_piece(link_piece_kind::section_reloc, TAV_RELOC_CTOR, 8)
      ->piece_reloc->reloc_target.section = text;
  ASSERT_TRUE(_tav_generic_run_final_link(output, &info));
  ASSERT_EQ(data->reloc_total, 1u);
  tav_reloc_entry* entry = data->out_relocs[0];
  // The site is the offset of the piece in .data. The addend stays in the entry, and the symbol is
  // the slot of the section itself.
  EXPECT_EQ(entry->site, 8u);
  EXPECT_EQ(entry->addend_value, 0x40u);
  EXPECT_EQ(entry->sym_slot, text->sym_slot);
  EXPECT_NE(data->sect_flags & sf_relocs, 0u);
}

TEST_F(RelocatableLink, SymbolRelocationPieceFindsTheWrittenSymbol) {
  add_symbol(input, "g", symf_global, text, 2);
  // The piece names its symbol by string, so the name has to be in the table and be written before
  // the relocation can point to it.
  ASSERT_TRUE(_tav_generic_link_enter_symbols(input, &info));
  reloc_piece(link_piece_kind::symbol_reloc, TAV_RELOC_CTOR, 0)->piece_reloc->reloc_target.name =
      "g";
  ASSERT_TRUE(_tav_generic_run_final_link(output, &info));
  ASSERT_EQ(data->reloc_total, 1u);
  EXPECT_STREQ((*data->out_relocs[0]->sym_slot)->sym_name, "g");
}

TEST_F(RelocatableLink, SymbolNeverOutputIsReportedAsDropped) {
  reloc_piece(link_piece_kind::symbol_reloc, TAV_RELOC_CTOR, 0)->piece_reloc->reloc_target.name =
      "never";
  tav_set_error(tav_err_none);
  EXPECT_FALSE(_tav_generic_run_final_link(output, &info));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // The name was never entered, so no written symbol can be found for it. The callback hears of
  // it, and the link fails as well.
  EXPECT_EQ(events, std::vector<std::string>{"dropped never"});
}

TEST_F(RelocatableLink, CodeWithoutRecipeFailsWithBadValue) {
  // The target section is valid here, so the failure comes from the relocation code, for which the
  // test format has no recipe.
  reloc_piece(link_piece_kind::section_reloc, TAV_RELOC_32, 0)->piece_reloc->reloc_target.section =
      text;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(_tav_generic_run_final_link(output, &info));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

TEST(LinkOrders, CountsOnlyRelocationPieces) {
  link_order_item pieces[4] = {};
  const link_piece_kind kinds[4] = {link_piece_kind::fill, link_piece_kind::section_reloc,
                                    link_piece_kind::input_section, link_piece_kind::symbol_reloc};
  for (int i = 0; i < 4; ++i) {
    pieces[i].piece_kind = kinds[i];
    // The last piece ends the list with null, which is also how an empty list is passed.
    pieces[i].next_piece = i + 1 < 4 ? &pieces[i + 1] : nullptr;
  }
  EXPECT_EQ(_tav_count_reloc_pieces(pieces), 2u);
  EXPECT_EQ(_tav_count_reloc_pieces(nullptr), 0u);
}

}  // namespace
}  // namespace link_test
