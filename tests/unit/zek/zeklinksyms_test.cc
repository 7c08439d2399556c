/*
 * Checks how the linker settles symbols that no input file defines in full: undefined and required
 * names, commons, the entry address and the start/stop symbols of sections. The tests write
 * entries straight into the link hash table of link_ctx, run one lang_ function or a short
 * sequence of them, then read back the entry's kind, section and value. Section-relative values
 * are compared before any address is added, except for the entry address, which is absolute.
 * Options, name lists and link_ctx are globals, so the fixture resets those it touches around each
 * test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

#include "layout_fixture.h"
#include "tav/link/linker.h"
#include "zek/zekdriver.h"
#include "zek/zeklayout.h"

namespace {

class LinkSymsTest : public LayoutTest {
 protected:
  // These are globals that outlive a test, so a name or flag left by an earlier test would
  // otherwise change the next one. The base fixture runs first, and its teardown runs last.
  void SetUp() override {
    LayoutTest::SetUp();
    undef_name_list = undef_name_node{};
    entry_from_cmdline = false;
    undef_from_cmdline = false;
    required_name_list = nullptr;
    start_stop_syms.clear();
    // With this flag still set, a second test that writes a map would get no heading for its
    // common symbols.
    common_map_header_done = false;
  }
  void TearDown() override {
    undef_name_list = undef_name_node{};
    required_name_list = nullptr;
    start_stop_syms.clear();
    LayoutTest::TearDown();
  }

  // Creates nothing, so a null result means that the name has not entered the table.
  link_sym* lookup(const char* name) {
    return tav_link_hash_lookup(link_ctx.link_table, name, false, false, true);
  }
  // The value is an offset from the start of the section, not an address.
  link_sym* define(const char* name, tav_sect* section, uint64_t value) {
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, false, false);
    h->sym_kind = link_sym_kind::defined;
    h->def_section = section;
    h->def_value = value;
    return h;
  }
  // Alignment is given as a power of two: 0, 2 and 4 mean 1, 4 and 16 bytes.
  link_sym* common(const char* name, tav_sect* section, uint64_t size, uint32_t power) {
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, false, false);
    h->sym_kind = link_sym_kind::common;
    infos.push_back(link_common_info{power, section});
    h->common_info = &infos.back();
    h->common_size = size;
    return h;
  }
  // The address is first set to all ones, so a call that leaves it alone can be told from one that
  // stores 0.
  uint64_t entry_after(const char* name, bool from_cmdline, std::string* messages) {
    undef_name_list.name = name;
    entry_from_cmdline = from_cmdline;
    out->entry_address = ~uint64_t{0};
    *messages = messages_of(lang_set_entry_address);
    return out->entry_address;
  }

  // The hash entries point into this container. A deque keeps its elements in place on push_back,
  // where a vector could move them and leave earlier entries dangling.
  std::deque<link_common_info> infos;
};

TEST_F(LinkSymsTest, UndefinedNamesEnterTheTableOnceTheOutputIsOpen) {
  // Without an output file the name is only noted, and the command-line flag is still set. The
  // output is put back before the lookup.
  link_ctx.output_file = nullptr;
  lang_add_undef("early", true);
  link_ctx.output_file = out;
  EXPECT_EQ(lookup("early"), nullptr);
  EXPECT_TRUE(undef_from_cmdline);

  lang_add_undef("late", false);
  link_sym* h = lookup("late");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->sym_kind, link_sym_kind::undefined);
  // The reference comes from the command line or script, not from an input file, so no file is
  // recorded.
  EXPECT_EQ(h->ref_file, nullptr);
  EXPECT_EQ(h->nonplugin_regular, 1);
  EXPECT_EQ(link_ctx.link_table->undef_head, h);

  tav_sect* text = out_section(".text", loaded_code, 0, 4);
  link_sym* defined_one = define("here", text, 2);
  // Entering a name that is already defined must neither turn it back to undefined nor append it
  // to the undefined list, so "late" stays the tail.
  lang_enter_undef_symbol("here");
  EXPECT_EQ(defined_one->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(link_ctx.link_table->undef_tail, h);
}

TEST_F(LinkSymsTest, RequiredSymbolsMustEndDefined) {
  lang_add_required("have");
  lang_add_required("lack");
  EXPECT_TRUE(undef_from_cmdline);
  define("have", out_section(".text", loaded_code, 0, 4), 0);
  EXPECT_EQ(messages_of(lang_check_required_symbols), "zek: required symbol `lack' not defined\n");
  // The missing symbol counts as an error, which clears the flag that lets the output be made
  // executable.
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(LinkSymsTest, CommonsAreAllocatedInTheOrderAsked) {
  struct {
    int sort_common;
    uint64_t tiny, mid, big;  // values in the COMMON section
  } const cases[] = {
      // 16-byte alignment first, then 4, then 1.
      {2, 0x28, 0x20, 0x00},
      // 1-byte alignment first.
      {1, 0x00, 0x04, 0x10},
  };
  // With 2, big takes 0 to 0x20, mid starts at 0x20 and tiny at 0x28. With 1, tiny takes 0 to 3,
  // mid is rounded up to 4 and ends at 0xc, and big is rounded up to 0x10. Each round uses a new
  // COMMON section, so offsets start again at 0.
  for (const auto& c : cases) {
    tav_sect* commons = in_section("COMMON", sf_common, 0, 0);
    link_sym* tiny = common("tiny", commons, 3, 0);
    link_sym* mid = common("mid", commons, 8, 2);
    link_sym* big = common("big", commons, 0x20, 4);
    link_opts.sort_common = c.sort_common;
    lang_allocate_commons();
    for (link_sym* h : {tiny, mid, big}) EXPECT_EQ(h->sym_kind, link_sym_kind::defined);
    EXPECT_EQ(tiny->def_value, c.tiny) << c.sort_common;
    EXPECT_EQ(mid->def_value, c.mid) << c.sort_common;
    EXPECT_EQ(big->def_value, c.big) << c.sort_common;
    for (link_sym* h : {tiny, mid, big}) h->sym_kind = link_sym_kind::new_entry;
  }
}

TEST_F(LinkSymsTest, CommonsStayInRelocatableLinks) {
  link_sym* h = common("shared", in_section("COMMON", sf_common, 0, 0), 4, 2);
  // A relocatable link leaves commons for the final link to merge, unless force_common_alloc asks
  // for space now.
  link_ctx.output_kind = link_output_kind::relocatable;
  lang_allocate_commons();
  EXPECT_EQ(h->sym_kind, link_sym_kind::common);
  link_opts.force_common_alloc = true;
  lang_allocate_commons();
  EXPECT_EQ(h->sym_kind, link_sym_kind::defined);
}

TEST_F(LinkSymsTest, AllocatedCommonsAreListedInTheMapFile) {
  std::FILE* map = std::tmpfile();
  ASSERT_NE(map, nullptr);
  link_opts.map_file = map;
  tav_sect* commons = in_section("COMMON", sf_common, 0, 0);
  common("buffer", commons, 0x40, 3);
  common("a_rather_long_common_name", commons, 0x123456789, 0);
  // Walking the table directly bypasses the sorting, so the lines come in table order. That is why
  // the entries are searched for one by one below, while the heading must stand at the very start.
  tav_link_hash_walk(link_ctx.link_table, lang_allocate_common, nullptr);
  link_opts.map_file = nullptr;
  std::rewind(map);
  std::string text;
  for (int ch; (ch = std::fgetc(map)) != EOF;) text += static_cast<char>(ch);
  std::fclose(map);
  const std::string header =
      "\nAllocating common symbols\nCommon symbol       size              file\n\n";
  ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
  // The name is padded to 20 columns and the size to 18. A name too long for its column gets its
  // own line, and a size above 32 bits is written with 16 digits, which fills the column and
  // leaves no blank before the file.
  EXPECT_NE(text.find("buffer              0x40              in.o\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a_rather_long_common_name\n                    0x0000000123456789in.o\n"),
            std::string::npos)
      << text;
}

TEST_F(LinkSymsTest, EntryAddress) {
  tav_sect* text = out_section(".text", loaded_code, 0x400, 0x100);
  tav_sect* code = in_section(".text", loaded_code, 0x40, 2);
  code->out_section = text;
  code->out_offset = 0x20;
  // The entry address adds up all three parts: 0x400 for the output section, 0x20 for the input
  // section's offset and 8 for the symbol, giving 0x428.
  define("main", code, 8);
  struct {
    const char* name;
    bool from_cmdline;
    uint64_t entry;
    const char* messages;
  } const cases[] = {
      {nullptr, false, 0x400, ""},  // "start" is not defined
      {"main", false, 0x428, ""},
      {"0x1000", true, 0x1000, ""},
      {"lost", true, 0x400,
       "zek: warning: cannot find entry symbol lost; defaulting to 0000000000000400\n"},
  };
  // A name that is no symbol is tried as a number, then the start of .text is used. Only the last
  // row warns. A null name is fine in the failure text, as gtest prints it as "(null)".
  for (const auto& c : cases) {
    std::string messages;
    EXPECT_EQ(entry_after(c.name, c.from_cmdline, &messages), c.entry) << c.name;
    EXPECT_EQ(messages, c.messages) << c.name;
  }
}

TEST_F(LinkSymsTest, EntryWithoutATextSection) {
  std::string messages;
  // There is no .text to fall back on, so the address keeps the marker set by entry_after().
  EXPECT_EQ(entry_after("lost", true, &messages), ~uint64_t{0});
  EXPECT_EQ(messages, "zek: warning: cannot find entry symbol lost; not setting start address\n");
  link_ctx.output_kind = link_output_kind::shared;
  // A shared library needs no entry point, so a missing one that the user did not ask for passes
  // in silence.
  EXPECT_EQ(entry_after("lost", false, &messages), ~uint64_t{0});
  EXPECT_EQ(messages, "");
}

TEST_F(LinkSymsTest, GarbageCollectedRelocatableLinksNeedARoot) {
  link_ctx.output_kind = link_output_kind::relocatable;
  link_ctx.gc_sections = 1;
  // The call ends the process, so it runs in a child and the test program lives on.
  EXPECT_EXIT(lang_set_entry_address(), testing::ExitedWithCode(1),
              "gc-sections requires either an entry or an undefined symbol");
}

TEST_F(LinkSymsTest, StartAndStopSymbolsOfInputSections) {
  tav_sect* out_sect = out_section("my_sec", loaded_data, 0x100, 0x30);
  tav_sect* placed = in_section("my_sec", loaded_data, 0x20, 0);
  placed->out_section = out_sect;
  placed->out_offset = 0x10;
  tav_sect* lost = in_section("lost_sec", loaded_data, 0x10, 0);
  in_section(".dotted", loaded_data, 0x10, 0);
  // A name such as .dotted is not a C identifier, so it gets no __start_ symbol. The .sizeof. and
  // .startof. forms are not among the three symbols of the input pass and are resolved with the
  // output sections.
  for (const char* name : {"__start_my_sec", "__stop_my_sec", "__start_lost_sec", "__start_.dotted",
                           ".sizeof.my_sec", ".startof.my_sec"})
    lang_enter_undef_symbol(name);

  lang_define_input_start_stop();
  ASSERT_EQ(start_stop_syms.size(), 3u);
  EXPECT_EQ(lookup("__start_lost_sec")->def_section, lost);
  EXPECT_EQ(lookup("__start_.dotted")->sym_kind, link_sym_kind::undefined);

  // lost_sec was given no output section, so its symbol must go back to undefined. This comes
  // after the input pass that defined it and before the output sections are handled.
  lang_undo_unplaced_start_stop();
  EXPECT_EQ(lookup("__start_lost_sec")->sym_kind, link_sym_kind::undefined);
  lang_define_output_start_stop();
  lang_finish_start_stop();

  link_sym* start = lookup("__start_my_sec");
  link_sym* stop = lookup("__stop_my_sec");
  link_sym* size = lookup(".sizeof.my_sec");
  link_sym* startof = lookup(".startof.my_sec");
  // The symbols end up bound to the whole output section: start is 0, not the input section's
  // offset 0x10, and stop is the output size 0x30.
  EXPECT_EQ(start->def_section, out_sect);
  EXPECT_EQ(start->def_value, 0u);
  EXPECT_EQ(stop->def_section, out_sect);
  EXPECT_EQ(stop->def_value, 0x30u);
  // A size must not move with the section's address, so it is absolute, while .startof. stays
  // relative to the section.
  EXPECT_EQ(size->def_section, tav_abs_section);
  EXPECT_EQ(size->def_value, 0x30u);
  EXPECT_EQ(startof->def_section, out_sect);
  EXPECT_EQ(startof->def_value, 0u);
}

}  // namespace
