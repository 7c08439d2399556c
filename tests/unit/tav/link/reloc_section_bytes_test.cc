/*
 * Runs _tav_generic_relocated_section_bytes over a 12-byte input section and checks the bytes, the
 * returned pointer, the callbacks and the rewritten relocation entries. Relocations come from a
 * static list, which two replaced functions in a copied ELF target hand to the library, and
 * reports land in static vectors. The tests share both, so SetUp empties them. A test queues
 * entries with add, then calls run.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "../object_fixture.h"
#include "../recipe_row.h"
#include "tav/base/byte_order.h"
#include "tav/link/linkorder.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "zek/zekctx.h"

namespace {

// What the link callbacks were told.
struct notify_log {
  static inline std::vector<std::string> errors;
  static inline std::vector<std::string> overflows;  // symbol names
  static inline std::vector<std::string> undefined;
  static inline std::vector<uint64_t> undefined_at;

  static void clear() {
    errors.clear();
    overflows.clear();
    undefined.clear();
    undefined_at.clear();
  }
  // Keeps the raw format and drops the arguments, so tests can match only its fixed text.
  static void report_error(const char* format, ...) { errors.emplace_back(format); }
  static void reloc_overflow(link_context*, link_sym*, const char* name, const char*, uint64_t,
                             tav_file*, tav_sect*, uint64_t) {
    overflows.emplace_back(name);
  }
  static void undefined_reference(link_context*, const char* name, tav_file*, tav_sect*,
                                  uint64_t address, bool) {
    undefined.emplace_back(name);
    undefined_at.push_back(address);
  }
};

// Hands out the relocations a test sets up.
struct reloc_feed {
  // Not owned: the pointers lead into the fixture's entries. Static because the target's function
  // pointers carry no test object.
  static inline std::vector<tav_reloc_entry*> entries;

  // One pointer more than there are entries, for the null that read stores last: three entries
  // need four.
  static int64_t space(tav_file*, tav_sect*) {
    return static_cast<int64_t>((entries.size() + 1) * sizeof(tav_reloc_entry*));
  }
  static int64_t read(tav_file*, tav_sect*, tav_reloc_entry** array, tav_sym**) {
    for (size_t i = 0; i < entries.size(); ++i) array[i] = entries[i];
    array[entries.size()] = nullptr;
    return static_cast<int64_t>(entries.size());
  }
};

target_vector feeding_vector() {
  target_vector v = elf32_littlemips_vec;
  v.reloc_table_space = reloc_feed::space;
  v.read_reloc_table = reloc_feed::read;
  return v;
}
const target_vector feeding_vec = feeding_vector();

constexpr tav_howto abs32 = recipe_row(2, 32, 0, 0, tav_overflow_bitfield, 0xffffffff, 0xffffffff);
constexpr tav_howto signed16 = recipe_row(1, 16, 0, 0, tav_overflow_signed, 0xffff, 0xffff);

class RelocatedBytes : public testing::Test {
 protected:
  object_fixture obj{&feeding_vec};
  object_fixture out{&elf32_littlemips_vec};
  tav_sect* text_out = obj.section(".text", std::vector<uint8_t>(32));
  tav_sect* input = obj.section(".text", std::vector<uint8_t>(12, 0xff), text_out);
  tav_sect* data = obj.section(".data", std::vector<uint8_t>(8));
  tav_sym defined{};
  tav_sym undefined{};
  tav_sym* defined_ptr = &defined;
  tav_sym* undefined_ptr = &undefined;
  tav_sym* no_symbol = nullptr;
  // Never grown, so the pointers in the feed stay valid; a test can queue four at most.
  std::vector<tav_reloc_entry> entries = std::vector<tav_reloc_entry>(4);
  link_notify_ops ops{};
  link_context info{};
  link_order_item piece{};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(12);

  void SetUp() override {
    notify_log::clear();
    reloc_feed::entries.clear();
    // Replaces the 0xff fill, so that a field's old content adds nothing to the expected sums.
    std::fill(input->mem_contents, input->mem_contents + 12, 0);
    data->vaddr = 0x4000;
    defined = {.owner_file = &obj.file,
               .sym_name = "value",
               .sym_value = 0x10,
               .sym_flags = 0,
               .home_section = data,
               .client = {}};
    undefined = {.owner_file = &obj.file,
                 .sym_name = "missing",
                 .sym_value = 0,
                 .sym_flags = symf_global,
                 .home_section = tav_und_section,
                 .client = {}};
    ops.report_error = notify_log::report_error;
    ops.reloc_overflow = notify_log::reloc_overflow;
    ops.undefined_reference = notify_log::undefined_reference;
    info.notify_ops = &ops;
    piece.piece_kind = link_piece_kind::input_section;
    piece.piece_section = input;
  }

  // The entry keeps slot itself, so the symbol pointer must live until run has returned. The
  // feed's length picks the next entry, so clearing the feed starts again at the first.
  tav_reloc_entry* add(tav_sym** slot, uint64_t site, const tav_howto* recipe,
                       uint64_t addend = 0) {
    tav_reloc_entry* e = &entries[reloc_feed::entries.size()];
    *e = {slot, site, addend, recipe};
    reloc_feed::entries.push_back(e);
    return e;
  }
  uint8_t* run(bool relocatable = false) {
    return _tav_generic_relocated_section_bytes(&out.file, &info, &piece, buffer.data(),
                                                relocatable, nullptr);
  }
  uint32_t word_at(size_t offset) {
    return static_cast<uint32_t>(tav_load_le32(buffer.data() + offset));
  }
};

// Value 0x10 in a section at 0x4000 gives 0x4010, and addend 4 makes 0x4014. With addend 0x8000
// the sum is 0xc010, above the signed 16-bit maximum 0x7fff, yet it is stored and the next entry
// still runs. The undefined symbol counts as 0, which leaves its addend 1.
TEST_F(RelocatedBytes, AppliesEveryRelocationAndReportsAsItGoes) {
  add(&defined_ptr, 0, &abs32, 4);
  add(&defined_ptr, 4, &signed16, 0x8000);
  add(&undefined_ptr, 8, &abs32, 1);
  EXPECT_EQ(run(), buffer.data());
  EXPECT_EQ(word_at(0), 0x4014u);
  EXPECT_EQ(word_at(4), 0x4010u + 0x8000) << "patched despite the overflow";
  EXPECT_EQ(word_at(8), 1u);
  EXPECT_EQ(notify_log::overflows, std::vector<std::string>{"value"});
  EXPECT_EQ(notify_log::undefined, std::vector<std::string>{"missing"});
  EXPECT_EQ(notify_log::undefined_at, std::vector<uint64_t>{8});
  EXPECT_TRUE(notify_log::errors.empty());
}

TEST_F(RelocatedBytes, WithoutRelocationsTheContentsComeBack) {
  input->mem_contents[3] = 0x5a;
  EXPECT_EQ(run(), buffer.data());
  EXPECT_EQ(buffer[3], 0x5a);
}

// An absolute output section marks the target as discarded. The field gets 1 because a pair of
// zeros would end a .debug_ranges list. The 0xff fill shows that the word before the field is
// untouched, and the entry is turned into one that does nothing.
TEST_F(RelocatedBytes, DiscardedTargetsClearTheirFields) {
  input->sect_name = ".debug_ranges";
  std::fill(input->mem_contents, input->mem_contents + 12, 0xff);
  data->out_section = tav_abs_section;
  tav_reloc_entry* e = add(&defined_ptr, 4, &abs32, 9);
  EXPECT_EQ(run(), buffer.data());
  EXPECT_EQ(word_at(4), 1u) << "a range list must not end early";
  EXPECT_EQ(word_at(0), 0xffffffffu);
  EXPECT_EQ(e->sym_slot, tav_abs_section->sym_slot);
  EXPECT_EQ(e->addend_value, 0u);
  EXPECT_EQ(e->recipe, &tav_none_howto);
}

// A merged section also has the absolute output section but still counts as live, so the
// relocation is applied. The section's own 0x4000 drops out, leaving 0x10.
TEST_F(RelocatedBytes, MergedTargetsAreNotDiscarded) {
  data->out_section = tav_abs_section;
  data->info_kind = sect_info_merged;
  add(&defined_ptr, 0, &abs32);
  EXPECT_EQ(run(), buffer.data());
  EXPECT_EQ(word_at(0), 0x10u);
}

// The kept entry moves from site 0 to 0x10 by out_offset, and its addend becomes 4 + 0x10 = 0x14,
// without the section's address.
TEST_F(RelocatedBytes, RelocatableOutputCollectsTheEntries) {
  tav_reloc_entry* slots[2] = {};
  // The caller supplies this array, with a slot for every entry, cleared ones included.
  text_out->out_relocs = slots;
  input->out_offset = 0x10;
  tav_reloc_entry* kept = add(&defined_ptr, 0, &abs32, 4);
  tav_sect* other = obj.section(".rodata", std::vector<uint8_t>(4));
  other->out_section = tav_abs_section;
  tav_sym dropped = defined;
  dropped.home_section = other;
  tav_sym* dropped_ptr = &dropped;
  tav_reloc_entry* cleared = add(&dropped_ptr, 4, &abs32, 4);
  EXPECT_EQ(run(true), buffer.data());
  ASSERT_EQ(text_out->reloc_total, 2u);
  EXPECT_EQ(slots[0], kept);
  EXPECT_EQ(slots[1], cleared);
  EXPECT_EQ(kept->site, 0x10u);
  EXPECT_EQ(kept->addend_value, 0x14u);
  EXPECT_EQ(cleared->recipe, &tav_none_howto);
}

struct failing_case {
  const char* what;
  bool symbol;
  uint64_t site;
  bool recipe;
  const char* message_part;
};

// In the range case a 4-byte field at 10 ends at 14, past the 12 bytes.
TEST_F(RelocatedBytes, FailuresEndTheSectionWithAnError) {
  const failing_case cases[] = {
      {"no symbol", false, 0, true, "has no value"},
      {"beyond the end", true, 10, true, "goes out of range"},
      {"no recipe", true, 0, false, "is not supported"},
  };
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not per case. Without these resets an earlier case's error could
    // satisfy the checks.
    notify_log::clear();
    reloc_feed::entries.clear();
    add(c.symbol ? &defined_ptr : &no_symbol, c.site, c.recipe ? &abs32 : nullptr);
    tav_set_error(tav_err_none);
    EXPECT_EQ(run(), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
    ASSERT_EQ(notify_log::errors.size(), 1u);
    EXPECT_NE(notify_log::errors[0].find(c.message_part), std::string::npos);
    EXPECT_EQ(notify_log::errors[0].rfind("%X", 0), 0u) << "the link fails";
  }
}

// Clearing a field checks the range too: 9 + 4 = 13 exceeds 12.
TEST_F(RelocatedBytes, ClearingOutsideTheSectionIsRefused) {
  data->out_section = tav_abs_section;
  add(&defined_ptr, 9, &abs32);
  EXPECT_EQ(run(), nullptr);
  ASSERT_EQ(notify_log::errors.size(), 1u);
  EXPECT_NE(notify_log::errors[0].find("goes out of range"), std::string::npos);
}

}  // namespace
