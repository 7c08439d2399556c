// The I/O operations of files kept in memory.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

memory_file* memory_of(tav_file* file) { return static_cast<memory_file*>(file->stream); }

constexpr uint64_t granule_mask = memory_file_granule - 1;
// The largest size whose rounding up cannot wrap past 2^64.
constexpr uint64_t largest_size = UINT64_MAX - granule_mask;

// Rounds up to a whole granule, which must be a power of two for the mask to work; with a granule
// of 64, say, 65 gives 128 and 0 stays 0.
constexpr uint64_t room_for(uint64_t size) { return (size + granule_mask) & ~granule_mask; }

// Grows the contents to `new_size`, the new bytes zero. On failure the old
// buffer stays as it was.
bool grow_to(memory_file* mem, uint64_t new_size) {
  if (new_size <= mem->size) return true;
  if (new_size > largest_size) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  // The capacity is not stored but worked out from size, so buffer must always hold room_for(size)
  // bytes. Growth within that room changes only size and relies on the spare bytes being zero
  // already.
  uint64_t old_room = room_for(mem->size);
  uint64_t new_room = room_for(new_size);
  if (new_room > old_room) {
    auto* buffer = static_cast<uint8_t*>(tav_checked_realloc(mem->buffer, new_room));
    if (buffer == nullptr) return false;
    std::memset(buffer + old_room, 0, new_room - old_room);
    mem->buffer = buffer;
  }
  mem->size = new_size;
  return true;
}

int64_t memory_read(tav_file* file, void* buffer, uint64_t count) {
  memory_file* mem = memory_of(file);
  uint64_t left = file->cur_pos < mem->size ? mem->size - file->cur_pos : 0;
  if (count > left) {
    tav_set_error(tav_err_truncated);
    count = left;
  }
  if (count != 0) std::memcpy(buffer, mem->buffer + file->cur_pos, count);
  return static_cast<int64_t>(count);
}

int64_t memory_write(tav_file* file, const void* buffer, uint64_t count) {
  memory_file* mem = memory_of(file);
  // The count has to fit the signed result, and the end of the write must not wrap past 2^64.
  if (count > INT64_MAX || count > UINT64_MAX - file->cur_pos) {
    tav_set_error(tav_err_out_of_memory);
    return 0;
  }
  // A write past the end leaves zeros in the gap: size 10, cur_pos 20 and 5 bytes give size 25
  // with bytes 10 to 19 zero.
  if (!grow_to(mem, file->cur_pos + count)) return 0;
  if (count != 0) std::memcpy(mem->buffer + file->cur_pos, buffer, count);
  return static_cast<int64_t>(count);
}

int64_t memory_tell(tav_file* file) { return static_cast<int64_t>(file->cur_pos); }

int memory_seek(tav_file* file, int64_t position, int whence) {
  memory_file* mem = memory_of(file);
  int64_t target = position;
  if (whence == 1 && __builtin_add_overflow(static_cast<int64_t>(file->cur_pos), position, &target)) {
    errno = EINVAL;
    return -1;
  }
  if (target < 0) {
    file->cur_pos = 0;
    errno = EINVAL;
    return -1;
  }
  auto wanted = static_cast<uint64_t>(target);
  if (wanted > mem->size) {
    // A file not open for writing stops at its end and fails; a writable one grows at once, even
    // if nothing is written afterwards.
    if ((file->access & tav_access_write) == 0) {
      file->cur_pos = mem->size;
      errno = EINVAL;
      tav_set_error(tav_err_truncated);
      return -1;
    }
    if (!grow_to(mem, wanted)) {
      errno = EINVAL;
      return -1;
    }
  }
  return 0;  // the caller moves `cur_pos`
}

int memory_close(tav_file* file) {
  if (memory_file* mem = memory_of(file)) {
    std::free(mem->buffer);
    std::free(mem);
  }
  // Cleared so that a second close finds nothing to free.
  file->stream = nullptr;
  return 0;
}

int memory_flush(tav_file*) { return 0; }

int memory_stat(tav_file* file, host_file_status* status) {
  *status = host_file_status{};
  // Only the size is filled in; the other fields stay zero.
  status->size = memory_of(file)->size;
  return 0;
}

void* memory_map(tav_file*, void*, uint64_t, int, int, int64_t, void**, uint64_t*) {
  return tav_map_failed;
}

}  // namespace

const file_ops memory_file_ops = {
    .read_fn = memory_read,
    .write_fn = memory_write,
    .tell_fn = memory_tell,
    .seek_fn = memory_seek,
    .close_fn = memory_close,
    .flush_fn = memory_flush,
    .stat_fn = memory_stat,
    .map_fn = memory_map,
};
