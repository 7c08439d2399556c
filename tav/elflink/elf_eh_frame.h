// .eh_frame in a link: each input section parsed into its CIEs and FDEs,
// FDEs of dropped code removed, equal CIEs merged across the link, absolute
// code pointers made PC-relative in position-independent output, the
// edited bytes written; and the .eh_frame_hdr lookup table built from the
// kept FDEs, or its compact form from .eh_frame_entry sections.
#pragma once

#include <cstdint>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_services.h"

struct open_hash_table;

// ---------------------------------------------------------------------------
// DW_EH_PE pointer encodings.

inline constexpr uint8_t dw_eh_pe_absptr = 0x00;
inline constexpr uint8_t dw_eh_pe_uleb128 = 0x01;
inline constexpr uint8_t dw_eh_pe_udata2 = 0x02;
inline constexpr uint8_t dw_eh_pe_udata4 = 0x03;
inline constexpr uint8_t dw_eh_pe_udata8 = 0x04;
inline constexpr uint8_t dw_eh_pe_signed = 0x08;
inline constexpr uint8_t dw_eh_pe_sdata2 = 0x0a;
inline constexpr uint8_t dw_eh_pe_sdata4 = 0x0b;
inline constexpr uint8_t dw_eh_pe_sdata8 = 0x0c;
inline constexpr uint8_t dw_eh_pe_pcrel = 0x10;
inline constexpr uint8_t dw_eh_pe_textrel = 0x20;
inline constexpr uint8_t dw_eh_pe_datarel = 0x30;
inline constexpr uint8_t dw_eh_pe_funcrel = 0x40;
inline constexpr uint8_t dw_eh_pe_aligned = 0x50;
inline constexpr uint8_t dw_eh_pe_indirect = 0x80;
inline constexpr uint8_t dw_eh_pe_omit = 0xff;

constexpr uint8_t eh_pe_application(uint8_t encoding) { return encoding & 0x70; }
// Bytes a pointer of the encoding takes: 0 for omitted and for forms this
// code cannot place (LEB128 and unknown ones).
constexpr uint32_t eh_encoded_width(uint8_t encoding, uint32_t address_size) {
  if ((encoding & 0x60) == 0x60) return 0;
  switch (encoding & 7) {
    case 0: return address_size;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 0;
  }
}
// The encoding made PC-relative, an absolute pointer first given the signed
// form of the address size. An indirect pointer stays indirect: the word
// it reaches holds the address.
constexpr uint8_t eh_pe_made_relative(uint8_t encoding, uint32_t address_size) {
  if ((encoding & ~dw_eh_pe_indirect) == 0) {
    const uint8_t sdata = address_size == 2   ? dw_eh_pe_sdata2
                          : address_size == 8 ? dw_eh_pe_sdata8
                                              : dw_eh_pe_sdata4;
    encoding = static_cast<uint8_t>((encoding & dw_eh_pe_indirect) | sdata);
  }
  return static_cast<uint8_t>(encoding | dw_eh_pe_pcrel);
}

// Values of width 2, 4 or 8 in the file's byte order; signed ones are sign-
// extended. Any other width is an internal fault: 0 is read, nothing written.
uint64_t read_encoded_value(tav_file* file, const uint8_t* at, uint32_t width, bool is_signed);
void write_encoded_value(tav_file* file, uint8_t* at, uint32_t width, uint64_t value);

// ---------------------------------------------------------------------------
// Parsed sections.

struct cie_summary;
struct eh_frame_item;

// The personality of a CIE: at first the index of its relocation; from the
// edit on the global entry it names, or the local symbol of a file.
union eh_personality {
  uint64_t reloc_index;
  elf_link_sym* global;
  struct {
    uint32_t file_id;
    uint32_t sym_index;
  } local;
};
static_assert(sizeof(eh_personality) == 8);

// One CIE, FDE or terminator of an input .eh_frame section.
struct eh_frame_item {
  union {
    struct {
      // The CIE the output FDE points to; none drops the FDE.
      eh_frame_item* cie_link;
      // The next FDE that describes the same code section.
      eh_frame_item* next_for_code;
    } fde;
    struct {
      // Removed and not merged: its summary (none in a relocatable link);
      // removed and merged: the kept CIE it joins; kept: its section.
      union {
        cie_summary* summary;
        eh_frame_item* merged_into;
        tav_sect* section;
      } state;
      uint16_t personality_offset : 8;  // from the byte after the CIE id
      uint16_t aug_str_len : 3;         // with its NUL
      uint16_t aug_data_len : 5;        // from the string's end to the instructions
      uint16_t gc_mark : 1;             // relocations marked by the sweep
      uint16_t make_lsda_relative : 1;
      uint16_t make_per_encoding_relative : 1;
      uint16_t per_encoding_relative : 1;
      uint16_t per_encoding_aligned8 : 1;
      uint16_t add_fde_encoding : 1;  // an 'R' and its byte are inserted
      uint16_t merged : 1;
    } cie;
  } u;
  uint32_t reloc_index;  // first relocation at or after the entry
  uint32_t size;         // length field + 4, less trailing padding
  uint32_t offset;
  uint32_t new_offset;
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t lsda_offset;  // from the initial-location field
  uint8_t is_cie : 1;
  uint8_t removed : 1;
  uint8_t add_augmentation_size : 1;  // a 'z' in the CIE, a zero length byte per FDE
  uint8_t make_relative : 1;          // the initial location becomes PC-relative
  // None, or [0] the count of DW_CFA_set_loc operands and then their
  // offsets from the initial-location field.
  uint32_t* set_loc;
};

inline constexpr uint32_t cie_compared_instructions = 50;
inline constexpr uint32_t cie_augmentation_room = 20;

// What decides whether two CIEs merge.
struct cie_summary {
  uint32_t length;
  uint32_t hash;
  uint8_t version;
  uint8_t local_personality;
  char augmentation[cie_augmentation_room];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  eh_personality personality;
  eh_frame_item* item;
  // The output section of the CIE's section, by id.
  uint32_t output_section_id;
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint32_t initial_instruction_count;
  uint8_t can_make_lsda_relative;
  uint8_t initial_instructions[cie_compared_instructions];
};

// The private info of a parsed .eh_frame section (`info_kind` 3).
struct eh_frame_section_record {
  uint32_t count;  // items, the terminator included
  uint32_t cie_count;
  bool edited;
  cie_summary* cies;  // in the file's arena; none once the section is edited
  eh_frame_item* items;
};

inline eh_frame_section_record* eh_frame_record_of(const tav_sect* sect) {
  if (sect->info_kind != sect_info_eh_frame || elf_section_data_of(sect) == nullptr) return nullptr;
  return static_cast<eh_frame_section_record*>(elf_section_data_of(sect)->info_data);
}

// Markers of the offset map.
inline constexpr uint64_t eh_offset_removed = ~uint64_t{0};
inline constexpr uint64_t eh_offset_no_reloc = ~uint64_t{0} - 1;

// ---------------------------------------------------------------------------
// The link's state, in the ELF link table.

struct hdr_search_row {
  uint64_t initial_loc;
  uint64_t range;
  uint64_t fde;
};

// A symbol on a CIE merged into another: a link symbol, or else local
// symbol `local_index` of `file`.
struct eh_frame_late_symbol {
  elf_link_sym* global;
  tav_file* file;
  uint64_t local_index;
};

struct elf_eh_frame_hdr_info {
  tav_sect* hdr_section;  // the linker's .eh_frame_hdr input section
  uint32_t array_count;   // rows filled, or entry sections recorded
  bool is_compact;
  // The search-table form.
  open_hash_table* cie_table;  // kept CIE summaries, made on first use
  uint32_t fde_count;
  bool table_possible;
  hdr_search_row* rows;
  // The compact form.
  uint32_t allocated;
  tav_sect** entries;
  // Symbols on merged CIEs: they move where the kept CIE lies once the
  // layout has placed its section, which the edit step cannot know.
  uint32_t late_count;
  uint32_t late_allocated;
  eh_frame_late_symbol* late_symbols;
};

// The link's record, made on first use; none for a table that is not ELF
// or when memory runs out.
elf_eh_frame_hdr_info* elf_link_eh_frame_info(link_context* info);
// Releases the record with the table.
void elf_link_eh_frame_info_free(elf_link_sym_table* table);

// FDE-encoding warnings printed in this run.
extern uint32_t eh_frame_hdr_warnings;

// ---------------------------------------------------------------------------
// Parsing and editing.

// The address size of pointers in the section: 0 means it cannot be read.
uint32_t elf_eh_frame_address_size(tav_file* file, tav_sect* sect);
uint32_t _tav_elf_default_eh_addr_size(tav_file* file, tav_sect* sect);

void _tav_elf_read_eh_frame_section(tav_file* file, link_context* info, tav_sect* sect,
                                    reloc_cookie* cookie);
// The dropped test answers for the relocation at an offset of the section.
using eh_dropped_test = bool (*)(uint64_t offset, reloc_cookie* cookie);
bool _tav_elf_edit_eh_frame_section(tav_file* file, link_context* info, tav_sect* sect,
                                    eh_dropped_test dropped, reloc_cookie* cookie);
uint64_t _tav_elf_eh_frame_offset_map(tav_file* output, link_context* info, tav_sect* sect,
                                      uint64_t offset);
int64_t eh_frame_item_shift(uint64_t offset, tav_sect* sect);
// Link-table walk callback; the argument is the link's record, which
// takes the symbols on merged CIEs.
bool _tav_elf_move_eh_frame_global_symbol(link_sym* entry, void* hdr);
// Moves the symbols on merged CIEs, once the layout is final.
void _tav_elf_move_merged_cie_symbols(link_context* info);

bool _tav_elf_gc_mark_frame_entries(link_context* info, tav_sect* code, tav_sect* frame,
                                    elf_gc_mark_hook hook, reloc_cookie* cookie);
bool gc_mark_item_relocs(link_context* info, tav_sect* frame, eh_frame_item* item,
                         elf_gc_mark_hook hook, reloc_cookie* cookie);

// ---------------------------------------------------------------------------
// Writing and .eh_frame_hdr.

bool _tav_elf_write_eh_frame_section(tav_file* output, link_context* info, tav_sect* sect,
                                     uint8_t* contents);

uint8_t _tav_elf_default_encode_eh_addr(tav_file* output, link_context* info,
                                        tav_sect* target_sect, uint64_t target_offset,
                                        tav_sect* place_sect, uint64_t place_offset,
                                        uint64_t* value);
bool tav_elf_parse_eh_frame_entries(tav_file* ignored, link_context* info);
bool _tav_elf_read_eh_frame_entry_section(link_context* info, tav_sect* sect,
                                          reloc_cookie* cookie);
bool sort_eh_frame_entry_sections(link_context* info);
bool _tav_elf_keep_or_drop_eh_frame_hdr(link_context* info);
bool _tav_elf_size_eh_frame_hdr(tav_file* output, link_context* info);
bool _tav_elf_fixup_eh_frame_hdr(link_context* info);
bool _tav_elf_write_eh_frame_entry_section(tav_file* output, link_context* info, tav_sect* sect,
                                           uint8_t* contents);
bool _tav_elf_write_eh_frame_hdr_section(tav_file* output, link_context* info);
