// The elf32elmip emulation: little-endian 32-bit MIPS ELF.
#include "tav/archures.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"

namespace {

// Before the command line: a MIPS output, shared inputs allowed until
// "-Bstatic", and the relocation scan right after unused sections go.
void mips_emu_pre_script_setup() {
  file_set_output_machine("mips", tav_arch_mips);
  link_opts.input_flags |= input_dynamic;
  link_opts.dynamic_link_allowed = true;
  link_ctx.relro = 0;
  link_ctx.separate_code = 0;
  link_ctx.check_relocs_after_open = 1;
}

}  // namespace

const emulation_hooks elf32elmip_hooks = {
    .pre_script_setup = mips_emu_pre_script_setup,
    .script_syslib_cmd = emu_syslib_ignored,
    .script_hll_cmd = emu_hll_ignored,
    .post_script_setup = nullptr,
    .inputs_opened = nullptr,
    .relocs_checked = emu_default_relocs_checked,
    .layout_done = nullptr,
    .select_output_arch = nullptr,
    .pick_input_target = emu_default_pick_input_target,
    .pre_layout = nullptr,
    .default_script_text = nullptr,
    .emulation_id = "elf32elmip",
    .default_target_id = "elf32-littlemips",
    .link_finished = nullptr,
    .make_out_sect_stmts = nullptr,
    .open_shared_lib = nullptr,
    .orphan_placer = nullptr,
    .cmdline_symbols = nullptr,
    .raw_args = nullptr,
    .register_options = nullptr,
    .take_option = nullptr,
    .unknown_input = nullptr,
    .print_options = nullptr,
    .known_input = nullptr,
    .lib_candidates = nullptr,
    .version_pattern_filter = nullptr,
    .map_extra_text = nullptr,
};
