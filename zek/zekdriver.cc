/*
 * Queues undefined-symbol names right behind a static head, whose own name stays untouched, and
 * enters a name in the symbol table at once when the output is already open.
 */
#include "zek/zekdriver.h"

#include "zek/zekctx.h"
#include "zek/zeklayout.h"
#include "zek/zekpool.h"

undef_name_node undef_name_list;
bool entry_from_cmdline;
bool undef_from_cmdline;
const char* const default_entry_name = "start";
const char* output_target_name;
const char* current_target_name;

void lang_add_undef(const char* name, bool from_cmdline) {
  if (from_cmdline) undef_from_cmdline = true;
  auto* n = layout_new<undef_name_node>();
  *n = undef_name_node{undef_name_list.next, layout_strdup(name)};
  undef_name_list.next = n;
  if (link_ctx.output_file != nullptr) lang_enter_undef_symbol(n->name);
}
