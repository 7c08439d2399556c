// The records of the published interface between a linker and its plugins
// for link-time optimisation: the tagged entries of the transfer vector
// handed to a plugin's "onload", the description of an offered input file,
// and the symbol records a plugin delivers.
#pragma once

#include <cstdint>

// Results of the callbacks on both sides.
inline constexpr int plugin_status_ok = 0;
inline constexpr int plugin_status_error = 3;

enum plugin_xfer_tag : int {
  XFER_END = 0,
  XFER_API_VERSION = 1,
  XFER_OUTPUT_KIND = 3,
  XFER_OPTION = 4,
  XFER_REGISTER_CLAIM_FILE = 5,
  XFER_REGISTER_ALL_SYMBOLS_READ = 6,
  XFER_REGISTER_CLEANUP = 7,
  XFER_ADD_SYMBOLS = 8,
  XFER_GET_SYMBOLS_V1 = 9,
  XFER_ADD_INPUT_FILE = 10,
  XFER_MESSAGE = 11,
  XFER_GET_INPUT_FILE = 12,
  XFER_RELEASE_INPUT_FILE = 13,
  XFER_ADD_INPUT_LIBRARY = 14,
  XFER_OUTPUT_NAME = 15,
  XFER_SET_EXTRA_LIBRARY_PATH = 16,
  XFER_LINKER_VERSION = 17,
  XFER_GET_VIEW = 18,
  XFER_GET_SYMBOLS_V2 = 25,
};

// An input file offered to a plugin: its data lie in the file open on
// `fd`, `filesize` bytes from `offset` on.
struct plugin_input_file {
  const char* name;
  int fd;
  int64_t offset;
  int64_t filesize;
  void* handle;
};

enum plugin_symbol_kind : int {
  plugin_symbol_def = 0,
  plugin_symbol_weak_def = 1,
  plugin_symbol_undef = 2,
  plugin_symbol_weak_undef = 3,
  plugin_symbol_common = 4,
};

enum plugin_symbol_visibility : int {
  plugin_visibility_default = 0,
  plugin_visibility_protected = 1,
  plugin_visibility_internal = 2,
  plugin_visibility_hidden = 3,
};

struct plugin_symbol {
  char* name;
  char* version;
  int def;  // a plugin_symbol_kind
  int visibility;  // a plugin_symbol_visibility
  uint64_t size;
  char* comdat_key;
  int resolution;
};

// Output kinds as a plugin is told them.
enum plugin_output_kind : int {
  plugin_output_relocatable = 0,
  plugin_output_executable = 1,
  plugin_output_shared = 2,
  plugin_output_pie = 3,
};

// How the linker resolved a plugin symbol (`plugin_symbol::resolution`).
enum plugin_resolution : int {
  plugin_res_unknown = 0,
  plugin_res_undef = 1,
  plugin_res_prevailing_def = 2,
  plugin_res_prevailing_def_ironly = 3,
  plugin_res_preempted_reg = 4,
  plugin_res_preempted_ir = 5,
  plugin_res_resolved_ir = 6,
  plugin_res_resolved_exec = 7,
  plugin_res_resolved_dyn = 8,
  plugin_res_prevailing_def_ironly_exp = 9,
};

// Levels of the message callback.
enum plugin_message_level : int {
  plugin_level_info = 0,
  plugin_level_warning = 1,
  plugin_level_error = 2,
  plugin_level_fatal = 3,
};

using plugin_claim_file_handler = int (*)(const plugin_input_file* file, int* claimed);
using plugin_all_symbols_read_handler = int (*)();
using plugin_cleanup_handler = int (*)();
using plugin_register_claim_file_fn = int (*)(plugin_claim_file_handler handler);
using plugin_register_all_symbols_read_fn = int (*)(plugin_all_symbols_read_handler handler);
using plugin_register_cleanup_fn = int (*)(plugin_cleanup_handler handler);
using plugin_add_symbols_fn = int (*)(void* handle, int count, const plugin_symbol* symbols);
using plugin_get_input_file_fn = int (*)(const void* handle, plugin_input_file* file);
using plugin_get_view_fn = int (*)(const void* handle, const void** view);
using plugin_release_input_file_fn = int (*)(const void* handle);
using plugin_get_symbols_fn = int (*)(const void* handle, int count, plugin_symbol* symbols);
using plugin_add_input_file_fn = int (*)(const char* path);
using plugin_add_input_library_fn = int (*)(const char* name);
using plugin_set_extra_library_path_fn = int (*)(const char* path);
using plugin_message_fn = int (*)(int level, const char* format, ...);

struct plugin_xfer_entry {
  plugin_xfer_tag tag;
  union {
    int value;
    const char* text;
    plugin_message_fn message;
    plugin_register_claim_file_fn register_claim_file;
    plugin_register_all_symbols_read_fn register_all_symbols_read;
    plugin_register_cleanup_fn register_cleanup;
    plugin_add_symbols_fn add_symbols;
    plugin_get_input_file_fn get_input_file;
    plugin_get_view_fn get_view;
    plugin_release_input_file_fn release_input_file;
    plugin_get_symbols_fn get_symbols;
    plugin_add_input_file_fn add_input_file;
    plugin_add_input_library_fn add_input_library;
    plugin_set_extra_library_path_fn set_extra_library_path;
  } u;
};

using plugin_onload_fn = int (*)(const plugin_xfer_entry* xfer);
