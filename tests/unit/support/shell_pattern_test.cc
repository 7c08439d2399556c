/*
 * Tests shell_pattern_match in three ways: a table of patterns with known answers, very long
 * inputs that would expose costly backtracking, and random patterns compared with a simple
 * recursive matcher. The function returns 0 for a match and 1 otherwise, so the expected booleans
 * are turned round before comparing. The one-letter constants shorten the flag names in the table,
 * and reference_matcher uses the same flags. A change to the matching rules has to be made in the
 * table and in reference_matcher alike, or the random test will disagree.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/shell_pattern.h"

namespace {

using namespace shell_pattern;

constexpr unsigned S = slash_is_literal;
constexpr unsigned E = no_escape;
constexpr unsigned P = leading_period;
constexpr unsigned D = dir_prefix;
constexpr unsigned F = fold_case;

struct pattern_case {
  const char *pattern;
  const char *name;
  unsigned flags;
  bool matches;
};

// Each row gives pattern, name, flags and whether they match. In "*ab*cd" against "abxabcxcd" the
// first star takes nothing, the second takes "xabcx", and "cd" ends the name.
const pattern_case cases[] = {
    // Literals, '?' and the ends of pattern and name.
    {"", "", 0, true},
    {"", "a", 0, false},
    {"a", "", 0, false},
    {"abc", "abc", 0, true},
    {"abc", "abd", 0, false},
    {"?", "", 0, false},
    {"?", "a", 0, true},
    {"??", "a", 0, false},

    // Stars.
    {".text.*", ".text.hot", 0, true},
    {".text.*", ".text.", 0, true},
    {".text.*", ".text", 0, false},
    {"*.o", "a.o", 0, true},
    {"*.o", ".o", 0, true},
    {"*.o", "a.obj", 0, false},
    {"*", "", 0, true},
    {"**", "anything", 0, true},
    {"a*?c", "abc", 0, true},
    {"a*?c", "abbc", 0, true},
    {"a*?c", "ac", 0, false},
    {"*?", "", 0, false},
    {"*??", "ab", 0, true},
    {"*??", "a", 0, false},
    {"*a*b", "xaxxb", 0, true},
    {"*ab*cd", "abxabcxcd", 0, true},
    {"a*b*c", "acb", 0, false},
    {"*[0-9]x", "a1b2x", 0, true},
    {"*[0-9]x", "a1b2y", 0, false},
    {"*.O", "a.o", 0, false},

    // Bracket expressions.
    {"[!a-c]x", "dx", 0, true},
    {"[!a-c]x", "bx", 0, false},
    {"[^a]", "b", 0, true},
    {"[^a]", "a", 0, false},
    {"[]]x", "]x", 0, true},
    {"[]a]", "a", 0, true},
    {"[!]]", "]", 0, false},
    {"[!]]", "a", 0, true},
    {"[]-a]", "_", 0, true},  // the range ']' to 'a'
    {"[a-]x", "-x", 0, true},
    {"[a-]x", "ax", 0, true},
    {"[a-]x", "bx", 0, false},
    {"[z-a]", "m", 0, false},
    {"[\x01-\xff]", "\xe9", 0, true},  // bytes compare unsigned
    {"[a\\]]x", "]x", 0, true},
    {"[\\a-\\c]", "b", 0, true},
    {"[a-c]", "", 0, false},

    // Malformed patterns never match.
    {"ab[cd", "abc", 0, false},
    {"ab[cd", "ab[cd", 0, false},
    {"[a", "a", 0, false},
    {"[a-", "a", 0, false},
    {"[", "[", 0, false},
    {"[]", "]", 0, false},
    {"[a\\", "a", 0, false},
    {"a\\", "a", 0, false},
    {"a\\", "a\\", 0, false},
    {"*\\", "abc", 0, false},

    // Escapes.
    {"\\*x", "*x", 0, true},
    {"\\*x", "ax", 0, false},
    {"*\\*", "abc*", 0, true},
    {"*\\*", "*", 0, true},
    {"*\\*", "abc", 0, false},
    {"\\?", "a", 0, false},

    // Bit 1: '/' is not a wildcard character.
    {"?", "/", 0, true},
    {"?", "/", S, false},
    {"[/]", "/", S, false},
    {"[a/]", "a", S, false},
    {"[b-/]", "a", S, false},
    {"[!a]", "/", S, true},  // only a '/' written in the expression fails
    {"*/b", "a/b", S, true},
    {"*b", "a/b", S, true},  // a star followed by more pattern is not stopped
    {"a*", "a/b", S, true},
    {"**", "/x", S, false},
    {"*?b", "/b", S, false},

    // Bit 2: backslash is ordinary.
    {"a\\", "a\\", E, true},
    {"\\*", "\\abc", E, true},
    {"\\*", "*", E, false},
    {"[\\]]", "\\]", E, true},

    // Bit 4: a leading period needs a literal period.
    {"*", ".x", 0, true},
    {"*", ".x", P, false},
    {"?x", ".x", P, false},
    {"[.]x", ".x", P, false},
    {".x", ".x", P, true},
    {"\\.x", ".x", P, true},
    {"a*", "a.x", P, true},
    {"a/*", "a/.x", P, true},
    {"a/*", "a/.x", S | P, false},
    {"a/?x", "a/.x", S | P, false},
    {"a/.*", "a/.x", S | P, true},
    {"*/?", "a/.", S | P, true},  // dropped after the first star

    // Bit 8: the pattern may end at a '/'.
    {"a", "a/b", 0, false},
    {"a", "a/b", D, true},
    {"a", "ab", D, false},
    {"a?", "ab/c", D, true},

    // Bit 16: ASCII case folding in literals and ranges.
    {"*.O", "a.o", F, true},
    {"ABC", "abc", F, true},
    {"\\A", "a", F, true},
    {"[A-C]x", "bX", F, true},
    {"[a-c]", "B", F, true},
    {"[A-Z]", "a", 0, false},
    {"\xc9", "\xe9", F, false},  // only ASCII letters fold
};

TEST(ShellPattern, Table) {
  for (const pattern_case &c : cases) {
    // Names the row in a failure message, since the loop goes on after a failed row.
    SCOPED_TRACE(testing::Message() << "pattern '" << c.pattern << "' name '" << c.name
                                    << "' flags " << c.flags);
    EXPECT_EQ(shell_pattern_match(c.pattern, c.name, c.flags), c.matches ? 0 : 1);
  }
}

// Many stars neither recurse deeply nor take exponential time.
TEST(ShellPattern, ManyStarsStayCheap) {
  // With as many "*a" pairs as letters, each star has to take nothing for the match to succeed.
  // The added 'b' then makes the same long pattern fail at the very end.
  std::string name(20000, 'a');
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "*a";
  EXPECT_EQ(shell_pattern_match(deep.c_str(), name.c_str(), 0), 0);
  EXPECT_EQ(shell_pattern_match((deep + "b").c_str(), name.c_str(), 0), 1);

  // Here the stars have plenty of room, so a matcher that retried every earlier star would go
  // through a huge number of placements before giving up on the missing 'b'.
  std::string sparse = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_EQ(shell_pattern_match(sparse.c_str(), name.c_str(), 0), 1);
  EXPECT_EQ(shell_pattern_match(sparse.c_str(), (name + "b").c_str(), 0), 0);
}

// Straight recursive matcher for patterns made of the tokens below: each
// star tries every later position by calling itself.
struct reference_matcher {
  // The flags as first given, used for folding. match carries its own copy in f, because that one
  // loses P after a star.
  unsigned flags;
  // Must be the start of the same name that is passed to match; guarded needs it to recognise a
  // period in first place.
  const char *name_start;

  // Only 'A' to 'Z' change, by adding 32: 'A' is 65 and becomes 97, 'a'. Bytes outside ASCII stay
  // as they are.
  char fold(char c) const { return (flags & F) && c >= 'A' && c <= 'Z' ? c + 32 : c; }
  // True for a period that only a literal may match: at the start of the name or, with S, just
  // after a '/'. The start is tested first, so n[-1] is never read before the name begins.
  bool guarded(const char *n, unsigned f) const {
    return (f & P) && *n == '.' && (n == name_start || ((f & S) && n[-1] == '/'));
  }

  // Relies on the patterns being built from the token list. The bracket loop looks for ']' without
  // checking for the end of the pattern and knows no ranges, and without E a backslash must have a
  // character after it.
  bool match(const char *p, const char *n, unsigned f) const {
    for (;;) {
      char c = *p++;
      switch (c) {
      case 0:
        return *n == 0 || ((f & D) && *n == '/');
      case '?':
        if (!*n || ((f & S) && *n == '/') || guarded(n, f)) return false;
        ++n;
        break;
      case '[': {
        // There is no test for '/' under S, because no token writes one inside brackets; "[!a]"
        // may therefore match a '/' in the name, as the table also expects.
        if (!*n || guarded(n, f)) return false;
        bool negate = *p == '!';
        if (negate) ++p;
        bool found = false;
        for (; *p != ']'; ++p) found |= fold(*p) == fold(*n);
        ++p;
        if (found == negate) return false;
        ++n;
        break;
      }
      case '*': {
        if (guarded(n, f)) return false;
        // Takes the whole run of stars and question marks at once, each '?' using up one
        // character. Under S a '/' at the current position fails the run, so "**" does not match
        // "/x", while "*b" matches "a/b" because its run has no second wildcard.
        for (; *p == '*' || *p == '?'; ++p) {
          if ((f & S) && *n == '/') return false;
          if (*p == '?') {
            if (!*n) return false;
            ++n;
          }
        }
        // A star at the end takes all that is left, slashes included.
        if (!*p) return true;
        // The character the rest of the pattern must start with, looking past an escaping
        // backslash. It only saves hopeless calls: a '[' can match various characters, so there
        // every position is tried.
        char want = *p == '\\' && !(f & E) ? p[1] : *p;
        for (; *n; ++n)
          if ((want == '[' || fold(*n) == fold(want)) && match(p, n, f & ~P)) return true;
        // Reaching the end of the name is a failure, because what remains of the pattern needs at
        // least one more character.
        return false;
      }
      case '\\':
        // An escape swaps in the next pattern character and compares it literally. With E set, c
        // remains the backslash itself.
        if (!(f & E)) c = *p++;
        [[fallthrough]];
      default:
        // This also catches the end of the name: c is not zero here, so the terminator never
        // compares equal and n cannot run past it.
        if (fold(*n) != fold(c)) return false;
        ++n;
        break;
      }
    }
  }
};

// Going back only to the latest star gives the same answers as trying
// every earlier star again.
TEST(ShellPattern, AgreesWithRecursiveMatching) {
  // The star appears twice, which doubles its chance of being drawn to 2 in 12.
  const char *tokens[] = {"a", "A", "b", "/", ".", "*", "*", "?", "\\a", "\\*", "[ab]", "[!a]"};
  const char name_chars[] = "aAb/.*\\";
  // The fixed seed makes every run draw the same rounds, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 50000; ++round) {
    std::string pattern, name;
    // The loop runs down to and including 0, giving 1 to 8 tokens; the name loop below stops
    // before 0 and gives 0 to 8 characters.
    for (int i = rng() % 8; i >= 0; --i) pattern += tokens[rng() % std::size(tokens)];
    for (int i = rng() % 9; i > 0; --i) name += name_chars[rng() % (sizeof name_chars - 1)];
    // Values 0 to 31 cover every combination of the five flag bits.
    unsigned flags = rng() % 32;
    reference_matcher ref{flags, name.c_str()};
    bool want = ref.match(pattern.c_str(), name.c_str(), flags);
    ASSERT_EQ(shell_pattern_match(pattern.c_str(), name.c_str(), flags), want ? 0 : 1)
        << "pattern '" << pattern << "' name '" << name << "' flags " << flags;
  }
}

}  // namespace
