// The search for the shared libraries that the link's shared libraries
// need (their DT_NEEDED entries), where a dynamic loader on the target
// would look: the "-rpath-link" directories, then the library search
// directories; and the `open_shared_lib` hook of the "-l" search.
#pragma once

#include <string>
#include <vector>

#include "support/host/host.h"

struct input_file_stmt;
struct lib_dir_node;
struct needed_entry;
struct tav_file;

// Runs once every input is open, unless the output is relocatable; each
// library it adds brings its own needed entries, which it reaches in turn.
void mips_emu_search_needed();

// `open_shared_lib`: "lib<name><suffix>.so" (or the "-l:" name) in `dir`.
bool mips_emu_open_shared_lib(const char* arch_suffix, lib_dir_node* dir, input_file_stmt* stmt);

// The pieces of a "-rpath-link" list; a drive letter keeps its directory.
std::vector<std::string> mips_emu_split_search_path(const char* list, char separator);
// A search path with $ORIGIN (the directory of `by`, else of the output)
// and $LIB replaced; other tokens stay, with a message under "--verbose".
std::string mips_emu_expand_path_tokens(const char* path, const tav_file* by);
// Two file identities name one file: device and inode agree in full, and
// the inode is known.
bool mips_emu_same_file_identity(const host_file_status& a, const host_file_status& b);
// Whether a candidate library whose own DT_NEEDED names are `own` would
// bring in a second version of a shared library already in the link.
bool mips_emu_needs_conflict(const needed_entry* own);
// Whether a library that needs `wanted` conflicts with one already in the
// link under `present`: both name one library ("libx.so.") in different
// versions.
bool mips_emu_versions_conflict(const char* present, const char* wanted);
