// The elf32elmip emulation: little-endian 32-bit MIPS ELF.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/host/host.h"
#include "support/system_helpers.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_segment_map.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_flags.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_stubs.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/emul/mips_emu.h"
#include "zek/emul/mips_emu_needed.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekoutput.h"
#include "zek/zekstmt.h"

mips_emu_state mips_emu;

namespace {

// Before the command line: the emulation's settings at their defaults, a
// MIPS output, shared inputs allowed until "-Bstatic", and the relocation
// scan right after unused sections go.
void mips_emu_pre_script_setup() {
  std::free(mips_emu.buildid_style);
  std::free(mips_emu.audit_list);
  std::free(mips_emu.depaudit_list);
  mips_emu = mips_emu_state{};
  mips_emu_reset_orphan_rows();
  file_set_output_machine("mips", tav_arch_mips);
  link_opts.input_flags |= input_dynamic;
  link_opts.dynamic_link_allowed = true;
  link_ctx.relro = 0;
  link_ctx.separate_code = 0;
  link_ctx.check_relocs_after_open = 1;
}

// After the scripts: settings the MIPS ABI cannot honour are turned back.
void mips_emu_post_script_setup() {
  if (link_ctx.hash_style & hash_style_kiv) {
    report_error(zek_tr("%X%P: .kiv.hash is incompatible with the MIPS ABI\n"));
    link_ctx.hash_style = hash_style_sysv;
  }
  if (link_is_pie(link_ctx)) link_ctx.dt_flags_1 |= df_1_pie;
  if ((link_is_executable(link_ctx) || link_is_pie(link_ctx)) && link_ctx.no_dynamic_linker) {
    if (link_ctx.dynamic_undefined_weak > 0) {
      report_error(zek_tr("%P: warning: -z dynamic-undefined-weak ignored\n"));
    }
    link_ctx.dynamic_undefined_weak = 0;
  }
  emu_default_post_script_setup();
}

// "--out-implib": the import library is written beside the output, in its
// format.
void open_import_library() {
  const char* name = link_opts.implib_name;
  if (name == nullptr) return;
  refuse_import_library_among_read();
  remove_if_regular_file(name);
  tav_file* implib = tav_open_for_writing(name, link_ctx.output_file->target->target_name);
  if (implib == nullptr) report_error(zek_tr("%F%P: %s: can't open for writing: %E\n"), name);
  link_ctx.implib_file = implib;
}

// The frame information of an input: 0 none, 1 DWARF .eh_frame, 2 compact
// entries.
int frame_kind(tav_file* file) {
  int kind = 0;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (s->out_section == tav_abs_section || s->sect_name == nullptr) continue;
    std::string_view name = s->sect_name;
    if (name.starts_with(".eh_frame_entry")) return 2;
    if (name == ".eh_frame" && s->byte_size > 8) kind = 1;
  }
  return kind;
}

// Whether the link makes .eh_frame_hdr, of which kind, and in which input.
void decide_eh_frame_hdr() {
  int seen = 0;
  tav_file* holder = nullptr;
  bool warn = false;
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    const auto* stmt = static_cast<const input_file_stmt*>(f->client_data);
    if (stmt != nullptr && (stmt->flags & input_just_syms) != 0) continue;
    const int kind = frame_kind(f);
    if (kind == 0) continue;
    if (seen == 0) {
      seen = kind;
    } else if (seen != kind) {
      report_error(zek_tr("%F%P: compact frame descriptions incompatible with DWARF2 .eh_frame "
                          "from %pB\n"),
                   kind == 1 || holder == nullptr ? f : holder);
    }
    if (holder == nullptr &&
        (kind == 2 || (kind == 1 && link_ctx.eh_frame_hdr_kind != eh_frame_hdr_mode::none))) {
      warn = true;
      if (tav_elf_file_data(f) != nullptr) holder = f;
    }
    if (seen == 2) link_ctx.eh_frame_hdr_kind = eh_frame_hdr_mode::compact;
  }
  tav_sect* hdr = nullptr;
  elf_eh_frame_hdr_info* hdr_info = elf_link_eh_frame_info(&link_ctx);
  if (holder != nullptr && hdr_info != nullptr) {
    const uint32_t flags = tav_elf_file_backend(holder)->created_section_flags | sf_read_only;
    hdr = tav_create_section_flagged(holder, ".eh_frame_hdr", flags);
    if (hdr != nullptr) {
      hdr->sect_align_power = 2;
      hdr_info->hdr_section = hdr;
    }
  }
  if (hdr == nullptr && warn)
    report_error(zek_tr("%P: warning: cannot create .eh_frame_hdr section, --eh-frame-hdr "
                        "ignored\n"));
}

// After every input is open and its symbols are in: the notes the
// emulation adds, the output's property note, and the shared libraries
// that the inputs need.
void mips_emu_inputs_opened() {
  if (elf_link_table_of(&link_ctx) == nullptr) return;
  open_import_library();
  mips_emu_make_buildid_note();
  const elf_backend_hooks* backend = tav_elf_file_backend(link_ctx.output_file);
  if (backend != nullptr && backend->setup_properties != nullptr) backend->setup_properties(&link_ctx);
  if (link_is_relocatable(link_ctx)) {
    mips_emu_make_stack_note();
    return;
  }
  if (!link_ctx.traditional_format) decide_eh_frame_hdr();
  mips_emu_search_needed();
  if (link_ctx.eh_frame_hdr_kind == eh_frame_hdr_mode::compact &&
      !tav_elf_parse_eh_frame_entries(nullptr, &link_ctx))
    report_error(zek_tr("%F%P: failed to parse EH frame entries\n"));
}

// Whether the output is a MIPS ELF file.
bool mips_output() { return mips_elf_tdata(link_ctx.output_file) != nullptr; }

// At the start of layout: the MIPS options go to the back end, and the la25
// stubs get their sections.
void mips_emu_make_out_sect_stmts() {
  if (!mips_output()) return;
  if (elf_link_table_of(&link_ctx) != nullptr)
    _tav_mips_elf_store_emul_options(&link_ctx, mips_emu.insn32 != 0,
                                     mips_emu.ignore_branch_isa != 0);
  // Only a MIPS link table takes the stubs; memory running out is fatal.
  if (!_tav_mips_elf_prepare_la25_stubs(&link_ctx, mips_emu_make_stub_section) &&
      mips_link_table_of(&link_ctx) != nullptr)
    report_error(zek_tr("%F%P: can not make stub section: %E\n"));
}

// A non-PIC executable from abicalls code calls shared functions through
// PLT entries and takes their data by copy relocations.
void choose_plt_mode() {
  if (!mips_output() || link_is_pic(link_ctx) || link_ctx.no_copy_relocs) return;
  const uint32_t flags = tav_elf_file_data(link_ctx.output_file)->ehdr.e_flags;
  if ((flags & EF_MIPS_CPIC) != 0 && (flags & EF_MIPS_PIC) == 0)
    _tav_mips_elf_turn_on_plt_mode(&link_ctx);
}

// The audit lists that the input shared libraries record join the
// dependency-audit list.
void gather_input_audits() {
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    const elf_file_data* data = tav_elf_file_data(f);
    if (data == nullptr || data->audit == nullptr) continue;
    std::string_view rest = data->audit;
    while (!rest.empty()) {
      size_t end = rest.find(':');
      std::string piece(rest.substr(0, end));
      if (!piece.empty()) mips_emu_colon_list_append(&mips_emu.depaudit_list, piece.c_str());
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
}

// The dynamic sections sized from the options, and the interpreter's name,
// when "--dynamic-linker" gives one, put into `.interp`.
void prepare_dynamic_sections() {
  const char* run_path =
      link_opts.rpath != nullptr ? link_opts.rpath : host_getenv("ZEK_RUN_PATH");
  std::vector<const char*> filters = link_opts.auxiliary_filters;
  filters.push_back(nullptr);
  tav_sect* interp = nullptr;
  if (!tav_elf_prepare_dynamic_sections(link_ctx.output_file, link_opts.soname, run_path,
                                        link_opts.filter_shlib, mips_emu.audit_list,
                                        mips_emu.depaudit_list, filters.data(), &link_ctx, &interp))
    report_error(zek_tr("%F%P: failed to set dynamic section sizes: %E\n"));
  const char* name = link_opts.interpreter;
  if (name == nullptr || interp == nullptr) return;
  const size_t size = std::strlen(name) + 1;
  auto* bytes = static_cast<uint8_t*>(tav_file_alloc(interp->holder_file, size));
  if (bytes == nullptr) report_error(zek_tr("%F%P: failed to set dynamic section sizes: %E\n"));
  std::memcpy(bytes, name, size);
  interp->mem_contents = bytes;
  interp->byte_size = size;
}

// Before sizing: the symbols dynamic sizing must see as the script makes
// them, the dynamic sections, the inputs' warning sections, the removal of
// empty output sections, then the dynamic symbols and their strings.
void mips_emu_pre_layout() {
  choose_plt_mode();
  if (elf_link_table_of(&link_ctx) != nullptr) {
    tav_elf_first_tls_section(link_ctx.output_file, &link_ctx);
    if (!link_is_relocatable(link_ctx)) mips_emu_hold_ehdr_start();
    mips_emu_note_script_assignments();
  }
  gather_input_audits();
  prepare_dynamic_sections();
  mips_emu_take_warning_sections();
  emu_default_pre_layout();
  if (!tav_elf_size_dynsym_hash_dynstr(link_ctx.output_file, &link_ctx))
    report_error(zek_tr("%F%P: failed to set dynamic section sizes: %E\n"));
  mips_emu_release_ehdr_start();
}

constexpr int segment_map_passes = 10;

// After sizing: sections are mapped to segments until the program-header
// table, whose size the layout already counted in, stops changing. A table
// that shrinks after the first passes keeps its larger size, so that the
// layout settles.
void mips_emu_layout_done() {
  tav_file* output = link_ctx.output_file;
  // Edited .eh_frame and .stab sections change sizes: lay out again.
  const int edited = tav_elf_discard_unneeded_info(output, &link_ctx);
  if (edited < 0) {
    report_error(zek_tr("%X%P: .eh_frame/.stab edit: %E\n"));
    return;
  }
  bool need_layout = edited > 0;
  for (int pass = 0; pass < segment_map_passes; ++pass) {
    lang_relax_until_stable(need_layout);
    elf_file_data* data = tav_elf_file_data(output);
    if (data == nullptr || data->output_data == nullptr || link_is_relocatable(link_ctx)) return;
    elf_output_data* out = data->output_data;
    uint64_t kept = out->phdr_size;
    if (phdr_list == nullptr) out->segment_map = nullptr;
    // Only the ELF final link hands the writer the link, whose relro range
    // the map's relro segment needs; the generic one writes without it.
    link_context* link = elf_link_table_of(&link_ctx) != nullptr ? &link_ctx : nullptr;
    if (!_tav_elf_build_segment_map(output, link))
      report_error(zek_tr("%F%P: map sections to segments failed: %E\n"));
    if (out->phdr_size == kept) return;
    if (pass >= 4 && out->phdr_size < kept) {
      out->phdr_size = kept;
      return;
    }
    need_layout = true;
  }
  report_error(zek_tr("%F%P: looping in map_segments"));
}

// An input whose format is known: a shared library records how it was
// named, for the needed-library search and its DT_NEEDED entry.
bool mips_emu_known_input(input_file_stmt* stmt) {
  uint32_t lib_class = (stmt->flags & input_as_needed) != 0 ? elf_lib_as_needed : 0;
  if ((stmt->flags & input_add_needed) == 0) lib_class += elf_lib_no_add_needed;
  tav_file* file = stmt->file;
  bool shared = (file->file_flags & ff_dynamic) != 0;
  if (shared && (stmt->flags & input_just_syms) != 0)
    report_error(zek_tr("%F%P: %pB: --just-symbols may not be used on DSO\n"), file);
  if (shared && lib_class != 0) tav_elf_set_library_kind(file, lib_class);
  return false;
}

}  // namespace

const emulation_hooks elf32elmip_hooks = {
    .pre_script_setup = mips_emu_pre_script_setup,
    .script_syslib_cmd = emu_syslib_ignored,
    .script_hll_cmd = emu_hll_ignored,
    .post_script_setup = mips_emu_post_script_setup,
    .inputs_opened = mips_emu_inputs_opened,
    .relocs_checked = emu_default_relocs_checked,
    .layout_done = mips_emu_layout_done,
    .select_output_arch = emu_default_select_output_arch,
    .pick_input_target = emu_default_pick_input_target,
    .pre_layout = mips_emu_pre_layout,
    .default_script_text = mips_emu_default_script,
    .emulation_id = "elf32elmip",
    .default_target_id = "elf32-littlemips",
    .link_finished = emu_default_link_finished,
    .make_out_sect_stmts = mips_emu_make_out_sect_stmts,
    .open_shared_lib = mips_emu_open_shared_lib,
    .orphan_placer = mips_emu_place_orphan,
    .cmdline_symbols = nullptr,
    .raw_args = nullptr,
    .register_options = mips_emu_register_options,
    .take_option = mips_emu_take_option,
    .unknown_input = nullptr,
    .print_options = mips_emu_print_options,
    .known_input = mips_emu_known_input,
    .lib_candidates = nullptr,
    .version_pattern_filter = nullptr,
    .map_extra_text = nullptr,
};
