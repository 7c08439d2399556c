/*
 * Wraps Linux and POSIX calls in plain functions that mostly report failure as null or -1, with
 * errno left by the call that failed. Many path functions pass usable() first, and the stat
 * functions share fill_status, so callers see one status layout. Two pieces of state outlive a
 * call: library_error_text, which the dynamic-loading functions write and host_library_error
 * returns, and stop_hook, which the signal handler calls. Non-const char* results come from malloc
 * and belong to the caller.
 */
#include "support/host/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// A null path fails as the platform would for an invalid argument.
bool usable(const char* path) {
  if (path != nullptr) return true;
  // The caller returns its own failure value at once, so this errno is what its caller finds.
  errno = EINVAL;
  return false;
}

// Times keep whole seconds; the fractions in struct stat are dropped.
void fill_status(const struct stat& st, host_file_status* out) {
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->mode = st.st_mode;
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  out->nlink = st.st_nlink;
  out->size = static_cast<uint64_t>(st.st_size);
  out->atime = st.st_atime;
  out->mtime = st.st_mtime;
  out->ctime = st.st_ctime;
}

// Text of the last failed dynamic-loading call.
char library_error_text[512];

// dlerror clears its message as it hands it over, so the text is copied at once, cut to 511 bytes.
// With no message pending the buffer becomes empty, which keeps host_library_error from returning
// null.
void remember_library_error() {
  const char* text = dlerror();
  std::snprintf(library_error_text, sizeof library_error_text, "%s", text ? text : "");
}

}  // namespace

int host_stat(const char* path, host_file_status* status) {
  struct stat st;
  if (!usable(path) || stat(path, &st) != 0) return -1;
  fill_status(st, status);
  return 0;
}

int host_lstat(const char* path, host_file_status* status) {
  struct stat st;
  if (!usable(path) || lstat(path, &st) != 0) return -1;
  fill_status(st, status);
  return 0;
}

int host_scan_directory(const char* path, bool (*visit)(const char* name, void* data),
                        void* data) {
  DIR* dir = usable(path) ? opendir(path) : nullptr;
  if (dir == nullptr) return -1;
  int failure = 0;
  for (;;) {
    // readdir returns null both at the end and on error, and only a changed errno tells them
    // apart. It is cleared on each round because `visit` may have set it.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Stopping early counts as success, since `failure` is still 0.
    if (!visit(name, data)) break;
  }
  closedir(dir);
  // closedir may change errno, so the readdir error is put back after it.
  errno = failure;
  return failure == 0 ? 0 : -1;
}

int host_fstat(int fd, host_file_status* status) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  fill_status(st, status);
  return 0;
}

int host_fstat_stream(FILE* stream, host_file_status* status) {
  int fd = fileno(stream);
  // A stream with no descriptor beneath it, such as a memory stream, has no file status.
  if (fd < 0) return -1;
  return host_fstat(fd, status);
}

const void* host_map_fd(int fd, uint64_t size) {
  // mmap refuses a zero length, and the SIZE_MAX test keeps the cast from shortening the length
  // where size_t has 32 bits. These early returns leave errno alone.
  if (fd < 0 || size == 0 || size > SIZE_MAX) return nullptr;
  void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

void host_unmap(const void* base, uint64_t size) {
  munmap(const_cast<void*>(base), static_cast<size_t>(size));
}

// Serves ranges from both host_map_fd and host_reserve_pages. The range stays mapped, but whatever
// was written to anonymous pages is lost. `base` must lie on a page boundary.
void host_release_pages(const void* base, uint64_t size) {
  madvise(const_cast<void*>(base), static_cast<size_t>(size), MADV_DONTNEED);
}

FILE* host_fopen(const char* path, const char* mode) {
  if (!usable(path)) return nullptr;
  return std::fopen(path, mode);
}

int host_open_for_reading(const char* path) {
  if (!usable(path)) return -1;
  // O_CLOEXEC keeps the descriptor out of programs started later by exec.
  return open(path, O_RDONLY | O_CLOEXEC);
}

int host_remove(const char* path) {
  if (!usable(path)) return -1;
  return std::remove(path);
}

// getcwd reports a buffer that is too small as ERANGE, so the size doubles (256, 512, 1024) until
// the text fits.
char* host_current_dir() {
  size_t size = 256;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) return nullptr;
    if (getcwd(buffer, size) != nullptr) return buffer;
    // Kept because free may change errno before it is examined.
    int error = errno;
    std::free(buffer);
    // Any other error is final, and so is a size that would overflow when doubled.
    if (error != ERANGE || size > (SIZE_MAX >> 1)) {
      errno = error;
      return nullptr;
    }
    size *= 2;
  }
}

// Works on the text alone apart from asking for the current directory, so nothing needs to exist
// and links are not resolved. From "/a/b", the path "../x//./y" first cuts the base to "/a" and
// then becomes "/a/x/y".
char* host_full_path(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  char* base = nullptr;
  if (path[0] != '/') {
    base = host_current_dir();
    if (base == nullptr) return nullptr;
  }
  size_t base_length = base ? std::strlen(base) : 0;
  size_t path_length = std::strlen(path);
  // The result is never longer than base + '/' + path, plus "/" for the root.
  char* result = static_cast<char*>(std::malloc(base_length + path_length + 3));
  if (result == nullptr) {
    std::free(base);
    return nullptr;
  }
  size_t length = 0;  // result holds "/part/part" without a trailing '/'
  // `length` carries over from the base to the path, which lets a ".." in the path remove parts of
  // the base.
  auto add_parts = [&](const char* text) {
    for (const char* p = text; *p;) {
      while (*p == '/') ++p;
      const char* start = p;
      while (*p && *p != '/') ++p;
      size_t n = static_cast<size_t>(p - start);
      // A part is empty when the text ends in '/'.
      if (n == 0 || (n == 1 && start[0] == '.')) continue;
      // From "/a/b", length 4, the loop stops at length 3 just after the second '/', and one more
      // step leaves "/a". At the root length is 0 and nothing is dropped, so "/../a" gives "/a".
      if (n == 2 && start[0] == '.' && start[1] == '.') {
        while (length > 0 && result[length - 1] != '/') --length;
        if (length > 0) --length;  // the '/' before the dropped part
        continue;
      }
      result[length++] = '/';
      std::memcpy(result + length, start, n);
      length += n;
    }
  };
  if (base) add_parts(base);
  add_parts(path);
  std::free(base);
  // All parts cancelled out, as in "/a/..", so the root gets its single '/'.
  if (length == 0) result[length++] = '/';
  result[length] = '\0';
  return result;
}

char* host_program_path() {
  size_t size = 256;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) return nullptr;
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    if (n < 0) {
      std::free(buffer);
      return nullptr;
    }
    // readlink adds no terminator and cuts long text silently. A count below `size` proves the
    // text whole and leaves room for the '\0'; 256 bytes in a 256-byte buffer means another round
    // with 512.
    if (static_cast<size_t>(n) < size) {
      buffer[n] = '\0';
      return buffer;
    }
    std::free(buffer);  // possibly cut short: try a larger buffer
    if (size > (SIZE_MAX >> 1)) return nullptr;
    size *= 2;
  }
}

const char* host_error_description(int errnum) { return strerrordesc_np(errnum); }

int64_t host_process_time_usec() {
  clock_t ticks = std::clock();
  if (ticks == static_cast<clock_t>(-1)) return -1;
  int64_t t = static_cast<int64_t>(ticks);
  constexpr int64_t per_second = CLOCKS_PER_SEC;
  // Whole seconds and the remainder are scaled apart, because multiplying the full tick count by
  // 1000000 could overflow. At 1000000 ticks a second, 2500000 ticks give 2000000 + 500000.
  return t / per_second * 1000000 + t % per_second * 1000000 / per_second;
}

int64_t host_time_now() { return static_cast<int64_t>(std::time(nullptr)); }

const char* host_getenv(const char* name) { return std::getenv(name); }

// Only character classification and conversion follow the environment; number formats and sorting
// stay as they were.
void host_use_environment_ctype_locale() { std::setlocale(LC_CTYPE, ""); }

void* host_library_open(const char* name) {
  if (!usable(name)) {
    // No loading call was made, so dlerror has nothing to tell; the text comes from the errno set
    // by usable().
    std::snprintf(library_error_text, sizeof library_error_text, "%s", std::strerror(errno));
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here rather than at its first call, and RTLD_LOCAL
  // keeps the library's symbols from satisfying libraries loaded later.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) remember_library_error();
  return handle;
}

void* host_library_symbol(void* handle, const char* name) {
  // Discards an older message, so that what is remembered belongs to this lookup. A symbol whose
  // value is null also counts as a failure, with empty text.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) remember_library_error();
  return symbol;
}

int host_library_close(void* handle) {
  if (dlclose(handle) == 0) return 0;
  remember_library_error();
  return -1;
}

const char* host_library_error() { return library_error_text; }

int host_uuid_create(uint8_t uuid[16]) {
  size_t filled = 0;
  while (filled < 16) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so `filled`
    // marks where the next call continues.
    ssize_t n = getrandom(uuid + filled, 16 - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    filled += static_cast<size_t>(n);
  }
  // Only the high bits are fixed: 0xab becomes 0x4b here, and 0xff becomes 0xbf in byte 8. The
  // other 122 bits stay random.
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0f) | 0x40);  // version 4: random
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3f) | 0x80);  // the standard variant
  return 0;
}

FILE* host_fdopen(int fd, const char* mode) { return fdopen(fd, mode); }

int host_close_fd(int fd) { return close(fd); }

// pread leaves the descriptor's own file position alone, so reads at different offsets do not
// disturb each other. After an error, bytes already read are in the buffer but their count is not
// reported.
int64_t host_read_fd_at(int fd, void* buffer, uint64_t count, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file: the result is then smaller than `count`, which is not an error.
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

int host_write_fd_at(int fd, const void* buffer, uint64_t count, uint64_t offset) {
  const auto* in = static_cast<const char*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(fd, in + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Without this test a device that accepts nothing would keep the loop running for good.
    if (put == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<uint64_t>(put);
  }
  return 0;
}

int host_resize_fd(int fd, uint64_t size) {
  // off_t is signed, so a larger size would turn negative in the cast below.
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return -1;
  }
  return ftruncate(fd, static_cast<off_t>(size));
}

int host_stream_fd(FILE* stream) { return fileno(stream); }

int host_stream_seek(FILE* stream, int64_t offset, int whence) {
  // Callers pass 0, 1 or 2, and need not know the platform's constants.
  static constexpr int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) {
    errno = EINVAL;
    return -1;
  }
  return fseeko(stream, static_cast<off_t>(offset), origins[whence]);
}

int64_t host_stream_tell(FILE* stream) { return ftello(stream); }

FILE* host_create_exclusive(const char* path) {
  if (!usable(path)) return nullptr;
  // O_EXCL makes the test for an existing file and the creation one step, so two processes cannot
  // both create the path.
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "w+b");
  if (stream == nullptr) {
    // The file is this call's own creation, so it is removed again. The error is saved because
    // close and unlink may change errno.
    int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return stream;
}

int host_rename(const char* from, const char* to) {
  if (!usable(from) || !usable(to)) return -1;
  return std::rename(from, to);
}

int host_chmod(const char* path, uint32_t mode) {
  if (!usable(path)) return -1;
  return chmod(path, static_cast<mode_t>(mode));
}

// The mask can be read only by setting it, so it is 0 for a moment and then put back. Call this
// while no other thread creates files.
uint32_t host_umask_value() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<uint32_t>(mask);
}

uint64_t host_process_id() { return static_cast<uint64_t>(getpid()); }

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGXFSZ};
void (*stop_hook)();

// Runs the hook first, since nothing runs after the default action.
extern "C" void on_stop_signal(int signal_number) {
  stop_hook();
  // The default action ends the process once the signal is let through.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  // The signal is blocked inside its own handler, so raise only leaves it pending. Unblocking it
  // below delivers it with the default action, and the parent sees a process ended by that signal.
  raise(signal_number);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal_number);
  sigprocmask(SIG_UNBLOCK, &pending, nullptr);
}

}  // namespace

void host_on_stop_signals(void (*on_stop)()) {
  // Must come before the first sigaction below, because the handler calls the hook without a null
  // test.
  stop_hook = on_stop;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // A second stop signal waits until the first one's clean-up is done.
  sigemptyset(&action.sa_mask);
  for (int s : stop_signals) sigaddset(&action.sa_mask, s);
  for (int s : stop_signals) {
    struct sigaction before {};
    // With a null new action, sigaction only reports the present one. A process started under
    // nohup, for example, keeps ignoring SIGHUP.
    if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// A bare system call, which POSIX lists as async-signal-safe; remove is not on that list.
int host_unlink(const char* path) { return unlink(path); }

// MAP_NORESERVE sets no swap aside, so a range much larger than what will be touched can be
// reserved.
void* host_reserve_pages(uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return nullptr;
  void* mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void* host_reserve_memory(uint64_t size, uint64_t alignment) {
  // The subtraction keeps size + alignment from wrapping round.
  if (size == 0 || size > SIZE_MAX - alignment) return nullptr;
  const size_t room = static_cast<size_t>(size + alignment);
  void* mapped = host_reserve_pages(room);
  if (mapped == nullptr) return nullptr;
  // Trim the mapping to an aligned range of the size asked for.
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  // With size 0x400000 and alignment 0x200000, a mapping at 0x301000 has room up to 0x901000. The
  // aligned range is 0x400000 to 0x800000, and the pieces before and after it are unmapped.
  const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t{alignment - 1};
  const uintptr_t end = aligned + static_cast<size_t>(size);
  if (aligned > start) munmap(mapped, aligned - start);
  if (start + room > end) munmap(reinterpret_cast<void*>(end), start + room - end);
  // Only advice: its result is ignored, so the memory is returned even where large pages are not
  // offered.
  madvise(reinterpret_cast<void*>(aligned), static_cast<size_t>(size), MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void host_return_free_memory() { malloc_trim(0); }
