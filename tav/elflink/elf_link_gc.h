// The sweep of unreferenced sections: marking from the roots along
// relocations, the vtable records that let unused virtual functions go,
// the relocation cookies these walks share with the .eh_frame and .stab
// editing, and the discard step after layout.
#pragma once

#include <cstdint>

#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_services.h"

// target_vector slot 90.
bool elf_link_gc_sections(tav_file* output, link_context* info);

bool elf_link_gc_mark_section(link_context* info, tav_sect* sect, elf_gc_mark_hook hook);
bool elf_link_gc_mark_reloc(link_context* info, tav_sect* sect, elf_gc_mark_hook hook,
                            reloc_cookie* cookie);
// The section the cookie's current relocation keeps alive; `start_stop`,
// when given, tells whether it named a start/stop symbol of a section not
// yet marked.
tav_sect* elf_link_gc_reloc_section(link_context* info, tav_sect* sect, elf_gc_mark_hook hook,
                                    reloc_cookie* cookie, bool* start_stop);

// Defaults of elf_backend_hooks slots 37-40.
void elf_link_gc_keep_roots(link_context* info);
bool elf_link_gc_mark_dynamic_refs(elf_link_sym* entry, link_context* info);
tav_sect* elf_link_default_gc_target(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                     elf_link_sym* entry, elf_symbol_rec* sym);
bool elf_link_gc_mark_extras(link_context* info, elf_gc_mark_hook hook);
// The mark hook of debugging sections: only debugging sections are kept.
tav_sect* elf_link_gc_debug_target(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                   elf_link_sym* entry, elf_symbol_rec* sym);
// The output back end's slot 39, else the default.
elf_gc_mark_hook elf_link_gc_hook(link_context* info);

// From the back end's relocation scan.
bool elf_link_record_vtinherit(tav_file* file, tav_sect* sect, elf_link_sym* parent,
                               uint64_t offset);
bool elf_link_record_vtentry(tav_file* file, tav_sect* sect, elf_link_sym* entry,
                             uint64_t addend);
// Link-table walk callback; the data is a bool set false on failure.
bool elf_link_gc_clear_unused_vtentries(link_sym* entry, void* ok);

// Cookies. A cookie holds the file's local symbols (the cached ones when
// the file has them) and, for a section, its relocations.
bool reloc_cookie_init(reloc_cookie* cookie, link_context* info, tav_file* file);
bool reloc_cookie_init_for_section(reloc_cookie* cookie, link_context* info, tav_sect* sect);
void reloc_cookie_release(reloc_cookie* cookie, tav_sect* sect);
// Whether a symbol index of the cookie's file names a global symbol, and
// that symbol's link entry (none when the file's entries lack it).
bool reloc_cookie_is_global(const reloc_cookie* cookie, uint64_t index);
elf_link_sym* reloc_cookie_global_entry(const reloc_cookie* cookie, uint64_t index);
// The section a symbol of the cookie's file lies in when that section was
// discarded (a local one whatever its state unless `discard`).
tav_sect* reloc_cookie_dropped_section(reloc_cookie* cookie, uint64_t index, bool discard);

// After layout: drops the .stab and .eh_frame entries of discarded code.
// -1 on error, 0 when nothing changed, 1 when a section's size changed.
int tav_elf_discard_unneeded_info(tav_file* output, link_context* info);

// For back ends that count GOT references: the offsets, and the final link
// after them.
bool elf_link_gc_assign_got_offsets(tav_file* output, link_context* info);
bool elf_link_gc_final_link(tav_file* output, link_context* info);
