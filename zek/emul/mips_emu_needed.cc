// The needed-library search of the elf32elmip emulation: for every
// DT_NEEDED name of the link's shared libraries that no input provides,
// the candidates in the "-rpath-link" directories and the library search
// directories, first refusing a library whose own needs clash with a
// version already in the link, then taking any.
#include "zek/emul/mips_emu_needed.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/checked_alloc.h"
#include "support/file_names.h"
#include "support/strings.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekctx.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"

namespace {

constexpr std::string_view so_marker = ".so.";

// The state of the search while one needed entry is resolved.
struct needed_search {
  const needed_entry* entry = nullptr;
  input_file_stmt* found = nullptr;  // the input that provides it
  bool version_conflict = false;
  const needed_entry* own_needed = nullptr;  // the candidate's own DT_NEEDED names
  host_file_status identity{};               // the candidate's
  bool same_file = false;
};

needed_search search;

// The libraries the search added to the link: they stay open until exit,
// as every input does; the list is never destroyed, so that they stay
// reachable until then.
std::vector<tav_file*>& added_libraries() {
  static auto* files = new std::vector<tav_file*>;
  return *files;
}

bool is_as_needed(const tav_file* file) {
  return (tav_elf_library_kind(file) & elf_lib_as_needed) != 0;
}

bool is_shared(const tav_file* file) { return (file->file_flags & ff_dynamic) != 0; }

// Every input statement in creation order but the emulation's stub file,
// until `visit` says the answer is settled.
template <typename Visit>
void each_input(Visit visit) {
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    if (s == mips_emu.stub_file_stmt) continue;
    if (!visit(s)) return;
  }
}

// The name a library is known by: its recorded needed name, else the base
// name of `fallback`.
const char* library_name(const tav_file* file, const char* fallback) {
  const char* needed = tav_elf_needed_name_of(file);
  return needed != nullptr ? needed : path_basename(fallback);
}

// `wanted` names a versioned library ("libx.so.N") whose name up to and
// including ".so." is `present`'s too.
bool same_library(const char* present, const char* wanted) {
  if (std::strchr(wanted, '/') != nullptr) return false;
  const char* marker = std::strstr(wanted, so_marker.data());
  if (marker == nullptr) return false;
  const size_t length = static_cast<size_t>(marker - wanted) + so_marker.size();
  return path_compare_n(present, wanted, length) == 0;
}

bool find_needed(input_file_stmt* s) {
  if (search.found != nullptr && !is_as_needed(search.found->file)) return false;
  if (s->file_name == nullptr || s->file == nullptr) return true;
  if (search.found != nullptr && is_as_needed(s->file)) return true;
  const char* name = search.entry->name;
  const char* needed = tav_elf_needed_name_of(s->file);
  if (path_compare(s->file_name, name) == 0 ||
      ((s->flags & input_search_dirs) != 0 && path_compare(path_basename(s->file_name), name) == 0) ||
      (needed != nullptr && path_compare(needed, name) == 0))
    search.found = s;
  return true;
}

bool check_version_conflict(input_file_stmt* s) {
  if (search.version_conflict) return false;
  if (s->file == nullptr || !is_shared(s->file)) return true;
  const char* present = library_name(s->file, s->file->path);
  for (const needed_entry* l = search.own_needed; l != nullptr; l = l->next) {
    if (mips_emu_versions_conflict(present, l->name)) {
      search.version_conflict = true;
      return false;
    }
  }
  return true;
}

bool find_same_file(input_file_stmt* s) {
  if (search.same_file) return false;
  if (s->file == nullptr || is_as_needed(s->file)) return true;
  host_file_status status{};
  if (tav_stat(s->file, &status) != 0) {
    report_error(zek_tr("%P: %pB: tav_stat failed: %E\n"), s->file);
    return true;
  }
  if (mips_emu_same_file_identity(status, search.identity)) {
    search.same_file = true;
    return false;
  }
  const char* present = library_name(s->file, s->file_name);
  if (same_library(present, search.entry->name))
    report_error(zek_tr("%P: warning: %s, needed by %pB, may conflict with %s\n"),
                 search.entry->name, search.entry->by, present);
  return true;
}

// 1 when the library at `path` is in the link afterwards, added now or
// found already there; 0 when this path gives no usable library.
int try_needed_lib(tav_file* by, const char* path, bool force) {
  tav_file* output = link_ctx.output_file;
  tav_file* file = tav_open_for_reading(path, output->target->target_name);
  if (file == nullptr) {
    if (link_opts.verbose) report_info(zek_tr("attempt to open %s failed\n"), path);
    return 0;
  }
  file->file_flags |= ff_decompress;
  if (!tav_probe_format(file, tav_kind_object) || !is_shared(file) ||
      file->target != output->target) {
    tav_file_close(file);
    return 0;
  }

  // The first pass refuses a candidate that would bring in a second version
  // of a library of the link: a later path, or the forced pass, may give
  // another.
  if (!force) {
    needed_entry* own = nullptr;
    if (!tav_elf_gather_needed(file, &own))
      report_error(zek_tr("%F%P: %pB: tav_elf_get_tav_needed_list failed: %E\n"), file);
    if (own != nullptr && mips_emu_needs_conflict(own)) {
      tav_file_close(file);
      return 0;
    }
  }

  if (tav_stat(file, &search.identity) != 0)
    report_error(zek_tr("%F%P: %pB: tav_stat failed: %E\n"), file);
  const char* needed_name = path_basename(file->path);
  if (link_opts.verbose) report_info(zek_tr("found %s at %s\n"), needed_name, path);
  search.same_file = false;
  each_input(find_same_file);
  if (search.same_file) {
    tav_file_close(file);
    return 1;
  }

  tav_elf_record_needed_name(file, needed_name);
  uint32_t lib_class = elf_lib_from_dt_needed;
  if (by != nullptr && (tav_elf_library_kind(by) & elf_lib_no_add_needed) != 0)
    lib_class |= elf_lib_no_add_needed | elf_lib_no_dt_needed;
  tav_elf_set_library_kind(file, lib_class);
  file->is_link_input = 1;
  added_libraries().push_back(file);
  if (!file->target->link_enter_symbols(file, &link_ctx))
    report_error(zek_tr("%F%P: %pB: error adding symbols: %E\n"), file);
  return 1;
}

// Whether an earlier entry of the list names the library for the output
// itself or for a library that stays.
bool named_before(const needed_entry* head, const needed_entry* entry) {
  for (const needed_entry* l = head; l != entry; l = l->next)
    if (std::strcmp(l->name, entry->name) == 0 && (l->by == nullptr || !is_as_needed(l->by)))
      return true;
  return false;
}

bool try_in_dirs(const needed_entry* entry, bool force) {
  const char* name = entry->name;
  if (name[0] == '/') return try_needed_lib(entry->by, name, force) != 0;
  if (link_opts.rpath_link != nullptr) {
    for (const std::string& dir :
         mips_emu_split_search_path(link_opts.rpath_link, link_ctx.path_separator)) {
      const std::string path = dir.empty() ? std::string(name) : dir + "/" + name;
      const std::string expanded = mips_emu_expand_path_tokens(path.c_str(), entry->by);
      if (try_needed_lib(entry->by, expanded.c_str(), force) != 0) return true;
    }
  }
  for (lib_dir_node* dir = library_dirs.head; dir != nullptr; dir = dir->next) {
    if (dir->from_cmdline) continue;
    const std::string path = std::string(dir->name) + "/" + name;
    if (try_needed_lib(entry->by, path.c_str(), force) != 0) return true;
  }
  return false;
}

void resolve(const needed_entry* head, const needed_entry* entry) {
  if (entry->by != nullptr && is_as_needed(entry->by)) return;
  if (entry->by != nullptr &&
      link_ctx.unresolved_in_shared_libs == unresolved_policy::ignore &&
      (tav_elf_library_kind(entry->by) & elf_lib_no_add_needed) != 0)
    return;
  if (named_before(head, entry)) return;

  search = needed_search{};
  search.entry = entry;
  each_input(find_needed);
  if (search.found != nullptr && !is_as_needed(search.found->file)) return;

  if (link_opts.verbose) report_info(zek_tr("%s needed by %pB\n"), entry->name, entry->by);
  if (search.found != nullptr && try_needed_lib(entry->by, search.found->file_name, true) != 0)
    return;
  for (bool force : {false, true})
    if (try_in_dirs(entry, force)) return;
  report_error(zek_tr("%P: warning: %s, needed by %pB, not found (try using -rpath or -rpath-link)\n"),
               entry->name, entry->by);
}

// The directory of the file that needs a library, absolute; empty when
// there is no such file.
std::string origin_of(const tav_file* by) {
  const tav_file* file = by != nullptr ? by : link_ctx.output_file;
  if (file == nullptr || file->path == nullptr) return {};
  std::string path;
  if (file->path[0] == '/') {
    path = file->path;
  } else {
    static char* working_dir = host_current_dir();
    if (working_dir == nullptr) return {};
    path = std::string(working_dir) + "/" + file->path;
  }
  const size_t slash = path.rfind('/');
  return path.substr(0, slash);
}

}  // namespace

void mips_emu_search_needed() {
  if (elf_link_table_of(&link_ctx) == nullptr || link_is_relocatable(link_ctx)) return;
  needed_entry* head = elf_link_get_needed_list(link_ctx.output_file, &link_ctx);
  // Libraries added here append their own entries, which the loop reaches.
  for (needed_entry* entry = head; entry != nullptr; entry = entry->next) resolve(head, entry);
  search = needed_search{};
}

bool mips_emu_open_shared_lib(const char* arch_suffix, lib_dir_node* dir, input_file_stmt* stmt) {
  if ((stmt->flags & input_maybe_archive) == 0) return false;
  const char* given = stmt->file_name;
  const bool full_name = (stmt->flags & input_full_name) != 0;
  char* path = full_name ? strjoin_new({dir->name, "/", given})
                         : strjoin_new({dir->name, "/lib", given, arch_suffix, ".so"});
  if (!file_try_open_input(path, stmt)) {
    std::free(path);
    return false;
  }
  stmt->file_name = path;
  if (tav_probe_format(stmt->file, tav_kind_object) && is_shared(stmt->file)) {
    if ((stmt->flags & (input_maybe_archive | input_search_dirs)) !=
        (input_maybe_archive | input_search_dirs))
      report_internal_error("zek/eelf32elmip", 1658);
    tav_elf_record_needed_name(stmt->file, full_name ? given : path_basename(path));
  }
  return true;
}

std::vector<std::string> mips_emu_split_search_path(const char* list, char separator) {
  std::vector<std::string> pieces;
  const std::string_view text = list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    // "C:" followed by the separator is a drive, not a piece of its own.
    if (separator == ':' && end != std::string_view::npos && end == start + 1)
      end = text.find(separator, end + 1);
    if (end == std::string_view::npos) end = text.size();
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string mips_emu_expand_path_tokens(const char* path, const tav_file* by) {
  std::string s = path;
  size_t dollar = s.find('$');
  while (dollar != std::string::npos) {
    const size_t cut = s.find('/', dollar + 1);
    const size_t end = cut == std::string::npos ? s.size() : cut;
    std::string_view token = std::string_view(s).substr(dollar + 1, end - dollar - 1);
    if (token.size() >= 2 && token.front() == '{' && token.back() == '}')
      token = token.substr(1, token.size() - 2);
    std::string replacement;
    bool known = false;
    if (token == "ORIGIN") {
      replacement = origin_of(by);
      known = !replacement.empty();
    } else if (token == "LIB") {
      replacement = "lib";
      known = true;
    }
    if (!known) {
      if (link_opts.verbose)
        report_info(zek_tr("unrecognised or unsupported token '%s' in search path\n"),
                    s.substr(dollar, end - dollar).c_str());
      dollar = s.find('$', dollar + 1);
      continue;
    }
    const std::string rest = cut == std::string::npos ? std::string() : s.substr(cut);
    s = s.substr(0, dollar) + replacement + rest;
    const size_t resume = dollar + replacement.size() + (cut == std::string::npos ? 0 : 1);
    dollar = resume < s.size() ? s.find('$', resume) : std::string::npos;
  }
  return s;
}

bool mips_emu_same_file_identity(const host_file_status& a, const host_file_status& b) {
  return a.ino != 0 && a.dev == b.dev && a.ino == b.ino;
}

bool mips_emu_needs_conflict(const needed_entry* own) {
  search.own_needed = own;
  search.version_conflict = false;
  each_input(check_version_conflict);
  search.own_needed = nullptr;
  return search.version_conflict;
}

bool mips_emu_versions_conflict(const char* present, const char* wanted) {
  return path_compare(present, wanted) != 0 && same_library(present, wanted);
}
