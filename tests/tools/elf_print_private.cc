// Prints what the ELF layer shows of a file's own data: its program
// headers, its dynamic section and its versions.
//
// elf_print_private FILE
// Exit status 1, with the library's error on standard error, on failure.
#include <cstdio>

#include "tav/elf/elf_private.h"
#include "tav/format.h"
#include "tav/opncls.h"
#include "tav/tav.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: elf_print_private FILE\n");
    return 2;
  }
  tav_file* file = tav_open_for_reading(argv[1], nullptr);
  if (file == nullptr || !tav_probe_format(file, tav_kind_object) ||
      !_tav_elf_print_private(file, stdout)) {
    std::fflush(stdout);
    std::fprintf(stderr, "elf_print_private: %s: %s\n", argv[1], tav_error_text(tav_last_error()));
    return 1;
  }
  tav_file_close(file);
  return 0;
}
