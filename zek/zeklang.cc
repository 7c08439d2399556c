/*
 * Builds the tree of script statements that later passes of the link walk. Builders take a zeroed
 * statement, append it to the list `cur_stmt_list` points at and fill in its fields. Opening a
 * group saves that pointer on a stack and redirects it to the group's children; closing restores
 * it, so pushes and pops must pair. Beside the tree, setters record the output name, entry, format
 * and program headers in globals, with rules for which of two settings wins.
 */
#include "zek/zeklang.h"

#include <cstring>
#include <vector>

#include "support/char_class.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekeval.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"

// An empty list's tail points at its own head, so appending needs no case for the first statement.
// A plain copy of an empty list would still append to the original's head.
stmt_list top_stmt_list = {nullptr, &top_stmt_list.head};
stmt_list* cur_stmt_list = &top_stmt_list;
stmt_list constructor_list = {nullptr, &constructor_list.head};
int constructors_sorted;
unsigned stmt_iteration;
bool has_input_file;
bool output_name_set;
nocrossref_node* nocrossref_list;
phdr_entry* phdr_list;
input_file_stmt* startup_stmt;
int float_setting;
const fill_spec zero_fill = {0, nullptr};
FILE* user_script_handle;
FILE* previous_script_handle;

namespace {

// Grows as lists nest: groups opened on the command line nest as deep as
// the user writes them.
std::vector<stmt_list*> stmt_list_stack;

}  // namespace

void stmt_list_reset(stmt_list* list) {
  list->head = nullptr;
  list->tail = &list->head;
}

// Writes through the tail link, which is the head or the last statement's `next`. The new
// statement's own `next` must already be null, or the list would not end there.
void stmt_list_append(stmt_list* list, script_stmt* stmt) {
  *list->tail = stmt;
  list->tail = &stmt->next;
}

void stmt_stack_reset() { stmt_list_stack.clear(); }

void push_stat_ptr(stmt_list* list) {
  stmt_list_stack.push_back(cur_stmt_list);
  cur_stmt_list = list;
}

void pop_stat_ptr() {
  if (stmt_list_stack.empty()) report_abort("zek/zeklang", __LINE__, "pop_stat_ptr");
  cur_stmt_list = stmt_list_stack.back();
  stmt_list_stack.pop_back();
}

script_stmt* lang_new_stmt(stmt_kind kind, size_t size, stmt_list* list) {
  auto* s = static_cast<script_stmt*>(layout_alloc(size));
  // `size` has to cover the whole derived statement, so that its links and trees start out null.
  // The kind is set afterwards because the clearing would erase it.
  std::memset(static_cast<void*>(s), 0, size);
  s->kind = kind;
  stmt_list_append(list, s);
  return s;
}

void lang_walk_statement_list(stmt_walk_fn fn, script_stmt* head) {
  for (script_stmt* s = head; s != nullptr; s = s->next) {
    // `fn` sees a statement before its children, and `next` is read only afterwards, so a
    // statement that `fn` links in behind the current one is visited too.
    fn(s);
    switch (s->kind) {
      case STMT_OUT_SECTION: {
        out_sect_stmt* os = stmt_as<out_sect_stmt>(s);
        // Read after `fn` ran: a callback that rejects the output section also keeps the walk out
        // of its children.
        if (os->constraint != constraint_rejected) lang_walk_statement_list(fn, os->children.head);
        break;
      }
      case STMT_GROUP:
        lang_walk_statement_list(fn, stmt_as<group_stmt>(s)->children.head);
        break;
      case STMT_WILD:
        lang_walk_statement_list(fn, stmt_as<wild_stmt>(s)->children.head);
        break;
      case STMT_CONSTRUCTORS:
        // The children live in one shared list, so they are visited again for each such statement
        // met.
        lang_walk_statement_list(fn, constructor_list.head);
        break;
      case STMT_ASSIGN:
      case STMT_INPUT_FILE:
      case STMT_SET_ADDRESS:
      case STMT_INPUT_SECTION:
      case STMT_OBJECT_SYMBOLS:
      case STMT_FILL:
      case STMT_DATA:
      case STMT_RELOC:
      case STMT_TARGET:
      case STMT_OUTPUT:
      case STMT_PADDING:
      case STMT_INSERT:
        break;
      default:
        report_internal_error("zek/zeklang", __LINE__);
    }
  }
}

void lang_walk_all_statements(stmt_walk_fn fn) { lang_walk_statement_list(fn, top_stmt_list.head); }

assign_stmt* lang_add_assign_stmt(expr_node* tree) {
  assign_stmt* s = lang_new<assign_stmt>(STMT_ASSIGN, cur_stmt_list);
  s->assign_tree = tree;
  return s;
}

script_stmt* lang_add_simple_stmt(stmt_kind kind) {
  return lang_new_stmt(kind, sizeof(script_stmt), cur_stmt_list);
}

fill_stmt* lang_add_fill_stmt(fill_spec* fill) {
  fill_stmt* s = lang_new<fill_stmt>(STMT_FILL, cur_stmt_list);
  s->fill = fill;
  return s;
}

data_stmt* lang_add_data_stmt(int token, expr_node* tree) {
  data_stmt* s = lang_new<data_stmt>(STMT_DATA, cur_stmt_list);
  s->data_kind = token;
  s->data_tree = tree;
  return s;
}

reloc_stmt* lang_add_reloc_stmt(uint32_t code, const tav_howto* howto, tav_sect* section,
                                const char* symbol_name, expr_node* addend) {
  reloc_stmt* s = lang_new<reloc_stmt>(STMT_RELOC, cur_stmt_list);
  s->reloc_code = code;
  s->howto = howto;
  s->reloc_section = section;
  s->reloc_symbol_name = symbol_name;
  s->addend_tree = addend;
  return s;
}

target_stmt* lang_add_target_stmt(const char* name) {
  target_stmt* s = lang_new<target_stmt>(STMT_TARGET, cur_stmt_list);
  s->target_name = name;
  return s;
}

output_stmt* lang_add_output_stmt() {
  output_stmt* s = lang_new<output_stmt>(STMT_OUTPUT, cur_stmt_list);
  // Takes the name as it stands now; a later lang_set_output_name does not change this statement.
  s->file_name = link_opts.output_file_name;
  return s;
}

set_address_stmt* lang_add_section_start(const char* name, expr_node* address,
                                         segment_start_entry* segment) {
  set_address_stmt* s = lang_new<set_address_stmt>(STMT_SET_ADDRESS, cur_stmt_list);
  s->section_name = name;
  s->address_tree = address;
  s->segment = segment;
  return s;
}

insert_stmt* lang_add_insert_stmt(const char* where, int is_before) {
  insert_stmt* s = lang_new<insert_stmt>(STMT_INSERT, cur_stmt_list);
  s->where = where;
  s->is_before = is_before;
  user_script_handle = previous_script_handle;
  return s;
}

void lang_open_group() {
  group_stmt* g = lang_new<group_stmt>(STMT_GROUP, cur_stmt_list);
  // The zeroed statement has a null tail, which an append would write through.
  stmt_list_reset(&g->children);
  push_stat_ptr(&g->children);
}

void lang_close_group() { pop_stat_ptr(); }

void lang_set_output_name(const char* name, bool from_script) {
  // A script's name counts only while none is set. After "-o a", OUTPUT(b) leaves "a"; with the
  // order reversed, "a" still replaces "b".
  if (from_script && output_name_set) return;
  link_opts.output_file_name = name;
  output_name_set = true;
}

void lang_set_entry(const char* name, bool from_cmdline) {
  // A script gives way only to a name from the command line; between two scripts, or two options,
  // the later wins.
  if (!from_cmdline && entry_from_cmdline && undef_name_list.name != nullptr) return;
  undef_name_list.name = name;
  entry_from_cmdline = from_cmdline;
}

void lang_set_output_format(const char* default_name, const char* big_name,
                            const char* little_name, bool from_script) {
  if (from_script && output_target_name != nullptr) return;
  // Request 1 picks the big name and 2 the little one. If that name is null the default is used,
  // so giving one name works under either request.
  if (link_opts.endian_request == 1 && big_name != nullptr)
    output_target_name = big_name;
  else if (link_opts.endian_request == 2 && little_name != nullptr)
    output_target_name = little_name;
  else
    output_target_name = default_name;
}

void lang_set_startup(const char* name) {
  if (startup_stmt->file_name != nullptr) report_error(zek_tr("%F%P: multiple STARTUP files\n"));
  startup_stmt->file_name = name;
  startup_stmt->display_name = name;
  startup_stmt->flags |= input_real;
}

void lang_set_float(int value) { float_setting = value; }

void lang_add_map_command(const char* letters) {
  // The argument is read; the command has no effect.
  (void)letters;
}

void lang_add_phdr(const char* name, expr_node* type, int filehdr, int phdrs, expr_node* at,
                   expr_node* flags) {
  // The type becomes a number at once, while `at` and `flags` stay unevaluated trees.
  auto* p = layout_new<phdr_entry>();
  *p = phdr_entry{nullptr,
                  name,
                  static_cast<uint32_t>(xpr_eval_int(type, 0, "program header type")),
                  filehdr,
                  phdrs,
                  at,
                  flags};
  constexpr uint32_t pt_load = 1;
  if (p->type == pt_load && (filehdr || phdrs)) {
    // The new header is not linked in yet, so only earlier ones are compared. A PT_LOAD with
    // neither header followed by one with FILEHDR is reported; the reverse order is accepted.
    for (const phdr_entry* q = phdr_list; q != nullptr; q = q->next) {
      if (q->type == pt_load && !q->filehdr && !q->phdrs) {
        report_error(zek_tr("%X%P:%pS: PHDRS and FILEHDR are not supported when prior PT_LOAD "
                            "headers lack them\n"),
                     nullptr);
        break;
      }
    }
  }
  phdr_entry** tail = &phdr_list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = p;
}

namespace {

// Both forms share one list, newest first; `only_first` tells them apart.
void add_nocrossref_node(xref_name_node* names, int only_first) {
  auto* n = layout_new<nocrossref_node>();
  *n = nocrossref_node{nocrossref_list, names, only_first};
  nocrossref_list = n;
  link_ctx.notice_all = 1;
}

}  // namespace

void lang_add_nocrossrefs(xref_name_node* names) { add_nocrossref_node(names, 0); }

void lang_add_nocrossrefs_to(xref_name_node* names) { add_nocrossref_node(names, 1); }

void lang_zek_feature(const char* text) {
  const char* p = text;
  // Each round skips separators before it takes an item, so doubled or trailing commas give no
  // empty item: "SANE_EXPR,,x" holds two, and the second is reported as unknown.
  for (;;) {
    while (*p == ',' || char_class::is_space(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') return;
    const char* start = p;
    while (*p != '\0' && *p != ',' && !char_class::is_space(static_cast<unsigned char>(*p))) ++p;
    std::string_view item(start, static_cast<size_t>(p - start));
    constexpr std::string_view sane = "SANE_EXPR";
    // Equal length is settled first, which keeps the index within `sane`. Only the item is raised
    // to upper case, so "sane_expr" matches as well.
    bool is_sane = item.size() == sane.size();
    for (size_t i = 0; is_sane && i < item.size(); ++i)
      is_sane = char_class::to_upper(static_cast<unsigned char>(item[i])) == sane[i];
    if (is_sane)
      sane_expr = true;
    else
      report_error(zek_tr("%X%P: unknown feature `%s'\n"), layout_strdup(item));
  }
}
