/*
 * Runs the layout of a link in a fixed order: open the output, load the inputs, settle which
 * sections stay, map them to output sections, then size those and evaluate the symbols again. The
 * driver at the end calls other modules and the helpers before it, many of which walk the input
 * chain of `link_ctx`. Results pass from step to step through `link_ctx`, `link_opts`, the
 * statement lists and section flags, so moving a call changes what later ones see.
 */
#include "zek/zeklayout.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tav/arch/archures.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctor.h"
#include "zek/zekctx.h"
#include "zek/zekdefined.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekload.h"
#include "zek/zekmisc.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zeksize.h"
#include "zek/zekversion.h"
#include "zek/zekwild.h"

namespace {

constexpr const char* source_name = "zek/zeklayout";

tav_file* next_input(const tav_file* f) { return static_cast<tav_file*>(f->link_slot); }

const input_file_stmt* stmt_of(const tav_file* f) {
  return static_cast<const input_file_stmt*>(f->client_data);
}

// A file without a statement counts as not claimed.
bool claimed_by_plugin(const tav_file* f) {
  const input_file_stmt* s = stmt_of(f);
  return s != nullptr && (s->flags & input_claimed) != 0;
}

void enter_undefined_names() {
  // Starts past the head, which is reserved for the entry name.
  for (const undef_name_node* n = undef_name_list.next; n != nullptr; n = n->next)
    lang_enter_undef_symbol(n->name);
}

// The entry name first, then every "-u" name; the default entry name when
// none was given; then the initialisation and finalisation functions.
void record_gc_roots() {
  if (link_ctx.gc_roots != nullptr) report_internal_error(source_name, __LINE__);
  link_name_node** tail = &link_ctx.gc_roots;
  // A head without a name is skipped, so it never becomes a root with a null name. Entry "main"
  // with "-u a" starts the roots as main, a.
  const undef_name_node* first =
      undef_name_list.name != nullptr ? &undef_name_list : undef_name_list.next;
  for (const undef_name_node* n = first; n != nullptr; n = n->next) {
    auto* node = layout_new<link_name_node>();
    *node = link_name_node{nullptr, n->name};
    *tail = node;
    tail = &node->next;
  }
  if (undef_name_list.name == nullptr) lang_add_gc_root(default_entry_name);
  if (link_ctx.init_function != nullptr) lang_add_gc_root(link_ctx.init_function);
  if (link_ctx.fini_function != nullptr) lang_add_gc_root(link_ctx.fini_function);
}

void print_as_needed_notes() {
  if (link_opts.map_file == nullptr || as_needed_notes().empty()) return;
  report_map(zek_tr("\nAs-needed library included to satisfy reference by file (symbol)\n\n"));
  for (const as_needed_note& note : as_needed_notes()) {
    report_map("%s", note.library.c_str());
    size_t column = note.library.size();
    // Referrers line up at column 30. A library name of 10 characters is followed by 20 spaces;
    // one of 29 gets a line to itself, and the next line starts with 30 spaces.
    if (column > 28) {
      report_map("\n");
      column = 0;
    }
    for (; column < 30; ++column) report_map(" ");
    if (note.referrer != nullptr) report_map("%pB ", note.referrer);
    report_map("(%pT)\n", note.symbol.c_str());
  }
}

void silent_error_handler(const char*, va_list) {}

void check_input_architectures() {
  tav_file* out = link_ctx.output_file;
  bool keeps_relocs = link_is_relocatable(link_ctx) || link_ctx.emit_relocs;
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = next_input(f)) {
    if (claimed_by_plugin(f)) continue;
    const arch_record* compatible =
        tav_files_arch_compatible(f, out, link_opts.accept_unknown_arch);
    // When relocations are carried into the output, a compatible architecture is not enough: the
    // target family must match too, whether or not mismatch warnings are on.
    if (keeps_relocs && (f->file_flags & ff_has_relocs) != 0 &&
        (f->target->family != out->target->family || compatible == nullptr))
      report_error(zek_tr("%F%P: relocatable linking with relocations from format %s (%pB) to "
                          "format %s (%pB) is not supported\n"),
                   f->target->target_name, f, out->target->target_name, out);
    if (compatible == nullptr) {
      if (link_opts.warn_mismatch)
        report_error(zek_tr("%X%P: %s architecture of input file `%pB' is incompatible with %s "
                            "output\n"),
                     tav_file_arch_display_name(f), f, tav_file_arch_display_name(out));
      // An incompatible file is not merged, even when the mismatch goes unreported.
      continue;
    }
    if (f->first_section == nullptr) continue;
    // With mismatch warnings off the merge still runs, but its messages are swallowed. A null
    // `previous` means there is no handler to put back.
    tav_error_handler_fn previous =
        link_opts.warn_mismatch ? nullptr : tav_install_error_handler(silent_error_handler);
    bool merged = out->target->merge_file_private(f, &link_ctx);
    if (previous != nullptr) tav_install_error_handler(previous);
    if (!merged && link_opts.warn_mismatch)
      report_error(zek_tr("%X%P: failed to merge target specific data of file %pB\n"), f);
  }
}

void keep_relocatable_exclusions_off() {
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = next_input(f)) {
    // Debugging sections keep their exclusion. The rest must lose it before the inputs are mapped,
    // so this runs ahead of that step.
    if (claimed_by_plugin(f)) continue;
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect)
      if ((s->sect_flags & sf_debugging) == 0) s->sect_flags &= ~sf_exclude;
  }
}

void scan_relocs_early() {
  // A failure does not end the loop: the remaining files are still scanned, but no executable is
  // to be made.
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = next_input(f))
    if (!tav_link_scan_relocs(f, &link_ctx)) link_opts.make_executable = false;
}

void join_mergeable_sections() {
  tav_file* out = link_ctx.output_file;
  out->target->join_mergeable_sections(out, &link_ctx);
  tav_sect* text = tav_find_section_named(out, ".text");
  if (text == nullptr) return;
  // The flag is forced either way, so the option decides and not the flags the section had so far.
  if (link_opts.text_read_only)
    text->sect_flags |= sf_read_only;
  else
    text->sect_flags &= ~sf_read_only;
}

// A statement placed in the same region as the one before it, with no
// address of its own, loads into the same load region.
void inherit_lma_regions() {
  // Walking forwards lets a load region pass along a chain: if A loads into ROM and B and C follow
  // in A's region, B takes ROM from A, then C takes it from B.
  for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    const out_sect_stmt* prev = os->prev_out;
    if (prev == nullptr || os->lma_region != nullptr || os->load_base != nullptr ||
        os->addr_tree != nullptr || os->region != prev->region)
      continue;
    os->lma_region = prev->lma_region;
  }
}

// "--version-exports-section": the names in every input's .exports
// section become the global patterns of one version; all else is local.
void export_version_from_sections() {
  vers_pattern* globals = nullptr;
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = next_input(f)) {
    tav_sect* s = tav_find_section_named(f, ".exports");
    if (s == nullptr) continue;
    uint8_t* contents = nullptr;
    if (!tav_load_whole_section(f, s, &contents)) {
      report_error(zek_tr("%X%P: unable to read .exports section contents\n"));
      continue;
    }
    const char* p = reinterpret_cast<const char*>(contents);
    const char* end = p + (contents != nullptr ? s->byte_size : 0);
    while (p < end) {
      // Names end in a null byte, and the bound covers a last one that lacks it. For "a" and "bc",
      // 5 bytes with their null bytes, `p` goes from offset 0 to 2 to 5 and the loop ends. Each
      // name is copied because the buffer is freed below.
      size_t n = strnlen(p, static_cast<size_t>(end - p));
      globals = vers_add_pattern(globals, layout_strdup(std::string_view(p, n)), nullptr, false);
      p += n + 1;
    }
    std::free(contents);
    s->sect_flags |= sf_exclude | sf_keep;
  }
  vers_pattern* locals = vers_add_pattern(nullptr, "*", nullptr, false);
  vers_register_node(link_opts.version_exports_section, vers_make_node(globals, locals), nullptr);
}

void check_relro_inputs() {
  if (!link_ctx.relro || link_is_relocatable(link_ctx)) return;
  // Without DATA_SEGMENT_ALIGN the script has no relro part.
  if (relro_start_stmt == nullptr || !lang_check_relro_inputs(relro_start_stmt)) link_ctx.relro = 0;
}

}  // namespace

void lang_layout_driver() {
  if (link_ctx.dynamic_list != nullptr) vers_finalize_head(&link_ctx.dynamic_list->globals);
  current_target_name = link_opts.default_input_target;
  lang_walk_all_statements(lang_output_opener);
  // The walk over the statements has to open the output file, as the steps below use it.
  if (link_ctx.output_file == nullptr) report_internal_error(source_name, __LINE__);
  lang_set_opb_shift();
  emu_make_out_sect_stmts();
  enter_undefined_names();
  // This table is needed only while inputs are opened, those of plugins included, and is taken
  // down after that.
  if (!_tav_already_linked_setup()) report_error(zek_tr("%F%P: can not create hash table: %E\n"));

  ++stmt_iteration;
  current_target_name = link_opts.default_input_target;
  lang_open_all_inputs(top_stmt_list.head, open_normal);
  lang_take_plugin_inputs();
  record_gc_roots();
  emu_inputs_opened();
  print_as_needed_notes();
  _tav_already_linked_teardown();

  // Runs once plugin files have joined, so that the whole input chain is covered.
  check_input_architectures();
  if (link_opts.version_exports_section != nullptr) export_version_from_sections();
  set_tables_build();
  if (link_opts.build_constructors) lang_define_input_start_stop();
  lang_do_assignments(1);
  lang_eval_regions();

  eval_phase = 0;
  lang_allocate_commons();
  // Kept sections are marked here and the roots were recorded above, both ahead of the sweep,
  // which must know what to spare.
  lang_mark_kept_sections(top_stmt_list.head);
  if (link_is_relocatable(link_ctx)) keep_relocatable_exclusions_off();
  tav_file* out = link_ctx.output_file;
  if (link_ctx.gc_sections) out->target->sweep_unused_sections(out, &link_ctx);
  if (link_ctx.check_relocs_after_open) scan_relocs_early();
  emu_relocs_checked();
  lang_apply_sort_section(top_stmt_list.head);
  ++stmt_iteration;
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  // Inserts move output sections, and so change which statement precedes which. They must come
  // before inherit_lma_regions, which copies from the predecessor.
  lang_process_inserts();
  lang_place_unplaced_sections();
  if (!link_is_relocatable(link_ctx)) join_mergeable_sections();
  inherit_lma_regions();
  if (link_opts.build_constructors) lang_undo_unplaced_start_stop();
  if (!link_is_relocatable(link_ctx)) lang_define_output_start_stop();
  emu_pre_layout();
  lang_check_phdr_names();
  check_relro_inputs();

  // The cast makes a negative `relax` count as above 1 too.
  lang_size_sections(nullptr, static_cast<unsigned>(link_ctx.relax) > 1);
  emu_layout_done();
  lang_finish_start_stop();
  // Assignments already ran before the mapping; they are evaluated again now that sizing may have
  // changed the addresses they depend on.
  lang_do_assignments(4);
  emu_link_finished();
  definedness_fixup_all();
  // The address checks and the entry address wait until here because they depend on the finished
  // layout.
  if (link_opts.check_sections != 0) lang_check_section_addresses();
  lang_check_required_symbols();
  lang_set_entry_address();
}
