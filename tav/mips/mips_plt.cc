#include "tav/mips/mips_plt.h"

#include "tav/targets.h"

void mips_code::add(uint32_t v, uint8_t width) {
  // The longest form has 16 units; a longer one is a fault of this file.
  if (count == units.size()) _tav_fatal_internal_error(__FILE__, __LINE__, "mips_code");
  units[count] = v;
  widths[count] = width;
  ++count;
}

uint64_t mips_code::bytes() const {
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += widths[i];
  return n;
}

void mips_code_store(const tav_file* output, const mips_code& code, uint8_t* dst) {
  const target_vector* t = output->target;
  for (uint32_t i = 0; i < code.count; ++i) {
    if (code.widths[i] == 2)
      t->data_write_16(code.units[i], dst);
    else
      t->data_write_32(code.units[i], dst);
    dst += code.widths[i];
  }
}

// ---------------------------------------------------------------------------
// Sizes.

uint64_t mips_plt_header_size(const mips_plt_shape& s, bool compressed_header) {
  if (s.vxworks) return 24;
  if (s.newabi || !compressed_header || s.insn32) return 32;
  return 24;
}

uint64_t mips_plt_mips_entry_size(const mips_plt_shape& s) {
  if (s.vxworks) return s.shared ? 8 : 32;
  return 16;
}

uint64_t mips_plt_comp_entry_size(const mips_plt_shape& s) {
  if (s.vxworks || s.newabi) return 0;
  if (!s.micromips) return 16;  // MIPS16
  return s.insn32 ? 16 : 12;
}

uint64_t mips_lazy_stub_size(bool large, bool micromips, bool insn32) {
  if (!micromips || insn32) return large ? 20 : 16;
  return large ? 16 : 12;
}

// ---------------------------------------------------------------------------
// PLT headers.

namespace {

using header_words = std::array<uint32_t, 8>;

constexpr header_words o32_header = {0x3c1c0000, 0x8f990000, 0x279c0000, 0x031cc023,
                                     0x03e07825, 0x0018c082, 0x0320f809, 0x2718fffe};
constexpr header_words n32_header = {0x3c0e0000, 0x8dd90000, 0x25ce0000, 0x030ec023,
                                     0x03e07825, 0x0018c082, 0x0320f809, 0x2718fffe};
constexpr header_words n64_header = {0x3c0e0000, 0xddd90000, 0x25ce0000, 0x030ec023,
                                     0x03e07825, 0x0018c0c2, 0x0320f809, 0x2718fffe};

constexpr std::array<uint16_t, 12> micromips_header = {
    0x7980, 0x0000, 0xff23, 0x0000, 0x0535, 0x2525, 0x3302, 0xfffe, 0x0dff, 0x45f9, 0x0f83, 0x0c00};
constexpr std::array<uint16_t, 16> micromips_insn32_header = {
    0x41bc, 0x0000, 0xff3c, 0x0000, 0x339c, 0x0000, 0x0398, 0xc1d0,
    0x001f, 0x7a90, 0x0318, 0x1040, 0x03f9, 0x0f3c, 0x3318, 0xfffe};

constexpr std::array<uint32_t, 4> plt_entry = {0x3c0f0000, 0x01f90000, 0x25f80000, 0x03200008};
constexpr std::array<uint32_t, 4> plt_entry_r6 = {0x3c0f0000, 0x01f90000, 0x25f80000, 0x03200009};

uint32_t addiupc_high(int64_t offset) { return static_cast<uint32_t>((offset >> 18) & 0x7f); }
uint32_t addiupc_low(int64_t offset) { return static_cast<uint32_t>((offset >> 2) & 0xffff); }

}  // namespace

mips_code mips_plt_header_code(mips_plt_abi abi, uint64_t gotplt) {
  const header_words& t = abi == mips_plt_abi::n64   ? n64_header
                          : abi == mips_plt_abi::n32 ? n32_header
                                                     : o32_header;
  mips_code c;
  c.word(t[0] | mips_hi16(gotplt));
  c.word(t[1] | mips_lo16(gotplt));
  c.word(t[2] | mips_lo16(gotplt));
  for (size_t i = 3; i < t.size(); ++i) c.word(t[i]);
  return c;
}

mips_code mips_plt_micromips_header_code(int64_t offset) {
  mips_code c;
  c.half(micromips_header[0] | addiupc_high(offset));
  c.half(addiupc_low(offset));
  for (size_t i = 2; i < micromips_header.size(); ++i) c.half(micromips_header[i]);
  return c;
}

mips_code mips_plt_micromips_insn32_header_code(uint64_t gotplt) {
  const auto& t = micromips_insn32_header;
  mips_code c;
  c.half(t[0]);
  c.half(mips_hi16(gotplt));
  c.half(t[2]);
  c.half(mips_lo16(gotplt));
  c.half(t[4]);
  c.half(mips_lo16(gotplt));
  for (size_t i = 6; i < t.size(); ++i) c.half(t[i]);
  return c;
}

// ---------------------------------------------------------------------------
// PLT entries.

mips_code mips_plt_entry_code(uint64_t gotplt, bool elf64, bool r6, bool loads_interlock) {
  const auto& t = r6 ? plt_entry_r6 : plt_entry;
  const uint32_t load = elf64 ? 0xdc000000 : 0x8c000000;  // ld or lw
  mips_code c;
  c.word(t[0] | mips_hi16(gotplt));
  c.word(t[1] | mips_lo16(gotplt) | load);
  if (loads_interlock) {
    // The addiu goes into the jump's delay slot.
    c.word(t[3]);
    c.word(t[2] | mips_lo16(gotplt));
  } else {
    c.word(t[2] | mips_lo16(gotplt));
    c.word(t[3]);
  }
  return c;
}

mips_code mips_plt_micromips_entry_code(int64_t offset) {
  mips_code c;
  c.half(0x7900 | addiupc_high(offset));
  c.half(addiupc_low(offset));
  for (uint32_t h : {0xff22u, 0x0000u, 0x4599u, 0x0f02u}) c.half(h);
  return c;
}

mips_code mips_plt_micromips_insn32_entry_code(uint64_t gotplt) {
  mips_code c;
  c.half(0x41af);
  c.half(mips_hi16(gotplt));
  c.half(0xff2f);
  c.half(mips_lo16(gotplt));
  c.half(0x0019);
  c.half(0x0f3c);
  c.half(0x330f);
  c.half(mips_lo16(gotplt));
  return c;
}

mips_code mips_plt_mips16_entry_code(uint64_t gotplt) {
  mips_code c;
  for (uint32_t h : {0xb203u, 0x9a60u, 0x651au, 0xeb00u, 0x653bu, 0x6500u}) c.half(h);
  c.word(static_cast<uint32_t>(gotplt));
  return c;
}

// ---------------------------------------------------------------------------
// Lazy-binding stubs.

mips_code mips_lazy_stub_code(uint64_t dyn_index, bool elf64, bool large, bool micromips,
                              bool insn32) {
  const auto idx = static_cast<uint32_t>(dyn_index);
  const bool small_index = idx < 0x8000;
  mips_code c;
  if (!micromips) {
    c.word(elf64 ? 0xdf998010 : 0x8f998010);  // load $25 from the GOT's lazy slot
    c.word(0x03e07825);                       // keep $31 in $15
    if (large) {
      c.word(0x3c180000 | ((idx >> 16) & 0x7fff));
      c.word(0x0320f809);
      c.word(0x37180000 + (idx & 0xffff));
    } else {
      c.word(0x0320f809);
      if (small_index)
        c.word((elf64 ? 0x64180000 : 0x24180000) + idx);
      else
        c.word(0x34180000 | idx);
    }
    return c;
  }
  c.half(elf64 ? 0xdf3c : 0xff3c);
  c.half(0x8010);
  if (insn32) {
    c.half(0x001f);
    c.half(0x7a90);
  } else {
    c.half(0x0dff);
  }
  if (large) {
    c.half(0x41b8);
    c.half((idx >> 16) & 0x7fff);
  }
  if (insn32) {
    c.half(0x03f9);
    c.half(0x0f3c);
  } else {
    c.half(0x45d9);
  }
  if (large) {
    c.half(0x5318);
    c.half(idx & 0xffff);
  } else {
    c.half(small_index ? (elf64 ? 0x5f00 : 0x3300) : 0x5300);
    c.half(idx);
  }
  return c;
}
