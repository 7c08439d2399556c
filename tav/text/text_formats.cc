/*
 * Gives the text formats their common steps for making sections, undoing a probe, choosing a
 * machine, reading contents and listing symbols. Section names and decoded contents are allocated
 * from the file's arena, which a failed probe rolls back. The section's format data pointer
 * doubles as the cache of decoded bytes, so a null pointer there means not decoded yet.
 */
#include "tav/text/text_formats.h"

#include <cstdio>
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"

tav_sect* _tav_new_numbered_section(tav_file* file, uint64_t address, uint64_t size,
                                    uint64_t position) {
  // ".sec", ten digits and the NUL take 15 bytes, so any 32-bit number fits. The name is then
  // copied because this buffer ends with the call.
  char name[16];
  int length = std::snprintf(name, sizeof name, ".sec%u", file->section_total + 1);
  auto* kept = static_cast<char*>(tav_file_alloc(file, static_cast<uint64_t>(length) + 1));
  if (kept == nullptr) return nullptr;
  std::snprintf(kept, static_cast<size_t>(length) + 1, "%s", name);
  tav_sect* sect =
      tav_always_create_section_flagged(file, kept, sf_alloc | sf_load | sf_has_contents);
  if (sect == nullptr) return nullptr;
  sect->vaddr = sect->load_addr = address;
  sect->byte_size = size;
  sect->file_offset = position;
  return sect;
}

const target_vector* text_probe::fail() {
  // The sections' symbols came from the arena that is rolled back.
  tav_forget_all_sections(file_);
  // Null if the probe failed before install(), when there is no block to release to.
  if (first_block_ != nullptr) tav_file_release_to(file_, first_block_);
  file_->format_state = saved_state_;
  file_->file_flags = saved_flags_;
  return nullptr;
}

bool _tav_text_select_machine(tav_file* file, uint32_t arch, uint32_t machine) {
  if (arch == tav_arch_unknown) {
    tav_file_set_arch_record(file, &arch_unknown_record);
    return true;
  }
  return tav_assign_arch_and_machine(file, arch, machine);
}

bool _tav_read_decoded_section(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                               uint64_t count, section_decoder decode) {
  if (count == 0) return true;
  // Testing the offset first keeps the subtraction from wrapping: with size 16 and offset 12, a
  // count of 5 exceeds the remaining 4 and is refused.
  if (offset > sect->byte_size || count > sect->byte_size - offset ||
      !(file->access & tav_access_read)) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  auto* contents = static_cast<uint8_t*>(sect->sect_format_data);
  if (contents == nullptr) {
    contents = static_cast<uint8_t*>(tav_file_alloc(file, sect->byte_size));
    if (contents == nullptr || !decode(file, sect, contents)) return false;
    // Stored only after decoding succeeds, so a failed attempt never leaves partial contents for
    // later reads.
    sect->sect_format_data = contents;
  }
  std::memcpy(buffer, contents + offset, count);
  return true;
}

uint64_t _tav_text_headers_size(tav_file*, link_context*) { return 0; }

void _tav_text_print_symbol_line(tav_file* file, std::FILE* stream, const tav_sym* sym) {
  tav_print_symbol_value_flags(file, stream, sym);
  const char* section = sym->home_section != nullptr ? sym->home_section->sect_name : "";
  std::fprintf(stream, " %-5s %s", section != nullptr ? section : "",
               sym->sym_name != nullptr ? sym->sym_name : "");
}
