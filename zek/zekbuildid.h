// Build-id styles: how large the identifier of each "--build-id" style is
// and how it is computed once the output is on disk.
#pragma once

#include <cstddef>
#include <cstdint>

struct tav_file;

// Takes bytes of the written output into a digest state.
using buildid_byte_feeder = void (*)(const void* bytes, size_t length, void* state);
// Feeds the whole written output, in file order, to `feed`; false when the
// output cannot be read back.
using buildid_checksum_walker = bool (*)(tav_file* output, buildid_byte_feeder feed, void* state);

// The identifier size of a style; 0 when the style is not recognised.
uint32_t buildid_note_size(const char* style);

// Fills `id` (of the size `buildid_note_size` gave for the style). False
// when the output cannot be read or the system gives no UUID.
bool buildid_fill_note(tav_file* output, const char* style, buildid_checksum_walker walk,
                       uint8_t* id, size_t id_size);

// 0 to 15 for a hexadecimal digit.
int hex_digit_value(char c);
