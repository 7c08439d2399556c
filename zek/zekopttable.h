// The linker's option table: one row per spelling an option can take, in
// the order the help lists them. A row with an empty help text is an alias
// that the help prints on the line of the nearest row above it with a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/option_scan.h"

// Codes returned by the scanner: a row with a long name returns its code, a
// short letter its character code; 1 is a non-option argument.
enum option_code : int {
  // The scanner gives this code because the short-option string starts with "-", so an input file
  // name comes back in its place among the options. That keeps order-dependent options such as
  // "--whole-archive" tied to the files that follow them.
  opt_non_option = 1,
  // Numbering starts above the letters, whose largest character code in the table is 'y' = 121, so
  // one switch can take letters and long names without a clash. The names after this one have no
  // explicit value, so a code's position in the list is its number: opt_bdynamic is 151,
  // opt_bstatic 152, opt_as_needed 153.
  opt_nostdlib = 150, opt_bdynamic, opt_bstatic, opt_as_needed, opt_no_as_needed,
  // Several spellings can share a code. "copy-dt-needed-entries" and "add-needed" both return
  // opt_add_needed, and their "no-" forms both return opt_no_add_needed, so one case handles each
  // pair.
  opt_dynamic_linker, opt_add_needed, opt_no_add_needed, opt_whole_archive, opt_no_whole_archive,
  // opt_export_dynamic comes back only for the long name. The same row has the letter 'E', and
  // "-E" returns 'E' instead, so the code that handles the result has to accept both values.
  opt_push_state, opt_pop_state, opt_export_dynamic, opt_default_script, opt_version_script,
  // These dynamic list forms differ in whether an argument follows: opt_dynamic_list takes a file
  // name, while the C++ and data forms take none and select their list by the code alone.
  opt_dynamic_list, opt_dynamic_list_cpp_new, opt_dynamic_list_cpp_typeinfo,
  opt_dynamic_list_data, opt_defsym, opt_plugin, opt_plugin_opt, opt_oformat, opt_no_omagic,
  // opt_shared also stands for "Bshareable", and opt_pie for both "pic-executable" and "pie". An
  // alias needs only a new row with the same code, not a new enumerator.
  opt_ur, opt_task_link, opt_shared, opt_pie, opt_require_defined, opt_tbss, opt_tdata,
  // opt_soname is 181 and belongs to the long name; the row's letter returns 'h' = 104. Both lead
  // to the same setting only if both values are handled. The address options each have their own
  // code because the code is what tells the handler which section or segment is meant.
  opt_soname, opt_ttext, opt_ttext_segment, opt_trodata_segment, opt_tldata_segment,
  opt_section_start, opt_strip_discarded, opt_no_strip_discarded, opt_discard_none,
  // The on and off forms of a switch have separate codes. The scanner hands over a code and
  // perhaps an argument text, so nothing else would tell "gc-sections" from "no-gc-sections".
  opt_retain_symbols_file, opt_gc_sections, opt_no_gc_sections, opt_gc_keep_exported,
  // opt_version is the result for "--version", while "-v" returns 'v' and "-V", a row of its own,
  // returns 'V'.
  opt_print_gc_sections, opt_no_print_gc_sections, opt_relax, opt_version, opt_no_relax,
  // opt_sort_common, opt_unique and the two split options take an optional argument, so their
  // handlers must cope with the option being given bare, as in "--unique" beside
  // "--unique=PATTERN".
  opt_sort_common, opt_sort_section, opt_unique, opt_orphan_handling, opt_split_by_file,
  opt_split_by_reloc, opt_force_group_allocation, opt_no_define_common, opt_check_sections,
  opt_no_check_sections, opt_eb, opt_el, opt_traditional_format, opt_embedded_relocs,
  opt_force_exe_suffix, opt_out_implib, opt_no_export_dynamic, opt_no_dynamic_linker, opt_rpath,
  opt_rpath_link, opt_bsymbolic, opt_bsymbolic_functions, opt_default_symver,
  opt_default_imported_symver, opt_no_undefined_version, opt_version_exports_section, opt_init,
  opt_fini, opt_spare_dynamic_tags, opt_warn_shared_textrel, opt_no_undefined,
  opt_allow_shlib_undefined, opt_no_allow_shlib_undefined, opt_unresolved_symbols,
  opt_warn_unresolved_symbols, opt_error_unresolved_symbols, opt_ignore_unresolved_symbol,
  opt_allow_multiple_definition, opt_disable_multiple_abs_defs, opt_wrap, opt_map, opt_cref,
  // opt_verbose is shared by "verbose" and the hidden "dll-verbose". Both rows declare an optional
  // argument; rows that share a code should agree on the kind, since the handler cannot tell which
  // spelling was used.
  opt_verbose, opt_help, opt_target_help, opt_print_output_format, opt_print_memory_usage,
  opt_print_sysroot, opt_stats, opt_demangle, opt_no_demangle, opt_warn_common,
  opt_warn_constructors, opt_warn_multiple_gp, opt_warn_once, opt_warn_section_align,
  // opt_warn_alternate_em is 255 and opt_fatal_warnings 256, so from here on the codes no longer
  // fit in eight bits. A scanner result has to stay an int; storing it in a char would turn 256
  // into 0.
  opt_warn_alternate_em, opt_fatal_warnings, opt_no_fatal_warnings, opt_no_warn_mismatch,
  opt_no_warn_search_mismatch, opt_noinhibit_exec, opt_no_keep_memory,
  opt_reduce_memory_overheads, opt_hash_size, opt_accept_unknown_input_arch,
  // opt_ignored is the common code of spellings that are accepted without an effect of their own
  // in this table. Some of those rows, such as "fuse-zek=", still declare a required argument, so
  // that the scanner consumes the value with the option rather than reporting it as an input file.
  opt_no_accept_unknown_input_arch, opt_ignored, opt_assert,
  // One past the last code, 268 with the present list. It has no row and exists for the range
  // check below, so new codes go before it.
  opt_code_end,
};

// Pins some codes to fixed numbers, so that an enumerator added or removed ahead of one of them
// stops the build instead of silently shifting the values. A new code belongs after opt_version
// and before opt_code_end. The end is 268 now, so the limit leaves room for one more code; a
// second one makes the end 270 and fails. Only these anchors are checked: swapping two names
// between them goes unnoticed.
static_assert(opt_dynamic_linker == 155 && opt_export_dynamic == 162 && opt_soname == 181 &&
              opt_version == 197 && opt_code_end <= 269);

// How a long name is written on the command line and in the help. It describes the name and not
// the letter, so it has no bearing on the short-option string built at the end.
enum class dash_style : uint8_t {
  // Also used for rows with no long name, such as 'm' or 'V', where the single dash belongs to the
  // letter.
  one = 1,          // "-name"
  two = 2,          // "--name"
  // Needed for names that start like a short option. The letter 'o' takes an argument, so
  // "-output" has to mean "-o" with the value "utput", and "-omagic" the output file "magic".
  // "-no-omagic" likewise reads as "-n" and then "-o" with the value "-omagic". Any new long name
  // that begins with 'o' meets the same ambiguity.
  exactly_two = 3,  // only "--name": "-name" is read as short letters
  // Used for older or alternative spellings such as "sort_common" beside "sort-common". These rows
  // have empty help texts and follow the row they repeat.
  hidden = 4,       // accepted, not shown by the help
};

// One spelling with its optional letter. The scanner's view is in `option` and `letter`, while the
// other members serve the help and the dash rules. A row is a plain aggregate of constants, which
// lets the whole table be built and walked at compile time.
struct option_row {
  // Holds the name, the argument kind, a pointer that is null in all rows, and the code to return.
  // The kind applies to the letter as well, because the row has no second one: "--entry" and "-e"
  // both require an argument. In a row without a name the code repeats the letter.
  long_option_desc option;    // empty name: the row has only its letter
  // Returned as its own character code, whatever code the long name has. Each letter occurs in one
  // row only, and a new one must keep to that, since the string builder copies letters without
  // looking for repeats.
  char letter;                // 0 when none
  // Never null; empty when there is nothing to show. For an optional argument the text carries its
  // own brackets and equals sign, as in "[=SIZE]", while for a required one it is the bare
  // placeholder. It is display text only: `option` decides whether an argument is taken, so "-O"
  // requires one although this is empty.
  const char* argument_text;  // placeholder shown by the help
  // Because an alias attaches to the nearest described row above it, row order is part of the
  // data. "dy" and "call_shared" appear with "Bdynamic"; a described row inserted between them
  // would take over the aliases below it.
  const char* help_text;      // empty: an alias of the row above
  dash_style dashes;
};

// Short names that keep the table rows readable. The values matter beyond the scanner: the string
// builder below writes as many colons as the kind's number, so these must be 0, 1 and 2 in this
// order.
inline constexpr int no_arg = optscan_no_argument;
inline constexpr int required_arg = optscan_required_argument;
// In the present table only rows without a letter use this kind, so no "::" appears in the
// short-option string yet. The builder already handles it should such a row gain a letter.
inline constexpr int optional_arg = optscan_optional_argument;

// clang-format off
inline constexpr option_row option_table[] = {
    {{"", required_arg, nullptr, 'a'}, 'a', "KEYWORD", "Shared library control for HP/UX compatibility", dash_style::one},
    {{"architecture", required_arg, nullptr, 'A'}, 'A', "ARCH", "Set architecture", dash_style::two},
    {{"format", required_arg, nullptr, 'b'}, 'b', "TARGET", "Specify target for following input files", dash_style::two},
    {{"mri-script", required_arg, nullptr, 'c'}, 'c', "FILE", "Read MRI format linker script", dash_style::two},
    {{"", no_arg, nullptr, 'd'}, 'd', "", "Force common symbols to be defined", dash_style::one},
    {{"dc", no_arg, nullptr, 'd'}, 0, "", "", dash_style::one},
    {{"dp", no_arg, nullptr, 'd'}, 0, "", "", dash_style::one},
    {{"entry", required_arg, nullptr, 'e'}, 'e', "ADDRESS", "Set start address", dash_style::two},
    {{"export-dynamic", no_arg, nullptr, opt_export_dynamic}, 'E', "", "Export all dynamic symbols", dash_style::two},
    {{"auxiliary", required_arg, nullptr, 'f'}, 'f', "SHLIB", "Auxiliary filter for shared object symbol table", dash_style::two},
    {{"filter", required_arg, nullptr, 'F'}, 'F', "SHLIB", "Filter for shared object symbol table", dash_style::two},
    {{"", no_arg, nullptr, 'g'}, 'g', "", "Ignored", dash_style::one},
    {{"gpsize", required_arg, nullptr, 'G'}, 'G', "SIZE", "Small data size (if no size, same as --shared)", dash_style::two},
    {{"soname", required_arg, nullptr, opt_soname}, 'h', "FILENAME", "Set internal name of shared library", dash_style::one},
    {{"dynamic-linker", required_arg, nullptr, opt_dynamic_linker}, 'I', "PROGRAM", "Set PROGRAM as the dynamic linker to use", dash_style::two},
    {{"library", required_arg, nullptr, 'l'}, 'l', "LIBNAME", "Search for library LIBNAME", dash_style::two},
    {{"library-path", required_arg, nullptr, 'L'}, 'L', "DIRECTORY", "Add DIRECTORY to library search path", dash_style::two},
    {{"", required_arg, nullptr, 'm'}, 'm', "EMULATION", "Set emulation", dash_style::one},
    {{"print-map", no_arg, nullptr, 'M'}, 'M', "", "Print map file on standard output", dash_style::two},
    {{"nmagic", no_arg, nullptr, 'n'}, 'n', "", "Do not page align data", dash_style::two},
    {{"omagic", no_arg, nullptr, 'N'}, 'N', "", "Do not page align data, do not make text readonly", dash_style::exactly_two},
    {{"output", required_arg, nullptr, 'o'}, 'o', "FILE", "Set output file name", dash_style::exactly_two},
    {{"", required_arg, nullptr, 'O'}, 'O', "", "Optimize output file", dash_style::one},
    {{"emit-relocs", no_arg, nullptr, 'q'}, 'q', "", "Generate relocations in final output", dash_style::two},
    {{"relocatable", no_arg, nullptr, 'r'}, 'r', "", "Generate relocatable output", dash_style::two},
    {{"", no_arg, nullptr, 'i'}, 'i', "", "", dash_style::one},
    {{"just-symbols", required_arg, nullptr, 'R'}, 'R', "FILE", "Just link symbols (if directory, same as --rpath)", dash_style::two},
    {{"strip-all", no_arg, nullptr, 's'}, 's', "", "Strip all symbols", dash_style::two},
    {{"strip-debug", no_arg, nullptr, 'S'}, 'S', "", "Strip debugging symbols", dash_style::two},
    {{"trace", no_arg, nullptr, 't'}, 't', "", "Trace file opens", dash_style::two},
    {{"script", required_arg, nullptr, 'T'}, 'T', "FILE", "Read linker script", dash_style::two},
    {{"undefined", required_arg, nullptr, 'u'}, 'u', "SYMBOL", "Start with undefined reference to SYMBOL", dash_style::two},
    {{"version", no_arg, nullptr, opt_version}, 'v', "", "Print version information", dash_style::two},
    {{"", no_arg, nullptr, 'V'}, 'V', "", "Print version and emulation information", dash_style::one},
    {{"discard-all", no_arg, nullptr, 'x'}, 'x', "", "Discard all local symbols", dash_style::two},
    {{"discard-locals", no_arg, nullptr, 'X'}, 'X', "", "Discard temporary local symbols (default)", dash_style::two},
    {{"trace-symbol", required_arg, nullptr, 'y'}, 'y', "SYMBOL", "Trace mentions of SYMBOL", dash_style::two},
    {{"", required_arg, nullptr, 'Y'}, 'Y', "PATH", "Default search path for Solaris compatibility", dash_style::one},
    {{"start-group", no_arg, nullptr, '('}, '(', "", "Start a group", dash_style::two},
    {{"end-group", no_arg, nullptr, ')'}, ')', "", "End a group", dash_style::two},
    {{"nostdlib", no_arg, nullptr, opt_nostdlib}, 0, "", "Only use library directories specified on the command line", dash_style::one},
    {{"Bdynamic", no_arg, nullptr, opt_bdynamic}, 0, "", "Link against shared libraries", dash_style::one},
    {{"dy", no_arg, nullptr, opt_bdynamic}, 0, "", "", dash_style::one},
    {{"call_shared", no_arg, nullptr, opt_bdynamic}, 0, "", "", dash_style::one},
    {{"Bstatic", no_arg, nullptr, opt_bstatic}, 0, "", "Do not link against shared libraries", dash_style::one},
    {{"dn", no_arg, nullptr, opt_bstatic}, 0, "", "", dash_style::one},
    {{"non_shared", no_arg, nullptr, opt_bstatic}, 0, "", "", dash_style::one},
    {{"static", no_arg, nullptr, opt_bstatic}, 0, "", "", dash_style::one},
    {{"as-needed", no_arg, nullptr, opt_as_needed}, 0, "", "Only set DT_NEEDED for following dynamic libs if used", dash_style::two},
    {{"no-as-needed", no_arg, nullptr, opt_no_as_needed}, 0, "", "Always set DT_NEEDED for dynamic libraries mentioned on the command line", dash_style::two},
    {{"copy-dt-needed-entries", no_arg, nullptr, opt_add_needed}, 0, "", "Copy DT_NEEDED links mentioned inside DSOs that follow", dash_style::two},
    {{"add-needed", no_arg, nullptr, opt_add_needed}, 0, "", "", dash_style::hidden},
    {{"no-copy-dt-needed-entries", no_arg, nullptr, opt_no_add_needed}, 0, "", "Do not copy DT_NEEDED links mentioned inside DSOs that follow", dash_style::two},
    {{"no-add-needed", no_arg, nullptr, opt_no_add_needed}, 0, "", "", dash_style::hidden},
    {{"whole-archive", no_arg, nullptr, opt_whole_archive}, 0, "", "Include all objects from following archives", dash_style::two},
    {{"no-whole-archive", no_arg, nullptr, opt_no_whole_archive}, 0, "", "Turn off --whole-archive", dash_style::two},
    {{"push-state", no_arg, nullptr, opt_push_state}, 0, "", "Push state of flags governing input file handling", dash_style::two},
    {{"pop-state", no_arg, nullptr, opt_pop_state}, 0, "", "Pop state of flags governing input file handling", dash_style::two},
    {{"default-script", required_arg, nullptr, opt_default_script}, 0, "FILE", "Read default linker script", dash_style::two},
    {{"dT", required_arg, nullptr, opt_default_script}, 0, "FILE", "", dash_style::one},
    {{"version-script", required_arg, nullptr, opt_version_script}, 0, "FILE", "Read version information script", dash_style::two},
    {{"dynamic-list", required_arg, nullptr, opt_dynamic_list}, 0, "FILE", "Read dynamic list", dash_style::two},
    {{"dynamic-list-cpp-new", no_arg, nullptr, opt_dynamic_list_cpp_new}, 0, "", "Use C++ operator new/delete dynamic list", dash_style::two},
    {{"dynamic-list-cpp-typeinfo", no_arg, nullptr, opt_dynamic_list_cpp_typeinfo}, 0, "", "Use C++ typeinfo dynamic list", dash_style::two},
    {{"dynamic-list-data", no_arg, nullptr, opt_dynamic_list_data}, 0, "", "Add data symbols to dynamic list", dash_style::two},
    {{"defsym", required_arg, nullptr, opt_defsym}, 0, "SYMBOL=EXPRESSION", "Define a symbol", dash_style::two},
    {{"plugin", required_arg, nullptr, opt_plugin}, 0, "PLUGIN", "Load named plugin", dash_style::one},
    {{"plugin-opt", required_arg, nullptr, opt_plugin_opt}, 0, "ARG", "Send arg to last-loaded plugin", dash_style::one},
    {{"oformat", required_arg, nullptr, opt_oformat}, 0, "TARGET", "Specify target of output file", dash_style::exactly_two},
    {{"no-omagic", no_arg, nullptr, opt_no_omagic}, 0, "", "Page align data, make text readonly", dash_style::exactly_two},
    {{"Ur", no_arg, nullptr, opt_ur}, 0, "", "Build global constructor/destructor tables", dash_style::one},
    {{"task-link", required_arg, nullptr, opt_task_link}, 0, "SYMBOL", "Do task level linking", dash_style::two},
    {{"shared", no_arg, nullptr, opt_shared}, 0, "", "Create a shared library", dash_style::one},
    {{"Bshareable", no_arg, nullptr, opt_shared}, 0, "", "", dash_style::one},
    {{"pic-executable", no_arg, nullptr, opt_pie}, 0, "", "Create a position independent executable", dash_style::two},
    {{"pie", no_arg, nullptr, opt_pie}, 0, "", "", dash_style::one},
    {{"require-defined", required_arg, nullptr, opt_require_defined}, 0, "SYMBOL", "Require SYMBOL be defined in the final output", dash_style::two},
    {{"Tbss", required_arg, nullptr, opt_tbss}, 0, "ADDRESS", "Set address of .bss section", dash_style::one},
    {{"Tdata", required_arg, nullptr, opt_tdata}, 0, "ADDRESS", "Set address of .data section", dash_style::one},
    {{"Ttext", required_arg, nullptr, opt_ttext}, 0, "ADDRESS", "Set address of .text section", dash_style::one},
    {{"Ttext-segment", required_arg, nullptr, opt_ttext_segment}, 0, "ADDRESS", "Set address of text segment", dash_style::one},
    {{"Trodata-segment", required_arg, nullptr, opt_trodata_segment}, 0, "ADDRESS", "Set address of rodata segment", dash_style::one},
    {{"Tldata-segment", required_arg, nullptr, opt_tldata_segment}, 0, "ADDRESS", "Set address of ldata segment", dash_style::one},
    {{"section-start", required_arg, nullptr, opt_section_start}, 0, "SECTION=ADDRESS", "Set address of named section", dash_style::two},
    {{"strip-discarded", no_arg, nullptr, opt_strip_discarded}, 0, "", "Strip symbols in discarded sections", dash_style::two},
    {{"no-strip-discarded", no_arg, nullptr, opt_no_strip_discarded}, 0, "", "Do not strip symbols in discarded sections", dash_style::two},
    {{"discard-none", no_arg, nullptr, opt_discard_none}, 0, "", "Don't discard any local symbols", dash_style::two},
    {{"retain-symbols-file", required_arg, nullptr, opt_retain_symbols_file}, 0, "FILE", "Keep only symbols listed in FILE", dash_style::two},
    {{"gc-sections", no_arg, nullptr, opt_gc_sections}, 0, "", "Remove unused sections (on some targets)", dash_style::two},
    {{"no-gc-sections", no_arg, nullptr, opt_no_gc_sections}, 0, "", "Don't remove unused sections (default)", dash_style::two},
    {{"gc-keep-exported", no_arg, nullptr, opt_gc_keep_exported}, 0, "", "Keep exported symbols when removing unused sections", dash_style::two},
    {{"print-gc-sections", no_arg, nullptr, opt_print_gc_sections}, 0, "", "List removed unused sections on stderr", dash_style::two},
    {{"no-print-gc-sections", no_arg, nullptr, opt_no_print_gc_sections}, 0, "", "Do not list removed unused sections", dash_style::two},
    {{"relax", no_arg, nullptr, opt_relax}, 0, "", "Reduce code size by using target specific optimizations", dash_style::two},
    {{"no-relax", no_arg, nullptr, opt_no_relax}, 0, "", "Do not use relaxation techniques to reduce code size", dash_style::two},
    {{"sort-common", optional_arg, nullptr, opt_sort_common}, 0, "[=ascending|descending]", "Sort common symbols by alignment [in specified order]", dash_style::two},
    {{"sort_common", optional_arg, nullptr, opt_sort_common}, 0, "", "", dash_style::hidden},
    {{"sort-section", required_arg, nullptr, opt_sort_section}, 0, "name|alignment", "Sort sections by name or maximum alignment", dash_style::two},
    {{"unique", optional_arg, nullptr, opt_unique}, 0, "[=SECTION]", "Don't merge input [SECTION | orphan] sections", dash_style::two},
    {{"orphan-handling", required_arg, nullptr, opt_orphan_handling}, 0, "MODE", "Control how orphan sections are handled.", dash_style::two},
    {{"split-by-file", optional_arg, nullptr, opt_split_by_file}, 0, "[=SIZE]", "Split output sections every SIZE octets", dash_style::two},
    {{"split-by-reloc", optional_arg, nullptr, opt_split_by_reloc}, 0, "[=COUNT]", "Split output sections every COUNT relocs", dash_style::two},
    {{"force-group-allocation", no_arg, nullptr, opt_force_group_allocation}, 0, "", "Force group members out of groups", dash_style::two},
    {{"no-define-common", no_arg, nullptr, opt_no_define_common}, 0, "", "Do not define Common storage", dash_style::two},
    {{"check-sections", no_arg, nullptr, opt_check_sections}, 0, "", "Check section addresses for overlaps (default)", dash_style::two},
    {{"no-check-sections", no_arg, nullptr, opt_no_check_sections}, 0, "", "Do not check section addresses for overlaps", dash_style::two},
    {{"EB", no_arg, nullptr, opt_eb}, 0, "", "Link big-endian objects", dash_style::one},
    {{"EL", no_arg, nullptr, opt_el}, 0, "", "Link little-endian objects", dash_style::one},
    {{"traditional-format", no_arg, nullptr, opt_traditional_format}, 0, "", "Use same format as native linker", dash_style::two},
    {{"embedded-relocs", no_arg, nullptr, opt_embedded_relocs}, 0, "", "Generate embedded relocs", dash_style::two},
    {{"force-exe-suffix", no_arg, nullptr, opt_force_exe_suffix}, 0, "", "Force generation of file with .exe suffix", dash_style::two},
    {{"out-implib", required_arg, nullptr, opt_out_implib}, 0, "FILE", "Generate import library", dash_style::two},
    {{"no-export-dynamic", no_arg, nullptr, opt_no_export_dynamic}, 0, "", "Undo the effect of --export-dynamic", dash_style::two},
    {{"no-dynamic-linker", no_arg, nullptr, opt_no_dynamic_linker}, 0, "", "Produce an executable with no program interpreter header", dash_style::two},
    {{"rpath", required_arg, nullptr, opt_rpath}, 0, "PATH", "Set runtime shared library search path", dash_style::one},
    {{"rpath-link", required_arg, nullptr, opt_rpath_link}, 0, "PATH", "Set link time shared library search path", dash_style::one},
    {{"Bsymbolic", no_arg, nullptr, opt_bsymbolic}, 0, "", "Bind global references locally", dash_style::one},
    {{"Bsymbolic-functions", no_arg, nullptr, opt_bsymbolic_functions}, 0, "", "Bind global function references locally", dash_style::one},
    {{"default-symver", no_arg, nullptr, opt_default_symver}, 0, "", "Create default symbol version", dash_style::two},
    {{"default-imported-symver", no_arg, nullptr, opt_default_imported_symver}, 0, "", "Create default symbol version for imported symbols", dash_style::two},
    {{"no-undefined-version", no_arg, nullptr, opt_no_undefined_version}, 0, "", "Disallow undefined version", dash_style::two},
    {{"version-exports-section", required_arg, nullptr, opt_version_exports_section}, 0, "SYMBOL", "Take export symbols list from .exports, using SYMBOL as the version.", dash_style::two},
    {{"init", required_arg, nullptr, opt_init}, 0, "SYMBOL", "Call SYMBOL at load-time", dash_style::one},
    {{"fini", required_arg, nullptr, opt_fini}, 0, "SYMBOL", "Call SYMBOL at unload-time", dash_style::one},
    {{"spare-dynamic-tags", required_arg, nullptr, opt_spare_dynamic_tags}, 0, "COUNT", "How many tags to reserve in .dynamic section", dash_style::two},
    {{"warn-shared-textrel", no_arg, nullptr, opt_warn_shared_textrel}, 0, "", "Warn if shared object has DT_TEXTREL", dash_style::two},
    {{"no-undefined", no_arg, nullptr, opt_no_undefined}, 0, "", "Do not allow unresolved references in object files", dash_style::two},
    {{"allow-shlib-undefined", no_arg, nullptr, opt_allow_shlib_undefined}, 0, "", "Allow unresolved references in shared libraries", dash_style::two},
    {{"no-allow-shlib-undefined", no_arg, nullptr, opt_no_allow_shlib_undefined}, 0, "", "Do not allow unresolved references in shared libs", dash_style::two},
    {{"unresolved-symbols=<method>", required_arg, nullptr, opt_unresolved_symbols}, 0, "", "How to handle unresolved symbols.  <method> is: ignore-all, report-all, ignore-in-object-files, ignore-in-shared-libs", dash_style::two},
    {{"warn-unresolved-symbols", no_arg, nullptr, opt_warn_unresolved_symbols}, 0, "", "Report unresolved symbols as warnings", dash_style::two},
    {{"error-unresolved-symbols", no_arg, nullptr, opt_error_unresolved_symbols}, 0, "", "Report unresolved symbols as errors", dash_style::two},
    {{"ignore-unresolved-symbol", required_arg, nullptr, opt_ignore_unresolved_symbol}, 0, "SYMBOL", "Unresolved SYMBOL will not cause an error or warning", dash_style::two},
    {{"allow-multiple-definition", no_arg, nullptr, opt_allow_multiple_definition}, 0, "", "Allow multiple definitions", dash_style::two},
    {{"disable-multiple-abs-defs", no_arg, nullptr, opt_disable_multiple_abs_defs}, 0, "", "Do not allow multiple definitions with symbols included in filename invoked by -R or --just-symbols", dash_style::two},
    {{"wrap", required_arg, nullptr, opt_wrap}, 0, "SYMBOL", "Use wrapper functions for SYMBOL", dash_style::two},
    {{"Map", required_arg, nullptr, opt_map}, 0, "FILE", "Write a map file", dash_style::one},
    {{"cref", no_arg, nullptr, opt_cref}, 0, "", "Output cross reference table", dash_style::two},
    {{"verbose", optional_arg, nullptr, opt_verbose}, 0, "[=NUMBER]", "Output lots of information during link", dash_style::two},
    {{"dll-verbose", optional_arg, nullptr, opt_verbose}, 0, "", "", dash_style::hidden},
    {{"help", no_arg, nullptr, opt_help}, 0, "", "Print option help", dash_style::two},
    {{"target-help", no_arg, nullptr, opt_target_help}, 0, "", "Display target specific options", dash_style::two},
    {{"print-output-format", no_arg, nullptr, opt_print_output_format}, 0, "", "Print default output format", dash_style::two},
    {{"print-memory-usage", no_arg, nullptr, opt_print_memory_usage}, 0, "", "Report target memory usage", dash_style::two},
    {{"print-sysroot", no_arg, nullptr, opt_print_sysroot}, 0, "", "Print current sysroot", dash_style::two},
    {{"stats", no_arg, nullptr, opt_stats}, 0, "", "Print the time taken by the link", dash_style::two},
    {{"demangle", optional_arg, nullptr, opt_demangle}, 0, "[=STYLE]", "Demangle symbol names [using STYLE]", dash_style::two},
    {{"no-demangle", no_arg, nullptr, opt_no_demangle}, 0, "", "Do not demangle symbol names", dash_style::two},
    {{"warn-common", no_arg, nullptr, opt_warn_common}, 0, "", "Warn about duplicate common symbols", dash_style::two},
    {{"warn-constructors", no_arg, nullptr, opt_warn_constructors}, 0, "", "Warn if global constructors/destructors are seen", dash_style::two},
    {{"warn-multiple-gp", no_arg, nullptr, opt_warn_multiple_gp}, 0, "", "Warn if the multiple GP values are used", dash_style::two},
    {{"warn-once", no_arg, nullptr, opt_warn_once}, 0, "", "Warn only once per undefined symbol", dash_style::two},
    {{"warn-section-align", no_arg, nullptr, opt_warn_section_align}, 0, "", "Warn if start of section changes due to alignment", dash_style::two},
    {{"warn-alternate-em", no_arg, nullptr, opt_warn_alternate_em}, 0, "", "Warn if an object has alternate ELF machine code", dash_style::two},
    {{"fatal-warnings", no_arg, nullptr, opt_fatal_warnings}, 0, "", "Treat warnings as errors", dash_style::two},
    {{"no-fatal-warnings", no_arg, nullptr, opt_no_fatal_warnings}, 0, "", "Do not treat warnings as errors (default)", dash_style::two},
    {{"no-warn-mismatch", no_arg, nullptr, opt_no_warn_mismatch}, 0, "", "Don't warn about mismatched input files", dash_style::two},
    {{"no-warn-search-mismatch", no_arg, nullptr, opt_no_warn_search_mismatch}, 0, "", "Don't warn on finding an incompatible library", dash_style::two},
    {{"noinhibit-exec", no_arg, nullptr, opt_noinhibit_exec}, 0, "", "Create an output file even if errors occur", dash_style::two},
    {{"noinhibit_exec", no_arg, nullptr, opt_noinhibit_exec}, 0, "", "", dash_style::hidden},
    {{"no-keep-memory", no_arg, nullptr, opt_no_keep_memory}, 0, "", "Use less memory and more disk I/O", dash_style::two},
    {{"reduce-memory-overheads", no_arg, nullptr, opt_reduce_memory_overheads}, 0, "", "Reduce memory overheads, possibly taking much longer", dash_style::two},
    {{"hash-size=<NUMBER>", required_arg, nullptr, opt_hash_size}, 0, "", "Set default hash table size close to <NUMBER>", dash_style::two},
    {{"accept-unknown-input-arch", no_arg, nullptr, opt_accept_unknown_input_arch}, 0, "", "Accept input files whose architecture cannot be determined", dash_style::two},
    {{"no-accept-unknown-input-arch", no_arg, nullptr, opt_no_accept_unknown_input_arch}, 0, "", "Reject input files whose architecture is unknown", dash_style::two},
    {{"sysroot=<DIRECTORY>", required_arg, nullptr, opt_ignored}, 0, "", "Override the default sysroot location", dash_style::two},
    {{"assert", required_arg, nullptr, opt_assert}, 0, "KEYWORD", "Ignored for SunOS compatibility", dash_style::one},
    {{"Qy", no_arg, nullptr, opt_ignored}, 0, "", "Ignored for SVR4 compatibility", dash_style::one},
    {{"qmagic", no_arg, nullptr, opt_ignored}, 0, "", "Ignored for compatibility with older a.out systems", dash_style::one},
    {{"flto", no_arg, nullptr, opt_ignored}, 0, "", "Ignored for compiler LTO option compatibility", dash_style::one},
    {{"flto-partition=", required_arg, nullptr, opt_ignored}, 0, "", "", dash_style::hidden},
    {{"fuse-zek=", required_arg, nullptr, opt_ignored}, 0, "", "Ignored for compiler driver option compatibility", dash_style::one},
    {{"map-whole-files", no_arg, nullptr, opt_ignored}, 0, "", "Ignored for compatibility", dash_style::two},
    {{"no-map-whole-files", no_arg, nullptr, opt_ignored}, 0, "", "", dash_style::two},
};
// clang-format on

inline constexpr size_t option_row_count = std::size(option_table);

// The short-option string the table gives: "-" (non-options in order as
// code 1), then each letter with ":" for a required or "::" for an optional
// argument.
constexpr size_t short_option_length() {
  // Counts the leading "-". The terminator is not included, which is why the callers add 1 to the
  // result.
  size_t n = 1;
  for (const option_row& row : option_table) {
    // Rows with only a long name add nothing to the string. This test must match the one in
    // make_short_options(), or the size and the contents would disagree.
    if (row.letter == 0) continue;
    // One place for the letter plus one for each colon: 'd' adds 1, 'e' with its required argument
    // adds 2. The cast turns the int kind into the unsigned type of the sum and relies on the kind
    // not being negative.
    n += 1 + static_cast<size_t>(row.option.argument_kind);
  }
  // With the present table this is 59: the "-", 38 letters and 20 colons.
  return n;
}

// Makes a second pass over the table, because the array size has to be a constant before the array
// can be filled. Both passes apply the same rules, so a row added to the table changes size and
// contents together and no separate letter string needs editing. A mismatch that wrote past the
// end would be rejected when the constant below is evaluated.
constexpr std::array<char, short_option_length() + 1> make_short_options() {
  // The braces zero the array. Before C++20 a constexpr function may not declare a variable
  // without initializing it.
  std::array<char, short_option_length() + 1> s{};
  // Index of the next free place; after the loop it is also the length of the text.
  size_t n = 0;
  // Must be the first character, since the scanner looks for the ordering mark only at the start
  // of the string.
  s[n++] = '-';
  for (const option_row& row : option_table) {
    if (row.letter == 0) continue;
    // Letters keep the order of the table, so the string starts "-a:A:b:c:de:E". The "dc" and "dp"
    // rows between 'd' and 'e' leave no trace in it.
    s[n++] = row.letter;
    // Uses the kind as a count: no pass for no_arg, one for required_arg, two for optional_arg.
    // The colons have to follow their letter directly, as they would otherwise apply to another
    // one.
    for (int i = 0; i < row.option.argument_kind; ++i) s[n++] = ':';
  }
  // Here `n` equals short_option_length(), so the terminator takes the one extra element, index 59
  // of 60 at present. The scanner needs it to find the end of the string.
  s[n] = '\0';
  return s;
}

// Being constexpr, the string is computed during compilation and costs nothing at startup. Being
// inline, it is one object shared by the sources that include this header, with static lifetime,
// so a pointer to its characters stays valid for the whole run.
inline constexpr std::array<char, short_option_length() + 1> table_short_options =
    make_short_options();
