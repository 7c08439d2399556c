/*
 * Sets up one shared object stack at the first request and carves each block from it, so callers
 * need no start-up call.
 */
#include "zek/zekpool.h"

#include <cstdlib>
#include <cstring>

#include "support/checked_alloc.h"
#include "support/object_stack.h"

namespace {

object_stack layout_pool;
bool layout_pool_ready;

object_stack& pool() {
  if (!layout_pool_ready) {
    object_stack_init(&layout_pool, 1000, 0, checked_malloc, std::free);
    layout_pool_ready = true;
  }
  return layout_pool;
}

}  // namespace

void* layout_alloc(size_t n) { return object_stack_alloc(&pool(), n); }

char* layout_strdup(std::string_view text) {
  // The copy goes by length, so the text itself need not end in NUL.
  char* copy = static_cast<char*>(layout_alloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}
