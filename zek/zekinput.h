// Input-file statements: every input of the link, named on the command line,
// by a script or by a library search. The flag bits are those of
// `input_flags` (zek/zekctx.h).
#pragma once

#include <cstdint>

#include "zek/zekctx.h"

struct tav_file;

enum stmt_kind : int {
  STMT_OUT_SECTION = 0,
  STMT_ASSIGN = 1,
  STMT_INPUT_FILE = 2,
  STMT_SET_ADDRESS = 3,
  STMT_WILD = 4,
  STMT_INPUT_SECTION = 5,
  STMT_OBJECT_SYMBOLS = 6,
  STMT_FILL = 7,
  STMT_DATA = 8,
  STMT_RELOC = 9,
  STMT_TARGET = 10,
  STMT_OUTPUT = 11,
  STMT_PADDING = 12,
  STMT_GROUP = 13,
  STMT_INSERT = 14,
  STMT_CONSTRUCTORS = 15,
};

// The header every statement starts with.
struct script_stmt {
  script_stmt* next;
  stmt_kind kind;
};

struct section_flag_test;

struct input_file_stmt {
  script_stmt header;
  const char* file_name;     // the name the file is opened by
  const char* display_name;  // the name shown in messages ("-lfoo" for libraries)
  tav_file* file;
  section_flag_test* section_flag_tests;
  input_file_stmt* next_linked;
  input_file_stmt* next_input;
  const char* target;
  uint16_t flags;
  uint32_t reserved;
};
