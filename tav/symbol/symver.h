// Choosing the version-script node of a symbol. The nodes are the
// linker's; the library only reads them and marks the patterns that matched.
#pragma once

#include "tav/symbol/version_tree.h"

// The node whose patterns give `name` its version, globals before locals,
// an exact match before a wildcard one; `*hide` says whether the name
// becomes local. NULL, with `*hide` untouched, when nothing matches.
version_tree_node* tav_match_symbol_version(version_tree_node* nodes, const char* name, bool* hide);
bool tav_symbol_hidden_by_version(version_tree_node* nodes, const char* name);
