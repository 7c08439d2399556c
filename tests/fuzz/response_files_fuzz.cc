// Response-file expansion: the input is the file "args.rsp" in the scratch
// directory, named by the one argument "@args.rsp"; its words may name
// further files, the same one among them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/response_files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (fuzz::names_system_files(text)) return -1;
  fuzz::write_scratch_file("args.rsp", text);
  fuzz::run_input([] {
    char program[] = "zek";
    char argument[] = "@args.rsp";
    char* given[] = {program, argument, nullptr};
    int argc = 2;
    char** argv = given;
    argv_expand_response_files(&argc, &argv);
    if (argv != given) argv_release(argv);
  });
  return 0;
}
