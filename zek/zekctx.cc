/*
 * Defines the linker's two global state objects and sets the defaults that depend on the run.
 */
#include "zek/zekctx.h"

#include "support/host/host.h"
#include "zek/zeknotify.h"

link_context link_ctx;
link_options link_opts;

void link_fill_defaults() {
  link_opts.demangle = host_getenv("PELLIN_NO_DEMANGLE") == nullptr;
  link_ctx.notify_ops = &link_callbacks;
  link_ctx.input_files_tail = &link_ctx.input_files;
}
