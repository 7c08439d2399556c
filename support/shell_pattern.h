// Shell wildcard matching for script file and section names, symbol patterns
// and target names: '?', '*', bracket expressions and backslash escapes.
#pragma once

namespace shell_pattern {

// Bits of the flag word; every caller in the linker passes 0.
enum : unsigned {
  slash_is_literal = 1,  // wildcards and brackets do not match '/'
  no_escape = 2,         // backslash is an ordinary character
  leading_period = 4,    // a leading '.' must be matched by a literal '.'
  dir_prefix = 8,        // the pattern may stop at a '/' of the name
  fold_case = 16,        // compare ASCII letters without regard to case
};

}  // namespace shell_pattern

// 0 when the name matches the pattern, 1 when it does not. A malformed
// pattern (unterminated bracket expression, trailing backslash) just fails.
int shell_pattern_match(const char *pattern, const char *name, unsigned flags);
