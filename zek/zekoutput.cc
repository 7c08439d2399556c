#include "zek/zekoutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/char_class.h"
#include "support/exit_cleanup.h"
#include "support/file_names.h"
#include "support/files_read.h"
#include "support/host/host.h"
#include "support/system_helpers.h"
#include "tav/file/opncls.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"

namespace {

// The map file as it is being written: under a new name beside an existing
// file of its name, which it replaces when the run ends.
std::string map_pending_path;

bool same_file(const host_file_status& a, const host_file_status& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// The output's name stays with the input: nothing the exit handler does
// to a failed output may reach it. An output already opened is being
// written beside it; that file goes.
[[noreturn]] void refuse_output(const char* input_path) {
  const char* output = link_opts.output_file_name;
  if (link_ctx.output_file != nullptr) {
    const char* written = tav_file_write_path(link_ctx.output_file);
    if (std::strcmp(written, output) != 0) {
      host_remove(written);
      forget_temporary_file(written);
    }
  }
  link_opts.output_file_name = nullptr;
  report_error(zek_tr("%F%P: output file %s is the input file %s; not overwriting it\n"), output,
               input_path);
  exit_with_cleanups(1);  // not reached: %F ends the run
}

// The import library's name goes too, so that the exit handler does not
// take the input for a failed link's import library.
[[noreturn]] void refuse_import_library(const char* input_path) {
  const char* name = link_opts.implib_name;
  link_opts.implib_name = nullptr;
  report_error(zek_tr("%F%P: import library %s is the input file %s; not overwriting it\n"), name,
               input_path);
  exit_with_cleanups(1);  // not reached: %F ends the run
}

[[noreturn]] void refuse_map(const char* input_path) {
  // The map being written goes; the exit handler leaves a file read alone.
  report_error(zek_tr("%F%P: map file %s is the input file %s; not overwriting it\n"),
               link_opts.map_file_name, input_path);
  exit_with_cleanups(1);  // not reached: %F ends the run
}

// The input named by path on the command line or in a script that is the
// existing ordinary file `path`, or a file already read; null for none.
const char* named_input_or_read(const char* path) {
  host_file_status target;
  if (path == nullptr || host_stat(path, &target) != 0 || !host_is_regular(target)) return nullptr;
  if (const char* read = files_read_find(path)) return read;
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    if ((s->flags & input_real) == 0 || (s->flags & input_maybe_archive) != 0) continue;
    host_file_status status;
    if (s->file_name != nullptr && host_stat(s->file_name, &status) == 0 &&
        same_file(target, status))
      return s->file_name;
  }
  return nullptr;
}

bool map_file_named() {
  const char* name = link_opts.map_file_name;
  return name != nullptr && std::strcmp(name, "-") != 0;
}

// Whether two paths name one file: the same existing file, whatever names
// lead to it, or the same place for a file yet to be made.
bool same_output_file(const char* a, const char* b) {
  host_file_status status_a;
  host_file_status status_b;
  const bool a_exists = host_stat(a, &status_a) == 0;
  const bool b_exists = host_stat(b, &status_b) == 0;
  if (a_exists || b_exists) return a_exists && b_exists && same_file(status_a, status_b);
  char* full_a = path_canonical(a);
  char* full_b = path_canonical(b);
  const bool same = full_a != nullptr && full_b != nullptr && std::strcmp(full_a, full_b) == 0;
  std::free(full_a);
  std::free(full_b);
  return same;
}

// Nothing is written when two outputs are one file: the exit handler then
// takes neither name for a failed link's file.
[[noreturn]] void refuse_two_outputs(const char* message, const char* first, const char* second) {
  link_opts.output_file_name = nullptr;
  link_opts.implib_name = nullptr;
  report_error(message, first, second);
  exit_with_cleanups(1);  // not reached: %F ends the run
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name.remove_prefix(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (char_class::to_lower(static_cast<unsigned char>(name[i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

void refuse_output_named_as_input() {
  if (const char* input = named_input_or_read(link_opts.output_file_name)) refuse_output(input);
  if (const char* input = named_input_or_read(link_opts.implib_name)) refuse_import_library(input);
}

void refuse_one_file_for_two_outputs() {
  const char* output = link_opts.output_file_name;
  const char* map = map_file_named() ? link_opts.map_file_name : nullptr;
  const char* implib = link_opts.implib_name;
  if (output != nullptr && map != nullptr && same_output_file(map, output))
    refuse_two_outputs(zek_tr("%F%P: map file %s is the output file %s; not writing both\n"), map,
                       output);
  if (output != nullptr && implib != nullptr && same_output_file(implib, output))
    refuse_two_outputs(zek_tr("%F%P: import library %s is the output file %s; not writing both\n"),
                       implib, output);
  if (map != nullptr && implib != nullptr && same_output_file(implib, map))
    refuse_two_outputs(zek_tr("%F%P: import library %s is the map file %s; not writing both\n"),
                       implib, map);
}

void refuse_import_library_among_read() {
  if (const char* input = files_read_find(link_opts.implib_name)) refuse_import_library(input);
}

void refuse_written_among_read() {
  if (const char* input = files_read_find(link_opts.output_file_name)) refuse_output(input);
  if (map_file_named()) {
    if (const char* input = files_read_find(link_opts.map_file_name)) refuse_map(input);
  }
}

void open_map_file() {
  const char* name = link_opts.map_file_name;
  if (name == nullptr) return;
  if (std::strcmp(name, "-") == 0) {
    link_opts.map_file = stdout;
    return;
  }
  if (const char* input = named_input_or_read(name)) refuse_map(input);
  // An input found later by a search may yet be this file: it is not
  // written through but replaced when the run ends.
  host_file_status status;
  if (host_stat(name, &status) == 0 && host_is_regular(status))
    link_opts.map_file = create_file_beside(name, &map_pending_path);
  else
    link_opts.map_file = host_fopen(name, "w");
  if (link_opts.map_file == nullptr) {
    tav_set_error(tav_err_os_call);
    report_error(zek_tr("%F%P: cannot open map file %s: %E\n"), name);
  }
}

void finish_map_file() {
  if (!map_file_named() || link_opts.map_file == nullptr) return;
  std::fclose(link_opts.map_file);
  link_opts.map_file = nullptr;
  if (map_pending_path.empty()) return;
  const char* name = link_opts.map_file_name;
  if (files_read_find(name) != nullptr || host_rename(map_pending_path.c_str(), name) != 0)
    host_remove(map_pending_path.c_str());
  forget_temporary_file(map_pending_path.c_str());
  map_pending_path.clear();
}

bool exe_copy_wanted(const char* output_name) {
  if (!link_opts.force_exe_suffix || link_is_relocatable(link_ctx) || output_name == nullptr) {
    return false;
  }
  std::string_view name = output_name;
  return name.size() <= 3 ||
         (!ends_with_ignoring_case(name, ".exe") && !ends_with_ignoring_case(name, ".dll"));
}

bool copy_to_exe_name(const char* output_name) {
  std::string copy_name = std::string(output_name) + ".exe";
  if (const char* input = files_read_find(copy_name.c_str())) {
    report_error(zek_tr("%F%P: copy %s of the output is the input file %s; not overwriting it\n"),
                 copy_name.c_str(), input);
  }
  FILE* source = host_fopen(output_name, "rb");
  if (source == nullptr) {
    report_error(zek_tr("%F%P: unable to open for source of copy `%s'\n"), output_name);
  }
  // As for the output: a device or FIFO of that name is written through;
  // otherwise the copy is made beside the name and takes it only once it is
  // complete, so a failed copy or a stop signal leaves an older file as it
  // was, and other names of that file keep it.
  host_file_status status;
  const bool through = host_stat(copy_name.c_str(), &status) == 0 && !host_is_regular(status);
  std::string pending;
  FILE* destination = through ? host_fopen(copy_name.c_str(), "wb")
                              : create_file_beside(copy_name.c_str(), &pending);
  if (destination == nullptr) {
    report_error(zek_tr("%F%P: unable to open for destination of copy `%s'\n"),
                 copy_name.c_str());
  }
  char piece[4096];
  bool good = true;
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, source)) > 0) {
    if (std::fwrite(piece, 1, n, destination) != n) {
      good = false;
      break;
    }
  }
  if (std::ferror(source)) good = false;
  if (!good) report_error(zek_tr("%P: error writing file `%s'\n"), copy_name.c_str());
  std::fclose(source);
  if (std::fclose(destination) != 0) {
    report_error(zek_tr("%P: error closing file `%s'\n"), copy_name.c_str());
    good = false;
  }
  if (pending.empty()) return good;
  // The copy is as executable as the output it copies.
  if (good && host_stat(output_name, &status) == 0) host_chmod(pending.c_str(), status.mode & 0777);
  if (good && host_rename(pending.c_str(), copy_name.c_str()) != 0) {
    report_error(zek_tr("%P: error closing file `%s'\n"), copy_name.c_str());
    good = false;
  }
  if (!good) host_remove(pending.c_str());
  forget_temporary_file(pending.c_str());
  return good;
}
