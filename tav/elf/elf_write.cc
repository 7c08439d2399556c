// Writing an ELF output once its layout stands: relocations, compressed
// sections, the section-name table, contents held in memory, the headers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav/section/compress.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_layout.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_strtab.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/io/tavio.h"

namespace {

// A debugging section compressed on output: its contents, held in memory
// until now, are compressed, then it is named and placed.
bool place_compressed(tav_file* file, elf_section_header* h, uint64_t* offset) {
  tav_sect* s = h->section;
  strtab_builder* names = elf_tdata(file)->output_data->shstrtab;
  // The compressor takes the buffer over, whatever becomes of it.
  uint8_t* contents = s->mem_contents;
  s->mem_contents = nullptr;
  if (s->byte_size == 0) {
    // Nothing to compress: the section keeps its name.
    std::free(contents);
    contents = nullptr;
  } else if (!tav_compress_output_section(file, s, contents)) {
    return false;
  }
  if (s->zip_state == zip_in_memory && (file->file_flags & ff_elf_compress_header) == 0) {
    char* zname = elf_zdebug_name(file, s->sect_name);
    if (zname == nullptr) return false;
    tav_give_section_new_name(file, s, zname);
  }
  if (h->sh_name != strtab_no_index)
    _tav_fatal_internal_error("elf", 6745, "_tav_elf_assign_file_positions_for_non_load");
  h->sh_name = strtab_builder_intern(names, s->sect_name, false);
  if (h->sh_name == strtab_no_index) return false;
  elf_section_data* d = elf_section_data_of(s);
  if (d->rel_data.header != nullptr && !_tav_elf_reloc_section_name(file, d->rel_data.header, s->sect_name, false))
    return false;
  if (d->rela_data.header != nullptr &&
      !_tav_elf_reloc_section_name(file, d->rela_data.header, s->sect_name, true))
    return false;
  h->sh_size = s->byte_size;
  h->contents = s->mem_contents;
  s->mem_contents = nullptr;
  if (contents != nullptr && h->contents == contents) {
    // Stored plain: the heap buffer goes to the arena, which the file frees.
    auto* kept = static_cast<uint8_t*>(tav_file_alloc(file, h->sh_size));
    if (kept != nullptr) std::memcpy(kept, contents, h->sh_size);
    std::free(contents);
    h->contents = kept;
    if (kept == nullptr) return false;
  }
  *offset = _tav_elf_place_at_file_offset(h, *offset, true);
  return true;
}

bool place_late_sections(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  uint64_t offset = data->output_data->next_file_pos;
  for (uint32_t i = 1; i < data->section_count; ++i) {
    elf_section_header* h = data->section_headers[i];
    if (h->sh_offset != elf_unplaced) continue;
    if (h->sh_type == SHT_REL || h->sh_type == SHT_RELA) {
      offset = _tav_elf_place_at_file_offset(h, offset, true);
    } else if (h->section != nullptr && (h->section->sect_flags & sf_compress_on_output) != 0) {
      if (!place_compressed(file, h, &offset)) return false;
    }
  }
  data->output_data->next_file_pos = offset;
  return true;
}

}  // namespace

bool _tav_elf_write_object(tav_file* file) {
  if (!file->output_started && !_tav_elf_layout_file(file, nullptr)) return false;
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;

  bool failed = false;
  for (tav_sect* s = file->first_section; s != nullptr && !failed; s = s->next_sect) {
    if (c->write_relocs != nullptr) {
      c->write_relocs(file, s, &failed);
    } else if ((s->sect_flags & sf_relocs) != 0 && s->reloc_total != 0 && s->out_relocs != nullptr) {
      // A class without a relocation writer cannot keep relocations.
      tav_set_error(tav_err_not_supported);
      return false;
    }
  }
  if (failed) return false;
  if (!place_late_sections(file)) return false;

  strtab_builder* names = out->shstrtab;
  strtab_builder_settle(names);
  data->shstrtab_hdr.sh_size = strtab_builder_byte_size(names);
  uint64_t offset = _tav_elf_place_at_file_offset(&data->shstrtab_hdr, out->next_file_pos, true);
  const uint64_t align = uint64_t{1} << c->log2_file_align;
  data->ehdr.e_shoff = (offset + align - 1) & ~(align - 1);
  out->next_file_pos = data->ehdr.e_shoff + uint64_t{data->ehdr.e_shnum} * data->ehdr.e_shentsize;

  for (uint32_t i = 1; i < data->section_count; ++i) {
    elf_section_header* h = data->section_headers[i];
    h->sh_name = static_cast<uint32_t>(strtab_builder_offset_of(names, h->sh_name));
    if (be->process_section_before_write != nullptr && !be->process_section_before_write(file, h))
      return false;
    if (h->contents != nullptr && !elf_write_at(file, h->sh_offset, h->contents, h->sh_size))
      return false;
  }
  if (!elf_seek_to(file, data->shstrtab_hdr.sh_offset) || !strtab_builder_emit(file, names))
    return false;
  if (be->after_write != nullptr) be->after_write(file, out->made_by_link);
  if (!c->write_headers(file)) return false;
  return out->after_write_hook != nullptr ? out->after_write_hook(file) : true;
}

bool _tav_elf_write_core(tav_file* file) { return _tav_elf_write_object(file); }

bool _tav_elf_set_section_contents(tav_file* file, tav_sect* sect, const void* bytes,
                                   uint64_t offset, uint64_t count) {
  if (!file->output_started && !_tav_elf_layout_file(file, nullptr)) return false;
  if (count == 0) return true;
  elf_section_header* h = &elf_section_data_of(sect)->own_header;
  const bool inside = offset <= h->sh_size && count <= h->sh_size - offset;
  if (h->sh_offset != elf_unplaced) {
    // Nothing is written outside the section's place in the file.
    if (!inside) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    return elf_write_at(file, h->sh_offset + offset, bytes, count);
  }
  // Held in memory until the writer compresses it.
  uint8_t* held = sect->mem_contents;
  if (!inside || (sect->sect_flags & sf_compress_on_output) == 0 || held == nullptr)
    _tav_fatal_internal_error("elf", 9372, "_tav_elf_set_section_contents");
  if (bytes != held + offset) std::memmove(held + offset, bytes, count);
  return true;
}

void _tav_elf_release_held_contents(tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  if (data->output_data == nullptr || data->section_headers == nullptr) return;
  for (uint32_t i = 1; i < data->section_count; ++i) {
    elf_section_header* h = data->section_headers[i];
    // The writer names such a section when it hands its buffer on.
    tav_sect* s = h->section;
    if (s != nullptr && (s->sect_flags & sf_compress_on_output) != 0 &&
        h->sh_name == strtab_no_index) {
      std::free(s->mem_contents);
      s->mem_contents = nullptr;
    }
  }
}
