/*
 * Writes a whole archive from its linked list of members. _tav_archive_emit first gives each
 * member a usable header and has the long-name table built, and only then writes the magic, the
 * symbol map, the long names and the members, because the map records positions that depend on the
 * sizes of what follows it. The steps share each member's `member_info` record, whose header copy
 * is edited in place until it is written and whose data size drives both the copying and the
 * positions. In a thin archive only the members' headers are written.
 */
#include "tav/archive/archive_write.h"

#include <cstdlib>
#include <cstring>

#include "support/file_names.h"
#include "support/host/host.h"
#include "tav/archive/archive.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

constexpr uint64_t copy_block_size = 8192;
constexpr uint32_t deterministic_mode = 0644;
constexpr uint32_t memory_member_mode = 0644;

// What a new member header records.
struct member_status {
  int64_t date;
  uint32_t uid;
  uint32_t gid;
  uint32_t mode;
  uint64_t size;
};

// A member in memory has no file to ask, so it gets the current time and fixed ids and mode. The
// deterministic flag then overrides all but the size, so that the header does not vary with the
// time or the file's owner.
bool status_of(tav_file* archive, tav_file* member, member_status* status) {
  if ((member->file_flags & ff_in_memory) != 0) {
    const auto* memory = static_cast<const memory_file*>(member->stream);
    *status = {host_time_now(), 0, 0, memory_member_mode, memory->size};
  } else {
    host_file_status host;
    if (host_stat(member->path, &host) != 0) {
      tav_set_input_error(member, tav_err_os_call);
      return false;
    }
    *status = {host.mtime, host.uid, host.gid, host.mode, host.size};
  }
  if ((archive->file_flags & ff_deterministic) != 0) {
    status->date = 0;
    status->uid = 0;
    status->gid = 0;
    status->mode = deterministic_mode;
  }
  return true;
}

// A header for a member that came without one.
bool make_member_header(tav_file* archive, tav_file* member) {
  member_status status;
  if (!status_of(archive, member, &status)) return false;
  // The record and its header share one block, with the header right after the record, so freeing
  // the record frees both.
  auto* rec = static_cast<member_info_rec*>(
      tav_checked_malloc_zeroed(sizeof(member_info_rec) + ar_header_size));
  if (rec == nullptr) return false;
  rec->hdr_copy = reinterpret_cast<char*>(rec + 1);
  char* header = rec->hdr_copy;
  ar_blank_header(header);
  ar_put_number_cut(header, ar_date_field, status.date, 10);
  // Dates, ids and modes may lose digits without harm to the archive's structure.
  ar_put_number_cut(header, ar_uid_field, status.uid, 10);
  ar_put_number_cut(header, ar_gid_field, status.gid, 10);
  ar_put_number_cut(header, ar_mode_field, status.mode, 8);
  // The size may not be cut, since a reader finds the next header by it. Ten digits allow at most
  // 9999999999 bytes.
  if (!ar_put_number(header, ar_size_field, status.size, 10)) {
    std::free(rec);
    tav_set_error(tav_err_too_large);
    return false;
  }
  rec->data_size = status.size;
  // _tav_archive_shorten_member_name leaves the field blank for a name that is too long; the table
  // step in _tav_archive_emit fills it in later.
  archive->target->shorten_member_name(archive, member->path, header);
  member->member_info = rec;
  return true;
}

// A header read from another archive whose name was part of the data is
// made to describe the data alone.
void drop_inline_name(tav_file* archive, tav_file* member, member_info_rec* rec) {
  char* header = rec->hdr_copy;
  std::memset(header, ' ', ar_name_width);
  // Cleared first because a put writes only its own digits: 96 over an old 116 would read 966.
  std::memset(header + ar_size_field.offset, ' ', ar_size_field.width);
  // Smaller than the size that stood there, so it fits.
  ar_put_number(header, ar_size_field, rec->data_size, 10);
  archive->target->shorten_member_name(archive, member->path, header);
  rec->extra_size = 0;
}

bool prepare_member_headers(tav_file* archive, bool* has_objects) {
  *has_objects = false;
  for (tav_file* member = archive->first_member; member != nullptr; member = member->sibling) {
    // A member still open for writing is refused, and this fails the whole archive before any
    // output.
    if ((member->access & tav_access_write) != 0) {
      tav_set_input_error(member, tav_err_not_supported);
      return false;
    }
    auto* rec = static_cast<member_info_rec*>(member->member_info);
    if (rec == nullptr) {
      if (!make_member_header(archive, member)) return false;
    } else if (rec->extra_size != 0) {
      drop_inline_name(archive, member, rec);
    }
    // Probing stops at the first object found, as one is enough to call for a map. Without
    // `has_index` nothing is probed and `*has_objects` stays false.
    if (archive->has_index && !*has_objects && tav_probe_format(member, tav_kind_object))
      *has_objects = true;
  }
  return true;
}

bool write_all(tav_file* archive, const void* data, uint64_t count) {
  int64_t put = tav_file_write(data, count, archive);
  return put >= 0 && static_cast<uint64_t>(put) == count;
}

bool write_long_name_member(tav_file* archive, const char* table, uint64_t length,
                            const char* member_name) {
  char header[ar_header_size];
  ar_blank_header(header);
  // The size field here counts the padding: a 13-byte table is recorded as 14 and followed by one
  // newline. Member data differs, as its header keeps the odd size.
  uint64_t padded = ar_round_even(length);
  if (!ar_put_field(header, ar_name_field, member_name) ||
      !ar_put_number(header, ar_size_field, padded, 10)) {
    tav_set_error(tav_err_too_large);
    return false;
  }
  return write_all(archive, header, ar_header_size) && write_all(archive, table, length) &&
         (padded == length || write_all(archive, "\n", 1));
}

bool copy_member_data(tav_file* archive, tav_file* member, uint64_t size) {
  if (tav_file_seek(member, 0, 0) != 0) return false;
  char block[copy_block_size];
  for (uint64_t left = size; left > 0;) {
    uint64_t chunk = left < copy_block_size ? left : copy_block_size;
    // The size comes from the header, not from the file, so a file that has shrunk since then ends
    // here as truncated. A 20000-byte member is read as 8192, 8192 and 3616 bytes.
    int64_t got = tav_file_read(block, chunk, member);
    if (got < 0 || static_cast<uint64_t>(got) != chunk) {
      tav_set_input_error(
          member, tav_last_error() == tav_err_os_call ? tav_err_os_call : tav_err_truncated);
      return false;
    }
    if (!write_all(archive, block, chunk)) return false;
    left -= chunk;
  }
  // The pad byte keeps the next header at an even position, as member_positions assumes.
  return (size & 1) == 0 || write_all(archive, "\n", 1);
}

}  // namespace

bool _tav_archive_prepare(tav_file* archive) {
  archive->format_state = tav_file_alloc_zeroed(archive, sizeof(archive_state));
  return archive->format_state != nullptr;
}

bool tav_archive_set_first_member(tav_file* archive, tav_file* member) {
  // Only the head is stored; the other members are reached through their `sibling` links.
  archive->first_member = member;
  return true;
}

bool _tav_archive_emit(tav_file* archive) {
  bool has_objects;
  if (!prepare_member_headers(archive, &has_objects)) return false;

  char* table = nullptr;
  uint64_t length = 0;
  const char* table_name = nullptr;
  // Must follow the header step, because it writes name references into those headers, and precede
  // the map, which needs the table's length to work out positions.
  if (!archive->target->build_long_name_table(archive, &table, &length, &table_name)) return false;

  std::string_view magic = archive->thin ? ar_thin_magic : ar_magic;
  if (tav_file_seek(archive, 0, 0) != 0 || !write_all(archive, magic.data(), magic.size()))
    return false;
  bool with_map = archive->has_index && has_objects;
  // `length` is the bare table length; the header and padding are added inside.
  if (with_map && !_tav_archive_compute_index(archive, length)) return false;
  if (length != 0 && !write_long_name_member(archive, table, length, table_name)) return false;

  for (tav_file* member = archive->first_member; member != nullptr; member = member->sibling) {
    if (!member->target->store_member_header(archive, member)) return false;
    if (archive->thin) continue;
    const auto* rec = static_cast<const member_info_rec*>(member->member_info);
    if (!copy_member_data(archive, member, rec->data_size)) return false;
  }

  if (with_map) {
    // Each failed refresh gives a warning and another try, up to five. The archive counts as
    // written even if none succeeds.
    for (int attempt = 0; attempt < 5 && !archive->target->refresh_index_stamp(archive); ++attempt)
      _tav_report_error("warning: writing archive was slow: rewriting timestamp");
  }
  return true;
}

// Writes only the name and its pad character, so the caller must have filled the field with
// spaces. The traditional flag cuts a long name to the target's width instead of leaving it for
// the table.
void _tav_archive_shorten_member_name(tav_file* archive, const char* path, char* name_field) {
  const char* base = path_basename(path);
  size_t length = std::strlen(base);
  uint32_t width = archive->target->member_name_max;
  char pad = static_cast<char>(archive->target->member_pad_char);
  if ((archive->file_flags & ff_traditional_archive) != 0) {
    if (length >= width) {
      std::memcpy(name_field, base, width);
    } else {
      std::memcpy(name_field, base, length);
      name_field[length] = pad;
    }
    return;
  }
  // Longer names go to the long-name table.
  if (length > width) return;
  std::memcpy(name_field, base, length);
  // A name of exactly `width` characters gets a pad only if the 16-byte field has room: with width
  // 15 it lands in byte 15, the last one, while with width 16 it would spill into the date.
  if (length < width || width <= 15) name_field[length] = pad;
}

bool _tav_archive_store_member_header(tav_file* archive, tav_file* member) {
  // Relies on prepare_member_headers having run. A member without a header copy is an error here,
  // not a reason to make one.
  const auto* rec = static_cast<const member_info_rec*>(member->member_info);
  if (rec == nullptr || rec->hdr_copy == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  return write_all(archive, rec->hdr_copy, ar_header_size);
}
