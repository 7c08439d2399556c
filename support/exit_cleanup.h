// Functions to run when the process ends through `exit_with_cleanups`
// (the removal of a half-written output, among others).
#pragma once

using exit_cleanup_fn = void (*)();

// 0 when added; -1 when room for it could not be allocated (nothing added).
int register_exit_cleanup(exit_cleanup_fn fn);

// Runs every registered function once, the last registered first.
void run_exit_cleanups();

// Runs the registered functions (when any was ever registered), then exits.
[[noreturn]] void exit_with_cleanups(int status);
