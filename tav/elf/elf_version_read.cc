// Reading the version definition and requirement sections of an input.
//
// Every offset is checked against the last position at which a record of
// its kind still fits. The chains only move forward (their offsets are
// unsigned and 0 ends them), so every walk ends; besides, no walk reads
// more records than the section could hold, so that counts from the file
// never make the reader allocate or work far beyond the section's size.
#include <algorithm>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_versions.h"
#include "tav/base/file_alloc.h"

namespace {

// Whether `offset` from `position` stays at or before `last`.
bool within(uint64_t last, uint64_t position, uint64_t offset) {
  return position <= last && offset <= last - position;
}

bool invalid_requirements(tav_file* file, elf_file_data* data) {
  _tav_report_error(tav_tr("%pB: .kiv.version_r invalid entry"), file);
  tav_set_error(tav_err_bad_input_value);
  data->verref_list = nullptr;
  data->verref_count = 0;
  return false;
}

bool invalid_definitions(tav_file* file, elf_file_data* data) {
  _tav_report_error(tav_tr("%pB: .kiv.version_d invalid entry"), file);
  tav_set_error(tav_err_bad_input_value);
  data->verdef_table = nullptr;
  data->verdef_count = 0;
  return false;
}

bool no_requirements(elf_file_data* data) {
  data->verref_list = nullptr;
  data->verref_count = 0;
  return false;
}

bool no_definitions(elf_file_data* data) {
  data->verdef_table = nullptr;
  data->verdef_count = 0;
  return false;
}

// 1: read, 0: invalid contents, -1: I/O or memory failure.
int read_requirements(tav_file* file, elf_file_data* data, uint16_t* largest_other) {
  const elf_section_header& hdr = data->verref_hdr;
  const uint32_t count = hdr.sh_info;
  if (count == 0 || hdr.sh_size / elf_verneed_size < count) return 0;
  tav_heap_ptr<uint8_t> buffer = elf_read_section_block(file, hdr);
  if (buffer == nullptr) return -1;
  auto* records =
      static_cast<elf_verref_rec*>(tav_file_alloc_array_zeroed(file, count, sizeof(elf_verref_rec)));
  if (records == nullptr) return -1;

  // Records and entries are both 16 bytes.
  const uint64_t last = hdr.sh_size - elf_verneed_size;
  uint64_t entries_left = hdr.sh_size / elf_vernaux_size;
  uint64_t pos = 0;
  uint32_t read = 0;
  for (uint32_t i = 0; i < count; ++i) {
    elf_verref_rec* rec = &records[i];
    _tav_elf_decode_verneed(file, buffer.get() + pos, rec);
    rec->owner = file;
    rec->file_name = tav_elf_section_string(file, hdr.sh_link, rec->vn_file);
    if (rec->file_name == nullptr) return 0;
    ++read;
    if (!within(last, pos, rec->vn_aux)) return 0;
    if (rec->vn_cnt != 0) {
      const uint64_t room = std::min<uint64_t>(rec->vn_cnt, entries_left);
      auto* entries = static_cast<elf_vernaux_rec*>(
          tav_file_alloc_array_zeroed(file, room == 0 ? 1 : room, sizeof(elf_vernaux_rec)));
      if (entries == nullptr) return -1;
      rec->entries = entries;
      uint64_t at = pos + rec->vn_aux;
      for (uint32_t j = 0; j < rec->vn_cnt; ++j) {
        if (j == room) return 0;
        elf_vernaux_rec* e = &entries[j];
        _tav_elf_decode_vernaux(file, buffer.get() + at, e);
        e->name = tav_elf_section_string(file, hdr.sh_link, e->vna_name);
        if (e->name == nullptr) return 0;
        *largest_other = std::max(*largest_other, e->vna_other);
        if (j > 0) entries[j - 1].next = e;
        if (e->vna_next == 0) {
          rec->vn_cnt = static_cast<uint16_t>(j + 1);
          break;
        }
        if (!within(last, at, e->vna_next)) return 0;
        at += e->vna_next;
      }
      entries_left -= rec->vn_cnt;
    }
    if (rec->vn_next == 0) break;
    if (!within(last, pos, rec->vn_next)) return 0;
    if (i + 1 < count) rec->next = &records[i + 1];
    pos += rec->vn_next;
  }
  data->verref_list = records;
  data->verref_count = read;
  return 1;
}

// The names of one definition, read from `pos` + vd_aux; 1, 0 or -1 as above.
int read_definition_names(tav_file* file, const elf_section_header& hdr, const uint8_t* buffer,
                          uint64_t pos, elf_verdef_rec* def, uint64_t* names_left) {
  const uint64_t last = hdr.sh_size - elf_verdaux_size;
  if (!within(last, pos, def->vd_aux)) return 0;
  if (def->vd_cnt == 0) return 1;
  const uint64_t room = std::min<uint64_t>(def->vd_cnt, *names_left);
  auto* names = static_cast<elf_verdaux_rec*>(
      tav_file_alloc_array_zeroed(file, room == 0 ? 1 : room, sizeof(elf_verdaux_rec)));
  if (names == nullptr) return -1;
  def->names = names;
  uint64_t at = pos + def->vd_aux;
  for (uint32_t j = 0; j < def->vd_cnt; ++j) {
    if (j == room) return 0;
    elf_verdaux_rec* n = &names[j];
    _tav_elf_decode_verdaux(file, buffer + at, n);
    n->name = tav_elf_section_string(file, hdr.sh_link, n->vda_name);
    if (n->name == nullptr) return 0;
    if (j > 0) names[j - 1].next = n;
    if (n->vda_next == 0) {
      def->vd_cnt = static_cast<uint16_t>(j + 1);
      break;
    }
    if (!within(last, at, n->vda_next)) return 0;
    at += n->vda_next;
  }
  *names_left -= def->vd_cnt;
  def->name = names[0].name;
  return 1;
}

// 1, 0 or -1 as above.
int read_definitions(tav_file* file, elf_file_data* data, bool make_default,
                     uint16_t largest_other) {
  const elf_section_header& hdr = data->verdef_hdr;
  const uint32_t count = hdr.sh_info;
  if (count == 0 || hdr.sh_size < elf_verdef_size) return 0;
  tav_heap_ptr<uint8_t> buffer = elf_read_section_block(file, hdr);
  if (buffer == nullptr) return -1;

  // First pass: where the records are and the largest version number. The
  // second pass visits exactly these records.
  const uint64_t last = hdr.sh_size - elf_verdef_size;
  std::vector<uint64_t> positions;
  uint32_t largest = 0;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    elf_verdef_rec rec{};
    _tav_elf_decode_verdef(file, buffer.get() + pos, &rec);
    const uint32_t number = rec.vd_ndx & elf_versym_number_mask;
    if (number == 0) return 0;
    largest = std::max(largest, number);
    positions.push_back(pos);
    if (rec.vd_next == 0) break;
    if (!within(last, pos, rec.vd_next)) return 0;
    pos += rec.vd_next;
  }

  const uint32_t size =
      make_default ? std::max<uint32_t>(largest, largest_other) + 1 : largest;
  auto* table =
      static_cast<elf_verdef_rec*>(tav_file_alloc_array_zeroed(file, size, sizeof(elf_verdef_rec)));
  if (table == nullptr) return -1;
  data->verdef_table = table;
  data->verdef_count = size;

  uint64_t names_left = hdr.sh_size / elf_verdaux_size;
  std::vector<bool> chained(size, false);
  for (uint64_t at : positions) {
    elf_verdef_rec rec{};
    _tav_elf_decode_verdef(file, buffer.get() + at, &rec);
    const uint32_t number = rec.vd_ndx & elf_versym_number_mask;
    elf_verdef_rec* def = &table[number - 1];
    *def = rec;
    def->owner = file;
    if (const int r = read_definition_names(file, hdr, buffer.get(), at, def, &names_left); r != 1)
      return r;
    chained[number - 1] = rec.vd_next != 0;
  }
  // A definition is followed by the next one in the table; versions that no
  // record defines are passed over, so the chain meets only read entries.
  elf_verdef_rec* following = nullptr;
  for (uint32_t i = size; i-- > 0;) {
    if (chained[i]) table[i].next = following;
    if (table[i].owner != nullptr) following = &table[i];
  }
  return 1;
}

// The last element of the table becomes a definition made up for the file.
bool make_default_version(tav_file* file, elf_file_data* data, uint16_t largest_other) {
  if (data->verdef_index == 0) {
    data->verdef_count = largest_other > 2 ? largest_other + 1u : 3u;
    data->verdef_table = static_cast<elf_verdef_rec*>(
        tav_file_alloc_array_zeroed(file, data->verdef_count, sizeof(elf_verdef_rec)));
    if (data->verdef_table == nullptr) return no_definitions(data);
  }
  // The needed-library name that the ELF linker recorded for the file.
  const char* name = data->needed_name;
  if (name == nullptr) return no_definitions(data);
  auto* names = static_cast<elf_verdaux_rec*>(tav_file_alloc_zeroed(file, sizeof(elf_verdaux_rec)));
  if (names == nullptr) return no_definitions(data);
  names->name = name;
  elf_verdef_rec* def = &data->verdef_table[data->verdef_count - 1];
  *def = elf_verdef_rec{};
  def->vd_version = 1;
  def->vd_ndx = static_cast<uint16_t>(data->verdef_count);
  def->vd_cnt = 1;
  def->owner = file;
  def->name = name;
  def->names = names;
  return true;
}

}  // namespace

bool _tav_elf_load_version_tables(tav_file* file, bool make_default) {
  elf_file_data* data = elf_tdata(file);
  uint16_t largest_other = 0;
  if (data->verref_index != 0) {
    const int r = read_requirements(file, data, &largest_other);
    if (r == 0) return invalid_requirements(file, data);
    if (r < 0) return no_requirements(data);
  }
  if (data->verdef_index != 0) {
    const int r = read_definitions(file, data, make_default, largest_other);
    if (r == 0) return invalid_definitions(file, data);
    if (r < 0) return no_definitions(data);
  }
  if (!make_default) return true;
  return make_default_version(file, data, largest_other);
}
