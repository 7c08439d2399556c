// `.mdebug`: the input's first byte picks the MIPS form (bit 0 big-endian,
// bit 1 64-bit) and the link (bit 2 relocatable); the rest is the section,
// at the start of its file, with offsets into that file. It is read, its
// descriptors converted, source positions asked across the code, and two
// copies of it merged into an output that is sized and written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tav/debug/ecoff.h"
#include "tav/debug/mdebug_lines.h"
#include "tav/debug/mdebug_merge.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_mdebug.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/tav/debug/debug_fixture.h"
#include "tests/unit/tav/debug/mdebug_input.h"
#include "tests/unit/tav/memory_output.h"

namespace {

// The low two bits of the first byte index this table, so its order is fixed: a byte of 6 gives 6
// & 3 = 2, the 64-bit little-endian form, and its bit 2 makes the link relocatable.
const target_vector* const targets[4] = {&elf32_littlemips_vec, &elf32_bigmips_vec,
                                         &elf64_littlemips_vec, &elf64_bigmips_vec};

// Converts the external descriptors into a local vector, lends that to `info`, then asks for
// 0x4000 / 0x40 = 256 addresses, 0 to 0x3fc0, with one `state` carried from lookup to lookup.
void look_up(tav_file* file, mdebug_info* info, const ecoff_swap_table* swap) {
  const int32_t count = info->header.fdesc_count;
  std::vector<ecoff_file_desc> fds(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    swap->read_file_descriptor(file, info->file_descs + i * swap->file_descriptor_size, &fds[i]);
  info->internal_fdescs = fds.data();
  debug_object owner;
  tav_sect* text = owner.code(".text", 0, 0x10000);
  mdebug_line_state state{};
  const char* name = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  for (uint64_t address = 0; address < 0x4000; address += 0x40)
    _tav_mdebug_nearest_source_line(owner.get(), text, address, info, swap, &state, &name,
                                    &function, &line);
  // The vector dies with this function, so the borrowed pointer must not stay behind in `info`.
  info->internal_fdescs = nullptr;
}

void merge(const target_vector* target, const std::vector<uint8_t>& bytes, bool relocatable) {
  const ecoff_swap_table* swap = tav_elf_backend_of(target)->ecoff_debug_swaps;
  file_io_support::memory_output out;
  out.file.target = target;
  link_context ctx{};
  ctx.output_kind = relocatable ? link_output_kind::relocatable : link_output_kind::executable;
  mdebug_info out_info{};
  mdebug_accumulator* acc = _tav_mdebug_accum_init(&out.file, &out_info, swap, &ctx);
  // Nothing has been accumulated yet, so there is nothing to free.
  if (acc == nullptr) return;
  mdebug_input first(target, bytes);
  mdebug_input second(target, bytes);
  bool ok = true;
  for (mdebug_input* in : {&first, &second}) {
    mdebug_info* info = in->read();
    // Once one input fails, `ok` stays false: the second is still read but no longer added, and
    // the sizing and writing below are skipped.
    ok = ok && info != nullptr &&
         _tav_mdebug_accum_add_input(acc, &out.file, &out_info, swap, in->file(), info, swap,
                                     &ctx);
  }
  ecoff_ext_sym ext{};
  ext.file_index = -1;
  // The external is added before the sizes are taken, so that they can account for it.
  _tav_mdebug_add_external(&out.file, &out_info, swap, "external", &ext);
  if (ok) {
    _tav_mdebug_total_size(&out.file, &out_info, swap);
    const ecoff_symbolic_header& h = out_info.header;
    std::vector<uint8_t> procs(static_cast<size_t>(h.proc_count) * swap->procedure_size);
    std::vector<uint8_t> syms(static_cast<size_t>(h.local_sym_count) * swap->local_symbol_size);
    // The extra byte keeps the buffer non-empty when the header counts no local strings.
    std::vector<uint8_t> strings(static_cast<size_t>(h.local_str_bytes) + 1);
    _tav_mdebug_accum_copy_procedures(acc, procs.data());
    _tav_mdebug_accum_copy_symbols(acc, syms.data());
    if (!relocatable) _tav_mdebug_accum_copy_local_strings(acc, strings.data());
    _tav_mdebug_accum_write(acc, &out.file, &out_info, swap, &ctx, 0x40);
  }
  // Reached after a failed merge too, so the accumulator is released on both paths.
  _tav_mdebug_accum_free(acc, &out.file, &out_info, swap, &ctx);
}

// Needs at least one byte; exactly one leaves an empty section. `merge` reads its own copies from
// `bytes`, so what `look_up` did to `info` does not reach it.
void run(const uint8_t* data, size_t size) {
  const target_vector* target = targets[data[0] & 3];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  mdebug_input in(target, bytes);
  if (mdebug_info* info = in.read()) {
    look_up(in.file(), info, tav_elf_backend_of(target)->ecoff_debug_swaps);
    merge(target, bytes, (data[0] & 4) != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // To libFuzzer, -1 means the input is kept out of the corpus.
  if (size == 0) return -1;
  fuzz::run_input([&] { run(data, size); });
  return 0;
}
