/*
 * Keeps an ELF file's object attributes in sorted lists by vendor and encodes them as a section.
 * Tags below obj_attr_known_tags have one node each in known_attrs; higher tags go to
 * obj_attr_lists, where a tag may repeat. The value setters use attr_to_set, which takes the
 * value's type from the vendor's rules, and that type decides what is encoded. For output the size
 * is computed first and a buffer of exactly that size is filled afterwards, so attributes must not
 * change in between.
 */
#include "tav/elf/elf_attributes.h"

#include <cstring>

#include "tav/elf/elf_attributes_encoding.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"

namespace {

// Tags 0 and 1 of the array are never attributes.
constexpr uint32_t first_attr_tag = 2;

// The copy is in the file's memory, so the caller's text need not outlive the call. A null result
// is later encoded as an empty string.
const char* copy_text(tav_file* file, const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tav_file_alloc(file, size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Returned for a tag that has no node, so that reading never has to create one.
constexpr obj_attr unset_attr{};

// A new node at `link`, before the node there.
obj_attr* new_attr_node(tav_file* file, obj_attr_list_node** link, uint32_t tag) {
  auto* node =
      static_cast<obj_attr_list_node*>(tav_file_alloc_zeroed(file, sizeof(obj_attr_list_node)));
  if (node == nullptr) return nullptr;
  node->tag = tag;
  node->next = *link;
  *link = node;
  return &node->attr;
}

// A new list node after the last one whose tag is not greater, so that
// repeated tags keep their order.
obj_attr* new_list_attr(tav_file* file, uint32_t vendor, uint32_t tag) {
  obj_attr_list_node** link = &elf_tdata(file)->obj_attr_lists[vendor];
  while (*link != nullptr && (*link)->tag <= tag) link = &(*link)->next;
  return new_attr_node(file, link, tag);
}

// A known tag already present is reused and its value replaced, while a higher tag gets another
// node on each call.
obj_attr* attr_to_set(tav_file* file, uint32_t vendor, uint32_t tag) {
  const uint32_t type = _tav_elf_obj_attrs_arg_type(file, vendor, tag);
  obj_attr* attr = tag < obj_attr_known_tags ? elf_obj_attr_to_set(file, vendor, tag)
                                             : new_list_attr(file, vendor, tag);
  if (attr != nullptr) attr->type = type;
  return attr;
}

// Must count exactly the bytes write_obj_attr produces. Tag 4 with the integer 200 takes 1 + 2
// bytes, as LEB128 holds 7 bits a byte; a string "ab" takes 3 with its NUL.
uint64_t attr_encoded_size(uint32_t tag, const obj_attr& attr) {
  if (attr_is_default(attr)) return 0;
  uint64_t size = uleb128_size(tag);
  if ((attr.type & attr_type_int) != 0) size += uleb128_size(attr.i);
  if ((attr.type & attr_type_str) != 0) size += std::strlen(attr.s != nullptr ? attr.s : "") + 1;
  return size;
}

uint8_t* write_obj_attr(uint8_t* at, uint32_t tag, const obj_attr& attr) {
  if (attr_is_default(attr)) return at;
  at = write_uleb128(at, tag);
  if ((attr.type & attr_type_int) != 0) at = write_uleb128(at, attr.i);
  if ((attr.type & attr_type_str) != 0) {
    const char* text = attr.s != nullptr ? attr.s : "";
    const size_t size = std::strlen(text) + 1;
    std::memcpy(at, text, size);
    at += size;
  }
  return at;
}

// The tag written at a position of the array, in the back end's order.
uint32_t tag_at(const elf_backend_hooks* backend, uint32_t position) {
  return backend->attr_order != nullptr
             ? static_cast<uint32_t>(backend->attr_order(static_cast<int>(position)))
             : position;
}

const char* vendor_name(const tav_file* file, uint32_t vendor) {
  return vendor == obj_attr_vendor_kiv ? "kiv" : tav_elf_file_backend(file)->attr_vendor;
}

// For "kiv" with a single two-byte attribute the result is 3 + 2 + 10 = 15. The vendor's length
// word is part of that count.
uint64_t vendor_attr_subsection_size(const tav_file* file, uint32_t vendor) {
  const char* name = vendor_name(file, vendor);
  if (name == nullptr) return 0;
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const elf_file_data* data = elf_tdata(file);
  uint64_t size = 0;
  // Counted in the order written, so the two always agree.
  for (uint32_t position = first_attr_tag; position < obj_attr_known_tags; ++position) {
    const uint32_t tag = tag_at(backend, position);
    // A tag from the back end's order that lies outside the known range is passed over, here and
    // in the writer alike.
    if (tag < obj_attr_known_tags) size += attr_encoded_size(tag, elf_obj_attr(file, vendor, tag));
  }
  for (const obj_attr_list_node* node = data->obj_attr_lists[vendor]; node != nullptr;
       node = node->next)
    size += attr_encoded_size(node->tag, node->attr);
  // Only the kiv subsection vanishes when it has no attributes. The processor vendor's is still
  // written, with its header alone, whenever the back end names a vendor.
  if (vendor == obj_attr_vendor_kiv && size == 0) return 0;
  // Length word, the name and its NUL, the file tag, the file's length word.
  return std::strlen(name) + size + 10;
}

}  // namespace

// The list ascends by tag, so the walk can stop at the first greater one.
const obj_attr& elf_obj_attr(const tav_file* file, uint32_t vendor, uint32_t tag) {
  for (const obj_attr_list_node* node = elf_tdata(file)->known_attrs[vendor];
       node != nullptr && node->tag <= tag; node = node->next)
    if (node->tag == tag) return node->attr;
  return unset_attr;
}

// Finds the tag's node or inserts one before the first greater tag, which keeps the order the
// reader depends on. A new node has no type yet; null means memory ran out.
obj_attr* elf_obj_attr_to_set(tav_file* file, uint32_t vendor, uint32_t tag) {
  obj_attr_list_node** link = &elf_tdata(file)->known_attrs[vendor];
  while (*link != nullptr && (*link)->tag < tag) link = &(*link)->next;
  if (*link != nullptr && (*link)->tag == tag) return &(*link)->attr;
  return new_attr_node(file, link, tag);
}

// Default attributes are not encoded. An error flag makes any value count as default, while the
// no-default flag has even a zero or empty value written.
bool attr_is_default(const obj_attr& attr) {
  if ((attr.type & attr_type_error) != 0) return true;
  if ((attr.type & attr_type_int) != 0 && attr.i != 0) return false;
  if ((attr.type & attr_type_str) != 0 && attr.s != nullptr && attr.s[0] != '\0') return false;
  return (attr.type & attr_type_no_default) == 0;
}

uint32_t _tav_elf_obj_attrs_arg_type(const tav_file* file, uint32_t vendor, uint32_t tag) {
  if (vendor == obj_attr_vendor_kiv) {
    // Tested before the odd and even rule, because this tag carries both an integer and a string.
    if (tag == Tag_compatibility) return attr_type_int | attr_type_str;
    return (tag & 1) != 0 ? attr_type_str : attr_type_int;
  }
  if (vendor == obj_attr_vendor_proc) {
    const elf_backend_hooks* backend = tav_elf_file_backend(file);
    return backend->attr_arg_type != nullptr
               ? static_cast<uint32_t>(backend->attr_arg_type(static_cast<int>(tag)))
               : 0;
  }
  _tav_fatal_internal_error("tav/elf-attrs", 426, "_tav_elf_obj_attrs_arg_type");
}

void tav_elf_attr_set_int(tav_file* file, uint32_t vendor, uint32_t tag, uint32_t value) {
  if (obj_attr* attr = attr_to_set(file, vendor, tag)) attr->i = value;
}

void tav_elf_add_obj_attr_string(tav_file* file, uint32_t vendor, uint32_t tag,
                                 const char* text) {
  if (obj_attr* attr = attr_to_set(file, vendor, tag)) attr->s = copy_text(file, text);
}

void tav_elf_add_obj_attr_int_string(tav_file* file, uint32_t vendor, uint32_t tag, uint32_t value,
                                     const char* text) {
  if (obj_attr* attr = attr_to_set(file, vendor, tag)) {
    attr->i = value;
    attr->s = copy_text(file, text);
  }
}

// For a higher tag that was set more than once, the first value set is returned; an absent tag
// gives 0.
uint32_t tav_elf_attr_int_value(const tav_file* file, uint32_t vendor, uint32_t tag) {
  if (tag < obj_attr_known_tags) return elf_obj_attr(file, vendor, tag).i;
  for (const obj_attr_list_node* node = elf_tdata(file)->obj_attr_lists[vendor];
       node != nullptr && node->tag <= tag; node = node->next)
    if (node->tag == tag) return node->attr.i;
  return 0;
}

uint64_t _tav_elf_attr_section_size(const tav_file* file) {
  const uint64_t size = vendor_attr_subsection_size(file, obj_attr_vendor_proc) +
                        vendor_attr_subsection_size(file, obj_attr_vendor_kiv);
  // A size of 0 means there is no section to write. A lone kiv subsection of 15 bytes makes a
  // section of 16.
  return size != 0 ? size + 1 : 0;  // and the version byte
}

void tav_elf_set_obj_attr_contents(const tav_file* file, uint8_t* buffer, uint64_t size) {
  // Checked before a byte is written: a wrong size must not overrun.
  if (_tav_elf_attr_section_size(file) != size)
    _tav_fatal_internal_error("tav/elf-attrs", 227, "tav_elf_set_obj_attr_contents");
  const target_vector* target = file->target;
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const elf_file_data* data = elf_tdata(file);
  uint8_t* at = buffer;
  *at++ = 'A';
  for (uint32_t vendor = 0; vendor < obj_attr_vendor_count; ++vendor) {
    const uint64_t vendor_size = vendor_attr_subsection_size(file, vendor);
    // Skipped by the same test that left it out of the total size.
    if (vendor_size == 0) continue;
    const char* name = vendor_name(file, vendor);
    const size_t name_size = std::strlen(name) + 1;
    target->data_write_32(vendor_size, at);
    std::memcpy(at + 4, name, name_size);
    at += 4 + name_size;
    *at++ = Tag_File;
    // This length covers the file tag, the word itself and the attributes, but not the vendor's
    // length word and name. For the 15-byte kiv subsection it is 15 - 4 - 4 = 7: 1 for the tag, 4
    // for the word and 2 for the attribute.
    target->data_write_32(vendor_size - 4 - name_size, at);
    at += 4;
    for (uint32_t position = first_attr_tag; position < obj_attr_known_tags; ++position) {
      const uint32_t tag = tag_at(backend, position);
      if (tag < obj_attr_known_tags) at = write_obj_attr(at, tag, elf_obj_attr(file, vendor, tag));
    }
    // Higher tags follow the known ones in ascending order, outside the back end's ordering.
    for (const obj_attr_list_node* node = data->obj_attr_lists[vendor]; node != nullptr;
         node = node->next)
      at = write_obj_attr(at, node->tag, node->attr);
  }
}
