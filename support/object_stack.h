// Stack of objects in chunks. The newest object may grow; objects are
// released in stack order. Linker statements and map-file arrays live here.
#pragma once

#include <cstddef>
#include <cstdint>

struct object_stack_chunk {
  char *end;
  object_stack_chunk *prev;
};

using object_stack_alloc_fn = void *(*)(size_t size);
using object_stack_free_fn = void (*)(void *chunk);
using object_stack_arg_alloc_fn = void *(*)(void *arg, size_t size);
using object_stack_arg_free_fn = void (*)(void *arg, void *chunk);

struct object_stack {
  size_t chunk_size;
  object_stack_chunk *chunk;  // newest
  char *object_base;          // start of the growing object
  char *next_free;            // end of the growing object
  char *chunk_limit;
  uintptr_t alignment_mask;
  union {
    object_stack_alloc_fn plain;
    object_stack_arg_alloc_fn with_arg;
  } chunk_alloc;
  union {
    object_stack_free_fn plain;
    object_stack_arg_free_fn with_arg;
  } chunk_free;
  void *extra_arg;
  unsigned uses_extra_arg : 1;
  unsigned maybe_empty_object : 1;  // the current chunk may hold a 0-byte object
  unsigned alloc_failed : 1;
};

// Called when a chunk cannot be allocated; it does not return. The default
// prints "memory exhausted" and exits with status 1 without the exit-time
// clean-ups.
extern void (*object_stack_failure_handler)();
[[noreturn]] void object_stack_default_failure();

// chunk_size 0 means 4064, alignment 0 means 8 (a power of two otherwise).
int object_stack_init(object_stack *s, size_t chunk_size, size_t alignment,
                      object_stack_alloc_fn alloc, object_stack_free_fn release);
int object_stack_init_with_arg(object_stack *s, size_t chunk_size, size_t alignment,
                               object_stack_arg_alloc_fn alloc, object_stack_arg_free_fn release,
                               void *arg);

// Moves the growing object into a new chunk with room for n more bytes.
void object_stack_grow_chunk(object_stack *s, size_t n);

// Releases obj and every later object; an empty obj releases every chunk,
// after which the stack must be set up again.
void object_stack_release_to(object_stack *s, void *obj);

int object_stack_owns(const object_stack *s, const void *address);
size_t object_stack_bytes_in_use(const object_stack *s);

// A finished object of n bytes: the growing object extended by n and closed.
inline void *object_stack_alloc(object_stack *s, size_t n) {
  if (static_cast<size_t>(s->chunk_limit - s->next_free) < n) object_stack_grow_chunk(s, n);
  s->next_free += n;
  if (s->next_free == s->object_base) s->maybe_empty_object = 1;
  uintptr_t at = reinterpret_cast<uintptr_t>(s->next_free);
  uintptr_t aligned = (at + s->alignment_mask) & ~s->alignment_mask;
  if (aligned > reinterpret_cast<uintptr_t>(s->chunk_limit))
    s->next_free = s->chunk_limit;
  else
    s->next_free += aligned - at;
  char *object = s->object_base;
  s->object_base = s->next_free;
  return object;
}
