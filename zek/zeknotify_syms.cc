// Link callbacks about link-table entries: archive members pulled in,
// clashing definitions and commons, set and constructor entries, symbol
// notices.
#include <cstring>
#include <string>

#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/reloc/reloc_codes.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/plugin.h"
#include "zek/zekcref.h"
#include "zek/zekctor.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zeknotify.h"
#include "zek/zekpool.h"

// Set by the first member listed and not cleared here, so the heading appears once although
// members arrive one at a time.
bool archive_map_header_done = false;

namespace {

// The referrer starts in this column; longer member names get a line of
// their own.
constexpr size_t member_column = 30;
// Two less than the column, so at least two blanks separate the name from the referrer: a
// 28-character name still fits, one of 29 wraps.
constexpr size_t member_width_max = 28;

// Prints the member's text, then the file tied to the symbol, then the symbol in parentheses. The
// symbol's table entry supplies the last two; with no table or no entry the referrer is left out
// and the plain name is printed.
void map_archive_member(link_context* ctx, tav_file* member, const char* name) {
  link_sym* entry = ctx->link_table != nullptr
                        ? tav_link_hash_lookup(ctx->link_table, name, false, false, true)
                        : nullptr;
  if (!archive_map_header_done) {
    archive_map_header_done = true;
    report_map(zek_tr("Archive member included to satisfy reference by file (symbol)\n\n"));
  }
  std::string text;
  tav_file* archive = member->container;
  // Members of an ordinary archive are shown as archive(member), such as "libc.a(printf.o)"; a
  // member of a thin archive, or a file with no container, is shown by its own path.
  if (archive != nullptr && !archive->thin) {
    text = std::string(archive->path) + "(" + member->path + ")";
  } else {
    text = member->path;
  }
  // "libc.a(printf.o)" has 16 characters and gets 14 blanks. A text of 40 characters is followed
  // by a newline and 30 blanks, so the referrer starts in the same column either way.
  if (text.size() > member_width_max) {
    text += '\n';
    text.append(member_column, ' ');
  } else {
    text.append(member_column - text.size(), ' ');
  }
  // Goes through "%s" because a path may hold a percent sign, which must not be read as a format.
  report_map("%s", text.c_str());
  tav_file* referrer = entry != nullptr ? tav_link_sym_file(entry) : nullptr;
  if (referrer != nullptr) report_map("%pB ", referrer);
  if (entry != nullptr) {
    report_map("(%pT)\n", link_sym_name(entry));
  } else {
    report_map("(%s)\n", name);
  }
}

// A set name begins with the input format's leading symbol character.
std::string ctor_set_name(const tav_file* file, bool is_constructor) {
  std::string name;
  // A prefix of 0 means the format has none: the constructor set is then "__CTOR_LIST__", and with
  // '_' as prefix it is "___CTOR_LIST__".
  if (file->target->symbol_prefix_char != 0) {
    name += static_cast<char>(file->target->symbol_prefix_char);
  }
  name += is_constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  return name;
}

// A fresh set symbol is referenced by the file that named the element.
void note_set_reference(link_context* ctx, link_sym* entry, tav_file* file) {
  // A set that has been referenced or defined before keeps its kind and file, so a second element
  // does not note it as undefined again.
  if (entry->sym_kind != link_sym_kind::new_entry) return;
  entry->sym_kind = link_sym_kind::undefined;
  entry->ref_file = file;
  tav_link_note_undefined(ctx->link_table, entry);
}

void warn_constructor(const char* name) {
  if (link_opts.warn_constructors) {
    report_error(zek_tr("%P: warning: global constructor %s used\n"), name);
  }
}

}  // namespace

// Builds an input statement for the member, offers it to the plugins and enters it. False comes
// back only when a member is claimed after claiming has ended; it is then neither entered nor
// listed. `replacement` is written only for a claimed member, so the caller must set it
// beforehand.
bool archive_member_pulled(link_context* ctx, tav_file* member, const char* name,
                           tav_file** replacement) {
  auto* stmt = layout_new<input_file_stmt>();
  *stmt = input_file_stmt{};
  stmt->header.kind = STMT_INPUT_FILE;
  stmt->file = member;
  stmt->file_name = member->path;
  stmt->display_name = member->path;
  tav_file* archive = member->container;
  auto* archive_stmt =
      archive != nullptr ? static_cast<input_file_stmt*>(archive->client_data) : nullptr;
  // Each member pulled overwrites this link, so it points at the latest one. An archive without a
  // statement, or one marked for reloading, is left as it is.
  if (archive_stmt != nullptr && (archive_stmt->flags & input_reload) == 0) {
    archive_stmt->next_linked = stmt;
  }
  // Messages name the member as it was pulled, whatever a plugin makes of it.
  input_file_stmt shown = *stmt;
  if (ctx->plugin_active) {
    plugin_claim_input_stmt(stmt);
    if ((stmt->flags & input_claimed) != 0) {
      // Too late for new plugin input: the claim is taken back and the member refused, with a
      // message only when files are being traced.
      if (no_more_claiming) {
        if (link_opts.trace_files || link_opts.verbose) {
          report_info(zek_tr("%pI: no new IR symbols to claimi\n"), &shown);
        }
        stmt->flags &= ~input_claimed;
        return false;
      }
      // The caller goes on with whatever file the statement holds after the claim, which need not
      // be the member it passed in.
      stmt->flags |= input_claim_archive;
      *replacement = stmt->file;
    }
  }
  // Comes after the claim has been settled, so that a refused member never becomes an input.
  lang_enter_input_into_link(stmt);
  if (link_opts.map_file != nullptr) map_archive_member(ctx, member, name);
  if (link_opts.trace_files || link_opts.verbose) report_info("%pI\n", &shown);
  return true;
}

// Reads the earlier place out of the entry, drops the clashes that do no harm, and reports the
// rest in one message naming both places where both are known.
void multiple_definition(link_context* ctx, link_sym* entry, tav_file* new_file,
                         tav_sect* new_section, uint64_t new_value) {
  if (ctx->allow_multiple_definition) return;
  tav_sect* old_section;
  uint64_t old_value;
  tav_file* old_file;
  switch (entry->sym_kind) {
    case link_sym_kind::defined:
      old_section = entry->def_section;
      old_value = entry->def_value;
      old_file = old_section->holder_file;
      break;
    // An indirect entry has no place of its own, so the null file makes the message leave out
    // "first defined here".
    case link_sym_kind::indirect:
      old_section = tav_ind_section;
      old_value = 0;
      old_file = nullptr;
      break;
    // Only defined and indirect entries may reach this callback. The code below relies on
    // report_abort not returning, since the three variables are unset here.
    default:
      report_abort("zek/zekmain", 956, "multiple_definition");
  }
  // The same absolute value given twice, such as 0x1000 and 0x1000, is no conflict; 0x1000 against
  // 0x2000 is reported.
  if (entry->sym_kind == link_sym_kind::defined && old_section == tav_abs_section &&
      new_section == tav_abs_section && old_value == new_value) {
    return;
  }
  // A definition in a section being discarded clashes with nothing.
  auto discarded = [](const tav_sect* s) {
    // A dropped section has the absolute section as its output. The absolute section itself is
    // excepted, or every absolute definition would count as discarded.
    return s != nullptr && s != tav_abs_section && s->out_section == tav_abs_section;
  };
  if (!ctx->prohibit_multiple_abs_defs && (discarded(old_section) || discarded(new_section))) {
    return;
  }
  // Without a new file the earlier place becomes the main one, and clearing old_file keeps it from
  // being named twice.
  if (new_file == nullptr) {
    new_file = old_file;
    new_section = old_section;
    new_value = old_value;
    old_file = nullptr;
  }
  // One message, so that both places are looked up before any of it is
  // printed: what a debugging reader reports on the way stays out of it.
  std::string format = zek_tr("%X%P: %C: multiple definition of `%pT'");
  // The last three arguments are passed in either case; they are read only when this part is in
  // the format.
  if (old_file != nullptr) format += zek_tr("; %D: first defined here");
  format += '\n';
  report_error(format.c_str(), new_file, new_section, new_value, link_sym_name(entry), old_file,
               old_section, old_value);
  // Switching from asked to off also keeps later clashes from repeating the notice.
  if (ctx->relax == relax_asked) {
    report_error(zek_tr("%P: disabling relaxation; it will not work with multiple definitions\n"));
    ctx->relax = relax_off;
  }
}

// Chooses the wording from the old and new kinds, and for two commons from their sizes. The entry
// itself is not changed.
void common_symbol_clash(link_context*, link_sym* entry, tav_file* new_file, uint32_t new_kind,
                         uint64_t new_size) {
  if (!link_opts.warn_common) return;
  const char* name = link_sym_name(entry);
  auto kind = static_cast<link_sym_kind>(new_kind);
  bool new_is_definition = kind == link_sym_kind::defined || kind == link_sym_kind::indirect;
  link_sym_kind old_kind = entry->sym_kind;
  tav_file* old_file = tav_link_sym_file(entry);
  // The two wordings differ in their last %pB, so the one without it must be used when the old
  // file is unknown.
  auto say = [&](const char* with_file, const char* without_file) {
    if (old_file != nullptr) {
      report_error(zek_tr(with_file), new_file, name, old_file);
    } else {
      report_error(zek_tr(without_file), new_file, name);
    }
  };

  if (new_is_definition) {
    // A new definition is expected here only against a common; clashes between two definitions
    // belong to multiple_definition.
    if (old_kind != link_sym_kind::common) report_internal_error("zek/zekmain", 1048);
    say("%P: %pB: warning: definition of `%pT' overriding common from %pB\n",
        "%P: %pB: warning: definition of `%pT' overriding common\n");
  } else if (old_kind == link_sym_kind::defined || old_kind == link_sym_kind::indirect) {
    if (kind != link_sym_kind::common) report_internal_error("zek/zekmain", 1061);
    say("%P: %pB: warning: common of `%pT' overridden by definition from %pB\n",
        "%P: %pB: warning: common of `%pT' overridden by definition\n");
  } else {
    if (old_kind != link_sym_kind::common || kind != link_sym_kind::common) {
      report_internal_error("zek/zekmain", 1072);
    }
    // With an old size of 16, a new common of 8 is "overridden by larger", one of 32 is
    // "overriding smaller", and one of 16 is a "multiple common".
    if (new_size < entry->common_size) {
      say("%P: %pB: warning: common of `%pT' overridden by larger common from %pB\n",
          "%P: %pB: warning: common of `%pT' overridden by larger common\n");
    } else if (new_size > entry->common_size) {
      say("%P: %pB: warning: common of `%pT' overriding smaller common from %pB\n",
          "%P: %pB: warning: common of `%pT' overriding smaller common\n");
    } else if (old_file != nullptr) {
      // Both files come before the name here, an order that `say` does not offer.
      report_error(zek_tr("%P: %pB and %pB: warning: multiple common of `%pT'\n"), new_file,
                   old_file, name);
    } else {
      report_error(zek_tr("%P: %pB: warning: multiple common of `%pT'\n"), new_file, name);
    }
  }
}

// The warning comes first because it is wanted even when no constructor tables are built. The
// element is added without a name, unlike those from ctor_dtor_entry.
void set_entry_added(link_context* ctx, link_sym* set, uint32_t reloc_code, tav_file* file,
                     tav_sect* section, uint64_t value) {
  warn_constructor(link_sym_name(set));
  if (!link_opts.build_constructors) return;
  set_table_add(set, reloc_code, nullptr, section, value);
  note_set_reference(ctx, set, file);
}

void ctor_dtor_entry(link_context* ctx, bool is_constructor, const char* name, tav_file* file,
                     tav_sect* section, uint64_t value) {
  warn_constructor(name);
  if (!link_opts.build_constructors) return;
  // The output format must know this relocation. In a final link the input file's format may
  // supply it instead; in a relocatable link that is not enough.
  if (tav_recipe_by_code(ctx->output_file, TAV_RELOC_CTOR) == nullptr &&
      (link_is_relocatable(*ctx) || tav_recipe_by_code(file, TAV_RELOC_CTOR) == nullptr)) {
    report_error(zek_tr("%F%P: TAV backend error: TAV_RELOC_CTOR unsupported\n"));
  }
  std::string set_name = ctor_set_name(file, is_constructor);
  // The set may not have been seen before; note_set_reference then turns the fresh entry into an
  // undefined symbol, and a null entry ends the run.
  link_sym* set = tav_link_hash_lookup(ctx->link_table, set_name.c_str(), true, true, true);
  if (set == nullptr) report_error(zek_tr("%F%P: tav_link_hash_lookup failed: %E\n"));
  note_set_reference(ctx, set, file);
  set_table_add(set, TAV_RELOC_CTOR, name, section, value);
}

bool symbol_noticed(link_context* ctx, link_sym* entry, link_sym*, tav_file* file,
                    tav_sect* section, uint64_t value, uint32_t) {
  // The cross-reference data serves both the printed table and the check for forbidden cross
  // references, so either one is reason to collect it.
  bool crossing = link_opts.cref || nocrossref_list != nullptr;
  if (entry == nullptr) {
    // An as-needed library: the value is the action.
    if (crossing) cref_as_needed(file, static_cast<int>(value));
    return true;
  }
  const char* name = link_sym_name(entry);
  if (ctx->trace_names != nullptr &&
      tav_hash_lookup(ctx->trace_names, name, false, false) != nullptr) {
    // Only the undefined section means a reference; a symbol in any other section is reported as a
    // definition.
    if (section == tav_und_section) {
      report_error(zek_tr("%P: %pB: reference to %s\n"), file, name);
    } else {
      report_error(zek_tr("%P: %pB: definition of %s\n"), file, name);
    }
  }
  if (crossing) cref_add_reference(name, file, section);
  return true;
}
