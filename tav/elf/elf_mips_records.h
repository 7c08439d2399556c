// MIPS names of the ELF format: relocation types. Every layer that reads or
// writes a MIPS relocation compares its type with these.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Relocation types. Types 0-65 are the main set, 100-113 the MIPS16 set and
// 130-173 the microMIPS set; the rest stand alone. Gaps in the sets have no
// name and no recipe.

inline constexpr uint32_t R_MIPS_NONE = 0;
inline constexpr uint32_t R_MIPS_16 = 1;
inline constexpr uint32_t R_MIPS_32 = 2;
inline constexpr uint32_t R_MIPS_REL32 = 3;
inline constexpr uint32_t R_MIPS_26 = 4;
inline constexpr uint32_t R_MIPS_HI16 = 5;
inline constexpr uint32_t R_MIPS_LO16 = 6;
inline constexpr uint32_t R_MIPS_GPREL16 = 7;
inline constexpr uint32_t R_MIPS_LITERAL = 8;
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
inline constexpr uint32_t R_MIPS_HIGHER = 28;
inline constexpr uint32_t R_MIPS_HIGHEST = 29;
inline constexpr uint32_t R_MIPS_CALL_HI16 = 30;
inline constexpr uint32_t R_MIPS_CALL_LO16 = 31;
inline constexpr uint32_t R_MIPS_SCN_DISP = 32;
inline constexpr uint32_t R_MIPS_REL16 = 33;
// Has no recipe in either class; a final link passes over it.
inline constexpr uint32_t R_MIPS_ADD_IMMEDIATE = 35;
inline constexpr uint32_t R_MIPS_RELGOT = 36;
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

inline constexpr uint32_t R_MIPS_COPY = 126;
inline constexpr uint32_t R_MIPS_JUMP_SLOT = 127;

inline constexpr uint32_t R_MICROMIPS_26_S1 = 133;
inline constexpr uint32_t R_MICROMIPS_HI16 = 134;
inline constexpr uint32_t R_MICROMIPS_LO16 = 135;
inline constexpr uint32_t R_MICROMIPS_GPREL16 = 136;
inline constexpr uint32_t R_MICROMIPS_LITERAL = 137;
inline constexpr uint32_t R_MICROMIPS_GOT16 = 138;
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
inline constexpr uint32_t mips_reloc_mips16_first = R_MIPS16_26;
inline constexpr uint32_t mips_reloc_mips16_last = R_MIPS16_PC16_S1;
inline constexpr uint32_t mips_reloc_micromips_first = 130;
inline constexpr uint32_t mips_reloc_micromips_last = R_MICROMIPS_PC23_S2;
