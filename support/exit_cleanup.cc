#include "support/exit_cleanup.h"

#include <cstdlib>

namespace {

// The list is a chain of blocks, newest first. The first block is static so
// that registering works before anything was allocated; blocks are never freed.
struct exit_cleanup_block {
  exit_cleanup_block* next;
  int count;
  exit_cleanup_fn slots[32];
};

exit_cleanup_block first_block;
exit_cleanup_block* exit_cleanup_list = &first_block;
void (*exit_cleanup_runner)() = nullptr;

}  // namespace

int register_exit_cleanup(exit_cleanup_fn fn) {
  exit_cleanup_runner = run_exit_cleanups;
  exit_cleanup_block* block = exit_cleanup_list;
  if (block->count == 32) {
    block = static_cast<exit_cleanup_block*>(std::calloc(1, sizeof *block));
    if (block == nullptr) return -1;
    block->next = exit_cleanup_list;
    exit_cleanup_list = block;
  }
  block->slots[block->count++] = fn;
  return 0;
}

void run_exit_cleanups() {
  // Each function leaves the list before it runs, so one that ends the
  // process again (say, out of memory) does not run twice, and the
  // remaining ones still run.
  for (;;) {
    exit_cleanup_block* block = exit_cleanup_list;
    while (block && block->count == 0) block = block->next;
    if (block == nullptr) return;
    exit_cleanup_fn fn = block->slots[--block->count];
    fn();
  }
}

void exit_with_cleanups(int status) {
  if (exit_cleanup_runner) exit_cleanup_runner();
  std::exit(status);
}
