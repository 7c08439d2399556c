/*
 * Decides which MIPS16 and PIC call stubs a link needs, sizes their sections and later writes the
 * code. A la25 stub loads a PIC function's address into $25 for callers that branch to it directly
 * without doing so. The order is fixed: the preparation call installs the section maker and stub
 * table, early sizing walks the symbols and reserves space, and the writing step runs once output
 * addresses are known. The stub table links these phases, each record holding its target, section
 * and offset.
 */
#include "tav/mips/mips_stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/strings.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// Drops a section from the output by emptying it, excluding it and assigning it to the absolute
// section. The symbol walk later recognizes discarded functions by that assignment. Null is
// accepted, so callers can pass stub pointers unchecked.
void discard_section(tav_sect* s) {
  if (s == nullptr) return;
  s->byte_size = 0;
  s->sect_flags &= ~sf_relocs;
  s->reloc_total = 0;
  s->sect_flags |= sf_exclude;
  s->out_section = tav_abs_section;
}

bool file_is_pic(const tav_file* file) {
  return file != nullptr && file->format_state != nullptr &&
         (elf_tdata(file)->ehdr.e_flags & EF_MIPS_PIC) != 0;
}

bool decide_mips16_stubs(link_context* info, mips_link_sym* s) {
  // A function with a dynamic index can be called from outside the link by standard-encoding code,
  // so its stub is needed even if no input asked for it.
  if (s->mips16_fn_stub != nullptr && s->elf.dyn_index != -1) {
    if (!elf_is_defined(&s->elf)) _tav_report_assertion(__FILE__, __LINE__);
    // The shadow lets the dynamic symbol keep the function's own address.
    char* name = strjoin_new({".mips16.", elf_link_sym_name(&s->elf)});
    link_sym* entry = nullptr;
    if (name != nullptr &&
        _tav_generic_link_add_one_symbol(info, s->elf.root.def_section->holder_file, name,
                                         symf_local, s->elf.root.def_section,
                                         s->elf.root.def_value, nullptr, true, false, &entry) &&
        entry != nullptr) {
      auto* shadow = reinterpret_cast<elf_link_sym*>(entry);
      shadow->elf_type = s->elf.elf_type;
      shadow->sym_size = s->elf.sym_size;
      shadow->elf_other = s->elf.elf_other;
      // The shadow is a local alias at the same section and value, so it is hidden from the
      // dynamic symbols.
      elf_link_hide(info, shadow, true);
    }
    std::free(name);
    s->wants_mips16_fn_stub = 1;
  }
  // Must follow the block above, which can still set the flag and thereby save the stub.
  if (s->mips16_fn_stub != nullptr && !s->wants_mips16_fn_stub) discard_section(s->mips16_fn_stub);
  // Call stubs serve MIPS16 callers of standard-encoding functions; a target that is itself MIPS16
  // has no use for them.
  if (mips_other_is_mips16(s->elf.elf_other)) {
    discard_section(s->mips16_call_stub);
    discard_section(s->mips16_call_fp_stub);
  }
  return true;
}

// Tells whether the symbol is a function defined in this link that expects its address in $25. A
// MIPS16 function qualifies only through its kept stub, which is the code a standard-encoding
// caller enters. PIC-ness comes from the defining file's header or, except for MIPS16, from the
// symbol's own `st_other`.
bool local_pic_function(const mips_link_sym* s) {
  if (!elf_is_defined(&s->elf) || !s->elf.def_by_object) return false;
  const tav_sect* sect = s->elf.root.def_section;
  if (sect == nullptr || sect == tav_abs_section || sect == tav_und_section) return false;
  const bool mips16 = mips_other_is_mips16(s->elf.elf_other);
  if (mips16 && !(s->mips16_fn_stub != nullptr && s->wants_mips16_fn_stub)) return false;
  return file_is_pic(sect->holder_file) || (!mips16 && mips_other_is_pic(s->elf.elf_other));
}

uint64_t stub_name_count(open_hash_table* t) { return ohash_live_count(t); }

// Reserves room for one stub per function and gives it a local `.pic.` symbol. The code itself is
// written later, so only section, offset and size are settled here.
bool add_la25_stub(link_context* info, tav_file* output, mips_link_sym* s) {
  mips_link_sym_table* table = mips_link_table_of(info);
  mips_la25_stub_rec key{nullptr, 0, s};
  void* found = nullptr;
  void** slot = mips_insert_slot(table->la25_stub_table, &key, &found);
  if (slot == nullptr) return false;
  // The function already has a stub, so it is shared and no more space is reserved.
  if (found != nullptr) {
    s->la25_stub = static_cast<mips_la25_stub_rec*>(found);
    return true;
  }
  auto* stub = static_cast<mips_la25_stub_rec*>(tav_file_alloc_zeroed(output, sizeof(mips_la25_stub_rec)));
  if (stub == nullptr) return false;
  stub->target = s;
  *slot = stub;
  s->la25_stub = stub;
  mips_la25_target target = mips_elf_la25_target(stub);
  uint64_t offset = target.offset;
  // Bit 0 of a microMIPS address marks the instruction set and is not part of the position, so it
  // must not hide a function at the start of its section.
  if (mips_other_is_micromips(s->elf.elf_other)) offset &= ~uint64_t{1};
  if (table->make_stub_section == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return false;
  }
  // A function at the very start of its section, aligned to at most 16 bytes, gets a stub placed
  // directly before it that falls through without a jump. Others use a trampoline in the shared
  // section.
  if (offset == 0 && target.sect->sect_align_power <= 4) {
    // Fits the 11 characters of `.text.stub.`, up to 11 digits and the terminator.
    constexpr size_t name_room = 23;
    auto* name = static_cast<char*>(tav_file_alloc(output, name_room));
    if (name == nullptr) return false;
    std::snprintf(name, name_room, ".text.stub.%llu",
                  static_cast<unsigned long long>(stub_name_count(table->la25_stub_table)));
    tav_sect* sect = table->make_stub_section(name, target.sect, target.sect->out_section);
    if (sect == nullptr) return false;
    // The stub section takes the function's alignment, so no gap opens between the two. At power 4
    // the padding is 16 - 8 = 8 bytes and the stub fills bytes 8 to 15; at power 3 or below there
    // is no padding.
    sect->sect_align_power = target.sect->sect_align_power;
    // Padding before the stub, so that it ends where the function begins.
    if (sect->sect_align_power > 3) sect->byte_size = (uint64_t{1} << sect->sect_align_power) - 8;
    if (!mips_elf_add_stub_symbol(info, s, ".pic.", sect, sect->byte_size, mips_la25_intro_size))
      return false;
    stub->stub_section = sect;
    // Offset and symbol value are both taken before the size grows, so they name the stub's first
    // byte.
    stub->offset = sect->byte_size;
    sect->byte_size += mips_la25_intro_size;
    return true;
  }
  // One trampoline section serves the whole link. It is created for the first function that needs
  // it and goes into that function's output section.
  if (table->la25_text_sect == nullptr) {
    tav_sect* sect = table->make_stub_section(".text", nullptr, s->elf.root.def_section->out_section);
    if (sect == nullptr) return false;
    sect->sect_align_power = 4;
    table->la25_text_sect = sect;
  }
  tav_sect* sect = table->la25_text_sect;
  if (!mips_elf_add_stub_symbol(info, s, ".pic.", sect, sect->byte_size, mips_la25_trampoline_size))
    return false;
  stub->stub_section = sect;
  stub->offset = sect->byte_size;
  sect->byte_size += mips_la25_trampoline_size;
  return true;
}

}  // namespace

// Must run before the symbol walk: adding a stub relies on both the section maker and the table
// set here.
bool _tav_mips_elf_prepare_la25_stubs(link_context* info, mips_stub_section_maker maker) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return false;
  table->make_stub_section = maker;
  table->la25_stub_table =
      mips_elf_arena_table(info->output_file, mips_la25_stub_hash, mips_la25_stub_eq);
  return table->la25_stub_table != nullptr;
}

// Returns the code a stub must lead to. For a MIPS16 function that is the start of its own stub
// section, so the decision to keep that stub must already be made.
mips_la25_target mips_elf_la25_target(const mips_la25_stub_rec* stub) {
  const mips_link_sym* s = stub->target;
  if (mips_other_is_mips16(s->elf.elf_other)) {
    if (!s->wants_mips16_fn_stub) _tav_report_assertion(__FILE__, __LINE__);
    return {s->mips16_fn_stub, 0};
  }
  return {s->elf.root.def_section, s->elf.root.def_value};
}

// Defines a hidden local function symbol over a stub, named by prefix plus the target's name. For
// microMIPS both bit 0 of the value and the `st_other` marking are set, so the symbol is treated
// as microMIPS code.
bool mips_elf_add_stub_symbol(link_context* info, mips_link_sym* sym, const char* prefix,
                              tav_sect* sect, uint64_t value, uint64_t size) {
  const bool micromips = mips_other_is_micromips(sym->elf.elf_other);
  char* name = strjoin_new({prefix, elf_link_sym_name(&sym->elf)});
  if (name == nullptr) return false;
  link_sym* entry = nullptr;
  bool ok = _tav_generic_link_add_one_symbol(info, sect->holder_file, name, symf_local, sect,
                                             value | (micromips ? 1 : 0), nullptr, true, false,
                                             &entry);
  std::free(name);
  if (!ok || entry == nullptr) return false;
  auto* e = reinterpret_cast<elf_link_sym*>(entry);
  e->elf_type = STT_FUNC;
  e->sym_size = size;
  elf_link_hide(info, e, true);
  if (micromips) e->elf_other = mips_other_mark_micromips(e->elf_other);
  return true;
}

bool mips_elf_decide_sym_stubs_cb(link_sym* entry, void* data) {
  auto* walk = static_cast<mips_stub_walk*>(data);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  link_context* info = walk->info;
  if (!link_is_relocatable(*info)) {
    // Comes before the PIC test below, which depends on whether the MIPS16 stub is wanted.
    decide_mips16_stubs(info, s);
    // Only a non-PIC branch to the function asks for a stub.
    if (!s->has_nonpic_branch) return true;
  }
  if (!local_pic_function(s)) return true;
  if (s->elf.root.def_section->out_section == tav_abs_section) return true;
  if (link_is_relocatable(*info)) {
    // A relocatable output that is not PIC as a whole cannot record this in its header, so each
    // PIC function is marked itself. The microMIPS bits are kept: 0x80 becomes 0xa0, while a
    // MIPS16 0xf0 becomes 0x20.
    if ((elf_tdata(walk->output)->ehdr.e_flags & EF_MIPS_PIC) == 0) {
      uint8_t keep = mips_other_is_mips16(s->elf.elf_other) ? 0x3 : 0xc3;
      s->elf.elf_other = static_cast<uint8_t>((s->elf.elf_other & keep) | 0x20);
    }
    return true;
  }
  if (s->has_nonpic_branch && !add_la25_stub(info, walk->output, s)) {
    // Returning false ends the walk; the flag carries the failure to the sizing function.
    walk->error = true;
    return false;
  }
  return true;
}

bool _tav_mips_elf_early_size_sections(tav_file* output, link_context* info) {
  for (const char* name : {".reginfo", ".MIPS.abiflags"}) {
    tav_sect* s = tav_find_section_named(output, name);
    if (s == nullptr) continue;
    // Matches the size of both the 32-bit register-info record and the ABI-flags record.
    s->byte_size = 24;
    s->sect_flags |= sf_has_contents | sf_size_fixed;
  }
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return true;
  mips_stub_walk walk{info, output, false};
  tav_link_hash_walk(&table->elf.root, mips_elf_decide_sym_stubs_cb, &walk);
  return !walk.error;
}

namespace {

struct stub_code {
  uint8_t bytes[mips_la25_trampoline_size];
  uint64_t size;
};

// Encodes the stub for a final address. The intro form has two instructions, 8 bytes, and runs on
// into the function; the trampoline adds a jump and a nop for 16. The `addiu` after the jump sits
// in its delay slot, so $25 is complete on arrival.
stub_code la25_code(const tav_file* output, uint64_t target, bool intro, bool micromips) {
  const target_vector* t = output->target;
  // `addiu` sign-extends its immediate, so 0x8000 is added first to make up for a negative low
  // half. For 0x418abc, hi is 0x42 and lo is 0x8abc, or -0x7544, and 0x420000 - 0x7544 gives
  // 0x418abc.
  const uint64_t hi = ((target + 0x8000) >> 16) & 0xffff;
  const uint64_t lo = target & 0xffff;
  stub_code code{};
  uint8_t* p = code.bytes;
  auto word = [&](uint64_t v) {
    t->data_write_32(v, p);
    p += 4;
  };
  auto half = [&](uint64_t v) {
    t->data_write_16(v, p);
    p += 2;
  };
  if (micromips) {
    // A 32-bit microMIPS instruction is stored as two halfwords, the major one first in either
    // byte order, so a single word write would swap them on little-endian targets.
    half(0x41b9);  // lui   $25, %hi(target)
    half(hi);
    if (!intro) {
      half(0xd400 | ((target >> 17) & 0x3ff));  // j     target
      half((target >> 1) & 0xffff);
    }
    half(0x3339);  // addiu $25, $25, %lo(target)
    half(lo);
    if (!intro) word(0);  // nop
  } else {
    word(0x3c190000 | hi);                                       // lui   $25, %hi(target)
    // The jump field holds address bits 2 to 27: a target of 0x400120 encodes as 0x08100048.
    if (!intro) word(0x08000000 | ((target >> 2) & 0x3ffffff));  // j     target
    word(0x27390000 | lo);                                       // addiu $25, $25, %lo(target)
    if (!intro) word(0);                                         // nop
  }
  code.size = static_cast<uint64_t>(p - code.bytes);
  return code;
}

}  // namespace

// Fills in the stubs reserved during sizing and has nothing to do when no table was prepared. It
// needs final output addresses, since they are built into the instructions.
bool mips_elf_write_la25_stubs(link_context* info, tav_file* output) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr || table->la25_stub_table == nullptr) return true;
  return mips_for_each_slot(table->la25_stub_table, [&](void** slot) {
    auto* stub = static_cast<mips_la25_stub_rec*>(*slot);
    tav_sect* sect = stub->stub_section;
    // Trampolines share a section, so the first stub to reach it allocates the buffer and later
    // ones write into the same one.
    if (sect->mem_contents == nullptr) {
      sect->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(output, sect->byte_size));
      if (sect->mem_contents == nullptr) return false;
      sect->sect_flags |= sf_in_memory | sf_has_contents;
    }
    mips_la25_target target = mips_elf_la25_target(stub);
    uint64_t address = target.offset + target.sect->out_offset +
                       (target.sect->out_section != nullptr ? target.sect->out_section->vaddr : 0);
    // Must agree with the choice made when space was reserved: stubs outside the shared trampoline
    // section were sized without a jump.
    const bool intro = sect != table->la25_text_sect;
    stub_code code =
        la25_code(output, address, intro, mips_other_is_micromips(stub->target->elf.elf_other));
    // A stub section that shrank since sizing would be written past its end.
    if (stub->offset > sect->byte_size || sect->byte_size - stub->offset < code.size) {
      _tav_report_error(tav_tr("%pB: la25 stub for `%s' does not fit in `%s'"), output,
                        elf_link_sym_name(&stub->target->elf), sect->sect_name);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    // The padding before an intro stub becomes zero words, which execute as nops.
    if (intro) std::memset(sect->mem_contents, 0, stub->offset);
    std::memcpy(sect->mem_contents + stub->offset, code.bytes, code.size);
    return true;
  });
}
