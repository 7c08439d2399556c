// Queries of a file or a section whose answer depends on its format, with
// no slot of the vector to ask, and the compression header that depends on
// it: ELF files answer from their back end's records, the others from their
// architecture. They sit with the registry, the one place that knows every
// format.
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/section/compress.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

namespace {

const elf_class_sizes* elf_class_of(const tav_file* file) {
  const target_vector* target = file->target;
  if (target == nullptr || target->family != tav_flavour_elf || target->format_data == nullptr)
    return nullptr;
  return target->format_data->class_sizes;
}

}  // namespace

bool tav_address_is_32bit(const tav_file* file) {
  if (const elf_class_sizes* sizes = elf_class_of(file)) return sizes->elf_class_code == 1;
  return tav_file_address_bits(file) <= 32;
}

uint32_t tav_file_class_bits(const tav_file* file) {
  if (const elf_class_sizes* sizes = elf_class_of(file)) return sizes->arch_bits;
  return tav_file_address_bits(file) <= 32 ? 32 : 64;
}

uint32_t tav_compression_header_size(tav_file* file, tav_sect* sect) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (backend == nullptr) return 0;
  if (sect != nullptr) {
    const elf_section_data* esd = elf_section_data_of(sect);
    if (esd == nullptr || (esd->own_header.sh_flags & SHF_COMPRESSED) == 0) return 0;
  } else if ((file->file_flags & ff_elf_compress_header) == 0) {
    return 0;
  }
  return backend->class_sizes->elf_class_code == ELFCLASS64 ? elf64_compression_header_size
                                                            : elf32_compression_header_size;
}

void tav_update_compression_header(tav_file* file, uint8_t* buffer, tav_sect* sect) {
  if ((file->file_flags & ff_compress) == 0)
    _tav_fatal_internal_error("tav/tav", 2361, "tav_update_compression_header");
  elf_section_data* esd = tav_elf_file_backend(file) != nullptr ? elf_section_data_of(sect) : nullptr;
  if (esd == nullptr) return;
  const uint32_t header_size = tav_compression_header_size(file, nullptr);
  if (header_size == 0) {
    esd->own_header.sh_flags &= ~SHF_COMPRESSED;
    _tav_store_zlib_magic_header(buffer, sect->byte_size);
  } else {
    esd->own_header.sh_flags |= SHF_COMPRESSED;
    _tav_store_elf_compression_header(file, buffer, header_size, sect);
  }
}

const char* tav_section_group_name(const tav_sect* sect) {
  const tav_file* owner = sect->holder_file;
  if (owner == nullptr || owner->target == nullptr || owner->target->family != tav_flavour_elf ||
      (sect->sect_flags & sf_group) != 0)
    return nullptr;
  const elf_section_data* esd = elf_section_data_of(sect);
  return esd != nullptr && esd->next_member != nullptr ? esd->group_key.name : nullptr;
}
