// Joining and copying of texts into fail-fast memory.
#pragma once

#include <initializer_list>
#include <string_view>

// A new text (checked_malloc; the caller frees it) holding the texts one
// after the other; strjoin_new({}) gives a new empty text.
char* strjoin_new(std::initializer_list<std::string_view> texts);

// Copies the text with its terminator to `destination` and returns the
// address of the copied terminator, where more text may be appended.
char* copy_string_to_end(char* destination, const char* text);
