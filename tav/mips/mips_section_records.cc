/*
 * Translates MIPS register-info, options and ABI-flags records between raw section bytes and host
 * structs. Multi-byte fields go through the file's target vector, which supplies the header byte
 * order, while one-byte fields are copied directly. Each `_in` function has an `_out` counterpart
 * using the same offsets, so a layout change must be made in both. The converters take bare
 * pointers and check no length; the two reading functions at the end check the section's span
 * first and then call them.
 */
#include "tav/mips/mips_section_records.h"

#include "tav/base/targets.h"

namespace {

uint32_t get32(const tav_file* f, const uint8_t* p) {
  return static_cast<uint32_t>(f->target->hdr_read_u32(p));
}
void put32(const tav_file* f, uint32_t v, uint8_t* p) { f->target->hdr_write_32(v, p); }

}  // namespace

// `raw` must hold 24 bytes: `ri_gprmask` at 0, the four `ri_cprmask` words at 4, 8, 12 and 16, and
// the 32-bit GP value at 20.
void _tav_mips_elf32_reginfo_in(const tav_file* file, const uint8_t* raw, mips_elf32_reginfo* out) {
  out->ri_gprmask = get32(file, raw);
  for (int i = 0; i < 4; ++i) out->ri_cprmask[i] = get32(file, raw + 4 + 4 * i);
  out->ri_gp_value = get32(file, raw + 20);
}

void _tav_mips_elf32_reginfo_out(const tav_file* file, const mips_elf32_reginfo* in, uint8_t* raw) {
  put32(file, in->ri_gprmask, raw);
  for (int i = 0; i < 4; ++i) put32(file, in->ri_cprmask[i], raw + 4 + 4 * i);
  put32(file, in->ri_gp_value, raw + 20);
}

// `raw` must hold 32 bytes. The pad word moves the `ri_cprmask` words to 8 through 20 and puts the
// GP value, eight bytes wide here, at 24.
void _tav_mips_elf64_reginfo_in(const tav_file* file, const uint8_t* raw, mips_elf64_reginfo* out) {
  out->ri_gprmask = get32(file, raw);
  out->ri_pad = get32(file, raw + 4);
  for (int i = 0; i < 4; ++i) out->ri_cprmask[i] = get32(file, raw + 8 + 4 * i);
  out->ri_gp_value = file->target->hdr_read_u64(raw + 24);
}

void _tav_mips_elf64_reginfo_out(const tav_file* file, const mips_elf64_reginfo* in, uint8_t* raw) {
  put32(file, in->ri_gprmask, raw);
  // The pad is carried through rather than zeroed, so a record read and written back keeps its
  // bytes.
  put32(file, in->ri_pad, raw + 4);
  for (int i = 0; i < 4; ++i) put32(file, in->ri_cprmask[i], raw + 8 + 4 * i);
  file->target->hdr_write_64(in->ri_gp_value, raw + 24);
}

void _tav_mips_elf_options_header_in(const tav_file* file, const uint8_t* raw,
                                     mips_elf_options_header* out) {
  out->kind = raw[0];
  out->size = raw[1];
  out->section = static_cast<uint16_t>(file->target->hdr_read_u16(raw + 2));
  out->info = get32(file, raw + 4);
}

void _tav_mips_elf_options_header_out(const tav_file* file, const mips_elf_options_header* in,
                                      uint8_t* raw) {
  raw[0] = in->kind;
  raw[1] = in->size;
  file->target->hdr_write_16(in->section, raw + 2);
  put32(file, in->info, raw + 4);
}

void _tav_mips_elf_abiflags_in(const tav_file* file, const uint8_t* raw, mips_abiflags* out) {
  out->version = static_cast<uint16_t>(file->target->hdr_read_u16(raw));
  out->isa_level = raw[2];
  out->isa_rev = raw[3];
  out->gpr_size = raw[4];
  out->cpr1_size = raw[5];
  out->cpr2_size = raw[6];
  out->fp_abi = raw[7];
  out->isa_ext = get32(file, raw + 8);
  out->ases = get32(file, raw + 12);
  out->flags1 = get32(file, raw + 16);
  out->flags2 = get32(file, raw + 20);
}

void _tav_mips_elf_abiflags_out(const tav_file* file, const mips_abiflags* in, uint8_t* raw) {
  file->target->hdr_write_16(in->version, raw);
  raw[2] = in->isa_level;
  raw[3] = in->isa_rev;
  raw[4] = in->gpr_size;
  raw[5] = in->cpr1_size;
  raw[6] = in->cpr2_size;
  raw[7] = in->fp_abi;
  put32(file, in->isa_ext, raw + 8);
  put32(file, in->ases, raw + 12);
  put32(file, in->flags1, raw + 16);
  put32(file, in->flags2, raw + 20);
}

std::optional<mips_abiflags> mips_elf_read_abiflags(tav_file* file,
                                                    std::span<const uint8_t> contents) {
  // Only a lower bound: a longer section is accepted and just its first 24 bytes are read.
  if (contents.size() < mips_abiflags_size) {
    _tav_report_error(tav_tr("%pB: .MIPS.abiflags section too small"), file);
    tav_set_error(tav_err_bad_input_value);
    return std::nullopt;
  }
  // Needs no initializer, because the conversion assigns every field.
  mips_abiflags flags;
  _tav_mips_elf_abiflags_in(file, contents.data(), &flags);
  return flags;
}

std::optional<mips_elf_options_header> mips_elf_options_record_at(tav_file* file,
                                                                  std::span<const uint8_t> contents,
                                                                  uint64_t offset, bool* bad) {
  *bad = false;
  // Reaching or passing the end is the normal end of a walk, so no error is set. This test also
  // keeps the subtractions below from wrapping.
  if (offset >= contents.size()) return std::nullopt;
  mips_elf_options_header hdr{};
  bool fits = contents.size() - offset >= mips_elf_options_header_size;
  if (fits) {
    _tav_mips_elf_options_header_in(file, contents.data() + offset, &hdr);
    // A size below the header would also never move the walk on.
    fits = hdr.size >= mips_elf_options_header_size && hdr.size <= contents.size() - offset;
  }
  if (!fits) {
    _tav_report_error(tav_tr("%pB: corrupt .MIPS.options section: record at %#I64x"), file,
                      offset);
    tav_set_error(tav_err_bad_input_value);
    *bad = true;
    return std::nullopt;
  }
  // Adding `hdr.size` to `offset` gives the next record. In a 48-byte section, a 40-byte record at
  // 0 leads to offset 40, where a size of 8 fits and a size of 16 is reported as corrupt.
  return hdr;
}
