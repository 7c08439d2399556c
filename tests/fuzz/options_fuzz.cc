// Option parsing as `main` does it: the input is the response file
// "args.rsp", named by the one argument "@args.rsp", expanded and parsed
// once the emulation is chosen. Plugins are left out (loading one runs its
// code).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/response_files.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/link_state.h"
#include "zek/zekoptions.h"

namespace {

// Statements point into the arguments, and the option scan replaced some
// of their texts with texts of its own: they are kept, as in a link (and
// never destroyed, so the leak check at exit still sees them held).
std::vector<char**>& argument_vectors = *new std::vector<char**>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (fuzz::names_system_files(text) || text.find("plugin") != std::string_view::npos) return -1;
  fuzz::write_scratch_file("args.rsp", text);
  fuzz::run_input([] {
    reset_link_state();
    static char program[] = "zek";
    static char argument[] = "@args.rsp";
    char* given[] = {program, argument, nullptr};
    int argc = 2;
    char** argv = given;
    argv_expand_response_files(&argc, &argv);
    if (argv == given) return;
    argument_vectors.push_back(argv);
    parse_command_line(argc, argv, true);
  });
  return 0;
}
