/*
 * Merges the ECOFF debug information of the inputs' .mdebug sections into one output section, and
 * builds a runtime procedure table from it for IRIX-style shared output. mips_elf_merge_mdebug
 * runs before the ELF final link: it opens an accumulator, feeds it section symbols, inputs and
 * link symbols, and fixes the section's size. The accumulator stays open in the mips_mdebug_merge
 * record until mips_elf_write_mdebug writes it out or a failure drops it. Both ends go through
 * mips_elf_drop_mdebug, which may be called again.
 */
#include "tav/mips/mips_final_mdebug.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/debug/mdebug_merge.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/link/linkorder.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

constexpr uint32_t ecoff_st_local = 4;
constexpr uint32_t ecoff_sc_nil = 0;
constexpr uint32_t ecoff_sc_sundefined = 21;

// The name of procedures without one; written as it stands, whatever the
// locale, since it becomes bytes of the output.
constexpr const char unnamed_procedure[] = "static procedure (no name)";

struct section_symbol {
  const char* name;
  uint32_t storage_class;
};
// The order counts: add_section_symbols gives an absent section the end address of the nearest
// earlier one present.
constexpr section_symbol section_symbols[] = {
    {".text", ecoff_sc_text},   {".init", ecoff_sc_init},   {".fini", ecoff_sc_fini},
    {".data", ecoff_sc_data},   {".rodata", ecoff_sc_rdata}, {".sdata", ecoff_sc_sdata},
    {".sbss", ecoff_sc_sbss},   {".bss", ecoff_sc_bss},
};

// Always false, so that a caller can report and fail in one return.
bool malformed(tav_file* input, const char* what) {
  _tav_report_error(tav_tr("%pB: malformed .mdebug section: %s"), input, what);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

bool add_section_symbols(tav_file* output, mips_mdebug_merge* m) {
  uint64_t last_end = 0;
  for (const section_symbol& s : section_symbols) {
    tav_sect* sect = tav_find_section_named(output, s.name);
    if (sect != nullptr) last_end = sect->vaddr + sect->byte_size;
    ecoff_ext_sym ext{};
    ext.file_index = -1;
    ext.sym.name_str = -1;
    // With .text at 0x400000 and 0x100 bytes long and no .init, the .init symbol gets 0x400100.
    // Absent sections ahead of the first one present get 0.
    ext.sym.value = sect != nullptr ? sect->vaddr : last_end;
    ext.sym.sym_type = ecoff_st_local;
    ext.sym.storage_class = s.storage_class;
    ext.sym.index = ecoff_index_nil;
    if (!_tav_mdebug_add_external(output, &m->info, m->swap, s.name, &ext)) return false;
  }
  return true;
}

// The external records of an input give the link symbols of their names
// the record, once, with the file index of the output.
bool take_external_records(link_context* info, tav_file* input, const ecoff_swap_table* in_swap,
                           mdebug_info& in) {
  mips_link_sym_table* table = mips_link_table_of(info);
  const ecoff_symbolic_header& h = in.header;
  for (int32_t i = 0; i < h.ext_sym_count; ++i) {
    ecoff_ext_sym ext{};
    in_swap->read_external_symbol(input, in.ext_syms + uint64_t(i) * in_swap->external_symbol_size,
                                  &ext);
    const uint32_t sc = ext.sym.storage_class;
    // Records of these classes define nothing, so they must not fill the one record a link symbol
    // can take.
    if (sc == ecoff_sc_nil || sc == ecoff_sc_undefined || sc == ecoff_sc_sundefined) continue;
    const int32_t iss = ext.sym.name_str;
    // The name has to start and end inside the string table, because the lookup below reads it as
    // a C string.
    if (iss < 0 || iss >= h.ext_str_bytes ||
        std::memchr(in.ext_strings + iss, '\0', size_t(h.ext_str_bytes - iss)) == nullptr)
      return malformed(input, "external symbol without a name");
    auto* e = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(&table->elf.root, in.ext_strings + iss, false, false, true));
    if (e == nullptr) continue;
    mips_link_sym* s = mips_sym(elf_follow_links(e));
    // An ifd of -2 marks a link symbol without a record yet. The first input to supply one wins,
    // and a stored -1 counts as filled too.
    if (s->ecoff_ext.ifd != -2) continue;
    // An index of -1 belongs to no file and is kept as it is. Others are translated to the
    // output's numbering; one outside the input's file table is reported and its record skipped,
    // without failing the link.
    if (ext.file_index != -1) {
      if (ext.file_index < 0 || ext.file_index >= h.fdesc_count) {
        _tav_report_assertion(__FILE__, __LINE__);
        continue;
      }
      ext.file_index = in.file_index_map[ext.file_index];
    }
    mips_ecoff_ext& to = s->ecoff_ext;
    to.jmptbl = ext.jump_table;
    to.cobol_main = ext.cobol_main;
    to.weakext = ext.weak_ext;
    to.ifd = ext.file_index;
    to.sym_iss = ext.sym.name_str;
    to.sym_value = ext.sym.value;
    to.sym_st = ext.sym.sym_type;
    to.sym_sc = ext.sym.storage_class;
    to.sym_index = ext.sym.index;
  }
  return true;
}

bool add_inputs(tav_file* output, link_context* info, tav_sect* sect, mips_mdebug_merge* m) {
  for (link_order_item* p = sect->first_piece; p != nullptr; p = p->next_piece) {
    if (p->piece_kind == link_piece_kind::fill) continue;
    if (p->piece_kind != link_piece_kind::input_section)
      _tav_fatal_internal_error(__FILE__, __LINE__, "_tav_mips_elf_final_link");
    tav_sect* in_sect = p->piece_section;
    tav_file* input = in_sect->holder_file;
    // Inputs that are not MIPS ELF files are passed over and keep their contents flag.
    if (mips_elf_tdata(input) == nullptr) continue;
    if (p->piece_size != in_sect->byte_size) _tav_report_assertion(__FILE__, __LINE__);
    const ecoff_swap_table* in_swap = tav_elf_file_backend(input)->ecoff_debug_swaps;
    mdebug_info in{};
    if (in_swap == nullptr || !_tav_mips_elf_read_mdebug(input, in_sect, &in)) return false;
    // The link symbols are touched only after the accumulator has taken the input. The input's
    // tables are released below on success and failure alike.
    bool ok = _tav_mdebug_accum_add_input(m->acc, output, &m->info, m->swap, input, &in, in_swap,
                                          info) &&
              take_external_records(info, input, in_swap, in);
    _tav_mips_elf_free_mdebug(&in);
    if (!ok) return false;
    // The contents now live in the accumulator, so the input section must not be copied as well.
    in_sect->sect_flags &= ~sf_has_contents;
  }
  return true;
}

// Owns a malloc block for one scope, so each early return frees it. An empty request still asks
// for one byte, which lets a null pointer mean failure alone; copying is barred because two owners
// would free the same block.
template <typename T>
struct heap_block {
  T* data = nullptr;
  explicit heap_block(uint64_t bytes)
      : data(static_cast<T*>(tav_checked_malloc(bytes != 0 ? bytes : 1))) {}
  ~heap_block() { std::free(data); }
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
};

// The runtime procedure table of the accumulated procedures.
bool build_rtproc(tav_file* output, link_context* info, mips_mdebug_merge* m) {
  // Runs after add_inputs, since it copies the accumulated procedures, local symbols and strings
  // out as flat arrays and looks up each procedure's name and address in them. Failures after the
  // count check leave rtproc_count at 0.
  mips_link_sym_table* table = mips_link_table_of(info);
  const ecoff_symbolic_header& h = m->info.header;
  const ecoff_swap_table* swap = m->swap;
  // Refused before the counts become unsigned sizes, where -1 would turn into a huge allocation.
  if (h.proc_count < 0 || h.local_sym_count < 0 || h.local_str_bytes < 0) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  const uint64_t n = uint64_t(h.proc_count);
  heap_block<uint8_t> procs(n * swap->procedure_size);
  heap_block<uint8_t> syms(uint64_t(h.local_sym_count) * swap->local_symbol_size);
  heap_block<char> strings(uint64_t(h.local_str_bytes));
  if (procs.data == nullptr || syms.data == nullptr || strings.data == nullptr ||
      !_tav_mdebug_accum_copy_procedures(m->acc, procs.data) ||
      !_tav_mdebug_accum_copy_symbols(m->acc, syms.data) ||
      !_tav_mdebug_accum_copy_local_strings(m->acc, strings.data)) {
    table->rtproc_count = 0;
    return false;
  }
  std::vector<mips_rtproc_entry> entries(n);
  for (uint64_t i = 0; i < n; ++i) {
    ecoff_proc_desc pdr{};
    swap->read_procedure(output, procs.data + i * swap->procedure_size, &pdr);
    mips_rtproc_entry& e = entries[i];
    e.reg_mask = pdr.reg_mask;
    e.reg_offset = static_cast<uint32_t>(pdr.reg_offset);
    e.freg_mask = pdr.freg_mask;
    e.freg_offset = static_cast<uint32_t>(pdr.freg_offset);
    e.frame_offset = static_cast<uint32_t>(pdr.frame_offset);
    e.frame_reg = pdr.frame_reg;
    e.pc_reg = pdr.pc_reg;
    // Name and address as they stand when the procedure's symbol index is out of range: an empty
    // name and the descriptor's own address. A valid symbol replaces the address, and the name too
    // if its string ends within the table.
    e.name = "";
    e.address = static_cast<uint32_t>(pdr.address);
    if (pdr.sym_index < 0 || pdr.sym_index >= h.local_sym_count) continue;
    ecoff_local_sym sym{};
    swap->read_local_symbol(output, syms.data + uint64_t(pdr.sym_index) * swap->local_symbol_size,
                            &sym);
    e.address = static_cast<uint32_t>(sym.value);
    if (sym.name_str >= 0 && sym.name_str < h.local_str_bytes &&
        std::memchr(strings.data + sym.name_str, '\0', size_t(h.local_str_bytes - sym.name_str)))
      e.name = strings.data + sym.name_str;
  }

  tav_sect* rtproc = tav_find_section_named(output, ".rtproc");
  // A section of this name that the linker did not create is left alone, and a new one is made
  // beside it.
  if (rtproc == nullptr || (rtproc->sect_flags & sf_linker_created) == 0) {
    rtproc = tav_always_create_section_flagged(
        output, ".rtproc", sf_has_contents | sf_read_only | sf_in_memory | sf_linker_created);
    if (rtproc == nullptr) {
      table->rtproc_count = 0;
      return false;
    }
    // Power 4 is 16 bytes, the same unit to which mips_rtproc_size rounds.
    rtproc->sect_align_power = 4;
  }
  const uint64_t size = mips_rtproc_size(entries.data(), n);
  // Zeroed because mips_rtproc_encode leaves the first entry, most of the last one and the padding
  // unwritten.
  auto* contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(output, size));
  if (contents == nullptr) {
    table->rtproc_count = 0;
    return false;
  }
  mips_rtproc_encode(output, entries.data(), n, contents);
  // Counts the zero entry in front and the end marker besides the n procedures.
  table->rtproc_count = n + 2;
  rtproc->byte_size = size;
  rtproc->mem_contents = contents;
  rtproc->first_piece = rtproc->last_piece = nullptr;
  return true;
}

}  // namespace

// Must agree with the layout of mips_rtproc_encode: n + 2 entries, the fixed string, then each
// name with its terminator, rounded up to 16. A raw total of 130 becomes 144.
uint64_t mips_rtproc_size(const mips_rtproc_entry* entries, uint64_t n) {
  uint64_t strings = sizeof unnamed_procedure;
  for (uint64_t i = 0; i < n; ++i) strings += std::strlen(entries[i].name) + 1;
  return (n * mips_rtproc_entry_size + strings + 2 * mips_rtproc_entry_size + 15) & ~uint64_t{15};
}

// Writes procedure i at slot i + 1. Slot 0 is not touched, so in a zeroed buffer its name offset
// of 0 refers to the fixed string at the start of the names. `out` needs mips_rtproc_size bytes
// for the same entries.
void mips_rtproc_encode(const tav_file* output, const mips_rtproc_entry* entries, uint64_t n,
                        uint8_t* out) {
  const target_vector* t = output->target;
  uint8_t* strings = out + (n + 2) * mips_rtproc_entry_size;
  std::memcpy(strings, unnamed_procedure, sizeof unnamed_procedure);
  // Offsets count from the start of the strings, past the 27 bytes of the fixed one. A first
  // procedure "main" gets offset 27 and the next one 32.
  uint64_t name_offset = sizeof unnamed_procedure;
  for (uint64_t i = 0; i < n; ++i) {
    const mips_rtproc_entry& e = entries[i];
    uint8_t* p = out + (i + 1) * mips_rtproc_entry_size;
    t->data_write_32(e.address, p);
    t->data_write_32(e.reg_mask, p + 4);
    t->data_write_32(e.reg_offset, p + 8);
    t->data_write_32(e.freg_mask, p + 12);
    t->data_write_32(e.freg_offset, p + 16);
    t->data_write_32(e.frame_offset, p + 20);
    t->data_write_16(e.frame_reg, p + 24);
    t->data_write_16(e.pc_reg, p + 26);
    t->data_write_32(name_offset, p + 28);
    const size_t length = std::strlen(e.name) + 1;
    std::memcpy(strings + name_offset, e.name, length);
    name_offset += length;
  }
  // The slot after the last procedure carries an address of all ones as the end marker.
  t->data_write_32(0xffffffff, out + (n + 1) * mips_rtproc_entry_size);
}

// Leaves the accumulator open on success for mips_elf_write_mdebug; on failure it is already
// released when this returns.
bool mips_elf_merge_mdebug(tav_file* output, link_context* info, tav_sect* sect,
                           mips_mdebug_merge* m) {
  m->sect = sect;
  m->swap = tav_elf_file_backend(output)->ecoff_debug_swaps;
  if (m->swap == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  m->info = mdebug_info{};
  m->info.header.magic = static_cast<int16_t>(m->swap->symbolic_magic);
  m->acc = _tav_mdebug_accum_init(output, &m->info, m->swap, info);
  if (m->acc == nullptr) return false;
  bool ok = add_section_symbols(output, m) && add_inputs(output, info, sect, m);
  // The procedure table is made for position-independent output in IRIX mode, and needs the inputs
  // to have been accumulated.
  if (ok && tav_elf_file_backend(output)->irix_compat_mode(output) != 0 && link_is_pic(*info))
    ok = build_rtproc(output, info, m);
  if (ok) {
    mips_ecoff_extern_walk walk{output, info, &m->info, m->swap, false};
    tav_link_hash_walk(info->link_table, mips_elf_emit_ecoff_external_cb, &walk);
    // The callback reports trouble through the walk record, so the flag has to be read once the
    // walk is over.
    ok = !walk.failed;
  }
  if (!ok) {
    mips_elf_drop_mdebug(output, info, m);
    return false;
  }
  // Taken after the last external symbol went in, because later additions would outgrow the size
  // given to the layout.
  sect->byte_size = _tav_mdebug_total_size(output, &m->info, m->swap);
  sect->first_piece = sect->last_piece = nullptr;
  return true;
}

bool mips_elf_write_mdebug(tav_file* output, link_context* info, mips_mdebug_merge* m) {
  if (!output->output_started) _tav_report_assertion(__FILE__, __LINE__);
  // Needs the section's file offset, so it has to wait until the ELF final link has placed the
  // section.
  bool ok = _tav_mdebug_accum_write(m->acc, output, &m->info, m->swap, info, m->sect->file_offset);
  // Done whether or not the write worked; the result was saved first.
  mips_elf_drop_mdebug(output, info, m);
  return ok;
}

void mips_elf_drop_mdebug(tav_file* output, link_context* info, mips_mdebug_merge* m) {
  if (m->acc != nullptr) _tav_mdebug_accum_free(m->acc, output, &m->info, m->swap, info);
  // Clearing the pointer turns a second call into a no-op, which the error path of the final link
  // relies on.
  m->acc = nullptr;
}
