// Argument vectors (arrays of texts closed by a null pointer, all from the
// fail-fast allocator) and the expansion of "@file" response files.
#pragma once

// The words of a text under shell-like quoting: white space separates words,
// '...' and "..." quote, and '\' takes the next character literally (inside
// quotes too). An empty or blank text gives one empty word; null gives null.
char** argv_split(const char* text);

// A new vector with copies of every text; null for null.
char** argv_duplicate(char* const* argv);

// Frees every text and the vector; null is ignored.
void argv_release(char** argv);

// The number of texts before the closing null (0 for null).
int argv_length(char* const* argv);

// Replaces, in place and recursively, every argument after the program name
// that starts with '@' by the words of the file it names; an unreadable file
// leaves its argument as it is. The vector handed in is never written to:
// it is copied before the first change. A directory, or the 2000th '@'
// argument, ends the process with status 1.
void argv_expand_response_files(int* argc, char*** argv);
