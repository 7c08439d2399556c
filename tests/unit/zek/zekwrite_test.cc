/*
 * Checks the pieces that build_link_order adds to an output section, the clearing done by
 * lang_reset_map_heads, and how lang_write_output ends the run when the final link fails. Most
 * tests fill in a statement by hand, pass its header to build_link_order, and follow the section's
 * list from first_piece through next_piece. The output and input targets and the
 * map_heads_are_pieces flag are shared state that tests change, so the fixture restores them
 * around each test.
 */
#include "zek/zekwrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_fixture.h"
#include "tav/link/linkorder.h"
#include "tav/reloc/reloc.h"
#include "zek/zekexp.h"
#include "zek/zeklang.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

namespace {

class WriterTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    map_heads_are_pieces = false;
    text = out_section(".text", loaded_code, 0x1000, 0x100);
  }
  // The targets are put back before the base class takes down its files, while out and in can
  // still be used. A flag left true would turn the next lang_reset_map_heads into a call that does
  // nothing.
  void TearDown() override {
    out->target = &binary_vec;
    in->target = &binary_vec;
    map_heads_are_pieces = false;
    LayoutTest::TearDown();
  }

  // The caller must keep the returned statement alive while build_link_order runs, since it passes
  // only the address of the header inside it. The kind in that header tells which statement
  // surrounds it.
  data_stmt data(int kind, uint64_t value, tav_sect* o) {
    data_stmt d{};
    d.header.kind = STMT_DATA;
    d.data_kind = kind;
    d.value = value;
    d.output_section = o;
    d.output_offset = 0x10;
    return d;
  }

  // Returns the fill pattern, not the piece's full contents. The pattern may be shorter than
  // piece_size, as with two bytes that fill five.
  static std::vector<uint8_t> bytes_of(const link_order_item* p) {
    return std::vector<uint8_t>(p->fill_bytes, p->fill_bytes + p->fill_size);
  }

  tav_sect* text;
};

TEST_F(WriterTest, InputSectionsBecomePieces) {
  tav_sect* code = in_section(".text", loaded_code, 0x20, 2);
  code->out_section = text;
  code->out_offset = 0x40;
  tav_sect* noload = in_section(".text", sf_alloc | sf_never_load, 0x8, 0);
  noload->out_section = text;
  noload->out_offset = 0x60;
  // Expected to yield no piece at all, which the final check for a null next_piece confirms.
  tav_sect* excluded = in_section(".text", loaded_code | sf_exclude, 0x8, 0);
  excluded->out_section = text;
  for (tav_sect* s : {code, noload, excluded}) {
    // The statement is gone after each round but the pieces are read later, so a piece must not
    // depend on the statement's storage.
    input_section_stmt st{};
    st.header.kind = STMT_INPUT_SECTION;
    st.section = s;
    build_link_order(&st.header);
  }
  const link_order_item* p = text->first_piece;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->piece_kind, link_piece_kind::input_section);
  EXPECT_EQ(p->piece_section, code);
  EXPECT_EQ(p->out_offset, 0x40u);
  EXPECT_EQ(p->piece_size, 0x20u);
  p = p->next_piece;
  ASSERT_NE(p, nullptr);
  // A section never loaded inside a loaded one becomes zeros of its size.
  EXPECT_EQ(p->piece_kind, link_piece_kind::fill);
  // The pattern is a single zero byte, repeated over the eight bytes of the piece.
  EXPECT_EQ(bytes_of(p), std::vector<uint8_t>{0});
  EXPECT_EQ(p->out_offset, 0x60u);
  EXPECT_EQ(p->piece_size, 0x8u);
  EXPECT_EQ(p->next_piece, nullptr);
}

// The rows set an order of precedence: the output target's own byte order, then the requested one
// (1 big, 2 little), then that of an input, and big-endian if none decides. Narrow kinds keep the
// low bytes of 0x12345678, so a big-endian SHORT is 56 78, and QUAD is widened with zeros.
TEST_F(WriterTest, DataByteOrder) {
  struct {
    const char* what;
    const target_vector* output;
    const target_vector* first_input;
    int endian_request;
    int kind;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"little-endian target",
       &elf32_littlemips_vec,
       &binary_vec,
       1,
       tok::LONG,
       {0x78, 0x56, 0x34, 0x12}},
      {"big-endian target", &elf32_bigmips_vec, &binary_vec, 2, tok::SHORT, {0x56, 0x78}},
      {"unordered target, -EL", &binary_vec, &binary_vec, 2, tok::LONG, {0x78, 0x56, 0x34, 0x12}},
      {"unordered target, -EB",
       &binary_vec,
       &elf32_littlemips_vec,
       1,
       tok::LONG,
       {0x12, 0x34, 0x56, 0x78}},
      {"unordered target, little input",
       &binary_vec,
       &elf32_littlemips_vec,
       0,
       tok::QUAD,
       {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
      {"unordered target, no ordered input", &binary_vec, &binary_vec, 0, tok::SHORT, {0x56, 0x78}},
      {"a byte is a byte", &binary_vec, &binary_vec, 2, tok::BYTE, {0x78}},
  };
  for (const auto& c : cases) {
    out->target = c.output;
    in->target = c.first_input;
    link_opts.endian_request = c.endian_request;
    // Both ends of the list are cleared so that first_piece is this round's piece and nothing is
    // appended to the last round's.
    text->first_piece = text->last_piece = nullptr;
    data_stmt d = data(c.kind, 0x12345678, text);
    build_link_order(&d.header);
    const link_order_item* p = text->first_piece;
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(p->piece_kind, link_piece_kind::fill) << c.what;
    EXPECT_EQ(p->out_offset, 0x10u) << c.what;
    EXPECT_EQ(p->piece_size, c.bytes.size()) << c.what;
    EXPECT_EQ(bytes_of(p), c.bytes) << c.what;
  }
}

// The .bss section is allocated but not loaded, so data placed in it yields no piece.
TEST_F(WriterTest, NothingGoesIntoSectionsWithoutContents) {
  tav_sect* bss = out_section(".bss", sf_alloc, 0x2000, 0x10);
  data_stmt d = data(tok::BYTE, 1, bss);
  build_link_order(&d.header);
  EXPECT_EQ(bss->first_piece, nullptr);
  // Loaded thread-local sections do take pieces.
  tav_sect* tdata = out_section(".tdata", sf_alloc | sf_load | sf_thread_local, 0x3000, 0x10);
  d = data(tok::BYTE, 1, tdata);
  build_link_order(&d.header);
  EXPECT_NE(tdata->first_piece, nullptr);
}

TEST_F(WriterTest, RelocationsAndPadding) {
  tav_sect* target = in_section(".data", loaded_data, 0x10, 0);
  target->out_section = text;
  target->out_offset = 0x30;
  reloc_stmt by_symbol{};
  by_symbol.header.kind = STMT_RELOC;
  by_symbol.reloc_code = 7;
  by_symbol.howto = &tav_generic_32_howto;
  by_symbol.reloc_symbol_name = "sym";
  by_symbol.addend_value = 4;
  by_symbol.output_section = text;
  by_symbol.output_offset = 0x8;
  // The copy keeps addend 4 and offset 0x8. Clearing the name and setting a section turns it into
  // a relocation against a section.
  reloc_stmt by_section = by_symbol;
  by_section.reloc_symbol_name = nullptr;
  by_section.reloc_section = target;
  uint8_t pattern[] = {0xaa, 0xbb};
  fill_spec fill{2, pattern};
  padding_stmt pad{};
  pad.header.kind = STMT_PADDING;
  pad.output_section = text;
  pad.output_offset = 0x20;
  pad.size = 5;
  pad.fill = &fill;
  for (script_stmt* s : {&by_symbol.header, &by_section.header, &pad.header}) build_link_order(s);

  const link_order_item* p = text->first_piece;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->piece_kind, link_piece_kind::symbol_reloc);
  EXPECT_STREQ(p->piece_reloc->reloc_target.name, "sym");
  EXPECT_EQ(p->piece_reloc->reloc_addend, 4u);
  EXPECT_EQ(p->piece_reloc->piece_reloc_code, 7u);
  EXPECT_EQ(p->piece_size, 4u);
  p = p->next_piece;
  ASSERT_NE(p, nullptr);
  // Against the output section, at the input's offset in it.
  EXPECT_EQ(p->piece_kind, link_piece_kind::section_reloc);
  EXPECT_EQ(p->piece_reloc->reloc_target.section, text);
  // The input lies at 0x30 in .text, and the statement's own addend of 4 brings the sum to 0x34.
  EXPECT_EQ(p->piece_reloc->reloc_addend, 0x34u);
  p = p->next_piece;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->piece_kind, link_piece_kind::fill);
  EXPECT_EQ(p->out_offset, 0x20u);
  EXPECT_EQ(p->piece_size, 5u);
  EXPECT_EQ(bytes_of(p), (std::vector<uint8_t>{0xaa, 0xbb}));
}

TEST_F(WriterTest, MapHeadsAreClearedOnce) {
  parse("SECTIONS { .text : { } }");
  init_out(".text", loaded_code);
  tav_sect* o = stmt(".text")->section;
  // Only a non-null value is needed here; the test compares the pointer and never follows it.
  o->first_piece = reinterpret_cast<link_order_item*>(text);
  lang_reset_map_heads();
  EXPECT_TRUE(map_heads_are_pieces);
  EXPECT_EQ(o->first_piece, nullptr);
  // With the flag now set, a second call must leave the list alone, or pieces already built would
  // be lost.
  o->first_piece = reinterpret_cast<link_order_item*>(text);
  lang_reset_map_heads();
  EXPECT_NE(o->first_piece, nullptr);
}

bool fail_with_error(tav_file*, link_context*) {
  tav_set_error(tav_err_not_supported);
  return false;
}
bool fail_quietly(tav_file*, link_context*) { return false; }

TEST_F(WriterTest, AFailedFinalLinkEndsTheRun) {
  // The tables are static because out->target still points at one of them when the test body
  // returns, until TearDown resets it.
  static target_vector loud = binary_vec;
  loud.run_final_link = fail_with_error;
  static target_vector quiet = binary_vec;
  quiet.run_final_link = fail_quietly;
  out->target = &loud;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
  // matches the pattern against what the child writes to stderr.
  EXPECT_EXIT(lang_write_output(), testing::ExitedWithCode(1), "zek: final link failed: ");
  out->target = &quiet;
  // With no error set by the failed link, the run still exits with status 1 but must print
  // nothing.
  EXPECT_EXIT(lang_write_output(), testing::ExitedWithCode(1), "^$");
}

}  // namespace
