#include "tav/mips/mips_vxworks.h"

#include <cstring>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_swap.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/link_context.h"
#include "tav/mips/mips_output_write.h"
#include "tav/section.h"
#include "tav/targets.h"

namespace {

constexpr uint32_t R_MIPS_32 = 2;
constexpr uint32_t R_MIPS_HI16 = 5;
constexpr uint32_t R_MIPS_LO16 = 6;
constexpr uint32_t R_MIPS_JUMP_SLOT = 127;

constexpr uint32_t hi16(uint64_t address) {
  return static_cast<uint32_t>(((address + 0x8000) >> 16) & 0xffff);
}
constexpr uint32_t lo16(uint64_t address) { return static_cast<uint32_t>(address & 0xffff); }

constexpr elf_reloc_rec rela(uint64_t offset, uint64_t sym, uint32_t type, uint64_t addend) {
  return {offset, tav_elf32_r_info(sym, type), addend};
}

constexpr std::array<uint32_t, 6> exec_plt_header = {0x3c190000, 0x27390000, 0x8f390008,
                                                     0x00000000, 0x03200008, 0x00000000};
constexpr std::array<uint32_t, 6> shared_plt_header = {0x8f990008, 0x00000000, 0x03200008,
                                                       0x00000000, 0x00000000, 0x00000000};
constexpr std::array<uint32_t, 8> exec_plt_entry = {0x10000000, 0x24180000, 0x3c190000,
                                                    0x27390000, 0x8f390000, 0x00000000,
                                                    0x03200008, 0x00000000};

}  // namespace

bool vxworks_elf_is_gott_name(const tav_file* file, const char* name) {
  const char prefix = static_cast<char>(file->target->symbol_prefix_char);
  if (prefix != '\0') {
    if (*name != prefix) return false;
    ++name;
  }
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

bool vxworks_elf_mark_gott_input_symbol(link_context* info, tav_file* file, elf_symbol_rec* sym,
                                        const char** name, uint32_t* flags, tav_sect**,
                                        uint64_t*) {
  if ((link_is_pic(*info) || (file->file_flags & ff_dynamic) != 0) &&
      vxworks_elf_is_gott_name(file, *name)) {
    sym->st_info = elf_st_info(STB_WEAK, elf_st_type(sym->st_info));
    *flags |= symf_weak;
  }
  return true;
}

int vxworks_elf_mark_gott_output_symbol(link_context* info, const char* name, elf_symbol_rec* sym,
                                        tav_sect*, elf_link_sym* entry) {
  if (entry != nullptr && entry->root.sym_kind == link_sym_kind::undefined_weak) {
    const tav_file* by = entry->root.ref_file != nullptr ? entry->root.ref_file
                                                          : info->output_file;
    if (by != nullptr && vxworks_elf_is_gott_name(by, name))
      sym->st_info = elf_st_info(STB_GLOBAL, elf_st_type(sym->st_info));
  }
  return 1;
}

bool vxworks_elf_finish_dynamic_tag(tav_file* output, elf_dyn_rec* dyn) {
  const char* name;
  switch (dyn->d_tag) {
    case DT_VX_TLS_DATA_START:
    case DT_VX_TLS_DATA_SIZE:
    case DT_VX_TLS_DATA_ALIGN:
      name = ".tls_data";
      break;
    case DT_VX_TLS_VARS_START:
    case DT_VX_TLS_VARS_SIZE:
      name = ".tls_vars";
      break;
    default:
      return false;
  }
  // The tags are only added for sections the output has.
  const tav_sect* sect = tav_find_section_named(output, name);
  if (sect == nullptr) return true;
  switch (dyn->d_tag) {
    case DT_VX_TLS_DATA_START:
    case DT_VX_TLS_VARS_START:
      dyn->d_val = sect->vaddr;
      break;
    case DT_VX_TLS_DATA_SIZE:
    case DT_VX_TLS_VARS_SIZE:
      dyn->d_val = sect->byte_size;
      break;
    default:
      dyn->d_val = uint64_t{1} << sect->sect_align_power;
      break;
  }
  return true;
}

void vxworks_elf_link_unloaded_relocs(tav_file* output) {
  tav_sect* unloaded = tav_find_section_named(output, ".rel.plt.unloaded");
  if (unloaded == nullptr) unloaded = tav_find_section_named(output, ".rela.plt.unloaded");
  elf_section_data* esd = unloaded != nullptr ? elf_section_data_of(unloaded) : nullptr;
  if (esd == nullptr) return;
  esd->own_header.sh_link = elf_tdata(output)->symtab_index;
  const tav_sect* plt = tav_find_section_named(output, ".plt");
  const elf_section_data* plt_data = plt != nullptr ? elf_section_data_of(plt) : nullptr;
  if (plt_data != nullptr)
    esd->own_header.sh_info = static_cast<uint32_t>(plt_data->section_number);
}

void mips_elf32_vxworks_final_write(tav_file* output, bool made_by_link) {
  _tav_mips_elf_fix_output_headers(output, made_by_link);
  vxworks_elf_link_unloaded_relocs(output);
}

std::array<uint32_t, 6> vxworks_plt_header_words(bool shared, uint64_t got) {
  if (shared) return shared_plt_header;
  std::array<uint32_t, 6> words = exec_plt_header;
  words[0] |= hi16(got);
  words[1] |= lo16(got);
  return words;
}

vxworks_plt_entry vxworks_make_plt_entry(const vxworks_plt_place& p) {
  vxworks_plt_entry e{};
  const uint64_t plt_address = p.plt_address + p.offset;
  const uint64_t got_address = p.gotplt_address + 4 * p.gotplt_index;
  e.words = exec_plt_entry;
  // A branch back to the start of .plt, and the slot's index for it.
  e.words[0] |= ~static_cast<uint32_t>(p.offset / 4) & 0xffff;
  e.words[1] |= static_cast<uint32_t>(p.gotplt_index) & 0xffff;
  e.jump_slot = rela(got_address, p.dyn_index, R_MIPS_JUMP_SLOT, 0);
  if (p.shared) {
    e.word_count = 2;
    return e;
  }
  e.word_count = 8;
  e.words[2] |= hi16(got_address);
  e.words[3] |= lo16(got_address);
  e.unloaded = {rela(got_address, p.plt_sym_index, R_MIPS_32, p.offset),
                rela(plt_address + 8, p.got_sym_index, R_MIPS_HI16, p.got_offset),
                rela(plt_address + 12, p.got_sym_index, R_MIPS_LO16, p.got_offset)};
  return e;
}

std::array<elf_reloc_rec, 2> vxworks_unloaded_header_relocs_of(uint64_t plt_address,
                                                                uint64_t got_sym_index) {
  return {rela(plt_address, got_sym_index, R_MIPS_HI16, 0),
          rela(plt_address + 4, got_sym_index, R_MIPS_LO16, 0)};
}

void vxworks_reindex_unloaded_relocs(tav_file* output, uint8_t* bytes, uint64_t size,
                                     uint64_t plt_sym_index, uint64_t got_sym_index) {
  constexpr uint64_t entry = 12;
  const uint64_t group = entry * vxworks_unloaded_relocs_per_entry;
  const uint64_t first = entry * vxworks_unloaded_header_relocs;
  const struct {
    uint64_t sym;
    uint32_t type;
  } order[] = {
      {plt_sym_index, R_MIPS_32}, {got_sym_index, R_MIPS_HI16}, {got_sym_index, R_MIPS_LO16}};
  for (uint64_t at = first; at <= size && size - at >= group; at += group) {
    for (uint64_t i = 0; i < vxworks_unloaded_relocs_per_entry; ++i) {
      elf_reloc_rec r;
      tav_elf32_decode_rela(output, bytes + at + i * entry, &r);
      r.r_info = tav_elf32_r_info(order[i].sym, order[i].type);
      tav_elf32_encode_rela(output, &r, bytes + at + i * entry);
    }
  }
}
