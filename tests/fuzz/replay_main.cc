// Runs a fuzz target over saved inputs without the fuzzer: each input in a
// process of its own, so that a crash, a sanitizer report or a leak names
// the input, and one input's state never reaches the next. Memory still
// held at the end of an input that ended normally is a leak.
// Usage: TARGET (FILE | DIRECTORY)...  Exit status 0 when every input passed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::string> inputs_named(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path = argv[i];
    if (!std::filesystem::is_directory(path)) {
      inputs.push_back(path.string());
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  return inputs;
}

int run_one(int argc, char** argv, const std::string& name) {
  std::ifstream stream(name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                             std::istreambuf_iterator<char>());
  if (!stream.eof() && stream.fail()) {
    std::fprintf(stderr, "replay: cannot read %s\n", name.c_str());
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  // The leak check at exit is for runs that ended as a link does.
  if (fuzz::last_run_ended()) {
    fuzz::remove_scratch_dir();
    _exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs = inputs_named(argc, argv);
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  int failed = 0;
  for (const std::string& name : inputs) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
      std::perror("replay: fork");
      return 1;
    }
    if (child == 0) std::exit(run_one(argc, argv, name));
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "replay: FAILED %s\n", name.c_str());
      ++failed;
    }
  }
  std::printf("replay: %zu inputs, %d failed\n", inputs.size(), failed);
  return failed == 0 ? 0 : 1;
}
