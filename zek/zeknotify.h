// The linker's side of the library's link callbacks, and the name tables
// that "-y", "--wrap", "--ignore-unresolved-symbol", "--warn-once" and
// "--retain-symbols-file" fill.
#pragma once

#include <cstdint>

struct link_context;
struct tav_file;
struct tav_sect;

void add_trace_name(const char* name);
void add_wrap_name(const char* name);
void add_ignored_undefined(link_context* ctx, const char* name);
void read_retain_file(const char* path);

// The library's assertion and error handlers; the ones they replace are
// kept and called after them.
void install_link_handlers();

// Callbacks that need no link-table entry.
void undefined_reference(link_context* ctx, const char* name, tav_file* file, tav_sect* section,
                         uint64_t address, bool is_error);
void dangerous_reloc_found(link_context* ctx, const char* message, tav_file* file,
                           tav_sect* section, uint64_t address);
void reloc_to_dropped_symbol(link_context* ctx, const char* name, tav_file* file,
                             tav_sect* section, uint64_t address);
