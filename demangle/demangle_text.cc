/*
 * Keeps one heap buffer that grows on demand, with pointers to its start, the end of its text and
 * the end of its capacity. Appending and prepending first go through reserve, which enforces the
 * output bound and makes room, so they can then write without further checks. Once the bound is
 * passed, a flag makes later additions do nothing until the text is cleared or replaced, and
 * callers can test once at the end. Release hands the buffer to the caller and leaves the object
 * empty for reuse.
 */
#include "demangle/demangle_text.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "demangle/demangle_limits.h"
#include "support/checked_alloc.h"

demangle_text::~demangle_text() { std::free(start_); }

demangle_text::demangle_text(demangle_text&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      limit_(std::exchange(other.limit_, nullptr)),
      too_long_(std::exchange(other.too_long_, false)) {}

demangle_text& demangle_text::operator=(demangle_text&& other) noexcept {
  if (this != &other) {
    std::free(start_);
    start_ = std::exchange(other.start_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
    limit_ = std::exchange(other.limit_, nullptr);
    too_long_ = std::exchange(other.too_long_, false);
  }
  return *this;
}

bool demangle_text::reserve(size_t more) {
  if (too_long_) return false;
  size_t used = size();
  if (more > demangle_max_output - used || used + more > demangle_max_output) {
    too_long_ = true;
    return false;
  }
  if (start_ == nullptr) {
    size_t first = more > 32 ? more : 32;
    start_ = static_cast<char*>(checked_malloc(first));
    end_ = start_;
    limit_ = start_ + first;
  } else if (static_cast<size_t>(limit_ - end_) < more) {
    // Doubling the needed size keeps repeated appends cheap: 30 bytes used and 5 more in a 32-byte
    // buffer give 70. The end pointers are rebuilt because the block may have moved.
    size_t grown = (used + more) * 2;
    start_ = static_cast<char*>(checked_realloc(start_, grown));
    end_ = start_ + used;
    limit_ = start_ + grown;
  }
  return true;
}

void demangle_text::append(std::string_view text) {
  if (text.empty() || !reserve(text.size())) return;
  std::memcpy(end_, text.data(), text.size());
  end_ += text.size();
}

void demangle_text::prepend(std::string_view text) {
  if (text.empty() || !reserve(text.size())) return;
  // The regions overlap, so the old text needs memmove. `text` must not view this same buffer,
  // which has been shifted or reallocated by the time it is copied.
  std::memmove(start_ + text.size(), start_, size());
  std::memcpy(start_, text.data(), text.size());
  end_ += text.size();
}

void demangle_text::truncate(size_t length) {
  if (length < size()) end_ = start_ + length;
}

void demangle_text::clear() {
  std::free(start_);
  start_ = end_ = limit_ = nullptr;
  too_long_ = false;
}

// Clearing comes first, so `other` must be a different object. The flag is copied last so that a
// cut-off source still fails on release.
void demangle_text::copy_from(const demangle_text& other) {
  clear();
  append(other.view());
  too_long_ = other.too_long_;
}

char* demangle_text::release() {
  // The terminator counts against the bound, so a text of exactly the maximum length yields null.
  // An empty text yields an allocated empty string.
  if (too_long_ || !reserve(1)) {
    clear();
    return nullptr;
  }
  *end_ = '\0';
  char* text = start_;
  start_ = end_ = limit_ = nullptr;
  return text;
}
