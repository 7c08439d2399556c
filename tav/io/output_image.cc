#include "tav/io/output_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "support/host/host.h"
#include "tav/io/cache.h"

namespace {

constexpr uint64_t chunk_room = uint64_t{1} << 20;
// Past this many bytes in the chunks of all images, the image that wants
// another chunk writes out and frees its own. Kept small: a large output
// then reaches its file in 8 MiB blocks while the inputs are still held,
// instead of adding its whole size to the link's peak.
constexpr uint64_t resident_budget = uint64_t{8} << 20;

// Pages of zeros in a chunk's first write-out stay holes.
constexpr uint64_t hole_page = 4096;

struct image_chunk {
  uint8_t* bytes;
  // What changed since the last flush: [dirty_start, dirty_end), none when
  // empty.
  uint64_t dirty_start;
  uint64_t dirty_end;
  // Once written out, the file holds what the chunk held, zeros included.
  bool written_out;
};

}  // namespace

struct output_image {
  tav_file* file;
  bool regular;
  uint64_t size;
  // What the file holds already: a chunk that starts below it is written in
  // place, never made anew.
  uint64_t file_size;
  std::map<uint64_t, image_chunk> chunks;  // by chunk number
  output_image* next_live;
  output_image* prev_live;
};

namespace {

output_image* live_images;
uint64_t resident_bytes;

bool failed_os_call() {
  tav_set_error(tav_err_os_call);
  return false;
}

bool all_zero(const uint8_t* bytes, uint64_t count) {
  return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

bool write_to_file(output_image* image, const uint8_t* bytes, uint64_t count, uint64_t at) {
  const int fd = cache_output_fd(image->file);
  if (fd < 0) return false;
  if (host_write_fd_at(fd, bytes, count, at) != 0) return failed_os_call();
  image->file_size = std::max(image->file_size, at + count);
  return true;
}

// The changed bytes of a chunk. Where the file has nothing yet, whole pages
// of zeros are left out.
bool write_chunk(output_image* image, uint64_t number, image_chunk& chunk) {
  const uint64_t base = number * chunk_room;
  uint64_t start = chunk.dirty_start;
  const uint64_t end = chunk.dirty_end;
  if (image->regular && !chunk.written_out) {
    for (uint64_t page = start / hole_page * hole_page; page < end; page += hole_page) {
      const uint64_t from = std::max(page, start);
      const uint64_t to = std::min(page + hole_page, end);
      if (!all_zero(chunk.bytes + from, to - from)) continue;
      if (from > start && !write_to_file(image, chunk.bytes + start, from - start, base + start))
        return false;
      start = to;
    }
  }
  if (end > start && !write_to_file(image, chunk.bytes + start, end - start, base + start))
    return false;
  chunk.dirty_start = chunk.dirty_end = 0;
  chunk.written_out = true;
  return true;
}

bool write_chunks(output_image* image) {
  for (auto& [number, chunk] : image->chunks)
    if (chunk.dirty_start < chunk.dirty_end && !write_chunk(image, number, chunk)) return false;
  // Zeros at the end were never written: the file grows by a hole.
  if (image->regular && image->file_size < image->size) {
    const int fd = cache_output_fd(image->file);
    if (fd < 0) return false;
    if (host_resize_fd(fd, image->size) != 0) return failed_os_call();
    image->file_size = image->size;
  }
  return true;
}

void free_chunks(output_image* image) {
  for (auto& [number, chunk] : image->chunks) std::free(chunk.bytes);
  resident_bytes -= image->chunks.size() * chunk_room;
  image->chunks.clear();
}

}  // namespace

output_image* output_image_create(tav_file* file, bool regular) {
  auto* image = new (std::nothrow) output_image{.file = file, .regular = regular};
  if (image == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  image->next_live = live_images;
  if (live_images != nullptr) live_images->prev_live = image;
  live_images = image;
  return image;
}

void output_image_free(output_image* image) {
  free_chunks(image);
  if (image->prev_live != nullptr)
    image->prev_live->next_live = image->next_live;
  else
    live_images = image->next_live;
  if (image->next_live != nullptr) image->next_live->prev_live = image->prev_live;
  delete image;
}

uint64_t output_image_size(const output_image* image) { return image->size; }

bool output_image_write(output_image* image, uint64_t at, const void* data, uint64_t count) {
  uint64_t end;
  if (__builtin_add_overflow(at, count, &end) || end > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return failed_os_call();
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count != 0) {
    const uint64_t number = at / chunk_room;
    const uint64_t offset = at % chunk_room;
    const uint64_t piece = std::min(count, chunk_room - offset);
    auto found = image->chunks.find(number);
    if (found == image->chunks.end()) {
      if (number * chunk_room < image->file_size) {
        if (!write_to_file(image, bytes, piece, at)) return false;
        at += piece;
        bytes += piece;
        count -= piece;
        continue;
      }
      if (image->regular && all_zero(bytes, piece)) {
        at += piece;
        bytes += piece;
        count -= piece;
        continue;
      }
      if (resident_bytes + chunk_room > resident_budget && !image->chunks.empty()) {
        // The file now holds what the chunks held: this piece may go there.
        if (!write_chunks(image)) return false;
        free_chunks(image);
        continue;
      }
      auto* block = static_cast<uint8_t*>(std::calloc(1, chunk_room));
      if (block == nullptr) {
        tav_set_error(tav_err_out_of_memory);
        return false;
      }
      resident_bytes += chunk_room;
      found = image->chunks.emplace(number, image_chunk{block, 0, 0, false}).first;
    }
    image_chunk& chunk = found->second;
    std::memcpy(chunk.bytes + offset, bytes, piece);
    if (chunk.dirty_start >= chunk.dirty_end) {
      chunk.dirty_start = offset;
      chunk.dirty_end = offset + piece;
    } else {
      chunk.dirty_start = std::min(chunk.dirty_start, offset);
      chunk.dirty_end = std::max(chunk.dirty_end, offset + piece);
    }
    at += piece;
    bytes += piece;
    count -= piece;
  }
  image->size = std::max(image->size, end);
  return true;
}

int64_t output_image_read(output_image* image, uint64_t at, void* buffer, uint64_t count) {
  const uint64_t available = at < image->size ? image->size - at : 0;
  const bool past_end = count > available;
  if (past_end) count = available;
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint64_t done = 0; done < count;) {
    const uint64_t position = at + done;
    const uint64_t offset = position % chunk_room;
    const uint64_t piece = std::min(count - done, chunk_room - offset);
    if (auto found = image->chunks.find(position / chunk_room); found != image->chunks.end()) {
      std::memcpy(out + done, found->second.bytes + offset, piece);
    } else {
      uint64_t from_file =
          position < image->file_size ? std::min(piece, image->file_size - position) : 0;
      if (from_file != 0) {
        const int fd = cache_output_fd(image->file);
        if (fd < 0) return -1;
        const int64_t got = host_read_fd_at(fd, out + done, from_file, position);
        if (got < 0) {
          tav_set_error(tav_err_os_call);
          return -1;
        }
        from_file = static_cast<uint64_t>(got);
      }
      std::memset(out + done + from_file, 0, piece - from_file);
    }
    done += piece;
  }
  if (past_end) tav_set_error(tav_err_truncated);
  return static_cast<int64_t>(count);
}

bool output_image_flush(output_image* image) { return write_chunks(image); }

bool output_image_flush_all() {
  bool all = true;
  for (output_image* image = live_images; image != nullptr; image = image->next_live)
    all &= write_chunks(image);
  return all;
}
