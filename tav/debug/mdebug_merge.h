// The `.mdebug` of a link's output, accumulated from its inputs: file
// descriptors, symbols, strings, procedures and line numbers renumbered
// into one set of ECOFF tables, header files that several inputs describe
// alike shared, and bulk tables kept as ranges of the input files until
// they are written.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct ecoff_ext_sym;
struct ecoff_swap_table;
struct link_context;
struct mdebug_accumulator;
struct mdebug_info;

// A new accumulator; none when memory runs out. A final link starts the
// output's local strings with the empty string.
mdebug_accumulator* _tav_mdebug_accum_init(tav_file* output, mdebug_info* out_info,
                                           const ecoff_swap_table* out_swap, link_context* ctx);

// Adds one input's information as `read_debug_info` gave it; fills its
// file-index map. False on a malformed table or when memory runs out.
bool _tav_mdebug_accum_add_input(mdebug_accumulator* acc, tav_file* output, mdebug_info* out_info,
                                 const ecoff_swap_table* out_swap, tav_file* input,
                                 mdebug_info* in_info, const ecoff_swap_table* in_swap,
                                 link_context* ctx);

// Appends one external symbol of that name to the output's tables.
bool _tav_mdebug_add_external(tav_file* output, mdebug_info* out_info,
                              const ecoff_swap_table* out_swap, const char* name,
                              ecoff_ext_sym* ext);

// The size of the output section; the tables are aligned first.
uint64_t _tav_mdebug_total_size(tav_file* output, mdebug_info* out_info,
                                const ecoff_swap_table* out_swap);

// Writes the header and every table at `position` of the output.
bool _tav_mdebug_accum_write(mdebug_accumulator* acc, tav_file* output, mdebug_info* out_info,
                             const ecoff_swap_table* out_swap, link_context* ctx,
                             uint64_t position);

// The accumulated procedure descriptors or local symbols in output form,
// into a buffer of their whole size.
bool _tav_mdebug_accum_copy_procedures(mdebug_accumulator* acc, void* buffer);
bool _tav_mdebug_accum_copy_symbols(mdebug_accumulator* acc, void* buffer);
// The local strings of a final link: a NUL, then every shared string.
bool _tav_mdebug_accum_copy_local_strings(mdebug_accumulator* acc, void* buffer);

// Frees the accumulator, and the output's external tables it grew.
void _tav_mdebug_accum_free(mdebug_accumulator* acc, tav_file* output, mdebug_info* out_info,
                            const ecoff_swap_table* out_swap, link_context* ctx);
