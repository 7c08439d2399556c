// ELF notes: reading the notes of note sections and note segments (the
// build-id, program properties and SDT probes of an object; the process
// state and register sets of a core file), and appending notes to the
// growing buffer of a core-file writer.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// One note as read; the name and descriptor point into the caller's buffer.
struct elf_note {
  uint32_t name_size;  // with the name's NUL; 0 without a name
  uint32_t desc_size;
  uint32_t type;
  const char* name;
  const uint8_t* desc;
  uint64_t desc_pos;  // file position of the descriptor
};

// An SDT probe note of an object: a copy of its descriptor.
struct sdt_note {
  sdt_note* next;
  uint64_t size;
  uint8_t data[1];  // `size` bytes, allocated with the record
};

// Note types read here.
inline constexpr uint32_t NT_KIV_BUILD_ID = 3;
inline constexpr uint32_t NT_KIV_PROPERTY_TYPE_0 = 5;
inline constexpr uint32_t NT_STAPSDT = 3;

// Reads every note of `buffer` (`size` bytes found at `file_pos`), aligned
// to 4 or, when `align` is 8, to 8. True when the whole buffer is a valid
// sequence of notes and each was taken; a file that is neither an object
// nor a core file takes none.
bool _tav_elf_parse_notes(tav_file* file, const uint8_t* buffer, uint64_t size, uint64_t file_pos,
                          uint64_t align);

// Reads the `size` bytes of notes at file position `offset` and parses
// them: false when they cannot be read, else *parsed is the parser's answer.
bool _tav_elf_read_notes(tav_file* file, uint64_t offset, uint64_t size, uint64_t align,
                         bool* parsed);

// A core pseudo-section "NAME/ID" for the current thread (the process when
// the core names no thread) and, for the first thread met, "NAME" itself.
bool _tav_elf_thread_reg_section(tav_file* file, const char* name, uint64_t size,
                                 uint64_t file_pos);
// "NAME" over the same bytes as `like`, unless a section of that name exists.
bool _tav_elf_core_alias_section(tav_file* file, const char* name, const tav_sect* like);
// A copy in the file's arena of `bytes` up to the first NUL or `max_length`
// bytes; none when the arena fails.
char* _tav_elf_note_text(tav_file* file, const uint8_t* bytes, uint64_t max_length);

// Appends one note (owner `name` or none) to a buffer from the platform's
// allocator, in the header byte order of the file; *size is the bytes in
// use. The grown buffer, or none with the old buffer left to the caller.
char* tav_elf_append_note(tav_file* file, char* buffer, int* size, const char* name, int type,
                          const void* desc, int desc_size);
