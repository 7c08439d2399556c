/*
 * Tests how the output's target is chosen by name, by byte order and by precedence, and what
 * opening the output file then sets up. The choice runs through global names and options, which
 * the fixture resets around each test. Tests that open a file do so through an output statement,
 * and the fixture swaps its own output file and symbol table back in afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "layout_fixture.h"
#include "tav/arch/archures.h"
#include "tests/unit/support/scratch_dir.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"

namespace {

class OutputTargetTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    hooks.select_output_arch = emu_default_nothing;
    emu_use(&hooks);
    current_target_name = nullptr;
    output_target_name = nullptr;
    best_endian_target = nullptr;
    output_arch = tav_arch_mips;
    output_machine = 0;
  }
  void TearDown() override {
    output_target_name = nullptr;
    current_target_name = nullptr;
    output_arch = 0;
    // The file a test opened belongs to this fixture, so it is finished here; LayoutTest::TearDown
    // deals with the rest.
    if (opened != nullptr) tav_file_finish(opened);
    LayoutTest::TearDown();
  }

  // Opens the output named by an output statement, as the driver does.
  void open(const std::string& path) {
    // Cleared so that whatever is found afterwards came from the opener. The results are then
    // taken aside and the fixture's own file and table restored, since later steps and teardown
    // rely on them.
    link_ctx.output_file = nullptr;
    output_stmt s{};
    s.header.kind = STMT_OUTPUT;
    s.file_name = path.c_str();
    link_sym_table* table = link_ctx.link_table;
    lang_output_opener(&s.header);
    opened = link_ctx.output_file;
    opened_table = link_ctx.link_table;
    link_ctx.output_file = out;
    link_ctx.link_table = table;
  }

  tav_file* opened = nullptr;
  link_sym_table* opened_table = nullptr;
};

TEST_F(OutputTargetTest, NamesScoreTheirCommonStartWithoutTheByteOrder) {
  // A full match scores 100, otherwise the score is the length of the common start. Without their
  // byte order the second pair reads "elf32-mips" and "elf32-tradmips", which share "elf32-", so
  // 6.
  struct {
    const char* a;
    const char* b;
    int score;
  } const cases[] = {
      {"elf32-littlemips", "elf32-bigmips", 100},  // equal once "little" and "big" go
      {"elf32-littlemips", "elf32-tradbigmips", 6},
      {"ELF32-LITTLEMIPS", "elf32-bigmips", 100},
      {"srec", "ihex", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(target_name_score(c.a, c.b), c.score) << c.a;
}

TEST_F(OutputTargetTest, TheOtherEndianTargetOfTheSameFormat) {
  link_opts.endian_request = 1;
  // The callback is offered the known targets in turn and leaves its pick in best_endian_target,
  // so the result is read from there and not from the return value.
  tav_first_target_matching(lang_other_endian_target,
                            const_cast<target_vector*>(&elf32_littlemips_vec));
  ASSERT_NE(best_endian_target, nullptr);
  EXPECT_STREQ(best_endian_target->target_name, "elf32-bigmips");
}

TEST_F(OutputTargetTest, TheOutputTargetComesFromTheScriptTheTargetOrTheDefault) {
  // The names are set from weakest to strongest and none is cleared, so each later step shows the
  // stronger one winning over those still set.
  link_opts.default_input_target = "elf32-littlemips";
  EXPECT_STREQ(lang_pick_output_target(), "elf32-littlemips");
  current_target_name = "elf32-littlemips";
  EXPECT_STREQ(lang_pick_output_target(), "elf32-littlemips");
  current_target_name = "srec";
  EXPECT_STREQ(lang_pick_output_target(), "srec");
  output_target_name = "ihex";
  EXPECT_STREQ(lang_pick_output_target(), "ihex");
}

TEST_F(OutputTargetTest, OpeningTheOutput) {
  scratch_dir dir;
  output_target_name = "binary";
  link_opts.demand_paged = true;
  link_ctx.traditional_format = 1;
  open(dir / "a.out");
  ASSERT_NE(opened, nullptr);
  EXPECT_STREQ(opened->target->target_name, "binary");
  EXPECT_TRUE(link_opts.delete_output_on_failure);
  EXPECT_NE(opened_table, nullptr);
  // Comparing with the whole mask demands all three bits, which is why the paging and format
  // options are set before the file is opened.
  EXPECT_EQ(opened->file_flags & (ff_demand_paged | 0x80 | 0x400), ff_demand_paged | 0x80 | 0x400);
}

TEST_F(OutputTargetTest, AnEndianRequestTakesTheTwin) {
  // A request of 1 asks for big endian and 2 for little; a name that already has the wanted order
  // comes back unchanged.
  link_opts.endian_request = 1;
  EXPECT_STREQ(lang_endian_target_name("elf32-littlemips"), "elf32-bigmips");
  EXPECT_STREQ(lang_endian_target_name("elf32-bigmips"), "elf32-bigmips");
  link_opts.endian_request = 2;
  EXPECT_STREQ(lang_endian_target_name("elf64-bigmips"), "elf64-littlemips");
  // Not a target name: kept as it is.
  EXPECT_STREQ(lang_endian_target_name("mipsel-unknown-elf"), "mipsel-unknown-elf");
  // A format of no byte order has no sibling.
  EXPECT_EQ(messages_of([&] { EXPECT_STREQ(lang_endian_target_name("srec"), "srec"); }),
            "zek: warning: could not find any targets that match endianness requirement\n");
}

TEST_F(OutputTargetTest, AnUnknownTargetIsFatal) {
  scratch_dir dir;
  output_target_name = "vax-unknown";
  // The opener runs in a child process, so opened stays null here and teardown has no file to
  // finish.
  EXPECT_EXIT(open(dir / "a.out"), testing::ExitedWithCode(1), "zek: target vax-unknown not found");
}

}  // namespace
