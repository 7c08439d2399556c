// Input-file statements: every input of the link, named on the command line,
// by a script, by a wildcard that names a plain file, or by the emulation;
// the two input lists, and what happens as a file joins the link.
#pragma once

#include <cstdint>

#include "zek/zekstmt.h"

enum input_kind : int {
  INPUT_LIB = 0,        // "-l" name
  INPUT_SYMS_ONLY = 1,  // "-R", "--just-symbols"
  INPUT_MARKER = 2,
  INPUT_FAKE = 3,
  INPUT_SEARCH = 4,
  INPUT_FILE = 5,
};

// Every input statement in creation order, through `next_input`.
extern input_file_stmt* input_stmt_list;
extern input_file_stmt** input_stmt_tail;
// The statements whose files joined the link, in link order, through
// `next_linked`.
extern input_file_stmt* linked_file_list;
extern input_file_stmt** linked_file_tail;

// "--exclude-libs" names, newest first.
extern name_list* exclude_libs;
// Files that plugins add are placed after this statement.
extern input_file_stmt* plugin_insert;

// Empties both input lists (start-up of the layout).
void lang_reset_input_lists();

input_file_stmt* lang_make_input_stmt(const char* name, int kind, const char* target,
                                      bool add_to_list);
// The entry for the parser, the options, the MRI commands, the plugins and
// the emulation: a leading '=' or "$SYSROOT" stands for the sysroot.
input_file_stmt* lang_queue_input_file(const char* name, int kind, const char* target);

// The input of that display name, made (and loaded) when there is none;
// null when its loading failed.
input_file_stmt* lang_find_input_by_name(const char* name);

void lang_enter_input_into_link(input_file_stmt* stmt);
// The checks a section gets as its file joins the link.
void lang_input_section_check(tav_file* file, tav_sect* section, input_file_stmt* stmt);
// Whether a section with these flags is dropped instead of placed.
bool lang_discard_decision(uint32_t section_flags);

// "--exclude-libs" with a list separated by ',' or ':'.
void lang_note_excluded_archives(const char* list);
// Whether the list names the archive: "ALL", or its base name with or
// without the ".a".
bool lang_archive_excluded(const char* archive_path);
// The separator of an "archive:member" pattern, or null; a drive letter's
// colon does not count.
const char* archive_member_separator(const char* name);
