// Wildcard statements: a file pattern with section patterns, as written in
// an output-section body; the matching of files and sections, the section
// walkers, sorting, and the mapping of input sections to output sections.
#pragma once

#include <cstdint>
#include <cstring>

#include "zek/zekstmt.h"

// A name with '?', '*' or '[' is matched as a shell pattern.
inline bool is_shell_pattern(const char* name) { return std::strpbrk(name, "?*[") != nullptr; }

// A pattern of at least four literal characters and one final '*'. A
// backslash would escape a character for the shell-pattern matcher, so such
// a pattern is not one.
bool is_simple_prefix(const char* name);

// `sec_specs` arrive newest first, as the grammar builds them.
wild_stmt* lang_add_wildcard_stmt(const wildcard_spec* file_spec, section_spec* sec_specs, int keep);

// "--unique=PATTERN": sections kept out of wildcards, one output section each.
struct unique_pattern_node {
  unique_pattern_node* next;
  const char* pattern;
};
extern unique_pattern_node* unique_patterns;

// The statement whose wildcard named "COMMON", first one met.
extern out_sect_stmt* common_out_stmt;

// Set by the writer once output sections hold link orders instead of their
// input-section lists; attaching then stops keeping the lists.
extern bool map_heads_are_pieces;

// 0 when the name matches: shell patterns for names with '?', '*' or '[',
// plain comparison otherwise.
int name_match(const char* pattern, const char* name);
// `separator` points into `pattern`; `file` is the statement's file or null.
bool archive_spec_match(const char* pattern, const char* separator, const char* file_name,
                        const tav_file* file);
bool file_excluded(const name_list* list, const input_file_stmt* stmt);

// A file pattern without wildcards and archive separator: walk_wild looks
// the file up by name (loading it) instead of matching the linked inputs.
bool is_plain_file_pattern(const char* pattern);
// Whether a linked input passes a file pattern that is not plain: none
// (any file), "archive:member", or a shell pattern.
bool wild_file_pattern_match(const char* pattern, const input_file_stmt* f);
// False when no section of any file can match the section patterns.
bool may_select_any(const wild_stmt* wild);

// The files whose sections a wildcard walks for one linked input: the input
// itself, or each member of an archive that joined the link; inputs marked
// just-symbols are left out.
using walked_file_fn = void (*)(input_file_stmt* walked, tav_file* file, void* data);
void for_each_walked_file(input_file_stmt* stmt, walked_file_fn fn, void* data);

using wild_callback = void (*)(wild_stmt* wild, section_spec* sec_spec, tav_sect* section,
                               section_flags_spec* flag_tests, input_file_stmt* file,
                               void* data);
// Calls `callback` for every section the wildcard selects, files in link
// order and sections in file order; for a section several section patterns
// match, once per pattern in their order.
void walk_wild(wild_stmt* wild, wild_callback callback, void* data);

// Places the sections every wildcard of the tree selects into the output
// section of the enclosing statement; `os` is none at the top level.
void lang_map_inputs(script_stmt* head, const char* target, out_sect_stmt* os);
// KEEP: the selected sections are marked kept.
void lang_mark_kept_sections(script_stmt* head);
// "--sort-section": SORT_BY_NAME and SORT_BY_ALIGNMENT gain the other key.
void lang_apply_sort_section(script_stmt* head);

// Appends `s` to `list` as an input-section statement and merges its flags
// into the output section of `os`, unless it is discarded, fails the flag
// tests or is placed already.
void lang_attach_input_section(stmt_list* list, tav_sect* s, section_flags_spec* flag_tests,
                               out_sect_stmt* os);

// The order of two sections under a sort kind from 1 to 4 or 6.
int compare_section(int kind, const tav_sect* a, uint32_t a_align, const tav_sect* b,
                    uint32_t b_align);
// The number in ".init_array.N", ".fini_array.N", or 65535 - N for
// ".ctors.N" and ".dtors.N"; 0 for other names.
int init_priority(const char* name);
bool is_unique_section(const tav_sect* section, const out_sect_stmt* os);
