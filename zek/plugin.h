// Linker plugins: libraries named with "-plugin" that claim input files
// (intermediate code for link-time optimisation), deliver their symbols,
// learn how each symbol was resolved and hand back the real objects.
#pragma once

#include <cstdint>

#include "tav/plugin/plugin_api.h"

struct tav_file;
struct tav_sect;
struct target_vector;
struct link_context;
struct link_sym;
struct input_file_stmt;

struct plugin_option_node {
  plugin_option_node* next;
  const char* text;  // the option's own text, not copied
};

struct plugin_record {
  plugin_record* next;
  const char* name;
  void* library;
  plugin_option_node* options;
  plugin_option_node** options_tail;
  int option_count;
  plugin_claim_file_handler claim_file_handler;
  plugin_all_symbols_read_handler all_symbols_read_handler;
  plugin_cleanup_handler cleanup_handler;
  bool cleanup_done;
};

// One offered file; its address is the handle a plugin receives. It lives in
// the dummy file's arena.
struct plugin_input {
  tav_file* dummy;
  const void* view;
  uint64_t view_size;
  uint64_t view_offset;
  const char* file_name;
  int fd;  // -1 once closed
  uint64_t offset;
  uint64_t size;
};

// The loaded plugins in load order.
extern plugin_record* plugin_list;
// The last plugin that reported an error (or "<no plugin>").
extern const char* plugin_error_name;
// Set once the all-symbols-read handlers have been called.
extern bool no_more_claiming;

// "-plugin": loads the library now; its entry runs in `plugin_load_all`.
void load_plugin(const char* name);
// "-plugin-opt": 0, or -1 when no plugin was named before it.
int add_plugin_option(const char* text);
// Starts every plugin with the transfer vector, then takes over the
// symbol-noticed callback and the library's claim hook.
void plugin_load_all();
bool plugins_loaded();

// Offers a file to the plugins: the dummy file's target when one claims it.
const target_vector* plugin_claim_input(tav_file* file);
// Claims the file of an input statement; a claimed one gets the dummy.
void plugin_claim_input_stmt(input_file_stmt* stmt);
// Calls the all-symbols-read handlers: 0, or -1 with `plugin_error_name`.
int plugin_all_symbols_read();
// Runs every clean-up handler once and unloads the plugins. Registered
// with the exit clean-ups by `plugin_load_all`.
void plugin_cleanup();

// A copy of the text in the file's arena; out of memory is fatal.
char* plugin_strdup(tav_file* file, const char* text);

// The symbol-noticed callback while plugins are active: records which link
// entries regular files see, then passes the call on when it was asked for.
bool plugin_symbol_noticed(link_context* ctx, link_sym* entry, link_sym* indirect,
                           tav_file* file, tav_sect* section, uint64_t value, uint32_t flags);
