/*
 * Cuts text into words for argument vectors and replaces '@name' arguments by the words of the
 * file named. argv_expand_response_files walks the vector, has read_response_file load a file
 * whole, and that in turn hands the text to argv_split. Every slot and every text of a vector
 * built here is its own heap block, which lets the expansion free one text, move pointers about
 * and adopt the texts of another vector.
 */
#include "support/response_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/char_class.h"
#include "support/checked_alloc.h"
#include "support/exit_cleanup.h"
#include "support/files_read.h"
#include "support/host/host.h"

namespace {

constexpr const char* skip_space(const char* p) {
  while (*p && char_class::is_space(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Copies one word from `p` into `word` and returns the position after it.
const char* scan_word(const char* p, char* word) {
  bool escaped = false, single_quoted = false, double_quoted = false;
  // The output needs no bounds check: each character read writes at most one, so a buffer of the
  // text's length plus one is enough.
  char* out = word;
  for (; *p; ++p) {
    char c = *p;
    if (char_class::is_space(static_cast<unsigned char>(c)) && !escaped && !single_quoted &&
        !double_quoted)
      break;
    // Tested before the quotes, so an escaped quote does not close them: "a\"b" gives a"b. Quotes
    // only switch a state and do not end a word, so a"b c"d is the single word ab cd.
    if (escaped) {
      *out++ = c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (single_quoted) {
      if (c == '\'')
        single_quoted = false;
      else
        *out++ = c;
    } else if (double_quoted) {
      if (c == '"')
        double_quoted = false;
      else
        *out++ = c;
    } else if (c == '\'') {
      single_quoted = true;
    } else if (c == '"') {
      double_quoted = true;
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
  return p;
}

// The file's words as a vector, or null when the file cannot be read; the
// count goes to `count`.
char** read_response_file(const char* name, int* count) {
  FILE* file = host_fopen(name, "r");
  if (file == nullptr) return nullptr;
  files_read_note(file, name);
  char** words = nullptr;
  long length;
  if (std::fseek(file, 0, SEEK_END) == 0 && (length = std::ftell(file)) >= 0 &&
      std::fseek(file, 0, SEEK_SET) == 0) {
    size_t size = static_cast<size_t>(length);
    char* data = static_cast<char*>(checked_malloc(size + 1));
    // Short reads are fine (text mode may shrink line ends); errors are not.
    size_t got = std::fread(data, 1, size, file);
    if (!std::ferror(file)) {
      data[got] = '\0';
      // argv_split would make one empty word of a blank text; here a blank file has to give none,
      // so that its argument disappears.
      if (*skip_space(data) == '\0') {
        words = static_cast<char**>(checked_malloc(sizeof(char*)));
        words[0] = nullptr;
      } else {
        words = argv_split(data);
      }
    }
    std::free(data);
  }
  std::fclose(file);
  if (words) *count = argv_length(words);
  return words;
}

}  // namespace

char** argv_split(const char* text) {
  if (text == nullptr) return nullptr;
  char* word = static_cast<char*>(checked_malloc(std::strlen(text) + 1));
  size_t capacity = 8, used = 0;
  char** argv = static_cast<char**>(checked_malloc(capacity * sizeof(char*)));
  const char* p = skip_space(text);
  // The body runs once even when nothing but space was there, which is what yields the single
  // empty word.
  do {
    // Room for the next word and the closing null: with capacity 8, the eighth word (used is 7)
    // makes it grow to 16.
    if (used + 2 > capacity) {
      capacity *= 2;
      argv = static_cast<char**>(checked_realloc(argv, capacity * sizeof(char*)));
    }
    p = scan_word(p, word);
    argv[used++] = checked_strdup(word);
    argv[used] = nullptr;
    p = skip_space(p);
  } while (*p);
  std::free(word);
  return argv;
}

char** argv_duplicate(char* const* argv) {
  if (argv == nullptr) return nullptr;
  int count = argv_length(argv);
  char** copy =
      static_cast<char**>(checked_malloc((static_cast<size_t>(count) + 1) * sizeof(char*)));
  for (int i = 0; i < count; ++i) copy[i] = checked_strdup(argv[i]);
  copy[count] = nullptr;
  return copy;
}

void argv_release(char** argv) {
  if (argv == nullptr) return;
  for (char** p = argv; *p; ++p) std::free(*p);
  std::free(argv);
}

int argv_length(char* const* argv) {
  int count = 0;
  if (argv)
    while (argv[count]) ++count;
  return count;
}

void argv_expand_response_files(int* argc, char*** argv) {
  int budget = 2000;  // the 2000th '@' argument ends the run
  char** vector = *argv;
  bool copied = false;
  // The index moves on only past arguments that stay, so words brought in by a file are themselves
  // expanded. A file that names itself is stopped by the budget alone.
  for (int i = 1; i < *argc;) {
    const char* arg = vector[i];
    if (arg[0] != '@') {
      ++i;
      continue;
    }
    if (--budget == 0) {
      std::fprintf(stderr, "%s: error: too many @-files encountered\n", vector[0]);
      exit_with_cleanups(1);
    }
    const char* name = arg + 1;
    host_file_status status;
    if (host_stat(name, &status) != 0) {
      ++i;
      continue;
    }
    if (host_is_directory(status)) {
      std::fprintf(stderr, "%s: error: @-file refers to a directory\n", vector[0]);
      exit_with_cleanups(1);
    }
    int file_count = 0;
    char** file_args = read_response_file(name, &file_count);
    if (file_args == nullptr) {
      ++i;
      continue;
    }
    if (!copied) {
      vector = argv_duplicate(vector);
      copied = true;
    }
    size_t new_size = static_cast<size_t>(*argc) + static_cast<size_t>(file_count) + 1;
    vector = static_cast<char**>(checked_realloc(vector, new_size * sizeof(char*)));
    // Freed only now because name may point into this very text, once the vector is the copy.
    std::free(vector[i]);
    // Move the arguments after i, and the closing null, up into place.
    std::memmove(vector + i + file_count, vector + i + 1,
                 static_cast<size_t>(*argc - i) * sizeof(char*));
    std::memcpy(vector + i, file_args, static_cast<size_t>(file_count) * sizeof(char*));
    // Only the array goes; its texts now belong to the vector. With no words, the count drops by
    // one and i already stands on the following argument.
    std::free(file_args);
    *argc += file_count - 1;
    // The first word from the file is examined next.
  }
  *argv = vector;
}
