/*
 * Decodes the descriptor of a property note into a per-file list of typed values.
 * _tav_elf_parse_kiv_properties walks the descriptor and hands each entry to take_property, which
 * checks its size and stores it in a node that _tav_elf_get_property finds or makes. An entry
 * whose size does not fit throws away what was gathered and ends the walk, while an unsupported
 * type only draws a warning. The list hangs off the file's ELF data, which must exist before a
 * call.
 */
#include "tav/elf/elf_properties.h"

#include "support/exit_cleanup.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"

namespace {

constexpr uint64_t property_header_size = 8;

// The ELF class sets both the padding unit of the entries and the width of a stack size value.
uint32_t property_align(const tav_file* file) {
  return elf_tdata(file)->ehdr.e_ident[EI_CLASS] == ELFCLASS64 ? 8 : 4;
}

// The %ld in the messages takes a long, which is wider than uint32_t on some platforms, so the
// argument has to be converted first.
long as_long(uint32_t value) { return static_cast<long>(value); }

// A corrupt property makes the whole list of the file untrustworthy.
bool drop_properties(tav_file* file) {
  elf_tdata(file)->properties = nullptr;
  return false;
}

// Whether the property of that type at `data` was taken; false after a
// warning that ends the note.
bool take_property(tav_file* file, const elf_note* note, uint32_t type, uint32_t size,
                   const uint8_t* data) {
  const target_vector* target = file->target;
  const uint32_t align = property_align(file);
  if (type == KIV_PROPERTY_STACK_SIZE) {
    // The value is one word of the file's class, 8 bytes or 4. The test stands before the read
    // below, which fetches exactly that many bytes.
    if (size != align) {
      _tav_report_error(tav_tr("warning: %pB: corrupt stack size: 0x%x"), file, size);
      return drop_properties(file);
    }
    // A repeated stack size entry finds the same node and overwrites its value, so the last one
    // counts.
    elf_property_node* prop = _tav_elf_get_property(file, type, size);
    prop->value = align == 8 ? target->hdr_read_u64(data) : target->hdr_read_u32(data);
    prop->kind = property_kind_number;
    return true;
  }
  if (type == KIV_PROPERTY_NO_COPY_ON_PROTECTED) {
    if (size != 0) {
      _tav_report_error(tav_tr("warning: %pB: corrupt no copy on protected size: 0x%x"), file,
                        size);
      return drop_properties(file);
    }
    // The entry has no data: its presence is the whole message, repeated in a flag that the link
    // step reads.
    _tav_elf_get_property(file, type, 0)->kind = property_kind_number;
    elf_tdata(file)->no_copy_on_protected = 1;
    return true;
  }
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (type >= KIV_PROPERTY_LOPROC && type <= KIV_PROPERTY_HIPROC &&
      backend->backend_e_machine != 0 && backend->parse_property != nullptr) {
    const uint32_t answer = backend->parse_property(file, type, data, size);
    if (answer == property_parse_corrupt) return drop_properties(file);
    if (answer != property_parse_ignored) return true;
  }
  _tav_report_error(tav_tr("warning: %pB: unsupported KIV_PROPERTY_TYPE (%ld) type: 0x%x"), file,
                    as_long(note->type), type);
  // True although nothing was stored, so that the walk steps over this entry and still takes the
  // later ones.
  return true;
}

}  // namespace

elf_property_node* _tav_elf_get_property(tav_file* file, uint32_t type, uint32_t data_size) {
  if (tav_elf_backend_of(file->target) == nullptr)
    _tav_fatal_internal_error("tav/elf-properties", 41, "_tav_elf_get_property");
  elf_property_node** link = &elf_tdata(file)->properties;
  // Walking by link keeps hold of the pointer to change on insertion. With types 1 and 5 present,
  // a request for 2 passes 1, stops at 5 and goes in between.
  for (; *link != nullptr && (*link)->type <= type; link = &(*link)->next) {
    if ((*link)->type != type) continue;
    if ((*link)->data_size < data_size) (*link)->data_size = data_size;
    return *link;
  }
  auto* prop = static_cast<elf_property_node*>(tav_file_alloc_zeroed(file, sizeof(elf_property_node)));
  if (prop == nullptr) {
    _tav_report_error(tav_tr("%pB: out of memory in _tav_elf_get_property"), file);
    exit_with_cleanups(1);
  }
  prop->type = type;
  prop->data_size = data_size;
  prop->next = *link;
  *link = prop;
  return prop;
}

bool _tav_elf_parse_kiv_properties(tav_file* file, const elf_note* note) {
  const uint32_t align = property_align(file);
  const uint64_t size = note->desc_size;
  auto corrupt_size = [&] {
    _tav_report_error(tav_tr("warning: %pB: corrupt KIV_PROPERTY_TYPE (%ld) size: %#lx"), file,
                      as_long(note->type), static_cast<unsigned long>(size));
    return false;
  };
  if (size < property_header_size || size % align != 0) return corrupt_size();

  const target_vector* target = file->target;
  uint64_t at = 0;
  while (at != size) {
    // Possible with 4-byte alignment only: a 20-byte descriptor whose first entry takes 16 bytes
    // leaves 4, too few for a type and a size.
    if (size - at < property_header_size) return corrupt_size();
    const uint8_t* entry = note->desc + at;
    const auto type = static_cast<uint32_t>(target->hdr_read_u32(entry));
    const auto data_size = static_cast<uint32_t>(target->hdr_read_u32(entry + 4));
    // From here `at` stands at the data. With 8-byte alignment, an entry with 4 bytes of data
    // moves it by 8 for the header and 8 for the padded data.
    at += property_header_size;
    if (data_size > size - at) {
      _tav_report_error(
          tav_tr("warning: %pB: corrupt KIV_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x"), file,
          as_long(note->type), type, data_size);
      return drop_properties(file);
    }
    if (!take_property(file, note, type, data_size, entry + property_header_size)) return false;
    // Every entry starts aligned and the descriptor is a whole number of
    // alignment units, so the padding never runs past its end.
    at += (static_cast<uint64_t>(data_size) + align - 1) & ~uint64_t{align - 1};
  }
  return true;
}
