/*
 * Runs the last stage of a MIPS dynamic link on small made-up links and compares the words it
 * writes. The fixture settles symbols, sizes the sections, numbers the dynamic symbols and gives
 * the linker-made sections fixed addresses; a test then completes one symbol or the dynamic
 * sections and reads the contents back. That order matters, because PLT words, GOT entries and tag
 * values are computed from the addresses and symbol numbers. Further tests call the rule for one
 * `.dynamic` entry with invented facts, or write relocations into a `.rel.dyn` whose size and
 * count they set by hand.
 */
#include "tav/mips/mips_finish_dynamic.h"

#include <ostream>
#include <string>
#include <vector>

#include "mips_dynamic_fixture.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_dyn_relocs.h"

namespace mips_link_test {
namespace {

// A laid-out executable: printf reached through a PLT entry, puts through a
// lazy-binding stub, the linker-made sections placed in output sections.
class Finish : public DynamicLink {
 protected:
  // Symbols are settled before the sections are sized, so that the sizes include their PLT entry
  // and stub; numbering and addresses come last. A failing ASSERT in here leaves only this
  // function, and the calling test goes on.
  void lay_out(link_output_kind kind = link_output_kind::executable, uint32_t e_flags = 0x50000000) {
    make(kind, e_flags);
    // PLT entries and copies are for executables.
    table()->plt_copy_mode = kind == link_output_kind::executable;
    if (table()->plt_copy_mode) {
      printf_sym = jumped_to("printf");
      ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &printf_sym->elf));
    }
    // Both kinds of output get this one, while a shared library leaves printf_sym unset.
    puts_sym = called("puts");
    ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &puts_sym->elf));
    ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));
    mips_elf_number_dynamic_symbols(output, &info);
    // These addresses are the source of the numbers expected below: .got.plt at 0x410000 puts
    // printf's slot at 0x410008, and the GOT at 0x410100 puts its third entry at 0x410108.
    place(table()->elf.plt_section, 0x400100);
    place(table()->lazy_stubs_sect, 0x400200);
    place(table()->elf.rel_plt_section, 0x400300);
    place(dynamic, 0x400400);
    place(mips_elf_rel_dyn_section(&info, false), 0x400500);
    place(tav_find_linker_made_section(holder, ".rld_map"), 0x410200);
    place(table()->elf.got_plt_section, 0x410000);
    place(table()->elf.got_section, 0x410100);
  }
  // Gives s an output section of its own and puts it at offset 0, so the address of s is exactly
  // vaddr.
  void place(tav_sect* s, uint64_t vaddr) {
    if (s == nullptr) return;  // .rld_map of a shared library
    tav_sect* out = add_section(output, s->sect_name, s->sect_flags & ~sf_linker_created);
    out->vaddr = vaddr;
    s->out_section = out;
    s->out_offset = 0;
  }
  // Reads through the output target's own reader, so the expected words do not depend on its byte
  // order. The offset is in bytes.
  uint32_t word(tav_sect* s, uint64_t offset) {
    return static_cast<uint32_t>(output->target->data_read_u32(s->mem_contents + offset));
  }
  // The offset counts bytes but n counts 4-byte words: words(plt, 32, 4) reads bytes 32 to 47.
  std::vector<uint32_t> words(tav_sect* s, uint64_t offset, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(word(s, offset + 4 * i));
    return out;
  }
  // Section index 7 stands for a defined symbol; it differs from SHN_UNDEF, so a test can see that
  // completion changed it.
  elf_symbol_rec symbol_of(mips_link_sym* s) {
    return {.st_value = out_address(s), .st_size = 0, .st_name = 0, .st_info = 0x12,
            .st_other = 0, .st_target = 0, .st_shndx = 7};
  }
  // The symbol must be defined in a section that already has an output section, since both
  // pointers are followed without a check.
  static uint64_t out_address(mips_link_sym* s) {
    tav_sect* sect = s->elf.root.def_section;
    return sect->out_section->vaddr + sect->out_offset + s->elf.root.def_value;
  }
  // A 32-bit REL entry takes 8 bytes. Entries count from 0, which is the first jump slot in
  // .rel.plt but the null entry in .rel.dyn, where real ones start at 1.
  elf_reloc_rec rel_at(tav_sect* s, uint64_t entry) {
    elf_reloc_rec r;
    tav_elf_file_backend(output)->class_sizes->rel_in(output, s->mem_contents + 8 * entry, &r);
    return r;
  }

  mips_link_sym* printf_sym = nullptr;
  mips_link_sym* puts_sym = nullptr;
};

TEST_F(Finish, PltEntryWordsGotPltSlotAndJumpSlot) {
  lay_out();
  elf_symbol_rec sym = symbol_of(printf_sym);
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_symbol(output, &info, &printf_sym->elf, &sym));
  tav_sect* plt = table()->elf.plt_section;
  // The slot at 0x410008: hi 0x0041, lo 0x0008; MIPS32 puts the addiu last.
  EXPECT_EQ(words(plt, 32, 4),
            (std::vector<uint32_t>{0x3c0f0041, 0x8df90008, 0x03200008, 0x25f80008}));
  // The slot first holds the PLT header's address.
  EXPECT_EQ(word(table()->elf.got_plt_section, 8), 0x400100u);
  const elf_reloc_rec jump = rel_at(table()->elf.rel_plt_section, 0);
  EXPECT_EQ(jump.r_offset, 0x410008u);
  // In the 32-bit format the symbol index sits above an 8-bit type, so index 5 with type 127 would
  // be 0x57f.
  EXPECT_EQ(jump.r_info, (static_cast<uint64_t>(printf_sym->elf.dyn_index) << 8) | 127u);
  // The function lives in another module, so its dynamic symbol goes out undefined. Its value must
  // be 0 too, as a kept PLT address would be taken for the function's address.
  EXPECT_EQ(sym.st_shndx, SHN_UNDEF);
  EXPECT_EQ(sym.st_value, 0u);
  EXPECT_EQ(sym.st_other, 0u);
}

TEST_F(Finish, PointerEqualityKeepsThePltAddressAndMarksIt) {
  lay_out();
  // When code compares the function's address, every module has to see the same one, so the PLT
  // entry serves as that address.
  printf_sym->elf.needs_same_address = 1;
  elf_symbol_rec sym = symbol_of(printf_sym);
  // The low two bits of st_other hold the visibility and must survive the added mark: 0x03 | 0x08
  // = 0x0b.
  sym.st_other = 0x03;
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_symbol(output, &info, &printf_sym->elf, &sym));
  // The PLT starts at 0x400100 and its header takes 8 words, so the first entry is 32 bytes in, at
  // 0x400120.
  EXPECT_EQ(sym.st_value, 0x400120u);
  EXPECT_EQ(sym.st_other, 0x0bu);
  EXPECT_EQ(sym.st_shndx, SHN_UNDEF);
}

TEST_F(Finish, MipsOneEntryLoadsBeforeTheJump) {
  lay_out(link_output_kind::executable, 0);
  elf_symbol_rec sym = symbol_of(printf_sym);
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_symbol(output, &info, &printf_sym->elf, &sym));
  EXPECT_EQ(words(table()->elf.plt_section, 32, 4),
            (std::vector<uint32_t>{0x3c0f0041, 0x8df90008, 0x25f80008, 0x03200008}));
}

TEST_F(Finish, LazyStubAndGlobalGotEntry) {
  lay_out();
  elf_symbol_rec sym = symbol_of(puts_sym);
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_symbol(output, &info, &puts_sym->elf, &sym));
  const auto index = static_cast<uint32_t>(puts_sym->elf.dyn_index);
  // The last word carries the dynamic symbol index in its low 16 bits, so the symbols must be
  // numbered before the stub is written.
  EXPECT_EQ(words(table()->lazy_stubs_sect, 0, 4),
            (std::vector<uint32_t>{0x8f998010, 0x03e07825, 0x0320f809, 0x24180000 + index}));
  EXPECT_EQ(sym.st_value, 0x400200u);
  EXPECT_EQ(sym.st_shndx, SHN_UNDEF);
  // Its global entry follows the two reserved ones and holds the stub.
  EXPECT_EQ(table()->first_global_got_sym, puts_sym);
  EXPECT_EQ(word(table()->elf.got_section, 8), 0x400200u);
}

TEST_F(Finish, SectionsWriteHeadersValuesAndDropMissingRldMap) {
  lay_out();
  // Counted before completion, because an entry that is dropped later becomes DT_NULL and does not
  // shorten the section.
  const uint64_t entries = tags().size();
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_sections(output, &info));
  tav_sect* got = table()->elf.got_section;
  EXPECT_EQ(word(got, 0), 0u);
  // The top bit of the second reserved entry tells the GNU loader that it may keep its module
  // pointer there.
  EXPECT_EQ(word(got, 4), 0x80000000u);
  // .got.plt at 0x410000.
  EXPECT_EQ(words(table()->elf.plt_section, 0, 8),
            (std::vector<uint32_t>{0x3c1c0041, 0x8f990000, 0x279c0000, 0x031cc023, 0x03e07825,
                                   0x0018c082, 0x0320f809, 0x2718fffe}));
  EXPECT_EQ(tag_value(DT_PLTGOT), 0x410100u);
  EXPECT_EQ(tag_value(DT_MIPS_PLTGOT), 0x410000u);
  // Only the two reserved entries are local in this link, so puts, the first global one, supplies
  // DT_MIPS_GOTSYM.
  EXPECT_EQ(tag_value(DT_MIPS_LOCAL_GOTNO), 2u);
  EXPECT_EQ(tag_value(DT_MIPS_GOTSYM), static_cast<uint64_t>(puts_sym->elf.dyn_index));
  EXPECT_EQ(tag_value(DT_MIPS_RLD_VERSION), 1u);
  EXPECT_EQ(tag_value(DT_MIPS_FLAGS), RHF_NOTPOT);
  EXPECT_EQ(tag_value(DT_JMPREL), 0x400300u);
  // One jump slot of 8 bytes, the one for printf.
  EXPECT_EQ(tag_value(DT_PLTRELSZ), 8u);
  EXPECT_EQ(tag_value(DT_PLTREL), DT_REL);
  EXPECT_EQ(tag_value(DT_MIPS_RLD_MAP), 0x410200u);
  // DT_MIPS_RLD_MAP_REL is the second entry, at 0x400408.
  EXPECT_EQ(tag_value(DT_MIPS_RLD_MAP_REL), 0x410200u - 0x400408u);
  EXPECT_EQ(tags().size(), entries);

  // Without the map symbol both map tags go; the room they leave is zero.
  TearDown();
  // The link is built anew because completion has already overwritten the tag values. googletest
  // runs TearDown again after the test, so set-up and tear-down still pair up.
  SetUp();
  lay_out();
  // Cleared after layout, when both map tags already have their room, so completion has to take
  // them out.
  table()->rld_map_sym = nullptr;
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_sections(output, &info));
  std::vector<elf_dyn_rec> after = tags();
  ASSERT_EQ(after.size(), entries);
  // The remaining entries close up towards the front, and the two places set free end up at the
  // tail.
  EXPECT_EQ(after[0].d_tag, DT_DEBUG);
  EXPECT_EQ(after[entries - 2].d_tag, DT_NULL);
  EXPECT_EQ(after[entries - 1].d_tag, DT_NULL);
  EXPECT_EQ(after[entries - 1].d_val, 0u);
}

// The rules for one `.dynamic` entry.
struct value_case {
  const char* name;
  uint64_t tag;
  uint64_t before;
  // False means the entry is to be left out, and then `after` is not compared.
  bool kept;
  uint64_t after;
  bool has_gotsym = false;
  bool has_rld_map = true;
  // The link's own flags, which say whether text relocations are needed; this is separate from a
  // DT_FLAGS value in `before`.
  uint64_t dt_flags = 0;
};

void PrintTo(const value_case& c, std::ostream* os) { *os << c.name; }

class DynamicValue : public ::testing::TestWithParam<value_case> {};

TEST_P(DynamicValue, Rule) {
  const value_case& c = GetParam();
  // Zeroed first, so a fact that is not set below reads as 0 or false.
  mips_dynamic_facts f{};
  f.plt_copy_mode = true;
  f.rel_entry_bytes = 8;
  f.rela_entry_bytes = 12;
  f.dynstr_size = 0x123;
  f.base_address = 0x400094;
  f.local_gotno = 7;
  f.reserved_got_entries = 2;
  f.output_sections = 20;
  f.symtabno = 12;
  f.has_gotsym = c.has_gotsym;
  f.gotsym = 9;
  f.has_rld_map = c.has_rld_map;
  f.rld_map_address = 0x410200;
  f.dt_flags = c.dt_flags;
  elf_dyn_rec d{c.tag, c.before};
  // The last argument is the address of the entry itself, from which the RldMapRel row's distance
  // is measured.
  EXPECT_EQ(mips_elf_dynamic_value(f, &d, 0x400408), c.kept);
  if (c.kept) EXPECT_EQ(d.d_val, c.after);
}

// Several rows are small sums on the facts above. The base address 0x400094 loses its low 16 bits
// and gives 0x400000; 20 output sections plus one give 21; 7 local GOT entries less 2 reserved
// give 5 for DT_MIPS_HIPAGENO. Without a global GOT symbol DT_MIPS_GOTSYM falls back to the symbol
// count, 12. Fields left out mean no such symbol, a map symbol present and no text relocations.
const value_case value_cases[] = {
    {"Relent", DT_RELENT, 0, true, 8},
    {"Strsz", DT_STRSZ, 0, true, 0x123},
    {"BaseAddressDropsLowHalf", DT_MIPS_BASE_ADDRESS, 0, true, 0x400000},
    {"Unrefextno", DT_MIPS_UNREFEXTNO, 0, true, 21},
    {"GotsymWithoutGlobalsIsSymtabno", DT_MIPS_GOTSYM, 0, true, 12},
    {"GotsymOfFirstGlobal", DT_MIPS_GOTSYM, 0, true, 9, true},
    {"Hipageno", DT_MIPS_HIPAGENO, 0, true, 5},
    {"RldMapRel", DT_MIPS_RLD_MAP_REL, 0, true, 0x410200 - 0x400408},
    {"RldMapWithoutSymbolGoes", DT_MIPS_RLD_MAP, 0, false, 0, false, false},
    {"RldMapRelWithoutSymbolGoes", DT_MIPS_RLD_MAP_REL, 0, false, 0, false, false},
    {"TextrelGoesWhenNotNeeded", DT_TEXTREL, 0, false, 0},
    {"TextrelKeptWhenNeeded", DT_TEXTREL, 0, true, 0, false, true, df_textrel},
    {"FlagsLoseTextrel", DT_FLAGS, df_textrel | df_bind_now, true, df_bind_now},
    {"FlagsKeepTextrel", DT_FLAGS, df_textrel, true, df_textrel, false, true, df_textrel},
    {"IchecksumLeftAlone", DT_MIPS_ICHECKSUM, 0x55, true, 0x55},
    {"OtherTagsLeftAlone", DT_HASH, 0x400200, true, 0x400200},
};

INSTANTIATE_TEST_SUITE_P(Tags, DynamicValue, ::testing::ValuesIn(value_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Dynamic relocations.

class DynamicRelocs : public Finish {
 protected:
  void SetUp() override {
    Finish::SetUp();
    lay_out(link_output_kind::shared);
    rel_dyn = mips_elf_rel_dyn_section(&info, false);
    // Room for the null entry and three more.
    rel_dyn->byte_size = 4 * 8;
    rel_dyn->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, rel_dyn->byte_size));
    // The count is also the index of the next free entry; it starts at 1 because entry 0 is the
    // null one.
    rel_dyn->reloc_total = 1;
    data = add_section(holder, ".data", sf_alloc | sf_load, 0x40);
    place(data, 0x420000);
    // A nonzero offset makes a forgotten term visible: a relocation at 8 in this section belongs
    // at 0x420000 + 0x10 + 8 = 0x420018.
    data->out_offset = 0x10;
    // On IRIX outputs a local target is named by this index of its output section.
    elf_section_data_of(data->out_section)->dyn_index = 4;
    table()->elf.text_index_section = data->out_section;
  }
  // Asks for one R_MIPS_32 at offset 8 of .data. A null s means a local target, and addend is both
  // read and updated.
  bool create(mips_link_sym* s, tav_sect* target, uint64_t value, uint64_t* addend) {
    const elf_reloc_rec rel{.r_offset = 8, .r_info = R_MIPS_32, .r_addend = 0};
    return mips_elf_create_dynamic_relocation(output, &info, &rel, s, target, value, addend, data);
  }
  tav_sect* rel_dyn = nullptr;
  tav_sect* data = nullptr;
};

TEST_F(DynamicRelocs, LocalTargetBecomesRelativeWithTheValueInTheAddend) {
  uint64_t addend = 4;
  ASSERT_TRUE(create(nullptr, data, 0x420010, &addend));
  // A REL entry has no addend field, so the value goes into the relocated word: 0x420010 + 4. The
  // entry itself names symbol 0, and the loader adds just the load offset.
  EXPECT_EQ(addend, 0x420014u);
  EXPECT_EQ(rel_dyn->reloc_total, 2u);
  const elf_reloc_rec r = rel_at(rel_dyn, 1);
  EXPECT_EQ(r.r_offset, 0x420018u);
  EXPECT_EQ(r.r_info, uint64_t{R_MIPS_REL32});
  // Written to, so the output section is writable now.
  EXPECT_NE(elf_section_data_of(data->out_section)->own_header.sh_flags & 1, 0u);
}

TEST_F(DynamicRelocs, PreemptibleSymbolKeepsItsIndexAndTheAddend) {
  mips_link_sym* s = shared("counter", lib_data, 0x20, STT_OBJECT);
  mips_set_got_area(s, mips_got_area::reloc_only);
  uint64_t addend = 4;
  // The value 0x99 must not reach the addend, since the loader adds the symbol's run-time address
  // itself.
  ASSERT_TRUE(create(s, lib_data, 0x99, &addend));
  EXPECT_EQ(addend, 4u);
  const elf_reloc_rec r = rel_at(rel_dyn, 1);
  EXPECT_EQ(r.r_info, (static_cast<uint64_t>(s->elf.dyn_index) << 8) | R_MIPS_REL32);
}

TEST_F(DynamicRelocs, ReadOnlySectionsAskForTextrel) {
  data->sect_flags |= sf_read_only;
  uint64_t addend = 0;
  ASSERT_TRUE(create(nullptr, data, 0, &addend));
  // The loader has to write into read-only memory for this relocation, and this flag is how it
  // learns that.
  EXPECT_NE(info.dt_flags & df_textrel, 0u);
}

// A full table did not count the relocation; the link is told, which fails
// it, since relocation skips the field.
const std::string not_reserved = "report %X%H: no dynamic relocation was reserved for `%s'\n";

TEST_F(DynamicRelocs, FullSectionFailsTheLinkInsteadOfWritingPastIt) {
  // 32 bytes hold four 8-byte entries, so a count of 4 means full.
  rel_dyn->reloc_total = 4;
  link_test::events.clear();
  uint64_t addend = 0;
  EXPECT_FALSE(create(nullptr, data, 0, &addend));
  EXPECT_EQ(link_test::events, std::vector<std::string>{not_reserved});
  EXPECT_EQ(rel_dyn->reloc_total, 4u);
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

TEST_F(DynamicRelocs, TargetInNoSectionFailsTheLink) {
  link_test::events.clear();
  uint64_t addend = 0;
  // With no symbol and no real section there is no index to relocate against, so nothing may be
  // written and the count stays at 1.
  EXPECT_FALSE(create(nullptr, tav_und_section, 0, &addend));
  EXPECT_EQ(link_test::events,
            std::vector<std::string>{
                "report %X%H: dynamic relocation against `%s', which is in no section\n"});
  EXPECT_EQ(rel_dyn->reloc_total, 1u);
}

TEST_F(DynamicRelocs, IrixOutputsUseTheSectionSymbol) {
  TearDown();
  // The target must change before SetUp, which builds the whole link again.
  dyn_target = &elf32_littlemips_vec;
  SetUp();
  // Room for one entry after the header, as the scan reserves it.
  tav_sect* compact = tav_find_linker_made_section(holder, ".compact_rel");
  ASSERT_NE(compact, nullptr);
  compact->byte_size = 24 + 12;
  compact->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, compact->byte_size));
  uint64_t addend = 0;
  ASSERT_TRUE(create(nullptr, data, 0x420010, &addend));
  EXPECT_EQ(rel_at(rel_dyn, 1).r_info, (uint64_t{4} << 8) | R_MIPS_REL32);
  EXPECT_EQ(compact->reloc_total, 1u);
  // The second word is the value passed in and the third the address of the relocated field.
  EXPECT_EQ(words(compact, 24, 3), (std::vector<uint32_t>{0xd8000000, 0x420010, 0x420018}));
  // A second one finds no room in .compact_rel and writes no .rel.dyn entry.
  link_test::events.clear();
  EXPECT_FALSE(create(nullptr, data, 0x420010, &addend));
  EXPECT_EQ(link_test::events, std::vector<std::string>{not_reserved});
  // .rel.dyn still had two free entries, so the room in .compact_rel has to be checked before
  // either section is written.
  EXPECT_EQ(rel_dyn->reloc_total, 2u);
}

TEST_F(DynamicRelocs, SortKeepsTheNullEntryAndWrittenOrderOfEqualOnes) {
  struct entry {
    uint64_t offset;
    uint64_t symbol;
  };
  // Written in falling order of offset and symbol, so sorting has to turn them round.
  const entry written[] = {{0x30, 3}, {0x20, 1}, {0x10, 1}};
  for (const entry& e : written) {
    ASSERT_TRUE(
        mips_elf_output_dynamic_reloc(output, rel_dyn, rel_dyn->reloc_total, e.symbol, 3, e.offset));
    // The writer stores at the index it is given and leaves the count to its caller.
    ++rel_dyn->reloc_total;
  }
  ASSERT_TRUE(mips_elf_sort_dynamic_relocs(output, rel_dyn));
  EXPECT_EQ(rel_at(rel_dyn, 0).r_info, 0u);
  EXPECT_EQ(rel_at(rel_dyn, 1).r_offset, 0x10u);
  EXPECT_EQ(rel_at(rel_dyn, 2).r_offset, 0x20u);
  EXPECT_EQ(rel_at(rel_dyn, 3).r_offset, 0x30u);
  const elf_reloc_rec a{0x10, (1u << 8) | R_MIPS_REL32, 0};
  EXPECT_EQ(mips_elf_order_dynrel(a, a, false), 0);
  // The 64-bit form keeps the symbol in the upper 32 bits. Symbol 1 at 0x10 comes before symbol 2
  // at 0x08, so the symbol outranks the offset.
  const elf_reloc_rec wide_a{0x10, (uint64_t{1} << 32) | R_MIPS_REL32, 0};
  const elf_reloc_rec wide_b{0x08, (uint64_t{2} << 32) | R_MIPS_REL32, 0};
  EXPECT_LT(mips_elf_order_dynrel(wide_a, wide_b, true), 0);
}

// Several GOTs: the master record, then a secondary GOT, then the primary.
TEST_F(DynamicRelocs, SecondaryGotEntriesAreRelocatedAndThePrimaryIsNotWalked) {
  mips_got_record* master = table()->got_master;
  mips_got_record* primary = mips_elf_new_got_record(holder);
  mips_got_record* secondary = mips_elf_new_got_record(holder);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(secondary, nullptr);
  // The primary takes entries 0 to 2, two local and one global, so the secondary starts at entry 3
  // and its five reach entry 7.
  primary->local_count = 2;
  primary->global_count = 1;
  secondary->local_count = 5;
  // The records form a ring: master, secondary, primary and back to the master.
  master->next = secondary;
  secondary->next = primary;
  primary->next = master;
  mips_elf_tdata(output)->got = primary;
  tav_sect* got = table()->elf.got_section;
  got->byte_size = 8 * 4;
  got->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, got->byte_size));
  // Adds an entry for puts to a GOT's table; sym_index -1 goes with a target given as a symbol,
  // and index is a byte offset into the section. The entry is allocated on the holder file, so the
  // test does not free it.
  auto add_slot = [&](mips_got_record* g, int32_t index) {
    auto* e = static_cast<mips_got_slot*>(tav_file_alloc_zeroed(holder, sizeof(mips_got_slot)));
    e->owner = holder;
    e->sym_index = -1;
    e->target.sym = puts_sym;
    e->index = index;
    void* found = nullptr;
    void** slot = mips_insert_slot(g->entries, e, &found);
    ASSERT_NE(slot, nullptr);
    *slot = e;
  };
  add_slot(secondary, 6 * 4);
  add_slot(primary, 7 * 4);  // never written: the primary's entry is the one by index
  rel_dyn->reloc_total = 1;
  elf_symbol_rec sym = symbol_of(puts_sym);
  sym.st_value = 0x1234;
  // Without a stub the GOT gets the symbol's own value, 0x1234.
  mips_sym_plt(puts_sym)->stub_offset = mips_plt_none;
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_symbol(output, &info, &puts_sym->elf, &sym));
  EXPECT_EQ(word(got, 2 * 4), 0x1234u);  // primary: local_count 2
  EXPECT_EQ(word(got, 7 * 4), 0u);
  // One relocation, for the secondary entry: the loader fills the primary's global entries by
  // itself from the GOT tags but knows nothing of other GOTs.
  EXPECT_EQ(rel_dyn->reloc_total, 2u);
  EXPECT_EQ(rel_at(rel_dyn, 1).r_offset, 0x410100u + 6 * 4);

  // The secondary GOT's header words follow the primary's three entries.
  rel_dyn->reloc_total = 1;
  ASSERT_TRUE(_tav_mips_elf_complete_dynamic_sections(output, &info));
  EXPECT_EQ(word(got, 3 * 4), 0u);
  EXPECT_EQ(word(got, 4 * 4), 0x80000000u);
}

}  // namespace
}  // namespace mips_link_test
