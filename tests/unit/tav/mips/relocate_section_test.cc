// The section walk over one input section of a MIPS link: symbols found,
// addends paired, GP and GOT offsets, stubs and ISA modes, the statuses
// reported, and the relocatable path that only moves in-place addends.
#include "tav/mips/mips_relocate_section.h"

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "link_messages.h"
#include "mips_link_fixture.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_got_access.h"

namespace mips_link_test {
namespace {

// Stands in for the link's undefined-symbol callback and turns each call into one line of
// link_messages(). The prefix shows whether the walk passed is_error, which is how the tests tell
// an error from a warning. The file and section arguments are dropped.
void record_undefined(link_context*, const char* name, tav_file*, tav_sect*, uint64_t address,
                      bool is_error) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, address);
  link_messages().push_back(std::string(is_error ? "undefined " : "undefined (warning) ") + name +
                            " at " + buf);
}

// Copies recording_ops and replaces one entry, so the other callbacks keep recording as they do
// for the rest of the fixture's tests.
const link_notify_ops walk_ops = [] {
  link_notify_ops ops = recording_ops;
  ops.undefined_reference = record_undefined;
  return ops;
}();

using lines = std::vector<std::string>;

// Packs r_info as 32-bit ELF does: symbol index in the upper 24 bits, type in the low 8. Symbol 2
// with type 5 gives 0x205.
uint32_t rinfo(uint32_t sym, uint32_t type) { return sym << 8 | type; }

// Builds one input file with a .text and a .data section and hands it to the section walk. A test
// first adds its symbols and fills `bytes`, then calls run(), and reads the result from `bytes`,
// `kept_relocs` and link_messages(). Tests that use the GOT must also create it, record or reserve
// entries, and call lay_out_got() before run().
class RelocateSection : public MipsLinkFixture {
 protected:
  void SetUp() override {
    MipsLinkFixture::SetUp();
    info.notify_ops = &walk_ops;
    link_messages().clear();
    in = add_input("a.o");
    info.input_files = in;
    out_text = add_section(output, ".text", sf_alloc | sf_code | sf_has_contents, 0x1000);
    out_text->vaddr = 0x400000;
    out_data = add_section(output, ".data", sf_alloc | sf_has_contents, 0x20000);
    out_data->vaddr = 0x10000000;
    // An input section's address is the output section's vaddr plus its offset: .text is at
    // 0x400100 and .data at 0x10018000. The low half of the .data address has its top bit set, so
    // a HI16 against it has to carry.
    text = placed(".text", out_text, 0x100, 0x40);
    data = placed(".data", out_data, 0x18000, 0x40);
    // Symbol 0 is null, 1 and 2 the section symbols of .text and .data.
    locals = {elf_symbol_rec{}, section_symbol(), section_symbol()};
    // Runs parallel to `locals`: entry i is the section of local symbol i. Both vectors must grow
    // together, as local() does.
    local_sections = {tav_und_section, text, data};
    _tav_set_gp_value(output, 0x10008000);
  }

  tav_sect* placed(const char* name, tav_sect* out, uint64_t out_offset, uint64_t size) {
    tav_sect* s = add_section(in, name, sf_alloc | sf_has_contents | sf_relocs, size);
    s->out_section = out;
    s->out_offset = out_offset;
    return s;
  }
  static elf_symbol_rec section_symbol() {
    elf_symbol_rec s{};
    s.st_info = STT_SECTION;
    return s;
  }
  // A local symbol at `value` of `sect`; its index.
  uint32_t local(tav_sect* sect, uint64_t value, uint8_t other = 0) {
    // Only st_value, st_other and st_info are filled in. The value is relative to `sect`, and
    // `other` carries the ISA mode bits.
    elf_symbol_rec s{};
    s.st_value = value;
    s.st_other = other;
    s.st_info = 2;  // STT_FUNC
    locals.push_back(s);
    local_sections.push_back(sect);
    return static_cast<uint32_t>(locals.size() - 1);
  }
  // A global of the input: its index in the input's symbol table.
  uint32_t global(mips_link_sym* s) {
    // The returned number is a position in `globals`, not yet a symbol index. Pass it through g()
    // when building an r_info, and run() turns it into the real index.
    globals.push_back(&s->elf);
    return static_cast<uint32_t>(globals.size() - 1);
  }

  // Runs the walk over `sect` with `relocs`; the section's contents are
  // `bytes`, which the walk changes.
  int run(tav_sect* sect, std::vector<elf_reloc_rec> relocs) {
    // Globals follow the locals in an ELF symbol table, so their indices are known only once all
    // locals are added. Fixing them here lets a test call local() and global() in either order.
    const uint32_t first_global = static_cast<uint32_t>(locals.size());
    // g() sets the top bit of the 24-bit symbol field as a marker. With three locals, g(0) is
    // 0x800000 and becomes symbol 3; unmarked indices stay as they are.
    for (elf_reloc_rec& r : relocs)
      if ((r.r_info >> 8) >= 0x800000) r.r_info = rinfo(first_global + ((r.r_info >> 8) & 0x7fffff), r.r_info & 0xff);
    elf_file_data* elf = elf_tdata(in);
    // In an ELF symbol table header sh_info is the index of the first non-local symbol, which is
    // what separates `locals` from `globals`.
    elf->symtab_hdr.sh_info = first_global;
    elf->symtab_hdr.sh_entsize = 16;
    elf->symtab_hdr.sh_size = 16 * (first_global + globals.size());
    elf->global_sym_entries = globals.data();
    rel_header = elf_section_header{};
    // Eight bytes is a 32-bit REL entry, which has no addend field, so the addends come from the
    // section contents.
    rel_header.sh_entsize = 8;
    rel_header.sh_size = 8 * relocs.size();
    elf_section_data_of(sect)->rel_data.header = &rel_header;
    sect->reloc_total = static_cast<uint32_t>(relocs.size());
    // The walk gets this member copy, so a test can look at relocations it has rewritten.
    kept_relocs = relocs;
    // Only grows the buffer. Contents survive from one run() to the next, so a second run sees
    // fields that are already relocated unless the test restores them.
    if (bytes.size() < sect->byte_size) bytes.resize(sect->byte_size);
    return _tav_mips_elf_relocate_section(output, &info, in, sect, bytes.data(),
                                          kept_relocs.data(), locals.data(), local_sections.data());
  }
  // The global symbol `n` of the input, for an r_info.
  static uint32_t g(uint32_t n) { return 0x800000 + n; }

  // Reads little-endian. The top byte is widened to uint32_t first, because shifting a promoted
  // int by 24 could reach the sign bit.
  uint32_t word(uint64_t offset) const {
    return static_cast<uint32_t>(bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                                 uint32_t{bytes[offset + 3]} << 24);
  }
  // Does not grow `bytes`; the test must resize it first.
  void put(uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }

  // A static link's GOT laid out over the entries recorded so far, placed
  // at `address` (GP is 0x7ff0 past 0x10000010), with contents.
  tav_sect* lay_out_got(uint64_t address) {
    // Entries must be recorded or reserved before this call, since the layout fixes the size used
    // for the output section and the buffer below.
    EXPECT_TRUE(mips_elf_lay_out_got(output, &info));
    tav_sect* got = table()->elf.got_section;
    out_got = add_section(output, ".got", sf_alloc | sf_has_contents, got->byte_size);
    out_got->vaddr = address;
    got->out_section = out_got;
    got_bytes.assign(got->byte_size, 0);
    // The section points into got_bytes, so that vector must not be resized after this.
    got->mem_contents = got_bytes.data();
    return got;
  }
  // `index` is a byte offset: with 4-byte entries, 8 is the first one after the two reserved.
  uint32_t got_word(uint64_t index) const {
    return static_cast<uint32_t>(got_bytes[index] | got_bytes[index + 1] << 8 |
                                 got_bytes[index + 2] << 16 | uint32_t{got_bytes[index + 3]} << 24);
  }

  tav_file* in = nullptr;
  tav_sect* out_text = nullptr;
  tav_sect* out_data = nullptr;
  tav_sect* out_got = nullptr;
  tav_sect* text = nullptr;
  tav_sect* data = nullptr;
  std::vector<elf_symbol_rec> locals;
  std::vector<tav_sect*> local_sections;
  std::vector<elf_link_sym*> globals;
  std::vector<elf_reloc_rec> kept_relocs;
  elf_section_header rel_header{};
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> got_bytes;
};

TEST_F(RelocateSection, Hi16PairsWithALaterLo16AcrossAnotherRelocation) {
  bytes.resize(0x40);
  put(0, 0x3c040000);  // lui a0, 0
  put(4, 0x00000000);
  put(8, 0x24840010);  // addiu a0, a0, 0x10
  // .data lands at 0x10018000: the HI16 takes the carry of the low half.
  ASSERT_EQ(run(text,
                {{0, rinfo(2, R_MIPS_HI16), 0}, {4, rinfo(1, R_MIPS_NONE), 0},
                 {8, rinfo(2, R_MIPS_LO16), 0}}), 1);
  // The target is 0x10018000 + 0x10 = 0x10018010. Its low half 0x8010 is sign-extended by addiu,
  // so the high half is rounded up: (0x10018010 + 0x8000) >> 16 = 0x1002.
  EXPECT_EQ(word(0), 0x3c041002u);
  EXPECT_EQ(word(8), 0x24848010u);
  EXPECT_TRUE(link_messages().empty());
}

TEST_F(RelocateSection, Hi16WithoutPartnerIsReportedAndWrittenWithItsOwnAddend) {
  link_test::message_log log;
  bytes.resize(0x40);
  put(0, 0x3c040001);
  // A missing partner does not fail the walk: it still returns 1 and writes the field. An addend
  // shifted up to 0x10000 would have given 0x1003 here.
  ASSERT_EQ(run(text, {{0, rinfo(2, R_MIPS_HI16), 0}}), 1);
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_NE(log.formats[0].find("can't find matching LO16 reloc"), std::string::npos);
  // The unpaired addend 1 is used as it stands.
  EXPECT_EQ(word(0), 0x3c041002u);
}

TEST_F(RelocateSection, GpDispGivesTheDistanceFromThePlaceToGp) {
  uint32_t gp_disp = global(defined("_gp_disp", tav_abs_section, 0));
  bytes.resize(0x40);
  put(0, 0x3c1c0000);  // lui gp, %hi(_gp_disp)
  put(4, 0x279c0000);  // addiu gp, gp, %lo(_gp_disp)
  ASSERT_EQ(run(text,
                {{0, rinfo(g(gp_disp), R_MIPS_HI16), 0},
                 {4, rinfo(g(gp_disp), R_MIPS_LO16), 0}}), 1);
  const uint64_t P = 0x400100;
  // 0x10008000 - 0x400100 = 0xfc07f00, so the high field is 0xfc0 and the low one 0x7f00.
  const uint64_t disp = 0x10008000 - P;
  EXPECT_EQ(word(0) & 0xffff, ((disp + 0x8000) >> 16) & 0xffff);
  // The LO16 sits one instruction after the HI16, so 4 is added back to make both halves describe
  // the same distance.
  EXPECT_EQ(word(4) & 0xffff, (0x10008000 - (P + 4) + 4) & 0xffff);
}

TEST_F(RelocateSection, GpDispWithAWordRelocationStopsTheSection) {
  uint32_t gp_disp = global(defined("_gp_disp", tav_abs_section, 0));
  bytes.resize(0x40);
  EXPECT_EQ(run(text, {{0, rinfo(g(gp_disp), R_MIPS_32), 0}}), 0);
  EXPECT_EQ(link_messages(),
            (lines{"[X]a.o(.text+0x0): unsupported relocation R_MIPS_32 against `_gp_disp'"}));
}

TEST_F(RelocateSection, JumpToMips16CodeBecomesJalx) {
  uint32_t f = local(text, 0x20, 0xf0);  // a MIPS16 function
  bytes.resize(0x40);
  put(0, 0x0c000000);  // jal f
  ASSERT_EQ(run(text, {{0, rinfo(f, R_MIPS_26), 0}}), 1);
  // The odd bit marks MIPS16 code and is lost in the shift: 0x400121 >> 2 = 0x100048. The opcode
  // changes from jal to jalx, giving 0x74100048.
  const uint64_t target = 0x400100 + 0x20 + 1;
  EXPECT_EQ(word(0), 0x74000000u | static_cast<uint32_t>((target >> 2) & 0x3ffffff));
  EXPECT_TRUE(link_messages().empty());
}

TEST_F(RelocateSection, BranchToUndefinedWeakTakesZeroWithoutOverflowReport) {
  mips_link_sym* w = sym("w");
  w->elf.root.sym_kind = link_sym_kind::undefined_weak;
  uint32_t wi = global(w);
  bytes.resize(0x40);
  put(0, 0x10000000);  // b w
  ASSERT_EQ(run(text, {{0, rinfo(g(wi), R_MIPS_PC16), 0}}), 1);
  EXPECT_TRUE(link_messages().empty());
  const uint64_t P = 0x400100;
  // The distance of about 4 MB does not fit a 16-bit branch field, yet no overflow is reported.
  // The field keeps the low bits, 0xffc0.
  EXPECT_EQ(word(0) & 0xffff, static_cast<uint32_t>(((0 - P) >> 2) & 0xffff));
}

TEST_F(RelocateSection, UndefinedSymbolIsReportedAndItsFieldLeftAlone) {
  mips_link_sym* u = sym("u");
  u->elf.root.sym_kind = link_sym_kind::undefined;
  uint32_t ui = global(u);
  bytes.resize(0x40);
  put(0, 0x12345678);
  ASSERT_EQ(run(text, {{0, rinfo(g(ui), R_MIPS_32), 0}}), 1);
  // The reported address is the offset within the input section, not the output address 0x400100.
  EXPECT_EQ(link_messages(), (lines{"undefined u at 0x0"}));
  EXPECT_EQ(word(0), 0x12345678u);
  info.unresolved_in_objects = unresolved_policy::warn;
  link_messages().clear();
  ASSERT_EQ(run(text, {{0, rinfo(g(ui), R_MIPS_32), 0}}), 1);
  EXPECT_EQ(link_messages(), (lines{"undefined (warning) u at 0x0"}));
  EXPECT_EQ(word(0), 0x12345678u) << "S = 0 plus the in-place addend";
}

TEST_F(RelocateSection, GprelOverflowInTwoSectionsGivesTheHintOnce) {
  // This lands at 0x1001f000, which is 0x17000 past GP and beyond the signed 16-bit reach of
  // 0x7fff.
  tav_sect* far = placed(".sdata", out_data, 0x1f000, 0x40);
  uint32_t v = local(far, 0);
  bytes.resize(0x40);
  tav_sect* other = placed(".text.b", out_text, 0x200, 0x40);
  ASSERT_EQ(run(text, {{0, rinfo(v, R_MIPS_GPREL16), 0}}), 1);
  // The hint must not repeat on this second call, so whether it was given has to outlast a single
  // walk. The overflow itself is reported for each section.
  ASSERT_EQ(run(other, {{4, rinfo(v, R_MIPS_GPREL16), 0}}), 1);
  EXPECT_EQ(link_messages(),
            (lines{"zek: small-data section exceeds 64KB; lower small-data size limit (see "
                   "option -G)",
                   "overflow R_MIPS_GPREL16 against .sdata at 0x0",
                   "overflow R_MIPS_GPREL16 against .sdata at 0x4"}));
}

TEST_F(RelocateSection, DiscardedTargetClearsTheFieldAndTheRelocation) {
  // Mapping an input section to the absolute output section is how this test marks it as
  // discarded.
  tav_sect* gone = placed(".text.gone", tav_abs_section, 0, 0x10);
  uint32_t f = local(gone, 0);
  bytes.resize(0x40);
  put(0, 0xdeadbeef);
  ASSERT_EQ(run(data, {{0, rinfo(f, R_MIPS_32), 0}}), 1);
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(kept_relocs[0].r_info, 0u);
}

TEST_F(RelocateSection, OffsetOutsideTheSectionIsReportedNotWritten) {
  bytes.assign(0x40, 0xaa);
  // A 4-byte field at 0x3e would end at 0x42, past the 0x40 bytes of the section and of the
  // buffer. The walk reports it and still returns 1.
  ASSERT_EQ(run(text, {{0x3e, rinfo(2, R_MIPS_32), 0}}), 1);
  EXPECT_EQ(link_messages(), (lines{"[X]a.o(.text+0x3e): relocation R_MIPS_32 lies outside the section"}));
  EXPECT_EQ(bytes[0x3e], 0xaa);
}

TEST_F(RelocateSection, RelocatablePairAgainstMovedSectionRewritesInPlaceFields) {
  info.output_kind = link_output_kind::relocatable;
  bytes.resize(0x40);
  put(0, 0x3c040000);
  put(4, 0x24840000);
  // The section symbol's section lands at output offset 0x18000.
  ASSERT_EQ(run(text, {{0, rinfo(2, R_MIPS_HI16), 0}, {4, rinfo(2, R_MIPS_LO16), 0}}), 1);
  // Only the output offset 0x18000 is added, not the vaddr of .data, hence 2 and not 0x1002. The
  // pair still adds up: 0x20000 - 0x8000 = 0x18000.
  EXPECT_EQ(word(0), 0x3c040002u);
  EXPECT_EQ(word(4), 0x24848000u);
  EXPECT_EQ(kept_relocs[0].r_addend, 0x18000u);
}

TEST_F(RelocateSection, LocalGot16TakesAPageEntryOfTheStaticGot) {
  ASSERT_TRUE(mips_elf_create_got_section(in, &info));
  table()->elf.dyn_holder = in;
  // The layout reserves one page entry.
  table()->got_master->page_count = 1;
  lay_out_got(0x10000010);
  bytes.resize(0x40);
  put(0, 0x8f840000);  // lw a0, %got(.data+0x10)(gp)
  put(4, 0x24840010);  // addiu a0, a0, %lo(.data+0x10)
  // Kept because the first run overwrites the in-place addends; running again over the results
  // would pair a different addend.
  const std::vector<uint8_t> before = bytes;
  ASSERT_EQ(run(text, {{0, rinfo(2, R_MIPS_GOT16), 0}, {4, rinfo(2, R_MIPS_LO16), 0}}), 1);
  EXPECT_TRUE(link_messages().empty());
  // The page of 0x10018010 is 0x10020000; the first local entry follows the
  // two reserved ones.
  EXPECT_EQ(got_word(8), 0x10020000u);
  // The entry lies below GP: 0x10000018 - 0x10008000 is -0x7fe8, stored as 0x8018.
  const uint64_t offset = 0x10000010 + 8 - 0x10008000;
  EXPECT_EQ(word(0) & 0xffff, offset & 0xffff);
  EXPECT_EQ(word(4) & 0xffff, 0x8010u);
  // A second use of the page takes the same entry.
  bytes = before;
  ASSERT_EQ(run(text, {{0, rinfo(2, R_MIPS_GOT16), 0}, {4, rinfo(2, R_MIPS_LO16), 0}}), 1);
  // Two reserved entries plus one page entry; a duplicate would have moved this to 4.
  EXPECT_EQ(table()->got_master->low_next, 3u);
}

TEST_F(RelocateSection, LocalGotEntriesBeyondTheReservedRoomFail) {
  ASSERT_TRUE(mips_elf_create_got_section(in, &info));
  table()->elf.dyn_holder = in;
  lay_out_got(0x10000010);
  link_test::message_log log;
  bytes.resize(0x40);
  // No page was reserved: the GOT has only its two reserved entries.
  ASSERT_EQ(run(text, {{0, rinfo(2, R_MIPS_GOT16), 0}, {4, rinfo(2, R_MIPS_LO16), 0}}), 1);
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_EQ(log.formats[0], "not enough GOT space for local GOT entries");
  // The failure shows up twice: the GOT code logs the cause, and the walk names the relocation
  // that got no entry, while still returning 1.
  EXPECT_EQ(link_messages(), (lines{"[X]a.o(.text+0x0): no GOT entry for relocation R_MIPS_GOT16 "
                                    "against `.data'"}));
}

TEST_F(RelocateSection, StaticGeneralDynamicTlsSlotsHoldModuleOneAndTheOffset) {
  tav_sect* out_tdata = add_section(output, ".tdata", sf_alloc | sf_has_contents | sf_thread_local, 0x100);
  out_tdata->vaddr = 0x10030000;
  // The offset in the second slot is measured from the start of this section, so it must be set
  // before the walk.
  table()->elf.tls_section = out_tdata;
  tav_sect* tdata = placed(".tdata", out_tdata, 0x10, 0x40);
  uint32_t t = local(tdata, 0x8);
  ASSERT_TRUE(mips_elf_create_got_section(in, &info));
  table()->elf.dyn_holder = in;
  ASSERT_TRUE(mips_elf_record_local_got(in, static_cast<int32_t>(t), 0, &info, 42));
  lay_out_got(0x10000010);
  bytes.resize(0x40);
  ASSERT_EQ(run(text, {{0, rinfo(t, R_MIPS_TLS_GD), 0}}), 1);
  EXPECT_EQ(link_messages(), lines{});
  // Two reserved entries, then the pair.
  EXPECT_EQ(got_word(8), 1u);
  // The variable is 0x18 into the TLS section, and the stored offset is biased by 0x8000, so the
  // slot holds 0xffff8018.
  EXPECT_EQ(got_word(12), 0x10030018u - (0x10030000u + 0x8000u));
  EXPECT_EQ(word(0) & 0xffff, (0x10000010u + 8 - 0x10008000u) & 0xffff);
}

TEST_F(RelocateSection, CallThroughTheGotOfAStaticLinkUsesALocalEntry) {
  mips_link_sym* f = defined("f", text, 0x20);
  uint32_t fi = global(f);
  ASSERT_TRUE(mips_elf_create_got_section(in, &info));
  table()->elf.dyn_holder = in;
  // The entry is recorded for a global symbol, yet in a static link its slot comes right after the
  // two reserved ones and the walk itself fills in the address, 0x400100 + 0x20.
  ASSERT_TRUE(mips_elf_record_global_got(f, in, &info, true, 11));
  lay_out_got(0x10000010);
  bytes.resize(0x40);
  put(0, 0x8f990000);  // lw t9, %call16(f)(gp)
  ASSERT_EQ(run(text, {{0, rinfo(g(fi), R_MIPS_CALL16), 0}}), 1);
  EXPECT_EQ(link_messages(), lines{});
  EXPECT_EQ(got_word(8), 0x400120u);
  EXPECT_EQ(word(0) & 0xffff, (0x10000010u + 8 - 0x10008000u) & 0xffff);
}

}  // namespace
}  // namespace mips_link_test
