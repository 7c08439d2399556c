// Small helpers over the host: error texts, ordinary-file removal and the
// processor clock.
#pragma once

#include <cstdint>

// The platform's text for an error number; "undocumented error #N" (in a
// static buffer, overwritten by the next such call) when it has none.
const char* errno_text(int errnum);

// Removes the path only when it names an ordinary file: 1 when it cannot be
// examined or is no ordinary file (nothing removed), else the result of the
// removal (0, or -1 on failure).
int remove_if_regular_file(const char* path);

// Processor time used by the process, in microseconds.
int64_t process_time_usec();
