// The internal forms of ELF headers and table entries, the same for both
// classes: every address, offset and size is unsigned 64-bit. The class
// converters turn file bytes into these records and back.
#pragma once

#include <cstdint>

struct tav_sect;

// ---------------------------------------------------------------------------
// Records.

inline constexpr uint32_t elf_ident_size = 16;

struct elf_file_header {
  uint8_t e_ident[elf_ident_size];  // copied as it stands
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_version;
  uint32_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct elf_section_header {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  tav_sect* section;  // the library section made from it
  uint8_t* contents;  // its bytes once loaded (string tables)
};

struct elf_segment_header {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct elf_symbol_rec {
  uint64_t st_value;
  uint64_t st_size;
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint8_t st_target;  // the back end's byte, 0 after decoding
  uint32_t st_shndx;  // internal form: reserved indexes at 0xffffff00 and up
};

struct elf_reloc_rec {
  uint64_t r_offset;
  uint64_t r_info;
  uint64_t r_addend;
};

struct elf_dyn_rec {
  uint64_t d_tag;
  uint64_t d_val;
};

// r_info: 32-bit index in bits 8-31, type in 0-7; 64-bit index in the high
// word, type in the low word.
constexpr uint64_t tav_elf32_r_info(uint64_t sym, uint64_t type) {
  return (sym << 8) + (type & 0xff);
}
constexpr uint64_t tav_elf32_r_sym(uint64_t info) { return info >> 8; }
constexpr uint64_t tav_elf64_r_info(uint64_t sym, uint64_t type) {
  return (sym << 32) + (type & 0xffffffff);
}
constexpr uint64_t tav_elf64_r_sym(uint64_t info) { return info >> 32; }

// ---------------------------------------------------------------------------
// e_ident.

inline constexpr uint32_t EI_CLASS = 4;
inline constexpr uint32_t EI_DATA = 5;
inline constexpr uint32_t EI_VERSION = 6;
inline constexpr uint32_t EI_OSABI = 7;
inline constexpr uint32_t EI_ABIVERSION = 8;
inline constexpr uint8_t ELFCLASS32 = 1;
inline constexpr uint8_t ELFCLASS64 = 2;
inline constexpr uint8_t ELFDATA2LSB = 1;
inline constexpr uint8_t ELFDATA2MSB = 2;
inline constexpr uint8_t EV_CURRENT = 1;

// e_type.
inline constexpr uint16_t ET_NONE = 0;
inline constexpr uint16_t ET_REL = 1;
inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t ET_DYN = 3;
inline constexpr uint16_t ET_CORE = 4;

inline constexpr uint16_t EM_MIPS = 8;

// ---------------------------------------------------------------------------
// Section indexes. A 16-bit st_shndx of 0xff00 and up is held 0x10000 lower,
// so real indexes from 0xff00 up never meet the reserved ones.

inline constexpr uint32_t SHN_UNDEF = 0;
inline constexpr uint32_t SHN_LORESERVE = 0xffffff00;
inline constexpr uint32_t SHN_ABS = 0xfffffff1;
inline constexpr uint32_t SHN_COMMON = 0xfffffff2;
inline constexpr uint32_t SHN_XINDEX = 0xffffffff;
// The 16-bit field values that mark those indexes in a file.
inline constexpr uint32_t elf_raw_shn_loreserve = 0xff00;
inline constexpr uint32_t elf_raw_shn_xindex = 0xffff;
inline constexpr uint32_t elf_reserved_index_bias = 0x10000;
// Reserved indexes that stand for one of an input's own tables in a symbol
// copied to an output; the output's symbol table takes its own index of
// the same table for them.
inline constexpr uint32_t elf_marker_symtab = 0xffffff40;
inline constexpr uint32_t elf_marker_dynsymtab = 0xffffff41;
inline constexpr uint32_t elf_marker_strtab = 0xffffff42;
inline constexpr uint32_t elf_marker_shstrtab = 0xffffff43;
inline constexpr uint32_t elf_marker_symtab_shndx = 0xffffff44;

// ---------------------------------------------------------------------------
// Section types.

inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_HASH = 5;
inline constexpr uint32_t SHT_DYNAMIC = 6;
inline constexpr uint32_t SHT_NOTE = 7;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_SHLIB = 10;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint32_t SHT_INIT_ARRAY = 14;
inline constexpr uint32_t SHT_FINI_ARRAY = 15;
inline constexpr uint32_t SHT_PREINIT_ARRAY = 16;
inline constexpr uint32_t SHT_GROUP = 17;
inline constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr uint32_t SHT_LOOS = 0x60000000;
inline constexpr uint32_t SHT_KIV_ATTRIBUTES = 0x6ffffff5;
inline constexpr uint32_t SHT_KIV_HASH = 0x6ffffff6;
inline constexpr uint32_t SHT_KIV_LIBLIST = 0x6ffffff7;
inline constexpr uint32_t SHT_KIV_verdef = 0x6ffffffd;
inline constexpr uint32_t SHT_KIV_verneed = 0x6ffffffe;
inline constexpr uint32_t SHT_KIV_versym = 0x6fffffff;
inline constexpr uint32_t SHT_HIOS = 0x6fffffff;
inline constexpr uint32_t SHT_LOPROC = 0x70000000;

// Section flags.
inline constexpr uint64_t SHF_WRITE = 0x1;
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_EXECINSTR = 0x4;
inline constexpr uint64_t SHF_MERGE = 0x10;
inline constexpr uint64_t SHF_STRINGS = 0x20;
inline constexpr uint64_t SHF_INFO_LINK = 0x40;
inline constexpr uint64_t SHF_LINK_ORDER = 0x80;
inline constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
inline constexpr uint64_t SHF_GROUP = 0x200;
inline constexpr uint64_t SHF_TLS = 0x400;
inline constexpr uint64_t SHF_COMPRESSED = 0x800;
inline constexpr uint64_t SHF_KIV_MBIND = 0x01000000;
inline constexpr uint64_t SHF_MASKOS = 0x0ff00000;
inline constexpr uint64_t SHF_MASKPROC = 0xf0000000;
inline constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// ---------------------------------------------------------------------------
// Segment types and flags.

inline constexpr uint32_t PT_NULL = 0;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t PT_SHLIB = 5;
inline constexpr uint32_t PT_PHDR = 6;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PT_KIV_EH_FRAME = 0x6474e550;
inline constexpr uint32_t PT_KIV_STACK = 0x6474e551;
inline constexpr uint32_t PT_KIV_RELRO = 0x6474e552;
inline constexpr uint32_t PT_KIV_MBIND_LO = 0x6474e555;

inline constexpr uint32_t PF_X = 0x1;
inline constexpr uint32_t PF_W = 0x2;
inline constexpr uint32_t PF_R = 0x4;

// Symbol bindings and types: st_info holds the binding in its high four
// bits, the type in the low four.
inline constexpr uint8_t STB_LOCAL = 0;
inline constexpr uint8_t STB_GLOBAL = 1;
inline constexpr uint8_t STB_WEAK = 2;
inline constexpr uint8_t STB_KIV_UNIQUE = 10;
inline constexpr uint8_t STT_NOTYPE = 0;
inline constexpr uint8_t STT_OBJECT = 1;
inline constexpr uint32_t STT_FUNC = 2;
inline constexpr uint8_t STT_SECTION = 3;
inline constexpr uint8_t STT_FILE = 4;
inline constexpr uint8_t STT_COMMON = 5;
inline constexpr uint8_t STT_TLS = 6;
inline constexpr uint8_t STT_RELC = 8;
inline constexpr uint8_t STT_SRELC = 9;
inline constexpr uint32_t STT_KIV_IFUNC = 10;

constexpr uint8_t elf_st_bind(uint8_t info) { return info >> 4; }
constexpr uint8_t elf_st_type(uint8_t info) { return info & 0xf; }
constexpr uint8_t elf_st_info(uint8_t bind, uint8_t type) {
  return static_cast<uint8_t>((bind << 4) | (type & 0xf));
}
