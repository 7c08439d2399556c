/*
 * Runs the MIPS hooks for section headers, special symbol indexes and frame addresses on records
 * built in memory, then compares the fields they changed. Headers and symbols start zero-filled,
 * so a value seen after a call was either set by the test or written by the hook. Tables of rows
 * go through one loop per test, while hooks whose answer depends on file state are called again on
 * the same file after that state changes.
 */
#include "tav/mips/mips_sect_hooks.h"

#include <string>

#include "mips_link_fixture.h"
#include "tav/elf/elf_canon_symbol.h"

namespace mips_link_test {
namespace {

using SectHooks = MipsLinkFixture;

// Every section has the same flags and every header starts as SHT_PROGBITS, so the name alone
// accounts for the differences between rows. A row that expects SHT_PROGBITS shows that the hook
// left the type as it was.
TEST_F(SectHooks, OutputHeadersTakeTypeFlagsAndEntrySizeFromTheName) {
  struct row {
    const char* name;
    uint32_t type;
    uint64_t flags;
    uint64_t entsize;
  };
  const row rows[] = {
      {".gptab.sdata", SHT_MIPS_GPTAB, 0, 8},
      {".mdebug", SHT_MIPS_DEBUG, 0, 1},
      {".reginfo", SHT_MIPS_REGINFO, 0, 1},  // an IRIX-compatible executable
      {".sdata", SHT_PROGBITS, SHF_MIPS_GPREL, 0},
      {".got", SHT_PROGBITS, SHF_MIPS_GPREL, 0},
      {".options", SHT_MIPS_OPTIONS, SHF_MIPS_NOSTRIP, 1},
      {".MIPS.options", SHT_PROGBITS, 0, 0},  // old-ABI output: not its options name
      {".MIPS.abiflags", SHT_MIPS_ABIFLAGS, 0, 24},
      {".debug_info", SHT_MIPS_DWARF, 0, 0},
      {".msym", SHT_MIPS_MSYM, 0x2, 8},
      {".MIPS.events.text", SHT_MIPS_EVENTS, SHF_MIPS_NOSTRIP, 0},
      {".text", SHT_PROGBITS, 0, 0},
  };
  tav_file* in = add_input("a.o");
  for (const row& r : rows) {
    tav_sect* s = add_section(in, r.name, sf_alloc);
    elf_section_header hdr{};
    hdr.sh_type = SHT_PROGBITS;
    EXPECT_TRUE(_tav_mips_elf_derive_section_header(output, &hdr, s));
    EXPECT_EQ(hdr.sh_type, r.type) << r.name;
    EXPECT_EQ(hdr.sh_flags, r.flags) << r.name;
    EXPECT_EQ(hdr.sh_entsize, r.entsize) << r.name;
  }
  // The library count goes into sh_info: 60 bytes at 20 bytes per library record give 3.
  tav_sect* liblist = add_section(in, ".liblist", sf_alloc, 60);
  elf_section_header hdr{};
  _tav_mips_elf_derive_section_header(output, &hdr, liblist);
  EXPECT_EQ(hdr.sh_info, 3u);
}

TEST_F(SectHooks, MipsSectionTypesRefuseOtherNames) {
  tav_file* in = add_input("a.o");
  elf_section_header reginfo{};
  reginfo.sh_type = SHT_MIPS_REGINFO;
  reginfo.sh_size = 24;
  EXPECT_FALSE(_tav_mips_elf_make_section_from_header(in, &reginfo, ".regs", 1));
  // The name is right this time, so the size has to cause the refusal: a 32-bit register record is
  // 24 bytes, not 28. The call before had the right size under a wrong name.
  reginfo.sh_size = 28;
  EXPECT_FALSE(_tav_mips_elf_make_section_from_header(in, &reginfo, ".reginfo", 1));
  elf_section_header gptab{};
  gptab.sh_type = SHT_MIPS_GPTAB;
  EXPECT_FALSE(_tav_mips_elf_make_section_from_header(in, &gptab, ".gptab", 1));
}

TEST_F(SectHooks, OutputReginfoOfWrongSizeFailsAndEmptyOneIsLeftAlone) {
  link_test::message_log log;
  elf_section_header hdr{};
  hdr.sh_type = SHT_MIPS_REGINFO;
  // A size of zero passes without a message. The single logged message checked below therefore
  // belongs to the 28-byte call.
  EXPECT_TRUE(_tav_mips_elf_vet_section_header(output, &hdr));
  hdr.sh_size = 28;
  EXPECT_FALSE(_tav_mips_elf_vet_section_header(output, &hdr));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_NE(log.formats[0].find("incorrect `.reginfo' section size"), std::string::npos);
}

// The flags start at 0 and come from the name: 0x10000000 is SHF_MIPS_GPREL, 2 is SHF_ALLOC and 1
// is SHF_WRITE. `.srdata` is read-only, so it ends in 2 where the other two end in 3.
TEST_F(SectHooks, SmallDataNamesBecomeGpRelativeBeforeWrite) {
  tav_file* in = add_input("a.o");
  struct row {
    const char* name;
    uint64_t flags;
  };
  const row rows[] = {{".sdata", 0x10000003}, {".lit4", 0x10000003}, {".srdata", 0x10000002}};
  for (const row& r : rows) {
    elf_section_header hdr{};
    hdr.section = add_section(in, r.name, sf_alloc);
    EXPECT_TRUE(_tav_mips_elf_vet_section_header(output, &hdr));
    EXPECT_EQ(hdr.sh_flags, r.flags) << r.name;
  }
  elf_section_header rtproc{};
  rtproc.section = add_section(in, ".rtproc", sf_alloc);
  rtproc.sh_addralign = 16;
  // The size is rounded up to the alignment: 81 becomes (81 + 15) & ~15 = 96.
  rtproc.sh_size = 81;
  EXPECT_TRUE(_tav_mips_elf_vet_section_header(output, &rtproc));
  EXPECT_EQ(rtproc.sh_size, 96u);
}

TEST_F(SectHooks, SpecialSectionsHaveTheirIndexes) {
  uint32_t index = 0;
  EXPECT_TRUE(_tav_mips_elf_shndx_for_special_section(output, mips_scommon_section(), &index));
  EXPECT_EQ(index, SHN_MIPS_SCOMMON);
  EXPECT_TRUE(_tav_mips_elf_shndx_for_special_section(output, mips_acommon_section(), &index));
  EXPECT_EQ(index, SHN_MIPS_ACOMMON);
  EXPECT_FALSE(_tav_mips_elf_shndx_for_special_section(output, tav_abs_section, &index));
}

// With a GP size of 8, a common of 8 bytes moves to `.scommon` and one of 9 stays. TLS commons
// stay at a size that would fit, and SHN_MIPS_SCOMMON moves even at 64 bytes because the index has
// already decided.
TEST_F(SectHooks, InputSymbolsOfSpecialIndexesFindTheirSections) {
  tav_file* in = add_input("a.o");
  tav_store_gp_size(in, 8);
  struct row {
    const char* what;
    uint32_t shndx;
    uint64_t size;
    uint8_t type;
    bool to_scommon;
  };
  const row rows[] = {
      {"common of the small-data size", SHN_COMMON, 8, STT_OBJECT, true},
      {"larger common", SHN_COMMON, 9, STT_OBJECT, false},
      {"TLS common", SHN_COMMON, 4, STT_TLS, false},
      {"small common", SHN_MIPS_SCOMMON, 64, STT_OBJECT, true},
  };
  for (const row& r : rows) {
    elf_symbol_rec sym{};
    sym.st_shndx = r.shndx;
    sym.st_size = r.size;
    sym.st_info = elf_st_info(STB_GLOBAL, r.type);
    const char* name = "c";
    uint32_t flags = 0;
    // Starting from the common section makes an unchanged pointer mean "stayed common". The value
    // is the size, as it is for common symbols in the linker.
    tav_sect* sect = tav_com_section;
    uint64_t value = r.size;
    ASSERT_TRUE(_tav_mips_elf_filter_input_symbol(&info, in, &sym, &name, &flags, &sect, &value));
    EXPECT_EQ(sect != tav_com_section && std::string(sect->sect_name) == ".scommon",
              r.to_scommon)
        << r.what;
  }
  // The data of a linked file; a relocatable object has none to give.
  elf_symbol_rec data{};
  data.st_shndx = SHN_MIPS_DATA;
  const char* name = "d";
  uint32_t flags = 0;
  tav_sect* sect = nullptr;
  uint64_t value = 0;
  EXPECT_FALSE(_tav_mips_elf_filter_input_symbol(&info, in, &data, &name, &flags, &sect, &value));
  EXPECT_EQ(sect, nullptr);
  // The same file is asked again with just this flag added, so the flag is what turns the refusal
  // into a `.data` section with a dynamic section symbol.
  in->file_flags |= ff_dynamic;
  ASSERT_TRUE(_tav_mips_elf_filter_input_symbol(&info, in, &data, &name, &flags, &sect, &value));
  ASSERT_NE(sect, nullptr);
  EXPECT_STREQ(sect->sect_name, ".data");
  EXPECT_EQ(sect->sect_symbol->sym_flags, symf_section | symf_dynamic);
}

// A dropped symbol is reported by a null name together with a true result, so callers have to test
// both. For compressed code, marked by 0xf0 or 0x80 in st_other, bit 0 of the address is set:
// 0x400 becomes 0x401.
TEST_F(SectHooks, GpDispOfOldAbiIsDroppedAndCompressedCodeIsOdd) {
  struct row {
    const char* what;
    uint32_t e_flags;
    const char* name;
    uint8_t other;
    bool dropped;
    uint64_t value;
  };
  const row rows[] = {
      {"o32 _gp_disp", 0, "_gp_disp", 0, true, 0},
      {"n32 _gp_disp", 0x20, "_gp_disp", 0, false, 0},
      {"MIPS16 function", 0, "f", 0xf0, false, 0x401},
      {"microMIPS function", 0, "f", 0x80, false, 0x401},
  };
  for (const row& r : rows) {
    tav_file* in = add_input("lib.so", r.e_flags);
    elf_symbol_rec sym{};
    sym.st_shndx = r.dropped || r.value == 0 ? SHN_ABS : 1;
    sym.st_other = r.other;
    const char* name = r.name;
    uint32_t flags = 0;
    tav_sect* sect = tav_abs_section;
    uint64_t value = r.value == 0 ? 0 : 0x400;
    ASSERT_TRUE(_tav_mips_elf_filter_input_symbol(&info, in, &sym, &name, &flags, &sect, &value));
    EXPECT_EQ(name == nullptr, r.dropped) << r.what;
    EXPECT_EQ(value, r.value) << r.what;
  }
}

// This reverses the input side: the ISA bit leaves the value (0x401 to 0x400) while st_other still
// tells the code kind. A common gets its small index back from the section passed along with it.
TEST_F(SectHooks, OutputSymbolsLoseTheCompressedBitAndSmallCommonsTheirIndex) {
  tav_file* in = add_input("a.o");
  elf_symbol_rec fn{};
  fn.st_value = 0x401;
  fn.st_other = 0xf0;
  EXPECT_EQ(_tav_mips_elf_adjust_output_symbol(&info, "f", &fn, nullptr, nullptr), 1);
  EXPECT_EQ(fn.st_value, 0x400u);
  elf_symbol_rec common{};
  common.st_shndx = SHN_COMMON;
  tav_sect* scommon = add_section(in, ".scommon", sf_common);
  _tav_mips_elf_adjust_output_symbol(&info, "c", &common, scommon, nullptr);
  EXPECT_EQ(common.st_shndx, SHN_MIPS_SCOMMON);
}

TEST_F(SectHooks, FrameAddressesAreFourBytesInO32) {
  tav_file* in = add_input("a.o");
  tav_sect* eh = add_section(in, ".eh_frame", sf_alloc);
  EXPECT_EQ(_tav_mips_elf_frame_addr_bytes(in, eh), 4u);
  tav_file* eabi = add_input("eabi.o", 0x4000);
  tav_sect* eh2 = add_section(eabi, ".eh_frame", sf_alloc);
  EXPECT_EQ(_tav_mips_elf_frame_addr_bytes(eabi, eh2), 0u);
  // Until this marker section exists, the 64-bit EABI file gives 0, meaning no known size. The
  // section is looked up at each call, so adding it changes the answer for the same file to 8.
  add_section(eabi, ".wyt_compiled_long64", 0);
  EXPECT_EQ(_tav_mips_elf_frame_addr_bytes(eabi, eh2), 8u);
}

// For functions the odd address turns into an even one plus st_other bits, and the file's header
// flags choose between 0xf0 and 0x80. Commons keep their value, which is their size, and the GP
// size of 8 again separates 8 from 9.
TEST_F(SectHooks, ReadSymbolsOfSpecialIndexesAndOddFunctions) {
  struct row {
    const char* what;
    uint32_t e_flags;
    uint32_t shndx;
    uint8_t type;
    uint64_t value;
    uint64_t size;
    const char* section;
    uint64_t want_value;
    uint8_t want_other;
  };
  const row rows[] = {
      {"MIPS16 function", 0, 1, STT_FUNC, 0x401, 0, ".text", 0x400, 0xf0},
      {"microMIPS function", 0x2000000, 1, STT_FUNC, 0x401, 0, ".text", 0x400, 0x80},
      {"small common", 0, SHN_COMMON, STT_OBJECT, 8, 8, ".scommon", 8, 0},
      {"large common", 0, SHN_COMMON, STT_OBJECT, 9, 9, "*COM*", 9, 0},
      {"allocated common", 0, SHN_MIPS_ACOMMON, STT_OBJECT, 4, 4, ".acommon", 4, 0},
      {"small undefined", 0, SHN_MIPS_SUNDEFINED, STT_NOTYPE, 0, 0, "*UND*", 0, 0},
  };
  for (const row& r : rows) {
    tav_file* in = add_input("a.o", r.e_flags);
    tav_store_gp_size(in, 8);
    tav_sect* text = add_section(in, ".text", sf_alloc | sf_code, 0x1000);
    elf_canon_symbol sym{};
    sym.elf_sym.st_shndx = r.shndx;
    sym.elf_sym.st_info = elf_st_info(STB_GLOBAL, r.type);
    sym.elf_sym.st_size = r.size;
    sym.base.sym_value = r.value;
    // Special indexes start out in `.text`, so the expected `.acommon` and `*UND*` can come only
    // from the hook.
    sym.base.home_section = r.shndx == SHN_COMMON ? tav_com_section : text;
    _tav_mips_elf_map_special_shndx(in, &sym);
    EXPECT_STREQ(sym.base.home_section->sect_name, r.section) << r.what;
    EXPECT_EQ(sym.base.sym_value, r.want_value) << r.what;
    EXPECT_EQ(sym.elf_sym.st_other, r.want_other) << r.what;
  }
}

}  // namespace
}  // namespace mips_link_test
