// Checks and copies around the output file that `main` makes: the output
// must not overwrite an input, and "--force-exe-suffix" copies a finished
// output to a name ending in ".exe".
#pragma once

// Ends the run when the output path names the same file as an input named
// by path on the command line or in a script; nothing is opened yet.
void refuse_output_named_as_input();
// The same for every opened input, searched libraries among them; run once
// the inputs are open, before the output replaces an existing file.
void refuse_output_among_inputs();

// Whether "--force-exe-suffix" asks for a copy of this finished output.
bool exe_copy_wanted(const char* output_name);
// Copies the output to its name with ".exe" appended; false when writing
// the copy failed (the incomplete copy is removed, the output stays).
bool copy_to_exe_name(const char* output_name);
