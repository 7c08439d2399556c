// The text formats as inputs and outputs of the generic linker: an input
// section placed inside an output section, its symbols at their output
// addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../link_fixture.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

constexpr uint32_t code_flags = sf_alloc | sf_load | sf_code | sf_has_contents;

TEST(TextLink, AnInputSectionAndItsSymbolsAtTheirOutputPlace) {
  struct row {
    const char* target;
    std::vector<std::string> expected;  // pieces of the written text
  };
  // Both symbols move by 0x8000 + 0x10, so tmp goes from 2 to 0x8012 and main from 4 to 0x8014. In
  // the S-record line, 0B counts two address bytes, eight data bytes and one checksum byte. The
  // tekhex range spans the output section's full 0x20, not just the eight bytes linked in.
  const row rows[] = {
      {"symbolsrec",
       {"$$ out\r\n  tmp $8012\r\n  main $8014\r\n$$ \r\n", "S10B8010010203040506070840\r\n"}},
      {"tekhex",
       {"5.text7"
        "3tmp"
        "48012\n",
        "5.text3"
        "4main"
        "48014\n",
        "5.text14800048020\n"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    memory_output source("tekhex", "in.tek");
    tav_sect* code = source.section(".text", 0, counting_bytes(8, 1), code_flags);
    source.symbol("tmp", code, 2, symf_local);
    source.symbol("main", code, 4, symf_global);
    tav_file* input = source.reopen();
    ASSERT_NE(input, nullptr);
    tav_sect* in_text = tav_find_section_named(input, ".text");
    ASSERT_NE(in_text, nullptr);

    memory_output out(r.target, "out");
    // The section is given its size but no bytes, so emit later has nothing pending that would
    // overwrite what the link put there.
    tav_sect* out_text = out.empty_section(".text", 0x8000, 0x20, code_flags);
    link_context info{};
    info.notify_ops = &link_test::recording_ops;
    info.output_file = out.get();
    info.input_files = input;
    info.link_table = out.get()->target->create_link_table(out.get());
    ASSERT_NE(info.link_table, nullptr);
    ASSERT_TRUE(input->target->link_enter_symbols(input, &info));

    in_text->out_section = out_text;
    in_text->out_offset = 0x10;
    link_order_item* piece = tav_new_link_order(out.get(), out_text);
    piece->piece_kind = link_piece_kind::input_section;
    // Has to match in_text->out_offset: the piece places the bytes, the section's offset places
    // the symbols.
    piece->out_offset = 0x10;
    piece->piece_size = in_text->byte_size;
    piece->piece_section = in_text;
    ASSERT_TRUE(out.get()->target->run_final_link(out.get(), &info)) << tav_last_error();

    std::string text;
    // No symbols were made on out itself, so emit keeps those the link attached.
    EXPECT_TRUE(out.emit(&text));
    for (const std::string& expected : r.expected)
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
