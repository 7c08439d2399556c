#include "support/exit_cleanup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/host/host.h"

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

namespace {

// Each slot holds a copy of a path, complete before it is stored, so that
// the signal handler reads only whole names and allocates nothing.
std::atomic<char*> temporary_files[temporary_file_slots];
static_assert(std::atomic<char*>::is_always_lock_free);

void remove_temporary_files() {
  for (auto& slot : temporary_files)
    if (const char* path = slot.load()) host_unlink(path);
}

}  // namespace

void register_temporary_file(const char* path) {
  char* copy = strdup(path);
  if (copy == nullptr) return;
  for (auto& slot : temporary_files) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy)) return;
  }
  std::free(copy);
}

void forget_temporary_file(const char* path) {
  // A file without a name (one in memory) was never registered.
  if (path == nullptr) return;
  for (auto& slot : temporary_files) {
    char* held = slot.load();
    if (held != nullptr && std::strcmp(held, path) == 0 &&
        slot.compare_exchange_strong(held, nullptr)) {
      std::free(held);
      return;
    }
  }
}

void remove_temporaries_on_stop_signals() { host_on_stop_signals(remove_temporary_files); }

void exit_with_cleanups(int status) {
  if (exit_cleanup_runner) exit_cleanup_runner();
  std::exit(status);
}
