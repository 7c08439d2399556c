// The ELF data of one file: its headers, the file-level tables (symbols,
// strings, versions), and for an output the state of writing it; the
// operations that make them, and the lookup of a string in a string table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

// File flags that only ELF outputs give a meaning: common symbols are
// written with the type the second one says (STT_COMMON, else STT_OBJECT).
inline constexpr uint32_t ff_convert_elf_common = 0x40000;
inline constexpr uint32_t ff_use_stt_common = 0x80000;

struct dwarf1_file_state;
struct dwarf2_file_state;
struct stab_lookup_info;
struct elf_header_links;
struct elf_link_sym;
struct elf_symbol_group;
struct elf_property_node;
struct elf_verdef_rec;
struct elf_verref_rec;
struct function_symbol_cache;
struct obj_attr_list_node;
struct sdt_note;
struct strtab_builder;

// An SHT_SYMTAB_SHNDX section of the file.
struct symtab_shndx_node {
  symtab_shndx_node* next;
  elf_section_header hdr;
  uint32_t ndx;
};

// What a core file says of the process it was made from.
struct elf_core_record {
  int32_t signal;
  int32_t pid;
  int32_t lwpid;  // the thread
  const char* program;
  const char* command;
};

// One program header wanted in an output, with the sections it covers.
struct elf_segment_map {
  elf_segment_map* next;
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_paddr;
  uint64_t vaddr_bias;
  uint64_t p_align;
  uint64_t given_size;
  uint64_t header_room;
  uint32_t flags_given : 1;
  uint32_t paddr_given : 1;
  uint32_t align_given : 1;
  uint32_t size_given : 1;
  uint32_t has_file_header : 1;
  uint32_t has_phdrs : 1;
  uint32_t section_count;
  tav_sect** sections;  // in the same arena block, after the record
};

inline constexpr uint64_t elf_phdr_size_unknown = ~uint64_t{0};

struct elf_output_data {
  elf_segment_map* segment_map;
  strtab_builder* shstrtab;
  tav_sym** section_syms;  // by section index
  tav_sect* eh_frame_hdr;
  bool (*after_write_hook)(tav_file* output);
  const char* build_id_style;
  tav_sect* build_id_section;
  uint64_t phdr_size;  // elf_phdr_size_unknown until computed
  uint64_t next_file_pos;
  uint32_t section_sym_count;
  uint32_t shstrtab_index;
  uint32_t strtab_index;
  uint32_t stack_flags;  // p_flags of the stack segment, 0: none
  bool made_by_link;
  bool flags_set;  // e_flags has been given its value
};

// One object attribute: `type` bits 1 integer, 2 string, 4 no default, 8 error.
struct obj_attr {
  uint32_t type;
  uint32_t i;
  const char* s;
};

inline constexpr uint32_t obj_attr_vendor_proc = 0;
inline constexpr uint32_t obj_attr_vendor_kiv = 1;
inline constexpr uint32_t obj_attr_vendor_count = 2;
inline constexpr uint32_t obj_attr_known_tags = 71;  // tags above repeat in their lists

struct elf_file_data {
  elf_file_header ehdr;
  elf_section_header** section_headers;  // section_count of them; [0] is the null header
  elf_segment_header* segment_headers;   // ehdr.e_phnum of them, or none
  elf_section_header symtab_hdr;
  // The local symbols the ELF linker keeps in memory, edited by passes that
  // move code or .eh_frame entries; the final link writes these in place of
  // the file's. An unsorted table caches all its symbols, since locals may
  // follow globals there; the count says how many are held. A heap block
  // that the file owns.
  elf_symbol_rec* cached_local_syms;
  uint64_t cached_local_count;
  elf_section_header shstrtab_hdr;
  elf_section_header strtab_hdr;
  elf_section_header dynsymtab_hdr;
  elf_section_header dynstrtab_hdr;
  elf_section_header versym_hdr;
  elf_section_header verref_hdr;
  elf_section_header verdef_hdr;
  symtab_shndx_node* symtab_shndx_list;
  uint64_t gp_value;
  int32_t gp_size;
  uint32_t section_count;

  // The ELF linker's per-input data.
  elf_link_sym** global_sym_entries;
  int64_t* local_got;
  const char* needed_name;
  // The .eh_frame section whose FDEs the sweep follows.
  tav_sect* eh_frame_section;
  const char* audit;                    // DT_AUDIT of a shared library
  const elf_symbol_group* sorted_syms;  // the symbols by section, for COMDAT checks

  dwarf1_file_state* dwarf1_state;
  dwarf2_file_state* dwarf2_state;
  function_symbol_cache* function_cache;
  stab_lookup_info* stabs_lookup;  // the stabs line lookup's, made on first use

  uint32_t verdef_count;
  uint32_t verref_count;
  elf_verdef_rec* verdef_table;  // by version number - 1
  elf_verref_rec* verref_list;

  elf_property_node* properties;  // sorted by type
  // Object attributes of both vendors, each list sorted by tag: the tags
  // below obj_attr_known_tags one node each, those above as they were added.
  // Files set few tags, so nodes stand in for a table of every tag.
  obj_attr_list_node* known_attrs[obj_attr_vendor_count];
  obj_attr_list_node* obj_attr_lists[obj_attr_vendor_count];
  sdt_note* sdt_notes;  // newest first

  int32_t group_count;  // 0 until needed, -1 when there is no usable group
  elf_section_header** group_table;
  uint32_t group_search_offset;

  uint32_t symtab_index;
  uint32_t dynsymtab_index;
  uint32_t versym_index;
  uint32_t verdef_index;
  uint32_t verref_index;

  uint32_t file_data_id : 6;
  uint32_t library_kind : 4;        // 1: added as needed
  uint32_t osabi_feature_bits : 3;  // IFUNC or unique symbols met
  uint32_t no_copy_on_protected : 1;
  uint32_t symtab_unsorted : 1;  // locals may follow globals
  uint32_t local_syms_edited : 1;  // `cached_local_syms` differ from the file's

  // Which headers name which, gathered while the sections are made.
  elf_header_links* header_links;

  elf_core_record* core_record;
  elf_output_data* output_data;
};

// The ELF data of a file the ELF layer reads or writes; nothing is checked.
inline elf_file_data* elf_tdata(const tav_file* file) {
  return static_cast<elf_file_data*>(file->format_state);
}

// The ELF data of an ELF object or core file, none for any other file.
elf_file_data* tav_elf_file_data(const tav_file* file);

// Frees the file's cached local symbols.
void tav_elf_free_cached_local_syms(tav_file* file);

// ---------------------------------------------------------------------------
// Making the per-file data.

// A zeroed record of `size` bytes (a back end's extension of
// elf_file_data) with the low 6 bits of `id`; a file not opened read-only
// also gets its output data.
bool _tav_elf_alloc_file_data(tav_file* file, size_t size, uint32_t id);
// `prepare_object` of the generic ELF vectors.
bool _tav_elf_generic_make_object(tav_file* file);
// `prepare_core` of every ELF vector: `prepare_object`, then the core record.
bool _tav_elf_make_core_object(tav_file* file);

// ---------------------------------------------------------------------------
// Strings of a string section, loaded on first use and kept with its header.

// Offset 0 is the empty text, whatever the index.
const char* tav_elf_section_string(tav_file* file, uint32_t index, uint32_t offset);
// None, with a message for a bad offset or a section that holds no strings.
const char* tav_elf_string_at(tav_file* file, uint32_t index, uint32_t offset);
