/*
 * Runs the relocation scan over input built in memory and checks the marks it leaves on link
 * symbols, the GOT record and sections. A test calls make_input first, then section for each
 * relocated section, then scan, which reads the relocations that section stored. Symbol indices
 * below first_global are locals; index first_global + i is the i-th global passed in. The fixture
 * owns the records, headers and entry pointers, because the file and section data hold bare
 * pointers into them.
 */
#include "tav/mips/mips_reloc_scan.h"

#include <deque>
#include <string>

#include "mips_link_fixture.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/mips/mips_got.h"

namespace mips_link_test {
namespace {

// An input with `locals` local symbols (the null one included) and the
// given globals after them.
class RelocScan : public MipsLinkFixture {
 protected:
  // Must run before section and scan, which work on `in`. With the default of 4, the locals are
  // symbols 0 to 3 and the first global is symbol 4.
  void make_input(uint32_t e_flags, std::vector<mips_link_sym*> globals, uint32_t locals = 4) {
    in = add_input("in.o", e_flags);
    elf_file_data* elf = elf_tdata(in);
    elf->symtab_hdr.sh_info = locals;
    elf->symtab_hdr.sh_entsize = 16;
    // The size sets the limit for symbol indices: 4 locals and one global give 80 bytes, or 5
    // symbols.
    elf->symtab_hdr.sh_size = 16 * (locals + globals.size());
    entries.clear();
    for (mips_link_sym* g : globals) entries.push_back(&g->elf);
    // The file keeps a pointer into `entries`, so the vector must not grow after this.
    elf->global_sym_entries = entries.data();
    first_global = locals;
  }
  tav_sect* section(const char* name, uint32_t flags, std::vector<elf_reloc_rec> relocs) {
    tav_sect* s = tav_always_create_section_flagged(in, name, flags | sf_relocs);
    s->byte_size = 64;
    s->reloc_total = static_cast<uint32_t>(relocs.size());
    stored.push_back(relocs);
    // A RELA table: the addends are the relocations' own.
    headers.push_back({});
    // An ELF32 RELA entry is three 4-byte words: offset, info and addend.
    headers.back().sh_entsize = 12;
    headers.back().sh_size = 12 * relocs.size();
    // A deque does not move its elements when it grows at the end, so header pointers taken for
    // earlier sections stay valid.
    elf_section_data_of(s)->rela_data.header = &headers.back();
    elf_section_data_of(s)->cached_relocs = stored.back().data();
    return s;
  }
  static elf_reloc_rec rel(uint64_t offset, uint64_t sym, uint32_t type) {
    return {offset, tav_elf32_r_info(sym, type), 0};
  }
  bool scan(tav_sect* s) {
    return _tav_mips_elf_scan_relocs(in, &info, s, elf_section_data_of(s)->cached_relocs);
  }

  tav_file* in = nullptr;
  uint64_t first_global = 0;
  std::vector<elf_link_sym*> entries;
  std::deque<std::vector<elf_reloc_rec>> stored;
  std::deque<elf_section_header> headers;
  // Keeps the format strings, not the finished text, which is why a test looks for a literal
  // %#I64x.
  link_test::message_log log;
};

constexpr uint32_t code = sf_alloc | sf_load | sf_code | sf_read_only | sf_has_contents;

TEST_F(RelocScan, Call16AgainstALocalSymbolFails) {
  make_input(0x6, {});
  // Symbol 2 lies below sh_info, so it is local, and CALL16 needs a global.
  tav_sect* text = section(".text", code, {rel(0x10, 2, R_MIPS_CALL16)});
  EXPECT_FALSE(scan(text));
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_NE(log.formats[0].find("CALL16 reloc at %#I64x not against global symbol"),
            std::string::npos);
}

TEST_F(RelocScan, SymbolIndexPastTheTableIsMalformed) {
  make_input(0, {sym("f")});
  // The table holds 5 symbols, so index 9 is past its end.
  tav_sect* text = section(".text", code, {rel(0, 9, R_MIPS_32)});
  EXPECT_FALSE(scan(text));
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_NE(log.formats[0].find("malformed reloc"), std::string::npos);
}

TEST_F(RelocScan, HighPartsInSharedOutputOnlyAgainstGpDisp) {
  info.output_kind = link_output_kind::shared;
  mips_link_sym* gp_disp = sym("_gp_disp");
  mips_link_sym* other = sym("other");
  make_input(0x6, {gp_disp, other});
  EXPECT_TRUE(scan(section(".text", code, {rel(0, first_global, R_MIPS_HI16)})));
  EXPECT_TRUE(log.formats.empty());
  EXPECT_FALSE(scan(section(".text.b", code, {rel(0, first_global + 1, R_MIPS_HI16)})));
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_NE(log.formats[0].find("can not be used when making a shared object"), std::string::npos);
}

TEST_F(RelocScan, WordInReadOnlyNonPicCodeStaysStaticInAnExecutable) {
  mips_link_sym* printf_sym = sym("printf");
  printf_sym->elf.root.sym_kind = link_sym_kind::defined;
  printf_sym->elf.def_by_shared = 1;
  make_input(0, {printf_sym});
  // The word is in read-only data and the definition comes from a shared object. The scan keeps it
  // as a static relocation and therefore counts no dynamic one.
  EXPECT_TRUE(scan(section(".rodata", sf_alloc | sf_load | sf_read_only | sf_has_contents,
                           {rel(0, first_global, R_MIPS_32)})));
  EXPECT_EQ(printf_sym->has_static_reloc, 1);
  EXPECT_EQ(printf_sym->no_lazy_stub, 1);
  EXPECT_EQ(printf_sym->dyn_reloc_count, 0u);
}

TEST_F(RelocScan, GotPageOfALocalDefinitionRecordsOnlyAPage) {
  tav_sect* data = add_section(add_input("def.o"), ".data", sf_alloc, 16);
  mips_link_sym* v = defined("v", data, 8);
  make_input(0x6, {v});
  EXPECT_TRUE(scan(section(".text", code, {rel(0, first_global, R_MIPS_GOT_PAGE)})));
  mips_got_record* g = table()->got_master;
  ASSERT_NE(g, nullptr);
  // A page use is enough for a symbol defined in the link: no entry is made and the symbol gets no
  // GOT area of its own.
  EXPECT_EQ(ohash_live_count(g->page_uses), 1u);
  EXPECT_EQ(ohash_live_count(g->entries), 0u);
  EXPECT_EQ(mips_sym_got_area(v), mips_got_area::none);
}

TEST_F(RelocScan, CallsThroughTheGotMarkThePltNeedAndTheFunctionType) {
  mips_link_sym* f = sym("f");
  make_input(0x6, {f});
  EXPECT_TRUE(scan(section(".text", code, {rel(0, first_global, R_MIPS_CALL16)})));
  EXPECT_EQ(f->elf.needs_plt_entry, 1);
  EXPECT_EQ(f->elf.elf_type, STT_FUNC);
  EXPECT_EQ(f->got_calls_only, 1);
  EXPECT_EQ(mips_sym_got_area(f), mips_got_area::normal);
  EXPECT_EQ(table()->elf.dyn_holder, in);
}

TEST_F(RelocScan, NonPicJumpsToAGlobalAskForAnLa25Stub) {
  mips_link_sym* f = sym("f");
  make_input(0, {f});
  EXPECT_TRUE(scan(section(".text", code, {rel(0, first_global, R_MIPS_26)})));
  EXPECT_EQ(f->has_nonpic_branch, 1);
  EXPECT_EQ(f->wants_mips16_fn_stub, 1);
}

TEST_F(RelocScan, ASecondCallStubOfOneFunctionIsExcluded) {
  mips_link_sym* f = sym("f");
  make_input(0, {f});
  // The NONE relocation changes no bytes; its symbol tells the scan which function the stub
  // serves.
  tav_sect* first = section(".mips16.call.fp.f", code, {rel(0, first_global, R_MIPS_NONE)});
  tav_sect* second = section(".mips16.call.fp.f", code, {rel(0, first_global, R_MIPS_NONE)});
  EXPECT_TRUE(scan(first));
  EXPECT_TRUE(scan(second));
  EXPECT_EQ(f->mips16_call_fp_stub, first);
  EXPECT_NE(first->sect_flags & sf_keep, 0u);
  EXPECT_NE(second->sect_flags & sf_exclude, 0u);
  EXPECT_TRUE(table()->mips16_stub_seen);
}

TEST_F(RelocScan, FunctionStubOfALocalCalledOnlyFromMips16IsExcluded) {
  make_input(0, {});
  tav_sect* stub = section(".mips16.fn.local", code, {rel(0, 3, R_MIPS_NONE)});
  // This section is not scanned itself. It must exist before scan(stub), which looks through the
  // file's other relocations for a caller that needs the stub.
  section(".text", code, {rel(0, 3, R_MIPS16_26)});
  EXPECT_TRUE(scan(stub));
  EXPECT_NE(stub->sect_flags & sf_exclude, 0u);
  tav_sect* kept = section(".mips16.fn.other", code, {rel(0, 2, R_MIPS_NONE)});
  section(".text.b", code, {rel(0, 2, R_MIPS_26)});
  EXPECT_TRUE(scan(kept));
  EXPECT_NE(kept->sect_flags & sf_keep, 0u);
  ASSERT_NE(mips_elf_tdata(in)->local_fn_stubs, nullptr);
  // The table is indexed by local symbol number, here 2.
  EXPECT_EQ(mips_elf_tdata(in)->local_fn_stubs[2], kept);
}

TEST_F(RelocScan, StubWithoutRelocationsHasNoTarget) {
  make_input(0, {});
  tav_sect* stub = section(".mips16.fn.x", code, {});
  EXPECT_FALSE(scan(stub));
  ASSERT_EQ(log.formats.size(), 1u);
  EXPECT_NE(log.formats[0].find("cannot determine the target function"), std::string::npos);
}

}  // namespace
}  // namespace mips_link_test
