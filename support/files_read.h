// The files this run has read (inputs, scripts, response files and the
// like), known by device and inode, so that no file the run writes can
// replace one of them, whatever name it is written under.
#pragma once

#include <cstdio>

#include "support/host/host.h"

// Records the ordinary file open on `stream`, read under the name `path`;
// other streams, and one whose status cannot be had, are left out.
void files_read_note(FILE* stream, const char* path);
// The same for a file whose status is known already.
void files_read_note_status(const host_file_status& status, const char* path);

// The name under which the file that `path` names was read, or null when
// it was not read (or `path` names no file).
const char* files_read_find(const char* path);

// Forgets every file recorded.
void files_read_clear();
