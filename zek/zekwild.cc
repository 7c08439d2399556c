/*
 * Turns the parsed parts of a wildcard into a wild_stmt and decides how its sections will be
 * walked. lang_add_wildcard_stmt puts the section patterns back into script order, sets the
 * general walker as default and then calls choose_walker. That replaces the default only when the
 * patterns have one of five shapes and no two of them can match the same section.
 */
#include "zek/zekwild.h"

#include <cstring>
#include <string_view>

#include "zek/zeklang.h"

namespace {

// The literal part of a pattern; a plain name's includes its terminating NUL.
std::string_view literal_prefix(const char* name) {
  const char* star = std::strpbrk(name, "?*[");
  // The NUL keeps ".text" apart from ".text.*", since the sixth characters differ. Against
  // ".text*" only five characters are compared, all equal, so those two overlap.
  if (star == nullptr) return {name, std::strlen(name) + 1};
  return {name, static_cast<size_t>(star - name)};
}


void choose_walker(wild_stmt* w) {
  section_spec* sec_specs[5];
  int count = 0, wild_count = 0;
  for (section_spec* s = w->section_specs; s != nullptr; s = s->next) {
    if (s->name == nullptr || count == 4) return;
    if (is_shell_pattern(s->name)) {
      if (!is_simple_prefix(s->name)) return;
      ++wild_count;
    }
    sec_specs[count++] = s;
  }
  // Literal parts equal over the shorter length mean that one section could match both patterns.
  // The general walker calls back once per pattern, the specialised ones once per section, so such
  // a pair stays general.
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      std::string_view a = literal_prefix(sec_specs[i]->name);
      std::string_view b = literal_prefix(sec_specs[j]->name);
      size_t n = a.size() < b.size() ? a.size() : b.size();
      if (a.substr(0, n) == b.substr(0, n)) return;
    }
  }
  wild_walker_kind kind;
  if (count == 1 && wild_count == 0)
    kind = wild_walk_one_name;
  else if (count == 1 && wild_count == 1)
    kind = wild_walk_one_prefix;
  else if (count == 2 && wild_count == 1)
    kind = wild_walk_name_prefix;
  else if (count == 3 && wild_count == 2)
    kind = wild_walk_name_two_prefixes;
  else if (count == 4 && wild_count == 2)
    kind = wild_walk_two_names_two_prefixes;
  else
    return;
  w->walker = kind;
  // Two passes put plain names before prefixes, as walk_names_and_prefixes indexes them.
  int h = 0;
  for (int i = 0; i < count; ++i)
    if (!is_shell_pattern(sec_specs[i]->name)) w->handler_specs[h++] = sec_specs[i];
  for (int i = 0; i < count; ++i)
    if (is_shell_pattern(sec_specs[i]->name)) w->handler_specs[h++] = sec_specs[i];
}

}  // namespace

// Call this only for a name with a wildcard: a plain name's literal part counts its NUL, so the
// index would pass the end.
bool is_simple_prefix(const char* name) {
  std::string_view lit = literal_prefix(name);
  return lit.size() >= 4 && lit.find('\\') == std::string_view::npos &&
         name[lit.size()] == '*' && name[lit.size() + 1] == '\0';
}

wild_stmt* lang_add_wildcard_stmt(const wildcard_spec* file_spec, section_spec* sec_specs, int keep) {
  section_spec* in_order = nullptr;
  while (sec_specs != nullptr) {
    section_spec* next = sec_specs->next;
    sec_specs->next = in_order;
    in_order = sec_specs;
    sec_specs = next;
  }
  const char* pattern = file_spec ? file_spec->name : nullptr;
  if (pattern != nullptr && std::strcmp(pattern, "*") == 0) pattern = nullptr;
  if (pattern != nullptr && !is_shell_pattern(pattern)) has_input_file = true;

  wild_stmt* w = lang_new<wild_stmt>(STMT_WILD, cur_stmt_list);
  w->file_pattern = pattern;
  w->files_sorted = file_spec != nullptr && file_spec->sort_kind == sort_by_name;
  w->section_specs = in_order;
  w->keep = keep;
  stmt_list_reset(&w->children);
  w->exclude_files = file_spec ? file_spec->exclude_files : nullptr;
  w->walker = wild_walk_general;
  w->file_flag_tests = file_spec ? file_spec->section_flag_tests : nullptr;
  choose_walker(w);
  return w;
}
