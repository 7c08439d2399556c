// Choosing a symbol's version node.
#include "tav/symbol/symver.h"

#include <cstring>

namespace {

// A literal pattern spelled "*" names a symbol called "*", so only the shell form counts as the
// catch-all.
bool is_star(const vers_pattern* p) { return !p->literal && std::strcmp(p->pattern, "*") == 0; }

// The last node recorded for each role wins.
struct version_choice {
  version_tree_node* global = nullptr;
  version_tree_node* global_star = nullptr;
  version_tree_node* local = nullptr;
  version_tree_node* local_star = nullptr;
  version_tree_node* versioned = nullptr;
};

// Records the global matches of `node`; true when one of them was literal.
bool scan_globals(version_tree_node* node, const char* name, version_choice& choice) {
  vers_expr_head* head = &node->globals;
  for (vers_pattern* p = node->matcher(head, nullptr, name); p != nullptr;
       p = node->matcher(head, p, name)) {
    // Marked for global matches only; scan_locals leaves `used` alone.
    p->used = 1;
    (is_star(p) ? choice.global_star : choice.global) = node;
    if (p->versioned) choice.versioned = node;
    if (p->literal) return true;
  }
  return false;
}

// Records the local matches of `node`; true when one of them was literal.
bool scan_locals(version_tree_node* node, const char* name, version_choice& choice) {
  vers_expr_head* head = &node->locals;
  for (vers_pattern* p = node->matcher(head, nullptr, name); p != nullptr;
       p = node->matcher(head, p, name)) {
    // Nothing is recorded for a literal local, because the caller returns `node` itself.
    if (p->literal) return true;
    (is_star(p) ? choice.local_star : choice.local) = node;
  }
  return false;
}

}  // namespace

version_tree_node* tav_match_symbol_version(version_tree_node* nodes, const char* name,
                                            bool* hide) {
  version_choice choice;
  for (version_tree_node* node = nodes; node != nullptr; node = node->next) {
    // Ends the search before the node's locals are tried. choice.global is now this node, so the
    // first test below returns it.
    if (scan_globals(node, name, choice)) break;
    // An exact local name beats wildcard globals recorded from earlier nodes, hence the direct
    // return.
    if (scan_locals(node, name, choice)) {
      *hide = true;
      return node;
    }
  }
  // Wildcards rank by role here: specific global, specific local, "*" global, "*" local. If node A
  // matched with a versioned pattern and later node B with a plain one, B is returned and the name
  // stays visible.
  if (choice.global != nullptr) {
    *hide = choice.versioned == choice.global;
    return choice.global;
  }
  if (choice.local != nullptr) {
    *hide = true;
    return choice.local;
  }
  if (choice.global_star != nullptr) {
    *hide = choice.versioned == choice.global_star;
    return choice.global_star;
  }
  if (choice.local_star != nullptr) {
    *hide = true;
    return choice.local_star;
  }
  return nullptr;
}

bool tav_symbol_hidden_by_version(version_tree_node* nodes, const char* name) {
  // Must start false, since a name without a match leaves it untouched.
  bool hide = false;
  tav_match_symbol_version(nodes, name, &hide);
  return hide;
}
