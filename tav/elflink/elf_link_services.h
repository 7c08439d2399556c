// Services of the ELF linker for the emulation, the back ends and its own
// later steps: needed names and library classes, symbols assigned by a
// script, the thread-local sections, copy-relocated symbols, relocation
// section names, and the helpers of the section sweep and the final link.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

// ---------------------------------------------------------------------------
// For the emulation. A file that is not an ELF object gets the neutral
// answer.

void tav_elf_record_needed_name(tav_file* file, const char* name);
const char* tav_elf_needed_name_of(const tav_file* file);
// `lib_class` bits.
inline constexpr uint32_t elf_lib_as_needed = 1;
inline constexpr uint32_t elf_lib_from_dt_needed = 2;
inline constexpr uint32_t elf_lib_no_add_needed = 4;
inline constexpr uint32_t elf_lib_no_dt_needed = 8;
uint32_t tav_elf_library_kind(const tav_file* file);
void tav_elf_set_library_kind(tav_file* file, uint32_t lib_class);
needed_entry* elf_link_get_needed_list(tav_file* output, link_context* info);

// The file's own DT_NEEDED names, the last first; an empty list for a file
// that is not an ELF object or has no .dynamic.
bool tav_elf_gather_needed(tav_file* file, needed_entry** list);

// A symbol assigned by the script; `provide` for PROVIDE.
bool tav_elf_note_script_assignment(tav_file* output, link_context* info, const char* name,
                                    bool provide, bool hidden);
// The first thread-local output section, which takes the largest alignment
// of the thread-local sections right after it; none when there is none.
tav_sect* tav_elf_first_tls_section(tav_file* output, link_context* info);

// ---------------------------------------------------------------------------
// For the back end.

// Moves a symbol that gets a copy relocation into `copy_section`. False,
// with a message and error 17, when it does not fit there.
bool elf_link_place_copy_reloc_symbol(link_context* info, elf_link_sym* entry,
                                      tav_sect* copy_section);
// The section's relocations in internal form, in `internal` (or a new
// block: in the file's arena with `keep`, which also caches them, else
// from the heap) through `external` (or a new heap block); none on
// failure and for a section without relocations.
elf_reloc_rec* elf_link_load_section_relocs(tav_file* file, tav_sect* sect, uint8_t* external,
                                            elf_reloc_rec* internal, bool keep);
// Internal relocations of the section's REL and RELA headers together.
uint64_t elf_link_internal_reloc_count(tav_file* file, tav_sect* sect);
// Frees relocations that the section does not cache.
void elf_link_free_section_relocs(tav_sect* sect, elf_reloc_rec* relocs);
// Once an input is written to the output, the relocations its sections
// cached go (a later reader loads them again): all but those of sections
// whose contents the linker edits and those that a pass changed, which the
// file no longer holds.
void elf_link_drop_cached_relocs(tav_file* input);
// target_vector slot 89: the back end's relocation scan over one input.
bool elf_link_scan_all_relocs(tav_file* input, link_context* info);

// ".rela" or ".rel" followed by `name`, in the file's arena; none for none.
char* elf_link_rel_section_name(tav_file* file, const char* name, bool rela);

// ---------------------------------------------------------------------------
// For the section sweep and the final link.

// How many of the file's symbols the linker reads as its locals: those
// below sh_info, or all of them when the table is unsorted.
uint64_t elf_link_local_symbol_count(const tav_file* file);
// The cached local symbols when they hold `count` entries, else none.
elf_symbol_rec* elf_link_cached_local_syms(const tav_file* file, uint64_t count);
// Makes `syms` (`count` entries, a heap block the file then owns) the
// file's cache; the one it replaces is freed.
void elf_link_cache_local_syms(tav_file* file, elf_symbol_rec* syms, uint64_t count);
// The cache holds values a pass changed: it stays until the final link.
void elf_link_note_local_syms_edited(tav_file* file);
// Frees the cache unless a pass changed it: a later reader reads the file's
// symbols again.
void elf_link_drop_unedited_local_syms(tav_file* file);

// The relocations of one input section as the sweep walks them.
struct reloc_cookie {
  const elf_reloc_rec* first;
  const elf_reloc_rec* current;
  const elf_reloc_rec* end;
  const elf_symbol_rec* local_syms;
  tav_file* file;
  uint64_t local_count;
  uint64_t ext_sym_offset;  // index of the first global symbol
  elf_link_sym** global_entries;
  uint64_t global_count;
  uint32_t sym_shift;  // 8 for 32-bit files, 32 for 64-bit ones
  bool bad_symtab;
};

// Whether the relocation at `offset` refers to a symbol whose definition
// the link dropped (or that another file or a kept copy provides).
bool elf_link_reloc_symbol_dropped(uint64_t offset, reloc_cookie* cookie);
// The same for one relocation of the cookie's file.
bool elf_link_reloc_target_dropped(const elf_reloc_rec* rel, const reloc_cookie* cookie);
// Link-table walk callbacks; the data of the first is a bool set false on
// failure, of the second an elf_got_offset_walk.
bool elf_link_gc_propagate_vtable(link_sym* entry, void* ok);
struct elf_got_offset_walk {
  uint64_t offset;
  link_context* info;
};
bool elf_link_gc_assign_got_offset(link_sym* entry, void* walk);

// Where an offset of an input section lies in what the output gets of it:
// through the stabs and .eh_frame edits and the backwards copy of
// constructor lists; all ones for a place that was removed or lies outside
// the section, all ones less one for an .eh_frame field that needs no
// output relocation.
uint64_t _tav_elf_input_offset_in_output(tav_file* output, link_context* info, tav_sect* sect,
                                         uint64_t offset);

// ---------------------------------------------------------------------------
// Offered by the library; nothing in this system calls them.

// Gives local symbol `index` of `input` an entry of its own in `.dynsym`:
// 1 recorded (or already so), 2 dropped (its section is missing or
// discarded), 0 failure.
int elf_link_record_local_dynsym(link_context* info, tav_file* input, uint64_t index);
// The dynamic index recorded for that symbol; -1 for none.
int64_t elf_link_local_dynsym_index(link_context* info, const tav_file* input, uint64_t index);

// The section that takes the dynamic relocations of input section `sect`:
// the one recorded on it, else the holder's linker-made ".rel" or ".rela"
// section of its name; none when there is none.
tav_sect* elf_link_dynamic_reloc_section(tav_file* holder, tav_sect* sect, bool rela);
// The same, made in the holder when missing, and recorded on `sect`.
tav_sect* elf_link_make_dynamic_reloc_section(tav_sect* sect, tav_file* holder,
                                              uint32_t align_power, bool rela);

// The run paths of the loaded shared libraries; none outside an ELF link.
needed_entry* elf_link_get_runpath_list(tav_file* output, link_context* info);

// Binds a regular definition to its version node, from its version suffix
// or from the version script, and hides it when the node makes it local:
// true when it was hidden here.
bool elf_link_hide_symbol_by_version(link_context* info, elf_link_sym* entry);
// Link-table walk callback over the link_context: in a position-independent
// executable an undefined weak symbol enters `.dynsym`.
bool elf_link_pie_undefweak_dynsym(link_sym* entry, void* info);
// Whether the dynamic linker resolves references to the entry.
// `not_local_protected`: a protected function does not bind locally.
bool elf_link_is_dynamic_symbol(const elf_link_sym* entry, const link_context* info,
                                bool not_local_protected);

// The output's stack size from the symbol `name` when a regular object
// defines it absolute, else the size given or `default_size`; a referenced
// undefined `name` is then defined as that size.
bool elf_link_stack_size_from_symbol(tav_file* output, link_context* info, const char* name,
                                     uint64_t default_size);
