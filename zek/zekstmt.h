// The records of the link's statement tree: the common statement header,
// the sixteen statement kinds, statement lists, and the records the script
// grammar builds into (output sections, inputs, wildcards, memory regions,
// program headers, cross-reference lists).
#pragma once

#include <cstdint>

#include "tav/base/link_context.h"
#include "tav/base/tav.h"

struct expr_node;
struct tav_howto;
struct mem_region;

enum stmt_kind : int {
  STMT_OUT_SECTION = 0,
  STMT_ASSIGN = 1,
  STMT_INPUT_FILE = 2,
  STMT_SET_ADDRESS = 3,
  STMT_WILD = 4,
  STMT_INPUT_SECTION = 5,
  STMT_OBJECT_SYMBOLS = 6,
  STMT_FILL = 7,
  STMT_DATA = 8,
  STMT_RELOC = 9,
  STMT_TARGET = 10,
  STMT_OUTPUT = 11,
  STMT_PADDING = 12,
  STMT_GROUP = 13,
  STMT_INSERT = 14,
  STMT_CONSTRUCTORS = 15,
};

struct script_stmt {
  script_stmt* next;
  stmt_kind kind;
};

struct stmt_list {
  script_stmt* head;
  script_stmt** tail;  // the `next` field of the last statement, or `head`
};

// A fill pattern, repeated over gaps; size 0 asks for the architecture's
// default filler.
struct fill_spec {
  uint32_t size;
  const uint8_t* bytes;
};

// ---------------------------------------------------------------------------
// Small lists the grammar builds; all newest first unless said otherwise.

struct name_list {
  const char* name;
  name_list* next;
};

enum sort_kind_t : int {
  sort_unset = 0,
  sort_by_name = 1,
  sort_by_alignment = 2,
  sort_by_name_alignment = 3,
  sort_by_alignment_name = 4,
  sort_none = 5,
  sort_by_init_priority = 6,
};

// One file or section pattern.
struct wildcard_spec {
  const char* name;  // none: any
  name_list* exclude_files;
  int sort_kind;
  section_flags_spec* section_flag_tests;
};

// A section pattern of an input-section description.
struct section_spec {
  section_spec* next;
  const char* name;
  name_list* exclude_files;
  int sort_kind;
  section_flags_spec* section_flag_tests;
};

// A program-header name after an output section (":name").
struct phdr_name_node {
  phdr_name_node* next;
  const char* name;
  int used;
};

// A name of a NOCROSSREFS list, in the written order.
struct xref_name_node {
  xref_name_node* next;
  const char* name;
};

struct nocrossref_node {
  nocrossref_node* next;
  xref_name_node* names;
  int only_first;  // NOCROSSREFS_TO
};

struct phdr_entry {
  phdr_entry* next;
  const char* name;
  uint32_t type;
  int filehdr;
  int phdrs;
  expr_node* at_tree;
  expr_node* flags_tree;
};

// ---------------------------------------------------------------------------
// Statement kinds. Each record starts with its header, so a statement
// pointer converts to the record of its kind and back.

inline constexpr int constraint_rejected = -1;

struct out_sect_stmt {
  script_stmt header;
  stmt_list children;
  out_sect_stmt* next_out;
  out_sect_stmt* prev_out;
  const char* name;  // shared with its table entry's key
  tav_sect* section;
  mem_region* region;
  mem_region* lma_region;
  fill_spec* fill;
  expr_node* addr_tree;
  expr_node* load_base;
  expr_node* update_dot_tree;
  phdr_name_node* phdrs;
  uint32_t block_value;
  int subsection_alignment;  // power of two; -1 when not given
  int section_alignment;     // power of two; -1 when not given
  int constraint;            // 0, ONLY_IF_RO, ONLY_IF_RW, SPECIAL, -1 rejected
  uint32_t flags;            // section flags assumed while there is no section
  int sectype;               // 0 normal, 1 overlay member, 2 NOLOAD, 3 not allocated
  uint32_t vma_done : 1;
  uint32_t lma_done : 1;
  uint32_t all_input_readonly : 1;
  uint32_t ignored : 1;
  uint32_t has_assignment : 1;
  uint32_t after_end : 1;
  uint32_t align_lma_with_input : 1;
};

// An output-section statement lives in its entry of the name table.
struct out_sect_entry {
  name_hash_entry root;
  out_sect_stmt stmt;
};

struct assign_stmt {
  script_stmt header;
  expr_node* assign_tree;
};

struct input_file_stmt {
  script_stmt header;
  const char* file_name;
  const char* display_name;
  tav_file* file;
  section_flags_spec* section_flag_tests;
  input_file_stmt* next_linked;
  input_file_stmt* next_input;
  const char* target;
  uint16_t flags;  // input_* bits of zek/zekctx.h
  uint32_t reserved;
  bool linked;  // on `linked_file_list`
};

// A segment start given on the command line ("-Ttext-segment" and the
// like); `used` once the script's SEGMENT_START has read it.
struct segment_start_entry {
  segment_start_entry* next;
  const char* name;
  uint64_t value;
  bool used;
};

struct set_address_stmt {
  script_stmt header;
  const char* section_name;
  expr_node* address_tree;
  segment_start_entry* segment;
};

// The section walker a wildcard statement was given when it was built.
enum wild_walker_kind : int {
  wild_walk_general,
  wild_walk_one_name,
  wild_walk_one_prefix,
  wild_walk_name_prefix,
  wild_walk_name_two_prefixes,
  wild_walk_two_names_two_prefixes,
};

struct wild_sort_node;

struct wild_stmt {
  script_stmt header;
  const char* file_pattern;  // none stands for "*"
  int files_sorted;
  section_spec* section_specs;  // in source order; none: every section
  int keep;
  stmt_list children;
  name_list* exclude_files;
  wild_walker_kind walker;
  section_spec* handler_specs[4];
  wild_sort_node* sort_tree;
  section_flags_spec* file_flag_tests;
};

struct input_section_stmt {
  script_stmt header;
  tav_sect* section;
};

struct fill_stmt {
  script_stmt header;
  fill_spec* fill;
  tav_sect* output_section;
};

struct data_stmt {
  script_stmt header;
  int data_kind;  // QUAD, SQUAD, LONG, SHORT or BYTE
  expr_node* data_tree;
  uint64_t value;
  tav_sect* output_section;
  uint64_t output_offset;
};

struct reloc_stmt {
  script_stmt header;
  uint32_t reloc_code;
  const tav_howto* howto;
  tav_sect* reloc_section;
  const char* reloc_symbol_name;
  expr_node* addend_tree;
  uint64_t addend_value;
  tav_sect* output_section;
  uint64_t output_offset;
};

struct target_stmt {
  script_stmt header;
  const char* target_name;
};

struct output_stmt {
  script_stmt header;
  const char* file_name;
};

struct padding_stmt {
  script_stmt header;
  uint64_t output_offset;
  uint64_t size;  // octets
  tav_sect* output_section;
  fill_spec* fill;
};

struct group_stmt {
  script_stmt header;
  stmt_list children;
};

struct insert_stmt {
  script_stmt header;
  const char* where;
  int is_before;
};

// ---------------------------------------------------------------------------
// Memory regions.

struct region_alias {
  const char* name;
  region_alias* next;
};

struct mem_region {
  const char* name;
  region_alias* aliases;
  mem_region* next;
  expr_node* origin_tree;
  uint64_t origin;
  uint64_t length;
  expr_node* length_tree;
  uint64_t current;
  out_sect_stmt* last_os;
  uint32_t flags;
  uint32_t not_flags;
  int had_full_message;
};

// The record of a statement of the matching kind.
template <typename T>
T* stmt_as(script_stmt* s) {
  return reinterpret_cast<T*>(s);
}
