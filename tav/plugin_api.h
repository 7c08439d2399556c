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

struct plugin_symbol {
  char* name;
  char* version;
  int def;  // a plugin_symbol_kind
  int visibility;
  uint64_t size;
  char* comdat_key;
  int resolution;
};

using plugin_claim_file_handler = int (*)(const plugin_input_file* file, int* claimed);
using plugin_register_claim_file_fn = int (*)(plugin_claim_file_handler handler);
using plugin_add_symbols_fn = int (*)(void* handle, int count, const plugin_symbol* symbols);
using plugin_message_fn = int (*)(int level, const char* format, ...);

struct plugin_xfer_entry {
  plugin_xfer_tag tag;
  union {
    int value;
    const char* text;
    plugin_message_fn message;
    plugin_register_claim_file_fn register_claim_file;
    plugin_add_symbols_fn add_symbols;
  } u;
};

using plugin_onload_fn = int (*)(const plugin_xfer_entry* xfer);
