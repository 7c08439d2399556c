/*
 * Measures texts before copying them, so that a join needs one allocation and an append returns
 * where the next may start.
 */
#include "support/strings.h"

#include <cstring>

#include "support/checked_alloc.h"

char* strjoin_new(std::initializer_list<std::string_view> texts) {
  size_t total = 0;
  for (std::string_view text : texts) total += text.size();
  char* joined = static_cast<char*>(checked_malloc(total + 1));
  char* end = joined;
  for (std::string_view text : texts) {
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(end, text.data(), text.size());
    end += text.size();
  }
  *end = '\0';
  return joined;
}

char* copy_string_to_end(char* destination, const char* text) {
  size_t length = std::strlen(text);
  std::memcpy(destination, text, length + 1);
  return destination + length;
}
