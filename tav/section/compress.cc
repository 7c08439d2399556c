/*
 * Moves section contents between plain and zlib-compressed form. On input,
 * tav_init_section_decompress_status recognises a header and switches the section to inflate on
 * read, and tav_get_full_section_contents then picks a reader by zip_state. For compressing, both
 * entry points end in tav_compress_section_contents, which deflates plain data or reworks data
 * already compressed and leaves the result in mem_contents. The code changes byte_size, orig_size
 * and zip_state for a moment around calls that look at them, so the order of those assignments
 * matters.
 */
#include "tav/section/compress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/char_class.h"
#include "tav/base/byte_order.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr char zlib_magic[4] = {'Z', 'L', 'I', 'B'};
constexpr uint32_t largest_header_size = elf64_compression_header_size;

bool has_zlib_magic(const uint8_t* bytes) {
  return std::memcmp(bytes, zlib_magic, sizeof zlib_magic) == 0;
}

// Bytes in front of the zlib data: the ELF header, or the magic header.
uint32_t framing_size(uint32_t elf_header_size) {
  return elf_header_size != 0 ? elf_header_size : zlib_magic_header_size;
}

// The header stores the alignment itself and the section its power of two, so power 3 matches 8.
// The bound on the power comes first because shifting a 64-bit value by 64 or more is undefined.
bool alignment_matches(uint64_t ch_addralign, uint32_t align_power) {
  return align_power < 64 && ch_addralign == uint64_t{1} << align_power;
}

// Runs `body` with the section seen as plain, stored data.
template <typename F>
auto with_state_plain(tav_sect* sect, F body) {
  const uint32_t saved = sect->zip_state;
  sect->zip_state = zip_plain;
  auto result = body();
  sect->zip_state = saved;
  return result;
}

// Reads the packed bytes into a scratch buffer and inflates them into *buffer or a new block.
// *buffer is stored only on success; on failure a block allocated here is freed, while a caller's
// own buffer stays with the caller, perhaps partly filled.
bool read_compressed(tav_file* file, tav_sect* sect, uint64_t size, uint8_t** buffer) {
  const uint64_t packed = sect->packed_size;
  auto* stored = static_cast<uint8_t*>(tav_checked_malloc(packed));
  if (stored == nullptr) return false;

  const uint64_t saved_size = sect->byte_size;
  const uint64_t saved_orig = sect->orig_size;
  // tav_read_section_bytes checks its range against orig_size or byte_size, and both describe the
  // inflated data here. With 112 packed and 90 inflated bytes the read would be refused, so the
  // section poses as a plain one of the packed size until the read is done.
  sect->zip_state = zip_plain;
  sect->orig_size = 0;
  sect->byte_size = packed;
  bool ok = tav_read_section_bytes(file, sect, stored, 0, packed);
  sect->byte_size = saved_size;
  sect->orig_size = saved_orig;
  // The fields go back whether or not the read worked, and before the header size is asked for
  // below.
  sect->zip_state = zip_inflate_on_read;

  if (ok) {
    uint8_t* out = *buffer;
    const bool allocated = out == nullptr;
    if (allocated) out = static_cast<uint8_t*>(tav_checked_malloc(size));
    if (out == nullptr) {
      ok = false;
    } else {
      const uint32_t skip = framing_size(tav_compression_header_size(file, sect));
      // The length test has to come first: the sizes are unsigned, so packed - skip would wrap to
      // a huge count for a section shorter than its header.
      if (packed < skip || !tav_inflate_contents(stored + skip, packed - skip, out, size)) {
        tav_set_error(tav_err_bad_input_value);
        if (allocated) std::free(out);
        ok = false;
      } else {
        *buffer = out;
      }
    }
  }
  std::free(stored);
  return ok;
}

bool copy_from_memory(tav_sect* sect, uint64_t size, uint8_t** buffer) {
  if (sect->mem_contents == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  uint8_t* out = *buffer;
  if (out == nullptr) out = static_cast<uint8_t*>(tav_checked_malloc(size));
  if (out == nullptr) return false;
  // A caller may pass mem_contents itself as the buffer; copying it onto itself is then skipped.
  if (out != sect->mem_contents) {
    // `mem_contents` holds `byte_size` bytes; anything asked beyond reads as zeros.
    const uint64_t held = std::min(size, sect->byte_size);
    std::memcpy(out, sect->mem_contents, held);
    std::memset(out + held, 0, size - held);
  }
  *buffer = out;
  return true;
}

bool read_plain(tav_file* file, tav_sect* sect, uint64_t size, uint8_t** buffer) {
  uint8_t* out = *buffer;
  const bool allocated = out == nullptr;
  if (allocated) {
    out = static_cast<uint8_t*>(tav_checked_malloc(size));
    if (out == nullptr) {
      // The section and its size are reported just for a lack of memory; other allocation errors
      // stay with the error code.
      if (tav_last_error() == tav_err_out_of_memory)
        _tav_report_error(tav_tr("error: %pB(%pA) is too large (%#I64x bytes)"), file, sect, size);
      return false;
    }
  }
  if (!tav_read_section_bytes(file, sect, out, 0, size)) {
    if (allocated) std::free(out);
    return false;
  }
  *buffer = out;
  return true;
}

// Contents already compressed: inflate them when that is smaller than the
// output framing, else put the output header in front of the same zlib data.
uint8_t* reframe_compressed(tav_file* file, tav_sect* sect, const uint8_t* contents,
                            uint64_t size, int old_header, uint64_t inflated_size,
                            uint32_t out_header, uint64_t* result) {
  // The old header size is 0 for the magic form, which framing_size turns into 12. The caller has
  // already stopped on -1, so the cast sees no negative value.
  const uint32_t old_framing = framing_size(static_cast<uint32_t>(old_header));
  if (size < old_framing) {
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  const uint64_t zlib_size = size - old_framing;
  const uint32_t new_framing = framing_size(out_header);

  // A tie keeps the compressed form. With 30 bytes of zlib data and a 24-byte output header,
  // contents of 50 bytes are stored inflated because 50 is below 54.
  if (inflated_size < new_framing + zlib_size) {
    auto* inflated = static_cast<uint8_t*>(tav_file_alloc(file, inflated_size));
    if (inflated == nullptr) return nullptr;
    if (!tav_inflate_contents(contents + old_framing, zlib_size, inflated, inflated_size)) {
      tav_set_error(tav_err_bad_input_value);
      // The failed output block goes back to the file's arena; the input buffer is left for
      // tav_compress_section_contents to free.
      tav_file_release_to(file, inflated);
      return nullptr;
    }
    sect->byte_size = inflated_size;
    sect->zip_state = zip_in_memory;
    *result = inflated_size;
    return inflated;
  }

  auto* framed = static_cast<uint8_t*>(tav_file_alloc(file, new_framing + zlib_size));
  if (framed == nullptr) return nullptr;
  std::memcpy(framed + new_framing, contents + old_framing, zlib_size);
  // The header writer takes the inflated size from byte_size, so that value must stand there
  // during the call. The stored size replaces it right after.
  sect->byte_size = inflated_size;
  tav_update_compression_header(file, framed, sect);
  sect->byte_size = new_framing + zlib_size;
  sect->zip_state = zip_in_memory;
  *result = size;
  return framed;
}

// Plain contents: deflate them when that saves room. Returns the buffer to
// keep: the compressed one, or `contents` itself when compression does not pay.
uint8_t* deflate_plain(tav_file* file, tav_sect* sect, uint8_t* contents, uint64_t size,
                       uint32_t out_header) {
  const uint32_t framing = framing_size(out_header);
  // compressBound gives zlib's worst case for this input size, so compress has room even when the
  // data grows. The framing is reserved in front, and the header is filled in later, once the
  // result is known to pay.
  const uLong bound = compressBound(size);
  auto* packed = static_cast<uint8_t*>(tav_file_alloc(file, framing + uint64_t{bound}));
  if (packed == nullptr) return nullptr;
  uLongf packed_size = bound;
  if (compress(packed + framing, &packed_size, contents, size) != Z_OK) {
    tav_file_release_to(file, packed);
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  // The header counts against the saving. For 1000 plain bytes and a 24-byte header, 976 packed
  // bytes make exactly 1000 and the plain buffer is kept; 975 would be taken.
  if (framing + uint64_t{packed_size} >= size) {
    tav_file_release_to(file, packed);
    sect->zip_state = zip_plain;
    return contents;
  }
  sect->byte_size = size;
  tav_update_compression_header(file, packed, sect);
  sect->byte_size = framing + packed_size;
  sect->zip_state = zip_in_memory;
  return packed;
}

}  // namespace

bool tav_inflate_contents(const uint8_t* data, uint64_t data_size, uint8_t* out,
                          uint64_t out_size) {
  // The zlib stream counts its input and output in unsigned int, so larger sizes are refused
  // before the casts could cut them.
  if (data_size > UINT_MAX || out_size > UINT_MAX) return false;
  z_stream strm{};
  strm.next_in = const_cast<Bytef*>(data);
  strm.avail_in = static_cast<uInt>(data_size);
  strm.next_out = out;
  strm.avail_out = static_cast<uInt>(out_size);
  int status = inflateInit(&strm);
  if (status != Z_OK) return false;
  // Streams may follow one another: after the end of each, start afresh.
  while (strm.avail_in > 0 && strm.avail_out > 0 && status == Z_OK) {
    status = inflate(&strm, Z_FINISH);
    // Z_FINISH asks for a whole stream in one call. Anything but Z_STREAM_END means damaged data,
    // missing input or too little room, and the status left behind makes the result false.
    if (status != Z_STREAM_END) break;
    status = inflateReset(&strm);
  }
  const int end_status = inflateEnd(&strm);
  // A Z_OK status means the last stream ended and was reset. Full output is needed too: data
  // inflating to 90 bytes for an out_size of 100 fails.
  return status == Z_OK && end_status == Z_OK && strm.avail_out == 0;
}

// *inflated_size is written only when the header is valid, and
// tav_is_section_compressed_with_header relies on that to keep its preset value. A header size
// other than 12 or 24 is rejected.
bool _tav_parse_elf_compression_header(tav_file* file, const uint8_t* bytes, uint32_t header_size,
                                       const tav_sect* sect, uint64_t* inflated_size) {
  const target_vector* t = file->target;
  const uint64_t ch_type = t->data_read_u32(bytes);
  uint64_t ch_size = 0;
  uint64_t ch_addralign = 0;
  if (header_size == elf32_compression_header_size) {
    ch_size = t->data_read_u32(bytes + 4);
    ch_addralign = t->data_read_u32(bytes + 8);
  } else if (header_size == elf64_compression_header_size) {
    // In the 64-bit form a reserved word follows the type, so the size starts at byte 8 and not at
    // byte 4.
    ch_size = t->data_read_u64(bytes + 8);
    ch_addralign = t->data_read_u64(bytes + 16);
  } else {
    return false;
  }
  if (ch_type != elf_compress_zlib || !alignment_matches(ch_addralign, sect->sect_align_power))
    return false;
  *inflated_size = ch_size;
  return true;
}

void _tav_store_elf_compression_header(tav_file* file, uint8_t* bytes, uint32_t header_size,
                                       const tav_sect* sect) {
  const target_vector* t = file->target;
  const uint64_t align = sect->sect_align_power < 64 ? uint64_t{1} << sect->sect_align_power : 0;
  t->data_write_32(elf_compress_zlib, bytes);
  // Any size other than 12 is written in the 24-byte form, so the caller must provide that much
  // room.
  if (header_size == elf32_compression_header_size) {
    t->data_write_32(sect->byte_size, bytes + 4);
    t->data_write_32(align, bytes + 8);
  } else {
    t->data_write_32(0, bytes + 4);
    t->data_write_64(sect->byte_size, bytes + 8);
    t->data_write_64(align, bytes + 16);
  }
}

bool tav_read_elf_compression_header(tav_file* file, const uint8_t* bytes, tav_sect* sect,
                                     uint64_t* inflated_size) {
  const uint32_t header_size = tav_compression_header_size(file, sect);
  return header_size != 0 &&
         _tav_parse_elf_compression_header(file, bytes, header_size, sect, inflated_size);
}

void _tav_store_zlib_magic_header(uint8_t* bytes, uint64_t inflated_size) {
  std::memcpy(bytes, zlib_magic, sizeof zlib_magic);
  tav_store_be64(inflated_size, bytes + sizeof zlib_magic);
}

// True also covers a section that claims an ELF header but has a bad one; callers have to look for
// -1 in *header_size. A section shorter than its framing fails the read and counts as not
// compressed, and the error code set by that read remains.
bool tav_is_section_compressed_with_header(tav_file* file, tav_sect* sect, int* header_size,
                                           uint64_t* inflated_size) {
  return with_state_plain(sect, [&] {
    const uint32_t elf_header = tav_compression_header_size(file, sect);
    if (elf_header > largest_header_size)
      _tav_fatal_internal_error("tav/compress", 390, "tav_is_section_compressed_with_header");
    uint8_t bytes[largest_header_size];
    *header_size = static_cast<int>(elf_header);
    *inflated_size = sect->byte_size;
    if (!tav_read_section_bytes(file, sect, bytes, 0, framing_size(elf_header))) return false;
    if (elf_header != 0) {
      if (!_tav_parse_elf_compression_header(file, bytes, elf_header, sect, inflated_size))
        *header_size = -1;
      return true;
    }
    // A string table may well begin with the text "ZLIB".
    const bool text_after_magic = std::strcmp(sect->sect_name, ".debug_str") == 0 &&
                                  char_class::is_print(bytes[sizeof zlib_magic]);
    // The byte after the magic is the top byte of the big-endian size. For it to be printable, the
    // size would have to be at least 2^61, so in .debug_str it is taken as text.
    if (!has_zlib_magic(bytes) || text_after_magic) return false;
    *inflated_size = tav_load_be64(bytes + sizeof zlib_magic);
    return true;
  });
}

bool tav_section_is_zipped(tav_file* file, tav_sect* sect) {
  int header_size = 0;
  uint64_t inflated_size = 0;
  return tav_is_section_compressed_with_header(file, sect, &header_size, &inflated_size) &&
         header_size != -1 && inflated_size != 0;
}

bool tav_init_section_decompress_status(tav_file* file, tav_sect* sect) {
  const uint32_t elf_header = tav_compression_header_size(file, sect);
  if (elf_header > largest_header_size)
    _tav_fatal_internal_error("tav/compress", 486, "tav_init_section_decompress_status");
  uint8_t bytes[largest_header_size];
  // The read stands last in the condition, so it runs only for a section in its untouched state,
  // and it fills `bytes` for the checks below.
  if (file->access == tav_access_write || sect->orig_size != 0 || sect->mem_contents != nullptr ||
      sect->zip_state != zip_plain ||
      !tav_read_section_bytes(file, sect, bytes, 0, framing_size(elf_header))) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  uint64_t inflated_size = 0;
  if (elf_header != 0) {
    if (!_tav_parse_elf_compression_header(file, bytes, elf_header, sect, &inflated_size)) {
      tav_set_error(tav_err_format_mismatch);
      return false;
    }
  } else {
    if (!has_zlib_magic(bytes)) {
      tav_set_error(tav_err_format_mismatch);
      return false;
    }
    inflated_size = tav_load_be64(bytes + sizeof zlib_magic);
  }
  // The stored size must be saved before byte_size is overwritten. A section of 112 stored bytes
  // that inflates to 400 ends with packed_size 112 and byte_size 400, as read_compressed expects.
  sect->packed_size = sect->byte_size;
  sect->byte_size = inflated_size;
  sect->zip_state = zip_inflate_on_read;
  return true;
}

// For an empty section *buffer becomes null even if the caller supplied a buffer, so a caller that
// has to free its buffer needs another copy of the pointer.
bool tav_get_full_section_contents(tav_file* file, tav_sect* sect, uint8_t** buffer) {
  const uint64_t size = _tav_section_readable_size(file, sect);
  if (size == 0) {
    *buffer = nullptr;
    return true;
  }
  switch (sect->zip_state) {
    case zip_plain:
      return read_plain(file, sect, size, buffer);
    case zip_in_memory:
      return copy_from_memory(sect, size, buffer);
    case zip_inflate_on_read:
      return read_compressed(file, sect, size, buffer);
    default:
      _tav_fatal_internal_error("tav/compress", 333, "tav_get_full_section_contents");
  }
}

uint64_t tav_compress_section_contents(tav_file* file, tav_sect* sect, uint8_t* contents,
                                       uint64_t size) {
  // Without a section the call gives the header form that the file writes; the form the section
  // has now comes back in old_header.
  const uint32_t out_header = tav_compression_header_size(file, nullptr);
  int old_header = 0;
  uint64_t inflated_size = 0;
  uint64_t result = size;
  uint8_t* kept = nullptr;
  if (tav_is_section_compressed_with_header(file, sect, &old_header, &inflated_size)) {
    if (old_header < 0)
      _tav_fatal_internal_error("tav/compress", 102, "tav_compress_section_contents");
    kept = reframe_compressed(file, sect, contents, size, old_header, inflated_size, out_header,
                              &result);
  } else {
    kept = deflate_plain(file, sect, contents, size, out_header);
  }
  // The input buffer is freed on failure and whenever a new buffer replaced it. It survives only
  // when deflate_plain returned it, so mem_contents may point at a heap block or at arena memory.
  if (kept != contents) std::free(contents);
  if (kept == nullptr) return 0;
  sect->mem_contents = kept;
  return result;
}

bool tav_prepare_section_compression(tav_file* file, tav_sect* sect) {
  if (file->access != tav_access_read || sect->byte_size == 0 || sect->orig_size != 0 ||
      sect->mem_contents != nullptr || sect->zip_state != zip_plain) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // Starting from null makes the read allocate a heap block, which tav_compress_section_contents
  // needs because it may free it.
  uint8_t* contents = nullptr;
  if (!tav_get_full_section_contents(file, sect, &contents)) return false;
  return tav_compress_section_contents(file, sect, contents, sect->byte_size) != 0;
}

// A refusal by the checks leaves `contents` with the caller; past them the buffer is taken over
// even when compression fails.
bool tav_compress_output_section(tav_file* file, tav_sect* sect, uint8_t* contents) {
  if (file->access != tav_access_write || sect->byte_size == 0 || contents == nullptr ||
      sect->mem_contents != nullptr || sect->packed_size != 0 || sect->zip_state != zip_plain) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  return tav_compress_section_contents(file, sect, contents, sect->byte_size) != 0;
}

// The pointer is kept, not the bytes, so the buffer must stay alive and cover the section's
// readable size. Leaving the inflate state makes later whole reads copy from memory instead of
// going back to the file.
void tav_set_section_memory_contents(tav_sect* sect, uint8_t* buffer) {
  if (sect->zip_state == zip_inflate_on_read) sect->zip_state = zip_in_memory;
  sect->sect_flags |= sf_in_memory;
  sect->mem_contents = buffer;
}
