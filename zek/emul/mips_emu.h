// The elf32elmip emulation's own state and the pieces its hooks are made
// of: the built-in scripts, the options, the orphan placer and the sections
// it makes. One link per process: the state lives until exit.
#pragma once

#include <cstdint>
#include <cstdio>

struct input_file_stmt;
struct long_option_desc;
struct out_sect_stmt;
struct tav_file;
struct tav_sect;

// The settings of the emulation's options and the inputs it made.
struct mips_emu_state {
  char* buildid_style = nullptr;  // none: no build-id note
  char* audit_list = nullptr;     // "--audit" names joined by the path separator
  char* depaudit_list = nullptr;  // "--depaudit" / "-P" names, then the inputs' audit lists
  int insn32 = 0;
  int ignore_branch_isa = 0;
  input_file_stmt* stub_file_stmt = nullptr;  // "linker stubs", made on first use
  tav_file* stub_file = nullptr;
};

extern mips_emu_state mips_emu;

// ---------------------------------------------------------------------------
// Built-in scripts.

inline constexpr int mips_emu_script_count = 22;

// The rule (1 to 22) that the output kind and the "-z" settings choose.
int mips_emu_script_rule();
// The text of a rule; none outside 1 to 22. Made once, never freed.
const char* mips_emu_script_text(int rule);
// `default_script_text`: the chosen text, never a file name.
const char* mips_emu_default_script(bool* is_file);

// ---------------------------------------------------------------------------
// Options.

void mips_emu_register_options(int short_length, char** short_options, int main_count,
                               long_option_desc** main_options, int second_count,
                               long_option_desc** second_options);
bool mips_emu_take_option(int code);
void mips_emu_print_options(FILE* stream);
// Appends `text` to a list joined by the path separator unless an element
// equals it; the list is reallocated.
void mips_emu_colon_list_append(char** list, const char* text);

// ---------------------------------------------------------------------------
// Orphan sections.

// `orphan_placer`: the statement that took the section or was made for it.
out_sect_stmt* mips_emu_place_orphan(tav_sect* section, const char* name, int constraint);
// The placement rows as a new link starts.
void mips_emu_reset_orphan_rows();

// ---------------------------------------------------------------------------
// Sections the emulation makes or changes.

// The build-id note, in the first ELF object input with sections that is
// no shared library; a style without a size, or no such input, drops it.
void mips_emu_make_buildid_note();
// Writes the note once the output's contents are written; false when the
// identifier cannot be computed or written.
bool mips_emu_write_buildid(tav_file* output);
// The stack note of a relocatable output, when exactly one of "-z
// execstack" and "-z noexecstack" is in force.
void mips_emu_make_stack_note();
// The ".kiv.warning" sections of the inputs: their texts become warnings
// and the sections are emptied.
void mips_emu_take_warning_sections();
// Which unwind tables the inputs carry, and the .eh_frame_hdr section in the
// first input that can hold it; mixed forms end the link.
void mips_emu_choose_eh_frame_hdr();
// The compact unwind entries of every input, when they are the form used.
void mips_emu_parse_compact_eh_frames();
// The stub-section maker of the back end: a section of the "linker stubs"
// input placed just before `input` (the first input section when none) in
// the output section's statement; none for a discarded output section.
tav_sect* mips_emu_make_stub_section(const char* name, tav_sect* input, tav_sect* output_section);

// ---------------------------------------------------------------------------
// Symbols.

// Tells the ELF linker every symbol that a script assignment defines.
void mips_emu_note_script_assignments();
// An undefined __ehdr_start becomes a hidden local defined at 0 while the
// dynamic sections are sized, and is given back its state afterwards.
void mips_emu_hold_ehdr_start();
void mips_emu_release_ehdr_start();
