// The library's messages, each printed in full, while a capture lives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tav/base/tav.h"

// Messages sent to the library's error handler while one lives, formatted.
class captured_messages {
 public:
  // The message list is static and shared, so captures must not nest: an inner one would empty the
  // outer one's list.
  captured_messages() : previous_(tav_install_error_handler(record)) { lines().clear(); }
  ~captured_messages() { tav_install_error_handler(previous_); }
  captured_messages(const captured_messages&) = delete;
  captured_messages& operator=(const captured_messages&) = delete;

  const std::vector<std::string>& all() const { return lines(); }
  void clear() { lines().clear(); }
  // A count other than one gives a text such as "<2 messages>", so a failed comparison shows the
  // count.
  std::string only() const {
    return lines().size() == 1 ? lines()[0] : "<" + std::to_string(lines().size()) + " messages>";
  }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> seen;
    return seen;
  }
  static void record(const char* format, va_list args) {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    _tav_doprnt(stream, format, args);
    // Closing the stream brings `text` and `length` to their final values, so it must come before
    // they are read.
    std::fclose(stream);
    lines().emplace_back(text, length);
    std::free(text);
  }

  tav_error_handler_fn previous_;
};

