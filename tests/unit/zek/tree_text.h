// The printed form of an expression tree, for comparing in tests.
#pragma once

#include <cstdio>
#include <string>

#include "zek/zekexp.h"

inline std::string tree_text(const expr_node* tree) {
  FILE* f = std::tmpfile();
  xpr_print_tree_to(f, tree);
  std::rewind(f);
  std::string s;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}
