// Linker plugins, driven through the test plugin. Plugin state lasts for
// the whole process, so every case runs in a child process of its own and
// reports what it saw on standard error.
#include "zek/plugin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "support/exit_cleanup.h"
#include "support/host/host.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/tav.h"
#include "tests/unit/support/scratch_dir.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zekoutsect.h"
#include "zek/zekstmt.h"

namespace {

const std::string plugin_dir = std::string(ZEK_TEST_BINARY_DIR) + "/plugin/";
const std::string test_plugin = plugin_dir + "test_plugin.so";
const std::string no_entry_plugin = plugin_dir + "no_entry_plugin.so";

// A function the test plugin exports for the tests; the extra reference
// keeps the plugin loaded after the linker unloads it.
template <typename Fn>
Fn plugin_function(const char* name) {
  void* library = host_library_open(test_plugin.c_str());
  return reinterpret_cast<Fn>(host_library_symbol(library, name));
}

std::string plugin_log() { return plugin_function<const char* (*)()>("test_plugin_log")(); }
int plugin_cleanup_calls() { return plugin_function<int (*)()>("test_plugin_cleanup_calls")(); }

// Loads and starts the test plugin with its options.
void start_test_plugin(std::initializer_list<const char*> options = {}) {
  link_opts.program_name = "zek";
  // Order matters: an option goes to a plugin already loaded, and plugin_load_all then starts the
  // plugin with its options in place. With no plugin loaded, add_plugin_option returns -1, as
  // LoadDuplicatesAndOptions shows.
  load_plugin(test_plugin.c_str());
  for (const char* option : options) add_plugin_option(option);
  plugin_load_all();
}

// Starts at 0 in each child process, so it needs no reset.
int multiple_definitions = 0;
void count_multiple_definition(link_context*, link_sym*, tav_file*, tav_sect*, uint64_t) {
  ++multiple_definitions;
}
bool pass_symbol(link_context*, link_sym*, link_sym*, tav_file*, tav_sect*, uint64_t, uint32_t) {
  return true;
}

link_notify_ops quiet_ops() {
  // The remaining callbacks stay null, so a case that makes the linker report something else needs
  // them filled in here first.
  link_notify_ops ops{};
  ops.multiple_definition = count_multiple_definition;
  ops.symbol_noticed = pass_symbol;
  return ops;
}
const link_notify_ops base_ops = quiet_ops();

// A link with a Tektronix hex output and its generic link table: the format
// keeps defined symbols, so a dummy file's definitions survive its rereading.
void start_link(const scratch_dir& dir) {
  link_opts.program_name = "zek";
  link_ctx.notify_ops = &base_ops;
  lang_init_layout();
  link_ctx.output_file = tav_open_for_writing((dir / "out.tek").c_str(), "tekhex");
  // An abort ends the child by a signal, so the expected exit status is missed and the case fails
  // at this point rather than on a null file.
  if (link_ctx.output_file == nullptr) std::abort();
  link_ctx.link_table = _tav_generic_create_link_table(link_ctx.output_file);
}

// Runs `body` in a child that prints its result on standard error.
void report_and_exit(const std::function<std::string()>& body) {
  // The body returns before the exit, so its scratch_dir is destroyed. Messages it writes to
  // standard error directly come before the result, and the patterns count on that order.
  const std::string result = body();
  std::fprintf(stderr, "%s", result.c_str());
  std::fflush(stderr);
  // _Exit runs neither exit handlers nor static destructors, so no plugin cleanup adds to the
  // output being matched.
  std::_Exit(0);
}

class Plugin : public ::testing::Test {
 protected:
  // In the threadsafe style googletest starts the test binary afresh for the child, which
  // therefore does not inherit plugin state from the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The pattern is searched for within standard error unless it is anchored with ^ or $. Commas in
// the body must stand inside parentheses, or the preprocessor would split the argument.
#define EXPECT_CHILD(body, pattern) \
  EXPECT_EXIT(report_and_exit(body), ::testing::ExitedWithCode(0), pattern)

TEST_F(Plugin, LoadFailuresAreFatalWithTheirMessages) {
  EXPECT_EXIT(
      {
        link_opts.program_name = "zek";
        load_plugin("/nonexistent/plugin.so");
      },
      ::testing::ExitedWithCode(1), "^zek: /nonexistent/plugin.so: error loading plugin: \n$");
  EXPECT_EXIT(
      {
        link_opts.program_name = "zek";
        load_plugin(no_entry_plugin.c_str());
        plugin_load_all();
      },
      ::testing::ExitedWithCode(1), "zek: .*no_entry_plugin.so: error loading plugin: \n$");
}

TEST_F(Plugin, LoadDuplicatesAndOptions) {
  EXPECT_CHILD(
      [] {
        link_opts.program_name = "zek";
        // No plugin is loaded yet, so there is nothing to attach the option to: the result is -1
        // and the error name reads "<no plugin>".
        const int early = add_plugin_option("-O2");
        std::string out = "early " + std::to_string(early) + " " + plugin_error_name + "\n";
        load_plugin(test_plugin.c_str());
        // The same path again is reported and not added, which leaves one plugin in the list.
        load_plugin(test_plugin.c_str());
        // With one dash or two, a pass-through option is not stored for the plugin, so "keep" is
        // the one option counted.
        add_plugin_option("-pass-through=-lc");
        add_plugin_option("--pass-through=-lm");
        add_plugin_option("keep");
        int count = 0;
        for (plugin_record* p = plugin_list; p != nullptr; p = p->next) ++count;
        out += "plugins " + std::to_string(count) + " options " +
               std::to_string(plugin_list->option_count) + " " + plugin_list->options->text;
        return out;
      },
      "duplicated plugin\n.*early -1 <no plugin>\nplugins 1 options 1 keep$");
}

TEST_F(Plugin, TransferVector) {
  EXPECT_CHILD(
      [] {
        link_opts.program_name = "zek";
        link_opts.output_file_name = "prog.out";
        link_ctx.output_kind = link_output_kind::shared;
        link_ctx.notify_ops = &base_ops;
        start_test_plugin({"first", "second"});
        std::string out = plugin_log();
        // The plugin layer installs a notify table of its own: symbol_noticed becomes
        // plugin_symbol_noticed, while multiple_definition is carried over from base_ops and still
        // reaches the linker's callback.
        out += "notice " + std::to_string(link_ctx.notice_all) + " active " +
               std::to_string(link_ctx.plugin_active) + " table " +
               std::to_string(link_ctx.notify_ops != &base_ops &&
                              link_ctx.notify_ops->symbol_noticed == plugin_symbol_noticed &&
                              link_ctx.notify_ops->multiple_definition ==
                                  base_ops.multiple_definition);
        return out;
      },
      "^tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16 4 4\n"
      "api 1\nlinker 231\nkind 2\noutput prog.out\n"
      "option first\noption second\n"
      "notice 1 active 1 table 1$");
}

// By the time of the late call plugin_load_all has returned and no plugin call is in progress, the
// state in which registering must fail.
TEST_F(Plugin, RegistrationOutsideAPluginCallIsAnInternalError) {
  EXPECT_EXIT(
      {
        start_test_plugin();
        plugin_function<void (*)()>("test_plugin_register_late")();
      },
      ::testing::ExitedWithCode(1), "internal error .*zek/plugin 478");
}

// After the marker line each line has a number, a symbol name and, for the last two, a shared
// group key. With "definitions-only" the plugin's log counts 6 symbols, the nine lines less ext,
// missing and buffer, yet resolutions are listed for nine.
constexpr char marked_file[] =
    "ZEK-TEST-IR\n"
    "0 main\n"
    "0 helper\n"
    "2 ext\n"
    "2 missing\n"
    "0 taken\n"
    "0 replaced\n"
    "4 buffer\n"
    "0 grouped g1\n"
    "1 grouped_weak g1\n";

TEST_F(Plugin, ClaimsMarkedFilesAndResolvesTheirSymbols) {
  EXPECT_CHILD(
      [] {
        scratch_dir dir;
        start_link(dir);
        start_test_plugin({"definitions-only", "add=replacement.srec", "lib=opt"});

        std::string out;
        tav_file* other = tav_open_for_reading(dir.write("plain.o", "S00600004844521B\n").c_str(),
                                               "plugin");
        // A declined file gives a null target and is marked with state 2; the claimed one below
        // gets state 1.
        out += "plain " + std::to_string(plugin_claim_input(other) == nullptr) + " state " +
               std::to_string(other->plugin_state) + "\n";

        tav_file* ir = tav_open_for_reading(dir.write("ir.o", marked_file).c_str(), "plugin");
        const target_vector* target = plugin_claim_input(ir);
        tav_file* dummy = ir->plugin_stub_file;
        // A second claim must give the same target as the first, and that target is the one of the
        // dummy file holding the plugin's symbols.
        out += "claimed " + std::to_string(target != nullptr && target == dummy->target) +
               " state " + std::to_string(ir->plugin_state) + " again " +
               std::to_string(plugin_claim_input(ir) == target) + " plugin file " +
               std::to_string(tav_is_plugin_file(dummy)) + " name " + dummy->path + "\n";

        // A regular object defines "taken" first, then "ext" and "replaced"
        // (which the plugin file defined before it), and refers to "main".
        tav_file* regular = tav_new_detached_object("regular.o", link_ctx.output_file);
        tav_sect* data = tav_create_section_flagged(regular, ".data", sf_alloc | sf_load);
        auto enter = [&](const char* name, tav_sect* section) {
          link_sym* entry = nullptr;
          _tav_generic_link_add_one_symbol(&link_ctx, regular, name, symf_global, section, 0,
                                           nullptr, true, false, &entry);
        };
        // The order of these calls is the test. taken exists when the dummy brings its own
        // definition, while replaced is defined by the dummy first. Both end up in the regular
        // object's .data, and only one multiple definition is counted.
        enter("taken", data);
        if (!_tav_generic_link_enter_symbols(dummy, &link_ctx)) out += "enter failed\n";
        enter("ext", data);
        enter("replaced", data);
        // This reference from a regular object is what separates main from helper: the log expects
        // resolution 2 for the one and 3 for the other.
        enter("main", tav_und_section);
        out += "multiple definitions " + std::to_string(multiple_definitions) + "\n";

        for (const char* name : {"main", "helper", "grouped", "taken", "replaced"}) {
          link_sym* entry = tav_link_hash_lookup(link_ctx.link_table, name, false, false, false);
          out += std::string(name) + " ";
          if (entry == nullptr || entry->sym_kind != link_sym_kind::defined)
            out += "not defined\n";
          else
            out += std::string(entry->def_section->holder_file == dummy ? "dummy " : "other ") +
                   entry->def_section->sect_name + "\n";
        }

        // One link-once section per comdat key (the format shortens its name).
        link_sym* grouped = tav_link_hash_lookup(link_ctx.link_table, "grouped", false, false, false);
        link_sym* grouped_weak =
            tav_link_hash_lookup(link_ctx.link_table, "grouped_weak", false, false, false);
        out += "shared " + std::to_string(grouped_weak != nullptr && grouped != nullptr &&
                                          grouped_weak->def_section == grouped->def_section) +
               "\n";
        // Here the plugin gets its resolutions and adds its inputs, so the loop and the log below
        // must come after it. The library opt shows up as -lopt, and both additions carry
        // input_lto_output.
        out += "all read " + std::to_string(plugin_all_symbols_read()) + "\n";
        for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input)
          if (s->display_name != nullptr)
            out += std::string("input ") + s->display_name + " lto " +
                 std::to_string((s->flags & input_lto_output) != 0) + "\n";
        return out + plugin_log();
      },
      "plain 1 state 2\n"
      "claimed 1 state 1 again 1 plugin file 1 name .*ir.o \\(symbol from plugin\\)\n"
      "multiple definitions 1\n"
      "main dummy .text\n"
      "helper dummy .text\n"
      "grouped dummy .kiv.linkonce.t.*\n"
      "taken other .data\n"
      "replaced other .data\n"
      "shared 1\n"
      "all read 0\n"
      "input replacement.srec lto 1\n"
      "input -lopt lto 1\n"
      ".*declined .*plain.o\n"
      "claimed .*ir.o symbols 6 result 0\n"
      "resolutions 0 main=2 helper=3 ext=7 missing=1 taken=4 replaced=4 buffer=3 grouped=3 "
      "grouped_weak=3\n"
      "add replacement.srec 0\nlib opt 0\n");
}

TEST_F(Plugin, AddSymbolsRefusesBadSymbolArrays) {
  EXPECT_CHILD(
      [] {
        scratch_dir dir;
        start_link(dir);
        start_test_plugin({"definitions-only", "bad-symbols"});
        tav_file* ir = tav_open_for_reading(dir.write("ir.o", marked_file).c_str(), "plugin");
        plugin_claim_input(ir);
        // Two arrays are refused, one with count -1 and one with a nameless symbol, each with
        // result 3. The proper array then passes with 0, but the link stays marked as failed.
        return plugin_log() + "link ok " + std::to_string(link_opts.make_executable);
      },
      "zek: .*test_plugin.so: plugin symbol count -1 refused\n"
      "zek: .*test_plugin.so: plugin symbol 0 without a name refused\n"
      ".*negative count: 3\nnameless: 3\n"
      "claimed .*ir.o symbols 6 result 0\n"
      "link ok 0$");
}

TEST_F(Plugin, ClaimErrorIsFatal) {
  EXPECT_EXIT(
      {
        scratch_dir dir;
        start_link(dir);
        start_test_plugin({"fail-claim"});
        plugin_claim_input(tav_open_for_reading(dir.write("ir.o", marked_file).c_str(), "plugin"));
      },
      ::testing::ExitedWithCode(1), "zek: .*test_plugin.so: plugin reported error claiming file\n");
}

void send_message(int level, const char* text) {
  plugin_function<void (*)(int, const char*)>("test_plugin_message")(level, text);
}

TEST_F(Plugin, MessageLevelsChooseStreamAndSeverity) {
  EXPECT_CHILD(
      [] {
        start_test_plugin();
        ::testing::internal::CaptureStdout();
        send_message(0, "note");
        send_message(1, "careful");
        // Levels 0 and 1 go to standard output, which is held back here and printed last. Level 2
        // goes to standard error at once, which is why the pattern has "broken" before "note".
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // Read after the warning and before the error, so the result shows that only the error
        // cleared the flag.
        const bool ok_before = link_opts.make_executable;
        send_message(2, "broken");
        return printed + "failed " + std::to_string(ok_before && !link_opts.make_executable);
      },
      "^zek: error: broken: 2\nnote: 0\nzek: warning: careful: 1\nfailed 1$");
  EXPECT_EXIT(
      {
        start_test_plugin();
        send_message(3, "fatal");
      },
      ::testing::ExitedWithCode(1), "^zek: error: fatal: 3\n$");
}

TEST_F(Plugin, ClaimedStatementTakesTheDummy) {
  EXPECT_CHILD(
      [] {
        scratch_dir dir;
        start_link(dir);
        start_test_plugin({"definitions-only"});
        input_file_stmt* stmt = lang_make_input_stmt("ir.o", INPUT_FILE, nullptr, true);
        stmt->file = tav_open_for_reading(dir.write("ir.o", marked_file).c_str(), "plugin");
        // Computed before the claim, which replaces stmt->file by the dummy whose path already has
        // the suffix.
        const std::string dummy_name = std::string(stmt->file->path) + " (symbol from plugin)";
        plugin_claim_input_stmt(stmt);
        return "dummy " + std::to_string(dummy_name == stmt->file->path) + " claimed " +
               std::to_string((stmt->flags & input_claimed) != 0);
      },
      "^dummy 1 claimed 1$");
}

TEST_F(Plugin, CleanupRunsOnceAtExit) {
  EXPECT_CHILD(
      [] {
        start_test_plugin();
        const int before = plugin_cleanup_calls();
        run_exit_cleanups();
        // The exit cleanup has already run the plugin's handler; this second request must not run
        // it again, so the count goes from 0 to 1.
        plugin_cleanup();
        return "calls " + std::to_string(before) + " " + std::to_string(plugin_cleanup_calls());
      },
      "^calls 0 1$");
}

}  // namespace
