// Input-file statements: every input of the link, named on the command line,
// by a script, by a wildcard that names a plain file, or by the emulation.
#pragma once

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

input_file_stmt* lang_make_input_stmt(const char* name, int kind, const char* target,
                                      bool add_to_list);
// The entry for the parser, the options, the MRI commands, the plugins and
// the emulation: a leading '=' or "$SYSROOT" stands for the sysroot.
input_file_stmt* lang_queue_input_file(const char* name, int kind, const char* target);
