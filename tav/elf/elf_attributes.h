// Object attributes: tagged integers and strings that say how an object
// was built, kept per file and vendor, read from and written to the
// attribute section, and copied and checked when a link merges inputs.
#pragma once

#include <cstdint>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct link_context;

// `obj_attr::type` bits.
inline constexpr uint32_t attr_type_int = 1;
inline constexpr uint32_t attr_type_str = 2;
inline constexpr uint32_t attr_type_no_default = 4;
inline constexpr uint32_t attr_type_error = 8;

// Tags of the generic vendor.
inline constexpr uint32_t Tag_File = 1;
inline constexpr uint32_t Tag_compatibility = 32;

// An attribute of a tag above those of the array.
struct obj_attr_list_node {
  obj_attr_list_node* next;
  uint32_t tag;
  obj_attr attr;
};

bool attr_is_default(const obj_attr& attr);

// The attribute of a tag below obj_attr_known_tags: the file's, else an
// unset one.
const obj_attr& elf_obj_attr(const tav_file* file, uint32_t vendor, uint32_t tag);
// The same to be changed, made for the file when it has none; none when the
// arena fails.
obj_attr* elf_obj_attr_to_set(tav_file* file, uint32_t vendor, uint32_t tag);

// What a tag's argument is: attr_type_int, attr_type_str or both.
uint32_t _tav_elf_obj_attrs_arg_type(const tav_file* file, uint32_t vendor, uint32_t tag);

// Set an attribute; the type follows the tag and strings are copied into
// the file's arena. A tag above the array's always adds a list node.
void tav_elf_attr_set_int(tav_file* file, uint32_t vendor, uint32_t tag, uint32_t value);
void tav_elf_add_obj_attr_string(tav_file* file, uint32_t vendor, uint32_t tag, const char* text);
void tav_elf_add_obj_attr_int_string(tav_file* file, uint32_t vendor, uint32_t tag, uint32_t value,
                                     const char* text);
// The integer of an attribute; 0 when it has none.
uint32_t tav_elf_attr_int_value(const tav_file* file, uint32_t vendor, uint32_t tag);

// The size of the attribute section the file's attributes need; 0: none.
uint64_t _tav_elf_attr_section_size(const tav_file* file);
// Writes that section into `buffer`, which has exactly `size` bytes.
void tav_elf_set_obj_attr_contents(const tav_file* file, uint8_t* buffer, uint64_t size);

// Reads the attribute section of `hdr`, reporting what is wrong with it;
// the attributes read before a fault stay.
void _tav_elf_parse_attributes(tav_file* file, const elf_section_header* hdr);

// Copies every attribute of the input into the output.
void _tav_elf_copy_obj_attributes(tav_file* input, tav_file* output);
// Whether the input's compatibility tag agrees with the link output's;
// false after an error message.
bool _tav_elf_merge_common_attributes(tav_file* input, link_context* info);
