/*
 * Turns events of the link into messages and decides whether they fail the link. The linker
 * library calls in through the link_callbacks table and through the two handlers that
 * install_link_handlers puts in front of the previous ones. The name sets are hash tables made on
 * first use, so a null table means an empty set. Repeated reports are throttled by state that
 * outlives the calls: the last undefined name with its counter, and link_opts.overflow_cutoff,
 * which reloc_overflow counts down. Messages fail the link through %X in their format, whereas the
 * handlers clear link_opts.make_executable.
 */
#include "zek/zeknotify.h"

#include <cstring>
#include <string>

#include "support/char_class.h"
#include "support/files_read.h"
#include "support/host/host.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"

namespace {

constexpr uint32_t small_name_table_buckets = 61;
constexpr int max_link_indirections = 64;

// The last name `undefined_reference` reported and how often in a row.
std::string undef_last_name;
bool undef_have_last = false;
// The first report of a name leaves this at 0; the sixth in a row makes it 5.
int undef_repeat_count = 0;

// The handlers that were in force before ours. Ours update the link state first and then pass the
// message on; a null one ends the chain.
tav_error_handler_fn previous_error_handler = nullptr;
tav_assert_handler_fn previous_assert_handler = nullptr;

// Entries carry nothing beyond the base, since the sets here only record that a name is present.
name_hash_entry* plain_entry(name_hash_entry* entry, name_hash_table* table, const char*) {
  return tav_hash_base_entry(entry, table);
}

// Makes the table on first use; 0 buckets asks for the default size.
name_hash_table* name_table(name_hash_table** slot, uint32_t buckets) {
  if (*slot != nullptr) return *slot;
  auto* table = new name_hash_table{};
  bool made = buckets != 0
                  ? tav_hash_table_init_sized(table, plain_entry, sizeof(name_hash_entry), buckets)
                  : tav_hash_table_init(table, plain_entry, sizeof(name_hash_entry));
  // %F does not return, so the slot is only ever filled with an initialized table.
  if (!made) report_error(zek_tr("%F%P: tav_hash_table_init failed: %E\n"));
  *slot = table;
  return table;
}

void add_to_small_table(name_hash_table** slot, const char* name) {
  name_hash_table* table = name_table(slot, small_name_table_buckets);
  if (tav_hash_lookup(table, name, true, true) == nullptr) {
    report_error(zek_tr("%F%P: tav_hash_lookup failed: %E\n"));
  }
}

// A null lookup result means the name is absent here, whereas in add_to_small_table it means that
// the insertion failed.
bool in_table(name_hash_table* table, const char* name) {
  return table != nullptr && tav_hash_lookup(table, name, false, false) != nullptr;
}

// A library error stops the output only under fatal_warnings, but is passed on either way. `args`
// is handed over unread, because a va_list can be walked only once.
void link_error_handler(const char* format, va_list args) {
  if (link_opts.fatal_warnings) link_opts.make_executable = false;
  if (previous_error_handler != nullptr) previous_error_handler(format, args);
}

void link_assert_handler(const char* format, const char* version, const char* source, int line) {
  link_opts.make_executable = false;
  if (previous_assert_handler != nullptr) previous_assert_handler(format, version, source, line);
}

}  // namespace

// Call this once: a second call would record our own handlers as their predecessors, and the next
// error would recurse without end.
void install_link_handlers() {
  previous_error_handler = tav_install_error_handler(link_error_handler);
  previous_assert_handler = tav_install_assert_handler(link_assert_handler);
}

void add_trace_name(const char* name) { add_to_small_table(&link_ctx.trace_names, name); }

void add_wrap_name(const char* name) { add_to_small_table(&link_ctx.wrap_names, name); }

void add_ignored_undefined(link_context* ctx, const char* name) {
  add_to_small_table(&ctx->ignored_undefined_names, name);
}

// Adds the names in the file, separated by white space, to keep_names and then switches strip to
// keep_listed. A file that cannot be opened fails the link and leaves strip and the table as they
// were. An empty file still switches the mode, with an empty table. A second file fails the link,
// though its names are still read into the same table.
void read_retain_file(const char* path) {
  if (link_ctx.strip == strip_mode::keep_listed) {
    report_error(zek_tr("%X%P: error: duplicate retain-symbols-file\n"));
  }
  FILE* stream = host_fopen(path, "r");
  if (stream == nullptr) {
    // The open failed in the host, not in the library, so the library's error has to be set before
    // %E prints it.
    tav_set_error(tav_err_os_call);
    report_error(zek_tr("%X%P: %s: %E\n"), path);
    return;
  }
  files_read_note(stream, path);
  name_hash_table* table = name_table(&link_ctx.keep_names, 0);
  std::string word;
  auto keep_word = [&] {
    // Runs of white space call this with no word collected.
    if (word.empty()) return;
    if (tav_hash_lookup(table, word.c_str(), true, true) == nullptr) {
      report_error(zek_tr("%F%P: tav_hash_lookup for insertion failed: %E\n"));
    }
    word.clear();
  };
  // `c` is an int so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(stream)) != EOF;) {
    if (char_class::is_space(static_cast<unsigned char>(c))) {
      keep_word();
    } else {
      word.push_back(static_cast<char>(c));
    }
  }
  // The last name may run up to the end of the file with no white space after it.
  keep_word();
  if (link_ctx.strip != strip_mode::keep_all) {
    report_error(zek_tr("%P: `-retain-symbols-file' overrides `-s' and `-S'\n"));
  }
  link_ctx.strip = strip_mode::keep_listed;
  std::fclose(stream);
}

// Ignored names return at once, without even failing the link; under warn_once a name joins them
// at its first report. Otherwise only consecutive reports of one name are counted: reports 1 to 5
// print in full (count 0 to 4), the sixth says that more follow, and later ones are silent. A
// different name in between restarts the count.
void undefined_reference(link_context* ctx, const char* name, tav_file* file, tav_sect* section,
                         uint64_t address, bool is_error) {
  if (in_table(ctx->ignored_undefined_names, name)) return;
  if (link_opts.warn_once) add_ignored_undefined(ctx, name);
  if (!undef_have_last || undef_last_name != name) {
    undef_repeat_count = 0;
    undef_last_name = name;
    undef_have_last = true;
  } else {
    ++undef_repeat_count;
  }
  if (undef_repeat_count > 5) {
    // A silent repeat prints nothing but must still fail the link.
    if (is_error) report_error("%X");
    return;
  }
  // [more follow][with a section][is an error]
  static const char* const formats[2][2][2] = {
      {{"%P: %pB: warning: undefined reference to `%pT'\n",
        "%X%P: %pB: undefined reference to `%pT'\n"},
       {"%P: %C: warning: undefined reference to `%pT'\n",
        "%X%P: %C: undefined reference to `%pT'\n"}},
      {{"%P: %pB: warning: more undefined references to `%pT' follow\n",
        "%X%P: %pB: more undefined references to `%pT' follow\n"},
       {"%P: %D: warning: more undefined references to `%pT' follow\n",
        "%X%P: %D: more undefined references to `%pT' follow\n"}},
  };
  // The section test picks both the format and the arguments below: %C and %D take file, section
  // and offset, %pB only the file. The two must change together.
  const char* format = zek_tr(formats[undef_repeat_count == 5][section != nullptr][is_error]);
  if (section != nullptr) {
    report_error(format, file, section, address, name);
  } else {
    report_error(format, file, name);
  }
}

void dangerous_reloc_found(link_context*, const char* message, tav_file* file, tav_sect* section,
                           uint64_t address) {
  report_error(zek_tr("%X%P: %H: dangerous relocation: %s\n"), file, section, address, message);
}

void reloc_to_dropped_symbol(link_context*, const char* name, tav_file* file, tav_sect* section,
                             uint64_t address) {
  report_error(zek_tr("%X%P: %H: reloc refers to symbol `%pT' which is not being output\n"), file,
               section, address, name);
}

// overflow_cutoff is the number of full messages still allowed. Starting from 2, two overflows
// print in full (2 to 1, 1 to 0), the third prints the omission note and leaves -1, and later ones
// return at once. Values below -1 are never counted down, so they set no limit.
void reloc_overflow(link_context* ctx, link_sym* entry, const char* name, const char* recipe_name,
                    uint64_t addend, tav_file* file, tav_sect* section, uint64_t address) {
  if (link_opts.overflow_cutoff == -1) return;
  // Starts a line that the calls below continue, so each path that returns from here must print
  // the newline.
  report_error(zek_tr("%X%P: %H:"), file, section, address);
  if (link_opts.overflow_cutoff >= 0 && link_opts.overflow_cutoff-- == 0) {
    report_error(zek_tr(" additional relocation overflows omitted from the output\n"));
    return;
  }
  if (entry == nullptr) {
    report_error(zek_tr(" relocation truncated to fit: %s against `%pT'"), recipe_name, name);
  } else {
    // Chains of indirections are bounded: a loop in them must not hang us.
    for (int hops = 0; hops < max_link_indirections &&
                       (entry->sym_kind == link_sym_kind::indirect ||
                        entry->sym_kind == link_sym_kind::warning) &&
                       entry->link_target != nullptr;
         ++hops) {
      entry = entry->link_target;
    }
    switch (entry->sym_kind) {
      case link_sym_kind::undefined:
      case link_sym_kind::undefined_weak:
        report_error(zek_tr(" relocation truncated to fit: %s against undefined symbol `%pT'"),
                     recipe_name, link_sym_name(entry));
        break;
      case link_sym_kind::defined:
      case link_sym_kind::defined_weak: {
        tav_sect* home = entry->def_section;
        // For an absolute symbol the output file is named as the owner instead of the section's
        // holder.
        tav_file* owner = home == tav_abs_section ? ctx->output_file : home->holder_file;
        report_error(zek_tr(" relocation truncated to fit: %s against symbol `%pT' defined in %pA "
                            "section in %pB"),
                     recipe_name, link_sym_name(entry), home, owner);
        break;
      }
      default:
        // Other kinds end here, and so does a walk that stopped on an indirect or warning entry,
        // after 64 hops or at a null link_target.
        report_abort("zek/zekmain", 1445, "reloc_overflow");
    }
  }
  if (addend != 0) report_error("+%v", addend);
  report_error("\n");
}

// Designated initializers must follow the order in which link_notify_ops declares its members.
const link_notify_ops link_callbacks = {
    .archive_member_pulled = archive_member_pulled,
    .multiple_definition = multiple_definition,
    .common_symbol_clash = common_symbol_clash,
    .set_entry_added = set_entry_added,
    .ctor_dtor_entry = ctor_dtor_entry,
    .warning_symbol_hit = warning_symbol_hit,
    .undefined_reference = undefined_reference,
    .reloc_overflow = reloc_overflow,
    .dangerous_reloc_found = dangerous_reloc_found,
    .reloc_to_dropped_symbol = reloc_to_dropped_symbol,
    .symbol_noticed = symbol_noticed,
    .report_error = report_error,
    .report_info = report_info,
    .report_map = report_map,
    .segment_split_query = segment_split_query,
};
