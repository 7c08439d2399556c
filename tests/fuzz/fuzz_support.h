// What every fuzz target shares. A target's entry point hands one input to
// `run_input`, which runs it the way one link would meet it:
// - the messages it prints go to a buffer, not to the terminal;
// - an end of the run (`exit_with_cleanups`, as every fatal message takes)
//   unwinds back to `run_input`, so one process can go on to the next input;
// - an internal error or a library assertion is a finding: the process
//   aborts with the messages, and the fuzzer keeps the input.
// Targets run in a scratch directory of their own and write nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct tav_file;

namespace fuzz {

// The input's bytes as text.
inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Inputs that name devices or the kernel's file systems are left out: a
// script or response file may name any file to read, and those may never
// end or may block.
bool names_system_files(std::string_view text);

// Runs one input; see above. Returns true when the run ended normally,
// false when it ended the run (a fatal message).
bool run_input(const std::function<void()>& body);

// Whether the last input ended the run. What its unwound frames still held
// is no leak: the linker's run would have ended there.
bool last_run_ended();

// The scratch directory, made on first use; it is the working directory
// from then on, and it goes with everything in it at exit, or earlier by
// `remove_scratch_dir`.
const std::string& scratch_dir();
void remove_scratch_dir();

// A library file over the bytes, which must outlive it, named "fuzz.in" in
// the scratch directory, of the named target (guessed when none is named);
// null when the library refuses it.
tav_file* open_memory_input(const std::string_view* bytes, const char* target_name);

// Writes the bytes to a file of that name in the scratch directory.
void write_scratch_file(const char* name, std::string_view bytes);

}  // namespace fuzz
