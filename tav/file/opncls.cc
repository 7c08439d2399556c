/*
 * Creates, opens and closes the file objects that the rest of the library works on. An opener
 * makes an object with its own memory pool, target and path copy, sets the access, and attaches a
 * stream, callbacks or a memory buffer through `io`. Closing runs the other way: contents are
 * emitted, the target cleans up, the stream is closed, the finished file is moved to its name and
 * the object is freed. Serial numbers come from counters shared by all objects, without locking.
 */
#include "tav/file/opncls.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "support/arena.h"
#include "support/exit_cleanup.h"
#include "support/files_read.h"
#include "support/host/host.h"
#include "tav/arch/archures.h"
#include "tav/io/cache.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

int32_t next_serial;
int32_t next_reserved_serial;
uint32_t reserved_budget;

// Reserved numbers count down from -1 and ordinary ones up from 0, so the two never meet. The
// budget is spent first: after a budget of 2 the next objects get -1, -2 and then ordinary
// numbers.
int32_t take_serial() {
  if (reserved_budget > 0) {
    --reserved_budget;
    return --next_reserved_serial;
  }
  return next_serial++;
}

char* copy_text(const char* text) {
  size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tav_checked_malloc(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// A new object with its target and a copy of its path; null when either
// fails.
tav_file* new_named_object(const char* path, const char* target_name) {
  tav_file* file = _tav_new_file_object();
  if (file == nullptr) return nullptr;
  if (tav_target_by_name(target_name, file) == nullptr ||
      (file->path = copy_text(path)) == nullptr) {
    // Works for a half-built object too, since freeing a null path does nothing.
    _tav_free_file_object(file);
    return nullptr;
  }
  return file;
}

uint32_t access_for_mode(const char* mode) {
  // The plus sign counts only as the second character: "r+b" is update, "rb" read and "wb" write.
  if (mode[0] != '\0' && mode[1] == '+') return tav_access_update;
  return mode[0] == 'r' ? tav_access_read : tav_access_write;
}

// Slot 26 + kind: writes the contents of an output of that kind.
bool emit_contents(tav_file* file) {
  const target_vector* t = file->target;
  // Indexed by kind, so the order unknown, object, archive, core has to follow the kind numbers.
  bool (*const emit[])(tav_file*) = {t->emit_unknown, t->emit_object, t->emit_archive,
                                     t->emit_core};
  if (file->kind >= std::size(emit)) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  return emit[file->kind](file);
}

// An output that was written under a new name takes its own name; the old
// file goes only now, when the new one is complete.
bool move_into_place(tav_file* file) {
  // No pending path means that the output was written directly under its own name.
  if (file->pending_path == nullptr) return true;
  if (host_rename(file->pending_path, file->path) != 0) {
    tav_set_error(tav_err_os_call);
    // The unfinished name is removed and the old file stays as it was. The path string itself is
    // freed later with the object.
    host_remove(file->pending_path);
    forget_temporary_file(file->pending_path);
    return false;
  }
  forget_temporary_file(file->pending_path);
  std::free(file->pending_path);
  file->pending_path = nullptr;
  return true;
}

// Executables and shared libraries written here may be run: give them the
// execute bits the umask allows.
void allow_execution(tav_file* file) {
  // An exact comparison: a file opened for update keeps the mode it had.
  if (file->access != tav_access_write) return;
  if ((file->file_flags & (ff_executable | ff_dynamic)) == 0) return;
  const char* name = tav_file_write_path(file);
  host_file_status status;
  // Devices such as /dev/null are left alone.
  if (host_stat(name, &status) != 0 || !host_is_regular(status)) return;
  uint32_t mask = host_umask_value();
  // Mode 0644 with umask 022 becomes 0755. The last mask drops set-id and sticky bits.
  host_chmod(name, (status.mode | (0111 & ~mask)) & 0777);
}

}  // namespace

void tav_set_reserved_id_budget(uint32_t count) { reserved_budget = count; }

tav_file* _tav_new_file_object() {
  auto* file = static_cast<tav_file*>(tav_checked_malloc_zeroed(sizeof(tav_file)));
  if (file == nullptr) return nullptr;
  file->serial = take_serial();
  file->pool = obj_pool_create();
  if (file->pool == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    std::free(file);
    return nullptr;
  }
  // The section table lives in the pool, so the pool has to exist first and goes last when this
  // fails.
  if (!_tav_section_table_init(&file->section_index, file->pool)) {
    obj_pool_destroy(file->pool);
    std::free(file);
    return nullptr;
  }
  file->machine = &arch_unknown_record;
  return file;
}

tav_file* _tav_new_member_object(tav_file* archive) {
  tav_file* member = _tav_new_file_object();
  if (member == nullptr) return nullptr;
  member->target = archive->target;
  member->io = archive->io;
  // The archive's stream is handed on only for callback streams. The container link is set for all
  // members.
  if (archive->io == &stream_file_ops) member->stream = archive->stream;
  member->container = archive;
  member->access = tav_access_read;
  member->target_guessed = archive->target_guessed;
  member->hide_symbols = archive->hide_symbols;
  member->lto_result = archive->lto_result;
  return member;
}

void _tav_free_file_object(tav_file* file) {
  // The pool is null after _tav_generic_drop_cached_data, which keeps it from being released
  // twice.
  if (file->pool != nullptr) {
    tav_hash_table_release(&file->section_index);
    obj_pool_destroy(file->pool);
  }
  std::free(file->pending_path);
  std::free(file->path);
  std::free(file->member_info);
  std::free(file);
}

bool _tav_generic_drop_cached_data(tav_file* file) {
  if (file->pool != nullptr) {
    tav_hash_table_release(&file->section_index);
    obj_pool_destroy(file->pool);
  }
  // These pointed into the pool just destroyed. The object, its path and its stream stay usable,
  // but nothing may allocate from the pool any more.
  file->first_section = file->last_section = nullptr;
  file->out_symbols = nullptr;
  file->format_state = nullptr;
  file->client_data = nullptr;
  file->pool = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// Opening.

tav_file* tav_open_named(const char* path, const char* target_name, const char* mode,
                         int descriptor) {
  tav_file* file = new_named_object(path, target_name);
  if (file == nullptr) {
    // The descriptor belongs to this function from the call on, so each failure closes it,
    // directly or through the stream made from it.
    if (descriptor != -1) host_close_fd(descriptor);
    return nullptr;
  }
  file->access = access_for_mode(mode);
  if (descriptor == -1 && file->access == tav_access_read) {
    // Opened once: read whole in the linker's mode, else kept as a stream.
    if (!cache_open_input(file)) {
      _tav_free_file_object(file);
      return nullptr;
    }
    file->was_opened = 1;
    file->reopenable = 1;
    return file;
  }
  FILE* stream = descriptor == -1 ? host_fopen(path, mode) : host_fdopen(descriptor, mode);
  if (stream == nullptr) {
    tav_set_error(tav_err_os_call);
    if (descriptor != -1) host_close_fd(descriptor);
    _tav_free_file_object(file);
    return nullptr;
  }
  file->stream = stream;
  if (file->access == tav_access_read) files_read_note(stream, path);
  if (!cache_add(file)) {
    std::fclose(stream);
    _tav_free_file_object(file);
    return nullptr;
  }
  file->was_opened = 1;
  // A file given as a descriptor cannot be opened again by its path.
  file->reopenable = descriptor == -1;
  return file;
}

tav_file* tav_open_for_reading(const char* path, const char* target_name) {
  return tav_open_named(path, target_name, "rb", -1);
}

tav_file* tav_open_descriptor_for_update(const char* path, const char* target_name,
                                         int descriptor) {
  return tav_open_named(path, target_name, "r+b", descriptor);
}

tav_file* tav_open_stream(const char* path, const char* target_name, FILE* stream) {
  tav_file* file = new_named_object(path, target_name);
  if (file == nullptr) return nullptr;
  file->stream = stream;
  file->access = tav_access_read;
  if (!cache_add(file)) {
    // On failure the stream is not closed and stays with the caller.
    file->stream = nullptr;
    _tav_free_file_object(file);
    return nullptr;
  }
  file->was_opened = 1;
  return file;
}

tav_file* tav_open_with_callbacks(const char* path, const char* target_name,
                                  tav_stream_open_fn open_cb, void* open_arg,
                                  tav_stream_read_fn read_cb, tav_stream_close_fn close_cb,
                                  tav_stream_stat_fn stat_cb) {
  tav_file* file = new_named_object(path, target_name);
  if (file == nullptr) return nullptr;
  file->access = tav_access_read;
  // The callback receives an object that already has its target and path.
  void* handle = open_cb(file, open_arg);
  if (handle == nullptr) {
    _tav_free_file_object(file);
    return nullptr;
  }
  // Allocated in the object's pool and freed with it. If that fails, the handle just opened is
  // given back through close_cb.
  auto* cs = static_cast<callback_stream*>(tav_file_alloc(file, sizeof(callback_stream)));
  if (cs == nullptr) {
    if (close_cb != nullptr) close_cb(file, handle);
    _tav_free_file_object(file);
    return nullptr;
  }
  *cs = {handle, read_cb, close_cb, stat_cb, 0};
  file->stream = cs;
  file->io = &stream_file_ops;
  return file;
}

tav_file* tav_open_for_writing(const char* path, const char* target_name) {
  tav_file* file = new_named_object(path, target_name);
  if (file == nullptr) return nullptr;
  file->access = tav_access_write;
  if (cache_open_system_file(file) == nullptr) {
    _tav_free_file_object(file);
    return nullptr;
  }
  return file;
}

tav_file* tav_new_detached_object(const char* name, tav_file* templ) {
  tav_file* file = _tav_new_file_object();
  if (file == nullptr) return nullptr;
  if ((file->path = copy_text(name)) == nullptr) {
    _tav_free_file_object(file);
    return nullptr;
  }
  // Without a template the default target is used. The object has no stream and no access yet,
  // which is the state that tav_switch_to_memory_output asks for.
  if (templ != nullptr) {
    file->target = templ->target;
  } else if (tav_target_by_name(nullptr, file) == nullptr) {
    _tav_free_file_object(file);
    return nullptr;
  }
  tav_prepare_format(file, tav_kind_object);
  return file;
}

// ---------------------------------------------------------------------------
// In memory.

bool tav_switch_to_memory_output(tav_file* file) {
  if (file->access != tav_access_none) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  auto* mem = static_cast<memory_file*>(tav_checked_malloc_zeroed(sizeof(memory_file)));
  if (mem == nullptr) return false;
  file->stream = mem;
  file->file_flags |= ff_in_memory;
  file->io = &memory_file_ops;
  file->base_offset = 0;
  file->cur_pos = 0;
  file->access = tav_access_write;
  return true;
}

bool tav_reopen_memory_for_reading(tav_file* file) {
  if (file->access != tav_access_write || (file->file_flags & ff_in_memory) == 0) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // The contents have to be in the buffer before the section table and symbols that describe them
  // are dropped below.
  if (!emit_contents(file) || !file->target->on_close(file)) return false;

  // The table is made anew in the same pool. From here the object is put back to the state of a
  // freshly opened input, while `stream` and `io` still lead to the buffer.
  tav_hash_table_release(&file->section_index);
  if (!_tav_section_table_init(&file->section_index, file->pool)) return false;
  file->machine = &arch_unknown_record;
  file->cur_pos = 0;
  file->target_guessed = 1;
  file->reopenable = 0;
  file->was_opened = 0;
  file->mod_time_known = 0;
  file->output_started = 0;
  file->container = nullptr;
  file->base_offset = 0;
  file->kind = tav_kind_unknown;
  file->access = tav_access_read;
  file->first_section = file->last_section = nullptr;
  file->section_total = 0;
  file->client_data = nullptr;
  file->out_symbols = nullptr;
  file->symbol_total = 0;
  file->format_state = nullptr;
  // The result of the probe is not passed on, so true says only that the bytes were written and
  // the object was reset.
  tav_probe_format(file, tav_kind_object);
  return true;
}

// ---------------------------------------------------------------------------
// Closing.

bool tav_file_close(tav_file* file) {
  // When emitting fails the object is not freed and still belongs to the caller.
  if ((file->access & tav_access_write) != 0 && !emit_contents(file)) return false;
  return tav_file_finish(file);
}

bool tav_file_finish(tav_file* file) {
  // Up to here a failure leaves the object alive. After this step it is freed whatever the result.
  if (!file->target->on_close(file)) return false;
  bool closed = file->io == nullptr || file->io->close_fn(file) == 0;
  if (closed) {
    // Done before the move, while tav_file_write_path still names the new file, so it appears
    // under its final name with the execute bits already set.
    allow_execution(file);
    closed = move_into_place(file);
  } else if (file->pending_path != nullptr) {
    // A failed close leaves an incomplete file, which is removed so that it never replaces the old
    // one.
    host_remove(file->pending_path);
    forget_temporary_file(file->pending_path);
  }
  // Written to the end: no stop signal may take it away any more.
  if ((file->access & tav_access_write) != 0) forget_temporary_file(file->path);
  _tav_free_file_object(file);
  return closed;
}

const char* tav_file_write_path(const tav_file* file) {
  return file->pending_path != nullptr ? file->pending_path : file->path;
}
