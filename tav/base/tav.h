// The object-file library's core records: files, sections, symbols, the
// string-keyed hash table they are indexed by, and the library error codes.
// Operations on these records live in the headers of their own modules.
#pragma once

#include <libintl.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct obj_pool;
struct open_hash_table;
struct target_vector;
struct arch_record;
struct file_ops;
struct link_order_item;
struct tav_reloc_entry;
struct tav_file;
struct tav_sect;
struct tav_sym;

// ---------------------------------------------------------------------------
// Error codes. Every failing library call stores one; the library never
// clears it, so callers read it only right after a failure.

enum tav_err_code : uint32_t {
  tav_err_none = 0,
  tav_err_os_call = 1,
  tav_err_unknown_target = 2,
  tav_err_format_mismatch = 3,
  tav_err_member_format_mismatch = 4,
  tav_err_not_supported = 5,
  tav_err_out_of_memory = 6,
  tav_err_no_symbol_table = 7,
  tav_err_no_archive_index = 8,
  tav_err_end_of_archive = 9,
  tav_err_bad_archive = 10,
  tav_err_shared_lib_not_given = 11,
  tav_err_unrecognized = 12,
  tav_err_ambiguous = 13,
  tav_err_no_section_data = 14,
  tav_err_section_not_representable = 15,
  tav_err_debug_section_absent = 16,
  tav_err_bad_input_value = 17,
  tav_err_truncated = 18,
  tav_err_too_large = 19,
  tav_err_reading_input = 20,
  tav_err_code_out_of_range = 21,
};

// ---------------------------------------------------------------------------
// String-keyed hash table. Users embed `name_hash_entry` at the start of
// their own entry type and supply an entry maker.

struct name_hash_table;

struct name_hash_entry {
  name_hash_entry* chain;
  const char* key;
  uint32_t hash_value;
};

using name_hash_entry_maker = name_hash_entry* (*)(name_hash_entry* entry, name_hash_table* table,
                                                   const char* key);

struct name_hash_table {
  name_hash_entry** buckets;
  name_hash_entry_maker make_entry;
  obj_pool* pool;
  uint32_t bucket_total;
  uint32_t entry_total;
  uint32_t entry_bytes;
  bool no_grow;
  // The pool is someone else's (a file's section table uses the file's
  // arena); the buckets then live on the heap, so rolling the pool back
  // never takes them along.
  bool borrows_pool;
  // A bit for each hash value that a key took, never cleared: a lookup whose
  // bit is clear misses without touching the buckets (files' section tables
  // are asked for many names they do not hold).
  uint64_t key_filter[4];
  // Entries added without their hash (`tav_hash_defer_entry`), the last
  // added first, linked through `chain` until their owner files them.
  name_hash_entry* deferred;
};

// The link symbol table an output's `link_slot` holds during a link; a
// format's table starts with it, and its `free_fn` releases the table when
// the output is closed.
struct link_sym;

struct link_sym_table {
  name_hash_table table;
  link_sym* undef_head;
  link_sym* undef_tail;
  void (*free_fn)(tav_file* output);
  uint32_t table_kind;
};

// ---------------------------------------------------------------------------
// Files.

enum tav_file_kind : uint32_t {
  tav_kind_unknown = 0,
  tav_kind_object = 1,
  tav_kind_archive = 2,
  tav_kind_core = 3,
};

enum tav_access : uint32_t {
  tav_access_none = 0,
  tav_access_read = 1,
  tav_access_write = 2,
  tav_access_update = 3,
};

// File flags (the 20-bit `file_flags` field).
inline constexpr uint32_t ff_has_relocs = 0x1;
inline constexpr uint32_t ff_executable = 0x2;
inline constexpr uint32_t ff_has_symbols = 0x10;
inline constexpr uint32_t ff_dynamic = 0x40;
inline constexpr uint32_t ff_demand_paged = 0x100;
inline constexpr uint32_t ff_traditional_archive = 0x400;
inline constexpr uint32_t ff_in_memory = 0x800;
inline constexpr uint32_t ff_linker_created = 0x1000;
inline constexpr uint32_t ff_deterministic = 0x2000;
inline constexpr uint32_t ff_compress = 0x4000;
inline constexpr uint32_t ff_decompress = 0x8000;
inline constexpr uint32_t ff_plugin = 0x10000;
inline constexpr uint32_t ff_elf_compress_header = 0x20000;
// All 20 bits of `file_flags`.
inline constexpr uint32_t ff_field_mask = 0xfffff;
// Flags that survive an undone recognition attempt: in memory, made by the
// linker, and every flag from ff_compress up.
inline constexpr uint32_t tav_file_flags_kept =
    ff_in_memory | ff_linker_created | (ff_field_mask & ~(ff_compress - 1));

// `plugin_state` values.
inline constexpr uint32_t tav_plugin_claimed = 1;
inline constexpr uint32_t tav_plugin_not_claimed = 2;

// The parsed header of an opened archive member (`tav_file::member_info`),
// from the checked allocator; the 60 header bytes follow the record.
struct member_info_rec {
  char* hdr_copy;           // the copy of the member header at the record's end
  uint64_t data_size;       // bytes of member data
  uint64_t extra_size;      // bytes of a "#1/" name at the start of the data
  char* member_name;
  uint64_t nested_origin;   // header position inside a nested archive (thin archives)
  open_hash_table* parent_cache;  // the archive's cache of open members
  uint64_t cache_key;
};

struct build_id_record {
  uint64_t byte_count;
  uint8_t bytes[1];  // byte_count bytes, allocated with the record
};

struct cache_image;
struct output_image;

struct tav_file {
  char* path;
  const target_vector* target;
  void* stream;
  const file_ops* io;
  // An input's whole contents, read or mapped once: its reads and seeks
  // need no stream (tav/io/input_image.h).
  cache_image* image;
  // An output built in memory until it is flushed (tav/io/output_image.h).
  output_image* out_image;
  tav_file* ring_prev;
  tav_file* ring_next;
  uint64_t cur_pos;
  int64_t mod_time;
  int32_t serial;

  // Flag word.
  uint32_t kind : 3;
  uint32_t access : 2;
  uint32_t file_flags : 20;
  uint32_t reopenable : 1;
  uint32_t target_guessed : 1;
  uint32_t was_opened : 1;
  uint32_t mod_time_known : 1;
  uint32_t hide_symbols : 1;
  uint32_t output_started : 1;
  uint32_t has_index : 1;

  // Second flag byte.
  uint8_t thin : 1;
  uint8_t image_tried : 1;  // `image` was attempted, made or not
  uint8_t is_link_output : 1;
  uint8_t is_link_input : 1;
  uint8_t plugin_state : 2;
  uint8_t lto_result : 1;

  tav_file* plugin_stub_file;
  uint64_t base_offset;
  uint64_t outer_offset;
  name_hash_table section_index;
  // Bits of the heads of its sections' names (tav/section), never cleared.
  uint64_t section_heads[8];
  tav_sect* first_section;
  tav_sect* last_section;
  uint32_t section_total;
  // Lookups answered before its sections were filed in `section_index`.
  uint32_t unfiled_lookups;
  uint64_t entry_address;
  tav_sym** out_symbols;
  uint32_t symbol_total;
  uint32_t dyn_symbol_total;
  const arch_record* machine;
  void* member_info;
  tav_file* container;
  tav_file* sibling;
  tav_file* first_member;
  tav_file* inner_archives;
  void* link_slot;
  void* format_state;
  void* client_data;
  obj_pool* pool;
  build_id_record* build_id;
  // An output that replaces an existing file is written under this new name
  // and takes its own name when closed; null while written in place.
  char* pending_path;
};

// ---------------------------------------------------------------------------
// Sections.

inline constexpr uint32_t sf_alloc = 0x1;
inline constexpr uint32_t sf_load = 0x2;
inline constexpr uint32_t sf_relocs = 0x4;
inline constexpr uint32_t sf_read_only = 0x8;
inline constexpr uint32_t sf_code = 0x10;
inline constexpr uint32_t sf_data = 0x20;
inline constexpr uint32_t sf_zero_contents = 0x80;
inline constexpr uint32_t sf_has_contents = 0x100;
inline constexpr uint32_t sf_never_load = 0x200;
inline constexpr uint32_t sf_thread_local = 0x400;
inline constexpr uint32_t sf_size_fixed = 0x800;
inline constexpr uint32_t sf_common = 0x1000;
inline constexpr uint32_t sf_debugging = 0x2000;
inline constexpr uint32_t sf_in_memory = 0x4000;
inline constexpr uint32_t sf_exclude = 0x8000;
inline constexpr uint32_t sf_link_once = 0x20000;
inline constexpr uint32_t sf_dup_rule = 0xc0000;
inline constexpr uint32_t sf_dup_discard = 0;
inline constexpr uint32_t sf_dup_one_only = 0x40000;
inline constexpr uint32_t sf_dup_same_size = 0x80000;
inline constexpr uint32_t sf_dup_same_contents = 0xc0000;
inline constexpr uint32_t sf_linker_created = 0x100000;
inline constexpr uint32_t sf_keep = 0x200000;
inline constexpr uint32_t sf_small_data = 0x400000;
inline constexpr uint32_t sf_merge = 0x800000;
inline constexpr uint32_t sf_strings = 0x1000000;
inline constexpr uint32_t sf_group = 0x2000000;
inline constexpr uint32_t sf_reverse_copy = 0x4000000;
inline constexpr uint32_t sf_compress_on_output = 0x8000000;
inline constexpr uint32_t sf_rename_on_output = 0x10000000;

// `info_kind` values.
enum tav_sect_info_kind : uint32_t {
  sect_info_ordinary = 0,
  sect_info_stabs = 1,
  sect_info_merged = 2,
  sect_info_eh_frame = 3,
  sect_info_symbols_only = 4,
  sect_info_unwind_index = 6,
};

struct tav_sect {
  const char* sect_name;
  uint32_t uid;
  uint32_t ordinal;
  tav_sect* next_sect;
  tav_sect* prev_sect;
  uint32_t sect_flags;

  // State bits.
  uint32_t addr_given : 1;
  uint32_t linker_mark : 1;
  uint32_t has_input : 1;
  uint32_t gc_mark : 1;
  uint32_t zip_state : 2;
  uint32_t segment_mark : 1;
  uint32_t info_kind : 3;
  uint32_t uses_rela : 1;

  uint64_t vaddr;
  uint64_t load_addr;
  uint64_t byte_size;
  uint64_t orig_size;
  uint64_t packed_size;
  uint64_t out_offset;
  tav_sect* out_section;
  uint32_t sect_align_power;
  tav_reloc_entry* in_relocs;
  tav_reloc_entry** out_relocs;  // an output section's relocations, `reloc_total` of them
  uint32_t reloc_total;
  uint64_t file_offset;
  uint64_t reloc_file_offset;
  uint8_t* mem_contents;
  uint32_t entry_size;
  tav_sect* kept_section;
  void* sect_format_data;
  tav_file* holder_file;
  tav_sym* sect_symbol;
  tav_sym** sym_slot;
  link_order_item* first_piece;
  link_order_item* last_piece;

  // Link-time fields the ELF linker and the layout use.
  uint32_t out_sym_index;     // .symtab index of an output section's section symbol
  void* user_stmt;            // the output-section statement an output section belongs to
  tav_sect* next_in_output;   // next input section of an output section's input list
};

// ---------------------------------------------------------------------------
// Symbols.

inline constexpr uint32_t symf_local = 0x1;
inline constexpr uint32_t symf_global = 0x2;
inline constexpr uint32_t symf_debugging = 0x4;
inline constexpr uint32_t symf_function = 0x8;
inline constexpr uint32_t symf_elf_common = 0x40;
inline constexpr uint32_t symf_weak = 0x80;
inline constexpr uint32_t symf_section = 0x100;
inline constexpr uint32_t was_common = 0x200;
inline constexpr uint32_t symf_constructor = 0x800;
inline constexpr uint32_t symf_warning = 0x1000;
inline constexpr uint32_t symf_indirect = 0x2000;
inline constexpr uint32_t symf_file = 0x4000;
inline constexpr uint32_t symf_dynamic = 0x8000;
inline constexpr uint32_t symf_object = 0x10000;
inline constexpr uint32_t symf_thread_local = 0x40000;
inline constexpr uint32_t symf_relc = 0x80000;
inline constexpr uint32_t symf_srelc = 0x100000;
inline constexpr uint32_t symf_synthetic = 0x200000;
inline constexpr uint32_t symf_indirect_function = 0x400000;
inline constexpr uint32_t symf_unique = 0x800000;

struct tav_sym {
  tav_file* owner_file;
  const char* sym_name;
  uint64_t sym_value;
  uint32_t sym_flags;
  tav_sect* home_section;
  union {
    void* p;
    uint64_t u;
  } client;
};

// ---------------------------------------------------------------------------
// Errors, the error handler and the library's message printer.

using tav_error_handler_fn = void (*)(const char* format, va_list args);
using tav_assert_handler_fn = void (*)(const char* format, const char* version, const char* source,
                                       int line);

void tav_set_error(tav_err_code code);
void tav_set_input_error(tav_file* file, tav_err_code nested);
tav_err_code tav_last_error();
const char* tav_error_text(tav_err_code code);
void tav_perror(const char* text);

void _tav_report_error(const char* format, ...);
void _tav_report_assertion(const char* source, int line);
[[noreturn]] void _tav_fatal_internal_error(const char* source, int line, const char* function);

tav_error_handler_fn tav_install_error_handler(tav_error_handler_fn handler);
tav_assert_handler_fn tav_install_assert_handler(tav_assert_handler_fn handler);
void tav_set_message_program_name(const char* name);

// The program name that starts the library's messages; none until set.
extern const char* tav_program_name;

// A message of the library in the reader's language (message domain "tav").
inline const char* tav_tr(const char* msgid) { return dgettext("tav", msgid); }

// printf to a stream with %pA (a section) and %pB (a file), and arguments
// by position (%1$ to %9$). The 64-bit length letters are "ll", "L" and
// "I64". Returns the bytes printed, -1 when the stream fails. A malformed
// format is an internal error that ends the program.
int _tav_doprnt(FILE* stream, const char* format, va_list args);

// The name of the group an ELF section belongs to (its key symbol's name),
// none for a section outside a group and for the group section itself.
// %pA prints it in brackets after the section's name.
const char* tav_section_group_name(const tav_sect* sect);

// The default error handler: the message after "program: " (or "TAV: "),
// a newline, on standard error.
void error_handler_internal(const char* format, va_list args);

// ---------------------------------------------------------------------------
// Per-file queries and setters.

bool tav_set_entry_address(tav_file* file, uint64_t address);
// ELF files by the class of their back end (class 1 is 32-bit); others
// when they have at most 32 address bits.
bool tav_address_is_32bit(const tav_file* file);
// 32 or 64: ELF files the bits of their class, others by their address bits.
uint32_t tav_file_class_bits(const tav_file* file);
// "%08lx" of the low 32 bits for a 32-bit file, else 16 lower-case digits.
// The buffer holds at least 17 bytes.
void tav_format_address(const tav_file* file, char* buffer, uint64_t value);
void tav_print_address(const tav_file* file, FILE* stream, uint64_t value);
// The small-data size and the gp value live in the per-format data of
// ECOFF and ELF files; every other file gives 0 and is left alone.
uint32_t tav_fetch_gp_size(const tav_file* file);
void tav_store_gp_size(tav_file* file, uint32_t size);
uint64_t _tav_fetch_gp_value(const tav_file* file);
// A NULL file is fatal.
void _tav_set_gp_value(tav_file* file, uint64_t value);
// Page sizes of the named target's ELF back end; 0 for other targets.
// With `relro`, the relro page size instead of the common one. The name is
// resolved as tav_target_by_name does ("default" is the default target).
uint64_t tav_target_max_page_size(const char* target_name);
uint64_t tav_target_common_page_size(const char* target_name, bool relro);
// Store the size in the back end of the named target and of every ELF
// vector of its byte-order family; the target, or NULL when unknown.
const target_vector* tav_target_family_set_max_page(const char* target_name, uint64_t size);
const target_vector* tav_target_family_set_common_page(const char* target_name, uint64_t size);
// For an ELF output, appends a program header to its segment map: the type,
// flags and load address (when valid), whether it holds the file header
// and the program headers, and its sections. Other files: nothing; true.
// False when memory runs out.
bool tav_record_phdr(tav_file* file, uint32_t type, bool flags_valid, uint32_t flags,
                     bool address_valid, uint64_t address, bool includes_file_header,
                     bool includes_phdrs, uint32_t count, tav_sect** sections);
// For an ELF file, e_machine becomes the back end's machine (0) or its
// first (1) or second (2) alternative, when that is not 0.
void tav_elf_select_machine_variant(tav_file* file, uint32_t which);
// 1 when the target sign-extends 32-bit addresses, 0 when it does not;
// -1 with error 3 when that is not known for the target.
int tav_sign_extends_addresses(const tav_file* file);
// Base 0 (the prefix decides), 8, 10 or 16; *end (when given) after the digits.
uint64_t tav_parse_address(const char* text, const char** end, int base);
// Object files only (else error 5 and -1): through the file's target.
int64_t tav_reloc_table_space(tav_file* file, tav_sect* sect);
int64_t tav_read_reloc_table(tav_file* file, tav_sect* sect, tav_reloc_entry** array,
                             tav_sym** symbols);
// An object opened for writing; error 5 and false when a flag lies outside
// the target's mask (the flags stay stored).
bool tav_assign_file_flags(tav_file* file, uint32_t flags);
