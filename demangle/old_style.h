// The old-style C++ demangler (the manglings before the Itanium ABI, in the
// kiv, lucid, arm, hp and edg variants).
#pragma once

#include "demangle/demangle_text.h"

// The work state of one request; all fields zero at its start.
struct old_demangle_state {
  int options;
  char** types;  // remembered types, as mangled text
  char** k_names;
  char** b_types;
  int k_name_count;
  int b_type_count;
  int k_name_capacity;
  int b_type_capacity;
  int type_count;
  int type_capacity;
  int constructors;  // odd: a constructor name is pending; 2: a global constructor
  int destructors;
  bool static_member;
  int template_start;
  int member_qualifiers;  // 1 const, 2 volatile, 4 __restrict
  bool import_stub;
  char** template_args;
  int template_arg_count;
  int nesting;  // nested argument lists; their types are not remembered
  demangle_text previous_arg;
  int repeats;
  int* expanding;  // remembered-type numbers being expanded
  int expanding_capacity;
  int expanding_depth;
};

char* old_style_demangle(old_demangle_state* work, const char* name);
void old_demangle_state_free(old_demangle_state* work);

// "operator" and the operator's text for an internal operator name.
bool operator_text_of(const char* name, demangle_text* out, int options);

// The marker characters that separate the parts of special names.
extern char demangle_markers[3];
