/*
 * Checks the compression of section contents, from raw zlib streams up to whole sections. The
 * helpers build plain data, deflate it with zlib itself and frame it by hand, so the inflating
 * code is fed streams it did not make. An input section goes from zip_plain to zip_inflate_on_read
 * in tav_init_section_decompress_status, which judges the header; damage in the stream shows only
 * at a later load. Sections compressed or prepared for output end as zip_in_memory when that
 * succeeds. Where a test tells failures apart by tav_last_error, it usually resets the error
 * first.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../section_fixture.h"
#include "tav/base/byte_order.h"
#include "tav/section/compress.h"
#include "tav/base/tav_alloc.h"

namespace {

using bytes = std::vector<uint8_t>;

// Repeats the 11 characters of the literal, so its closing NUL is never reached and the result
// deflates to a small part of n.
bytes sample(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("debug info "[i % 11]);
  return b;
}

// A linear congruential generator with a fixed seed gives the same noise on every run. Unsigned
// arithmetic wraps at 2^32 by definition, and bits 16 to 23 are taken because the low bits of such
// a generator repeat after short periods.
bytes incompressible(size_t n) {
  bytes b(n);
  uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245 + 12345;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// compressBound gives the worst-case size, compress then sets size to the bytes really written,
// and the resize drops the rest. Without it the stream would be followed by stray zero bytes.
bytes deflated(const bytes& plain) {
  uLongf size = compressBound(plain.size());
  bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, plain.data(), plain.size()), Z_OK);
  out.resize(size);
  return out;
}

// Lays out the magic form: "ZLIB" in bytes 0 to 3, the inflated size as a big-endian 64-bit number
// in bytes 4 to 11, the stream from byte 12. The size is taken as given and not compared with the
// stream, which lets tests record a wrong one.
bytes magic_framed(uint64_t inflated_size, const bytes& zlib_data) {
  bytes out = {'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 0};
  tav_store_be64(inflated_size, out.data() + 4);
  out.insert(out.end(), zlib_data.begin(), zlib_data.end());
  return out;
}

// The size of out is part of the request: it has to be the exact inflated size, so callers size it
// before the call.
bool inflate_into(const bytes& data, bytes& out) {
  return tav_inflate_contents(data.data(), data.size(), out.data(), out.size());
}

// Uses malloc because the contents given to the compression calls are released with free, as the
// tests do themselves where a call leaves the buffer with them.
uint8_t* heap_copy(const bytes& b) {
  auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
  std::memcpy(p, b.data(), b.size());
  return p;
}

// ---------------------------------------------------------------------------
// zlib streams over plain buffers.

TEST(Inflate, RoundTripsAndConcatenatedStreams) {
  const bytes first = sample(3000);
  const bytes second = incompressible(500);
  bytes out(first.size());
  ASSERT_TRUE(inflate_into(deflated(first), out));
  EXPECT_EQ(out, first);

  // Two complete streams back to back have to inflate as one run of 3000 + 500 bytes, so the end
  // of the first stream is not the end of the data.
  bytes both = deflated(first);
  const bytes tail = deflated(second);
  both.insert(both.end(), tail.begin(), tail.end());
  bytes whole(first.size() + second.size());
  ASSERT_TRUE(inflate_into(both, whole));
  EXPECT_EQ(bytes(whole.begin(), whole.begin() + 3000), first);
  EXPECT_EQ(bytes(whole.begin() + 3000, whole.end()), second);

  // One byte more than the streams yield, 3501 against 3500, has to fail: a partly filled output
  // is no success.
  bytes too_big(whole.size() + 1);
  EXPECT_FALSE(inflate_into(both, too_big));

  // Nothing in and nothing out succeeds, even with a null input. The same empty input with 2000
  // bytes expected is refused in the next test.
  bytes empty_out;
  EXPECT_TRUE(tav_inflate_contents(nullptr, 0, empty_out.data(), 0));
}

// Spoils one good stream in different places. The output has the right size in each case, so a
// refusal has to come from the data and not from a wrong length.
TEST(Inflate, CorruptAndTruncatedDataIsRefused) {
  const bytes plain = sample(2000);
  const bytes good = deflated(plain);
  struct spoil_case {
    const char* what;
    bytes data;
  };
  bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  bytes bad_header = good;
  // The low four bits of a zlib stream's first byte name the method, which is 8 for deflate, so a
  // zero here is no valid header.
  bad_header[0] = 0x00;
  bytes bad_checksum = good;
  // A zlib stream ends in an Adler-32 checksum. Changing its last byte leaves the deflated data
  // whole, so only the checksum comparison can notice this one.
  bad_checksum.back() ^= 1;
  const spoil_case cases[] = {
      {"truncated", bytes(good.begin(), good.begin() + good.size() / 2)},
      {"last byte missing", bytes(good.begin(), good.end() - 1)},
      {"flipped", flipped},
      {"bad header", bad_header},
      {"bad checksum", bad_checksum},
      {"garbage", incompressible(300)},
      {"empty input", {}},
  };
  for (const spoil_case& c : cases) {
    bytes out(plain.size());
    EXPECT_FALSE(inflate_into(c.data, out)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Header forms.

TEST(CompressionHeaders, ElfFormsReadInTheFileByteOrder) {
  struct header_case {
    const target_vector* vec;
    uint32_t size;
  };
  const header_case cases[] = {
      {&elf32_little_vec, elf32_compression_header_size},
      {&elf32_big_vec, elf32_compression_header_size},
      {&elf64_little_vec, elf64_compression_header_size},
      {&elf64_big_vec, elf64_compression_header_size},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.vec->target_name);
    fixture_file f(tav_access_write, *c.vec);
    tav_sect* s = tav_create_section(f.get(), ".debug_info");
    s->byte_size = 0x12345;
    s->sect_align_power = 3;
    // Sized for the larger 64-bit header; the 32-bit one uses the first 12 bytes.
    uint8_t header[24] = {};
    _tav_store_elf_compression_header(f.get(), header, c.size, s);
    // The type is the first 32-bit word in both ELF classes, so one check serves both and only the
    // byte order differs.
    if (c.vec->data_order == tav_order_big)
      EXPECT_EQ(tav_load_be32(header), elf_compress_zlib);
    else
      EXPECT_EQ(tav_load_le32(header), elf_compress_zlib);

    uint64_t inflated = 0;
    ASSERT_TRUE(_tav_parse_elf_compression_header(f.get(), header, c.size, s, &inflated));
    EXPECT_EQ(inflated, 0x12345u);

    s->sect_align_power = 2;  // ch_addralign 8 no longer matches
    EXPECT_FALSE(_tav_parse_elf_compression_header(f.get(), header, c.size, s, &inflated));
    // An alignment of 2^70 does not fit in 64 bits, so such a power has to be refused rather than
    // used as a shift count.
    s->sect_align_power = 70;
    EXPECT_FALSE(_tav_parse_elf_compression_header(f.get(), header, c.size, s, &inflated));
    // The matching power is put back so that the next refusal can only come from the changed type.
    s->sect_align_power = 3;
    // The low byte of the type is byte 3 in big-endian order and byte 0 in little-endian order;
    // setting it turns type 1 into 2.
    header[c.vec->data_order == tav_order_big ? 3 : 0] = 2;  // not zlib
    EXPECT_FALSE(_tav_parse_elf_compression_header(f.get(), header, c.size, s, &inflated));
  }
}

TEST(CompressionHeaders, Elf32AlignmentMismatch) {
  fixture_file f(tav_access_read, elf32_little_vec);
  tav_sect* s = tav_create_section(f.get(), ".debug_line");
  s->sect_align_power = 3;
  uint8_t header[12] = {};
  // Builds the 32-bit header by hand: type 1 at offset 0, inflated size 100 at 4, alignment at 8.
  // Power 3 means 8 bytes, so the recorded 4 is refused, and the same header with 8 is taken.
  tav_store_le32(1, header);
  tav_store_le32(100, header + 4);
  tav_store_le32(4, header + 8);
  uint64_t inflated = 0;
  EXPECT_FALSE(_tav_parse_elf_compression_header(f.get(), header, 12, s, &inflated));
  tav_store_le32(8, header + 8);
  EXPECT_TRUE(_tav_parse_elf_compression_header(f.get(), header, 12, s, &inflated));
  EXPECT_EQ(inflated, 100u);
}

// ---------------------------------------------------------------------------
// Sections of an input file.

TEST(CompressedSections, MagicFormIsRecognisedAndInflatedOnRead) {
  fixture_file f;
  const bytes plain = sample(5000);
  tav_sect* s = f.add(".debug_info", magic_framed(plain.size(), deflated(plain)));
  const uint64_t stored_size = s->byte_size;

  // Starts at a value the query is not expected to give, so the 0 checked below, which stands for
  // the magic form, must have been written by the call.
  int header = -2;
  uint64_t inflated = 0;
  ASSERT_TRUE(tav_is_section_compressed_with_header(f.get(), s, &header, &inflated));
  EXPECT_EQ(header, 0);
  EXPECT_EQ(inflated, plain.size());
  EXPECT_TRUE(tav_section_is_zipped(f.get(), s));
  // Asking leaves the section as it was; only the next call changes its state.
  EXPECT_EQ(s->zip_state, zip_plain);

  ASSERT_TRUE(tav_init_section_decompress_status(f.get(), s));
  EXPECT_EQ(s->zip_state, zip_inflate_on_read);
  // After the switch byte_size is the inflated size that readers see, and the size in the file
  // moves to packed_size.
  EXPECT_EQ(s->packed_size, stored_size);
  EXPECT_EQ(s->byte_size, plain.size());

  uint8_t* whole = nullptr;
  ASSERT_TRUE(tav_load_whole_section(f.get(), s, &whole));
  EXPECT_EQ(bytes(whole, whole + plain.size()), plain);
  std::free(whole);
  // Loading does not use up the state, so the section can be inflated again from the file, as the
  // next call does.
  EXPECT_EQ(s->zip_state, zip_inflate_on_read);
  EXPECT_EQ(s->byte_size, plain.size());

  bytes mine(plain.size());
  // A non-null pointer passed in is taken as the caller's own buffer: it is filled in place and
  // the pointer stays the same.
  uint8_t* into = mine.data();
  ASSERT_TRUE(tav_get_full_section_contents(f.get(), s, &into));
  EXPECT_EQ(into, mine.data());
  EXPECT_EQ(mine, plain);

  tav_set_error(tav_err_none);
  // The section is no longer zip_plain, so a second switch is refused. Taking it would mistake the
  // inflated size for the stored one.
  EXPECT_FALSE(tav_init_section_decompress_status(f.get(), s));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST(CompressedSections, StringTablesThatMerelyStartWithZlib) {
  fixture_file f;
  // These 13 bytes are longer than the 12-byte header, so length does not settle the matter. In
  // .debug_str the printable 'a' after the magic marks ordinary text, while the same bytes in
  // .debug_info count as compressed.
  bytes text = {'Z', 'L', 'I', 'B', 'a', 'r', 'y', 0, 'x', 0, 'y', 0, 0};
  tav_sect* strings = f.add(".debug_str", text);
  tav_sect* info = f.add(".debug_info", text);
  int header = 0;
  uint64_t inflated = 0;
  EXPECT_FALSE(tav_is_section_compressed_with_header(f.get(), strings, &header, &inflated));
  // When the answer is no, the size given back is the section's own size, here 13.
  EXPECT_EQ(inflated, text.size());
  EXPECT_TRUE(tav_is_section_compressed_with_header(f.get(), info, &header, &inflated));
}

TEST(CompressedSections, SeveralStreamsInOneSection) {
  fixture_file f;
  const bytes a = sample(1000);
  const bytes b = incompressible(700);
  bytes streams = deflated(a);
  const bytes more = deflated(b);
  streams.insert(streams.end(), more.begin(), more.end());

  // The recorded size covers both streams, 1000 + 700 bytes, and the load has to go on into the
  // second one.
  tav_sect* exact = f.add(".debug_info", magic_framed(a.size() + b.size(), streams));
  ASSERT_TRUE(tav_init_section_decompress_status(f.get(), exact));
  uint8_t* whole = nullptr;
  ASSERT_TRUE(tav_load_whole_section(f.get(), exact, &whole));
  bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(bytes(whole, whole + expected.size()), expected);
  std::free(whole);

  // Records 1701 bytes where the streams give 1700. The switch still succeeds because it does not
  // inflate anything; the load finds the shortfall.
  tav_sect* short_total = f.add(".debug_line", magic_framed(a.size() + b.size() + 1, streams));
  ASSERT_TRUE(tav_init_section_decompress_status(f.get(), short_total));
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_load_whole_section(f.get(), short_total, &whole));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // The pointer still held the freed address of the first load, so the null shows that a failing
  // load clears it.
  EXPECT_EQ(whole, nullptr);
}

// The header is good in each case, even the one with no stream behind it, so the switch succeeds
// and the load has to report the damage.
TEST(CompressedSections, CorruptOrTruncatedSectionsAreRefused) {
  const bytes plain = sample(4000);
  const bytes good = deflated(plain);
  bytes flipped = good;
  flipped[10] ^= 0xff;
  const bytes cases[] = {
      bytes(good.begin(), good.begin() + good.size() / 3),
      flipped,
      {},
  };
  for (const bytes& data : cases) {
    fixture_file f;
    tav_sect* s = f.add(".debug_info", magic_framed(plain.size(), data));
    ASSERT_TRUE(tav_init_section_decompress_status(f.get(), s));
    uint8_t* whole = nullptr;
    tav_set_error(tav_err_none);
    EXPECT_FALSE(tav_load_whole_section(f.get(), s, &whole));
    EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  }
}

TEST(CompressedSections, HeadersThatCannotBeTaken) {
  fixture_file f;
  // Long enough for a header but without the magic: this gives a format mismatch, and the section
  // stays plain.
  tav_sect* unknown = f.add(".debug_info", sample(40));
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_init_section_decompress_status(f.get(), unknown));
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  EXPECT_EQ(unknown->zip_state, zip_plain);

  // Four bytes cannot hold the 12-byte header, and despite the magic the error is
  // tav_err_not_supported, not a format mismatch. The query reports the raw size, 4.
  tav_sect* too_short = f.add(".debug_abbrev", {'Z', 'L', 'I', 'B'});
  EXPECT_FALSE(tav_init_section_decompress_status(f.get(), too_short));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  int header = 0;
  uint64_t inflated = 0;
  EXPECT_FALSE(tav_is_section_compressed_with_header(f.get(), too_short, &header, &inflated));
  EXPECT_EQ(inflated, 4u);

  tav_sect* relaxed = f.add(".debug_ranges", magic_framed(10, deflated(sample(10))));
  // The framing is valid here, so the set orig_size alone is the reason for the refusal.
  relaxed->orig_size = relaxed->byte_size;
  EXPECT_FALSE(tav_init_section_decompress_status(f.get(), relaxed));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

// A header can record 2^64 - 1 bytes. The switch takes the number as it stands, and the load has
// to fail and hand back null instead of working with such a size.
TEST(CompressedSections, HugeRecordedSizeFailsCleanly) {
  fixture_file f;
  tav_sect* s = f.add(".debug_info", magic_framed(~uint64_t{0}, deflated(sample(100))));
  ASSERT_TRUE(tav_init_section_decompress_status(f.get(), s));
  uint8_t* whole = nullptr;
  EXPECT_FALSE(tav_load_whole_section(f.get(), s, &whole));
  EXPECT_EQ(whole, nullptr);
}

// ---------------------------------------------------------------------------
// Sections of an output file.

TEST(CompressedSections, OutputSectionsShrinkOrStayPlain) {
  fixture_file f(tav_access_write);
  f.get()->file_flags |= ff_compress;

  const bytes plain = sample(4096);
  // The section starts without stored contents; byte_size is set by hand to the size of the plain
  // data, and the data itself comes with the call.
  tav_sect* s = f.add(".debug_info", {});
  s->byte_size = plain.size();
  // On success the section keeps the contents, so the copy is not freed here, unlike the one of
  // the refused call at the end.
  ASSERT_TRUE(tav_compress_output_section(f.get(), s, heap_copy(plain)));
  EXPECT_EQ(s->zip_state, zip_in_memory);
  ASSERT_NE(s->mem_contents, nullptr);
  ASSERT_LT(s->byte_size, plain.size());
  EXPECT_EQ(std::memcmp(s->mem_contents, "ZLIB", 4), 0);
  EXPECT_EQ(tav_load_be64(s->mem_contents + 4), plain.size());

  uint8_t* framed = nullptr;
  // Loading a zip_in_memory section gives the framed bytes as they are, not inflated ones, so the
  // test steps over the 12-byte header and inflates the rest itself.
  ASSERT_TRUE(tav_load_whole_section(f.get(), s, &framed));
  bytes back(plain.size());
  EXPECT_TRUE(tav_inflate_contents(framed + 12, s->byte_size - 12, back.data(), back.size()));
  EXPECT_EQ(back, plain);
  std::free(framed);

  // Noise of 100 bytes grows once a zlib stream and a header are around it, so the section stays
  // plain and the returned size is the one passed in.
  const bytes noise = incompressible(100);
  tav_sect* n = f.add(".debug_line", {});
  n->byte_size = noise.size();
  uint8_t* contents = heap_copy(noise);
  EXPECT_EQ(tav_compress_section_contents(f.get(), n, contents, noise.size()), noise.size());
  EXPECT_EQ(n->zip_state, zip_plain);
  // The section points at the very buffer it was given. The test frees that buffer itself below,
  // so n must not be read after that.
  EXPECT_EQ(n->mem_contents, contents);
  EXPECT_EQ(n->byte_size, noise.size());
  std::free(contents);

  // Refused calls leave the contents with the caller.
  uint8_t* again = heap_copy(plain);
  tav_set_error(tav_err_none);
  // Refused because s was compressed above and is no longer zip_plain.
  EXPECT_FALSE(tav_compress_output_section(f.get(), s, again));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  std::free(again);
}

// Prepares input sections that are compressed already for an output that wants compression. The
// result depends on which form is smaller.
TEST(CompressedSections, AlreadyCompressedContentsAreReframedOrInflated) {
  fixture_file f(tav_access_read);
  f.get()->file_flags |= ff_compress;

  // Small data: inflated is smaller than any framing of the zlib data.
  const bytes small = incompressible(20);
  tav_sect* s = f.add(".debug_info", magic_framed(small.size(), deflated(small)));
  ASSERT_TRUE(tav_prepare_section_compression(f.get(), s));
  // The state only says that the contents are held in memory: here they are the 20 plain bytes,
  // with no header.
  EXPECT_EQ(s->zip_state, zip_in_memory);
  EXPECT_EQ(s->byte_size, small.size());
  EXPECT_EQ(bytes(s->mem_contents, s->mem_contents + small.size()), small);

  // Large data: the zlib stream is kept behind a fresh header.
  const bytes large = sample(8000);
  const bytes stored = magic_framed(large.size(), deflated(large));
  tav_sect* l = f.add(".debug_line", stored);
  ASSERT_TRUE(tav_prepare_section_compression(f.get(), l));
  EXPECT_EQ(l->zip_state, zip_in_memory);
  EXPECT_EQ(l->byte_size, stored.size());
  // The new header has the same form and records the same 8000 bytes, so the result equals the
  // stored section byte for byte.
  EXPECT_EQ(bytes(l->mem_contents, l->mem_contents + stored.size()), stored);

  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_prepare_section_compression(f.get(), l));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

// Loads a section and hands the inflated buffer back to it, after which reads come from memory and
// nothing is inflated again.
TEST(CompressedSections, MemoryContentsTakeOver) {
  fixture_file f;
  tav_sect* s = f.add(".debug_info", magic_framed(30, deflated(sample(30))));
  ASSERT_TRUE(tav_init_section_decompress_status(f.get(), s));
  uint8_t* whole = nullptr;
  ASSERT_TRUE(tav_load_whole_section(f.get(), s, &whole));
  tav_set_section_memory_contents(s, whole);
  EXPECT_EQ(s->zip_state, zip_in_memory);
  EXPECT_NE(s->sect_flags & sf_in_memory, 0u);
  // The destination is the section's own buffer, so the call has to cope with source and target
  // being the same. The test frees the buffer once, at the end.
  uint8_t* again = whole;
  ASSERT_TRUE(tav_get_full_section_contents(f.get(), s, &again));
  EXPECT_EQ(again, whole);
  EXPECT_EQ(bytes(whole, whole + 30), sample(30));
  std::free(whole);
}

}  // namespace

// Writes the header for a section about to be stored compressed, and checks that SHF_COMPRESSED
// goes with the ELF form and is taken away for the magic form.
TEST(CompressionHeaders, UpdateSetsOrClearsTheCompressedFlagOfElfSections) {
  struct update_case {
    const char* what;
    const target_vector* vec;
    uint32_t extra_flags;
    bool elf_form;
  };
  const update_case cases[] = {
      {"ELF form, 32-bit", &elf32_little_vec, ff_elf_compress_header, true},
      {"ELF form, 64-bit big", &elf64_big_vec, ff_elf_compress_header, true},
      {"magic form", &elf32_little_vec, 0, false},
  };
  for (const update_case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_file f(tav_access_write, *c.vec);
    f.get()->file_flags |= ff_compress | c.extra_flags;
    tav_sect* s = f.add(".debug_info", {});
    s->byte_size = 0x321;
    auto& header = static_cast<stored_bytes*>(s->sect_format_data)->elf.own_header;
    // Starts from the opposite of the expected flag, so a call that left it alone would fail in
    // every case.
    header.sh_flags = c.elf_form ? 0 : SHF_COMPRESSED;
    uint8_t buffer[24] = {};
    tav_update_compression_header(f.get(), buffer, s);
    EXPECT_EQ((header.sh_flags & SHF_COMPRESSED) != 0, c.elf_form);
    uint64_t inflated = 0;
    if (c.elf_form) {
      EXPECT_TRUE(tav_read_elf_compression_header(f.get(), buffer, s, &inflated));
    } else {
      // The magic form stores its size big-endian even though this case uses a little-endian
      // target.
      EXPECT_EQ(std::memcmp(buffer, "ZLIB", 4), 0);
      inflated = tav_load_be64(buffer + 4);
    }
    EXPECT_EQ(inflated, 0x321u);
  }

  // A file of another format is left as it is.
  fixture_file text(tav_access_write, srec_vec);
  text.get()->file_flags |= ff_compress;
  tav_sect* s = text.add(".debug_info", {});
  s->byte_size = 0x321;
  // Filled with zeros, so any header written for the S-record file would show in the comparison.
  uint8_t buffer[12] = {};
  tav_update_compression_header(text.get(), buffer, s);
  EXPECT_EQ(bytes(buffer, buffer + sizeof buffer), bytes(sizeof buffer, 0));
}
