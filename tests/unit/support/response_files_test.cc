/*
 * Covers splitting a text into an argv-style array, duplicating and measuring such arrays, and
 * expanding @-file arguments inside a command line. Arrays end in a null pointer, and to_strings
 * turns them into vectors so that whole results can be compared at once. The expansion tests write
 * their files into a scratch directory, wrap the arguments in command_line and call expand, which
 * may swap in a new array. Cases that end the process run as death tests, which match the exit
 * code and the message.
 */
#include "support/response_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tests/unit/case_name.h"

namespace {

// Copies the texts, so the result stays valid after the array is released. A null array gives an
// empty vector, just like an array holding only its terminator.
std::vector<std::string> to_strings(char** argv) {
  std::vector<std::string> words;
  for (char** p = argv; p && *p; ++p) words.emplace_back(*p);
  return words;
}

struct split_case {
  const char* label;
  const char* text;
  std::vector<std::string> words;
};

class ArgvSplit : public testing::TestWithParam<split_case> {};

TEST_P(ArgvSplit, Words) {
  char** argv = argv_split(GetParam().text);
  EXPECT_EQ(to_strings(argv), GetParam().words);
  EXPECT_EQ(argv_length(argv), static_cast<int>(GetParam().words.size()));
  argv_release(argv);
}

// Blank or empty text still yields one empty word. Adjacent pieces join into one word: 'd e'
// directly followed by f gives "d ef". A backslash with nothing after it is dropped, and a quote
// left open runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Quoting, ArgvSplit,
    testing::Values(
        split_case{
            "QuotesJoinAndEscapesKeep", R"(a "b c" 'd e'f \"g)", {"a", "b c", "d ef", "\"g"}},
        split_case{"EscapedQuoteAlone", R"(\')", {"'"}},
        split_case{"EscapedQuoteInsideQuotes", R"('a\'b')", {"a'b"}},
        split_case{"OtherQuoteInsideQuotes", R"("a\"b" 'x"y' "p'q")", {"a\"b", "x\"y", "p'q"}},
        split_case{"EmptyTextIsOneEmptyWord", "", {""}},
        split_case{"OnlyBlanksIsOneEmptyWord", " \t\n\v\f\r ", {""}},
        split_case{"EmptyQuotesAreAWord", "x '' y", {"x", "", "y"}},
        split_case{"LeadingAndTrailingBlanks", "  lead\ttrail\n", {"lead", "trail"}},
        split_case{"BackslashAtTheEnd", "a\\", {"a"}},
        split_case{"UnclosedQuote", "\"open", {"open"}},
        split_case{"EscapedBlank", "back\\ slash", {"back slash"}},
        split_case{"ManyWordsGrowTheVector",
                   "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
                   {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                    "16", "17"}}),
    name_by_label());

TEST(ArgvSplit, NullGivesNull) { EXPECT_EQ(argv_split(nullptr), nullptr); }

TEST(ArgvDuplicate, CopiesEveryText) {
  char** argv = argv_split("one two");
  char** copy = argv_duplicate(argv);
  EXPECT_NE(copy[0], argv[0]);
  EXPECT_EQ(to_strings(copy), to_strings(argv));
  argv_release(argv);
  argv_release(copy);
  EXPECT_EQ(argv_duplicate(nullptr), nullptr);
  EXPECT_EQ(argv_length(nullptr), 0);
}

// A command line as main would have it; the texts live in `storage`.
class command_line {
 public:
  // The pointers lead into the strings of storage_, so storage_ must not change after this loop.
  // The closing null is left out of argc, as it is for main.
  explicit command_line(std::vector<std::string> args) : storage_(std::move(args)) {
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
    argc = static_cast<int>(storage_.size());
    argv = pointers_.data();
  }
  // The first array belongs to a vector and must not reach argv_release. Only an array that the
  // expansion put in its place is released here.
  ~command_line() {
    if (argv != pointers_.data()) argv_release(argv);
  }
  // A copy would carry an argv that points into the other object's vector, and its destructor
  // would take that for a replaced array and release it.
  command_line(const command_line&) = delete;
  command_line& operator=(const command_line&) = delete;

  std::vector<std::string> expand() {
    // Both are passed by address because the expansion can change the count and replace the array.
    argv_expand_response_files(&argc, &argv);
    EXPECT_EQ(argv[argc], nullptr);
    return to_strings(argv);
  }
  bool copied() const { return argv != pointers_.data(); }
  std::vector<std::string> original() const {
    // Reads the starting array rather than argv, so a test can show that expansion left the
    // caller's pointers and texts alone. The cast drops a const that to_strings has no use for,
    // since it only reads.
    return to_strings(const_cast<char**>(pointers_.data()));
  }

  int argc;
  char** argv;

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

using strings = std::vector<std::string>;

TEST(ResponseFiles, ExpandInPlaceAndNested) {
  scratch_dir dir;
  std::string second = dir.write("second", "x 'y z'\n");
  // The second line names another @-file, whose two words land where that line stood. Of the four
  // arguments one is replaced by -o, out, x and "y z", which makes 4 - 1 + 4 = 7.
  std::string first = dir.write("first", "-o out\n@" + second + "\n");
  command_line line({"zek", "a.o", "@" + first, "b.o"});
  EXPECT_EQ(line.expand(), (strings{"zek", "a.o", "-o", "out", "x", "y z", "b.o"}));
  EXPECT_EQ(line.argc, 7);
  EXPECT_TRUE(line.copied());
  EXPECT_EQ(line.original(), (strings{"zek", "a.o", "@" + first, "b.o"}));
}

// Differs from argv_split, which turns empty or blank text into one empty word: here such a file
// contributes no argument at all, so four arguments shrink to two.
TEST(ResponseFiles, EmptyOrBlankFileRemovesItsArgument) {
  scratch_dir dir;
  std::string empty = dir.write("empty", "");
  std::string blank = dir.write("blank", "\n\r\n\n");
  command_line line({"zek", "@" + empty, "a.o", "@" + blank});
  EXPECT_EQ(line.expand(), (strings{"zek", "a.o"}));
  EXPECT_EQ(line.argc, 2);
}

TEST(ResponseFiles, UnreadableArgumentsStayAsTheyAre) {
  scratch_dir dir;
  std::string real = dir.write("real", "r");
  // The first argument stays although its file exists, because position 0 is the program name. A
  // bare "@" and a missing file stay as well, and with nothing expanded the array is not replaced.
  command_line line({"@" + real, "@", "@" + (dir / "missing"), "plain"});
  EXPECT_EQ(line.expand(), (strings{"@" + real, "@", "@" + (dir / "missing"), "plain"}));
  EXPECT_FALSE(line.copied());
}

TEST(ResponseFiles, NameWithBackslashIsOpenedAsGiven) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "sub");
  dir.write("sub/args", "-v");
  // Creates a file in the top directory whose name contains a backslash, next to sub/args. Getting
  // -r rather than -v shows that the backslash is neither a separator nor an escape.
  dir.write("sub\\args", "-r");
  command_line line({"zek", "@" + dir.path() + "/sub\\args"});
  EXPECT_EQ(line.expand(), (strings{"zek", "-r"}));
}

// Arguments whose file cannot be opened count towards the limit too; 1999 of them still pass and
// come back unchanged.
TEST(ResponseFiles, ManyUnreadableAtArgumentsBelowTheLimit) {
  strings args{"zek"};
  args.insert(args.end(), 1999, "@/nonexistent/zek-args");
  command_line line(args);
  EXPECT_EQ(line.expand(), args);
}

TEST(ResponseFilesDeath, TheTwoThousandthAtArgumentEndsTheRun) {
  strings args{"zek"};
  args.insert(args.end(), 2000, "@/nonexistent/zek-args");
  EXPECT_EXIT(
      {
        command_line line(args);
        line.expand();
      },
      testing::ExitedWithCode(1), "^zek: error: too many @-files encountered\n$");
}

TEST(ResponseFilesDeath, SelfReferenceEndsTheRun) {
  scratch_dir dir;
  std::string self = dir / "self";
  // Each expansion brings back the same @-argument, so only the limit on their number stops the
  // loop.
  dir.write("self", "@" + self);
  EXPECT_EXIT(
      {
        command_line line({"zek", "@" + self});
        line.expand();
      },
      testing::ExitedWithCode(1), "^zek: error: too many @-files encountered\n$");
}

// A directory is fatal, whereas a name that does not exist is left in place as an ordinary
// argument.
TEST(ResponseFilesDeath, DirectoryEndsTheRun) {
  scratch_dir dir;
  EXPECT_EXIT(
      {
        command_line line({"zek", "@" + dir.path()});
        line.expand();
      },
      testing::ExitedWithCode(1), "^zek: error: @-file refers to a directory\n$");
}

}  // namespace
