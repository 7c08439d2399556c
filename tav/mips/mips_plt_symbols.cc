#include "tav/mips/mips_plt_symbols.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/mips/mips_plt.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

// Words made of the halfwords at offsets 12 and 14 of the header and at 4
// and 6 of an entry, which tell the code forms apart.
constexpr uint32_t micromips_header_word = 0x3302fffe;
constexpr uint32_t micromips_insn32_header_word = 0x0398c1d0;
constexpr uint32_t mips16_entry_word = 0x651aeb00;
constexpr uint32_t micromips_entry_word = 0xff220000;
constexpr uint32_t micromips_insn32_entry_high = 0xff2f;

// The client data of a symbol: the st_other bits of its code.
constexpr uint64_t mips16_code = 0xf0;
constexpr uint64_t micromips_code = 0x80;

constexpr std::string_view header_name = "_PROCEDURE_LINKAGE_TABLE_";
constexpr std::string_view standard_suffix = "@plt";
constexpr std::string_view mips16_suffix = "@mips16plt";
constexpr std::string_view micromips_suffix = "@micromipsplt";

// Room for the suffixes of the two entries one relocation may have, a
// standard and a compressed one, each with its terminator.
constexpr uint64_t suffix_room(bool micromips) {
  return standard_suffix.size() + 1 + (micromips ? micromips_suffix : mips16_suffix).size() + 1;
}

constexpr uint32_t sign16(uint32_t v) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xffff)));
}
constexpr uint32_t sign7(uint32_t v) { return (v & 0x40) != 0 ? (v & 0x7f) - 0x80 : v & 0x7f; }

struct plt_bytes {
  const tav_file* file;
  const uint8_t* bytes;
  uint64_t size;
  uint64_t address;

  uint32_t half(uint64_t at) const {
    return static_cast<uint32_t>(file->target->data_read_u16(bytes + at));
  }
  uint32_t word(uint64_t at) const {
    return static_cast<uint32_t>(file->target->data_read_u32(bytes + at));
  }
  uint32_t halves(uint64_t at) const { return half(at) << 16 | half(at + 2); }
};

// One entry: its size, the .got.plt slot it loads (addresses of a 32-bit
// file wrap at 32 bits), and what its symbol gets.
struct plt_entry {
  uint64_t size;
  uint32_t slot;
  std::string_view suffix;
  uint64_t code;
};

enum class entry_read { entry, end, refused };

entry_read read_entry(const plt_bytes& plt, uint64_t at, bool micromips, plt_entry* e) {
  const uint32_t w = plt.halves(at + 4);
  if (w == mips16_entry_word) {
    if (micromips) return entry_read::refused;
    *e = {16, 0, mips16_suffix, mips16_code};
  } else if (w == micromips_entry_word) {
    if (!micromips) return entry_read::refused;
    *e = {12, 0, micromips_suffix, micromips_code};
  } else if (w >> 16 == micromips_insn32_entry_high) {
    *e = {16, 0, micromips_suffix, micromips_code};
  } else {
    *e = {16, 0, standard_suffix, 0};
  }
  if (e->size > plt.size - at) return entry_read::end;
  if (w == mips16_entry_word) {
    e->slot = plt.word(at + 12);
  } else if (w == micromips_entry_word) {
    // ADDIUPC: a 25-bit word offset from the entry's aligned address.
    const uint32_t pc = static_cast<uint32_t>(plt.address + at) & ~uint32_t{3};
    e->slot = pc + ((plt.half(at + 2) << 2) & 0x3fffc) + (sign7(plt.half(at)) << 18);
  } else if (w >> 16 == micromips_insn32_entry_high) {
    e->slot = (sign16(plt.half(at + 2)) << 16) + sign16(plt.half(at + 6));
  } else {
    e->slot = (sign16(plt.word(at)) << 16) + sign16(plt.word(at + 4));
  }
  return entry_read::entry;
}

// The symbols made so far and the room left for their names.
struct symbol_block {
  tav_sym* syms;
  uint64_t made;
  char* names;
  const char* names_end;

  // False when the name does not fit.
  bool add(const tav_sym& like, std::string_view name, std::string_view suffix, uint32_t flags,
           uint64_t value, tav_sect* plt, uint64_t code) {
    if (name.size() + suffix.size() + 1 > static_cast<size_t>(names_end - names)) return false;
    std::memcpy(names, name.data(), name.size());
    std::memcpy(names + name.size(), suffix.data(), suffix.size());
    names[name.size() + suffix.size()] = '\0';
    syms[made++] = {.owner_file = like.owner_file,
                    .sym_name = names,
                    .sym_value = value,
                    .sym_flags = flags,
                    .home_section = plt,
                    .client = {.u = code}};
    names += name.size() + suffix.size() + 1;
    return true;
  }
};

// The .rel.plt relocations by the slot they fill. An entry takes the first
// relocation of its slot at or after the one past the previous match, in
// table order, wrapping round: a search of the whole table made in
// logarithmic time.
class slot_index {
 public:
  slot_index(const tav_reloc_entry* relocs, uint64_t count, uint32_t stride) {
    by_slot_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) by_slot_.emplace_back(relocs[i * stride].site, i);
    std::sort(by_slot_.begin(), by_slot_.end());
  }

  // The relocation of `slot`, or none (all ones).
  uint64_t find(uint64_t slot) {
    auto it = std::lower_bound(by_slot_.begin(), by_slot_.end(), std::pair{slot, next_});
    if (it == by_slot_.end() || it->first != slot)
      it = std::lower_bound(by_slot_.begin(), by_slot_.end(), std::pair{slot, uint64_t{0}});
    if (it == by_slot_.end() || it->first != slot) return ~uint64_t{0};
    next_ = it->second + 1;
    return it->second;
  }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> by_slot_;
  uint64_t next_ = 0;
};

int64_t refuse(tav_err_code code) {
  tav_set_error(code);
  return -1;
}

}  // namespace

int64_t _tav_mips_elf_synth_plt_symbols(tav_file* file, int64_t, tav_sym**, int64_t dynamic_count,
                                        tav_sym** dynamic_symbols, tav_sym** result) {
  *result = nullptr;
  if ((file->file_flags & (ff_executable | ff_dynamic)) == 0 || dynamic_count <= 0) return 0;
  tav_sect* relplt = tav_find_section_named(file, ".rel.plt");
  tav_sect* plt = tav_find_section_named(file, ".plt");
  if (relplt == nullptr || plt == nullptr || elf_section_data_of(relplt) == nullptr) return 0;
  const elf_section_header& hdr = elf_section_data_of(relplt)->own_header;
  if (hdr.sh_link != elf_tdata(file)->dynsymtab_index || hdr.sh_type != SHT_REL) return 0;

  const elf_class_sizes* sizes = tav_elf_file_backend(file)->class_sizes;
  if (sizes->load_relocs == nullptr) return refuse(tav_err_not_supported);
  if (!sizes->load_relocs(file, relplt, dynamic_symbols, true)) return -1;
  // As many entries as the reader took.
  const uint64_t n =
      relplt->in_relocs == nullptr || hdr.sh_entsize == 0 ? 0 : hdr.sh_size / hdr.sh_entsize;
  const uint32_t stride = sizes->relocs_per_entry;
  const bool micromips = (elf_tdata(file)->ehdr.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;

  // Every relocation must name a dynamic symbol; the reader gives a bad
  // index the absolute symbol after reporting it.
  uint64_t name_bytes = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const tav_reloc_entry& r = relplt->in_relocs[i * stride];
    if (r.sym_slot == tav_abs_section->sym_slot || *r.sym_slot == nullptr)
      return refuse(tav_err_bad_input_value);
    name_bytes += 2 * std::strlen((*r.sym_slot)->sym_name);
  }
  // The allocator refuses what does not fit in 2^31 bytes; the sum itself
  // must not wrap.
  if (n > (uint64_t{1} << 31) / (2 * sizeof(tav_sym))) return refuse(tav_err_out_of_memory);
  const uint64_t records = 2 * n + 1;
  const uint64_t block_size =
      records * sizeof(tav_sym) + header_name.size() + 1 + n * suffix_room(micromips) + name_bytes;

  uint8_t* raw = nullptr;
  if (!tav_load_whole_section(file, plt, &raw)) return -1;
  tav_heap_ptr<uint8_t> contents(raw);
  const plt_bytes bytes{file, raw, _tav_section_readable_size(file, plt), plt->vaddr};
  if (raw == nullptr || bytes.size < 16) return refuse(tav_err_bad_input_value);
  tav_heap_ptr<uint8_t> block(static_cast<uint8_t*>(tav_checked_malloc(block_size)));
  if (block == nullptr) return -1;
  symbol_block out{
      .syms = reinterpret_cast<tav_sym*>(block.get()),
      .made = 0,
      .names = reinterpret_cast<char*>(block.get() + records * sizeof(tav_sym)),
      .names_end = reinterpret_cast<const char*>(block.get() + block_size),
  };

  uint64_t at = 32;
  uint64_t header_code = 0;
  const uint32_t header_word = bytes.halves(12);
  if (header_word == micromips_header_word || header_word == micromips_insn32_header_word) {
    if (!micromips) return refuse(tav_err_bad_input_value);
    at = header_word == micromips_header_word ? 24 : 32;
    header_code = micromips_code;
  }
  const tav_sym header{.owner_file = file};
  out.add(header, header_name, "", symf_synthetic | symf_function | symf_local, 0, plt,
          header_code);

  slot_index slots(relplt->in_relocs, n, stride);
  bool room = true;
  while (room && out.made < records && at <= bytes.size && bytes.size - at >= 8) {
    plt_entry e;
    const entry_read got = read_entry(bytes, at, micromips, &e);
    if (got == entry_read::refused) return refuse(tav_err_bad_input_value);
    if (got == entry_read::end) break;
    const uint64_t k = slots.find(e.slot);
    if (k != ~uint64_t{0}) {
      const tav_sym& target = **relplt->in_relocs[k * stride].sym_slot;
      uint32_t flags = target.sym_flags | symf_synthetic;
      if ((flags & symf_local) == 0) flags |= symf_global;
      room = out.add(target, target.sym_name, e.suffix, flags, at, plt, e.code);
    }
    at += e.size;
  }
  *result = reinterpret_cast<tav_sym*>(block.release());
  return static_cast<int64_t>(out.made);
}
