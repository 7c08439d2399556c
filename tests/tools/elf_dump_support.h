// What the dump programs of the tests share: opening the ELF file they read
// and printing text as JSON.
#pragma once

#include <cstdio>

#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

// The file at `path` recognised as `kind`, of `target` when one is named;
// none, with the reason on standard error, when it is not an ELF file.
inline tav_file* open_elf_input(const char* program, const char* path, const char* target,
                                tav_file_kind kind) {
  tav_file* file = tav_open_for_reading(path, target);
  if (file == nullptr || !tav_probe_format(file, kind)) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path, tav_error_text(tav_last_error()));
    return nullptr;
  }
  if (file->target->family != tav_flavour_elf) {
    std::fprintf(stderr, "%s: %s: recognised as %s\n", program, path, file->target->target_name);
    return nullptr;
  }
  return file;
}

// A JSON string, or null for none.
inline void print_json_text(const char* text) {
  if (text == nullptr) {
    std::printf("null");
    return;
  }
  std::putchar('"');
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\')
      std::printf("\\%c", c);
    else if (c < 0x20 || c >= 0x7f)
      std::printf("\\u%04x", c);
    else
      std::putchar(c);
  }
  std::putchar('"');
}
