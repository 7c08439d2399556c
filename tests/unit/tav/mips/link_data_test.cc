/*
 * Checks the records the MIPS back end keeps during a link: the link table and its symbol entries,
 * the data attached to files and sections, and the GOT, PLT and stub records. The tests take the
 * output file, link context and table from the fixture and add inputs, sections and symbols as
 * needed. The later tests compare GOT slots and stubs through their equality and hash functions,
 * where equal records must also hash alike to be found as one.
 */
#include "support/open_hash.h"
#include "mips_link_fixture.h"

namespace mips_link_test {
namespace {

using LinkData = MipsLinkFixture;

// Several of the expected starting values are not zero (got_calls_only 1, ifd -2, dyn_index -1),
// so an entry that was merely zero-filled would fail here.
TEST_F(LinkData, TableCarriesMipsIdAndEntriesStartWithoutGotOrPlt) {
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(table()->elf.file_data_id, mips_elf_data_id);
  EXPECT_FALSE(table()->vxworks);
  mips_link_sym* s = sym("f");
  EXPECT_EQ(mips_sym_got_area(s), mips_got_area::none);
  EXPECT_EQ(s->got_calls_only, 1);
  EXPECT_EQ(s->ecoff_ext.ifd, -2);
  EXPECT_EQ(mips_sym_plt(s), nullptr);
  EXPECT_EQ(s->elf.dyn_index, -1);
}

TEST_F(LinkData, VxworksTableUsesPltAndCopies) {
  tav_file* vx_out = new_file("vx");
  link_sym_table* t = _tav_mips_elf_vxworks_make_link_table(vx_out);
  ASSERT_NE(t, nullptr);
  // The cast relies on the generic table being the first part of the MIPS one.
  auto* vx = reinterpret_cast<mips_link_sym_table*>(t);
  EXPECT_TRUE(vx->vxworks);
  EXPECT_TRUE(vx->plt_copy_mode);
  // The table is freed through its output file, so this has to come before the file is released.
  t->free_fn(vx_out);
  release(vx_out);
}

TEST_F(LinkData, FilesAndSectionsGetMipsData) {
  tav_file* in = add_input("a.o");
  ASSERT_NE(mips_elf_tdata(in), nullptr);
  tav_sect* s = add_section(in, ".text", sf_alloc | sf_code);
  ASSERT_NE(mips_sect_data_of(s), nullptr);
  EXPECT_EQ(mips_sect_data_of(s)->extra, nullptr);
  // A file made without the MIPS target has no MIPS data to hang a GOT on, so even a request to
  // create one gives null.
  tav_file* other = link_test::make_file("generic.o");
  EXPECT_EQ(mips_elf_file_got(other, true), nullptr);
  link_test::free_file(other);
}

TEST_F(LinkData, FileGotIsMadeOnRequestAndReplaced) {
  tav_file* in = add_input("a.o");
  EXPECT_EQ(mips_elf_file_got(in, false), nullptr);
  mips_got_record* own = mips_elf_file_got(in, true);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(mips_elf_file_got(in, false), own);
  // The old record is read again after the swap: replacing must empty it but leave its memory
  // valid.
  mips_got_record* shared = mips_elf_new_got_record(output);
  mips_elf_replace_file_got(in, shared);
  EXPECT_EQ(mips_elf_file_got(in, false), shared);
  EXPECT_EQ(own->entries, nullptr);
}

// A fresh record must hold the marker mips_plt_none in its offsets and index, not zero, so that an
// unassigned place can be told from offset 0.
TEST_F(LinkData, PltRecordStartsWithNoEntries) {
  mips_plt_rec* p = mips_elf_new_plt_rec(output);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->stub_offset, mips_plt_none);
  EXPECT_EQ(p->mips_offset, mips_plt_none);
  EXPECT_EQ(p->comp_offset, mips_plt_none);
  EXPECT_EQ(p->gotplt_index, mips_plt_none);
  EXPECT_EQ(p->wants_mips_entry, 0);
}

TEST_F(LinkData, GotSlotsMatchByKindOwnerAndTarget) {
  tav_file* a = add_input("a.o");
  tav_file* b = add_input("b.o");
  mips_link_sym* f = sym("f");
  mips_link_sym* g = sym("g");
  // Builds a slot keyed by file, symbol index and addend. With a null owner and index -1 it stands
  // for a plain address instead.
  auto local = [](tav_file* owner, int32_t index, uint64_t addend, uint8_t kind = 0) {
    mips_got_slot s{};
    s.owner = owner;
    s.sym_index = index;
    s.target.address = addend;
    s.tls_kind = kind;
    return s;
  };
  // Index -1 together with an owner marks a global slot, where the target symbol counts and the
  // owner does not: a and b asking for f share one slot.
  auto global = [](tav_file* owner, mips_link_sym* target, uint8_t kind = 0) {
    mips_got_slot s{};
    s.owner = owner;
    s.sym_index = -1;
    s.target.sym = target;
    s.tls_kind = kind;
    return s;
  };
  struct row {
    const char* what;
    mips_got_slot x, y;
    bool equal;
  };
  const row rows[] = {
      {"same local", local(a, 3, 8), local(a, 3, 8), true},
      {"local of another file", local(a, 3, 8), local(b, 3, 8), false},
      {"local with another addend", local(a, 3, 8), local(a, 3, 16), false},
      {"address entries", local(nullptr, -1, 0x400), local(nullptr, -1, 0x400), true},
      {"address and local", local(nullptr, -1, 0x400), local(a, -1, 0x400), false},
      {"global from two files", global(a, f), global(b, f), true},
      {"two globals", global(a, f), global(a, g), false},
      {"global of two TLS kinds", global(a, f, 1), global(a, f, 3), false},
      {"local-dynamic of two files", local(a, 0, 0, 2), local(b, 0, 0, 2), true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(mips_got_slot_eq(&r.x, &r.y) != 0, r.equal) << r.what;
    // Hashes are compared for equal pairs only, since different slots may collide. The
    // local-dynamic pair shows that kind 2 must leave the owner out of the hash as well.
    if (r.equal) EXPECT_EQ(mips_got_slot_hash(&r.x), mips_got_slot_hash(&r.y)) << r.what;
  }
}

// Two names for section .text, value 0x40 need one stub between them. The third symbol has the
// same value in another section, so comparing values alone would wrongly merge it.
TEST_F(LinkData, La25StubsAreSharedBySectionAndValue) {
  tav_file* in = add_input("a.o");
  tav_sect* text = add_section(in, ".text", sf_alloc | sf_code);
  tav_sect* other = add_section(in, ".text.b", sf_alloc | sf_code);
  mips_la25_stub_rec f{nullptr, 0, defined("f", text, 0x40)};
  mips_la25_stub_rec alias{nullptr, 0, defined("alias", text, 0x40)};
  mips_la25_stub_rec g{nullptr, 0, defined("g", other, 0x40)};
  EXPECT_TRUE(mips_la25_stub_eq(&f, &alias));
  EXPECT_EQ(mips_la25_stub_hash(&f), mips_la25_stub_hash(&alias));
  EXPECT_FALSE(mips_la25_stub_eq(&f, &g));
}

// The setters get only the link context and must reach the MIPS table through it.
TEST_F(LinkData, EmulationSettersReachTheTable) {
  _tav_mips_elf_store_emul_options(&info, true, true);
  _tav_mips_elf_turn_on_plt_mode(&info);
  EXPECT_TRUE(table()->insn32);
  EXPECT_TRUE(table()->ignore_branch_isa);
  EXPECT_TRUE(table()->plt_copy_mode);
}

}  // namespace
}  // namespace mips_link_test
