// Messages of the script front end. Every diagnostic of the scanner, the
// grammar and the script builders goes through these two functions, which
// take the linker's message formats (%F %X %P %pS %pB %s %d %u %c %v %V).
#pragma once

#include <cstdio>

// Standard error; counts as a warning.
void script_report_error(const char* format, ...);
// A nested piece of text on a given stream; not a warning.
void script_report_to_stream(FILE* stream, const char* format, ...);
// "internal error: aborting at ..." and the end of the run.
[[noreturn]] void script_report_abort(const char* source, int line, const char* function);
// "internal error <source> <line>" and the end of the run.
[[noreturn]] void script_report_internal_error(const char* source, int line);
