/*
 * Checks the section headers that the layout prepares: their types and flags, the numbers given to
 * sections, and the links between tables that depend on those numbers. Sections are made in a
 * fixed order in an output held in memory, the layout or a full write runs, and the headers are
 * read back. Numbers start at 1 after the null header and follow creation order, with a section's
 * relocation header right behind it. The symbol table, its strings and the section name table come
 * last, so an added table shifts the numbers after it.
 */
#include "tav/elf/elf_numbering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_output_fixture.h"
#include "tav/elf/elf_layout.h"
#include "tav/section/section.h"

namespace {

using namespace elf_write_test;

// Valid once the layout has run; before that the type, link and entry size are not yet worked out.
const elf_section_header& hdr(tav_sect* s) { return elf_section_data_of(s)->own_header; }
uint32_t number(tav_sect* s) { return static_cast<uint32_t>(elf_section_data_of(s)->section_number); }

// A section made without flags, so that its name's special row types it.
tav_sect* typed_section(tav_file* file, const char* name, uint32_t flags, uint64_t size) {
  tav_sect* s = tav_always_create_section(file, name);
  s->sect_flags = flags;
  s->byte_size = size;
  return s;
}

// Flags and name both have a say. Allocation without contents gives NOBITS, and a missing
// sf_read_only gives SHF_WRITE. Contents override the NOBITS type that the name .bss implies, with
// a warning. The name .init_array sets its own type, and its entries are 4 bytes, one 32-bit
// address.
TEST(OutputHeaders, TypesFromFlagsAndSpecialRows) {
  captured_messages messages;
  memory_output out("elf32-little");
  tav_file* f = out.get();
  tav_sect* alloc_only = typed_section(f, ".foo", sf_alloc, 0x10);
  tav_sect* bss = typed_section(f, ".bss", sf_alloc | sf_load | sf_has_contents, 4);
  tav_sect* text = typed_section(f, ".text", code, 4);
  tav_sect* init = typed_section(f, ".init_array", data, 8);
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  EXPECT_EQ(hdr(alloc_only).sh_type, SHT_NOBITS);
  EXPECT_EQ(hdr(alloc_only).sh_flags, SHF_ALLOC | SHF_WRITE);
  EXPECT_EQ(hdr(bss).sh_type, SHT_PROGBITS);
  EXPECT_EQ(hdr(text).sh_flags, SHF_ALLOC | SHF_EXECINSTR);
  EXPECT_EQ(hdr(init).sh_type, SHT_INIT_ARRAY);
  EXPECT_EQ(hdr(init).sh_entsize, 4u);
  EXPECT_EQ(messages.all(),
            (std::vector<std::string>{"warning: section `.bss' type changed to PROGBITS"}));
}

// 63 is the first power past the limit. The layout has to fail as a whole and report the section,
// not carry on with a cut-down alignment.
TEST(OutputHeaders, AlignmentPowerAbove62FailsTheLayout) {
  captured_messages messages;
  memory_output out("elf64-little");
  tav_sect* s = typed_section(out.get(), ".data", data, 8);
  s->sect_align_power = 63;
  EXPECT_FALSE(_tav_elf_layout_file(out.get(), nullptr));
  EXPECT_EQ(messages.only(), "out.srec: error: alignment power 63 of section `.data' is too big");
}

// The file claims relocations but no section has any, so the layout clears the flag. What remains
// is the null header, .text as 1 and the section name table as 2, three headers in all; a symbol
// table index of 0 means there is none.
TEST(SectionNumbering, NoSymbolsAndNoRelocationsMeanNoSymbolTable) {
  memory_output out("elf32-big");
  tav_file* f = out.get();
  f->file_flags |= ff_has_relocs;
  tav_sect* text = typed_section(f, ".text", code, 4);
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  EXPECT_EQ(f->file_flags & ff_has_relocs, 0u);
  EXPECT_EQ(number(text), 1u);
  EXPECT_EQ(elf_tdata(f)->symtab_index, 0u);
  EXPECT_EQ(elf_tdata(f)->ehdr.e_shnum, 3u);
  EXPECT_EQ(elf_tdata(f)->ehdr.e_shstrndx, 2u);
}

// The expected order is .text 1, its relocations 2, symbol table 3, symbol strings 4, section
// names 5. The relocation header links to the symbol table (3) and names the section it applies to
// in sh_info (1). It stays unplaced, as the layout gives it no file offset yet.
TEST(SectionNumbering, ARelocationBringsItsHeaderAndTheSymbolTable) {
  memory_output out("elf32-big");
  tav_file* f = out.get();
  f->file_flags |= ff_has_relocs;
  tav_sect* text = typed_section(f, ".text", code | sf_relocs, 4);
  text->reloc_total = 1;
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  const elf_file_data* d = elf_tdata(f);
  // The generic back ends write RELA relocations.
  const elf_section_header* rel = elf_section_data_of(text)->rela_data.header;
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(elf_section_data_of(text)->rel_data.header, nullptr);
  EXPECT_EQ(number(text), 1u);
  EXPECT_EQ(elf_section_data_of(text)->rela_data.number, 2u);
  EXPECT_EQ(d->symtab_index, 3u);
  EXPECT_EQ(d->output_data->strtab_index, 4u);
  EXPECT_EQ(d->ehdr.e_shstrndx, 5u);
  EXPECT_EQ(rel->sh_type, SHT_RELA);
  EXPECT_EQ(rel->sh_entsize, 12u);
  EXPECT_EQ(rel->sh_link, 3u);
  EXPECT_EQ(rel->sh_info, 1u);
  EXPECT_EQ(rel->sh_flags, SHF_INFO_LINK);
  EXPECT_EQ(rel->sh_offset, elf_unplaced);
  // The null symbol and the section symbol of .text; its strings are empty.
  EXPECT_EQ(d->symtab_hdr.sh_size, 2u * 16);
  // For a symbol table sh_info is the index of the first non-local symbol. Both symbols here are
  // local, so it equals their count.
  EXPECT_EQ(d->symtab_hdr.sh_info, 2u);
  EXPECT_EQ(d->symtab_hdr.sh_link, 4u);
}

// .stabstr is created after .stab, so the link points forward to a section numbered later. The
// entry size of 12 is one stab record.
TEST(SectionNumbering, StabStringsLinkTheirStabs) {
  memory_output out("elf32-little");
  tav_file* f = out.get();
  tav_sect* stab = typed_section(f, ".stab", sf_has_contents, 12);
  tav_sect* strings = typed_section(f, ".stabstr", sf_has_contents, 4);
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  EXPECT_EQ(hdr(strings).sh_type, SHT_STRTAB);
  EXPECT_EQ(hdr(stab).sh_link, number(strings));
  EXPECT_EQ(hdr(stab).sh_entsize, 12u);
}

// `extended` tells whether the section count is high enough to need the extra index table. Section
// indexes from 0xff00 (65280) up are reserved in a symbol's 16-bit field, and the two rows lie on
// either side of that.
struct many_row {
  const char* label;
  uint32_t sections;
  bool extended;
};

class ManySections : public ::testing::TestWithParam<many_row> {};

TEST_P(ManySections, ExtendedIndexTableComesRightAfterTheSymbolTable) {
  const many_row& row = GetParam();
  memory_output out("elf32-little");
  tav_file* f = out.get();
  // Sized once up front, so the vector never grows and moves a string whose c_str() has been
  // handed on.
  std::vector<std::string> names(row.sections);
  for (uint32_t i = 0; i < row.sections; ++i) {
    names[i] = ".s" + std::to_string(i);
    typed_section(f, names[i].c_str(), sf_has_contents, 0);
  }
  // Without a symbol or a relocation there would be no symbol table, and so nothing for the index
  // table to follow.
  out.symbol("sym", f->first_section, 0, symf_global);
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  const elf_file_data* d = elf_tdata(f);
  EXPECT_EQ(d->symtab_index, row.sections + 1);
  // With 65000 sections the symbol table is 65001 and its strings 65002. With 65300 the symbol
  // table is 65301, the index table 65302 and the strings 65303. The section name table follows
  // the strings, so the header count is the string table's index plus 2.
  const uint32_t after = row.sections + (row.extended ? 3 : 2);
  EXPECT_EQ(d->output_data->strtab_index, after);
  EXPECT_EQ(d->ehdr.e_shnum, after + 2);
  if (row.extended) {
    ASSERT_NE(d->symtab_shndx_list, nullptr);
    EXPECT_EQ(d->symtab_shndx_list->ndx, row.sections + 2);
    EXPECT_EQ(d->symtab_shndx_list->hdr.sh_type, SHT_SYMTAB_SHNDX);
    EXPECT_EQ(d->symtab_shndx_list->hdr.sh_link, d->symtab_index);
  } else {
    EXPECT_EQ(d->symtab_shndx_list, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManySections,
                         ::testing::Values(many_row{"Sections65000", 65000, false},
                                           many_row{"Sections65300", 65300, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The absolute, common and undefined sections map to reserved indexes without any layout. A
// section belonging to another file has no index in this one, so the call returns
// elf_no_section_index and sets the error.
TEST(SectionIndex, ReservedAndMissingIndexes) {
  memory_output out("elf32-little");
  memory_output other("elf32-little", "other.o");
  tav_sect* foreign = typed_section(other.get(), ".text", code, 4);
  EXPECT_EQ(tav_elf_index_of_section(out.get(), tav_abs_section), SHN_ABS);
  EXPECT_EQ(tav_elf_index_of_section(out.get(), tav_com_section), SHN_COMMON);
  EXPECT_EQ(tav_elf_index_of_section(out.get(), tav_und_section), SHN_UNDEF);
  EXPECT_EQ(tav_elf_index_of_section(out.get(), foreign), elf_no_section_index);
  EXPECT_EQ(tav_last_error(), tav_err_section_not_representable);
}

// The second header is a copy, so the flag is the only difference at first, and SHF_INFO_LINK
// alone does not stop a match. An entry size of 8 against 0 does.
TEST(HeaderMatching, MatchIgnoresInfoLinkAndPrefersTheHint) {
  elf_section_header a{};
  a.sh_type = SHT_REL;
  a.sh_flags = SHF_INFO_LINK;
  a.sh_size = 16;
  elf_section_header b = a;
  b.sh_flags = 0;
  EXPECT_TRUE(elf_headers_match(&a, &b));
  b.sh_entsize = 8;
  EXPECT_FALSE(elf_headers_match(&a, &b));
}

}  // namespace

namespace {

// The tables are found by name. .dynamic and .dynsym link to .dynstr (3), while the hash, version
// and relocation tables link to .dynsym (2). The relocation type comes from the name .rel.dyn,
// although these back ends write RELA themselves.
TEST(SectionNumbering, DynamicTablesLinkToTheirStringsAndSymbols) {
  memory_output out("elf32-little");
  tav_file* f = out.get();
  f->file_flags |= ff_executable;
  tav_sect* dynamic = typed_section(f, ".dynamic", data, 8);
  tav_sect* dynsym = typed_section(f, ".dynsym", rodata, 16);
  tav_sect* dynstr = typed_section(f, ".dynstr", rodata, 4);
  tav_sect* hash = typed_section(f, ".hash", rodata, 8);
  tav_sect* versym = typed_section(f, ".kiv.version", rodata, 2);
  tav_sect* reldyn = typed_section(f, ".rel.dyn", rodata, 8);
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  EXPECT_EQ(hdr(dynamic).sh_link, number(dynstr));
  EXPECT_EQ(hdr(dynamic).sh_entsize, 8u);
  EXPECT_EQ(hdr(dynsym).sh_link, number(dynstr));
  EXPECT_EQ(hdr(dynsym).sh_entsize, 16u);
  EXPECT_EQ(hdr(hash).sh_link, number(dynsym));
  EXPECT_EQ(hdr(hash).sh_entsize, 4u);
  EXPECT_EQ(hdr(versym).sh_link, number(dynsym));
  EXPECT_EQ(hdr(versym).sh_entsize, 2u);
  EXPECT_EQ(hdr(reldyn).sh_type, SHT_REL);
  EXPECT_EQ(hdr(reldyn).sh_link, number(dynsym));
  // The generic back ends keep the REL entry size they are given.
  EXPECT_EQ(hdr(reldyn).sh_entsize, 0u);
  // These relocations belong to no single section, so sh_info must not be marked as a section
  // number.
  EXPECT_EQ(hdr(reldyn).sh_flags & SHF_INFO_LINK, 0u);
}

}  // namespace
