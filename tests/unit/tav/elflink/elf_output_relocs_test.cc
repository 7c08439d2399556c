// Output relocations of the ELF final link: final symbol indexes, the
// stable sort by offset, and the message for a symbol the sweep removed.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "elf_link_fixture.h"
#include "tav/base/byte_order.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_final_link.h"

namespace elflink_test {
namespace {

// REL entries of a little-endian 32-bit MIPS output held in memory.
class OutputRelocs : public ::testing::Test {
 protected:
  // The recorded events are global and may hold those of an earlier test. The output must exist
  // before the table, which is created for it.
  void SetUp() override {
    link_test::events.clear();
    info.notify_ops = &link_test::recording_ops;
    output = link_test::make_file("out", &elf32_littlemips_vec);
    info.output_file = output;
    info.link_table = elf_link_sym_table_create(output);
    sect = link_test::make_section(output, ".text", sf_alloc | sf_has_contents, 0);
  }
  void TearDown() override {
    // The table goes first, because its free function still needs the output file.
    info.link_table->free_fn(output);
    link_test::free_file(output);
  }

  // Entries with these offsets; the info word of entry i is i, so the order
  // of entries with equal offsets shows.
  void fill(const std::vector<uint32_t>& offsets) {
    // Eight bytes an entry: offset at 0, info word at 4. The header points into this vector and
    // the record points at the header, so bytes must not be resized before the relocations are
    // adjusted.
    bytes.assign(offsets.size() * 8, 0);
    for (size_t i = 0; i < offsets.size(); ++i) {
      tav_store_le32(offsets[i], &bytes[i * 8]);
      tav_store_le32(static_cast<uint32_t>(i), &bytes[i * 8 + 4]);
    }
    hdr.sh_entsize = 8;
    hdr.sh_size = bytes.size();
    hdr.contents = bytes.data();
    // The null hash array means that no entry refers to a global symbol, which leaves the info
    // words to show the order.
    record = {&hdr, static_cast<uint32_t>(offsets.size()), 0, nullptr};
  }
  std::vector<std::pair<uint32_t, uint32_t>> entries() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t at = 0; at < bytes.size(); at += 8)
      out.emplace_back(tav_load_le32(&bytes[at]), tav_load_le32(&bytes[at + 4]));
    return out;
  }
  // What a stable sort by offset gives.
  std::vector<std::pair<uint32_t, uint32_t>> sorted(const std::vector<uint32_t>& offsets) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; i < offsets.size(); ++i) out.emplace_back(offsets[i], i);
    // Compares offsets only. Comparing whole pairs would order equal offsets by info word and hide
    // what stability means.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

  link_context info;
  tav_file* output = nullptr;
  tav_sect* sect = nullptr;
  std::vector<uint8_t> bytes;
  elf_section_header hdr{};
  elf_reloc_data record{};
};

struct sort_case {
  const char* label;
  std::vector<uint32_t> offsets;
};

// Each block is ascending, but the blocks come last to first. With 4 blocks of 6000 the first
// offset is 3 * 6000 * 4 = 72000, and each block takes 48000 bytes.
std::vector<uint32_t> blocks_in_reverse(uint32_t blocks, uint32_t per_block) {
  std::vector<uint32_t> offsets;
  // Tests before decrementing, so the unsigned counter runs from blocks - 1 down to 0.
  for (uint32_t b = blocks; b-- > 0;)
    for (uint32_t i = 0; i < per_block; ++i) offsets.push_back(b * per_block * 4 + i * 4);
  return offsets;
}

// For n = 3 this gives 8, 8, 4, 4, 0, 0: fully reversed, yet each pair has to keep its inner
// order.
std::vector<uint32_t> every_offset_twice_backwards(uint32_t n) {
  std::vector<uint32_t> offsets;
  for (uint32_t i = n; i-- > 0;) {
    offsets.push_back(i * 4);
    offsets.push_back(i * 4);
  }
  return offsets;
}

// In EqualOffsetsKeepTheirOrder the info words must come out as 3, 1, 2, 5, 0, 4. In
// RunMovesAsOneBlock the run 4, 8, 12 belongs between 0 and 16.
const sort_case sort_cases[] = {
    {"AlreadySorted", {0, 4, 8, 12}},
    {"EqualOffsetsKeepTheirOrder", {8, 4, 4, 0, 8, 4}},
    {"LowestLast", {4, 8, 12, 0}},
    {"RunMovesAsOneBlock", {0, 16, 20, 4, 8, 12, 24}},
    {"BlocksBeyondTheMoveBuffer", blocks_in_reverse(4, 6000)},
    {"PairsBackwards", every_offset_twice_backwards(3000)},
};

class RelocSort : public OutputRelocs, public ::testing::WithParamInterface<sort_case> {};

TEST_P(RelocSort, StableByOffset) {
  const sort_case& c = GetParam();
  fill(c.offsets);
  ASSERT_TRUE(elf_link_adjust_relocs(output, sect, &record, true, &info));
  EXPECT_EQ(entries(), sorted(c.offsets));
}

INSTANTIATE_TEST_SUITE_P(Cases, RelocSort, ::testing::ValuesIn(sort_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(OutputRelocs, GlobalSymbolsGetTheirOutputIndexes) {
  fill({0, 4});
  auto* h = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info.link_table, "sym", true, true, false));
  h->out_index = 7;
  tav_store_le32(0x02, &bytes[4]);  // R_MIPS_32, no symbol yet
  // One slot per relocation, in the same order. The null slot leaves the second entry alone, so
  // its info word is still 1.
  elf_link_sym* hashes[2] = {h, nullptr};
  record.hashes = hashes;
  ASSERT_TRUE(elf_link_adjust_relocs(output, sect, &record, false, &info));
  // The symbol index sits above the eight type bits: 7 and type 2 give 0x702.
  EXPECT_EQ(tav_load_le32(&bytes[4]), (7u << 8) | 0x02);
  EXPECT_EQ(tav_load_le32(&bytes[12]), 1u);
}

TEST_F(OutputRelocs, SymbolRemovedByTheSweepFailsWithTwoLines) {
  fill({0});
  auto* h = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info.link_table, "gone", true, true, false));
  // A marker in place of a real index: the symbol is wanted by a relocation but was never written
  // out. With gc_sections on, that is reported as a removal by the sweep.
  h->out_index = elf_out_index_needed;
  elf_link_sym* hashes[1] = {h};
  record.hashes = hashes;
  info.gc_sections = 1;
  link_test::message_log messages;
  EXPECT_FALSE(elf_link_adjust_relocs(output, sect, &record, false, &info));
  EXPECT_EQ(messages.formats,
            (std::vector<std::string>{
                "%pB:%pA: error: relocation references symbol %s which was removed by garbage "
                "collection",
                "%pB:%pA: error: try relinking with --gc-keep-exported enabled"}));
}

}  // namespace
}  // namespace elflink_test
