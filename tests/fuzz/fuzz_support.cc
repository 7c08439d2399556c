#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/exit_cleanup.h"
#include "support/host/host.h"
#include "tav/file/opncls.h"
#include "tav/base/tav.h"

namespace fuzz {
namespace {

// Thrown by the exit hook; caught by `run_input` only.
struct run_ended {};

bool exit_hook_armed;
bool run_ended_last;

void end_run() {
  exit_hook_armed = false;  // the clean-up list dropped the hook as it ran it
  throw run_ended{};
}

void arm_exit_hook() {
  if (exit_hook_armed) return;
  if (register_exit_cleanup(end_run) != 0) std::abort();
  exit_hook_armed = true;
}

void assertion_found(const char* format, const char* version, const char* source, int line) {
  std::fprintf(stderr, format, version, source, line);
  std::fputc('\n', stderr);
  std::abort();
}


// The linker's internal errors and the library's, as their lines begin: the
// library's own handler names no program, and in a whole link the linker's
// handler puts its name first.
constexpr std::string_view internal_error_lines[] = {
    "zek: internal error zek/",
    "zek: internal error: aborting at zek/",
    "TAV: TAV ",
    "zek: TAV ",
};

// Compared byte by byte: the fuzzer watches the library's comparison
// functions and would learn these texts, and then put them in its inputs.
bool begins_with(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (text[i] != start[i]) return false;
  return true;
}

bool holds(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (begins_with(text.substr(i), part)) return true;
  return false;
}

bool reports_internal_error(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n') ++end;
    std::string_view line = text.substr(start, end - start);
    for (std::string_view begin : internal_error_lines) {
      if (begins_with(line, begin) && holds(line, "internal error")) return true;
    }
    start = end + 1;
  }
  return false;
}

// What the run printed, kept in memory while it runs.
class captured_streams {
 public:
  captured_streams() : saved_out_(stdout), saved_err_(stderr) {
    out_ = open_memstream(&out_text_, &out_size_);
    err_ = open_memstream(&err_text_, &err_size_);
    if (out_ == nullptr || err_ == nullptr) std::abort();
    stdout = out_;
    stderr = err_;
  }
  ~captured_streams() {
    stdout = saved_out_;
    stderr = saved_err_;
    std::fclose(out_);
    std::fclose(err_);
    std::free(out_text_);
    std::free(err_text_);
  }
  captured_streams(const captured_streams&) = delete;
  captured_streams& operator=(const captured_streams&) = delete;

  // The messages so far, on the real standard error, when one reports an
  // internal error; then the process ends. Only the start of a line counts:
  // names from the input may say anything further on.
  void abort_on_internal_error() {
    std::fflush(err_);
    if (err_text_ == nullptr || !reports_internal_error(err_text_)) return;
    std::fwrite(err_text_, 1, err_size_, saved_err_);
    std::fflush(saved_err_);
    std::abort();
  }

 private:
  FILE* saved_out_;
  FILE* saved_err_;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  char* out_text_ = nullptr;
  char* err_text_ = nullptr;
  size_t out_size_ = 0;
  size_t err_size_ = 0;
};

void* open_bytes(tav_file*, void* bytes) { return bytes; }

int64_t read_bytes(tav_file*, void* handle, void* buffer, uint64_t count, uint64_t position) {
  const auto* bytes = static_cast<const std::string_view*>(handle);
  if (position >= bytes->size()) return 0;
  uint64_t got = std::min<uint64_t>(count, bytes->size() - position);
  std::memcpy(buffer, bytes->data() + position, got);
  return static_cast<int64_t>(got);
}

int stat_bytes(tav_file*, void* handle, host_file_status* status) {
  *status = host_file_status{};
  status->mode = host_mode_regular | 0644;
  status->size = static_cast<const std::string_view*>(handle)->size();
  return 0;
}

}  // namespace

tav_file* open_memory_input(const std::string_view* bytes, const char* target_name) {
  scratch_dir();
  return tav_open_with_callbacks("fuzz.in", target_name, open_bytes,
                                 const_cast<std::string_view*>(bytes), read_bytes, nullptr,
                                 stat_bytes);
}

bool names_system_files(std::string_view text) {
  for (std::string_view dir : {"dev/", "proc/", "sys/"}) {
    if (text.find(dir) != std::string_view::npos) return true;
  }
  return false;
}

bool run_input(const std::function<void()>& body) {
  scratch_dir();
  static bool handlers_set = false;
  if (!handlers_set) {
    tav_install_assert_handler(assertion_found);
    handlers_set = true;
  }
  arm_exit_hook();
  captured_streams streams;
  bool ended_normally = true;
  try {
    body();
  } catch (const run_ended&) {
    ended_normally = false;
  }
  streams.abort_on_internal_error();
  run_ended_last = !ended_normally;
  return ended_normally;
}

bool last_run_ended() { return run_ended_last; }

const std::string& scratch_dir() {
  // Never destroyed: the removal at exit runs after static destructors.
  static const std::string* const dir = [] {
    const char* base = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                 "/zek-fuzz-XXXXXX");
    if (mkdtemp(path->data()) == nullptr || chdir(path->c_str()) != 0) std::abort();
    // Nothing a target reads may wait for a terminal.
    int null_input = open("/dev/null", O_RDONLY);
    if (null_input < 0 || dup2(null_input, 0) < 0) std::abort();
    close(null_input);
    std::atexit([] { remove_scratch_dir(); });
    return path;
  }();
  return *dir;
}

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

void write_scratch_file(const char* name, std::string_view bytes) {
  FILE* file = std::fopen((scratch_dir() + "/" + name).c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  std::fclose(file);
}

}  // namespace fuzz
