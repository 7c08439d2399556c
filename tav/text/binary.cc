/*
 * Treats a file as plain bytes with no headers of its own. On input the probe wraps the whole
 * content in one `.data` section at address 0, and the section reader and the symbol table both
 * work from that section. On output, positions follow from load addresses: a non-empty write that
 * comes before output has started lays out every section, then passes the bytes to the generic
 * writer. Load addresses must therefore be final before the first write.
 */
#include "tav/text/binary.h"

#include <cstring>

#include "support/char_class.h"
#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/section/section_io.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

constexpr uint32_t binary_symbol_count = 3;

// Sections whose contents lie in the image.
bool occupies_image(const tav_sect* sect) {
  // Both flags are needed, so space without contents is left out. Empty sections are left out too:
  // one at a low address would otherwise pull the start of the image down and pad the file.
  constexpr uint32_t wanted = sf_alloc | sf_has_contents;
  return (sect->sect_flags & wanted) == wanted && !(sect->sect_flags & sf_never_load) &&
         sect->byte_size != 0;
}

// Every section's file position follows from its load address, relative
// to the lowest loaded one.
void lay_out_image(tav_file* file) {
  bool found = false;
  uint64_t lowest = 0;
  for (const tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (occupies_image(s) && (s->sect_flags & sf_load) && (!found || s->load_addr < lowest)) {
      lowest = s->load_addr;
      found = true;
    }
  }
  const uint64_t octets = tav_file_octets_per_byte(file);
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    // With the lowest at 0x1000 and one octet per byte, a section at 0x1200 goes to 0x200. One at
    // 0xff0 wraps round in unsigned arithmetic and reads as -0x10 when signed, which is what the
    // test below and the writer look for.
    s->file_offset = (s->load_addr - lowest) * octets;
    if (occupies_image(s) && static_cast<int64_t>(s->file_offset) < 0)
      _tav_report_error(tav_tr("warning: writing section `%pA' at huge (ie negative) file offset"),
                        s);
  }
}

// A name in the file's arena; the empty text when memory runs out.
const char* kept_symbol_name(tav_file* file, const char* suffix) {
  std::string name = binary_symbol_name(file->path != nullptr ? file->path : "", suffix);
  auto* text = static_cast<char*>(tav_file_alloc(file, name.size() + 1));
  if (text == nullptr) return "";
  std::memcpy(text, name.c_str(), name.size() + 1);
  return text;
}

}  // namespace

std::string binary_symbol_name(const char* path, const char* suffix) {
  std::string name = "_binary_";
  name += path;
  name += '_';
  name += suffix;
  // The path `a/b.bin` with the suffix `start` gives `_binary_a_b_bin_start`.
  for (char& c : name)
    if (!char_class::is_alnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

const target_vector* binary_probe_object(tav_file* file) {
  // There is no signature to check, so a guess would match whatever it was given.
  if (file->target_guessed) {
    tav_set_error(tav_err_format_mismatch);
    return nullptr;
  }
  host_file_status status;
  if (tav_stat(file, &status) != 0) {
    tav_set_error(tav_err_os_call);
    return nullptr;
  }
  const uint64_t size = file->member_info != nullptr ? tav_file_content_size(file) : status.size;
  tav_sect* sect =
      tav_create_section_flagged(file, ".data", sf_alloc | sf_load | sf_data | sf_has_contents);
  if (sect == nullptr) return nullptr;
  sect->vaddr = sect->load_addr = 0;
  sect->byte_size = size;
  sect->file_offset = 0;
  return &binary_vec;
}

bool binary_prepare_object(tav_file*) { return true; }

bool binary_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                               uint64_t count) {
  if (tav_file_seek(file, static_cast<int64_t>(sect->file_offset + offset), 0) != 0) return false;
  return tav_file_read(buffer, count, file) == static_cast<int64_t>(count);
}

bool binary_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                                uint64_t count) {
  if (count == 0) return true;
  // The test below and the generic writer need the positions, which stay put once output has
  // started.
  if (!file->output_started) lay_out_image(file);
  // Sections outside the image, and those it would have to place before
  // the start of the file, are not written.
  if ((sect->sect_flags & (sf_alloc | sf_load)) == 0 || (sect->sect_flags & sf_never_load) ||
      static_cast<int64_t>(sect->file_offset) < 0)
    return true;
  return _tav_generic_write_section_bytes(file, sect, data, offset, count);
}

int64_t binary_symbol_table_space(tav_file*) {
  return _tav_symbol_pointer_room(binary_symbol_count);
}

int64_t binary_read_symbol_table(tav_file* file, tav_sym** array) {
  tav_sect* data = file->first_section;
  if (data == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  auto* symbols = static_cast<tav_sym*>(
      tav_file_alloc_array_zeroed(file, binary_symbol_count, sizeof(tav_sym)));
  if (symbols == nullptr) return -1;
  struct row {
    const char* suffix;
    uint64_t value;
    tav_sect* section;
  };
  // `size` is a number and not a place, so it sits in the absolute section. A 16-byte file gives
  // start 0, end 16 and size 16.
  const row rows[binary_symbol_count] = {{"start", 0, data},
                                         {"end", data->byte_size, data},
                                         {"size", data->byte_size, tav_abs_section}};
  for (uint32_t i = 0; i < binary_symbol_count; ++i) {
    symbols[i] = {.owner_file = file,
                  .sym_name = kept_symbol_name(file, rows[i].suffix),
                  .sym_value = rows[i].value,
                  .sym_flags = symf_global,
                  .home_section = rows[i].section,
                  .client = {}};
    array[i] = &symbols[i];
  }
  // The caller's array needs four slots: three symbols and this terminator, which the returned
  // count leaves out.
  array[binary_symbol_count] = nullptr;
  return binary_symbol_count;
}
