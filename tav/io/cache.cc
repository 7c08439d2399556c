/*
 * Reads and writes system files through a limited set of open streams, or through contents held in
 * memory when tav_cache_images is set. Operations that need a stream ask tav_cache_lookup_worker,
 * which moves an open file to the ring's head or reopens a closed one. Adding a file first makes
 * room by closing the least recently used reopenable stream, whose position is saved in cur_pos
 * for the reopening. Imaged inputs hold no stream and stay out of the ring, while an output image
 * sits beside its stream and is flushed before the final close.
 */
#include "tav/io/cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/exit_cleanup.h"
#include "support/files_read.h"
#include "support/host/host.h"
#include "support/system_helpers.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/input_image.h"
#include "tav/io/output_image.h"
#include "tav/io/tavio.h"

namespace {

tav_file* ring_head;  // most recently used
// Counts the files in the ring: cache_add raises it and cache_unlink_and_close lowers it, so
// moving a file within the ring must leave it unchanged.
uint32_t open_count;

FILE* stream_of(tav_file* file) { return static_cast<FILE*>(file->stream); }

void link_at_head(tav_file* file) {
  if (ring_head == nullptr) {
    file->ring_prev = file->ring_next = file;
  } else {
    file->ring_next = ring_head;
    file->ring_prev = ring_head->ring_prev;
    ring_head->ring_prev->ring_next = file;
    ring_head->ring_prev = file;
  }
  ring_head = file;
}

void unlink_from_ring(tav_file* file) {
  if (file->ring_next == file) {
    ring_head = nullptr;
  } else {
    file->ring_prev->ring_next = file->ring_next;
    file->ring_next->ring_prev = file->ring_prev;
    if (ring_head == file) ring_head = file->ring_next;
  }
  file->ring_prev = file->ring_next = nullptr;
}

// Can succeed with the limit still reached: when no open file is reopenable, cache_close_lru
// closes nothing and returns true, and the count then passes cache_max_open.
bool make_room() { return open_count < cache_max_open || cache_close_lru(); }

// A fresh name beside `path`, so that a rename can put the new file there.
FILE* create_beside(tav_file* file) {
  std::string name;
  FILE* stream = create_file_beside(file->path, &name);
  if (stream == nullptr) return nullptr;
  file->pending_path = static_cast<char*>(tav_checked_malloc(name.size() + 1));
  if (file->pending_path == nullptr) {
    std::fclose(stream);
    host_remove(name.c_str());
    return nullptr;
  }
  std::memcpy(file->pending_path, name.c_str(), name.size() + 1);
  return stream;
}

// A new output. An existing ordinary file is not written through: other
// names may link to it and it may be one of the link's inputs. The output
// is written under a new name and takes the old one when it is closed.
// `regular` tells whether the file written is an ordinary one.
FILE* open_new_output(tav_file* file, bool* regular) {
  host_file_status status;
  *regular = true;
  if (host_stat(file->path, &status) == 0) {
    if (host_is_regular(status)) return create_beside(file);
    *regular = false;
    // A device or the like is opened in place, since renaming a new file over it would replace it.
    return host_fopen(file->path, "w+b");
  }
  // Made here, it is half-written until it is closed.
  FILE* stream = host_fopen(file->path, "w+b");
  if (stream != nullptr) register_temporary_file(file->path);
  return stream;
}

FILE* open_by_path(tav_file* file, bool* regular) {
  if (file->access == tav_access_read) return host_fopen(file->path, "rb");
  if (file->was_opened) {
    // Until the close a replacing output lives under pending_path. Mode r+b keeps the bytes
    // already written, which w+b would truncate.
    const char* name = file->pending_path != nullptr ? file->pending_path : file->path;
    FILE* stream = host_fopen(name, "r+b");
    return stream != nullptr ? stream : host_fopen(name, "w+b");
  }
  return open_new_output(file, regular);
}

// An input opened by its path whose image was dropped is read whole again
// on its next read.
cache_image* image_of(tav_file* file) {
  if (file->image != nullptr || file->image_tried || !tav_cache_images) return file->image;
  // Marked before the attempt, so a file that cannot be imaged is tried once and then read by
  // stream; tav_cache_drop_image clears the mark to allow another load.
  file->image_tried = 1;
  if (file->access != tav_access_read || !file->reopenable || file->stream != nullptr)
    return nullptr;
  const int fd = host_open_for_reading(file->path);
  if (fd < 0) return nullptr;
  host_file_status status;
  if (host_fstat(fd, &status) == 0) file->image = input_image_load(fd, status);
  host_close_fd(fd);
  return file->image;
}

// ---------------------------------------------------------------------------
// The operations of cached files. An imaged input and an output built in
// memory keep their position in `cur_pos` alone.

int64_t cache_read(tav_file* file, void* buffer, uint64_t count) {
  if (const cache_image* image = image_of(file)) {
    // With a size of 100 and cur_pos 90, a read of 20 copies 10 bytes, sets the truncated error
    // and returns 10; cur_pos itself is not moved here.
    uint64_t left = file->cur_pos < image->size ? image->size - file->cur_pos : 0;
    if (count > left) {
      tav_set_error(tav_err_truncated);
      count = left;
    }
    if (count != 0) std::memcpy(buffer, image->base + file->cur_pos, count);
    return static_cast<int64_t>(count);
  }
  if (file->out_image != nullptr) return output_image_read(file->out_image, file->cur_pos, buffer, count);
  FILE* stream = tav_cache_lookup_worker(file, 0);
  if (stream == nullptr) return -1;
  constexpr uint64_t chunk_limit = 0x800000;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    // Large reads go in pieces of at most 8 MiB, so 20 MiB takes 8, 8 and 4; a short piece ends
    // the loop and the bytes so far are returned.
    uint64_t chunk = count - done < chunk_limit ? count - done : chunk_limit;
    uint64_t got = std::fread(out + done, 1, chunk, stream);
    done += got;
    if (got < chunk) {
      tav_set_error(std::ferror(stream) ? tav_err_os_call : tav_err_truncated);
      break;
    }
  }
  return static_cast<int64_t>(done);
}

int64_t cache_write(tav_file* file, const void* buffer, uint64_t count) {
  if (file->out_image != nullptr)
    return output_image_write(file->out_image, file->cur_pos, buffer, count)
               ? static_cast<int64_t>(count)
               : -1;
  FILE* stream = tav_cache_lookup_worker(file, 0);
  if (stream == nullptr) return 0;
  uint64_t put = std::fwrite(buffer, 1, count, stream);
  if (put < count && std::ferror(stream)) {
    tav_set_error(tav_err_os_call);
    return -1;
  }
  return static_cast<int64_t>(put);
}

int64_t cache_tell(tav_file* file) {
  if (file->image != nullptr || file->out_image != nullptr)
    return static_cast<int64_t>(file->cur_pos);
  FILE* stream = tav_cache_lookup_worker(file, cache_no_reopen);
  if (stream == nullptr) return static_cast<int64_t>(file->cur_pos);
  return host_stream_tell(stream);
}

// The caller moves `cur_pos` for the origins 0 and 1.
int cache_seek(tav_file* file, int64_t position, int whence) {
  uint64_t size = 0;
  if (file->image != nullptr)
    size = file->image->size;
  else if (file->out_image != nullptr)
    size = output_image_size(file->out_image);
  else {
    // Only a relative seek depends on the old position, so the other origins skip restoring it
    // after a reopen.
    FILE* stream = tav_cache_lookup_worker(file, whence == 1 ? 0 : cache_no_restore);
    if (stream == nullptr) return -1;
    return host_stream_seek(stream, position, whence);
  }
  int64_t base = whence == 0 ? 0 : static_cast<int64_t>(whence == 1 ? file->cur_pos : size);
  // Rejects a target before the start: with a size of 100 and whence 2, -100 lands on 0 and -101
  // fails with EINVAL.
  if (position < -base) {
    errno = EINVAL;
    return -1;
  }
  if (whence == 2) file->cur_pos = static_cast<uint64_t>(base + position);
  return 0;
}

int cache_close(tav_file* file) {
  if (file->io != &cache_file_ops) return 0;
  if (file->image != nullptr) {
    input_image_free(file->image);
    file->image = nullptr;
  }
  bool written = true;
  if (file->out_image != nullptr) {
    // The image is flushed while its stream can still be used; a failure is remembered, and the
    // stream is closed all the same.
    written = output_image_flush(file->out_image);
    output_image_free(file->out_image);
    file->out_image = nullptr;
  }
  if (file->stream == nullptr) return written ? 0 : -1;
  return cache_unlink_and_close(file) && written ? 0 : -1;
}

int cache_flush(tav_file* file) {
  if (file->out_image != nullptr) return output_image_flush(file->out_image) ? 0 : -1;
  FILE* stream = tav_cache_lookup_worker(file, cache_no_reopen);
  if (stream == nullptr) return 0;
  if (std::fflush(stream) != 0) {
    tav_set_error(tav_err_os_call);
    return -1;
  }
  return 0;
}

int cache_stat(tav_file* file, host_file_status* status) {
  if (file->image != nullptr) {
    *status = file->image->status;
    return 0;
  }
  FILE* stream = tav_cache_lookup_worker(file, cache_ignore_seek_err);
  if (stream == nullptr) return -1;
  if (host_fstat_stream(stream, status) != 0) {
    tav_set_error(tav_err_os_call);
    return -1;
  }
  // Bytes held in the image may not have reached the file yet, so the size the stream reports can
  // be too small.
  if (file->out_image != nullptr) status->size = output_image_size(file->out_image);
  return 0;
}

void* cache_bmmap(tav_file* file, void*, uint64_t, int, int, int64_t, void**, uint64_t*) {
  if ((file->file_flags & ff_in_memory) != 0) _tav_fatal_internal_error("tav/cache", 443, "cache_bmmap");
  return tav_map_failed;
}

}  // namespace

bool tav_cache_images = false;

// The address of this table also marks a file as cached: cache_close, cache_image_bytes and others
// compare io with it before touching the image.
const file_ops cache_file_ops = {
    .read_fn = cache_read,
    .write_fn = cache_write,
    .tell_fn = cache_tell,
    .seek_fn = cache_seek,
    .close_fn = cache_close,
    .flush_fn = cache_flush,
    .stat_fn = cache_stat,
    .map_fn = cache_bmmap,
};

bool cache_add(tav_file* file) {
  if (file->stream == nullptr) {
    _tav_report_assertion("tav/cache", 498);
    return false;
  }
  if (!make_room()) return false;
  file->io = &cache_file_ops;
  link_at_head(file);
  ++open_count;
  return true;
}

FILE* cache_open_system_file(tav_file* file) {
  file->reopenable = 1;
  if (!make_room()) return nullptr;
  // Taken before was_opened changes: the first opening creates the output and its image, while a
  // reopening must keep both.
  const bool first_output_open = file->access != tav_access_read && !file->was_opened;
  bool regular = true;
  FILE* stream = open_by_path(file, &regular);
  if (stream == nullptr) {
    tav_set_error(tav_err_os_call);
    return nullptr;
  }
  file->stream = stream;
  if (first_output_open && tav_cache_images &&
      (file->out_image = output_image_create(file, regular)) == nullptr) {
    std::fclose(stream);
    file->stream = nullptr;
    return nullptr;
  }
  if (!cache_add(file)) {
    std::fclose(stream);
    file->stream = nullptr;
    if (file->out_image != nullptr) {
      output_image_free(file->out_image);
      file->out_image = nullptr;
    }
    // A name made for this first opening is removed again; on a reopening that file holds output
    // already written and has to stay.
    if (first_output_open && file->pending_path != nullptr) {
      host_remove(file->pending_path);
      forget_temporary_file(file->pending_path);
      std::free(file->pending_path);
      file->pending_path = nullptr;
    }
    return nullptr;
  }
  if (first_output_open) file->was_opened = 1;
  return stream;
}

bool cache_open_input(tav_file* file) {
  const int fd = host_open_for_reading(file->path);
  if (fd < 0) {
    tav_set_error(tav_err_os_call);
    return false;
  }
  host_file_status status;
  const bool known = host_fstat(fd, &status) == 0;
  if (known) files_read_note_status(status, file->path);
  if (known && tav_cache_images) {
    file->image_tried = 1;
    file->image = input_image_load(fd, status);
    if (file->image != nullptr) {
      // The image does not depend on the descriptor, and the file takes neither a place in the
      // ring nor a slot of the limit.
      host_close_fd(fd);
      file->io = &cache_file_ops;
      return true;
    }
  }
  FILE* stream = host_fdopen(fd, "rb");
  if (stream == nullptr) {
    tav_set_error(tav_err_os_call);
    host_close_fd(fd);
    return false;
  }
  file->stream = stream;
  if (!cache_add(file)) {
    std::fclose(stream);
    file->stream = nullptr;
    return false;
  }
  return true;
}

FILE* tav_cache_lookup_worker(tav_file* file, int flags) {
  // An in-memory file keeps a memory_file in stream, which must not be used as a FILE.
  if ((file->file_flags & ff_in_memory) != 0)
    _tav_fatal_internal_error("tav/cache", 241, "tav_cache_lookup_worker");
  if (file->container != nullptr && !file->container->thin)
    _tav_fatal_internal_error("tav/cache", 245, "tav_cache_lookup_worker");

  if (file->stream != nullptr) {
    if (file != ring_head) {
      unlink_from_ring(file);
      link_at_head(file);
    }
    return stream_of(file);
  }
  if ((flags & cache_no_reopen) != 0) return nullptr;

  FILE* stream = cache_open_system_file(file);
  // Puts the reopened stream back at cur_pos, where cache_close_lru saved the position. The flags
  // let a caller skip the seek or accept its failure.
  if (stream != nullptr && (flags & cache_no_restore) == 0 &&
      host_stream_seek(stream, static_cast<int64_t>(file->cur_pos), 0) != 0 &&
      (flags & cache_ignore_seek_err) == 0) {
    tav_set_error(tav_err_os_call);
    stream = nullptr;
  }
  if (stream == nullptr) {
    _tav_report_error(tav_tr("reopening %pB: %s\n"), file, tav_error_text(tav_last_error()));
  }
  return stream;
}

int cache_output_fd(tav_file* file) {
  FILE* stream = tav_cache_lookup_worker(file, cache_no_restore);
  return stream != nullptr ? host_stream_fd(stream) : -1;
}

const uint8_t* cache_image_bytes(tav_file* file, uint64_t position, uint64_t count) {
  if (file->io != &cache_file_ops) return nullptr;
  const cache_image* image = image_of(file);
  // Subtracting avoids overflow in position + count: for a size of 100, position 90 with 20 bytes
  // fails as 20 exceeds 10, while position 100 with none passes.
  if (image == nullptr || position > image->size || count > image->size - position) return nullptr;
  return image->base + position;
}

bool cache_image_lasts(const tav_file* file) {
  return file->io == &cache_file_ops && file->image != nullptr && file->image->mapped;
}

bool cache_close_lru() {
  if (ring_head == nullptr) return true;
  tav_file* victim = ring_head;
  do {
    // Stepping back from the head starts at the tail, the least recently used; the head is tried
    // last. Files that are not reopenable are passed over, as they could not be brought back.
    victim = victim->ring_prev;
    if (victim->reopenable) {
      int64_t position = host_stream_tell(stream_of(victim));
      // An output image keeps its position in cur_pos itself, so the stream's position must not
      // overwrite it.
      if (position >= 0 && victim->out_image == nullptr)
        victim->cur_pos = static_cast<uint64_t>(position);
      return cache_unlink_and_close(victim);
    }
  } while (victim != ring_head);
  return true;
}

bool cache_unlink_and_close(tav_file* file) {
  // After fclose the stream is unusable even when the call failed, so the file leaves the ring and
  // the count either way.
  bool closed = std::fclose(stream_of(file)) == 0;
  if (!closed) tav_set_error(tav_err_os_call);
  unlink_from_ring(file);
  file->stream = nullptr;
  --open_count;
  return closed;
}

void tav_cache_drop_image(tav_file* file) {
  if (file->io != &cache_file_ops || file->image == nullptr) return;
  if (file->image->mapped) {
    host_release_pages(file->image->base, file->image->size);
    return;
  }
  input_image_free(file->image);
  file->image = nullptr;
  file->image_tried = 0;
}

bool tav_cache_close_every_file() {
  // Images are written first, while the streams can still be used. Each close removes the head, so
  // the loop moves through the ring, and &= keeps it going after a failure.
  bool all_closed = output_image_flush_all();
  while (ring_head != nullptr && ring_head->io == &cache_file_ops && ring_head->stream != nullptr) {
    all_closed &= cache_unlink_and_close(ring_head);
  }
  return all_closed;
}
