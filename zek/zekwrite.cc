/*
 * Each laid-out statement is turned into at most one piece on its output section, and the output
 * target's final link then writes those pieces. lang_write_output drives the order: empty the
 * sections' piece lists, walk all statements through build_link_order, split sections if asked,
 * then link and flush. The helper for each kind of statement first asks piece_target whether the
 * output section takes bytes, then fills in a piece from new_piece. Pieces and their data are
 * allocated from the output file, and the offsets must already have been settled by layout.
 */
#include "zek/zekwrite.h"

#include <cstring>

#include "support/exit_cleanup.h"
#include "support/host/host.h"
#include "tav/base/byte_order.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linkorder.h"
#include "tav/reloc/reloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"
#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

namespace {

constexpr const char* source_name = "zek/zekwrite";

// A null result is reported with a fatal format, so callers use the piece unchecked.
link_order_item* new_piece(tav_sect* o) {
  link_order_item* piece = tav_new_link_order(link_ctx.output_file, o);
  if (piece == nullptr) report_error(zek_tr("%F%P: tav_new_link_order failed\n"));
  return piece;
}

// Data and relocation records of pieces live in the output's arena with
// the pieces themselves.
void* piece_data(uint64_t size) {
  void* data = tav_file_alloc_zeroed(link_ctx.output_file, size);
  if (data == nullptr) report_error(zek_tr("%F%P: tav_new_link_order failed\n"));
  return data;
}

// The output section a piece goes to; nothing for one without contents.
tav_sect* piece_target(tav_sect* o) {
  // A null section, or one held by another file, is an internal error rather than a skipped piece.
  if (o == nullptr || o->holder_file != link_ctx.output_file)
    report_internal_error(source_name, __LINE__);
  uint32_t f = o->sect_flags;
  // Both flags must be set: a loaded thread-local section gets pieces even without the contents
  // flag, while other sections without contents get none.
  bool loaded_tls = (f & (sf_thread_local | sf_load)) == (sf_thread_local | sf_load);
  return (f & sf_has_contents) != 0 || loaded_tls ? o : nullptr;
}

void input_section_piece(tav_sect* i) {
  // Excluded sections leave here first, because piece_target stops the link on a null output
  // section.
  if (i->info_kind == sect_info_symbols_only || (i->sect_flags & sf_exclude) != 0) return;
  tav_sect* o = piece_target(i->out_section);
  if (o == nullptr) return;
  link_order_item* piece = new_piece(o);
  // A never-load section that isn't debugging keeps its place and size, but its own bytes are
  // replaced by a one-byte zero fill. The byte is static because the piece keeps a pointer to it.
  if ((i->sect_flags & (sf_never_load | sf_debugging)) == sf_never_load) {
    static constexpr uint8_t zero_byte = 0;
    piece->piece_kind = link_piece_kind::fill;
    piece->fill_size = 1;
    piece->fill_bytes = &zero_byte;
  } else {
    piece->piece_kind = link_piece_kind::input_section;
    piece->piece_section = i;
  }
  piece->out_offset = i->out_offset;
  piece->piece_size = i->byte_size;
}

// Targets whose data have no byte order of their own write what the inputs
// or "-EL" ask for.
bool swap_for_unordered_target() {
  if (link_opts.endian_request == 2) return true;
  if (link_opts.endian_request != 0) return false;
  // With no explicit request, the first input that has a target decides; if none has one, nothing
  // is swapped.
  for (auto* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
    if (f->target != nullptr) return f->target->data_order == tav_order_little;
  return false;
}

// Storing big-endian and loading little-endian reverses the low bytes: width 2 turns 0x1234 into
// 0x3412. Bits above the width are dropped, and other widths return the value unchanged.
uint64_t swap_within(uint64_t value, unsigned width) {
  uint8_t bytes[8];
  switch (width) {
    case 8: tav_store_be64(value, bytes); return tav_load_le64(bytes);
    case 4: tav_store_be32(value, bytes); return tav_load_le32(bytes);
    case 2: tav_store_be16(value, bytes); return tav_load_le16(bytes);
    default: return value;
  }
}

void data_piece(data_stmt* d) {
  tav_sect* o = piece_target(d->output_section);
  if (o == nullptr) return;
  unsigned width = data_kind_size(d->data_kind);
  if (width == 0) report_abort(source_name, __LINE__, "build_link_order");
  const target_vector* out = link_ctx.output_file->target;
  uint64_t value = d->value;
  if (out->data_order > tav_order_little && width > 1 && swap_for_unordered_target())
    value = swap_within(value, width);
  // Eight bytes hold the widest value, and the buffer must outlive this call because the piece
  // points into it.
  auto* buffer = static_cast<uint8_t*>(piece_data(8));
  switch (width) {
    case 8: out->data_write_64(value, buffer); break;
    case 4: out->data_write_32(value, buffer); break;
    case 2: out->data_write_16(value, buffer); break;
    default: buffer[0] = static_cast<uint8_t>(value); break;
  }
  link_order_item* piece = new_piece(o);
  piece->piece_kind = link_piece_kind::fill;
  piece->out_offset = d->output_offset;
  piece->piece_size = width;
  // Fill size equals piece size, so the value appears exactly once.
  piece->fill_size = width;
  piece->fill_bytes = buffer;
}

void reloc_piece(reloc_stmt* r) {
  tav_sect* o = piece_target(r->output_section);
  if (o == nullptr) return;
  // The howto is needed below, where it gives the piece its size.
  if (r->howto == nullptr) report_internal_error(source_name, __LINE__);
  auto* rec = static_cast<link_order_reloc*>(piece_data(sizeof(link_order_reloc)));
  rec->piece_reloc_code = r->reloc_code;
  rec->reloc_addend = r->addend_value;
  link_order_item* piece = new_piece(o);
  if (r->reloc_symbol_name != nullptr) {
    piece->piece_kind = link_piece_kind::symbol_reloc;
    rec->reloc_target.name = r->reloc_symbol_name;
  } else {
    piece->piece_kind = link_piece_kind::section_reloc;
    tav_sect* target = r->reloc_section;
    // A target in an input section is rewritten against its output section: addend 4 in a section
    // placed at offset 0x100 becomes 0x104. A section already in the output keeps its addend.
    if (target->holder_file != link_ctx.output_file) {
      rec->reloc_addend += target->out_offset;
      target = target->out_section;
    }
    rec->reloc_target.section = target;
  }
  piece->out_offset = r->output_offset;
  piece->piece_size = tav_get_reloc_size(r->howto);
  piece->piece_reloc = rec;
}

void padding_piece(padding_stmt* pad) {
  tav_sect* o = piece_target(pad->output_section);
  if (o == nullptr) return;
  link_order_item* piece = new_piece(o);
  piece->piece_kind = link_piece_kind::fill;
  piece->out_offset = pad->output_offset;
  piece->piece_size = pad->size;
  piece->fill_size = pad->fill->size;
  // The pattern is shared with the statement, not copied, so it must stay alive until the final
  // link.
  piece->fill_bytes = pad->fill->bytes;
}

}  // namespace

void lang_reset_map_heads() {
  // The lists are cleared only once; a later call would otherwise drop pieces already made.
  if (map_heads_are_pieces) return;
  for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    if (os->constraint < 0 || os->section == nullptr) continue;
    os->section->first_piece = nullptr;
    os->section->last_piece = nullptr;
  }
  map_heads_are_pieces = true;
}

void build_link_order(script_stmt* s) {
  switch (s->kind) {
    case STMT_INPUT_SECTION: input_section_piece(stmt_as<input_section_stmt>(s)->section); break;
    case STMT_DATA: data_piece(stmt_as<data_stmt>(s)); break;
    case STMT_RELOC: reloc_piece(stmt_as<reloc_stmt>(s)); break;
    case STMT_PADDING: padding_piece(stmt_as<padding_stmt>(s)); break;
    default: break;
  }
}

void lang_write_output() {
  // What the layout let go (the inputs' local symbols that its passes read)
  // goes back before the output's records are made and the inputs written.
  host_return_free_memory();
  // A stale error would be reported below as the cause of a failed link.
  tav_set_error(tav_err_none);
  lang_reset_map_heads();
  lang_walk_all_statements(build_link_order);
  // Splitting moves existing pieces, so it has to follow the walk and precede the final link.
  if (link_opts.split_by_reloc != split_by_reloc_none ||
      link_opts.split_by_file != split_by_file_none)
    split_sections(link_ctx.output_file, &link_ctx);
  tav_file* out = link_ctx.output_file;
  // What the link placed reaches the file now: a full disk fails the link.
  if (!out->target->run_final_link(out, &link_ctx) || tav_file_flush(out) != 0) {
    if (tav_last_error() != tav_err_none) report_error(zek_tr("%F%P: final link failed: %E\n"));
    // The cause was reported where it happened.
    exit_with_cleanups(1);
  }
}
