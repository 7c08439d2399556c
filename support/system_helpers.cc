/*
 * Thin helpers over the host layer; the one with state is create_file_beside, which tries numbered
 * names until one can be created exclusively.
 */
#include "support/system_helpers.h"

#include <cerrno>
#include <cstdio>

#include "support/exit_cleanup.h"
#include "support/host/host.h"

const char* errno_text(int errnum) {
  if (const char* text = host_error_description(errnum)) return text;
  static char fallback[40];
  std::snprintf(fallback, sizeof fallback, "undocumented error #%d", errnum);
  return fallback;
}

int remove_if_regular_file(const char* path) {
  host_file_status status;
  if (host_stat(path, &status) != 0 || !host_is_regular(status)) return 1;
  return host_remove(path);
}

FILE* create_file_beside(const char* path, std::string* pending) {
  // Shared by all calls, so names differ within the process: out.812-0.new, then out.812-1.new.
  static uint32_t sequence;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *pending = std::string(path) + "." + std::to_string(host_process_id()) + "-" +
               std::to_string(sequence++) + ".new";
    // Registered before it is made: a stop signal may come in between.
    register_temporary_file(pending->c_str());
    if (FILE* stream = host_create_exclusive(pending->c_str())) return stream;
    // Saved because the cleanup may overwrite errno, which both the test below and the caller rely
    // on. Only a name already taken is worth another try.
    const int error = errno;
    forget_temporary_file(pending->c_str());
    errno = error;
    if (error != EEXIST) break;
  }
  int error = errno;
  pending->clear();
  errno = error;
  return nullptr;
}

int64_t process_time_usec() { return host_process_time_usec(); }
