// Section contents relocated by a link of their own file alone.
#include "tav/debug/relocated_contents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "debug_fixture.h"
#include "tav/base/byte_order.h"
#include "tav/reloc/reloc.h"
#include "tests/unit/tav/recipe_row.h"

namespace {

// Shared by all the entries of a test; each one patches four bytes, which the tests read back as a
// little-endian word.
constexpr tav_howto abs32 = recipe_row(2, 32, 0, 0, tav_overflow_bitfield, 0xffffffff, 0xffffffff);

// The relocations and symbols a test sets up, handed out by the vector.
struct feed {
  // These are static because the vector's slots are plain functions that receive no fixture
  // pointer. They outlive a test, so SetUp has to set them anew.
  static inline std::vector<tav_reloc_entry*> relocs;
  static inline tav_sym** symbols = nullptr;
  static inline int symbol_reads = 0;

  // The answer is in bytes and counts one pointer more than there are relocations, for the closing
  // null: three relocations need room for four pointers.
  static int64_t reloc_space(tav_file*, tav_sect* sect) {
    return (sect->sect_flags & sf_relocs) != 0
               ? static_cast<int64_t>((relocs.size() + 1) * sizeof(tav_reloc_entry*))
               : 0;
  }
  // The closing null is stored but not counted in the result.
  static int64_t read_relocs(tav_file*, tav_sect*, tav_reloc_entry** array, tav_sym**) {
    for (size_t i = 0; i < relocs.size(); ++i) array[i] = relocs[i];
    array[relocs.size()] = nullptr;
    return static_cast<int64_t>(relocs.size());
  }
  // Starts at 1 to leave room for the null that ends the array.
  static int64_t symbol_space(tav_file*) {
    int64_t n = 1;
    for (tav_sym** s = symbols; *s != nullptr; ++s) ++n;
    return n * static_cast<int64_t>(sizeof(tav_sym*));
  }
  // Counting the calls lets a test tell the caller's own symbols from symbols read through the
  // vector.
  static int64_t read_symbols(tav_file*, tav_sym** array) {
    ++symbol_reads;
    int64_t n = 0;
    for (tav_sym** s = symbols; *s != nullptr; ++s) array[n++] = *s;
    array[n] = nullptr;
    return n;
  }
};

target_vector relocating_vector() {
  target_vector v = elf32_little_vec;
  v.relocated_section_bytes = _tav_generic_relocated_section_bytes;
  return v;
}
const target_vector relocating_vec = relocating_vector();

// The fixture's .debug_info has three relocated words: at 0 against .text, at 4 against
// .debug_abbrev and at 8 against an undefined symbol.
class RelocatedContents : public testing::Test {
 protected:
  void SetUp() override {
    feed::relocs.clear();
    feed::symbol_reads = 0;
    // Without this flag the contents come back as stored, and no relocation shows in them.
    obj_.get()->file_flags |= ff_has_relocs;
    target_vector& v = const_cast<target_vector&>(*obj_.get()->target);
    v.reloc_table_space = feed::reloc_space;
    v.read_reloc_table = feed::read_relocs;
    v.symbol_table_space = feed::symbol_space;
    v.read_symbol_table = feed::read_symbols;
    // .text goes to an output section at 0x8000, 0x100 bytes in.
    text_ = obj_.code(".text", 0, 0x40);
    out_text_ = obj_.code(".text", 0x8000, 0x1000);
    text_->out_section = out_text_;
    text_->out_offset = 0x100;
    abbrev_ = obj_.debug(".debug_abbrev", std::vector<uint8_t>(16));
    // A debugging section is given an output place on purpose. If that place were used, the word
    // at 4 would be 0x8000 + 0x44 + 4 = 0x8048 instead of 4.
    abbrev_->out_section = out_text_;
    abbrev_->out_offset = 0x44;
    info_ = obj_.debug(".debug_info", std::vector<uint8_t>(12));
    info_->sect_flags |= sf_relocs;
    in_text_ = obj_.symbol(".text", text_, 0, symf_local | symf_section);
    in_abbrev_ = obj_.symbol(".debug_abbrev", abbrev_, 0, symf_local | symf_section);
    missing_ = obj_.symbol("missing", tav_und_section, 0, symf_global);
    feed::symbols = obj_.symbols();
    add(&in_text_, 0, 0x10);
    add(&in_abbrev_, 4, 0x4);
    add(&missing_, 8, 0);
  }
  // An entry holds the address of the fixture's symbol pointer, not the symbol, so the slot must
  // live as long as the entry. The pointer list is rebuilt from all entries on each call.
  void add(tav_sym** slot, uint64_t site, uint64_t addend) {
    entries_.push_back({slot, site, addend, &abs32});
    feed::relocs.clear();
    for (tav_reloc_entry& e : entries_) feed::relocs.push_back(&e);
  }

  debug_object obj_{relocating_vec};
  // A deque keeps its elements in place when it grows at the end, so the pointers in feed::relocs
  // stay valid.
  std::deque<tav_reloc_entry> entries_;
  tav_sect* text_ = nullptr;
  tav_sect* out_text_ = nullptr;
  tav_sect* abbrev_ = nullptr;
  tav_sect* info_ = nullptr;
  tav_sym* in_text_ = nullptr;
  tav_sym* in_abbrev_ = nullptr;
  tav_sym* missing_ = nullptr;
};

TEST_F(RelocatedContents, DebugOffsetsCountFromTheObjectsOwnSections) {
  captured_messages messages;
  // The 0xee filler differs from every expected byte, so a word that was left unwritten would
  // show.
  std::vector<uint8_t> buffer(12, 0xee);
  // Kept to check that relocating one file alone leaves its place in a link chain unchanged.
  void* const link_slot = obj_.get()->link_slot;
  ASSERT_EQ(_tav_relocated_section_contents(obj_.get(), info_, buffer.data(), obj_.symbols()),
            buffer.data());
  EXPECT_EQ(tav_load_le32(buffer.data()), 0x8000u + 0x100 + 0x10) << "code: its output address";
  EXPECT_EQ(tav_load_le32(buffer.data() + 4), 0x4u) << "debugging: from its own start";
  EXPECT_EQ(tav_load_le32(buffer.data() + 8), 0u) << "undefined: no message, value 0";
  EXPECT_TRUE(messages.all().empty());
  // The sections and the link chain are as they were.
  EXPECT_EQ(abbrev_->out_section, out_text_);
  EXPECT_EQ(abbrev_->out_offset, 0x44u);
  EXPECT_EQ(text_->out_section, out_text_);
  EXPECT_EQ(info_->out_section, nullptr);
  EXPECT_EQ(obj_.get()->link_slot, link_slot);
  EXPECT_EQ(obj_.get()->is_link_output, 0u);
  // The caller passed symbols, so the file's own must not be read.
  EXPECT_EQ(feed::symbol_reads, 0);
}

// With a null buffer the function allocates the result, and the caller releases it with free. The
// first word is again 0x8000 + 0x100 + 0x10 = 0x8110.
TEST_F(RelocatedContents, WithoutSymbolsTheFilesOwnAreRead) {
  uint8_t* contents = _tav_relocated_section_contents(obj_.get(), info_, nullptr, nullptr);
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(tav_load_le32(contents), 0x8110u);
  EXPECT_GE(feed::symbol_reads, 1);
  std::free(contents);
}

TEST_F(RelocatedContents, FilesThatAreNotRelocatableAreReadAsStored) {
  // No relocations, an executable and a dynamic object: in each case the stored zeros must replace
  // the filler.
  for (const uint32_t flags : {0u, ff_has_relocs | ff_executable, ff_has_relocs | ff_dynamic}) {
    obj_.get()->file_flags = flags;
    std::vector<uint8_t> buffer(12, 0xee);
    ASSERT_NE(_tav_relocated_section_contents(obj_.get(), info_, buffer.data(), obj_.symbols()),
              nullptr);
    EXPECT_EQ(buffer, std::vector<uint8_t>(12, 0)) << flags;
  }
  // The file counts as relocatable again, so the section's own cleared flag alone decides the
  // result.
  obj_.get()->file_flags = ff_has_relocs;
  info_->sect_flags &= ~sf_relocs;
  std::vector<uint8_t> buffer(12, 0xee);
  ASSERT_NE(_tav_relocated_section_contents(obj_.get(), info_, buffer.data(), obj_.symbols()),
            nullptr);
  EXPECT_EQ(buffer, std::vector<uint8_t>(12, 0)) << "a section without relocations";
}

}  // namespace
