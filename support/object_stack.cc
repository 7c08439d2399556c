/*
 * Carves objects out of chunks linked from newest to oldest, each beginning with its own header.
 * The bytes from object_base to next_free are the open object; when it outgrows chunk_limit it is
 * copied to a new chunk, so pointers into it last only until it grows. Releasing an object unwinds
 * the list to the chunk that holds it. One of the init functions must run first, and a failed
 * allocation goes to the failure handler instead of back to the caller.
 */
#include "support/object_stack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*object_stack_failure_handler)() = object_stack_default_failure;

void object_stack_default_failure() {
  fprintf(stderr, "%s\n", "memory exhausted");
  exit(1);
}

namespace {

constexpr size_t default_chunk_size = 4064;
constexpr size_t default_alignment = 8;

[[noreturn]] void fail(object_stack *s) {
  // Set before the handler runs, so that it is still visible if the handler jumps away.
  s->alloc_failed = 1;
  object_stack_failure_handler();
  abort();  // the handler must not return
}

// uses_extra_arg tells which member of the union was set. The memory comes back raw: the caller
// fills in `prev` and `end`.
object_stack_chunk *new_chunk(object_stack *s, size_t size) {
  void *p = s->uses_extra_arg ? s->chunk_alloc.with_arg(s->extra_arg, size)
                              : s->chunk_alloc.plain(size);
  if (!p) fail(s);
  return static_cast<object_stack_chunk *>(p);
}

void release_chunk(object_stack *s, object_stack_chunk *c) {
  if (s->uses_extra_arg)
    s->chunk_free.with_arg(s->extra_arg, c);
  else
    s->chunk_free.plain(c);
}

// The first aligned byte after the header. If the header ends at 0x1018 and the mask is 15,
// rounding up gives 0x1020, so 8 bytes are skipped.
char *aligned_start(const object_stack *s, object_stack_chunk *c) {
  auto at = reinterpret_cast<uintptr_t>(c + 1);
  return reinterpret_cast<char *>(c + 1) + (((at + s->alignment_mask) & ~s->alignment_mask) - at);
}

// The end counts as inside because an empty object may sit there; the chunk's own address does
// not, as the header is there.
bool chunk_holds(const object_stack_chunk *c, const void *address) {
  auto a = reinterpret_cast<uintptr_t>(address);
  return reinterpret_cast<uintptr_t>(c) < a && a <= reinterpret_cast<uintptr_t>(c->end);
}

// The chunk size includes the header and any alignment padding, so objects get somewhat less.
void set_up(object_stack *s, size_t chunk_size, size_t alignment) {
  s->chunk_size = chunk_size ? chunk_size : default_chunk_size;
  s->alignment_mask = (alignment ? alignment : default_alignment) - 1;
  object_stack_chunk *c = new_chunk(s, s->chunk_size);
  s->chunk = c;
  s->object_base = s->next_free = aligned_start(s, c);
  s->chunk_limit = c->end = reinterpret_cast<char *>(c) + s->chunk_size;
  c->prev = nullptr;
  s->maybe_empty_object = 0;
  s->alloc_failed = 0;
}

}  // namespace

int object_stack_init(object_stack *s, size_t chunk_size, size_t alignment,
                      object_stack_alloc_fn alloc, object_stack_free_fn release) {
  s->chunk_alloc.plain = alloc;
  s->chunk_free.plain = release;
  s->extra_arg = nullptr;
  s->uses_extra_arg = 0;
  set_up(s, chunk_size, alignment);
  return 1;
}

int object_stack_init_with_arg(object_stack *s, size_t chunk_size, size_t alignment,
                               object_stack_arg_alloc_fn alloc, object_stack_arg_free_fn release,
                               void *arg) {
  s->chunk_alloc.with_arg = alloc;
  s->chunk_free.with_arg = release;
  s->extra_arg = arg;
  s->uses_extra_arg = 1;
  set_up(s, chunk_size, alignment);
  return 1;
}

void object_stack_grow_chunk(object_stack *s, size_t n) {
  size_t size = s->next_free - s->object_base;
  // Extra room keeps the copies of a steadily growing object rare.
  size_t extra = s->alignment_mask + size / 8 + 100;
  // Tested by subtraction, since the sum itself could wrap.
  if (n > SIZE_MAX - size - extra) fail(s);
  // A size of 800 with n 50 and mask 7 needs 800 + 50 + 207 = 1057 bytes, so a chunk_size of 4064
  // wins. The 100 spare bytes also cover the header.
  size_t new_size = std::max(s->chunk_size, size + n + extra);

  object_stack_chunk *old = s->chunk;
  object_stack_chunk *c = new_chunk(s, new_size);
  c->prev = old;
  c->end = reinterpret_cast<char *>(c) + new_size;
  s->chunk = c;
  s->chunk_limit = c->end;

  char *start = aligned_start(s, c);
  if (size) memcpy(start, s->object_base, size);
  // An old chunk that held nothing but this object is no longer needed.
  if (old && !s->maybe_empty_object && s->object_base == aligned_start(s, old)) {
    // A 0-byte object could share this start address and would lose its chunk, which is why
    // maybe_empty_object rules this branch out.
    c->prev = old->prev;
    release_chunk(s, old);
  }
  s->object_base = start;
  s->next_free = start + size;
  s->maybe_empty_object = 0;
}

void object_stack_release_to(object_stack *s, void *obj) {
  auto at = reinterpret_cast<uintptr_t>(obj);
  // An address exactly at the limit fails this test, but chunk_holds below accepts it without
  // releasing the chunk.
  if (s->chunk && reinterpret_cast<uintptr_t>(s->chunk) < at &&
      at < reinterpret_cast<uintptr_t>(s->chunk_limit)) {
    s->object_base = s->next_free = static_cast<char *>(obj);
    return;
  }
  object_stack_chunk *c = s->chunk;
  while (c && !chunk_holds(c, obj)) {
    object_stack_chunk *prev = c->prev;
    release_chunk(s, c);
    c = prev;
    // Whether the older chunk holds an empty object is not recorded, so the cautious answer is
    // taken.
    s->maybe_empty_object = 1;
  }
  s->chunk = c;
  if (c) {
    s->object_base = s->next_free = static_cast<char *>(obj);
    s->chunk_limit = c->end;
  } else if (obj) {
    // The address lay in no chunk, and by now all of them are released.
    abort();
  } else {
    s->object_base = s->next_free = s->chunk_limit = nullptr;
  }
}

int object_stack_owns(const object_stack *s, const void *address) {
  for (const object_stack_chunk *c = s->chunk; c; c = c->prev)
    if (chunk_holds(c, address)) return 1;
  return 0;
}

// Counts whole chunks, with headers and unused tails, not just the bytes of objects.
size_t object_stack_bytes_in_use(const object_stack *s) {
  size_t total = 0;
  for (const object_stack_chunk *c = s->chunk; c; c = c->prev)
    total += c->end - reinterpret_cast<const char *>(c);
  return total;
}
