/*
 * Walks a buffer of ELF notes and hands each one on according to the kind of file. Notes of
 * objects end up as a build id, parsed properties or a list of probe records, copied into the
 * file's arena because the buffer is freed after parsing. Notes of core files go to the core note
 * reader, and the section helpers here describe register sets and other state as pseudo-sections
 * that refer to file positions instead of holding bytes. Reading failures and malformed notes are
 * reported separately.
 */
#include "tav/elf/elf_notes.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav/elf/elf_core_notes.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_properties.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

constexpr uint64_t note_header_size = 12;

// `align` must be a power of two, since the mask relies on it: round_up(13, 4) is 16 & ~3 = 16.
constexpr uint64_t round_up(uint64_t n, uint64_t align) { return (n + align - 1) & ~(align - 1); }

// `size` counts the NUL, so "KIV" is passed with 4. The sizes are compared first, which keeps
// memcmp inside the note's name.
bool owner_is(const elf_note& note, const char* owner, uint32_t size) {
  return note.name_size == size && std::memcmp(note.name, owner, size) == 0;
}

// An empty id is refused, which makes the whole parse fail. If a file has several ids, the last
// one read stays.
bool keep_build_id(tav_file* file, const elf_note& note) {
  if (note.desc_size == 0) return false;
  // The bytes extend past the declared array, but a short id still gets a full record, so the
  // structure is never under-allocated.
  uint64_t bytes = offsetof(build_id_record, bytes) + note.desc_size;
  if (bytes < sizeof(build_id_record)) bytes = sizeof(build_id_record);
  auto* id = static_cast<build_id_record*>(tav_file_alloc(file, bytes));
  if (id == nullptr) return false;
  id->byte_count = note.desc_size;
  std::memcpy(id->bytes, note.desc, note.desc_size);
  file->build_id = id;
  return true;
}

// An empty descriptor is accepted here, unlike for a build id. Records are pushed at the head, so
// the list runs in reverse order of reading.
bool keep_sdt_note(tav_file* file, const elf_note& note) {
  uint64_t bytes = offsetof(sdt_note, data) + note.desc_size;
  if (bytes < sizeof(sdt_note)) bytes = sizeof(sdt_note);
  auto* sdt = static_cast<sdt_note*>(tav_file_alloc(file, bytes));
  if (sdt == nullptr) return false;
  sdt->size = note.desc_size;
  if (note.desc_size != 0) std::memcpy(sdt->data, note.desc, note.desc_size);
  elf_file_data* data = elf_tdata(file);
  sdt->next = data->sdt_notes;
  data->sdt_notes = sdt;
  return true;
}

// The owner has to be checked with the type, because NT_KIV_BUILD_ID and NT_STAPSDT are both 3.
// Unknown notes count as taken, so they don't stop the parse.
bool take_object_note(tav_file* file, const elf_note& note) {
  if (owner_is(note, "KIV", 4)) {
    if (note.type == NT_KIV_BUILD_ID) return keep_build_id(file, note);
    if (note.type == NT_KIV_PROPERTY_TYPE_0) return _tav_elf_parse_kiv_properties(file, &note);
    return true;
  }
  if (owner_is(note, "stapsdt", 8) && note.type == NT_STAPSDT) return keep_sdt_note(file, note);
  return true;
}

tav_sect* make_core_section(tav_file* file, const char* name, uint64_t size, uint64_t file_pos) {
  tav_sect* sect = tav_always_create_section_flagged(file, name, sf_has_contents);
  if (sect == nullptr) return nullptr;
  sect->byte_size = size;
  sect->file_offset = file_pos;
  sect->sect_align_power = 2;
  return sect;
}

}  // namespace

bool _tav_elf_parse_notes(tav_file* file, const uint8_t* buffer, uint64_t size, uint64_t file_pos,
                          uint64_t align) {
  // Alignments 0 to 4 are treated as 4; apart from those only 8 is accepted.
  if (align > 4 && align != 8) return false;
  if (size == 0) return true;
  if (size < note_header_size) return false;
  if (align < 4) align = 4;

  const target_vector* target = file->target;
  uint64_t at = 0;
  while (at < size) {
    if (size - at < note_header_size) return false;
    const uint8_t* header = buffer + at;
    elf_note note{};
    note.type = static_cast<uint32_t>(target->hdr_read_u32(header + 8));
    note.name_size = static_cast<uint32_t>(target->hdr_read_u32(header));
    const uint64_t name_at = at + note_header_size;
    // Compared by subtraction so that a huge name size can't wrap; the header test above ensures
    // name_at <= size.
    if (note.name_size > size - name_at) return false;
    note.name = reinterpret_cast<const char*>(buffer + name_at);
    note.desc_size = static_cast<uint32_t>(target->hdr_read_u32(header + 4));
    // Positions relative to the buffer; none can wrap, as every term is
    // below 2^32 past a position inside the buffer.
    const uint64_t desc_at = round_up(name_at + note.name_size, align);
    // An empty descriptor may lie past the end, so the last note can omit its padding: in a
    // 17-byte buffer with a 5-byte name desc_at is 20, and the pointer is clamped to 17.
    if (note.desc_size != 0 && (desc_at >= size || note.desc_size > size - desc_at)) return false;
    note.desc = buffer + (desc_at < size ? desc_at : size);
    note.desc_pos = file_pos + desc_at;

    switch (file->kind) {
      case tav_kind_object:
        if (!take_object_note(file, note)) return false;
        break;
      case tav_kind_core:
        if (!_tav_elf_core_note(file, &note)) return false;
        break;
      default:
        return true;
    }
    at = round_up(desc_at + note.desc_size, align);
  }
  return true;
}

bool _tav_elf_read_notes(tav_file* file, uint64_t offset, uint64_t size, uint64_t align,
                         bool* parsed) {
  // Sizes from the headers are checked against the file before anything is
  // allocated for them.
  const uint64_t file_size = tav_file_content_size(file);
  // The first test keeps file_size - size from wrapping in the second.
  if (size > file_size || offset > file_size - size) {
    tav_set_error(tav_err_truncated);
    return false;
  }
  // The extra byte holds a NUL after the notes, so a string running to the end of the buffer is
  // still terminated.
  auto* buffer = static_cast<uint8_t*>(tav_checked_malloc(size + 1));
  if (buffer == nullptr) return false;
  const bool read = elf_read_at(file, offset, buffer, size);
  if (read) {
    buffer[size] = 0;
    *parsed = _tav_elf_parse_notes(file, buffer, size, offset, align);
  }
  std::free(buffer);
  // Reports only whether the bytes were read; a malformed note shows in *parsed, which is left
  // untouched when reading fails.
  return read;
}

bool _tav_elf_thread_reg_section(tav_file* file, const char* name, uint64_t size,
                                 uint64_t file_pos) {
  const elf_core_record* core = elf_tdata(file)->core_record;
  const int32_t id = core->lwpid != 0 ? core->lwpid : core->pid;
  // The first call only measures, so the arena block fits the name exactly; id 123 under ".reg"
  // needs 8 characters plus the NUL.
  const int length = std::snprintf(nullptr, 0, "%s/%" PRId32, name, id);
  auto* full = static_cast<char*>(tav_file_alloc(file, static_cast<uint64_t>(length) + 1));
  if (full == nullptr) return false;
  std::snprintf(full, static_cast<size_t>(length) + 1, "%s/%" PRId32, name, id);
  tav_sect* sect = make_core_section(file, full, size, file_pos);
  return sect != nullptr && _tav_elf_core_alias_section(file, name, sect);
}

bool _tav_elf_core_alias_section(tav_file* file, const char* name, const tav_sect* like) {
  if (tav_find_section_named(file, name) != nullptr) return true;
  tav_sect* alias = tav_always_create_section_flagged(file, name, like->sect_flags);
  if (alias == nullptr) return false;
  alias->byte_size = like->byte_size;
  alias->file_offset = like->file_offset;
  alias->sect_align_power = like->sect_align_power;
  return true;
}

char* _tav_elf_note_text(tav_file* file, const uint8_t* bytes, uint64_t max_length) {
  // The search is bounded because the field need not contain a NUL; then max_length bytes are
  // copied and terminated here.
  const void* nul = std::memchr(bytes, 0, max_length);
  const uint64_t length = nul != nullptr ? static_cast<const uint8_t*>(nul) - bytes : max_length;
  auto* text = static_cast<char*>(tav_file_alloc(file, length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

// Core pseudo-sections that are not per thread.
tav_sect* _tav_elf_core_section(tav_file* file, const char* name, uint64_t size,
                                uint64_t file_pos, uint32_t align_power) {
  tav_sect* sect = make_core_section(file, name, size, file_pos);
  // Replaces the 4-byte alignment that make_core_section sets.
  if (sect != nullptr) sect->sect_align_power = align_power;
  return sect;
}
