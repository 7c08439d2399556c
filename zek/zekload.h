// Opening and loading the inputs: objects enter their symbols, archives are
// searched (again after each pass over a group that left new undefined
// symbols), and a file that no format recognises is read as a script.
#pragma once

#include "zek/zekstmt.h"

enum open_inputs_mode : int {
  open_normal = 0,
  open_forced = 1,  // inside a group: archives are searched again
  open_rescan = 2,  // after the plugins replaced their inputs
};

// Opens and loads every input of the top-level statements from `first` on
// (`current_target_name` is the target in force, changed by TARGET);
// a missing input ends the link once all were tried.
void lang_open_all_inputs(script_stmt* first, int mode);

// Loads one input. A file read as a script adds its statements to `place`;
// without a place such a file is not recognised.
bool load_symbols(input_file_stmt* stmt, stmt_list* place);
