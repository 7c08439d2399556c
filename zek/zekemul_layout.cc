// The default hooks that run layout steps.
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zeklayout.h"
#include "zek/zeksize.h"

void emu_default_pre_layout() {
  if (!link_is_relocatable(link_ctx)) lang_strip_empty_out_sects();
}

void emu_default_layout_done() { lang_relax_until_stable(false); }
