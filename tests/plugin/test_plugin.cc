// A plugin for the tests. It claims files that start with the marker line
// "ZEK-TEST-IR"; every further line "<kind> <name> [<comdat key>]
// [vis=<visibility>]" is a symbol it delivers. After all symbols are read it asks how each was
// resolved and adds the files and libraries named by its options
// ("add=<path>", "lib=<name>", after "libpath=<dir>" has added that
// directory to the library search). "symbols-v1" makes it ask through the
// first version of the resolution callback. "bad-symbols" makes it first hand over a
// negative count and a nameless symbol; "fail-claim" makes the claim
// handler report an error; "definitions-only" makes it deliver only the
// defined symbols (for outputs whose format keeps nothing else) while it
// still asks about all of them. "elf-ir" makes it claim an ELF object too,
// as a compiler's object that carries its intermediate code beside the
// machine code, when a marked file of the object's name with ".ir" added
// exists: it delivers that file's symbols. What it sees goes to a log the
// tests read.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tav/plugin/plugin_api.h"

namespace {

constexpr char marker[] = "ZEK-TEST-IR\n";
constexpr char elf_magic[] = "\177ELF";

struct claimed_file {
  void* handle;
  std::vector<std::string> names;
  std::vector<std::string> keys;
  std::vector<plugin_symbol> symbols;
  std::vector<plugin_symbol> delivered;
};

std::string log_text;
int cleanup_calls = 0;
std::vector<std::string> files_to_add;
std::vector<std::string> libraries_to_add;
std::vector<std::string> library_dirs;
bool symbols_v1 = false;
bool bad_symbols = false;
bool fail_claim = false;
bool definitions_only = false;
bool elf_ir = false;
std::vector<std::unique_ptr<claimed_file>> claimed;

plugin_message_fn message = nullptr;
plugin_register_claim_file_fn register_claim_file = nullptr;
plugin_register_all_symbols_read_fn register_all_symbols_read = nullptr;
plugin_register_cleanup_fn register_cleanup = nullptr;
plugin_add_symbols_fn add_symbols = nullptr;
plugin_get_view_fn get_view = nullptr;
plugin_get_input_file_fn get_input_file = nullptr;
plugin_release_input_file_fn release_input_file = nullptr;
plugin_get_symbols_fn get_symbols = nullptr;
plugin_get_symbols_fn get_symbols_v1 = nullptr;
plugin_set_extra_library_path_fn set_extra_library_path = nullptr;
plugin_add_input_file_fn add_input_file = nullptr;
plugin_add_input_library_fn add_input_library = nullptr;

void take_option(const std::string& option) {
  if (option.rfind("add=", 0) == 0) files_to_add.push_back(option.substr(4));
  if (option.rfind("lib=", 0) == 0) libraries_to_add.push_back(option.substr(4));
  if (option.rfind("libpath=", 0) == 0) library_dirs.push_back(option.substr(8));
  if (option == "symbols-v1") symbols_v1 = true;
  if (option == "bad-symbols") bad_symbols = true;
  if (option == "fail-claim") fail_claim = true;
  if (option == "definitions-only") definitions_only = true;
  if (option == "elf-ir") elf_ir = true;
  log_text += "option " + option + "\n";
}

void parse_symbols(claimed_file& file, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::vector<int> kinds;
  std::vector<int> visibilities;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int kind = 0;
    std::string name;
    if (!(fields >> kind >> name)) continue;
    std::string key;
    int visibility = 0;
    for (std::string field; fields >> field;) {
      if (field.rfind("vis=", 0) == 0)
        visibility = std::stoi(field.substr(4));
      else
        key = field;
    }
    kinds.push_back(kind);
    visibilities.push_back(visibility);
    file.names.push_back(name);
    file.keys.push_back(key);
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    plugin_symbol symbol{};
    symbol.name = file.names[i].data();
    symbol.def = kinds[i];
    symbol.visibility = visibilities[i];
    symbol.size = kinds[i] == plugin_symbol_common ? 16 : 0;
    symbol.comdat_key = file.keys[i].empty() ? nullptr : file.keys[i].data();
    file.symbols.push_back(symbol);
    if (!definitions_only || symbol.def == plugin_symbol_def || symbol.def == plugin_symbol_weak_def)
      file.delivered.push_back(symbol);
  }
}

bool starts_with(const void* view, int64_t size, const char* text, size_t length) {
  return size >= static_cast<int64_t>(length) && std::memcmp(view, text, length) == 0;
}

// The symbol lines of a claimed file: its own after the marker, or for an
// ELF object those of its ".ir" file; none when it is not claimed.
bool symbol_text(const plugin_input_file* file, std::string* text) {
  const void* view = nullptr;
  if (file->filesize <= 0 || get_view(file->handle, &view) != plugin_status_ok) return false;
  const size_t marker_size = sizeof marker - 1;
  if (starts_with(view, file->filesize, marker, marker_size)) {
    text->assign(static_cast<const char*>(view) + marker_size,
                 static_cast<size_t>(file->filesize) - marker_size);
    return true;
  }
  if (!elf_ir || !starts_with(view, file->filesize, elf_magic, sizeof elf_magic - 1)) return false;
  std::ifstream in(std::string(file->name) + ".ir");
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (whole.rfind(marker, 0) != 0) return false;
  *text = whole.substr(marker_size);
  return true;
}

int claim_file(const plugin_input_file* file, int* claimed_flag) {
  if (fail_claim) return plugin_status_error;
  std::string text;
  if (!symbol_text(file, &text)) {
    log_text += std::string("declined ") + file->name + "\n";
    return plugin_status_ok;
  }
  plugin_input_file again{};
  if (get_input_file(file->handle, &again) != plugin_status_ok || again.handle != file->handle)
    log_text += "get_input_file disagrees\n";
  auto entry = std::make_unique<claimed_file>();
  entry->handle = file->handle;
  parse_symbols(*entry, text);
  if (bad_symbols) {
    plugin_symbol nameless{};
    log_text += "negative count: " + std::to_string(add_symbols(file->handle, -1, nullptr)) +
                "\nnameless: " + std::to_string(add_symbols(file->handle, 1, &nameless)) + "\n";
  }
  const int result = add_symbols(file->handle, static_cast<int>(entry->delivered.size()),
                                 entry->delivered.data());
  log_text += std::string("claimed ") + file->name + " symbols " +
              std::to_string(entry->delivered.size()) + " result " + std::to_string(result) + "\n";
  release_input_file(file->handle);
  claimed.push_back(std::move(entry));
  *claimed_flag = 1;
  return plugin_status_ok;
}

int all_symbols_read() {
  for (auto& file : claimed) {
    plugin_get_symbols_fn ask = symbols_v1 ? get_symbols_v1 : get_symbols;
    const int result =
        ask(file->handle, static_cast<int>(file->symbols.size()), file->symbols.data());
    log_text += "resolutions " + std::to_string(result);
    for (const plugin_symbol& symbol : file->symbols)
      log_text += std::string(" ") + symbol.name + "=" + std::to_string(symbol.resolution);
    log_text += "\n";
  }
  for (const std::string& path : files_to_add)
    log_text += "add " + path + " " + std::to_string(add_input_file(path.c_str())) + "\n";
  for (const std::string& dir : library_dirs)
    log_text += "libpath " + dir + " " + std::to_string(set_extra_library_path(dir.c_str())) + "\n";
  for (const std::string& name : libraries_to_add)
    log_text += "lib " + name + " " + std::to_string(add_input_library(name.c_str())) + "\n";
  message(plugin_level_info, "test plugin: %d file(s) claimed", static_cast<int>(claimed.size()));
  return plugin_status_ok;
}

int cleanup() {
  ++cleanup_calls;
  return plugin_status_ok;
}

}  // namespace

extern "C" {

int onload(const plugin_xfer_entry* xfer) {
  log_text += "tags";
  for (const plugin_xfer_entry* e = xfer; e->tag != XFER_END; ++e) log_text += " " + std::to_string(e->tag);
  log_text += "\n";
  for (const plugin_xfer_entry* e = xfer; e->tag != XFER_END; ++e) {
    switch (e->tag) {
      case XFER_API_VERSION: log_text += "api " + std::to_string(e->u.value) + "\n"; break;
      case XFER_LINKER_VERSION: log_text += "linker " + std::to_string(e->u.value) + "\n"; break;
      case XFER_OUTPUT_KIND: log_text += "kind " + std::to_string(e->u.value) + "\n"; break;
      case XFER_OUTPUT_NAME: log_text += std::string("output ") + e->u.text + "\n"; break;
      case XFER_OPTION: take_option(e->u.text); break;
      case XFER_MESSAGE: message = e->u.message; break;
      case XFER_REGISTER_CLAIM_FILE: register_claim_file = e->u.register_claim_file; break;
      case XFER_REGISTER_ALL_SYMBOLS_READ:
        register_all_symbols_read = e->u.register_all_symbols_read;
        break;
      case XFER_REGISTER_CLEANUP: register_cleanup = e->u.register_cleanup; break;
      case XFER_ADD_SYMBOLS: add_symbols = e->u.add_symbols; break;
      case XFER_GET_VIEW: get_view = e->u.get_view; break;
      case XFER_GET_INPUT_FILE: get_input_file = e->u.get_input_file; break;
      case XFER_RELEASE_INPUT_FILE: release_input_file = e->u.release_input_file; break;
      case XFER_GET_SYMBOLS_V1:
        get_symbols_v1 = e->u.get_symbols;
        break;
      case XFER_GET_SYMBOLS_V2: get_symbols = e->u.get_symbols; break;
      case XFER_SET_EXTRA_LIBRARY_PATH:
        set_extra_library_path = e->u.set_extra_library_path;
        break;
      case XFER_ADD_INPUT_FILE: add_input_file = e->u.add_input_file; break;
      case XFER_ADD_INPUT_LIBRARY: add_input_library = e->u.add_input_library; break;
      default: break;
    }
  }
  register_claim_file(claim_file);
  register_all_symbols_read(all_symbols_read);
  register_cleanup(cleanup);
  return plugin_status_ok;
}

const char* test_plugin_log() { return log_text.c_str(); }
int test_plugin_cleanup_calls() { return cleanup_calls; }
// A message at the given level, as the plugin could send at any time.
void test_plugin_message(int level, const char* text) { message(level, "%s: %d", text, level); }
// A registration outside any call of the linker's.
void test_plugin_register_late() { register_cleanup(cleanup); }
}
