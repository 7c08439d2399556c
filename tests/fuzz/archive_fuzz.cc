// Archive reading: recognition with the target guessed (every target's
// archive probe, the first member's), the symbol map, and the walk over the
// members, each probed as an object. Thin members are looked up beside
// "fuzz.in", in the scratch directory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/host/host.h"
#include "tav/archive/archive.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int max_members = 64;

void read_archive(tav_file* archive) {
  if (!tav_probe_format(archive, tav_kind_archive)) return;
  if (archive->has_index) {
    map_entry entry;
    uint64_t index = tav_no_map_entry;
    for (int n = 0; n < max_members; ++n) {
      index = tav_archive_next_map_entry(archive, index, &entry);
      if (index == tav_no_map_entry) break;
      archive->target->member_at_index(archive, index);
    }
  }
  tav_file* member = nullptr;
  for (int n = 0; n < max_members; ++n) {
    member = tav_next_member(archive, member);
    if (member == nullptr) break;
    host_file_status status;
    archive->target->member_stat(member, &status);
    tav_probe_format(member, tav_kind_object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  if (fuzz::names_system_files(bytes)) return -1;
  fuzz::run_input([&] {
    tav_file* archive = fuzz::open_memory_input(&bytes, nullptr);
    if (archive == nullptr) return;
    read_archive(archive);
    tav_file_close(archive);
  });
  return 0;
}
