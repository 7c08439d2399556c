// The records of the DWARF 2-5 reader: the per-file state, the units read
// from `.debug_info`, their abbreviations, attribute values, address
// ranges, line tables and function and variable records, and the
// operations the reader's files share. Nothing outside tav/debug looks in.
#pragma once

#include <cstdint>

#include "tav/debug/debug_section_names.h"
#include "tav/base/tav.h"

struct dwarf2_file_state;
struct dwarf2_func_info;
struct dwarf2_line_table;
struct dwarf2_unit;

// [low, high); a first range with high 0 is empty.
struct dwarf2_addr_range {
  dwarf2_addr_range* next;
  uint64_t low;
  uint64_t high;
};

struct dwarf2_attr_spec {
  uint32_t name;
  uint32_t form;
  int64_t implicit_const;
};

struct dwarf2_abbrev {
  uint32_t number;
  uint32_t tag;
  bool has_children;
  uint32_t attr_count;
  dwarf2_attr_spec* attrs;  // heap, grows by 4 entries
  dwarf2_abbrev* next;      // in its bucket
};

inline constexpr uint32_t dwarf2_abbrev_buckets = 121;

struct dwarf2_block {
  uint32_t size;
  const uint8_t* data;
};

// `form` 0 marks an attribute that got no value.
struct dwarf2_attr {
  uint32_t name;
  uint32_t form;
  union {
    uint64_t u;
    int64_t s;
    const char* str;
    dwarf2_block blk;
  };
};

// A section's contents read once for the whole state; NUL after the end.
struct dwarf2_section_buffer {
  uint8_t* data;
  uint64_t size;
};

struct dwarf2_placed_section {
  tav_sect* section;
  uint64_t address;
};

struct dwarf2_file_entry {
  const char* name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

struct dwarf2_line_row {
  dwarf2_line_row* prev;  // the next lower row of its sequence
  uint64_t address;
  const char* file_name;
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  uint8_t end_sequence;
};

struct dwarf2_line_sequence {
  uint64_t low;
  dwarf2_line_sequence* prev;  // while decoding
  dwarf2_line_row* last;
  dwarf2_line_row** rows;      // ascending, built on the first lookup
  uint64_t row_count;
};

struct dwarf2_line_table {
  tav_file* file;
  uint32_t file_count;
  uint32_t dir_count;
  uint64_t sequence_count;
  const char* comp_dir;
  const char** dirs;          // heap
  dwarf2_file_entry* files;   // heap
  dwarf2_line_sequence* sequences;  // sorted arena array once decoded
  dwarf2_line_row* local_head;
  uint32_t version;
};

struct dwarf2_func_info {
  dwarf2_func_info* prev;    // older record of the unit
  dwarf2_func_info* caller;  // for inlined subroutines
  char* call_file;           // heap
  char* decl_file;           // heap
  uint32_t call_line;
  uint32_t decl_line;
  uint32_t tag;
  bool is_linkage;
  const char* name;
  dwarf2_addr_range ranges;
  tav_sect* matched_section;
};

struct dwarf2_var_info {
  dwarf2_var_info* prev;
  char* decl_file;  // heap
  uint32_t decl_line;
  uint32_t tag;
  const char* name;
  uint64_t address;
  tav_sect* matched_section;
  bool on_stack;
};

struct dwarf2_func_lookup {
  dwarf2_func_info* func;
  uint64_t low;
  uint64_t high;
  uint64_t order;  // of reading, within the unit
};

struct dwarf2_unit {
  dwarf2_unit* next;  // older
  dwarf2_unit* prev;  // newer
  tav_file* file;
  dwarf2_addr_range ranges;
  const char* name;
  dwarf2_abbrev** abbrevs;
  uint32_t lang;
  bool error;
  const char* comp_dir;
  bool has_line_program;
  const uint8_t* start;  // its length field
  uint64_t line_offset;
  const uint8_t* first_child;
  const uint8_t* end;
  dwarf2_line_table* lines;
  dwarf2_func_info* functions;  // newest first
  uint64_t function_count;
  dwarf2_func_lookup* function_table;  // heap, by low address
  dwarf2_var_info* variables;   // newest first
  dwarf2_file_state* state;
  uint8_t version;
  uint8_t addr_size;
  uint8_t offset_size;
  uint64_t base_address;
  bool in_name_tables;
  bool prepared;  // the line program and DIEs were decoded
};

enum class dwarf2_table_status : uint8_t { off = 0, on = 1, disabled = 2 };

struct dwarf2_file_state {
  const debug_section_name* names;
  dwarf2_unit* units;  // newest first
  dwarf2_unit* last_unit;
  const uint8_t* info_ptr;
  const uint8_t* info_end;
  tav_file* file;
  tav_file* debug_file;  // the file itself or a separate debug file
  tav_file* alt_file;
  dwarf2_section_buffer alt_str;
  dwarf2_section_buffer alt_info;
  dwarf2_section_buffer info;  // every `.debug_info` of the debug file, end to end
  tav_sym** symbols;
  dwarf2_section_buffer abbrev;
  dwarf2_section_buffer line;
  dwarf2_section_buffer str;
  dwarf2_section_buffer line_str;
  dwarf2_section_buffer ranges;
  dwarf2_func_info* inliner_chain;
  uint64_t* section_addresses;  // heap, one per section of the file
  uint32_t section_address_count;
  int32_t placed_count;  // 0 undecided, -1 nothing to place
  dwarf2_placed_section* placed;  // heap
  uint32_t symbol_lookups;
  name_hash_table* func_table;
  name_hash_table* var_table;
  dwarf2_unit* table_head;  // the unit list head at the last table update
  dwarf2_table_status table_status;
  bool alt_tried;  // an alternate file was looked for and not found
  bool close_debug_file;
};

// ---------------------------------------------------------------------------
// Sections (dwarf2_state.cc).

// The contents of the row's section read into `buffer` once; with an offset
// other than 0, that offset must lie inside them.
bool dwarf2_read_section(dwarf2_file_state* state, tav_file* file, uint32_t row,
                         tav_sym** symbols, uint64_t offset, dwarf2_section_buffer* buffer);
// The alternate debug file, opened on first need; none when it is absent.
tav_file* dwarf2_alt_file(dwarf2_file_state* state);

// ---------------------------------------------------------------------------
// Units, abbreviations and attribute values (dwarf2_unit.cc).

// Reads the unit whose header starts at the state's read position.
dwarf2_unit* dwarf2_read_unit(dwarf2_file_state* state, uint64_t length, const uint8_t* start,
                              uint8_t offset_size);
dwarf2_abbrev** dwarf2_read_abbrevs(tav_file* file, uint64_t offset, dwarf2_file_state* state);
dwarf2_abbrev* dwarf2_lookup_abbrev(dwarf2_abbrev** table, uint64_t number);
// Frees the attribute lists of every abbreviation of the table.
void dwarf2_free_abbrevs(dwarf2_abbrev** table);
// The position after the value, null when the DIE cannot be read further.
const uint8_t* dwarf2_read_attribute(dwarf2_attr* attr, const dwarf2_attr_spec* spec,
                                     dwarf2_unit* unit, const uint8_t* p, const uint8_t* end);
uint64_t dwarf2_read_address(dwarf2_unit* unit, const uint8_t* p, const uint8_t* end);
bool dwarf2_read_range_list(dwarf2_unit* unit, dwarf2_addr_range* first, uint64_t offset);
bool dwarf2_add_range(dwarf2_unit* unit, dwarf2_addr_range* first, uint64_t low, uint64_t high);
bool dwarf2_unit_may_hold(const dwarf2_unit* unit, uint64_t address);

bool dwarf2_is_string_form(uint32_t form);
bool dwarf2_is_block_form(uint32_t form);
// The text of a string attribute, null for another form.
inline const char* dwarf2_attr_string(const dwarf2_attr& attr) {
  return dwarf2_is_string_form(attr.form) ? attr.str : nullptr;
}
// The number of a constant, reference or offset attribute; 0 for a string or block.
uint64_t dwarf2_attr_number(const dwarf2_attr& attr);

// ---------------------------------------------------------------------------
// Line programs (dwarf2_line.cc).

dwarf2_line_table* dwarf2_decode_line_program(dwarf2_unit* unit, dwarf2_file_state* state);
// A new heap string; the caller frees it.
char* dwarf2_file_name_of(const dwarf2_line_table* table, uint64_t number);
uint64_t dwarf2_line_of_address(dwarf2_unit* unit, uint64_t address, const char** file_name,
                                uint32_t* line, uint32_t* discriminator);
void dwarf2_free_line_table(dwarf2_line_table* table);

// ---------------------------------------------------------------------------
// Functions and variables (dwarf2_func.cc, dwarf2_names.cc).

bool dwarf2_unit_prepare(dwarf2_unit* unit, dwarf2_file_state* state);
uint64_t dwarf2_unit_nearest_line(dwarf2_unit* unit, uint64_t address, const char** file_name,
                                  dwarf2_func_info** function, uint32_t* line,
                                  uint32_t* discriminator, dwarf2_file_state* state);
bool dwarf2_unit_symbol_line(dwarf2_unit* unit, tav_sym* symbol, uint64_t address,
                             const char** file_name, uint32_t* line, dwarf2_file_state* state);
void dwarf2_free_unit_records(dwarf2_unit* unit);

bool dwarf2_update_name_tables(dwarf2_file_state* state);
bool dwarf2_fast_symbol_line(dwarf2_file_state* state, tav_sym* symbol, uint64_t address,
                             const char** file_name, uint32_t* line);
void dwarf2_free_name_tables(dwarf2_file_state* state);

// Reports a DWARF error (a catalogue message) and sets error 17.
template <typename... A>
void dwarf2_error(const char* msgid, A... args) {
  _tav_report_error(tav_tr(msgid), args...);
  tav_set_error(tav_err_bad_input_value);
}
