// The growable text that the old-style, D and Ada demanglers build their
// results in. It allocates through the fail-fast allocator and never grows
// past the output bound: an append beyond it marks the text too long and
// the request fails.
#pragma once

#include <cstddef>
#include <string_view>

class demangle_text {
 public:
  demangle_text() = default;
  ~demangle_text();
  demangle_text(demangle_text&& other) noexcept;
  demangle_text& operator=(demangle_text&& other) noexcept;
  demangle_text(const demangle_text&) = delete;
  demangle_text& operator=(const demangle_text&) = delete;

  size_t size() const { return static_cast<size_t>(end_ - start_); }
  bool empty() const { return start_ == end_; }
  bool too_long() const { return too_long_; }
  std::string_view view() const { return {start_, size()}; }
  char back() const { return empty() ? '\0' : end_[-1]; }

  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }
  void prepend(std::string_view text);
  // Cuts the text back to `length` bytes.
  void truncate(size_t length);
  void clear();
  void copy_from(const demangle_text& other);
  // The text, NUL-terminated, for the caller to free; null when empty
  // handed out or too long.
  char* release();

 private:
  bool reserve(size_t more);

  char* start_ = nullptr;
  char* end_ = nullptr;
  char* limit_ = nullptr;
  bool too_long_ = false;
};
