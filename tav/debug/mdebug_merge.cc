/*
 * Merges the `.mdebug` tables of a link's input files into one set for the output. Adding an input
 * appends pieces, either ranges left in its file or blocks built in an arena, to one list per
 * table, while the running counts in the output header supply the new bases. The calls go in this
 * order: create, add inputs and externals, size, write, free. Sizing rounds the header counts, so
 * an input added after it would get offsets that don't match its pieces. Inputs must stay readable
 * until the write, which reads their ranges.
 */
#include "tav/debug/mdebug_merge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/arena.h"
#include "tav/debug/ecoff.h"
#include "tav/debug/mdebug_tables.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

constexpr const char* source_name = "tav/debug/mdebug_merge";

constexpr uint32_t file_key_buckets = 1021;
// How much a growing external table grows by at least.
constexpr uint64_t external_growth = 4064;

// A range of an input file, or a block of the accumulator's memory.
struct mdebug_piece {
  mdebug_piece* next;
  uint32_t size;
  // Selects the valid fields: input and file_offset when true, memory when false.
  bool in_file;
  tav_file* input;
  uint64_t file_offset;
  const void* memory;
};

// Both ends are null while the list is empty. List order is the order of the bytes in the output
// table.
struct piece_list {
  mdebug_piece* first;
  mdebug_piece* last;
};

// Entries of both hash tables: the output number of a file descriptor, or
// the output offset of a local string.
struct named_value {
  // Must stay the first member, because entries are cast between name_hash_entry and named_value.
  name_hash_entry root;
  int32_t value;  // -1 while new
  named_value* next;  // the string chain, in creation order
};

// Allocates the larger named_value when the table passes no entry, then lets the base set up its
// part. The value -1 lets a caller of the lookup tell an entry it has just created from one that
// was there before.
name_hash_entry* new_named_value(name_hash_entry* entry, name_hash_table* table, const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(named_value)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry != nullptr) {
    auto* v = reinterpret_cast<named_value*>(entry);
    v->value = -1;
    v->next = nullptr;
  }
  return entry;
}

}  // namespace

// Allocated zeroed, which makes all the lists start empty.
struct mdebug_accumulator {
  // Keys are a header file's name and counts; the table spans all inputs, so a header seen in one
  // can be shared by the next.
  name_hash_table file_key_table;
  name_hash_table string_table;  // final links only
  piece_list lines;
  piece_list procedures;
  piece_list local_syms;
  piece_list opt_entries;
  piece_list aux_entries;
  piece_list local_strings;  // relocatable links only
  // Creation order is also offset order, which lets the strings be written by following the chain.
  named_value* string_first;
  named_value* string_last;
  piece_list file_descs;
  piece_list rel_files;
  // Sizes the one buffer through which the write step copies file ranges.
  uint32_t largest_file_piece;
  // Holds the pieces and the converted blocks; they are released together with it.
  obj_pool* arena;
  bool final_link;
};

namespace {

void* arena_alloc(mdebug_accumulator* acc, uint64_t size) {
  // Sizes of 2 GiB and above don't reach the pool and are reported as out of memory.
  void* block = size < (uint64_t{1} << 31) ? obj_pool_alloc(acc->arena, size) : nullptr;
  if (block == nullptr) tav_set_error(tav_err_out_of_memory);
  return block;
}

// Keeps the pointer and copies nothing, so a caller may append a block first and fill it
// afterwards, as copy_symbols does. The block must live as long as the accumulator.
bool append_memory(mdebug_accumulator* acc, piece_list* list, const void* memory, uint64_t size) {
  if (size > UINT32_MAX) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  auto* piece = static_cast<mdebug_piece*>(arena_alloc(acc, sizeof(mdebug_piece)));
  if (piece == nullptr) return false;
  *piece = {.next = nullptr,
            .size = static_cast<uint32_t>(size),
            .in_file = false,
            .input = nullptr,
            .file_offset = 0,
            .memory = memory};
  if (list->last != nullptr) list->last->next = piece;
  else list->first = piece;
  list->last = piece;
  return true;
}

// Joins a range that continues the last piece of the same input.
bool append_file(mdebug_accumulator* acc, piece_list* list, tav_file* input, uint64_t offset,
                 uint64_t size) {
  // The size is stored in 32 bits, so larger ranges are refused instead of being cut.
  if (size > UINT32_MAX) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  mdebug_piece* last = list->last;
  // A piece at 0x400 of 0x100 bytes followed by a range at 0x500 of 0x80 bytes becomes one piece
  // of 0x180 bytes. The join is skipped when the sum would not fit 32 bits.
  if (last != nullptr && last->in_file && last->input == input &&
      last->file_offset + last->size == offset && uint64_t{last->size} + size <= UINT32_MAX) {
    last->size += static_cast<uint32_t>(size);
    // A joined piece is read in one go, so the buffer size has to follow its growth.
    acc->largest_file_piece = std::max(acc->largest_file_piece, last->size);
    return true;
  }
  auto* piece = static_cast<mdebug_piece*>(arena_alloc(acc, sizeof(mdebug_piece)));
  if (piece == nullptr) return false;
  *piece = {.next = nullptr,
            .size = static_cast<uint32_t>(size),
            .in_file = true,
            .input = input,
            .file_offset = offset,
            .memory = nullptr};
  if (last != nullptr) last->next = piece;
  else list->first = piece;
  list->last = piece;
  acc->largest_file_piece = std::max(acc->largest_file_piece, piece->size);
  return true;
}

// Adds to a count of the output header, refusing what would not fit.
bool grow_count(int32_t* count, int64_t by) {
  // Added in 64 bits so that the test sees the true sum; a refused addition leaves the count as it
  // was.
  const int64_t sum = int64_t{*count} + by;
  if (by < 0 || sum > INT32_MAX) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  *count = static_cast<int32_t>(sum);
  return true;
}

// Sets the error and gives the false that callers return directly.
bool malformed() {
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// [base, base + count) within [0, total).
bool range_inside(int64_t base, int64_t count, int64_t total) {
  // Compares against total - base because base + count could overflow. An empty range at the very
  // end, such as base 5 and count 0 of 5, is accepted.
  return base >= 0 && count >= 0 && base <= total && count <= total - base;
}

// How far each storage class's values move: the distance its section moved.
struct class_adjustments {
  // Classes without a matching section keep 0, so adding the adjustment leaves their values alone.
  int64_t by_class[32] = {};

  explicit class_adjustments(tav_file* input) {
    static constexpr struct {
      const char* name;
      uint32_t storage_class;
    } sections[] = {
        {".text", ecoff_sc_text},   {".data", ecoff_sc_data},   {".bss", ecoff_sc_bss},
        {".sdata", ecoff_sc_sdata}, {".sbss", ecoff_sc_sbss},   {".rdata", ecoff_sc_rdata},
        {".rodata", ecoff_sc_rdata}, {".init", ecoff_sc_init},  {".fini", ecoff_sc_fini},
        {".rconst", ecoff_sc_rconst},
    };
    // `.rdata` and `.rodata` share one class; if an input has both, the later row decides.
    for (const auto& s : sections) {
      const tav_sect* sect = tav_find_section_named(input, s.name);
      if (sect == nullptr || sect->out_section == nullptr) continue;
      // A section at 0 placed at offset 0x120 of an output section at 0x400000 moves its symbols
      // by 0x400120. The unsigned subtraction may wrap; the cast turns that into a negative
      // distance.
      by_class[s.storage_class] =
          static_cast<int64_t>(sect->out_section->vaddr + sect->out_offset - sect->vaddr);
    }
  }
};

// True for the symbol types whose value is treated as an address. Values of other types are copied
// unchanged.
bool moves_with_its_section(const ecoff_local_sym& sym) {
  switch (sym.sym_type) {
    case ecoff_st_global:
    case ecoff_st_static:
    case ecoff_st_label:
    case ecoff_st_proc:
    case ecoff_st_static_proc: return true;
    // A stab carries its own type in the index and its value is left alone; other symbols of this
    // type move.
    case ecoff_st_nil: return !ecoff_is_stab(sym.index);
    default: return false;
  }
}

// What adding one input shares between its steps.
struct input_merge {
  // The two bases are filled by renumber_relative_files and read by copy_descriptor, so that order
  // has to hold.
  mdebug_accumulator* acc;
  mdebug_info* out;
  const ecoff_swap_table* out_swap;
  tav_file* output;
  tav_file* input;
  mdebug_info* in;
  const ecoff_swap_table* in_swap;
  mdebug_tables tables;
  class_adjustments adjust;
  int32_t generated_base = 0;
  int32_t own_base = 0;
};

bool input_descriptor(const input_merge& m, int32_t i, ecoff_file_desc* fd) {
  // Descriptors already decoded are preferred; otherwise the record is decoded from the raw table.
  // The caller keeps the index below the descriptor count.
  if (m.in->internal_fdescs != nullptr) {
    *fd = m.in->internal_fdescs[i];
    return true;
  }
  return m.tables.file_descriptor(i, fd);
}

// The output offset of a local-symbol name in the shared string table.
bool shared_string(mdebug_accumulator* acc, mdebug_info* out, const char* name, int32_t* offset) {
  // Offset 0 is the nul that starts the shared table, reserved when the accumulator is created.
  if (*name == '\0') {
    *offset = 0;
    return true;
  }
  auto* entry =
      reinterpret_cast<named_value*>(tav_hash_lookup(&acc->string_table, name, true, true));
  if (entry == nullptr) return false;
  // A new name takes the current end of the table: "main" as the first name gets 1, the next new
  // name gets 6. A repeated name gets the offset it already has.
  if (entry->value == -1) {
    entry->value = out->header.local_str_bytes;
    if (!grow_count(&out->header.local_str_bytes, static_cast<int64_t>(std::strlen(name)) + 1))
      return false;
    if (acc->string_last != nullptr) acc->string_last->next = entry;
    else acc->string_first = entry;
    acc->string_last = entry;
  }
  *offset = entry->value;
  return true;
}

bool copy_symbols(input_merge& m, ecoff_file_desc* fd) {
  // The loop needs the input's bases and name offset while the descriptor is being changed.
  const ecoff_file_desc old = *fd;
  if (old.sym_count < 0 || !range_inside(old.sym_base, old.sym_count, m.in->header.local_sym_count))
    return malformed();
  const uint64_t size = m.out_swap->local_symbol_size;
  auto* block = static_cast<uint8_t*>(arena_alloc(m.acc, uint64_t(old.sym_count) * size));
  // Appended before it is filled; the loop below writes the converted symbols into the same block.
  if (block == nullptr || !append_memory(m.acc, &m.acc->local_syms, block, old.sym_count * size))
    return false;
  bool named = false;
  for (int32_t k = 0; k < old.sym_count; ++k) {
    ecoff_local_sym sym{};
    if (!m.tables.local_symbol(int64_t{old.sym_base} + k, &sym)) return malformed();
    // Common storage classes have no section: their values stay.
    if (moves_with_its_section(sym)) sym.value += m.adjust.by_class[sym.storage_class];
    if (m.acc->final_link) {
      // In a final link names move to the shared table. In a relocatable link the string range is
      // copied whole, so offsets relative to the descriptor's base stay valid.
      const char* name = m.tables.local_string(old.string_base, sym.name_str);
      if (name == nullptr) return malformed();
      const int32_t old_name = sym.name_str;
      if (!shared_string(m.acc, m.out, name, &sym.name_str)) return false;
      // The descriptor's file name is renumbered through the first symbol that has the same name
      // offset.
      if (!named && old_name == old.name_str) {
        fd->name_str = sym.name_str;
        named = true;
      }
    }
    m.out_swap->write_local_symbol(m.output, &sym, block + k * size);
  }
  // The base is the count before these symbols are added.
  fd->sym_base = m.out->header.local_sym_count;
  return grow_count(&m.out->header.local_sym_count, old.sym_count);
}

bool copy_lines_and_aux(input_merge& m, ecoff_file_desc* fd) {
  const ecoff_symbolic_header& ih = m.in->header;
  ecoff_symbolic_header& oh = m.out->header;
  // Line data is taken over byte for byte. The descriptor's offset is relative to the line table,
  // so the header's file offset is added for reading and the new offset is again relative.
  if (fd->line_bytes != 0) {
    uint64_t end = 0;
    if (__builtin_add_overflow(fd->line_offset, fd->line_bytes, &end) || end > ih.line_bytes)
      return malformed();
    // Must run before the descriptor's offset is overwritten below, since it still needs the
    // input's value.
    if (!append_file(m.acc, &m.acc->lines, m.input, ih.line_offset + fd->line_offset,
                     fd->line_bytes))
      return false;
    fd->line_base = oh.line_count;
    fd->line_offset = oh.line_bytes;
    if (!grow_count(&oh.line_count, fd->line_count)) return false;
    oh.line_bytes += fd->line_bytes;
  }
  if (fd->aux_count > 0) {
    // Auxiliary entries are 4 bytes each: base 10 and count 3 read 12 bytes from 40 bytes into the
    // table.
    if (!range_inside(fd->aux_base, fd->aux_count, ih.aux_count)) return malformed();
    if (!append_file(m.acc, &m.acc->aux_entries, m.input, ih.aux_offset + 4 * uint64_t(fd->aux_base),
                     4 * uint64_t(fd->aux_count)))
      return false;
    fd->aux_base = oh.aux_count;
    if (!grow_count(&oh.aux_count, fd->aux_count)) return false;
  }
  return true;
}

bool copy_local_strings(input_merge& m, ecoff_file_desc* fd) {
  ecoff_symbolic_header& oh = m.out->header;
  // All descriptors of a final link share one string table, hence base 0. The size is the table's
  // length so far, which covers this descriptor's names because copy_symbols has already entered
  // them.
  if (m.acc->final_link) {
    fd->string_base = 0;
    fd->string_bytes = static_cast<uint64_t>(oh.local_str_bytes);
    return true;
  }
  if (fd->string_bytes == 0) return true;
  if (fd->string_bytes > INT32_MAX ||
      !range_inside(fd->string_base, static_cast<int64_t>(fd->string_bytes),
                    m.in->header.local_str_bytes))
    return malformed();
  // Here the descriptor keeps its private strings, moved as a block; only its base changes.
  if (!append_file(m.acc, &m.acc->local_strings, m.input,
                   m.in->header.local_str_offset + static_cast<uint64_t>(fd->string_base),
                   fd->string_bytes))
    return false;
  fd->string_base = oh.local_str_bytes;
  return grow_count(&oh.local_str_bytes, static_cast<int64_t>(fd->string_bytes));
}

// Procedure or optimisation records: ranges of the input when the two forms
// agree, else converted one by one.
template <typename T>
bool copy_records(input_merge& m, piece_list* list, int64_t first, int64_t count, int64_t total,
                  uint64_t table_offset, const uint8_t* table, uint64_t in_size, uint64_t out_size,
                  void (*ecoff_swap_table::*read)(tav_file*, const void*, T*),
                  void (*ecoff_swap_table::*write)(tav_file*, const T*, void*)) {
  // An empty range is accepted whatever its first index, and adds no piece.
  if (count == 0) return true;
  if (!range_inside(first, count, total)) return malformed();
  // With equal byte order the records can be taken from the file as they are. Differing sizes in
  // that case are reported, and the records are then converted like those of another byte order.
  const bool same_order = m.input->target->header_order == m.output->target->header_order;
  if (same_order && in_size != out_size) _tav_report_assertion(source_name, __LINE__);
  // With records of 40 bytes, first 5 and count 2 give 80 bytes starting 200 bytes into the table.
  if (same_order && in_size == out_size)
    return append_file(m.acc, list, m.input, table_offset + uint64_t(first) * in_size,
                       uint64_t(count) * in_size);
  // Conversion reads records from memory, so the input's table must have been loaded.
  if (table == nullptr) return malformed();
  auto* block = static_cast<uint8_t*>(arena_alloc(m.acc, uint64_t(count) * out_size));
  if (block == nullptr) return false;
  for (int64_t i = 0; i < count; ++i) {
    T record{};
    (m.in_swap->*read)(m.input, table + (first + i) * in_size, &record);
    (m.out_swap->*write)(m.output, &record, block + i * out_size);
  }
  return append_memory(m.acc, list, block, uint64_t(count) * out_size);
}

bool copy_procedures_and_opts(input_merge& m, ecoff_file_desc* fd) {
  const ecoff_symbolic_header& ih = m.in->header;
  ecoff_symbolic_header& oh = m.out->header;
  // Tested before the procedures are copied, so that a bad count is refused before a piece is
  // added.
  if (fd->opt_count < 0) return malformed();
  if (!copy_records<ecoff_proc_desc>(m, &m.acc->procedures, fd->proc_first, fd->proc_count,
                                     ih.proc_count, ih.proc_offset, m.in->procedures,
                                     m.in_swap->procedure_size, m.out_swap->procedure_size,
                                     &ecoff_swap_table::read_procedure,
                                     &ecoff_swap_table::write_procedure) ||
      !copy_records<ecoff_opt_entry>(m, &m.acc->opt_entries, fd->opt_base, fd->opt_count,
                                     ih.opt_count, ih.opt_offset, m.in->opt_entries,
                                     m.in_swap->optimisation_size, m.out_swap->optimisation_size,
                                     &ecoff_swap_table::read_optimisation,
                                     &ecoff_swap_table::write_optimisation))
    return false;
  const int32_t proc_count = fd->proc_count;
  fd->proc_first = static_cast<uint16_t>(oh.proc_count);
  fd->opt_base = oh.opt_count;
  // The totals grow after the bases were read from them, so the next descriptor's records begin
  // right behind these.
  return grow_count(&oh.proc_count, proc_count) && grow_count(&oh.opt_count, fd->opt_count);
}

// The output numbers of the input's descriptors, shared header files
// taking the number of their first copy, and the relative-file block.
bool number_descriptors(input_merge& m, int32_t* copied, uint8_t* rel_block) {
  // Suppose the output has 7 descriptors and the input 4, the third being a header already
  // numbered 2. The map becomes 7, 8, 2, 9 and the copied count 3.
  const int32_t count = m.in->header.fdesc_count;
  const int32_t out_count = m.out->header.fdesc_count;
  const uint64_t rel_size = m.out_swap->relative_file_size;
  *copied = 0;
  for (int32_t i = 0; i < count; ++i) {
    ecoff_file_desc fd{};
    if (!input_descriptor(m, i, &fd)) return malformed();
    const char* name = fd.name_str != -1 ? m.tables.local_string(fd.string_base, fd.name_str)
                                         : nullptr;
    // Sharing needs a merge flag, a readable name and no line data; any other descriptor gets a
    // number of its own.
    if (fd.line_bytes == 0 && name != nullptr && fd.merge_flag) {
      // The name with its symbol and auxiliary counts tells a header file apart.
      char counts[48];
      // The counts are in hexadecimal: "defs.h" with 5 symbols and 18 auxiliary entries gives the
      // key "defs.h 5 12".
      std::snprintf(counts, sizeof counts, " %lx %lx",
                    static_cast<unsigned long>(static_cast<long>(fd.sym_count)),
                    static_cast<unsigned long>(static_cast<long>(fd.aux_count)));
      const std::string key = std::string(name) + counts;
      auto* entry = reinterpret_cast<named_value*>(
          tav_hash_lookup(&m.acc->file_key_table, key.c_str(), true, true));
      if (entry == nullptr) return false;
      // The first copy may come from an earlier input or from this one. The descriptor is not
      // counted as copied, so its contents are left out.
      if (entry->value != -1) {
        m.in->file_index_map[i] = entry->value;
        const auto shared = static_cast<uint32_t>(entry->value);
        m.out_swap->write_relative_file(m.output, &shared, rel_block + i * rel_size);
        continue;
      }
      // Recorded at once, so that a second copy later in this same input finds it.
      entry->value = out_count + *copied;
    }
    m.in->file_index_map[i] = out_count + *copied;
    const auto own = static_cast<uint32_t>(out_count + *copied);
    // Slot i of the generated block holds the output number of the input's descriptor i.
    m.out_swap->write_relative_file(m.output, &own, rel_block + i * rel_size);
    ++*copied;
  }
  return true;
}

// Needs the index map that number_descriptors fills. The input's own entries name descriptors by
// input number; each is translated and stored behind the generated ones.
bool renumber_relative_files(input_merge& m, uint8_t* rel_block) {
  const int32_t count = m.in->header.fdesc_count;
  const int32_t own = m.in->header.rel_file_count;
  if (own > 0 && m.in->rel_files == nullptr) return malformed();
  const uint64_t in_size = m.in_swap->relative_file_size;
  const uint64_t out_size = m.out_swap->relative_file_size;
  for (int32_t j = 0; j < own; ++j) {
    uint32_t index = 0;
    m.in_swap->read_relative_file(m.input, m.in->rel_files + j * in_size, &index);
    // Checked before it indexes the map, which has one element per descriptor.
    if (index >= static_cast<uint32_t>(count)) return malformed();
    const auto mapped = static_cast<uint32_t>(m.in->file_index_map[index]);
    m.out_swap->write_relative_file(m.output, &mapped, rel_block + (int64_t{count} + j) * out_size);
  }
  ecoff_symbolic_header& oh = m.out->header;
  // With 10 entries in the output so far, 3 descriptors and 2 own entries, the generated base is
  // 10, the own base 13 and the new total 15.
  m.generated_base = oh.rel_file_count;
  if (!grow_count(&oh.rel_file_count, count)) return false;
  m.own_base = oh.rel_file_count;
  return grow_count(&oh.rel_file_count, own);
}

bool copy_descriptor(input_merge& m, int32_t i, uint8_t* slot) {
  ecoff_file_desc fd{};
  if (!input_descriptor(m, i, &fd)) return malformed();
  // The descriptor's address moves by the same distance as the input's `.text`.
  fd.address += m.adjust.by_class[ecoff_sc_text];
  // Symbols go first: they read names through the input's string base, which copy_local_strings
  // then replaces, and in a final link they also extend the string table that it measures.
  if (!copy_symbols(m, &fd) || !copy_lines_and_aux(m, &fd) || !copy_local_strings(m, &fd) ||
      !copy_procedures_and_opts(m, &fd))
    return false;
  // A descriptor without relative files refers to others by plain input number. Pointing it at the
  // generated block lets the same numbers resolve to output descriptors.
  if (fd.rel_file_count <= 0) {
    fd.rel_file_base = m.generated_base;
    fd.rel_file_count = m.in->header.fdesc_count;
  } else {
    // The input's own relative files follow the generated ones in the output.
    if (!range_inside(fd.rel_file_base, fd.rel_file_count, m.in->header.rel_file_count))
      return malformed();
    fd.rel_file_base += m.own_base;
  }
  // Written last, once all bases refer to the output.
  m.out_swap->write_file_descriptor(m.output, &fd, slot);
  return grow_count(&m.out->header.fdesc_count, 1);
}

// ---------------------------------------------------------------------------
// Alignment, size and writing.

uint64_t round_up(uint64_t value, uint64_t align) {
  // An alignment of 0 or 1 changes nothing; 0 arises below when the table alignment is smaller
  // than an entry. With alignment 8, 13 becomes 16 and 16 stays.
  return align <= 1 ? value : (value + align - 1) / align * align;
}

int32_t round_count(int32_t value, uint64_t align) {
  return static_cast<int32_t>(round_up(static_cast<uint64_t>(value), align));
}

// Makes room for `size` bytes in a growing external table.
template <typename T>
bool reserve(T** buffer, T** end, uint64_t size) {
  // Sizes are in bytes, which holds for the pointer difference as long as T is one byte wide.
  const uint64_t have = *buffer != nullptr ? static_cast<uint64_t>(*end - *buffer) : 0;
  if (size <= have) return true;
  // Grows by at least the fixed step so that small additions don't reallocate each time: with 4064
  // bytes held and 4070 wanted, the new size is 8128. The block may move, so pointers into it must
  // not be kept.
  const uint64_t grown = std::max(size, have + external_growth);
  void* block = tav_checked_realloc(*buffer, grown);
  if (block == nullptr) return false;
  // The new part is zeroed, and align_tables counts on that for the padding behind the external
  // strings.
  std::memset(static_cast<uint8_t*>(block) + have, 0, grown - have);
  *buffer = static_cast<T*>(block);
  *end = *buffer + grown;
  return true;
}

// Rounds the header counts in place. Doing it twice gives the same result, so both sizing and
// writing may call it.
bool align_tables(mdebug_info* out, const ecoff_swap_table* swap) {
  ecoff_symbolic_header& h = out->header;
  const uint64_t a = swap->table_alignment;
  h.line_bytes = round_up(h.line_bytes, a);
  h.local_str_bytes = round_count(h.local_str_bytes, a);
  const int32_t ext_bytes = round_count(h.ext_str_bytes, a);
  // The external strings are written straight from memory at their padded length, so the buffer
  // must really reach that far. The other tables are padded while writing.
  if (ext_bytes != h.ext_str_bytes &&
      !reserve(&out->ext_strings, &out->ext_strings_end, static_cast<uint64_t>(ext_bytes)))
    return false;
  h.ext_str_bytes = ext_bytes;
  // These counts are in entries, so the alignment is divided by the entry size: alignment 8 means
  // multiples of 2 auxiliary entries.
  h.aux_count = round_count(h.aux_count, a / 4);
  h.rel_file_count = round_count(h.rel_file_count, a / swap->relative_file_size);
  return true;
}

// The byte size of each table, in file order.
struct table_layout {
  int64_t count;
  uint64_t size;
  // The header field that receives the table's file position.
  uint64_t ecoff_symbolic_header::*offset;
};

std::vector<table_layout> layout_of(const mdebug_info* out, const ecoff_swap_table* s) {
  const ecoff_symbolic_header& h = out->header;
  using H = ecoff_symbolic_header;
  // The writer addresses these rows by index, so moving or inserting a row means changing the
  // numbers there.
  return {
      {static_cast<int64_t>(h.line_bytes), 1, &H::line_offset},
      {h.dense_count, s->dense_number_size, &H::dense_offset},
      {h.proc_count, s->procedure_size, &H::proc_offset},
      {h.local_sym_count, s->local_symbol_size, &H::local_sym_offset},
      {h.opt_count, s->optimisation_size, &H::opt_offset},
      {h.aux_count, 4, &H::aux_offset},
      {h.local_str_bytes, 1, &H::local_str_offset},
      {h.ext_str_bytes, 1, &H::ext_str_offset},
      {h.fdesc_count, s->file_descriptor_size, &H::fdesc_offset},
      {h.rel_file_count, s->relative_file_size, &H::rel_file_offset},
      {h.ext_sym_count, s->external_symbol_size, &H::ext_sym_offset},
  };
}

// The bytes of a piece list one after another, into `buffer`.
bool copy_pieces(const piece_list& list, uint8_t* buffer) {
  // The buffer must have room for all the pieces together. A failed seek or short read stops the
  // copy with the buffer partly filled.
  for (const mdebug_piece* p = list.first; p != nullptr; p = p->next) {
    if (p->in_file) {
      if (tav_file_seek(p->input, static_cast<int64_t>(p->file_offset), SEEK_SET) != 0 ||
          tav_file_read(buffer, p->size, p->input) != static_cast<int64_t>(p->size))
        return false;
    } else if (p->size != 0) {
      std::memcpy(buffer, p->memory, p->size);
    }
    buffer += p->size;
  }
  return true;
}

// Writes in sequence from the output's current position and counts the bytes, which is how padding
// and the final position are worked out.
class table_writer {
 public:
  table_writer(tav_file* output, uint8_t* copy_buffer) : output_(output), buffer_(copy_buffer) {}

  bool bytes(const void* data, uint64_t size) {
    if (size == 0) return true;
    if (tav_file_write(data, size, output_) != static_cast<int64_t>(size)) return false;
    written_ += size;
    return true;
  }
  bool pieces(const piece_list& list) {
    for (const mdebug_piece* p = list.first; p != nullptr; p = p->next) {
      if (!p->in_file) {
        if (!bytes(p->memory, p->size)) return false;
        continue;
      }
      // The read moves the input's position; the output's is its own.
      if (tav_file_seek(p->input, static_cast<int64_t>(p->file_offset), SEEK_SET) != 0 ||
          tav_file_read(buffer_, p->size, p->input) != static_cast<int64_t>(p->size) ||
          !bytes(buffer_, p->size))
        return false;
    }
    return true;
  }
  // Zeros up to `total` bytes written since the table began.
  bool pad_to(uint64_t start, uint64_t total) {
    static constexpr uint8_t zeros[64] = {};
    // With 13 bytes written of a table of 16, three zeros follow. If the total is already reached,
    // nothing is written.
    while (written_ - start < total) {
      const uint64_t n = std::min<uint64_t>(sizeof zeros, total - (written_ - start));
      if (!bytes(zeros, n)) return false;
    }
    return true;
  }
  uint64_t written() const { return written_; }

 private:
  tav_file* output_;
  // Borrowed from the caller; it must hold the largest file piece.
  uint8_t* buffer_;
  uint64_t written_ = 0;
};

}  // namespace

mdebug_accumulator* _tav_mdebug_accum_init(tav_file*, mdebug_info* out_info,
                                           const ecoff_swap_table*, link_context* ctx) {
  // A failure further down undoes the steps before it and returns null.
  auto* acc = static_cast<mdebug_accumulator*>(tav_checked_malloc_zeroed(sizeof(mdebug_accumulator)));
  if (acc == nullptr) return nullptr;
  acc->final_link = !link_is_relocatable(*ctx);
  acc->arena = obj_pool_create();
  if (acc->arena == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    std::free(acc);
    return nullptr;
  }
  if (!tav_hash_table_init_sized(&acc->file_key_table, new_named_value, sizeof(named_value),
                                 file_key_buckets)) {
    obj_pool_destroy(acc->arena);
    std::free(acc);
    return nullptr;
  }
  // Freeing tests the same flag, so it must not change after this point.
  if (acc->final_link) {
    if (!tav_hash_table_init(&acc->string_table, new_named_value, sizeof(named_value))) {
      tav_hash_table_release(&acc->file_key_table);
      obj_pool_destroy(acc->arena);
      std::free(acc);
      return nullptr;
    }
    // Offset 0 is the empty string.
    out_info->header.local_str_bytes = 1;
  }
  return acc;
}

bool _tav_mdebug_accum_add_input(mdebug_accumulator* acc, tav_file* output, mdebug_info* out_info,
                                 const ecoff_swap_table* out_swap, tav_file* input,
                                 mdebug_info* in_info, const ecoff_swap_table* in_swap,
                                 link_context*) {
  input_merge m{.acc = acc,
                .out = out_info,
                .out_swap = out_swap,
                .output = output,
                .input = input,
                .in = in_info,
                .in_swap = in_swap,
                .tables = mdebug_tables(input, in_info, in_swap),
                .adjust = class_adjustments(input)};
  const int32_t count = in_info->header.fdesc_count;
  const int32_t own_rel = in_info->header.rel_file_count;
  // Checked before the counts are used as sizes and converted to unsigned.
  if (count < 0 || own_rel < 0) return malformed();

  // Belongs to the input's memory and stays in in_info after the call. At least one element is
  // requested, so that a null result means failure even without descriptors.
  in_info->file_index_map =
      static_cast<int32_t*>(tav_file_alloc_array(input, count != 0 ? count : 1, sizeof(int32_t)));
  // One generated entry per descriptor, followed by the input's own entries.
  const uint64_t rel_bytes = (uint64_t(own_rel) + uint64_t(count)) * out_swap->relative_file_size;
  auto* rel_block = static_cast<uint8_t*>(arena_alloc(acc, rel_bytes));
  if (in_info->file_index_map == nullptr || rel_block == nullptr ||
      !append_memory(acc, &acc->rel_files, rel_block, rel_bytes)) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }

  int32_t copied = 0;
  // Numbering comes first, because the own entries are translated through its map. Nothing is
  // taken back on failure: pieces and counts already added stay.
  if (!number_descriptors(m, &copied, rel_block) || !renumber_relative_files(m, rel_block))
    return false;
  const uint64_t fd_size = out_swap->file_descriptor_size;
  auto* fd_block = static_cast<uint8_t*>(arena_alloc(acc, uint64_t(copied) * fd_size));
  if (fd_block == nullptr || !append_memory(acc, &acc->file_descs, fd_block, copied * fd_size))
    return false;
  // Read before the loop, since copy_descriptor raises the count with each descriptor.
  const int32_t first_new = out_info->header.fdesc_count;
  int32_t slot = 0;
  // Copied descriptors took the numbers from first_new up, in order; one that
  // shares a header file of this same input took an earlier one.
  for (int32_t i = 0; i < count && slot < copied; ++i) {
    // For the map 7, 8, 2, 9 and a first new number of 7, slots 0, 1 and 2 are filled from
    // descriptors 0, 1 and 3; descriptor 2 is passed over.
    if (in_info->file_index_map[i] != first_new + slot) continue;
    if (!copy_descriptor(m, i, fd_block + slot * fd_size)) return false;
    ++slot;
  }
  return true;
}

bool _tav_mdebug_add_external(tav_file* output, mdebug_info* out_info,
                              const ecoff_swap_table* out_swap, const char* name,
                              ecoff_ext_sym* ext) {
  ecoff_symbolic_header& h = out_info->header;
  const uint64_t length = std::strlen(name);
  const uint64_t size = out_swap->external_symbol_size;
  // Leaves room for the terminating nul within the signed 32-bit count. Both tables are enlarged
  // before anything is stored, so a failure leaves the counts unchanged.
  if (length >= INT32_MAX - static_cast<uint64_t>(h.ext_str_bytes) || h.ext_sym_count == INT32_MAX ||
      !reserve(&out_info->ext_strings, &out_info->ext_strings_end,
               static_cast<uint64_t>(h.ext_str_bytes) + length + 1) ||
      !reserve(&out_info->ext_syms, &out_info->ext_syms_end,
               (static_cast<uint64_t>(h.ext_sym_count) + 1) * size))
    return false;
  // The caller's symbol is changed too; its name offset has to be set before the record is
  // converted.
  ext->sym.name_str = h.ext_str_bytes;
  out_swap->write_external_symbol(output, ext, out_info->ext_syms + h.ext_sym_count * size);
  ++h.ext_sym_count;
  std::memcpy(out_info->ext_strings + h.ext_str_bytes, name, length + 1);
  h.ext_str_bytes += static_cast<int32_t>(length + 1);
  return true;
}

uint64_t _tav_mdebug_total_size(tav_file*, mdebug_info* out_info, const ecoff_swap_table* swap) {
  // A result of 0 means that the external strings could not be padded. The rounded counts stay in
  // the header.
  if (!align_tables(out_info, swap)) return 0;
  uint64_t total = swap->header_size;
  for (const table_layout& t : layout_of(out_info, swap))
    total += static_cast<uint64_t>(t.count) * t.size;
  return total;
}

bool _tav_mdebug_accum_write(mdebug_accumulator* acc, tav_file* output, mdebug_info* out_info,
                             const ecoff_swap_table* swap, link_context*, uint64_t position) {
  if (!align_tables(out_info, swap) ||
      tav_file_seek(output, static_cast<int64_t>(position), SEEK_SET) != 0)
    return false;
  ecoff_symbolic_header& h = out_info->header;
  h.magic = static_cast<int16_t>(swap->symbolic_magic);
  const std::vector<table_layout> layout = layout_of(out_info, swap);
  // Offsets are absolute file positions. For position 0x2000, a header of 0x60 bytes and 0x40
  // bytes of lines, the lines are at 0x2060 and the next table at 0x20a0.
  uint64_t at = position + swap->header_size;
  for (const table_layout& t : layout) {
    const uint64_t bytes = static_cast<uint64_t>(t.count) * t.size;
    // An empty table gets offset 0 instead of the position where it would have been.
    h.*t.offset = bytes != 0 ? at : 0;
    at += bytes;
  }
  tav_heap_ptr<uint8_t> header(static_cast<uint8_t*>(tav_checked_malloc(swap->header_size)));
  tav_heap_ptr<uint8_t> buffer(static_cast<uint8_t*>(tav_checked_malloc(acc->largest_file_piece)));
  if (header == nullptr || buffer == nullptr) return false;
  // Must follow the loop above, which fills in the offsets that this converts.
  swap->write_symbolic_header(output, &h, header.get());
  table_writer w(output, buffer.get());
  if (!w.bytes(header.get(), swap->header_size)) return false;

  // Each table takes exactly its counted bytes, padding included.
  auto table = [&](size_t k, auto&& write) {
    const uint64_t start = w.written();
    return write() && w.pad_to(start, static_cast<uint64_t>(layout[k].count) * layout[k].size);
  };
  // There is no seeking between tables, so they must be written in the order of the layout. The
  // first failure skips all that follow.
  const bool ok =
      table(0, [&] { return w.pieces(acc->lines); }) &&
      table(2, [&] { return w.pieces(acc->procedures); }) &&
      table(3, [&] { return w.pieces(acc->local_syms); }) &&
      table(4, [&] { return w.pieces(acc->opt_entries); }) &&
      table(5, [&] { return w.pieces(acc->aux_entries); }) &&
      table(6, [&] {
        // A relocatable link has the inputs' own string ranges and no shared strings.
        if (!acc->final_link) {
          if (acc->string_first != nullptr) _tav_report_assertion(source_name, __LINE__);
          return w.pieces(acc->local_strings);
        }
        static constexpr uint8_t nul = 0;
        // This nul is offset 0; the first name therefore lands at offset 1, as shared_string
        // numbered it.
        if (!w.bytes(&nul, 1)) return false;
        for (const named_value* s = acc->string_first; s != nullptr; s = s->next)
          if (!w.bytes(s->root.key, std::strlen(s->root.key) + 1)) return false;
        return true;
      }) &&
      table(7, [&] { return w.bytes(out_info->ext_strings, static_cast<uint64_t>(h.ext_str_bytes)); }) &&
      table(8, [&] { return w.pieces(acc->file_descs); }) &&
      table(9, [&] { return w.pieces(acc->rel_files); });
  if (!ok) return false;
  // The external symbols come last; the bytes written so far must end exactly where the header
  // says they begin.
  if (h.ext_sym_count != 0 && position + w.written() != h.ext_sym_offset)
    _tav_report_assertion(source_name, __LINE__);
  return w.bytes(out_info->ext_syms, static_cast<uint64_t>(h.ext_sym_count) * swap->external_symbol_size);
}

// Gives the records in output form without padding. The caller provides a buffer large enough for
// all of them, and file ranges are read from the inputs during the call.
bool _tav_mdebug_accum_copy_procedures(mdebug_accumulator* acc, void* buffer) {
  return copy_pieces(acc->procedures, static_cast<uint8_t*>(buffer));
}

bool _tav_mdebug_accum_copy_symbols(mdebug_accumulator* acc, void* buffer) {
  return copy_pieces(acc->local_syms, static_cast<uint8_t*>(buffer));
}

bool _tav_mdebug_accum_copy_local_strings(mdebug_accumulator* acc, void* buffer) {
  // Meant for final links, where names are in the shared table and the first of them has offset 1.
  if (acc->local_strings.first != nullptr) _tav_report_assertion(source_name, __LINE__);
  if (acc->string_first != nullptr && acc->string_first->value != 1)
    _tav_report_assertion(source_name, __LINE__);
  auto* out = static_cast<char*>(buffer);
  *out++ = '\0';
  // Follows creation order, so each name ends up at the offset its symbols hold. The padding added
  // by align_tables is not produced here.
  for (const named_value* s = acc->string_first; s != nullptr; s = s->next) {
    const size_t n = std::strlen(s->root.key) + 1;
    std::memcpy(out, s->root.key, n);
    out += n;
  }
  return true;
}

void _tav_mdebug_accum_free(mdebug_accumulator* acc, tav_file*, mdebug_info* out_info,
                            const ecoff_swap_table*, link_context*) {
  if (acc == nullptr) return;
  tav_hash_table_release(&acc->file_key_table);
  // This table exists in final links alone.
  if (acc->final_link) tav_hash_table_release(&acc->string_table);
  // Ends the life of all pieces and converted blocks, so writing and copying must be finished.
  obj_pool_destroy(acc->arena);
  std::free(acc);
  std::free(out_info->ext_strings);
  std::free(out_info->ext_syms);
  // Cleared so that no freed table is left in out_info; reserve treats null as an empty table.
  out_info->ext_strings = out_info->ext_strings_end = nullptr;
  out_info->ext_syms = out_info->ext_syms_end = nullptr;
}
