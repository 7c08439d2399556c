/*
 * Locates the files a link needs and opens them: input objects and libraries by the input
 * statement's flags, and linker scripts by name. Input searches go through file_find_input, which
 * walks arch_suffixes and, for each suffix, lets file_search_dirs_for_input walk library_dirs in
 * the order they were added, so directories must be registered before the lookup that relies on
 * them. Script lookups share library_dirs but end at a built-in script directory that is looked up
 * once and cached. Opened scripts are pushed onto the scanner and noted in the script handles.
 */
#include "zek/zekfile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/char_class.h"
#include "support/checked_alloc.h"
#include "support/file_names.h"
#include "support/files_read.h"
#include "support/host/host.h"
#include "support/strings.h"
#include "tav/arch/archures.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"

node_list<lib_dir_node> library_dirs;
node_list<arch_suffix_node> arch_suffixes;

namespace {

// The directory of the built-in scripts, looked for once.
bool script_dir_searched = false;
lib_dir_node* script_dir = nullptr;

constexpr char scripts_dir_name[] = "/zekscripts";
constexpr char configured_bin_dir[] = "C:/mipsel-unknown-elf/bin";
constexpr char configured_tool_bin_dir[] = "C:/mipsel-unknown-elf/mipsel-unknown-elf/bin";
constexpr char configured_lib_dir[] = "C:/mipsel-unknown-elf/mipsel-unknown-elf/lib";

constexpr std::string_view sysroot_variable = "$SYSROOT";

bool has_flag(const input_file_stmt* stmt, uint16_t flag) { return (stmt->flags & flag) != 0; }

// A directory and a name in it, joined with this host's separator.
std::string dir_candidate(const char* dir, std::string_view rest) {
  std::string path = dir;
  path += '/';
  path += rest;
  return path;
}

// On success the statement takes the path that opened as its file_name, in a freshly allocated
// string. On failure the name is left alone here, so the caller can go on building the next
// candidate from it.
bool try_candidate(const std::string& path, input_file_stmt* stmt) {
  if (!file_try_open_input(path.c_str(), stmt)) return false;
  stmt->file_name = strjoin_new({path});
  return true;
}

void mark_missing(input_file_stmt* stmt) {
  stmt->flags |= input_missing_file;
  link_opts.input_flags |= input_missing_file;
}

// The directory of a configured pair relocated to where the program lies.
char* relocated_dir(const char* program_dir, const char* target_dir) {
  // Both outcomes give the caller a heap string to free; target_dir itself is a constant and has
  // to be copied.
  char* found = relocated_prefix_resolved(link_opts.program_name, program_dir, target_dir);
  return found != nullptr ? found : checked_strdup(target_dir);
}

lib_dir_node* find_script_dir() {
  if (script_dir_searched) return script_dir;
  // Set before the search, so a search that finds nothing is remembered too and is not repeated
  // for each script.
  script_dir_searched = true;
  const char* const pairs[][2] = {
      {configured_bin_dir, configured_lib_dir},
      {configured_tool_bin_dir, configured_lib_dir},
      {".", "."},
  };
  for (const auto& pair : pairs) {
    char* dir = relocated_dir(pair[0], pair[1]);
    if (is_scripts_dir(dir)) {
      // The node takes over dir, which is why the loop leaves before the free below; rejected
      // candidates are freed there.
      script_dir = new lib_dir_node{nullptr, dir, true};
      break;
    }
    std::free(dir);
  }
  return script_dir;
}

FILE* try_script_in(const lib_dir_node* dir, const char* name, bool* sysrooted) {
  std::string path = dir_candidate(dir->name, name);
  return script_try_open(path.c_str(), sysrooted);
}

}  // namespace

bool is_absolute_path(const char* path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

void file_add_library_dir(const char* name, bool from_cmdline) {
  // The nostdlib option drops directories named by scripts but keeps those given on the command
  // line.
  if (!from_cmdline && link_opts.nostdlib) return;
  const char* dir;
  std::string_view text = name;
  if (text.starts_with('=')) {
    // With a sysroot of "/sr", "=/usr/lib" becomes "/sr/usr/lib"; "$SYSROOT/usr/lib" gives the
    // same below, with the eight characters of the variable cut off instead of one.
    dir = strjoin_new({link_opts.sysroot, text.substr(1)});
  } else if (text.starts_with(sysroot_variable)) {
    dir = strjoin_new({link_opts.sysroot, text.substr(sysroot_variable.size())});
  } else {
    dir = checked_strdup(name);
  }
  library_dirs.append(new lib_dir_node{nullptr, dir, from_cmdline});
}

void file_add_arch(const char* name) {
  char* lowered = checked_strdup(name);
  for (char* p = lowered; *p != '\0'; ++p) *p = static_cast<char>(char_class::to_lower(*p));
  arch_suffixes.append(new arch_suffix_node{lowered, nullptr});
}

bool file_search_dirs_for_input(const char* arch_suffix, input_file_stmt* stmt,
                                const char* prefix, const char* extension) {
  // A name that is not a "-l" library is tried as written first. A sysrooted absolute name is
  // tried under the sysroot instead, never at its bare path, and an absolute name that fails is
  // not joined to the library directories.
  if (!has_flag(stmt, input_maybe_archive)) {
    if (has_flag(stmt, input_sysrooted) && is_absolute_path(stmt->file_name)) {
      std::string path = std::string(link_opts.sysroot) + stmt->file_name;
      if (try_candidate(path, stmt)) return true;
    } else if (file_try_open_input(stmt->file_name, stmt)) {
      return true;
    }
    if (is_absolute_path(stmt->file_name)) return false;
  }
  bool by_library_rules = has_flag(stmt, input_maybe_archive) && !has_flag(stmt, input_full_name);
  for (lib_dir_node* dir = library_dirs.head; dir != nullptr; dir = dir->next) {
    // Within one directory the shared library is tried before the archive, so a directory earlier
    // in the list wins with an archive over a later one's shared library.
    if (has_flag(stmt, input_dynamic) && !link_is_relocatable(link_ctx) &&
        emu_open_shared_lib(arch_suffix, dir, stmt)) {
      return true;
    }
    std::string rest;
    if (by_library_rules) {
      // For the name "m", an empty suffix, "lib" and ".a" this gives "libm.a"; with
      // input_full_name the name is used unchanged.
      rest = std::string(prefix) + stmt->file_name + arch_suffix + extension;
    } else {
      rest = stmt->file_name;
    }
    if (try_candidate(dir_candidate(dir->name, rest), stmt)) return true;
  }
  return false;
}

bool file_find_input(input_file_stmt* stmt) {
  if (stmt->file != nullptr) return true;
  if (!has_flag(stmt, input_search_dirs)) {
    if (file_try_open_input(stmt->file_name, stmt)) return true;
    if (path_compare(stmt->file_name, stmt->display_name) != 0) {
      report_error(zek_tr("%P: cannot find %s (%s): %E\n"), stmt->display_name, stmt->file_name);
    } else {
      report_error(zek_tr("%P: cannot find %s: %E\n"), stmt->display_name);
    }
    mark_missing(stmt);
    return false;
  }
  for (arch_suffix_node* suffix = arch_suffixes.head; suffix != nullptr; suffix = suffix->next) {
    if (file_search_dirs_for_input(suffix->name, stmt, "lib", ".a") ||
        emu_lib_candidates(suffix->name, stmt)) {
      // Cleared so that a later lookup of this statement treats file_name as a path instead of
      // searching again.
      stmt->flags &= ~input_search_dirs;
      return true;
    }
  }
  if (has_flag(stmt, input_sysrooted) && is_absolute_path(stmt->display_name)) {
    report_error(zek_tr("%P: cannot find %s inside %s\n"), stmt->display_name, link_opts.sysroot);
  } else {
    report_error(zek_tr("%P: cannot find %s\n"), stmt->display_name);
  }
  mark_missing(stmt);
  return false;
}

FILE* script_try_open(const char* path, bool* sysrooted) {
  *sysrooted = false;
  FILE* stream = host_fopen(path, "r");
  files_read_note(stream, path);
  // The prefix test works on the canonical path, and the character after the prefix must be a
  // slash: with a sysroot of "/sr", "/sr/a.ld" is inside but "/srx/a.ld" is not.
  if (stream != nullptr && link_opts.canonical_sysroot != nullptr &&
      link_opts.canonical_sysroot_length >= 0) {
    char* canonical = path_canonical(path);
    if (canonical != nullptr) {
      size_t length = static_cast<size_t>(link_opts.canonical_sysroot_length);
      char after = std::strlen(canonical) > length ? canonical[length] : '\0';
      *sysrooted = after == '/' &&
                   path_compare_n(canonical, link_opts.canonical_sysroot, length) == 0;
      std::free(canonical);
    }
  }
  if (link_opts.verbose) {
    report_info(stream != nullptr ? zek_tr("opened script file %s\n")
                                  : zek_tr("cannot find script file %s\n"),
                path);
  }
  return stream;
}

bool is_scripts_dir(const char* dir) {
  std::string path = std::string(dir) + scripts_dir_name;
  host_file_status status;
  return host_stat(path.c_str(), &status) == 0 && host_is_directory(status);
}

FILE* script_search_open(const char* name, bool default_form, bool* sysrooted) {
  FILE* stream = nullptr;
  if (!default_form) stream = script_try_open(name, sysrooted);
  if (stream == nullptr) {
    lib_dir_node* scripts = find_script_dir();
    if (!default_form) {
      for (lib_dir_node* dir = library_dirs.head; dir != nullptr && stream == nullptr;
           dir = dir->next) {
        stream = try_script_in(dir, name, sysrooted);
      }
    }
    if (stream == nullptr && scripts != nullptr) stream = try_script_in(scripts, name, sysrooted);
  }
  if (stream == nullptr) {
    tav_set_error(tav_err_os_call);
    report_error(zek_tr("%F%P: cannot open linker script file %s: %E\n"), name);
  }
  return stream;
}

namespace {

void push_script(const char* name, bool default_form) {
  bool sysrooted = false;
  FILE* stream = script_search_open(name, default_form, &sysrooted);
  lex_push_file(stream, name, sysrooted);
  // The earlier handle moves down one place, so just two levels are remembered; the parser's
  // include() saves and restores both around this call.
  previous_script_handle = user_script_handle;
  user_script_handle = stream;
}

}  // namespace

void file_open_command_file(const char* name) { push_script(name, false); }

void file_open_default_script(const char* name) { push_script(name, true); }

uint32_t output_arch;
uint32_t output_machine;

void file_set_output_machine(const char* name, uint32_t fallback_arch) {
  const arch_record* record = tav_find_arch_by_name(name);
  if (record != nullptr) {
    output_arch = record->arch_code;
    output_machine = record->mach_code;
  } else if (fallback_arch != 0) {
    // output_machine keeps the value it had, since the fallback gives an architecture alone.
    output_arch = fallback_arch;
  } else {
    report_error(zek_tr("%F%P: cannot represent machine `%s'\n"), name);
  }
}
