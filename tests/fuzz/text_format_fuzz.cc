// A text format's recognition and reading: the bytes read as the format
// named by ZEK_FUZZ_TEXT_TARGET (sections, their contents, the symbols),
// then recognised with the target guessed, as an input of a link is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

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

void read_object(tav_file* file) {
  if (!tav_probe_format(file, tav_kind_object)) return;
  std::vector<uint8_t> bytes;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_has_contents) == 0) continue;
    bytes.resize(s->byte_size < max_read ? s->byte_size : max_read);
    tav_read_section_bytes(file, s, bytes.data(), 0, bytes.size());
  }
  int64_t space = file->target->symbol_table_space(file);
  if (space <= 0) return;
  auto* symbols = static_cast<tav_sym**>(std::malloc(static_cast<size_t>(space)));
  if (symbols != nullptr) file->target->read_symbol_table(file, symbols);
  std::free(symbols);
}

void read_as(std::string_view bytes, const char* target_name) {
  tav_file* file = fuzz::open_memory_input(&bytes, target_name);
  if (file == nullptr) return;
  read_object(file);
  tav_file_close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  fuzz::run_input([&] {
    read_as(bytes, ZEK_FUZZ_TEXT_TARGET);
    read_as(bytes, nullptr);
  });
  return 0;
}
