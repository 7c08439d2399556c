// Version-script nodes and their symbol patterns: the linker builds them
// from version scripts and dynamic lists, the library reads them and marks
// the patterns that matched.
#pragma once

#include <cstdint>

struct open_hash_table;

// Languages of a pattern; also the bits of `lang_mask`.
enum vers_lang : uint8_t {
  vers_lang_c = 1,
  vers_lang_cplus = 2,
  vers_lang_java = 4,
};

struct vers_pattern {
  vers_pattern* next;
  const char* pattern;
  uint8_t literal : 1;    // an exact name
  uint8_t versioned : 1;  // the name already carries a version
  uint8_t used : 1;       // has matched a symbol (set by the library)
  uint8_t lang : 3;       // a vers_lang
};

struct vers_expr_head {
  vers_pattern* list;
  open_hash_table* exact_table;  // the literal patterns, or none
  vers_pattern* remaining;       // the first shell pattern of `list`
  uint32_t lang_mask;            // the languages present
};

struct version_tree_node;

struct version_dep {
  version_dep* next;
  version_tree_node* version;  // none when the tag was unknown
};

// Finds the pattern of `head` that matches `name`, continuing after
// `previous` (none: from the start); none when no further pattern matches.
using lang_version_matcher_fn = vers_pattern* (*)(vers_expr_head* head, vers_pattern* previous,
                                                  const char* name);

struct version_tree_node {
  version_tree_node* next;
  const char* name;  // "" for the anonymous version
  uint32_t vernum;   // 0 for the anonymous version
  vers_expr_head globals;
  vers_expr_head locals;
  version_dep* deps;
  int name_indx;  // the ELF linker's; -1 at creation
  int used;       // the ELF linker's
  lang_version_matcher_fn matcher;
};
