/*
 * Recognises an ar archive by its magic, loads its symbol map and long-name table, and then opens
 * members on demand by the file position of their header. The probe creates an archive_state in
 * the file's arena, and the two loaders run in that order because each starts at first_member_pos
 * and moves it past the special member it consumes. Lookups by map entry, by position and by
 * walking all end in _tav_archive_member_at_offset, which parses the header, opens the member and
 * enters it in a cache keyed by position. Members of thin archives are separate files, or members
 * of other archives that are kept on the inner_archives list. Closing the archive closes that list
 * and the cached members, while a member closed on its own first leaves the cache.
 */
#include "tav/archive/archive.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/file_names.h"
#include "support/open_hash.h"
#include "tav/base/byte_order.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/hash/hash.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

// Thin archives may name members of other archives, which may be thin in
// turn; deeper chains than this are taken for a loop.
constexpr uint32_t max_archive_nesting = 16;

constexpr uint32_t member_compress_flags = ff_compress | ff_decompress | ff_elf_compress_header;

// Does not look at the file's kind, so it is only for callers that already know format_state holds
// an archive_state.
archive_state* state_of(tav_file* archive) {
  return static_cast<archive_state*>(archive->format_state);
}

// The kind is tested before format_state is cast, so the state of a file of another kind is not
// read as an archive_state.
archive_state* archive_state_or_fail(tav_file* archive) {
  archive_state* state = archive->kind == tav_kind_archive ? state_of(archive) : nullptr;
  if (state == nullptr) tav_set_error(tav_err_not_supported);
  return state;
}

bool seek_to(tav_file* file, uint64_t position) {
  // Positions are unsigned here but the seek takes a signed offset; a value above INT64_MAX would
  // turn negative in the cast.
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    tav_set_error(tav_err_bad_archive);
    return false;
  }
  return tav_file_seek(file, static_cast<int64_t>(position), 0) == 0;
}

// A short read becomes `short_error`, unless the read failed in a system
// call, whose error is kept.
bool read_exact(tav_file* file, void* buffer, uint64_t count, tav_err_code short_error) {
  int64_t got = tav_file_read(buffer, count, file);
  // The sign is tested before the cast, since a result of -1 would otherwise become a huge
  // unsigned count.
  if (got >= 0 && static_cast<uint64_t>(got) == count) return true;
  if (tav_last_error() != tav_err_os_call) tav_set_error(short_error);
  return false;
}

bool fail(tav_err_code code) {
  tav_set_error(code);
  return false;
}

// Bytes of the archive from `position` on.
uint64_t bytes_from(const archive_state* state, uint64_t position) {
  // Clamped to 0 so that a position past the end does not wrap around. With an unknown size of
  // UINT64_MAX the result is huge, and the bounds checks built on it let the member through to the
  // actual read.
  return state->archive_size > position ? state->archive_size - position : 0;
}

// Makes a NUL-terminated heap copy that the caller owns; the view itself need not be terminated.
char* copy_text(std::string_view text) {
  auto* copy = static_cast<char*>(tav_checked_malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The header at `position`, where the stream stands.
member_info_rec* read_header_at(tav_file* archive, uint64_t position, const char* alt_terminator) {
  archive_state* state = state_of(archive);
  char header[ar_header_size];
  if (!read_exact(archive, header, ar_header_size, tav_err_end_of_archive)) return nullptr;

  uint64_t size = 0;
  // Room is what the archive holds after this header. With a 60-byte header at position 100 of a
  // 200-byte archive, left is 100 and room is 40, so a recorded size of 41 is refused. Thin
  // archives skip the test because their ordinary members' data lies in other files.
  uint64_t left = bytes_from(state, position);
  uint64_t room = left > ar_header_size ? left - ar_header_size : 0;
  if (!ar_terminator_ok(header, alt_terminator) ||
      !ar_parse_number(ar_field_text(header, ar_size_field), 10, &size) ||
      (!archive->thin && size > room)) {
    tav_set_error(tav_err_bad_archive);
    return nullptr;
  }
  ar_member_name name;
  tav_err_code error = ar_decode_name(std::span<const char, ar_name_width>(header, ar_name_width),
                                      {state->long_names != nullptr, state->long_names_size},
                                      archive->thin, archive->target->member_name_max, &name);
  if (error != tav_err_none) {
    tav_set_error(error);
    return nullptr;
  }
  // Bytes needed for a private copy of the name plus its NUL. A long_ref name needs none, as it
  // points into the archive's long-name table.
  uint64_t name_room = 0;
  if (name.form == ar_name_form::plain) name_room = name.plain.size() + 1;
  if (name.form == ar_name_form::inline_name) {
    // The name is part of the member's data and must fit it.
    if (name.number > size || name.number > room) {
      tav_set_error(tav_err_bad_archive);
      return nullptr;
    }
    name_room = name.number + 1;
  }

  // The record, the raw header and the name share one block, so a single free releases all three.
  // The block is zeroed, which terminates the copied name and leaves parent_cache null until the
  // member is cached.
  auto* rec = static_cast<member_info_rec*>(
      tav_checked_malloc_zeroed(sizeof(member_info_rec) + ar_header_size + name_room));
  if (rec == nullptr) return nullptr;
  rec->hdr_copy = reinterpret_cast<char*>(rec + 1);
  std::memcpy(rec->hdr_copy, header, ar_header_size);
  char* name_copy = rec->hdr_copy + ar_header_size;
  rec->data_size = size;
  switch (name.form) {
    case ar_name_form::plain:
      std::memcpy(name_copy, name.plain.data(), name.plain.size());
      rec->member_name = name_copy;
      break;
    // The name is borrowed from the table in the archive's arena, so the record must not outlive
    // the archive.
    case ar_name_form::long_ref:
      rec->member_name = state->long_names + name.number;
      rec->nested_origin = name.origin;
      break;
    // The name sits between header and data and is counted in the recorded size. With a size of
    // 120 and a 20-byte name, extra_size is 20 and data_size is 100. The check above keeps this
    // subtraction from going below zero.
    case ar_name_form::inline_name:
      if (!read_exact(archive, name_copy, name.number, tav_err_end_of_archive)) {
        std::free(rec);
        return nullptr;
      }
      rec->member_name = name_copy;
      rec->extra_size = name.number;
      rec->data_size = size - name.number;
      break;
  }
  return rec;
}

// A special member (map or long-name table) at `position`: its data size
// and where its data starts. Its data must lie inside the archive, also in
// a thin archive.
bool special_member_at(tav_file* archive, uint64_t position, uint64_t* size, uint64_t* data_at) {
  // The stream must stand at `position` on entry. On success it stands at the first data byte,
  // after any inline name, and the map and table readers go on reading from there without a seek.
  // The record itself is only needed for its sizes.
  tav_heap_ptr<member_info_rec> rec(read_header_at(archive, position, nullptr));
  if (rec == nullptr) return false;
  *size = rec->data_size;
  *data_at = position + ar_header_size + rec->extra_size;
  // Repeated here because read_header_at does not compare the size with the room left when the
  // archive is thin.
  if (*size > bytes_from(state_of(archive), *data_at)) return fail(tav_err_bad_archive);
  return true;
}

// The map is taken as stored: a position is checked when its member is
// opened, so one bad entry spoils only its own lookups.
bool accept_map(tav_file* archive, map_entry* entries, uint64_t count, uint64_t map_end) {
  // Shared end of both map readers. Any hashes of an earlier map are dropped, and first_member_pos
  // moves past this map so that the long-name loader starts at the next header. Headers lie on
  // even offsets: a map ending at 133 puts the next one at 134.
  archive_state* state = state_of(archive);
  state->map_entries = entries;
  state->map_count = count;
  state->map_hashes = nullptr;
  state->first_member_pos = ar_round_even(map_end);
  archive->has_index = 1;
  return true;
}

// A second "/" map (name "/" and a space) after the first one is skipped.
bool skip_second_map(tav_file* archive) {
  archive_state* state = state_of(archive);
  uint64_t position = state->first_member_pos;
  char name[ar_name_width];
  if (!seek_to(archive, position)) return false;
  // A short read or another name is no error: first_member_pos then stays where the first map left
  // it, and later readers seek for themselves.
  if (tav_file_read(name, ar_name_width, archive) != static_cast<int64_t>(ar_name_width) ||
      name[0] != '/' || name[1] != ' ')
    return true;
  uint64_t size;
  uint64_t data_at;
  // Goes back to the header, because the peek above has consumed its name field.
  if (!seek_to(archive, position) || !special_member_at(archive, position, &size, &data_at))
    return false;
  state->first_member_pos = ar_round_even(data_at + size);
  return true;
}

// The "/" map (4-byte words) or the "/SYM64/" map (8-byte words): a count,
// that many header positions, then the names.
bool read_sysv_index(tav_file* archive, uint64_t position, uint32_t width) {
  uint64_t size;
  uint64_t data_at;
  if (!special_member_at(archive, position, &size, &data_at)) return false;
  uint8_t count_bytes[8];
  // Also keeps the subtraction in the count check from wrapping.
  if (size < width) return fail(tav_err_bad_archive);
  if (!read_exact(archive, count_bytes, width, tav_err_bad_archive)) return false;
  uint64_t count = width == 8 ? tav_load_be64(count_bytes) : tav_load_be32(count_bytes);
  // Dividing avoids the overflow that multiplying an untested count could cause. With size 30 and
  // width 4, at most 26 / 4 = 6 positions fit; a count of 2 passes and leaves 30 - 4 - 8 = 18
  // bytes of names.
  if (count > (size - width) / width) return fail(tav_err_bad_archive);
  uint64_t string_size = size - width - count * width;

  // Entries and strings in one block; a NUL after the strings ends the last name.
  uint64_t entry_bytes;
  uint64_t block_bytes;
  // The count is bounded by the file's data, but an in-memory map_entry may be larger than a
  // stored position, so the block size needs its own overflow test.
  if (__builtin_mul_overflow(count, sizeof(map_entry), &entry_bytes) ||
      __builtin_add_overflow(entry_bytes, string_size + 1, &block_bytes))
    return fail(tav_err_bad_archive);
  auto* block = static_cast<char*>(tav_file_alloc(archive, block_bytes));
  if (block == nullptr) return false;
  auto* entries = reinterpret_cast<map_entry*>(block);
  char* strings = block + entry_bytes;
  // Only a scratch buffer: the positions are decoded into the entries and then dropped. The extra
  // byte keeps the request above zero for an empty map.
  tav_heap_ptr<uint8_t> positions(static_cast<uint8_t*>(tav_checked_malloc(count * width + 1)));
  if (positions == nullptr ||
      !read_exact(archive, positions.get(), count * width, tav_err_bad_archive) ||
      !read_exact(archive, strings, string_size, tav_err_bad_archive)) {
    tav_file_release_to(archive, block);
    return false;
  }
  strings[string_size] = '\0';
  ar_fill_sysv_map(positions.get(), width, count, strings, string_size, entries);
  if (!accept_map(archive, entries, count, data_at + size)) {
    tav_file_release_to(archive, block);
    return false;
  }
  // A second map is looked for only after the 4-byte form.
  return width == 8 || skip_second_map(archive);
}

// "__.SYMDEF": its words are in the target's header byte order.
bool read_bsd_index(tav_file* archive, uint64_t position) {
  uint64_t size;
  uint64_t data_at;
  if (!special_member_at(archive, position, &size, &data_at)) return false;
  // The map must at least hold its first 4-byte word.
  if (size < 4) return fail(tav_err_bad_archive);
  // Kept in the arena after success, unlike the position buffer of the other map reader.
  auto* data = static_cast<uint8_t*>(tav_file_alloc(archive, size + 1));
  if (data == nullptr) return false;
  // Passing tav_err_none keeps the error that the failing call has already set; any other code
  // replaces it.
  auto give_up = [&](tav_err_code code) {
    if (code != tav_err_none) tav_set_error(code);
    tav_file_release_to(archive, data);
    return false;
  };
  if (!read_exact(archive, data, size, tav_err_bad_archive)) return give_up(tav_err_none);
  std::span<uint8_t> map(data, size);
  uint64_t (*read_u32)(const void*) = archive->target->hdr_read_u32;
  uint64_t count = 0;
  tav_err_code error = ar_bsd_map_count(map, read_u32, &count);
  if (error != tav_err_none) return give_up(error);
  auto* entries = static_cast<map_entry*>(tav_file_alloc_array(archive, count, sizeof(map_entry)));
  if (entries == nullptr) return give_up(tav_err_none);
  error = ar_fill_bsd_map(map, read_u32, count, entries);
  if (error != tav_err_none) return give_up(error);
  if (!accept_map(archive, entries, count, data_at + size)) return give_up(tav_err_none);
  return true;
}

// ---------------------------------------------------------------------------
// The cache of open members, keyed by header position. Its table and
// entries live in the archive's arena.

struct cache_entry {
  uint64_t position;
  tav_file* member;
};

// Only the low 32 bits of the position are hashed, so 8 and 2^32 + 8 collide; cache_eq then tells
// them apart by the full 64-bit value.
uint32_t cache_hash(const void* entry) {
  return static_cast<uint32_t>(static_cast<const cache_entry*>(entry)->position);
}

int cache_eq(const void* entry, const void* key) {
  return static_cast<const cache_entry*>(entry)->position ==
         static_cast<const cache_entry*>(key)->position;
}

// The first argument is the archive given to ohash_create_with_arg_alloc, which is how the table's
// memory comes from that archive's arena.
void* cache_alloc(void* archive, size_t count, size_t size) {
  return tav_file_alloc_array_zeroed(static_cast<tav_file*>(archive), count, size);
}

// Arena blocks go with the archive.
void cache_free(void*, void*) {}

tav_file* cache_lookup(archive_state* state, uint64_t position) {
  if (state->member_cache == nullptr) return nullptr;
  // A key needs no member, since hashing and comparison look at the position alone.
  cache_entry key = {position, nullptr};
  auto* found = static_cast<cache_entry*>(ohash_find(state->member_cache, &key));
  return found != nullptr ? found->member : nullptr;
}

bool cache_insert(tav_file* archive, uint64_t position, tav_file* member) {
  archive_state* state = state_of(archive);
  // The table is made when the first member is cached, so an archive that is only recognised may
  // never have one.
  if (state->member_cache == nullptr) {
    state->member_cache = ohash_create_with_arg_alloc(16, cache_hash, cache_eq, nullptr, archive,
                                                      cache_alloc, cache_free);
    if (state->member_cache == nullptr) return fail(tav_err_out_of_memory);
  }
  auto* entry = static_cast<cache_entry*>(tav_file_alloc(archive, sizeof(cache_entry)));
  if (entry == nullptr) return false;
  *entry = {position, member};
  void** slot = ohash_find_slot(state->member_cache, entry, ohash_op::insert);
  if (slot == nullptr) return fail(tav_err_out_of_memory);
  *slot = entry;
  // The back link is set only once the entry is in the table. If an earlier step fails,
  // parent_cache is still null and closing the member does not try to remove an entry that was
  // never added.
  auto* rec = static_cast<member_info_rec*>(member->member_info);
  rec->parent_cache = state->member_cache;
  rec->cache_key = position;
  return true;
}

void cache_remove(tav_file* member, member_info_rec* rec) {
  cache_entry key = {rec->cache_key, nullptr};
  void** slot = ohash_find_slot(rec->parent_cache, &key, ohash_op::lookup);
  // An entry that is absent or belongs to another handle is reported and left alone, so that one
  // member cannot evict another.
  if (slot == nullptr || static_cast<cache_entry*>(*slot)->member != member) {
    _tav_report_assertion("tav/archive", 2806);
    return;
  }
  ohash_clear_slot(rec->parent_cache, slot);
  rec->parent_cache = nullptr;
}

// Clearing parent_cache must come before the close: _tav_archive_on_close would otherwise call
// cache_remove and clear a slot of the table being walked.
int close_cached_member(void** slot, void*) {
  tav_file* member = static_cast<cache_entry*>(*slot)->member;
  // The cache goes as a whole; the member need not leave it.
  static_cast<member_info_rec*>(member->member_info)->parent_cache = nullptr;
  tav_file_close(member);
  return 1;
}

// ---------------------------------------------------------------------------
// Thin archives.

// A member named relative to the thin archive lies beside it.
char* thin_member_path(tav_file* archive, const char* name) {
  if (ar_is_absolute_name(name)) return copy_text(name);
  // The directory keeps its trailing separator, so plain joining is enough: archive "out/lib.a"
  // and name "a.o" give "out/a.o". For "lib.a" the directory is empty and the name stands as it
  // is. The caller frees the result.
  std::string_view directory(archive->path, path_basename(archive->path) - archive->path);
  size_t length = std::strlen(name);
  auto* path = static_cast<char*>(tav_checked_malloc(directory.size() + length + 1));
  if (path == nullptr) return nullptr;
  std::memcpy(path, directory.data(), directory.size());
  std::memcpy(path + directory.size(), name, length + 1);
  return path;
}

// A file a thin archive names, opened for its target and marked as its.
tav_file* open_beside(tav_file* archive, const char* path) {
  // The archive's target is imposed on the file only when it was not itself a guess.
  const char* target = archive->target_guessed ? nullptr : archive->target->target_name;
  tav_file* file = tav_open_for_reading(path, target);
  if (file == nullptr) return nullptr;
  file->lto_result = archive->lto_result;
  file->hide_symbols = archive->hide_symbols;
  // This link forms the chain that nesting_refused climbs.
  file->container = archive;
  return file;
}

// An archive that contains, directly or through thin archives, the one
// that names `path` must not be opened again below itself.
bool nesting_refused(tav_file* archive, const char* path) {
  uint32_t depth = 0;
  for (tav_file* outer = archive; outer != nullptr; outer = outer->container) {
    // Only a file opened by its own path can be compared with `path`. The path of a member inside
    // an ordinary archive is just its stored name, which might equal `path` by chance.
    bool opened_by_path = outer->container == nullptr || outer->container->thin;
    if (opened_by_path && outer->path != nullptr && path_equal(outer->path, path)) return true;
    // Counts the archive itself as level one, so a chain of 15 levels may still open a further
    // archive and one of 16 may not.
    if (++depth >= max_archive_nesting) return true;
  }
  return false;
}

tav_file* member_of_nested(tav_file* archive, const char* path, uint64_t origin) {
  if (nesting_refused(archive, path)) {
    tav_set_error(tav_err_bad_archive);
    return nullptr;
  }
  // An archive opened earlier for another member is reused, so its own member cache goes on
  // returning the same handles.
  tav_file* nested = archive->inner_archives;
  while (nested != nullptr && !path_equal(nested->path, path)) nested = nested->sibling;
  if (nested == nullptr) {
    nested = open_beside(archive, path);
    if (nested == nullptr) return nullptr;
    // Listed before its format is probed, so that a file which turns out to be no archive is still
    // closed along with the outer one.
    nested->sibling = archive->inner_archives;
    archive->inner_archives = nested;
  }
  if (nested->kind != tav_kind_archive && !tav_probe_format(nested, tav_kind_archive))
    return nullptr;
  // `origin` is a header position inside the nested archive. The member is therefore cached there,
  // not in the thin archive that names it.
  return _tav_archive_member_at_offset(nested, origin);
}

// With the target only guessed, an archive whose first member is an object
// of another format is a weaker match. The member, and any archive opened
// to reach it, is closed again: recognition may yet drop this reading.
bool first_member_mismatch(tav_file* archive) {
  // New nested archives are pushed at the front of the list, so everything ahead of this
  // remembered head was opened by the code below and can be closed again.
  tav_file* inner_before = archive->inner_archives;
  tav_file* first = tav_next_member(archive, nullptr);
  bool mismatch = false;
  if (first != nullptr) {
    first->target_guessed = 0;
    mismatch = tav_probe_format(first, tav_kind_object) && first->target != archive->target;
    // A member reached through a nested archive has that archive as its container and is closed
    // together with it in the loop below; closing it here as well would close it twice.
    if (first->container == archive) tav_file_close(first);
  }
  // Also when no member came of it: a nested file may have been opened
  // and found to be no archive.
  while (archive->inner_archives != inner_before) {
    tav_file* nested = archive->inner_archives;
    archive->inner_archives = nested->sibling;
    tav_file_close(nested);
  }
  return mismatch;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recognition, the map and the long names.

const target_vector* _tav_archive_probe(tav_file* file) {
  char magic[ar_magic_size];
  if (!seek_to(file, 0) || !read_exact(file, magic, ar_magic_size, tav_err_format_mismatch))
    return nullptr;
  std::string_view found(magic, ar_magic_size);
  file->thin = found == ar_thin_magic;
  if (!file->thin && found != ar_magic) {
    tav_set_error(tav_err_format_mismatch);
    // Undoes an archive kind already set on the file, now that the magic has ruled it out.
    if (file->kind == tav_kind_archive) file->kind = tav_kind_unknown;
    return nullptr;
  }

  // Kept so that a failed attempt can put back whatever state the file had before.
  void* old_state = file->format_state;
  auto* state = static_cast<archive_state*>(tav_file_alloc_zeroed(file, sizeof(archive_state)));
  if (state == nullptr) return nullptr;
  state->first_member_pos = ar_magic_size;
  // Members of another archive have their data size; other files their size
  // by status, unknown (0) only for streams without status.
  uint64_t size = tav_file_content_size(file);
  state->archive_size = size != 0 ? size : UINT64_MAX;
  file->format_state = state;

  // The map comes first in the file and the long names follow it, so the index loader has to move
  // first_member_pos before the table loader reads it.
  if (!file->target->load_archive_index(file) || !file->target->load_long_name_table(file)) {
    // Damage in the map or the table is reported as a format mismatch, while a system error stays
    // visible.
    if (tav_last_error() != tav_err_os_call) tav_set_error(tav_err_format_mismatch);
    tav_file_release_to(file, state);
    file->format_state = old_state;
    file->has_index = 0;
    return nullptr;
  }

  // A mismatch does not reject the file: the target is still returned and the weaker match shows
  // only in the error code. The check opens a member through tav_next_member, so the file's kind
  // must already be archive here.
  if (file->has_index && file->target_guessed && first_member_mismatch(file))
    tav_set_error(tav_err_member_format_mismatch);
  return file->target;
}

bool _tav_archive_load_index(tav_file* archive) {
  archive_state* state = state_of(archive);
  uint64_t position = state->first_member_pos;
  archive->has_index = 0;
  // An archive with nothing after its magic is valid and simply has no map.
  if (bytes_from(state, position) == 0) return true;
  if (!seek_to(archive, position)) return false;
  char name[ar_name_width];
  int64_t got = tav_file_read(name, ar_name_width, archive);
  if (got == 0) return true;
  // The name was only peeked at; the map readers expect the stream at the start of the header.
  if (got != static_cast<int64_t>(ar_name_width) || !seek_to(archive, position)) return false;

  std::string_view field(name, ar_name_width);
  if (field == ar_bsd_map_name || field == ar_bsd_map_name_slash)
    return read_bsd_index(archive, position);
  if (field == ar_sysv_map_name) return read_sysv_index(archive, position, 4);
  if (field == ar_sym64_map_name) return read_sysv_index(archive, position, 8);
  if (field.starts_with(ar_inline_name_prefix)) {
    // A map whose name lies in its data, as "__.SYMDEF SORTED" does.
    tav_heap_ptr<member_info_rec> rec(read_header_at(archive, position, nullptr));
    // Seeks back because read_bsd_index parses the same header again. If the inline name is not
    // that of a map, this is an ordinary first member and the load succeeds without an index.
    if (rec == nullptr || !seek_to(archive, position)) return false;
    if (std::string_view(rec->member_name).starts_with(ar_bsd_map_prefix))
      return read_bsd_index(archive, position);
  }
  return true;
}

bool _tav_archive_load_long_name_table(tav_file* archive) {
  archive_state* state = state_of(archive);
  uint64_t position = state->first_member_pos;
  state->long_names = nullptr;
  state->long_names_size = 0;
  // Too few bytes for even a name field means there is no table, which is not a failure.
  if (bytes_from(state, position) < ar_name_width) return true;
  char name[ar_name_width];
  if (!seek_to(archive, position)) return false;
  if (tav_file_read(name, ar_name_width, archive) != static_cast<int64_t>(ar_name_width))
    return true;
  if (!seek_to(archive, position)) return false;
  std::string_view field(name, ar_name_width);
  if (field != ar_long_names_name && field != ar_old_long_names_name) return true;

  uint64_t size;
  uint64_t data_at;
  if (!special_member_at(archive, position, &size, &data_at)) return false;
  // The extra byte leaves room for the NUL after the last name.
  auto* table = static_cast<char*>(tav_file_alloc(archive, size + 1));
  if (table == nullptr) return false;
  if (!read_exact(archive, table, size, tav_err_bad_archive)) {
    tav_file_release_to(archive, table);
    return false;
  }
  ar_convert_long_names(table, size);
  // Published only after conversion, since from now on long member names point straight into this
  // table. first_member_pos then reaches the first ordinary member, where the walk begins.
  state->long_names = table;
  state->long_names_size = size;
  state->first_member_pos = ar_round_even(data_at + size);
  return true;
}

// ---------------------------------------------------------------------------
// Member headers and members.

member_info_rec* _tav_archive_read_member_header(tav_file* archive, const char* alt_terminator) {
  if (archive_state_or_fail(archive) == nullptr) return nullptr;
  int64_t position = tav_file_tell(archive);
  // Without a known position the size in the header could not be checked against the archive's
  // end.
  if (position < 0) return nullptr;
  return read_header_at(archive, static_cast<uint64_t>(position), alt_terminator);
}

member_info_rec* _tav_archive_parse_member_header(tav_file* archive) {
  return _tav_archive_read_member_header(archive, nullptr);
}

tav_file* _tav_archive_member_at_offset(tav_file* archive, uint64_t position) {
  archive_state* state = archive_state_or_fail(archive);
  if (state == nullptr) return nullptr;
  if (tav_file* cached = cache_lookup(state, position)) {
    // Copied again on each hit, as the archive's setting may have changed since the member was
    // opened.
    cached->hide_symbols = archive->hide_symbols;
    return cached;
  }
  if (!seek_to(archive, position)) return nullptr;
  tav_heap_ptr<member_info_rec> rec(read_header_at(archive, position, nullptr));
  if (rec == nullptr) return nullptr;
  // Member data, and in a thin archive the next header, follow the name.
  uint64_t after_header = position + ar_header_size + rec->extra_size;

  tav_file* member;
  if (archive->thin) {
    tav_heap_ptr<char> path(thin_member_path(archive, rec->member_name));
    if (path == nullptr) return nullptr;
    // The member lives in another archive and already has its own record and cache entry there, so
    // this record is dropped on return. Only outer_offset is changed, to let a walk over the thin
    // archive continue after this header.
    if (rec->nested_origin != 0) {
      member = member_of_nested(archive, path.get(), rec->nested_origin);
      if (member != nullptr) member->outer_offset = after_header;
      return member;
    }
    member = open_beside(archive, path.get());
    if (member == nullptr) {
      tav_set_error(tav_err_bad_archive);
      return nullptr;
    }
  } else {
    member = _tav_new_member_object(archive);
    if (member == nullptr) return nullptr;
    // The member gets its own copy of the name, separate from the record.
    member->path = copy_text(rec->member_name);
    if (member->path == nullptr) {
      _tav_free_file_object(member);
      return nullptr;
    }
    // Member data starts here within the archive: with a 60-byte header at 100 and a 20-byte
    // inline name, that is 180. A thin member is a file of its own, so its base_offset is left
    // alone.
    member->base_offset = after_header;
  }
  member->outer_offset = after_header;
  // Ownership of the record passes to the member; it must be attached before cache_insert, which
  // writes the back link into it.
  member->member_info = rec.release();
  member->file_flags |= archive->file_flags & member_compress_flags;
  member->is_link_input = archive->is_link_input;
  if (!cache_insert(archive, position, member)) {
    tav_file_close(member);
    return nullptr;
  }
  return member;
}

tav_file* _tav_archive_member_at_index(tav_file* archive, uint64_t index) {
  archive_state* state = archive_state_or_fail(archive);
  if (state == nullptr) return nullptr;
  if (!archive->has_index || index >= state->map_count) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  return _tav_archive_map_member(archive, state->map_entries[index].member_pos);
}

tav_file* _tav_archive_map_member(tav_file* archive, uint64_t position) {
  archive_state* state = archive_state_or_fail(archive);
  if (state == nullptr) return nullptr;
  // Map positions are stored unchecked by accept_map, so this is where a bad one is caught.
  if (!ar_map_position_inside(position, state->archive_size)) {
    tav_set_error(tav_err_bad_archive);
    return nullptr;
  }
  return _tav_archive_member_at_offset(archive, position);
}

tav_file* tav_next_member(tav_file* archive, tav_file* previous) {
  if (archive->kind != tav_kind_archive || archive->access == tav_access_write) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  return archive->target->next_member(archive, previous);
}

tav_file* _tav_archive_next_member(tav_file* archive, tav_file* previous) {
  archive_state* state = archive_state_or_fail(archive);
  if (state == nullptr) return nullptr;
  uint64_t position = state->first_member_pos;
  if (previous != nullptr) {
    const auto* rec = static_cast<const member_info_rec*>(previous->member_info);
    if (rec == nullptr) {
      tav_set_error(tav_err_not_supported);
      return nullptr;
    }
    // outer_offset is the place just after the previous header and inline name. An ordinary
    // archive adds the data: 180 plus 99 bytes ends at 279, and the next header is at 280. A thin
    // archive stores no member data, so the next header follows at once.
    uint64_t end = previous->outer_offset;
    if ((!archive->thin && __builtin_add_overflow(end, rec->data_size, &end)) ||
        end == UINT64_MAX) {
      tav_set_error(tav_err_bad_archive);
      return nullptr;
    }
    position = ar_round_even(end);
  }
  return _tav_archive_member_at_offset(archive, position);
}

const uint32_t* _tav_archive_map_hashes(tav_file* archive) {
  archive_state* state = state_of(archive);
  if (state->map_hashes != nullptr) return state->map_hashes;
  auto* hashes =
      static_cast<uint32_t*>(tav_file_alloc_array(archive, state->map_count, sizeof(uint32_t)));
  if (hashes == nullptr) return nullptr;
  // hashes[i] belongs to map_entries[i], so both arrays must keep the same order. The array is
  // stored in the state only once it is full.
  for (uint64_t i = 0; i < state->map_count; ++i) {
    const char* name = state->map_entries[i].map_name;
    hashes[i] = name != nullptr ? tav_hash_string(name) : 0;
  }
  state->map_hashes = hashes;
  return hashes;
}

uint64_t tav_archive_next_map_entry(tav_file* archive, uint64_t previous, map_entry* entry) {
  archive_state* state = archive_state_or_fail(archive);
  if (state == nullptr) return tav_no_map_entry;
  if (!archive->has_index) {
    tav_set_error(tav_err_not_supported);
    return tav_no_map_entry;
  }
  uint64_t next = previous == tav_no_map_entry ? 0 : previous + 1;
  // The end of the map sets no error and leaves *entry untouched, unlike the failures above, which
  // return the same value with an error set.
  if (next >= state->map_count) return tav_no_map_entry;
  *entry = state->map_entries[next];
  return next;
}

int _tav_archive_member_stat(tav_file* member, host_file_status* status) {
  const auto* rec = static_cast<const member_info_rec*>(member->member_info);
  if (rec == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  if (rec->hdr_copy == nullptr) return -1;
  uint64_t date;
  uint64_t uid;
  uint64_t gid;
  uint64_t mode;
  const char* header = rec->hdr_copy;
  // The mode is octal, the other fields decimal: "100644" becomes 33188. All four are parsed
  // before *status is written, so a bad field leaves the caller's structure unchanged.
  if (!ar_parse_number(ar_field_text(header, ar_date_field), 10, &date) ||
      !ar_parse_number(ar_field_text(header, ar_uid_field), 10, &uid) ||
      !ar_parse_number(ar_field_text(header, ar_gid_field), 10, &gid) ||
      !ar_parse_number(ar_field_text(header, ar_mode_field), 8, &mode)) {
    tav_set_error(tav_err_bad_archive);
    return -1;
  }
  *status = {};
  status->mtime = static_cast<int64_t>(date);
  status->uid = static_cast<uint32_t>(uid);
  status->gid = static_cast<uint32_t>(gid);
  status->mode = static_cast<uint32_t>(mode);
  // Taken from the record, not the header's size field, so an inline name is not counted.
  status->size = rec->data_size;
  return 0;
}

bool _tav_archive_on_close(tav_file* file) {
  if (file->kind == tav_kind_archive && file->access != tav_access_write &&
      file->format_state != nullptr) {
    for (tav_file* nested = file->inner_archives; nested != nullptr;) {
      // The link is read before the close, after which the nested handle can no longer be used.
      tav_file* next = nested->sibling;
      tav_file_close(nested);
      nested = next;
    }
    file->inner_archives = nullptr;
    archive_state* state = state_of(file);
    if (state->member_cache != nullptr) {
      ohash_walk_in_place(state->member_cache, close_cached_member, nullptr);
      state->member_cache = nullptr;
    }
  }
  auto* rec = static_cast<member_info_rec*>(file->member_info);
  // Applies to a file closed on its own while its archive stays open. Without it the cache would
  // keep a dangling handle and return it for the next lookup at that position.
  if (rec != nullptr && rec->parent_cache != nullptr) cache_remove(file, rec);
  if (file->is_link_output && file->link_slot != nullptr)
    static_cast<link_sym_table*>(file->link_slot)->free_fn(file);
  return true;
}
