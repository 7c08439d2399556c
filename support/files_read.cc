#include "support/files_read.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "support/host/host.h"

namespace {

using file_identity = std::pair<uint64_t, uint64_t>;  // device, inode

// The first name each file was read under.
std::map<file_identity, std::string>& files_read() {
  static std::map<file_identity, std::string> files;
  return files;
}

}  // namespace

void files_read_note(FILE* stream, const char* path) {
  host_file_status status;
  if (stream != nullptr && host_fstat_stream(stream, &status) == 0)
    files_read_note_status(status, path);
}

void files_read_note_status(const host_file_status& status, const char* path) {
  // Only an ordinary file can be replaced; devices and pipes are shared.
  if (host_is_regular(status)) files_read().try_emplace({status.dev, status.ino}, path);
}

const char* files_read_find(const char* path) {
  host_file_status status;
  if (path == nullptr || host_stat(path, &status) != 0) return nullptr;
  auto found = files_read().find({status.dev, status.ino});
  return found != files_read().end() ? found->second.c_str() : nullptr;
}

void files_read_clear() { files_read().clear(); }
