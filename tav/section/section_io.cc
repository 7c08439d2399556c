/*
 * Moves section contents straight between a caller's buffer and the file, at the section's
 * `file_offset` plus the caller's offset. A read is first bounded by the section's size and,
 * inside a container that is not thin, by the member's size; a write is bounded only by the
 * largest file position. Both rely on the file's current position, so the seek must come directly
 * before the transfer. A short transfer counts as failure.
 */
#include "tav/section/section_io.h"

#include <cstdint>

#include "tav/base/byte_order.h"
#include "tav/io/tavio.h"

namespace {

// Seeks to `offset` within the section's file data; false when that lies
// beyond any position a file can have.
bool seek_in_section(tav_file* file, const tav_sect* sect, uint64_t offset) {
  uint64_t position;
  // The sum is unsigned and could wrap to a small, plausible position; above INT64_MAX the cast
  // below would turn it negative.
  if (__builtin_add_overflow(sect->file_offset, offset, &position) ||
      position > static_cast<uint64_t>(INT64_MAX)) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  return tav_file_seek(file, static_cast<int64_t>(position), 0) == 0;
}

bool invalid_operation() {
  tav_set_error(tav_err_not_supported);
  return false;
}

}  // namespace

bool tav_write_be32(tav_file* file, uint32_t value) {
  uint8_t bytes[4];
  tav_store_be32(value, bytes);
  return tav_file_write(bytes, 4, file) == 4;
}

bool _tav_generic_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer,
                                     uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  if (sect->zip_state != 0) {
    _tav_report_error(tav_tr("%pB: unable to get decompressed section %pA"), file, sect);
    return invalid_operation();
  }
  // With `byte_size` 0x80 and `orig_size` 0x100 in a readable file, 0x20 bytes at 0xe0 end at
  // 0x100 and pass, while at 0xf0 they end at 0x110 and fail.
  uint64_t limit =
      file->access == tav_access_write || sect->orig_size == 0 ? sect->byte_size : sect->orig_size;
  uint64_t end;
  if (__builtin_add_overflow(offset, count, &end) || end > limit) return invalid_operation();
  // Members of an ordinary archive lie back to back, so a section running past its member would
  // yield a neighbour's bytes.
  if (file->container != nullptr && !file->container->thin) {
    uint64_t member_end;
    if (__builtin_add_overflow(sect->file_offset, end, &member_end) ||
        member_end > tav_file_content_size(file))
      return invalid_operation();
  }
  if (!seek_in_section(file, sect, offset)) return false;
  return tav_file_read(buffer, count, file) == static_cast<int64_t>(count);
}

bool _tav_generic_write_section_bytes(tav_file* file, tav_sect* sect, const void* data,
                                      uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  if (!seek_in_section(file, sect, offset)) return false;
  return tav_file_write(data, count, file) == static_cast<int64_t>(count);
}

// There is no return statement, so the error call must not come back.
bool _tav_generic_get_section_contents_in_window(tav_file*, tav_sect*, void*, uint64_t, uint64_t) {
  _tav_fatal_internal_error("tav/libtav", 984, "_tav_generic_get_section_contents_in_window");
}
