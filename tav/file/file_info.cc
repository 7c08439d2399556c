// Small per-file queries and setters that every format shares.
#include <cinttypes>
#include <cstdlib>

#include "tav/base/targets.h"
#include "tav/base/tav.h"

bool tav_set_entry_address(tav_file* file, uint64_t address) {
  file->entry_address = address;
  return true;
}

// The buffer must hold 17 bytes, sixteen digits and the terminating zero. For 32-bit addresses the
// upper half is masked off, so a sign-extended 0xffffffff80000000 prints as "80000000".
void tav_format_address(const tav_file* file, char* buffer, uint64_t value) {
  if (tav_address_is_32bit(file))
    std::snprintf(buffer, 17, "%08" PRIx64, value & 0xffffffffu);
  else
    std::snprintf(buffer, 17, "%016" PRIx64, value);
}

void tav_print_address(const tav_file* file, FILE* stream, uint64_t value) {
  char text[17];
  tav_format_address(file, text, value);
  std::fputs(text, stream);
}

uint64_t tav_parse_address(const char* text, const char** end, int base) {
  char* stop = nullptr;
  uint64_t value = std::strtoull(text, &stop, base);
  // Points at the first character not taken, or at the start of the text when it holds no number.
  // A value too large for 64 bits comes back as the largest one.
  if (end != nullptr) *end = stop;
  return value;
}

// Minus one marks failure, since 0 can be a valid size.
int64_t tav_reloc_table_space(tav_file* file, tav_sect* sect) {
  if (file->kind != tav_kind_object) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  return file->target->reloc_table_space(file, sect);
}

int64_t tav_read_reloc_table(tav_file* file, tav_sect* sect, tav_reloc_entry** array,
                             tav_sym** symbols) {
  if (file->kind != tav_kind_object) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  return file->target->read_reloc_table(file, sect, array, symbols);
}

bool tav_assign_file_flags(tav_file* file, uint32_t flags) {
  if (file->kind != tav_kind_object) {
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  if (file->access == tav_access_read) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // Stored before the check against the target's mask, so the flags stay set even when false is
  // returned.
  file->file_flags = flags;
  if ((flags & ~file->target->file_flag_mask) != 0) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  return true;
}
