// Steps of dynamic sizing that live in files of their own, and the small
// helpers they share.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

// The holder's linker-made section of that name; none, after an assertion
// report, when it is missing.
tav_sect* elf_link_holder_section(const elf_link_sym_table* table, const char* name);
// Zeroed contents of `size` bytes from the holder's arena.
bool elf_link_give_contents(tav_file* holder, tav_sect* sect, uint64_t size);
// A word of 1, 2, 4 or 8 bytes in the output's byte order; false for any
// other width.
bool elf_link_put_word(const tav_file* file, uint32_t width, uint64_t value, uint8_t* at);

// The hash of an entry's name without its version; false when memory runs
// out.
bool elf_link_unversioned_hash(const elf_link_sym* entry, uint32_t (*hash)(const char*),
                               uint32_t* value);

// `.hash`: bucket count, sizes and the two header words; the hash of each
// dynamic symbol kept for the final link.
bool elf_link_build_sysv_hash(tav_file* output, link_context* info);
// `.kiv.hash`: complete, with the hashed symbols renumbered by bucket.
bool elf_link_build_kiv_hash(tav_file* output, link_context* info);
// Settles `.dynstr` and writes its offsets wherever indexes stood.
bool elf_link_finish_dynstr(tav_file* output, link_context* info);
