// Which files and sections a wildcard statement selects: file patterns
// (with "archive:member" forms and EXCLUDE_FILE lists), and the section
// walkers. The specialised walkers give the same sections in the same order
// as the general one, with fewer pattern matches.
#include <cstring>
#include <string>

#include "support/shell_pattern.h"
#include "tav/archive/archive.h"
#include "tav/section/section.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zekwild.h"

namespace {

struct walk_ctx {
  wild_stmt* wild;
  input_file_stmt* file;
  wild_callback callback;
  void* data;
};

void consider(const walk_ctx& c, section_spec* sec_spec, tav_sect* s) {
  if (sec_spec != nullptr && file_excluded(sec_spec->exclude_files, c.file)) return;
  c.callback(c.wild, sec_spec, s, c.wild->file_flag_tests, c.file, c.data);
}

// The pattern's literal characters up to its final '*' begin the name.
bool prefix_match(const char* pattern, const char* name) {
  for (size_t i = 0;; ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] != name[i]) return false;
  }
}

void walk_general(const walk_ctx& c, tav_file* file) {
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (c.wild->section_specs == nullptr) {
      consider(c, nullptr, s);
      continue;
    }
    for (section_spec* sec_spec = c.wild->section_specs; sec_spec != nullptr; sec_spec = sec_spec->next)
      if (sec_spec->name == nullptr || name_match(sec_spec->name, s->sect_name) == 0) consider(c, sec_spec, s);
  }
}

// Stops the lookup at the second section of the name.
bool single_section_probe(tav_file*, tav_sect* s, void* data) {
  auto** found = static_cast<tav_sect**>(data);
  if (found[0] != nullptr) {
    found[1] = s;
    return true;
  }
  found[0] = s;
  return false;
}

// The only section of that name; false when there are several.
bool unique_section(tav_file* file, const char* name, tav_sect** section) {
  tav_sect* found[2] = {nullptr, nullptr};
  tav_find_section_named_matching(file, name, single_section_probe, found);
  *section = found[0];
  return found[1] == nullptr;
}

// Walks with the plain section patterns looked up by name and the prefix ones
// matched as prefixes; `names` plain patterns come first in `handler_specs`.
void walk_names_and_prefixes(const walk_ctx& c, tav_file* file, int names, int prefixes) {
  section_spec* const* sec_specs = c.wild->handler_specs;
  tav_sect* named[2] = {nullptr, nullptr};
  for (int i = 0; i < names; ++i) {
    if (!unique_section(file, sec_specs[i]->name, &named[i])) {
      walk_general(c, file);
      return;
    }
  }
  if (prefixes == 0) {
    if (named[0] != nullptr) consider(c, sec_specs[0], named[0]);
    return;
  }
  // When no section of the file begins like a prefix pattern, a single
  // named section is all there is to select.
  bool prefix_possible = false;
  for (int i = names; i < names + prefixes && !prefix_possible; ++i)
    prefix_possible = tav_file_section_head_may_exist(file, sec_specs[i]->name,
                                                      std::strlen(sec_specs[i]->name) - 1);
  if (!prefix_possible && (names == 1 || named[0] == nullptr || named[1] == nullptr)) {
    int i = named[0] != nullptr || names == 1 ? 0 : 1;
    if (named[i] != nullptr) consider(c, sec_specs[i], named[i]);
    return;
  }
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    int i = 0;
    while (i < names && s != named[i]) ++i;
    if (i == names) {
      while (i < names + prefixes && !prefix_match(sec_specs[i]->name, s->sect_name)) ++i;
      if (i == names + prefixes) continue;
    }
    consider(c, sec_specs[i], s);
  }
}

void walk_sections(const walk_ctx& c, tav_file* file) {
  switch (c.wild->walker) {
    case wild_walk_general: walk_general(c, file); break;
    case wild_walk_one_name: walk_names_and_prefixes(c, file, 1, 0); break;
    case wild_walk_one_prefix: walk_names_and_prefixes(c, file, 0, 1); break;
    case wild_walk_name_prefix: walk_names_and_prefixes(c, file, 1, 1); break;
    case wild_walk_name_two_prefixes: walk_names_and_prefixes(c, file, 1, 2); break;
    case wild_walk_two_names_two_prefixes: walk_names_and_prefixes(c, file, 2, 2); break;
  }
}

void walk_wild_file(walk_ctx c, input_file_stmt* stmt) {
  if (file_excluded(c.wild->exclude_files, stmt)) return;
  for_each_walked_file(
      stmt,
      [](input_file_stmt* walked, tav_file* file, void* data) {
        walk_ctx& c = *static_cast<walk_ctx*>(data);
        c.file = walked;
        walk_sections(c, file);
      },
      &c);
}

const char* archive_name_of(const tav_file* file) {
  return file != nullptr && file->container != nullptr ? file->container->path : nullptr;
}

}  // namespace

int name_match(const char* pattern, const char* name) {
  if (name == nullptr) return 1;
  if (is_shell_pattern(pattern)) return shell_pattern_match(pattern, name, 0);
  return std::strcmp(pattern, name) == 0 ? 0 : 1;
}

bool archive_spec_match(const char* pattern, const char* separator, const char* file_name,
                        const tav_file* file) {
  if (separator[1] != '\0' && name_match(separator + 1, file_name) != 0) return false;
  const char* archive = archive_name_of(file);
  if (separator == pattern) return archive == nullptr;
  if (archive == nullptr) return false;
  std::string archive_pattern(pattern, static_cast<size_t>(separator - pattern));
  return name_match(archive_pattern.c_str(), archive) == 0;
}

bool file_excluded(const name_list* list, const input_file_stmt* stmt) {
  for (const name_list* e = list; e != nullptr; e = e->next) {
    const char* separator = archive_member_separator(e->name);
    if (separator != nullptr) {
      if (archive_spec_match(e->name, separator, stmt->file_name, stmt->file)) return true;
    } else if (name_match(e->name, stmt->file_name) == 0 ||
               name_match(e->name, archive_name_of(stmt->file)) == 0) {
      return true;
    }
  }
  return false;
}

// False when no section of any file can match: the built-in scripts name
// many sections that a link has none of.
bool may_select_any(const wild_stmt* wild) {
  if (wild->section_specs == nullptr) return true;
  for (const section_spec* s = wild->section_specs; s != nullptr; s = s->next) {
    if (s->name == nullptr) return true;
    if (!is_shell_pattern(s->name)) {
      if (tav_section_name_may_exist(s->name)) return true;
    } else if (!is_simple_prefix(s->name) ||
               tav_section_head_may_exist(s->name, std::strlen(s->name) - 1)) {
      return true;
    }
  }
  return false;
}

bool is_plain_file_pattern(const char* pattern) {
  return pattern != nullptr && !is_shell_pattern(pattern) &&
         archive_member_separator(pattern) == nullptr;
}

bool wild_file_pattern_match(const char* pattern, const input_file_stmt* f) {
  if (pattern == nullptr) return true;
  if (const char* separator = archive_member_separator(pattern))
    return archive_spec_match(pattern, separator, f->file_name, f->file);
  return f->file_name != nullptr && shell_pattern_match(pattern, f->file_name, 0) == 0;
}

void for_each_walked_file(input_file_stmt* stmt, walked_file_fn fn, void* data) {
  tav_file* file = stmt->file;
  if (file == nullptr) return;
  if (file->kind != tav_kind_archive) {
    if ((stmt->flags & input_just_syms) == 0) fn(stmt, file, data);
    return;
  }
  for (tav_file* m = tav_next_member(file, nullptr); m != nullptr; m = tav_next_member(file, m)) {
    auto* member = static_cast<input_file_stmt*>(m->client_data);
    if (member != nullptr && (member->flags & input_just_syms) == 0) fn(member, m, data);
  }
}

void walk_wild(wild_stmt* wild, wild_callback callback, void* data) {
  walk_ctx c{wild, nullptr, callback, data};
  const char* pattern = wild->file_pattern;
  // A file named plainly is looked up, and so loaded, even when no section
  // can match.
  if (is_plain_file_pattern(pattern)) {
    if (input_file_stmt* f = lang_find_input_by_name(pattern)) walk_wild_file(c, f);
    return;
  }
  if (!may_select_any(wild)) return;
  for (input_file_stmt* f = linked_file_list; f != nullptr; f = f->next_linked)
    if (wild_file_pattern_match(pattern, f)) walk_wild_file(c, f);
}
