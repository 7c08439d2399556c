// A fixture that resets the script and layout state before each test and
// parses script texts into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tav/hash/hash.h"
#include "tests/unit/zek/stmt_text.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekgram.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekoutsect.h"
#include "zek/zekregion.h"

class ScriptFixture : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_opts.max_page_size = 0x10000;
    link_ctx.notice_all = 0;
    link_ctx.no_define_common = 0;
    mem_region_list = nullptr;
    phdr_list = nullptr;
    nocrossref_list = nullptr;
    undef_name_list = undef_name_node{};
    output_target_name = nullptr;
    output_name_set = false;
    constructors_sorted = 0;
    if (out_sect_table.buckets != nullptr) tav_hash_table_release(&out_sect_table);
    lang_init_layout();
  }
  void TearDown() override {
    link_opts = link_options{};
    link_ctx.notice_all = 0;
    link_ctx.no_define_common = 0;
  }

  static void parse(const char* text, int kind = PARSE_SCRIPT, const char* name = "t.ld") {
    lex_push_string(text, name, 1);
    parser_input_kind = kind;
    ASSERT_EQ(script_parse(), 0);
    ASSERT_EQ(lex_current_mode(), SCAN_INITIAL);
  }

  // The statements after the start-up input and the "*ABS*" statement.
  static std::string statements() {
    std::string out;
    dump_list(abs_out_stmt->header.next, out);
    return out;
  }
};

