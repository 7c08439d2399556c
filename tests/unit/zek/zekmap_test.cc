/*
 * Compares the text of the link map, column by column, with what a small hand-built layout should
 * give. The tests create statements, sections and symbols directly or through the script parser,
 * then map_text() points the global map file at a temporary file while one print function runs.
 * Addresses come from the output section's address plus an offset, and print_dot carries the
 * current location from one statement to the next. The memory usage table is the exception: it
 * goes to standard output and is captured there.
 */
#include "zek/zekmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tests/unit/zek/placement_fixture.h"
#include "zek/zekemul.h"
#include "zek/zekexp.h"

namespace {

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  // The character is held in an int so that EOF stays distinct from a byte of 0xff.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

class MapTest : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    // The table is made for output_, so the base fixture has to create that file first, and
    // teardown destroys the table before the base fixture cleans up.
    link_ctx.link_table = _tav_generic_create_link_table(output_);
    ASSERT_NE(link_ctx.link_table, nullptr);
    emu_use(&elf32elmip_hooks);
    output_target_name = nullptr;
    print_dot = 0;
  }
  void TearDown() override {
    _tav_generic_destroy_link_table(output_);
    PlacementTest::TearDown();
  }

  // What `print` writes to the map file.
  static std::string map_text(const std::function<void()>& print) {
    // The global map file is set only while print runs, so nothing can write to the stream after
    // it is closed.
    std::FILE* f = std::tmpfile();
    link_opts.map_file = f;
    print();
    link_opts.map_file = nullptr;
    std::string text = read_all(f);
    std::fclose(f);
    return text;
  }

  // Gives a parsed output section statement its real section. Load address and address start out
  // equal, which keeps the "load address" suffix out of the map unless a test changes one of them.
  tav_sect* out_sect(out_sect_stmt* os, uint64_t vma, uint64_t size) {
    tav_sect* o = tav_always_create_section(output_, os->name);
    o->vaddr = o->load_addr = vma;
    o->byte_size = size;
    // An output section is its own output section, so addresses worked out through out_section
    // also hold for symbols and data set directly in it.
    o->out_section = o;
    os->section = o;
    return o;
  }

  // An input section placed at `offset` of `o`, listed under `parent`.
  tav_sect* place(tav_file* f, const char* name, uint64_t size, tav_sect* o, uint64_t offset,
                  stmt_list* parent) {
    tav_sect* s = add_section(f, name, sf_alloc | sf_load | sf_has_contents, 0, size);
    s->out_section = o;
    s->out_offset = offset;
    // The map finds input sections by walking statements, so setting out_section alone would not
    // get this one printed under its parent.
    lang_new<input_section_stmt>(STMT_INPUT_SECTION, parent)->section = s;
    return s;
  }

  // Reuses an entry that already exists, so a test can give a value to a symbol that the parsed
  // script has named.
  link_sym* define(const char* name, tav_sect* section, uint64_t value,
                   link_sym_kind kind = link_sym_kind::defined) {
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, true, false);
    h->sym_kind = kind;
    h->def_section = section;
    h->def_value = value;
    return h;
  }
};

constexpr const char* map_headings =
    "\nMemory Configuration\n\n"
    "Name             Origin             Length             Attributes\n";

TEST_F(MapTest, SectionsWithInputsSymbolsFillAndData) {
  tav_file* a = new_file("a.o");
  tav_file* b = new_file("b.o");
  link_file(a, "a.o");
  link_file(b, "b.o");
  lang_make_input_stmt("a.o", INPUT_FILE, nullptr, true);
  lang_make_input_stmt(nullptr, INPUT_MARKER, nullptr, true);
  // Neither the marker, which has no name, nor a file made by the linker gets a LOAD line. Of the
  // three statements only a.o does.
  input_file_stmt* made = lang_make_input_stmt("made.o", INPUT_FILE, nullptr, true);
  made->file = new_file("made.o");
  made->file->file_flags |= ff_linker_created;
  wild_stmt* w = nullptr;
  out_sect_stmt* text = out_section(".text", [&] { w = wild(nullptr, {{".text"}}); });
  tav_sect* o = out_sect(text, 0x1000, 0x30);
  // The pieces follow one another: a.o covers 0 to 0x10, b.o 0x10 to 0x1c, the padding 0x1c to
  // 0x20, LONG 0x20 to 0x24 and SHORT 0x24 to 0x26.
  tav_sect* at = place(a, ".text", 0x10, o, 0, &w->children);
  tav_sect* bt = place(b, ".text", 0xc, o, 0x10, &w->children);
  // The walk of the table meets these in hash order; the map sorts them.
  define("later", at, 8);
  define("first", at, 0);
  define("weak_one", bt, 4, link_sym_kind::defined_weak);
  // Only defined and weakly defined symbols are listed under their section, so this one must be
  // absent from the map.
  define("undefined_one", bt, 0, link_sym_kind::undefined);
  static uint8_t pattern[] = {0xde, 0xad};
  static fill_spec fill{2, pattern};
  // The new statement is already linked into the list through its header. The assignment below
  // replaces the whole struct, so it has to pass that header back in.
  auto* pad = lang_new<padding_stmt>(STMT_PADDING, &text->children);
  *pad = padding_stmt{pad->header, 0x1c, 4, o, &fill};
  auto* d = lang_new<data_stmt>(STMT_DATA, &text->children);
  *d = data_stmt{d->header, tok::LONG, xpr_make_int(0x1234), 0x1234, o, 0x20};
  // A computed value is printed with its expression after it, as in "0x7 (a + 0x1)". The plain
  // constant of the LONG above is printed once. The 7 is the stored value; "a" is not looked up.
  auto* sum = lang_new<data_stmt>(STMT_DATA, &text->children);
  *sum = data_stmt{sum->header, tok::SHORT,
                   xpr_make_binary('+', xpr_make_name(tok::NAME, "a"), xpr_make_int(1)), 7, o,
                   0x24};
  lang_new<fill_stmt>(STMT_FILL, &text->children)->fill = &fill;
  // The original size differs from the current 0xc, which adds the "size before relaxing" line.
  bt->orig_size = 0x14;
  std::string text_out = map_text(lang_print_map);
  // Symbol addresses add the section's address and the symbol's value: weak_one is 0x1000 + 0x10 +
  // 4 = 0x1014. Symbols under one input section are in address order, so "first" comes before
  // "later" although it was defined second.
  EXPECT_EQ(text_out,
            std::string(map_headings) +
                "*default*        0x0000000000000000 0xffffffffffffffff\n"
                "\nLinker script and memory map\n\n"
                "LOAD a.o\n"
                "\n.text           0x0000000000001000       0x30\n"
                " *(.text)\n"
                " .text          0x0000000000001000       0x10 a.o\n"
                "                0x0000000000001000                first\n"
                "                0x0000000000001008                later\n"
                " .text          0x0000000000001010        0xc b.o\n"
                "                                         0x14 (size before relaxing)\n"
                "                0x0000000000001014                weak_one\n"
                " *fill*         0x000000000000101c        0x4 dead\n"
                "                0x0000000000001020        0x4 LONG 0x1234\n"
                "                0x0000000000001024        0x2 SHORT 0x7 (a + 0x1)\n"
                " FILL mask 0xdead\n");
}

// The address column starts at column 16. A name that takes 15 columns or more, counting the
// leading blank of an input section, moves to a line of its own. So 13 characters is the limit for
// input sections and 14 for output sections.
TEST_F(MapTest, NameColumnLimits) {
  struct Case {
    const char* name;
    bool output_section;
    const char* expected;
  } const cases[] = {
      {".text.13chars", false, " .text.13chars  0x0000000000000000        0x4 a.o\n"},
      {".text.14chars_", false, " .text.14chars_\n                0x0000000000000000        0x4 a.o\n"},
      {".out.14chars__", true, "\n.out.14chars__  0x0000000000000000        0x4\n"},
      {".out.15chars___", true, "\n.out.15chars___\n                0x0000000000000000        0x4\n"},
  };
  tav_file* a = new_file("a.o");
  for (const Case& c : cases) {
    if (c.output_section) {
      out_sect_stmt* os = out_section(c.name);
      out_sect(os, 0, 4);
      EXPECT_EQ(map_text([&] { print_statement(&os->header, abs_out_stmt); }), c.expected);
    } else {
      tav_sect* o = tav_always_create_section(output_, ".o");
      o->out_section = o;
      // The section is printed directly, not by walking statements, so its statement goes into a
      // throwaway list.
      stmt_list scratch;
      stmt_list_reset(&scratch);
      tav_sect* s = place(a, c.name, 4, o, 0, &scratch);
      EXPECT_EQ(map_text([&] { print_input_section(s, false); }), c.expected);
    }
  }
}

TEST_F(MapTest, LoadAddressAndWildcardForms) {
  wild_stmt* sorted = nullptr;
  wild_stmt* plain = nullptr;
  out_sect_stmt* data = out_section(".data", [&] {
    sorted = wild("lib*.a", {{".data.*", sort_by_name_alignment}, {".sdata", sort_none}}, true);
    // A null section pattern stands for any section and a null file pattern for any file. Both are
    // printed as "*".
    plain = wild(nullptr, {{".text.*", sort_by_alignment_name}, {nullptr}});
  });
  // The list is built from its tail, since each node points to the next. The map prints it from
  // the head, as "x.o y.o".
  static name_list second{"y.o", nullptr};
  static name_list first{"x.o", &second};
  plain->exclude_files = &first;
  tav_sect* o = out_sect(data, 0x2000, 0x10);
  // The load address is shown only when it differs from the section's address, here 0x8000 against
  // 0x2000.
  o->load_addr = 0x8000;
  EXPECT_EQ(map_text([&] { print_statement(&data->header, abs_out_stmt); }),
            "\n.data           0x0000000000002000       0x10 load address 0x0000000000008000\n"
            " SORT_BY_NAME(lib*.a)(SORT_BY_NAME(SORT_BY_ALIGNMENT(.data.*)) SORT_NONE(.sdata))\n"
            " EXCLUDE_FILE(x.o y.o) *(SORT_BY_ALIGNMENT(SORT_BY_NAME(.text.*)) *)\n");
}

// A section counts as discarded when it has no output section or was sent to the absolute section.
// Those marked sf_keep or sf_linker_created are left out even though they were not placed.
TEST_F(MapTest, DiscardedSectionsAndRegions) {
  tav_file* a = new_file("a.o");
  link_file(a, "a.o");
  tav_file* lib = new_file("libc.so");
  lib->file_flags |= ff_dynamic;
  link_file(lib, "libc.so");
  add_section(lib, ".dynsym", sf_alloc, 0, 0x40);  // shared libraries are not listed
  tav_sect* text_out = tav_always_create_section(output_, ".text");
  text_out->out_section = text_out;
  tav_sect* kept = add_section(a, ".text", sf_alloc, 0, 8);
  kept->out_section = text_out;
  add_section(a, ".comment", 0, 0, 0x1d);
  add_section(a, ".kept", sf_keep, 0, 4);
  add_section(a, ".made", sf_linker_created, 0, 4);
  tav_sect* gone = add_section(a, ".discard_me", sf_alloc, 0, 0x10);
  gone->out_section = tav_abs_section;
  mem_region* rom = lang_lookup_region("rom", true);
  rom->origin = 0x1fc00000;
  rom->length = 0x80000;
  // Attributes are printed in a fixed order, not as written: "rx!w" becomes "xr !w" and "wxlra"
  // becomes "axrwl". Those after the exclamation mark are the ones a section must not have.
  lang_set_region_attributes(rom, "rx!w", false);
  mem_region* empty = lang_lookup_region("empty", true);
  empty->origin = 0;
  empty->length = 0;
  mem_region* all = lang_lookup_region("all", true);
  all->origin = 0;
  all->length = ~uint64_t{0};
  lang_set_region_attributes(all, "wxlra", false);
  // A discarded section has no address of its own, so the current location is printed instead.
  // Both lines show 0x40, so listing a section with a size does not move the location on.
  print_dot = 0x40;
  std::string text = map_text(lang_print_map);
  // Only the part before the script listing is compared. The regions appear in the order in which
  // they were created.
  EXPECT_EQ(text.substr(0, text.find("\nLinker script")),
            "\nDiscarded input sections\n\n"
            " .comment       0x0000000000000040       0x1d a.o\n"
            " .discard_me    0x0000000000000040       0x10 a.o\n" +
                std::string(map_headings) +
                "rom              0x000000001fc00000 0x0000000000080000 xr !w\n"
                "empty            0x0000000000000000 0x0000000000000000\n"
                "all              0x0000000000000000 0xffffffffffffffff axrwl\n");
}

// Each row builds one statement and names the text it should print. The rows share one fixture, so
// globals and statements made by a row are still there for the rows after it.
TEST_F(MapTest, OtherStatementKinds) {
  struct Case {
    const char* name;
    std::function<script_stmt*()> make;
    const char* expected;
  } const cases[] = {
      {"target", [] {
         return &lang_add_target_stmt("srec")->header;
       }, "TARGET(srec)\n"},
      {"output", [] {
         output_target_name = "binary";
         auto* s = lang_new<output_stmt>(STMT_OUTPUT, cur_stmt_list);
         s->file_name = "out.bin";
         return &s->header;
       }, "OUTPUT(out.bin binary)\n"},
      {"insert", [] {
         return &lang_add_insert_stmt(".data", 0)->header;
       }, "INSERT AFTER .data\n"},
      {"object symbols", [] {
         return lang_add_simple_stmt(STMT_OBJECT_SYMBOLS);
       }, " CREATE_OBJECT_SYMBOLS\n"},
      {"set address", [] {
         return &lang_add_section_start(".bss", xpr_make_int(0x4000), nullptr)->header;
       }, "Address of section .bss set to 0x4000\n"},
      {"group", [] {
         lang_open_group();
         lang_add_target_stmt("ihex");
         lang_close_group();
         // The list still holds the statements of earlier rows, so the group just closed is its
         // last element, not its head.
         script_stmt* last = cur_stmt_list->head;
         while (last->next != nullptr) last = last->next;
         return last;
       }, "START GROUP\nTARGET(ihex)\nEND GROUP\n"},
      {"reloc against a symbol", [] {
         // The statement keeps pointers to these two objects and is printed after the lambda has
         // returned, so they must be static.
         static tav_howto word{};
         word.width_code = 2;
         word.recipe_name = "R_MIPS_32";
         static tav_sect out{};
         out.vaddr = 0x3000;
         reloc_stmt* r = lang_add_reloc_stmt(1, &word, nullptr, "ext", xpr_make_int(4));
         // The address is 0x3000 + 0x10 = 0x3010, and the width code 2 is printed as a size of 4
         // bytes.
         r->output_section = &out;
         r->output_offset = 0x10;
         return &r->header;
       }, "                0x0000000000003010        0x4 RELOC R_MIPS_32 ext+0x4\n"},
      {"sorted constructors", [] {
         constructors_sorted = 1;
         // While the constructor list is pushed, new statements go into it. After the pop, the
         // STMT_CONSTRUCTORS statement lands in the normal list and prints the constructor list's
         // content in its place.
         push_stat_ptr(&constructor_list);
         lang_add_simple_stmt(STMT_OBJECT_SYMBOLS);
         pop_stat_ptr();
         return lang_add_simple_stmt(STMT_CONSTRUCTORS);
       }, " SORT (CONSTRUCTORS)\n CREATE_OBJECT_SYMBOLS\n"},
      {"empty constructors", [] {
         // The sorted flag is still set from the row before, so this also shows that an empty list
         // prints no SORT heading.
         stmt_list_reset(&constructor_list);
         return lang_add_simple_stmt(STMT_CONSTRUCTORS);
       }, ""},
  };
  for (const Case& c : cases) {
    script_stmt* s = c.make();
    EXPECT_EQ(map_text([&] { print_statement(s, abs_out_stmt); }), c.expected) << c.name;
  }
  // The fixture does not reset these two globals, so they are restored here for the tests that
  // follow.
  constructors_sorted = 0;
  stmt_list_reset(&constructor_list);
}

TEST_F(MapTest, AssignmentLines) {
  parse("SECTIONS { .data : { . = . + 8; here = .; PROVIDE (unused = 1); "
        "missing_ref = nowhere; ASSERT (1, \"m\"); count = count + 1; } }");
  out_sect_stmt* data = find(".data");
  ASSERT_NE(data, nullptr);
  out_sect(data, 0x2000, 0x10);
  // The last assignment refers to its own target. Evaluating it again for the map would give 6, so
  // the stored value 5 is printed in brackets.
  define("count", tav_abs_section, 5);
  // The location starts at 0x2000 and the first assignment moves it to 0x2008, which "here" then
  // takes. A PROVIDE that was not used and an expression with an undefined name print a marker in
  // place of a value.
  EXPECT_EQ(map_text([&] { print_statement(&data->header, abs_out_stmt); }),
            "\n.data           0x0000000000002000       0x10\n"
            "                0x0000000000002008                . = (. + 0x8)\n"
            "                0x0000000000002008                here = .\n"
            "                [!provide]                        PROVIDE (unused = 0x1)\n"
            "                *undef*                           missing_ref = nowhere\n"
            "                0x0000000000000001                ASSERT (0x1, m)\n"
            "                [0x0000000000000005]                count = (count + 0x1)\n");
  // The section is 0x10 long, yet the location stays where the assignment to "." left it.
  EXPECT_EQ(print_dot, 0x2008u);
}

// The table goes to standard output.
std::string usage_table() {
  ::testing::internal::CaptureStdout();
  lang_print_memory_usage();
  // Fetching the text also ends the capture. gtest allows one capture of standard output at a
  // time, so each start needs this call.
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(MapTest, MemoryUsageTable) {
  struct Region {
    const char* name;
    uint64_t length;
    uint64_t used;
  } const regions[] = {
      {"ram", 256 * 1024, 0x1000},
      {"rom", 1024 * 1024, 1000},
      {"zero", 0, 0},
      {"full_zero", 0, 16},
      {"tiny", 3, 2},
  };
  for (const Region& r : regions) {
    mem_region* m = lang_lookup_region(r.name, true);
    m->origin = 0x100;
    m->length = r.length;
    // Usage is the current position minus the origin. The origin is not zero, so a table that
    // printed the position itself would show wrong sizes.
    m->current = 0x100 + r.used;
  }
  // Sections outside MEMORY went to this one; it has no size to compare.
  lang_lookup_region("*default*", false)->current = 0x5000;
  // A size is shown in the largest unit that divides it exactly: 0x1000 becomes 4 KB, 1000 stays
  // in bytes, and 0 divides evenly even by GB. The share for ram is 4096 / 262144 = 1.56%. A
  // region of length zero must not cause a division by zero: it shows 0% when empty and 100% when
  // something was put in it.
  EXPECT_EQ(usage_table(),
            "Memory region         Used Size  Region Size  %age Used\n"
            "             ram:          4 KB       256 KB      1.56%\n"
            "             rom:        1000 B         1 MB      0.10%\n"
            "            zero:          0 GB         0 GB      0.00%\n"
            "       full_zero:          16 B         0 GB    100.00%\n"
            "            tiny:           2 B          3 B     66.67%\n");
}

TEST_F(MapTest, MemoryUsageWithoutRegions) {
  // The heading is printed even when there are no regions to list.
  EXPECT_EQ(usage_table(), "Memory region         Used Size  Region Size  %age Used\n");
}

}  // namespace
