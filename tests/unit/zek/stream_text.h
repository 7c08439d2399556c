// What a printer writes to a stream, for comparing in tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

template <typename Printer>
std::string text_printed_by(Printer print) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  print(stream);
  std::fclose(stream);
  std::string printed(text, size);
  std::free(text);
  return printed;
}
