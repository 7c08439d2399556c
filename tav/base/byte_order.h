// Fixed-width loads and stores in either byte order, independent of the
// host. Buffers need no alignment; signed loads sign-extend to 64 bits.
#pragma once

#include <cstdint>

namespace byte_order_detail {

// The first byte ends up highest: for N = 2 the bytes 12 34 give (0x12 << 8) | 0x34 = 0x1234. Bits
// above the N bytes stay zero.
template <int N>
constexpr uint64_t load_be(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (int i = 0; i < N; ++i) v = (v << 8) | b[i];
  return v;
}

// Walks from the last byte down so that the first one lands lowest: 12 34 gives 0x3412.
template <int N>
constexpr uint64_t load_le(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (int i = N - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// Fills from the last byte back, because `v` gives up its low byte first. Higher bits that do not
// fit are dropped silently: 0x12345 with N = 2 is stored as 23 45.
template <int N>
constexpr void store_be(uint64_t v, void* p) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = N - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
}

template <int N>
constexpr void store_le(uint64_t v, void* p) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < N; ++i, v >>= 8) b[i] = static_cast<uint8_t>(v);
}

// Shifts the value's top bit up to bit 63, then back arithmetically so that it fills the upper
// bits: for N = 2 the shift is 48 and 0xfffe becomes -2. Anything above the N bytes is lost on the
// way.
template <int N>
constexpr int64_t sign_extend(uint64_t v) {
  constexpr int shift = 64 - 8 * N;
  return static_cast<int64_t>(v << shift) >> shift;
}

}  // namespace byte_order_detail

// These share the signature of the unsigned reader slots in `target_vector`; narrow values come
// back zero-extended.
inline uint64_t tav_load_be16(const void* p) { return byte_order_detail::load_be<2>(p); }
inline uint64_t tav_load_le16(const void* p) { return byte_order_detail::load_le<2>(p); }
inline uint64_t tav_load_be32(const void* p) { return byte_order_detail::load_be<4>(p); }
inline uint64_t tav_load_le32(const void* p) { return byte_order_detail::load_le<4>(p); }
inline uint64_t tav_load_be64(const void* p) { return byte_order_detail::load_be<8>(p); }
inline uint64_t tav_load_le64(const void* p) { return byte_order_detail::load_le<8>(p); }

inline int64_t tav_load_signed_be16(const void* p) {
  return byte_order_detail::sign_extend<2>(tav_load_be16(p));
}
inline int64_t tav_load_signed_le16(const void* p) {
  return byte_order_detail::sign_extend<2>(tav_load_le16(p));
}
inline int64_t tav_load_signed_be32(const void* p) {
  return byte_order_detail::sign_extend<4>(tav_load_be32(p));
}
inline int64_t tav_load_signed_le32(const void* p) {
  return byte_order_detail::sign_extend<4>(tav_load_le32(p));
}
// All 64 bits are already present, so a cast is enough.
inline int64_t tav_load_signed_be64(const void* p) {
  return static_cast<int64_t>(tav_load_be64(p));
}
inline int64_t tav_load_signed_le64(const void* p) {
  return static_cast<int64_t>(tav_load_le64(p));
}

// Negative values survive the trip through uint64_t: -2 is stored here as ff fe, which the signed
// load turns back into -2.
inline void tav_store_be16(uint64_t v, void* p) { byte_order_detail::store_be<2>(v, p); }
inline void tav_store_le16(uint64_t v, void* p) { byte_order_detail::store_le<2>(v, p); }
// Writes exactly three bytes, leaving the fourth untouched.
inline void tav_store_be24(uint64_t v, void* p) { byte_order_detail::store_be<3>(v, p); }
inline void tav_store_le24(uint64_t v, void* p) { byte_order_detail::store_le<3>(v, p); }
inline void tav_store_be32(uint64_t v, void* p) { byte_order_detail::store_be<4>(v, p); }
inline void tav_store_le32(uint64_t v, void* p) { byte_order_detail::store_le<4>(v, p); }
inline void tav_store_be64(uint64_t v, void* p) { byte_order_detail::store_be<8>(v, p); }
inline void tav_store_le64(uint64_t v, void* p) { byte_order_detail::store_le<8>(v, p); }
