/*
 * Checks how a file is tied to separate debugging files: by a name with a CRC, by an alternate
 * name with an id, and by a build id. A test writes candidate files into a scratch directory,
 * gives the input a section with hand-made bytes, then asks the library to read the link or find
 * the file. Malformed sections must give null, as must candidates that do not match or are not
 * ordinary files. Names, ids and paths returned by the link and find calls are released with
 * std::free, while the build-id record is not.
 */
#include "tav/debug/debug_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "tav/base/byte_order.h"
#include "tav/section/compress.h"
#include "tav/debug/crc32.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tests/unit/tav/file_test_support.h"

namespace {

// `input` is open from SetUp to TearDown. A test that needs a fresh input without sections closes
// the current one and calls SetUp again, which leaves TearDown one open file to close.
class DebugFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    input = tav_open_for_reading(dir.write("prog", std::string(4096, 'p')).c_str(), "binary");
    ASSERT_NE(input, nullptr);
    input->target = steerable_target::get();
  }
  void TearDown() override { EXPECT_TRUE(tav_file_close(input)); }

  // A section of the input whose contents are `bytes`.
  void add_section(const char* name, const std::string& bytes) {
    tav_sect* sect = tav_create_section_flagged(input, name, sf_has_contents);
    ASSERT_NE(sect, nullptr);
    auto* contents = static_cast<uint8_t*>(tav_file_alloc(input, bytes.size()));
    std::memcpy(contents, bytes.data(), bytes.size());
    tav_set_section_memory_contents(sect, contents);
    ASSERT_TRUE(tav_assign_section_size(input, sect, bytes.size()));
  }

  // Debug-link contents as an output records them for `name`.
  static std::string debuglink_bytes(const std::string& name, uint32_t crc) {
    std::string bytes = name;
    // Rounds up to a multiple of 4 with room for at least one terminating zero: "prog.debug" has
    // 10 characters, (10 + 4) & ~3 is 12, and the CRC brings the section to 16 bytes. A name of 8
    // characters also takes 12, not 8.
    bytes.resize((name.size() + 4) & ~size_t{3}, '\0');
    bytes.resize(bytes.size() + 4);
    tav_store_be32(crc, bytes.data() + bytes.size() - 4);
    return bytes;
  }

  static uint32_t crc_of(const std::string& text) {
    return tav_crc32_update(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  scratch_dir dir;
  tav_file* input = nullptr;
};

TEST_F(DebugFiles, AnOutputRecordsTheBaseNameAndTheCrc) {
  std::string debug_text(20000, 'd');  // more than one read chunk
  debug_text[9000] = 'x';
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  std::string debug_path = dir.write("sub/prog.debug", debug_text);

  tav_file* out = open_test_output(dir / "out");
  ASSERT_NE(out, nullptr);
  tav_sect* sect = tav_add_debuglink_section(out, debug_path.c_str());
  ASSERT_NE(sect, nullptr);
  EXPECT_EQ(sect->byte_size, 16u);
  EXPECT_EQ(sect->sect_flags, 0x2108u);
  EXPECT_EQ(sect->sect_align_power, 2u);
  // A file takes one debug-link section, so adding a second is refused.
  EXPECT_EQ(tav_add_debuglink_section(out, debug_path.c_str()), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);

  // The test supplies the buffer, because the fill call writes into the section's contents in
  // memory.
  sect->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(out, sect->byte_size));
  ASSERT_TRUE(tav_fill_debuglink_contents(out, sect, debug_path.c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sect->mem_contents), 16),
            debuglink_bytes("prog.debug", crc_of(debug_text)));
  EXPECT_FALSE(tav_fill_debuglink_contents(out, sect, (dir / "missing").c_str()));
  EXPECT_EQ(tav_last_error(), tav_err_os_call);
  EXPECT_TRUE(tav_file_close(out));
}

TEST_F(DebugFiles, TheLinkedFileIsFoundBesideTheInputWhenItsCrcMatches) {
  std::string debug_text = "debugging information";
  std::string expected = dir.write("prog.debug", debug_text);
  // The section holds a bare name; the directory comes from the input's own path.
  add_section(".kiv_debuglink", debuglink_bytes("prog.debug", crc_of(debug_text)));

  uint32_t crc = 0;
  char* info = tav_debuglink_info(input, &crc);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info, "prog.debug");
  EXPECT_EQ(crc, crc_of(debug_text));
  std::free(info);

  char* found = tav_find_debuglink_file(input, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, expected);
  std::free(found);
}

// A backslash in the input's name is part of its base name, not a
// directory: the linked file is looked for beside it.
TEST_F(DebugFiles, ABackslashInTheInputsNameIsNoDirectory) {
  std::string debug_text = "debugging information";
  std::string expected = dir.write("prog.debug", debug_text);
  const std::string odd_path = dir.write("odd\\prog", std::string(4096, 'p'));
  tav_file* odd = tav_open_for_reading(odd_path.c_str(), "binary");
  ASSERT_NE(odd, nullptr);
  odd->target = steerable_target::get();
  // add_section works on `input`, so the other file takes its place for a while. The swap back and
  // the close come before the assertion on `found`, which could leave the test early, so TearDown
  // still gets the original file.
  std::swap(input, odd);
  add_section(".kiv_debuglink", debuglink_bytes("prog.debug", crc_of(debug_text)));
  char* found = tav_find_debuglink_file(input, nullptr);
  std::swap(input, odd);
  EXPECT_TRUE(tav_file_close(odd));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, expected);
  std::free(found);
}

TEST_F(DebugFiles, ACrcMismatchFindsNothing) {
  dir.write("prog.debug", "other bytes");
  add_section(".kiv_debuglink", debuglink_bytes("prog.debug", crc_of("debugging information")));
  EXPECT_EQ(tav_find_debuglink_file(input, nullptr), nullptr);
}

TEST_F(DebugFiles, ANameWithDirectoriesIsRefused) {
  std::string debug_text = "debugging information";
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  dir.write("sub/prog.debug", debug_text);
  // The first name leads to an existing file with the right CRC, below both the input's directory
  // and the extra one, so the refusal must come from the name itself. The others cover a
  // backslash, an absolute path and a drive prefix.
  for (const char* name : {"sub/prog.debug", "sub\\prog.debug", "/etc/passwd", "c:prog.debug"}) {
    tav_file_close(input);
    SetUp();
    add_section(".kiv_debuglink", debuglink_bytes(name, crc_of(debug_text)));
    EXPECT_EQ(tav_find_debuglink_file(input, dir.path().c_str()), nullptr) << name;
    EXPECT_EQ(tav_last_error(), tav_err_bad_input_value) << name;
  }
}

TEST_F(DebugFiles, OnlyOrdinaryFilesAreOpened) {
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // Opening a pipe for reading would wait for a writer. The CRC given is 0, that of empty data, so
  // a mismatch cannot be counted on to reject the pipe.
  add_section(".kiv_debuglink", debuglink_bytes("pipe", 0));
  EXPECT_EQ(tav_find_debuglink_file(input, nullptr), nullptr);  // returns, does not block
}

TEST_F(DebugFiles, MalformedLinkSections) {
  // The length is passed explicitly because a plain literal would end at its first zero. An empty
  // name counts as no link at all, hence the same error as for an absent section.
  add_section(".kiv_debuglink", std::string("\0\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(tav_find_debuglink_file(input, nullptr), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_debug_section_absent);

  // These have no terminator, or no room for the CRC: in the last one the name and its padding
  // fill the 12 bytes, and the CRC would need bytes 12 to 15.
  for (const std::string& bytes : {std::string("short"), std::string("no terminator here"),
                                   std::string("name.debug\0\0", 12)}) {
    tav_file_close(input);
    SetUp();
    add_section(".kiv_debuglink", bytes);
    uint32_t crc;
    EXPECT_EQ(tav_debuglink_info(input, &crc), nullptr) << bytes;
  }
  tav_file_close(input);
  SetUp();
  uint32_t crc;
  EXPECT_EQ(tav_debuglink_info(input, &crc), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_debug_section_absent);
}

TEST_F(DebugFiles, AltLinkNameAndBuildId) {
  std::string expected = dir.write("alt.debug", "x");
  // What follows the terminator is the id: 13 bytes less 9 for the name and 1 for the zero leaves
  // 3.
  add_section(".kiv_debugaltlink", std::string("alt.debug\0\x01\x02\x03", 13));
  uint8_t* id;
  uint64_t id_size;
  char* name = tav_debugaltlink_info(input, &id, &id_size);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "alt.debug");
  ASSERT_EQ(id_size, 3u);
  EXPECT_EQ(id[2], 3);
  std::free(name);
  std::free(id);

  // The candidate holds just "x", so the find call accepts it without a matching id.
  char* found = tav_find_debugaltlink_file(input, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, expected);
  std::free(found);
}

// A build-id note: namesz, descsz, type (header byte order, big endian for
// this target), the owner, the descriptor.
std::string build_id_note(uint32_t name_size, uint32_t desc_size, uint32_t type,
                          const char* owner, size_t desc_bytes) {
  std::string note(12, '\0');
  tav_store_be32(name_size, note.data());
  tav_store_be32(desc_size, note.data() + 4);
  tav_store_be32(type, note.data() + 8);
  note.append(owner, 4);
  for (size_t i = 0; i < desc_bytes; ++i) note += static_cast<char>(0xa0 + i);
  return note;
}

struct note_case {
  std::string note;
  uint64_t id_size;  // 0: refused with error 5
};

TEST_F(DebugFiles, BuildIdNotes) {
  // The refused notes differ from a good one in a single respect, such as owner, type or a size.
  // With 19 descriptor bytes the note has 12 + 4 + 19 = 35 bytes where 36 are declared. The size
  // 0xfffffff0 plus the 16 bytes before the descriptor is 2^32, which would wrap to 0 in a 32-bit
  // sum.
  const note_case cases[] = {
      {build_id_note(4, 20, 3, "KIV", 20), 20},
      {build_id_note(4, 16, 3, "KIV", 16), 16},  // an md5 id
      {build_id_note(4, 20, 3, "KIV", 19), 0},   // 35 bytes: the id does not fit
      {build_id_note(4, 20, 3, "XYZ", 20), 0},
      {build_id_note(4, 20, 1, "KIV", 20), 0},
      {build_id_note(8, 20, 3, "KIV", 20), 0},
      {build_id_note(4, 0, 3, "KIV", 20), 0},
      {build_id_note(4, 0xfffffff0, 3, "KIV", 20), 0},
      {build_id_note(4, 20, 3, "KIV", 0).substr(0, 16), 0},
  };
  for (const note_case& c : cases) {
    // A new input per case is needed because the record, once read, is kept with the file.
    tav_file_close(input);
    SetUp();
    add_section(".note.kiv.build-id", c.note);
    const build_id_record* id = tav_get_build_id(input);
    if (c.id_size == 0) {
      EXPECT_EQ(id, nullptr) << c.note.size();
      EXPECT_EQ(tav_last_error(), tav_err_not_supported);
      continue;
    }
    ASSERT_NE(id, nullptr) << c.note.size();
    EXPECT_EQ(id->byte_count, c.id_size);
    EXPECT_EQ(id->bytes[0], 0xa0);
    EXPECT_EQ(id->bytes[c.id_size - 1], 0xa0 + c.id_size - 1);
    EXPECT_EQ(tav_get_build_id(input), id);  // kept
  }
  tav_file_close(input);
  SetUp();
  EXPECT_EQ(tav_get_build_id(input), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_debug_section_absent);
}

TEST_F(DebugFiles, BuildIdFilesMustBeObjectsWithTheSameId) {
  add_section(".note.kiv.build-id", build_id_note(4, 4, 3, "KIV", 4));
  ASSERT_EQ(mkdir((dir / ".build-id").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / ".build-id/a0").c_str(), 0755), 0);
  // The first id byte names the directory and the remaining ones the file, in hexadecimal: a0,
  // then a1a2a3.
  std::string candidate = dir / ".build-id/a0/a1a2a3.debug";

  // Searched in the extra directory; a pipe there is not opened, and a file
  // that is no object does not match.
  ASSERT_EQ(mkfifo(candidate.c_str(), 0644), 0);
  EXPECT_EQ(tav_find_buildid_debug_file(input, dir.path().c_str()), nullptr);
  // The pipe must go before the write below, since opening it for writing would wait for a reader.
  ASSERT_EQ(std::remove(candidate.c_str()), 0);
  dir.write(".build-id/a0/a1a2a3.debug", "not an object file");
  EXPECT_EQ(tav_find_buildid_debug_file(input, dir.path().c_str()), nullptr);
}

}  // namespace
