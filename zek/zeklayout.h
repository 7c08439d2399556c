// The layout driver: every step between reading the scripts and writing
// the output, in a fixed order, and the small operations only it uses:
// opening the output, common symbols, start/stop symbols, relaxation, the
// address checks and the entry address.
#pragma once

#include <cstdint>
#include <vector>

#include "zek/zekdriver.h"
#include "zek/zekstmt.h"

struct link_context;
struct link_sym;
struct target_vector;

// The output section whose address is the fallback entry address.
extern const char* const entry_section_name;
// "--require-defined" names, newest first; each is also an undefined name.
extern undef_name_node* required_name_list;
// Scratch result of `lang_other_endian_target`.
extern const target_vector* best_endian_target;
// Every symbol `lang_define_start_stop` defined.
extern std::vector<link_sym*> start_stop_syms;
extern bool common_map_header_done;

void lang_layout_driver();
// With plugins loaded: the objects they hand back after all symbols are
// read take the place of the files they claimed, and archives are searched
// again.
void lang_take_plugin_inputs();

// Opening the output.
void lang_output_opener(script_stmt* s);
const char* lang_pick_output_target();
// The name of the target in the byte order "-EB" or "-EL" asked for: its
// twin, else the closest target of that order and format, else the name.
const char* lang_endian_target_name(const char* name);
// Predicate of `tav_first_target_matching`; `wanted` is the target whose
// other-endian sibling is sought. Never matches; records the best candidate.
bool lang_other_endian_target(const target_vector* target, void* wanted);
int target_name_score(const char* a, const char* b);
void lang_set_opb_shift();

// Symbols the link must keep or define.
void lang_enter_undef_symbol(const char* name);
void lang_add_required(const char* name);
void lang_add_gc_root(const char* name);
// Link-table walk callback; `pass` points at the alignment power of this
// walk, or is null for a walk that takes every common.
bool lang_allocate_common(link_sym* h, void* pass);
// Every common symbol, in the order "--sort-common" asks for, unless commons
// stay commons in this link.
void lang_allocate_commons();
void lang_define_start_stop(const char* name, tav_sect* section);

// Steps of the driver around those symbols.
void lang_define_input_start_stop();
void lang_undo_unplaced_start_stop();
void lang_define_output_start_stop();
void lang_finish_start_stop();
void lang_check_required_symbols();
void lang_set_entry_address();
// Input sections no wildcard placed go to the discarded, common or orphan
// statements.
void lang_place_unplaced_sections();
// The OR and the AND of the flags of some sections of one kind.
struct unplaced_kind_flags {
  uint64_t kind;
  uint32_t any;
  uint32_t all;
};
// The sections after one: those of its name that its file's section table
// finds after it, then those of its name in the input files after its own.
struct later_unplaced {
  // Per kind that the asker's `kind_of` gives them (0: left out), of those
  // that had no output section when the placement first asked.
  std::vector<unplaced_kind_flags> kinds;
  // The sections of the asker's own file are not among them: the asker
  // looks them up itself.
  bool own_file_left;
};
// While that placement runs: the sections after `s`, their state taken
// when first asked, so it serves asks in link order; `kind_of` is one
// function for a placement. Outside a placement: none, and the own file
// left.
later_unplaced lang_later_unplaced_flags(const tav_sect* s, uint64_t (*kind_of)(const tav_sect*));
// Marks the program-header names that PHDRS entries meet and reports the
// names no entry declares.
void lang_check_phdr_names();

// Whether an input section with contents lies before the relro end.
bool lang_check_relro_inputs(script_stmt* first);
// The emulation's relaxation loop; with need_layout a final sizing runs
// even when relaxation is off.
void lang_relax_until_stable(bool need_layout);

// qsort comparators over `section_check` records.
struct section_check {
  tav_sect* section;
  bool warned;
};
int compare_lma(const void* a, const void* b);
int compare_vma(const void* a, const void* b);
// The wrap-around and overlap checks of the output's sections.
void lang_check_section_addresses();

// Slot 14 of `link_notify_ops`: whether two sections go to different
// segments.
bool segment_split_query(link_context* info, tav_file* file, tav_sect* section, tav_sect* previous,
                         bool force);
