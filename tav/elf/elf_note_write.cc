// Notes appended to the growing buffer of a core-file writer.
#include <climits>
#include <cstring>

#include "tav/elf/elf_notes.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
constexpr uint64_t padded4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

}  // namespace

char* tav_elf_append_note(tav_file* file, char* buffer, int* size, const char* name, int type,
                          const void* desc, int desc_size) {
  if (*size < 0 || desc_size < 0) {
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  const uint64_t name_size = name != nullptr ? std::strlen(name) + 1 : 0;
  const uint64_t start = static_cast<uint64_t>(*size);
  // Summed in 64 bits so that it can't wrap before the INT_MAX test. With a 5-byte name and a
  // 10-byte descriptor a note takes 12 + 8 + 12 = 32 bytes.
  const uint64_t grown =
      start + 12 + padded4(name_size) + padded4(static_cast<uint64_t>(desc_size));
  // The used size is an int for the callers.
  if (grown > INT_MAX) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  auto* bytes = static_cast<char*>(tav_checked_realloc(buffer, grown));
  if (bytes == nullptr) return nullptr;
  // Clears the padding after name and descriptor too, so no stale heap bytes reach the core file.
  std::memset(bytes + start, 0, grown - start);

  char* note = bytes + start;
  const target_vector* target = file->target;
  target->hdr_write_32(name_size, note);
  // The header records the unpadded sizes; a reader has to do the rounding itself.
  target->hdr_write_32(static_cast<uint64_t>(desc_size), note + 4);
  target->hdr_write_32(static_cast<uint32_t>(type), note + 8);
  char* at = note + 12;
  if (name_size != 0) {
    std::memcpy(at, name, name_size);
    at += padded4(name_size);
  }
  if (desc_size != 0) std::memcpy(at, desc, static_cast<size_t>(desc_size));
  *size = static_cast<int>(grown);
  return bytes;
}
