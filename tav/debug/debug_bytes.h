// Bounded reading of debugging-section bytes. Every read takes a cursor and
// the end of the area it may not pass; a field that does not fit reads as
// 0 and moves the cursor to the end, so a reader of malformed data runs out
// of bytes instead of running past them.
#pragma once

#include <cstdint>
#include <cstring>

#include "tav/base/bit_fields.h"
#include "tav/base/tav.h"
#include "tav/base/targets.h"

inline uint64_t bytes_left(const uint8_t* p, const uint8_t* end) {
  return p < end ? static_cast<uint64_t>(end - p) : 0;
}

// `n` (1, 2, 4 or 8) bytes in the file's data byte order.
inline uint64_t dbg_read_u(const tav_file* file, const uint8_t*& p, const uint8_t* end,
                           uint32_t n) {
  if (bytes_left(p, end) < n) {
    p = end;
    return 0;
  }
  const target_vector* t = file->target;
  uint64_t v = 0;
  switch (n) {
    case 1: v = *p; break;
    case 2: v = t->data_read_u16(p); break;
    case 4: v = t->data_read_u32(p); break;
    default: v = t->data_read_u64(p); break;
  }
  p += n;
  return v;
}

inline uint8_t dbg_read_u8(const tav_file* file, const uint8_t*& p, const uint8_t* end) {
  return static_cast<uint8_t>(dbg_read_u(file, p, end, 1));
}
inline uint16_t dbg_read_u16(const tav_file* file, const uint8_t*& p, const uint8_t* end) {
  return static_cast<uint16_t>(dbg_read_u(file, p, end, 2));
}
inline uint32_t dbg_read_u32(const tav_file* file, const uint8_t*& p, const uint8_t* end) {
  return static_cast<uint32_t>(dbg_read_u(file, p, end, 4));
}
inline uint64_t dbg_read_u64(const tav_file* file, const uint8_t*& p, const uint8_t* end) {
  return dbg_read_u(file, p, end, 8);
}

inline uint64_t dbg_read_uleb(tav_file* file, const uint8_t*& p, const uint8_t* end) {
  if (p >= end) return 0;
  uint32_t taken = 0;
  const uint64_t v = _tav_read_leb128_bounded(file, p, &taken, false, end);
  p += taken;
  return v;
}

inline int64_t dbg_read_sleb(tav_file* file, const uint8_t*& p, const uint8_t* end) {
  if (p >= end) return 0;
  uint32_t taken = 0;
  const uint64_t v = _tav_read_leb128_bounded(file, p, &taken, true, end);
  p += taken;
  return static_cast<int64_t>(v);
}

// Skips `n` bytes, at most up to the end.
inline void dbg_skip(const uint8_t*& p, const uint8_t* end, uint64_t n) {
  p = bytes_left(p, end) < n ? end : p + n;
}

// The NUL-terminated text at p, NULL when no NUL comes before the end; the
// cursor moves past the NUL, or to the end.
inline const char* dbg_read_string(const uint8_t*& p, const uint8_t* end) {
  const uint64_t room = bytes_left(p, end);
  const void* nul = room != 0 ? std::memchr(p, 0, room) : nullptr;
  if (nul == nullptr) {
    p = end;
    return nullptr;
  }
  const char* s = reinterpret_cast<const char*>(p);
  p = static_cast<const uint8_t*>(nul) + 1;
  return s;
}
