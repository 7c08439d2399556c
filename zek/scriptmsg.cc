// Until the linker's message formatter is available, the directives the
// script front end uses are expanded here.
#include "zek/scriptmsg.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "support/exit_cleanup.h"
#include "tav/tav.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zeklex.h"

namespace {

// With no node, the position comes from the scanner's current source and line. A null or empty
// file name prints nothing at all, not even the line number.
void print_position(FILE* out, const expr_node* node) {
  const char* file = node ? node->file : lex_source_name();
  unsigned line = node ? static_cast<unsigned>(node->line) : static_cast<unsigned>(script_line);
  if (file != nullptr && *file != '\0') std::fprintf(out, "%s:%u", file, line);
}

// A null file stands for something the linker made itself. Only a member of a non-thin archive
// prints as archive(member); a member of a thin archive prints its own path alone.
void print_file(FILE* out, const tav_file* file) {
  if (file == nullptr) {
    std::fprintf(out, "%s generated", link_opts.program_name ? link_opts.program_name : "");
  } else if (file->container != nullptr && !file->container->thin) {
    std::fprintf(out, "%s(%s)", file->container->path, file->path);
  } else {
    std::fputs(file->path, out);
  }
}

// Walks the format one character at a time and takes arguments in step with it. %F, %X, %P and %%
// take no argument, so placing them anywhere does not shift the others. %F is only noted here,
// which lets the rest of the text come out before the run ends.
void format_message(FILE* out, const char* format, va_list ap, bool is_warning) {
  bool fatal = false;
  // Pending standard output goes first, so that earlier text does not appear after the warning
  // when both streams share a destination.
  if (is_warning) std::fflush(stdout);
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      std::fputc(*p, out);
      continue;
    }
    ++p;
    switch (*p) {
      // For a lone % at the end, stepping back makes the loop's own increment land on the
      // terminator again instead of running past it.
      case '\0': std::fputc('%', out); --p; break;
      case '%': std::fputc('%', out); break;
      case 'F': fatal = true; break;
      case 'X': link_opts.make_executable = false; break;
      case 'P': std::fputs(link_opts.program_name ? link_opts.program_name : "", out); break;
      case 's': std::fputs(va_arg(ap, const char*), out); break;
      case 'c': std::fputc(va_arg(ap, int), out); break;
      case 'd': std::fprintf(out, "%d", va_arg(ap, int)); break;
      case 'u': std::fprintf(out, "%u", va_arg(ap, unsigned)); break;
      case 'v': std::fprintf(out, "%" PRIx64, va_arg(ap, uint64_t)); break;
      case 'V': std::fprintf(out, "%016" PRIx64, va_arg(ap, uint64_t)); break;
      case 'p':
        // The letter after %p is looked at before it is consumed, so a plain %p leaves the
        // following character to be printed as text.
        if (p[1] == 'S') {
          ++p;
          print_position(out, va_arg(ap, const expr_node*));
        } else if (p[1] == 'B') {
          ++p;
          print_file(out, va_arg(ap, const tav_file*));
        } else {
          std::fprintf(out, "%p", va_arg(ap, void*));
        }
        break;
      default: std::fputc('%', out); std::fputc(*p, out); break;
    }
  }
  if (is_warning) std::fflush(out);
  if (is_warning && link_opts.fatal_warnings) link_opts.make_executable = false;
  // Comes after the flush and the fatal-warnings check, because nothing after the exit would run.
  if (fatal) exit_with_cleanups(1);
}

}  // namespace

void script_report_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  format_message(stderr, format, ap, true);
  va_end(ap);
}

void script_report_to_stream(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  format_message(stream, format, ap, false);
  va_end(ap);
}

void script_report_abort(const char* source, int line, const char* function) {
  // This format has no %F, since the run must survive until the second message is out. That one
  // carries the %F.
  script_report_error("%P: internal error: aborting at %s:%d in %s\n", source, line, function);
  script_report_error("%F%P: please report this bug\n");
  exit_with_cleanups(1);
}

void script_report_internal_error(const char* source, int line) {
  script_report_error("%F%P: internal error %s %d\n", source, line);
  exit_with_cleanups(1);
}
