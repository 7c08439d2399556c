/*
 * Builds small MIPS links in memory and checks what the backend makes of them: the linker-made
 * sections and symbols, the decision for each dynamic symbol, and the final sizes and dynamic
 * tags. A link test first calls `make`, which creates the sections that `table()` points to, then
 * adds symbols, settles them one at a time and lays out the output. Settling only counts stubs and
 * reserves PLT, GOT and copy space; layout turns those counts into section sizes and symbol
 * values, so it has to come last. The steps share state through `info` and the link table. The
 * interpreter test at the end needs no link and works on two bare input files.
 */
#include "tav/mips/mips_dynamic_sections.h"

#include <ostream>
#include <string>
#include <vector>

#include "mips_fixture.h"
#include "mips_dynamic_fixture.h"
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/mips/mips_got.h"

namespace mips_link_test {
namespace {

// Looks at the state right after creation, before any symbol is settled or any size is set.
TEST_F(DynamicLink, ExecutableGetsStubsRldMapAndItsDynamicSymbols) {
  make(link_output_kind::executable);
  tav_sect* stubs = table()->lazy_stubs_sect;
  ASSERT_NE(stubs, nullptr);
  EXPECT_STREQ(stubs->sect_name, ".MIPS.stubs");
  // The mask limits the check to these three flags; others may be set as well.
  EXPECT_EQ(stubs->sect_flags & (sf_code | sf_read_only | sf_linker_created),
            sf_code | sf_read_only | sf_linker_created);
  EXPECT_EQ(stubs->sect_align_power, 2u);
  EXPECT_NE(tav_find_linker_made_section(holder, ".rld_map"), nullptr);
  EXPECT_NE(mips_elf_rel_dyn_section(&info, false), nullptr);
  EXPECT_NE(table()->elf.plt_section, nullptr);
  EXPECT_NE(table()->elf.dynbss_section, nullptr);
  EXPECT_EQ(dynamic->sect_flags, sf_alloc | sf_load | sf_read_only | sf_has_contents |
                                     sf_in_memory | sf_linker_created);
  ASSERT_NE(table()->rld_map_sym, nullptr);
  EXPECT_STREQ(elf_link_sym_name(&table()->rld_map_sym->elf), "__RLD_MAP");
  // An index of -1 means that the symbol is not in the dynamic symbol table.
  EXPECT_NE(table()->rld_map_sym->elf.dyn_index, -1);
  // With false the lookup does not create the symbol, so a null result shows that the link never
  // made it.
  mips_link_sym* linking = sym("_DYNAMIC_LINKING", false);
  ASSERT_NE(linking, nullptr);
  EXPECT_EQ(linking->elf.root.def_section, tav_abs_section);
  EXPECT_EQ(linking->elf.elf_type, STT_SECTION);
  EXPECT_NE(linking->elf.dyn_index, -1);
}

TEST_F(DynamicLink, IrixExecutableTakesTheIrixSpellingsAndCompactRel) {
  // Has to come before `make`, which chooses names and sections by the target.
  use_irix_target();
  make(link_output_kind::executable);
  ASSERT_NE(table()->rld_map_sym, nullptr);
  EXPECT_STREQ(elf_link_sym_name(&table()->rld_map_sym->elf), "__rld_map");
  EXPECT_NE(sym("_DYNAMIC_LINK", false), nullptr);
  EXPECT_EQ(sym("_DYNAMIC_LINKING", false), nullptr);
  for (const char* name : {"_procedure_table", "_procedure_string_table", "_procedure_table_size"}) {
    mips_link_sym* s = sym(name, false);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->elf.elf_type, STT_SECTION) << name;
    EXPECT_NE(s->elf.dyn_index, -1) << name;
  }
  tav_sect* compact = tav_find_linker_made_section(holder, ".compact_rel");
  ASSERT_NE(compact, nullptr);
  EXPECT_EQ(compact->byte_size, 24u);
  // The alignment is a power of two, so 2 means four bytes.
  EXPECT_EQ(dynamic->sect_align_power, 2u);
  ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));
  // No DT_DEBUG; DT_MIPS_HIPAGENO for level 1.
  EXPECT_EQ(tag_names(), (std::vector<uint64_t>{DT_MIPS_RLD_MAP, DT_MIPS_RLD_MAP_REL, DT_PLTGOT,
                                                DT_MIPS_RLD_VERSION, DT_MIPS_FLAGS,
                                                DT_MIPS_BASE_ADDRESS, DT_MIPS_LOCAL_GOTNO,
                                                DT_MIPS_SYMTABNO, DT_MIPS_UNREFEXTNO,
                                                DT_MIPS_GOTSYM, DT_MIPS_HIPAGENO}));
}

// The run-time loader map belongs to executables, so neither its section nor its symbols may
// appear here.
TEST_F(DynamicLink, SharedLibraryHasNoRldMap) {
  make(link_output_kind::shared);
  EXPECT_EQ(tav_find_linker_made_section(holder, ".rld_map"), nullptr);
  EXPECT_EQ(table()->rld_map_sym, nullptr);
  EXPECT_EQ(sym("_DYNAMIC_LINKING", false), nullptr);
}

// The decision for one dynamic symbol.
enum class outcome { none, lazy_stub, plt_mips, plt_comp, copy, refused };

// Inputs for settling one symbol and the expected result. `read_only` matters for data symbols
// alone, since functions are always placed in the library's text.
struct decision_case {
  const char* name;
  link_output_kind kind;
  uint32_t e_flags;
  bool copy_mode;
  uint8_t type;
  bool needs_plt, no_lazy_stub, static_reloc, by_object, read_only;
  outcome expected;
};

void PrintTo(const decision_case& c, std::ostream* os) { *os << c.name; }

class DynamicDecisions : public DynamicLink,
                         public ::testing::WithParamInterface<decision_case> {};

constexpr auto exec = link_output_kind::executable;
constexpr auto so = link_output_kind::shared;
constexpr uint32_t mips32 = 0x50000000;
// The added flag marks microMIPS code. It is all that separates the compressed PLT row below from
// the plain jump row.
constexpr uint32_t micromips = 0x50000000 | 0x02000000;

// Many rows differ from a neighbour in a single input, so a failure points at the condition that
// went wrong. Without copy mode, for example, the plain jump changes from a PLT entry to a
// refusal.
const decision_case decision_cases[] = {
    {"CallOnlyGetsLazyStub", exec, mips32, true, STT_FUNC, true, false, false, false, false,
     outcome::lazy_stub},
    {"CallOnlyGetsLazyStubWithoutCopies", exec, mips32, false, STT_FUNC, true, false, false,
     false, false, outcome::lazy_stub},
    {"CallOnlyInSharedGetsLazyStub", so, mips32, false, STT_FUNC, true, false, false, false,
     false, outcome::lazy_stub},
    {"RegularDefinitionNeedsNothing", exec, mips32, true, STT_FUNC, true, false, false, true,
     false, outcome::none},
    {"JumpGetsPltEntry", exec, mips32, true, STT_FUNC, true, true, true, false, false,
     outcome::plt_mips},
    {"JumpInMicromipsGetsCompressedEntry", exec, micromips, true, STT_FUNC, true, true, true,
     false, false, outcome::plt_comp},
    {"AddressTakenFunctionGetsPltEntry", exec, mips32, true, STT_FUNC, false, false, true, false,
     false, outcome::plt_mips},
    {"JumpWithoutCopiesIsRefused", exec, mips32, false, STT_FUNC, true, true, true, false, false,
     outcome::refused},
    {"DataGetsCopy", exec, mips32, true, STT_OBJECT, false, false, true, false, false,
     outcome::copy},
    {"ReadOnlyDataGetsCopy", exec, mips32, true, STT_OBJECT, false, false, true, false, true,
     outcome::copy},
    {"DataWithoutStaticRelocNeedsNothing", exec, mips32, true, STT_OBJECT, false, false, false,
     false, false, outcome::none},
    {"BranchInSharedIsRefused", so, mips32, false, STT_FUNC, true, true, true, false, false,
     outcome::refused},
};

TEST_P(DynamicDecisions, Settle) {
  const decision_case& c = GetParam();
  make(c.kind, c.e_flags);
  // Overrides what `make` set up, so it must follow that call and precede the settling.
  table()->plt_copy_mode = c.copy_mode;
  tav_sect* home = c.type == STT_FUNC ? lib_text : c.read_only ? lib_rodata : lib_data;
  mips_link_sym* s = shared("s", home, 0x10, c.type);
  s->elf.needs_plt_entry = c.needs_plt;
  s->no_lazy_stub = c.no_lazy_stub;
  s->has_static_reloc = c.static_reloc;
  // A nonzero start lets the PLT and copy cases show that settling cleared the count.
  s->dyn_reloc_count = 3;
  if (c.by_object) {
    // `shared` makes a symbol that a shared library defines; swapping the two flags turns it into
    // one defined by a regular object.
    s->elf.def_by_object = 1;
    s->elf.def_by_shared = 0;
  }
  link_test::message_log messages;
  const bool ok = _tav_mips_elf_settle_dynamic_symbol(&info, &s->elf);
  EXPECT_EQ(ok, c.expected != outcome::refused);
  const mips_plt_rec* rec = mips_sym_plt(s);
  switch (c.expected) {
    case outcome::none:
      EXPECT_FALSE(s->wants_lazy_stub);
      EXPECT_EQ(rec, nullptr);
      EXPECT_FALSE(s->elf.needs_copy_reloc);
      // The definition must stay where it was, with no move into a copy area.
      EXPECT_EQ(s->elf.root.def_section, home);
      break;
    case outcome::lazy_stub:
      EXPECT_TRUE(s->wants_lazy_stub);
      EXPECT_EQ(table()->lazy_stub_total, 1u);
      // A stub needs no PLT record yet. Once layout has run, the sizing test finds the stub's
      // offset in such a record.
      EXPECT_EQ(rec, nullptr);
      break;
    case outcome::plt_mips:
    case outcome::plt_comp: {
      ASSERT_NE(rec, nullptr);
      const bool comp = c.expected == outcome::plt_comp;
      // Offset 0 is a real position, the first entry, so an encoding that is not used is marked
      // with `mips_plt_none` instead.
      EXPECT_EQ(rec->mips_offset, comp ? mips_plt_none : 0u);
      EXPECT_EQ(rec->comp_offset, comp ? 0u : mips_plt_none);
      // The next free offset equals the size of the one entry made: 16 bytes in the standard
      // encoding, 12 in the compressed one.
      EXPECT_EQ(table()->plt_mips_next, comp ? 0u : 16u);
      EXPECT_EQ(table()->plt_comp_next, comp ? 12u : 0u);
      EXPECT_EQ(rec->gotplt_index, 2u);  // after the two reserved slots
      EXPECT_EQ(table()->gotplt_next_index, 3u);
      EXPECT_TRUE(s->uses_plt_entry);
      // References now go to the PLT entry, so the three dynamic relocations counted before are no
      // longer needed.
      EXPECT_EQ(s->dyn_reloc_count, 0u);
      // A power of 5 aligns the section to 32 bytes.
      EXPECT_EQ(table()->elf.plt_section->sect_align_power, 5u);
      // One REL entry of eight bytes, for the GOT slot of this function.
      EXPECT_EQ(table()->elf.rel_plt_section->byte_size, 8u);
      break;
    }
    case outcome::copy: {
      EXPECT_TRUE(s->elf.needs_copy_reloc);
      // Data that was read-only in the library is copied to an area of its own, apart from the
      // writable copies.
      tav_sect* area = c.read_only ? table()->elf.dyn_relro_section : table()->elf.dynbss_section;
      EXPECT_EQ(s->elf.root.def_section, area);
      EXPECT_EQ(area->byte_size, 8u);
      // The null relocation comes with the first reservation.
      EXPECT_EQ(mips_elf_rel_dyn_section(&info, false)->byte_size, 16u);
      EXPECT_EQ(s->dyn_reloc_count, 0u);
      break;
    }
    case outcome::refused:
      // Refusal has to do three things: return false, report the symbol through this format and
      // set the error code.
      EXPECT_EQ(messages.formats,
                std::vector<std::string>{"non-dynamic relocations refer to dynamic symbol %s"});
      EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Symbols, DynamicDecisions, ::testing::ValuesIn(decision_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two symbols form a ring through `alias_next`, and `is_alias` marks the weak one. Settling
// the weak symbol must take over the strong one's section and value, so 0 becomes 0x40.
TEST_F(DynamicLink, WeakAliasTakesItsDefinition) {
  make(exec);
  mips_link_sym* strong = shared("environ", lib_data, 0x40, STT_OBJECT);
  mips_link_sym* weak = shared("_environ", lib_data, 0, STT_OBJECT);
  weak->elf.is_alias = 1;
  weak->elf.alias_next = &strong->elf;
  strong->elf.alias_next = &weak->elf;
  ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &weak->elf));
  EXPECT_EQ(weak->elf.root.def_section, lib_data);
  EXPECT_EQ(weak->elf.root.def_value, 0x40u);
}

// One function that is jumped to and one that is only called, so a single link shows a PLT entry
// beside a lazy stub.
TEST_F(DynamicLink, SizingPlacesPltEntriesAndLazyStubsAndAddsTheTags) {
  make(exec);
  mips_link_sym* printf_sym = jumped_to("printf");
  mips_link_sym* puts_sym = called("puts");
  ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &printf_sym->elf));
  ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &puts_sym->elf));
  ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));

  tav_sect* plt = table()->elf.plt_section;
  EXPECT_EQ(table()->plt_header_bytes, 32u);
  // The header, then the single entry for printf.
  EXPECT_EQ(plt->byte_size, 32u + 16u);
  // Two reserved slots and one for printf, four bytes each.
  EXPECT_EQ(table()->elf.got_plt_section->byte_size, 3u * 4u);
  EXPECT_EQ(printf_sym->elf.root.def_section, plt);
  // Its entry has offset 0 among the entries, so the symbol's value is that offset plus the
  // 32-byte header.
  EXPECT_EQ(printf_sym->elf.root.def_value, 32u);
  mips_link_sym* plt_sym = sym("_PROCEDURE_LINKAGE_TABLE_", false);
  ASSERT_NE(plt_sym, nullptr);
  EXPECT_EQ(plt_sym->elf.root.def_section, plt);
  EXPECT_EQ(plt_sym->elf.elf_type, STT_FUNC);

  // One stub and the spare one.
  tav_sect* stubs = table()->lazy_stubs_sect;
  // Settling counted one stub; layout adds the spare, which gives 2 * 16 = 32 bytes below.
  EXPECT_EQ(table()->lazy_stub_total, 2u);
  EXPECT_EQ(table()->lazy_stub_bytes, 16u);
  EXPECT_EQ(stubs->byte_size, 32u);
  EXPECT_EQ(puts_sym->elf.root.def_section, stubs);
  EXPECT_EQ(puts_sym->elf.root.def_value, 0u);
  EXPECT_EQ(mips_sym_plt(puts_sym)->stub_offset, 0u);
  mips_link_sym* stubs_sym = sym("_MIPS_STUBS_", false);
  ASSERT_NE(stubs_sym, nullptr);
  EXPECT_EQ(stubs_sym->elf.root.def_section, stubs);
  EXPECT_NE(stubs->mem_contents, nullptr);

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(interp->mem_contents)),
            "/usr/lib/libc.so.1");
  // Eighteen characters and the terminating NUL.
  EXPECT_EQ(interp->byte_size, 19u);
  tav_sect* rel_dyn = mips_elf_rel_dyn_section(&info, false);
  // Nothing needed a relocation here, so the section is left out of the output, and DT_REL and its
  // companions are missing from the tags below.
  EXPECT_EQ(rel_dyn->byte_size, 0u);
  EXPECT_NE(rel_dyn->sect_flags & sf_exclude, 0u);
  // This counts the entries written so far, not the room reserved, so it is still zero although
  // the contents are allocated.
  EXPECT_EQ(table()->elf.rel_plt_section->reloc_total, 0u);
  EXPECT_NE(table()->elf.rel_plt_section->mem_contents, nullptr);
  EXPECT_EQ(tav_find_linker_made_section(holder, ".rld_map")->byte_size, 4u);

  // The list is compared in order. The last four tags are there because of the PLT entry; the IRIX
  // link, which has none, lacks them.
  EXPECT_EQ(tag_names(),
            (std::vector<uint64_t>{DT_MIPS_RLD_MAP, DT_MIPS_RLD_MAP_REL, DT_DEBUG, DT_PLTGOT,
                                   DT_MIPS_RLD_VERSION, DT_MIPS_FLAGS, DT_MIPS_BASE_ADDRESS,
                                   DT_MIPS_LOCAL_GOTNO, DT_MIPS_SYMTABNO, DT_MIPS_UNREFEXTNO,
                                   DT_MIPS_GOTSYM, DT_PLTREL, DT_JMPREL, DT_PLTRELSZ,
                                   DT_MIPS_PLTGOT}));
}

// The expected sizes are the 32-byte header plus one 16-byte entry, 48 in total, and four more
// bytes where the spare slot is added.
TEST_F(DynamicLink, MipsOnePltGetsASpareSlotButNotOnTheR3900) {
  struct row {
    const char* what;
    uint32_t e_flags;
    uint64_t size;
  } rows[] = {{"MIPS I", 0, 52}, {"R3900", 0x00810000, 48}, {"MIPS32", 0x50000000, 48}};
  for (const row& r : rows) {
    // Each row needs a fresh link, so the fixture is torn down and set up again by hand; the last
    // row is left for GoogleTest to tear down.
    TearDown();
    SetUp();
    make(exec, r.e_flags);
    mips_link_sym* s = jumped_to("printf");
    ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &s->elf));
    ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));
    EXPECT_EQ(table()->elf.plt_section->byte_size, r.size) << r.what;
  }
}

// Nothing is settled here. The relocation counts are set directly on the symbol, so the test
// covers what layout does with them.
TEST_F(DynamicLink, SharedLibraryReservesRelocationsAndAddsRelTags) {
  make(so);
  mips_link_sym* data = shared("data", lib_data, 0, STT_OBJECT);
  data->dyn_reloc_count = 2;
  // A relocation against read-only contents is what brings DT_TEXTREL into the tags.
  data->dyn_reloc_readonly = 1;
  ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));
  tav_sect* rel_dyn = mips_elf_rel_dyn_section(&info, false);
  // Two relocations for the symbol and the null entry that comes first, eight bytes each.
  EXPECT_EQ(rel_dyn->byte_size, 3u * 8u);
  EXPECT_EQ(rel_dyn->reloc_total, 1u);  // the null entry
  EXPECT_NE(rel_dyn->mem_contents, nullptr);
  EXPECT_EQ(mips_sym_got_area(data), mips_got_area::reloc_only);
  EXPECT_EQ(tag_names(), (std::vector<uint64_t>{DT_TEXTREL, DT_PLTGOT, DT_REL, DT_RELSZ,
                                                DT_RELENT, DT_MIPS_RLD_VERSION, DT_MIPS_FLAGS,
                                                DT_MIPS_BASE_ADDRESS, DT_MIPS_LOCAL_GOTNO,
                                                DT_MIPS_SYMTABNO, DT_MIPS_UNREFEXTNO,
                                                DT_MIPS_GOTSYM}));
  // The tag is present, yet the matching bit in the flags word is clear.
  EXPECT_EQ(info.dt_flags & df_textrel, 0u);
  EXPECT_EQ(interp, nullptr);
}

// With 0x10001 dynamic symbols the highest index is 0x10000, which no longer fits in 16 bits, so a
// stub takes one more instruction: 20 bytes instead of 16, or 40 with the spare.
TEST_F(DynamicLink, LargeDynamicSymbolTablesTakeLongStubs) {
  make(exec);
  mips_link_sym* s = called("puts");
  ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &s->elf));
  // Set by hand between settling and layout, because layout picks the stub size from this count.
  table()->elf.dynsym_count = 0x10001;
  ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));
  EXPECT_EQ(table()->lazy_stub_bytes, 20u);
  EXPECT_EQ(table()->lazy_stubs_sect->byte_size, 40u);
}

TEST(DefaultInterpreter, ByAbi) {
  mips_input o32(elf32_littlemips_vec);
  mips_input n64(elf64_littlemips_vec, "n64.o");
  // Preparing the objects gives them the ELF data whose header flags are changed below.
  ASSERT_TRUE(elf32_littlemips_vec.prepare_object(o32.get()));
  ASSERT_TRUE(elf64_littlemips_vec.prepare_object(n64.get()));
  EXPECT_STREQ(mips_elf_default_interpreter(o32.get()), "/usr/lib/libc.so.1");
  EXPECT_STREQ(mips_elf_default_interpreter(n64.get()), "/usr/lib64/libc.so.1");
  // The same 32-bit file now gets another path, so the choice depends on the header flags as well
  // as on the class.
  elf_tdata(o32.get())->ehdr.e_flags = 0x20;
  EXPECT_STREQ(mips_elf_default_interpreter(o32.get()), "/usr/lib32/libc.so.1");
}

}  // namespace
}  // namespace mips_link_test
