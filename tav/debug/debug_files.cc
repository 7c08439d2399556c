/*
 * Finds the separate debug file that belongs to an object, and reads or writes the sections that
 * name it. The three public finders share one search, which takes one function that gets the
 * wanted name and another that accepts or rejects a candidate path, with an opaque pointer
 * carrying state to both. For an output, the link section is first added with its size and then
 * filled; adding needs just the debug file's name, while filling reads its bytes.
 */
#include "tav/debug/debug_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/file_names.h"
#include "support/host/host.h"
#include "tav/debug/crc32.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"
#include "tav/base/targets.h"

namespace {

constexpr const char* debuglink_name = ".kiv_debuglink";
constexpr const char* debugaltlink_name = ".kiv_debugaltlink";
constexpr const char* build_id_note_name = ".note.kiv.build-id";

// Rounds up to a multiple of 4: 9 gives 12, and 12 stays 12.
constexpr uint64_t round_up_4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Room for the name, its NUL and padding, then the CRC.
constexpr uint64_t debuglink_size(uint64_t name_length) { return round_up_4(name_length + 1) + 4; }

// The whole of a link section that names a file: present, at least 8 bytes,
// smaller than the file, the name NUL-terminated inside it. The contents in
// a new heap buffer and their size, or null with the error set.
uint8_t* load_link_section(tav_file* file, const char* section_name, uint64_t* size,
                           uint64_t* name_length) {
  tav_sect* sect = tav_find_section_named(file, section_name);
  if (sect == nullptr) {
    tav_set_error(tav_err_debug_section_absent);
    return nullptr;
  }
  uint64_t bytes = sect->byte_size;
  // Checked before loading, so a size that cannot fit in the file is refused before any buffer is
  // made. Eight bytes is the smallest debug link: a name of up to three characters, its NUL and
  // padding, then the CRC.
  if (bytes < 8 || bytes >= tav_file_content_size(file)) {
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  uint8_t* contents;
  if (!tav_load_whole_section(file, sect, &contents) || contents == nullptr) return nullptr;
  const void* nul = std::memchr(contents, 0, bytes);
  if (nul == nullptr) {
    std::free(contents);
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  *size = bytes;
  *name_length = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - contents);
  return contents;
}

// Debug files are only ever ordinary files: a name taken from an input must
// not lead to a device, a pipe or a directory.
bool is_regular_file(const char* path) {
  host_file_status status;
  return host_stat(path, &status) == 0 && host_is_regular(status);
}

bool crc_of_file(const char* path, uint32_t* crc) {
  FILE* stream = is_regular_file(path) ? host_fopen(path, "rb") : nullptr;
  if (stream == nullptr) {
    tav_set_error(tav_err_os_call);
    return false;
  }
  uint8_t buffer[8192];
  uint32_t value = 0;
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) != 0)
    value = tav_crc32_update(value, buffer, got);
  // fread returns 0 both at the end of the file and on a read error. The stream's error flag tells
  // them apart and must be read before the stream is closed.
  bool ok = std::ferror(stream) == 0;
  std::fclose(stream);
  if (!ok) tav_set_error(tav_err_os_call);
  *crc = value;
  return ok;
}

using name_getter = char* (*)(tav_file* file, void* data);
using candidate_check = bool (*)(const char* candidate, void* data);

// A name recorded in an input names a file beside it, never a path.
char* only_base_name(char* name) {
  // A plain name is its own base name. For "../x.debug" the base name starts further along, so the
  // pointers differ and the name is refused.
  if (name != nullptr && path_basename(name) != name) {
    std::free(name);
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  return name;
}

// Stores the recorded CRC through data while getting the name. debug_file_crc_matches reads it
// from the same place, so this must run before the first check.
char* debuglink_name_of(tav_file* file, void* data) {
  return only_base_name(tav_debuglink_info(file, static_cast<uint32_t*>(data)));
}

char* debugaltlink_name_of(tav_file* file, void*) {
  uint8_t* build_id;
  uint64_t build_id_size;
  char* name = tav_debugaltlink_info(file, &build_id, &build_id_size);
  // tav_debugaltlink_info sets the pointer to null before anything can fail, so this free is valid
  // on failure too.
  std::free(build_id);
  return only_base_name(name);
}

// Builds a relative path from the build-id, two hex digits a byte with a slash after the first
// byte: ab cd ef gives ".build-id/ab/cdef.debug". The result is a heap copy because the search
// frees the name it gets.
char* build_id_debug_path(tav_file* file, void*) {
  if (file->path == nullptr) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  const build_id_record* id = tav_get_build_id(file);
  if (id == nullptr) return nullptr;
  static constexpr char hex[] = "0123456789abcdef";
  std::string path = ".build-id/";
  for (uint64_t i = 0; i < id->byte_count; ++i) {
    path += hex[id->bytes[i] >> 4];
    path += hex[id->bytes[i] & 0xf];
    if (i == 0) path += '/';
  }
  path += ".debug";
  auto* copy = static_cast<char*>(tav_checked_malloc(path.size() + 1));
  if (copy != nullptr) std::memcpy(copy, path.c_str(), path.size() + 1);
  return copy;
}

bool debug_file_crc_matches(const char* candidate, void* data) {
  uint32_t crc;
  return crc_of_file(candidate, &crc) && crc == *static_cast<uint32_t*>(data);
}

bool debug_file_exists(const char* candidate, void*) { return is_regular_file(candidate); }

// Accepts a candidate whose build-id equals that of the file passed as data. The candidate's
// record is kept in the candidate's own arena, so the comparison has to finish before that file is
// closed.
bool build_id_file_matches(const char* candidate, void* data) {
  if (!is_regular_file(candidate)) return false;
  const build_id_record* wanted = tav_get_build_id(static_cast<tav_file*>(data));
  tav_file* debug_file = tav_open_for_reading(candidate, nullptr);
  if (wanted == nullptr || debug_file == nullptr) {
    if (debug_file != nullptr) tav_file_close(debug_file);
    return false;
  }
  bool same = false;
  if (tav_probe_format(debug_file, tav_kind_object)) {
    const build_id_record* found = tav_get_build_id(debug_file);
    same = found != nullptr && found->byte_count == wanted->byte_count &&
           std::memcmp(found->bytes, wanted->bytes, wanted->byte_count) == 0;
  }
  tav_file_close(debug_file);
  return same;
}

// The directory part of a path with its last '/'; empty when none.
std::string_view directory_of(std::string_view path) {
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
}

// Returns a heap copy of the first candidate path that check accepts, so the order of the
// candidates decides which file wins. The name from get_name is owned here and freed on success
// and failure alike.
char* find_separate_debug_file(tav_file* file, const char* debug_dir, bool include_dirs,
                               name_getter get_name, candidate_check check, void* data) {
  if (file->path == nullptr) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  char* name = get_name(file, data);
  if (name == nullptr) return nullptr;
  if (name[0] == '\0') {
    std::free(name);
    tav_set_error(tav_err_debug_section_absent);
    return nullptr;
  }
  char* canonical = path_canonical(file->path);
  if (canonical == nullptr) {
    std::free(name);
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  // Candidates beside the file use its directory as given; the system trees use the canonical one,
  // since they mirror full locations. Without include_dirs the name already carries its own
  // subdirectory, so it goes directly under each root.
  const std::string dir{include_dirs ? directory_of(file->path) : std::string_view{}};
  const std::string canon_dir{directory_of(canonical)};
  std::free(canonical);
  const std::string_view extra_dir = debug_dir != nullptr ? debug_dir : ".";
  const std::string system_dir = include_dirs ? canon_dir : "/";

  std::string last = std::string(extra_dir);
  if (extra_dir.size() > 1 && extra_dir.back() != '/' &&
      (!include_dirs || canon_dir.empty() || canon_dir[0] != '/'))
    last += '/';
  if (include_dirs) last += canon_dir;

  // For "/bin/prog" linked to "prog.debug", with "/dbg" as the extra directory: /bin/prog.debug,
  // /bin/.debug/prog.debug, /usr/lib/debug/bin/prog.debug, /usr/lib/debug/usr/bin/prog.debug,
  // /dbg/bin/prog.debug.
  const std::string candidates[] = {
      dir + name,
      dir + ".debug/" + name,
      "/usr/lib/debug" + system_dir + name,
      "/usr/lib/debug/usr" + system_dir + name,
      last + name,
  };
  std::free(name);
  for (const std::string& candidate : candidates) {
    if (!check(candidate.c_str(), data)) continue;
    auto* found = static_cast<char*>(tav_checked_malloc(candidate.size() + 1));
    if (found != nullptr) std::memcpy(found, candidate.c_str(), candidate.size() + 1);
    return found;
  }
  return nullptr;
}

}  // namespace

char* tav_find_debuglink_file(tav_file* file, const char* dir) {
  uint32_t crc = 0;
  return find_separate_debug_file(file, dir, true, debuglink_name_of, debug_file_crc_matches,
                                  &crc);
}

char* tav_find_debugaltlink_file(tav_file* file, const char* dir) {
  return find_separate_debug_file(file, dir, true, debugaltlink_name_of, debug_file_exists,
                                  nullptr);
}

char* tav_find_buildid_debug_file(tav_file* file, const char* dir) {
  return find_separate_debug_file(file, dir, false, build_id_debug_path, build_id_file_matches,
                                  file);
}

// Parses the note on first success and caches the record on the file, so the checks of one search
// do not load the section again. The record belongs to the file; callers must not free it.
const build_id_record* tav_get_build_id(tav_file* file) {
  if (file->build_id != nullptr && file->build_id->byte_count != 0) return file->build_id;
  tav_sect* sect = tav_find_section_named(file, build_id_note_name);
  if (sect == nullptr) {
    tav_set_error(tav_err_debug_section_absent);
    return nullptr;
  }
  // Note header (namesz, descsz, type), the owner "KIV\0", the descriptor.
  constexpr uint64_t descriptor_offset = 16;
  uint64_t size = sect->byte_size;
  if (size <= descriptor_offset) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  uint8_t* note;
  if (!tav_load_whole_section(file, sect, &note) || note == nullptr) return nullptr;
  const target_vector* t = file->target;
  uint64_t name_size = t->hdr_read_u32(note);
  uint64_t desc_size = t->hdr_read_u32(note + 4);
  uint64_t type = t->hdr_read_u32(note + 8);
  build_id_record* id = nullptr;
  // The 4-byte owner starts at offset 12, which puts the descriptor at 16; a 20-byte build-id
  // therefore needs a section of at least 36 bytes. The sizes are held in 64 bits, so the sum
  // cannot wrap.
  if (type == 3 && desc_size != 0 && name_size == 4 && std::memcmp(note + 12, "KIV", 4) == 0 &&
      desc_size <= 0x7ffffffe && desc_size + descriptor_offset <= size) {
    id = static_cast<build_id_record*>(
        tav_file_alloc(file, offsetof(build_id_record, bytes) + desc_size));
    if (id != nullptr) {
      id->byte_count = desc_size;
      std::memcpy(id->bytes, note + descriptor_offset, desc_size);
      file->build_id = id;
    }
  } else {
    tav_set_error(tav_err_not_supported);
  }
  std::free(note);
  return id;
}

char* tav_debuglink_info(tav_file* file, uint32_t* crc) {
  uint64_t size;
  uint64_t name_length;
  uint8_t* contents = load_link_section(file, debuglink_name, &size, &name_length);
  if (contents == nullptr) return nullptr;
  // The CRC sits at the first multiple of 4 after the NUL. A 7-character name puts it at 8 and
  // needs 12 bytes; an 8-character name puts it at 12 and needs 16.
  uint64_t crc_offset = round_up_4(name_length + 1);
  if (crc_offset + 4 > size) {
    std::free(contents);
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }
  *crc = static_cast<uint32_t>(file->target->data_read_u32(contents + crc_offset));
  return reinterpret_cast<char*>(contents);
}

char* tav_debugaltlink_info(tav_file* file, uint8_t** build_id, uint64_t* build_id_size) {
  *build_id = nullptr;
  *build_id_size = 0;
  uint64_t size;
  uint64_t name_length;
  uint8_t* contents = load_link_section(file, debugaltlink_name, &size, &name_length);
  if (contents == nullptr) return nullptr;
  // Unlike the CRC of a debug link, the build-id follows the NUL without padding and runs to the
  // end of the section, which is the only record of its length.
  uint64_t id_offset = name_length + 1;
  if (id_offset < size) {
    *build_id = static_cast<uint8_t*>(tav_checked_malloc(size - id_offset));
    if (*build_id == nullptr) {
      std::free(contents);
      return nullptr;
    }
    std::memcpy(*build_id, contents + id_offset, size - id_offset);
    *build_id_size = size - id_offset;
  }
  return reinterpret_cast<char*>(contents);
}

// Refuses an output that already has the section. The debug file need not exist yet, but the path
// given when filling must have a base name that needs the same size, because the size is computed
// again there.
tav_sect* tav_add_debuglink_section(tav_file* output, const char* debug_path) {
  if (output == nullptr || debug_path == nullptr ||
      tav_find_section_named(output, debuglink_name) != nullptr) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  tav_sect* sect =
      tav_create_section_flagged(output, debuglink_name, sf_debugging | sf_has_contents | sf_read_only);
  if (sect == nullptr) return nullptr;
  if (!tav_assign_section_size(output, sect, debuglink_size(std::strlen(path_basename(debug_path)))))
    return nullptr;
  sect->sect_align_power = 2;
  return sect;
}

bool tav_fill_debuglink_contents(tav_file* output, tav_sect* section, const char* debug_path) {
  if (output == nullptr || section == nullptr || debug_path == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  uint32_t crc;
  // The CRC covers the debug file as it is now; if its bytes change later, debug_file_crc_matches
  // will reject it.
  if (!crc_of_file(debug_path, &crc)) return false;
  const char* base = path_basename(debug_path);
  uint64_t name_length = std::strlen(base);
  uint64_t size = debuglink_size(name_length);
  // The zeroed buffer supplies the NUL and the padding after the name.
  auto* contents = static_cast<uint8_t*>(tav_checked_malloc_zeroed(size));
  if (contents == nullptr) return false;
  std::memcpy(contents, base, name_length);
  // The last four bytes are where tav_debuglink_info looks for the CRC, in the same data byte
  // order.
  output->target->data_write_32(crc, contents + size - 4);
  bool written = tav_write_section_bytes(output, section, contents, 0, size);
  std::free(contents);
  return written;
}
