// The "plugin" target: files that a linker plugin claims. The linker
// registers a claim hook; recognition asks the plugin target about a file
// and the target asks the hook. Without a hook the library can itself load
// object-reading plugins from the installation's plugin directory and read
// the symbols they deliver.
#pragma once

#include <cstdint>
#include <type_traits>

#include "tav/plugin/plugin_api.h"
#include "tav/symbol/syms.h"
#include "tav/base/tav.h"

// The hook answers with the target the file then has, or NULL.
using tav_claim_hook = const target_vector* (*)(tav_file* file);

void tav_plugin_set_claim_hook(tav_claim_hook hook);
// False without a hook, else whether the hook claims the file.
bool tav_plugin_hook_claims(tav_file* file);
bool tav_is_plugin_target(const target_vector* vector);

// What a plugin delivered for a file (its `format_state`); the records stay
// the plugin's.
struct plugin_symbol_state {
  int32_t count;
  const plugin_symbol* symbols;
};

// The slots of the plugin vector.
const target_vector* _tav_plugin_probe_object(tav_file* file);
int64_t _tav_plugin_symbol_table_space(tav_file* file);
int64_t _tav_plugin_read_symbol_table(tav_file* file, tav_sym** array);
inline constexpr auto _tav_plugin_new_symbol_record = _tav_generic_new_symbol_record;

// Slots that no caller reaches for a plugin file: an assertion report,
// then true for the ones that answer with a truth value, else zero.
template <int line, typename R, typename... A>
R _tav_plugin_unreachable_slot(A...) {
  _tav_report_assertion("tav/plugin", line);
  if constexpr (std::is_same_v<R, bool>)
    return true;
  else if constexpr (!std::is_void_v<R>)
    return R{};
}

// The description of the file's data handed to a plugin: an archive member
// names its archive, with the member's offset and size. The descriptor is
// opened read-only; the handle is the file.
bool tav_plugin_prepare_input(tav_file* file, plugin_input_file* description);

// The library's own plugin loader. With a plugin name the probe loads that
// plugin; else, with the program's path, every regular file of the plugin
// directory beside the program's binary directory in turn.
void tav_plugin_set_program_name(const char* path);
void tav_plugin_set_plugin_name(const char* name);
bool tav_plugin_available();
