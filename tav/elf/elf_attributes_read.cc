// Reading the attribute section of an input.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tav/base/bit_fields.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_io.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

// One past the last vendor index, so it can never be mistaken for a real one.
constexpr uint32_t no_vendor = obj_attr_vendor_count;

struct free_block {
  void operator()(uint8_t* block) const { std::free(block); }
};

// A ULEB128 number; reading stops at `end`.
uint64_t read_uleb(const uint8_t*& at, const uint8_t* end) {
  // Receives the number of bytes consumed, by which the caller's cursor then moves.
  uint32_t length = 0;
  const uint64_t value = _tav_read_leb128_bounded(nullptr, at, &length, false, end);
  at += length;
  return value;
}

// A NUL-terminated text; one that runs into `end` ends there.
std::string_view read_text(const uint8_t*& at, const uint8_t* end) {
  const auto* start = reinterpret_cast<const char*>(at);
  const size_t length = strnlen(start, static_cast<size_t>(end - at));
  at += length;
  // Steps over the NUL only if one was found; otherwise the cursor is already at `end`.
  if (at < end) ++at;
  return {start, length};
}

// `name` must be NUL-terminated and the file must be ELF. The back end's own vendor name is tried
// first; without one, only "kiv" is known.
uint32_t vendor_of(tav_file* file, const char* name) {
  const char* proc = tav_elf_file_backend(file)->attr_vendor;
  if (proc != nullptr && std::strcmp(name, proc) == 0) return obj_attr_vendor_proc;
  if (std::strcmp(name, "kiv") == 0) return obj_attr_vendor_kiv;
  return no_vendor;
}

// The attributes of a whole-file sub-section, [at, end).
void read_file_attributes(tav_file* file, uint32_t vendor, const uint8_t* at, const uint8_t* end) {
  while (at < end) {
    const auto tag = static_cast<uint32_t>(read_uleb(at, end));
    // The bytes do not say what follows a tag, so its type decides how they are read. An integer
    // comes before a text: for an integer tag, bytes 06 02 give tag 6 the value 2.
    const uint32_t type = _tav_elf_obj_attrs_arg_type(file, vendor, tag);
    const auto value = static_cast<uint32_t>((type & attr_type_int) != 0 ? read_uleb(at, end) : 0);
    // A copy ends a text that has no NUL before the end.
    const std::string text((type & attr_type_str) != 0 ? read_text(at, end) : std::string_view{});
    // The mask drops the other type bits: 5 (integer, no default) is stored as a plain integer.
    switch (type & (attr_type_int | attr_type_str)) {
      case attr_type_int | attr_type_str:
        tav_elf_add_obj_attr_int_string(file, vendor, tag, value, text.c_str());
        break;
      case attr_type_str:
        tav_elf_add_obj_attr_string(file, vendor, tag, text.c_str());
        break;
      case attr_type_int:
        tav_elf_attr_set_int(file, vendor, tag, value);
        break;
      default:
        _tav_fatal_internal_error("tav/elf-attrs", 563, "_tav_elf_parse_attributes");
    }
  }
}

}  // namespace

void _tav_elf_parse_attributes(tav_file* file, const elf_section_header* hdr) {
  const uint64_t size = hdr->sh_size;
  if (size == 0) return;
  // Checked before allocating, so a corrupt header cannot ask for more memory than the file could
  // fill.
  if (size > tav_file_content_size(file)) {
    _tav_report_error(tav_tr("%pB: error: attribute section '%pA' too big: %#llx"), file,
                      hdr->section, static_cast<unsigned long long>(size));
    tav_set_error(tav_err_not_supported);
    return;
  }
  std::unique_ptr<uint8_t, free_block> contents(
      static_cast<uint8_t*>(tav_checked_malloc(size + 1)));
  if (contents == nullptr || !elf_read_at(file, hdr->sh_offset, contents.get(), size)) return;
  uint8_t* const buffer = contents.get();
  // The extra byte puts a NUL just past the section's data.
  buffer[size] = 0;
  // 'A' is the format version; a section with any other is ignored without a message.
  if (buffer[0] != 'A') return;

  const target_vector* target = file->target;
  const uint8_t* const end = buffer + size;
  const uint8_t* at = buffer + 1;
  while (end - at > 4) {
    uint64_t length = target->data_read_u32(at);
    if (length == 0) return;
    // The length counts its own four bytes. One that overruns the section is cut to what is left:
    // 50 with 20 bytes remaining becomes 20.
    if (length > static_cast<uint64_t>(end - at)) length = static_cast<uint64_t>(end - at);
    if (length < 5) {
      _tav_report_error(tav_tr("%pB: error: attribute section length too small: %I64d"), file,
                        static_cast<int64_t>(length));
      return;
    }
    const uint8_t* const vendor_end = at + length;
    const char* name = reinterpret_cast<const char*>(at + 4);
    const size_t name_size = strnlen(name, length - 4) + 1;
    // Rejects a name with no NUL inside the block or with nothing after it. With length 8, "kiv"
    // and its NUL fill all four bytes, so reading stops; length 9 leaves one byte.
    if (name_size >= length - 4) return;
    const uint32_t vendor = vendor_of(file, name);
    const uint8_t* sub = at + 4 + name_size;
    // Moved on before the vendor test, so that `continue` skips an unknown vendor's whole block.
    at = vendor_end;
    if (vendor == no_vendor) continue;

    while (sub < vendor_end) {
      const uint8_t* const sub_start = sub;
      const uint64_t tag = read_uleb(sub, vendor_end);
      if (end - sub < 5) return;
      uint64_t sub_length = target->data_read_u32(sub);
      sub += 4;
      // This length is counted from the tag, not from the bytes after it: with a one-byte tag, 12
      // leaves 7 bytes of attributes.
      if (sub_length > static_cast<uint64_t>(vendor_end - sub_start))
        sub_length = static_cast<uint64_t>(vendor_end - sub_start);
      if (sub_length == 0) {
        at = sub;
        break;
      }
      const uint8_t* const sub_end = sub_start + sub_length;
      // Sub-sections with other tags are stepped over by their length.
      if (tag == Tag_File) read_file_attributes(file, vendor, sub, sub_end);
      sub = sub_end;
    }
  }
}
