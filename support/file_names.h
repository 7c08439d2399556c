// File names as zek compares them: without regard to ASCII letter case,
// with '/' and '\' both separating directories, and with an optional drive
// prefix ("X:"). Also the installation directory relative to where the
// program really lies, so that a moved installation finds its files.
#pragma once

#include <cstddef>
#include <cstdint>

// Below, equal to or above 0. Letters fold to lower case (ASCII only) and a
// '/' in either name matches a '/' or '\' in the other.
int path_compare(const char* a, const char* b);
// The same over at most `count` characters.
int path_compare_n(const char* a, const char* b, size_t count);
// 1 when `path_compare` gives 0, else 0.
int path_equal(const char* a, const char* b);
// A 32-bit hash that agrees with `path_equal`.
uint32_t path_hash(const char* name);

// The text after the last '/' or '\' (after a leading drive prefix), or the
// whole name when there is none. Points into `name`.
const char* path_basename(const char* name);

// The absolute, normalised form of a path (a plain copy when the host cannot
// give one). New malloc'd text; null only when memory runs out.
char* path_canonical(const char* name);

// The directory parts of a path, each with the separators that follow it,
// so that joining them gives the path back; a leading "X:" and separator is
// one part. A new null-ended vector (malloc'd), its length in `count`; null
// when memory runs out.
char** relprefix_split(const char* path, int* count);
void relprefix_free_parts(char** parts);

// The program file that `name` (without a directory) names on PATH: a new
// malloc'd path, or null when no element of PATH holds such an ordinary file.
char* relprefix_search_path(const char* name);

// Where `target_dir` lies when the configured `program_dir` is taken to be
// the directory the program runs from: the program's directory, "../" for
// each part of `program_dir` not shared with `target_dir`, then the rest of
// `target_dir`. A program name without a directory is the running program
// (found on PATH when the host cannot say). New malloc'd text; null when the
// program runs from its configured place, when the two directories share
// nothing, or when memory runs out: the caller then keeps `target_dir`.
char* relocated_prefix_resolved(const char* program_name, const char* program_dir,
                                const char* target_dir);
