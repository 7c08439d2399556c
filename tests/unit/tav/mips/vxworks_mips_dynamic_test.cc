// A VxWorks link through the MIPS dynamic code: the sections made with the
// dynamic sections, the sizing and tags, each dynamic symbol finished
// through the VxWorks record's slot, and the sections finished with the
// VxWorks PLT header, GOT header and TLS tag values.
#include <vector>

#include "mips_dynamic_fixture.h"
#include "reloc_rec_print.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_swap.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/mips/mips_finish_dynamic.h"
#include "tav/mips/mips_vxworks.h"

namespace mips_link_test {
namespace {

using words = std::vector<uint32_t>;
using relocs = std::vector<elf_reloc_rec>;
constexpr auto rela = rela32;
constexpr auto exec = link_output_kind::executable;
constexpr auto so = link_output_kind::shared;

// A big-endian VxWorks link laid out with .plt at 0x400100, .rela.plt at
// 0x400300, .dynamic at 0x400400, .rela.dyn at 0x400500, .got at 0x410000
// (_GLOBAL_OFFSET_TABLE_ at its start), .got.plt at 0x410100, .rld_map at
// 0x410200 and .dynbss at 0x420000.
class VxworksDynamic : public DynamicLink {
 protected:
  void SetUp() override {
    dyn_target = &elf32_bigmips_vxworks_vec;
    DynamicLink::SetUp();
  }

  // After make() and the symbols: their decisions, the sizing, the
  // dynamic symbol order and the placing.
  void lay_out(const std::vector<mips_link_sym*>& settled) {
    for (mips_link_sym* s : settled) ASSERT_TRUE(_tav_mips_elf_settle_dynamic_symbol(&info, &s->elf));
    ASSERT_TRUE(_tav_mips_elf_lay_out_dynamic_sections(output, &info));
    mips_elf_number_dynamic_symbols(output, &info);
    place(table()->elf.plt_section, 0x400100);
    place(table()->elf.rel_plt_section, 0x400300);
    place(dynamic, 0x400400);
    place(mips_elf_rel_dyn_section(&info, false), 0x400500);
    place(table()->elf.got_section, 0x410000);
    place(table()->elf.got_plt_section, 0x410100);
    place(tav_find_linker_made_section(holder, ".rld_map"), 0x410200);
    place(table()->elf.dynbss_section, 0x420000);
    place(table()->elf.rel_bss_section, 0);
    place(table()->vxworks_unloaded_plt_relocs, 0);
  }
  void place(tav_sect* s, uint64_t vaddr) {
    if (s == nullptr) return;
    tav_sect* out = add_section(output, s->sect_name, s->sect_flags & ~sf_linker_created);
    out->vaddr = vaddr;
    s->out_section = out;
    s->out_offset = 0;
  }
  // Through the record's slot, as the final link calls it.
  bool complete(mips_link_sym* s, elf_symbol_rec* sym) {
    return tav_elf_file_backend(output)->complete_dynamic_symbol(output, &info, &s->elf, sym);
  }
  bool complete_sections() {
    return tav_elf_file_backend(output)->complete_dynamic_sections(output, &info);
  }

  words words_at(const tav_sect* s, uint64_t at, uint32_t n) {
    words w;
    for (uint32_t i = 0; i < n; ++i)
      w.push_back(static_cast<uint32_t>(output->target->data_read_u32(s->mem_contents + at + 4 * i)));
    return w;
  }
  relocs relocs_at(const tav_sect* s, uint64_t first, uint64_t n) {
    relocs r(n);
    for (uint64_t i = 0; i < n; ++i)
      tav_elf32_decode_rela(output, s->mem_contents + 12 * (first + i), &r[i]);
    return r;
  }
  static uint64_t dyn(const mips_link_sym* s) { return static_cast<uint64_t>(s->elf.dyn_index); }

};

TEST_F(VxworksDynamic, ExecutableSectionsKeepDynamicFlagsAndMakeUnloadedRelocations) {
  make(exec);
  EXPECT_EQ(dynamic->sect_flags, sf_linker_created);
  tav_sect* unloaded = table()->vxworks_unloaded_plt_relocs;
  ASSERT_NE(unloaded, nullptr);
  EXPECT_EQ(unloaded, tav_find_linker_made_section(holder, ".rela.plt.unloaded"));
  EXPECT_EQ(unloaded->sect_flags, 0x104108u);
  EXPECT_STREQ(table()->elf.rel_plt_section->sect_name, ".rela.plt");
  EXPECT_STREQ(mips_elf_rel_dyn_section(&info, false)->sect_name, ".rela.dyn");
  const elf_link_sym* got_sym = table()->elf.got_symbol;
  ASSERT_NE(got_sym, nullptr);
  EXPECT_NE(got_sym->dyn_index, -1);
  EXPECT_EQ(got_sym->out_index, -2);
  ASSERT_NE(table()->elf.plt_symbol, nullptr);
  EXPECT_EQ(table()->elf.plt_symbol->out_index, -2);
  EXPECT_EQ(table()->elf.plt_symbol->elf_type, STT_FUNC);
}

TEST_F(VxworksDynamic, SharedLibraryHasNoUnloadedRelocations) {
  make(so);
  EXPECT_EQ(table()->vxworks_unloaded_plt_relocs, nullptr);
  EXPECT_EQ(tav_find_linker_made_section(holder, ".rela.plt.unloaded"), nullptr);
  EXPECT_NE(table()->elf.got_symbol->dyn_index, -1);
}

// Three PLT entries, a copied object and both TLS sections.
TEST_F(VxworksDynamic, ExecutableWithThreePltEntries) {
  make(exec);
  const std::vector<mips_link_sym*> plt_syms = {jumped_to("f"), jumped_to("g"), jumped_to("h")};
  mips_link_sym* copied = shared("d", lib_data, 0, STT_OBJECT);
  copied->has_static_reloc = 1;
  tav_sect* tls_data = add_section(output, ".tls_data", sf_alloc);
  tls_data->vaddr = 0x420100;
  tls_data->byte_size = 0x20;
  tls_data->sect_align_power = 3;
  tav_sect* tls_vars = add_section(output, ".tls_vars", sf_alloc);
  tls_vars->vaddr = 0x420200;
  tls_vars->byte_size = 0x10;
  lay_out({plt_syms[0], plt_syms[1], plt_syms[2], copied});

  // Sizing: a 24-byte header, 32-byte entries with the value at their
  // third word, no reserved .got.plt slots, 2 + 3 × 3 unloaded relocations.
  tav_sect* plt = table()->elf.plt_section;
  tav_sect* gotplt = table()->elf.got_plt_section;
  tav_sect* unloaded = table()->vxworks_unloaded_plt_relocs;
  EXPECT_EQ(table()->plt_header_bytes, 24u);
  EXPECT_EQ(plt->byte_size, 24u + 3 * 32);
  EXPECT_EQ(plt->sect_align_power, 2u);
  EXPECT_EQ(gotplt->byte_size, 3u * 4);
  EXPECT_EQ(table()->elf.rel_plt_section->byte_size, 3u * 12);
  EXPECT_EQ(unloaded->byte_size, 11u * 12);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plt_syms[i]->elf.root.def_section, plt);
    EXPECT_EQ(plt_syms[i]->elf.root.def_value, 24 + 32 * i + 8);
    EXPECT_EQ(mips_sym_plt(plt_syms[i])->gotplt_index, i);
  }
  EXPECT_EQ(copied->elf.root.def_section, table()->elf.dynbss_section);
  EXPECT_EQ(table()->elf.rel_bss_section->byte_size, 12u);
  EXPECT_EQ(mips_elf_rel_dyn_section(&info, false)->byte_size, 0u);
  EXPECT_EQ(tag_names(),
            (std::vector<uint64_t>{DT_MIPS_RLD_MAP, DT_MIPS_RLD_MAP_REL, DT_DEBUG, DT_PLTGOT,
                                   DT_PLTREL, DT_JMPREL, DT_PLTRELSZ, DT_MIPS_PLTGOT,
                                   0x60000010, 0x60000011, 0x60000015, 0x60000012,
                                   0x60000013}));

  table()->elf.plt_symbol->out_index = 3;
  table()->elf.got_symbol->out_index = 4;
  for (mips_link_sym* s : plt_syms) {
    elf_symbol_rec sym{.st_value = 0x400100 + s->elf.root.def_value, .st_shndx = 7};
    ASSERT_TRUE(complete(s, &sym));
    EXPECT_EQ(sym.st_shndx, SHN_UNDEF);
  }
  elf_symbol_rec copy_sym{.st_value = 0x420000, .st_shndx = 9};
  ASSERT_TRUE(complete(copied, &copy_sym));
  EXPECT_EQ(copy_sym.st_shndx, 9u);

  // Entry i at 24 + 32i branches back by (24 + 32i) / 4 + 1 words and loads
  // its slot at 0x410100 + 4i; the slot holds the entry's address.
  const words branch = {0x1000fff9, 0x1000fff1, 0x1000ffe9};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(words_at(plt, 24 + 32 * i, 8),
              (words{branch[i], 0x24180000 | i, 0x3c190041, 0x27390100 + 4 * i, 0x8f390000, 0,
                     0x03200008, 0}))
        << "entry " << i;
    EXPECT_EQ(words_at(gotplt, 4 * i, 1), words{0x400118 + 32 * i});
    EXPECT_EQ(relocs_at(table()->elf.rel_plt_section, i, 1),
              relocs{rela(0x410100 + 4 * i, dyn(plt_syms[i]), 127, 0)});
  }
  // The third entry's first unloaded relocation sits at byte 24 + 36 × 2.
  EXPECT_EQ(relocs_at(unloaded, 8, 1), relocs{rela(0x410108, 3, 2, 88)});
  EXPECT_EQ(relocs_at(table()->elf.rel_bss_section, 0, 1),
            relocs{rela(0x420000, dyn(copied), 126, 0)});

  // The final symbol table numbers the two table symbols again.
  table()->elf.plt_symbol->out_index = 13;
  table()->elf.got_symbol->out_index = 14;
  ASSERT_TRUE(complete_sections());
  EXPECT_EQ(words_at(plt, 0, 6), (words{0x3c190041, 0x27390000, 0x8f390008, 0, 0x03200008, 0}));
  relocs expected = {rela(0x400100, 14, 5, 0), rela(0x400104, 14, 6, 0)};
  for (uint64_t i = 0; i < 3; ++i) {
    const uint64_t entry = 0x400100 + 24 + 32 * i;
    const uint64_t slot = 0x410100 + 4 * i;
    expected.push_back(rela(slot, 13, 2, 24 + 32 * i));
    expected.push_back(rela(entry + 8, 14, 5, slot - 0x410000));
    expected.push_back(rela(entry + 12, 14, 6, slot - 0x410000));
  }
  EXPECT_EQ(relocs_at(unloaded, 0, 11), expected);
  // The GOT header points at .dynamic; three reserved words.
  EXPECT_EQ(words_at(table()->elf.got_section, 0, 3), (words{0x400400, 0, 0}));

  EXPECT_EQ(tag_value(DT_PLTGOT), 0x410000u);
  EXPECT_EQ(tag_value(DT_PLTREL), DT_RELA);
  EXPECT_EQ(tag_value(DT_JMPREL), 0x400300u);
  EXPECT_EQ(tag_value(DT_PLTRELSZ), 36u);
  EXPECT_EQ(tag_value(DT_MIPS_PLTGOT), 0x410100u);
  EXPECT_EQ(tag_value(DT_MIPS_RLD_MAP), 0x410200u);
  EXPECT_EQ(tag_value(0x60000010), 0x420100u);
  EXPECT_EQ(tag_value(0x60000011), 0x20u);
  EXPECT_EQ(tag_value(0x60000015), 8u);
  EXPECT_EQ(tag_value(0x60000012), 0x420200u);
  EXPECT_EQ(tag_value(0x60000013), 0x10u);
}

// One PLT entry and one global GOT entry, each with its dynamic relocation.
TEST_F(VxworksDynamic, SharedLibraryWithPltAndGotEntries) {
  make(so);
  mips_link_sym* f = jumped_to("f");
  mips_link_sym* v = shared("v", lib_data, 0, STT_OBJECT);
  ASSERT_TRUE(mips_elf_record_global_got(v, holder, &info, false, 9));
  lay_out({f, v});

  tav_sect* plt = table()->elf.plt_section;
  tav_sect* rel_dyn = mips_elf_rel_dyn_section(&info, false);
  EXPECT_EQ(plt->byte_size, 24u + 8);
  EXPECT_EQ(table()->elf.got_plt_section->byte_size, 4u);
  EXPECT_EQ(table()->elf.rel_plt_section->byte_size, 12u);
  // The GOT's global entry, no null entry: RELA.
  EXPECT_EQ(rel_dyn->byte_size, 12u);
  EXPECT_EQ(rel_dyn->reloc_total, 0u);
  EXPECT_EQ(tag_names(), (std::vector<uint64_t>{DT_PLTGOT, DT_RELA, DT_RELASZ, DT_RELAENT,
                                                DT_PLTREL, DT_JMPREL, DT_PLTRELSZ,
                                                DT_MIPS_PLTGOT}));

  elf_symbol_rec f_sym{.st_value = 0, .st_shndx = SHN_UNDEF};
  ASSERT_TRUE(complete(f, &f_sym));
  EXPECT_EQ(words_at(plt, 24, 2), (words{0x1000fff9, 0x24180000}));
  EXPECT_EQ(words_at(table()->elf.got_plt_section, 0, 1), words{0x400118});
  EXPECT_EQ(relocs_at(table()->elf.rel_plt_section, 0, 1),
            relocs{rela(0x410100, dyn(f), 127, 0)});

  // After the three reserved words: its primary global entry.
  elf_symbol_rec v_sym{.st_value = 0x5000, .st_shndx = SHN_UNDEF};
  ASSERT_TRUE(complete(v, &v_sym));
  EXPECT_EQ(words_at(table()->elf.got_section, 12, 1), words{0x5000});
  EXPECT_EQ(relocs_at(rel_dyn, 0, 1), relocs{rela(0x41000c, dyn(v), 2, 0)});
  EXPECT_EQ(rel_dyn->reloc_total, 1u);

  ASSERT_TRUE(complete_sections());
  EXPECT_EQ(words_at(plt, 0, 6), (words{0x8f990008, 0, 0x03200008, 0, 0, 0}));
  EXPECT_EQ(words_at(table()->elf.got_section, 0, 3), (words{0x400400, 0, 0}));
  EXPECT_EQ(tag_value(DT_RELAENT), 12u);
  EXPECT_EQ(tag_value(DT_PLTREL), DT_RELA);
  EXPECT_EQ(tag_value(DT_PLTRELSZ), 12u);
  // Counted in 12-byte entries, so none of the written one is cut off.
  EXPECT_EQ(elf_section_data_of(rel_dyn->out_section)->own_header.sh_size, 12u);
  EXPECT_EQ(rel_dyn->byte_size, 12u);
}

}  // namespace
}  // namespace mips_link_test
