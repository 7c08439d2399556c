// A section's contents relocated by a link made of its own file alone, so
// that the debugging readers see offsets and addresses as the file's own
// sections place them. The link's callbacks swallow every problem.
#include "tav/debug/relocated_contents.h"

#include <algorithm>
#include <cstdlib>

#include "tav/section/compress.h"
#include "tav/base/link_context.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

// One template fills slots of differing signatures: the parameter types are deduced from the
// callback pointer each slot expects.
template <typename... A>
void ignore(A...) {}

// A parameter pack does not match a C variadic signature, so the message callbacks need a function
// of their own.
void ignore_message(const char*, ...) {}

bool refuse_member(link_context*, tav_file*, const char*, tav_file**) { return false; }
bool notice_nothing(link_context*, link_sym*, link_sym*, tav_file*, tav_sect*, uint64_t,
                    uint32_t) {
  return true;
}
bool no_split(link_context*, tav_file*, tav_sect*, tav_sect*, bool) { return false; }

// Every slot is filled: the symbol input calls some of them unconditionally.
constexpr link_notify_ops quiet_ops = {
    .archive_member_pulled = refuse_member,
    .multiple_definition = ignore,
    .common_symbol_clash = ignore,
    .set_entry_added = ignore,
    .ctor_dtor_entry = ignore,
    .warning_symbol_hit = ignore,
    .undefined_reference = ignore,
    .reloc_overflow = ignore,
    .dangerous_reloc_found = ignore,
    .reloc_to_dropped_symbol = ignore,
    .symbol_noticed = notice_nothing,
    .report_error = ignore_message,
    .report_info = ignore_message,
    .report_map = ignore_message,
    .segment_split_query = no_split,
};

// A section's place in an output before this link, kept by section ordinal so that it can be put
// back afterwards.
struct saved_placement {
  uint64_t out_offset;
  tav_sect* out_section;
};

bool is_relocatable(const tav_file* file) {
  return (file->file_flags & ff_has_relocs) != 0 &&
         (file->file_flags & (ff_executable | ff_dynamic)) == 0;
}

uint8_t* plain_contents(tav_file* file, tav_sect* section, uint8_t* buffer) {
  uint8_t* out = buffer;
  // `out` goes in as the caller's buffer, or null to have one allocated. Success with `out` still
  // null is a case of its own, handled below, because a null return from here means failure.
  if (!tav_get_full_section_contents(file, section, &out)) return nullptr;
  if (out != nullptr) return out;
  // An empty section: the caller's buffer, or a block of its own to free.
  return buffer != nullptr ? buffer : static_cast<uint8_t*>(tav_checked_malloc(1));
}

// The file's symbols in a temporary table, entered into the link table.
tav_sym** read_own_symbols(tav_file* file, link_context* ctx) {
  // The symbols are entered into the link table before the pointer table is read, and a failure of
  // either gives null. The caller owns the returned table.
  if (!_tav_generic_link_enter_symbols(file, ctx)) return nullptr;
  const int64_t space = file->target->symbol_table_space(file);
  if (space < 0) return nullptr;
  auto* table = static_cast<tav_sym**>(tav_checked_malloc(static_cast<uint64_t>(space)));
  if (table == nullptr) return nullptr;
  if (file->target->read_symbol_table(file, table) < 0) {
    std::free(table);
    return nullptr;
  }
  return table;
}

}  // namespace

uint8_t* _tav_relocated_section_contents(tav_file* file, tav_sect* section, uint8_t* buffer,
                                         tav_sym** symbols) {
  if (!is_relocatable(file) || (section->sect_flags & sf_relocs) == 0)
    return plain_contents(file, section, buffer);

  // Owns only a buffer allocated here, so each early return frees it while a buffer passed in by
  // the caller is left alone.
  tav_heap_ptr<uint8_t> own;
  if (buffer == nullptr) {
    // Room for the larger of the two sizes: with a raw size of 120 and a size of 100, 120 bytes
    // are allocated.
    own.reset(static_cast<uint8_t*>(
        tav_checked_malloc(std::max(section->orig_size, section->byte_size))));
    if (own == nullptr) return nullptr;
    buffer = own.get();
  }
  const uint32_t count = file->section_total;
  tav_heap_ptr<saved_placement> saved(
      static_cast<saved_placement*>(tav_checked_malloc_array(count, sizeof(saved_placement))));
  if (saved == nullptr && count != 0) return nullptr;

  // The file acts as both input and output of the temporary link. Its previous link state is kept
  // here and must be put back on every path that returns after this point.
  void* const saved_link = file->link_slot;
  const uint8_t saved_output_mark = file->is_link_output;
  file->link_slot = nullptr;
  file->is_link_output = 0;
  // With `link_slot` cleared above, the input list set up below ends after this one file.
  link_sym_table* table = _tav_generic_create_link_table(file);
  if (table == nullptr) {
    file->link_slot = saved_link;
    file->is_link_output = saved_output_mark;
    return nullptr;
  }

  link_context ctx{};
  ctx.output_file = file;
  ctx.input_files = file;
  ctx.input_files_tail = reinterpret_cast<tav_file**>(&file->link_slot);
  ctx.link_table = table;
  ctx.notify_ops = &quiet_ops;
  link_order_item piece{};
  piece.piece_kind = link_piece_kind::input_section;
  piece.out_offset = 0;
  piece.piece_size = section->byte_size;
  piece.piece_section = section;

  // Offsets in debugging sections count from the object's own sections.
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (s->ordinal < count) saved.get()[s->ordinal] = {s->out_offset, s->out_section};
    // The old placement is saved just above, before it is overwritten. A debugging section placed
    // at 0x400 of some output gets offset 0 in itself, while a code section that already has an
    // output section keeps its place.
    if ((s->sect_flags & sf_debugging) != 0 || s->out_section == nullptr) {
      s->out_offset = 0;
      s->out_section = s;
    }
  }

  tav_heap_ptr<tav_sym*> own_symbols;
  if (symbols == nullptr) {
    own_symbols.reset(read_own_symbols(file, &ctx));
    symbols = own_symbols.get();
  }
  // Missing symbols give a null result rather than an early return, because the sections and link
  // fields changed above still have to be restored.
  uint8_t* result = symbols != nullptr
                        ? tav_relocated_section_bytes(file, &ctx, &piece, buffer, false, symbols)
                        : nullptr;

  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (s->ordinal >= count) continue;
    s->out_offset = saved.get()[s->ordinal].out_offset;
    s->out_section = saved.get()[s->ordinal].out_section;
  }
  // The table is reached through the file, so it is destroyed before the file's earlier link
  // fields return.
  _tav_generic_destroy_link_table(file);
  file->link_slot = saved_link;
  file->is_link_output = saved_output_mark;
  if (result == nullptr) return nullptr;
  // On success the buffer passes to the caller. When the caller supplied it, `own` is empty and
  // this does nothing.
  own.release();
  return result;
}
