// State of the layout driver that options and scripts set before the
// layout runs: the entry symbol, the undefined-symbol names and the output
// target.
#pragma once

struct undef_name_node {
  undef_name_node* next;
  const char* name;
};

// Names from "-u" and EXTERN, newest first after the head; the head's own
// name is the entry symbol ("-e" or ENTRY), none when not given.
extern undef_name_node undef_name_list;
extern bool entry_from_cmdline;
extern bool undef_from_cmdline;
extern const char* const default_entry_name;

// The input target in force while statements are walked; TARGET changes it.
extern const char* current_target_name;

// Set by OUTPUT_FORMAT, "--oformat" or the driver's own choice.
extern const char* output_target_name;

void lang_add_undef(const char* name, bool from_cmdline);
