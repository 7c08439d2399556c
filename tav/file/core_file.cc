/*
 * Checks that a file was recognised as a core and then passes the question to its target's
 * functions. A file of the wrong kind sets the error and never reaches the target. The generic
 * comparison at the end is one that targets can use as their answer, and it calls back into the
 * command query.
 */
#include "tav/file/core_file.h"

#include <cstring>

#include "support/file_names.h"
#include "tav/base/targets.h"

const char* tav_core_file_command(tav_file* core) {
  if (core->kind != tav_kind_core) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  return core->target->core_command(core);
}

int tav_core_file_signal(tav_file* core) {
  if (core->kind != tav_kind_core) {
    tav_set_error(tav_err_not_supported);
    return 0;
  }
  return core->target->core_signal(core);
}

int tav_core_file_pid(tav_file* core) {
  if (core->kind != tav_kind_core) {
    tav_set_error(tav_err_not_supported);
    return 0;
  }
  return core->target->core_process_id(core);
}

bool tav_core_matches_program(tav_file* core, tav_file* program) {
  if (core->kind != tav_kind_core || program->kind != tav_kind_object) {
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  return core->target->core_matches_program(core, program);
}

namespace {

const char* after_last_slash(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// Directories are ignored, so "/usr/bin/ls" matches "./ls". A core that yields no command counts
// as a match.
bool _tav_generic_core_matches_program(tav_file* core, tav_file* program) {
  if (core == nullptr || program == nullptr) return true;
  const char* command = tav_core_file_command(core);
  if (command == nullptr || program->path == nullptr) return true;
  return path_compare(after_last_slash(command), after_last_slash(program->path)) == 0;
}
