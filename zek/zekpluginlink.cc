// After all symbols are read the plugins hand back real objects. Their
// input statements are loaded, moved to where the claimed files stood, and
// every archive is searched again for what the new objects need.
#include "tav/base/tav.h"
#include "zek/plugin.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekload.h"
#include "zek/zekmisc.h"

namespace {

constexpr const char* source_name = "zek/zekpluginlink";

bool is_member(const tav_file* f) { return f != nullptr && f->container != nullptr; }

bool has(const input_file_stmt* s, uint16_t flag) { return (s->flags & flag) != 0; }

// The statement the plugins' statements follow: the first claimed file,
// else the last plain file before a claimed archive member (or at the end),
// else the start-up statement.
input_file_stmt* insertion_point() {
  input_file_stmt* last_plain = nullptr;
  for (input_file_stmt* s = linked_file_list; s != nullptr; s = s->next_linked) {
    if (has(s, input_claimed) && !has(s, input_claim_archive)) return s;
    if (has(s, input_claimed)) break;
    if (s->file != nullptr && !is_member(s->file)) last_plain = s;
  }
  return last_plain != nullptr ? last_plain : input_stmt_list;
}

// The list whose tail link is `old_tail` now ends at `new_tail`.
bool move_tail(stmt_list* list, script_stmt** old_tail, script_stmt** new_tail) {
  if (list->tail == old_tail) {
    list->tail = new_tail;
    return true;
  }
  for (script_stmt* s = list->head; s != nullptr; s = s->next) {
    stmt_list* inner = nullptr;
    if (s->kind == STMT_OUT_SECTION) inner = &stmt_as<out_sect_stmt>(s)->children;
    if (s->kind == STMT_GROUP) inner = &stmt_as<group_stmt>(s)->children;
    if (inner != nullptr && move_tail(inner, old_tail, new_tail)) return true;
  }
  return false;
}

// Cuts what follows `*tail` off its list; `end` receives the cut run's tail.
template <typename T>
T* cut(T** tail, T*** list_tail, T*** end) {
  T* run = *tail;
  *end = *list_tail;
  *tail = nullptr;
  *list_tail = tail;
  return run;
}

void splice_statements(input_file_stmt* point, script_stmt* first, script_stmt** end) {
  *end = point->header.next;
  move_tail(&top_stmt_list, &point->header.next, end);
  point->header.next = first;
}

void splice_inputs(input_file_stmt* point, input_file_stmt* first, input_file_stmt** end) {
  *end = point->next_input;
  if (input_stmt_tail == &point->next_input) input_stmt_tail = end;
  point->next_input = first;
}

void link_run_at(input_file_stmt** at, input_file_stmt* first, input_file_stmt* last) {
  last->next_linked = *at;
  if (linked_file_tail == at) linked_file_tail = &last->next_linked;
  *at = first;
}

// Puts a run of files that the rescan linked back among the others: next
// to the members of its archive placed before, else after the files of
// the inputs before its own, passing claimed archive members.
void put_back(input_file_stmt* first, input_file_stmt* last) {
  tav_file* key = is_member(first->file) ? first->file->container : first->file;
  input_file_stmt* owner = nullptr;
  input_file_stmt* before = nullptr;
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    if (s->file == key) {
      owner = s;
      break;
    }
    if (s->file != nullptr && s->linked && s->next_linked != nullptr) before = s;
  }
  if (owner != nullptr && !owner->linked && owner->next_linked != nullptr) {
    link_run_at(&owner->next_linked->next_linked, first, last);
  } else {
    input_file_stmt** at = before != nullptr             ? &before->next_linked
                           : linked_file_list != nullptr ? &linked_file_list->next_linked
                                                         : &linked_file_list;
    while (*at != nullptr && (has(*at, input_claim_archive) || is_member((*at)->file)))
      at = &(*at)->next_linked;
    link_run_at(at, first, last);
  }
  // An archive's input marks where its members stand.
  if (owner != nullptr && is_member(first->file)) owner->next_linked = last;
}

void put_back_all(input_file_stmt* files) {
  while (files != nullptr) {
    input_file_stmt* last = files;
    // Consecutive members of one archive move as one block.
    while (last->next_linked != nullptr && is_member(last->file) &&
           last->next_linked->file != nullptr &&
           last->next_linked->file->container == last->file->container)
      last = last->next_linked;
    input_file_stmt* rest = last->next_linked;
    put_back(files, last);
    files = rest;
  }
}

// The library's list of inputs follows the linked files again.
void relink_input_files() {
  tav_file** link = &link_ctx.input_files;
  for (input_file_stmt* s = linked_file_list; s != nullptr; s = s->next_linked) {
    *link = s->file;
    link = reinterpret_cast<tav_file**>(&s->file->link_slot);
  }
  *link = nullptr;
  link_ctx.input_files_tail = link;
}

}  // namespace

void lang_take_plugin_inputs() {
  if (!plugins_loaded()) return;
  script_stmt* stmt_head = top_stmt_list.head;
  input_file_stmt* linked_head = linked_file_list;
  input_file_stmt* input_head = input_stmt_list;
  script_stmt** stmt_tail = top_stmt_list.tail;
  input_file_stmt** linked_tail = linked_file_tail;
  input_file_stmt** input_tail = input_stmt_tail;
  if (plugin_all_symbols_read() != 0)
    report_error(zek_tr("%F%P: %s: plugin reported error after all symbols read\n"),
                 plugin_error_name);
  lang_open_all_inputs(*stmt_tail, open_normal);
  if (top_stmt_list.head != stmt_head ||
      (linked_head != nullptr && linked_file_list != linked_head) ||
      (input_head != nullptr && input_stmt_list != input_head))
    report_internal_error(source_name, __LINE__);

  script_stmt** stmts_end;
  input_file_stmt** files_end;
  input_file_stmt** inputs_end;
  script_stmt* stmts = cut(stmt_tail, &top_stmt_list.tail, &stmts_end);
  input_file_stmt* files = cut(linked_tail, &linked_file_tail, &files_end);
  input_file_stmt* inputs = cut(input_tail, &input_stmt_tail, &inputs_end);
  if (stmts != nullptr) {
    input_file_stmt* point = insertion_point();
    plugin_insert = point;
    splice_statements(point, stmts, stmts_end);
    if (inputs != nullptr) splice_inputs(point, inputs, inputs_end);
    if (files != nullptr) {
      input_file_stmt** at = point->file_name == nullptr ? &linked_file_list : &point->next_linked;
      *files_end = *at;
      if (linked_file_tail == at) linked_file_tail = files_end;
      *at = files;
    }
  }

  ++stmt_iteration;
  input_file_stmt* head_before = linked_file_list;
  input_file_stmt** tail_before = linked_file_tail;
  lang_open_all_inputs(top_stmt_list.head, open_rescan);
  if (head_before != nullptr && linked_file_list != head_before)
    report_internal_error(source_name, __LINE__);
  input_file_stmt** rescanned_end;
  put_back_all(cut(tail_before, &linked_file_tail, &rescanned_end));
  relink_input_files();
}
