/*
 * Routes the linker core's target-specific steps to the hooks of one chosen record. Selection by
 * name goes through emu_use, which copies the record, fills its empty optional slots and points
 * current_emulation at the copy; the dispatchers call through that pointer. Required slots are
 * tested at each call and optional ones are not, so a record must be in force before a dispatcher
 * runs. The emu_default_ functions at the end are ready-made hooks for records to install.
 */
#include "zek/zekemul.h"

#include <cstdlib>
#include <cstring>

#include "tav/link/linker.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekfile.h"
#include "zek/zekmisc.h"

const emulation_hooks* const emulation_list[] = {&elf32elmip_hooks, nullptr};
const emulation_hooks* current_emulation = nullptr;

namespace {

// A required hook left empty is a fault of the emulation, not of the input.
template <typename Fn>
Fn required(Fn fn, int line, const char* name) {
  if (fn == nullptr) report_abort("zek/zekemul", line, name);
  return fn;
}

// The macro also turns the slot name into text, so an empty pre_layout slot is reported as
// emu_pre_layout.
#define ZEK_REQUIRED(slot) required(current_emulation->slot, __LINE__, "emu_" #slot)

constexpr char emulation_prefix[] = "kivzek";

// An entry given on the command line as a number is an address, not a
// symbol.
bool reads_as_number(const char* text) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // Base 0 accepts decimal, octal and 0x forms. The text counts as a number only if the parse
  // reaches its end: 0x8000 does, while 12ab stops at the a and start at its first letter.
  std::strtoull(text, &end, 0);
  return *end == '\0';
}

// The fallbacks of the optional hooks.
void skip_hook() {}
bool decline_shared_lib(const char*, lib_dir_node*, input_file_stmt*) { return false; }
out_sect_stmt* no_orphan_placement(tav_sect*, const char*, int) { return nullptr; }
bool keep_raw_args(int, char**) { return false; }
void keep_options(int, char**, int, long_option_desc**, int, long_option_desc**) {}
bool decline_option(int) { return false; }
bool decline_input(input_file_stmt*) { return false; }
void print_no_options(FILE*) {}
bool no_lib_candidates(const char*, input_file_stmt*) { return false; }
vers_pattern* same_pattern(vers_pattern* pattern) { return pattern; }
void no_map_text(tav_file*, link_context*, FILE*) {}

template <typename Fn>
void fill(Fn& slot, Fn fallback) {
  if (slot == nullptr) slot = fallback;
}

// The current record: a copy of the chosen one with every empty optional
// hook filled, so that the dispatchers need no tests.
emulation_hooks active_record{};
// The record as the caller gave it, kept apart from the filled copy so that emu_use can return it.
const emulation_hooks* chosen_record = nullptr;

}  // namespace

// A caller can switch records for a while and hand the returned pointer back to restore the old
// one. Returning the copy would not do, because all choices share the one active_record, which the
// next call overwrites.
const emulation_hooks* emu_use(const emulation_hooks* record) {
  const emulation_hooks* previous = chosen_record;
  chosen_record = record;
  if (record == nullptr) {
    current_emulation = nullptr;
    return previous;
  }
  emulation_hooks r = *record;
  // Only slots that may be empty are filled; a required one stays null, so that its dispatcher can
  // report it.
  fill(r.make_out_sect_stmts, skip_hook);
  fill(r.open_shared_lib, decline_shared_lib);
  fill(r.orphan_placer, no_orphan_placement);
  fill(r.cmdline_symbols, skip_hook);
  fill(r.raw_args, keep_raw_args);
  fill(r.register_options, keep_options);
  fill(r.take_option, decline_option);
  fill(r.unknown_input, decline_input);
  fill(r.print_options, print_no_options);
  fill(r.known_input, decline_input);
  fill(r.lib_candidates, no_lib_candidates);
  fill(r.version_pattern_filter, same_pattern);
  fill(r.map_extra_text, no_map_text);
  active_record = r;
  current_emulation = &active_record;
  return previous;
}

void emu_select_by_name(const char* name) {
  const char* wanted = name;
  // The prefix is optional: kivzekfoo and foo select the same record. The size is taken less one
  // to leave out the terminating null.
  if (std::strncmp(wanted, emulation_prefix, sizeof emulation_prefix - 1) == 0) {
    wanted += sizeof emulation_prefix - 1;
  }
  for (const emulation_hooks* const* e = emulation_list; *e != nullptr; ++e) {
    if (std::strcmp((*e)->emulation_id, wanted) == 0) {
      emu_use(*e);
      return;
    }
  }
  // The message shows the name as given, prefix included. The fatal mark comes only in the last
  // call, so that the list of emulations is printed before the run ends.
  report_error(zek_tr("%P: unrecognised emulation mode: %s\n"), name);
  report_error(zek_tr("Supported emulations: "));
  emu_print_names(stderr);
  report_error("%F\n");
}

void emu_print_names(FILE* stream) {
  for (const emulation_hooks* const* e = emulation_list; *e != nullptr; ++e) {
    if (e != emulation_list) std::fputc(' ', stream);
    std::fputs((*e)->emulation_id, stream);
  }
}

void emu_print_all_options(FILE* stream) {
  bool any = false;
  for (const emulation_hooks* const* e = emulation_list; *e != nullptr; ++e) {
    // The list's own records are read here, not the filled copy, so a null slot still shows that
    // an emulation has no options to print.
    if ((*e)->print_options == nullptr) continue;
    any = true;
    std::fprintf(stream, "%s: \n", (*e)->emulation_id);
    (*e)->print_options(stream);
  }
  if (!any) std::fputs(zek_tr("  no emulation specific options.\n"), stream);
}

void print_version(int flags) {
  report_info(zek_tr("Kiv zek %s\n"), "(Kiv Brannic) 2.31");
  if (flags & 2) {
    report_info(zek_tr("Copyright (C) the makers of Kiv zek.\n"));
    report_info(zek_tr("This program comes with no warranty; you may give it on under the\n"
                       "terms of its licence.\n"));
  }
  if (flags & 1) {
    report_info(zek_tr("  Supported emulations:\n"));
    for (const emulation_hooks* const* e = emulation_list; *e != nullptr; ++e) {
      report_info("   %s\n", (*e)->emulation_id);
    }
  }
}

void emu_pre_script_setup() { ZEK_REQUIRED(pre_script_setup)(); }
void emu_script_syslib_cmd() { ZEK_REQUIRED(script_syslib_cmd)(); }
void emu_script_hll_cmd() { ZEK_REQUIRED(script_hll_cmd)(); }
void emu_post_script_setup() { ZEK_REQUIRED(post_script_setup)(); }
void emu_inputs_opened() { ZEK_REQUIRED(inputs_opened)(); }
void emu_relocs_checked() { ZEK_REQUIRED(relocs_checked)(); }
void emu_layout_done() { ZEK_REQUIRED(layout_done)(); }
void emu_select_output_arch() { ZEK_REQUIRED(select_output_arch)(); }
const char* emu_pick_input_target(int argc, char** argv) {
  return ZEK_REQUIRED(pick_input_target)(argc, argv);
}
void emu_pre_layout() { ZEK_REQUIRED(pre_layout)(); }
const char* emu_default_script_text(bool* is_file) {
  return ZEK_REQUIRED(default_script_text)(is_file);
}
void emu_link_finished() { ZEK_REQUIRED(link_finished)(); }

// The optional slots are called untested, since emu_use has put a fallback in each empty one.
// After emu_use(nullptr) there is no record to call through, so another must be chosen first.
void emu_make_out_sect_stmts() { current_emulation->make_out_sect_stmts(); }

bool emu_open_shared_lib(const char* arch_suffix, lib_dir_node* dir, input_file_stmt* stmt) {
  return current_emulation->open_shared_lib(arch_suffix, dir, stmt);
}

out_sect_stmt* emu_orphan_placer(tav_sect* section, const char* name, int constraint) {
  return current_emulation->orphan_placer(section, name, constraint);
}

void emu_cmdline_symbols() { current_emulation->cmdline_symbols(); }

bool emu_raw_args(int argc, char** argv) { return current_emulation->raw_args(argc, argv); }

void emu_register_options(int short_length, char** short_options, int main_count,
                          long_option_desc** main_options, int second_count,
                          long_option_desc** second_options) {
  current_emulation->register_options(short_length, short_options, main_count, main_options,
                                      second_count, second_options);
}

bool emu_take_option(int code) { return current_emulation->take_option(code); }

bool emu_unknown_input(input_file_stmt* stmt) { return current_emulation->unknown_input(stmt); }

void emu_print_options(FILE* stream) { current_emulation->print_options(stream); }

bool emu_known_input(input_file_stmt* stmt) { return current_emulation->known_input(stmt); }

bool emu_lib_candidates(const char* arch_suffix, input_file_stmt* stmt) {
  return current_emulation->lib_candidates(arch_suffix, stmt);
}

vers_pattern* emu_version_pattern_filter(vers_pattern* pattern) {
  return current_emulation->version_pattern_filter(pattern);
}

void emu_map_extra_text(tav_file* output, link_context* ctx, FILE* map) {
  current_emulation->map_extra_text(output, ctx, map);
}

const char* emu_default_pick_input_target(int, char**) {
  // A target named in the environment goes before the emulation's own default.
  const char* target = tav_target_from_environment();
  return target != nullptr ? target : current_emulation->default_target_id;
}

void emu_default_post_script_setup() {
  const char* entry = undef_name_list.name;
  // An executable takes its entry from either source, other outputs only from the command line. A
  // command-line entry such as 0x8000 is left out as an address, while the same text set by a
  // script is treated as a name.
  if (entry != nullptr && (!link_is_not_executable(link_ctx) || entry_from_cmdline) &&
      !(entry_from_cmdline && reads_as_number(entry))) {
    lang_add_undef(entry, entry_from_cmdline);
  }
  // Page sizes that "-z" left open come from the default target.
  const char* target = link_opts.default_input_target;
  if (link_opts.max_page_size == 0) link_opts.max_page_size = tav_target_max_page_size(target);
  if (link_opts.common_page_size == 0) {
    // The default common page size depends on the relro setting, so relro must be settled before
    // this runs.
    link_opts.common_page_size = tav_target_common_page_size(target, link_ctx.relro != 0);
  }
}

void emu_default_select_output_arch() {
  tav_file* output = link_ctx.output_file;
  output->target->select_machine(output, output_arch, output_machine);
  // Both page sizes must be settled by now; emu_default_post_script_setup fills the ones that
  // options left at zero.
  tav_target_family_set_max_page(output->target->target_name, link_opts.max_page_size);
  tav_target_family_set_common_page(output->target->target_name, link_opts.common_page_size);
}

void emu_default_link_finished() {
  if (!link_is_relocatable(link_ctx)) {
    _tav_move_syms_off_dropped_sections(link_ctx.output_file, &link_ctx);
  }
}

void emu_default_nothing() {}
void emu_default_relocs_checked() {}

void emu_syslib_ignored() { report_info(zek_tr("%pS SYSLIB ignored\n"), nullptr); }
void emu_hll_ignored() { report_info(zek_tr("%pS HLL ignored\n"), nullptr); }
