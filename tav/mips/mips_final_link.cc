/*
 * Runs the MIPS final link around the generic ELF one. Before it, GP is settled and a walk over
 * the output sections merges the register masks, .mdebug and .gptab inputs in memory, emptying the
 * piece lists of the sections it computes. The results travel in one special_sections record, and
 * after the ELF link has run they are encoded and written into their sections. The order matters:
 * sizes must be final before the ELF link, and contents are written after it.
 */
#include "tav/mips/mips_final_link.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linkorder.h"
#include "tav/mips/mips_final_mdebug.h"
#include "tav/mips/mips_flags.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/mips/mips_section_records.h"
#include "tav/mips/mips_stubs.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// The output address of a defined symbol: value 0x10 in a section placed 0x200 into an output
// section at 0x400000 gives 0x400210. A section without an output section adds no base.
uint64_t address_of(const link_sym* s) {
  const tav_sect* sect = s->def_section;
  uint64_t base = sect->out_section != nullptr ? sect->out_section->vaddr + sect->out_offset : 0;
  return s->def_value + base;
}

// A defined entry of the table, after its links; none otherwise.
const link_sym* defined_entry(mips_link_sym_table* table, const char* name) {
  auto* e = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(&table->elf.root, name, false, false, true));
  if (e == nullptr) return nullptr;
  e = elf_follow_links(e);
  // address_of reads the section without a test, so an entry lacking one must be turned away here.
  if (!elf_is_defined(e) || e->root.def_section == nullptr) return nullptr;
  return &e->root;
}

// Chooses GP once, in falling preference: a value already set, the symbol _gp, for VxWorks the GOT
// symbol, and for a relocatable link an address derived from the GP-relative sections. When none
// applies GP stays 0 and the link goes on.
void fix_gp_value(tav_file* output, link_context* info, mips_link_sym_table* table) {
  if (_tav_fetch_gp_value(output) != 0) return;
  uint64_t gp = 0;
  if (const link_sym* s = defined_entry(table, "_gp")) {
    gp = address_of(s);
  } else if (const link_sym* got = table->vxworks ? defined_entry(table, "_GLOBAL_OFFSET_TABLE_")
                                                  : nullptr) {
    gp = address_of(got);
  } else if (link_is_relocatable(*info)) {
    uint64_t lowest = ~uint64_t{0};
    for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect) {
      const elf_section_data* esd = elf_section_data_of(s);
      if (esd != nullptr && (esd->own_header.sh_flags & SHF_MIPS_GPREL) != 0)
        lowest = std::min(lowest, s->vaddr);
    }
    // With the lowest GP-relative section at 0x10000, GP becomes 0x17ff0, or 0x10000 itself for
    // VxWorks.
    gp = lowest + (table->vxworks ? 0 : 0x7ff0);
  } else {
    return;
  }
  _tav_set_gp_value(output, gp);
}

// Walks the pieces of an output section the MIPS link computes itself:
// every input piece goes to `fn`, fill pieces are skipped, and any other
// piece means the layout built what this link cannot take.
template <typename Fn>
bool for_each_input_piece(tav_sect* sect, Fn fn) {
  for (link_order_item* p = sect->first_piece; p != nullptr; p = p->next_piece) {
    if (p->piece_kind == link_piece_kind::fill) continue;
    if (p->piece_kind != link_piece_kind::input_section)
      _tav_fatal_internal_error(__FILE__, __LINE__, "_tav_mips_elf_final_link");
    // A false from the callback ends the walk at that piece and becomes the result.
    if (!fn(p->piece_section)) return false;
  }
  return true;
}

// Leaves the ELF final link no input pieces to place in a section whose contents are computed
// here. Call it after the last walk over the pieces, since the list cannot be recovered from the
// section.
void empty_pieces(tav_sect* sect) { sect->first_piece = sect->last_piece = nullptr; }

// The early sizing gives a record section its one size; only a second output
// section of that name (an orphan under --unique) keeps the size of what went
// into it: an input's section that no MIPS target read. The message names
// that input when it can.
bool record_size_fits(tav_file* output, const tav_sect* sect, uint64_t expected,
                      const char* message) {
  if (sect->byte_size == expected) return true;
  // The output and its total size are the fallback, used when each piece has the right size but
  // there are too many. If 24 is expected, pieces of 24 and 20 blame the second one's file with
  // size 20, while two pieces of 24 blame the output with size 48.
  tav_file* holder = output;
  uint64_t size = sect->byte_size;
  for (const link_order_item* p = sect->first_piece; p != nullptr; p = p->next_piece) {
    if (p->piece_kind != link_piece_kind::input_section) continue;
    if (p->piece_section->byte_size == expected) continue;
    holder = p->piece_section->holder_file;
    size = p->piece_section->byte_size;
    break;
  }
  _tav_report_error(message, holder, expected, size);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

struct gptab_entry {
  uint32_t g_value;
  uint32_t bytes;
};

// Combines the .gptab inputs of a relocatable link into one table.
bool combine_gptab(tav_file* output, tav_sect* sect) {
  const bool data_table = std::strcmp(sect->sect_name, ".gptab.sdata") == 0;
  if (!data_table && std::strcmp(sect->sect_name, ".gptab.sbss") != 0) {
    _tav_report_error(tav_tr("%pB: illegal section name `%pA'"), output, sect);
    tav_set_error(tav_err_section_not_representable);
    return false;
  }
  // Without a small section in the output the table describes the ordinary one, so .gptab.sdata
  // becomes .gptab.data when there is no .sdata. If neither section exists the link fails.
  if (tav_find_section_named(output, data_table ? ".sdata" : ".sbss") == nullptr) {
    // The table's header names the section it describes.
    if (tav_find_section_named(output, data_table ? ".data" : ".bss") == nullptr) {
      _tav_report_error(tav_tr("%pB: no section of the output for `%pA' to describe"), output,
                        sect);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    sect->sect_name = data_table ? ".gptab.data" : ".gptab.bss";
  }
  // Entry 0 is the header, holding the output's GP size. It takes no part in the merging below,
  // which starts at index 1 and can therefore use index 0 to mean that no smaller entry was found.
  std::vector<gptab_entry> table{{static_cast<uint32_t>(elf_tdata(output)->gp_size), 0}};
  bool ok = for_each_input_piece(sect, [&](tav_sect* in) {
    tav_file* input = in->holder_file;
    uint32_t last = 0;
    // Starts at 8 to skip the input's own header. The first test keeps the subtraction from
    // wrapping for sections under 8 bytes, and a trailing partial entry is ignored: 20 bytes yield
    // the entry at 8 alone.
    for (uint64_t off = 8; off <= in->byte_size && in->byte_size - off >= 8; off += 8) {
      uint8_t raw[8];
      if (!tav_read_section_bytes(input, in, raw, off, 8)) return false;
      const uint32_t val = static_cast<uint32_t>(input->target->data_read_u32(raw));
      const uint32_t bytes = static_cast<uint32_t>(input->target->data_read_u32(raw + 4));
      // Byte counts are running totals within one input, so only the growth since the previous
      // entry is added. Adding the totals themselves would count the smaller objects again at
      // every step.
      const uint32_t add = bytes - last;
      bool exact = false;
      size_t below = 0;  // the entry with the largest g-value under val
      for (size_t i = 1; i < table.size(); ++i) {
        // Every threshold at or above val also covers these bytes. With (4, 10) and (8, 30) in the
        // table, an input entry (6, 12) raises the last to (8, 42).
        if (table[i].g_value >= val) table[i].bytes += add;
        if (table[i].g_value == val) exact = true;
        if (table[i].g_value < val && (below == 0 || table[i].g_value > table[below].g_value))
          below = i;
      }
      // A new threshold starts from the total of the next smaller one: in that example (6, 12) is
      // added as (6, 22), 12 plus the 10 already counted under 4.
      if (!exact) table.push_back({val, add + (below != 0 ? table[below].bytes : 0)});
      last = bytes;
    }
    in->sect_flags &= ~sf_has_contents;
    return true;
  });
  if (!ok) return false;
  // New entries were appended in order of arrival; sorting starts after the header so that it
  // stays first.
  std::sort(table.begin() + 1, table.end(),
            [](const gptab_entry& a, const gptab_entry& b) { return a.g_value < b.g_value; });
  const uint64_t size = table.size() * 8;
  // The buffer comes from the output file's allocator because it must outlive this function:
  // write_whole reads it after the ELF link.
  auto* buf = static_cast<uint8_t*>(tav_file_alloc(output, size));
  if (buf == nullptr) return false;
  for (size_t i = 0; i < table.size(); ++i) {
    output->target->data_write_32(table[i].g_value, buf + 8 * i);
    output->target->data_write_32(table[i].bytes, buf + 8 * i + 4);
  }
  sect->byte_size = size;
  sect->mem_contents = buf;
  empty_pieces(sect);
  return true;
}

// What the walk over the output sections found.
struct special_sections {
  tav_sect* abiflags = nullptr;
  tav_sect* reginfo = nullptr;
  tav_sect* gptab_data = nullptr;
  tav_sect* gptab_bss = nullptr;
  mips_elf32_reginfo merged{};
  mips_mdebug_merge mdebug;
};

// Walks the output sections once and leaves in `found` those whose contents are written later; a
// section that is absent stays null there. False stops the link, and the caller then releases the
// .mdebug state.
bool prepare_sections(tav_file* output, link_context* info, special_sections& found) {
  for (tav_sect* sect = output->first_section; sect != nullptr;) {
    // Fetched first because a .gptab section may be unlinked from the list below.
    tav_sect* next = sect->next_sect;
    const char* name = sect->sect_name != nullptr ? sect->sect_name : "";
    if (std::strcmp(name, ".MIPS.abiflags") == 0) {
      for_each_input_piece(sect, [](tav_sect* in) {
        in->sect_flags &= ~sf_has_contents;
        return true;
      });
      // Must come before empty_pieces, as the error message looks through the pieces for the input
      // at fault.
      if (!record_size_fits(output, sect, mips_abiflags_size,
                            tav_tr("%pB: incorrect `.MIPS.abiflags' section size; expected "
                                   "%I64u, got %I64u")))
        return false;
      empty_pieces(sect);
      found.abiflags = sect;
    } else if (std::strcmp(name, ".reginfo") == 0) {
      bool ok = for_each_input_piece(sect, [&](tav_sect* in) {
        uint8_t raw[mips_elf32_reginfo_size] = {};
        // A short input is read as far as it goes and the rest of the record stays zero; a long
        // one is cut at the record size, so the buffer cannot overflow.
        const uint64_t n = std::min<uint64_t>(in->byte_size, sizeof raw);
        if (!tav_read_section_bytes(in->holder_file, in, raw, 0, n)) return false;
        mips_elf32_reginfo r;
        _tav_mips_elf32_reginfo_in(in->holder_file, raw, &r);
        // A register used by any input counts as used by the output, hence OR: masks 0x10 and
        // 0x80000000 give 0x80000010.
        found.merged.ri_gprmask |= r.ri_gprmask;
        for (int i = 0; i < 4; ++i) found.merged.ri_cprmask[i] |= r.ri_cprmask[i];
        in->sect_flags &= ~sf_has_contents;
        return true;
      });
      if (!ok) return false;
      if (!record_size_fits(output, sect, mips_elf32_reginfo_size,
                            tav_tr("%pB: incorrect `.reginfo' section size; expected %I64u, got "
                                   "%I64u")))
        return false;
      empty_pieces(sect);
      found.reginfo = sect;
    } else if (std::strcmp(name, ".mdebug") == 0) {
      if (!mips_elf_merge_mdebug(output, info, sect, &found.mdebug)) return false;
    } else if (std::string_view(name).starts_with(".gptab.")) {
      // Only a relocatable link keeps .gptab tables; otherwise the inputs lose their contents and
      // the section leaves the output.
      if (!link_is_relocatable(*info)) {
        for_each_input_piece(sect, [](tav_sect* in) {
          in->sect_flags &= ~sf_has_contents;
          return true;
        });
        empty_pieces(sect);
        tav_unlink_section(output, sect);
      } else {
        // Decided from the name as found, since combine_gptab may give the section another name.
        const bool data_table = std::strcmp(name, ".gptab.sdata") == 0;
        if (!combine_gptab(output, sect)) return false;
        (data_table ? found.gptab_data : found.gptab_bss) = sect;
      }
    }
    sect = next;
  }
  return true;
}

// An empty section succeeds without a write; otherwise mem_contents must hold byte_size bytes.
bool write_whole(tav_file* output, tav_sect* sect) {
  return sect->byte_size == 0 || tav_write_section_bytes(output, sect, sect->mem_contents, 0,
                                                         sect->byte_size);
}

}  // namespace

bool _tav_mips_elf_final_link(tav_file* output, link_context* info) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (table->elf.dynsym_count != 0 && table->got_master != nullptr)
    mips_elf_number_dynamic_symbols(output, info);
  if (!mips_elf_write_la25_stubs(info, output)) return false;
  // GP has to be settled before the ELF final link, which runs with the value stored in the
  // output.
  fix_gp_value(output, info, table);

  special_sections found;
  bool ok = prepare_sections(output, info, found) && tav_elf_final_link(output, info);
  if (!ok) {
    // Also reached when mips_elf_merge_mdebug failed and has already dropped its state; the second
    // call then finds no accumulator and does nothing.
    mips_elf_drop_mdebug(output, info, &found.mdebug);
    return false;
  }

  if (found.abiflags != nullptr) {
    mips_file_data* mips = mips_elf_tdata(output);
    // When nothing has filled in the output's ABI flags, they are derived from its ELF header
    // flags and then kept as valid.
    if (!mips->abiflags_valid) {
      _tav_mips_elf_abiflags_from_eflags(output, &mips->abiflags);
      mips->abiflags_valid = true;
    }
    uint8_t raw[mips_abiflags_size];
    _tav_mips_elf_abiflags_out(output, &mips->abiflags, raw);
    if (!tav_write_section_bytes(output, found.abiflags, raw, 0, sizeof raw)) return false;
  }
  if (found.reginfo != nullptr) {
    uint8_t raw[mips_elf32_reginfo_size];
    _tav_mips_elf32_reginfo_out(output, &found.merged, raw);
    if (!tav_write_section_bytes(output, found.reginfo, raw, 0, sizeof raw)) return false;
  }
  if (found.mdebug.sect != nullptr && !mips_elf_write_mdebug(output, info, &found.mdebug))
    return false;
  if (found.gptab_data != nullptr && !write_whole(output, found.gptab_data)) return false;
  if (found.gptab_bss != nullptr && !write_whole(output, found.gptab_bss)) return false;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  // The procedure table is built just for some links, so both the section and its contents may be
  // absent in IRIX mode, and that is no error.
  if (backend->irix_compat_mode != nullptr && backend->irix_compat_mode(output) != 0) {
    tav_sect* rtproc = tav_find_section_named(output, ".rtproc");
    if (rtproc != nullptr && rtproc->mem_contents != nullptr) return write_whole(output, rtproc);
  }
  return true;
}
