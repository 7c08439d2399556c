/*
 * Forwards file_try_open_input to file_open_input_checked, handing its result back unchanged.
 */
#include "zek/zekfile.h"

bool file_try_open_input(const char* path, input_file_stmt* stmt) {
  return file_open_input_checked(path, stmt);
}
