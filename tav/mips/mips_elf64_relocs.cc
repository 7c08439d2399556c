#include "tav/mips/mips_elf64_relocs.h"

#include "tav/targets.h"

namespace {

// The four type bytes keep their order in both byte orders.
mips_elf64_rel3 read_entry(const tav_file* file, const uint8_t* raw, bool rela) {
  const target_vector* t = file->target;
  return {.r_offset = t->data_read_u64(raw),
          .r_sym = static_cast<uint32_t>(t->data_read_u32(raw + 8)),
          .r_ssym = raw[12],
          .r_type3 = raw[13],
          .r_type2 = raw[14],
          .r_type = raw[15],
          .r_addend = rela ? t->data_read_u64(raw + 16) : 0};
}

void to_internal(const mips_elf64_rel3& e, elf_reloc_rec* out) {
  out[0] = {e.r_offset, uint64_t{e.r_sym} << 32 | e.r_type, e.r_addend};
  out[1] = {e.r_offset, uint64_t{e.r_ssym} << 32 | e.r_type2, 0};
  out[2] = {e.r_offset, e.r_type3, 0};
}

void write_entry(const tav_file* file, const elf_reloc_rec* in, uint8_t* raw, bool rela) {
  if (in[0].r_offset != in[1].r_offset || in[0].r_offset != in[2].r_offset)
    _tav_report_assertion("tav/mips/mips_elf64_relocs", __LINE__);
  if (rela && (in[1].r_addend != 0 || in[2].r_addend != 0))
    _tav_report_assertion("tav/mips/mips_elf64_relocs", __LINE__);
  const target_vector* t = file->target;
  t->data_write_64(in[0].r_offset, raw);
  t->data_write_32(in[0].r_info >> 32, raw + 8);
  raw[12] = static_cast<uint8_t>(in[1].r_info >> 24);
  raw[13] = static_cast<uint8_t>(in[2].r_info);
  raw[14] = static_cast<uint8_t>(in[1].r_info);
  raw[15] = static_cast<uint8_t>(in[0].r_info);
  if (rela) t->data_write_64(in[0].r_addend, raw + 16);
}

}  // namespace

void mips_elf64_rel_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out) {
  to_internal(read_entry(file, raw, false), out);
}

void mips_elf64_rela_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out) {
  to_internal(read_entry(file, raw, true), out);
}

void mips_elf64_internal3_to_rel(tav_file* file, const elf_reloc_rec* in, uint8_t* raw) {
  write_entry(file, in, raw, false);
}

void mips_elf64_internal3_to_rela(tav_file* file, const elf_reloc_rec* in, uint8_t* raw) {
  write_entry(file, in, raw, true);
}
