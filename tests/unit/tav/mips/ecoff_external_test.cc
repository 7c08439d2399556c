// The ECOFF external records a final link writes for its global symbols:
// storage classes from the output section, values placed in the output,
// lazy stubs, and the symbols the walk leaves out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "mips_link_fixture.h"
#include "tav/debug/ecoff.h"
#include "tav/mips/mips_ecoff_swap.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"

namespace mips_link_test {
namespace {

// Each test builds one global link symbol, passes it to the callback that writes ECOFF external
// records, and looks at what was added to the shared `debug` tables. `place` supplies output
// addresses and `emit` runs the callback, reporting through the record count whether the symbol
// was written. `last` then decodes the newest record with the 32-bit swap table. The parameterised
// cases check class, type and value, while the plain tests check which symbols are skipped and how
// the string table grows. Records accumulate within a test, so `last` needs an `emit` that
// returned true before it.
class EcoffExternal : public MipsLinkFixture {
 public:
  using MipsLinkFixture::add_section;
  using MipsLinkFixture::table;

 protected:
  void SetUp() override {
    MipsLinkFixture::SetUp();
    in = add_input("a.o");
    // `place` creates its input section in `in`, so the input file has to exist first. With the
    // default offset the section starts at 0x400010 in the output.
    out_text = place(".text", 0x400000);
  }
  void TearDown() override {
    // The walk grows both tables on the heap and the fixture owns them afterwards. When no symbol
    // was written they are still null, which `free` accepts.
    std::free(debug.ext_strings);
    std::free(debug.ext_syms);
    MipsLinkFixture::TearDown();
  }

 public:
  // An input section placed at `offset` of an output section at `address`.
  tav_sect* place(const char* out_name, uint64_t address, uint64_t offset = 0x10) {
    tav_sect* out = add_section(output, out_name, sf_alloc);
    out->vaddr = address;
    tav_sect* sect = tav_always_create_section_flagged(in, out_name, sf_alloc);
    // The link from input to output section is what gives a symbol its final address: `vaddr` plus
    // `out_offset` plus the symbol's own value.
    sect->out_section = out;
    sect->out_offset = offset;
    return sect;
  }
  // Runs the walk over one entry; false when it was left out.
  bool emit(mips_link_sym* s) {
    // The callback returns true for a skipped symbol as well as for a written one, so only a
    // change in the record count tells the two apart.
    const int32_t before = debug.header.ext_sym_count;
    mips_ecoff_extern_walk walk{.output = output, .info = &info, .debug = &debug,
                                .swap = &mips_ecoff32_swap, .failed = false};
    EXPECT_TRUE(mips_elf_emit_ecoff_external_cb(&s->elf.root, &walk));
    EXPECT_FALSE(walk.failed);
    return debug.header.ext_sym_count != before;
  }

 protected:
  // Decodes the record at index count - 1, so at least one must exist. `name_str` is a byte offset
  // into `ext_strings`, where the name ends with a NUL.
  ecoff_ext_sym last(std::string* name) {
    ecoff_ext_sym e{};
    const int32_t i = debug.header.ext_sym_count - 1;
    mips_ecoff32_swap.read_external_symbol(
        output, debug.ext_syms + i * mips_ecoff32_swap.external_symbol_size, &e);
    *name = debug.ext_strings + e.sym.name_str;
    return e;
  }


 public:
  tav_file* in = nullptr;
  tav_sect* out_text = nullptr;
  mdebug_info debug{};
};

struct record_case {
  const char* label;
  const char* name;
  // Puts the symbol into the state under test. It receives the fixture because some cases also
  // need sections, a PLT record or a field of the link table.
  std::function<void(EcoffExternal&, mips_link_sym*)> make;
  uint32_t sc;
  uint32_t st;
  uint64_t value;
};

class EcoffExternalCases : public EcoffExternal,
                           public ::testing::WithParamInterface<record_case> {};

TEST_P(EcoffExternalCases, RecordAsWritten) {
  const record_case& c = GetParam();
  mips_link_sym* s = sym(c.name);
  // Set before `make` so that the undefined cases count as used by an object file; without it the
  // walk would leave them out and `emit` would return false.
  s->elf.ref_by_object = 1;
  c.make(*this, s);
  // Stops here if nothing was written, because `last` would otherwise compute index -1.
  ASSERT_TRUE(emit(s));
  std::string name;
  const ecoff_ext_sym e = last(&name);
  EXPECT_EQ(name, c.name);
  EXPECT_EQ(e.sym.storage_class, c.sc);
  EXPECT_EQ(e.sym.sym_type, c.st);
  EXPECT_EQ(e.sym.value, c.value);
  // The expectations from here on are the same for every case: no file descriptor, no auxiliary
  // index and not weak.
  EXPECT_EQ(e.file_index, -1);
  EXPECT_EQ(e.sym.index, ecoff_index_nil);
  EXPECT_EQ(e.weak_ext, 0u);
}

// Makes the symbol a definition from an object file at `value` bytes into the input section
// `sect`; the output address is left for the walk to work out.
void define(mips_link_sym* s, tav_sect* sect, uint64_t value) {
  s->elf.root.sym_kind = link_sym_kind::defined;
  s->elf.root.def_section = sect;
  s->elf.root.def_value = value;
  s->elf.def_by_object = 1;
}

const record_case record_cases[] = {
    {"defined in .text: placed in the output", "f",
     [](EcoffExternal& t, mips_link_sym* s) {
       // 0x400000 for the output section, 0x10 for the input section's offset and 4 for the symbol
       // give 0x400014.
       define(s, t.out_text, 4);
     },
     ecoff_sc_text, ecoff_st_global, 0x400014},
    {"defined in .sbss", "counter",
     [](EcoffExternal& t, mips_link_sym* s) {
       define(s, t.place(".sbss", 0x10000000, 0), 8);
     },
     ecoff_sc_sbss, ecoff_st_global, 0x10000008},
    {"defined in .rdata", "table",
     [](EcoffExternal& t, mips_link_sym* s) {
       define(s, t.place(".rdata", 0x500000), 0);
     },
     ecoff_sc_rdata, ecoff_st_global, 0x500010},
    {"defined in another output section: absolute", "x",
     [](EcoffExternal& t, mips_link_sym* s) {
       // The storage class is chosen by the output section's name. `.mine` has no ECOFF class of
       // its own, so the record is absolute, yet its value is still a placed address: 0x600000 +
       // 0x10 + 2.
       define(s, t.place(".mine", 0x600000), 2);
     },
     ecoff_sc_abs, ecoff_st_global, 0x600012},
    {"defined in a section without output section", "lost",
     [](EcoffExternal& t, mips_link_sym* s) {
       // Made with `add_section` and not `place`, so `out_section` is not set here. With no output
       // address to add, the value stays 0x30 and the class is undefined.
       tav_sect* sect = t.add_section(t.in, ".text.lost", 0);
       define(s, sect, 0x30);
     },
     ecoff_sc_undefined, ecoff_st_global, 0x30},
    {"a record filled as common turns into bss", "buf",
     [](EcoffExternal& t, mips_link_sym* s) {
       define(s, t.place(".bss", 0x700000, 0), 0);
       // Fills the record in advance, as if an input's debug information had supplied it. The walk
       // keeps such a record but must turn its common class into bss, since the symbol now has a
       // definition.
       s->ecoff_ext.ifd = -1;
       s->ecoff_ext.sym_sc = ecoff_sc_common;
       s->ecoff_ext.sym_st = ecoff_st_global;
       s->ecoff_ext.sym_index = ecoff_index_nil;
     },
     ecoff_sc_bss, ecoff_st_global, 0x700000},
    {"undefined", "puts", [](EcoffExternal&, mips_link_sym* s) {
       s->elf.root.sym_kind = link_sym_kind::undefined;
     },
     ecoff_sc_undefined, ecoff_st_global, 0},
    {"undefined procedure table", "_procedure_table",
     [](EcoffExternal&, mips_link_sym* s) { s->elf.root.sym_kind = link_sym_kind::undefined; },
     ecoff_sc_data, ecoff_st_label, 0},
    {"undefined procedure string table", "_procedure_string_table",
     [](EcoffExternal&, mips_link_sym* s) {
       s->elf.root.sym_kind = link_sym_kind::undefined_weak;
     },
     ecoff_sc_data, ecoff_st_label, 0},
    {"undefined procedure table size: the runtime procedure count", "_procedure_table_size",
     [](EcoffExternal& t, mips_link_sym* s) {
       s->elf.root.sym_kind = link_sym_kind::undefined;
       // The value comes from the link table's procedure count, not from the symbol, which has no
       // definition.
       t.table()->rtproc_count = 7;
     },
     ecoff_sc_abs, ecoff_st_label, 7},
    {"common: its size", "area",
     [](EcoffExternal&, mips_link_sym* s) {
       s->elf.root.sym_kind = link_sym_kind::common;
       // A common symbol has no address yet, so the record's value carries its size.
       s->elf.root.common_size = 64;
     },
     ecoff_sc_abs, ecoff_st_global, 64},
    {"undefined with a lazy stub: a procedure at the stub", "open",
     [](EcoffExternal& t, mips_link_sym* s) {
       s->elf.root.sym_kind = link_sym_kind::undefined;
       s->wants_lazy_stub = 1;
       mips_plt_rec* plt = mips_elf_new_plt_rec(t.in);
       // A failed assertion leaves only this lambda; the test body still goes on to `emit`.
       ASSERT_NE(plt, nullptr);
       plt->stub_offset = 0x20;
       mips_set_sym_plt(s, plt);
       // The stub's address is the section's 0x480000, its offset 8 and the record's `stub_offset`
       // 0x20, which gives 0x480028.
       t.table()->lazy_stubs_sect = t.place(".MIPS.stubs", 0x480000, 8);
     },
     ecoff_sc_undefined, ecoff_st_proc, 0x480028},
};

INSTANTIATE_TEST_SUITE_P(Records, EcoffExternalCases, ::testing::ValuesIn(record_cases),
                         [](const auto& p) { return case_name(p.param.label); });

// Neither a reference from a shared library alone nor no reference at all earns a record. Setting
// `ref_by_object`, or marking the output index as needed, brings the same symbol back in.
TEST_F(EcoffExternal, SymbolsOnlySharedLibrariesKnowAreLeftOutUnlessRelocationsNeedThem) {
  mips_link_sym* s = sym("from_lib");
  s->elf.root.sym_kind = link_sym_kind::undefined;
  s->elf.ref_by_shared = 1;
  s->elf.elf_type = 2;
  EXPECT_FALSE(emit(s));
  mips_link_sym* untyped = sym("untyped");
  untyped->elf.root.sym_kind = link_sym_kind::undefined;
  EXPECT_FALSE(emit(untyped));
  untyped->elf.ref_by_object = 1;
  EXPECT_TRUE(emit(untyped));
  s->elf.out_index = elf_out_index_needed;
  EXPECT_TRUE(emit(s));
}

TEST_F(EcoffExternal, StrippingAndTheRetainListLeaveSymbolsOut) {
  mips_link_sym* kept = defined("kept", out_text, 0);
  mips_link_sym* other = defined("other", out_text, 0);
  info.strip = strip_mode::all;
  EXPECT_FALSE(emit(kept));
  kept->elf.out_index = elf_out_index_needed;
  EXPECT_TRUE(emit(kept));
  // Clears the mark again, so that the next part depends on the retain list alone.
  kept->elf.out_index = elf_out_index_none;

  link_test::name_table names{"kept"};
  info.keep_names = &names.table;
  info.strip = strip_mode::keep_listed;
  EXPECT_TRUE(emit(kept));
  EXPECT_FALSE(emit(other));
  // `names` is destroyed when the body ends, while `info` lives on in the fixture through
  // `TearDown`, so the pointer is cleared first.
  info.keep_names = nullptr;
}

TEST_F(EcoffExternal, RecordsAccumulateWithTheirNames) {
  for (const char* name : {"a", "bb", "ccc"}) {
    mips_link_sym* s = defined(name, out_text, 0);
    ASSERT_TRUE(emit(s));
  }
  EXPECT_EQ(debug.header.ext_sym_count, 3);
  // Each name takes its length plus a NUL: 2, 3 and 4 bytes, 9 in all.
  EXPECT_EQ(debug.header.ext_str_bytes, 2 + 3 + 4);
  // Both strings are built with an explicit length because the NULs inside would end them after
  // "a".
  EXPECT_EQ(std::string(debug.ext_strings, 9), std::string("a\0bb\0ccc\0", 9));
}

}  // namespace
}  // namespace mips_link_test
