/*
 * Tests a command-line option scanner with three entry points: short options, long options with
 * two dashes, and long options with one dash or two. The scanner keeps its position and results in
 * globals such as optscan_index and optscan_argument, and setting the index to 0 starts a new
 * scan. Most tests call scan, which runs the scanner over a private argument vector until -1 and
 * returns the results, messages and final order in a scan_record. Tests that need to change
 * something between calls drive the scanner directly.
 */
#include "support/option_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// The "flag" row points here, so a match stores 7 in this variable and the scanner returns 0.
int stored_flag = 0;

// The order matters, as the tests expect the row index: "verbose" is 0 and "flag" is 6. The names
// overlap on purpose: "ver" fits two rows, and "map" is both a full name and the start of
// "map-file". The row with a null name ends the table.
const long_option_desc main_table[] = {
    {"verbose", optscan_no_argument, nullptr, 1000},
    {"version", optscan_no_argument, nullptr, 1001},
    {"map", optscan_no_argument, nullptr, 1002},
    {"map-file", optscan_required_argument, nullptr, 1003},
    {"output", optscan_required_argument, nullptr, 1004},
    {"color", optscan_optional_argument, nullptr, 1005},
    {"flag", optscan_no_argument, &stored_flag, 7},
    {nullptr, 0, nullptr, 0},
};

// Chooses which of the three entry points scan calls.
enum class entry { short_only, long_plain, long_only };

// One scan of a whole vector: every result with its argument, then the
// index after -1, the vector as the scanner left it, and the messages.
struct scan_record {
  std::vector<std::string> results;  // "c", "c=arg", "1=text", "1004=arg", "?", ...
  // Index of the first argument that is not an option, once the scan is over.
  int final_index = 0;
  strings final_argv;
  std::string messages;
  // Gets one value for a '?' or ':' result, read from optscan_bad_option before the next call can
  // change it.
  std::vector<int> bad_options;
  // Table rows of the long options matched; results that set no row add nothing.
  std::vector<int> positions;
};

// Printable codes become the letter and others the number, so 'x' gives "x", the non-option code 1
// gives "1" and a table value gives "1000".
std::string describe(int result) {
  if (result > ' ' && result < 127) return std::string(1, static_cast<char>(result));
  return std::to_string(result);
}

// A vector the scanner may reorder; the texts live in `storage`.
struct mutable_argv {
  explicit mutable_argv(strings args) : storage(std::move(args)) {
    // Taken when storage already has its final size, since adding strings later could move the
    // texts. For the same reason an object of this type should not be copied: the copy would point
    // into the original.
    for (std::string& arg : storage) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  char** data() { return pointers.data(); }
  strings storage;
  std::vector<char*> pointers;
};

// Runs one complete scan. The error text is captured around the whole loop, so messages from
// several bad options arrive joined in one string.
scan_record scan(strings args, const char* short_options, entry how,
                 const long_option_desc* table = main_table) {
  mutable_argv vector(std::move(args));
  char** argv = vector.data();
  int argc = vector.argc();

  scan_record record;
  // Zero makes the scanner drop the state of the previous scan, including the ordering mode it
  // read from the option string and the environment.
  optscan_index = 0;
  optscan_report_errors = 1;
  testing::internal::CaptureStderr();
  // The bound stops a scanner that fails to advance from hanging the test; no vector here needs
  // nearly that many calls.
  for (int guard = 0; guard < 100; ++guard) {
    // Reset on each turn, so a short option can't repeat the row left by an earlier long one.
    int position = -1;
    int result = how == entry::short_only ? optscan_short(argc, argv, short_options)
                 : how == entry::long_plain
                     ? optscan_long(argc, argv, short_options, table, &position)
                     : optscan_long_only(argc, argv, short_options, table, &position);
    if (result == -1) break;
    std::string text = describe(result);
    // An empty argument differs from none: "--output=" is recorded as "1004=", an option without
    // an argument as the bare result.
    if (optscan_argument) text += "=" + std::string(optscan_argument);
    record.results.push_back(text);
    if (result == '?' || result == ':') record.bad_options.push_back(optscan_bad_option);
    if (position >= 0) record.positions.push_back(position);
  }
  record.messages = testing::internal::GetCapturedStderr();
  record.final_index = optscan_index;
  // Read after the scan, because the scanner reorders the pointers and leaves the texts alone.
  for (int i = 0; i < argc; ++i) record.final_argv.emplace_back(argv[i]);
  return record;
}

// The scanner reads POSIXLY_CORRECT; each test starts and ends without it.
template <typename Base>
class without_posix_env : public Base {
 protected:
  void SetUp() override { unsetenv("POSIXLY_CORRECT"); }
  void TearDown() override { unsetenv("POSIXLY_CORRECT"); }
};

using OptionScan = without_posix_env<testing::Test>;

TEST_F(OptionScan, PermuteMovesNonOptionsBehind) {
  scan_record r = scan({"zek", "a.o", "-x", "b.o", "-y"}, "xy", entry::short_only);
  EXPECT_EQ(r.results, (strings{"x", "y"}));
  // The options now fill places 1 and 2, so the first file name is at 3.
  EXPECT_EQ(r.final_index, 3);
  EXPECT_EQ(r.final_argv, (strings{"zek", "-x", "-y", "a.o", "b.o"}));
}

TEST_F(OptionScan, PermuteKeepsTheOrderOfLongerRuns) {
  scan_record r =
      scan({"zek", "a", "b", "c", "-x", "-y", "d", "-z", "e", "f"}, "xyz", entry::short_only);
  EXPECT_EQ(r.results, (strings{"x", "y", "z"}));
  // The runs "a b c", "d" and "e f" are moved behind the options as blocks, which keeps both
  // groups in their given order.
  EXPECT_EQ(r.final_argv, (strings{"zek", "-x", "-y", "-z", "a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(r.final_index, 4);
}

TEST_F(OptionScan, InOrderReturnsNonOptions) {
  // A leading '-' in the option string returns a non-option as result 1 with its text as argument,
  // in place and without reordering. A lone "-" counts as a non-option.
  scan_record r = scan({"zek", "a.o", "-x", "b.o", "-y", "-"}, "-xy", entry::short_only);
  EXPECT_EQ(r.results, (strings{"1=a.o", "x", "1=b.o", "y", "1=-"}));
  EXPECT_EQ(r.final_argv, (strings{"zek", "a.o", "-x", "b.o", "-y", "-"}));
}

TEST_F(OptionScan, PlusPrefixStopsAtTheFirstNonOption) {
  scan_record r = scan({"zek", "-x", "a.o", "-y"}, "+xy", entry::short_only);
  EXPECT_EQ(r.results, (strings{"x"}));
  // The index stays on "a.o", and "-y" behind it is left unread.
  EXPECT_EQ(r.final_index, 2);
}

TEST_F(OptionScan, PosixlyCorrectStopsAndSaysIllegal) {
  // Set before the scan starts, because the mode is chosen at the first call. The variable also
  // changes the wording from "invalid" to "illegal", and removing it takes effect with the next
  // scan.
  setenv("POSIXLY_CORRECT", "1", 1);
  scan_record r = scan({"zek", "a.o", "-x", "b.o", "-y"}, "xy", entry::short_only);
  EXPECT_TRUE(r.results.empty());
  EXPECT_EQ(r.final_index, 1);
  EXPECT_EQ(r.final_argv, (strings{"zek", "a.o", "-x", "b.o", "-y"}));

  r = scan({"zek", "-q"}, "xy", entry::short_only);
  EXPECT_EQ(r.messages, "zek: illegal option -- q\n");
  unsetenv("POSIXLY_CORRECT");
  r = scan({"zek", "-q"}, "xy", entry::short_only);
  EXPECT_EQ(r.messages, "zek: invalid option -- q\n");
}

TEST_F(OptionScan, DoubleDashEndsOptions) {
  scan_record r = scan({"zek", "a.o", "-x", "--", "-y", "b.o"}, "xy", entry::short_only);
  EXPECT_EQ(r.results, (strings{"x"}));
  // The "--" moves ahead of "a.o" together with "-x" and is then skipped, so the index is 3. The
  // "-y" after it stays an ordinary argument.
  EXPECT_EQ(r.final_argv, (strings{"zek", "-x", "--", "a.o", "-y", "b.o"}));
  EXPECT_EQ(r.final_index, 3);

  r = scan({"zek", "--", "-x"}, "x", entry::long_plain);
  EXPECT_TRUE(r.results.empty());
  EXPECT_EQ(r.final_index, 2);

  r = scan({"zek", "-x", "--"}, "x", entry::long_plain);
  EXPECT_EQ(r.results, (strings{"x"}));
  EXPECT_EQ(r.final_index, 3);
}

TEST_F(OptionScan, ShortArguments) {
  // One colon demands an argument, which may be joined or be the next element. Two colons accept a
  // joined one only, so "-z" comes back without an argument and "free" is left over. In "-xyvalue"
  // x takes none, and y takes the rest of the cluster.
  scan_record r = scan({"zek", "-xyvalue", "-x", "-y", "next", "-zjoined", "-z", "free"},
                       "xy:z::", entry::short_only);
  EXPECT_EQ(r.results, (strings{"x", "y=value", "x", "y=next", "z=joined", "z"}));
  EXPECT_EQ(r.final_argv.back(), "free");
}

TEST_F(OptionScan, MissingShortArgument) {
  scan_record r = scan({"zek", "-y"}, "y:", entry::short_only);
  EXPECT_EQ(r.results, (strings{"?"}));
  EXPECT_EQ(r.bad_options, (std::vector<int>{'y'}));
  EXPECT_EQ(r.messages, "zek: option requires an argument -- y\n");

  // A leading colon in the option string makes a missing argument come back as ':' instead of '?'.
  r = scan({"zek", "-y"}, ":y:", entry::short_only);
  EXPECT_EQ(r.results, (strings{":"}));
  EXPECT_EQ(r.bad_options, (std::vector<int>{'y'}));
}

TEST_F(OptionScan, UnknownLetterInsideACluster) {
  scan_record r = scan({"zek", "-qx", "-:"}, "x:", entry::short_only);
  // After the unknown q the scan goes on within the cluster. x needs an argument and takes the
  // next element whole, even though it starts with a dash.
  EXPECT_EQ(r.results, (strings{"?", "x=-:"}));
  EXPECT_EQ(r.bad_options, (std::vector<int>{'q'}));
  r = scan({"zek", "-:"}, "x:", entry::short_only);
  EXPECT_EQ(r.results, (strings{"?"}));
  // The colon is in the option string as a marker and must not match as an option letter.
  EXPECT_EQ(r.bad_options, (std::vector<int>{':'}));
}

strings with_program(const strings& args) {
  strings all{"zek"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

struct long_case {
  const char* name;
  strings args;
  strings results;
  // Expected table rows; an empty list means that the test does not compare them.
  std::vector<int> positions;
};
// Lets a failure message show the case name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const long_case& c) { return os << c.name; }

using LongOptions = without_posix_env<testing::TestWithParam<long_case>>;

TEST_P(LongOptions, Results) {
  scan_record r = scan(with_program(GetParam().args), "o:v", entry::long_plain);
  EXPECT_EQ(r.results, GetParam().results);
  if (!GetParam().positions.empty()) EXPECT_EQ(r.positions, GetParam().positions);
}

// An exact name wins over a longer one it begins, and a prefix is accepted if it fits one row.
// With this entry point a single dash means short options: "-verbose" gives v, three unknown
// letters, and o with the rest, "se", as its argument.
INSTANTIATE_TEST_SUITE_P(
    Lookup, LongOptions,
    testing::Values(long_case{"Ambiguous", {"--ver"}, {"?"}, {}},
                    long_case{"UniquePrefix", {"--verb"}, {"1000"}, {0}},
                    long_case{"ExactAmongPrefixes", {"--version"}, {"1001"}, {1}},
                    long_case{"ExactBeatsLongerRow", {"--map"}, {"1002"}, {2}},
                    long_case{"PrefixOfLongerRowOnly", {"--map-", "x"}, {"1003=x"}, {3}},
                    long_case{"JoinedValueOnNoArgument", {"--verbose=yes"}, {"?"}, {}},
                    long_case{"JoinedValueOnOptional", {"--color=yes"}, {"1005=yes"}, {5}},
                    long_case{"OptionalWithoutValue", {"--color", "x"}, {"1005"}, {5}},
                    long_case{"RequiredFromNext", {"--output", "out"}, {"1004=out"}, {4}},
                    long_case{"RequiredJoinedEmpty", {"--output="}, {"1004="}, {4}},
                    long_case{"RequiredMissing", {"--output"}, {"?"}, {}},
                    long_case{"StoredFlag", {"--fl"}, {"0"}, {6}},
                    long_case{"Unknown", {"--nothing"}, {"?"}, {}},
                    long_case{"SingleDashIsShort", {"-verbose"}, {"v", "?", "?", "?", "o=se"}, {}}),
    [](const testing::TestParamInfo<long_case>& info) { return std::string(info.param.name); });

TEST_F(OptionScan, StoredFlagIsWritten) {
  stored_flag = 0;
  scan_record r = scan({"zek", "--flag"}, "", entry::long_plain);
  EXPECT_EQ(r.results, (strings{"0"}));
  EXPECT_EQ(stored_flag, 7);
}

TEST_F(OptionScan, LongOnlyForms) {
  scan_record r =
      scan({"zek", "-output", "a", "-o", "b", "-ofile", "-map", "--verb"}, "o:", entry::long_only);
  // "-o" is a prefix of "output" but is also a short option, and the short one wins. "-ofile"
  // matches no long name and so falls back to o with "file". "-map" and "--verb" show that one
  // dash and two are both accepted.
  EXPECT_EQ(r.results, (strings{"1004=a", "o=b", "o=file", "1002", "1000"}));
}

TEST_F(OptionScan, LongOnlyUnknownSingleDash) {
  scan_record r = scan({"zek", "-x", "-zz"}, "o:", entry::long_only);
  EXPECT_EQ(r.results, (strings{"?", "?"}));
  // Neither argument matches a long name or starts with a known letter, so it is rejected as a
  // whole: "-zz" gives one result, not two, and no letter is reported.
  EXPECT_EQ(r.bad_options, (std::vector<int>{0, 0}));
  EXPECT_EQ(r.messages, "zek: unrecognized option `-x'\nzek: unrecognized option `-zz'\n");
}

// The linker's way: long-only with its main table, and on '?' the same
// argument again with the plain long entry and a table of two-dash options.
TEST_F(OptionScan, SecondScanWithTwoDashTable) {
  const long_option_desc first[] = {{"verbose", 0, nullptr, 1000}, {nullptr, 0, nullptr, 0}};
  const long_option_desc second[] = {{"output", 1, nullptr, 2000}, {nullptr, 0, nullptr, 0}};
  mutable_argv vector({"zek", "--output=x", "-output", "a.o"});
  char** argv = vector.data();
  int argc = vector.argc();
  optscan_index = 0;
  optscan_report_errors = 0;
  std::vector<std::string> seen;
  for (;;) {
    // Remembered before the call, because a rejected argument has already been stepped over when
    // '?' is returned.
    int last_index = optscan_index;
    int result = optscan_long_only(argc, argv, "-o:", first, nullptr);
    if (result == '?') {
      // Going back makes the second scanner call read the same argument again. "--output=x" is
      // unknown to the first table and is matched by the second, giving 2000 with "x".
      optscan_index = last_index;
      result = optscan_long(argc, argv, "-", second, nullptr);
    }
    if (result == -1) break;
    seen.push_back(describe(result) + "=" + (optscan_argument ? optscan_argument : ""));
  }
  // "-output" does not reach the two-dash table: the first call accepts it as the short option o
  // with the argument "utput".
  EXPECT_EQ(seen, (strings{"2000=x", "o=utput", "1=a.o"}));
}

TEST_F(OptionScan, LaterPrefixIsAnOptionCharacter) {
  mutable_argv vector({"zek", "-x", "a.o", "--q"});
  char** argv = vector.data();
  optscan_index = 0;
  optscan_report_errors = 0;
  // The first call fixes the in-order mode from the leading '-'. Later calls in the same scan keep
  // that mode and do not read the prefix again.
  EXPECT_EQ(optscan_short(4, argv, "-x"), 'x');
  EXPECT_EQ(optscan_short(4, argv, "-"), 1);
  EXPECT_STREQ(optscan_argument, "a.o");
  // The short-only entry sees "--q" as a cluster of '-' and 'q'. The string "-" now lists '-' as
  // an option letter, so it is returned as found, and q is unknown.
  EXPECT_EQ(optscan_short(4, argv, "-"), '-');
  EXPECT_EQ(optscan_short(4, argv, "-"), '?');
  EXPECT_EQ(optscan_bad_option, 'q');
  EXPECT_EQ(optscan_short(4, argv, "-"), -1);
}

TEST_F(OptionScan, RejectionDoesNotDependOnMessages) {
  mutable_argv vector({"zek", "--verbose=yes"});
  char** argv = vector.data();
  optscan_index = 0;
  optscan_report_errors = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(optscan_long(2, argv, "", main_table, nullptr), '?');
  // With messages switched off the result is still '?', and the bad option carries the value of
  // the matched row.
  EXPECT_EQ(optscan_bad_option, 1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct message_case {
  const char* name;
  strings args;
  const char* short_options;
  entry how;
  const char* message;
};
std::ostream& operator<<(std::ostream& os, const message_case& c) { return os << c.name; }

using Messages = without_posix_env<testing::TestWithParam<message_case>>;

TEST_P(Messages, ExactText) {
  scan_record r = scan(with_program(GetParam().args), GetParam().short_options, GetParam().how);
  // Compares the full text, so an unexpected extra message fails the test as well.
  EXPECT_EQ(r.messages, GetParam().message);
}

// What is quoted depends on the error. Ambiguous, unrecognised and missing-argument messages
// repeat what was typed, such as "--out", while a refused value names the full option from the
// table with the dashes that were typed, so "-verb=1" is reported as "-verbose".
INSTANTIATE_TEST_SUITE_P(
    Texts, Messages,
    testing::Values(
        message_case{
            "Ambiguous", {"--ver"}, "", entry::long_plain, "zek: option `--ver' is ambiguous\n"},
        message_case{"NoArgumentAllowedTwoDashes",
                     {"--verb=1"},
                     "",
                     entry::long_plain,
                     "zek: option `--verbose' doesn't allow an argument\n"},
        message_case{"NoArgumentAllowedOneDash",
                     {"-verb=1"},
                     "",
                     entry::long_only,
                     "zek: option `-verbose' doesn't allow an argument\n"},
        message_case{"LongRequiresArgument",
                     {"--out"},
                     "",
                     entry::long_plain,
                     "zek: option `--out' requires an argument\n"},
        message_case{"UnrecognizedTwoDashes",
                     {"--nope=3"},
                     "",
                     entry::long_plain,
                     "zek: unrecognized option `--nope=3'\n"},
        message_case{"UnrecognizedOneDash",
                     {"-nope"},
                     "",
                     entry::long_only,
                     "zek: unrecognized option `-nope'\n"},
        message_case{"InvalidLetter", {"-q"}, "x", entry::short_only, "zek: invalid option -- q\n"},
        message_case{"ShortRequiresArgument",
                     {"-x"},
                     "x:",
                     entry::short_only,
                     "zek: option requires an argument -- x\n"}),
    [](const testing::TestParamInfo<message_case>& info) { return std::string(info.param.name); });

}  // namespace
