#include "tav/mips/mips_sweep_hooks.h"

#include "mips_link_fixture.h"
#include "tav/elf/elf_mips_records.h"

namespace mips_link_test {
namespace {

using SweepHooks = MipsLinkFixture;

// A vtable relocation against a global keeps nothing of its own: the vtable
// records decide; any other relocation keeps the symbol's section.
TEST_F(SweepHooks, VtableRelocationsOfGlobalsKeepNoSection) {
  tav_file* in = add_input("a.o");
  tav_sect* text = add_section(in, ".text.f", sf_alloc | sf_code);
  mips_link_sym* f = sym("f");
  f->elf.root.sym_kind = link_sym_kind::defined;
  f->elf.root.def_section = text;
  struct row {
    uint32_t type;
    tav_sect* want;
  };
  for (const row& r : {row{R_MIPS_KIV_VTINHERIT, nullptr}, row{R_MIPS_KIV_VTENTRY, nullptr},
                       row{R_MIPS_32, text}, row{R_MIPS_26, text}}) {
    elf_reloc_rec rel{};
    rel.r_info = (uint64_t{1} << 8) | r.type;
    EXPECT_EQ(_tav_mips_elf_gc_reloc_target(text, &info, &rel, &f->elf, nullptr), r.want)
        << "type " << r.type;
  }
}

}  // namespace
}  // namespace mips_link_test
