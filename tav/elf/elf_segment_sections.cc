// Sections from the program headers of a file read without section
// headers (core files): one per segment part, named by type and number.
#include <cinttypes>
#include <cstdio>

#include "tav/elf/elf_align.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_notes.h"
#include "tav/elf/elf_sections.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"

namespace {

// A null result tells tav_elf_load_segment_sections that the type is not one of these and that the
// back end has to build the section.
const char* segment_base_name(uint32_t type) {
  switch (type) {
    case PT_NULL:
      return "null";
    case PT_LOAD:
      return "load";
    case PT_DYNAMIC:
      return "dynamic";
    case PT_INTERP:
      return "interp";
    case PT_NOTE:
      return "note";
    case PT_SHLIB:
      return "shlib";
    case PT_PHDR:
      return "phdr";
    case PT_KIV_EH_FRAME:
      return "eh_frame_hdr";
    case PT_KIV_STACK:
      return "stack";
    case PT_KIV_RELRO:
      return "relro";
    default:
      return nullptr;
  }
}

// base + index + letter, in the file's arena.
char* part_name(tav_file* file, const char* base, uint32_t index, const char* letter) {
  // The first snprintf has no buffer and only measures, so the arena block fits exactly: "load", 2
  // and "a" measure 6 characters and take 7 bytes with the NUL.
  int length = std::snprintf(nullptr, 0, "%s%u%s", base, index, letter);
  auto* name = static_cast<char*>(tav_file_alloc(file, static_cast<uint64_t>(length) + 1));
  if (name != nullptr)
    std::snprintf(name, static_cast<size_t>(length) + 1, "%s%u%s", base, index, letter);
  return name;
}

// Read-only is derived from a missing PF_W, and PF_R plays no part: a segment with PF_R and PF_X
// yields sf_code and sf_read_only.
uint32_t load_flags(const elf_segment_header* phdr) {
  uint32_t flags = 0;
  if ((phdr->p_flags & PF_X) != 0) flags |= sf_code;
  if ((phdr->p_flags & PF_W) == 0) flags |= sf_read_only;
  return flags;
}

tav_sect* make_part(tav_file* file, const char* name, uint32_t flags, uint64_t vaddr,
                    uint64_t paddr, uint64_t size, uint64_t offset, uint32_t power) {
  tav_sect* sect = tav_always_create_section_flagged(file, name, flags);
  if (sect == nullptr) return nullptr;
  sect->vaddr = vaddr;
  sect->load_addr = paddr;
  sect->byte_size = size;
  sect->file_offset = offset;
  sect->sect_align_power = power;
  return sect;
}

}  // namespace

bool tav_elf_load_segment_sections(tav_file* file, elf_segment_header* phdr, uint32_t index) {
  const char* base = segment_base_name(phdr->p_type);
  if (base == nullptr)
    return tav_elf_file_backend(file)->section_from_segment(file, phdr, index, "proc");
  // The section is built before its notes are parsed, so a note segment that fails below has
  // already added its section to the file.
  if (!_tav_elf_build_section_from_segment(file, phdr, index, base)) return false;
  if (phdr->p_type != PT_NOTE || phdr->p_filesz == 0 || phdr->p_filesz == ~uint64_t{0})
    return true;
  // A core file's notes are its process state: unreadable notes fail it.
  bool parsed;
  // The call and its out parameter must both report success; parsed is read only once the call has
  // returned true.
  return _tav_elf_read_notes(file, phdr->p_offset, phdr->p_filesz, phdr->p_align, &parsed) &&
         parsed;
}

bool _tav_elf_build_section_from_segment(tav_file* file, elf_segment_header* phdr, uint32_t index,
                                         const char* base_name) {
  const uint64_t filesz = phdr->p_filesz;
  const uint64_t memsz = phdr->p_memsz;
  // A segment with no bytes in the file or in memory yields no section and still counts as
  // success, whatever its alignment says.
  if (filesz == 0 && memsz == 0) return true;
  const uint32_t power = elf_alignment_power(phdr->p_align);
  if (power > elf_largest_alignment_power) {
    _tav_report_error(tav_tr("%pB: segment %u has an alignment of %#" PRIx64 " that is too large"),
                      file, index, phdr->p_align);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  const bool load = phdr->p_type == PT_LOAD;
  // Index 2 with filesz 0x1200 and memsz 0x3000 becomes "load2a" with 0x1200 stored bytes and
  // "load2b" with the other 0x1e00. When only one part exists, it carries no letter.
  const bool split = filesz != 0 && filesz < memsz;
  if (filesz != 0) {
    char* name = part_name(file, base_name, index, split ? "a" : "");
    if (name == nullptr) return false;
    uint32_t flags = sf_has_contents;
    if (load) flags |= sf_alloc | sf_load | load_flags(phdr);
    if (make_part(file, name, flags, phdr->p_vaddr, phdr->p_paddr, filesz, phdr->p_offset, power) ==
        nullptr)
      return false;
  }
  if (memsz > filesz) {
    char* name = part_name(file, base_name, index, split ? "b" : "");
    if (name == nullptr) return false;
    const uint64_t vaddr = phdr->p_vaddr + filesz;
    // This isolates the lowest set bit, which is the largest power of two that divides the
    // address: 0x401200 gives 0x200.
    const uint64_t lowest_bit = vaddr & (~vaddr + 1);
    // The tail starts in mid-segment and may be less aligned than p_align claims. With p_align
    // 0x1000 and a tail at 0x401200, the power comes from 0x200. Address 0 has no set bit and
    // keeps the segment's power.
    const uint32_t tail_power =
        lowest_bit != 0 && lowest_bit < phdr->p_align ? elf_alignment_power(lowest_bit) : power;
    uint32_t flags = 0;
    uint64_t size = memsz - filesz;
    if (load) {
      flags |= sf_alloc | load_flags(phdr);
      // In a core file the tail of a load segment keeps its address and flags but claims no bytes.
      if (file->kind == tav_kind_core) size = 0;
    }
    if (make_part(file, name, flags, vaddr, phdr->p_paddr + filesz, size, phdr->p_offset + filesz,
                  tail_power) == nullptr)
      return false;
  }
  return true;
}
