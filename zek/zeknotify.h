// The linker's side of the library's link callbacks, and the name tables
// that "-y", "--wrap", "--ignore-unresolved-symbol", "--warn-once" and
// "--retain-symbols-file" fill.
#pragma once

#include <cstdint>

struct link_context;
struct link_notify_ops;
struct link_sym;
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
void reloc_overflow(link_context* ctx, link_sym* entry, const char* name, const char* recipe_name,
                    uint64_t addend, tav_file* file, tav_sect* section, uint64_t address);
void warning_symbol_hit(link_context* ctx, const char* text, const char* symbol, tav_file* file,
                        tav_sect* section, uint64_t address);

// Callbacks about link-table entries.
// The map file has the header of the archive-member section.
extern bool archive_map_header_done;
// Enters the member into the link and lists it in the map file.
bool archive_member_pulled(link_context* ctx, tav_file* member, const char* name,
                           tav_file** replacement);
void multiple_definition(link_context* ctx, link_sym* entry, tav_file* new_file,
                         tav_sect* new_section, uint64_t new_value);
// `new_kind` is a link symbol kind.
void common_symbol_clash(link_context* ctx, link_sym* entry, tav_file* new_file,
                         uint32_t new_kind, uint64_t new_size);
void set_entry_added(link_context* ctx, link_sym* set, uint32_t reloc_code, tav_file* file,
                     tav_sect* section, uint64_t value);
void ctor_dtor_entry(link_context* ctx, bool is_constructor, const char* name, tav_file* file,
                     tav_sect* section, uint64_t value);
// "-y" traces; always true.
bool symbol_noticed(link_context* ctx, link_sym* entry, link_sym* indirect, tav_file* file,
                    tav_sect* section, uint64_t value, uint32_t flags);

// The linker's callback table; `link_fill_defaults` installs it.
extern const link_notify_ops link_callbacks;
