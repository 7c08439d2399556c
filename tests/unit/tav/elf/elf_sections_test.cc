// Sections made from section headers: the file-level tables, relocation
// sections, load addresses, special names, and what new and output
// sections get.
#include "tav/elf/elf_sections.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "tav/arch/archures.h"
#include "tav/section/compress.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_recognise.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_special_sections.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/text_format_support.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

// Fixture holding one input file at a time. Each read() finishes the file before it, so pointers
// from data(), section() or esd() must not be kept across a second read. The destructor body
// finishes the last file while messages_ is still alive, as members are destroyed after it.
// messages_ gathers over the whole test, not per read.
class ElfSections : public ::testing::Test {
 protected:
  ~ElfSections() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  // The probe of `vector` over the image; the file stays for inspection.
  const target_vector* read(elf_test_image& image,
                            const target_vector* vector = &elf32_little_vec) {
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = memory_input(image.build().text(), nullptr, "in.o");
    file_->target = vector;
    file_->kind = tav_kind_object;
    // Gives each probe the same last error to start from, whatever an earlier read left.
    tav_set_error(tav_err_format_mismatch);
    return vector->probe_object(file_);
  }
  elf_file_data* data() { return elf_tdata(file_); }
  tav_sect* section(const char* name) { return tav_find_section_named(file_, name); }
  elf_section_data* esd(const char* name) { return elf_section_data_of(section(name)); }

  tav_file* file_ = nullptr;
  captured_messages messages_;
};

// A symbol table (index 1), its strings (2) and .text (3).
elf_test_image with_symbols(bool is64 = false) {
  // Tests build on these indexes: the null section is 0, so the next section added after this
  // image is 4. Links and infos further down are written as plain numbers and shift if a section
  // is put in here.
  elf_test_image image(is64, false);
  const uint64_t sym_size = is64 ? 24 : 16;
  // Two zeroed symbols, 32 bytes in the 32-bit form and 48 in the 64-bit one. After the contents
  // come link 2 (the string table), info 1 (the first non-local symbol), alignment and entry size.
  image.add({".symtab", SHT_SYMTAB, 0, 0, std::string(2 * sym_size, '\0'), 2, 1, 4, sym_size});
  // The length is given because the contents begin with a NUL, which would otherwise end the
  // string at once.
  image.add({".strtab", SHT_STRTAB, 0, 0, std::string("\0f\0", 3)});
  image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(16, '\0')});
  return image;
}

// The header table's entries for the symbol and string tables are redirected to the copies in the
// file data, so both ways of reaching a header give the same object. None of these tables shows up
// as a section, and the relocation section leaves its traces on its target, .text, instead.
TEST_F(ElfSections, TablesStayAtFileLevel) {
  elf_test_image image = with_symbols();
  // Index 4: link 1 is the symbol table and info 3 the section the relocations apply to.
  image.add({".rel.text", SHT_REL, SHF_INFO_LINK, 0, std::string(24, '\0'), 1, 3, 4, 8});
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(data()->symtab_index, 1u);
  EXPECT_EQ(data()->symtab_hdr.sh_link, 2u);
  EXPECT_EQ(data()->section_headers[1], &data()->symtab_hdr);
  EXPECT_EQ(data()->section_headers[2], &data()->strtab_hdr);
  EXPECT_EQ(data()->section_headers[image.shstrndx()], &data()->shstrtab_hdr);
  EXPECT_EQ(section(".symtab"), nullptr);
  EXPECT_EQ(section(".strtab"), nullptr);
  EXPECT_EQ(section(".rel.text"), nullptr);
  EXPECT_NE(file_->file_flags & ff_has_symbols, 0u);
  EXPECT_NE(file_->file_flags & ff_has_relocs, 0u);

  tav_sect* text = section(".text");
  ASSERT_NE(text, nullptr);
  // 24 bytes in entries of 8 make 3 relocations.
  EXPECT_EQ(text->reloc_total, 3u);
  EXPECT_NE(text->sect_flags & sf_relocs, 0u);
  EXPECT_EQ(text->uses_rela, 1u);  // the generic back end's default, not this REL section
  // REL and RELA headers have separate slots in the target's data; a REL section fills the first
  // and leaves the other null.
  EXPECT_EQ(esd(".text")->rel_data.header, data()->section_headers[4]);
  EXPECT_EQ(esd(".text")->rela_data.header, nullptr);
  EXPECT_EQ(text->reloc_file_offset, data()->section_headers[4]->sh_offset);
}

// A relocation section is absorbed into its target only if its link names the symbol table and its
// info a section that can be relocated. Otherwise it becomes a section of its own and the file is
// still accepted, which each row checks for .rel.y.
TEST_F(ElfSections, RelocationSectionsThatStayOrdinary) {
  struct row {
    const char* what;
    uint32_t link, info;
  };
  // The target is another relocation section; no target; no symbol table.
  const row rows[] = {
      {"info names a relocation section", 1, 5}, {"info 0", 1, 0}, {"link to the strings", 2, 3}};
  for (const row& r : rows) {
    elf_test_image image = with_symbols();
    image.add({".rela.x", SHT_RELA, SHF_INFO_LINK, 0, std::string(12, '\0'), 1, 3, 4, 12});
    // .rela.x is 4, .rel.y is 5 and .symtab2 is 6, so info 5 in the first row names a section of
    // type REL, while link 2 in the last row names .strtab.
    image.add({".rel.y", SHT_REL, 0, 0, std::string(8, '\0'), r.link, r.info, 4, 8});
    image.add({".symtab2", SHT_SYMTAB, 0, 0, std::string(16, '\0'), 2, 1, 4, 16});
    ASSERT_NE(read(image), nullptr) << r.what;
    EXPECT_NE(section(".rel.y"), nullptr) << r.what;
  }
  EXPECT_EQ(messages_.all().size(), 3u);  // the second table each time
}

// A link beyond the section table draws a message, yet the read goes on and keeps the relocations
// as an ordinary section. The link is patched into the finished bytes, and the machine number must
// match in both file and back end for the probe to take the file.
TEST_F(ElfSections, InvalidLinkMakesAnOrdinarySection) {
  elf_test_image image = with_symbols();
  image.add({".rel.text", SHT_REL, 0, 0, std::string(8, '\0'), 1, 3, 4, 8});
  elf_bytes bytes = image.build();
  // A 32-bit section header is 40 bytes with sh_link at offset 24, so this reaches the link of
  // section 4. 0xff00 is the 65280 of the message.
  bytes.put(image.shoff() + 4 * 40 + 24, 4, 0xff00);  // sh_link, allowed for machine 2
  // Copies of the back end and the vector are changed, so the shared generic ones stay as other
  // tests expect them.
  elf_backend_hooks backend = elf32_generic_backend;
  backend.arch = tav_arch_mips;
  backend.backend_e_machine = 2;
  target_vector vector = elf32_little_vec;
  vector.format_data = &backend;
  image.machine = 2;
  // Offset 18 of the ELF header is e_machine; the bytes are already built, so it is written
  // straight into them.
  bytes.put(18, 2, 2);
  file_ = memory_input(bytes.text(), nullptr, "in.o");
  file_->target = &vector;
  file_->kind = tav_kind_object;
  ASSERT_NE(vector.probe_object(file_), nullptr);
  EXPECT_NE(section(".rel.text"), nullptr);
  EXPECT_EQ(messages_.only(), "in.o: invalid link 65280 for reloc section .rel.text (index 4)");
}

// A target has one slot for REL and one for RELA relocations. Two REL sections for .text would
// need the same slot, so the whole file is refused, while one of each kind is accepted and their
// counts add up.
TEST_F(ElfSections, SecondRelocationSectionOfOneTargetIsRefused) {
  elf_test_image image = with_symbols();
  image.add({".rel.text", SHT_REL, 0, 0, std::string(8, '\0'), 1, 3, 4, 8});
  image.add({".rel.text2", SHT_REL, 0, 0, std::string(8, '\0'), 1, 3, 4, 8});
  EXPECT_EQ(read(image), nullptr);
  // One REL and one RELA section may share a target.
  image.sections.back() = {".rela.text", SHT_RELA, 0, 0, std::string(12, '\0'), 1, 3, 4, 12};
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(section(".text")->uses_rela, 1u);
  // One REL entry (8 / 8) and one RELA entry (12 / 12).
  EXPECT_EQ(section(".text")->reloc_total, 2u);
}

// The entry size has to be the one of the file's class, 24 bytes for 64-bit RELA, and not just a
// divisor that would give some count. The same section with 16 is refused and with 24 yields one
// relocation.
TEST_F(ElfSections, RelocationEntrySizeMustBeTheClasses) {
  elf_test_image image = with_symbols(true);
  image.add({".rela.text", SHT_RELA, 0, 0, std::string(24, '\0'), 1, 3, 8, 16});
  EXPECT_EQ(read(image, &elf64_little_vec), nullptr);
  image.sections.back().entsize = 24;
  ASSERT_NE(read(image, &elf64_little_vec), nullptr);
  EXPECT_EQ(section(".text")->reloc_total, 1u);
  // Three relocations to an entry in the 64-bit MIPS form.
  image.machine = EM_MIPS;
  // The same single 24-byte entry now counts three times, so the total depends on the back end as
  // well as on size and entry size.
  ASSERT_NE(read(image, &elf64_littlemips_vec), nullptr);
  EXPECT_EQ(section(".text")->reloc_total, 3u);
}

// .debug_info is 4 and its relocation section 5. As the link is 2, the string table, the
// relocations stay a section, and that section takes the debugging flag from the section its info
// names.
TEST_F(ElfSections, RelocationsOfADebuggingSectionAreDebugging) {
  elf_test_image image = with_symbols();
  image.type = ET_EXEC;  // no link is mended: the relocations stay a section
  image.add({".debug_info", SHT_PROGBITS, 0, 0, "info"});
  image.add({".rel.debug_info", SHT_REL, 0, 0, std::string(8, '\0'), 2, 4, 4, 8});
  ASSERT_NE(read(image), nullptr);
  ASSERT_NE(section(".rel.debug_info"), nullptr);  // its link is no symbol table
  EXPECT_NE(section(".rel.debug_info")->sect_flags & sf_debugging, 0u);
}

// The table is section 1 and its link is 1 too, which would send a reader that follows links round
// in a circle. With link 0 the same table is accepted as an ordinary section.
TEST_F(ElfSections, StringTableThatLinksToItselfIsRefused) {
  elf_test_image image(false, false);
  image.add({".strs", SHT_STRTAB, 0, 0, std::string("\0a\0", 3), 1});
  EXPECT_EQ(read(image), nullptr);
  image.sections.back().link = 0;
  ASSERT_NE(read(image), nullptr);
  EXPECT_NE(section(".strs"), nullptr);
}

// The string table comes first here and nothing in its own header tells what it serves; only the
// link of section 2 does. Unlike .symtab and .strtab, the dynamic tables get a file-level header
// and a section as well.
TEST_F(ElfSections, StringTableFoundThroughTheTableThatNamesIt) {
  elf_test_image image(false, false);
  image.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, std::string("\0f\0", 3)});
  image.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, std::string(16, '\0'), 1, 1, 4, 16});
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(data()->dynsymtab_index, 2u);
  EXPECT_EQ(data()->section_headers[1], &data()->dynstrtab_hdr);
  EXPECT_EQ(data()->section_headers[2], &data()->dynsymtab_hdr);
  EXPECT_NE(section(".dynstr"), nullptr);
  EXPECT_NE(section(".dynsym"), nullptr);
}

// .loop is 4 and .rel.loop 5, with both link and info 4. Working out what .loop is for leads to
// .rel.loop, whose loading asks for .loop again while that is still under way. The loop must end
// in a refusal with one warning, not in endless recursion.
TEST_F(ElfSections, LoopOfDependenciesIsFound) {
  elf_test_image image = with_symbols();
  // .loop's first referrer is .rel.loop, whose target is .loop again.
  image.add({".loop", SHT_STRTAB, 0, 0, std::string("\0", 1)});
  image.add({".rel.loop", SHT_REL, 0, 0, std::string(8, '\0'), 4, 4, 4, 8});
  EXPECT_EQ(read(image), nullptr);
  EXPECT_EQ(messages_.only(), "in.o: warning: loop in section dependencies detected");
}

// Three tables in turn: a first-global index past the end, an empty table, and a wrong entry size.
// Only the empty one is accepted.
TEST_F(ElfSections, SymbolTableBounds) {
  elf_test_image image = with_symbols();
  // 32 bytes in entries of 16 hold 2 symbols, so an index of 5 lies outside the table.
  image.sections[1].info = 5;  // 5 symbols claimed, 2 present
  EXPECT_EQ(read(image), nullptr);
  // The info stays at 5, but with no symbols left the table is dropped: the file has no symbol
  // table index and the header's sh_info is reset to 0.
  image.sections[1].data.clear();
  image.sections[1].link = 0;  // no string table loads it again
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(data()->symtab_index, 0u);
  EXPECT_EQ(data()->section_headers[1]->sh_info, 0u);
  // 24 is the symbol size of the 64-bit class, while this file is 32-bit.
  image.sections[1] = {".symtab", SHT_SYMTAB, 0, 0, std::string(32, '\0'), 2, 1, 4, 24};
  EXPECT_EQ(read(image), nullptr);  // the other class's entry size
}

// The first table found keeps its place. The second costs a warning that names its index, not the
// file.
TEST_F(ElfSections, SecondSymbolTableIsIgnored) {
  elf_test_image image = with_symbols();
  image.add({".symtab2", SHT_SYMTAB, 0, 0, std::string(16, '\0'), 2, 1, 4, 16});
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(data()->symtab_index, 1u);
  EXPECT_EQ(messages_.only(),
            "in.o: warning: multiple symbol tables detected - ignoring the table in section 4");
}

// Link 1 ties the index table to .symtab, and its 8 bytes hold one 4-byte word for each of the two
// symbols. Such tables are kept in a list, here of a single node that owns the header copy and
// remembers the section's index, 4.
TEST_F(ElfSections, ExtendedIndexesOfTheSymbolTable) {
  elf_test_image image = with_symbols();
  image.add({".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 0, std::string(8, '\0'), 1, 0, 4, 4});
  ASSERT_NE(read(image), nullptr);
  ASSERT_NE(data()->symtab_shndx_list, nullptr);
  EXPECT_EQ(data()->symtab_shndx_list->ndx, 4u);
  EXPECT_EQ(data()->symtab_shndx_list->next, nullptr);
  EXPECT_EQ(data()->section_headers[4], &data()->symtab_shndx_list->hdr);
}

// Version sections are recorded by index and header in the file data. The image is then spoiled
// one field at a time, to show that a bad version entry size and a bad group each refuse the file.
TEST_F(ElfSections, VersionAndGroupSections) {
  elf_test_image image(false, false);
  image.add({".kiv.version", SHT_KIV_versym, SHF_ALLOC, 0, std::string(4, '\0'), 0, 0, 2, 2});
  image.add({".kiv.version_r", SHT_KIV_verneed, SHF_ALLOC, 0, std::string(16, '\0')});
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(data()->versym_index, 1u);
  EXPECT_EQ(data()->verref_index, 2u);
  EXPECT_EQ(data()->verref_hdr.sh_size, 16u);
  // A version entry is a 16-bit number, so 4 is refused.
  image.sections[1].entsize = 4;
  EXPECT_EQ(read(image), nullptr);
  // Put right again, so the refusals below can only come from the group.
  image.sections[1].entsize = 2;
  // A group of the null header alone fails the group check.
  image.add({".group", SHT_GROUP, 0, 0, std::string(8, '\0'), 0, 0, 4, 4});
  EXPECT_EQ(read(image), nullptr);
  // Index 3 is .group; 6 bytes do not divide into 4-byte words.
  image.sections[3].data = std::string(6, '\0');  // not whole words
  EXPECT_EQ(read(image), nullptr);
}

// Flags come from type, header flags and name together. SHT_NOBITS leaves out contents and
// loading, a missing SHF_WRITE gives read-only, and names such as .debug_line count as debugging
// only without SHF_ALLOC, which is why .debug_alloc comes out as plain data.
TEST_F(ElfSections, FlagsFromTheHeader) {
  struct row {
    const char* name;
    uint32_t type;
    uint64_t flags;
    uint32_t expected;
  };
  // The whole flag word is compared, so a flag too many fails a row just as a missing one does.
  const row rows[] = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
       sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_code},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
       sf_has_contents | sf_alloc | sf_load | sf_data},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, sf_alloc},
      {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, sf_alloc | sf_thread_local},
      {".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS,
       sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_data | sf_merge | sf_strings},
      {".debug_line", SHT_PROGBITS, 0, sf_has_contents | sf_read_only | sf_debugging},
      {".stab", SHT_PROGBITS, 0, sf_has_contents | sf_read_only | sf_debugging},
      {".hosk_index", SHT_PROGBITS, 0, sf_has_contents | sf_read_only | sf_debugging},
      {".debug_alloc", SHT_PROGBITS, SHF_ALLOC,
       sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_data},
      {".kiv.linkonce.t.f", SHT_PROGBITS, SHF_EXCLUDE,
       sf_has_contents | sf_read_only | sf_exclude | sf_link_once},
      {".kiv.linkonce.wi.x", SHT_PROGBITS, 0,
       sf_has_contents | sf_read_only | sf_debugging | sf_link_once},
  };
  for (const row& r : rows) {
    elf_test_image image(false, false);
    image.add({r.name, r.type, r.flags, 0, "1234", 0, 0, 4, 1});
    ASSERT_NE(read(image), nullptr) << r.name;
    ASSERT_NE(section(r.name), nullptr) << r.name;
    EXPECT_EQ(section(r.name)->sect_flags, r.expected) << r.name;
  }
  // The file of the last row is still open. Its header has entry size 1, but the section, neither
  // mergeable nor of strings, carries 0.
  EXPECT_EQ(section(".kiv.linkonce.wi.x")->entry_size, 0u);
}

// With the back end's hook taken away, the common rules decide by range: OS-specific types pass
// unless marked as nonconforming, processor-specific ones are refused, and application types pass
// unless they are to be allocated.
TEST_F(ElfSections, UnknownTypesAndTheBackEndsMaker) {
  elf_backend_hooks backend = elf32_generic_backend;
  backend.section_from_header = nullptr;
  target_vector vector = elf32_little_vec;
  vector.format_data = &backend;
  struct row {
    uint32_t type;
    uint64_t flags;
    bool accepted;
  };
  const row rows[] = {{0x60000010, 0, true},
                      {0x60000010, SHF_OS_NONCONFORMING, false},
                      {0x7000ff00, 0, false},
                      {0x80000001, 0, true},
                      {0x80000001, SHF_ALLOC, false}};
  for (const row& r : rows) {
    elf_test_image image(false, false);
    image.add({".odd", r.type, r.flags, 0, "1"});
    EXPECT_EQ(read(image, &vector) != nullptr, r.accepted) << std::hex << r.type;
  }
  // The last row is the one that is refused for an application type with SHF_ALLOC.
  EXPECT_EQ(messages_.all().back(), "in.o: unknown type [0x80000001] section `.odd'");
  // The generic maker takes every type.
  elf_test_image image(false, false);
  image.add({".odd", 0x7000ff00, SHF_ALLOC, 0, "1"});
  EXPECT_NE(read(image), nullptr);
}

// A section's load address is the physical address of the segment that holds it plus its distance
// from the segment's start. Thread-local sections must take theirs from PT_TLS even where a
// PT_LOAD covers the same bytes.
TEST_F(ElfSections, LoadAddressesFromTheProgramHeaders) {
  elf_test_image image(false, false);
  image.type = ET_EXEC;
  image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, std::string(16, '\0')});
  image.add({".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x2000, "tttt"});
  image.add({".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x2004, std::string(8, '\0')});
  // Three empty segments reserve the room of the program headers, so the offsets read after
  // build() still hold once the real three replace them. A different number would move the
  // contents.
  image.segments.assign(3, elf_test_segment{});
  image.build();  // contents lie where they will with three segments
  const uint64_t text = image.offset_of(1);
  const uint64_t tdata = image.offset_of(2);
  image.segments = {
      {PT_LOAD, PF_R | PF_X, text, 0x1000, 0x9000, 0x10, 0x10},
      {PT_LOAD, PF_R | PF_W, tdata, 0x2000, 0xa000, 0x10, 0x10},
      {PT_TLS, PF_R, tdata, 0x2000, 0xb000, 4, 12},
  };
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(section(".text")->load_addr, 0x9000u);
  EXPECT_EQ(section(".tdata")->load_addr, 0xb000u);  // the TLS segment, not the LOAD
  // 0x2004 - 0x2000 + 0xb000. The 12 bytes of the TLS segment in memory are the 4 of .tdata and
  // the 8 of .tbss.
  EXPECT_EQ(section(".tbss")->load_addr, 0xb004u);

  // Physical addresses that are all zero count as not filled in, so the load addresses fall back
  // to the virtual ones.
  for (elf_test_segment& s : image.segments) s.paddr = 0;
  ASSERT_NE(read(image), nullptr);
  EXPECT_EQ(section(".text")->load_addr, 0x1000u);
  EXPECT_EQ(section(".tdata")->load_addr, 0x2000u);
}

// ".zdebug" contents: "ZLIB", the inflated size in big-endian order, the
// zlib stream.
std::string zlib_framed(const std::string& plain) {
  // compressBound gives the worst case for the buffer; compress then writes the real length into
  // size, and the string is cut down to it.
  uLongf size = compressBound(plain.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  packed.resize(size);
  // The frame's size field is big-endian even inside a little-endian ELF file. Four bytes of mark
  // and eight of size make a header of 12.
  elf_bytes header(true);
  header.put_bytes(0, "ZLIB");
  header.put(4, 8, plain.size());
  return header.text() + packed;
}

// Decompression is settled while the sections are made, so both sections report 300 bytes in both
// passes. The passes differ in the name: a link input is renamed at once, since linking matches
// sections by name, while other files keep the stored name and carry a flag to rename on output.
// The second section shows that the frame is recognised under a plain .debug name too.
TEST_F(ElfSections, CompressedDebuggingSectionsOfALinkInput) {
  const std::string plain(300, 'd');
  elf_test_image image(false, false);
  image.add({".zdebug_info", SHT_PROGBITS, 0, 0, zlib_framed(plain)});
  image.add({".debug_line", SHT_PROGBITS, 0, 0, zlib_framed(plain)});
  for (bool link_input : {true, false}) {
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = memory_input(image.build().text(), nullptr, "in.o");
    file_->target = &elf32_little_vec;
    file_->kind = tav_kind_object;
    // Must be set before the probe, which is what creates the sections.
    file_->file_flags |= ff_decompress;
    file_->is_link_input = link_input;
    ASSERT_NE(elf32_little_vec.probe_object(file_), nullptr);
    // Looked up by index because the name is one of the things that change between the passes.
    tav_sect* info = tav_elf_section_of_index(file_, 1);
    tav_sect* line = tav_elf_section_of_index(file_, 2);
    EXPECT_EQ(info->byte_size, plain.size());
    EXPECT_STREQ(info->sect_name, link_input ? ".debug_info" : ".zdebug_info");
    EXPECT_EQ((info->sect_flags & sf_rename_on_output) != 0, !link_input);
    EXPECT_STREQ(line->sect_name, ".debug_line");
    EXPECT_EQ((line->sect_flags & sf_rename_on_output) != 0, !link_input);
  }
  uint8_t* whole = nullptr;
  // Works on the file of the last pass, which is no link input. The loaded contents are the
  // inflated ones, in a buffer the caller has to free.
  ASSERT_TRUE(tav_load_whole_section(file_, tav_elf_section_of_index(file_, 1), &whole));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole), plain.size()), plain);
  std::free(whole);
}

// ---------------------------------------------------------------------------
// Special names.

struct match_row {
  const char* name;
  bool uses_rela;
  const char* row;  // the prefix of the row found, none for no row
};

class SpecialNames : public ::testing::TestWithParam<match_row> {};

// The lookup needs just the section's name, its uses_rela and the file's target, so bare zeroed
// objects do instead of a real file.
TEST_P(SpecialNames, RowOfTheCommonTable) {
  const match_row& m = GetParam();
  tav_sect sect{};
  sect.sect_name = m.name;
  sect.uses_rela = m.uses_rela;
  tav_file file{};
  file.target = &elf32_little_vec;
  const special_section_row* row = _tav_elf_special_section_attrs(&file, &sect);
  if (m.row == nullptr) {
    EXPECT_EQ(row, nullptr);
  } else {
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->prefix, m.row);
  }
}

// The cases pin down how a prefix matches. .text takes .text.hot but not .textx, so the name must
// end or go on with a dot. .note.KIV-stack finds its own row ahead of .note. .stab.indexstr finds
// the .stabstr row by its start and its end, with anything between. .relx matches .rel only when
// the section does not use RELA.
INSTANTIATE_TEST_SUITE_P(
    Names, SpecialNames,
    ::testing::Values(
        match_row{".text", false, ".text"}, match_row{".text.hot", false, ".text"},
        match_row{".textx", false, nullptr}, match_row{".data1", false, ".data1"},
        match_row{".rel.x", true, ".rel"}, match_row{".relx", true, nullptr},
        match_row{".relx", false, ".rel"}, match_row{".rela.dyn", true, ".rela"},
        match_row{".note.ABI-tag", false, ".note"},
        match_row{".note.KIV-stack", false, ".note.KIV-stack"},
        match_row{".stabstr", false, ".stabstr"}, match_row{".stab.indexstr", false, ".stabstr"},
        match_row{".stab", false, nullptr}, match_row{".kiv.lto_main", false, ".kiv.lto_"},
        match_row{".zdebug_info", false, ".zdebug_info"}, match_row{".a", false, nullptr},
        match_row{"text", false, nullptr}, match_row{"", false, nullptr}),
    [](const auto& info) {
      // Names without the leading dot say so: ".text" and "text" stay apart.
      const std::string name = info.param.name;
      const std::string label = name.starts_with(".") ? name : "undotted " + name;
      // .relx occurs twice and differs only in uses_rela; gtest needs distinct names within a
      // suite.
      return case_name(label + (info.param.uses_rela ? " rela" : ""));
    });

// The MIPS back end has a row for .sdata that the common table lacks, so the same name finds a row
// or none depending on the target. The dot rule holds for the back end's rows as well.
TEST(SpecialNamesOfTheBackEnd, SearchedFirst) {
  tav_file file{};
  file.target = &elf32_littlemips_vec;
  tav_sect sect{};
  sect.sect_name = ".sdata.x";
  const special_section_row* row = _tav_elf_special_section_attrs(&file, &sect);
  ASSERT_NE(row, nullptr);
  // The low bits, 3, are SHF_WRITE and SHF_ALLOC; the high one lies in the processor-specific
  // range, so this row cannot be a common one.
  EXPECT_EQ(row->sh_flags, 0x10000003u);
  sect.sect_name = ".sdatax";
  EXPECT_EQ(_tav_elf_special_section_attrs(&file, &sect), nullptr);
  file.target = &elf32_little_vec;
  sect.sect_name = ".sdata.x";
  EXPECT_EQ(_tav_elf_special_section_attrs(&file, &sect), nullptr);
}

// ---------------------------------------------------------------------------
// New sections of an output, and what input sections hand to them.

class OutputSections : public ::testing::Test {
 protected:
  explicit OutputSections(const char* target = "elf32-littlemips") : out_(target, "out.o") {}
  memory_output out_;
};

// A section made without flags gets its header type and flags from its name. .init_array is typed
// even when flags were given, and so is a section whose only flag is sf_linker_created.
TEST_F(OutputSections, SpecialNamesGiveTypeAndFlags) {
  tav_sect* bss = tav_create_section(out_.get(), ".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(elf_section_data_of(bss)->own_header.sh_type, SHT_NOBITS);
  EXPECT_EQ(elf_section_data_of(bss)->own_header.sh_flags, SHF_ALLOC | SHF_WRITE);
  EXPECT_EQ(bss->uses_rela, 0u);
  EXPECT_NE(bss->sect_symbol, nullptr);
  // Flags already given keep the header untyped, unless the name is an array's.
  tav_sect* text = tav_create_section_flagged(out_.get(), ".text", sf_alloc);
  EXPECT_EQ(elf_section_data_of(text)->own_header.sh_type, SHT_NULL);
  tav_sect* init = tav_create_section_flagged(out_.get(), ".init_array", sf_alloc);
  EXPECT_EQ(elf_section_data_of(init)->own_header.sh_type, SHT_INIT_ARRAY);
  tav_sect* made = tav_create_section_flagged(out_.get(), ".got", sf_linker_created);
  EXPECT_EQ(elf_section_data_of(made)->own_header.sh_type, SHT_PROGBITS);
}

// The counterpart of the 32-bit .bss above, whose uses_rela is 0.
TEST_F(OutputSections, RelaByDefaultInSixtyFourBitMips) {
  memory_output out("elf64-bigmips", "out64.o");
  tav_sect* sect = tav_create_section(out.get(), ".text");
  EXPECT_EQ(sect->uses_rela, 1u);
}

// Type, certain header flags, info and order target pass from an input section to its output
// section. The first call is a final link, the second a relocatable one that resolves groups; what
// passes differs between them.
TEST_F(OutputSections, InputHandsOverTypeAndFlags) {
  memory_output in("elf32-littlemips", "in.o");
  tav_sect* from = tav_create_section_flagged(in.get(), ".data", sf_alloc | sf_load);
  elf_section_data* f = elf_section_data_of(from);
  f->own_header.sh_type = SHT_PROGBITS;
  // A mix of flags that are handed over and flags that are not. SHF_ALLOC and SHF_WRITE do not
  // arrive in either call.
  f->own_header.sh_flags = SHF_ALLOC | SHF_WRITE | SHF_LINK_ORDER | SHF_GROUP | SHF_COMPRESSED |
                           0x10000000 | SHF_KIV_MBIND;
  f->own_header.sh_info = 9;
  // Any pointer would do; the test only looks for the same one on the output side.
  f->order_target = from;
  from->uses_rela = 1;
  // The same section flags as the input's, on which the handing over of the type depends.
  tav_sect* to = tav_create_section_flagged(out_.get(), ".out", sf_alloc | sf_load);
  elf_section_data* t = elf_section_data_of(to);

  link_context link{};
  link.output_kind = link_output_kind::executable;
  ASSERT_TRUE(_tav_elf_init_section_private(in.get(), from, out_.get(), to, &link));
  EXPECT_EQ(t->own_header.sh_type, SHT_PROGBITS);
  EXPECT_EQ(t->own_header.sh_flags,
            SHF_LINK_ORDER | SHF_GROUP | 0x10000000 | SHF_KIV_MBIND);  // no SHF_COMPRESSED
  EXPECT_EQ(t->own_header.sh_info, 9u);
  EXPECT_EQ(t->order_target, from);
  EXPECT_EQ(to->uses_rela, 1u);

  // Wipes what the first call stored, so the second is judged on its own.
  t->own_header = {};
  link.output_kind = link_output_kind::relocatable;
  link.resolve_section_groups = 1;
  to->sect_flags |= sf_relocs;  // flags now differ
  ASSERT_TRUE(_tav_elf_init_section_private(in.get(), from, out_.get(), to, &link));
  // With differing section flags the type is not taken over. The group flag is gone because groups
  // are being resolved, and SHF_COMPRESSED now stays because the output is relocatable.
  EXPECT_EQ(t->own_header.sh_type, SHT_NULL);
  EXPECT_EQ(t->own_header.sh_flags, SHF_LINK_ORDER | SHF_COMPRESSED | 0x10000000 | SHF_KIV_MBIND);

  f->own_header.sh_type = SHT_SYMTAB;
  f->own_header.sh_entsize = 16;
  // Copying a section hands over more than initialising it: for a symbol table the entry size and
  // info come along too.
  ASSERT_TRUE(_tav_elf_copy_section_private(in.get(), from, out_.get(), to));
  EXPECT_EQ(t->own_header.sh_entsize, 16u);
  EXPECT_EQ(t->own_header.sh_info, 9u);
  // Between other formats nothing happens.
  memory_output srec("srec", "x.srec");
  EXPECT_TRUE(_tav_elf_init_section_private(srec.get(), from, out_.get(), to, &link));
}

// The z goes in or out right after the dot. A lone dot has nothing behind it to strip and comes
// back unchanged. Only allocated sections that are not loaded become SHT_NOBITS; no flags at all
// still gives SHT_PROGBITS.
TEST(SectionNames, CompressedDebugNamesAndTypes) {
  memory_output out("elf32-little", "o.o");
  EXPECT_STREQ(elf_unzdebug_name(out.get(), ".zdebug_info"), ".debug_info");
  EXPECT_STREQ(elf_zdebug_name(out.get(), ".debug_info"), ".zdebug_info");
  EXPECT_STREQ(elf_unzdebug_name(out.get(), "."), ".");
  EXPECT_EQ(elf_type_for_flags(sf_alloc), SHT_NOBITS);
  EXPECT_EQ(elf_type_for_flags(sf_alloc | sf_load), SHT_PROGBITS);
  EXPECT_EQ(elf_type_for_flags(0), SHT_PROGBITS);
}

// With a section, its own SHF_COMPRESSED decides; with a null section, the file's
// ff_elf_compress_header does. The size is that of the class's compression header, 12 bytes for
// 32-bit and 24 for 64-bit, or 0 if there is none.
TEST(CompressionHeaders, SizeFollowsTheClassAndTheFlags) {
  memory_output out32("elf32-bigmips", "a.o");
  memory_output out64("elf64-little", "b.o");
  tav_sect* s32 = tav_create_section(out32.get(), ".debug_info");
  tav_sect* s64 = tav_create_section(out64.get(), ".debug_info");
  EXPECT_EQ(tav_compression_header_size(out32.get(), s32), 0u);
  elf_section_data_of(s32)->own_header.sh_flags |= SHF_COMPRESSED;
  elf_section_data_of(s64)->own_header.sh_flags |= SHF_COMPRESSED;
  EXPECT_EQ(tav_compression_header_size(out32.get(), s32), 12u);
  EXPECT_EQ(tav_compression_header_size(out64.get(), s64), 24u);
  EXPECT_EQ(tav_compression_header_size(out32.get(), nullptr), 0u);
  out64.get()->file_flags |= ff_elf_compress_header;
  EXPECT_EQ(tav_compression_header_size(out64.get(), nullptr), 24u);
  memory_output srec("srec", "c.srec");
  srec.get()->file_flags |= ff_elf_compress_header;
  // The flag alone is not enough: a file that is not ELF has no such header.
  EXPECT_EQ(tav_compression_header_size(srec.get(), nullptr), 0u);
}

}  // namespace
