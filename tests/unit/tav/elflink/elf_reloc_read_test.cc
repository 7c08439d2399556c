// Relocations of MIPS objects read into internal form with their symbol
// indexes checked, and the DT_NEEDED names of a shared library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/support/scratch_dir.h"

namespace elflink_test {
namespace {

// Small MIPS objects and libraries are built with llvm-mc and ld.lld in a scratch directory,
// opened as ELF files and given to the relocation reader or the collector of needed names. A
// source is assembled first, and the opened file must be recognised as an object before its
// sections and ELF data can be used. Two tests then change the loaded headers in memory to imitate
// malformed input. Files stay open until TearDown, so pointers into them hold for the whole test.
class ElfInputFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (tav_file* f : opened) tav_file_close(f);
  }

  std::string run(const std::string& command) {
    // The command's error output is joined to its standard output, and the whole command line is
    // shown if it fails.
    std::string full = "cd '" + dir.path() + "' && " + command + " 2>&1";
    EXPECT_EQ(std::system(full.c_str()), 0) << full;
    return dir.path();
  }
  void assemble(const std::string& name, const std::string& source) {
    dir.write(name + ".s", source);
    run("llvm-mc -triple=mipsel-unknown-elf -filetype=obj " + name + ".s -o " + name + ".o");
  }
  tav_file* open(const std::string& name) {
    tav_file* f = tav_open_for_reading((dir / name).c_str(), "elf32-littlemips");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return nullptr;
    // The file is recorded before its format is probed, so it is closed even when the probe fails.
    opened.push_back(f);
    EXPECT_TRUE(tav_probe_format(f, tav_kind_object)) << name;
    return f;
  }

  scratch_dir dir;
  std::vector<tav_file*> opened;
};

// Both words refer to one undefined symbol, giving two 8-byte REL entries at offsets 0 and 4 with
// the same symbol index.
constexpr const char* two_relocs = ".data\n.word target\n.word target+4\n";

TEST_F(ElfInputFiles, RelocationsComeInFileOrderWithTheirSymbols) {
  assemble("a", two_relocs);
  tav_file* a = open("a.o");
  tav_sect* data = tav_find_section_named(a, ".data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(elf_link_internal_reloc_count(a, data), 2u);
  elf_reloc_rec* relocs = elf_link_load_section_relocs(a, data, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  EXPECT_EQ(relocs[0].r_offset, 0u);
  EXPECT_EQ(relocs[1].r_offset, 4u);
  // In 32-bit ELF the low eight bits of r_info are the type and the rest is the symbol index.
  EXPECT_EQ(relocs[0].r_info & 0xff, R_MIPS_32);
  EXPECT_EQ(relocs[0].r_info >> 8, relocs[1].r_info >> 8);
  EXPECT_NE(relocs[0].r_info >> 8, 0u);
  elf_link_free_section_relocs(data, relocs);

  // The last argument asks for the array to be kept with the section. A later call returns the
  // same pointer even though it passes false, so this array is not freed here.
  elf_reloc_rec* kept = elf_link_load_section_relocs(a, data, nullptr, nullptr, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(elf_link_load_section_relocs(a, data, nullptr, nullptr, false), kept);
}

TEST_F(ElfInputFiles, TwelveByteEntriesReadAsRelaAndOtherSizesFail) {
  assemble("a", two_relocs);
  tav_file* a = open("a.o");
  tav_sect* data = tav_find_section_named(a, ".data");
  // Entries of 12 bytes in a relocation section of 16: one RELA entry.
  elf_section_data* esd = elf_section_data_of(data);
  // The 16 bytes hold the words 0, info, 4, info. Read as one 12-byte entry, the first three
  // become offset 0, info and addend 4, and 16 / 12 gives a count of 1.
  esd->rel_data.header->sh_entsize = 12;
  elf_reloc_rec* relocs = elf_link_load_section_relocs(a, data, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  EXPECT_EQ(elf_link_internal_reloc_count(a, data), 1u);
  EXPECT_EQ(relocs[0].r_offset, 0u);
  EXPECT_EQ(relocs[0].r_addend, 4u);  // the second REL entry's offset
  elf_link_free_section_relocs(data, relocs);

  // Entries of 10 bytes are neither.
  esd->rel_data.header->sh_entsize = 10;
  EXPECT_EQ(elf_link_load_section_relocs(a, data, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
}

TEST_F(ElfInputFiles, SymbolIndexBeyondTheTableIsRefused) {
  assemble("a", two_relocs);
  tav_file* a = open("a.o");
  tav_sect* data = tav_find_section_named(a, ".data");
  elf_file_data* fd = elf_tdata(a);
  // Globals follow locals in a symbol table, so the only global, `target`, is last with index
  // symbols - 1. A table one entry shorter ends at index symbols - 2.
  uint64_t symbols = fd->symtab_hdr.sh_size / fd->symtab_hdr.sh_entsize;
  // The table ends just before the symbol the relocations name.
  fd->symtab_hdr.sh_size = (symbols - 1) * fd->symtab_hdr.sh_entsize;
  link_test::message_log messages;
  EXPECT_EQ(elf_link_load_section_relocs(a, data, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.formats,
            std::vector<std::string>{"%pB: bad reloc symbol index (%#I64x >= %#lx) for offset "
                                     "%#I64x in section `%pA'"});
}

TEST_F(ElfInputFiles, NeededNamesComeLastFirstAndStopAtTheEnd) {
  assemble("b", ".globl fb\n.text\nfb: nop\n");
  assemble("c", ".globl fc\n.text\nfc: nop\n");
  assemble("a", ".globl fa\n.text\nfa: nop\n");
  run("ld.lld -m elf32ltsmip -shared b.o -soname b.so -o b.so");
  run("ld.lld -m elf32ltsmip -shared c.o -soname c.so -o c.so");
  run("ld.lld -m elf32ltsmip -shared a.o b.so c.so --no-as-needed -o a.so");
  tav_file* lib = open("a.so");
  needed_entry* list = nullptr;
  ASSERT_TRUE(tav_elf_gather_needed(lib, &list));
  std::vector<std::string> names;
  for (needed_entry* e = list; e != nullptr; e = e->next) {
    names.push_back(e->name);
    EXPECT_EQ(e->by, lib);
  }
  // The libraries were linked in the order b.so, c.so, and the list returns them reversed.
  EXPECT_EQ(names, (std::vector<std::string>{"c.so", "b.so"}));

  // `list` still points at the entries of a.so. An object without a dynamic section must set it to
  // null and still succeed.
  tav_file* object = open("b.o");
  ASSERT_TRUE(tav_elf_gather_needed(object, &list));
  EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace elflink_test
