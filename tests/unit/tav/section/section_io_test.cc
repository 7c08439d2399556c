/*
 * Checks the plain reading and writing of section bytes, where a place in a section becomes a
 * place in the file by adding the section's file_offset and, for an archive member, the member's
 * base_offset. Each byte of the sample file equals its own offset, so the value read tells where
 * it came from. The range checks are tried with sizes, access modes and member bounds that differ,
 * since each can set the limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../memory_output.h"
#include "tav/section/section_io.h"
#include "tav/base/tav.h"

namespace {

using file_io_support::memory_output;

// An object file in memory holding the bytes 0, 1, 2, ... and a section of
// 16 bytes at file offset 100.
struct section_sample {
  memory_output out;
  tav_sect sect{};

  section_sample() {
    uint8_t bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    // The bytes are written first and the file is turned into a read-only one afterwards; the
    // write tests use their own file.
    EXPECT_EQ(tav_file_write(bytes, sizeof bytes, &out.file), 256);
    out.file.access = tav_access_read;
    sect.sect_name = ".data";
    sect.file_offset = 100;
    sect.byte_size = 16;
  }
};

TEST(SectionBytes, ReadsAtTheSectionsOffset) {
  section_sample s;
  uint8_t buffer[4] = {};
  ASSERT_TRUE(_tav_generic_read_section_bytes(&s.out.file, &s.sect, buffer, 12, 4));
  // Offset 12 in a section at 100 is file offset 112, which is 0x70.
  EXPECT_EQ(std::memcmp(buffer, "\x70\x71\x72\x73", 4), 0);
  // A count of zero succeeds before buffer or range matter: the buffer is null and 99 lies past
  // the 16 bytes.
  EXPECT_TRUE(_tav_generic_read_section_bytes(&s.out.file, &s.sect, nullptr, 99, 0));
}

TEST(SectionBytes, RangeChecks) {
  section_sample s;
  uint8_t buffer[32];
  struct range_case {
    uint32_t access;
    uint64_t orig_size;
    uint64_t offset;
    uint64_t count;
    bool ok;
  };
  // The last case adds up to 1 after wrapping, which would pass a check made on the sum alone.
  const range_case cases[] = {
      {tav_access_read, 0, 0, 16, true},
      {tav_access_read, 0, 1, 16, false},           // past byte_size
      {tav_access_read, 20, 0, 20, true},           // orig_size wins when set
      {tav_access_read, 20, 0, 21, false},
      {tav_access_write, 20, 0, 20, false},         // an output's size is byte_size
      {tav_access_read, 0, ~uint64_t{0}, 2, false}, // offset + count wraps
  };
  for (const range_case& c : cases) {
    // One sample serves all the cases, so both fields have to be set anew in each round.
    s.out.file.access = c.access;
    s.sect.orig_size = c.orig_size;
    tav_set_error(tav_err_none);
    EXPECT_EQ(_tav_generic_read_section_bytes(&s.out.file, &s.sect, buffer, c.offset, c.count),
              c.ok)
        << c.offset << " " << c.count;
    if (!c.ok) EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  }
}

TEST(SectionBytes, CompressedSectionsAreRefused) {
  section_sample s;
  // Any reader of raw bytes would get packed data here, so the call refuses and names the file and
  // section on stderr.
  s.sect.zip_state = 1;
  uint8_t buffer[4];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(_tav_generic_read_section_bytes(&s.out.file, &s.sect, buffer, 0, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAV: out.o: unable to get decompressed section .data\n");
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST(SectionBytes, ArchiveMemberBounds) {
  section_sample s;
  // A member of 104 bytes starting at 16 in the archive; its section at 100.
  member_info_rec header{};
  // The section has 16 bytes, but the member ends 4 bytes after the section starts: 100 + 8 is
  // past 104 and is refused, 100 + 4 just fits.
  header.data_size = 104;
  tav_file member{};
  member.path = const_cast<char*>("x.o");
  member.container = &s.out.file;
  member.base_offset = 16;
  member.member_info = &header;
  member.access = tav_access_read;
  uint8_t buffer[8];
  tav_set_error(tav_err_none);
  EXPECT_FALSE(_tav_generic_read_section_bytes(&member, &s.sect, buffer, 0, 8));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  ASSERT_TRUE(_tav_generic_read_section_bytes(&member, &s.sect, buffer, 0, 4));
  EXPECT_EQ(std::memcmp(buffer, "\x74\x75\x76\x77", 4), 0);  // 16 + 100 = 116
}

TEST(SectionBytes, WritesAtTheSectionsOffset) {
  memory_output out;
  tav_sect sect{};
  sect.file_offset = 8;
  ASSERT_TRUE(_tav_generic_write_section_bytes(&out.file, &sect, "abc", 2, 3));
  // Section offset 8 plus 2 puts the text at file offset 10, with the gap before it read back as
  // zeros.
  EXPECT_EQ(out.bytes(), std::string(10, '\0').replace(10, 0, "abc"));
  EXPECT_TRUE(_tav_generic_write_section_bytes(&out.file, &sect, nullptr, 0, 0));
  // Lands at offset 13, right behind "abc": the write leaves the file position after its data, and
  // the empty write does not move it.
  ASSERT_TRUE(tav_write_be32(&out.file, 0x01020304));
  EXPECT_EQ(out.bytes().substr(13), "\x01\x02\x03\x04");
}

// Reading through a window is not supported by this function and ends the process, so the call
// runs in a child process where the exit code and the message can be checked.
TEST(SectionBytesDeathTest, WindowsAreInternalErrors) {
  section_sample s;
  EXPECT_EXIT(_tav_generic_get_section_contents_in_window(&s.out.file, &s.sect, nullptr, 0, 1),
              testing::ExitedWithCode(1),
              "tav/libtav:984 in _tav_generic_get_section_contents_in_window");
}

}  // namespace
