/*
 * Checks the merging of equal strings and constants across input sections. Each test builds
 * sections, registers them in shared groups, merges once, and then writes the result or asks where
 * an old offset has gone. That order matters, because sizes and offsets are final only after the
 * merge. A registered section gets a slot that the later write and translate calls need, and a
 * section whose contents all live elsewhere ends up excluded.
 */
#include "tav/link/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "../object_fixture.h"
#include "tav/io/tavio.h"

namespace {

// Callers pass the length along with the literal, because the contents hold zero bytes and a bare
// literal would end at the first one.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Input sections of one or more files going to one output section that is
// buffered in memory for compression, so that writing needs no file.
class MergeFixture : public testing::Test {
 protected:
  object_fixture obj{&elf32_littlemips_vec};
  object_fixture out{&elf32_littlemips_vec};
  // Initialised from out, so it must stay declared after it. It is the default destination of all
  // sections made by input().
  tav_sect* out_sect = out.section(".rodata", {});
  std::vector<uint8_t> out_bytes;
  merge_group* groups = nullptr;
  std::vector<void*> slots = std::vector<void*>(8, nullptr);

  void TearDown() override { _tav_merge_info_free(groups); }

  // align_power is the base-2 logarithm of the alignment, so 2 means 4 bytes. The strings flag
  // decides whether the contents are split at zero characters or into constants of entity_size
  // bytes.
  tav_sect* input(std::vector<uint8_t> contents, uint32_t entity_size, uint32_t align_power,
                  bool strings) {
    tav_sect* s = obj.section(".rodata", std::move(contents), out_sect);
    s->sect_flags |= sf_merge | (strings ? sf_strings : 0);
    s->entry_size = entity_size;
    s->sect_align_power = align_power;
    return s;
  }
  void*& slot_of(size_t i) { return slots[i]; }
  bool add(tav_sect* s, size_t i) {
    return _tav_add_merge_section(&obj.file, &groups, s, &slots[i]);
  }
  // Runs without a removal callback; the test that needs one calls the function directly.
  bool merge() { return _tav_merge_all_groups(&out.file, nullptr, groups, nullptr); }

  // Lays the inputs out one after the other and writes them all.
  std::vector<uint8_t> write_all(const std::vector<tav_sect*>& inputs) {
    uint64_t at = 0;
    for (tav_sect* s : inputs) {
      // An excluded section gets no offset and takes no room, so those after it move up.
      if ((s->sect_flags & sf_exclude) != 0) continue;
      // Rounds up to the section's alignment: with power 2, at = 2 becomes (2 + 3) & ~3 = 4.
      at = (at + (uint64_t{1} << s->sect_align_power) - 1) &
           ~((uint64_t{1} << s->sect_align_power) - 1);
      s->out_offset = at;
      at += s->byte_size;
    }
    // The filler differs from the zero padding the merge writes, so gaps between sections can be
    // told apart from written bytes.
    out_bytes.assign(at, 0xee);
    // Taken after assign(), which may move the buffer.
    out_sect->mem_contents = out_bytes.data();
    out_sect->byte_size = at;
    // No file position, together with the compress flag, sends the output to mem_contents instead
    // of a file.
    out_sect->file_offset = ~uint64_t{0};
    out_sect->sect_flags |= sf_compress_on_output;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if ((inputs[i]->sect_flags & sf_exclude) != 0) continue;
      EXPECT_TRUE(_tav_write_merged_section(&out.file, inputs[i], slots[i]));
    }
    return out_bytes;
  }
  // section works both ways: it names the input section on entry and the section that holds the
  // bytes on return. The result is relative to that second section, so tests reset their pointer
  // before asking about another input.
  uint64_t translate(size_t i, tav_sect** section, uint64_t offset) {
    return _tav_merged_section_offset(&out.file, section, slots[i], offset);
  }
};

// "bc" and its terminator are the last three bytes of "abc", so b adds nothing of its own.
TEST_F(MergeFixture, StringThatEndsAnotherSharesItsBytes) {
  tav_sect* a = input(bytes_of({"abc\0", 4}), 1, 0, true);
  tav_sect* b = input(bytes_of({"bc\0", 3}), 1, 0, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(merge());
  EXPECT_EQ(a->byte_size, 4u);
  // b is dropped from the output but kept as a section, and orig_size still tells its old length.
  EXPECT_EQ(b->sect_flags & (sf_exclude | sf_keep), sf_exclude | sf_keep);
  EXPECT_EQ(b->orig_size, 3u);
  EXPECT_EQ(write_all({a, b}), bytes_of({"abc\0", 4}));
  EXPECT_TRUE(_tav_write_merged_section(&out.file, b, slots[1])) << "nothing left to write";

  tav_sect* where = b;
  // Offset 0 of b is the "b" at offset 1 of a.
  EXPECT_EQ(translate(1, &where, 0), 1u);
  EXPECT_EQ(where, a);
  where = b;
  EXPECT_EQ(translate(1, &where, 2), 3u) << "the terminator";
  where = a;
  EXPECT_EQ(translate(0, &where, 1), 1u);
  EXPECT_EQ(where, a);
}

// In b, "lo" is a tail of "hello", "world" is a duplicate, and only "new" with its terminator
// stays. This leaves 12 + 4 = 16 bytes.
TEST_F(MergeFixture, DuplicateStringsAcrossSectionsAndTails) {
  tav_sect* a = input(bytes_of({"hello\0world\0", 12}), 1, 0, true);
  tav_sect* b = input(bytes_of({"lo\0world\0new\0", 13}), 1, 0, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(merge());
  EXPECT_EQ(a->byte_size, 12u);
  EXPECT_EQ(b->byte_size, 4u);
  EXPECT_EQ(write_all({a, b}), bytes_of({"hello\0world\0new\0", 16}));
  tav_sect* where = b;
  EXPECT_EQ(translate(1, &where, 1), 4u) << "\"o\" inside \"lo\", a tail of \"hello\"";
  EXPECT_EQ(where, a);
  where = b;
  // Offset 3 of b starts "world", which a holds at 6.
  EXPECT_EQ(translate(1, &where, 3), 6u);
  EXPECT_EQ(where, a);
  where = b;
  // "new" stood at offset 9 of b and is now at 0, so offset 10 becomes 1 and stays in b.
  EXPECT_EQ(translate(1, &where, 10), 1u);
  EXPECT_EQ(where, b);
}

TEST_F(MergeFixture, WideStringsMergeByCharacter) {
  // "ab" and "b" in two-byte characters, little-endian.
  tav_sect* a = input({'a', 0, 'b', 0, 0, 0}, 2, 1, true);
  tav_sect* b = input({'b', 0, 0, 0}, 2, 1, true);
  // These four bytes do occur in a at offset 1, but that is the middle of a character, so they
  // must not be shared.
  tav_sect* c = input({0, 'b', 0, 0}, 2, 1, true);  // not a whole-character tail
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(add(c, 2));
  ASSERT_TRUE(merge());
  EXPECT_NE(b->sect_flags & sf_exclude, 0u);
  EXPECT_EQ(c->byte_size, 4u);
  tav_sect* where = b;
  // One character into a is two bytes.
  EXPECT_EQ(translate(1, &where, 0), 2u);
  EXPECT_EQ(where, a);
  where = c;
  EXPECT_EQ(translate(2, &where, 1), 1u);
  EXPECT_EQ(where, c);
}

// b repeats the second constant of a and disappears, while c keeps just its 9s. d holds the same
// bytes as a but with entity size 8, so it shares nothing with a and only drops its own second
// copy.
TEST_F(MergeFixture, ConstantsOfFourAndEightBytes) {
  tav_sect* a = input({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, false);
  tav_sect* b = input({5, 6, 7, 8}, 4, 2, false);
  tav_sect* c = input({9, 9, 9, 9, 1, 2, 3, 4}, 4, 2, false);
  tav_sect* d = input({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, 8, 2, false);
  for (size_t i = 0; tav_sect* s : {a, b, c, d}) ASSERT_TRUE(add(s, i++));
  ASSERT_TRUE(merge());
  EXPECT_EQ(a->byte_size, 8u);
  EXPECT_EQ(b->sect_flags & (sf_exclude | sf_keep), sf_exclude | sf_keep);
  EXPECT_EQ(c->byte_size, 4u);
  EXPECT_EQ(d->byte_size, 8u) << "entity size 8 above alignment 4 still merges";

  tav_sect* where = b;
  EXPECT_EQ(translate(1, &where, 0), 4u);
  EXPECT_EQ(where, a);
  where = b;
  EXPECT_EQ(translate(1, &where, 3), 7u);
  where = c;
  // Offset 5 of c is byte 1 of the constant 1 2 3 4, which a holds at 0.
  EXPECT_EQ(translate(2, &where, 5), 1u);
  EXPECT_EQ(where, a);
  where = d;
  // Offset 12 is byte 4 of the second copy in d, so it maps to byte 4 of the first.
  EXPECT_EQ(translate(3, &where, 12), 4u);
  EXPECT_EQ(where, d);

  std::vector<uint8_t> written = write_all({a, b, c, d});
  EXPECT_EQ(written,
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// An entry shared by two sections must satisfy the stricter alignment, so here the later copy wins
// and the earlier section loses bytes.
TEST_F(MergeFixture, StrongerAlignmentReplacesTheWeakerEntry) {
  // "y" starts at offset 2 of a 4-aligned section and needs only 2; the
  // second section asks for 4. The old entry drops out of the layout.
  tav_sect* a = input(bytes_of({"x\0y\0", 4}), 1, 2, true);
  tav_sect* b = input(bytes_of({"y\0", 2}), 1, 2, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(merge());
  EXPECT_EQ(a->byte_size, 2u);
  EXPECT_EQ(b->byte_size, 4u) << "the last section is rounded to its alignment";
  // a shrinks to "x" and its terminator. b starts at 4, which leaves two filler bytes, and ends
  // with two zero bytes of padding.
  EXPECT_EQ(write_all({a, b}), bytes_of({"x\0\xee\xeey\0\0\0", 8}));
  tav_sect* where = a;
  // Offset 3 of a was the terminator of "y", now byte 1 of b.
  EXPECT_EQ(translate(0, &where, 3), 1u);
  EXPECT_EQ(where, b);
}

TEST_F(MergeFixture, OneAlignmentForAllKeepsTailsAligned) {
  // With alignment 2 for every string, "bc" may not start at offset 1 of "abc".
  tav_sect* a = input(bytes_of({"abc\0bc\0\0", 8}), 1, 1, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(merge());
  std::vector<uint8_t> written = write_all({a});
  // Compares only up to the second terminator and leaves open what follows it.
  EXPECT_EQ(std::string(written.begin(), written.begin() + 7), std::string("abc\0bc\0", 7));
  tav_sect* where = a;
  EXPECT_EQ(translate(0, &where, 5), 5u);
}

// The "b" sits at 8192, exactly the alignment of 2^13, so 8190 zero bytes are needed after "a" and
// its terminator. As many follow "b" to round the size up to 16384.
TEST_F(MergeFixture, PaddingLongerThanThePadBuffer) {
  std::vector<uint8_t> contents(8194, 0);
  contents[0] = 'a';
  contents[8192] = 'b';
  tav_sect* a = input(contents, 1, 13, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(merge());
  EXPECT_EQ(a->byte_size, 16384u);
  std::vector<uint8_t> expected(16384, 0);
  expected[0] = 'a';
  expected[8192] = 'b';
  EXPECT_EQ(write_all({a}), expected);
}

TEST_F(MergeFixture, PaddingTranslatesToAnEmptyString) {
  tav_sect* a = input(bytes_of({"a\0\0\0", 4}), 1, 0, true);
  // Unaligned padding: no empty string, so it maps to the first terminator.
  tav_sect* b = input(bytes_of({"ab\0\0", 4}), 1, 2, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(merge());
  EXPECT_EQ(a->byte_size, 2u) << "the empty string is a tail of \"a\"";
  tav_sect* where = a;
  // Offsets 2 and 3 of a are empty strings, and both map to the terminator of "a" at 1.
  EXPECT_EQ(translate(0, &where, 2), 1u);
  where = a;
  EXPECT_EQ(translate(0, &where, 3), 1u);
  where = b;
  // Offset 3 of b is not a multiple of 4, so it is taken as padding and maps to the terminator of
  // "ab" at 2.
  EXPECT_EQ(translate(1, &where, 3), 2u);
  EXPECT_EQ(where, b);
}

// Here the output goes to a file, at the output section's position plus the input's own offset: c
// lands at 16 + 4 = 20 and a at 16. c is written first to show that the order of the calls does
// not matter.
TEST_F(MergeFixture, WritesAtTheOutputSectionsFilePosition) {
  tav_sect* a = input(bytes_of({"abc\0", 4}), 1, 0, true);
  tav_sect* b = input(bytes_of({"bc\0", 3}), 1, 0, true);
  tav_sect* c = input(bytes_of({"xyz\0", 4}), 1, 0, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(add(c, 2));
  ASSERT_TRUE(merge());
  memory_file image{};
  out.file.io = &memory_file_ops;
  out.file.stream = &image;
  out.file.access = tav_access_write;
  out_sect->file_offset = 16;
  // Set by hand, since write_all(), which normally lays out the inputs, is not used.
  c->out_offset = 4;
  EXPECT_TRUE(_tav_write_merged_section(&out.file, c, slots[2]));
  EXPECT_TRUE(_tav_write_merged_section(&out.file, a, slots[0]));
  std::vector<uint8_t> expected(16, 0);
  for (char ch : std::string_view("abc\0xyz\0", 8)) expected.push_back(static_cast<uint8_t>(ch));
  EXPECT_EQ(std::vector<uint8_t>(image.buffer, image.buffer + image.size), expected);
  std::free(image.buffer);
  // image is a local, so the file must not keep pointing to it once the test body ends.
  out.file.stream = nullptr;
}

// The formats and the file each message names first.
struct message_log {
  static inline std::vector<std::string> formats;
  static inline std::vector<const tav_file*> files;
  static void handler(const char* format, va_list args) {
    formats.emplace_back(format);
    // Valid only while the first argument of each message is a file, as "%pB" at the start of the
    // format requires.
    files.push_back(va_arg(args, const tav_file*));
  }
};

// An offset equal to the size is accepted silently, since code may point just past the end. Larger
// ones are reported and cut down to the size: 5 becomes 4 in a, and 9 becomes 0 in b, whose only
// string went to a.
TEST_F(MergeFixture, OffsetsAtAndBeyondTheEnd) {
  tav_sect* a = input(bytes_of({"abc\0", 4}), 1, 0, true);
  tav_sect* b = input(bytes_of({"abc\0", 4}), 1, 0, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  ASSERT_TRUE(merge());
  tav_error_handler_fn previous = tav_install_error_handler(message_log::handler);
  message_log::formats.clear();
  message_log::files.clear();
  tav_sect* where = a;
  EXPECT_EQ(translate(0, &where, 4), 4u);
  EXPECT_TRUE(message_log::formats.empty());
  EXPECT_EQ(translate(0, &where, 5), 4u);
  where = b;
  EXPECT_EQ(translate(1, &where, 9), 0u) << "a section without entries has no size";
  // Nothing since the handler was installed may be a fatal assertion, because leaving the test
  // early would keep it installed for later tests.
  tav_install_error_handler(previous);
  EXPECT_EQ(message_log::formats.size(), 2u);
  EXPECT_EQ(message_log::formats[0], "%pB: access beyond end of merged section (%I64d)");
  EXPECT_EQ(message_log::files[0], &obj.file) << "the input, not the output";
  EXPECT_EQ(message_log::files[1], &obj.file);

  where = a;
  // A null slot means the section was not merged, so the offset comes back unchanged.
  EXPECT_EQ(_tav_merged_section_offset(&out.file, &where, nullptr, 77), 77u);
}

// Whatever the entry an offset lands in (a duplicate, a tail, a copy that
// gave way to a stronger-aligned one, padding), the merged output holds the
// same bytes from there to the end of the string or constant.
TEST_F(MergeFixture, EveryOffsetKeepsItsBytes) {
  struct member_case {
    std::vector<uint8_t> contents;
    uint32_t entity_size;
    uint32_t align_power;
    bool strings;
  };
  // Duplicates and tails appear in both orders, with "abc" before "bc" in the first row and after
  // it in the second. Each string row ends in a whole zero character, which the search for a
  // terminator below relies on.
  const std::vector<member_case> cases = {
      {bytes_of({"abc\0bc\0\0xyz\0", 12}), 1, 0, true},
      {bytes_of({"bc\0abc\0c\0\0\0q\0", 13}), 1, 0, true},
      {bytes_of({"\0\0yz\0abc\0", 10}), 1, 0, true},
      {bytes_of({"x\0y\0long\0\0\0\0", 12}), 1, 2, true},
      {bytes_of({"y\0\0\0ong\0x\0\0\0", 12}), 1, 2, true},
      {{'a', 0, 'b', 0, 0, 0, 'b', 0, 0, 0}, 2, 1, true},
      {{'b', 0, 0, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}, 2, 1, true},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, false},
      {{5, 6, 7, 8, 9, 9, 9, 9, 1, 2, 3, 4}, 4, 2, false},
  };
  std::vector<tav_sect*> inputs;
  for (const member_case& c : cases) {
    inputs.push_back(input(c.contents, c.entity_size, c.align_power, c.strings));
    slots.resize(inputs.size());
    ASSERT_TRUE(add(inputs.back(), inputs.size() - 1));
  }
  ASSERT_TRUE(merge());
  std::vector<uint8_t> written = write_all(inputs);

  for (size_t i = 0; i < cases.size(); ++i) {
    const member_case& c = cases[i];
    const uint64_t step = c.entity_size;
    for (uint64_t offset = 0; offset < c.contents.size(); ++offset) {
      // The end of the unit that holds the offset: with step 4, offset 5 gives 5 - 1 + 4 = 8.
      uint64_t end = offset - offset % step + step;
      // Moves on until the unit just before end is all zero. For offset 1 of "abc" the end goes
      // from 2 to 3 to 4, so the terminator is included.
      if (c.strings)
        while (!std::all_of(c.contents.begin() + (end - step), c.contents.begin() + end,
                            [](uint8_t b) { return b == 0; }))
          end += step;
      const std::vector<uint8_t> rest(c.contents.begin() + offset, c.contents.begin() + end);
      tav_sect* where = inputs[i];
      uint64_t merged = translate(i, &where, offset);
      // An excluded section was given no place by write_all(), so its out_offset would mean
      // nothing.
      ASSERT_EQ(where->sect_flags & sf_exclude, 0u) << "section " << i << " offset " << offset;
      uint64_t at = where->out_offset + merged;
      // Fatal on purpose, because the comparison below would read past the end of written.
      ASSERT_LE(at + rest.size(), written.size()) << "section " << i << " offset " << offset;
      EXPECT_EQ(std::vector<uint8_t>(written.begin() + at, written.begin() + at + rest.size()),
                rest)
          << "section " << i << " offset " << offset;
    }
  }
}

struct registration_case {
  const char* what;
  uint64_t size;
  uint32_t entity_size;
  uint32_t align_power;
  bool strings;
  uint32_t extra_flags;
  bool merged;
};

// Declining a section is not an error: add() returns true either way, and only the slot shows
// whether the section was taken.
TEST_F(MergeFixture, WhichSectionsAreMerged) {
  // Alignments are given as powers. An entity below the alignment is accepted just for strings
  // whose width is a power of two: 2 under 8 passes, 3 under 8 does not. An entity above the
  // alignment passes when it is a multiple of it, as 8 is of 4.
  const registration_case cases[] = {
      {"plain strings", 4, 1, 0, true, 0, true},
      {"entity 3 alignment 4", 6, 3, 2, false, 0, false},
      {"entity 8 alignment 4", 8, 8, 2, false, 0, true},
      {"constants below their alignment", 4, 4, 3, false, 0, false},
      {"strings below their alignment", 4, 2, 3, true, 0, true},
      {"wide strings of odd width below alignment", 6, 3, 3, true, 0, false},
      {"with relocations", 4, 1, 0, true, sf_relocs, false},
      {"excluded", 4, 1, 0, true, sf_exclude, false},
      {"empty", 0, 1, 0, true, 0, false},
      {"entity size 0", 4, 0, 0, true, 0, false},
      {"size not a multiple of the entity", 6, 4, 2, false, 0, false},
      {"alignment too large", 8, 8, 40, false, 0, false},
  };
  // A marker other than null, so that storing null in the slot would also count as a change.
  void* const untouched = reinterpret_cast<void*>(&slots);
  for (const registration_case& c : cases) {
    SCOPED_TRACE(c.what);
    tav_sect* s = input(std::vector<uint8_t>(c.size, 'x'), c.entity_size, c.align_power, c.strings);
    s->sect_flags |= c.extra_flags;
    slots[0] = untouched;
    EXPECT_TRUE(add(s, 0));
    EXPECT_EQ(slots[0] != untouched, c.merged);
  }
}

// The section is excluded after it was registered, so merging has to leave it out itself: it calls
// the removal callback, clears the slot and still merges the other section.
TEST_F(MergeFixture, SectionsExcludedBeforeMergingDropOut) {
  // Static so that the callback can use it without a capture, as a plain function pointer
  // requires. It is cleared because a repeated run would find the old contents.
  static std::vector<tav_sect*> removed;
  removed.clear();
  tav_sect* a = input(bytes_of({"one\0", 4}), 1, 0, true);
  tav_sect* b = input(bytes_of({"two\0", 4}), 1, 0, true);
  ASSERT_TRUE(add(a, 0));
  ASSERT_TRUE(add(b, 1));
  a->sect_flags |= sf_exclude;
  ASSERT_TRUE(_tav_merge_all_groups(&out.file, nullptr, groups,
                                    [](tav_file*, tav_sect* s) { removed.push_back(s); }));
  EXPECT_EQ(removed, std::vector<tav_sect*>{a});
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(b->byte_size, 4u);
  tav_set_error(tav_err_none);
  // Writing without a slot fails with an error. This differs from a section whose strings all
  // moved elsewhere, which still has its slot and writes nothing successfully.
  EXPECT_FALSE(_tav_write_merged_section(&out.file, a, slots[0]));
  EXPECT_NE(tav_last_error(), tav_err_none);
}

// All three sections hold the same four bytes, yet none is shared: strings and constants are kept
// apart, and so are sections bound for different output sections.
TEST_F(MergeFixture, ClassesStaySeparate) {
  tav_sect* strings = input(bytes_of({"abcd", 4}), 1, 0, true);
  tav_sect* constants = input(bytes_of({"abcd", 4}), 1, 0, false);
  tav_sect* other_out = out.section(".data", {});
  tav_sect* elsewhere = input(bytes_of({"abcd", 4}), 1, 0, false);
  elsewhere->out_section = other_out;
  ASSERT_TRUE(add(strings, 0));
  ASSERT_TRUE(add(constants, 1));
  ASSERT_TRUE(add(elsewhere, 2));
  ASSERT_TRUE(merge());
  EXPECT_EQ(strings->byte_size, 5u) << "a string without terminator gets one";
  EXPECT_EQ(constants->byte_size, 4u);
  EXPECT_EQ(elsewhere->byte_size, 4u);
  EXPECT_EQ(elsewhere->sect_flags & sf_exclude, 0u);
}

// EXPECT_EXIT runs the call in a child process, so groups and slot stay null in this one and
// nothing needs to be freed.
TEST(MergeDeath, SharedLibrarySectionsAreAnInternalError) {
  object_fixture obj(&elf32_littlemips_vec);
  obj.file.file_flags = ff_dynamic;
  tav_sect* s = obj.section(".rodata", {1, 2, 3, 4});
  s->sect_flags |= sf_merge;
  s->entry_size = 4;
  merge_group* groups = nullptr;
  void* slot = nullptr;
  EXPECT_EXIT(_tav_add_merge_section(&obj.file, &groups, s, &slot), testing::ExitedWithCode(1),
              "tav/merge.*372");
}

}  // namespace
