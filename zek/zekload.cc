/*
 * Opens the inputs named in the statement tree and brings their symbols into the link table.
 * open_list walks the statements and passes files to open_input and groups to open_group, which
 * repeats its pass. open_input gives load_symbols an empty list; a file that no format accepts is
 * parsed as a script into that list, and the resulting statements are normally spliced in right
 * behind the file, where the same walk meets them next. Flags on each statement carry state
 * between passes: input_loaded blocks a second load, and clearing it requests another search.
 */
#include "zek/zekload.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "tav/archive/archive.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/format/format.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekexp.h"
#include "zek/zekfile.h"
#include "zek/zekgram.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zekwild.h"

namespace {

// The settings of a statement that a script read in its place inherits.
constexpr uint16_t script_inherited =
    input_dynamic | input_add_needed | input_as_needed | input_whole_archive;

bool has(const input_file_stmt* stmt, uint16_t flag) { return (stmt->flags & flag) != 0; }

[[noreturn]] void not_recognized(tav_file* file) {
  report_error(zek_tr("%F%P: %pB: file not recognized: %E\n"), file);
  // Holds only because %F ends the process; a report that returned would make this undefined
  // behaviour.
  __builtin_unreachable();
}

// %E prints the last error, so the caller restores it first. The list of formats ends with a null
// pointer and may itself be null; the closing %F ends the link.
void report_ambiguous(tav_file* file, const char** matching) {
  report_error(zek_tr("%P: %pB: file not recognized: %E; matching formats:"), file);
  for (const char** p = matching; p != nullptr && *p != nullptr; ++p) report_error(" %s", *p);
  report_error("%F\n");
}

// How deep each input named by a script read as an input lies; a script
// that names itself would otherwise be read without end.
constexpr unsigned max_script_depth = 10;
// Keyed by statement address. An input that is not listed, such as one from the command line, has
// depth 0.
std::unordered_map<const input_file_stmt*, unsigned> script_depth;

// Descends into groups only, since inputs may be nested there.
void note_script_depth(script_stmt* s, unsigned depth) {
  for (; s != nullptr; s = s->next) {
    if (s->kind == STMT_INPUT_FILE)
      script_depth[stmt_as<input_file_stmt>(s)] = depth;
    else if (s->kind == STMT_GROUP)
      note_script_depth(stmt_as<group_stmt>(s)->children.head, depth);
  }
}

// A file no format took, read as a linker script whose statements go to
// `place`.
void load_as_script(input_file_stmt* stmt, stmt_list* place) {
  auto known = script_depth.find(stmt);
  unsigned depth = known != script_depth.end() ? known->second : 0;
  // An input from the command line has depth 0, those its script names have depth 1, and so on;
  // scripts at depths 0 to 9 are read and one at depth 10 is refused.
  if (depth >= max_script_depth)
    report_error(zek_tr("%F%P: %pI: input scripts nested too deeply\n"), stmt);
  tav_file_close(stmt->file);
  stmt->file = nullptr;
  // Parsing the nested script overwrites these globals, so they are saved here and put back once
  // it is done.
  uint16_t saved_flags = link_opts.input_flags;
  FILE* saved_user = user_script_handle;
  FILE* saved_previous = previous_script_handle;
  file_open_command_file(stmt->file_name);
  FILE* script = user_script_handle;
  push_stat_ptr(place);
  // Takes the four inherited settings from the statement and the rest from the current state: a
  // script given under --whole-archive passes that setting on to the files it names.
  link_opts.input_flags = static_cast<uint16_t>((link_opts.input_flags & ~script_inherited) |
                                                (stmt->flags & script_inherited));
  script_probe_active = true;
  parser_input_kind = PARSE_SCRIPT;
  script_parse();
  script_probe_active = false;
  // A missing file noticed during the parse must survive the restore, because lang_open_all_inputs
  // checks this flag at the end.
  uint16_t missing = (saved_flags | link_opts.input_flags) & input_missing_file;
  link_opts.input_flags = saved_flags | missing;
  pop_stat_ptr();
  note_script_depth(place->head, depth + 1);
  std::fclose(script);
  user_script_handle = saved_user;
  previous_script_handle = saved_previous;
  // The statement now has no file, but this flag makes load_symbols return at once on later passes
  // instead of reading the script again.
  stmt->flags |= input_loaded;
}

void enter_symbols(tav_file* file) {
  if (!file->target->link_enter_symbols(file, &link_ctx))
    report_error(zek_tr("%F%P: %pB: error adding symbols: %E\n"), file);
}

// "--whole-archive": every member joins the link.
void load_whole_archive(tav_file* archive) {
  tav_file* member = tav_next_member(archive, nullptr);
  for (; member != nullptr; member = tav_next_member(archive, member)) {
    if (!tav_probe_format(member, tav_kind_object))
      report_error(zek_tr("%F%P: %pB: member %pB in archive is not an object\n"), archive, member);
    // The notification may substitute another file through `taken`. Symbols come from the
    // substitute, while the walk continues from the original member.
    tav_file* taken = member;
    if (!link_ctx.notify_ops->archive_member_pulled(&link_ctx, member, "--whole-archive", &taken))
      report_abort("zek/zekload", __LINE__, "load_symbols");
    enter_symbols(taken);
  }
  // The walk ends at the last member; any other failure is a broken archive.
  if (tav_last_error() != tav_err_end_of_archive)
    report_error(zek_tr("%F%P: %pB: error adding symbols: %E\n"), archive);
}

// An archive searched again by a group pass, or by the rescan after the
// plugins; an archive loaded whole already holds every member. An
// as-needed shared library that nothing needed yet is looked at again too:
// later inputs may need it.
bool wants_reload(const input_file_stmt* stmt) {
  const tav_file* file = stmt->file;
  if (file->kind == tav_kind_archive) return !has(stmt, input_whole_archive);
  return (file->file_flags & ff_dynamic) != 0 && has(stmt, input_as_needed) &&
         file->target->family == tav_flavour_elf &&
         (tav_elf_library_kind(file) & elf_lib_as_needed) != 0;
}

void open_input(stmt_list* owner, input_file_stmt* stmt, int mode) {
  if (has(stmt, input_real)) {
    stmt->target = current_target_name;
    // The first pass never reloads. In a rescan, nothing is reloaded while plugin_insert is still
    // set, that is, up to and including the statement it names.
    if (mode != open_normal && ((mode & open_rescan) == 0 || plugin_insert == nullptr) &&
        has(stmt, input_loaded) && stmt->file != nullptr && wants_reload(stmt)) {
      stmt->flags &= static_cast<uint16_t>(~input_loaded);
      // Tells load_symbols that the file has already been entered into the link, so that it is not
      // entered twice.
      stmt->flags |= input_reload;
    }
    stmt_list place;
    stmt_list_reset(&place);
    // If this tail has moved after loading, the script created output sections.
    out_sect_stmt** out_tail_before = out_sect_list_tail;
    if (!load_symbols(stmt, &place)) link_opts.make_executable = false;
    if (place.head != nullptr) {
      if (out_sect_list_tail == out_tail_before) {
        *place.tail = stmt->header.next;
        // Order matters: the last new statement was first linked to the old successor. If A in the
        // list A B yields X Y, the result is A X Y B; when A was the last statement, the owner's
        // tail must move to Y.
        stmt->header.next = place.head;
        if (owner->tail == &stmt->header.next) owner->tail = place.tail;
      } else {
        // A script with output sections is not spliced in behind its input; its statements go to
        // the end of the current list.
        report_error(zek_tr("%P: warning: %s contains output sections; did you forget -T?\n"),
                     stmt->file_name);
        *cur_stmt_list->tail = place.head;
        cur_stmt_list->tail = place.tail;
      }
    }
  }
  // Cleared only after the statement is handled, so reloading begins with the next one.
  if (stmt == plugin_insert) plugin_insert = nullptr;
}

void open_list(stmt_list* owner, script_stmt* s, int mode);

// Repeats until a pass adds no undefined symbol. If a member pulled from a second archive needs
// the first one, the tail moves and another pass searches the first again.
void open_group(group_stmt* group, int mode) {
  link_sym_table* table = link_ctx.link_table;
  link_sym* before;
  do {
    before = table->undef_tail;
    open_list(&group->children, group->children.head, mode | open_forced);
  } while (table->undef_tail != before);
}

void open_list(stmt_list* owner, script_stmt* s, int mode) {
  for (; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STMT_OUT_SECTION: {
        auto* os = stmt_as<out_sect_stmt>(s);
        // The section's own list is the owner, so that a splice at its end corrects the right
        // tail.
        open_list(&os->children, os->children.head, mode);
        break;
      }
      case STMT_ASSIGN: {
        const expr_node* tree = stmt_as<assign_stmt>(s)->assign_tree;
        // Assertions are passed over here, as symbols of later inputs may still be absent.
        if (tree->expr_class != XC_ASSERT) xpr_eval_plain(tree);
        break;
      }
      case STMT_INPUT_FILE: open_input(owner, stmt_as<input_file_stmt>(s), mode); break;
      case STMT_WILD: {
        auto* w = stmt_as<wild_stmt>(s);
        if ((mode & open_rescan) == 0 && is_plain_file_pattern(w->file_pattern))
          lang_find_input_by_name(w->file_pattern);
        open_list(&w->children, w->children.head, mode);
        break;
      }
      // Applies to the inputs that follow, also after a nested list ends, since open_input copies
      // the current value.
      case STMT_TARGET: current_target_name = stmt_as<target_stmt>(s)->target_name; break;
      case STMT_GROUP: open_group(stmt_as<group_stmt>(s), mode); break;
      case STMT_CONSTRUCTORS: open_list(&constructor_list, constructor_list.head, mode); break;
      default: break;
    }
  }
}

}  // namespace

void lang_open_all_inputs(script_stmt* first, int mode) {
  open_list(&top_stmt_list, first, mode);
  if ((link_opts.input_flags & input_missing_file) != 0) report_error("%F");
}

bool load_symbols(input_file_stmt* stmt, stmt_list* place) {
  if (has(stmt, input_loaded)) return true;
  file_find_input(stmt);
  // A missing file is not reported through the result; the flag carries it.
  if (has(stmt, input_missing_file) || stmt->file == nullptr) return true;
  tav_file* file = stmt->file;

  const char** matching = nullptr;
  if (!tav_probe_format(file, tav_kind_archive) &&
      !tav_probe_format_matches(file, tav_kind_object, &matching)) {
    // Saved because the emulation hook may change the last error, which decides the next step and
    // is printed by %E.
    tav_err_code error = tav_last_error();
    if (emu_unknown_input(stmt)) {
      std::free(matching);
      return true;
    }
    tav_set_error(error);
    if (error == tav_err_ambiguous) report_ambiguous(file, matching);
    std::free(matching);
    // Only an unrecognised format, together with a place for the statements, leads on to reading
    // the file as a script.
    if (error != tav_err_unrecognized || place == nullptr) not_recognized(file);
    load_as_script(stmt, place);
    return true;
  }
  if (emu_known_input(stmt)) return true;

  if (file->kind == tav_kind_object) {
    if (!has(stmt, input_reload)) lang_enter_input_into_link(stmt);
    if (link_opts.trace_files || link_opts.verbose) report_info("%pI\n", stmt);
  } else if (file->kind == tav_kind_archive) {
    if (exclude_libs != nullptr && lang_archive_excluded(file->path)) file->hide_symbols = 1;
    file->client_data = stmt;
    if (has(stmt, input_whole_archive)) {
      // The members enter their symbols one by one, so the archive itself is not searched
      // afterwards.
      load_whole_archive(file);
      stmt->flags |= input_loaded;
      return true;
    }
  }
  enter_symbols(file);
  stmt->flags |= input_loaded;
  return true;
}
