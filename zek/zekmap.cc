// The map file as a whole: discarded sections, memory configuration and the
// statement-by-statement memory map.
#include "zek/zekmap.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekmapio.h"
#include "zek/zekmapsyms.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zekregion.h"

namespace {

struct region_flag_letter {
  uint32_t flag;
  char letter;
};

// Letters appear in table order, not in the order a script gave them: alloc, code and read-only
// together print as "axr".
constexpr region_flag_letter region_flag_letters[] = {
    {sf_alloc, 'a'}, {sf_code, 'x'}, {sf_read_only, 'r'}, {sf_data, 'w'}, {sf_load, 'l'},
};

// A section counts as discarded if it has no output section, or if that section belongs to some
// file other than the output.
bool placed_in_output(const tav_sect* s) {
  return s->out_section != nullptr && s->out_section->holder_file == link_ctx.output_file;
}

void print_discarded_sections() {
  bool heading_done = false;
  for (input_file_stmt* in = linked_file_list; in != nullptr; in = in->next_linked) {
    tav_file* file = in->file;
    // Shared libraries, files made by the linker and inputs used only for their symbols contribute
    // no sections, so listing theirs as discarded would mislead.
    if (file == nullptr || (file->file_flags & (ff_dynamic | ff_linker_created)) != 0 ||
        (in->flags & input_just_syms) != 0)
      continue;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (placed_in_output(s) || (s->sect_flags & (sf_linker_created | sf_keep)) != 0) continue;
      // The heading waits for the first discarded section, so an empty list prints nothing.
      if (!heading_done) {
        map_printf("%s", zek_tr("\nDiscarded input sections\n\n"));
        heading_done = true;
      }
      print_input_section(s, true);
    }
  }
}

void print_memory_configuration() {
  report_map(zek_tr("\nMemory Configuration\n\n"));
  map_printf("%-16s %-18s %-18s %s\n", zek_tr("Name"), zek_tr("Origin"), zek_tr("Length"),
             zek_tr("Attributes"));
  for (const mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    map_printf("%-16s 0x%016" PRIx64 " ", r->name, r->origin);
    report_map("0x%V", r->length);
    if (r->flags != 0) {
      map_print_space();
      lang_print_region_flags(r->flags);
    }
    // Attributes a region excludes follow an exclamation mark, as in "xr !w".
    if (r->not_flags != 0) {
      map_printf(" !");
      lang_print_region_flags(r->not_flags);
    }
    map_print_newline();
  }
}

}  // namespace

// Does nothing without a map file, so callers need not check.
void map_printf(const char* format, ...) {
  if (link_opts.map_file == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(link_opts.map_file, format, args);
  va_end(args);
}

// From column 10 to target 16 this prints 6 spaces. At or past the target it prints none, or
// exactly one if at_least_one is set, which keeps neighbouring fields apart.
void map_pad_to(size_t column, size_t target, bool at_least_one) {
  if (at_least_one && column >= target) {
    map_print_space();
    return;
  }
  for (; column < target; ++column) map_print_space();
}

void lang_print_region_flags(uint32_t flags) {
  for (const region_flag_letter& f : region_flag_letters)
    if ((flags & f.flag) != 0) map_printf("%c", f.letter);
}

void lang_print_map() {
  print_discarded_sections();
  print_memory_configuration();
  map_printf("%s", zek_tr("\nLinker script and memory map\n\n"));
  // One walk of the link table files every symbol under its section, so
  // that no section has to search the table.
  lang_map_gather_all_symbols();
  // The location counter shown in the map starts again from zero for this walk.
  print_dot = 0;
  ++stmt_iteration;
  for (script_stmt* s = top_stmt_list.head; s != nullptr; s = s->next)
    print_statement(s, abs_out_stmt);
  emu_map_extra_text(link_ctx.output_file, &link_ctx, link_opts.map_file);
  // The gathered symbols must last until the statements and the emulation's extra text are
  // printed.
  lang_map_release_symbols();
}
