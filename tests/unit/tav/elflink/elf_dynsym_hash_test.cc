// Dynamic symbols and the hash sections: entering symbols, the final
// numbering, the bucket count of both hash styles, the bloom geometry,
// `.hash` and `.kiv.hash` contents, and `.dynstr` once settled.
#include <string>
#include <vector>

#include "../../case_name.h"
#include "elf_dynamic_fixture.h"
#include "tav/elf/elf_name_hash.h"

namespace elflink_test {
namespace {

// ---------------------------------------------------------------------------
// Bucket counts.

struct bucket_row {
  // One case of the count: `bloom` chooses the rules of `.kiv.hash` over those of `.hash`.
  const char* label;
  uint64_t symbols;
  bool bloom;
  uint64_t buckets;
};

class PlainBucketCount : public ::testing::TestWithParam<bucket_row> {};

// Every hash is 7, the worst spread possible, which shows that without `optimize` the result
// depends on the number of symbols alone.
TEST_P(PlainBucketCount, IsTheLargestListedSizeNotAboveTheCount) {
  const bucket_row& row = GetParam();
  link_context info;
  std::vector<uint32_t> hashes(row.symbols, 7);
  EXPECT_EQ(elf_link_bucket_count(&info, hashes.data(), row.symbols, row.bloom), row.buckets);
}

// No symbols still give one bucket. Two symbols give 1 for `.hash`, where the next listed size is
// 3, but 2 with the bloom filter, whose minimum is two. Forty falls back to 37, and counts past
// 32771 stay there.
const bucket_row plain_rows[] = {
    {"none_sysv", 0, false, 1},        {"two_sysv", 2, false, 1},
    {"two_bloom", 2, true, 2},         {"three_sysv", 3, false, 3},
    {"forty_sysv", 40, false, 37},     {"forty_bloom", 40, true, 37},
    {"at_largest", 32771, false, 32771}, {"beyond_largest", 100000, false, 32771},
};
INSTANTIATE_TEST_SUITE_P(Counts, PlainBucketCount, ::testing::ValuesIn(plain_rows),
                         name_by_label());

struct bloom_row {
  const char* label;
  uint64_t symbols;
  bool elf64;
  uint32_t shift2;
  uint32_t words;
};

class BloomShape : public ::testing::TestWithParam<bloom_row> {};

// `shift1` is the base-two logarithm of the filter word's width, 5 for 32 bits and 6 for 64. In
// every row `words` equals 1 << (shift2 - shift1): a hundred symbols give 1 << (10 - 5) = 32
// words, or 1024 filter bits.
TEST_P(BloomShape, FollowsTheSymbolCountAndClass) {
  const bloom_row& row = GetParam();
  const kiv_bloom_shape shape = elf_link_kiv_bloom_shape(row.symbols, row.elf64);
  EXPECT_EQ(shape.shift1, row.elf64 ? 6u : 5u);
  EXPECT_EQ(shape.shift2, row.shift2);
  EXPECT_EQ(shape.words, row.words);
}

const bloom_row bloom_rows[] = {
    {"one_32", 1, false, 5, 1},    {"three_32", 3, false, 5, 1},  {"five_32", 5, false, 5, 1},
    {"six_32", 6, false, 6, 2},    {"four_64", 4, true, 6, 1},    {"six_64", 6, true, 6, 1},
    {"hundred_32", 100, false, 10, 32},
};
INSTANTIATE_TEST_SUITE_P(Shapes, BloomShape, ::testing::ValuesIn(bloom_rows), name_by_label());

class SearchedBucketCount : public DynamicFixture {};

TEST_F(SearchedBucketCount, PrefersShortChainsAndSkipsMultiplesOf32ForBloom) {
  // This switches from the fixed list of sizes to a search that weighs chain lengths against table
  // size.
  info.optimize = 1;
  // The 64 hashed symbols plus the null symbol at index 0.
  table()->dynsym_count = 65;
  // 64 distinct hashes 0..63: any size of 64 or more leaves every chain at
  // one, and a size beyond the page factor costs more; 64 is the smallest.
  std::vector<uint32_t> hashes;
  for (uint32_t i = 0; i < 64; ++i) hashes.push_back(i);
  EXPECT_EQ(elf_link_bucket_count(&info, hashes.data(), 64, false), 64u);
  // 64 is a multiple of 32, so a symbol's bucket would fix the low five hash bits, which also
  // choose a filter bit. The search moves on to 65, where the chains are still of length one.
  EXPECT_EQ(elf_link_bucket_count(&info, hashes.data(), 64, true), 65u);
  // With nothing to hash the search returns 0, unlike the fixed list, which returns 1.
  EXPECT_EQ(elf_link_bucket_count(&info, hashes.data(), 0, false), 0u);
}

// ---------------------------------------------------------------------------
// Entering and numbering.

class DynamicSymbols : public DynamicFixture {};

// Both symbols are made without being entered, because the visibility has to be set before
// elf_link_enter_dynsym() looks at it. For the hidden definition the call succeeds without giving
// an index. The reference then gets 1, the first index after the null symbol, so the hidden one
// used up none.
TEST_F(DynamicSymbols, HiddenDefinitionsBecomeLocalWithoutAnIndex) {
  make_sections();
  elf_link_sym* hidden = defined("hid", nullptr, false);
  hidden->elf_other = STV_HIDDEN;
  ASSERT_TRUE(elf_link_enter_dynsym(&info, hidden));
  EXPECT_EQ(hidden->dyn_index, -1);
  EXPECT_TRUE(hidden->made_local);
  // An undefined hidden reference keeps its place.
  elf_link_sym* ref = undefined("ref", false);
  ref->elf_other = STV_HIDDEN;
  ASSERT_TRUE(elf_link_enter_dynsym(&info, ref));
  EXPECT_EQ(ref->dyn_index, 1);
}

TEST_F(DynamicSymbols, SectionSymbolsComeFirstOnlyInPicOutputWithDynamicRelocations) {
  info.output_kind = link_output_kind::shared;
  make_sections();
  tav_sect* text = link_test::make_section(output, ".text", sf_alloc | sf_load | sf_code, 16);
  tav_sect* note = link_test::make_section(output, ".comment", 0, 16);
  tav_sect* data = link_test::make_section(output, ".data", sf_alloc | sf_load, 16);
  elf_link_sym* g = defined("g");
  elf_link_sym* l = defined("l");
  // Set after entering, so `l` keeps a dynamic index but now counts as local.
  l->made_local = 1;

  uint64_t sections = 0;
  // Three are the null symbol, `l` and `g`. `l` moves ahead of `g` though it was entered later,
  // since ELF wants local symbols before global ones.
  EXPECT_EQ(elf_link_renumber_dynsyms(output, &info, &sections), 3u);
  EXPECT_EQ(sections, 0u);
  EXPECT_EQ(l->dyn_index, 1);
  EXPECT_EQ(g->dyn_index, 2);
  EXPECT_EQ(table()->local_dynsym_count, 1u);

  // The relocation tag in `.dynamic` is what tells the numbering that dynamic relocations exist;
  // its value does not matter here.
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_REL, 0));
  // The default back end gives symbols only to the index sections.
  table()->text_index_section = text;
  table()->data_index_section = data;
  // The same call now counts five: null, two sections, `l` and `g`. `.comment` is not allocated
  // and keeps index 0. The local count becomes 3, as section symbols are local too. Calling again
  // renumbers from the start, so `l` goes from 1 to 3.
  EXPECT_EQ(elf_link_renumber_dynsyms(output, &info, &sections), 5u);
  EXPECT_EQ(sections, 2u);
  EXPECT_EQ(elf_section_data_of(text)->dyn_index, 1);
  EXPECT_EQ(elf_section_data_of(note)->dyn_index, 0);
  EXPECT_EQ(elf_section_data_of(data)->dyn_index, 2);
  EXPECT_EQ(l->dyn_index, 3);
  EXPECT_EQ(g->dyn_index, 4);
  EXPECT_EQ(table()->local_dynsym_count, 3u);
}

// Collects the entries in walk order. The cast relies on `root` being the first member of
// elf_link_sym. Returning true keeps the walk going.
bool note_entry(link_sym* entry, void* data) {
  auto* walked = static_cast<std::vector<elf_link_sym*>*>(data);
  walked->push_back(reinterpret_cast<elf_link_sym*>(entry));
  return true;
}

TEST_F(DynamicSymbols, RenumberingGivesLocalsThenLocalDynsymsThenTheRestInWalkOrder) {
  make_sections();
  for (int i = 0; i < 12; ++i)
    defined(("sym" + std::to_string(i)).c_str())->made_local = i % 3 == 0 ? 1 : 0;
  defined("not_dynamic", nullptr, false);
  // Two list nodes on the stack, `second` first because `first` points to it. The table keeps just
  // the pointer, so they must live until the last use of the table in this test.
  local_dynsym_entry second{
      .next = nullptr, .input = nullptr, .sym_index = 2, .dyn_index = 0, .sym = {}};
  local_dynsym_entry first{
      .next = &second, .input = nullptr, .sym_index = 1, .dyn_index = 0, .sym = {}};
  table()->local_dynsyms = &first;

  // What the numbering must give, from the walk order.
  std::vector<elf_link_sym*> walked;
  // The walk comes before the renumbering, and the three groups keep its order. Of the twelve
  // symbols, numbers 0, 3, 6 and 9 are local, which leaves eight others. Entries with index -1
  // must come out unchanged.
  tav_link_hash_walk(info.link_table, note_entry, &walked);
  std::vector<elf_link_sym*> locals, others, without;
  for (elf_link_sym* e : walked)
    (e->dyn_index == -1 ? without : e->made_local ? locals : others).push_back(e);
  ASSERT_EQ(locals.size(), 4u);
  ASSERT_GE(others.size(), 8u);

  const uint64_t total = locals.size() + 2 + others.size() + 1;
  EXPECT_EQ(elf_link_renumber_dynsyms(output, &info, nullptr), total);
  // Index 0 belongs to the null symbol, which is also the extra 1 in `total`. One running counter
  // across all groups proves that the numbers have no gaps.
  int32_t next = 1;
  for (elf_link_sym* e : locals) EXPECT_EQ(e->dyn_index, next++) << elf_link_sym_name(e);
  EXPECT_EQ(first.dyn_index, next++);
  EXPECT_EQ(second.dyn_index, next++);
  EXPECT_EQ(table()->local_dynsym_count, locals.size() + 2);
  for (elf_link_sym* e : others) EXPECT_EQ(e->dyn_index, next++) << elf_link_sym_name(e);
  for (elf_link_sym* e : without) EXPECT_EQ(e->dyn_index, -1) << elf_link_sym_name(e);
}

TEST_F(DynamicSymbols, SizingWritesDynstrOffsetsAndEndsDynamicWithSpareNulls) {
  make_sections();
  elf_link_sym* plain = defined("plain");
  elf_link_sym* versioned = defined("vers@@V1");
  versioned->version_kind = elf_version_default;
  // A name that ends another shares its bytes.
  elf_link_sym* tail = defined("lain");
  // The value is the builder's index for the string at this point; size() turns it into an offset.
  // DT_STRSZ starts as 0 and is filled in by the same call.
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_NEEDED,
                                          strtab_builder_intern(table()->dynstr_builder,
                                                                "libc.so.6", true)));
  ASSERT_TRUE(elf_link_append_dynamic_tag(&info, DT_STRSZ, 0));
  ASSERT_TRUE(size());

  link_test::assertion_log asserts;
  const std::string strings = dynstr();
  EXPECT_TRUE(asserts.lines.empty()) << "every reference resolves once";
  EXPECT_EQ(string_at(strings, plain->dynstr_index), "plain");
  // The version suffix is not part of the name in `.dynstr`.
  EXPECT_EQ(string_at(strings, versioned->dynstr_index), "vers");
  EXPECT_EQ(tail->dynstr_index, plain->dynstr_index + 1);
  EXPECT_EQ(string_at(strings, value_of(DT_NEEDED)), "libc.so.6");
  EXPECT_EQ(value_of(DT_STRSZ), strings.size());
  EXPECT_EQ(section(".dynstr")->byte_size, strings.size());

  const std::vector<elf_dyn_rec> entries = dynamic_entries();
  ASSERT_GE(entries.size(), 6u);
  // Exactly six closing entries: the last six are DT_NULL and the one before them is not.
  for (size_t i = entries.size() - 6; i < entries.size(); ++i) EXPECT_EQ(entries[i].d_tag, DT_NULL);
  EXPECT_NE(entries[entries.size() - 7].d_tag, DT_NULL);
  // The null symbol and three named ones make four records, of 16 bytes each here and of 2 bytes
  // each in `.kiv.version`.
  EXPECT_EQ(section(".dynsym")->byte_size, 4u * 16);
  EXPECT_EQ(section(".kiv.version")->byte_size, 4u * 2);
}

TEST_F(DynamicSymbols, HidingADynamicSymbolGivesBackItsName) {
  make_sections();
  elf_link_sym* gone = defined("gone");
  elf_link_sym* kept = defined("kept");
  elf_link_hide(&info, gone, true);
  ASSERT_TRUE(size());
  link_test::assertion_log asserts;
  const std::string strings = dynstr();
  EXPECT_TRUE(asserts.lines.empty());
  // The length is given because the string holds NUL bytes: the leading empty name, `kept` and its
  // terminator make six. Without the release, `gone` would still take up room.
  EXPECT_EQ(strings, std::string("\0kept\0", 6));
  EXPECT_EQ(kept->dyn_index, 1);
}

// ---------------------------------------------------------------------------
// .hash.

class SysvHash : public DynamicFixture {};

// Three symbols give three buckets. The chain array has one slot per dynamic symbol including the
// null one, so four. With the two header words that is 9 words, or 36 bytes.
TEST_F(SysvHash, HeaderHoldsBucketAndChainCountsAndEachSymbolItsHash) {
  make_sections();
  defined("alpha");
  elf_link_sym* v = defined("beta@V2");
  v->version_kind = elf_version_hidden;
  undefined("gamma");
  ASSERT_TRUE(size());
  tav_sect* hash = section(".hash");
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(table()->bucket_count, 3u);
  EXPECT_EQ(hash->byte_size, (3u + 4u + 2u) * 4u);
  EXPECT_EQ(word(hash, 0), 3u);
  EXPECT_EQ(word(hash, 4), 4u);
  // Sizing fills in the header alone; buckets and chains are still zero.
  for (uint64_t at = 8; at < hash->byte_size; at += 4) EXPECT_EQ(word(hash, at), 0u);
  // The hash is taken over the name without its version, as a lookup by plain name computes it.
  EXPECT_EQ(v->dynsym_hash, tav_elf_sysv_hash("beta"));
  EXPECT_EQ(lookup("gamma")->dynsym_hash, tav_elf_sysv_hash("gamma"));
}

TEST_F(SysvHash, TwoSymbolsShareOneBucket) {
  make_sections();
  defined("a");
  defined("b");
  ASSERT_TRUE(size());
  EXPECT_EQ(word(section(".hash"), 0), 1u);
  EXPECT_EQ(word(section(".hash"), 4), 3u);
}

// ---------------------------------------------------------------------------
// .kiv.hash.

class KivHash : public DynamicFixture {
 protected:
  void SetUp() override {
    DynamicFixture::SetUp();
    // Set before any test calls make_sections(), so that `.kiv.hash` is made and `.hash` is not.
    info.hash_style = hash_style_kiv;
  }
};

TEST_F(KivHash, OnlyUndefinedSymbolsGiveTheEmptySection) {
  make_sections();
  undefined("u1");
  undefined("u2");
  ASSERT_TRUE(size());
  tav_sect* hash = section(".kiv.hash");
  ASSERT_NE(hash, nullptr);
  ASSERT_EQ(hash->byte_size, 24u);
  // One bucket, first hashed index 1, one filter word, shift 0, then an empty filter word and an
  // empty bucket. A zero filter rejects every name, so a lookup ends there.
  const uint64_t expected[] = {1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(word(hash, 4 * i), expected[i]) << "word " << i;
  EXPECT_EQ(section(".hash"), nullptr);
}

// The symbols are created in the order b, u, a, the reverse of what `a` and `b` need, so creation
// order cannot explain the result. An undefined symbol is not hashed and must come before the
// first hashed index, here 2.
TEST_F(KivHash, HashedSymbolsFollowTheUnhashedOnesInBucketOrder) {
  make_sections();
  // h("a") = 5381 * 33 + 'a' = 177670 (bucket 0 of 2), h("b") = 177671
  // (bucket 1); the filter bits of both: 6, 7 and 177670 >> 5 & 31 = 16.
  elf_link_sym* b = defined("b");
  elf_link_sym* u = undefined("u");
  elf_link_sym* a = defined("a");
  ASSERT_TRUE(size());
  EXPECT_EQ(u->dyn_index, 1);
  EXPECT_EQ(a->dyn_index, 2);
  EXPECT_EQ(b->dyn_index, 3);
  tav_sect* hash = section(".kiv.hash");
  ASSERT_EQ(hash->byte_size, (4u + 2u + 2u) * 4u + 4u);
  // The header is 2 buckets, first hashed index 2, 1 filter word, shift 5. 0x100c0 has bits 6, 7
  // and 16 set. The buckets hold the first index of their chains, 2 and 3. Each chain has one
  // symbol, so bit 0 is set as the end mark: 177670 becomes 177671, and 177671 is odd already.
  const uint64_t expected[] = {2, 2, 1, 5, 0x100c0, 2, 3, 177671, 177671};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(word(hash, 4 * i), expected[i]) << "word " << i;
}

TEST_F(KivHash, ChainsEndWithTheLastSymbolOfEachBucket) {
  make_sections();
  // Four names, three buckets: h("c") = 177672 falls in bucket 0, h("a") =
  // 177670 and h("d") = 177673 in bucket 1, h("b") = 177671 in bucket 2.
  elf_link_sym* a = defined("a");
  elf_link_sym* b = defined("b");
  elf_link_sym* c = defined("c");
  elf_link_sym* d = defined("d");
  ASSERT_TRUE(size());
  tav_sect* hash = section(".kiv.hash");
  // Four header words, three buckets, four chain words and one filter word make 48 bytes. The
  // filter sits at 16, the buckets at 20 and the chains at 32.
  ASSERT_EQ(hash->byte_size, (4u + 3u + 4u) * 4u + 4u);
  EXPECT_EQ(word(hash, 0), 3u);
  EXPECT_EQ(word(hash, 4), 1u);
  EXPECT_EQ(word(hash, 12), 5u);
  EXPECT_EQ(word(hash, 20), 1u);
  EXPECT_EQ(word(hash, 24), 2u);
  EXPECT_EQ(word(hash, 28), 4u);
  EXPECT_EQ(c->dyn_index, 1);
  EXPECT_EQ(b->dyn_index, 4);
  // `a` and `d` share bucket 1 and take 2 and 3 in walk order, which the test leaves open; their
  // sum is fixed.
  EXPECT_EQ(a->dyn_index + d->dyn_index, 5);
  const uint64_t chains = 32;
  // `c` is alone in bucket 0, so its 177672 is stored with the end bit as 177673.
  EXPECT_EQ(word(hash, chains), 177673u);
  // Bucket 1 holds indexes 2 and 3 in walk order: bit 0 clear, then set.
  const uint64_t first = word(hash, chains + 4);
  const uint64_t second = word(hash, chains + 8);
  EXPECT_EQ(first & 1, 0u);
  EXPECT_EQ(second & 1, 1u);
  // Setting bit 0 of the first word makes the sum the same for either order of `a` and `d`.
  EXPECT_EQ((first | 1) + second, 177671u + 177673u);
  // The chain array begins with the first hashed index, 1, hence the subtraction.
  EXPECT_EQ(word(hash, chains + 4 * (a->dyn_index - 1)) | 1, 177671u);
  EXPECT_EQ(word(hash, chains + 12), 177671u);
}

}  // namespace
}  // namespace elflink_test
