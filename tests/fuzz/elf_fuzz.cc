// ELF recognition and reading: the bytes recognised as an object and as a
// core file with the target guessed, as an input of a link is; then the
// names of every section header, the contents of every section, and the
// print of the file's own data (program headers, dynamic section, versions).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_private.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Larger sections are read in part: the contents of an input this small
// cannot be larger unless their reading is at fault.
constexpr uint64_t max_read = uint64_t{1} << 20;

void read_elf(tav_file* file) {
  if (file->target->family != tav_flavour_elf) return;
  const elf_file_data* data = elf_tdata(file);
  for (uint32_t i = 0; i < data->section_count; ++i)
    tav_elf_section_string(file, data->ehdr.e_shstrndx, data->section_headers[i]->sh_name);
  std::vector<uint8_t> bytes;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_has_contents) == 0) continue;
    bytes.resize(s->byte_size < max_read ? s->byte_size : max_read);
    tav_read_section_bytes(file, s, bytes.data(), 0, bytes.size());
  }
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) _tav_elf_print_private(file, sink);
}

void read_as(std::string_view bytes, tav_file_kind kind) {
  tav_file* file = fuzz::open_memory_input(&bytes, nullptr);
  if (file == nullptr) return;
  if (tav_probe_format(file, kind)) read_elf(file);
  tav_file_close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  fuzz::run_input([&] {
    read_as(bytes, tav_kind_object);
    read_as(bytes, tav_kind_core);
  });
  return 0;
}
