/*
 * Checks how the GOT of a MIPS link is recorded, laid out and numbered. Most tests record local,
 * global or TLS uses for an input file and then call mips_elf_lay_out_got, which settles the
 * counts, the byte offsets of the entries and whether one GOT is enough. Results are read from the
 * shared link table, where got_master heads the chain of GOTs and mips_elf_file_got tells which of
 * them an input uses. Some tests skip that path and fill a record or symbols by hand to check a
 * single step.
 */
#include "tav/mips/mips_got.h"

#include "mips_link_fixture.h"

namespace mips_link_test {
namespace {

class Got : public MipsLinkFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, since add_input, info and the link table used below come from
    // it.
    MipsLinkFixture::SetUp();
    a = add_input("a.o");
    b = add_input("b.o");
    info.input_files = a;
    // Chains the inputs, so a walk that starts at info.input_files reaches b after a.
    a->link_slot = b;
    ASSERT_TRUE(mips_elf_create_got_section(a, &info));
    table()->elf.dyn_holder = a;
  }
  mips_got_record* master() { return table()->got_master; }
  // Addresses step by 16, so the entries of one call are distinct: three from 0 are 0, 16 and 32.
  // A failed ASSERT leaves this helper alone, and the calling test goes on.
  void add_locals(tav_file* file, uint32_t count, uint64_t first = 0) {
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_TRUE(mips_elf_record_local_got(file, 1, first + 16 * i, &info, 9));
  }
  uint64_t got_size() { return table()->elf.got_section->byte_size; }
  // An undefined symbol with the first dynamic index.
  mips_link_sym* dynamic_undefined(const char* name) {
    mips_link_sym* s = sym(name);
    s->elf.root.sym_kind = link_sym_kind::undefined;
    // Index 0 of an ELF dynamic symbol table is reserved, so the first usable index is 1 and the
    // count becomes 2. Both are set rather than advanced, so a second call in one test would hand
    // out index 1 again.
    s->elf.dyn_index = 1;
    table()->elf.dynsym_count = 2;
    return s;
  }

  tav_file* a = nullptr;
  tav_file* b = nullptr;
};

TEST_F(Got, CreationMakesTheGotAndItsHiddenSymbol) {
  tav_sect* got = table()->elf.got_section;
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->sect_name, ".got");
  EXPECT_EQ(got->sect_align_power, 4u);
  // The mask limits the check to these bits; other section flags may be set too.
  EXPECT_EQ(elf_section_data_of(got)->own_header.sh_flags & 0x10000003, 0x10000003u);
  ASSERT_NE(table()->elf.got_symbol, nullptr);
  EXPECT_EQ(elf_visibility(table()->elf.got_symbol->elf_other), STV_HIDDEN);
  EXPECT_NE(table()->elf.got_plt_section, nullptr);
  // Creating the GOT twice must succeed and keep the first section, because pointers to it are
  // already held.
  EXPECT_TRUE(mips_elf_create_got_section(a, &info));
  EXPECT_EQ(table()->elf.got_section, got);
}

TEST_F(Got, PageRangesJoinWithinSixtyFourKilobytes) {
  tav_sect* data = add_section(a, ".data", sf_alloc);
  struct row {
    const char* what;
    std::vector<int64_t> addresses;
    uint32_t ranges;
    int64_t pages;
  };
  // Addresses join a range while the span stays within 0xffff. With 0 and 0x10000 there are two
  // ranges of one page; 0x8000 is within reach of both, so they become one range of two pages.
  // Even 0 and 0x100 count two pages, since a page boundary can fall between them once the section
  // is placed.
  const row rows[] = {
      {"0 and 0xffff", {0, 0xffff}, 1, 2},
      {"0 and 0x10000", {0, 0x10000}, 2, 2},
      {"a third use joins them", {0, 0x10000, 0x8000}, 1, 2},
      {"an address inside adds nothing", {0, 0x100, 0x80}, 1, 2},
      {"one address", {0x40}, 1, 1},
      {"far apart", {0, 0x40000}, 2, 2},
  };
  for (const row& r : rows) {
    // A fresh record for each row keeps the counts of earlier rows out.
    mips_got_record* g = mips_elf_new_got_record(output);
    g->page_groups = mips_elf_arena_table(output, mips_got_page_group_hash, mips_got_page_group_eq);
    for (int64_t address : r.addresses) ASSERT_TRUE(mips_elf_add_page_range(output, g, data, address));
    mips_got_page_group key{data, nullptr, 0};
    auto* group = static_cast<mips_got_page_group*>(ohash_find(g->page_groups, &key));
    ASSERT_NE(group, nullptr);
    uint32_t ranges = 0;
    for (mips_got_page_range* p = group->ranges; p != nullptr; p = p->next) ++ranges;
    EXPECT_EQ(ranges, r.ranges) << r.what;
    EXPECT_EQ(group->page_count, r.pages) << r.what;
    // One section is all that feeds this record, so its total must equal that of the group.
    EXPECT_EQ(g->page_count, static_cast<uint32_t>(r.pages)) << r.what;
  }
}

TEST_F(Got, SingleGotHoldsReservedLocalGlobalAndTlsEntries) {
  mips_link_sym* f = dynamic_undefined("f");
  add_locals(a, 3);
  ASSERT_TRUE(mips_elf_record_global_got(f, a, &info, false, 9));
  // A second file and another relocation type still share the one global entry of f.
  ASSERT_TRUE(mips_elf_record_global_got(f, b, &info, false, 19));
  ASSERT_TRUE(mips_elf_record_global_got(f, b, &info, false, 42));  // general-dynamic: 2 slots
  ASSERT_TRUE(mips_elf_record_local_got(b, 0, 0, &info, 43));       // local-dynamic: 2 slots
  ASSERT_TRUE(mips_elf_lay_out_got(output, &info));
  mips_got_record* g = master();
  EXPECT_EQ(g->local_count, 2u + 3u);
  EXPECT_EQ(g->global_count, 1u);
  EXPECT_EQ(g->tls_count, 4u);
  // Two reserved, three local, one global and four TLS slots make 10 entries of 4 bytes, or 40
  // bytes.
  EXPECT_EQ(got_size(), (5u + 1u + 4u) * 4u);
  EXPECT_EQ(g->next, nullptr);
  EXPECT_EQ(mips_elf_file_got(a, false), g);
  EXPECT_EQ(mips_elf_file_got(b, false), g);
  EXPECT_EQ(mips_sym_got_area(f), mips_got_area::normal);
  // TLS slots follow the global entries.
  std::vector<int32_t> tls_indexes;
  mips_for_each_slot(g->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    if (e->tls_kind != 0) tls_indexes.push_back(e->index);
    return true;
  });
  // The walk follows hash order, not index order, so the offsets are sorted before comparing.
  // Entries 0 to 5 are local and global; the two TLS pairs start at slots 6 and 8.
  std::sort(tls_indexes.begin(), tls_indexes.end());
  EXPECT_EQ(tls_indexes, (std::vector<int32_t>{6 * 4, 8 * 4}));
}

// The loader can bind only what .dynsym holds, so a global GOT entry
// enters its symbol; a hidden definition is made local instead.
TEST_F(Got, GlobalEntriesEnterTheirSymbolsIntoTheDynamicSymbols) {
  tav_sect* data = add_section(a, ".data", sf_alloc, 16);
  mips_link_sym* wk = sym("wk");
  wk->elf.root.sym_kind = link_sym_kind::undefined_weak;
  mips_link_sym* hd = defined("hd", data, 4);
  hd->elf.elf_other = STV_HIDDEN;
  mips_link_sym* f = dynamic_undefined("f");
  // Read after dynamic_undefined, which sets the count to 2. The new weak symbol must then get
  // index 2, and its second use must not add another.
  const uint64_t count = table()->elf.dynsym_count;

  ASSERT_TRUE(mips_elf_record_global_got(wk, a, &info, false, 9));
  ASSERT_TRUE(mips_elf_record_global_got(hd, a, &info, false, 19));
  ASSERT_TRUE(mips_elf_record_global_got(f, b, &info, true, 11));
  ASSERT_TRUE(mips_elf_record_global_got(wk, b, &info, true, 11));
  EXPECT_EQ(wk->elf.dyn_index, static_cast<int32_t>(count));
  EXPECT_EQ(hd->elf.dyn_index, -1);
  EXPECT_EQ(hd->elf.made_local, 1u);
  EXPECT_EQ(f->elf.dyn_index, 1);
  EXPECT_EQ(table()->elf.dynsym_count, count + 1);
}

TEST_F(Got, LocallyResolvedGlobalsTakeLocalEntries) {
  tav_sect* text = add_section(a, ".text", sf_alloc | sf_code, 16);
  mips_link_sym* local_fn = defined("g", text, 4);
  ASSERT_TRUE(mips_elf_record_global_got(local_fn, a, &info, true, 11));
  // Recording leaves the symbol in the normal area. Layout moves it out, and its entry becomes the
  // third local one after the two reserved.
  EXPECT_EQ(mips_sym_got_area(local_fn), mips_got_area::normal);
  ASSERT_TRUE(mips_elf_lay_out_got(output, &info));
  EXPECT_EQ(mips_sym_got_area(local_fn), mips_got_area::none);
  EXPECT_EQ(master()->global_count, 0u);
  EXPECT_EQ(master()->local_count, 3u);
}

TEST_F(Got, LocalDynamicTlsNeedsARelocationOnlyInPositionIndependentOutput) {
  struct row {
    link_output_kind kind;
    uint32_t relocs;
  };
  // A TLS module number is fixed at link time for an executable, but known only at load time for a
  // shared object, hence the one relocation there. The pair takes two slots either way.
  for (row r : {row{link_output_kind::executable, 0}, row{link_output_kind::shared, 1}}) {
    info.output_kind = r.kind;
    mips_got_record g{};
    mips_got_slot ldm{};
    ldm.owner = a;
    ldm.tls_kind = static_cast<uint8_t>(mips_tls_kind::ldm);
    mips_elf_count_got_entry(&info, &g, &ldm);
    EXPECT_EQ(g.tls_count, 2u);
    EXPECT_EQ(g.dyn_reloc_count, r.relocs);
  }
}

TEST_F(Got, GotUpToItsReachStaysSingleAndOneEntryMoreSplits) {
  // 2 reserved + n local entries of 4 bytes: 65516 bytes fit, 65520 do not.
  struct row {
    uint32_t locals;
    bool split;
  };
  for (row r : {row{16377, false}, row{16378, true}}) {
    // Recorded entries would pile up across rows, so the link is rebuilt. SetUp comes last because
    // the framework runs its own TearDown after the test.
    TearDown();
    SetUp();
    add_locals(a, r.locals);
    ASSERT_TRUE(mips_elf_lay_out_got(output, &info));
    EXPECT_EQ(master()->next != nullptr, r.split) << r.locals;
  }
}

TEST_F(Got, InputsThatDoNotFitTogetherGetSecondaryGots) {
  mips_link_sym* f = dynamic_undefined("f");
  // Together the inputs need 2 + 9000 + 9000 + 1 = 18003 entries, or 72012 bytes, which is beyond
  // the reach of one GOT.
  add_locals(a, 9000);
  add_locals(b, 9000, 0x100000);
  ASSERT_TRUE(mips_elf_record_global_got(f, b, &info, false, 9));
  ASSERT_TRUE(mips_elf_lay_out_got(output, &info));
  mips_got_record* g = master();
  mips_got_record* primary = mips_elf_file_got(a, false);
  mips_got_record* secondary = mips_elf_file_got(b, false);
  ASSERT_NE(primary, secondary);
  EXPECT_EQ(mips_elf_file_got(output, false), primary);
  // The circle: master, then the secondary, then the primary, back to the master.
  EXPECT_EQ(g->next, secondary);
  EXPECT_EQ(secondary->next, primary);
  EXPECT_EQ(primary->next, g);
  // The primary holds every global entry of the link.
  EXPECT_EQ(primary->local_count, 2u + 9000u);
  EXPECT_EQ(primary->global_count, 1u);
  // Indexes run on through the whole section: the primary takes 9002 local and one global entry,
  // then come two reserved entries of the secondary, so its locals start at 9005.
  EXPECT_EQ(secondary->low_next, 9003u + 2u);
  EXPECT_EQ(secondary->local_count, 9005u + 9000u);
  EXPECT_EQ(got_size(), (18005u + 1u) * 4u);
  // The use of f is in b alone, so the primary holds its entry just for the sake of relocations.
  EXPECT_EQ(mips_sym_got_area(f), mips_got_area::reloc_only);
  int32_t index = -1;
  mips_for_each_slot(secondary->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    // A negative sym_index marks the global entry; it follows the 18005 slots before it.
    if (e->sym_index < 0) index = e->index;
    return true;
  });
  EXPECT_EQ(index, 18005 * 4);
}

// An input that needs a GOT of its own keeps the table that recording into
// it as the scan went would have made: 12286 entries fill a table of 16381
// slots to three quarters, and a record of one of them again grows it.
TEST_F(Got, SecondaryGotTableIsTheOneTheRecordsMake) {
  constexpr uint32_t locals = 12286;
  for (bool repeat_last : {false, true}) {
    TearDown();
    SetUp();
    add_locals(a, 9000);
    add_locals(b, locals);
    if (repeat_last) ASSERT_TRUE(mips_elf_record_local_got(b, 1, 16 * (locals - 1), &info, 9));
    // The same records straight into a table of the same kind.
    open_hash_table* direct = mips_elf_arena_table(b, mips_got_slot_hash, mips_got_slot_eq);
    // The table stores pointers into this vector, so it is sized once and must not grow.
    std::vector<mips_got_slot> keys(locals + (repeat_last ? 1 : 0));
    for (uint32_t i = 0; i < keys.size(); ++i) {
      keys[i] = mips_got_slot{};
      keys[i].owner = b;
      keys[i].sym_index = 1;
      // With repeat_last the final key equals the one before it. The lookup still grows the table,
      // as 12286 * 4 = 49144 has passed 16381 * 3 = 49143, though nothing is stored.
      keys[i].target.address = 16 * std::min(i, locals - 1);
      void* found = nullptr;
      void** slot = mips_insert_slot(direct, &keys[i], &found);
      ASSERT_NE(slot, nullptr);
      if (found == nullptr) *slot = &keys[i];
    }
    ASSERT_TRUE(mips_elf_lay_out_got(output, &info));
    mips_got_record* secondary = mips_elf_file_got(b, false);
    ASSERT_NE(secondary, mips_elf_file_got(a, false));
    EXPECT_EQ(ohash_slot_count(secondary->entries), ohash_slot_count(direct)) << repeat_last;
    EXPECT_EQ(ohash_slot_count(direct), repeat_last ? 32749u : 16381u);
    std::vector<uint64_t> order, direct_order;
    mips_for_each_slot(secondary->entries, [&](void** slot) {
      order.push_back(static_cast<mips_got_slot*>(*slot)->target.address);
      return true;
    });
    mips_for_each_slot(direct, [&](void** slot) {
      direct_order.push_back(static_cast<mips_got_slot*>(*slot)->target.address);
      return true;
    });
    // Equal walk order is stricter than equal size: it also shows that the entries landed in the
    // same slots.
    EXPECT_EQ(order, direct_order) << repeat_last;
  }
}

TEST_F(Got, DynamicSymbolsAreNumberedByArea) {
  mips_link_sym* normal = sym("normal");
  mips_link_sym* reloc_only = sym("reloc_only");
  mips_link_sym* plain = sym("plain");
  normal->elf.dyn_index = 1;
  mips_set_got_area(normal, mips_got_area::normal);
  reloc_only->elf.dyn_index = 2;
  mips_set_got_area(reloc_only, mips_got_area::reloc_only);
  plain->elf.dyn_index = 3;
  table()->elf.dynsym_count = 4;
  // Set by hand because nothing was recorded. global_count includes the reloc-only symbol, so of
  // the indexes 1 to 3 the last two go to GOT symbols and the very last to the reloc-only one.
  master()->reloc_only_count = 1;
  master()->global_count = 2;
  mips_elf_number_dynamic_symbols(output, &info);
  EXPECT_EQ(plain->elf.dyn_index, 1);
  EXPECT_EQ(normal->elf.dyn_index, 2);
  EXPECT_EQ(reloc_only->elf.dyn_index, 3);
  EXPECT_EQ(table()->first_global_got_sym, normal);
}

}  // namespace
}  // namespace mips_link_test
