// The host layer: the only place that calls the operating system's platform
// services (file status, path resolution, the processor clock, dynamic
// loading, random identifiers). Everything else in zek goes through here.
//
// Paths are handed to this host as they are given: '/' separates
// directories, and '\' is an ordinary character of a name.
#pragma once

#include <cstdint>
#include <cstdio>

// File status with the full 64-bit size, times and file identity.
struct host_file_status {
  uint64_t dev;
  uint64_t ino;
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
  uint64_t nlink;
  uint64_t size;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};

// File type bits of `host_file_status::mode`.
inline constexpr uint32_t host_mode_type_mask = 0xF000;
inline constexpr uint32_t host_mode_directory = 0x4000;
inline constexpr uint32_t host_mode_regular = 0x8000;

constexpr bool host_is_regular(const host_file_status& st) {
  return (st.mode & host_mode_type_mask) == host_mode_regular;
}
constexpr bool host_is_directory(const host_file_status& st) {
  return (st.mode & host_mode_type_mask) == host_mode_directory;
}

// 0 on success, -1 with errno set.
int host_stat(const char* path, host_file_status* status);
int host_fstat(int fd, host_file_status* status);
int host_fstat_stream(FILE* stream, host_file_status* status);
// The first `size` (nonzero) bytes of the descriptor's file mapped
// read-only, null when they cannot be; the mapping outlives the descriptor.
// host_unmap releases it; host_release_pages gives back the memory of its
// pages, which are read from the file again when next touched.
const void* host_map_fd(int fd, uint64_t size);
void host_unmap(const void* base, uint64_t size);
void host_release_pages(const void* base, uint64_t size);
// The status of the path itself: a symbolic link is not followed.
int host_lstat(const char* path, host_file_status* status);

// Calls `visit` with each entry name of the directory ("." and ".." left
// out), in the order the directory gives them, until it returns false.
// 0, or -1 with errno set when the directory cannot be read.
int host_scan_directory(const char* path, bool (*visit)(const char* name, void* data),
                        void* data);

// fopen / open for reading / remove. Failures as the platform's (null or -1
// with errno set).
FILE* host_fopen(const char* path, const char* mode);
int host_open_for_reading(const char* path);
int host_remove(const char* path);

// The absolute, normalised form of a path: relative paths are taken from the
// current directory, "." and empty parts are dropped, ".." removes the part
// before it, and trailing '/' go. Letter case is kept: this host's
// file systems tell case apart. New malloc'd text, or null with errno set.
char* host_full_path(const char* path);

// The current directory, any length. New malloc'd text, or null.
char* host_current_dir();

// The absolute path of the running program. New malloc'd text, or null.
char* host_program_path();

// Separator between the elements of the PATH environment variable.
inline constexpr char host_search_path_separator = ':';

// The platform's text for an error number, or null when it has none.
const char* host_error_description(int errnum);

// Processor time used by the process, in microseconds; -1 when unknown.
int64_t host_process_time_usec();

// The calendar time in seconds since 1970-01-01 UTC.
int64_t host_time_now();

// The value of an environment variable, or null when it is not set.
const char* host_getenv(const char* name);

// The character-type locale as the environment chooses it.
void host_use_environment_ctype_locale();

// Dynamic loading. Handles and symbols are null on failure; then
// `host_library_error` gives the platform's text (never null).
void* host_library_open(const char* name);
void* host_library_symbol(void* handle, const char* name);
int host_library_close(void* handle);  // 0 on success
const char* host_library_error();

// A random (version 4) UUID in the byte order of its text form.
// 0 on success, -1 when the host has no random bytes to give.
int host_uuid_create(uint8_t uuid[16]);

// Streams and files as the object-file library keeps them open.
// fdopen over a descriptor; null with errno set.
FILE* host_fdopen(int fd, const char* mode);
int host_close_fd(int fd);  // 0 on success
// Reads up to `count` bytes at `offset` of a descriptor, repeating reads
// that a signal interrupted, until the count is met or the file ends: the
// bytes read, or -1 with errno set.
int64_t host_read_fd_at(int fd, void* buffer, uint64_t count, uint64_t offset);
// Writes `count` bytes at `offset` of a descriptor, repeating writes that a
// signal interrupted or that wrote part: 0, or -1 with errno set (ENOSPC for
// a device that takes nothing more).
int host_write_fd_at(int fd, const void* buffer, uint64_t count, uint64_t offset);
// Makes the descriptor's file `size` bytes long. 0 or -1 with errno set.
int host_resize_fd(int fd, uint64_t size);
// The descriptor under a stream, or -1.
int host_stream_fd(FILE* stream);
// 64-bit positions of a stream: 0 / the position on success, -1 with errno.
// `whence` is 0 (from the start), 1 (from the current position) or 2 (from the end).
int host_stream_seek(FILE* stream, int64_t offset, int whence);
int64_t host_stream_tell(FILE* stream);
// A new file opened for reading and writing, created with mode 0666 less the
// umask; fails (errno EEXIST) when the path already exists.
FILE* host_create_exclusive(const char* path);
// Moves `from` onto `to`, replacing a file there. 0 or -1 with errno set.
int host_rename(const char* from, const char* to);
int host_chmod(const char* path, uint32_t mode);
// The process's file-creation mask, left as it was.
uint32_t host_umask_value();
// The process id, for names that must not clash with another process's.
uint64_t host_process_id();

// The stop signals: those by which a user, a terminal, a closed pipe or a
// file-size limit ends a process (SIGTERM, SIGHUP, SIGINT, SIGPIPE,
// SIGXFSZ). When one arrives, `on_stop` runs in signal context, where it
// may call nothing but async-signal-safe functions (host_unlink), and the
// signal then ends the process as it would have without it. A signal the
// process was started with ignored stays ignored.
void host_on_stop_signals(void (*on_stop)());
// Removes a file's name as host_remove does, but safe in signal context.
int host_unlink(const char* path);

// Anonymous read-write memory of `size` bytes in the system's small pages,
// zero-filled, null when it cannot be had. Pages count against the process
// only once touched; host_release_pages gives a page back, which reads as
// zeros when next touched; host_unmap releases the whole range.
void* host_reserve_pages(uint64_t size);

// Anonymous read-write memory of `size` bytes at an address that is a
// multiple of `alignment` (a power of two), zero-filled, with the system
// asked to back it with its large pages; null when it cannot be had. Pages
// count against the process only once touched.
void* host_reserve_memory(uint64_t size, uint64_t alignment);

// Hands the heap's unused pages back to the system, so that memory freed
// in one phase of a run counts no longer.
void host_return_free_memory();
