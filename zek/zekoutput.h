// Checks and copies around the files that `main` writes: neither the output,
// the map file nor the import library may replace a file the run reads or
// be another of them, and "--force-exe-suffix" copies a finished output to a
// name ending in ".exe".
#pragma once

// Ends the run when the output or import-library path names the same file as
// an input named by path on the command line or in a script, or as a file
// read so far (scripts, response files); the file is left as it was.
void refuse_output_named_as_input();
// Ends the run, writing nothing, when two of the output, the map file and
// the import library name one file.
void refuse_one_file_for_two_outputs();
// The import-library check against every file read so far, searched
// libraries among them: run before the import library is made.
void refuse_import_library_among_read();
// The same for the output and the map file against every file read so
// far, searched libraries among them: run before the output is opened and
// again once the inputs are open, before either replaces an existing file.
void refuse_written_among_read();

// "-Map FILE": "-" is standard output; another name that is an input ends
// the run; an existing ordinary file is written beside and replaced by
// `finish_map_file`, when the run ends, unless the run read it.
void open_map_file();
void finish_map_file();

// Whether "--force-exe-suffix" asks for a copy of this finished output.
bool exe_copy_wanted(const char* output_name);
// Copies the output to its name with ".exe" appended; false when writing
// the copy failed (the incomplete copy is removed, the output stays).
bool copy_to_exe_name(const char* output_name);
