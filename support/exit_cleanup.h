// Functions to run when the process ends through `exit_with_cleanups`
// (the removal of a half-written output, among others), and the files
// that a stop signal removes before it ends the process.
#pragma once

using exit_cleanup_fn = void (*)();

// 0 when added; -1 when room for it could not be allocated (nothing added).
int register_exit_cleanup(exit_cleanup_fn fn);

// Runs every registered function once, the last registered first.
void run_exit_cleanups();

// Runs the registered functions (when any was ever registered), then exits.
[[noreturn]] void exit_with_cleanups(int status);

// Files being written that must not outlive a run stopped by a signal
// (SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGXFSZ): a file made beside the one it
// is to replace, or an output made under its own name. Registering copies
// the path; a file that is renamed, removed or complete is forgotten by the
// same path. At most `temporary_file_slots` files are held at once; more
// are not removed by a signal.
inline constexpr int temporary_file_slots = 32;
void register_temporary_file(const char* path);
void forget_temporary_file(const char* path);
// Installs the handler of the stop signals that removes the registered
// files and lets the signal end the process; once, at start.
void remove_temporaries_on_stop_signals();
