// Version-script nodes as the library reads them: each node holds a list of
// global and a list of local patterns and the function that matches a name
// against one of its lists. The linker builds them from version scripts.
#pragma once

#include <cstdint>

struct open_hash_table;

// `vers_flags` bits; the language sits in bits 3-5.
inline constexpr uint8_t vers_literal = 0x1;    // an exact name
inline constexpr uint8_t vers_versioned = 0x2;  // the name already carries a version
inline constexpr uint8_t vers_used = 0x4;       // has matched a symbol
inline constexpr unsigned vers_lang_shift = 3;
inline constexpr uint8_t vers_lang_c = 1;
inline constexpr uint8_t vers_lang_cplus = 2;
inline constexpr uint8_t vers_lang_java = 4;

struct vers_pattern {
  vers_pattern* next;
  const char* pattern;
  uint8_t vers_flags;
};

inline uint8_t vers_lang(const vers_pattern* p) { return (p->vers_flags >> vers_lang_shift) & 7; }

struct vers_expr_head {
  vers_pattern* list;
  open_hash_table* exact_table;  // the literal patterns, or NULL
  vers_pattern* remaining;       // the first shell pattern of `list`
  uint32_t lang_mask;            // bit 0 C, bit 1 C++, bit 2 Java
};

// The next pattern of `head` after `previous` (from the first when NULL)
// that matches `name`, or NULL.
using vers_matcher_fn = vers_pattern* (*)(vers_expr_head* head, vers_pattern* previous,
                                          const char* name);

struct version_tree_node;

struct version_dep {
  version_dep* next;
  version_tree_node* version;
};

struct version_tree_node {
  version_tree_node* next;
  const char* name;  // "" for the anonymous version
  uint32_t vernum;
  vers_expr_head globals;
  vers_expr_head locals;
  version_dep* deps;
  int name_indx;
  uint32_t used;
  vers_matcher_fn matcher;
};

// The node whose patterns give `name` its version, globals before locals,
// an exact match before a wildcard one; `*hide` says whether the name
// becomes local. NULL, with `*hide` untouched, when nothing matches.
version_tree_node* tav_match_symbol_version(version_tree_node* nodes, const char* name, bool* hide);
bool tav_symbol_hidden_by_version(version_tree_node* nodes, const char* name);
