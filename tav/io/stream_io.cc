// The I/O operations of files read through a caller's callbacks.
#include <cerrno>

#include "tav/io/tavio.h"

namespace {

callback_stream* stream_of(tav_file* file) { return static_cast<callback_stream*>(file->stream); }

int64_t stream_read(tav_file* file, void* buffer, uint64_t count) {
  callback_stream* cs = stream_of(file);
  // The callback gets the position with each call, so the caller's handle need not keep one. A
  // negative result leaves `position` where it was, and the next read starts at the same byte.
  int64_t got = cs->read_cb(file, cs->handle, buffer, count, cs->position);
  if (got >= 0) cs->position += static_cast<uint64_t>(got);
  return got;
}

// Streams behind callbacks are read-only: every write fails.
int64_t stream_write(tav_file*, const void*, uint64_t) { return -1; }

int64_t stream_tell(tav_file* file) { return static_cast<int64_t>(stream_of(file)->position); }

int stream_seek(tav_file* file, int64_t position, int whence) {
  callback_stream* cs = stream_of(file);
  int64_t target = position;
  switch (whence) {
    case 0:
      break;
    case 1:
      // A sum that overflows becomes -1, so the test below refuses it like any other target before
      // the start. From position 10 an offset of -20 gives -10, hence EINVAL, which tav_file_seek
      // turns into tav_err_truncated.
      if (__builtin_add_overflow(static_cast<int64_t>(cs->position), position, &target)) target = -1;
      break;
    case 2:
      return -1;
    default:
      return 0;
  }
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  cs->position = static_cast<uint64_t>(target);
  return 0;
}

int stream_close(tav_file* file) {
  callback_stream* cs = stream_of(file);
  // Cleared before the callback runs, so a second close finds null and calls nothing.
  file->stream = nullptr;
  // A member shares its archive's handle; the archive closes it.
  if (cs == nullptr || (file->container != nullptr && file->container->stream == cs)) return 0;
  return cs->close_cb != nullptr ? cs->close_cb(file, cs->handle) : 0;
}

int stream_flush(tav_file*) { return 0; }

int stream_stat(tav_file* file, host_file_status* status) {
  *status = host_file_status{};
  callback_stream* cs = stream_of(file);
  // Without a callback the zeroed status stands and counts as success, so the file's size by
  // status reads as 0.
  return cs->stat_cb != nullptr ? cs->stat_cb(file, cs->handle, status) : 0;
}

void* stream_map(tav_file*, void*, uint64_t, int, int, int64_t, void**, uint64_t*) {
  return tav_map_failed;
}

}  // namespace

const file_ops stream_file_ops = {
    .read_fn = stream_read,
    .write_fn = stream_write,
    .tell_fn = stream_tell,
    .seek_fn = stream_seek,
    .close_fn = stream_close,
    .flush_fn = stream_flush,
    .stat_fn = stream_stat,
    .map_fn = stream_map,
};
