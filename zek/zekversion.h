// Version scripts and dynamic lists: symbol patterns in C, C++ or Java,
// version nodes with their dependencies, and the matcher the ELF linker
// calls for every exported symbol. Exact names are found through a hash
// table, shell patterns by a walk in script order.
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
