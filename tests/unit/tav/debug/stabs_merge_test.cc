// `.stab` sections merged in a link: shared strings, header files given
// once, the one unit header, removed functions, and the offset map.
#include "tav/debug/stabs_merge.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "debug_fixture.h"
#include "tav/hash/hash.h"
#include "tav/hash/simple_strtab.h"
#include "tests/unit/tav/memory_output.h"
#include "tests/unit/tav/stab_builder.h"

namespace {

// Type codes as they stand in byte 4 of an entry.
constexpr uint8_t n_undf = 0x00;
constexpr uint8_t n_fun = 0x24;
constexpr uint8_t n_stsym = 0x26;
constexpr uint8_t n_sline = 0x44;
constexpr uint8_t n_lsym = 0x80;
constexpr uint8_t n_so = 0x64;
constexpr uint8_t n_bincl = 0x82;
constexpr uint8_t n_eincl = 0xa2;
constexpr uint8_t n_excl = 0xc2;

struct entry {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// An entry is 12 little-endian bytes: string index at 0, type at 4, desc at 6 and value at 8. Byte
// 5 is not looked at.
entry entry_at(const std::vector<uint8_t>& b, size_t i) {
  const uint8_t* p = b.data() + 12 * i;
  return {static_cast<uint32_t>(tav_load_le32(p)), p[4],
          static_cast<uint16_t>(tav_load_le16(p + 6)), static_cast<uint32_t>(tav_load_le32(p + 8))};
}

// One compilation unit that includes hdr.h with the type stab `type`.
stab_builder unit_with_header(const char* source, const char* type) {
  // The unit always has seven entries, 0 to 6: unit header, source, header start, type, header
  // end, main and the end of main. The expected counts and offsets in the tests rest on this
  // order.
  stab_builder b;
  b.add(0, n_undf, 0, 0);  // the unit's string size, set below
  b.add(b.str(source), n_so, 0, 0);
  b.add(b.str("hdr.h"), n_bincl, 0, 0);
  b.add(b.str(type), n_lsym, 0, 0);
  b.add(0, n_eincl, 0, 0);
  b.add(b.str("main:F1"), n_fun, 0, 0x100);
  // A function stab without a name ends the function; its value is the length.
  b.add(0, n_fun, 0, 0x20);
  // Byte 8 is the value field of the unit header, filled in once the last string is known.
  tav_store_le32(b.strings.size(), b.stabs.data() + 8);
  return b;
}

// The output's sections, and inputs placed one after another in them.
class StabsMerge : public testing::Test {
 protected:
  StabsMerge() : out_vec_(fixture_vector(elf32_little_vec)) {
    out_.file.target = &out_vec_;
    out_stab_ = output_section(".stab");
    out_stabstr_ = output_section(".stabstr");
    // The strings are written at this offset of the output, and written_strings cuts the file at
    // the same place.
    out_stabstr_->file_offset = 0x100;
  }
  ~StabsMerge() override {
    // Both tables stay null when no input was merged, so each is checked. The header table's
    // contents are released before the table itself is freed.
    if (state_.strings != nullptr) _tav_strtab_destroy(state_.strings);
    if (state_.header_table != nullptr) {
      tav_hash_table_release(state_.header_table);
      std::free(state_.header_table);
    }
  }

  // Sections and their bytes live in deques, so the returned pointers remain valid when another
  // section is added.
  tav_sect* output_section(const char* name) {
    tav_sect& s = out_sections_.emplace_back();
    s.sect_name = name;
    s.sect_flags = sf_has_contents;
    s.sect_format_data = &out_bytes_.emplace_back();
    s.holder_file = &out_.file;
    return &s;
  }

  // The original stabs are kept in raw, because the section's size shrinks on merging while
  // writing starts from the full contents.
  struct input {
    debug_object obj;
    tav_sect* stab;
    tav_sect* stabstr;
    stab_section_info* info = nullptr;
    std::vector<uint8_t> raw;
  };
  input& add_input(const stab_builder& b) {
    input& in = inputs_.emplace_back();
    in.raw = b.stabs;
    in.stab = in.obj.debug(".stab", b.stabs);
    in.stabstr = in.obj.debug(".stabstr", b.string_bytes());
    // The output sections must be set before the input is added, since adding looks at where .stab
    // goes.
    in.stab->out_section = out_stab_;
    in.stabstr->out_section = out_stabstr_;
    uint64_t counter = 0;
    EXPECT_TRUE(_tav_stabs_add_section(in.obj.get(), &state_, in.stab, in.stabstr, &in.info,
                                       &counter));
    return in;
  }

  // Lays the inputs out one after another and writes them and the strings.
  std::vector<uint8_t> write_all() {
    uint64_t at = 0;
    for (input& in : inputs_) {
      in.stab->out_offset = at;
      at += in.stab->byte_size;
    }
    out_stab_->byte_size = at;
    // The output gets its full size first, so each input can be written at its own offset.
    static_cast<stored_bytes*>(out_stab_->sect_format_data)->bytes.assign(at, 0);
    // The merged strings form one section held by the link state, and that section as a whole
    // becomes the output's .stabstr.
    out_stabstr_->byte_size = state_.stabstr->byte_size;
    state_.stabstr->out_section = out_stabstr_;
    for (input& in : inputs_) {
      // Writing gets a changeable buffer, so it works on a copy and raw keeps the input as it was.
      std::vector<uint8_t> contents = in.raw;
      EXPECT_TRUE(_tav_stabs_write_section(&out_.file, &state_, in.stab, in.info, contents.data()));
    }
    EXPECT_TRUE(_tav_stabs_write_strings(&out_.file, &state_));
    return static_cast<stored_bytes*>(out_stab_->sect_format_data)->bytes;
  }
  std::string written_strings() const { return out_.bytes().substr(0x100); }

  target_vector out_vec_;
  file_io_support::memory_output out_;
  std::deque<tav_sect> out_sections_;
  std::deque<stored_bytes> out_bytes_;
  tav_sect* out_stab_ = nullptr;
  tav_sect* out_stabstr_ = nullptr;
  stabs_link_state state_{};
  // A deque, because tests hold references to earlier inputs while adding more.
  std::deque<input> inputs_;
};

// The sum that marks a header file's contents. The casts count each char as signed on every
// platform, so a byte of 0xff would subtract 1.
uint64_t char_sum(const std::string& s) {
  uint64_t sum = 0;
  for (char c : s) sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
  return sum;
}

TEST_F(StabsMerge, HeaderFileGivenAgainBecomesAnExclusion) {
  add_input(unit_with_header("a.c", "x:t(1,2)=r(1,2);0;127;"));
  // The same header but for the file numbers after '('.
  input& second = add_input(unit_with_header("b.c", "x:t(3,2)=r(3,2);0;127;"));
  EXPECT_EQ(second.stab->byte_size, 4u * 12) << "unit header, type and N_EINCL gone";
  const std::vector<uint8_t> out = write_all();
  // All 7 entries of the first unit and 4 of the second.
  ASSERT_EQ(out.size(), 11u * 12);

  const std::string strings = written_strings();
  // The table starts with an empty string. sizeof also counts the literal's closing NUL, which is
  // the terminator of "b.c".
  static constexpr char merged[] = "\0a.c\0hdr.h\0x:t(1,2)=r(1,2);0;127;\0main:F1\0b.c";
  EXPECT_EQ(strings, std::string(merged, sizeof merged));
  const entry header = entry_at(out, 0);
  EXPECT_EQ(header.type, n_undf);
  EXPECT_EQ(header.value, strings.size()) << "the size of all merged strings";
  // 11 entries less one.
  EXPECT_EQ(header.desc, 10u) << "the output's entries less one";
  // The second unit: SO b.c, N_EXCL hdr.h, FUN main, FUN end.
  const entry so = entry_at(out, 7);
  EXPECT_EQ(so.type, n_so);
  EXPECT_EQ(strings.substr(so.strx, 3), "b.c");
  const entry excl = entry_at(out, 8);
  EXPECT_EQ(excl.type, n_excl);
  // The file number after each '(' is left out of the sum, and so 1 and 3 count as the same
  // header; the type number after the comma is included.
  EXPECT_EQ(excl.value, char_sum("x:t(,2)=r(,2);0;127;"));
  EXPECT_EQ(strings.substr(excl.strx, 5), "hdr.h");
  EXPECT_EQ(entry_at(out, 9).strx, entry_at(out, 5).strx) << "main shares one string";
  // Index 0 is the empty string, so the first real name is at 1.
  EXPECT_EQ(entry_at(out, 1).strx, 1u);
}

TEST_F(StabsMerge, DifferentHeaderContentsStayTwoCopies) {
  input& first = add_input(unit_with_header("a.c", "x:t(1,2)=r(1,2);0;127;"));
  input& second = add_input(unit_with_header("b.c", "x:t(1,2)=r(1,2);0;128;"));
  // The last digits differ, 127 against 128, so the second header keeps its type and end stabs: 7
  // - 1 = 6 entries.
  EXPECT_EQ(second.stab->byte_size, 6u * 12) << "only the unit header goes";
  // Headers that stay are listed here too, with the type that marks a start instead of an
  // exclusion.
  ASSERT_NE(first.info->exclusions, nullptr);
  ASSERT_NE(second.info->exclusions, nullptr);
  EXPECT_EQ(first.info->exclusions->type, n_bincl);
  EXPECT_EQ(second.info->exclusions->type, n_bincl);
  const std::vector<uint8_t> out = write_all();
  // The first unit fills entries 0 to 6 and the second source stab is 7, so 8 is the second
  // header. It carries its sum although it was kept.
  EXPECT_EQ(entry_at(out, 8).type, n_bincl);
  EXPECT_EQ(entry_at(out, 8).value, char_sum("x:t(,2)=r(,2);0;128;"));
}

TEST_F(StabsMerge, TenInputsShareOneCopyOfEachString) {
  for (int i = 0; i < 10; ++i) {
    stab_builder b;
    b.add(0, n_undf, 0, 0);
    b.add(b.str("main:F1"), n_fun, 0, 0);
    tav_store_le32(b.strings.size(), b.stabs.data() + 8);
    add_input(b);
  }
  write_all();
  // One empty string, then the 7 characters of "main:F1" and a NUL: 9 bytes, however many inputs
  // name it. The explicit length keeps the NULs in the expected text.
  EXPECT_EQ(written_strings(), std::string("\0main:F1\0", 9));
}

TEST_F(StabsMerge, OffsetsMapPastRemovedStabs) {
  add_input(unit_with_header("a.c", "x:t(1,2)"));
  input& second = add_input(unit_with_header("b.c", "x:t(1,2)"));
  // Removed: 0 (unit header), 3 (type), 4 (N_EINCL).
  static constexpr struct {
    // Entries 1, 2, 5 and 6 remain and become 0 to 3. Offset 68 is byte 8 of entry 5, so it maps
    // to 2 * 12 + 8 = 32. At the raw end, the three removed entries are subtracted: 84 - 36 = 48.
    uint64_t in;
    uint64_t out;
  } map[] = {
      {0, stab_removed}, {12 + 4, 4}, {24 + 8, 20}, {36, stab_removed}, {48, stab_removed},
      {60 + 8, 32},      {72, 36},    {84, 48 /* past the raw size */},
  };
  for (const auto& m : map) EXPECT_EQ(_tav_stabs_map_offset(second.stab, second.info, m.in), m.out) << m.in;
  // Without merge info nothing was removed, and the offset comes back unchanged.
  EXPECT_EQ(_tav_stabs_map_offset(second.stab, nullptr, 40), 40u);
}

// Global because the callback is a plain function and the tests pass null as its extra argument. A
// test has to fill it before the call.
std::set<uint64_t> dropped_fields;
bool is_dropped(uint64_t offset, void*) { return dropped_fields.count(offset) != 0; }

TEST_F(StabsMerge, DiscardedFunctionLosesItsStabs) {
  stab_builder b;
  b.add(0, n_undf, 0, 0);
  b.add(b.str("f:F1"), n_fun, 0, 0x100);  // discarded
  b.add(0, n_sline, 3, 0);
  b.add(0, n_fun, 0, 0x10);
  b.add(b.str("g:F1"), n_fun, 0, 0x200);
  b.add(0, n_sline, 7, 0);
  b.add(0, n_fun, 0, 0x10);
  b.add(b.str("v:S1"), n_stsym, 0, 0x300);  // discarded
  tav_store_le32(b.strings.size(), b.stabs.data() + 8);
  input& in = add_input(b);
  // The callback is asked about value fields, at byte 8 of an entry: offset 20 belongs to f and 92
  // to v.
  dropped_fields = {1 * 12 + 8, 7 * 12 + 8};
  EXPECT_TRUE(_tav_stabs_drop_removed_functions(in.obj.get(), in.stab, in.info, is_dropped, nullptr));
  // Dropping f takes its entries 1 to 3, up to the nameless end, and v takes entry 7. The unit
  // header and the three stabs of g remain.
  EXPECT_EQ(in.stab->byte_size, 4u * 12);
  const std::vector<uint8_t> out = write_all();
  ASSERT_EQ(out.size(), 4u * 12);
  EXPECT_EQ(entry_at(out, 1).type, n_fun);
  EXPECT_EQ(written_strings().substr(entry_at(out, 1).strx, 4), "g:F1");
  EXPECT_EQ(entry_at(out, 2).desc, 7u);
  // g was entry 4 and is now entry 1, right after the unit header.
  EXPECT_EQ(_tav_stabs_map_offset(in.stab, in.info, 4 * 12), 12u);
  EXPECT_EQ(_tav_stabs_map_offset(in.stab, in.info, 2 * 12), stab_removed);
  dropped_fields.clear();
  // The result tells whether anything was removed, not whether the call succeeded.
  EXPECT_FALSE(_tav_stabs_drop_removed_functions(in.obj.get(), in.stab, in.info, is_dropped, nullptr))
      << "nothing more to remove";
}

TEST_F(StabsMerge, StringIndexOutsideTheStringsFailsTheInput) {
  stab_builder b;
  b.add(0, n_undf, 0, 0);
  b.add(b.str("ok"), n_so, 0, 0);
  b.add(500, n_fun, 0, 0);
  tav_store_le32(b.strings.size(), b.stabs.data() + 8);
  // Set up by hand, since add_input expects success.
  input& in = inputs_.emplace_back();
  in.stab = in.obj.debug(".stab", b.stabs);
  in.stabstr = in.obj.debug(".stabstr", b.string_bytes());
  captured_messages messages;
  EXPECT_FALSE(
      _tav_stabs_add_section(in.obj.get(), &state_, in.stab, in.stabstr, &in.info, nullptr));
  // The entry with index 500 is the third, at 2 * 12 = 0x18, which is the offset in the message.
  EXPECT_EQ(messages.all(),
            std::vector<std::string>{"t.o(.stab+0x18): stabs entry has invalid string index"});
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

TEST_F(StabsMerge, SectionsLeftToOrdinaryCopying) {
  stab_builder b;
  b.add(0, n_undf, 0, 0);
  // One reason per round: a size that is not a multiple of 12, strings with relocations, and stabs
  // that go to the absolute section. Each is accepted without merge info.
  for (int kind = 0; kind < 3; ++kind) {
    input& in = inputs_.emplace_back();
    std::vector<uint8_t> stabs = b.stabs;
    if (kind == 0) stabs.push_back(0);  // not whole entries
    in.stab = in.obj.debug(".stab", stabs);
    in.stabstr = in.obj.debug(".stabstr", b.string_bytes());
    if (kind == 1) in.stabstr->sect_flags |= sf_relocs;
    if (kind == 2) in.stab->out_section = tav_abs_section;
    EXPECT_TRUE(
        _tav_stabs_add_section(in.obj.get(), &state_, in.stab, in.stabstr, &in.info, nullptr));
    EXPECT_EQ(in.info, nullptr) << kind;
  }
  // No string table is made as long as no input is merged.
  EXPECT_EQ(state_.strings, nullptr);
}

}  // namespace
