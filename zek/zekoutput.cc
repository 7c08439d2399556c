#include "zek/zekoutput.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/char_class.h"
#include "support/exit_cleanup.h"
#include "support/host/host.h"
#include "tav/opncls.h"
#include "tav/tav.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"

namespace {

bool same_file(const host_file_status& a, const host_file_status& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// The status of the existing ordinary file the output would replace.
bool output_status(host_file_status* status) {
  const char* output = link_opts.output_file_name;
  return output != nullptr && host_stat(output, status) == 0 && host_is_regular(*status);
}

// The output's name stays with the input: nothing the exit handler does
// to a failed output may reach it. An output already opened is being
// written beside it; that file goes.
[[noreturn]] void refuse(const char* input_path) {
  const char* output = link_opts.output_file_name;
  if (link_ctx.output_file != nullptr) {
    const char* written = tav_file_write_path(link_ctx.output_file);
    if (std::strcmp(written, output) != 0) host_remove(written);
  }
  link_opts.output_file_name = nullptr;
  report_error(zek_tr("%F%P: output file %s is the input file %s; not overwriting it\n"), output,
               input_path);
  exit_with_cleanups(1);  // not reached: %F ends the run
}

void check_path(const host_file_status& output, const char* path) {
  host_file_status status;
  if (path != nullptr && host_stat(path, &status) == 0 && same_file(output, status)) {
    refuse(path);
  }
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
  host_file_status output;
  if (!output_status(&output)) return;
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    if ((s->flags & input_real) && !(s->flags & input_maybe_archive)) {
      check_path(output, s->file_name);
    }
  }
}

void refuse_output_among_inputs() {
  host_file_status output;
  if (!output_status(&output)) return;
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    if (s->file != nullptr) check_path(output, s->file->path);
  }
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
  FILE* source = host_fopen(output_name, "rb");
  if (source == nullptr) {
    report_error(zek_tr("%F%P: unable to open for source of copy `%s'\n"), output_name);
  }
  FILE* destination = host_fopen(copy_name.c_str(), "wb");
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
  if (!good) host_remove(copy_name.c_str());
  return good;
}
