// Tags and flag values of `.dynamic` entries that the ELF linker writes,
// and the back ends beside it.
#pragma once

#include <cstdint>

// Names the tag numbers that begin entries of the dynamic section; the tag decides whether the
// value beside it is read as an address, a size, a count, a string table offset or flags. The
// numbers belong to the file format shared with dynamic loaders, so they cannot be renumbered.
// DT_NULL ends the array for a reader, so other entries must come before it.
inline constexpr uint64_t DT_NULL = 0;
inline constexpr uint64_t DT_NEEDED = 1;
inline constexpr uint64_t DT_PLTRELSZ = 2;
inline constexpr uint64_t DT_PLTGOT = 3;
inline constexpr uint64_t DT_HASH = 4;
inline constexpr uint64_t DT_STRTAB = 5;
inline constexpr uint64_t DT_SYMTAB = 6;
// Table address, total size and entry size work as a group, here and again for DT_REL.
inline constexpr uint64_t DT_RELA = 7;
inline constexpr uint64_t DT_RELASZ = 8;
inline constexpr uint64_t DT_RELAENT = 9;
inline constexpr uint64_t DT_STRSZ = 10;
inline constexpr uint64_t DT_SYMENT = 11;
inline constexpr uint64_t DT_INIT = 12;
inline constexpr uint64_t DT_FINI = 13;
inline constexpr uint64_t DT_SONAME = 14;
inline constexpr uint64_t DT_RPATH = 15;
inline constexpr uint64_t DT_SYMBOLIC = 16;
inline constexpr uint64_t DT_REL = 17;
inline constexpr uint64_t DT_RELSZ = 18;
inline constexpr uint64_t DT_RELENT = 19;
// The entry's value is itself a tag, DT_REL or DT_RELA, giving the form of the relocations at
// DT_JMPREL.
inline constexpr uint64_t DT_PLTREL = 20;
inline constexpr uint64_t DT_DEBUG = 21;
inline constexpr uint64_t DT_TEXTREL = 22;
inline constexpr uint64_t DT_JMPREL = 23;
inline constexpr uint64_t DT_BIND_NOW = 24;
inline constexpr uint64_t DT_INIT_ARRAY = 25;
inline constexpr uint64_t DT_FINI_ARRAY = 26;
inline constexpr uint64_t DT_INIT_ARRAYSZ = 27;
inline constexpr uint64_t DT_FINI_ARRAYSZ = 28;
// A loader that finds this tag ignores DT_RPATH in the same object.
inline constexpr uint64_t DT_RUNPATH = 29;
inline constexpr uint64_t DT_FLAGS = 30;
inline constexpr uint64_t DT_PREINIT_ARRAY = 32;
inline constexpr uint64_t DT_PREINIT_ARRAYSZ = 33;
inline constexpr uint64_t DT_KIV_HASH = 0x6ffffef5;
inline constexpr uint64_t DT_DEPAUDIT = 0x6ffffefb;
inline constexpr uint64_t DT_AUDIT = 0x6ffffefc;
inline constexpr uint64_t DT_VERSYM = 0x6ffffff0;
inline constexpr uint64_t DT_RELACOUNT = 0x6ffffff9;
inline constexpr uint64_t DT_RELCOUNT = 0x6ffffffa;
inline constexpr uint64_t DT_FLAGS_1 = 0x6ffffffb;
inline constexpr uint64_t DT_VERDEF = 0x6ffffffc;
inline constexpr uint64_t DT_VERDEFNUM = 0x6ffffffd;
inline constexpr uint64_t DT_VERNEED = 0x6ffffffe;
inline constexpr uint64_t DT_VERNEEDNUM = 0x6fffffff;
inline constexpr uint64_t DT_AUXILIARY = 0x7ffffffd;
inline constexpr uint64_t DT_FILTER = 0x7fffffff;

// The flag words are those of the link context (df_*, df_1_*).
