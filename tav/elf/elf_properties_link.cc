// Merging the program properties of a link's inputs into one note.
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_properties.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

bool is_elf_object(const tav_file* file) {
  return tav_elf_backend_of(file->target) != nullptr && file->kind == tav_kind_object;
}

bool is_processor_type(uint32_t type) {
  return type >= KIV_PROPERTY_LOPROC && type <= KIV_PROPERTY_HIPROC;
}

tav_file* next_input(const tav_file* input) { return static_cast<tav_file*>(input->link_slot); }

// What an input must share with the output before its note can stand for the whole link.
struct output_kind {
  uint32_t machine;
  uint8_t elf_class;
};

// The note is rebuilt in the carrier's own section, so parsed properties are not enough: the
// section itself must be there too.
bool may_carry(const tav_file* input, const output_kind& out) {
  if (!is_elf_object(input) || (input->file_flags & ff_dynamic) != 0) return false;
  if (elf_tdata(input)->properties == nullptr) return false;
  const elf_backend_hooks* backend = tav_elf_file_backend(input);
  return backend->backend_e_machine == out.machine &&
         backend->class_sizes->elf_class_code == out.elf_class &&
         tav_find_section_named(const_cast<tav_file*>(input), kiv_property_section_name) !=
             nullptr;
}

// Takes the property of `type` out of a list; none when it has none.
elf_property_node* unlink_type(elf_property_node** list, uint32_t type) {
  for (elf_property_node** link = list; *link != nullptr; link = &(*link)->next) {
    // The list is sorted by type, so a larger type proves that the wanted one is absent.
    if ((*link)->type > type) break;
    if ((*link)->type == type) {
      elf_property_node* found = *link;
      *link = found->next;
      // The node keeps its old `next`, which still points into the list it left, so do not walk on
      // from it.
      return found;
    }
  }
  return nullptr;
}

// Merges the list of one input into the carrier's.
void merge_property_list(link_context* info, tav_file* carrier, elf_property_node** list) {
  elf_file_data* data = elf_tdata(carrier);
  // First pass: each property of the carrier meets its counterpart, or null when the input has
  // none, which lets a back end drop a property that not every input has. Taking counterparts out
  // of the input's list leaves there just the types the carrier lacks.
  for (elf_property_node** link = &data->properties; *link != nullptr;) {
    elf_property_node* prop = *link;
    elf_merge_kiv_properties(info, carrier, prop, unlink_type(list, prop->type));
    // A merge asks for removal through the kind and leaves the unlinking to this loop. `link`
    // stays put after a removal, since it already leads to the next node.
    if (prop->kind == property_kind_remove)
      *link = prop->next;
    else
      link = &prop->next;
  }
  for (elf_property_node* prop = *list; prop != nullptr; prop = prop->next) {
    if (!elf_merge_kiv_properties(info, carrier, nullptr, prop)) continue;
    if (prop->type == KIV_PROPERTY_NO_COPY_ON_PROTECTED) data->no_copy_on_protected = 1;
    elf_property_node* added = _tav_elf_get_property(carrier, prop->type, prop->data_size);
    // The first pass used up every type the two lists share, so the node must be new. Any other
    // kind would mean that a merged value is about to be overwritten.
    if (added->kind != property_kind_unknown)
      _tav_fatal_internal_error("tav/elf-properties", 301, "elf_merge_kiv_property_list");
    added->type = prop->type;
    added->data_size = prop->data_size;
    added->value = prop->value;
    added->kind = prop->kind;
  }
}

// Rounds up to a multiple of `align`, which must be a power of two: 12 becomes 16 for 8, and stays
// 12 for 4.
uint64_t padded(uint64_t n, uint32_t align) { return (n + align - 1) & ~uint64_t{align - 1}; }

// The carrier's note, rebuilt from its merged list.
bool fill_note(tav_file* carrier, tav_sect* note, uint32_t align) {
  // Three 4-byte words and the 4-byte name come before the descriptor. A 64-bit note with a stack
  // size and the no-copy mark takes 16 + 16 + 8 = 40 bytes, of which 24 are descriptor.
  uint64_t size = 16;
  for (const elf_property_node* p = elf_tdata(carrier)->properties; p != nullptr; p = p->next)
    size += padded(8 + static_cast<uint64_t>(p->data_size), align);
  // Zeroed memory matters, because the padding after a short value is never written.
  auto* contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(carrier, size));
  if (contents == nullptr || !tav_assign_section_size(carrier, note, size)) return false;

  const target_vector* target = carrier->target;
  target->hdr_write_32(4, contents);
  target->hdr_write_32(size - 16, contents + 4);
  target->hdr_write_32(NT_KIV_PROPERTY_TYPE_0, contents + 8);
  // Four bytes, so that the terminating null of the name goes along.
  std::memcpy(contents + 12, "KIV", 4);
  uint8_t* at = contents + 16;
  for (const elf_property_node* p = elf_tdata(carrier)->properties; p != nullptr; p = p->next) {
    target->hdr_write_32(p->type, at);
    target->hdr_write_32(p->data_size, at + 4);
    // The data size picks the width of the write, and must agree with the room that the size loop
    // counted for this property.
    switch (p->data_size) {
      case 0:
        break;
      case 4:
        target->hdr_write_32(p->value, at + 8);
        break;
      case 8:
        target->hdr_write_64(p->value, at + 8);
        break;
      default:
        _tav_fatal_internal_error("tav/elf-properties", 473, "_tav_elf_link_setup_kiv_properties");
    }
    if (p->kind != property_kind_number)
      _tav_fatal_internal_error("tav/elf-properties", 492, "_tav_elf_link_setup_kiv_properties");
    at += padded(8 + static_cast<uint64_t>(p->data_size), align);
  }
  // The writer takes the note from memory, not from the input file.
  note->mem_contents = contents;
  note->sect_flags |= sf_in_memory;
  if (elf_section_data* esd = elf_section_data_of(note)) esd->own_header.contents = contents;
  return true;
}

}  // namespace

bool elf_merge_kiv_properties(link_context* info, tav_file* first, elf_property_node* a,
                              elf_property_node* b) {
  // One of the two may be null, but not both.
  const uint32_t type = a != nullptr ? a->type : b->type;
  const elf_backend_hooks* backend = tav_elf_file_backend(first);
  if (is_processor_type(type) && backend->merge_property != nullptr)
    return backend->merge_property(info, first, a, b);
  switch (type) {
    case KIV_PROPERTY_STACK_SIZE:
      if (a != nullptr && b != nullptr) {
        // The larger stack wins.
        if (a->value >= b->value) return false;
        // With 0x1000 in `a` and 0x4000 in `b`, `a` becomes 0x4000 and the answer is true; the
        // other way round nothing changes.
        a->value = b->value;
        return true;
      }
      // A stack size that just one side has is kept: `a` stays as it is, or `b` is to be added.
      return a == nullptr;
    case KIV_PROPERTY_NO_COPY_ON_PROTECTED:
      return a == nullptr;
    default:
      // The parser stores no other generic type, so just a processor type whose back end has no
      // merge hook, or a broken list, could lead here.
      _tav_fatal_internal_error("tav/elf-properties", 233, "elf_merge_kiv_properties");
  }
}

tav_file* _tav_elf_link_setup_kiv_properties(link_context* info) {
  const elf_backend_hooks* out_backend = tav_elf_file_backend(info->output_file);
  const output_kind out = {out_backend->backend_e_machine,
                           out_backend->class_sizes->elf_class_code};

  tav_file* carrier = nullptr;
  bool any_properties = false;
  for (tav_file* input = info->input_files; input != nullptr; input = next_input(input)) {
    if (!is_elf_object(input) || elf_tdata(input)->properties == nullptr) continue;
    // Set before the carrier test, so it can be true with no carrier found. The second loop then
    // still takes the notes out of the output.
    any_properties = true;
    if (may_carry(input, out)) {
      carrier = input;
      break;
    }
  }
  if (!any_properties) return nullptr;

  for (tav_file* input = info->input_files; input != nullptr; input = next_input(input)) {
    if (input == carrier || (input->file_flags & ff_dynamic) != 0) continue;
    // An input that is not ELF, or is for another machine, is merged as an empty list rather than
    // skipped. The back end thus learns that this input lacks the properties.
    elf_property_node* none = nullptr;
    elf_property_node** list = &none;
    if (is_elf_object(input) && tav_elf_file_backend(input)->backend_e_machine == out.machine)
      list = &elf_tdata(input)->properties;
    // Without a carrier the properties have nowhere to go.
    if (carrier != nullptr) merge_property_list(info, carrier, list);
    if (tav_sect* note = tav_find_section_named(input, kiv_property_section_name))
      note->out_section = tav_abs_section;
  }
  if (carrier == nullptr) return nullptr;

  tav_sect* note = tav_find_section_named(carrier, kiv_property_section_name);
  const uint32_t align = out.elf_class == ELFCLASS64 ? 8 : 4;
  elf_file_data* data = elf_tdata(carrier);
  // Read as signed, so that a negative setting counts as no request, just as zero does.
  const auto stack_size = static_cast<int64_t>(info->stack_size);
  if (stack_size > 0) {
    elf_property_node* prop = _tav_elf_get_property(carrier, KIV_PROPERTY_STACK_SIZE, align);
    // The request can raise the merged size but not lower it: a merged 0x8000 stands against a
    // requested 0x4000.
    if (prop->kind == property_kind_unknown || prop->value < info->stack_size) {
      prop->value = info->stack_size;
      prop->kind = property_kind_number;
    }
  }
  // Merging may have removed every property, and a note with an empty descriptor is not worth
  // keeping.
  if (data->properties == nullptr) {
    note->out_section = tav_abs_section;
    return nullptr;
  }
  if (!fill_note(carrier, note, align)) return nullptr;
  // The flag may come from the carrier's own note or from an input merged into it, so it is read
  // after all merging.
  if (data->no_copy_on_protected) info->protected_data_mode = 0;
  return carrier;
}
