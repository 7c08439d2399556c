/*
 * Moves exact byte counts between memory and a file at 64-bit positions; a short read or write
 * counts as failure. Positions are checked before they become the signed offset that the seek
 * takes. The block readers first compare the wanted range with the file's size, then lend bytes
 * the file already exposes or copy them to the heap.
 */
#include "tav/elf/elf_io.h"

#include <cstdint>

#include "tav/io/tavio.h"

bool elf_read_at(tav_file* file, uint64_t position, void* buffer, uint64_t count) {
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    tav_set_error(tav_err_truncated);
    return false;
  }
  if (tav_file_seek(file, static_cast<int64_t>(position), 0) != 0) return false;
  return elf_read_here(file, buffer, count);
}

bool elf_read_here(tav_file* file, void* buffer, uint64_t count) {
  int64_t got = tav_file_read(buffer, count, file);
  return got >= 0 && static_cast<uint64_t>(got) == count;
}

bool elf_seek_to(tav_file* file, uint64_t position) {
  return position <= static_cast<uint64_t>(INT64_MAX) &&
         tav_file_seek(file, static_cast<int64_t>(position), 0) == 0;
}

bool elf_write_here(tav_file* file, const void* bytes, uint64_t count) {
  int64_t put = tav_file_write(bytes, count, file);
  return put >= 0 && static_cast<uint64_t>(put) == count;
}

bool elf_write_at(tav_file* file, uint64_t position, const void* bytes, uint64_t count) {
  return elf_seek_to(file, position) && elf_write_here(file, bytes, count);
}

bool elf_range_in_file(tav_file* file, uint64_t position, uint64_t count) {
  const uint64_t size = tav_file_content_size(file);
  // Testing count first keeps size - count from wrapping: with size 100 and count 40, position 60
  // passes and 61 fails.
  if (count <= size && position <= size - count) return true;
  tav_set_error(tav_err_truncated);
  return false;
}

tav_heap_ptr<uint8_t> elf_read_block(tav_file* file, uint64_t position, uint64_t count) {
  if (!elf_range_in_file(file, position, count)) return nullptr;
  // An empty range still gets one byte, so a null result can only mean failure.
  tav_heap_ptr<uint8_t> block(static_cast<uint8_t*>(tav_checked_malloc(count == 0 ? 1 : count)));
  if (block == nullptr || !elf_read_at(file, position, block.get(), count)) return nullptr;
  return block;
}

const uint8_t* elf_block_bytes(tav_file* file, uint64_t position, uint64_t count,
                               tav_heap_ptr<uint8_t>* keep) {
  if (!elf_range_in_file(file, position, count)) return nullptr;
  // A view leaves keep untouched; otherwise keep owns the bytes and must outlive the returned
  // pointer.
  if (const uint8_t* view = tav_file_view(file, position, count)) return view;
  *keep = elf_read_block(file, position, count);
  return keep->get();
}
