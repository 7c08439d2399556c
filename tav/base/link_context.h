// The settings and state of one link as the object-file library sees them:
// `link_context` is handed, by address, to every link operation of the
// library and to every callback of `link_notify_ops`, through which the
// library reports link events back to the linker.
#pragma once

#include <cstddef>
#include <cstdint>

struct tav_file;
struct tav_sect;
struct name_hash_table;
struct link_sym_table;
struct link_sym;
struct version_tree_node;
struct link_notify_ops;

enum class link_output_kind : uint32_t {
  executable = 0,
  pie = 1,
  relocatable = 2,
  shared = 3,
};

enum class strip_mode : uint32_t {
  keep_all = 0,
  debugging = 1,    // "-S"
  keep_listed = 2,  // "--retain-symbols-file"
  all = 3,          // "-s"
};

enum class discard_mode : uint32_t {
  not_chosen = 0,
  none = 1,         // "--discard-none"
  temporaries = 2,  // "-X"
  all_locals = 3,   // "-x"
};

enum class common_symbol_choice : uint32_t {
  not_chosen = 0,
  common = 1,    // "-z common"
  nocommon = 2,  // "-z nocommon"
};

enum class unresolved_policy : uint32_t {
  not_chosen = 0,
  ignore = 1,
  warn = 2,
  error = 3,
};

enum class eh_frame_hdr_mode : uint32_t {
  none = 0,
  search_table = 1,
  compact = 2,
};

// `hash_style` bits.
inline constexpr uint32_t hash_style_sysv = 1;
inline constexpr uint32_t hash_style_kiv = 2;

// `compress_debug` values.
inline constexpr int compress_debug_none = 0;
inline constexpr int compress_debug_zlib_kiv = 3;
inline constexpr int compress_debug_zlib_gabi = 5;

// `relax` values.
inline constexpr int relax_not_chosen = -1;
inline constexpr int relax_asked = 0;
inline constexpr int relax_off = 2;

// `dt_flags` bits (DT_FLAGS).
inline constexpr uint64_t df_origin = 0x1;
inline constexpr uint64_t df_symbolic = 0x2;
inline constexpr uint64_t df_textrel = 0x4;
inline constexpr uint64_t df_bind_now = 0x8;
inline constexpr uint64_t df_static_tls = 0x10;

// `dt_flags_1` bits (DT_FLAGS_1).
inline constexpr uint64_t df_1_now = 0x1;
inline constexpr uint64_t df_1_global = 0x2;
inline constexpr uint64_t df_1_group = 0x4;
inline constexpr uint64_t df_1_nodelete = 0x8;
inline constexpr uint64_t df_1_loadfltr = 0x10;
inline constexpr uint64_t df_1_initfirst = 0x20;
inline constexpr uint64_t df_1_noopen = 0x40;
inline constexpr uint64_t df_1_origin = 0x80;
inline constexpr uint64_t df_1_interpose = 0x400;
inline constexpr uint64_t df_1_nodeflib = 0x800;
inline constexpr uint64_t df_1_nodump = 0x1000;
inline constexpr uint64_t df_1_globaudit = 0x1000000;
inline constexpr uint64_t df_1_pie = 0x8000000;

// One name of an INPUT_SECTION_FLAGS request of the script.
struct section_flag_item {
  int negated;  // the name was written with a leading '!'
  const char* name;
  uint32_t valid;  // the target knew the name
  section_flag_item* next;
};

// An INPUT_SECTION_FLAGS request; the output's target fills the masks
// from the names the first time a section is tested against it.
struct section_flags_spec {
  uint32_t with_flags;
  uint32_t without_flags;
  section_flag_item* flag_items;
  int evaluated;
};

// A singly linked list of names (the roots kept by "--gc-sections").
struct link_name_node {
  link_name_node* next;
  const char* name;
};

struct link_context {
  // Flag word 0.
  link_output_kind output_kind : 2 = link_output_kind::executable;
  uint32_t symbolic : 1 = 0;
  uint32_t no_copy_relocs : 1 = 0;
  uint32_t export_dynamic : 1 = 0;
  uint32_t default_symver : 1 = 0;
  uint32_t gc_sections : 1 = 0;
  uint32_t gc_keep_exported : 1 = 0;
  uint32_t notice_all : 1 = 0;
  uint32_t plugin_active : 1 = 0;
  uint32_t strip_discarded : 1 = 1;
  uint32_t dynamic_data : 1 = 0;
  uint32_t resolve_section_groups : 1 = 0;
  strip_mode strip : 2 = strip_mode::keep_all;
  discard_mode discard : 2 = discard_mode::not_chosen;
  common_symbol_choice common_symbol_type : 2 = common_symbol_choice::not_chosen;
  uint32_t : 2;
  unresolved_policy unresolved_in_objects : 2 = unresolved_policy::not_chosen;
  unresolved_policy unresolved_in_shared_libs : 2 = unresolved_policy::not_chosen;
  uint32_t : 1;
  uint32_t keep_memory : 1 = 1;
  uint32_t emit_relocs : 1 = 0;
  uint32_t relro : 1 = 0;
  uint32_t separate_code : 1 = 0;
  eh_frame_hdr_mode eh_frame_hdr_kind : 2 = eh_frame_hdr_mode::none;

  // Flag word 1.
  uint32_t warn_shared_textrel : 1 = 0;
  uint32_t error_textrel : 1 = 0;
  uint32_t hash_style : 2 = hash_style_sysv;
  uint32_t reduce_memory_overheads : 1 = 0;
  uint32_t traditional_format : 1 = 0;
  uint32_t combreloc : 1 = 1;
  uint32_t default_imported_symver : 1 = 0;
  uint32_t new_dtags : 1 = 0;
  uint32_t segment_map_given : 1 = 0;  // the output's program headers came from PHDRS
  uint32_t task_link : 1 = 0;
  uint32_t allow_multiple_definition : 1 = 0;
  uint32_t prohibit_multiple_abs_defs : 1 = 0;
  uint32_t allow_undefined_version : 1 = 1;
  uint32_t has_dynamic_list : 1 = 0;
  uint32_t execstack : 1 = 0;
  uint32_t noexecstack : 1 = 0;
  uint32_t optimize : 1 = 0;
  uint32_t print_gc_sections : 1 = 0;
  uint32_t warn_alternate_em : 1 = 0;
  uint32_t : 1;
  // Relocations are scanned right after the sweep of unreferenced sections,
  // before input sections are mapped to output sections.
  uint32_t check_relocs_after_open : 1 = 0;
  uint32_t : 4;
  uint32_t no_dynamic_linker : 1 = 0;
  uint32_t : 2;
  uint32_t no_define_common : 1 = 0;
  uint32_t : 2;

  char wrap_prefix_char = 0;
  char path_separator = ':';
  int compress_debug = compress_debug_none;
  uint64_t stack_size = 0;  // a given 0 is stored as all ones
  int relax = relax_not_chosen;
  const link_notify_ops* notify_ops = nullptr;
  link_sym_table* link_table = nullptr;
  name_hash_table* keep_names = nullptr;
  name_hash_table* trace_names = nullptr;
  name_hash_table* wrap_names = nullptr;
  name_hash_table* ignored_undefined_names = nullptr;
  tav_file* output_file = nullptr;
  tav_file* implib_file = nullptr;
  tav_file* input_files = nullptr;
  tav_file** input_files_tail = nullptr;  // the link field of the last input
  tav_sect* create_object_symbols_section = nullptr;
  link_name_node* gc_roots = nullptr;
  const char* init_function = "_init";
  const char* fini_function = "_fini";
  int relax_pass = 1;
  int relax_trip = 0;
  int protected_data_mode = -1;
  int dynamic_undefined_weak = -1;
  int import_prefix_retry = -1;
  int spare_dynamic_tags = 5;
  uint64_t dt_flags = 0;
  uint64_t dt_flags_1 = 0;
  uint64_t relro_start = 0;
  uint64_t relro_end = 0;
  version_tree_node* dynamic_list = nullptr;
  version_tree_node* version_tree = nullptr;
};

static_assert(offsetof(link_context, wrap_prefix_char) == 8, "two 32-bit flag words come first");

// Shared or position-independent output.
constexpr bool link_is_pic(const link_context& ctx) {
  return static_cast<uint32_t>(ctx.output_kind) & 1;
}
// Relocatable or shared output.
constexpr bool link_is_not_executable(const link_context& ctx) {
  return static_cast<uint32_t>(ctx.output_kind) & 2;
}
constexpr bool link_is_relocatable(const link_context& ctx) {
  return ctx.output_kind == link_output_kind::relocatable;
}
constexpr bool link_is_shared(const link_context& ctx) {
  return ctx.output_kind == link_output_kind::shared;
}
constexpr bool link_is_pie(const link_context& ctx) {
  return ctx.output_kind == link_output_kind::pie;
}
constexpr bool link_is_executable(const link_context& ctx) {
  return ctx.output_kind == link_output_kind::executable;
}

// The callbacks through which the library reports link events, in slot
// order. The first eleven get the link context first.
struct link_notify_ops {
  // False refuses the member; a plugin may hand back a replacement file.
  bool (*archive_member_pulled)(link_context* ctx, tav_file* member, const char* name,
                                tav_file** replacement);
  void (*multiple_definition)(link_context* ctx, link_sym* entry, tav_file* new_file,
                              tav_sect* new_section, uint64_t new_value);
  // `new_kind` is a link symbol kind.
  void (*common_symbol_clash)(link_context* ctx, link_sym* entry, tav_file* new_file,
                              uint32_t new_kind, uint64_t new_size);
  void (*set_entry_added)(link_context* ctx, link_sym* set, uint32_t reloc_code, tav_file* file,
                          tav_sect* section, uint64_t value);
  void (*ctor_dtor_entry)(link_context* ctx, bool is_constructor, const char* name,
                          tav_file* file, tav_sect* section, uint64_t value);
  void (*warning_symbol_hit)(link_context* ctx, const char* text, const char* symbol,
                             tav_file* file, tav_sect* section, uint64_t address);
  void (*undefined_reference)(link_context* ctx, const char* name, tav_file* file,
                              tav_sect* section, uint64_t address, bool is_error);
  void (*reloc_overflow)(link_context* ctx, link_sym* entry, const char* name,
                         const char* recipe_name, uint64_t addend, tav_file* file,
                         tav_sect* section, uint64_t address);
  void (*dangerous_reloc_found)(link_context* ctx, const char* message, tav_file* file,
                                tav_sect* section, uint64_t address);
  void (*reloc_to_dropped_symbol)(link_context* ctx, const char* name, tav_file* file,
                                  tav_sect* section, uint64_t address);
  bool (*symbol_noticed)(link_context* ctx, link_sym* entry, link_sym* indirect, tav_file* file,
                         tav_sect* section, uint64_t value, uint32_t flags);
  void (*report_error)(const char* format, ...);
  void (*report_info)(const char* format, ...);
  void (*report_map)(const char* format, ...);
  bool (*segment_split_query)(link_context* ctx, tav_file* file, tav_sect* section,
                              tav_sect* previous, bool new_segment_requested);
};
