// The ELF data of new sections, what an input section hands to its output
// section, and the names of compressed debugging sections.
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_special_sections.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

bool is_elf(const tav_file* file) {
  return file->target != nullptr && file->target->family == tav_flavour_elf;
}

// What the sections of an output share with the input sections they hold.
constexpr uint64_t os_and_processor_flags = SHF_MASKOS | SHF_MASKPROC;
// Flags that may differ between an input and its output section in a final link without stopping
// the type from being copied.
constexpr uint32_t flags_a_final_link_settles = sf_relocs | sf_link_once | sf_dup_rule;

char* joined_name(tav_file* file, const char* head, const char* tail) {
  const size_t head_length = std::strlen(head);
  const size_t tail_length = std::strlen(tail);
  auto* name = static_cast<char*>(tav_file_alloc(file, head_length + tail_length + 1));
  if (name == nullptr) return nullptr;
  std::memcpy(name, head, head_length);
  // The extra byte copies the closing null along with the tail.
  std::memcpy(name + head_length, tail, tail_length + 1);
  return name;
}

// Clamping to the length keeps the result inside the string: a name shorter than `skip` yields the
// empty tail.
const char* tail_from(const char* name, size_t skip) {
  const size_t length = std::strlen(name);
  return name + (length < skip ? length : skip);
}

}  // namespace

bool _tav_elf_init_new_section(tav_file* file, tav_sect* sect) {
  // A back end may have attached its own larger record already, so one is allocated only when none
  // is there. Zeroed memory makes the type SHT_NULL, which _tav_elf_init_section_private reads as
  // not yet chosen.
  if (sect->sect_format_data == nullptr) {
    sect->sect_format_data = tav_file_alloc_zeroed(file, sizeof(elf_section_data));
    if (sect->sect_format_data == nullptr) return false;
  }
  elf_section_data* esd = elf_section_data_of(sect);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  sect->uses_rela = (backend->backend_flag_bits & elf_flag_default_use_rela) != 0 ? 1 : 0;
  const bool made_here = (sect->sect_flags & sf_linker_created) != 0;
  // Sections of a file being read take their type and flags from that file's headers, so the table
  // of special names is used just for output and linker-made sections.
  if (file->access != tav_access_read || made_here) {
    const special_section_row* row = _tav_elf_special_section_attrs(file, sect);
    // Flags already given by the caller normally win over the table. The init and fini arrays are
    // the exception, and take their type from the name even then.
    if (row != nullptr && (sect->sect_flags == 0 || made_here || row->sh_type == SHT_INIT_ARRAY ||
                           row->sh_type == SHT_FINI_ARRAY)) {
      esd->own_header.sh_type = row->sh_type;
      esd->own_header.sh_flags = row->sh_flags;
    }
  }
  return _tav_generic_on_new_section(file, sect);
}

// Fills in the output header from one input section. It may run for several inputs of the same
// output, so most flags are added with OR, and the type is set only while it is still SHT_NULL.
bool _tav_elf_init_section_private(tav_file* in, tav_sect* in_sect, tav_file* out,
                                   tav_sect* out_sect, link_context* link) {
  if (!is_elf(in) || !is_elf(out)) return true;
  elf_section_data* to = elf_section_data_of(out_sect);
  if (to == nullptr) _tav_fatal_internal_error("elf", __LINE__, "_tav_elf_init_section_private");
  const elf_section_data* from = elf_section_data_of(in_sect);
  // An input section without ELF data has nothing to hand over, which counts as success.
  if (from == nullptr) return true;
  const bool final = link != nullptr && !link_is_relocatable(*link);
  const elf_section_header& ih = from->own_header;
  elf_section_header& oh = to->own_header;

  const uint32_t in_flags = in_sect->sect_flags;
  const uint32_t out_flags = out_sect->sect_flags;
  // The type is copied only when the section flags agree, because a caller that changed them may
  // have changed what the section is. A final link ignores the three flags it settles itself.
  if (oh.sh_type == SHT_NULL &&
      (in_flags == out_flags || (final && (in_flags & ~flags_a_final_link_settles) ==
                                              (out_flags & ~flags_a_final_link_settles))))
    oh.sh_type = ih.sh_type;

  oh.sh_flags |= ih.sh_flags & os_and_processor_flags;
  // For these sections sh_info holds a value that belongs with the flag, so the two travel
  // together.
  if ((ih.sh_flags & SHF_KIV_MBIND) != 0) oh.sh_info = ih.sh_info;

  const bool groups_resolved = link != nullptr && link->resolve_section_groups;
  const bool made_group =
      from->owning_group != nullptr && (from->owning_group->sect_flags & sf_linker_created) != 0;
  // Group membership is kept only if the groups survive into the output and the group was not made
  // by the linker. The copied next_member still points at input sections.
  if (!groups_resolved && !made_group) {
    oh.sh_flags |= ih.sh_flags & SHF_GROUP;
    to->next_member = from->next_member;
    to->group_key = from->group_key;
  }
  // The compressed flag must describe the bytes as written. A final link and a file opened for
  // decompression both hold plain contents, so the flag is left off.
  if (!final && (in->file_flags & ff_decompress) == 0) oh.sh_flags |= ih.sh_flags & SHF_COMPRESSED;
  if ((ih.sh_flags & SHF_LINK_ORDER) != 0) {
    oh.sh_flags |= SHF_LINK_ORDER;
    // This still names the input's section; its output counterpart is not looked up here.
    to->order_target = from->order_target;
  }
  out_sect->uses_rela = in_sect->uses_rela;
  return true;
}

// The copying path: it carries over header fields that a link would work out anew, then shares the
// remaining rules by calling the function above with a null link, which counts as not final.
bool _tav_elf_copy_section_private(tav_file* in, tav_sect* in_sect, tav_file* out,
                                   tav_sect* out_sect) {
  if (!is_elf(in) || !is_elf(out)) return true;
  const elf_section_data* from = elf_section_data_of(in_sect);
  elf_section_data* to = elf_section_data_of(out_sect);
  if (from != nullptr && to != nullptr) {
    const elf_section_header& ih = from->own_header;
    to->own_header.sh_entsize = ih.sh_entsize;
    // For these types sh_info is a count or boundary within the table's contents, so it stays
    // right when the contents are copied.
    switch (ih.sh_type) {
      case SHT_SYMTAB:
      case SHT_DYNSYM:
      case SHT_KIV_verdef:
      case SHT_KIV_verneed:
        to->own_header.sh_info = ih.sh_info;
        break;
      default:
        break;
    }
  }
  return _tav_elf_init_section_private(in, in_sect, out, out_sect, nullptr);
}

uint32_t elf_type_for_flags(uint32_t sect_flags) {
  // Memory that is allocated but has neither loaded bytes nor contents takes no file space, as
  // with .bss. Any other combination is SHT_PROGBITS.
  return (sect_flags & (sf_alloc | sf_load | sf_has_contents)) == sf_alloc ? SHT_NOBITS
                                                                           : SHT_PROGBITS;
}

char* elf_unzdebug_name(tav_file* file, const char* name) {
  // Skipping two characters drops ".z", so ".zdebug_info" becomes ".debug_info". The caller must
  // pass a name of that form, as the prefix is not checked.
  return joined_name(file, ".", tail_from(name, 2));
}

char* elf_zdebug_name(tav_file* file, const char* name) {
  // Skipping one character drops the dot, so ".debug_info" becomes ".zdebug_info". Null means the
  // allocation failed.
  return joined_name(file, ".z", tail_from(name, 1));
}
