// The converters and sizes of one class, for the code that is written once
// for both classes.
#pragma once

#include "tav/elf/elf_class.h"
#include "tav/elf/elf_swap.h"

// Both traits structs must keep the same member names, since a template over one has to compile
// with the other.
struct elf32_traits {
  static constexpr uint8_t elf_class = ELFCLASS32;
  static constexpr uint32_t bits = 32;
  // The reference binds at compile time, but the record is defined in another source file, so its
  // fields are read at run time. Array bounds and template arguments can use `bits` and
  // `elf_class` instead.
  static constexpr const elf_class_sizes& sizes = elf32_class_sizes;
  // `auto` takes the function pointer's type from the name, which works only while that name is
  // not overloaded.
  static constexpr auto decode_file_header = tav_elf32_decode_file_header;
  static constexpr auto encode_file_header = tav_elf32_encode_file_header;
  static constexpr auto decode_section_header = tav_elf32_decode_section_header;
  static constexpr auto encode_section_header = tav_elf32_encode_section_header;
  static constexpr auto decode_segment_header = tav_elf32_decode_segment_header;
  static constexpr auto encode_segment_header = tav_elf32_encode_segment_header;
};

struct elf64_traits {
  static constexpr uint8_t elf_class = ELFCLASS64;
  static constexpr uint32_t bits = 64;
  static constexpr const elf_class_sizes& sizes = elf64_class_sizes;
  static constexpr auto decode_file_header = tav_elf64_decode_file_header;
  static constexpr auto encode_file_header = tav_elf64_encode_file_header;
  static constexpr auto decode_section_header = tav_elf64_decode_section_header;
  static constexpr auto encode_section_header = tav_elf64_encode_section_header;
  static constexpr auto decode_segment_header = tav_elf64_decode_segment_header;
  static constexpr auto encode_segment_header = tav_elf64_encode_segment_header;
};
