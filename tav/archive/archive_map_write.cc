// The symbol map of an archive being written: gathering the members'
// global symbols and writing the "/" or "/SYM64/" map.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "support/host/host.h"
#include "tav/archive/archive_layout.h"
#include "tav/archive/archive_write.h"
#include "tav/base/byte_order.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

constexpr uint32_t initial_map_room = 1024;
constexpr uint32_t map_symbol_flags = symf_global | symf_weak | symf_indirect | symf_unique;
constexpr std::string_view lto_slim_marker = "__kiv_lto_slim";

// Undefined symbols stay out whatever their flags. A symbol without a section can still enter
// through its flags, and one in a common section enters even with none of them set.
bool enters_map(const tav_sym* sym) {
  const tav_sect* sect = sym->home_section;
  if (sect == tav_und_section) return false;
  return (sym->sym_flags & map_symbol_flags) != 0 ||
         (sect != nullptr && (sect->sect_flags & sf_common) != 0);
}

bool is_lto_slim_marker(std::string_view name) {
  // Allows for one extra leading underscore. The marker itself begins with '_', so its plain form
  // fails this test and is caught by the next one.
  if (name.starts_with('_') && name.substr(1) == lto_slim_marker) return true;
  return name == lto_slim_marker;
}

// The map entries in a growing heap array.
class map_builder {
 public:
  // Frees only the entry array. The name copies belong to the archive's allocator and go when
  // _tav_archive_compute_index releases to its mark.
  ~map_builder() { std::free(entries_); }

  bool add(tav_file* archive, tav_file* member, const char* name) {
    if (count_ == room_ && !grow()) return false;
    size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(tav_file_alloc(archive, length + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, length + 1);
    // The running string size is also this name's offset in the map's string area, as the names
    // are laid out in entry order with their NULs. After "ab" and "cde" the next name starts at 3
    // + 4 = 7.
    entries_[count_++] = {copy, member, string_size_};
    string_size_ += length + 1;
    return true;
  }

  archive_map_entry* entries() { return entries_; }
  uint32_t count() const { return count_; }
  uint64_t string_size() const { return string_size_; }

 private:
  bool grow() {
    // Room doubles from 1024, so it stops at 2^31 entries, where another doubling would wrap the
    // 32-bit count.
    if (room_ > UINT32_MAX / 2) {
      tav_set_error(tav_err_too_large);
      return false;
    }
    uint32_t room = room_ == 0 ? initial_map_room : room_ * 2;
    auto* grown = static_cast<archive_map_entry*>(
        tav_checked_realloc_array(entries_, room, sizeof(archive_map_entry)));
    if (grown == nullptr) return false;
    // Replaced only after success, so a failed growth leaves the old array in place for the
    // destructor to free.
    entries_ = grown;
    room_ = room;
    return true;
  }

  archive_map_entry* entries_ = nullptr;
  uint32_t count_ = 0;
  uint32_t room_ = 0;
  uint64_t string_size_ = 0;
};

// `*symbols` and `*room` are one buffer reused from member to member; it grows when a member needs
// more bytes than any before it. Names are copied into the archive's memory by add, so the entries
// do not depend on the cached data dropped at the end.
bool gather_member_symbols(tav_file* archive, tav_file* member, map_builder* map,
                           tav_heap_ptr<tav_sym*>* symbols, uint64_t* room) {
  int64_t space = member->target->symbol_table_space(member);
  if (space < 0) return false;
  if (static_cast<uint64_t>(space) > *room) {
    auto* grown = static_cast<tav_sym**>(tav_checked_realloc(symbols->get(), space));
    if (grown == nullptr) return false;
    // The reallocation has already taken over the old block, so the pointer must let go of it
    // first; reset alone would free it a second time.
    symbols->release();
    symbols->reset(grown);
    *room = static_cast<uint64_t>(space);
  }
  int64_t count = member->target->read_symbol_table(member, symbols->get());
  if (count < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const tav_sym* sym = symbols->get()[i];
    if (!enters_map(sym)) continue;
    // The report does not stop the gathering: the marker is entered like any other symbol.
    if (is_lto_slim_marker(sym->sym_name))
      _tav_report_error("%pB: plugin needed to handle lto object", member);
    if (!map->add(archive, member, sym->sym_name)) return false;
  }
  return member->target->drop_cached_data(member);
}

// The header positions of the entries' members, when the first member
// header after the map and the long names lies at `first`.
void member_positions(tav_file* archive, uint64_t first, const archive_map_entry* entries,
                      uint32_t count, uint64_t* positions) {
  tav_file* member = archive->first_member;
  uint64_t position = first;
  // One walk over the members serves all the entries, and several symbols of one member get the
  // same position. An entry out of member order would run the walk off the end of the list.
  for (uint32_t i = 0; i < count; ++i) {
    // Entries follow the member order.
    while (member != nullptr && member != entries[i].member) {
      const auto* rec = static_cast<const member_info_rec*>(member->member_info);
      // A thin archive stores headers without data. Otherwise a member at 100 with 51 bytes of
      // data puts the next header at 100 + 60 + 52 = 212, the odd byte being padded.
      position += ar_header_size + (archive->thin ? 0 : ar_round_even(rec->data_size));
      member = member->sibling;
    }
    positions[i] = position;
  }
}

int64_t map_date(tav_file* archive) {
  return (archive->file_flags & ff_deterministic) != 0 ? 0 : host_time_now();
}

// Header, count, positions, names, padding: `word` bytes per number.
bool write_map(tav_file* archive, std::string_view name, uint32_t word, uint64_t size,
               const archive_map_entry* entries, uint32_t count, const uint64_t* positions) {
  // `size` is the caller's count of everything after the header, padding included, and must cover
  // all that is stored below, because the block is not checked against it again. The whole map is
  // built in memory and goes out in one write.
  uint64_t total = ar_header_size + size;
  tav_heap_ptr<uint8_t> block(static_cast<uint8_t*>(tav_checked_malloc_zeroed(total)));
  if (block == nullptr) return false;
  auto* header = reinterpret_cast<char*>(block.get());
  ar_blank_header(header);
  ar_put_field(header, ar_name_field, name);
  if (!ar_put_number(header, ar_size_field, size, 10)) {
    tav_set_error(tav_err_too_large);
    return false;
  }
  ar_put_number_cut(header, ar_date_field, map_date(archive), 10);
  ar_put_field(header, ar_uid_field, "0");
  ar_put_field(header, ar_gid_field, "0");
  ar_put_field(header, ar_mode_field, "0");

  uint8_t* out = block.get() + ar_header_size;
  auto put_word = [&](uint64_t value) {
    if (word == 8)
      tav_store_be64(value, out);
    else
      tav_store_be32(value, out);
    out += word;
  };
  put_word(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A position that does not fit four bytes must fail here, as storing its low half would point
    // at the wrong place.
    if (word == 4 && positions[i] > UINT32_MAX) {
      tav_set_error(tav_err_truncated);
      return false;
    }
    put_word(positions[i]);
  }
  for (uint32_t i = 0; i < count; ++i) {
    size_t length = std::strlen(entries[i].sym_name) + 1;
    std::memcpy(out, entries[i].sym_name, length);
    out += length;
  }
  // The rest of the zeroed block is the padding.
  int64_t put = tav_file_write(block.get(), total, archive);
  // A short write counts as failure, since the members' positions assume the full size.
  return put >= 0 && static_cast<uint64_t>(put) == total;
}

bool positions_for(tav_file* archive, uint64_t first, const archive_map_entry* entries,
                   uint32_t count, tav_heap_ptr<uint64_t>* positions) {
  // The extra element keeps the request above zero bytes for an empty map, so a null result can be
  // taken as failure. The 64-bit one keeps the sum from wrapping.
  positions->reset(
      static_cast<uint64_t*>(tav_checked_malloc_array(count + uint64_t{1}, sizeof(uint64_t))));
  if (*positions == nullptr) return false;
  member_positions(archive, first, entries, count, positions->get());
  return true;
}

}  // namespace

bool _tav_archive_compute_index(tav_file* archive, uint64_t long_name_size) {
  tav_file* first = archive->first_member;
  // Leaves out an old map that was read in as a member. The list head itself changes, so the later
  // member loop in _tav_archive_emit skips it too.
  if (first != nullptr && first->path != nullptr && std::strcmp(first->path, "__.SYMDEF") == 0)
    archive->first_member = first->sibling;

  // A one-byte allocation marks where this function's use of the archive's allocator begins;
  // releasing to it drops all the name copies at once.
  void* mark = tav_file_alloc(archive, 1);
  if (mark == nullptr) return false;
  map_builder map;
  tav_heap_ptr<tav_sym*> symbols;
  uint64_t room = 0;
  bool ok = true;
  for (tav_file* member = archive->first_member; ok && member != nullptr;
       member = member->sibling) {
    if (tav_probe_format(member, tav_kind_object) && (member->file_flags & ff_has_symbols) != 0)
      ok = gather_member_symbols(archive, member, &map, &symbols, &room);
  }
  // The long-name member's header and its padded table.
  uint64_t long_name_room = long_name_size != 0 ? (long_name_size + 61) & ~uint64_t{1} : 0;
  // The room for a 13-byte table is (13 + 61) & ~1 = 74: a 60-byte header and 14 bytes of padded
  // names. The entries and their names last only for this call, as both are given up on return.
  ok = ok && archive->target->store_archive_index(archive, long_name_room, map.entries(),
                                                  map.count(), map.string_size());
  tav_file_release_to(archive, mark);
  return ok;
}

bool _tav_archive_store_index(tav_file* archive, uint64_t long_name_size,
                              archive_map_entry* entries, uint32_t count, uint64_t string_size) {
  // Three symbols with 17 bytes of names take 18 + 12 + 4 = 34 bytes. `long_name_size` is added to
  // the position as it stands, so here it must already include the long-name member's header and
  // padding.
  uint64_t size = ar_round_even(string_size) + 4 * uint64_t{count} + 4;
  uint64_t first = ar_magic_size + ar_header_size + size + long_name_size;
  tav_heap_ptr<uint64_t> positions;
  if (!positions_for(archive, first, entries, count, &positions)) return false;
  // Positions do not decrease, so the last is the largest and testing it is enough. The 64-bit
  // writer computes them afresh, because its larger map moves every member.
  if (count != 0 && positions.get()[count - 1] > UINT32_MAX)
    return _tav_archive_store_index64(archive, long_name_size, entries, count, string_size);
  return write_map(archive, ar_sysv_map_name, 4, size, entries, count, positions.get());
}

bool _tav_archive_store_index64(tav_file* archive, uint64_t long_name_size,
                                archive_map_entry* entries, uint32_t count, uint64_t string_size) {
  // Rounded up to a multiple of 8: three symbols with 17 bytes of names need 17 + 24 + 8 = 49
  // bytes and take 56.
  uint64_t size = (string_size + 8 * uint64_t{count} + 8 + 7) & ~uint64_t{7};
  uint64_t first = ar_magic_size + ar_header_size + size + long_name_size;
  tav_heap_ptr<uint64_t> positions;
  if (!positions_for(archive, first, entries, count, &positions)) return false;
  return write_map(archive, ar_sym64_map_name, 8, size, entries, count, positions.get());
}
