// Symbols that a copy relocation moves into the output, and the names of
// relocation sections.
#include <algorithm>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"

// Reserves space at the end of a copy section, points the symbol's entry there, and also builds
// relocation section names. The alignment comes from the symbol's old value and section, so both
// are read before the entry is changed. If the space would overflow 64 bits, the entry has already
// been moved, the section size is set to its maximum and the call fails.
bool elf_link_place_copy_reloc_symbol(link_context* info, elf_link_sym* entry,
                                      tav_sect* copy_section) {
  // The copy keeps the alignment the symbol's value shows in its section.
  uint32_t power = std::min(entry->root.def_section->sect_align_power, 63u);
  // The power drops until the value is a multiple of it: 0x1008 in a section of power 5 ends at 3,
  // while value 0 keeps 5.
  uint64_t value = entry->root.def_value;
  while (power > 0 && (value & ((uint64_t{1} << power) - 1)) != 0) --power;
  if (power > copy_section->sect_align_power) copy_section->sect_align_power = power;

  uint64_t align = uint64_t{1} << power;
  uint64_t size = copy_section->byte_size;
  // Rounds up to the alignment: size 20 with align 8 gives 24. All ones marks a sum that wrapped
  // and is refused below.
  uint64_t position = size + (align - 1) < size ? ~uint64_t{0} : (size + align - 1) & ~(align - 1);
  bool fits = position != ~uint64_t{0} && entry->sym_size <= ~uint64_t{0} - position;
  entry->root.def_section = copy_section;
  entry->root.def_value = position;
  if (!fits) {
    copy_section->byte_size = ~uint64_t{0};
    _tav_report_error(tav_tr("%pA: no room for the copy of `%s' (%I64u bytes)"), copy_section,
                      elf_link_sym_name(entry), entry->sym_size);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  copy_section->byte_size = position + entry->sym_size;

  if (entry->shared_protected_rw) {
    const elf_backend_hooks* backend = copy_section->holder_file != nullptr
                                           ? tav_elf_file_backend(copy_section->holder_file)
                                           : nullptr;
    bool extern_protected =
        backend != nullptr && (backend->backend_flag_bits & elf_flag_extern_protected_data) != 0;
    // A positive mode accepts the copy, zero reports it, and a negative one leaves the choice to
    // the back end's flag. The report does not make the call fail.
    if (!(info->protected_data_mode > 0 || (info->protected_data_mode < 0 && extern_protected)))
      info->notify_ops->report_error(
          tav_tr("%P: copy reloc against protected `%pT' is dangerous\n"),
          elf_link_sym_name(entry));
  }
  return true;
}

char* elf_link_rel_section_name(tav_file* file, const char* name, bool rela) {
  if (name == nullptr) return nullptr;
  const char* prefix = rela ? ".rela" : ".rel";
  size_t prefix_length = std::strlen(prefix);
  size_t name_length = std::strlen(name);
  auto* text = static_cast<char*>(tav_file_alloc(file, prefix_length + name_length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, prefix, prefix_length);
  // The extra byte copies the terminator along with the name, so .rela and .text fill 5 + 5 + 1 =
  // 11 bytes.
  std::memcpy(text + prefix_length, name, name_length + 1);
  return text;
}
