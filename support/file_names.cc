/*
 * Compares, hashes and takes apart file names, and works out where a directory lies after an
 * installation has moved. Comparison and hashing share one folding of letters and separators, so
 * names that compare equal also hash equal. The relocation part finds the running program, splits
 * three paths into parts that keep their separators, and joins a new path from them; unlike
 * path_compare, it matches parts byte for byte. Returned texts and vectors come from malloc and
 * belong to the caller.
 */
#include "support/file_names.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/char_class.h"
#include "support/host/host.h"

namespace {

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

// The second character is read only after a letter, so an empty name is not read past its end.
constexpr bool has_drive_prefix(const char* name) {
  return char_class::is_alpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

constexpr int fold(char c) { return char_class::to_lower(static_cast<unsigned char>(c)); }

// One step of the comparison: 0 when the characters match, else the result.
constexpr int compare_chars(char first, char second) {
  int a = fold(first), b = fold(second);
  // Both separators rank as '\', which keeps the order consistent: '/' against 'a' gives 92 - 97 =
  // -5, just as '\' does.
  if (a == '/') return b == '/' || b == '\\' ? 0 : '\\' - b;
  if (b == '/') b = '\\';
  return a - b;
}

// Frees the vectors it holds on every way out.
class parts_holder {
 public:
  parts_holder() = default;
  parts_holder(const parts_holder&) = delete;
  parts_holder& operator=(const parts_holder&) = delete;
  ~parts_holder() { relprefix_free_parts(parts_); }
  bool split(const char* path) {
    // Meant for one call per holder; a second would overwrite the first vector without freeing it.
    parts_ = relprefix_split(path, &count_);
    return parts_ != nullptr;
  }
  void drop_last() {
    if (count_ == 0) return;
    std::free(parts_[--count_]);
    // Keeps the vector null-ended, which is how relprefix_free_parts knows where to stop.
    parts_[count_] = nullptr;
  }
  int count() const { return count_; }
  const char* operator[](int i) const { return parts_[i]; }

 private:
  char** parts_ = nullptr;
  int count_ = 0;
};

struct free_deleter {
  void operator()(char* text) const { std::free(text); }
};
using malloc_text = std::unique_ptr<char, free_deleter>;

}  // namespace

int path_compare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (int d = compare_chars(*a, *b)) return d;
    // The characters match here, so when one name ends the other does too.
    if (*a == '\0') return 0;
  }
}

int path_compare_n(const char* a, const char* b, size_t count) {
  for (; count > 0; --count, ++a, ++b) {
    if (int d = compare_chars(*a, *b)) return d;
    if (*a == '\0') return 0;
  }
  return 0;
}

int path_equal(const char* a, const char* b) { return path_compare(a, b) == 0; }

uint32_t path_hash(const char* name) {
  uint32_t h = 0;
  for (; *name; ++name) {
    char c = *name == '\\' ? '/' : *name;
    // Folds as compare_chars does, or equal names would hash apart. The arithmetic wraps: "A" and
    // "a" both give 97 - 113, stored as 4294967280.
    h = h * 67 + static_cast<uint32_t>(fold(c)) - 113;
  }
  return h;
}

const char* path_basename(const char* name) {
  if (has_drive_prefix(name)) name += 2;
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (is_separator(*p)) base = p + 1;
  return base;
}

char* path_canonical(const char* name) {
  if (char* full = host_full_path(name)) return full;
  return strdup(name);
}

// Counts the parts in a first pass and copies them in a second; both must cut at the same places
// or the vector would have the wrong size. "/usr/lib" gives "/", "usr/" and "lib", and an empty
// path gives a vector of no parts. The count is written only on success.
char** relprefix_split(const char* path, int* count) {
  int n = 0;
  for (const char* p = path; *p; ++n) {
    if (p == path && has_drive_prefix(p) && is_separator(p[2])) {
      p += 3;
      continue;
    }
    while (*p && !is_separator(*p)) ++p;
    while (is_separator(*p)) ++p;
  }
  // The extra zeroed slot ends the vector, and the zeroed rest lets a partly filled one be freed
  // when a copy fails.
  char** parts = static_cast<char**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
  if (parts == nullptr) return nullptr;
  const char* p = path;
  for (int i = 0; i < n; ++i) {
    const char* start = p;
    if (p == path && has_drive_prefix(p) && is_separator(p[2])) {
      p += 3;
    } else {
      while (*p && !is_separator(*p)) ++p;
      while (is_separator(*p)) ++p;
    }
    parts[i] = strndup(start, static_cast<size_t>(p - start));
    if (parts[i] == nullptr) {
      relprefix_free_parts(parts);
      return nullptr;
    }
  }
  *count = n;
  return parts;
}

void relprefix_free_parts(char** parts) {
  if (parts == nullptr) return;
  for (char** p = parts; *p; ++p) std::free(*p);
  std::free(parts);
}

char* relprefix_search_path(const char* name) {
  const char* search = host_getenv("PATH");
  if (search == nullptr) return nullptr;
  size_t name_length = std::strlen(name);
  for (const char* element = search;;) {
    const char* end = std::strchr(element, host_search_path_separator);
    size_t length = end ? static_cast<size_t>(end - element) : std::strlen(element);
    // "dir" + '/' + name, or "./" + name for an empty element.
    char* candidate = static_cast<char*>(std::malloc(length + name_length + 3));
    if (candidate == nullptr) return nullptr;
    if (length == 0) {
      // An empty element stands for the current directory. This case uses the allocation in full:
      // two bytes, the name and its terminator.
      std::memcpy(candidate, "./", 2);
      length = 2;
    } else {
      std::memcpy(candidate, element, length);
      if (element[length - 1] != '/') candidate[length++] = '/';
    }
    std::memcpy(candidate + length, name, name_length + 1);
    host_file_status status;
    // Ownership of the candidate passes to the caller; a directory or a failed host_stat moves on
    // to the next element.
    if (host_stat(candidate, &status) == 0 && host_is_regular(status)) return candidate;
    std::free(candidate);
    if (end == nullptr) return nullptr;
    element = end + 1;
  }
}

// For a program at "/opt/z/bin/zek", a program_dir of "/usr/bin/" and a target_dir of
// "/usr/lib/zek/", the two configured directories share "/" and "usr/". One part, "bin/", is left
// to climb out of, so the result is "/opt/z/bin/../lib/zek/".
char* relocated_prefix_resolved(const char* program_name, const char* program_dir,
                                const char* target_dir) {
  if (program_name == nullptr || program_dir == nullptr || target_dir == nullptr) return nullptr;

  malloc_text found;
  const char* program_path = program_name;
  // The same pointer comes back only when the name has neither a directory nor a drive prefix.
  if (path_basename(program_name) == program_name) {
    found.reset(host_program_path());
    if (found == nullptr) found.reset(relprefix_search_path(program_name));
    // Points into the text that found owns, so found has to live as long as program_path is used.
    if (found) program_path = found.get();
  }
  malloc_text canonical(path_canonical(program_path));
  if (canonical == nullptr) return nullptr;

  parts_holder program_parts, configured_parts, target_parts;
  if (!program_parts.split(canonical.get()) || !configured_parts.split(program_dir)) return nullptr;
  program_parts.drop_last();  // the program file itself

  int configured = configured_parts.count();
  if (program_parts.count() == configured) {
    int same = 0;
    // Separators take part in the comparison, so "bin/" and "bin" count as different.
    while (same < configured && std::strcmp(program_parts[same], configured_parts[same]) == 0)
      ++same;
    if (same == configured) return nullptr;  // running from the configured place
  }

  if (!target_parts.split(target_dir)) return nullptr;
  int common = 0;
  while (common < configured && common < target_parts.count() &&
         std::strcmp(configured_parts[common], target_parts[common]) == 0)
    ++common;
  // Without a shared first part, as with two different drives, "../" steps cannot lead from one
  // directory to the other.
  if (common == 0) return nullptr;

  size_t length = 0;
  for (int i = 0; i < program_parts.count(); ++i) length += std::strlen(program_parts[i]);
  // Three characters for each "../". These sums must cover the same ranges as the append loops
  // below, which do not check for room.
  length += 3 * static_cast<size_t>(configured - common);
  for (int i = common; i < target_parts.count(); ++i) length += std::strlen(target_parts[i]);
  char* result = static_cast<char*>(std::malloc(length + 1));
  if (result == nullptr) return nullptr;
  char* end = result;
  auto append = [&end](const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(end, text, n);
    end += n;
  };
  for (int i = 0; i < program_parts.count(); ++i) append(program_parts[i]);
  for (int i = common; i < configured; ++i) append("../");
  for (int i = common; i < target_parts.count(); ++i) append(target_parts[i]);
  *end = '\0';
  return result;
}
