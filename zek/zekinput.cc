#include "zek/zekinput.h"

#include <cstring>
#include <string>

#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"

input_file_stmt* input_stmt_list;

namespace {

input_file_stmt** input_stmt_tail = &input_stmt_list;

}  // namespace

input_file_stmt* lang_make_input_stmt(const char* name, int kind, const char* target,
                                      bool add_to_list) {
  has_input_file = true;
  auto* s = static_cast<input_file_stmt*>(layout_alloc(sizeof(input_file_stmt)));
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->header.kind = STMT_INPUT_FILE;
  s->file_name = name;
  s->display_name = name;
  s->target = target;
  switch (kind) {
    case INPUT_LIB:
      if (name != nullptr && name[0] == ':' && name[1] != '\0') {
        s->file_name = name + 1;
        s->flags |= input_full_name;
      }
      s->display_name = name ? layout_strdup(std::string("-l") + name) : nullptr;
      s->flags |= input_maybe_archive | input_search_dirs | input_real;
      break;
    case INPUT_SYMS_ONLY: s->flags |= input_just_syms | input_real; break;
    case INPUT_MARKER: s->flags |= input_search_dirs; break;
    case INPUT_FAKE: break;
    case INPUT_SEARCH: s->flags |= input_search_dirs | input_real; break;
    case INPUT_FILE: s->flags |= input_real; break;
    default: report_internal_error("zek/zeklang", __LINE__);
  }
  s->flags |= link_opts.input_flags & input_flags_inherited;
  if (add_to_list) stmt_list_append(cur_stmt_list, &s->header);
  *input_stmt_tail = s;
  input_stmt_tail = &s->next_input;
  return s;
}

input_file_stmt* lang_queue_input_file(const char* name, int kind, const char* target) {
  size_t prefix = 0;
  if (name != nullptr && name[0] == '=')
    prefix = 1;
  else if (name != nullptr && std::strncmp(name, "$SYSROOT", 8) == 0)
    prefix = 8;
  if (prefix == 0) return lang_make_input_stmt(name, kind, target, true);
  const char* in_sysroot = layout_strdup(std::string(link_opts.sysroot) + (name + prefix));
  uint16_t saved = link_opts.input_flags;
  link_opts.input_flags &= static_cast<uint16_t>(~input_sysrooted);
  input_file_stmt* s = lang_make_input_stmt(in_sysroot, kind, target, true);
  link_opts.input_flags = saved;
  return s;
}
