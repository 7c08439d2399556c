/*
 * Loads a MIPS file's ECOFF symbolic debug tables into an `mdebug_info`, and at the final link
 * turns each global link symbol into an external record of the output's debug data. Reading
 * decodes the symbolic header first, since its counts and file offsets drive the table reads that
 * follow; the tables are heap blocks that the caller gives back through the matching free
 * function. The emitting half is a hash-walk visitor: it skips stripped symbols, completes the
 * ECOFF record stored in the link entry, works out its output value and hands a copy to the
 * merger.
 */
#include "tav/mips/mips_mdebug.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tav/debug/ecoff.h"
#include "tav/debug/mdebug_merge.h"
#include "tav/elf/elf_backend.h"
#include "tav/hash/hash.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_link_data.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

constexpr const char* source_name = "tav/mips/mdebug";

// Reads `count` records of `size` bytes at the absolute file position into
// a heap block; an empty table stays empty.
template <typename T>
bool read_table(tav_file* file, int64_t count, uint64_t size, uint64_t position, T** table) {
  *table = nullptr;
  if (count < 0) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // An empty table succeeds before its position is looked at, so the offset given beside a zero
  // count doesn't matter.
  if (count == 0) return true;
  // A table that cannot lie within the file is refused before any memory is taken.
  uint64_t bytes = 0;
  uint64_t end = 0;
  // Both steps are checked for wrap-around, as a wrapped end could pass the size test. For
  // example, 3 records of 12 bytes at position 100 take 36 bytes and end at 136, so the file must
  // hold at least 136 bytes.
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), size, &bytes) ||
      __builtin_add_overflow(position, bytes, &end) || end > tav_file_content_size(file)) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  tav_heap_ptr<T> block(static_cast<T*>(tav_checked_malloc(bytes)));
  if (block == nullptr) return false;
  // On a short read the block frees itself and `*table` stays null, so the caller has nothing to
  // release for this table.
  if (tav_file_seek(file, static_cast<int64_t>(position), SEEK_SET) != 0 ||
      tav_file_read(block.get(), bytes, file) != static_cast<int64_t>(bytes))
    return false;
  *table = block.release();
  return true;
}

}  // namespace

bool _tav_mips_elf_read_mdebug(tav_file* file, tav_sect* section, mdebug_info* info) {
  *info = {};
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const ecoff_swap_table* swap = backend != nullptr ? backend->ecoff_debug_swaps : nullptr;
  if (swap == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  tav_heap_ptr<uint8_t> external(static_cast<uint8_t*>(tav_checked_malloc(swap->header_size)));
  if (external == nullptr ||
      !tav_read_section_bytes(file, section, external.get(), 0, swap->header_size))
    return false;
  ecoff_symbolic_header& h = info->header;
  swap->read_symbolic_header(file, external.get(), &h);

  // A 32-bit form's byte counts are signed words: a negative one is refused.
  const auto line_bytes = static_cast<int64_t>(h.line_bytes);
  // The chain stops at the first table that fails. Those not reached are still null from the
  // clearing at the top, so the cleanup can free all of them without knowing how far the reading
  // got.
  const bool ok =
      read_table(file, line_bytes, 1, h.line_offset, &info->lines) &&
      read_table(file, h.dense_count, swap->dense_number_size, h.dense_offset,
                 &info->dense_numbers) &&
      read_table(file, h.proc_count, swap->procedure_size, h.proc_offset, &info->procedures) &&
      read_table(file, h.local_sym_count, swap->local_symbol_size, h.local_sym_offset,
                 &info->local_syms) &&
      read_table(file, h.opt_count, swap->optimisation_size, h.opt_offset, &info->opt_entries) &&
      read_table(file, h.aux_count, 4, h.aux_offset, &info->aux_entries) &&
      read_table(file, h.local_str_bytes, 1, h.local_str_offset, &info->local_strings) &&
      read_table(file, h.ext_str_bytes, 1, h.ext_str_offset, &info->ext_strings) &&
      read_table(file, h.fdesc_count, swap->file_descriptor_size, h.fdesc_offset,
                 &info->file_descs) &&
      read_table(file, h.rel_file_count, swap->relative_file_size, h.rel_file_offset,
                 &info->rel_files) &&
      read_table(file, h.ext_sym_count, swap->external_symbol_size, h.ext_sym_offset,
                 &info->ext_syms);
  if (!ok) _tav_mips_elf_free_mdebug(info);
  return ok;
}

// Null tables are fine here, and clearing the record makes a second call harmless.
void _tav_mips_elf_free_mdebug(mdebug_info* info) {
  std::free(info->lines);
  std::free(info->dense_numbers);
  std::free(info->procedures);
  std::free(info->local_syms);
  std::free(info->opt_entries);
  std::free(info->aux_entries);
  std::free(info->local_strings);
  std::free(info->ext_strings);
  std::free(info->file_descs);
  std::free(info->rel_files);
  std::free(info->ext_syms);
  *info = {};
}

namespace {

struct named_class {
  std::string_view name;
  uint32_t sc;
};
constexpr named_class section_classes[] = {
    {".text", ecoff_sc_text},   {".data", ecoff_sc_data}, {".sdata", ecoff_sc_sdata},
    {".rodata", ecoff_sc_rdata}, {".rdata", ecoff_sc_rdata}, {".bss", ecoff_sc_bss},
    {".sbss", ecoff_sc_sbss},   {".init", ecoff_sc_init}, {".fini", ecoff_sc_fini},
};

// Names must match in full: an output section called `.text.hot` isn't in the table and gets the
// absolute class. Undefined is kept for a symbol with no section or with one that has no output
// section.
uint32_t class_of_output_section(const tav_sect* section) {
  const tav_sect* out = section != nullptr ? section->out_section : nullptr;
  if (out == nullptr) return ecoff_sc_undefined;
  for (const named_class& c : section_classes)
    if (c.name == out->sect_name) return c.sc;
  return ecoff_sc_abs;
}

// Besides returning the class, this overwrites the type, and for the table size also the value, in
// `e`. The caller must therefore set its default type before the call.
uint32_t class_of_undefined(std::string_view name, mips_ecoff_ext* e,
                            const mips_link_sym_table* table) {
  if (name == "_procedure_table" || name == "_procedure_string_table") {
    e->sym_st = ecoff_st_label;
    return ecoff_sc_data;
  }
  if (name == "_procedure_table_size") {
    e->sym_st = ecoff_st_label;
    e->sym_value = table != nullptr ? table->rtproc_count : 0;
    return ecoff_sc_abs;
  }
  return ecoff_sc_undefined;
}

// The order of the tests matters: a symbol marked as needed stays even when everything is
// stripped. With `keep_listed`, a missing name list drops every symbol that gets that far.
bool left_out(const elf_link_sym* s, const link_context* info) {
  if (s->out_index == elf_out_index_needed) return false;
  const bool from_object = s->def_by_object || s->ref_by_object;
  if ((s->def_by_shared || s->ref_by_shared || s->elf_type == STT_NOTYPE) && !from_object) return true;
  if (info->strip == strip_mode::all) return true;
  return info->strip == strip_mode::keep_listed &&
         (info->keep_names == nullptr ||
          tav_hash_lookup(info->keep_names, elf_link_sym_name(s), false, false) == nullptr);
}

// For example, a section at offset 0x40 within an output section at 0x400000 gives 0x400040.
uint64_t output_place(const tav_sect* section) {
  if (section == nullptr || section->out_section == nullptr) return 0;
  return section->out_offset + section->out_section->vaddr;
}

}  // namespace

bool mips_elf_emit_ecoff_external_cb(link_sym* entry, void* data) {
  auto* walk = static_cast<mips_ecoff_extern_walk*>(data);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  if (left_out(&s->elf, walk->info)) return true;
  const mips_link_sym_table* table = mips_link_table_of(walk->info);
  mips_ecoff_ext& e = s->ecoff_ext;
  // Only a record that nothing has filled yet gets a type and class here; one filled earlier keeps
  // its own, and just the value and a few classes are updated below. Clearing sets `ifd` to 0, so
  // -1 has to be stored afterwards.
  if (e.ifd == -2) {
    e = {};
    e.ifd = -1;
    e.sym_st = ecoff_st_global;
    switch (entry->sym_kind) {
      case link_sym_kind::undefined:
      case link_sym_kind::undefined_weak:
        e.sym_sc = class_of_undefined(elf_link_sym_name(&s->elf), &e, table);
        break;
      case link_sym_kind::defined:
      case link_sym_kind::defined_weak:
        e.sym_sc = class_of_output_section(entry->def_section);
        break;
      default:
        e.sym_sc = ecoff_sc_abs;
        break;
    }
    e.sym_index = ecoff_index_nil;
  }

  // A symbol that is still common has no address, so its value is its size.
  if (entry->sym_kind == link_sym_kind::common) {
    e.sym_value = entry->common_size;
  } else if (elf_is_defined(&s->elf)) {
    e.sym_value = entry->def_value + output_place(entry->def_section);
    // A record filled earlier may still say common although the symbol now has a place in a
    // section, so its class becomes the matching bss one.
    if (e.sym_sc == ecoff_sc_common) e.sym_sc = ecoff_sc_bss;
    if (e.sym_sc == ecoff_sc_scommon) e.sym_sc = ecoff_sc_sbss;
  } else {
    // The stub flag and PLT record are read from the end of the link chain, while the name emitted
    // below stays that of the entry visited. Without a lazy stub, the value already in the record
    // stands.
    const mips_link_sym* target = mips_follow(s);
    if (target->wants_lazy_stub) {
      const mips_plt_rec* plt = mips_sym_plt(target);
      if (plt == nullptr || plt->stub_offset == mips_plt_none) {
        // A missing stub offset is reported, but the record is still added with its earlier type
        // and value.
        _tav_report_assertion(source_name, __LINE__);
      } else {
        e.sym_st = ecoff_st_proc;
        e.sym_value = plt->stub_offset +
                      output_place(table != nullptr ? table->lazy_stubs_sect : nullptr);
      }
    }
  }

  ecoff_ext_sym record{};
  record.jump_table = e.jmptbl;
  record.cobol_main = e.cobol_main;
  record.weak_ext = e.weakext;
  record.file_index = e.ifd;
  record.sym = {.name_str = static_cast<int32_t>(e.sym_iss),
                .value = e.sym_value,
                .sym_type = e.sym_st,
                .storage_class = e.sym_sc,
                .reserved = e.sym_reserved,
                .index = e.sym_index};
  // Returning false ends the walk, and `failed` tells the caller why; skipped symbols return true
  // so that the walk goes on.
  if (!_tav_mdebug_add_external(walk->output, walk->debug, walk->swap, elf_link_sym_name(&s->elf),
                                &record)) {
    walk->failed = true;
    return false;
  }
  return true;
}
