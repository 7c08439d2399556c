#include "support/shell_pattern.h"

#include "support/char_class.h"

using namespace shell_pattern;

namespace {

using uchar = unsigned char;

struct match_rules {
  const uchar *name_start;
  unsigned flags;

  bool escapes() const { return !(flags & no_escape); }
  bool slash_literal() const { return flags & slash_is_literal; }
  uchar fold(uchar c) const { return (flags & fold_case) ? char_class::to_lower(c) : c; }

  // A '.' that only a literal '.' of the pattern may match.
  bool guarded_period(const uchar *n) const {
    return (flags & leading_period) && *n == '.' &&
           (n == name_start || (slash_literal() && n[-1] == '/'));
  }
};

// Bracket expression whose text starts at p (just after the '['), tested
// against the name character nc. Returns the pattern position after the
// closing ']' when nc is accepted, nullptr when it is not or when the
// expression is malformed.
const uchar *match_bracket(const uchar *p, uchar nc, const match_rules &r) {
  bool negate = *p == '!' || *p == '^';
  if (negate) ++p;
  nc = r.fold(nc);

  bool found = false;
  uchar c = *p++;  // the first member may be ']'
  for (;;) {
    if (c == '\\' && r.escapes()) c = *p++;
    if (c == 0 || (r.slash_literal() && c == '/')) return nullptr;
    uchar lo = c, hi = c;
    c = *p++;
    if (c == '-' && *p != ']') {
      hi = *p++;
      if (hi == '\\' && r.escapes()) hi = *p++;
      if (hi == 0 || (r.slash_literal() && hi == '/')) return nullptr;
      c = *p++;
    }
    if (r.fold(lo) <= nc && nc <= r.fold(hi)) {
      found = true;
      break;
    }
    if (c == ']') break;
  }

  // Skip what is left of the expression after a match.
  if (found) {
    while (c != ']') {
      if (c == '\\' && r.escapes()) c = *p++;
      if (c == 0 || (r.slash_literal() && c == '/')) return nullptr;
      c = *p++;
    }
  }
  return found != negate ? p : nullptr;
}

// Takes the '*' and '?' that directly follow a '*' (p is just after it);
// every '?' consumes one name character. Leaves p at the first other
// pattern character.
bool take_star_run(const uchar *&p, const uchar *&n, const match_rules &r) {
  for (; *p == '*' || *p == '?'; ++p) {
    if (r.slash_literal() && *n == '/') return false;
    if (*p == '?') {
      if (*n == 0) return false;
      ++n;
    }
  }
  return true;
}

}  // namespace

// A failed element returns to the most recent '*', which then tries its
// next name position. Going back further is never needed: the elements
// between two stars each consume exactly one character, so an earlier star
// could only move the later star to positions it has already tried.
int shell_pattern_match(const char *pattern, const char *name, unsigned flags) {
  auto p = reinterpret_cast<const uchar *>(pattern);
  auto n = reinterpret_cast<const uchar *>(name);
  match_rules r{n, flags};
  const uchar *star_rest = nullptr;  // pattern after the latest star run
  const uchar *star_next = nullptr;  // next name position that star tries

  for (;;) {
    bool ok = false;
    uchar c = *p++;
    switch (c) {
    case 0:
      if (*n == 0 || ((r.flags & dir_prefix) && *n == '/')) return 0;
      break;
    case '?':
      ok = *n != 0 && !(r.slash_literal() && *n == '/') && !r.guarded_period(n);
      if (ok) ++n;
      break;
    case '[':
      if (*n != 0 && !r.guarded_period(n)) {
        if (const uchar *after = match_bracket(p, *n, r)) {
          p = after;
          ++n;
          ok = true;
        }
      }
      break;
    case '*':
      if (r.guarded_period(n) || !take_star_run(p, n, r)) break;
      if (*p == 0) return 0;
      r.flags &= ~leading_period;
      star_rest = p;
      star_next = n;
      break;  // not ok: the search below picks the first position to try
    case '\\':
      if (r.escapes()) {
        c = *p++;
        if (c == 0) break;
      }
      [[fallthrough]];
    default:
      ok = r.fold(*n) == r.fold(c);
      if (ok) ++n;
      break;
    }
    if (ok) continue;

    if (!star_rest) return 1;
    uchar want = *star_rest;
    if (want == '\\' && r.escapes()) want = star_rest[1];
    const uchar *t = star_next;
    if (want != '[') {
      want = r.fold(want);
      while (*t != 0 && r.fold(*t) != want) ++t;
    }
    if (*t == 0) return 1;
    p = star_rest;
    n = t;
    star_next = t + 1;
  }
}
