// MIPS names of the ELF format: header flags, section types, flags and
// indexes, segment types, dynamic tags, symbol markers and relocation types.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// e_flags.

inline constexpr uint32_t EF_MIPS_NOREORDER = 0x1;
// PIC and CPIC are independent bits: code that is itself position independent, and code that keeps
// to the PIC calling convention, which absolute code can do too.
inline constexpr uint32_t EF_MIPS_PIC = 0x2;
inline constexpr uint32_t EF_MIPS_CPIC = 0x4;
inline constexpr uint32_t EF_MIPS_XGOT = 0x8;
inline constexpr uint32_t EF_MIPS_UCODE = 0x10;
// Lies outside the EF_MIPS_ABI field (0x20 & 0xf000 is 0), so an n32 file has to be recognised by
// this bit and not by the field.
inline constexpr uint32_t EF_MIPS_ABI2 = 0x20;  // n32
inline constexpr uint32_t EF_MIPS_32BITMODE = 0x100;
inline constexpr uint32_t EF_MIPS_FP64 = 0x200;
inline constexpr uint32_t EF_MIPS_NAN2008 = 0x400;
// A four-bit field, not a set of flags: mask with it and compare for equality. E_MIPS_ABI_EABI32
// (0x3000) contains the bits of both O32 (0x1000) and O64 (0x2000), so a plain bit test for O32
// would also accept EABI32.
inline constexpr uint32_t EF_MIPS_ABI = 0xf000;
inline constexpr uint32_t E_MIPS_ABI_O32 = 0x1000;
inline constexpr uint32_t E_MIPS_ABI_O64 = 0x2000;
inline constexpr uint32_t E_MIPS_ABI_EABI32 = 0x3000;
inline constexpr uint32_t E_MIPS_ABI_EABI64 = 0x4000;
inline constexpr uint32_t EF_MIPS_MACH = 0x00ff0000;
// Unlike the ABI and architecture fields, the values named under this mask are single bits and can
// be set together, so they are tested bit by bit.
inline constexpr uint32_t EF_MIPS_ARCH_ASE = 0x0f000000;
inline constexpr uint32_t EF_MIPS_ARCH_ASE_MICROMIPS = 0x02000000;
inline constexpr uint32_t EF_MIPS_ARCH_ASE_M16 = 0x04000000;
inline constexpr uint32_t EF_MIPS_ARCH_ASE_MDMX = 0x08000000;
// The top four bits hold one number. The 32R6 value 0x90000000 and the 64R6 value 0xa0000000 share
// bit 31, so they are told apart only by comparing the whole masked field.
inline constexpr uint32_t EF_MIPS_ARCH = 0xf0000000;
inline constexpr uint32_t EF_MIPS_ARCH_32R6 = 0x90000000;
inline constexpr uint32_t EF_MIPS_ARCH_64R6 = 0xa0000000;
// Compare after masking with EF_MIPS_MACH: 0x00810000 & 0x00990000 gives 0x00810000, so a bit test
// for this value would also succeed on EF_MIPS_MACH_9000.
inline constexpr uint32_t EF_MIPS_MACH_R3900 = 0x00810000;
inline constexpr uint32_t EF_MIPS_MACH_9000 = 0x00990000;

// ---------------------------------------------------------------------------
// Sections.

// MIPS section types.
inline constexpr uint32_t SHT_MIPS_LIBLIST = 0x70000000;
// These numbers lie in the processor-specific range of sh_type, where other machines give them
// other meanings; they can be interpreted only once the file is known to be MIPS.
inline constexpr uint32_t SHT_MIPS_MSYM = 0x70000001;
inline constexpr uint32_t SHT_MIPS_CONFLICT = 0x70000002;
inline constexpr uint32_t SHT_MIPS_GPTAB = 0x70000003;
inline constexpr uint32_t SHT_MIPS_UCODE = 0x70000004;
inline constexpr uint32_t SHT_MIPS_DEBUG = 0x70000005;
inline constexpr uint32_t SHT_MIPS_REGINFO = 0x70000006;
inline constexpr uint32_t SHT_MIPS_IFACE = 0x7000000b;
inline constexpr uint32_t SHT_MIPS_CONTENT = 0x7000000c;
inline constexpr uint32_t SHT_MIPS_OPTIONS = 0x7000000d;
inline constexpr uint32_t SHT_MIPS_DWARF = 0x7000001e;
inline constexpr uint32_t SHT_MIPS_SYMBOL_LIB = 0x70000020;
inline constexpr uint32_t SHT_MIPS_EVENTS = 0x70000021;
inline constexpr uint32_t SHT_MIPS_ABIFLAGS = 0x7000002a;

inline constexpr uint64_t SHF_MIPS_GPREL = 0x10000000;
// Seven hex digits, not eight: this is bit 27, one below SHF_MIPS_GPREL at bit 28. It therefore
// falls outside the processor-specific flag mask 0xf0000000.
inline constexpr uint64_t SHF_MIPS_NOSTRIP = 0x8000000;

// Special section indexes, internal form.
inline constexpr uint32_t SHN_MIPS_ACOMMON = 0xffffff00;
// The 16-bit value 0xff01 of a symbol record is widened to 0xffffff01, so it can't be confused
// with an ordinary section numbered 0xff01, which is possible with extended indexes.
inline constexpr uint32_t SHN_MIPS_TEXT = 0xffffff01;
inline constexpr uint32_t SHN_MIPS_DATA = 0xffffff02;
inline constexpr uint32_t SHN_MIPS_SCOMMON = 0xffffff03;
inline constexpr uint32_t SHN_MIPS_SUNDEFINED = 0xffffff04;

// ---------------------------------------------------------------------------
// Segment types.

inline constexpr uint32_t PT_MIPS_REGINFO = 0x70000000;
// Segment types are a separate number space from section types: 0x70000001 is this value in p_type
// but SHT_MIPS_MSYM in sh_type.
inline constexpr uint32_t PT_MIPS_RTPROC = 0x70000001;
inline constexpr uint32_t PT_MIPS_OPTIONS = 0x70000002;
inline constexpr uint32_t PT_MIPS_ABIFLAGS = 0x70000003;

// ---------------------------------------------------------------------------
// Dynamic tags, and the flags of DT_MIPS_FLAGS.

inline constexpr uint64_t DT_MIPS_RLD_VERSION = 0x70000001;
inline constexpr uint64_t DT_MIPS_TIME_STAMP = 0x70000002;
inline constexpr uint64_t DT_MIPS_ICHECKSUM = 0x70000003;
inline constexpr uint64_t DT_MIPS_IVERSION = 0x70000004;
inline constexpr uint64_t DT_MIPS_FLAGS = 0x70000005;
inline constexpr uint64_t DT_MIPS_BASE_ADDRESS = 0x70000006;
// The number of GOT entries at the start of the table that the dynamic linker relocates by the
// load offset alone, without looking up a symbol.
inline constexpr uint64_t DT_MIPS_LOCAL_GOTNO = 0x7000000a;
inline constexpr uint64_t DT_MIPS_SYMTABNO = 0x70000011;
inline constexpr uint64_t DT_MIPS_UNREFEXTNO = 0x70000012;
// Index of the first dynamic symbol that has a global GOT entry. Those entries follow the local
// ones in .dynsym order, so with DT_MIPS_SYMTABNO 50 and this tag 40 there are 10 of them;
// reordering either table alone breaks the match.
inline constexpr uint64_t DT_MIPS_GOTSYM = 0x70000013;
inline constexpr uint64_t DT_MIPS_HIPAGENO = 0x70000014;
inline constexpr uint64_t DT_MIPS_RLD_MAP = 0x70000016;
inline constexpr uint64_t DT_MIPS_OPTIONS = 0x70000029;
inline constexpr uint64_t DT_MIPS_PLTGOT = 0x70000032;
// Serves the same purpose as DT_MIPS_RLD_MAP, but holds an offset from the address of the tag
// itself instead of an absolute address, so it works in position-independent executables.
inline constexpr uint64_t DT_MIPS_RLD_MAP_REL = 0x70000035;

// A bit within the value of DT_MIPS_FLAGS, not a tag.
inline constexpr uint64_t RHF_NOTPOT = 2;

// ---------------------------------------------------------------------------
// st_other: the ISA marks of compressed code and the MIPS symbol flags.

inline constexpr uint8_t STO_MIPS_OPTIONAL = 0x04;
inline constexpr uint8_t STO_MIPS_PLT = 0x08;
// A two-bit mask. A symbol with both bits set also has 0x80 set, so STO_MICROMIPS is recognised by
// masking with 0xc0 and comparing, not by testing its bit alone. The low two bits of st_other stay
// free for the visibility.
inline constexpr uint8_t STO_MIPS_ISA = 0xc0;
inline constexpr uint8_t STO_MICROMIPS = 0x80;

// ---------------------------------------------------------------------------
// Relocation types. Types 0-65 are the main set, 100-113 the MIPS16 set and
// 130-173 the microMIPS set; the rest stand alone. Gaps in the sets have no
// name and no recipe.

inline constexpr uint32_t R_MIPS_NONE = 0;
inline constexpr uint32_t R_MIPS_16 = 1;
inline constexpr uint32_t R_MIPS_32 = 2;
inline constexpr uint32_t R_MIPS_REL32 = 3;
inline constexpr uint32_t R_MIPS_26 = 4;
// The LO16 half is sign-extended when added, so the high half is rounded to compensate: address
// 0x12348000 splits into 0x1235 and 0x8000, because 0x12350000 - 0x8000 gives the address back.
inline constexpr uint32_t R_MIPS_HI16 = 5;
inline constexpr uint32_t R_MIPS_LO16 = 6;
inline constexpr uint32_t R_MIPS_GPREL16 = 7;
inline constexpr uint32_t R_MIPS_LITERAL = 8;
// For a local symbol this selects a GOT entry holding a page address and needs a matching LO16;
// for a global symbol the GOT entry holds the full address.
inline constexpr uint32_t R_MIPS_GOT16 = 9;
inline constexpr uint32_t R_MIPS_PC16 = 10;
inline constexpr uint32_t R_MIPS_CALL16 = 11;
inline constexpr uint32_t R_MIPS_GPREL32 = 12;
inline constexpr uint32_t R_MIPS_SHIFT5 = 16;
inline constexpr uint32_t R_MIPS_SHIFT6 = 17;
inline constexpr uint32_t R_MIPS_64 = 18;
inline constexpr uint32_t R_MIPS_GOT_DISP = 19;
inline constexpr uint32_t R_MIPS_GOT_PAGE = 20;
inline constexpr uint32_t R_MIPS_GOT_OFST = 21;
inline constexpr uint32_t R_MIPS_GOT_HI16 = 22;
inline constexpr uint32_t R_MIPS_GOT_LO16 = 23;
inline constexpr uint32_t R_MIPS_SUB = 24;
inline constexpr uint32_t R_MIPS_INSERT_A = 25;
inline constexpr uint32_t R_MIPS_INSERT_B = 26;
inline constexpr uint32_t R_MIPS_DELETE = 27;
// HIGHER covers bits 32-47 and HIGHEST bits 48-63 of a 64-bit address, both adjusted for the
// carries out of the sign-extended lower parts.
inline constexpr uint32_t R_MIPS_HIGHER = 28;
inline constexpr uint32_t R_MIPS_HIGHEST = 29;
inline constexpr uint32_t R_MIPS_CALL_HI16 = 30;
inline constexpr uint32_t R_MIPS_CALL_LO16 = 31;
inline constexpr uint32_t R_MIPS_SCN_DISP = 32;
inline constexpr uint32_t R_MIPS_REL16 = 33;
// Has no recipe in either class; a final link passes over it.
inline constexpr uint32_t R_MIPS_ADD_IMMEDIATE = 35;
inline constexpr uint32_t R_MIPS_RELGOT = 36;
// A hint on a register jump that lets the linker use a direct branch; it does not describe an
// address field to fill in.
inline constexpr uint32_t R_MIPS_JALR = 37;
inline constexpr uint32_t R_MIPS_TLS_DTPMOD32 = 38;
inline constexpr uint32_t R_MIPS_TLS_DTPREL32 = 39;
inline constexpr uint32_t R_MIPS_TLS_DTPMOD64 = 40;
inline constexpr uint32_t R_MIPS_TLS_DTPREL64 = 41;
inline constexpr uint32_t R_MIPS_TLS_GD = 42;
inline constexpr uint32_t R_MIPS_TLS_LDM = 43;
inline constexpr uint32_t R_MIPS_TLS_DTPREL_HI16 = 44;
inline constexpr uint32_t R_MIPS_TLS_DTPREL_LO16 = 45;
inline constexpr uint32_t R_MIPS_TLS_GOTTPREL = 46;
inline constexpr uint32_t R_MIPS_TLS_TPREL32 = 47;
inline constexpr uint32_t R_MIPS_TLS_TPREL64 = 48;
inline constexpr uint32_t R_MIPS_TLS_TPREL_HI16 = 49;
inline constexpr uint32_t R_MIPS_TLS_TPREL_LO16 = 50;
inline constexpr uint32_t R_MIPS_GLOB_DAT = 51;
// The number after PC is the field width and the one after S the scaling shift: a signed 21-bit
// field shifted by 2 reaches about 4 MiB either way.
inline constexpr uint32_t R_MIPS_PC21_S2 = 60;
inline constexpr uint32_t R_MIPS_PC26_S2 = 61;
inline constexpr uint32_t R_MIPS_PC18_S3 = 62;
inline constexpr uint32_t R_MIPS_PC19_S2 = 63;
inline constexpr uint32_t R_MIPS_PCHI16 = 64;
inline constexpr uint32_t R_MIPS_PCLO16 = 65;

inline constexpr uint32_t R_MIPS16_26 = 100;
inline constexpr uint32_t R_MIPS16_GPREL = 101;
inline constexpr uint32_t R_MIPS16_GOT16 = 102;
inline constexpr uint32_t R_MIPS16_CALL16 = 103;
inline constexpr uint32_t R_MIPS16_HI16 = 104;
inline constexpr uint32_t R_MIPS16_LO16 = 105;
inline constexpr uint32_t R_MIPS16_TLS_GD = 106;
inline constexpr uint32_t R_MIPS16_TLS_LDM = 107;
inline constexpr uint32_t R_MIPS16_TLS_DTPREL_HI16 = 108;
inline constexpr uint32_t R_MIPS16_TLS_DTPREL_LO16 = 109;
inline constexpr uint32_t R_MIPS16_TLS_GOTTPREL = 110;
inline constexpr uint32_t R_MIPS16_TLS_TPREL_HI16 = 111;
inline constexpr uint32_t R_MIPS16_TLS_TPREL_LO16 = 112;
inline constexpr uint32_t R_MIPS16_PC16_S1 = 113;

// The two dynamic types lie between the MIPS16 and microMIPS sets, so range checks built on the
// set limits do not cover them.
inline constexpr uint32_t R_MIPS_COPY = 126;
inline constexpr uint32_t R_MIPS_JUMP_SLOT = 127;

inline constexpr uint32_t R_MICROMIPS_26_S1 = 133;
inline constexpr uint32_t R_MICROMIPS_HI16 = 134;
inline constexpr uint32_t R_MICROMIPS_LO16 = 135;
inline constexpr uint32_t R_MICROMIPS_GPREL16 = 136;
inline constexpr uint32_t R_MICROMIPS_LITERAL = 137;
inline constexpr uint32_t R_MICROMIPS_GOT16 = 138;
// A signed 7-bit field counting halfwords, hence a reach of -128 to +126 bytes.
inline constexpr uint32_t R_MICROMIPS_PC7_S1 = 139;
inline constexpr uint32_t R_MICROMIPS_PC10_S1 = 140;
inline constexpr uint32_t R_MICROMIPS_PC16_S1 = 141;
inline constexpr uint32_t R_MICROMIPS_CALL16 = 142;
inline constexpr uint32_t R_MICROMIPS_GOT_DISP = 145;
inline constexpr uint32_t R_MICROMIPS_GOT_PAGE = 146;
inline constexpr uint32_t R_MICROMIPS_GOT_OFST = 147;
inline constexpr uint32_t R_MICROMIPS_GOT_HI16 = 148;
inline constexpr uint32_t R_MICROMIPS_GOT_LO16 = 149;
inline constexpr uint32_t R_MICROMIPS_SUB = 150;
inline constexpr uint32_t R_MICROMIPS_HIGHER = 151;
inline constexpr uint32_t R_MICROMIPS_HIGHEST = 152;
inline constexpr uint32_t R_MICROMIPS_CALL_HI16 = 153;
inline constexpr uint32_t R_MICROMIPS_CALL_LO16 = 154;
inline constexpr uint32_t R_MICROMIPS_SCN_DISP = 155;
inline constexpr uint32_t R_MICROMIPS_JALR = 156;
inline constexpr uint32_t R_MICROMIPS_HI0_LO16 = 157;
inline constexpr uint32_t R_MICROMIPS_TLS_GD = 162;
inline constexpr uint32_t R_MICROMIPS_TLS_LDM = 163;
inline constexpr uint32_t R_MICROMIPS_TLS_DTPREL_HI16 = 164;
inline constexpr uint32_t R_MICROMIPS_TLS_DTPREL_LO16 = 165;
inline constexpr uint32_t R_MICROMIPS_TLS_GOTTPREL = 166;
inline constexpr uint32_t R_MICROMIPS_TLS_TPREL_HI16 = 169;
inline constexpr uint32_t R_MICROMIPS_TLS_TPREL_LO16 = 170;
inline constexpr uint32_t R_MICROMIPS_GPREL7_S2 = 172;
inline constexpr uint32_t R_MICROMIPS_PC23_S2 = 173;

inline constexpr uint32_t R_MIPS_PC32 = 248;
inline constexpr uint32_t R_MIPS_EH = 249;
inline constexpr uint32_t R_MIPS_KIV_REL16_S2 = 250;
inline constexpr uint32_t R_MIPS_KIV_VTINHERIT = 253;
inline constexpr uint32_t R_MIPS_KIV_VTENTRY = 254;

// The first and last types of each set.
inline constexpr uint32_t mips_reloc_main_last = R_MIPS_PCLO16;
// Both limits are inclusive: 113 - 100 + 1 gives 14 types, and type 104 has position 4 in its set.
inline constexpr uint32_t mips_reloc_mips16_first = R_MIPS16_26;
inline constexpr uint32_t mips_reloc_mips16_last = R_MIPS16_PC16_S1;
// Written as a number because types 130 to 132 have no name; the first named type, 133, has
// position 3 in the set.
inline constexpr uint32_t mips_reloc_micromips_first = 130;
inline constexpr uint32_t mips_reloc_micromips_last = R_MICROMIPS_PC23_S2;
