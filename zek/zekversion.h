// Version scripts and dynamic lists: symbol patterns in C, C++ or Java,
// version nodes with their dependencies, and the matcher the ELF linker
// calls for every exported symbol. Exact names are found through a hash
// table, shell patterns by a walk in script order.
#pragma once

#include <cstdint>

#include "tav/symbol/version_tree.h"

// The number given to the last named version.
extern uint32_t version_index;

// A new pattern in front of `list`. `lang` is none or "C", "C++", "Java";
// a quoted name is `literal`; otherwise a text without unescaped wildcards
// becomes a literal with its backslash escapes removed.
vers_pattern* vers_add_pattern(vers_pattern* list, const char* text, const char* lang,
                               bool literal);
version_tree_node* vers_make_node(vers_pattern* globals, vers_pattern* locals);
// A dependency on the already registered version `tag`, in front of `list`.
version_dep* vers_add_dependency(version_dep* list, const char* tag);
// Appends the node to `link_ctx.version_tree`; `tag` none is the anonymous
// version, which must stand alone.
void vers_register_node(const char* tag, version_tree_node* node, version_dep* deps);
// Builds the exact table and orders the list literals first.
void vers_finalize_head(vers_expr_head* head);
vers_pattern* lang_version_matcher(vers_expr_head* head, vers_pattern* previous,
                                   const char* name);

// The patterns of a dynamic list go in front of `link_ctx.dynamic_list`,
// whose `globals` hold them.
void vers_append_dynamic_list(vers_pattern* patterns);
void dynamic_list_cpp_new();
void dynamic_list_cpp_typeinfo();
