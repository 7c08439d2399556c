// Notes of objects: the layout checks of the note reader, the build-id,
// SDT probe and property notes it keeps, and appending notes to a buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tav/elf/elf_notes.h"
#include "tav/elf/elf_properties.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/note_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Layout: whether a buffer is a valid sequence of notes.

struct layout_case {
  const char* label;
  // Held as a std::string because notes are full of NUL bytes; the length comes from size().
  std::string bytes;
  // The alignment told to the reader, which can differ from the one the bytes were padded with, as
  // in the rows for 2, 16 and 5.
  uint64_t align;
  bool valid;
};

// Shows the label in failures in place of the raw struct.
void PrintTo(const layout_case& c, std::ostream* os) { *os << c.label; }

// The bytes are little-endian, matching the two targets that NoteLayout uses. `fill` is a plain
// function pointer, so the lambdas passed to it cannot capture anything.
std::string notes(uint32_t align, void (*fill)(note_bytes&)) {
  note_bytes b(false, align);
  fill(b);
  return b.text();
}

// The sizes near 2^32 are there for 32-bit wraparound: 0xfffffffd rounded up to a multiple of 4
// would become 0, and 20 + 0xfffffffc would become 16, both of which would look as if they fit.
// All ones cannot be used here, since add() takes it as no override.
std::vector<layout_case> layout_cases() {
  // A note from "Ours" has its descriptor at 20: 12 bytes of header and 5 of name, rounded up from
  // 17. With "abc" it ends at 23 and is padded to 24, so cutting to 23 loses padding only. A
  // stored size of 5 over "abcd" ends at 25, one byte past the buffer. The eight trailing bytes
  // are too few for another header of 12.
  return {
      {"empty buffer", "", 4, true},
      {"shorter than a header", std::string(11, '\0'), 4, false},
      {"one note", notes(4, [](note_bytes& b) { b.add("Ours", 1, "abcd"); }), 4, true},
      {"two notes aligned to 8",
       notes(8, [](note_bytes& b) { b.add("Ours", 1, "abc").add("Other", 2, "xy"); }), 8, true},
      {"header without name or descriptor", notes(4, [](note_bytes& b) { b.add("", 9, ""); }), 4,
       true},
      {"name larger than the rest",
       notes(4, [](note_bytes& b) { b.add("Ours", 1, "", 0x20); }), 4, false},
      {"name size near 2^32",
       notes(4, [](note_bytes& b) { b.add("Ours", 1, "", 0xfffffffd); }), 4, false},
      {"descriptor past the end",
       notes(4, [](note_bytes& b) { b.add("Ours", 1, "abcd", ~0u, 5); }), 4, false},
      {"descriptor size near 2^32",
       notes(4, [](note_bytes& b) { b.add("Ours", 1, "abcd", ~0u, 0xfffffffc); }), 4, false},
      {"eight bytes after the last note",
       notes(4, [](note_bytes& b) { b.add("Ours", 1, "abcd").tail(std::string(8, 'z')); }), 4,
       false},
      {"last descriptor without its padding",
       notes(4, [](note_bytes& b) { b.add("Ours", 1, "abc"); }).substr(0, 23), 4, true},
      {"alignment 2 counts as 4", notes(4, [](note_bytes& b) { b.add("Ours", 1, "ab"); }), 2, true},
      {"alignment 16 refused", notes(4, [](note_bytes& b) { b.add("Ours", 1, "ab"); }), 16, false},
      {"alignment 5 refused", notes(4, [](note_bytes& b) { b.add("Ours", 1, "ab"); }), 5, false},
  };
}

class NoteLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(NoteLayout, WholeBufferMustBeNotes) {
  const layout_case& c = GetParam();
  // The alignment comes from the caller, so both classes have to give the same answer for the same
  // bytes. Each target gets a fresh file.
  for (const char* target : {"elf32-little", "elf64-little"}) {
    elf_memory_file file(target, tav_kind_object);
    auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(_tav_elf_parse_notes(file.get(), bytes, c.bytes.size(), 0x100, c.align), c.valid)
        << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Notes, NoteLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return case_name(info.param.label); });

// A plain TEST may reuse the name NoteLayout because the parameterised cases run as
// Notes/NoteLayout.
TEST(NoteLayout, OtherKindsOfFileTakeNothing) {
  elf_memory_file file("elf32-little", tav_kind_archive);
  note_bytes b(false);
  // In an object either note would fail the call: the first for its empty build-id, the second for
  // a name size of 256.
  b.add("KIV", NT_KIV_BUILD_ID, "").add("Ours", 1, "x", 0x100);
  // The first note is not looked at, and the broken second one is not reached.
  EXPECT_TRUE(_tav_elf_parse_notes(file.get(), b.data(), b.size(), 0, 4));
  EXPECT_EQ(file.get()->build_id, nullptr);
}

// ---------------------------------------------------------------------------
// What an object keeps of its notes.

std::string id_bytes(size_t n) {
  // Bytes counting up from 0xa0, so id_bytes(4) is a0 a1 a2 a3. As they differ, a shifted or
  // shortened copy shows up in a comparison.
  std::string id;
  for (size_t i = 0; i < n; ++i) id += static_cast<char>(0xa0 + i);
  return id;
}

// The parameter is a target name, which settles both class and byte order; the tests build their
// notes with file.big() to match it.
class ObjectNotes : public ::testing::TestWithParam<const char*> {};

TEST_P(ObjectNotes, BuildIdIsKeptFromTheKivNote) {
  elf_memory_file file(GetParam(), tav_kind_object);
  note_bytes b(file.big());
  // The first note has the right owner but another type, so the owner alone must not be enough.
  b.add("KIV", 1, "ignored").add("KIV", NT_KIV_BUILD_ID, id_bytes(20));
  ASSERT_TRUE(_tav_elf_parse_notes(file.get(), b.data(), b.size(), 0, 4));
  const build_id_record* id = file.get()->build_id;
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id->bytes), id->byte_count), id_bytes(20));
}

TEST_P(ObjectNotes, EmptyBuildIdFailsTheSection) {
  elf_memory_file file(GetParam(), tav_kind_object);
  note_bytes b(file.big());
  // The layout is valid, 16 bytes with nothing after the name, so the failure comes from the
  // content of the note.
  b.add("KIV", NT_KIV_BUILD_ID, "");
  EXPECT_FALSE(_tav_elf_parse_notes(file.get(), b.data(), b.size(), 0, 4));
  EXPECT_EQ(file.get()->build_id, nullptr);
}

TEST_P(ObjectNotes, OnlyTheExactOwnerCounts) {
  elf_memory_file file(GetParam(), tav_kind_object);
  note_bytes b(file.big());
  // "KIVX" and a "KIV" whose name size leaves out the NUL are other owners.
  b.add("KIVX", NT_KIV_BUILD_ID, id_bytes(4)).add("KIV", NT_KIV_BUILD_ID, id_bytes(4), 3);
  // A name size of 3 still puts the descriptor at 16, because 15 rounds up to it. The note
  // therefore parses and is merely passed over.
  ASSERT_TRUE(_tav_elf_parse_notes(file.get(), b.data(), b.size(), 0, 4));
  EXPECT_EQ(file.get()->build_id, nullptr);
}

TEST_P(ObjectNotes, SdtNotesAreCopiedNewestFirst) {
  elf_memory_file file(GetParam(), tav_kind_object);
  note_bytes b(file.big());
  // The type decides what is kept: type 4 is skipped, while the empty note of type 3 stays in the
  // list with size 0.
  b.add("stapsdt", NT_STAPSDT, "first").add("stapsdt", 4, "other type").add("stapsdt", 3, "");
  b.add("stapsdt", NT_STAPSDT, "second probe");
  // A separate buffer that can be overwritten after parsing, to show that the list does not point
  // into it.
  std::string copy = b.text();
  ASSERT_TRUE(_tav_elf_parse_notes(file.get(), reinterpret_cast<const uint8_t*>(copy.data()),
                                   copy.size(), 0, 4));
  copy.assign(copy.size(), 'x');  // the notes own their bytes
  std::vector<std::string> seen;
  for (const sdt_note* n = file.data()->sdt_notes; n != nullptr; n = n->next)
    seen.emplace_back(reinterpret_cast<const char*>(n->data), n->size);
  // The list runs opposite to the order in the buffer.
  EXPECT_EQ(seen, (std::vector<std::string>{"second probe", "", "first"}));
}

TEST_P(ObjectNotes, PropertyNoteReachesThePropertyList) {
  elf_memory_file file(GetParam(), tav_kind_object);
  const bool wide = file.data()->ehdr.e_ident[EI_CLASS] == ELFCLASS64;
  const uint32_t align = wide ? 8 : 4;
  // Two words for type and data size, then a value as wide as the class: 12 bytes in all for
  // 32-bit and 16 for 64-bit.
  desc_bytes desc(file.big(), 8 + align);
  desc.put(0, 4, KIV_PROPERTY_STACK_SIZE).put(4, 4, align).put(8, align, 0x3000);
  note_bytes b(file.big(), align);
  b.add("KIV", NT_KIV_PROPERTY_TYPE_0, desc.str());
  ASSERT_TRUE(_tav_elf_parse_notes(file.get(), b.data(), b.size(), 0, align));
  const elf_property_node* prop = file.data()->properties;
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->value, 0x3000u);
}

TEST_P(ObjectNotes, CorruptPropertyNoteFailsTheSection) {
  elf_memory_file file(GetParam(), tav_kind_object);
  // Has to exist before the parse so that the message is caught and can be counted.
  captured_messages messages;
  note_bytes b(file.big());
  // Six bytes cannot hold the type and size words of a property, which take eight.
  b.add("KIV", NT_KIV_PROPERTY_TYPE_0, "123456");
  EXPECT_FALSE(_tav_elf_parse_notes(file.get(), b.data(), b.size(), 0, 4));
  EXPECT_EQ(messages.all().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Notes, ObjectNotes,
                         ::testing::Values("elf32-littlemips", "elf32-bigmips", "elf64-littlemips",
                                           "elf64-bigmips", "elf32-little", "elf64-big"),
                         [](const auto& info) { return case_name(info.param); });

// ---------------------------------------------------------------------------
// Appending notes.

class AppendNote : public ::testing::TestWithParam<const char*> {};

// Reads through the target's own header reader, so the expected numbers are the same for both byte
// orders.
uint32_t word_at(const elf_memory_file& file, const char* bytes, int offset) {
  return static_cast<uint32_t>(file.get()->target->hdr_read_u32(bytes + offset));
}

TEST_P(AppendNote, NameAndDescriptorArePadded) {
  elf_memory_file file(GetParam(), tav_kind_object);
  // The size goes in and out: it gives the bytes already in the buffer and is updated to include
  // the new note.
  int size = 0;
  char* buffer = tav_elf_append_note(file.get(), nullptr, &size, "CORE", 1, "abc", 3);
  ASSERT_NE(buffer, nullptr);
  // 12 bytes of header, "CORE" with its NUL padded to 8, and "abc" padded to 4. The stored sizes
  // leave out the padding: 5 and 3.
  EXPECT_EQ(size, 24);
  EXPECT_EQ(word_at(file, buffer, 0), 5u);
  EXPECT_EQ(word_at(file, buffer, 4), 3u);
  EXPECT_EQ(word_at(file, buffer, 8), 1u);
  EXPECT_EQ(std::string(buffer + 12, 12), std::string("CORE\0\0\0\0abc\0", 12));

  // A second note without a name follows the first.
  const uint32_t regs[] = {1, 2};
  // The returned pointer replaces the old one, as the buffer may move when it grows.
  buffer = tav_elf_append_note(file.get(), buffer, &size, nullptr, 0x202, regs, sizeof regs);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 24 + 12 + 8);
  EXPECT_EQ(word_at(file, buffer, 24), 0u);
  EXPECT_EQ(word_at(file, buffer, 28), 8u);
  EXPECT_EQ(word_at(file, buffer, 32), 0x202u);
  // The descriptor is copied as raw bytes in host order; only the header words follow the target.
  EXPECT_EQ(std::string(buffer + 36, 8), std::string(reinterpret_cast<const char*>(regs), 8));

  // The buffer reads back as notes.
  elf_memory_file reader(GetParam(), tav_kind_object);
  // Alignment 4 is right for the 64-bit target too, since the padding above is to 4 in both
  // classes.
  EXPECT_TRUE(_tav_elf_parse_notes(reader.get(), reinterpret_cast<uint8_t*>(buffer),
                                   static_cast<uint64_t>(size), 0, 4));
  std::free(buffer);
}

TEST_P(AppendNote, RefusesNegativeSizesAndSizesPastAnInt) {
  elf_memory_file file(GetParam(), tav_kind_object);
  int size = -1;
  EXPECT_EQ(tav_elf_append_note(file.get(), nullptr, &size, "CORE", 1, "", 0), nullptr);
  size = 0x7ffffff0;
  // The note needs 12 + 8 = 20 bytes, and 0x7ffffff0 + 20 is 0x80000004, more than an int can
  // hold. The size must be left as it was.
  EXPECT_EQ(tav_elf_append_note(file.get(), nullptr, &size, "CORE", 1, "", 0), nullptr);
  EXPECT_EQ(size, 0x7ffffff0);
}

// Two targets are enough to cover both classes and both byte orders.
INSTANTIATE_TEST_SUITE_P(Notes, AppendNote,
                         ::testing::Values("elf32-littlemips", "elf64-bigmips"),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
