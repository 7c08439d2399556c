// Whole links of one MIPS ELF object through the linker's own `main`: the
// input past its first byte is the object "in.o", and the first byte picks
// the command line (a static executable under the built-in script, a shared
// library, a position-independent executable, a relocatable link, the
// sweep, microMIPS relaxation, kept relocations, or a shared library of
// the other word size). The output's word size and byte order follow the
// object's identification bytes, as a user would choose them, so that a
// well-formed object links rather than stops at the first check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/zek_link.h"

namespace {

struct command_line {
  const char* label;
  std::vector<const char*> options;
  bool other_word_size;  // an n64 output from an o32 object and the reverse
};

const std::vector<command_line>& command_lines() {
  static const auto* const lines = new std::vector<command_line>{
      {"static", {"-static", "-e", "__start"}, false},
      {"shared", {"-shared", "-soname", "libf.so"}, false},
      {"pie", {"-pie", "--dynamic-linker", "/lib/ld.so.1"}, false},
      {"relocatable", {"-r"}, false},
      {"gc-sections", {"--gc-sections", "-e", "__start", "--noinhibit-exec"}, false},
      {"relax", {"--relax", "--noinhibit-exec"}, false},
      {"emit-relocs", {"--emit-relocs", "-static", "-e", "__start"}, false},
      {"other-word-size", {"-shared", "--noinhibit-exec"}, true},
  };
  return *lines;
}

// "--oformat" of the output for an object's identification bytes.
const char* output_format(std::string_view object, bool other_word_size) {
  bool big = object.size() > 5 && object[5] == 2;
  bool wide = object.size() > 4 && object[4] == 2;
  if (other_word_size) wide = !wide;
  if (wide) return big ? "elf64-bigmips" : "elf64-littlemips";
  return big ? "elf32-bigmips" : "elf32-littlemips";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  // An input that is no object is read as a linker script, which may name
  // any file.
  if (fuzz::names_system_files(fuzz::text_of(data, size))) return -1;
  const command_line& line = command_lines()[data[0] % command_lines().size()];
  std::string_view object = fuzz::text_of(data + 1, size - 1);
  fuzz::write_scratch_file("in.o", object);
  std::vector<std::string> words = {"zek", "--oformat", output_format(object, line.other_word_size)};
  for (const char* option : line.options) words.emplace_back(option);
  for (const char* word : {"in.o", "-o", "out"}) words.emplace_back(word);
  fuzz::run_zek_link(words);
  return 0;
}
