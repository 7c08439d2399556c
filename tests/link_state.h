// The linker's state before a command line or a script is read: settings
// at their defaults, the default emulation chosen and its setup run, an
// empty statement layer and a scanner without sources; scripts that a run
// cut short left open are closed. Shared by the unit tests that parse
// options and by the fuzz targets, which start each input afresh. A whole
// link leaves more behind: `reset_whole_link_state` clears that as well.
#pragma once

#include <cstdio>

#include "tav/hash/hash.h"
#include "zek/zekctor.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zeklex.h"
#include "zek/zekmap.h"
#include "zek/zekmri.h"
#include "zek/zeknotify.h"
#include "zek/zekoutsect.h"
#include "zek/zekregion.h"
#include "zek/zeksize.h"
#include "zek/zekversion.h"
#include "zek/zekwild.h"

inline void reset_link_state() {
  lex_reset();
  if (user_script_handle != nullptr) std::fclose(user_script_handle);
  if (previous_script_handle != nullptr && previous_script_handle != user_script_handle)
    std::fclose(previous_script_handle);
  user_script_handle = previous_script_handle = nullptr;

  link_opts = link_options{};
  link_ctx = link_context{};
  link_opts.program_name = "zek";
  link_fill_defaults();
  segment_start_list = nullptr;
  undef_name_list = undef_name_node{};
  entry_from_cmdline = false;
  undef_from_cmdline = false;
  output_target_name = nullptr;
  current_target_name = nullptr;
  output_name_set = false;
  required_name_list = nullptr;
  unique_patterns = nullptr;
  mem_region_list = nullptr;
  phdr_list = nullptr;
  nocrossref_list = nullptr;
  constructors_sorted = 0;
  mri_sect_list = mri_abs_list = mri_order_list = nullptr;
  mri_alias_list = mri_align_list = mri_alignmod_list = nullptr;
  mri_base_tree = nullptr;
  mri_done = false;
  library_dirs.clear();
  arch_suffixes.clear();
  file_add_arch("");

  emu_select_by_name("elf32elmip");
  if (out_sect_table.pool != nullptr) tav_hash_table_release(&out_sect_table);
  lang_init_layout();
  emu_pre_script_setup();
}

// What a whole link through `main` changed beyond the settings, then the
// state above.
inline void reset_whole_link_state() {
  eval_phase = 0;
  expr_result = xpr_value{};
  sane_expr = false;
  assign_name = nullptr;
  data_segment_align_node = nullptr;
  data_segment_relro_end_node = nullptr;
  dataseg_state = data_segment_state{};
  relro_start_stmt = relro_end_stmt = nullptr;
  found_end = false;
  last_alloc_os = nullptr;
  dot_assigned_at_top = false;
  current_assignment = nullptr;
  start_stop_syms.clear();
  common_map_header_done = false;
  set_table_list = nullptr;
  set_tables_built = false;
  set_map_header_done = false;
  map_heads_are_pieces = false;
  common_out_stmt = nullptr;
  print_dot = 0;
  archive_map_header_done = false;
  version_index = 0;
  opb_shift = 0;
  best_endian_target = nullptr;
  exclude_libs = nullptr;
  plugin_insert = nullptr;
  output_arch = 0;
  output_machine = 0;
  stmt_list_reset(&constructor_list);
  stmt_iteration = 0;
  has_input_file = false;
  float_setting = 0;
  reset_link_state();
}
