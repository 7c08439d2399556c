// Complex relocations: a symbol of type STT_RELC or STT_SRELC whose name is
// an expression in prefix form over constants, the place being relocated,
// symbols and output sections; and the insertion of such a value into a
// field that the relocation's addend describes.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/reloc/reloc.h"
#include "tav/base/tav.h"

struct link_context;

// Evaluates the expression at `*cursor`, which moves past what it read.
// `dot` is the address of the place; `locals` the input's local symbols.
// False, with a message, for a malformed name, an unknown name, or
// arithmetic without a result (division by zero, a shift of 64 or more).
bool complex_eval_symbol(uint64_t* result, const char** cursor, tav_file* input,
                         link_context* info, uint64_t dot, const elf_symbol_rec* locals,
                         uint64_t local_count, bool is_signed);
// A local symbol of the input, else a defined symbol of the link.
bool complex_resolve_symbol(const char* name, tav_file* input, link_context* info,
                            uint64_t* result, const elf_symbol_rec* locals, uint64_t local_count);
// An output section of that name, or the end of the one whose name is the
// wanted one less ".end".
bool complex_resolve_section(const char* name, tav_file* output, uint64_t* result);

// Inserts `value` into the field the addend of `rel` describes, within the
// `size` bytes of `contents`.
tav_reloc_status tav_elf_apply_complex_reloc(tav_file* output, const elf_reloc_rec* rel,
                                             uint8_t* contents, uint64_t size, uint64_t value);
