// Output helpers of the map printer.
#pragma once

#include <cstddef>

// Written straight to the map file with the runtime's formatting (no
// linker directives); nothing without a map file.
[[gnu::format(printf, 1, 2)]] void map_printf(const char* format, ...);
// Spaces from `column` up to `target`; at least one when `at_least_one`.
void map_pad_to(size_t column, size_t target, bool at_least_one);
