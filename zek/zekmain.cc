// The zek command: prepares the process, reads the command line and the
// linker script, runs the layout and the writer, prints the reports and
// decides the exit status.
#include <libintl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/checked_alloc.h"
#include "support/exit_cleanup.h"
#include "support/file_names.h"
#include "support/host/host.h"
#include "support/response_files.h"
#include "support/system_helpers.h"
#include "tav/io/cache.h"
#include "tav/hash/hash.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "zek/plugin.h"
#include "zek/zekcref.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"
#include "zek/zekgram.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zeklex.h"
#include "zek/zekmap.h"
#include "zek/zekmisc.h"
#include "zek/zeknotify.h"
#include "zek/zekoptions.h"
#include "zek/zekoutput.h"
#include "zek/zekoutsect.h"
#include "zek/zekwrite.h"

namespace {

constexpr char configured_bin_dir[] = "C:/mipsel-unknown-elf/bin";
constexpr char configured_locale_dir[] = "C:/mipsel-unknown-elf/share/locale";
constexpr char default_target_name[] = "mipsel-unknown-elf";
constexpr char default_emulation[] = "elf32elmip";
constexpr char built_in_script_name[] = "built in linker script";

// Microseconds; a negative value means no time was available, and print_link_time then reports
// zero.
int64_t start_time_usec;
// Where the output's bytes lie once its file is being closed.
std::string closed_output_path;

// A failed link leaves no output behind: neither the file being written
// (which may lie beside the output's name until it is closed) nor an older
// file of the output's name that would pass for this link's result. The
// import library goes with it.
void link_exit_cleanup() {
  const char* path = link_opts.output_file_name;
  bool doomed = path != nullptr && link_opts.delete_output_on_failure;
  std::string pending;
  if (doomed) {
    // The path has to be fetched while the output is still open. Once finish_link has given up the
    // file, the copy it saved is used.
    pending = link_ctx.output_file != nullptr ? tav_file_write_path(link_ctx.output_file)
                                              : closed_output_path;
  }
  // Files are closed before any removal, because Windows refuses to delete a file that is open.
  tav_cache_close_every_file();
  finish_map_file();
  if (!doomed) return;
  // When the output is written directly under its own name, the removal below already covers it.
  if (!pending.empty() && pending != path) remove_if_regular_file(pending.c_str());
  remove_if_regular_file(path);
  // Made under its own name once an older file of that name was removed.
  if (const char* implib = link_opts.implib_name) remove_if_regular_file(implib);
}

void bind_message_catalogue() {
  host_use_environment_ctype_locale();
  char* relocated = relocated_prefix_resolved(link_opts.program_name, configured_bin_dir,
                                              configured_locale_dir);
  // Falls back to the configured directory if no relocated one is found. bindtextdomain keeps its
  // own copy, so the string can be freed afterwards.
  bindtextdomain("zek", relocated != nullptr ? relocated : configured_locale_dir);
  textdomain("zek");
  std::free(relocated);
}

// Picks the sysroot out of the arguments ahead of the full parse; the first occurrence wins. The
// setting points into the argument text, which therefore has to stay alive.
void take_sysroot(int argc, char** argv) {
  constexpr char option[] = "--sysroot=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], option, sizeof option - 1) != 0) continue;
    link_opts.sysroot = argv[i] + sizeof option - 1;
    break;
  }
  if (link_opts.sysroot[0] == '\0') return;
  char* canonical = path_canonical(link_opts.sysroot);
  if (canonical == nullptr) return;
  size_t length = std::strlen(canonical);
  // The trailing slash is dropped so that the length covers the bare directory: "/opt/mips/"
  // becomes "/opt/mips" with length 9, and "/" becomes an empty string with length 0.
  if (length > 0 && canonical[length - 1] == '/') {
    canonical[--length] = '\0';
  }
  link_opts.canonical_sysroot = canonical;
  link_opts.canonical_sysroot_length = static_cast<int>(length);
}

// These options begin with -m but do not name an emulation; without the list, "-mips2" would
// select one called "ips2".
bool is_mips_isa_option(const char* arg) {
  static constexpr const char* isa_options[] = {
      "-mips1",  "-mips2",    "-mips3",    "-mips4",  "-mips5",    "-mips32",
      "-mips32r2", "-mips32r6", "-mips64", "-mips64r2", "-mips64r6", "-m486",
  };
  for (const char* isa : isa_options) {
    if (std::strcmp(arg, isa) == 0) return true;
  }
  return false;
}

// The environment overrides the built-in default, and the last -m on the command line overrides
// both. "-melf32elmip" and "-m elf32elmip" mean the same; the second form also consumes the next
// argument.
const char* choose_emulation(int argc, char** argv) {
  const char* name = host_getenv("ZEKEMULATION");
  if (name == nullptr) name = default_emulation;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-m", 2) != 0) continue;
    if (argv[i][2] == '\0') {
      if (++i >= argc) report_error(zek_tr("%F%P: missing argument to -m\n"));
      name = argv[i];
    } else if (!is_mips_isa_option(argv[i])) {
      name = argv[i] + 2;
    }
  }
  return name;
}

void parse_current_source(int kind) {
  parser_input_kind = kind;
  script_parse();
}

// The script of the link when the command line gave none: the "-dT" file,
// else the emulation's own.
void read_default_script(const char** built_in_text) {
  // An open script handle means the command line already supplied the script.
  if (user_script_handle != nullptr) return;
  if (link_opts.default_script_name != nullptr) {
    file_open_command_file(link_opts.default_script_name);
    parse_current_source(PARSE_SCRIPT);
    return;
  }
  bool is_file = false;
  // The result is either a file name or the script text itself, as is_file tells. Only in the
  // second case does the caller get the text back, for print_script_used.
  const char* text = emu_default_script_text(&is_file);
  if (is_file) {
    file_open_default_script(text);
  } else {
    lex_push_string(text, built_in_script_name, 1);
    *built_in_text = text;
  }
  parse_current_source(PARSE_SCRIPT);
}

// Prints the script file if there is one, else the built-in text. The file is rewound before and
// after, since parsing has moved its position.
void print_script_used(const char* built_in_text) {
  static const char rule[] = "\n==================================================\n";
  FILE* script = user_script_handle;
  report_info(script != nullptr ? zek_tr("using external linker script:")
                                : zek_tr("using internal linker script:"));
  report_info("%s", rule);
  if (script != nullptr) {
    std::rewind(script);
    // One byte more than is read at a time, leaving room for the terminator. The pieces go through
    // "%s" so that percent signs in the script are not taken as directives.
    char piece[8192 + 1];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece - 1, script)) > 0) {
      piece[n] = '\0';
      report_info("%s", piece);
    }
    std::rewind(script);
  } else if (built_in_text != nullptr) {
    report_info("%s", built_in_text);
  }
  report_info("%s", rule);
}

void set_output_flag(uint32_t flag, bool on) {
  tav_file* output = link_ctx.output_file;
  output->file_flags = on ? output->file_flags | flag : output->file_flags & ~flag;
}

// Lays out and writes the output, then prints the reports asked for.
void run_link() {
  lang_layout_driver();
  refuse_written_among_read();
  if (link_ctx.output_file != nullptr) {
    // A relocatable output is not marked executable, since it still has to be linked.
    set_output_flag(ff_executable, !link_is_relocatable(link_ctx));
    if (link_ctx.compress_debug & 1) {
      set_output_flag(ff_compress, true);
      if (link_ctx.compress_debug == compress_debug_zlib_gabi) {
        set_output_flag(ff_elf_compress_header, true);
      }
    }
  }
  lang_write_output();
  // The reports follow the writing of the output and only appear when asked for. Without a map
  // file the cross-reference table goes to standard output.
  if (link_opts.map_file != nullptr) lang_print_map();
  if (link_opts.cref) cref_print(link_opts.map_file != nullptr ? link_opts.map_file : stdout);
  if (nocrossref_list != nullptr) check_nocrossrefs();
  if (link_opts.print_memory_usage) lang_print_memory_usage();
}

void print_link_time() {
  int64_t now = process_time_usec();
  // An elapsed time of 1234567 microseconds prints as 1.234567. Standard output is flushed first
  // so that the line comes after the earlier reports.
  int64_t elapsed = now >= 0 && start_time_usec >= 0 ? now - start_time_usec : 0;
  std::fflush(stdout);
  std::fprintf(stderr, zek_tr("%s: total time in link: %" PRId64 ".%06" PRId64 "\n"),
               link_opts.program_name, elapsed / 1000000, elapsed % 1000000);
  std::fflush(stderr);
}

[[noreturn]] void finish_link() {
  // With link errors the process exits with status 1, and link_exit_cleanup deletes the output if
  // that is enabled. noinhibit_exec keeps the output and carries on as after a good link.
  if (!link_opts.make_executable && !link_opts.noinhibit_exec) {
    if (link_opts.trace_files) {
      report_error(zek_tr("%P: link errors found, deleting executable `%s'\n"),
                   link_opts.output_file_name);
    }
    exit_with_cleanups(1);
  }
  if (tav_file* output = link_ctx.output_file; output != nullptr) {
    // Closing frees the file, also when it fails.
    closed_output_path = tav_file_write_path(output);
    // Copied because the error message needs the name after the file has been freed.
    std::string name = output->path;
    // Cleared before closing: if the close fails, link_exit_cleanup must not ask a freed file for
    // its path and uses closed_output_path instead.
    link_ctx.output_file = nullptr;
    if (!tav_file_close(output)) {
      report_error(zek_tr("%F%P: %s: final close failed: %E\n"), name.c_str());
    }
  }
  // The output is complete: no later failure removes it.
  const char* output = link_opts.output_file_name;
  // link_exit_cleanup does nothing to the output when this name is null, so a failed copy below
  // changes the exit status but leaves the output in place.
  link_opts.output_file_name = nullptr;
  bool copied = !exe_copy_wanted(output) || copy_to_exe_name(output);
  if (link_opts.print_stats) print_link_time();
  exit_with_cleanups(copied ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  start_time_usec = process_time_usec();
  link_opts.program_name = argv[0];
  bind_message_catalogue();
  set_alloc_error_program_name(link_opts.program_name);
  // Kept for comparison: a changed vector shows that response files were expanded and that the
  // texts belong to this process.
  char** given_argv = argv;
  argv_expand_response_files(&argc, &argv);
  // Expansion copies the vector, every text with it, before changing it.
  bool owns_argv_texts = argv != given_argv;
  tav_set_message_program_name(link_opts.program_name);
  install_link_handlers();
  // Registered before any option is parsed or output opened, so that each later exit through the
  // cleanups passes through it.
  register_exit_cleanup(link_exit_cleanup);
  remove_temporaries_on_stop_signals();

  take_sysroot(argc, argv);
  if (!tav_choose_default_target(default_target_name)) {
    report_error(zek_tr("%X%P: can't set TAV default target to `%s': %E\n"), default_target_name);
    exit_with_cleanups(1);
  }
  link_fill_defaults();
  link_ctx.notify_ops = &link_callbacks;
  tav_cache_images = true;
  file_add_arch("");

  // The emulation is chosen from a first look at the arguments, because the hooks called next,
  // before the full parse, belong to it.
  emu_select_by_name(choose_emulation(argc, argv));
  link_opts.default_input_target = emu_pick_input_target(argc, argv);
  lang_init_layout();
  emu_pre_script_setup();
  has_input_file = false;

  parse_command_line(argc, argv, owns_argv_texts);
  if (link_opts.hash_table_size != 0) tav_hash_pick_default_size(link_opts.hash_table_size);
  plugin_load_all();
  emu_cmdline_symbols();

  const char* built_in_text = nullptr;
  // Comes after the command line, which may already have opened a script.
  read_default_script(&built_in_text);
  if (link_opts.verbose) print_script_used(built_in_text);
  // Section groups are resolved in a final link; a relocatable one keeps them unless told
  // otherwise.
  link_ctx.resolve_section_groups = link_opts.force_group_alloc || !link_is_relocatable(link_ctx);
  if (link_opts.print_output_format) report_info("%s\n", lang_pick_output_target());
  lang_add_output_stmt();

  // Asking for the version alone is a complete, successful run. With other arguments the link goes
  // on, and a lack of inputs is then forgiven below.
  if (argc == 2 && link_opts.version_printed) exit_with_cleanups(0);
  if (link_ctx.no_define_common && !link_is_shared(link_ctx)) {
    report_error(zek_tr("%F%P: --no-define-common may not be used without -shared\n"));
  }
  if (!has_input_file) {
    if (link_opts.version_printed || link_opts.print_output_format) exit_with_cleanups(0);
    report_error(zek_tr("%F%P: no input files\n"));
  }
  // Both checks come before open_map_file, so a name clash is found before this run opens its map
  // file for writing.
  refuse_output_named_as_input();
  refuse_one_file_for_two_outputs();
  if (link_opts.trace_files) report_info(zek_tr("%P: mode %s\n"), current_emulation->emulation_id);
  emu_post_script_setup();
  open_map_file();

  run_link();
  finish_link();
}
