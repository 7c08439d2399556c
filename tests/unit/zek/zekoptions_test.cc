/*
 * Feeds argument lists to the option parser and checks the global state they leave behind:
 * link_opts, link_ctx, the statement list and the lists of directories, symbols and segments. Rows
 * of tables pair a command line with either a condition that must hold afterwards or the message
 * the run must die with. Tests that parse several lines in one process call SetUp before each of
 * them, while fatal cases run in child processes and need no reset. One test puts its own
 * emulation hooks in front of the core options, and the last one checks the help text alone.
 */
#include "zek/zekoptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/option_scan.h"
#include "tav/hash/hash.h"
#include "tests/link_state.h"
#include "tests/unit/zek/command_line_fixture.h"
#include "tests/unit/zek/stream_text.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekeval.h"
#include "zek/zekemul.h"
#include "zek/zekexp.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekopttable.h"
#include "zek/zekoutsect.h"
#include "zek/zekwild.h"

namespace {

// Checked at compile time, so a short option that is added, dropped or moved stops the build until
// this string follows. As in getopt, a colon marks a letter that takes an argument: G has one,
// while g has none. The parentheses at the end are option letters too, for the group options.
static_assert(std::string_view(table_short_options.data()) ==
              "-a:A:b:c:de:Ef:F:gG:h:I:l:L:m:MnNo:O:qriR:sStT:u:vVxXy:Y:()");

// Matches output that contains the text.
class substring_matcher : public testing::MatcherInterface<const std::string&> {
 public:
  explicit substring_matcher(std::string text) : text_(std::move(text)) {}
  // The search is literal and may match anywhere, so other text on stderr before or after the
  // message does no harm.
  bool MatchAndExplain(const std::string& s, testing::MatchResultListener*) const override {
    return s.find(text_) != std::string::npos;
  }
  void DescribeTo(std::ostream* os) const override { *os << "contains \"" << text_ << '"'; }

 private:
  std::string text_;
};

// A plain string given to EXPECT_EXIT would be read as a regular expression, and messages such as
// "missing argument(s)" contain parentheses that would then form a group. The returned Matcher
// takes ownership of the new object.
testing::Matcher<const std::string&> contains(std::string text) {
  return testing::MakeMatcher(new substring_matcher(std::move(text)));
}

// Looks at one list only and does not go down into groups, so inputs inside a group have to be
// asked for through its children list.
std::vector<input_file_stmt*> inputs_in(const stmt_list& list) {
  std::vector<input_file_stmt*> found;
  for (script_stmt* s = list.head; s != nullptr; s = s->next) {
    // Input statements without a file name are passed over, so the counts in the tests cover named
    // inputs only.
    if (s->kind == STMT_INPUT_FILE && stmt_as<input_file_stmt>(s)->file_name != nullptr) {
      found.push_back(stmt_as<input_file_stmt>(s));
    }
  }
  return found;
}

// Collects from the top-level list in the order the statements were added to it. T has to be the
// statement type that belongs to kind, since nothing here ties the two together.
template <typename T>
std::vector<T*> statements_of(stmt_kind kind) {
  std::vector<T*> found;
  for (script_stmt* s = top_stmt_list.head; s != nullptr; s = s->next) {
    if (s->kind == kind) found.push_back(stmt_as<T>(s));
  }
  return found;
}

using Options = CommandLineFixture;

// One command line with the condition it must bring about. The condition is a function because it
// has to read the globals after the parse, not when the table is built.
struct settings_case {
  std::vector<std::string> args;
  std::function<bool()> holds;
  const char* what;
};

// Where a row gives several options, their order is part of the test: it shows which one wins, or
// that an adjustment still happens when the options come in that order.
TEST_F(Options, CommandLinesGiveTheirSettings) {
  // Some rows rest on small details. "-G 8" sets a size, but "-G x.o" means shared and leaves x.o
  // as an input. Numbers follow base prefixes, so --split-by-file=010 is octal and gives 8. For
  // -rpath, the second /a is dropped and the directory / is added, giving "/a:/b:/", while
  // -rpath-link keeps repeats and gives "/a:/a".
  const settings_case cases[] = {
      {{"-G", "8"}, [] { return link_opts.gp_size == 8 && link_is_executable(link_ctx); },
       "-G with a number sets the small-data size"},
      {{"-G0x10"}, [] { return link_opts.gp_size == 16; }, "joined -G reads the base prefix"},
      {{"-G"}, [] { return link_is_shared(link_ctx); }, "-G alone links a shared library"},
      {{"-G", "x.o"},
       [] { return link_is_shared(link_ctx) && inputs_in(top_stmt_list).size() == 1; },
       "-G before a non-number links a shared library"},
      {{"-output"}, [] { return std::strcmp(link_opts.output_file_name, "utput") == 0; },
       "-output is -o with utput"},
      {{"-oformat"}, [] { return std::strcmp(link_opts.output_file_name, "format") == 0; },
       "-oformat is -o with format"},
      {{"--output", "x"}, [] { return std::strcmp(link_opts.output_file_name, "x") == 0; },
       "--output takes the next argument"},
      {{"--output=y"}, [] { return std::strcmp(link_opts.output_file_name, "y") == 0; },
       "--output= joins its argument"},
      {{"--oformat", "srec"},
       [] { return output_target_name != nullptr && std::strcmp(output_target_name, "srec") == 0; },
       "--oformat names the output target"},
      {{"--whole-arch"}, [] { return (link_opts.input_flags & input_whole_archive) != 0; },
       "a unique abbreviation"},
      {{"-whole-archive"}, [] { return (link_opts.input_flags & input_whole_archive) != 0; },
       "a two-dash row with one dash"},
      {{"--Bstatic"}, [] { return (link_opts.input_flags & input_dynamic) == 0; },
       "a one-dash row with two dashes"},
      {{"-Bstatic", "-dy"}, [] { return (link_opts.input_flags & input_dynamic) != 0; },
       "-dy is -Bdynamic"},
      {{"-non_shared"}, [] { return (link_opts.input_flags & input_dynamic) == 0; },
       "-non_shared is -Bstatic"},
      {{"-a", "archive"}, [] { return (link_opts.input_flags & input_dynamic) == 0; },
       "-a archive"},
      {{"--add-needed", "--as-needed"},
       [] {
         // Comparing with the whole mask demands both bits; a test against zero would pass with
         // either one.
         return (link_opts.input_flags & (input_add_needed | input_as_needed)) ==
                (input_add_needed | input_as_needed);
       },
       "hidden alias of --copy-dt-needed-entries"},
      {{"--whole-archive", "--push-state", "--no-whole-archive", "--as-needed", "--pop-state"},
       [] {
         // The push saves whole-archive as set. The two options after it clear that bit and set
         // as-needed, and the pop must undo both, so just the first bit remains under the mask.
         return (link_opts.input_flags & (input_whole_archive | input_as_needed)) ==
                input_whole_archive;
       },
       "pop restores the pushed flags"},
      {{"-s", "-r"},
       [] {
         // Although -s comes first, the strip mode ends as debugging rather than all, so -r
         // changes what -s means even when it follows. The next row shows that the discard mode is
         // changed only if no discard option was given.
         return link_is_relocatable(link_ctx) && link_ctx.strip == strip_mode::debugging &&
                link_ctx.discard == discard_mode::all_locals && !link_opts.build_constructors &&
                link_opts.check_sections == 0;
       },
       "-r with -s keeps debugging symbols and discards locals"},
      {{"-r", "-s", "-X"}, [] { return link_ctx.discard == discard_mode::temporaries; },
       "an explicit discard option stays"},
      {{"-Ur"}, [] { return link_is_relocatable(link_ctx) && link_opts.build_constructors; },
       "-Ur builds constructors"},
      {{"--task-link", "sym"},
       [] { return link_ctx.task_link && link_is_relocatable(link_ctx); },
       "--task-link links relocatably"},
      {{"-shared"},
       [] {
         // The command line says nothing about unresolved symbols, so -shared may choose for both
         // places. The next row shows that an explicit --no-undefined is not overruled by it.
         return link_is_shared(link_ctx) &&
                link_ctx.unresolved_in_objects == unresolved_policy::ignore &&
                link_ctx.unresolved_in_shared_libs == unresolved_policy::ignore;
       },
       "-shared ignores unresolved symbols it was not told about"},
      {{"-Bshareable", "--no-undefined"},
       [] { return link_ctx.unresolved_in_objects == unresolved_policy::error; },
       "--no-undefined after -shared"},
      {{"-pie"}, [] { return link_is_pie(link_ctx); }, "-pie"},
      {{}, [] {
         // An empty command line shows what is filled in when nobody chose: unresolved symbols are
         // errors in both places, while check_sections still reads as not chosen.
         return link_ctx.unresolved_in_objects == unresolved_policy::error &&
                link_ctx.unresolved_in_shared_libs == unresolved_policy::error &&
                link_opts.check_sections == check_sections_not_chosen;
       },
       "defaults after the loop"},
      {{"--warn-unresolved-symbols", "--unresolved-symbols=report-all"},
       [] {
         // One option gives the method and the other the places it applies to. The method comes
         // first here, so report-all must not put it back to error.
         return link_ctx.unresolved_in_objects == unresolved_policy::warn &&
                link_ctx.unresolved_in_shared_libs == unresolved_policy::warn;
       },
       "report-all takes the warn method"},
      {{"--unresolved-symbols=ignore-in-shared-libs"},
       [] {
         // Only the shared-library side changes; the object side still gets the default of error.
         return link_ctx.unresolved_in_objects == unresolved_policy::error &&
                link_ctx.unresolved_in_shared_libs == unresolved_policy::ignore;
       },
       "ignore-in-shared-libs"},
      {{"--no-allow-shlib-undefined", "--warn-unresolved-symbols"},
       [] { return link_ctx.unresolved_in_shared_libs == unresolved_policy::warn; },
       "--warn-unresolved-symbols turns errors into warnings"},
      {{"-Bsymbolic"}, [] { return !link_ctx.symbolic; }, "-Bsymbolic does nothing for executables"},
      {{"-shared", "-Bsymbolic"}, [] { return link_ctx.symbolic == 1; },
       "-Bsymbolic binds a shared library"},
      {{"-shared", "-Bsymbolic-functions"},
       [] { return link_ctx.dynamic_data && link_ctx.has_dynamic_list && !link_ctx.symbolic; },
       "-Bsymbolic-functions is a dynamic list with data"},
      {{"--dynamic-list-data"},
       [] { return link_ctx.dynamic_data && link_ctx.has_dynamic_list; }, "--dynamic-list-data"},
      {{"--sort-common"}, [] { return link_opts.sort_common == 2; }, "--sort-common descends"},
      {{"--sort_common=ascending"}, [] { return link_opts.sort_common == 1; },
       "--sort_common=ascending"},
      {{"--sort-section", "alignment"}, [] { return link_opts.sort_section == 2; },
       "--sort-section alignment"},
      {{"--orphan-handling", "WaRn"},
       [] { return link_opts.orphan_handling == orphan_mode::warn; },
       "orphan modes ignore case"},
      {{"--split-by-reloc", "--split-by-file"},
       [] { return link_opts.split_by_reloc == 32768 && link_opts.split_by_file == 1; },
       "split options without values"},
      {{"--split-by-reloc=0x10", "--split-by-file=010"},
       [] { return link_opts.split_by_reloc == 16 && link_opts.split_by_file == 8; },
       "split values with base prefixes"},
      {{"-O2"}, [] { return link_ctx.optimize == 1; }, "-O2 optimizes"},
      {{"-O", "0"}, [] { return link_ctx.optimize == 0; }, "-O 0 does not"},
      {{"--hash-size=0x100"}, [] { return link_opts.hash_table_size == 256; }, "--hash-size="},
      {{"--hash-size", "99"}, [] { return link_opts.hash_table_size == 99; },
       "--hash-size separate"},
      {{"--hash-size=x"}, [] { return !link_opts.make_executable; },
       "--hash-size without a number fails the link"},
      {{"--reduce-memory-overheads"},
       [] { return link_ctx.reduce_memory_overheads && link_opts.hash_table_size == 1021; },
       "--reduce-memory-overheads"},
      {{"-rpath", "/a", "-rpath", "/b", "-rpath", "/a", "-R", "/"},
       [] { return std::strcmp(link_opts.rpath, "/a:/b:/") == 0; },
       "-rpath keeps each path once; -R of a directory is -rpath"},
      {{"-rpath-link", "/a", "-rpath-link", "/a"},
       [] { return std::strcmp(link_opts.rpath_link, "/a:/a") == 0; }, "-rpath-link appends"},
      {{"-Y", "P,/x;;/y", "-L", "/l"},
       [] {
         // Although -Y comes first on the line, /l heads the list, because the -Y elements are
         // added once the options have been read. The leading "P," is dropped, and the empty
         // element between the two semicolons adds no directory.
         return library_dirs.head != nullptr && std::strcmp(library_dirs.head->name, "/l") == 0 &&
                std::strcmp(library_dirs.head->next->name, "/x") == 0 &&
                std::strcmp(library_dirs.head->next->next->name, "/y") == 0;
       },
       "-Y adds its elements after the loop"},
      {{"-h", "libx.so", "-soname", ""},
       [] { return std::strcmp(link_opts.soname, "libx.so") == 0; },
       "an empty soname keeps the previous one"},
      {{"-soname", ""}, [] { return link_opts.soname == nullptr; }, "an empty soname is dropped"},
      {{"-shared", "-f", "a.so", "--auxiliary", "b.so", "-F", "c.so"},
       [] {
         // Auxiliary filters pile up, and -f and --auxiliary feed the same list, whereas -F fills
         // a single name. The row needs -shared because these options are fatal without it.
         return link_opts.auxiliary_filters.size() == 2 &&
                std::strcmp(link_opts.filter_shlib, "c.so") == 0;
       },
       "filters"},
      {{"-I", "/ld.so", "--no-dynamic-linker", "--dynamic-linker=/ld2.so"},
       [] {
         // The last option wins twice over: /ld2.so replaces /ld.so, and the request for no
         // dynamic linker is withdrawn.
         return std::strcmp(link_opts.interpreter, "/ld2.so") == 0 && !link_ctx.no_dynamic_linker;
       },
       "--dynamic-linker clears --no-dynamic-linker"},
      {{"-E", "--export-dynamic", "--no-export-dynamic"},
       [] { return !link_ctx.export_dynamic; }, "export-dynamic forms"},
      {{"--verbose=2"},
       [] {
         // The version counts as printed here too, but the reverse does not hold: the next row
         // shows that -v leaves verbose off.
         return link_opts.verbose && link_opts.version_printed &&
                link_opts.report_plugin_symbols && link_opts.overflow_cutoff == -2;
       },
       "--verbose with a number"},
      {{"-v"}, [] { return link_opts.version_printed && !link_opts.verbose; }, "-v"},
      {{"-M"}, [] { return std::strcmp(link_opts.map_file_name, "-") == 0; }, "-M"},
      {{"-Map", "out.map"}, [] { return std::strcmp(link_opts.map_file_name, "out.map") == 0; },
       "-Map"},
      {{"--cref"}, [] { return link_opts.cref && link_ctx.notice_all; }, "--cref"},
      {{"-d", "-dc", "-dp"}, [] { return link_opts.force_common_alloc; }, "-d forms"},
      {{"-n"},
       [] { return !link_opts.demand_paged && (link_opts.input_flags & input_dynamic) == 0; },
       "-n"},
      {{"-N", "--no-omagic"},
       [] { return link_opts.demand_paged && link_opts.text_read_only; },
       "--no-omagic undoes -N"},
      {{"-EB"}, [] { return link_opts.endian_request == 1; }, "-EB"},
      {{"--relax", "--no-relax"}, [] { return link_ctx.relax == relax_off; }, "--no-relax"},
      {{"-g", "-m", "elf32elmip", "-Qy", "-qmagic", "-flto", "-flto-partition=one",
        "-fuse-zek=x", "--map-whole-files", "--sysroot=/s", "-assert", "pure-text"},
       [] { return inputs_in(top_stmt_list).empty(); }, "accepted and ignored"},
      {{"--noinhibit_exec", "--dll-verbose"},
       [] { return link_opts.noinhibit_exec && link_opts.verbose; }, "hidden aliases"},
      {{"a.o", "--", "b.o"}, [] { return inputs_in(top_stmt_list).size() == 1; },
       "arguments after -- are not read"},
      {{"--require-defined", "must"},
       [] { return required_name_list != nullptr && std::strcmp(required_name_list->name, "must") == 0; },
       "--require-defined"},
      {{"-shared", "-Bsymbolic", "--dynamic-list-cpp-new"},
       [] {
         // A list object must exist here, whereas the --dynamic-list-data row asks only for the
         // flags.
         return link_ctx.dynamic_list != nullptr && link_ctx.has_dynamic_list &&
                !link_ctx.symbolic;
       },
       "a built-in dynamic list drops -Bsymbolic given before it"},
      {{"--unique=.text.*", "--unique", "--unique=.text.*", "--unique=.data"},
       [] {
         // A bare --unique sets the flag and adds no pattern. New patterns go to the front, so
         // .data comes before .text.*, and the null after them proves that the repeated .text.*
         // was not added again.
         return link_opts.unique_orphans && unique_patterns != nullptr &&
                std::strcmp(unique_patterns->pattern, ".data") == 0 &&
                std::strcmp(unique_patterns->next->pattern, ".text.*") == 0 &&
                unique_patterns->next->next == nullptr;
       },
       "--unique patterns are kept once"},
  };
  for (const settings_case& c : cases) {
    // The framework has already run SetUp once, and here it runs again for each row without a
    // TearDown between, so it must stand being repeated. Without it, a row would start with the
    // settings of the row before.
    SetUp();
    parse(c.args);
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

// All three spellings must give the same statement. The name stays a bare foo rather than a file
// name, and the search flag marks it as something to look for in the library directories.
TEST_F(Options, LibraryNamesJoinedOrSeparate) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-lfoo"},
                                        std::vector<std::string>{"-l", "foo"},
                                        std::vector<std::string>{"--library=foo"}}) {
    SetUp();
    parse(args);
    std::vector<input_file_stmt*> inputs = inputs_in(top_stmt_list);
    // Stops the test on a wrong count, so that the element reads below stay within the vector.
    ASSERT_EQ(inputs.size(), 1u) << args[0];
    EXPECT_STREQ(inputs[0]->file_name, "foo");
    EXPECT_STREQ(inputs[0]->display_name, "-lfoo");
    EXPECT_TRUE(inputs[0]->flags & input_search_dirs);
  }
}

// An input takes a copy of the flags as they stand when it is read, so later options do not reach
// back to it. Here a.o is dynamic, b.a has whole-archive without dynamic, and c.o is back to the
// flags of a.o because the pop restored them.
TEST_F(Options, InputsCarryTheFlagsInForce) {
  parse({"a.o", "--push-state", "--whole-archive", "-Bstatic", "b.a", "--pop-state", "c.o"});
  std::vector<input_file_stmt*> inputs = inputs_in(top_stmt_list);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->flags & (input_whole_archive | input_dynamic), input_dynamic);
  EXPECT_EQ(inputs[1]->flags & (input_whole_archive | input_dynamic), input_whole_archive);
  EXPECT_EQ(inputs[2]->flags & (input_whole_archive | input_dynamic), input_dynamic);
}

// The single "-)" closes the inner group, so c.o falls into the outer one, which is never closed
// on the command line. Only one group may show up at the top level, with a.o and c.o as its direct
// inputs.
TEST_F(Options, GroupsHoldTheirInputs) {
  parse({"-(", "a.o", "--start-group", "b.o", "-)", "c.o"});
  std::vector<group_stmt*> groups = statements_of<group_stmt>(STMT_GROUP);
  ASSERT_EQ(groups.size(), 1u);
  std::vector<input_file_stmt*> outer = inputs_in(groups[0]->children);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_STREQ(outer[0]->file_name, "a.o");
  EXPECT_STREQ(outer[1]->file_name, "c.o");
  // inputs_in passes over groups, so the inner one is reached through the link from a.o, which it
  // must follow directly.
  script_stmt* inner = outer[0]->header.next;
  ASSERT_EQ(inner->kind, STMT_GROUP);
  EXPECT_EQ(inputs_in(stmt_as<group_stmt>(inner)->children).size(), 1u);
  EXPECT_EQ(cur_stmt_list, &top_stmt_list) << "the group left open is closed";
}

// Start addresses are hexadecimal with or without a prefix: "1000" gives 0x1000 and "0x400" gives
// 0x400. Each option adds its own statement, so the repeated -Ttext-segment still makes four.
TEST_F(Options, SectionAndSegmentStarts) {
  parse({"--section-start", ".foo=1000", "-Ttext", "0x400", "-Ttext-segment", "10",
         "-Ttext-segment=20"});
  std::vector<set_address_stmt*> starts = statements_of<set_address_stmt>(STMT_SET_ADDRESS);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_STREQ(starts[0]->section_name, ".foo");
  EXPECT_EQ(starts[0]->address_tree->value.value, 0x1000u);
  // --section-start names a section and nothing more, so there is no segment record. The -T forms
  // make one, named without the leading dot.
  EXPECT_EQ(starts[0]->segment, nullptr);
  EXPECT_STREQ(starts[1]->section_name, ".text");
  EXPECT_EQ(starts[1]->address_tree->value.value, 0x400u);
  ASSERT_NE(starts[1]->segment, nullptr);
  EXPECT_STREQ(starts[1]->segment->name, "text");
  EXPECT_STREQ(starts[3]->section_name, ".text-segment");
  // Both statements point to the one record, whose value is then that of the later option, 0x20
  // rather than 0x10.
  EXPECT_EQ(starts[2]->segment, starts[3]->segment) << "one record per segment";
  ASSERT_NE(segment_start_list, nullptr);
  // Newer records go to the front, so text-segment comes before text although it was given later.
  EXPECT_STREQ(segment_start_list->name, "text-segment");
  EXPECT_EQ(segment_start_list->value, 0x20u);
  // Parsing alone must not mark a record as used.
  EXPECT_FALSE(segment_start_list->used);
  ASSERT_NE(segment_start_list->next, nullptr);
  EXPECT_STREQ(segment_start_list->next->name, "text");
  EXPECT_EQ(segment_start_list->next->next, nullptr);
}

// An option has no line in a script, so its position among the --defsym options stands in for one.
// In the joined form only the first equals sign belongs to the option, which leaves "b=2" as the
// assignment.
TEST_F(Options, DefsymLinesCountTheOptions) {
  parse({"--defsym", "a=1", "--defsym=b=2"});
  std::vector<assign_stmt*> assigns = statements_of<assign_stmt>(STMT_ASSIGN);
  ASSERT_EQ(assigns.size(), 2u);
  EXPECT_STREQ(assigns[0]->assign_tree->assign.dest, "a");
  EXPECT_EQ(assigns[0]->assign_tree->line, 1);
  EXPECT_STREQ(assigns[1]->assign_tree->assign.dest, "b");
  EXPECT_EQ(assigns[1]->assign_tree->line, 2);
}

// The head of the list is a fixed element that holds the entry symbol, and names from -u are
// linked in behind it.
TEST_F(Options, EntryAndUndefinedSymbols) {
  parse({"-e", "go", "-u", "one", "--undefined=two"});
  EXPECT_STREQ(undef_name_list.name, "go");
  EXPECT_TRUE(entry_from_cmdline);
  EXPECT_TRUE(undef_from_cmdline);
  ASSERT_NE(undef_name_list.next, nullptr);
  // The newest name comes first, so two stands before one.
  EXPECT_STREQ(undef_name_list.next->name, "two");
}

// An emulation that adds "-z" and takes it before the core.
std::vector<std::string> z_keywords;
// Adds "z:" to the short options so that the scanner knows the letter and its argument. The extra
// three bytes hold those two characters and the final null. The string must come from malloc, and
// the result is stored back because realloc may move it.
void register_z(int length, char** short_options, int, long_option_desc**, int,
                long_option_desc**) {
  *short_options = static_cast<char*>(std::realloc(*short_options, length + 3));
  // Relies on the string being null-terminated already, since strcat looks for its end.
  std::strcat(*short_options, "z:");
}
// Returning false hands the option on to the core, and returning true ends its handling here. The
// argument is copied into a string of its own, because the scanner's pointer is shared by all
// options.
bool take_z(int code) {
  if (code != 'z') return false;
  z_keywords.push_back(optscan_argument);
  return true;
}

TEST_F(Options, EmulationTakesItsOptionsFirst) {
  // A copy of the hooks in use with two replaced, so everything else behaves as before. It is
  // static because emu_use gets its address, which must stay valid after this function returns.
  static emulation_hooks with_z = *current_emulation;
  with_z.register_options = register_z;
  with_z.take_option = take_z;
  emu_use(&with_z);
  // The vector outlives the test, so a repeated run in one process would otherwise find the old
  // keywords in it.
  z_keywords.clear();
  // Covers the separate and the joined form. If the argument of -z were not consumed, now would be
  // counted as a second input.
  parse({"-z", "now", "-zrelro", "a.o"});
  EXPECT_EQ(z_keywords, (std::vector<std::string>{"now", "relro"}));
  EXPECT_EQ(inputs_in(top_stmt_list).size(), 1u);
  // Takes the altered hooks out of use again, so that later tests do not get the extra option.
  emu_select_by_name("elf32elmip");
}

// One command line with the text that must appear on stderr before the process exits with code 1.
struct error_case {
  std::vector<std::string> args;
  const char* message;
};

using OptionsDeathTest = Options;

// These are mistakes in the form of an option, not in its value. The hint is joined to the message
// before the search, so it has to follow directly after it.
TEST_F(OptionsDeathTest, BadOptionsEndTheRun) {
  const char* hint = "zek: use the --help option for usage information\n";
  const error_case cases[] = {
      {{"--output"}, "zek: --output: missing argument\n"},
      {{"-Map"}, "zek: -Map: missing argument\n"},
      {{"--frobnicate"}, "zek: unrecognized option '--frobnicate'\n"},
      {{"-k"}, "zek: unrecognized option '-k'\n"},
      {{"--no-warn"}, "zek: unrecognized option '--no-warn'\n"},
  };
  for (const error_case& c : cases) {
    // The parse happens in a child process, so the globals of this process stay untouched and no
    // SetUp is needed between rows.
    EXPECT_EXIT(parse(c.args), testing::ExitedWithCode(1), contains(std::string(c.message) + hint))
        << c.args[0];
  }
}

// These options are known, but their value or combination is refused, and no usage hint is
// expected.
TEST_F(OptionsDeathTest, BadValuesAreFatal) {
  // Several rows mark a boundary. "8x" starts with a digit, so -G treats it as a bad number and
  // not as a following input. The long -Tbss value is refused because it needs more than 64 bits.
  // One pushed state allows one pop, so the second is fatal. Giving -r and -shared in either order
  // yields the same message.
  const error_case cases[] = {
      {{"-rfoo"}, "zek: unrecognised option: -rfoo\n"},
      {{"-)"}, "zek: group ended before it began (--help for usage)\n"},
      {{"--pop-state"}, "zek: no state pushed before popping\n"},
      {{"--push-state", "--pop-state", "--pop-state"}, "zek: no state pushed before popping\n"},
      {{"--section-start", "foo"}, "zek: invalid argument to option \"--section-start\"\n"},
      {{"--section-start", "=100"}, "zek: missing argument(s) to option \"--section-start\"\n"},
      {{"--section-start", ".t="}, "zek: missing argument(s) to option \"--section-start\"\n"},
      {{"--section-start", ".t=12g"}, "zek: invalid hex number `12g'\n"},
      {{"-Ttext", "zz"}, "zek: invalid hex number `zz'\n"},
      {{"-Tbss", "1ffffffffffffffff"}, "zek: invalid hex number `1ffffffffffffffff'\n"},
      {{"-G", "8x"}, "zek: invalid number `8x'\n"},
      {{"--verbose=2x"}, "zek: invalid number `2x'\n"},
      {{"-a", "foo"}, "zek: unrecognized -a option `foo'\n"},
      {{"-assert", "bad"}, "zek: unrecognized -assert option `bad'\n"},
      {{"--sort-common=up"}, "zek: invalid common section sorting option: up\n"},
      {{"--sort-section", "size"}, "zek: invalid section sorting option: size\n"},
      {{"--orphan-handling", "keep"}, "zek: invalid argument to option \"--orphan-handling\"\n"},
      {{"--unresolved-symbols=none"}, "zek: bad --unresolved-symbols option: none\n"},
      {{"-shared", "-r"}, "zek: -r and -shared may not be used together\n"},
      {{"-r", "-shared"}, "zek: -r and -shared may not be used together\n"},
      {{"-r", "-pie"}, "zek: -r and -pie may not be used together\n"},
      {{"-plugin-opt", "x"}, "zek: bad -plugin-opt option\n"},
      {{"-F", "x"}, "zek: -F may not be used without -shared\n"},
      {{"-f", "x"}, "zek: -f may not be used without -shared\n"},
      {{"--demangle=nosuch"}, "zek: unknown demangling style `nosuch'\n"},
  };
  for (const error_case& c : cases) {
    EXPECT_EXIT(parse(c.args), testing::ExitedWithCode(1), contains(c.message)) << c.args[0];
  }
}

TEST_F(OptionsDeathTest, SharedNeedsTheEmulation) {
  // Set before the child processes start, so both of them see an emulation that allows no dynamic
  // linking.
  link_opts.dynamic_link_allowed = false;
  EXPECT_EXIT(parse({"-shared"}), testing::ExitedWithCode(1),
              contains("zek: -shared not supported\n"));
  EXPECT_EXIT(parse({"-pie"}), testing::ExitedWithCode(1), contains("zek: -pie not supported\n"));
}

// Here the run must end with code 0 rather than go on to link. EXPECT_EXIT looks at stderr, so
// what these options print to stdout is not compared.
TEST_F(OptionsDeathTest, PrintingOptionsEndTheRunWell) {
  EXPECT_EXIT(parse({"--print-sysroot"}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(parse({"--version"}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(parse({"--target-help"}), testing::ExitedWithCode(0), "");
}

std::string option_lines() { return text_printed_by(print_option_lines); }

// Needs no fixture, because the lines are printed without parsing a command line first.
TEST(OptionHelp, FormsAndDescriptionsInColumns) {
  std::string lines = option_lines();
  // Descriptions start after 30 columns. Option forms that leave no gap before that point push the
  // description to the next line: the -Bdynamic forms fill exactly 2 + 9 + 2 + 3 + 2 + 12 = 30
  // columns, so theirs moves down, while the 23 columns of -r, -i, --relocatable leave room on the
  // same line.
  const char* expected[] = {
      "  -a KEYWORD                  Shared library control for HP/UX compatibility\n",
      "  -d, -dc, -dp                Force common symbols to be defined\n",
      "  -r, -i, --relocatable       Generate relocatable output\n",
      "  -O                          Optimize output file\n",
      "  -I PROGRAM, --dynamic-linker PROGRAM\n"
      "                              Set PROGRAM as the dynamic linker to use\n",
      "  -Bdynamic, -dy, -call_shared\n"
      "                              Link against shared libraries\n",
      "  --copy-dt-needed-entries    Copy DT_NEEDED links",
      "  -o FILE, --output FILE      Set output file name\n",
      "  --sort-common [=ascending|descending]\n",
      "  --sysroot=<DIRECTORY>       Override the default sysroot location\n",
      "  -shared, -Bshareable        Create a shared library\n",
  };
  for (const char* line : expected) EXPECT_NE(lines.find(line), std::string::npos) << line;
  // These spellings are accepted on the command line, as the settings table shows, but must stay
  // out of the help. The search is for a bare substring, so a visible option or description that
  // contained one of them would fail it as well.
  for (const char* hidden : {"add-needed", "sort_common", "noinhibit_exec", "dll-verbose",
                             "flto-partition"}) {
    EXPECT_EQ(lines.find(hidden), std::string::npos) << hidden;
  }
}

}  // namespace
