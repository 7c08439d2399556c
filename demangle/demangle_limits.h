// Bounds that keep every demangler fast and shallow on hostile names. A
// name that reaches one of them is left as it is stored.
#pragma once

#include <cstddef>

// Longest demangled text; past it the name stays mangled.
inline constexpr size_t demangle_max_output = size_t{1} << 18;
// Productions in progress at once while a name is read.
inline constexpr int demangle_max_depth = 512;
// Steps of work (nodes printed, engines re-entered, splits tried) per request.
inline constexpr long demangle_max_steps = long{1} << 21;
// Longest name the old-style engine reads: it builds declarators by
// prepending, which costs time quadratic in the name.
inline constexpr size_t demangle_max_old_style_input = size_t{1} << 14;
