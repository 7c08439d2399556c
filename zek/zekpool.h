// The layout pool: statements, expression trees and script strings are
// carved from it and live until the end of the link.
#pragma once

#include <cstddef>
#include <string_view>

// An uninitialised block of n bytes, aligned to 8; never fails.
void* layout_alloc(size_t n);

// A NUL-terminated copy of the text in the layout pool.
char* layout_strdup(std::string_view text);

template <typename T>
T* layout_new() {
  return static_cast<T*>(layout_alloc(sizeof(T)));
}
