// The version records between file bytes and their internal forms, in the
// header byte order of the file's target.
#include "tav/elf/elf_versions.h"
#include "tav/base/targets.h"

namespace {

uint16_t get16(const tav_file* file, const uint8_t* raw, uint32_t at) {
  return static_cast<uint16_t>(file->target->hdr_read_u16(raw + at));
}
uint32_t get32(const tav_file* file, const uint8_t* raw, uint32_t at) {
  return static_cast<uint32_t>(file->target->hdr_read_u32(raw + at));
}
void put16(const tav_file* file, uint8_t* raw, uint32_t at, uint16_t v) {
  file->target->hdr_write_16(v, raw + at);
}
void put32(const tav_file* file, uint8_t* raw, uint32_t at, uint32_t v) {
  file->target->hdr_write_32(v, raw + at);
}

}  // namespace

void _tav_elf_decode_verdef(tav_file* file, const uint8_t* raw, elf_verdef_rec* out) {
  out->vd_version = get16(file, raw, 0);
  out->vd_flags = get16(file, raw, 2);
  out->vd_ndx = get16(file, raw, 4);
  out->vd_cnt = get16(file, raw, 6);
  out->vd_hash = get32(file, raw, 8);
  out->vd_aux = get32(file, raw, 12);
  out->vd_next = get32(file, raw, 16);
}

void _tav_elf_encode_verdef(tav_file* file, const elf_verdef_rec* rec, uint8_t* raw) {
  put16(file, raw, 0, rec->vd_version);
  put16(file, raw, 2, rec->vd_flags);
  put16(file, raw, 4, rec->vd_ndx);
  put16(file, raw, 6, rec->vd_cnt);
  put32(file, raw, 8, rec->vd_hash);
  put32(file, raw, 12, rec->vd_aux);
  put32(file, raw, 16, rec->vd_next);
}

void _tav_elf_decode_verdaux(tav_file* file, const uint8_t* raw, elf_verdaux_rec* out) {
  out->vda_name = get32(file, raw, 0);
  out->vda_next = get32(file, raw, 4);
}

void _tav_elf_encode_verdaux(tav_file* file, const elf_verdaux_rec* rec, uint8_t* raw) {
  put32(file, raw, 0, rec->vda_name);
  put32(file, raw, 4, rec->vda_next);
}

void _tav_elf_decode_verneed(tav_file* file, const uint8_t* raw, elf_verref_rec* out) {
  out->vn_version = get16(file, raw, 0);
  out->vn_cnt = get16(file, raw, 2);
  out->vn_file = get32(file, raw, 4);
  out->vn_aux = get32(file, raw, 8);
  out->vn_next = get32(file, raw, 12);
}

void _tav_elf_encode_verneed(tav_file* file, const elf_verref_rec* rec, uint8_t* raw) {
  put16(file, raw, 0, rec->vn_version);
  put16(file, raw, 2, rec->vn_cnt);
  put32(file, raw, 4, rec->vn_file);
  put32(file, raw, 8, rec->vn_aux);
  put32(file, raw, 12, rec->vn_next);
}

void _tav_elf_decode_vernaux(tav_file* file, const uint8_t* raw, elf_vernaux_rec* out) {
  out->vna_hash = get32(file, raw, 0);
  out->vna_flags = get16(file, raw, 4);
  out->vna_other = get16(file, raw, 6);
  out->vna_name = get32(file, raw, 8);
  out->vna_next = get32(file, raw, 12);
}

void _tav_elf_encode_vernaux(tav_file* file, const elf_vernaux_rec* rec, uint8_t* raw) {
  put32(file, raw, 0, rec->vna_hash);
  put16(file, raw, 4, rec->vna_flags);
  put16(file, raw, 6, rec->vna_other);
  put32(file, raw, 8, rec->vna_name);
  put32(file, raw, 12, rec->vna_next);
}

void _tav_elf_decode_versym(tav_file* file, const uint8_t* raw, uint16_t* out) {
  *out = get16(file, raw, 0);
}

void _tav_elf_encode_versym(tav_file* file, const uint16_t* index, uint8_t* raw) {
  put16(file, raw, 0, *index);
}
