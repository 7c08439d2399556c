/*
 * Decides whether a linker plugin claims an input file and turns the symbol records the plugin
 * delivers into library symbols. A probe asks the registered hook if there is one, and otherwise
 * loads plugins until one claims the file. During a load the plugin calls back to register its
 * claim handler and, while handling the offer, to attach symbols to the file. The symbol slots
 * later read those records, so a claiming plugin has to stay loaded. The loader's state is in
 * unguarded file-level variables, so one load must finish before another begins.
 */
#include "tav/plugin/plugin_target.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/file_names.h"
#include "support/host/host.h"
#include "tav/io/cache.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

constexpr char configured_bin_dir[] = "C:/mipsel-unknown-elf/bin";
constexpr char plugin_dir_below_bin[] = "/../lib/tav-plugins";

// While this is set, the probe consults only the hook and the loader below stays idle.
tav_claim_hook claim_hook = nullptr;

// The loader's state: -1 before the first load, then whether a plugin
// could be started.
int plugins_available = -1;
// Empty means not set. A plugin name takes precedence over the program name in ask_plugins.
std::string plugin_name;
std::string program_name;
// The claim handler the plugin being loaded registered.
plugin_claim_file_handler registered_claim_file = nullptr;

// Where defined and common symbols of claimed files lie.
tav_sect plugin_text_section = {.sect_name = ".text"};
// The format keeps no name for it; messages still need one.
tav_sect plugin_common_section = {.sect_name = "", .sect_flags = sf_common};

// The number of symbols a plugin delivered; -1 after an assertion report
// when it gave a negative one.
int32_t delivered_count(const tav_file* file) {
  // A file without a state counts as having zero symbols, which is not an error.
  const auto* state = static_cast<const plugin_symbol_state*>(file->format_state);
  const int32_t count = state != nullptr ? state->count : 0;
  if (count >= 0) return count;
  _tav_report_assertion("tav/plugin", 466);
  tav_set_error(tav_err_bad_input_value);
  return -1;
}

// Nothing here assigns a target: the answer is the one already set in the file when the plugin
// claimed it.
const target_vector* claimed_target(const tav_file* file) {
  return file->plugin_state == tav_plugin_claimed ? file->target : nullptr;
}

// The level is ignored, so errors are printed like information, and success is returned even if
// printing fails.
int print_plugin_message(int, const char* format, ...) {
  std::fputs("tav plugin: ", stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  return plugin_status_ok;
}

// Runs inside the plugin's onload; load_plugin picks the handler up from the variable once onload
// has returned. A second registration replaces the first.
int register_claim_file(plugin_claim_file_handler handler) {
  registered_claim_file = handler;
  return plugin_status_ok;
}

// The handle is the file that tav_plugin_prepare_input put into the description. Only the pointer
// to the records is stored, so they must outlive this call. A second delivery replaces the first.
int receive_symbols(void* handle, int count, const plugin_symbol* symbols) {
  auto* file = static_cast<tav_file*>(handle);
  auto* state =
      static_cast<plugin_symbol_state*>(tav_file_alloc(file, sizeof(plugin_symbol_state)));
  if (state == nullptr) return plugin_status_error;
  *state = {count, symbols};
  file->format_state = state;
  if (count != 0) file->file_flags |= ff_has_symbols;
  return plugin_status_ok;
}

struct load_result {
  bool started;  // the plugin's onload ran and succeeded
  bool claimed;
};

// Loads one plugin and offers it the file. A plugin that claims the file
// stays loaded: the symbol records it delivered are its own.
load_result load_plugin(tav_file* file, const char* path) {
  host_file_status status;
  // The library is opened only if the path names a regular file; a failed stat and a failed open
  // end in the same report.
  void* library =
      host_stat(path, &status) == 0 && host_is_regular(status) ? host_library_open(path) : nullptr;
  if (library == nullptr) {
    _tav_report_error("%s\n", tav_tr("Unable to load DLL."));
    return {false, false};
  }
  auto onload = reinterpret_cast<plugin_onload_fn>(host_library_symbol(library, "onload"));
  // Cleared first so that a plugin which registers nothing is not mistaken for the one loaded
  // before it.
  registered_claim_file = nullptr;
  // The vector lives only for the onload call. It offers three callbacks, and XFER_END closes it.
  plugin_xfer_entry xfer[4] = {};
  xfer[0].tag = XFER_MESSAGE;
  xfer[0].u.message = print_plugin_message;
  xfer[1].tag = XFER_REGISTER_CLAIM_FILE;
  xfer[1].u.register_claim_file = register_claim_file;
  xfer[2].tag = XFER_ADD_SYMBOLS;
  xfer[2].u.add_symbols = receive_symbols;
  xfer[3].tag = XFER_END;
  // A plugin that fails here leaves the file's plugin_state untouched, so another plugin can still
  // be tried.
  if (onload == nullptr || onload(xfer) != plugin_status_ok) {
    host_library_close(library);
    return {false, false};
  }
  plugins_available = 1;
  file->plugin_state = tav_plugin_not_claimed;

  plugin_input_file description;
  int claimed = 0;
  // The description is filled only when the preparation succeeds. Without a handler no descriptor
  // is opened, so there is none to close.
  if (registered_claim_file != nullptr && tav_plugin_prepare_input(file, &description)) {
    registered_claim_file(&description, &claimed);
    // An unclaimed file's descriptor is closed here; after a claim it stays open for the plugin.
    if (!claimed) host_close_fd(description.fd);
  }
  if (!claimed) {
    // The handler points into the library about to be unloaded, so the pointer must not survive
    // it.
    registered_claim_file = nullptr;
    host_library_close(library);
    return {true, false};
  }
  file->plugin_state = tav_plugin_claimed;
  return {true, true};
}

// A load attempt decides whether plugins are available while that is
// still open.
bool try_plugin(tav_file* file, const char* path) {
  load_result result = load_plugin(file, path);
  // A success can turn an earlier 0 into 1 within the same directory scan, but a failure does not
  // undo a 1.
  if (plugins_available <= 0) plugins_available = result.started ? 1 : 0;
  return result.claimed;
}

// The installation's plugin directory: beside the binary directory the
// running program lies in.
std::string plugin_directory() {
  // The result is released with free. If it is null the configured directory is used, which gives
  // "C:/mipsel-unknown-elf/bin/../lib/tav-plugins".
  char* bin =
      relocated_prefix_resolved(program_name.c_str(), configured_bin_dir, configured_bin_dir);
  std::string dir = bin != nullptr ? bin : configured_bin_dir;
  std::free(bin);
  return dir + plugin_dir_below_bin;
}

struct directory_scan {
  tav_file* file;
  const std::string* dir;
};

// True lets the scan go on to the next entry; false ends it once a plugin has claimed the file.
bool try_directory_entry(const char* name, void* data) {
  auto* scan = static_cast<directory_scan*>(data);
  std::string path = *scan->dir + "/" + name;
  host_file_status status;
  // Only regular files of the directory itself: no links leading elsewhere.
  if (host_lstat(path.c_str(), &status) != 0 || !host_is_regular(status)) return true;
  return !try_plugin(scan->file, path.c_str());
}

void ask_plugins(tav_file* file) {
  if (!plugin_name.empty()) {
    // A name without a directory would send the loader searching the
    // system's library path.
    std::string path =
        plugin_name.find('/') == std::string::npos ? "./" + plugin_name : plugin_name;
    // The result can be dropped because the probe reads the outcome from the file's plugin_state.
    try_plugin(file, path.c_str());
  } else if (!program_name.empty()) {
    std::string dir = plugin_directory();
    directory_scan scan{file, &dir};
    host_scan_directory(dir.c_str(), try_directory_entry, &scan);
  }
}

}  // namespace

void tav_plugin_set_claim_hook(tav_claim_hook hook) { claim_hook = hook; }

bool tav_plugin_hook_claims(tav_file* file) {
  return claim_hook != nullptr && claim_hook(file) != nullptr;
}

bool tav_is_plugin_target(const target_vector* vector) { return vector == &plugin_vec; }

// A nonzero plugin_state answers from the earlier outcome without loading again. If
// plugins_available is 0, no load is attempted; -1 still permits one.
const target_vector* _tav_plugin_probe_object(tav_file* file) {
  const target_vector* answer = nullptr;
  if (claim_hook != nullptr) {
    answer = claim_hook(file);
  } else if (file->plugin_state != 0) {
    answer = claimed_target(file);
  } else if (plugins_available != 0) {
    ask_plugins(file);
    answer = claimed_target(file);
  }
  // Whatever went wrong, the file is simply not claimed.
  if (answer == nullptr) tav_set_error(tav_err_format_mismatch);
  return answer;
}

bool tav_plugin_prepare_input(tav_file* file, plugin_input_file* description) {
  tav_file* outer = file;
  uint64_t offset = 0;
  // Offsets add up through nested archives: a member at 100 in an archive that itself starts at
  // 1000 gives 1100. The walk stops below a thin archive, whose members are files of their own.
  while (outer->container != nullptr && !outer->container->thin) {
    offset += outer->base_offset;
    outer = outer->container;
  }
  if (outer->path == nullptr) return false;
  if (outer->io == &cache_file_ops && outer->stream == nullptr &&
      tav_cache_lookup_worker(outer, 0) == nullptr)
    return false;
  // A separate open gives the plugin its own file position, and closing it leaves the library's
  // stream alone.
  int fd = host_open_for_reading(outer->path);
  if (fd < 0) return false;
  uint64_t size = 0;
  // A member's size comes from the library, since fstat would report the whole archive.
  if (outer != file) {
    size = tav_file_content_size(file);
  } else {
    host_file_status status;
    if (host_fstat(fd, &status) != 0) {
      host_close_fd(fd);
      return false;
    }
    size = status.size;
  }
  *description = {outer->path, fd, static_cast<int64_t>(offset), static_cast<int64_t>(size), file};
  return true;
}

// Room for the pointers and a closing null: 3 symbols need 4 slots. The count is widened before
// adding 1, so the largest 32-bit count does not overflow.
int64_t _tav_plugin_symbol_table_space(tav_file* file) {
  const int32_t count = delivered_count(file);
  return count < 0 ? -1 : (int64_t{count} + 1) * static_cast<int64_t>(sizeof(tav_sym*));
}

// The array must have the room _tav_plugin_symbol_table_space reports. When -1 is returned, no
// closing null has been written.
int64_t _tav_plugin_read_symbol_table(tav_file* file, tav_sym** array) {
  const auto* state = static_cast<const plugin_symbol_state*>(file->format_state);
  const int32_t count = delivered_count(file);
  if (count < 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const plugin_symbol& record = state->symbols[i];
    tav_sym* sym = _tav_plugin_new_symbol_record(file);
    if (sym == nullptr) {
      _tav_report_assertion("tav/plugin", 509);
      return -1;
    }
    sym->sym_name = record.name;
    // Leads from the symbol back to the full record, for fields not copied here such as size and
    // visibility. It is valid only as long as the plugin's records are.
    sym->client.p = const_cast<plugin_symbol*>(&record);
    switch (record.def) {
      case plugin_symbol_def:
      case plugin_symbol_weak_def:
        sym->sym_flags = symf_global | (record.def == plugin_symbol_weak_def ? symf_weak : 0);
        sym->home_section = &plugin_text_section;
        break;
      case plugin_symbol_undef:
      case plugin_symbol_weak_undef:
        sym->sym_flags = symf_global | (record.def == plugin_symbol_weak_undef ? symf_weak : 0);
        sym->home_section = tav_und_section;
        break;
      case plugin_symbol_common:
        sym->sym_flags = symf_global;
        sym->home_section = &plugin_common_section;
        break;
      default:
        _tav_report_assertion("tav/plugin", 486);
        _tav_report_assertion("tav/plugin", 530);
        // No flags; a section all the same, for those who look at it.
        sym->home_section = tav_und_section;
        break;
    }
    array[i] = sym;
  }
  array[count] = nullptr;
  return count;
}

void tav_plugin_set_program_name(const char* path) { program_name = path != nullptr ? path : ""; }

// A null or empty name sets the state to 0, which keeps the probe from loading even when a program
// name is set.
void tav_plugin_set_plugin_name(const char* name) {
  plugin_name = name != nullptr ? name : "";
  plugins_available = plugin_name.empty() ? 0 : 1;
}

// The undecided state -1 also counts as not available.
bool tav_plugin_available() { return plugins_available > 0; }
