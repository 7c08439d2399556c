// Opening one candidate file of an input and checking that it suits the
// link: format, static or dynamic, architecture; a script found by a
// library search must not name another output format.
#include <cstdio>
#include <cstring>

#include "tav/archive/archive.h"
#include "tav/arch/archures.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "zek/plugin.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"

namespace {

// The name of OUTPUT_FORMAT that applies under the endianness asked for.
const char* format_for_endian(const char* const names[3], int count) {
  if (count == 3 && link_opts.endian_request == 1) return names[1];
  if (count == 3 && link_opts.endian_request == 2) return names[2];
  return names[0];
}

bool names_other_format(const char* const names[3], int count) {
  const char* wanted = format_for_endian(names, count);
  return output_target_name != nullptr && std::strcmp(wanted, output_target_name) != 0;
}

// Scans the script for OUTPUT_FORMAT (NAME) and OUTPUT_FORMAT (NAME, NAME,
// NAME); true when one names another format than the output's.
bool script_names_other_format(const char* path) {
  FILE* saved_user = user_script_handle;
  FILE* saved_previous = previous_script_handle;
  file_open_command_file(path);
  FILE* script = user_script_handle;
  script_probe_active = true;
  parser_input_kind = PARSE_NONE;
  lex_push_mode(SCAN_COMMANDS);

  bool other = false;
  const char* names[3] = {};
  int count = 0;
  // 0: before OUTPUT_FORMAT; 1: before '('; 2: before a name; 3: after a
  // name, before ',' or ')'.
  int state = 0;
  for (int token = yylex(); token != 0; token = yylex()) {
    if (state == 1 && token == '(') {
      state = 2;
    } else if (state == 2 && token == tok::NAME) {
      names[count++] = token_value.name;
      state = 3;
    } else if (state == 3 && token == ',' && count < 3) {
      state = 2;
    } else if (state == 3 && token == ')' && (count == 1 || count == 3)) {
      other = other || names_other_format(names, count);
      state = 0;
    } else {
      state = token == tok::OUTPUT_FORMAT ? 1 : 0;
      count = 0;
    }
  }

  lex_pop_mode();
  script_probe_active = false;
  std::fclose(script);
  user_script_handle = saved_user;
  previous_script_handle = saved_previous;
  return other;
}

bool has(const input_file_stmt* stmt, uint16_t flag) { return (stmt->flags & flag) != 0; }

// Whether the opened file may serve the statement; false to skip it.
bool suits_link(const char* path, input_file_stmt* stmt) {
  tav_file* file = stmt->file;
  if (has(stmt, input_dynamic) && !has(stmt, input_search_dirs)) return true;
  tav_file* check = file;
  if (tav_probe_format(file, tav_kind_archive)) check = tav_next_member(file, nullptr);
  if (check == nullptr) return true;
  if (!tav_probe_format(check, tav_kind_object)) {
    if (check == file && has(stmt, input_search_dirs) &&
        tav_last_error() == tav_err_unrecognized && !emu_unknown_input(stmt))
      return !script_names_other_format(path);
    return true;
  }
  if (!has(stmt, input_dynamic) && (check->file_flags & ff_dynamic) != 0)
    report_error(zek_tr("%F%P: attempted static link of dynamic object `%s'\n"), path);
  // The output target may still be being chosen from this very input: with
  // no output yet there is nothing to be incompatible with.
  return !has(stmt, input_search_dirs) || link_ctx.output_file == nullptr ||
         tav_files_arch_compatible(check, link_ctx.output_file, link_opts.accept_unknown_arch) !=
             nullptr;
}

}  // namespace

bool file_try_open_input(const char* path, input_file_stmt* stmt) {
  tav_file* file = tav_open_for_reading(path, stmt->target);
  if (link_opts.verbose)
    report_info(file != nullptr ? zek_tr("attempt to open %s succeeded\n")
                                : zek_tr("attempt to open %s failed\n"),
                path);
  if (file == nullptr) {
    if (tav_last_error() == tav_err_unknown_target)
      report_error(zek_tr("%F%P: invalid TAV target `%s'\n"), stmt->target);
    return false;
  }
  stmt->file = file;
  file->file_flags |= ff_decompress;
  file->is_link_input = 1;
  if (has(stmt, input_lto_output)) file->lto_result = 1;
  if (!suits_link(path, stmt)) {
    if (link_opts.warn_search_mismatch)
      report_error(zek_tr("%P: skipping incompatible %s when searching for %s\n"), path,
                   stmt->display_name);
    tav_file_close(file);
    stmt->file = nullptr;
    return false;
  }
  if (link_ctx.plugin_active && !no_more_claiming && tav_probe_format(file, tav_kind_object))
    plugin_claim_input_stmt(stmt);
  return true;
}
