/*
 * Writes small objects to memory and checks how their relocations come out. A test fills a
 * reloc_output with symbols and relocations, emits the file, and then decodes the contents of the
 * RELA section kept for .text. The symbols have to be in place before the emit, since that is when
 * their indexes go into the entries. The last test calls the output check directly, without
 * writing a file.
 */
#include "tav/elf/elf_reloc_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_output_fixture.h"
#include "tav/elf/elf_generic.h"
#include "tav/elf/elf_swap.h"
#include "tav/base/file_alloc.h"

namespace {

using namespace elf_write_test;

// The section points into the two vectors, so they must stay unchanged from relocate until the
// file has been emitted.
struct reloc_output {
  memory_output out;
  tav_sect* text;
  std::vector<tav_reloc_entry> entries;
  std::vector<tav_reloc_entry*> pointers;

  explicit reloc_output(const char* target) : out(target, "out.o") {
    out.get()->file_flags |= ff_has_relocs;
    text = out.empty_section(".text", 0, 0x10, code | sf_relocs);
  }
  // Relocations against the symbols in the slots, at 4-byte steps.
  void relocate(std::vector<tav_sym**> slots) {
    // Sized once before any address is taken, since growing the vector later would leave the
    // pointers dangling. The pointers are appended, so relocate is meant for one call per object.
    entries.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
      entries[i] = {slots[i], 4 * i, 0x10 + i, &tav_elf32_generic_howto};
    for (tav_reloc_entry& e : entries) pointers.push_back(&e);
    text->out_relocs = pointers.data();
    text->reloc_total = static_cast<uint32_t>(pointers.size());
  }
  const elf_section_header* rela() { return elf_section_data_of(text)->rela_data.header; }
};

TEST(RelocationWriter, EntriesNameTheOutputIndexOfTheirSymbols) {
  reloc_output o("elf32-little");
  tav_sym* f = o.out.symbol("f", o.text, 0, symf_global);
  tav_sym* g = o.out.symbol("g", o.text, 4, symf_global);
  o.relocate({&f, &g, &g});
  std::string bytes;
  ASSERT_TRUE(o.out.emit(&bytes));
  const elf_section_header* h = o.rela();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->sh_size, 3u * 12);
  std::vector<elf_reloc_rec> recs(3);
  for (size_t i = 0; i < 3; ++i) tav_elf32_decode_rela(o.out.get(), h->contents + 12 * i, &recs[i]);
  // Null symbol, the section symbol of .text, then f and g.
  EXPECT_EQ(recs[0].r_info, uint64_t{2} << 8);
  EXPECT_EQ(recs[1].r_info, uint64_t{3} << 8);
  EXPECT_EQ(recs[2].r_info, uint64_t{3} << 8);
  EXPECT_EQ(recs[2].r_offset, 8u);
  // The third relocation has i = 2: offset 4 * 2 and addend 0x10 + 2.
  EXPECT_EQ(recs[2].r_addend, 0x12u);
}

struct limit_row {
  const char* label;
  const char* target;
  bool refused;
};

class RelocationIndexLimit : public ::testing::TestWithParam<limit_row> {};

// The index 1 << 24 is the first that needs 25 bits. A 32-bit entry has 24 for it, a 64-bit entry
// 32, so the same input fails in one class and is written in the other.
TEST_P(RelocationIndexLimit, AnIndexTheEntryCannotHoldIsRefused) {
  captured_messages messages;
  reloc_output o(GetParam().target);
  o.out.symbol("f", o.text, 0, symf_global);
  // A symbol numbered elsewhere, past what 24 bits hold.
  tav_sym far{};
  far.sym_name = "far";
  far.home_section = o.text;
  // The writer takes the output index from this field, so setting it stands in for a file with
  // over 16 million symbols.
  far.client.u = uint64_t{1} << 24;
  tav_sym* slot = &far;
  o.relocate({&slot});
  std::string bytes;
  EXPECT_EQ(o.out.emit(&bytes), !GetParam().refused);
  if (GetParam().refused) {
    EXPECT_EQ(tav_last_error(), tav_err_too_large);
    EXPECT_EQ(messages.only(), "out.o: symbol index 16777216 does not fit a relocation of section `.text'");
  } else {
    elf_reloc_rec rec;
    tav_elf64_decode_rela(o.out.get(), o.rela()->contents, &rec);
    EXPECT_EQ(rec.r_info >> 32, uint64_t{1} << 24);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, RelocationIndexLimit,
                         ::testing::Values(limit_row{"Elf32", "elf32-big", true},
                                           limit_row{"Elf64", "elf64-big", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RelocationWriter, AnotherTargetsRecipeWithoutAGenericCodeIsUnsupported) {
  captured_messages messages;
  memory_output out("elf32-little", "out.o");
  memory_output other("srec", "in.srec");
  tav_sym sym{};
  // The symbol belongs to a file of another target, which is what makes the check look for a
  // replacement recipe.
  sym.owner_file = other.get();
  tav_sym* slot = &sym;
  tav_howto odd = tav_elf32_generic_howto;
  // No generic relocation is 24 bits wide, so there is nothing to replace this recipe with.
  odd.bit_count = 24;
  odd.recipe_name = "R_ODD24";
  tav_reloc_entry rel{&slot, 0, 0, &odd};
  EXPECT_FALSE(_tav_elf_check_reloc_output(out.get(), &rel));
  EXPECT_EQ(messages.only(), "out.o: R_ODD24 unsupported");
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

}  // namespace
