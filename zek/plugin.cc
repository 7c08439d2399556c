/*
 * Runs linker plugins: it loads their libraries, hands them a table of callbacks, offers them the
 * input files and answers how the link resolved their symbols. Plugins and options are recorded
 * first; plugin_load_all then calls the entry points and hooks symbol notices; claiming,
 * plugin_all_symbols_read and plugin_cleanup follow. In the link, a claimed file gives way to an
 * in-memory dummy file that holds the symbols passed to add_symbols. A plugin_input, allocated in
 * the dummy and listed in live_inputs, is the handle that callbacks check before use. Marks that
 * plugin_symbol_noticed leaves on link entries decide much of what get_symbols answers.
 */
#include "zek/plugin.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/exit_cleanup.h"
#include "support/host/host.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/plugin/plugin_target.h"
#include "tav/section/section.h"
#include "tav/symbol/symver.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"
#include "zek/zekstmt.h"

plugin_record* plugin_list = nullptr;
// Name of the last plugin whose handler failed, or the text set for an option without a plugin.
// The code below does not clear it, so plugin_all_symbols_read also fails for an error noted
// before it ran.
const char* plugin_error_name = nullptr;
bool no_more_claiming = false;

namespace {

constexpr char source_name[] = "zek/plugin";
constexpr int linker_version = 231;
constexpr int api_version = 1;
// The exclude flag keeps the dummy's sections out of the output: they exist only to give plugin
// symbols a defining section.
constexpr uint32_t dummy_text_flags =
    sf_alloc | sf_load | sf_read_only | sf_code | sf_has_contents | sf_exclude | sf_keep;
// Pins the combined flag word, so a change to one of the sf_ constants is caught when this is
// built.
static_assert(dummy_text_flags == 0x20811B);
constexpr uint32_t dummy_linkonce_flags = dummy_text_flags | sf_link_once;
constexpr char linkonce_prefix[] = ".kiv.linkonce.t.";

// The ELF visibility of each plugin visibility, in the plugin's order:
// default, protected, internal, hidden.
constexpr uint8_t elf_visibility_of_plugin[] = {STV_DEFAULT, STV_PROTECTED, STV_INTERNAL,
                                                STV_HIDDEN};
// set_elf_symbol indexes the table with any visibility up to plugin_visibility_hidden, so that
// value must be the last index.
static_assert(plugin_visibility_hidden == std::size(elf_visibility_of_plugin) - 1);
// A plugin's common symbol asks for no alignment of its own; the real
// object that replaces it gives the alignment.
constexpr uint64_t plugin_common_alignment = 1;

// Points at the link the next record goes into. It starts at the list head, so appending needs no
// case for an empty list, and plugins stay in load order, which is also the order in which they
// are offered files.
plugin_record** plugin_list_tail = &plugin_list;
// The record that add_plugin_option attaches options to.
plugin_record* last_plugin = nullptr;
plugin_record* current_plugin = nullptr;
// What the link asked for before install_plugin_notify_ops turned notices on for each symbol;
// plugin_symbol_noticed uses it to decide what to pass on.
bool orig_notice_all = false;
const link_notify_ops* orig_notify_ops = nullptr;
// A copy of the original table with one entry replaced. It has static storage because link_ctx
// keeps a pointer to it.
link_notify_ops plugin_notify_ops;
bool cleanup_registered = false;

// The handles given out and not yet released with their dummy file.
std::unordered_set<const void*> live_inputs;

// Marks the plugin whose entry or handler is running.
struct plugin_call {
  // Saves the plugin that was current and restores it on scope exit, so a handler that leads to
  // another plugin's call is again the current one when that call returns.
  explicit plugin_call(plugin_record* plugin) : outer(current_plugin) { current_plugin = plugin; }
  ~plugin_call() { current_plugin = outer; }
  plugin_call(const plugin_call&) = delete;
  plugin_call& operator=(const plugin_call&) = delete;

 private:
  plugin_record* outer;  // none outside nested calls
};

// Callbacks other than the message one run only inside a plugin call.
void require_plugin_call(int line) {
  if (current_plugin == nullptr) report_internal_error(source_name, line);
}

plugin_input* input_of(const void* handle) {
  // The pointer is looked up by value and not dereferenced first, so a stale or foreign handle, or
  // null, gives null instead of a read of freed memory.
  if (live_inputs.count(handle) == 0) return nullptr;
  return static_cast<plugin_input*>(const_cast<void*>(handle));
}

const char* current_name() { return current_plugin != nullptr ? current_plugin->name : ""; }

// A plugin's symbol array: a count that is not negative and, when there
// are symbols, an array whose every symbol has a name.
bool symbol_array_usable(int count, const plugin_symbol* symbols) {
  if (count < 0 || (count > 0 && symbols == nullptr)) {
    report_error(zek_tr("%X%P: %s: plugin symbol count %d refused\n"), current_name(), count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (symbols[i].name == nullptr) {
      report_error(zek_tr("%X%P: %s: plugin symbol %d without a name refused\n"),
                   current_name(), i);
      return false;
    }
  }
  return true;
}

// Gives up a dummy file and, when there is one, its input. The input lies in the dummy's own
// memory, so the handle must leave live_inputs and the descriptor must be closed before
// tav_file_finish.
void drop_dummy(tav_file* dummy, plugin_input* input) {
  if (input != nullptr) {
    live_inputs.erase(input);
    if (input->fd >= 0) host_close_fd(input->fd);
  }
  tav_file_finish(dummy);
}

// ---------------------------------------------------------------------------
// Callbacks of the transfer vector.

int register_claim_file(plugin_claim_file_handler handler) {
  // The handler goes to the plugin whose onload or handler is running; registering again replaces
  // the earlier one.
  require_plugin_call(460);
  current_plugin->claim_file_handler = handler;
  return plugin_status_ok;
}

int register_all_symbols_read(plugin_all_symbols_read_handler handler) {
  require_plugin_call(469);
  current_plugin->all_symbols_read_handler = handler;
  return plugin_status_ok;
}

int register_cleanup(plugin_cleanup_handler handler) {
  require_plugin_call(478);
  current_plugin->cleanup_handler = handler;
  return plugin_status_ok;
}

// The section a defined plugin symbol lies in: ".text", or its own
// link-once section per comdat key.
tav_sect* definition_section(tav_file* dummy, const plugin_symbol& symbol) {
  if (symbol.comdat_key == nullptr) return tav_find_section_named(dummy, ".text");
  // Symbols with the same comdat key share one section: for the key "foo" the first makes
  // .kiv.linkonce.t.foo and later ones find it by name. The section name is copied into the dummy
  // because the local string ends with this call.
  std::string name = std::string(linkonce_prefix) + symbol.comdat_key;
  tav_sect* section = tav_find_section_named(dummy, name.c_str());
  if (section != nullptr) return section;
  return tav_create_section_flagged(dummy, plugin_strdup(dummy, name.c_str()),
                                    dummy_linkonce_flags);
}

// The ELF side of a symbol of an ELF dummy file: the common section index
// and alignment of a common symbol, and the visibility. False after the
// message for a visibility that ELF does not have.
bool set_elf_symbol(tav_sym* sym, const plugin_symbol& symbol) {
  elf_symbol_rec* elf_sym = elf_symbol_of(sym);
  // The %F message is relied on to end the link, as elf_sym is used below without another check.
  if (elf_sym == nullptr)
    report_error(zek_tr("%F%P: %s: non-ELF symbol in ELF TAV!\n"), sym->sym_name);
  // ELF keeps a common symbol's alignment in st_value, while its size travels in sym_value, set by
  // add_symbols.
  if (symbol.def == plugin_symbol_common) {
    elf_sym->st_shndx = SHN_COMMON;
    elf_sym->st_value = plugin_common_alignment;
  }
  if (symbol.visibility < plugin_visibility_default ||
      symbol.visibility > plugin_visibility_hidden) {
    report_error(zek_tr("%F%P: unknown ELF symbol visibility: %d!\n"), symbol.visibility);
    return false;
  }
  // Replaces the visibility bits and keeps the rest of st_other: with a hidden symbol, 0x60
  // becomes 0x62, since STV_HIDDEN is 2.
  elf_sym->st_other = static_cast<uint8_t>((elf_sym->st_other & ~elf_visibility_mask) |
                                           elf_visibility_of_plugin[symbol.visibility]);
  return true;
}

// Turns the plugin's symbols into symbol records of the dummy file. Records, names and table are
// allocated from the dummy, so they live as long as it does and the plugin may free its array
// afterwards. The table is attached only after the last symbol has passed; a failure halfway
// attaches nothing.
int add_symbols(void* handle, int count, const plugin_symbol* symbols) {
  require_plugin_call(492);
  plugin_input* input = input_of(handle);
  if (input == nullptr || !symbol_array_usable(count, symbols)) return plugin_status_error;
  tav_file* dummy = input->dummy;
  const bool elf_dummy = dummy->target->family == tav_flavour_elf;
  // One slot more than count, for the null that ends the table. The sum is done in 64 bits because
  // count may be INT_MAX.
  auto** table = static_cast<tav_sym**>(
      tav_file_alloc_array(dummy, static_cast<uint64_t>(count) + 1, sizeof(tav_sym*)));
  if (table == nullptr) return plugin_status_error;
  for (int i = 0; i < count; ++i) {
    const plugin_symbol& symbol = symbols[i];
    tav_sym* sym = dummy->target->new_symbol_record(dummy);
    if (sym == nullptr) return plugin_status_error;
    std::string name = symbol.name;
    // A versioned symbol enters the dummy under a joined name: "foo" with version "V1" becomes
    // "foo@V1".
    if (symbol.version != nullptr) name = name + "@" + symbol.version;
    sym->sym_name = plugin_strdup(dummy, name.c_str());
    sym->sym_value = 0;
    switch (symbol.def) {
      case plugin_symbol_def:
      case plugin_symbol_weak_def:
        sym->sym_flags = symf_global | (symbol.def == plugin_symbol_weak_def ? symf_weak : 0);
        // For a definition only its section and strength matter here; the value stays 0 because
        // the dummy holds no code.
        sym->home_section = definition_section(dummy, symbol);
        if (sym->home_section == nullptr) return plugin_status_error;
        break;
      case plugin_symbol_undef:
        sym->home_section = tav_und_section;
        break;
      case plugin_symbol_weak_undef:
        sym->sym_flags = symf_weak;
        sym->home_section = tav_und_section;
        break;
      case plugin_symbol_common:
        sym->sym_flags = symf_global;
        sym->home_section = tav_com_section;
        // A common symbol has no section offset; its value field carries the size.
        sym->sym_value = symbol.size;
        break;
      default:
        return plugin_status_error;
    }
    if (elf_dummy && !set_elf_symbol(sym, symbol)) return plugin_status_error;
    table[i] = sym;
  }
  table[count] = nullptr;
  if (!tav_attach_output_symbols(dummy, table, static_cast<uint32_t>(count)))
    return plugin_status_error;
  return plugin_status_ok;
}

int get_input_file(const void* handle, plugin_input_file* description) {
  require_plugin_call(516);
  plugin_input* input = input_of(handle);
  if (input == nullptr || description == nullptr) return plugin_status_error;
  description->name = input->file_name;
  description->offset = static_cast<int64_t>(input->offset);
  description->filesize = static_cast<int64_t>(input->size);
  description->handle = input;
  return plugin_status_ok;
}

int get_view(const void* handle, const void** view) {
  require_plugin_call(538);
  plugin_input* input = input_of(handle);
  if (input == nullptr || view == nullptr) return plugin_status_error;
  // The limit is 4 GiB less one byte: a size of 4294967295 passes and 4294967296 ends the link.
  if (input->size > UINT32_MAX)
    report_error(zek_tr("%F%P: unsupported input file size: %s (%ld bytes)\n"), input->file_name,
                 static_cast<long>(input->size));
  // A view read earlier is handed out again without touching the descriptor, so it still works
  // after release_input_file or after claiming has closed the file. A first request made then
  // fails, as fd is -1.
  if (input->view != nullptr && input->view_size == input->size &&
      input->view_offset == input->offset) {
    *view = input->view;
    return plugin_status_ok;
  }
  input->view_size = input->size;
  input->view_offset = input->offset;
  if (input->fd < 0) return plugin_status_error;
  // The buffer belongs to the dummy file: the plugin must not free it, and it stays valid until
  // the dummy is finished.
  auto* buffer = static_cast<char*>(tav_file_alloc(input->dummy, input->size));
  if (buffer == nullptr) return plugin_status_error;
  // Reads from the input's own offset, which need not be 0. If size is 100 and only 60 bytes
  // arrive, bytes 60 to 99 are cleared below.
  const int64_t got = host_read_fd_at(input->fd, buffer, input->size, input->offset);
  if (got < 0) return plugin_status_error;
  // A file that ends early leaves no stale bytes in the view.
  std::memset(buffer + got, 0, input->size - static_cast<uint64_t>(got));
  input->view = buffer;
  *view = buffer;
  return plugin_status_ok;
}

int release_input_file(const void* handle) {
  require_plugin_call(613);
  plugin_input* input = input_of(handle);
  if (input == nullptr) return plugin_status_error;
  if (input->fd >= 0) host_close_fd(input->fd);
  // The -1 makes a second release harmless and stops drop_dummy and plugin_claim_input from
  // closing a descriptor number that may by then belong to another file.
  input->fd = -1;
  return plugin_status_ok;
}

// The file whose section defines the entry (the common section's file for
// a common entry); the entry must be defined or common.
tav_file* defining_file(const link_sym* entry) {
  if (entry->sym_kind == link_sym_kind::common) {
    const link_common_info* info = entry->common_info;
    return info != nullptr && info->common_section != nullptr ? info->common_section->holder_file
                                                              : nullptr;
  }
  return entry->def_section != nullptr ? entry->def_section->holder_file : nullptr;
}

// Whether a definition may be seen outside the output: for an ELF link by
// the visibility its entry settled on, else by the plugin's own.
bool visible_outside(const link_sym* entry, const plugin_symbol& symbol) {
  // The entry's visibility can differ from the symbol's, since other files that name the symbol
  // also have a say in it. The cast holds because an ELF link table is made of elf_link_sym
  // entries.
  if (elf_link_table_of(&link_ctx) != nullptr) {
    const uint8_t visibility =
        elf_visibility(reinterpret_cast<const elf_link_sym*>(entry)->elf_other);
    return visibility == STV_DEFAULT || visibility == STV_PROTECTED;
  }
  return symbol.visibility == plugin_visibility_default ||
         symbol.visibility == plugin_visibility_protected;
}

// A symbol that the plugin's own file defines and that prevails.
int prevailing_resolution(const link_sym* entry, const plugin_symbol& symbol, int exported) {
  // A use by a regular object outranks the tests below: the plugin must keep the definition in the
  // code it generates, whatever its visibility.
  if (entry->nonplugin_regular) return plugin_res_prevailing_def;
  if (link_is_relocatable(link_ctx)) return exported;
  // Otherwise the symbol can matter outside the plugin's files only if a shared library has seen
  // it, the output is shared, or export_dynamic is set. In a plain executable with none of these,
  // the answer is that only plugin files use it.
  if (entry->nonplugin_dynamic || link_ctx.export_dynamic || link_is_shared(link_ctx)) {
    if (tav_symbol_hidden_by_version(link_ctx.version_tree, symbol.name))
      return plugin_res_prevailing_def_ironly;
    return visible_outside(entry, symbol) ? exported : plugin_res_prevailing_def_ironly;
  }
  return plugin_res_prevailing_def_ironly;
}

// Finds the symbol's link entry and compares the file that defines it with this input's dummy.
// `exported` is the answer for a definition that may be seen outside the output, and differs
// between the two get_symbols versions.
int resolution_of(const plugin_input* input, const plugin_symbol& symbol, int exported) {
  const bool is_reference = symbol.def == plugin_symbol_undef ||
                            symbol.def == plugin_symbol_weak_undef;
  link_sym* entry =
      symbol.def == plugin_symbol_undef
          ? tav_link_hash_lookup_wrap_aware(input->dummy, &link_ctx, symbol.name, false,
                                            false, true)
          : tav_link_hash_lookup(link_ctx.link_table, symbol.name, false, false, true);
  // With no entry, a reference is unresolved, while a definition counts as used by plugin files
  // alone.
  if (entry == nullptr) return is_reference ? plugin_res_undef : plugin_res_prevailing_def_ironly;
  switch (entry->sym_kind) {
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak:
      return plugin_res_undef;
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak:
    case link_sym_kind::common:
      break;
    default:
      report_error(zek_tr("%F%P: %s: plugin symbol table corrupt (sym type %d)\n"),
                   current_name(), static_cast<int>(entry->sym_kind));
  }
  tav_file* owner = defining_file(entry);
  // No owning file, or the output itself, means the definition comes from neither an input object
  // nor a plugin. The test also guards the uses of owner below, which may be null.
  const bool elsewhere = owner == nullptr || owner == link_ctx.output_file;
  // This must come before the tests on plugin files, because the dummy is itself a plugin file and
  // would otherwise pass for another plugin's.
  if (owner == input->dummy) return prevailing_resolution(entry, symbol, exported);
  // A common symbol that lost to another file is answered like a reference. So an undefined
  // symbol, or a common one, that a shared library defines gives plugin_res_resolved_dyn, where a
  // plain definition gives plugin_res_preempted_reg.
  if (is_reference || symbol.def == plugin_symbol_common) {
    if (elsewhere) return plugin_res_resolved_exec;
    if (tav_is_plugin_file(owner)) return plugin_res_resolved_ir;
    return (owner->file_flags & ff_dynamic) ? plugin_res_resolved_dyn : plugin_res_resolved_exec;
  }
  if (!elsewhere && tav_is_plugin_file(owner)) return plugin_res_preempted_ir;
  return plugin_res_preempted_reg;
}

int get_symbols(const void* handle, int count, plugin_symbol* symbols, int exported) {
  require_plugin_call(671);
  const plugin_input* input = input_of(handle);
  if (input == nullptr || link_ctx.link_table == nullptr || !symbol_array_usable(count, symbols))
    return plugin_status_error;
  // The whole array is checked before any resolution is written, so a refused call leaves the
  // plugin's array unchanged.
  for (int i = 0; i < count; ++i) {
    if (symbols[i].def < plugin_symbol_def || symbols[i].def > plugin_symbol_common) {
      report_error(zek_tr("%X%P: %s: plugin symbol `%s' of unknown kind %d refused\n"),
                   current_name(), symbols[i].name, symbols[i].def);
      return plugin_status_error;
    }
  }
  for (int i = 0; i < count; ++i) {
    plugin_symbol& symbol = symbols[i];
    symbol.resolution = resolution_of(input, symbol, exported);
    if (link_opts.report_plugin_symbols)
      report_error(zek_tr("%P: %pB: symbol `%s' definition: %d, visibility: %d, resolution: %d\n"),
                   input->dummy, symbol.name, symbol.def, symbol.visibility, symbol.resolution);
  }
  return plugin_status_ok;
}

int get_symbols_v1(const void* handle, int count, plugin_symbol* symbols) {
  // Version 1 callers get plain prevailing_def for an exported definition, where version 2 callers
  // get the separate ironly_exp answer.
  return get_symbols(handle, count, symbols, plugin_res_prevailing_def);
}

int get_symbols_v2(const void* handle, int count, plugin_symbol* symbols) {
  return get_symbols(handle, count, symbols, plugin_res_prevailing_def_ironly_exp);
}

int queue_plugin_input(const char* name, int kind) {
  if (name == nullptr) return plugin_status_error;
  // The name is copied, so the plugin may free its string on return. The flag then marks the file
  // as one that a plugin produced.
  input_file_stmt* stmt = lang_queue_input_file(layout_strdup(name), kind, nullptr);
  if (stmt == nullptr) return plugin_status_error;
  stmt->flags |= input_lto_output;
  return plugin_status_ok;
}

int add_input_file(const char* name) {
  require_plugin_call(805);
  return queue_plugin_input(name, INPUT_FILE);
}

int add_input_library(const char* name) {
  require_plugin_call(820);
  return queue_plugin_input(name, INPUT_LIB);
}

int set_extra_library_path(const char* path) {
  require_plugin_call(834);
  if (path == nullptr) return plugin_status_error;
  file_add_library_dir(path, false);  // which keeps a copy of its own
  return plugin_status_ok;
}

int message(int level, const char* format, ...) {
  const std::string body = format != nullptr ? format : "";
  va_list args;
  va_start(args, format);
  // Info text goes through plain printf formatting. The other levels go through vfinfo, which also
  // expands the linker's own directives such as %P.
  if (level <= plugin_level_info) {
    std::vfprintf(stdout, body.c_str(), args);
    std::fputc('\n', stdout);
  } else if (level == plugin_level_warning) {
    const std::string text = std::string(zek_tr("%P: warning: ")) + body + "\n";
    vfinfo(stdout, text.c_str(), args, true);
  } else {
    const std::string text = std::string(level == plugin_level_fatal ? "%F" : "%X") +
                             zek_tr("%P: error: ") + body + "\n";
    // Flushing stdout first keeps earlier output ahead of the error when both streams go to the
    // same place.
    std::fflush(stdout);
    vfinfo(stderr, text.c_str(), args, true);
    std::fflush(stderr);
  }
  va_end(args);
  return plugin_status_ok;
}

// ---------------------------------------------------------------------------
// The transfer vector.

int output_kind_for_plugins() {
  switch (link_ctx.output_kind) {
    case link_output_kind::relocatable: return plugin_output_relocatable;
    case link_output_kind::shared: return plugin_output_shared;
    case link_output_kind::pie: return plugin_output_pie;
    case link_output_kind::executable: break;
  }
  return plugin_output_executable;
}

// The fixed part, in the order plugins are handed it.
std::vector<plugin_xfer_entry> fixed_transfer_entries() {
  return {
      {XFER_MESSAGE, {.message = message}},
      {XFER_API_VERSION, {.value = api_version}},
      {XFER_LINKER_VERSION, {.value = linker_version}},
      {XFER_OUTPUT_KIND, {.value = output_kind_for_plugins()}},
      {XFER_OUTPUT_NAME, {.text = link_opts.output_file_name}},
      {XFER_REGISTER_CLAIM_FILE, {.register_claim_file = register_claim_file}},
      {XFER_REGISTER_ALL_SYMBOLS_READ, {.register_all_symbols_read = register_all_symbols_read}},
      {XFER_REGISTER_CLEANUP, {.register_cleanup = register_cleanup}},
      {XFER_ADD_SYMBOLS, {.add_symbols = add_symbols}},
      {XFER_GET_INPUT_FILE, {.get_input_file = get_input_file}},
      {XFER_GET_VIEW, {.get_view = get_view}},
      {XFER_RELEASE_INPUT_FILE, {.release_input_file = release_input_file}},
      {XFER_GET_SYMBOLS_V1, {.get_symbols = get_symbols_v1}},
      {XFER_GET_SYMBOLS_V2, {.get_symbols = get_symbols_v2}},
      {XFER_ADD_INPUT_FILE, {.add_input_file = add_input_file}},
      {XFER_ADD_INPUT_LIBRARY, {.add_input_library = add_input_library}},
      {XFER_SET_EXTRA_LIBRARY_PATH, {.set_extra_library_path = set_extra_library_path}},
  };
}

plugin_onload_fn entry_point(const plugin_record* plugin) {
  void* entry = host_library_symbol(plugin->library, "onload");
  // Some platforms put an underscore before C names, so the second spelling is tried before the
  // caller gives up.
  if (entry == nullptr) entry = host_library_symbol(plugin->library, "_onload");
  return reinterpret_cast<plugin_onload_fn>(entry);
}

// Must run once: a second call would save plugin_notify_ops as the original table, and passing a
// notice on would then call plugin_symbol_noticed again without end.
void install_plugin_notify_ops() {
  orig_notice_all = link_ctx.notice_all;
  orig_notify_ops = link_ctx.notify_ops;
  if (orig_notify_ops != nullptr) plugin_notify_ops = *orig_notify_ops;
  plugin_notify_ops.symbol_noticed = plugin_symbol_noticed;
  link_ctx.notice_all = 1;
  link_ctx.plugin_active = 1;
  link_ctx.notify_ops = &plugin_notify_ops;
  tav_plugin_set_claim_hook(plugin_claim_input);
}

// Marks what kind of regular file saw the entry.
void mark_nonplugin_seen(link_sym* entry, const tav_file* file) {
  if (entry == nullptr) return;
  if (file != nullptr && (file->file_flags & ff_dynamic))
    entry->nonplugin_dynamic = 1;
  else
    entry->nonplugin_regular = 1;
}

// Records what a file that is no plugin dummy does with a symbol: plain references and commons
// mark the entry as seen, and a definition displaces one made by a dummy.
void notice_regular_symbol(link_sym* entry, link_sym* indirect, tav_file* file,
                           tav_sect* section, uint32_t flags) {
  if (section == tav_ind_section || (flags & symf_indirect)) {
    // A new entry has no earlier user to record, so only an indirect target that is also new is
    // marked; otherwise both ends of the indirection are.
    if (entry->sym_kind == link_sym_kind::new_entry) {
      if (indirect != nullptr && indirect->sym_kind == link_sym_kind::new_entry)
        mark_nonplugin_seen(indirect, file);
    } else {
      mark_nonplugin_seen(entry, file);
      mark_nonplugin_seen(indirect, file);
    }
    return;
  }
  if (flags & (symf_warning | symf_constructor)) return;
  if (section == tav_und_section) {
    // An undefined entry with no referring file, or with a plugin dummy as one, is charged to this
    // real file instead, so the reference no longer rests on the dummy alone.
    if ((entry->sym_kind == link_sym_kind::undefined ||
         entry->sym_kind == link_sym_kind::undefined_weak) &&
        (entry->ref_file == nullptr || tav_is_plugin_file(entry->ref_file)))
      entry->ref_file = file;
    mark_nonplugin_seen(entry, file);
    return;
  }
  // A regular definition takes over from a plugin file's: that one becomes
  // a weak reference so the new definition is not a duplicate.
  tav_sect* plugin_section = nullptr;
  if (entry->sym_kind == link_sym_kind::defined || entry->sym_kind == link_sym_kind::defined_weak)
    plugin_section = entry->def_section;
  else if (entry->sym_kind == link_sym_kind::common && entry->common_info != nullptr)
    plugin_section = entry->common_info->common_section;
  // Only the dummy's definition is undone. Two regular definitions are left as they are, so the
  // usual duplicate check still applies to them.
  if (plugin_section != nullptr && tav_is_plugin_file(plugin_section->holder_file)) {
    tav_file* plugin_file = plugin_section->holder_file;
    entry->sym_kind = link_sym_kind::undefined_weak;
    entry->ref_file = plugin_file;
  }
  // A common symbol may still merge with a definition elsewhere, so it counts as a use as well. An
  // ordinary definition leaves no mark.
  if (tav_is_common_like(section)) mark_nonplugin_seen(entry, file);
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading.

void load_plugin(const char* name) {
  // Appends a plugin without calling into it; plugin_load_all does that later. The name is kept as
  // a pointer, so the caller's string must outlive the record.
  void* library = host_library_open(name);
  if (library == nullptr) report_error(zek_tr("%F%P: %s: error loading plugin: %s\n"), name, "");
  for (plugin_record* p = plugin_list; p != nullptr; p = p->next) {
    // Duplicates are found by library handle, not by name, so two paths count as one plugin when
    // the host returns the same handle for both. The extra open is then given back, and
    // last_plugin stays as it was.
    if (p->library == library) {
      report_error(zek_tr("%P: %s: duplicated plugin\n"), name);
      host_library_close(library);
      return;
    }
  }
  auto* plugin = new plugin_record{};
  plugin->name = name;
  plugin->library = library;
  plugin->options_tail = &plugin->options;
  *plugin_list_tail = plugin;
  plugin_list_tail = &plugin->next;
  last_plugin = plugin;
}

int add_plugin_option(const char* text) {
  if (last_plugin == nullptr) {
    plugin_error_name = zek_tr("<no plugin>");
    return -1;
  }
  const char* rest = text;
  // Skips up to two leading dashes for the comparison only. "-pass-through=x" and
  // "--pass-through=x" are accepted but not handed on; any other option is stored with its dashes,
  // as a pointer to the caller's text.
  for (int i = 0; i < 2 && *rest == '-'; ++i) ++rest;
  if (std::strncmp(rest, "pass-through=", 13) == 0) return 0;
  auto* node = new plugin_option_node{nullptr, text};
  *last_plugin->options_tail = node;
  last_plugin->options_tail = &node->next;
  ++last_plugin->option_count;
  return 0;
}

bool plugins_loaded() { return plugin_list != nullptr; }

void plugin_load_all() {
  if (plugin_list == nullptr) return;
  std::vector<plugin_xfer_entry> xfer = fixed_transfer_entries();
  const size_t fixed = xfer.size();
  for (plugin_record* plugin = plugin_list; plugin != nullptr; plugin = plugin->next) {
    plugin_onload_fn onload = entry_point(plugin);
    if (onload == nullptr)
      report_error(zek_tr("%F%P: %s: error loading plugin: %s\n"), plugin->name, "");
    // Cuts off the options and end mark of the plugin before. The fixed part has 17 entries, so a
    // plugin with two options gets 17 + 2 + 1 = 20. The next plugin reuses the vector, so the
    // array is good only during onload.
    xfer.resize(fixed);
    for (const plugin_option_node* o = plugin->options; o != nullptr; o = o->next)
      xfer.push_back({XFER_OPTION, {.text = o->text}});
    xfer.push_back({XFER_END, {.value = 0}});
    int result;
    {
      plugin_call call(plugin);
      result = onload(xfer.data());
    }
    if (result != plugin_status_ok)
      report_error(zek_tr("%F%P: %s: plugin error: %d\n"), plugin->name, result);
  }
  install_plugin_notify_ops();
  // Registered once; if registration fails, the flag stays false and a later call tries again.
  if (!cleanup_registered) cleanup_registered = register_exit_cleanup(plugin_cleanup) == 0;
}

// ---------------------------------------------------------------------------
// Claiming.

const target_vector* plugin_claim_input(tav_file* file) {
  // A dummy must not be offered to plugins again. A file already decided on gets the same answer
  // as before, without a second round of handlers.
  if (tav_is_plugin_file(file)) return nullptr;
  if (file->plugin_state == tav_plugin_claimed)
    return file->plugin_stub_file != nullptr ? file->plugin_stub_file->target : nullptr;
  if (file->plugin_state == tav_plugin_not_claimed) return nullptr;

  const bool by_plugin_target = tav_is_plugin_target(file->target);
  // A file recognised only by the plugin target has no real object format to copy, so its dummy is
  // modelled on the output file instead.
  tav_file* templ = by_plugin_target ? link_ctx.output_file : file;
  tav_set_reserved_id_budget(1);
  const std::string dummy_name = std::string(file->path != nullptr ? file->path : "") +
                                 " (symbol from plugin)";
  tav_file* dummy = tav_new_detached_object(dummy_name.c_str(), templ);
  bool made = dummy != nullptr;
  if (made) {
    dummy->file_flags |= ff_plugin | ff_linker_created;
    made = tav_switch_to_memory_output(dummy);
  }
  if (made && templ == file) {
    // Machine and private header data come along only when the file itself is the model, so that
    // the dummy matches it as a link input.
    dummy->machine = file->machine;
    made = file->target->copy_header_private(file, dummy);
  }
  if (made) made = tav_create_section_flagged(dummy, ".text", dummy_text_flags) != nullptr;
  if (!made) report_error(zek_tr("%F%P: could not create dummy IR tav: %E\n"));

  auto* input = static_cast<plugin_input*>(tav_file_alloc_zeroed(dummy, sizeof(plugin_input)));
  if (input == nullptr)
    report_error(zek_tr("%F%P: plugin failed to allocate memory for input: %s\n"),
                 tav_error_text(tav_last_error()));
  plugin_input_file description;
  if (!tav_plugin_prepare_input(file, &description)) {
    // There is no input to drop yet. The file's plugin_state is left untouched, so this failure is
    // not remembered as a refusal.
    drop_dummy(dummy, nullptr);
    return nullptr;
  }
  *input = {dummy, nullptr, 0, 0, plugin_strdup(dummy, description.name), description.fd,
            static_cast<uint64_t>(description.offset), static_cast<uint64_t>(description.filesize)};
  description.name = input->file_name;
  description.handle = input;
  // The handle must be live before the handlers run, because they call add_symbols and get_view
  // with it.
  live_inputs.insert(input);

  // Plugins are asked in load order until one claims the file; later ones do not see it.
  int claimed = 0;
  for (plugin_record* plugin = plugin_list; plugin != nullptr && !claimed;
       plugin = plugin->next) {
    if (plugin->claim_file_handler == nullptr) continue;
    plugin_call call(plugin);
    if (plugin->claim_file_handler(&description, &claimed) != plugin_status_ok)
      plugin_error_name = plugin->name;
  }
  if (plugin_error_name != nullptr)
    report_error(zek_tr("%F%P: %s: plugin reported error claiming file\n"), plugin_error_name);

  if (!claimed) {
    file->plugin_state = tav_plugin_not_claimed;
    drop_dummy(dummy, input);
    return nullptr;
  }
  // A file the plugin target recognised stays readable for the plugin.
  if (input->fd >= 0 && !by_plugin_target) {
    host_close_fd(input->fd);
    input->fd = -1;
  }
  file->plugin_stub_file = dummy;
  file->plugin_state = tav_plugin_claimed;
  // The symbols were added while the dummy was open for writing in memory; the link reads it as an
  // input from here on.
  if (!tav_reopen_memory_for_reading(dummy))
    report_error(zek_tr("%F%P: could not create dummy IR tav: %E\n"));
  return dummy->target;
}

void plugin_claim_input_stmt(input_file_stmt* stmt) {
  if (stmt->header.kind != STMT_INPUT_FILE) report_internal_error(source_name, 1183);
  tav_file* file = stmt->file;
  // An unclaimed file leaves the statement as it was.
  if (file == nullptr || plugin_claim_input(file) == nullptr) return;
  stmt->file = file->plugin_stub_file;
  // The statement points at the dummy by now, so the original can go. A member of a container is
  // not closed here. The stub pointer has to be read before this, since it is stored in the file
  // being closed.
  if (file->container == nullptr) tav_file_close(file);
  stmt->flags |= input_claimed;
}

int plugin_all_symbols_read() {
  // Set before the first handler, so it already holds when a handler queues new files. A failing
  // handler does not stop the others.
  no_more_claiming = true;
  for (plugin_record* plugin = plugin_list; plugin != nullptr; plugin = plugin->next) {
    if (plugin->all_symbols_read_handler == nullptr) continue;
    plugin_call call(plugin);
    if (plugin->all_symbols_read_handler() != plugin_status_ok) plugin_error_name = plugin->name;
  }
  return plugin_error_name != nullptr ? -1 : 0;
}

void plugin_cleanup() {
  for (plugin_record* plugin = plugin_list; plugin != nullptr; plugin = plugin->next) {
    if (plugin->cleanup_handler != nullptr && !plugin->cleanup_done) {
      // Set before the call, so a handler that ends the process, and so reaches this function
      // again through the exit cleanup, is not run twice.
      plugin->cleanup_done = true;
      int result;
      {
        plugin_call call(plugin);
        result = plugin->cleanup_handler();
      }
      if (result != plugin_status_ok)
        report_info(zek_tr("%P: %s: error in plugin cleanup: %d (ignored)\n"), plugin->name,
                    result);
    }
    // The library goes only after its handler has run, since the handler's code lives in it.
    // Clearing the pointer lets a repeated call pass over this record.
    if (plugin->library != nullptr) {
      host_library_close(plugin->library);
      plugin->library = nullptr;
    }
  }
}

char* plugin_strdup(tav_file* file, const char* text) {
  // The text must not be null. The copy includes the NUL and is freed with `file`; running out of
  // memory ends the link.
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(tav_file_alloc(file, length + 1));
  if (copy == nullptr)
    report_error(zek_tr("%F%P: plugin_strdup failed to allocate memory: %s\n"),
                 tav_error_text(tav_last_error()));
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Replaces the link's notice callback: it does the plugin bookkeeping for regular files, then
// passes the notice on only where the original callback would have been asked.
bool plugin_symbol_noticed(link_context* ctx, link_sym* entry, link_sym* indirect,
                           tav_file* file, tav_sect* section, uint64_t value, uint32_t flags) {
  auto pass_on = [&] {
    return orig_notify_ops != nullptr && orig_notify_ops->symbol_noticed != nullptr
               ? orig_notify_ops->symbol_noticed(ctx, entry, indirect, file, section, value,
                                                 flags)
               : true;
  };
  if (entry == nullptr) return pass_on();
  link_sym* seen = entry;
  // Marks belong on the real symbol behind a warning entry, while the trace lookup and the
  // original callback still get the entry as it came.
  if (seen->sym_kind == link_sym_kind::warning && seen->link_target != nullptr)
    seen = seen->link_target;
  if (!tav_is_plugin_file(file)) notice_regular_symbol(seen, indirect, file, section, flags);
  // notice_all is now forced on, so without this test the original callback would hear of each
  // symbol instead of just the traced ones.
  if (orig_notice_all ||
      (ctx->trace_names != nullptr &&
       tav_hash_lookup(ctx->trace_names, link_sym_name(entry), false, false) != nullptr))
    return pass_on();
  return true;
}
