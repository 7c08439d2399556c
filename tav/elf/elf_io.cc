#include "tav/elf/elf_io.h"

#include <cstdint>

#include "tav/tavio.h"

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
