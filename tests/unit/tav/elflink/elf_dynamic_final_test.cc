// What the final link does to the dynamic sections: the sort of the
// combined dynamic relocation section and the `.dynamic` values that layout
// decided.
#include <ostream>
#include <string>
#include <vector>

#include "../../case_name.h"
#include "elf_dynamic_fixture.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linkorder.h"

namespace elflink_test {
namespace {

constexpr uint32_t type_relative = 3;
constexpr uint32_t type_plt = 5;

// Reads the type from the low byte of r_info, as in 32-bit ELF. Types other than the two named
// above fall into one class, so their numbers do not influence the sort and can serve to tell rows
// apart.
uint32_t test_reloc_class(link_context*, tav_sect*, const elf_reloc_rec* rel) {
  switch (rel->r_info & 0xff) {
    case type_relative: return 1;
    case type_plt: return 4;
    default: return 0;
  }
}

// A relocation entry taken apart. The comparison includes the type, so two rows for the same
// symbol and place still differ when their types do.
struct rel {
  uint64_t offset;
  uint64_t sym;
  uint32_t type;
  bool operator==(const rel&) const = default;
};

// Offset and symbol are printed in hexadecimal and the type in decimal, which also leaves the
// stream in decimal for the caller.
std::ostream& operator<<(std::ostream& out, const rel& r) {
  return out << "{" << std::hex << r.offset << " " << r.sym << " " << std::dec << r.type << "}";
}

class DynRelFixture : public DynamicFixture {
 protected:
  void SetUp() override {
    DynamicFixture::SetUp();
    // The sort asks the back end for the class of a row, so the hook has to be in place before any
    // test sorts.
    backend.dynamic_reloc_class = test_reloc_class;
    info.output_kind = link_output_kind::shared;
    make_sections();
  }
  // An output section made of one linker-made input section per piece.
  tav_sect* relocation_section(const char* name, const std::vector<std::vector<rel>>& pieces) {
    // An entry without addend takes 8 bytes in 32-bit ELF. Pieces of one and two rows thus give a
    // section of 24 bytes, with the pieces at offsets 0 and 8.
    uint64_t total = 0;
    for (const auto& p : pieces) total += p.size() * 8;
    tav_sect* out = link_test::make_section(output, name, sf_alloc | sf_load, total);
    uint64_t offset = 0;
    for (const auto& rows : pieces) {
      tav_sect* in = tav_always_create_section_flagged(holder, name, 0x104108);
      add_piece(out, in, rows, offset);
      offset += rows.size() * 8;
    }
    return out;
  }
  // Encodes the rows into the input section and ties it to the output section from both sides:
  // through the section's own output fields and through a new item in the list of pieces. The
  // output section's size is left alone, so the caller has to set it.
  void add_piece(tav_sect* out, tav_sect* in, const std::vector<rel>& rows, uint64_t offset) {
    in->byte_size = rows.size() * 8;
    in->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, in->byte_size));
    for (size_t i = 0; i < rows.size(); ++i) {
      tav_store_le32(rows[i].offset, in->mem_contents + 8 * i);
      // The second word packs the symbol above the type: symbol 1 with type 2 becomes 0x102.
      tav_store_le32((rows[i].sym << 8) | rows[i].type, in->mem_contents + 8 * i + 4);
    }
    in->out_section = out;
    in->out_offset = offset;
    link_order_item* piece = tav_new_link_order(output, out);
    piece->piece_kind = link_piece_kind::input_section;
    piece->piece_section = in;
    // The same offset is kept in the section and in the piece, and the sort has to keep the two
    // equal.
    piece->out_offset = offset;
    piece->piece_size = in->byte_size;
  }
  // The entries of the pieces, in piece order.
  std::vector<rel> rows_of(const tav_sect* out) {
    std::vector<rel> rows;
    // Follows the list of pieces and not their offsets, so a piece that moved shows up in the
    // order of the rows.
    for (const link_order_item* p = out->first_piece; p != nullptr; p = p->next_piece) {
      const tav_sect* in = p->piece_section;
      for (uint64_t at = 0; at < in->byte_size; at += 8) {
        const uint64_t info_word = tav_load_le32(in->mem_contents + at + 4);
        rows.push_back({tav_load_le32(in->mem_contents + at), info_word >> 8,
                        static_cast<uint32_t>(info_word & 0xff)});
      }
    }
    return rows;
  }
};

struct sort_row {
  const char* label;
  std::vector<std::vector<rel>> pieces;
  std::vector<rel> sorted;
  // How many relative rows the sort has to report; they all stand at the front afterwards.
  uint64_t relative;
};

class DynRelSort : public DynRelFixture, public ::testing::WithParamInterface<sort_row> {};

TEST_P(DynRelSort, PutsRelativeRowsFirstAndGroupsTheRestBySymbol) {
  const sort_row& row = GetParam();
  tav_sect* out = relocation_section(".rel.dyn", row.pieces);
  tav_sect* sorted = nullptr;
  EXPECT_EQ(elf_link_sort_dyn_relocs(output, &info, &sorted), row.relative);
  // The sort also hands back which output section it worked on.
  EXPECT_EQ(sorted, out);
  EXPECT_EQ(rows_of(out), row.sorted);
  uint64_t offset = 0;
  // Pieces may have moved, so their offsets are checked to run from 0 without gaps, in list order,
  // and to agree with those in the sections.
  for (const link_order_item* p = out->first_piece; p != nullptr; p = p->next_piece) {
    EXPECT_EQ(p->out_offset, offset);
    EXPECT_EQ(p->piece_section->out_offset, offset);
    offset += p->piece_size;
  }
}

// Enough equal rows that an unstable sort would move some: same symbol and
// place, told apart by their types.
std::vector<rel> many_ties() {
  std::vector<rel> rows;
  // Types from 40 down to 7 make 34 rows, all in the same class. The descending order would show
  // if the type were used to break ties.
  for (uint32_t type = 40; type > 6; --type) rows.push_back({0x10, 1, type});
  return rows;
}

// Symbols are ordered by their lowest offset, not by number: with symbol 2 at 0x4 and 0x30 and
// symbol 1 at 0x10 and 0x20, both rows of symbol 2 come first. Where there are several pieces,
// rows cross between them while each piece keeps its size, so the relative row of the second piece
// ends up in the first.
const sort_row sort_rows[] = {
    {"by_symbol_then_offset",
     {{{0x30, 2, 2}, {0x10, 1, 2}, {0x20, 2, 2}, {0x5, 1, 2}}},
     {{0x5, 1, 2}, {0x10, 1, 2}, {0x20, 2, 2}, {0x30, 2, 2}},
     0},
    {"relative_first",
     {{{0x40, 0, type_relative}, {0x10, 1, 2}, {0x8, 0, type_relative}}},
     {{0x8, 0, type_relative}, {0x40, 0, type_relative}, {0x10, 1, 2}},
     2},
    {"symbols_in_the_order_of_their_first_place",
     {{{0x10, 1, 2}, {0x4, 2, 2}, {0x20, 1, 2}, {0x30, 2, 2}}},
     {{0x4, 2, 2}, {0x30, 2, 2}, {0x10, 1, 2}, {0x20, 1, 2}},
     0},
    {"rows_spread_back_over_the_pieces",
     {{{0x30, 1, 2}}, {{0x10, 0, type_relative}, {0x20, 1, 2}}},
     {{0x10, 0, type_relative}, {0x20, 1, 2}, {0x30, 1, 2}},
     1},
    {"ties_keep_their_input_order", {{{0x10, 1, 7}, {0x10, 1, 6}}}, {{0x10, 1, 7}, {0x10, 1, 6}}, 0},
    {"ties_keep_their_input_order_reversed",
     {{{0x10, 1, 6}, {0x10, 1, 7}}},
     {{0x10, 1, 6}, {0x10, 1, 7}},
     0},
    {"many_ties_keep_their_input_order", {many_ties()}, many_ties(), 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, DynRelSort, ::testing::ValuesIn(sort_rows), name_by_label());

TEST_F(DynRelFixture, PltRelocationsSharingTheSectionEndItWithTheirPiece) {
  tav_sect* out = relocation_section(".rel.dyn", {});
  tav_sect* plt = tav_always_create_section_flagged(holder, ".rel.plt", 0x104108);
  // The PLT piece is put first on purpose, at offsets 0 to 15, so that the sort has to move it
  // behind the other one.
  add_piece(out, plt, {{0x100, 3, type_plt}, {0x104, 4, type_plt}}, 0);
  tav_sect* dyn = tav_always_create_section_flagged(holder, ".rel.dyn", 0x104108);
  add_piece(out, dyn, {{0x20, 1, 2}}, 16);
  // The section was made without pieces and add_piece does not grow it: three rows of 8 bytes are
  // 24.
  out->byte_size = 24;
  // This is how the sort learns which piece holds the PLT relocations.
  table()->rel_plt_section = plt;
  tav_sect* sorted = nullptr;
  EXPECT_EQ(elf_link_sort_dyn_relocs(output, &info, &sorted), 0u);
  EXPECT_EQ(out->first_piece->piece_section, dyn);
  EXPECT_EQ(out->last_piece->piece_section, plt);
  // The other piece has one row, so the PLT piece now starts at 8.
  EXPECT_EQ(plt->out_offset, 8u);
  EXPECT_EQ(dyn->out_offset, 0u);
  EXPECT_EQ(rows_of(out),
            (std::vector<rel>{{0x20, 1, 2}, {0x100, 3, type_plt}, {0x104, 4, type_plt}}));
}

// The sizes in bytes of the single piece in each section. An entry is 12 bytes with an addend and
// 8 without, so a size can fit one format, both or neither.
struct vote_row {
  const char* label;
  uint64_t rela_piece;
  uint64_t rel_piece;
  const char* message;  // none: sorted
  bool rela_sorted;
};

class DynRelVote : public DynRelFixture, public ::testing::WithParamInterface<vote_row> {};

TEST_P(DynRelVote, BothSectionsInUseAreToldApartByTheirPieces) {
  const vote_row& row = GetParam();
  tav_sect* rela = link_test::make_section(output, ".rela.dyn", sf_alloc | sf_load, row.rela_piece);
  tav_sect* rel = link_test::make_section(output, ".rel.dyn", sf_alloc | sf_load, row.rel_piece);
  // Both output sections get a piece, so neither can be ruled out for being empty.
  for (auto [out, size] : {std::pair{rela, row.rela_piece}, std::pair{rel, row.rel_piece}}) {
    tav_sect* in = tav_always_create_section_flagged(holder, out->sect_name, 0x104108);
    // Added without rows and sized afterwards, because some sizes, such as 10, are not a whole
    // number of entries.
    add_piece(out, in, {}, 0);
    in->byte_size = size;
    in->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, size));
  }
  link_test::message_log messages;
  tav_sect* sorted = nullptr;
  // The count is not checked: the rows are all zero, and what matters is which section was chosen.
  elf_link_sort_dyn_relocs(output, &info, &sorted);
  if (row.message == nullptr) {
    EXPECT_TRUE(messages.formats.empty());
    EXPECT_EQ(sorted, row.rela_sorted ? rela : rel);
  } else {
    // On failure no section is handed back, so a caller cannot mistake one for sorted.
    EXPECT_EQ(sorted, nullptr);
    EXPECT_EQ(messages.formats, std::vector<std::string>{row.message});
    EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  }
}

// 24 divides by 12 and by 8 and decides nothing, which leaves the choice to rela. 36 divides by 12
// alone and votes rela; 16 divides by 8 alone and votes rel. 12 beside 8 gives a vote for each
// side, and 10 fits neither, so both of those rows fail.
const vote_row vote_rows[] = {
    {"both_sizes_fit_every_piece", 24, 24, nullptr, true},
    {"rela_pieces_vote_rela", 36, 24, nullptr, true},
    {"rel_pieces_vote_rel", 24, 16, nullptr, false},
    {"pieces_of_both_sizes", 12, 8, "%pB: unable to sort relocs - they are in more than one size",
     false},
    {"a_piece_of_neither_size", 24, 10, "%pB: unable to sort relocs - they are of an unknown size",
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases, DynRelVote, ::testing::ValuesIn(vote_rows), name_by_label());

// ---------------------------------------------------------------------------
// .dynamic values.

class FillDynamic : public DynRelFixture {
 protected:
  void SetUp() override {
    DynRelFixture::SetUp();
    // One output section holds all four tables, 0x40 apart from address 0x1000. The expected
    // values are thus sums of an address and an offset, such as 0x1080 for the third table.
    tables = link_test::make_section(output, ".tables", sf_alloc | sf_load, 0x100);
    tables->vaddr = 0x1000;
    tables->out_section = tables;
    uint64_t offset = 0;
    for (const char* name : {".hash", ".dynsym", ".dynstr", ".kiv.version"}) {
      tav_sect* s = section(name);
      s->out_section = tables;
      s->out_offset = offset;
      offset += 0x40;
    }
  }
  // Section headers of the output, as layout leaves them.
  void headers(std::vector<elf_section_header> given) {
    header_store = std::move(given);
    // Section header 0 is reserved in ELF, so a null pointer stands there and the given headers
    // start at 1.
    header_list.assign(1, nullptr);
    // The pointers lead into header_store, so they are taken after the move, and the store must
    // not grow while the output uses them.
    for (elf_section_header& h : header_store) header_list.push_back(&h);
    // The output borrows this array from the fixture, which has to outlive the fill.
    elf_tdata(output)->section_headers = header_list.data();
    elf_tdata(output)->section_count = static_cast<uint32_t>(header_list.size());
  }
  tav_sect* tables = nullptr;
  std::vector<elf_section_header> header_store;
  std::vector<elf_section_header*> header_list;
};

TEST_F(FillDynamic, TablesAndRelocationsGetTheirPlaces) {
  // Headers of one type are combined: DT_REL is the lowest address, 0x2000, and DT_RELSZ the sum
  // 0x20 + 0x18 = 0x38. The third header is not allocated and has to be ignored, though its
  // address is the lowest of all.
  headers({{.sh_type = SHT_REL, .sh_flags = SHF_ALLOC, .sh_addr = 0x3000, .sh_size = 0x20},
           {.sh_type = SHT_REL, .sh_flags = SHF_ALLOC, .sh_addr = 0x2000, .sh_size = 0x18},
           {.sh_type = SHT_REL, .sh_flags = 0, .sh_addr = 0x100, .sh_size = 0x8},
           {.sh_type = SHT_RELA, .sh_flags = SHF_ALLOC, .sh_addr = 0x4000, .sh_size = 0x30}});
  for (uint64_t tag : {DT_HASH, DT_SYMTAB, DT_STRTAB, DT_VERSYM, DT_REL, DT_RELSZ, DT_RELA,
                       DT_RELASZ, DT_NEEDED})
    ASSERT_TRUE(elf_link_append_dynamic_tag(&info, tag, 7));
  ASSERT_TRUE(elf_link_fill_dynamic(output, &info, 0, nullptr));
  EXPECT_EQ(value_of(DT_HASH), 0x1000u);
  EXPECT_EQ(value_of(DT_SYMTAB), 0x1040u);
  EXPECT_EQ(value_of(DT_STRTAB), 0x1080u);
  EXPECT_EQ(value_of(DT_VERSYM), 0x10c0u);
  EXPECT_EQ(value_of(DT_REL), 0x2000u);
  EXPECT_EQ(value_of(DT_RELSZ), 0x38u);
  EXPECT_EQ(value_of(DT_RELA), 0x4000u);
  EXPECT_EQ(value_of(DT_RELASZ), 0x30u);
  // The 7 every tag was appended with: a tag that layout does not decide keeps its value.
  EXPECT_EQ(value_of(DT_NEEDED), 7u);
}

TEST_F(FillDynamic, PltRelocationsLeaveTheRangeWhenTheBackEndSaysSo) {
  backend.backend_flag_bits |= elf_flag_dtrel_excludes_plt;
  tav_sect* plt = tav_always_create_section_flagged(holder, ".rela.plt", 0x104108);
  plt->byte_size = 0x18;
  plt->out_section = tables;
  // Puts the PLT relocations at 0x1000 + 0x1000 = 0x2000, the very start of the range in the
  // header below. Taking their 0x18 bytes out moves the start to 0x2018 and leaves 0x30 - 0x18 =
  // 0x18.
  plt->out_offset = 0x1000;
  table()->rel_plt_section = plt;
  headers({{.sh_type = SHT_RELA, .sh_flags = SHF_ALLOC, .sh_addr = 0x2000, .sh_size = 0x30}});
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_RELA, 0));
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_RELASZ, 0));
  ASSERT_TRUE(elf_link_fill_dynamic(output, &info, 0, nullptr));
  EXPECT_EQ(value_of(DT_RELA), 0x2018u);
  EXPECT_EQ(value_of(DT_RELASZ), 0x18u);
}

TEST_F(FillDynamic, TheRelativeCountTakesTheFirstSpareNull) {
  headers({});
  tav_sect* sorted = link_test::make_section(output, ".rel.dyn", sf_alloc, 8);
  // The type of the sorted section decides between the count tag for entries without addends and
  // the one for entries with them.
  elf_section_data_of(sorted)->own_header.sh_type = SHT_REL;
  // Two nulls, because the last one has to stay as the end of the table. The first is overwritten
  // in place, so the number of entries remains three.
  for (uint64_t tag : {DT_NEEDED, DT_NULL, DT_NULL})
    ASSERT_TRUE(elf_link_append_dynamic_tag(&info, tag, 0));
  ASSERT_TRUE(elf_link_fill_dynamic(output, &info, 5, sorted));
  const std::vector<elf_dyn_rec> entries = dynamic_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].d_tag, DT_RELCOUNT);
  EXPECT_EQ(entries[1].d_val, 5u);
  EXPECT_EQ(entries[2].d_tag, DT_NULL);
}

TEST_F(FillDynamic, NoSpareNullMeansNoCount) {
  headers({});
  tav_sect* sorted = link_test::make_section(output, ".rela.dyn", sf_alloc, 12);
  elf_section_data_of(sorted)->own_header.sh_type = SHT_RELA;
  // The single null ends the table and cannot be given up, so the count is dropped and the fill
  // still succeeds.
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_NULL, 0));
  ASSERT_TRUE(elf_link_fill_dynamic(output, &info, 5, sorted));
  EXPECT_EQ(tags(), std::vector<uint64_t>{});
  EXPECT_EQ(dynamic_entries().size(), 1u);
}

TEST_F(FillDynamic, FunctionsAndArrays) {
  headers({});
  elf_link_sym* init = defined("_init", tables, false);
  // The entry gets the symbol's final address: 0x24 into a section at 0x1000.
  init->root.def_value = 0x24;
  undefined("_fini", false);
  // An empty array still gets its address and a size of 0, with a warning and no failure. The
  // array of 8 bytes beside it gives no message.
  tav_sect* init_array = link_test::make_section(output, ".init_array", sf_alloc, 0);
  init_array->vaddr = 0x5000;
  init_array->out_section = init_array;
  tav_sect* fini = link_test::make_section(output, ".fini_array", sf_alloc, 8);
  fini->vaddr = 0x5008;
  fini->out_section = fini;
  // A value no section or symbol here yields, so an entry that was left alone can be recognised.
  for (uint64_t tag : {DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAY,
                       DT_FINI_ARRAYSZ})
    ASSERT_TRUE(elf_link_append_dynamic_tag(&info, tag, 0x55));
  link_test::message_log messages;
  ASSERT_TRUE(elf_link_fill_dynamic(output, &info, 0, nullptr));
  EXPECT_EQ(value_of(DT_INIT), 0x1024u);
  EXPECT_EQ(value_of(DT_FINI), 0x55u) << "an undefined function leaves the entry";
  EXPECT_EQ(value_of(DT_INIT_ARRAY), 0x5000u);
  EXPECT_EQ(value_of(DT_INIT_ARRAYSZ), 0u);
  EXPECT_EQ(value_of(DT_FINI_ARRAY), 0x5008u);
  EXPECT_EQ(value_of(DT_FINI_ARRAYSZ), 8u);
  EXPECT_EQ(messages.formats, std::vector<std::string>{"warning: %s section has zero size"});
}

TEST_F(FillDynamic, AMissingOrNoteSectionFailsTheLink) {
  headers({});
  // The fixture makes no section for this tag, so there is no address to fill in.
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_KIV_HASH, 0));
  {
    // The inner scope ends this log before the second one starts, so that each holds the message
    // of its own fill.
    link_test::message_log messages;
    EXPECT_FALSE(elf_link_fill_dynamic(output, &info, 0, nullptr));
    EXPECT_EQ(messages.formats, std::vector<std::string>{"could not find section %s"});
  }
  // Drops the tag appended above; otherwise the fill would stop at the same missing section again.
  section(".dynamic")->byte_size = 0;
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_HASH, 0));
  // The hash table lies in this output section, so turning it into a note makes its address
  // unusable for the dynamic entry.
  elf_section_data_of(tables)->own_header.sh_type = SHT_NOTE;
  link_test::message_log messages;
  EXPECT_FALSE(elf_link_fill_dynamic(output, &info, 0, nullptr));
  EXPECT_EQ(messages.formats,
            std::vector<std::string>{"warning: section '%s' is being made into a note"});
  EXPECT_EQ(tav_last_error(), tav_err_section_not_representable);
}

}  // namespace
}  // namespace elflink_test
