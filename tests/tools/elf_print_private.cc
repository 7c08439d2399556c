// Prints what the ELF layer shows of a file's own data: its program
// headers, its dynamic section and its versions; with --vector, what the
// file's target prints of it (a MIPS file's flags follow the ELF part).
//
// elf_print_private [--vector] FILE
// Exit status 1, with the library's error on standard error, on failure.
#include <cstdio>
#include <cstring>

#include "tav/elf/elf_private.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

int main(int argc, char** argv) {
  const bool through_vector = argc == 3 && std::strcmp(argv[1], "--vector") == 0;
  if (argc != 2 && !through_vector) {
    std::fprintf(stderr, "usage: elf_print_private [--vector] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  tav_file* file = tav_open_for_reading(path, nullptr);
  const bool ok = file != nullptr && tav_probe_format(file, tav_kind_object) &&
                  (through_vector ? file->target->print_file_private(file, stdout)
                                  : _tav_elf_print_private(file, stdout));
  if (!ok) {
    std::fflush(stdout);
    std::fprintf(stderr, "elf_print_private: %s: %s\n", path, tav_error_text(tav_last_error()));
    return 1;
  }
  tav_file_close(file);
  return 0;
}
