/*
 * Creates the statements that stand for input files and keeps them on two linked lists, one in
 * order of creation and one in the order in which files enter the link. Queued names first have
 * their sysroot prefix expanded, and lookups by name reuse a statement or create one and load its
 * symbols. A statement must have its file before it is entered into the link, which also checks
 * the sections of that file. The remaining functions decide which sections to discard, which
 * archives are excluded, and where an archive name ends and a member name begins.
 */
#include "zek/zekinput.h"

#include <cstring>
#include <string>
#include <string_view>

#include "support/char_class.h"
#include "support/file_names.h"
#include "tav/section/section.h"
#include "tav/base/tav.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zekload.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"

input_file_stmt* input_stmt_list;
input_file_stmt* linked_file_list;
// Points at the link to be filled next, the head itself while the list is empty, so appending
// needs no special case.
input_file_stmt** linked_file_tail = &linked_file_list;
name_list* exclude_libs;
input_file_stmt* plugin_insert;
input_file_stmt** input_stmt_tail = &input_stmt_list;

namespace {

void append_input(input_file_stmt* s) {
  *input_stmt_tail = s;
  input_stmt_tail = &s->next_input;
}

}  // namespace

// Heads and tails must be reset together: a stale tail would send the next append into an old
// statement and leave the head null. The statements are not freed, and the file chain in link_ctx
// is not touched.
void lang_reset_input_lists() {
  input_stmt_list = nullptr;
  input_stmt_tail = &input_stmt_list;
  linked_file_list = nullptr;
  linked_file_tail = &linked_file_list;
}

input_file_stmt* lang_make_input_stmt(const char* name, int kind, const char* target,
                                      bool add_to_list) {
  has_input_file = true;
  auto* s = static_cast<input_file_stmt*>(layout_alloc(sizeof(input_file_stmt)));
  // Later code relies on the zeroes: null links end both lists, and the flags and the linked mark
  // start clear.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->header.kind = STMT_INPUT_FILE;
  // The pointer is kept, not copied, so the name must outlive the statement.
  s->file_name = name;
  s->display_name = name;
  s->target = target;
  switch (kind) {
    case INPUT_LIB:
      // A name of ":libx.a" is looked up as exactly "libx.a" and displayed as "-l:libx.a". A lone
      // ":" stays an ordinary name.
      if (name != nullptr && name[0] == ':' && name[1] != '\0') {
        s->file_name = name + 1;
        s->flags |= input_full_name;
      }
      s->display_name = name ? layout_strdup(std::string("-l") + name) : nullptr;
      s->flags |= input_maybe_archive | input_search_dirs | input_real;
      break;
    case INPUT_SYMS_ONLY: s->flags |= input_just_syms | input_real; break;
    // Markers and fakes lack input_real, so lang_find_input_by_name returns them without trying to
    // load anything.
    case INPUT_MARKER: s->flags |= input_search_dirs; break;
    case INPUT_FAKE: break;
    case INPUT_SEARCH: s->flags |= input_search_dirs | input_real; break;
    case INPUT_FILE: s->flags |= input_real; break;
    default:
      report_internal_error("zek/zekinput", __LINE__);
  }
  // Takes the flags in force at this moment; later changes to link_opts do not reach statements
  // already made.
  s->flags |= link_opts.input_flags & input_flags_inherited;
  // Without this the statement is missing from the script's statement list but still goes on the
  // input list, where lookups find it.
  if (add_to_list) stmt_list_append(cur_stmt_list, &s->header);
  append_input(s);
  return s;
}

input_file_stmt* lang_queue_input_file(const char* name, int kind, const char* target) {
  size_t prefix = 0;
  if (name != nullptr && name[0] == '=')
    prefix = 1;
  else if (name != nullptr && std::strncmp(name, "$SYSROOT", 8) == 0)
    prefix = 8;
  if (prefix == 0) return lang_make_input_stmt(name, kind, target, true);
  // The prefix is replaced with no separator added: with sysroot "/sr", "=/lib/a.o" becomes
  // "/sr/lib/a.o".
  const char* in_sysroot = layout_strdup(std::string(link_opts.sysroot) + (name + prefix));
  uint16_t saved = link_opts.input_flags;
  // The new statement inherits from these flags, so the bit is cleared just for this call and put
  // back for the inputs that follow.
  link_opts.input_flags &= static_cast<uint16_t>(~input_sysrooted);
  input_file_stmt* s = lang_make_input_stmt(in_sysroot, kind, target, true);
  link_opts.input_flags = saved;
  return s;
}

input_file_stmt* lang_find_input_by_name(const char* name) {
  input_file_stmt* s = input_stmt_list;
  while (s != nullptr && (s->display_name == nullptr || path_compare(s->display_name, name) != 0))
    s = s->next_input;
  if (s == nullptr) s = lang_make_input_stmt(name, INPUT_SEARCH, link_opts.default_input_target,
                                             false);
  // Loads only real inputs not yet loaded. After a failure the statement stays on the list, so a
  // later lookup finds the same one.
  if ((s->flags & input_real) != 0 && (s->flags & input_loaded) == 0 &&
      !load_symbols(s, nullptr))
    return nullptr;
  return s;
}

void lang_enter_input_into_link(input_file_stmt* stmt) {
  tav_file* file = stmt->file;
  // Entering a statement twice would corrupt the chain through its next_linked, and the output
  // file must not become its own input.
  if (stmt->linked || file == link_ctx.output_file) report_internal_error("zek/zekinput", __LINE__);
  stmt->linked = true;
  *linked_file_tail = stmt;
  linked_file_tail = &stmt->next_linked;
  if (link_ctx.input_files_tail == nullptr) link_ctx.input_files_tail = &link_ctx.input_files;
  *link_ctx.input_files_tail = file;
  // The file's link_slot serves as the next pointer of the file chain, hence the cast.
  link_ctx.input_files_tail = reinterpret_cast<tav_file**>(&file->link_slot);
  file->client_data = stmt;
  tav_store_gp_size(file, link_opts.gp_size);
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    lang_input_section_check(file, s, stmt);
}

void lang_input_section_check(tav_file* file, tav_sect* section, input_file_stmt* stmt) {
  if ((stmt->flags & input_just_syms) != 0) {
    file->target->link_symbols_only(section, &link_ctx);
    return;
  }
  // In a final link, excluded sections go to the absolute section unless they are group or keep
  // sections; plugin files are left alone.
  if (!link_is_relocatable(link_ctx) && (file->file_flags & ff_plugin) == 0 &&
      (section->sect_flags & sf_exclude) != 0 &&
      (section->sect_flags & (sf_group | sf_keep)) == 0)
    section->out_section = tav_abs_section;
  if ((file->file_flags & ff_dynamic) == 0)
    file->target->check_duplicate_section(file, section, &link_ctx);
}

bool lang_discard_decision(uint32_t section_flags) {
  if ((section_flags & sf_exclude) != 0) return true;
  // Group sections are dropped only when groups are being resolved; otherwise the debugging test
  // below still applies to them.
  if ((section_flags & sf_group) != 0 && link_ctx.resolve_section_groups) return true;
  return (section_flags & sf_debugging) != 0 &&
         (link_ctx.strip == strip_mode::debugging || link_ctx.strip == strip_mode::all);
}

void lang_note_excluded_archives(const char* list) {
  std::string_view rest = list;
  for (;;) {
    size_t end = rest.find_first_of(",:");
    // New names go to the front, which reverses their order; that is harmless because matching
    // only asks whether some entry fits.
    auto* node = layout_new<name_list>();
    *node = name_list{layout_strdup(rest.substr(0, end)), exclude_libs};
    exclude_libs = node;
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

bool lang_archive_excluded(const char* archive_path) {
  std::string_view base = path_basename(archive_path);
  for (const name_list* e = exclude_libs; e != nullptr; e = e->next) {
    std::string_view entry = e->name;
    if (entry == "ALL") return true;
    // "libfoo" matches "libfoo" and "libfoo.a", but not "libfoobar.a" or "libfoo.so".
    if (base.starts_with(entry) && (base.size() == entry.size() || base.substr(entry.size()) == ".a"))
      return true;
  }
  return false;
}

const char* archive_member_separator(const char* name) {
  char separator = link_ctx.path_separator;
  if (separator == '\0') return nullptr;
  const char* found = std::strchr(name, separator);
  // A colon after a single leading letter is taken as a drive prefix, so "c:/x.a:m.o" is split at
  // its second colon; with no second colon the result is null.
  if (found != nullptr && separator == ':' && found == name + 1 &&
      char_class::is_alpha(static_cast<unsigned char>(name[0])))
    found = std::strchr(found + 1, separator);
  return found;
}
