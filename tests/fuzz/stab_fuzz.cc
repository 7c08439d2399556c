// `.stab` merging: the input's first two bytes give the size of its
// ".stab" part (little-endian), the rest is ".stabstr". Two inputs of these
// sections are merged, the stabs of every function whose value field has
// bit 2 set are dropped as discarded, offsets mapped, and both sections
// and the merged strings written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tav/base/byte_order.h"
#include "tav/debug/stabs_merge.h"
#include "tav/hash/hash.h"
#include "tav/hash/simple_strtab.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/tav/debug/debug_fixture.h"
#include "tests/unit/tav/memory_output.h"

namespace {

struct input {
  debug_object obj;
  tav_sect* stab = nullptr;
  tav_sect* stabstr = nullptr;
  stab_section_info* info = nullptr;
  std::vector<uint8_t> raw;
  bool added = false;
};

// Dropped: a value field whose word has bit 2 set.
bool dropped(uint64_t offset, void* cookie) {
  const auto* raw = static_cast<const std::vector<uint8_t>*>(cookie);
  return offset + 4 <= raw->size() && (tav_load_le32(raw->data() + offset) & 4) != 0;
}

void run(const uint8_t* data, size_t size) {
  const size_t stab_size = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::vector<uint8_t> stabs(data + 2, data + 2 + stab_size);
  const std::vector<uint8_t> strings(data + 2 + stab_size, data + size);
  const target_vector out_vec = fixture_vector(elf32_little_vec);
  file_io_support::memory_output out;
  out.file.target = &out_vec;
  std::deque<stored_bytes> out_bytes(2);
  tav_sect out_stab{};
  out_stab.sect_flags = sf_has_contents;
  out_stab.sect_format_data = &out_bytes[0];
  tav_sect out_stabstr{};
  out_stabstr.sect_flags = sf_has_contents;
  out_stabstr.sect_format_data = &out_bytes[1];
  out_stabstr.file_offset = 0x100;

  stabs_link_state state{};
  std::deque<input> inputs(2);
  uint64_t at = 0;
  bool link_failed = false;
  for (input& in : inputs) {
    in.raw = stabs;
    in.stab = in.obj.debug(".stab", stabs);
    in.stabstr = in.obj.debug(".stabstr", strings);
    in.stab->out_section = &out_stab;
    in.stabstr->out_section = &out_stabstr;
    uint64_t counter = 0;
    // A section that fails its input fails the link: nothing is written.
    if (!_tav_stabs_add_section(in.obj.get(), &state, in.stab, in.stabstr, &in.info, &counter)) {
      link_failed = true;
      break;
    }
    in.added = true;
    _tav_stabs_drop_removed_functions(in.obj.get(), in.stab, in.info, dropped, &in.raw);
    for (uint64_t offset = 0; offset < in.raw.size() + 12; offset += 4)
      _tav_stabs_map_offset(in.stab, in.info, offset);
    in.stab->out_offset = at;
    at += in.stab->byte_size;
  }
  out_stab.byte_size = at;
  out_bytes[0].bytes.assign(at, 0);
  if (state.strings != nullptr && !link_failed) {
    out_stabstr.byte_size = state.stabstr->byte_size;
    state.stabstr->out_section = &out_stabstr;
    for (input& in : inputs) {
      if (!in.added) continue;
      std::vector<uint8_t> contents = in.raw;
      _tav_stabs_write_section(&out.file, &state, in.stab, in.info, contents.data());
    }
    _tav_stabs_write_strings(&out.file, &state);
  }
  if (state.strings != nullptr) _tav_strtab_destroy(state.strings);
  if (state.header_table != nullptr) {
    tav_hash_table_release(state.header_table);
    std::free(state.header_table);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  fuzz::run_input([&] { run(data, size); });
  return 0;
}
