// The script scanner: turns linker scripts, MRI scripts, version scripts,
// dynamic lists and "--defsym" texts into tokens for the grammar. The
// language is context dependent, so the grammar selects one of ten scan
// modes; sources nest through INCLUDE.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zek/zektoken.h"

enum scan_mode : int {
  SCAN_INITIAL,
  SCAN_WILDCARDS,
  SCAN_INPUT_LIST,
  SCAN_EXPRESSION,
  SCAN_COMMANDS,
  SCAN_DEFSYM,
  SCAN_MRI,
  SCAN_VERSION_OPEN,
  SCAN_VERSION_FILE,
  SCAN_VERSION_NODE,
};

// The value of the token `yylex` returned last.
struct token_value_rec {
  uint64_t integer;     // INT
  const char* digits;   // INT written "0x..." without K/M: the digits after the prefix
  char* name;           // NAME, LNAME, VERS_TAG, VERS_IDENTIFIER: a copy in the layout pool
  int token;            // operators and keywords: their own code
};

// What the next parse reads; `yylex` returns the matching start token first.
enum parser_input : int {
  PARSE_NONE = 0,
  PARSE_SCRIPT = 1,
  PARSE_MRI_SCRIPT = 2,
  PARSE_VERSION_SCRIPT = 3,
  PARSE_DYNAMIC_LIST = 4,
  PARSE_DEFSYM = 5,
};

extern token_value_rec token_value;
extern int script_line;
extern int parser_input_kind;
// Set while an input that is no object file is read as a script: an invalid
// character then means the file is not recognised at all.
extern bool script_probe_active;

int yylex();

// Make an opened file the current source. A nested file is closed when it
// ends; the outermost one is left to the caller.
void lex_push_file(FILE* file, const char* name, bool sysrooted);
void lex_push_string(const char* text, const char* name, int first_line);

void lex_push_mode(scan_mode mode);
void lex_pop_mode();
scan_mode lex_current_mode();

// Name of the current source, for "%pS" and expression nodes; between
// sources, the one that ended last.
const char* lex_source_name();

// Nesting depth of the sources (the outermost counts as one).
int lex_include_depth();

// Drops every source and scan mode, as at start-up (included files are
// closed): a scan that a fatal message cut short leaves them behind, and a
// test or fuzz run that goes on needs a scanner without them.
void lex_reset();
