// Whole links of a MIPS ELF object against a MIPS shared library through
// the linker's own `main`, so that the reading of a library's dynamic
// symbols, versions, .dynamic and DT_NEEDED entries and the dynamic output
// (dynamic symbols, .hash, PLT, copy relocations, GOT, version needs) meet
// malformed data. The input: a byte that picks the command line, the
// object's length (4 bytes, little-endian, clamped to what is left), the
// object "in.o", and the rest, the library "libf.so".
//
// Needed libraries are searched for in the scratch directory only
// (-rpath-link ., -nostdlib drops the script's search directories); a
// needed name that climbs out of it with "..", or that names a directory
// where devices, pipes or sockets live, leaves the input out.
//
// The seeds (corpus/mips_dynlink/) are C and assembly units for o32 little
// and big endian and n64, built with `clang --target=mips(el)-linux-gnu
// -fPIC -c` (n64: mips64el, -mabi=64) or llvm-mc: libraries of functions,
// data objects, TLS, weak and versioned symbols linked with `zek -shared`
// (with and without a version script, with a DT_NEEDED of another name) or
// with ld.lld, and objects that call them, take their data from a non-PIC
// executable (copy relocations) and take their TLS; each seed is
// [command byte][object length][object][library].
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
};

// The library comes after the object in every line; the options before.
const std::vector<command_line>& command_lines() {
  static const auto* const lines = new std::vector<command_line>{
      {"executable", {"--noinhibit-exec"}},
      {"pie", {"-pie", "--noinhibit-exec"}},
      {"shared", {"-shared", "-soname", "libg.so"}},
      {"as-needed", {"--as-needed", "--noinhibit-exec"}},
      {"no-undefined", {"-shared", "--no-undefined", "--no-allow-shlib-undefined"}},
      {"symbolic", {"-shared", "-Bsymbolic", "--noinhibit-exec"}},
      {"export-dynamic", {"--export-dynamic", "--allow-shlib-undefined", "-e", "main"}},
      {"version-script", {"-shared", "--version-script", "ver.map", "--noinhibit-exec"}},
  };
  return *lines;
}

constexpr std::string_view version_script =
    "V1 { global: f*; d*; local: *; };\n"
    "V2 { global: g*; t*; } V1;\n";

// "--oformat" of the output for an object's identification bytes.
const char* output_format(std::string_view object) {
  bool big = object.size() > 5 && object[5] == 2;
  bool wide = object.size() > 4 && object[4] == 2;
  if (wide) return big ? "elf64-bigmips" : "elf64-littlemips";
  return big ? "elf32-bigmips" : "elf32-littlemips";
}

// Outside the scratch directory, or where a read may block.
bool leaves_scratch_dir(std::string_view text) {
  if (fuzz::names_system_files(text)) return true;
  for (std::string_view part : {"../", "run/", "tmp/"})
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return -1;
  std::string_view input = fuzz::text_of(data, size);
  if (leaves_scratch_dir(input)) return -1;
  const command_line& line = command_lines()[data[0] % command_lines().size()];
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | data[1 + i];
  std::string_view rest = input.substr(5);
  std::string_view object = rest.substr(0, length);
  std::string_view library = rest.substr(object.size());
  fuzz::write_scratch_file("in.o", object);
  fuzz::write_scratch_file("libf.so", library);
  fuzz::write_scratch_file("ver.map", version_script);

  std::vector<std::string> words = {"zek",          "--oformat", output_format(object),
                                    "-nostdlib",    "-L",        ".",
                                    "-rpath-link",  ".",         "-o",
                                    "out"};
  for (const char* option : line.options) words.emplace_back(option);
  for (const char* word : {"in.o", "libf.so"}) words.emplace_back(word);
  fuzz::run_zek_link(words);
  return 0;
}
