// A whole link through the linker's own `main` (zekmain.cc, compiled as
// `zek_main` for the targets that link fuzz_zek_entry), from the state
// before any command line, as one input of a fuzz target.
#pragma once

#include <string>
#include <vector>

#include "tav/base/tav.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/link_state.h"

int zek_main(int argc, char** argv);

namespace fuzz {

struct library_handlers {
  tav_error_handler_fn error;
  tav_assert_handler_fn assertion;
};

// The handlers `main` chains its own onto, as they were before the first
// link, so that each link chains onto them again rather than onto the last
// link's.
inline library_handlers first_handlers() {
  static const library_handlers saved = [] {
    tav_error_handler_fn error = tav_install_error_handler(nullptr);
    tav_install_error_handler(error);
    tav_assert_handler_fn assertion = tav_install_assert_handler(nullptr);
    tav_install_assert_handler(assertion);
    return library_handlers{error, assertion};
  }();
  return saved;
}

// Runs `main` over the words (the program name first) under `run_input`.
inline void run_zek_link(std::vector<std::string>& words) {
  run_input([&] {
    library_handlers handlers = first_handlers();
    reset_whole_link_state();
    tav_install_error_handler(handlers.error);
    tav_install_assert_handler(handlers.assertion);
    // `main` adds the empty suffix itself.
    arch_suffixes.clear();
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    zek_main(static_cast<int>(argv.size() - 1), argv.data());
  });
}

}  // namespace fuzz
