// The linker's own settings, beside the library's `link_context`.
// `link_options` never leaves the linker. There is one instance of each
// for the whole run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tav/base/link_context.h"

// Bits of `input_flags` and of an input statement's flags.
inline constexpr uint16_t input_maybe_archive = 0x0001;
inline constexpr uint16_t input_full_name = 0x0002;
inline constexpr uint16_t input_search_dirs = 0x0004;
inline constexpr uint16_t input_sysrooted = 0x0008;
inline constexpr uint16_t input_just_syms = 0x0010;
inline constexpr uint16_t input_dynamic = 0x0020;
inline constexpr uint16_t input_add_needed = 0x0040;
inline constexpr uint16_t input_as_needed = 0x0080;
inline constexpr uint16_t input_whole_archive = 0x0100;
inline constexpr uint16_t input_loaded = 0x0200;
inline constexpr uint16_t input_real = 0x0400;
inline constexpr uint16_t input_missing_file = 0x0800;
inline constexpr uint16_t input_reload = 0x1000;
inline constexpr uint16_t input_claimed = 0x2000;
inline constexpr uint16_t input_claim_archive = 0x4000;
inline constexpr uint16_t input_lto_output = 0x8000;
// The settings a new input statement copies from `input_flags`.
inline constexpr uint16_t input_flags_inherited = input_sysrooted | input_dynamic |
                                                 input_add_needed | input_as_needed |
                                                 input_whole_archive;

enum class orphan_mode : int { place = 0, discard = 1, warn = 2, error = 3 };

// `check_sections` is a tri-state byte.
inline constexpr int8_t check_sections_not_chosen = -1;

inline constexpr uint32_t split_by_reloc_none = 0xffffffffu;
inline constexpr uint64_t split_by_file_none = ~uint64_t{0};

struct link_options {
  bool demand_paged = true;
  bool make_executable = true;  // the link has not failed
  bool dynamic_link_allowed = false;
  bool build_constructors = true;
  bool warn_constructors = false;
  bool warn_common = false;
  bool warn_once = false;
  bool warn_multiple_gp = false;
  bool warn_section_align = false;
  bool fatal_warnings = false;
  orphan_mode orphan_handling = orphan_mode::place;
  int sort_common = 0;  // 0 none, 1 ascending, 2 descending
  bool text_read_only = true;
  bool print_stats = false;
  bool unique_orphans = false;
  bool nostdlib = false;
  char rpath_separator = ':';
  const char* map_file_name = nullptr;  // "-" is standard output
  FILE* map_file = nullptr;
  uint32_t split_by_reloc = split_by_reloc_none;
  uint64_t split_by_file = split_by_file_none;
  uint32_t hash_table_size = 0;
  uint64_t max_page_size = 0;
  uint64_t common_page_size = 0;
  const char* program_name = nullptr;
  const char* canonical_sysroot = nullptr;
  int canonical_sysroot_length = -1;
  bool demangle = true;
  bool verbose = false;
  const char* default_input_target = nullptr;
  bool force_common_alloc = false;
  bool embedded_relocs = false;
  bool force_exe_suffix = false;
  bool cref = false;
  bool warn_mismatch = true;
  bool warn_search_mismatch = true;
  int8_t check_sections = check_sections_not_chosen;
  bool accept_unknown_arch = false;
  const char* implib_name = nullptr;
  bool print_output_format = false;
  bool print_memory_usage = false;
  bool force_group_alloc = false;
  int endian_request = 0;     // 1 "-EB", 2 "-EL"
  int symbolic_request = 0;   // 1 "-Bsymbolic", 2 "-Bsymbolic-functions"
  int dynamic_list_kind = 0;  // 1 with data, 2 plain
  const char* interpreter = nullptr;
  const char* soname = nullptr;
  const char* rpath = nullptr;
  const char* rpath_link = nullptr;
  const char* filter_shlib = nullptr;
  std::vector<const char*> auxiliary_filters;  // "-f" names in order
  const char* version_exports_section = nullptr;
  const char* default_script_name = nullptr;
  int sort_section = 0;  // 1 by name, 2 by alignment
  bool trace_files = false;
  const char* sysroot = "";
  bool version_printed = false;
  bool report_plugin_symbols = false;
  int overflow_cutoff = 10;  // -2 prints every overflow in full
  uint64_t gp_size = 8;
  const char* output_file_name = "a.out";
  bool noinhibit_exec = false;
  bool delete_output_on_failure = false;
  uint16_t input_flags = 0;
};

extern link_context link_ctx;
extern link_options link_opts;

// The run-dependent defaults `main` sets before the command line is read:
// demangling unless PELLIN_NO_DEMANGLE is set, the callback table, and the
// tail of the (empty) input list.
void link_fill_defaults();
