// Whether this build checks memory with AddressSanitizer: allocators that
// carve blocks from large regions of their own then give each block a
// malloc of its own instead, so that its bounds and its lifetime are checked.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer_on = true;
#elif defined(__has_feature)
inline constexpr bool address_sanitizer_on = __has_feature(address_sanitizer);
#else
inline constexpr bool address_sanitizer_on = false;
#endif
