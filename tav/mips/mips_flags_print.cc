// The printed form of a MIPS file's private data: the ELF layer's part, then
// its e_flags and ABI-flags record.
#include <array>
#include <cstdio>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_private.h"
#include "tav/elf/elf_records.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_flags.h"

namespace {

// Indexed by the record's extension code, in the same order as the machine table that the flag
// merge uses. Codes 19 and 20 have names here although that table ends at 18.
constexpr std::array<const char*, 21> isa_ext_names = {
    "None",
    "RMI XLR",
    "Cavium Networks Octeon2",
    "Cavium Networks OcteonP",
    "Loongson 3A",
    "Cavium Networks Octeon",
    "Toshiba R5900",
    "MIPS R4650",
    "LSI R4010",
    "NEC VR4100",
    "Toshiba R3900",
    "MIPS R10000",
    "Broadcom SB-1",
    "NEC VR4111/VR4181",
    "NEC VR4120",
    "NEC VR5400",
    "NEC VR5500",
    "ST Microelectronics Loongson 2E",
    "ST Microelectronics Loongson 2F",
    "Cavium Networks Octeon3",
    "Imagination interAptiv MR2",
};

// The bit is in the record's own ASE numbering, not that of e_flags.
struct ase_line {
  uint32_t bit;
  const char* text;
};

// Row order is print order, which is why 0x2000 sits beside the other DSP bits. The rows also
// define which bits count as known, so a new ASE needs just a row here.
constexpr ase_line ase_lines[] = {
    {0x1, "\n\tDSP ASE"},        {0x2, "\n\tDSP R2 ASE"},   {0x2000, "\n\tDSP R3 ASE"},
    {0x4, "\n\tEnhanced VA Scheme"}, {0x8, "\n\tMCU (MicroController) ASE"},
    {0x10, "\n\tMDMX ASE"},      {0x20, "\n\tMIPS-3D ASE"}, {0x40, "\n\tMT ASE"},
    {0x80, "\n\tSmartMIPS ASE"}, {0x100, "\n\tVZ ASE"},     {0x200, "\n\tMSA ASE"},
    {0x400, "\n\tMIPS16 ASE"},   {0x800, "\n\tMICROMIPS ASE"}, {0x1000, "\n\tXPA ASE"},
    {0x4000, "\n\tMIPS16e2 ASE"}, {0x8000, "\n\tCRC ASE"},  {0x20000, "\n\tGINV ASE"},
};

// Indexed by the top four bits of e_flags.
constexpr std::array<const char*, 11> arch_names = {
    " [mips1]", " [mips2]", " [mips3]", " [mips4]", " [mips5]", " [mips32]",
    " [mips64]", " [mips32r2]", " [mips64r2]", " [mips32r6]", " [mips64r6]",
};

// Each text ends its own line, so the caller adds a newline only for a code outside the table.
constexpr std::array<const char*, 8> fp_abi_texts = {
    "Hard or soft float\n",
    "Hard float (double precision)\n",
    "Hard float (single precision)\n",
    "Soft float\n",
    "Hard float (MIPS32r2 64-bit FPU 12 callee-saved)\n",
    "Hard float (32-bit CPU, Any FPU)\n",
    "Hard float (32-bit CPU, 64-bit FPU)\n",
    "Hard float compat (32-bit CPU, 64-bit FPU)\n",
};

// Codes 1, 2 and 3 give 32, 64 and 128 bits. Code 0 means no registers and can't use the shift,
// which would give 16. Larger codes print as -1.
int register_bits(uint32_t code) { return code <= 3 ? (code == 0 ? 0 : 16 << code) : -1; }

// The ELF class is passed in because a zero ABI field without the N32 bit leaves it as the only
// sign of the 64-bit ABI.
void print_abi(std::FILE* stream, uint32_t flags, bool elf64) {
  switch (flags & EF_MIPS_ABI) {
    case E_MIPS_ABI_O32: std::fputs(" [abi=O32]", stream); return;
    case E_MIPS_ABI_O64: std::fputs(" [abi=O64]", stream); return;
    case E_MIPS_ABI_EABI32: std::fputs(" [abi=EABI32]", stream); return;
    case E_MIPS_ABI_EABI64: std::fputs(" [abi=EABI64]", stream); return;
    case 0:
      if ((flags & EF_MIPS_ABI2) != 0)
        std::fputs(" [abi=N32]", stream);
      else
        std::fputs(elf64 ? " [abi=64]" : " [no abi set]", stream);
      return;
    default: std::fputs(" [abi unknown]", stream); return;
  }
}

// Prints the record as stored, with a fallback for each code outside its table, so unusual values
// from an input still show up as numbers.
void print_abiflags(std::FILE* stream, const mips_abiflags& f) {
  std::fprintf(stream, "\nMIPS ABI Flags Version: %d\n", f.version);
  std::fprintf(stream, "\nISA: MIPS%d", f.isa_level);
  // Revisions 0 and 1 are left out: release 1 reads MIPS32 and release 2 reads MIPS32r2.
  if (f.isa_rev > 1) std::fprintf(stream, "r%d", f.isa_rev);
  std::fprintf(stream, "\nGPR size: %d", register_bits(f.gpr_size));
  std::fprintf(stream, "\nCPR1 size: %d", register_bits(f.cpr1_size));
  std::fprintf(stream, "\nCPR2 size: %d", register_bits(f.cpr2_size));
  std::fputs("\nFP ABI: ", stream);
  if (f.fp_abi < fp_abi_texts.size())
    std::fputs(fp_abi_texts[f.fp_abi], stream);
  else
    std::fprintf(stream, "??? (%d)\n", f.fp_abi);
  std::fputs("ISA Extension: ", stream);
  if (f.isa_ext < isa_ext_names.size())
    std::fputs(isa_ext_names[f.isa_ext], stream);
  else
    std::fprintf(stream, "%s (%d)", "Unknown", static_cast<int>(f.isa_ext));
  std::fputs("\nASEs:", stream);
  // Collects the bits that have a row, so the rest can be shown together in hex. An `ases` of
  // 0x10400 prints the MIPS16 line and then Unknown (10000).
  uint32_t known = 0;
  for (const ase_line& a : ase_lines) {
    known |= a.bit;
    if ((f.ases & a.bit) != 0) std::fputs(a.text, stream);
  }
  // Tests the whole word, so a record with just unknown bits doesn't also say None.
  if (f.ases == 0) std::fprintf(stream, "\n\t%s", "None");
  if ((f.ases & ~known) != 0) std::fprintf(stream, "\n\t%s (%x)", "Unknown", f.ases & ~known);
  std::fprintf(stream, "\nFLAGS 1: %8.8lx", static_cast<unsigned long>(f.flags1));
  std::fprintf(stream, "\nFLAGS 2: %8.8lx", static_cast<unsigned long>(f.flags2));
  std::fputc('\n', stream);
}

}  // namespace

bool _tav_mips_elf_dump_private_flags(tav_file* file, std::FILE* stream) {
  const elf_file_data* data = tav_elf_file_data(file);
  // A file without ELF data has nothing to print, which counts as success.
  if (data == nullptr) return true;
  // The general ELF part comes first; if it fails, no MIPS lines follow.
  if (!_tav_elf_print_private(file, stream)) return false;
  uint32_t flags = data->ehdr.e_flags;
  std::fprintf(stream, "private flags = %lx:", static_cast<unsigned long>(flags));
  print_abi(stream, flags, data->ehdr.e_ident[EI_CLASS] == ELFCLASS64);
  uint32_t arch = flags >> 28;
  std::fputs(arch < arch_names.size() ? arch_names[arch] : " [unknown ISA]", stream);
  if ((flags & EF_MIPS_ARCH_ASE_MDMX) != 0) std::fputs(" [mdmx]", stream);
  if ((flags & EF_MIPS_ARCH_ASE_M16) != 0) std::fputs(" [mips16]", stream);
  if ((flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0) std::fputs(" [micromips]", stream);
  if ((flags & EF_MIPS_NAN2008) != 0) std::fputs(" [nan2008]", stream);
  if ((flags & EF_MIPS_FP64) != 0) std::fputs(" [old fp64]", stream);
  // Printed either way, unlike its neighbours, which appear only when their bit is set.
  std::fputs((flags & EF_MIPS_32BITMODE) != 0 ? " [32bitmode]" : " [not 32bitmode]", stream);
  if ((flags & EF_MIPS_NOREORDER) != 0) std::fputs(" [noreorder]", stream);
  if ((flags & EF_MIPS_PIC) != 0) std::fputs(" [PIC]", stream);
  if ((flags & EF_MIPS_CPIC) != 0) std::fputs(" [CPIC]", stream);
  if ((flags & EF_MIPS_XGOT) != 0) std::fputs(" [XGOT]", stream);
  if ((flags & EF_MIPS_UCODE) != 0) std::fputs(" [UCODE]", stream);
  std::fputc('\n', stream);
  const mips_file_data* mips = mips_elf_tdata(file);
  // The pointer is null for an ELF file that isn't MIPS. A valid record may have been inferred
  // from e_flags during a merge, so its presence doesn't prove that the file has a .MIPS.abiflags
  // section.
  if (mips != nullptr && mips->abiflags_valid) print_abiflags(stream, mips->abiflags);
  return true;
}
