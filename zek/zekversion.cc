/*
 * Builds the pattern lists of version scripts and dynamic lists, and matches symbol names against
 * them. Patterns are gathered newest first, wrapped in a node with a global and a local side, and
 * registered in link_ctx.version_tree. Registration finalizes both sides, which splits literals
 * from shell patterns and indexes the literals by text. The matcher reads that index and the shell
 * chain, so a head must be finalized before it is searched. Dynamic-list patterns go to
 * link_ctx.dynamic_list instead and are not finalized here.
 */
#include "zek/zekversion.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"
#include "support/char_class.h"
#include "support/open_hash.h"
#include "support/shell_pattern.h"
#include "tav/symbol/syms.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"

// The last number given to a named version; registering a node increments it first, and the
// anonymous version takes 0 without using a number.
uint32_t version_index;

namespace {

// Demangler options for the C++ and Java forms of a name.
constexpr int demangle_cplus_options = demangle_opt_params | demangle_opt_qualifiers;
constexpr int demangle_java_options = demangle_opt_java;

// Hash and equality look at the text alone, so patterns of one text in different languages share a
// slot and are told apart by walking the chain.
uint32_t pattern_hash(const void* entry) {
  return ohash_string_hash(static_cast<const vers_pattern*>(entry)->pattern);
}

int pattern_eq(const void* entry, const void* key) {
  return std::strcmp(static_cast<const vers_pattern*>(entry)->pattern,
                     static_cast<const vers_pattern*>(key)->pattern) == 0;
}

// The first literal of the text; the others of that text follow it.
vers_pattern* find_exact(open_hash_table* table, const char* text) {
  vers_pattern probe{};
  probe.pattern = text;
  return static_cast<vers_pattern*>(ohash_find(table, &probe));
}

// Ends the walk over a run of equal literals. The literal test matters because shell patterns
// follow the last literal in the chain, and a shell pattern foo* may have the same text as a
// quoted literal.
bool same_literal_text(const vers_pattern* p, const char* text) {
  return p != nullptr && p->literal && std::strcmp(p->pattern, text) == 0;
}

bool equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (char_class::to_lower(static_cast<unsigned char>(*a)) !=
        char_class::to_lower(static_cast<unsigned char>(*b)))
      return false;
  // At least one string has ended here, so this is true only when both have.
  return *a == *b;
}

uint8_t language_of(const char* lang) {
  if (lang == nullptr || equal_nocase(lang, "C")) return vers_lang_c;
  if (equal_nocase(lang, "C++")) return vers_lang_cplus;
  if (equal_nocase(lang, "Java")) return vers_lang_java;
  report_error(zek_tr("%X%P: unknown language `%s' in version information\n"), lang);
  return vers_lang_c;
}

bool has_unescaped_wildcard(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // A backslash hides the next character, so foo\* has no wildcard. A backslash at the very end
    // is taken as itself, which keeps the loop from stepping over the terminator.
    if (*p == '\\' && p[1] != '\0')
      ++p;
    else if (*p == '?' || *p == '*' || *p == '[')
      return true;
  }
  return false;
}

// The text with each backslash replaced by the character it escapes.
const char* without_escapes(const char* text) {
  if (std::strchr(text, '\\') == nullptr) return text;
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') ++p;
    out += *p;
  }
  return layout_strdup(out);
}

// Reports `p` when `other` holds a pattern of the same text and language.
void report_duplicate(const vers_pattern* p, const vers_expr_head& other) {
  const vers_pattern* q;
  // Literals are looked up in the other head's table and shell patterns in its chain, so a literal
  // is never compared with a shell pattern. The other head must already be finalized.
  if (p->literal) {
    if (other.exact_table == nullptr) return;
    q = find_exact(other.exact_table, p->pattern);
  } else {
    q = other.remaining;
  }
  for (; q != nullptr; q = q->next) {
    if (p->literal && !same_literal_text(q, p->pattern)) break;
    if (std::strcmp(q->pattern, p->pattern) == 0 && q->lang == p->lang)
      report_error(zek_tr("%X%P: duplicate expression `%s' in version information\n"), p->pattern);
  }
}

void anonymous_tag_error() {
  report_error(zek_tr("%X%P: anonymous version tag cannot be combined with other version tags\n"));
}

// The name a pattern of language `lang` is compared with.
struct match_names {
  const char* c;
  const char* cplus;
  const char* java;
  char* c_copy;
  char* cplus_copy;
  char* java_copy;

  // Each form starts as the raw name and stays so when demangling gives nothing. The C++ and Java
  // forms are made only when the mask holds a pattern of that language.
  match_names(const char* name, uint32_t lang_mask) : c(name), cplus(name), java(name) {
    // With demangling switched off the wrapper only drops the output
    // format's leading symbol character.
    int kept_style = current_demangle_style;
    select_demangle_style(demangle_style_none);
    c_copy = tav_demangle_symbol_name(link_ctx.output_file, name, 0);
    // The style is global state, so it must be restored before the two calls below, which need
    // real demangling.
    select_demangle_style(kept_style);
    cplus_copy = (lang_mask & vers_lang_cplus)
                     ? tav_demangle_symbol_name(link_ctx.output_file, name, demangle_cplus_options)
                     : nullptr;
    java_copy = (lang_mask & vers_lang_java)
                    ? tav_demangle_symbol_name(link_ctx.output_file, name, demangle_java_options)
                    : nullptr;
    if (c_copy != nullptr) c = c_copy;
    if (cplus_copy != nullptr) cplus = cplus_copy;
    if (java_copy != nullptr) java = java_copy;
  }
  // The copies are owned here, and the pointers handed out by in() may point into them, so they
  // last only as long as this object.
  ~match_names() {
    std::free(c_copy);
    std::free(cplus_copy);
    std::free(java_copy);
  }
  match_names(const match_names&) = delete;
  match_names& operator=(const match_names&) = delete;

  const char* in(unsigned lang) const {
    return lang == vers_lang_java ? java : lang == vers_lang_cplus ? cplus : c;
  }
};

}  // namespace

vers_pattern* vers_add_pattern(vers_pattern* list, const char* text, const char* lang,
                               bool literal) {
  auto* p = layout_new<vers_pattern>();
  *p = vers_pattern{};
  p->next = list;
  p->lang = language_of(lang) & 7;
  // A quoted pattern is taken as written: its wildcards and backslashes are ordinary characters.
  if (literal) {
    p->pattern = text;
    p->literal = text != nullptr;
  } else if (has_unescaped_wildcard(text)) {
    p->pattern = text;
  } else {
    // Literals are compared with strcmp, so the escapes must go: foo\*bar is stored as foo*bar.
    // Shell patterns keep theirs.
    p->pattern = without_escapes(text);
    p->literal = 1;
  }
  // Callers must go on with the returned pointer, since the emulation's filter has the last word
  // on the list.
  return emu_version_pattern_filter(p);
}

version_tree_node* vers_make_node(vers_pattern* globals, vers_pattern* locals) {
  auto* node = layout_new<version_tree_node>();
  *node = version_tree_node{};
  node->globals.list = globals;
  node->locals.list = locals;
  node->name_indx = -1;
  node->matcher = lang_version_matcher;
  return node;
}

version_dep* vers_add_dependency(version_dep* list, const char* tag) {
  auto* dep = layout_new<version_dep>();
  *dep = version_dep{list, nullptr};
  // Only registered nodes are searched, so a version must be registered before another can depend
  // on it. An unknown tag leaves the version null.
  for (version_tree_node* t = link_ctx.version_tree; t != nullptr; t = t->next) {
    if (std::strcmp(t->name, tag) == 0) {
      dep->version = t;
      return dep;
    }
  }
  report_error(zek_tr("%X%P: unable to find version dependency `%s'\n"), tag);
  return dep;
}

void vers_register_node(const char* tag, version_tree_node* node, version_dep* deps) {
  if (tag == nullptr) {
    if (link_ctx.version_tree != nullptr) {
      anonymous_tag_error();
      return;
    }
    tag = "";
  } else if (link_ctx.version_tree != nullptr) {
    // An anonymous version is only ever alone in the tree, so looking at the first node is enough.
    if (tag[0] == '\0' || link_ctx.version_tree->name[0] == '\0') {
      anonymous_tag_error();
      return;
    }
    for (const version_tree_node* t = link_ctx.version_tree; t != nullptr; t = t->next)
      if (std::strcmp(t->name, tag) == 0)
        report_error(zek_tr("%X%P: duplicate version tag `%s'\n"), tag);
  }

  // Done before the comparisons, so that a literal repeated within this node has been dropped and
  // is not reported twice.
  vers_finalize_head(&node->globals);
  vers_finalize_head(&node->locals);
  // Pattern by pattern, each against every older node.
  for (const vers_pattern* p = node->globals.list; p != nullptr; p = p->next)
    for (const version_tree_node* t = link_ctx.version_tree; t != nullptr; t = t->next)
      report_duplicate(p, t->locals);
  // Globals are compared with older locals and locals with older globals; a pattern repeated on
  // the same side passes without a report.
  for (const vers_pattern* p = node->locals.list; p != nullptr; p = p->next)
    for (const version_tree_node* t = link_ctx.version_tree; t != nullptr; t = t->next)
      report_duplicate(p, t->globals);

  node->deps = deps;
  node->name = tag;
  node->vernum = tag[0] != '\0' ? ++version_index : 0;
  version_tree_node** tail = &link_ctx.version_tree;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

void vers_finalize_head(vers_expr_head* head) {
  size_t literals = 0;
  for (const vers_pattern* p = head->list; p != nullptr; p = p->next) {
    head->lang_mask |= p->lang;
    if (p->literal) ++literals;
  }
  if (literals == 0) {
    head->remaining = head->list;
    return;
  }
  // Twice as many slots as entries: the table never grows.
  head->exact_table = ohash_create_checked(2 * literals, pattern_hash, pattern_eq, nullptr);
  vers_pattern* literal_chain = nullptr;
  vers_pattern** literal_tail = &literal_chain;
  vers_pattern* shell_chain = nullptr;
  vers_pattern** shell_tail = &shell_chain;
  vers_pattern* next;
  for (vers_pattern* p = head->list; p != nullptr; p = next) {
    next = p->next;
    p->next = nullptr;
    if (!p->literal) {
      *shell_tail = p;
      shell_tail = &p->next;
      continue;
    }
    // Literals foo (C), bar (C) and foo (C++) end up chained as foo (C), foo (C++), bar, with the
    // slot pointing at the first foo.
    void** slot = ohash_find_slot(head->exact_table, p, ohash_op::insert);
    if (*slot == nullptr) {
      *slot = p;
      *literal_tail = p;
      literal_tail = &p->next;
      continue;
    }
    // Patterns of one text stay together; a second one of the same
    // language adds nothing.
    vers_pattern* last = nullptr;
    bool duplicate = false;
    for (vers_pattern* q = static_cast<vers_pattern*>(*slot); same_literal_text(q, p->pattern);
         q = q->next) {
      duplicate = duplicate || q->lang == p->lang;
      last = q;
    }
    if (duplicate) continue;
    p->next = last->next;
    last->next = p;
    // If the run ended the chain, the tail still points at last->next; left there, the next append
    // would overwrite the link to p.
    if (literal_tail == &last->next) literal_tail = &p->next;
  }
  *literal_tail = shell_chain;
  head->list = literal_chain;
  head->remaining = shell_chain;
}

// Passing the previous result with the same name continues the search, so repeated calls yield the
// matches one by one: literals by language, then shell patterns in list order.
vers_pattern* lang_version_matcher(vers_expr_head* head, vers_pattern* previous,
                                   const char* name) {
  match_names names(name, head->lang_mask);
  if (head->exact_table != nullptr && (previous == nullptr || previous->literal)) {
    // A text has at most one literal per language, so the search resumes at the next language bit.
    // After a Java match the loop does not run and the shell patterns follow.
    unsigned first = previous == nullptr ? vers_lang_c : previous->lang << 1u;
    for (unsigned lang = first; lang <= vers_lang_java; lang <<= 1u) {
      if (!(head->lang_mask & lang)) continue;
      const char* text = names.in(lang);
      for (vers_pattern* p = find_exact(head->exact_table, text); same_literal_text(p, text);
           p = p->next)
        if (p->lang == lang) return p;
    }
  }
  vers_pattern* from =
      previous != nullptr && !previous->literal ? previous->next : head->remaining;
  for (vers_pattern* p = from; p != nullptr; p = p->next) {
    if (std::strcmp(p->pattern, "*") == 0 ||
        shell_pattern_match(p->pattern, names.in(p->lang), 0) == 0)
      return p;
  }
  return nullptr;
}

void vers_append_dynamic_list(vers_pattern* patterns) {
  if (patterns == nullptr) return;
  version_tree_node* list = link_ctx.dynamic_list;
  if (list == nullptr) {
    link_ctx.dynamic_list = vers_make_node(patterns, nullptr);
    return;
  }
  vers_pattern* last = patterns;
  while (last->next != nullptr) last = last->next;
  // New patterns go in front of the existing ones, which is why the last new one is found first.
  last->next = list->globals.list;
  list->globals.list = patterns;
}

// The patterns apply to demangled names, so "operator new*" also covers the array form operator
// new[].
void dynamic_list_cpp_new() {
  vers_pattern* p = vers_add_pattern(nullptr, "operator new*", "C++", false);
  vers_append_dynamic_list(vers_add_pattern(p, "operator delete*", "C++", false));
}

// Two patterns are needed because "typeinfo for*" does not match a name that starts with "typeinfo
// name for".
void dynamic_list_cpp_typeinfo() {
  vers_pattern* p = vers_add_pattern(nullptr, "typeinfo name for*", "C++", false);
  vers_append_dynamic_list(vers_add_pattern(p, "typeinfo for*", "C++", false));
}
