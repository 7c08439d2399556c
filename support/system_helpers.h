// Small helpers over the host: error texts, ordinary-file removal, files
// written beside the one they replace and the processor clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The platform's text for an error number; "undocumented error #N" (in a
// static buffer, overwritten by the next such call) when it has none.
const char* errno_text(int errnum);

// Removes the path only when it names an ordinary file: 1 when it cannot be
// examined or is no ordinary file (nothing removed), else the result of the
// removal (0, or -1 on failure).
int remove_if_regular_file(const char* path);

// A new file for reading and writing beside `path`, named after it and the
// process, for a rename to put in its place; its name goes to `pending`.
// Null with errno set when none could be made. The file is registered as a
// temporary file (support/exit_cleanup.h) until it is forgotten.
FILE* create_file_beside(const char* path, std::string* pending);

// Processor time used by the process, in microseconds.
int64_t process_time_usec();
