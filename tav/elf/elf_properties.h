// Program properties: the typed values of "KIV" property notes that the
// whole program must agree on, kept per file in a list sorted by type, and
// merged over a link's inputs into the output's note.
#pragma once

#include <cstdint>

#include "tav/elf/elf_notes.h"
#include "tav/base/tav.h"

struct link_context;

inline constexpr uint32_t KIV_PROPERTY_STACK_SIZE = 1;
inline constexpr uint32_t KIV_PROPERTY_NO_COPY_ON_PROTECTED = 2;
inline constexpr uint32_t KIV_PROPERTY_LOPROC = 0xc0000000;
inline constexpr uint32_t KIV_PROPERTY_HIPROC = 0xdfffffff;

// `kind` of a property.
inline constexpr uint32_t property_kind_unknown = 0;  // just made
inline constexpr uint32_t property_kind_remove = 3;
inline constexpr uint32_t property_kind_number = 4;

// The answers of a back end's property parser.
inline constexpr uint32_t property_parse_ignored = 1;    // unsupported
inline constexpr uint32_t property_parse_corrupt = 2;    // drops the file's list

struct elf_property_node {
  elf_property_node* next;
  uint32_t type;
  uint32_t data_size;
  uint64_t value;
  uint32_t kind;
};

inline constexpr const char* kiv_property_section_name = ".note.kiv.property";

// The file's property of that type, made (kind unknown) when it has none;
// an existing one keeps the larger data size. Running out of memory ends
// the program.
elf_property_node* _tav_elf_get_property(tav_file* file, uint32_t type, uint32_t data_size);

// Takes the properties of a property note into the file's list; false, with
// a warning, for a corrupt note.
bool _tav_elf_parse_kiv_properties(tav_file* file, const elf_note* note);

// Merges `b` into `a` (either may be none); whether `a` changed or, when it
// is none, must be added.
bool elf_merge_kiv_properties(link_context* info, tav_file* first, elf_property_node* a,
                              elf_property_node* b);

// Merges the properties of every input into the first suitable input's note
// and sizes and fills that note; the other inputs' notes leave the output.
// The input that carries the note, or none.
tav_file* _tav_elf_link_setup_kiv_properties(link_context* info);
