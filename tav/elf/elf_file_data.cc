/*
 * Creates the ELF record that hangs off a file, frees its cached local symbols and looks up
 * strings in its string tables, loading each table on first use. The object's record must be made
 * before the core record, which is stored inside it. The records and copied tables come from the
 * file's arena, while the cached symbols are a heap block that has to be freed by hand. A loaded
 * table stays with its section header, so later lookups only check the offset.
 */
#include "tav/elf/elf_file_data.h"

#include <cstdlib>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_io.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

elf_file_data* tav_elf_file_data(const tav_file* file) {
  if (file->target == nullptr || file->target->family != tav_flavour_elf) return nullptr;
  // The kind is tested as well as the target, so a file of an ELF target that is neither object
  // nor core gives null.
  if (file->kind != tav_kind_object && file->kind != tav_kind_core) return nullptr;
  return elf_tdata(file);
}

void tav_elf_free_cached_local_syms(tav_file* file) {
  elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr) return;
  // Pointer, count and edit flag are cleared together, so a second call frees null, which does
  // nothing, and no stale count is left behind.
  std::free(data->cached_local_syms);
  data->cached_local_syms = nullptr;
  data->cached_local_count = 0;
  data->local_syms_edited = 0;
}

bool _tav_elf_alloc_file_data(tav_file* file, size_t size, uint32_t id) {
  // A back end that asks for less than the common record still gets all of
  // it: the layer writes every field.
  if (size < sizeof(elf_file_data)) {
    _tav_report_assertion("elf", 241);
    size = sizeof(elf_file_data);
  }
  auto* data = static_cast<elf_file_data*>(tav_file_alloc_zeroed(file, size));
  if (data == nullptr) return false;
  // The arena owns the record. It is attached before the output data is allocated, so after a
  // failure below the file still has a record, with output_data null.
  file->format_state = data;
  // The field has 6 bits, so an id of 0x41 is kept as 1.
  data->file_data_id = id & 0x3f;
  // Files opened only for reading keep output_data null, so code that serves both kinds must test
  // it.
  if (file->access == tav_access_read) return true;
  data->output_data =
      static_cast<elf_output_data*>(tav_file_alloc_zeroed(file, sizeof(elf_output_data)));
  if (data->output_data == nullptr) return false;
  // The zeroed record would otherwise say 0, which reads as a size already computed.
  data->output_data->phdr_size = elf_phdr_size_unknown;
  return true;
}

bool _tav_elf_generic_make_object(tav_file* file) {
  return _tav_elf_alloc_file_data(file, sizeof(elf_file_data),
                                  tav_elf_file_backend(file)->file_data_id);
}

bool _tav_elf_make_core_object(tav_file* file) {
  // This call goes through the target, so a back end can allocate its larger record, and it must
  // come first because elf_tdata is null until then.
  if (!file->target->prepare_object(file)) return false;
  // Zeroing matters: the FreeBSD status reader takes a signal of 0 to mean that none has been
  // recorded.
  auto* core = static_cast<elf_core_record*>(tav_file_alloc_zeroed(file, sizeof(elf_core_record)));
  if (core == nullptr) return false;
  elf_tdata(file)->core_record = core;
  return true;
}

// ---------------------------------------------------------------------------
// Strings.

namespace {

// Types from SHT_LOOS up are reserved for systems, processors and applications and may hold
// strings, so they are let through.
bool is_string_section_type(uint32_t type) { return type == SHT_STRTAB || type >= SHT_LOOS; }

// Loads the contents of a string section with a NUL after them.
bool load_strings(tav_file* file, elf_section_header* hdr, uint32_t index) {
  if (!is_string_section_type(hdr->sh_type)) {
    _tav_report_error(tav_tr("%pB: attempt to load strings from a non-string section (number %d)"),
                      file, index);
    return false;
  }
  const uint64_t size = hdr->sh_size;
  // An all-ones size would make size + 1 wrap to 0 in the allocation below, and a size of 0 has no
  // last byte to test.
  if (size == 0 || size == ~uint64_t{0}) return false;
  // A size larger than the whole file is refused before any memory is taken for it.
  if (tav_file_content_size(file) < size) return false;
  // A table in a mapped image, ending in its NUL as it should, is used
  // where it lies.
  if (tav_file_view_lasts(file)) {
    const uint8_t* view = tav_file_view(file, hdr->sh_offset, size);
    if (view != nullptr && view[size - 1] == 0) {
      // The cast only fits the field's type; the bytes belong to the view, so nothing may write
      // through `contents`.
      hdr->contents = const_cast<uint8_t*>(view);
      return true;
    }
  }
  if (hdr->sh_offset > static_cast<uint64_t>(INT64_MAX) ||
      tav_file_seek(file, static_cast<int64_t>(hdr->sh_offset), 0) != 0)
    return false;
  // The extra byte holds a NUL, so the last string ends even if the table in the file does not.
  auto* buffer = static_cast<uint8_t*>(tav_file_alloc(file, size + 1));
  if (buffer == nullptr) return false;
  if (!elf_read_here(file, buffer, size)) {
    // An error from the system is kept; any other failed read is reported as a truncated file.
    if (tav_last_error() != tav_err_os_call) tav_set_error(tav_err_truncated);
    tav_file_release_to(file, buffer);
    // With size 0 a later lookup fails at the size check and does not read again.
    hdr->sh_size = 0;
    return false;
  }
  buffer[size] = 0;
  hdr->contents = buffer;
  return true;
}

// A string of a table not read yet, or one past its end.
[[gnu::noinline]] const char* string_at_loading(tav_file* file, elf_section_header* hdr,
                                                uint32_t index, uint32_t offset) {
  elf_file_data* data = elf_tdata(file);
  if (hdr->contents == nullptr && !load_strings(file, hdr, index)) return nullptr;
  if (offset < hdr->sh_size) return reinterpret_cast<const char*>(hdr->contents) + offset;

  // The message needs the section's name, which is itself a lookup that can fail here. If the name
  // table's own name offset is bad, asking for it again would recurse without end, so that case
  // uses a fixed name. With table 5 of 100 bytes and sh_name 900, a lookup of 950 asks for 900,
  // which stops here.
  const uint32_t names = data->ehdr.e_shstrndx;
  const char* section_name = index == names && offset == hdr->sh_name
                                 ? ".shstrtab"
                                 : tav_elf_section_string(file, names, hdr->sh_name);
  _tav_report_error(tav_tr("%pB: invalid string offset %u >= %I64u for section `%s'"), file, offset,
                    hdr->sh_size, section_name != nullptr ? section_name : "");
  return nullptr;
}

}  // namespace

// Names are looked up per symbol and relocation: the common case, a table
// already read, takes no more than the checks.
const char* tav_elf_string_at(tav_file* file, uint32_t index, uint32_t offset) {
  elf_file_data* data = elf_tdata(file);
  // Missing headers or an index out of range give null without a message.
  if (data->section_headers == nullptr || index >= data->section_count) return nullptr;
  elf_section_header* hdr = data->section_headers[index];
  // Only the start of the string is checked; load_strings has made sure that a NUL ends the table.
  if (hdr->contents != nullptr && offset < hdr->sh_size)
    return reinterpret_cast<const char*>(hdr->contents) + offset;
  return string_at_loading(file, hdr, index, offset);
}

const char* tav_elf_section_string(tav_file* file, uint32_t index, uint32_t offset) {
  if (offset == 0) return "";
  return tav_elf_string_at(file, index, offset);
}
