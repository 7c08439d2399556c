#include "tav/mips/mips_plt.h"

#include "tav/base/targets.h"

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

constexpr header_words o32_header = {
    0x3c1c0000,  // lui   $28, %hi(&GOTPLT[0])
    0x8f990000,  // lw    $25, %lo(&GOTPLT[0])($28)
    0x279c0000,  // addiu $28, $28, %lo(&GOTPLT[0])
    0x031cc023,  // subu  $24, $24, $28
    0x03e07825,  // move  $15, $31
    0x0018c082,  // srl   $24, $24, 2
    0x0320f809,  // jalr  $25
    0x2718fffe,  // addiu $24, $24, -2
};
constexpr header_words n32_header = {
    0x3c0e0000,  // lui   $14, %hi(&GOTPLT[0])
    0x8dd90000,  // lw    $25, %lo(&GOTPLT[0])($14)
    0x25ce0000,  // addiu $14, $14, %lo(&GOTPLT[0])
    0x030ec023,  // subu  $24, $24, $14
    0x03e07825,  // move  $15, $31
    0x0018c082,  // srl   $24, $24, 2
    0x0320f809,  // jalr  $25
    0x2718fffe,  // addiu $24, $24, -2
};
constexpr header_words n64_header = {
    0x3c0e0000,  // lui   $14, %hi(&GOTPLT[0])
    0xddd90000,  // ld    $25, %lo(&GOTPLT[0])($14)
    0x25ce0000,  // addiu $14, $14, %lo(&GOTPLT[0])
    0x030ec023,  // subu  $24, $24, $14
    0x03e07825,  // move  $15, $31
    0x0018c0c2,  // srl   $24, $24, 3
    0x0320f809,  // jalr  $25
    0x2718fffe,  // addiu $24, $24, -2
};

// Halfwords; a 32-bit instruction takes two.
constexpr std::array<uint16_t, 12> micromips_header = {
    0x7980, 0x0000,  // addiupc $3, (&GOTPLT[0]) - .
    0xff23, 0x0000,  // lw      $25, 0($3)
    0x0535,          // subu16  $2, $2, $3
    0x2525,          // srl16   $2, $2, 2
    0x3302, 0xfffe,  // addiu   $24, $2, -2
    0x0dff,          // move    $15, $31
    0x45f9,          // jalrs16 $25
    0x0f83,          // move    $28, $3
    0x0c00,          // nop
};
constexpr std::array<uint16_t, 16> micromips_insn32_header = {
    0x41bc, 0x0000,  // lui   $28, %hi(&GOTPLT[0])
    0xff3c, 0x0000,  // lw    $25, %lo(&GOTPLT[0])($28)
    0x339c, 0x0000,  // addiu $28, $28, %lo(&GOTPLT[0])
    0x0398, 0xc1d0,  // subu  $24, $24, $28
    0x001f, 0x7a90,  // or    $15, $31, $0
    0x0318, 0x1040,  // srl   $24, $24, 2
    0x03f9, 0x0f3c,  // jalr  $25
    0x3318, 0xfffe,  // addiu $24, $24, -2
};

constexpr std::array<uint32_t, 4> plt_entry = {
    0x3c0f0000,  // lui   $15, %hi(.got.plt entry)
    0x01f90000,  // l[wd] $25, %lo(.got.plt entry)($15)  (the load's opcode is added)
    0x25f80000,  // addiu $24, $15, %lo(.got.plt entry)
    0x03200008,  // jr    $25
};
constexpr std::array<uint32_t, 4> plt_entry_r6 = {
    0x3c0f0000,  // lui   $15, %hi(.got.plt entry)
    0x01f90000,  // l[wd] $25, %lo(.got.plt entry)($15)  (the load's opcode is added)
    0x25f80000,  // addiu $24, $15, %lo(.got.plt entry)
    0x03200009,  // jalr  $0, $25
};

// Halfwords after the ADDIUPC.
constexpr std::array<uint16_t, 4> micromips_entry_tail = {
    0xff22, 0x0000,  // lw    $25, 0($2)
    0x4599,          // jr16  $25
    0x0f02,          // move  $24, $2
};

// Halfwords, then the .got.plt entry's address as a word.
constexpr std::array<uint16_t, 6> mips16_entry = {
    0xb203,  // lw    $2, 12($pc)
    0x9a60,  // lw    $3, 0($2)
    0x651a,  // move  $24, $2
    0xeb00,  // jr    $3
    0x653b,  // move  $25, $3
    0x6500,  // nop
};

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
  c.half(0x7900 | addiupc_high(offset));  // addiupc $2, (.got.plt entry) - .
  c.half(addiupc_low(offset));
  for (uint16_t h : micromips_entry_tail) c.half(h);
  return c;
}

mips_code mips_plt_micromips_insn32_entry_code(uint64_t gotplt) {
  mips_code c;
  c.half(0x41af);  // lui   $15, %hi(.got.plt entry)
  c.half(mips_hi16(gotplt));
  c.half(0xff2f);  // lw    $25, %lo(.got.plt entry)($15)
  c.half(mips_lo16(gotplt));
  c.half(0x0019);  // jr    $25
  c.half(0x0f3c);
  c.half(0x330f);  // addiu $24, $15, %lo(.got.plt entry)
  c.half(mips_lo16(gotplt));
  return c;
}

mips_code mips_plt_mips16_entry_code(uint64_t gotplt) {
  mips_code c;
  for (uint16_t h : mips16_entry) c.half(h);
  c.word(static_cast<uint32_t>(gotplt));  // .word .got.plt entry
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
    c.word(elf64 ? 0xdf998010 : 0x8f998010);  // l[wd]  $25, -0x7ff0($28)
    c.word(0x03e07825);                       // move   $15, $31
    if (large) {
      c.word(0x3c180000 | ((idx >> 16) & 0x7fff));  // lui    $24, %hi(index)
      c.word(0x0320f809);                           // jalr   $25
      c.word(0x37180000 + (idx & 0xffff));          // ori    $24, $24, %lo(index)
    } else {
      c.word(0x0320f809);  // jalr   $25
      if (small_index)
        c.word((elf64 ? 0x64180000 : 0x24180000) + idx);  // [d]addiu $24, $0, index
      else
        c.word(0x34180000 | idx);  // ori    $24, $0, index
    }
    return c;
  }
  c.half(elf64 ? 0xdf3c : 0xff3c);  // l[wd]  $25, -0x7ff0($28)
  c.half(0x8010);
  if (insn32) {
    c.half(0x001f);  // or     $15, $31, $0
    c.half(0x7a90);
  } else {
    c.half(0x0dff);  // move   $15, $31
  }
  if (large) {
    c.half(0x41b8);  // lui    $24, %hi(index)
    c.half((idx >> 16) & 0x7fff);
  }
  if (insn32) {
    c.half(0x03f9);  // jalr   $25
    c.half(0x0f3c);
  } else {
    c.half(0x45d9);  // jalr16 $25
  }
  if (large) {
    c.half(0x5318);  // ori    $24, $24, %lo(index)
    c.half(idx & 0xffff);
  } else {
    // [d]addiu $24, $0, index or ori $24, $0, index
    c.half(small_index ? (elf64 ? 0x5f00 : 0x3300) : 0x5300);
    c.half(idx);
  }
  return c;
}
