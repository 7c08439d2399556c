// Link orders: the pieces an output section's contents are made of, and the
// generic final link that writes them.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"
#include "tav/base/link_context.h"

struct link_sym;

enum class link_piece_kind : uint32_t {
  none = 0,
  input_section = 1,
  fill = 2,
  section_reloc = 3,  // a relocation against a section
  symbol_reloc = 4,   // a relocation against a symbol
};

struct link_order_reloc {
  uint32_t piece_reloc_code;  // a generic relocation code
  union {
    tav_sect* section;  // section relocations
    const char* name;   // symbol relocations
  } reloc_target;
  uint64_t reloc_addend;
};

struct link_order_item {
  link_order_item* next_piece;
  link_piece_kind piece_kind;
  uint64_t out_offset;  // in target bytes
  uint64_t piece_size;  // in bytes
  union {
    tav_sect* piece_section;
    struct {
      uint32_t fill_size;  // 0: the architecture's fill
      const uint8_t* fill_bytes;
    };
    link_order_reloc* piece_reloc;
  };
};

// A zeroed piece of kind none appended to the section's list; NULL with
// error 6.
link_order_item* tav_new_link_order(tav_file* output, tav_sect* section);

// The contents of the piece's input section with its relocations applied,
// in `buffer`, by the input's format (the output's for other pieces).
uint8_t* tav_relocated_section_bytes(tav_file* output, link_context* info, link_order_item* piece,
                                     uint8_t* buffer, bool relocatable, tav_sym** symbols);

// Tells the link, through its error printer, of an input section whose
// contents cannot be read.
void tav_report_unreadable_section(link_context* info, tav_sect* section);

bool _tav_generic_run_final_link(tav_file* output, link_context* info);
// Fill pieces and input-section pieces outside the generic final link.
bool _tav_default_link_order(tav_file* output, link_context* info, tav_sect* out_section,
                             link_order_item* piece);
bool _tav_default_indirect_link_order(tav_file* output, link_context* info, tav_sect* out_section,
                                      link_order_item* piece, bool generic_linker);
bool _tav_generic_reloc_link_order(tav_file* output, link_context* info, tav_sect* out_section,
                                   link_order_item* piece);

bool _tav_generic_link_output_symbols(tav_file* output, tav_file* input, link_context* info,
                                      uint64_t* allocated);
// Link-table walk callback; `state` is a `global_symbol_writer`.
struct global_symbol_writer {
  link_context* info;
  tav_file* output;
  uint64_t* allocated;
  bool failed;
};
bool _tav_generic_link_write_global_symbol(link_sym* entry, void* state);
// Copies the entry's resolution into the symbol.
void set_symbol_from_hash(tav_sym* symbol, link_sym* entry);
// Stores `symbol` at `*count` in `*array`, growing it; a NULL symbol ends
// the array without being counted.
bool _tav_generic_append_output_symbol(tav_sym*** array, uint32_t* count, uint64_t* allocated,
                                       tav_sym* symbol);
uint32_t _tav_count_reloc_pieces(const link_order_item* first);
