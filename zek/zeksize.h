// Sizing and assignments: the walks that give output sections their
// addresses, load addresses and sizes, place input sections, record gaps as
// padding statements and evaluate the script's assignments with dot moving
// through the statements; and the data-segment adjustment between passes.
#pragma once

#include <cstdint>

#include "zek/zekstmt.h"

// log2 of the octets per address unit of the output architecture. Offsets
// and addresses are in address units, section sizes in octets.
extern unsigned opb_shift;

inline uint64_t to_addr_units(uint64_t octets) { return octets >> opb_shift; }
inline uint64_t to_octets(uint64_t units) { return units << opb_shift; }

// Rounding to a power of two 2^power; powers past the address width round
// as 2^63 would.
inline uint64_t power_mask(uint32_t power) {
  return (uint64_t{1} << (power > 63 ? 63 : power)) - 1;
}
inline uint64_t align_power_up(uint64_t value, uint32_t power) {
  return power == 0 ? value : (value + power_mask(power)) & ~power_mask(power);
}
inline uint64_t align_power_down(uint64_t value, uint32_t power) {
  return value & ~power_mask(power);
}
// Rounding up to any multiple; 0 and 1 leave the value.
inline uint64_t round_up_to(uint64_t value, uint64_t multiple) {
  return multiple <= 1 ? value : (value + multiple - 1) / multiple * multiple;
}

// The DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END and DATA_SEGMENT_END state
// the evaluator writes and the sizing step between passes reads.
enum : int {
  ds_phase_none = 0,
  ds_phase_align_seen = 1,
  ds_phase_relro_end_seen = 2,
  ds_phase_end_seen = 3,
  ds_phase_relro_adjusted = 4,
  ds_phase_adjusted = 5,
  ds_phase_done = 6,
};

enum : int {
  ds_marker_none = 0,
  ds_marker_align = 1,
  ds_marker_relro_end = 2,
};

struct data_segment_state {
  int ds_phase;
  uint64_t ds_base;
  uint64_t ds_relro_offset;
  uint64_t ds_relro_end;
  uint64_t ds_end;
  uint64_t ds_pagesize;     // COMMONPAGESIZE argument
  uint64_t ds_maxpagesize;  // MAXPAGESIZE argument
  int ds_marker;            // set by the evaluator, cleared around each assignment
};

extern data_segment_state dataseg_state;

// The assignments whose evaluation met DATA_SEGMENT_ALIGN and
// DATA_SEGMENT_RELRO_END during sizing.
extern script_stmt* relro_start_stmt;
extern script_stmt* relro_end_stmt;

// Assignment-walk state that `section_for_dot` reads.
extern bool found_end;
extern out_sect_stmt* last_alloc_os;
extern bool dot_assigned_at_top;
extern assign_stmt* current_assignment;

// Thread-local sections without contents take no room in the address space.
inline bool is_tls_without_contents(const tav_sect* sect) {
  return (sect->sect_flags & (sf_thread_local | sf_load)) == sf_thread_local;
}

// Sizing. `relax` (when given) is set when a section changed while relaxed.
void lang_size_sections_pass(bool* relax, bool check_regions);
uint64_t lang_size_sections_1(stmt_list* list, out_sect_stmt* os, fill_spec* fill,
                              uint64_t dot, bool* relax, bool check_regions);
// One pass, then the relro or page-saving adjustment of the data segment
// and the passes that takes.
void lang_size_sections(bool* relax, bool check_regions);

// Drops the output sections that stay empty after a first sizing pass.
void lang_strip_empty_out_sects();

// Records a gap of `octets` at `dot` in output section `o` as the padding
// statement at `*link` of `list`: the one just before or at the link when it
// is a free padding statement of `o`, else a new one there.
padding_stmt* insert_pad(stmt_list* list, script_stmt** link, fill_spec* fill,
                         uint64_t octets, tav_sect* o, uint64_t dot);

// Assignments.
void lang_do_assignments(int phase);
uint64_t lang_do_assignments_1(stmt_list* list, out_sect_stmt* os, fill_spec* fill,
                               uint64_t dot, bool* found_end_flag);
// The section a symbol assigned outside output sections is made relative to.
tav_sect* section_for_dot();

// Octets of a data statement's kind (QUAD to BYTE); 0 for any other token.
unsigned data_kind_size(int token);
