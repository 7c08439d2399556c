// "--help": the option table as lines of forms and descriptions, the
// supported targets and emulations, and the ELF emulation options.
#include <cstdlib>
#include <cstring>

#include "support/exit_cleanup.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekmisc.h"
#include "zek/zekoptions.h"
#include "zek/zekopttable.h"

namespace {

// Column counted from zero: forms of up to 29 columns share a line with their description, longer
// ones push it to the next line.
constexpr int help_column = 30;

// Ends a line whose forms took `printed` columns: the description starts at
// the help column, on a new line when the forms reached it.
void print_description(FILE* stream, int printed, const char* text) {
  // Forms of exactly 30 columns wrap too, as no blank would be left before the text. Resetting the
  // count makes the loop below pad the new line in full: 12 columns get 18 blanks, while 34
  // columns get a newline and 30 blanks.
  if (printed >= help_column) {
    std::fputc('\n', stream);
    printed = 0;
  }
  for (; printed < help_column; ++printed) std::fputc(' ', stream);
  std::fprintf(stream, "%s\n", text);
}

// Hiding affects only the forms. A hidden row still belongs to its group in print_option_lines,
// and its help text can still describe the visible rows after it.
bool shown(const option_row& row) { return row.dashes != dash_style::hidden; }

// The forms of the rows [first, end), short forms first; returns the
// columns used, counting the two leading blanks.
int print_forms(FILE* stream, size_t first, size_t end) {
  // The stdio return values are summed as the width, so everything printed here has to be added to
  // the count or the description column shifts.
  int printed = std::fprintf(stream, "  ");
  // Shared by both loops, so the first long form gets a comma only if a short form came before it.
  bool comma = false;
  for (size_t j = first; j < end; ++j) {
    const option_row& row = option_table[j];
    // A letter of 0 means the row has no short form. A row with both a letter and a name is
    // printed once in each loop.
    if (row.letter == 0 || !shown(row)) continue;
    printed += std::fprintf(stream, "%s-%c", comma ? ", " : "", row.letter);
    comma = true;
    if (row.argument_text[0] != '\0') {
      // An optional argument must be attached to its letter on the command line, so it is shown
      // without a blank; other arguments are shown as a separate word.
      const char* blank = row.option.argument_kind == optional_arg ? "" : " ";
      printed += std::fprintf(stream, "%s%s", blank, zek_tr(row.argument_text));
    }
  }
  for (size_t j = first; j < end; ++j) {
    const option_row& row = option_table[j];
    if (row.option.name[0] == '\0' || !shown(row)) continue;
    const char* dashes = row.dashes == dash_style::one ? "-" : "--";
    // A single row with letter o, name "output" and a required argument FILE prints "  -o FILE,
    // --output FILE", which is 2 + 2 + 5 + 10 + 5 = 24 columns and leaves 6 blanks of padding.
    printed += std::fprintf(stream, "%s%s%s", comma ? ", " : "", dashes, row.option.name);
    comma = true;
    if (row.argument_text[0] != '\0') {
      printed += std::fprintf(stream, " %s", zek_tr(row.argument_text));
    }
  }
  return printed;
}

// One line of fixed help. Empty forms continue the description of the entry above; only the text
// goes through translation, the forms are printed as they are.
struct fixed_help_line {
  const char* forms;
  const char* text;
};

// The options every ELF emulation takes, "-z" keywords among them.
constexpr fixed_help_line elf_emulation_lines[] = {
    {"--build-id[=STYLE]", "Generate build ID note"},
    {"--compress-debug-sections=[none|zlib|zlib-kiv|zlib-gabi]",
     "Compress DWARF debug sections using zlib"},
    {"", "Default: none"},
    {"-z common-page-size=SIZE", "Set common page size to SIZE"},
    {"-z max-page-size=SIZE", "Set maximum page size to SIZE"},
    {"-z defs", "Report unresolved symbols in object files"},
    {"-z muldefs", "Allow multiple definitions"},
    {"-z execstack", "Mark executable as requiring executable stack"},
    {"-z noexecstack", "Mark executable as not requiring executable stack"},
    {"-z globalaudit", "Mark executable requiring global audit"},
    {"--audit=AUDITLIB", "Specify a library to use for auditing"},
    {"-Bgroup", "Selects group name lookup rules for DSO"},
    {"--disable-new-dtags", "Disable new dynamic tags"},
    {"--enable-new-dtags", "Enable new dynamic tags"},
    {"--eh-frame-hdr", "Create .eh_frame_hdr section"},
    {"--no-eh-frame-hdr", "Do not create .eh_frame_hdr section"},
    {"--exclude-libs=LIBS", "Make all symbols in LIBS hidden"},
    {"--hash-style=STYLE", "Set hash style to sysv, kiv or both"},
    {"-P AUDITLIB, --depaudit=AUDITLIB", "Specify a library to use for auditing dependencies"},
    {"-z combreloc", "Merge dynamic relocs into one section and sort"},
    {"-z nocombreloc", "Don't merge dynamic relocs into one section"},
    {"-z global", "Make symbols in DSO available for subsequently loaded objects"},
    {"-z initfirst", "Mark DSO to be initialized first at runtime"},
    {"-z interpose", "Mark object to interpose all DSOs but executable"},
    {"-z lazy", "Mark object lazy runtime binding (default)"},
    {"-z loadfltr", "Mark object requiring immediate process"},
    {"-z nocopyreloc", "Don't create copy relocs"},
    {"-z nodefaultlib", "Mark object not to use default search paths"},
    {"-z nodelete", "Mark DSO non-deletable at runtime"},
    {"-z nodlopen", "Mark DSO not available to dlopen"},
    {"-z nodump", "Mark DSO not available to dldump"},
    {"-z now", "Mark object non-lazy runtime binding"},
    {"-z origin", "Mark object requiring immediate $ORIGIN processing at runtime"},
    {"-z relro", "Create RELRO program header"},
    {"-z norelro", "Don't create RELRO program header"},
    {"-z separate-code", "Create separate code program header"},
    {"-z noseparate-code", "Don't create separate code program header"},
    {"-z common", "Generate common symbols with STT_COMMON type"},
    {"-z nocommon", "Generate common symbols with STT_OBJECT type"},
    {"-z stack-size=SIZE", "Set size of stack segment"},
    {"-z text", "Treat DT_TEXTREL in shared object as error"},
    {"-z notext", "Don't treat DT_TEXTREL in shared object as error"},
    {"-z textoff", "Don't treat DT_TEXTREL in shared object as error"},
};

constexpr char bug_report_address[] = "<zek-bugs@kiv.invalid>";

}  // namespace

// Rows are grouped by help text: a row that has one starts a group, and the rows after it with
// empty help text are further spellings of the same option. The order of the table therefore
// decides which forms share a line.
void print_option_lines(FILE* stream) {
  // Leading rows without help text have no group to join, so they are skipped and never listed.
  size_t i = 0;
  while (i < option_row_count && option_table[i].help_text[0] == '\0') ++i;
  while (i < option_row_count) {
    // Starting one past the head keeps the group from being empty, so each pass moves forward and
    // the loop ends.
    size_t end = i + 1;
    while (end < option_row_count && option_table[end].help_text[0] == '\0') ++end;
    int printed = print_forms(stream, i, end);
    print_description(stream, printed, zek_tr(option_table[i].help_text));
    i = end;
  }
}

void print_help() {
  const char* program = link_opts.program_name;
  std::printf(zek_tr("Usage: %s [options] file...\n"), program);
  std::fputs(zek_tr("Options:\n"), stdout);
  print_option_lines(stdout);
  std::printf("  @FILE");
  // The 7 is the width of "  @FILE" printed just above, two blanks and five characters; it has to
  // change together with that string.
  print_description(stdout, 7, zek_tr("Read options from FILE"));

  std::printf(zek_tr("%s: supported targets:"), program);
  // The array ends with a null pointer. Only the array is freed here, not the names in it, and a
  // null result leaves the list blank after its heading.
  if (const char** names = tav_all_target_names(); names != nullptr) {
    for (const char** n = names; *n != nullptr; ++n) std::printf(" %s", *n);
    std::free(names);
  }
  std::printf("\n");
  std::printf(zek_tr("%s: supported emulations: "), program);
  emu_print_names(stdout);
  std::printf("\n");

  std::printf(zek_tr("%s: emulation specific options:\n"), program);
  std::fputs(zek_tr("ELF emulations:\n"), stdout);
  for (const fixed_help_line& line : elf_emulation_lines) {
    // Empty forms count as 0 columns and skip the two leading blanks, so the text still lands in
    // the description column. "-z common-page-size=SIZE" takes 26 columns and gets 4 blanks, while
    // the "--compress-debug-sections" line takes 58 and wraps.
    int printed = line.forms[0] != '\0' ? std::printf("  %s", line.forms) : 0;
    print_description(stdout, printed, zek_tr(line.text));
  }
  emu_print_all_options(stdout);
  std::printf("\n");
  std::printf(zek_tr("Report bugs to %s\n"), bug_report_address);
  exit_with_cleanups(0);
}
