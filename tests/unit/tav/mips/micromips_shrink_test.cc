// The relaxation hook of the 32-bit MIPS vectors on an object that llvm-mc
// assembles: what it leaves alone, and a pass that deletes bytes keeping the
// edited contents, relocations and local symbols for the next pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mips_link_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/format/format.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_micromips_relax.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/support/scratch_dir.h"

namespace mips_link_test {
namespace {

// A LUI/ADDIU pair against `d`, then `g` (symbol 3) at 8.
constexpr const char* pair_source = R"(
.set micromips
.set noreorder
.text
f:
  lui $4, %hi(d)
  addiu $4, $4, %lo(d)
g:
  jr $31
  nop
.data
d: .word 0
)";

// A link into a MIPS output, keeping memory or not.
class MicromipsShrink : public MipsLinkFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MipsLinkFixture::SetUp();
    dir.write("a.s", pair_source);
    const std::string command = "cd '" + dir.path() +
                                "' && llvm-mc -triple=mipsel-unknown-elf -mattr=+micromips "
                                "-filetype=obj a.s -o a.o 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    file = tav_open_for_reading((dir / "a.o").c_str(), "elf32-littlemips");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(tav_probe_format(file, tav_kind_object));
    text = tav_find_section_named(file, ".text");
    data = tav_find_section_named(file, ".data");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(data, nullptr);
    // .text at 0x1000 and .data at 0x2000: d fits in 16 signed bits.
    out_text.vaddr = 0x1000;
    out_data.vaddr = 0x2000;
    text->out_section = &out_text;
    data->out_section = &out_data;
    info.keep_memory = GetParam() ? 1 : 0;
  }
  void TearDown() override {
    if (file != nullptr) tav_file_close(file);
    MipsLinkFixture::TearDown();
  }

  std::vector<uint8_t> text_bytes() {
    std::vector<uint8_t> b(text->byte_size);
    EXPECT_TRUE(tav_read_section_bytes(file, text, b.data(), 0, b.size()));
    return b;
  }

  scratch_dir dir;
  tav_file* file = nullptr;
  tav_sect* text = nullptr;
  tav_sect* data = nullptr;
  tav_sect out_text{};
  tav_sect out_data{};
};

TEST_P(MicromipsShrink, PassDeletesTheLuiAndKeepsWhatItEdited) {
  bool again = false;
  ASSERT_TRUE(_tav_mips_elf_shrink_micromips_code(file, text, &info, &again));
  EXPECT_TRUE(again);
  ASSERT_EQ(text->byte_size, 12u);
  // addiu $4, $0, %lo(d), then jr $31 and the nop, halfwords little-endian.
  EXPECT_EQ(text_bytes(), (std::vector<uint8_t>{0x80, 0x30, 0, 0, 0x1f, 0x00, 0x3c, 0x0f, 0, 0,
                                                0, 0}));
  const elf_reloc_rec* relocs = elf_section_data_of(text)->cached_relocs;
  ASSERT_NE(relocs, nullptr);
  EXPECT_EQ(elf_link_load_section_relocs(file, text, nullptr, nullptr, false), relocs);
  EXPECT_EQ(relocs[0].r_info & 0xff, R_MIPS_NONE);  // the HI16, now none
  EXPECT_EQ(relocs[1].r_info & 0xff, R_MICROMIPS_HI0_LO16);
  EXPECT_EQ(relocs[1].r_offset, 0u);
  const elf_symbol_rec* locals = elf_tdata(file)->cached_local_syms;
  ASSERT_NE(locals, nullptr);
  // The table of an elf32 MIPS file is taken as unsorted: every symbol is
  // cached, so that the final link, which reads them all, takes the copy.
  const elf_section_header& symtab = elf_tdata(file)->symtab_hdr;
  EXPECT_EQ(elf_link_local_symbol_count(file), symtab.sh_size / 16);
  EXPECT_EQ(elf_link_cached_local_syms(file, symtab.sh_size / 16), locals);
  EXPECT_EQ(locals[1].st_value, 0u);  // f
  EXPECT_EQ(locals[3].st_value, 4u);  // g

  // The next pass starts from the kept copies and finds nothing more.
  ASSERT_TRUE(_tav_mips_elf_shrink_micromips_code(file, text, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->byte_size, 12u);
  EXPECT_EQ(elf_tdata(file)->cached_local_syms, locals);
}

TEST_P(MicromipsShrink, LeavesAloneWhatItMustNotRelax) {
  bool again = true;
  info.output_kind = link_output_kind::relocatable;
  ASSERT_TRUE(_tav_mips_elf_shrink_micromips_code(file, text, &info, &again));
  EXPECT_FALSE(again);
  info.output_kind = link_output_kind::executable;
  // Data is not code.
  ASSERT_TRUE(_tav_mips_elf_shrink_micromips_code(file, data, &info, &again));
  EXPECT_FALSE(again);
  // A target outside the output.
  data->out_section = nullptr;
  ASSERT_TRUE(_tav_mips_elf_shrink_micromips_code(file, text, &info, &again));
  EXPECT_FALSE(again);
  data->out_section = &out_data;
  // An output of another format applies the file's own relocations.
  link_sym_table* mips_table = info.link_table;
  info.link_table = nullptr;
  ASSERT_TRUE(_tav_mips_elf_shrink_micromips_code(file, text, &info, &again));
  info.link_table = mips_table;
  EXPECT_FALSE(again);
  EXPECT_EQ(text->byte_size, 16u);
  EXPECT_EQ(elf_tdata(file)->cached_local_syms, nullptr);
  EXPECT_EQ(text->sect_flags & sf_in_memory, 0u);
}

INSTANTIATE_TEST_SUITE_P(Mips, MicromipsShrink, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "KeepingMemory" : "FreeingMemory");
                         });

}  // namespace
}  // namespace mips_link_test
