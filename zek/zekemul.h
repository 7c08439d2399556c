// Emulations: the record of hooks through which the linker core adapts to
// one target system, the dispatch to the current record, and the core's
// default hooks that an emulation may install or chain to.
#pragma once

#include <cstdio>

struct tav_file;
struct tav_sect;
struct input_file_stmt;
struct lib_dir_node;
struct out_sect_stmt;
struct vers_pattern;
struct long_option_desc;
struct link_context;

// Slots 0 to 10 and 13 must be filled; the others may be empty and then
// get their fallback (skip, false, none, or the argument) from `emu_use`.
struct emulation_hooks {
  void (*pre_script_setup)();
  void (*script_syslib_cmd)();
  void (*script_hll_cmd)();
  void (*post_script_setup)();
  void (*inputs_opened)();
  void (*relocs_checked)();
  void (*layout_done)();
  void (*select_output_arch)();
  const char* (*pick_input_target)(int argc, char** argv);
  void (*pre_layout)();
  // Stores in *is_file whether the result names a script file.
  const char* (*default_script_text)(bool* is_file);
  const char* emulation_id;
  const char* default_target_id;
  void (*link_finished)();
  void (*make_out_sect_stmts)();
  bool (*open_shared_lib)(const char* arch_suffix, lib_dir_node* dir, input_file_stmt* stmt);
  out_sect_stmt* (*orphan_placer)(tav_sect* section, const char* name, int constraint);
  void (*cmdline_symbols)();
  bool (*raw_args)(int argc, char** argv);
  void (*register_options)(int short_length, char** short_options, int main_count,
                           long_option_desc** main_options, int second_count,
                           long_option_desc** second_options);
  bool (*take_option)(int code);
  bool (*unknown_input)(input_file_stmt* stmt);
  void (*print_options)(FILE* stream);
  bool (*known_input)(input_file_stmt* stmt);
  bool (*lib_candidates)(const char* arch_suffix, input_file_stmt* stmt);
  vers_pattern* (*version_pattern_filter)(vers_pattern* pattern);
  void (*map_extra_text)(tav_file* output, link_context* ctx, FILE* map);
};

// The one compiled-in emulation.
extern const emulation_hooks elf32elmip_hooks;

// The compiled-in emulations, null-ended.
extern const emulation_hooks* const emulation_list[];
// The chosen emulation, its optional hooks filled; set once by `main`
// before any hook runs.
extern const emulation_hooks* current_emulation;

// Makes the named emulation current; an unknown name ends the run.
void emu_select_by_name(const char* name);
// Makes `record` current (null: none), as a copy whose empty optional hooks
// hold their fallbacks; later changes to `record` take effect only when it is
// used again. Returns the record that was chosen before.
const emulation_hooks* emu_use(const emulation_hooks* record);
void emu_print_names(FILE* stream);
void emu_print_all_options(FILE* stream);
// Flag 1 adds the list of emulations, flag 2 the legal notices.
void print_version(int flags);

// Dispatchers, one per hook.
void emu_pre_script_setup();
void emu_script_syslib_cmd();
void emu_script_hll_cmd();
void emu_post_script_setup();
void emu_inputs_opened();
void emu_relocs_checked();
void emu_layout_done();
void emu_select_output_arch();
const char* emu_pick_input_target(int argc, char** argv);
void emu_pre_layout();
const char* emu_default_script_text(bool* is_file);
void emu_link_finished();
void emu_make_out_sect_stmts();
bool emu_open_shared_lib(const char* arch_suffix, lib_dir_node* dir, input_file_stmt* stmt);
out_sect_stmt* emu_orphan_placer(tav_sect* section, const char* name, int constraint);
void emu_cmdline_symbols();
bool emu_raw_args(int argc, char** argv);
void emu_register_options(int short_length, char** short_options, int main_count,
                          long_option_desc** main_options, int second_count,
                          long_option_desc** second_options);
bool emu_take_option(int code);
bool emu_unknown_input(input_file_stmt* stmt);
void emu_print_options(FILE* stream);
bool emu_known_input(input_file_stmt* stmt);
bool emu_lib_candidates(const char* arch_suffix, input_file_stmt* stmt);
vers_pattern* emu_version_pattern_filter(vers_pattern* pattern);
void emu_map_extra_text(tav_file* output, link_context* ctx, FILE* map);

// Default hooks.
const char* emu_default_pick_input_target(int argc, char** argv);
// The entry symbol becomes an undefined reference, unless the output is
// relocatable or shared and the entry came from a script, or the command
// line gave an address.
void emu_default_post_script_setup();
// The output's machine, as chosen by name.
void emu_default_select_output_arch();
// Symbols of discarded output sections move to kept ones.
void emu_default_link_finished();
// Empty output sections go, unless the output is relocatable.
void emu_default_pre_layout();
// Relaxation until the layout stops changing.
void emu_default_layout_done();
void emu_default_nothing();
void emu_default_relocs_checked();
void emu_syslib_ignored();
void emu_hll_ignored();
