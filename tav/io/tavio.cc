/*
 * Turns calls on a file, or on a member of an archive, into operations of the stream that carries
 * it. The calls that move data or the position first find the owner of that stream and the origin
 * of the file's data in it, then go through the owner's `io` table. The position, `cur_pos`,
 * belongs to the owner: an archive and the members inside it share one, so a member must be seeked
 * again once another of them has been used. Views leave the position alone and take their bytes
 * from the owner's image.
 */
#include "tav/io/tavio.h"

#include <cerrno>

#include "tav/io/cache.h"

namespace {

// Members of ordinary archives live inside their container, nested ones
// inside theirs in turn; a thin archive's members are files of their own.
tav_file* io_owner(tav_file* file, uint64_t* origin) {
  // Offsets add up on the way out: a member at 100 of an archive that itself starts at 1000 of an
  // outer one has origin 1100. A member directly in a thin archive is its own owner, with origin
  // 0.
  uint64_t offset = 0;
  while (file->container != nullptr && !file->container->thin) {
    offset += file->base_offset;
    file = file->container;
  }
  *origin = offset;
  return file;
}

tav_file* io_owner(tav_file* file) {
  uint64_t ignored;
  return io_owner(file, &ignored);
}

}  // namespace

int64_t tav_file_read(void* buffer, uint64_t count, tav_file* file) {
  uint64_t origin;
  tav_file* owner = io_owner(file, &origin);
  if (owner->io == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  if (const auto* member = static_cast<const member_info_rec*>(file->member_info)) {
    // A member's reads stay inside its own data.
    uint64_t position = owner->cur_pos - origin;
    // With origin 100, data_size 120 and cur_pos 190, the position is 90 and a count of 50 is cut
    // to 30. Below the origin the subtraction above wraps, which the first test catches before the
    // result is used.
    if (owner->cur_pos < origin || position >= member->data_size) {
      tav_set_error(tav_err_not_supported);
      return -1;
    }
    if (count > member->data_size - position) count = member->data_size - position;
  }
  int64_t got = owner->io->read_fn(owner, buffer, count);
  if (got != -1) owner->cur_pos += static_cast<uint64_t>(got);
  return got;
}

int64_t tav_file_write(const void* buffer, uint64_t count, tav_file* file) {
  tav_file* owner = io_owner(file);
  if (owner->io == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  int64_t put = owner->io->write_fn(owner, buffer, count);
  // A short write still moves the position, by the bytes that were stored.
  if (put != -1) owner->cur_pos += static_cast<uint64_t>(put);
  if (put < 0 || static_cast<uint64_t>(put) != count) {
    // A failed stream call left its own reason in errno.
    if (put >= 0) errno = ENOSPC;
    tav_set_error(tav_err_os_call);
  }
  return put;
}

int tav_file_seek(tav_file* file, int64_t offset, int whence) {
  if (whence != 0 && whence != 1) _tav_report_assertion("tav/tavio", 328);
  uint64_t origin;
  tav_file* owner = io_owner(file, &origin);
  if (owner->io == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  if (whence == 1 && offset == 0) return 0;
  if (whence != 1) {
    // Formed unsigned, where overflow is defined: offset 10 in a member with origin 200 becomes
    // 210 in the owner.
    offset = static_cast<int64_t>(static_cast<uint64_t>(offset) + origin);
    // This shortcut relies on `cur_pos` matching the stream's real place, so any operation that
    // moves the stream has to update it.
    if (whence == 0 && owner->cur_pos == static_cast<uint64_t>(offset)) return 0;
  }
  if (owner->io->seek_fn(owner, offset, whence) != 0) {
    tav_set_error(errno == EINVAL ? tav_err_truncated : tav_err_os_call);
    return -1;
  }
  if (whence == 1) {
    owner->cur_pos += static_cast<uint64_t>(offset);
  } else if (whence == 0) {
    owner->cur_pos = static_cast<uint64_t>(offset);
  } else {
    // Seeks from the end land where only the stream knows.
    int64_t now = owner->io->tell_fn(owner);
    if (now >= 0) owner->cur_pos = static_cast<uint64_t>(now);
  }
  return 0;
}

int64_t tav_file_tell(tav_file* file) {
  uint64_t origin;
  tav_file* owner = io_owner(file, &origin);
  if (owner->io == nullptr) return 0;
  int64_t now = owner->io->tell_fn(owner);
  if (now < 0) return now;
  owner->cur_pos = static_cast<uint64_t>(now);
  return static_cast<int64_t>(static_cast<uint64_t>(now) - origin);
}

int tav_file_flush(tav_file* file) {
  tav_file* owner = io_owner(file);
  return owner->io != nullptr ? owner->io->flush_fn(owner) : 0;
}

int tav_stat(tav_file* file, host_file_status* status) {
  tav_file* owner = io_owner(file);
  if (owner->io == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  int result = owner->io->stat_fn(owner, status);
  if (result < 0) tav_set_error(tav_err_os_call);
  return result;
}

uint64_t tav_file_size_by_stat(tav_file* file) {
  host_file_status status;
  // An empty file and a failed status both give 0; only tav_stat tells them apart.
  return tav_stat(file, &status) == 0 ? status.size : 0;
}

uint64_t tav_file_content_size(tav_file* file) {
  const auto* member = static_cast<const member_info_rec*>(file->member_info);
  if (member != nullptr && file->container != nullptr && !file->container->thin)
    return member->data_size;
  return tav_file_size_by_stat(file);
}

const uint8_t* tav_file_view(tav_file* file, uint64_t position, uint64_t count) {
  uint64_t origin;
  tav_file* owner = io_owner(file, &origin);
  // The position is compared first so that the subtraction cannot wrap. An empty view at the very
  // end of a member's data passes.
  if (const auto* member = static_cast<const member_info_rec*>(file->member_info);
      member != nullptr && (position > member->data_size || count > member->data_size - position))
    return nullptr;
  uint64_t at;
  if (__builtin_add_overflow(origin, position, &at)) return nullptr;
  return cache_image_bytes(owner, at, count);
}

bool tav_file_view_lasts(tav_file* file) { return cache_image_lasts(io_owner(file)); }
