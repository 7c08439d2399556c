// The VxWorks dynamic sections in a MIPS link: the sections and symbols
// made with them, the finishing of a dynamic symbol (PLT entry, .got.plt
// slot, GOT entry, copy relocation) and of the PLT header, the TLS tags,
// and output relocations against symbols of shared libraries.
#include <deque>
#include <vector>

#include "mips_link_fixture.h"
#include "reloc_rec_print.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_swap.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_vxworks.h"
#include "tests/unit/case_name.h"

namespace mips_link_test {
namespace {

using words = std::vector<uint32_t>;
// Arguments are the offset, symbol index, relocation type and addend, in that order.
constexpr auto rela = rela32;

// A big-endian VxWorks link whose dynamic sections live in `dyn.o`:
// .got at 0x10010000 (_GLOBAL_OFFSET_TABLE_ at its start, .symtab index 4),
// .got.plt at 0x10020000, .plt at 0x400000 (_PROCEDURE_LINKAGE_TABLE_,
// .symtab index 3), and the relocation sections, each with room to spare.
class VxworksLink : public MipsLinkFixture {
 protected:
  // The GOT sections and the GOT symbol must be created before they can be placed and numbered.
  // The other sections are made by hand and stored in the link table, where the code under test
  // looks them up.
  void SetUp() override {
    set_up(&elf32_bigmips_vxworks_vec);
    holder = add_input("dyn.o");
    table()->elf.dyn_holder = holder;
    // Index 0 of the dynamic symbol table is the null symbol, so the first symbol added gets index
    // 1.
    table()->elf.dynsym_count = 1;
    ASSERT_TRUE(mips_elf_create_got_section(holder, &info));
    got = table()->elf.got_section;
    place(got, 0x10010000, 64);
    place(table()->elf.got_plt_section, 0x10020000, 16);
    table()->elf.got_symbol->out_index = 4;
    // The sizes fit three entries: a 24-byte header and 32 bytes per entry here, one 12-byte
    // record each in `.rela.plt`, and 2 + 3 × 3 = 11 records in the unloaded table.
    table()->elf.plt_section = make(".plt", 0x400000, 24 + 3 * 32);
    table()->elf.rel_plt_section = make(".rela.plt", 0, 3 * 12);
    table()->vxworks_unloaded_plt_relocs = make(".rela.plt.unloaded", 0, 11 * 12);
    rel_dyn = make(".rela.dyn", 0, 4 * 12);
    table()->elf.rel_bss_section = make(".rela.bss", 0, 12);
    table()->elf.rel_dyn_relro_section = make(".rela.data.rel.ro", 0, 12);
    table()->elf.dyn_relro_section = make(".data.rel.ro", 0x10030000, 16);
    table()->elf.dynbss_section = make(".dynbss", 0x10040000, 16);
    mips_link_sym* plt_sym = sym("_PROCEDURE_LINKAGE_TABLE_");
    plt_sym->elf.out_index = 3;
    table()->elf.plt_symbol = &plt_sym->elf;
  }

  // A linker-made section of the dynamic-objects file at `address`.
  tav_sect* make(const char* name, uint64_t address, uint64_t size) {
    tav_sect* s = add_section(holder, name, sf_linker_created | sf_has_contents | sf_alloc);
    place(s, address, size);
    return s;
  }
  // Sections keep raw pointers to the output section and to the bytes. Both containers are deques
  // because growing one at the end leaves its existing elements where they are. The 0xee filling
  // lets `untouched` recognise bytes that nobody wrote.
  void place(tav_sect* s, uint64_t address, uint64_t size) {
    outputs.emplace_back();
    outputs.back().sect_name = s->sect_name;
    outputs.back().vaddr = address;
    s->out_section = &outputs.back();
    s->out_offset = 0;
    s->byte_size = size;
    s->mem_contents = bytes.emplace_back(size, 0xee).data();
  }

  // Assembles the bytes by hand in big-endian order, so the check does not rely on the target's
  // own accessors.
  static words words_at(const tav_sect* s, uint64_t at, uint32_t n) {
    words w;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = s->mem_contents + at + 4 * i;
      w.push_back(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    }
    return w;
  }
  std::vector<elf_reloc_rec> relocs_at(const tav_sect* s, uint64_t first, uint64_t n) {
    std::vector<elf_reloc_rec> r(n);
    for (uint64_t i = 0; i < n; ++i)
      tav_elf32_decode_rela(output, s->mem_contents + 12 * (first + i), &r[i]);
    return r;
  }
  // Looks at byte_size bytes and is therefore true for an empty section. A test that sets the size
  // to 0 has to restore it before asking.
  bool untouched(const tav_sect* s) {
    for (uint64_t i = 0; i < s->byte_size; ++i)
      if (s->mem_contents[i] != 0xee) return false;
    return true;
  }

  // A dynamic symbol with a standard PLT entry `mips_offset` bytes after the
  // header and .got.plt slot `index`.
  mips_link_sym* with_plt(const char* name, uint64_t mips_offset, uint64_t index) {
    mips_link_sym* s = sym(name);
    s->elf.root.sym_kind = link_sym_kind::undefined;
    s->elf.dyn_index = 7;
    // Without a GOT area the symbol gets no GOT entry, which lets the PLT tests require an
    // untouched `.got` and `.rela.dyn`.
    mips_set_got_area(s, mips_got_area::none);
    mips_plt_rec* rec = mips_elf_new_plt_rec(holder);
    rec->mips_offset = mips_offset;
    rec->gotplt_index = index;
    mips_set_sym_plt(s, rec);
    // Entry offsets count from the end of the header, so the header size must be known before the
    // symbol is completed.
    table()->plt_header_bytes = vxworks_plt_header_bytes;
    return s;
  }

  tav_file* holder = nullptr;
  tav_sect* got = nullptr;
  tav_sect* rel_dyn = nullptr;
  std::deque<tav_sect> outputs;
  std::deque<std::vector<uint8_t>> bytes;
};

// ---------------------------------------------------------------------------
// Creation.

TEST_F(VxworksLink, ExecutableGetsTheUnloadedRelocationsAndKeepsTheTableSymbols) {
  // Set beforehand so that the later check for 0 proves that the call clears it.
  table()->elf.got_symbol->made_local = 1;
  tav_file* fresh = add_input("fresh.o");
  tav_sect* unloaded = nullptr;
  ASSERT_TRUE(vxworks_elf_make_dynamic_sections(fresh, &info, &unloaded));
  ASSERT_NE(unloaded, nullptr);
  EXPECT_STREQ(unloaded->sect_name, ".rela.plt.unloaded");
  EXPECT_EQ(unloaded->holder_file, fresh);
  EXPECT_EQ(unloaded->sect_flags, 0x104108u);
  EXPECT_EQ(unloaded->sect_align_power, 2u);
  const elf_link_sym* got_sym = table()->elf.got_symbol;
  EXPECT_EQ(elf_visibility(got_sym->elf_other), STV_DEFAULT);
  EXPECT_EQ(got_sym->made_local, 0);
  // The index -2 marks a symbol that must reach the output symbol table even if nothing else keeps
  // it; the unloaded relocations refer to both table symbols by index.
  EXPECT_EQ(got_sym->out_index, -2);
  EXPECT_EQ(got_sym->dyn_index, 1);
  EXPECT_EQ(table()->elf.plt_symbol->out_index, -2);
  EXPECT_EQ(table()->elf.plt_symbol->elf_type, STT_FUNC);
}

TEST_F(VxworksLink, PositionIndependentOutputHasNoUnloadedRelocations) {
  info.output_kind = link_output_kind::shared;
  tav_file* fresh = add_input("fresh.o");
  // Starts as a non-null pointer, so the null expected afterwards must have been written by the
  // call.
  tav_sect* unloaded = &outputs.front();
  ASSERT_TRUE(vxworks_elf_make_dynamic_sections(fresh, &info, &unloaded));
  EXPECT_EQ(unloaded, nullptr);
  EXPECT_EQ(tav_find_section_named(fresh, ".rela.plt.unloaded"), nullptr);
  EXPECT_EQ(table()->elf.got_symbol->dyn_index, 1);
}

TEST_F(VxworksLink, TlsTagsFollowTheSectionsOfTheOutput) {
  // The section starts empty and grows by 8 bytes per added tag. The lambda walks the current
  // size, so it sees exactly what has been added so far.
  tav_sect* dynamic = make(".dynamic", 0, 0);
  // .dynamic entries of a big-endian 32-bit output: tag, value.
  auto tags = [&] {
    std::vector<uint64_t> t;
    for (uint64_t at = 0; at + 8 <= dynamic->byte_size; at += 8) {
      EXPECT_EQ(words_at(dynamic, at + 4, 1), words{0});
      t.push_back(words_at(dynamic, at, 1)[0]);
    }
    return t;
  };
  ASSERT_TRUE(vxworks_elf_add_dynamic_tags(output, &info));
  EXPECT_EQ(tags(), std::vector<uint64_t>{});
  add_section(output, ".tls_vars", sf_alloc);
  ASSERT_TRUE(vxworks_elf_add_dynamic_tags(output, &info));
  EXPECT_EQ(tags(), (std::vector<uint64_t>{0x60000012, 0x60000013}));
  // Emptied before the third call; the two tags added earlier would otherwise stand in front. With
  // both TLS sections present, the three tags for `.tls_data` come before the two for `.tls_vars`.
  dynamic->byte_size = 0;
  add_section(output, ".tls_data", sf_alloc);
  ASSERT_TRUE(vxworks_elf_add_dynamic_tags(output, &info));
  EXPECT_EQ(tags(), (std::vector<uint64_t>{0x60000010, 0x60000011, 0x60000015, 0x60000012,
                                           0x60000013}));
}

// The link has a TLS section but no `.dynamic` to hold its tags, so the call must report failure
// instead of dropping them.
TEST_F(VxworksLink, TlsTagsWithoutDynamicSectionFail) {
  add_section(output, ".tls_data", sf_alloc);
  EXPECT_FALSE(vxworks_elf_add_dynamic_tags(output, &info));
}

// ---------------------------------------------------------------------------
// Finishing a dynamic symbol.

struct plt_case {
  const char* label;
  link_output_kind kind;
  uint64_t mips_offset;
  uint64_t index;
  // Decides whether the finished symbol keeps its section index or becomes SHN_UNDEF.
  bool defined_here;
  words plt_words;                       // at 24 + mips_offset
  std::vector<elf_reloc_rec> unloaded;   // at 24 + 36 × index
};

// Makes the test framework print the label for a failing case instead of the raw bytes of the
// struct.
void PrintTo(const plt_case& c, std::ostream* os) { *os << c.label; }

class VxworksPltSymbol : public VxworksLink, public ::testing::WithParamInterface<plt_case> {};

// Completing a symbol with a PLT entry writes four places: the entry, its `.got.plt` slot, its
// `.rela.plt` record and, in an executable, three unloaded records. The GOT offset of 0 passed
// along is unused because the symbol has no GOT area.
TEST_P(VxworksPltSymbol, EntrySlotAndRelocations) {
  const plt_case& c = GetParam();
  info.output_kind = c.kind;
  mips_link_sym* s = with_plt("f", c.mips_offset, c.index);
  s->elf.def_by_object = c.defined_here;
  elf_symbol_rec out{.st_value = 0x400038, .st_shndx = 9};
  ASSERT_TRUE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 0));
  const tav_sect* plt = table()->elf.plt_section;
  const uint64_t offset = 24 + c.mips_offset;
  // The first word branches back to the header. For the entry at 24 the field 0xfff9 is -7, so the
  // target is 24 + 4 - 28 = 0; for the one at 56 it is -15, and 56 + 4 - 60 = 0. The second word
  // loads the slot index into $24.
  EXPECT_EQ(words_at(plt, offset, static_cast<uint32_t>(c.plt_words.size())), c.plt_words);
  // The slot holds the entry's address; .rela.plt's entry of the slot.
  EXPECT_EQ(words_at(table()->elf.got_plt_section, 4 * c.index, 1),
            words{static_cast<uint32_t>(0x400000 + offset)});
  // Type 127 is the jump-slot relocation. It names the dynamic symbol index 7, while the unloaded
  // records use indexes of the full symbol table.
  EXPECT_EQ(relocs_at(table()->elf.rel_plt_section, c.index, 1),
            std::vector<elf_reloc_rec>{rela(0x10020000 + 4 * c.index, 7, 127, 0)});
  // Two header records come first, then three per entry: the slot's address of the entry (type 2)
  // and the high and low halves of the slot's address (types 5 and 6). The halves are relative to
  // the GOT symbol, so slot 1 has the addend 0x10004.
  const tav_sect* unloaded = table()->vxworks_unloaded_plt_relocs;
  if (c.unloaded.empty())
    EXPECT_TRUE(untouched(unloaded));
  else
    EXPECT_EQ(relocs_at(unloaded, 2 + 3 * c.index, 3), c.unloaded);
  // A symbol not defined here turns undefined but keeps its value, the address given for its PLT
  // entry.
  EXPECT_EQ(out.st_shndx, c.defined_here ? 9u : SHN_UNDEF);
  EXPECT_EQ(out.st_value, 0x400038u);
  EXPECT_TRUE(untouched(got));
  EXPECT_TRUE(untouched(rel_dyn));
}

// Slot 0 at 0x10020000 is 0x10000 past _GLOBAL_OFFSET_TABLE_, slot 1
// 0x10004; a shared entry is 8 bytes, so the third one lies at 24 + 8.
INSTANTIATE_TEST_SUITE_P(
    Mips, VxworksPltSymbol,
    ::testing::Values(
        plt_case{"first executable entry",
                 link_output_kind::executable,
                 0,
                 0,
                 false,
                 {0x1000fff9, 0x24180000, 0x3c191002, 0x27390000, 0x8f390000, 0, 0x03200008, 0},
                 {rela(0x10020000, 3, 2, 24), rela(0x400020, 4, 5, 0x10000),
                  rela(0x400024, 4, 6, 0x10000)}},
        plt_case{"second executable entry defined here",
                 link_output_kind::executable,
                 32,
                 1,
                 true,
                 {0x1000fff1, 0x24180001, 0x3c191002, 0x27390004, 0x8f390000, 0, 0x03200008, 0},
                 {rela(0x10020004, 3, 2, 56), rela(0x400040, 4, 5, 0x10004),
                  rela(0x400044, 4, 6, 0x10004)}},
        plt_case{"shared entry", link_output_kind::shared, 8, 2, false, {0x1000fff7, 0x24180002},
                 {}}),
    [](const auto& info) { return case_name(info.param.label); });

// Spells out single bytes, which pins the byte order without going through `words_at`.
TEST_F(VxworksLink, FirstExecutableEntryBytes) {
  mips_link_sym* s = with_plt("f", 0, 0);
  elf_symbol_rec out{};
  ASSERT_TRUE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 0));
  const uint8_t* p = table()->elf.plt_section->mem_contents + 24;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8),
            (std::vector<uint8_t>{0x10, 0x00, 0xff, 0xf9, 0x24, 0x18, 0x00, 0x00}));
}

TEST_F(VxworksLink, GlobalGotEntryTakesTheValueAndAnAbsoluteRelocation) {
  mips_link_sym* s = sym("v");
  s->elf.root.sym_kind = link_sym_kind::undefined;
  s->elf.dyn_index = 5;
  mips_set_got_area(s, mips_got_area::normal);
  // One record is already counted, so the new one must go to index 1 and raise the count to 2.
  // Writing at index 0 would overwrite a record made earlier.
  rel_dyn->reloc_total = 1;
  elf_symbol_rec out{.st_value = 0x10040020};
  ASSERT_TRUE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 12));
  EXPECT_EQ(words_at(got, 12, 1), words{0x10040020});
  // The record points at the entry itself, 0x10010000 + 12, and has type 2, a plain 32-bit
  // address.
  EXPECT_EQ(relocs_at(rel_dyn, 1, 1), std::vector<elf_reloc_rec>{rela(0x1001000c, 5, 2, 0)});
  EXPECT_EQ(rel_dyn->reloc_total, 2u);
  EXPECT_TRUE(untouched(table()->elf.plt_section));
}

struct copy_case {
  const char* label;
  bool read_only;  // defined in the .data.rel.ro copies, else in .dynbss
  uint64_t address;
};

void PrintTo(const copy_case& c, std::ostream* os) { *os << c.label; }

class VxworksCopyReloc : public VxworksLink, public ::testing::WithParamInterface<copy_case> {};

// A copy relocation (type 126) belongs to the relocation section paired with the area that holds
// the copy. The symbol's defining section makes the choice: at value 8 the address is 0x10030008
// in the read-only area and 0x10040008 in `.dynbss`.
TEST_P(VxworksCopyReloc, GoesWithItsCopyArea) {
  const copy_case& c = GetParam();
  tav_sect* area = c.read_only ? table()->elf.dyn_relro_section : table()->elf.dynbss_section;
  mips_link_sym* s = defined("d", area, 8);
  s->elf.dyn_index = 6;
  s->elf.needs_copy_reloc = 1;
  // Keeps the GOT part out of the way, so the one record expected is the copy.
  mips_set_got_area(s, mips_got_area::none);
  elf_symbol_rec out{.st_value = c.address};
  ASSERT_TRUE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 0));
  tav_sect* used =
      c.read_only ? table()->elf.rel_dyn_relro_section : table()->elf.rel_bss_section;
  tav_sect* other =
      c.read_only ? table()->elf.rel_bss_section : table()->elf.rel_dyn_relro_section;
  EXPECT_EQ(relocs_at(used, 0, 1), std::vector<elf_reloc_rec>{rela(c.address, 6, 126, 0)});
  EXPECT_EQ(used->reloc_total, 1u);
  EXPECT_TRUE(untouched(other));
}

INSTANTIATE_TEST_SUITE_P(Mips, VxworksCopyReloc,
                         ::testing::Values(copy_case{"read only", true, 0x10030008},
                                           copy_case{"writable", false, 0x10040008}),
                         [](const auto& info) { return case_name(info.param.label); });

struct isa_case {
  const char* label;
  uint8_t other;
  uint64_t value;
};

void PrintTo(const isa_case& c, std::ostream* os) { *os << c.label; }

class VxworksIsaBit : public VxworksLink, public ::testing::WithParamInterface<isa_case> {};

// The symbol is local and has neither PLT nor GOT entry, which leaves the ISA bit as the one thing
// to settle. Visibility bits do not matter (0x82 counts as microMIPS), but the ISA bits must match
// a known pattern: 0xc0 is neither kind, so its odd value stays.
TEST_P(VxworksIsaBit, ClearedForCompressedCode) {
  const isa_case& c = GetParam();
  mips_link_sym* s = sym("g");
  s->elf.dyn_index = -1;
  s->elf.made_local = 1;
  mips_set_got_area(s, mips_got_area::none);
  elf_symbol_rec out{.st_value = 0x401001, .st_other = c.other};
  ASSERT_TRUE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 0));
  EXPECT_EQ(out.st_value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Mips, VxworksIsaBit,
                         ::testing::Values(isa_case{"mips16", 0xf0, 0x401000},
                                           isa_case{"micromips", 0x80, 0x401000},
                                           isa_case{"micromips hidden", 0x82, 0x401000},
                                           isa_case{"standard", 0x00, 0x401001},
                                           isa_case{"high bits 11 but not mips16", 0xc0, 0x401001}),
                         [](const auto& info) { return case_name(info.param.label); });

TEST_F(VxworksLink, EntryWithoutRoomFailsAndWritesNothing) {
  // One record fits, and slot 1 needs the second, bytes 12 to 23. The room has to be checked
  // before the write, which the untouched bytes confirm.
  table()->elf.rel_plt_section->byte_size = 12;
  mips_link_sym* s = with_plt("f", 32, 1);
  elf_symbol_rec out{};
  EXPECT_FALSE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 0));
  EXPECT_TRUE(untouched(table()->elf.rel_plt_section));

  // A GOT entry past .got, and a full .rela.dyn.
  mips_link_sym* v = sym("v");
  v->elf.dyn_index = 5;
  mips_set_got_area(v, mips_got_area::normal);
  // `.got` is 64 bytes long, so offset 64 is the first one outside it.
  EXPECT_FALSE(vxworks_elf_complete_symbol(output, &info, &v->elf, &out, 64));
  // Four records of 12 bytes fill `.rela.dyn` completely. The failing call must also leave the
  // count at 4, or later code would trust a record that was never written.
  rel_dyn->reloc_total = 4;
  EXPECT_FALSE(vxworks_elf_complete_symbol(output, &info, &v->elf, &out, 0));
  EXPECT_EQ(rel_dyn->reloc_total, 4u);
  EXPECT_TRUE(untouched(rel_dyn));
}

// ---------------------------------------------------------------------------
// The PLT header.

TEST_F(VxworksLink, ExecutableHeaderAndItsRelocationsRenumbersTheEntries) {
  tav_sect* plt = table()->elf.plt_section;
  tav_sect* unloaded = table()->vxworks_unloaded_plt_relocs;
  unloaded->byte_size = 8 * 12;  // the header's two and two entries
  // The entries are completed first, as in a link, so their unloaded records carry the early
  // indexes 3 and 4 when the header is finished.
  for (uint64_t i = 0; i < 2; ++i) {
    mips_link_sym* s = with_plt(i == 0 ? "f" : "g", 32 * i, i);
    elf_symbol_rec out{};
    ASSERT_TRUE(vxworks_elf_complete_symbol(output, &info, &s->elf, &out, 0));
  }
  // The final symbol table numbers the two symbols again.
  table()->elf.plt_symbol->out_index = 13;
  table()->elf.got_symbol->out_index = 14;
  // Finishing the header writes its own two records and goes through those of the entries,
  // replacing the symbol indexes with 13 and 14. Offsets, types and addends stay as they were. It
  // must run after the symbols are completed and the final indexes are known.
  ASSERT_TRUE(vxworks_elf_finish_plt_header(output, &info));
  // The header loads the GOT address 0x10010000 in two halves, reads the word at offset 8 and
  // jumps there.
  EXPECT_EQ(words_at(plt, 0, 6), (words{0x3c191001, 0x27390000, 0x8f390008, 0, 0x03200008, 0}));
  EXPECT_EQ(relocs_at(unloaded, 0, 8),
            (std::vector<elf_reloc_rec>{
                rela(0x400000, 14, 5, 0), rela(0x400004, 14, 6, 0),
                rela(0x10020000, 13, 2, 24), rela(0x400020, 14, 5, 0x10000),
                rela(0x400024, 14, 6, 0x10000), rela(0x10020004, 13, 2, 56),
                rela(0x400040, 14, 5, 0x10004), rela(0x400044, 14, 6, 0x10004)}));
}

// The shared header reaches the GOT through $28, so it contains no absolute address and needs no
// unloaded relocations.
TEST_F(VxworksLink, SharedHeaderIsTheTemplate) {
  info.output_kind = link_output_kind::shared;
  ASSERT_TRUE(vxworks_elf_finish_plt_header(output, &info));
  EXPECT_EQ(words_at(table()->elf.plt_section, 0, 6),
            (words{0x8f990008, 0, 0x03200008, 0, 0, 0}));
  EXPECT_TRUE(untouched(table()->vxworks_unloaded_plt_relocs));
}

TEST_F(VxworksLink, EmptyPltIsLeftAlone) {
  table()->elf.plt_section->byte_size = 0;
  ASSERT_TRUE(vxworks_elf_finish_plt_header(output, &info));
  // The size is restored so that the check covers the header's 24 bytes; with a size of 0 it would
  // pass whatever had been written.
  table()->elf.plt_section->byte_size = 24;
  EXPECT_TRUE(untouched(table()->elf.plt_section));
}

// ---------------------------------------------------------------------------
// Output relocations.

class VxworksEmittedRelocs : public VxworksLink {
 protected:
  // The base SetUp must run first, since it creates the link that the input files are added to.
  void SetUp() override {
    VxworksLink::SetUp();
    in = add_input("in.o");
    text = add_section(in, ".text", sf_alloc | sf_has_contents, 16);
    place(text, 0x400100, 16);
    // The writer finds its destination through the output section's format data: entry size, room
    // for three records and the buffer. The record count there starts at 0 and tells how many are
    // in use.
    out_header.sh_entsize = 12;
    out_header.sh_size = 3 * 12;
    out_header.contents = out_bytes.data();
    out_data.rela_data.header = &out_header;
    text->out_section->sect_format_data = &out_data;
    in_header.sh_entsize = 12;
    in_header.sh_size = 3 * 12;
    // A data section of a shared library placed in the output, with
    // section symbol 9.
    tav_file* lib = add_input("lib.so");
    lib_data = add_section(lib, ".data", sf_alloc | sf_has_contents, 32);
    place(lib_data, 0x10050000, 32);
    lib_data->out_offset = 0x10;
    lib_data->out_section->out_sym_index = 9;
  }
  // With `also_object` false, the definition comes from the shared library alone, the case in
  // which the relocation is rewritten.
  mips_link_sym* by_library(const char* name, bool also_object) {
    mips_link_sym* s = defined(name, lib_data, 4);
    s->elf.def_by_object = also_object;
    s->elf.def_by_shared = 1;
    return s;
  }
  std::vector<elf_reloc_rec> written() {
    std::vector<elf_reloc_rec> r(3);
    for (size_t i = 0; i < 3; ++i)
      tav_elf32_decode_rela(output, out_bytes.data() + 12 * i, &r[i]);
    return r;
  }

  tav_file* in = nullptr;
  tav_sect* text = nullptr;
  tav_sect* lib_data = nullptr;
  elf_section_header in_header{};
  elf_section_header out_header{};
  elf_section_data out_data{};
  std::vector<uint8_t> out_bytes = std::vector<uint8_t>(3 * 12);
};

TEST_F(VxworksEmittedRelocs, LibraryDefinitionsBecomeSectionRelative) {
  // The rewriting depends on this flag; RelocatableOutputKeepsTheSymbol leaves it unset and gets
  // its records back unchanged.
  output->file_flags |= ff_executable;
  mips_link_sym* only_lib = by_library("l", false);
  mips_link_sym* both = by_library("b", true);
  elf_reloc_rec relocs[3] = {rela(0x400100, 20, 2, 1), rela(0x400104, 21, 2, 2),
                             rela(0x400108, 0, 2, 3)};
  // The slots run parallel to the records: each holds the global symbol of its relocation, or null
  // when there is none.
  elf_link_sym* slots[3] = {&only_lib->elf, &both->elf, nullptr};
  ASSERT_TRUE(vxworks_elf_rewrite_emitted_relocs(output, text, &in_header, relocs, slots));
  // 1 + output offset 0x10 + value 4.
  EXPECT_EQ(written(), (std::vector<elf_reloc_rec>{rela(0x400100, 9, 2, 0x15),
                                                   rela(0x400104, 21, 2, 2),
                                                   rela(0x400108, 0, 2, 3)}));
  // The record now names section symbol 9, so its slot is cleared. The symbol that an object also
  // defines keeps both its index and its slot.
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1], &both->elf);
  EXPECT_EQ(out_data.rela_data.count, 3u);
}

TEST_F(VxworksEmittedRelocs, RelocatableOutputKeepsTheSymbol) {
  mips_link_sym* only_lib = by_library("l", false);
  elf_reloc_rec relocs[3] = {rela(0x400100, 20, 2, 1), rela(0x400104, 21, 2, 2),
                             rela(0x400108, 0, 2, 3)};
  elf_link_sym* slots[3] = {&only_lib->elf, nullptr, nullptr};
  ASSERT_TRUE(vxworks_elf_rewrite_emitted_relocs(output, text, &in_header, relocs, slots));
  EXPECT_EQ(written()[0], rela(0x400100, 20, 2, 1));
  EXPECT_EQ(slots[0], &only_lib->elf);
}

}  // namespace
}  // namespace mips_link_test
