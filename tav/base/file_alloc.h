// The arena of a `tav_file`: sections, symbols, relocations and format data
// come from it and go together when the file is closed. Failures give null
// with error 6.
#pragma once

#include <cstdint>
#include <span>

#include "tav/base/tav.h"

// `n` rounded up to a multiple of 8 (0 takes 8); sizes from 2^31 fail.
void* tav_file_alloc(tav_file* file, uint64_t n);
void* tav_file_alloc_zeroed(tav_file* file, uint64_t n);
// n * m bytes; an overflowing product fails.
void* tav_file_alloc_array(tav_file* file, uint64_t n, uint64_t m);
void* tav_file_alloc_array_zeroed(tav_file* file, uint64_t n, uint64_t m);
// Frees `block` and everything allocated from the arena after it.
void tav_file_release_to(tav_file* file, void* block);
// Gives back blocks before the file goes, those big enough to have had a
// chunk of their own; smaller ones stay until then.
void tav_file_free_blocks(tav_file* file, std::span<void*> blocks);
