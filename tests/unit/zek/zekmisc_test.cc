/*
 * Drives the message formatter with format strings and compares the text that lands in a temporary
 * stdio stream. capture() lends a FILE* to a closure, the closure calls report_to_stream on it,
 * and the returned string is checked. A failed link shows in the shared link_opts as
 * make_executable turning false, and fatal messages are checked by death tests. Source positions
 * come from a replaceable lookup, which the fixture clears before each test. The formatter
 * remembers the last function header it printed, so the order of calls within a test matters.
 */
#include "zek/zekmisc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/arena.h"
#include "tav/reloc/reloc.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zeklex.h"

namespace {

// The flush and rewind are needed because the same stream turns from writing to reading, and c is
// an int so that EOF stays distinct from a byte of value 0xff.
std::string capture(const std::function<void(FILE*)>& print) {
  FILE* f = std::tmpfile();
  print(f);
  std::fflush(f);
  std::string out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

class Formatter : public ::testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    set_source_position_lookup(nullptr);
  }
};

// Keeps the pointer rather than copying the text, so path must outlive the result. The other
// fields are zero, which means no container and no target until a test sets them.
tav_file make_file(char* path) {
  tav_file f{};
  f.path = path;
  return f;
}

char obj_name[] = "foo.o";
char archive_name[] = "libx.a";
char member_name[] = "m.o";

struct Case {
  const char* name;
  std::function<void(FILE*)> print;
  std::string expected;
};

TEST_F(Formatter, Directives) {
  static tav_file object = make_file(obj_name);
  static tav_file archive = make_file(archive_name);
  static tav_file member = make_file(member_name);
  static tav_file thin_archive = make_file(archive_name);
  static tav_file thin_member = make_file(member_name);
  // The two members differ only in the kind of their container: an ordinary archive gives
  // "libx.a(m.o)", a thin one just "m.o".
  member.container = &archive;
  thin_archive.thin = 1;
  thin_member.container = &thin_archive;
  static tav_sect text{};
  text.sect_name = ".text";
  static expr_node where{};
  where.file = "my.ld";
  where.line = 12;
  static expr_node unnamed{};
  unnamed.file = "";
  unnamed.line = 3;
  // Three shapes of input statement: differing names print as "-lfoo (/x/libfoo.a)", equal names
  // print once, and a file inside an archive prints as "(libx.a)m.o" without showing its
  // file_name, "other".
  static input_file_stmt lib{};
  lib.display_name = "-lfoo";
  lib.file_name = "/x/libfoo.a";
  static input_file_stmt plain{};
  plain.display_name = "a.o";
  plain.file_name = "a.o";
  static input_file_stmt in_archive{};
  in_archive.display_name = "m.o";
  in_archive.file_name = "other";
  in_archive.file = &member;
  // How %p looks is up to the C library, so the expected text is made with the same directive
  // instead of being written out.
  char pointer_text[32];
  std::snprintf(pointer_text, sizeof pointer_text, "%p", static_cast<void*>(&text));

  // Unknown directives are echoed and take no argument: "%q%d" with 1 gives "%q1". A positioned
  // directive still advances the count that plain ones use, so in "%s %2$s %s" the last takes the
  // third argument. %V pads to 16 hex digits and %v adds no padding. %W right-aligns the number
  // with its 0x prefix in 10 columns: 0x1234 is 6 characters and gets 4 blanks, while 0x123456789
  // is 11 and is printed whole.
  const Case cases[] = {
      {"percent", [](FILE* f) { report_to_stream(f, "100%%"); }, "100%"},
      {"percent at end", [](FILE* f) { report_to_stream(f, "abc%"); }, "abc%"},
      {"unknown letter", [](FILE* f) { report_to_stream(f, "%q%d", 1); }, "%q1"},
      {"l before x takes nothing", [](FILE* f) { report_to_stream(f, "%lx%d", 5); }, "%lx5"},
      {"program name", [](FILE* f) { report_to_stream(f, "%P: hi"); }, "zek: hi"},
      {"X and F print nothing", [](FILE* f) { report_to_stream(f, "a%Xb"); }, "ab"},
      {"ints", [](FILE* f) { report_to_stream(f, "%d %u", -5, 7u); }, "-5 7"},
      {"longs", [](FILE* f) { report_to_stream(f, "%ld %lu", -1L, 2UL); }, "-1 2"},
      {"width", [](FILE* f) { report_to_stream(f, "[%5d][%-3s]", 42, "a"); }, "[   42][a  ]"},
      {"string", [](FILE* f) { report_to_stream(f, "%s", "x"); }, "x"},
      {"null string", [](FILE* f) { report_to_stream(f, "%s", static_cast<char*>(nullptr)); },
       "(null)"},
      {"I64 whole", [](FILE* f) { report_to_stream(f, "%I64u", uint64_t{1} << 40); },
       "1099511627776"},
      {"I64 hex", [](FILE* f) { report_to_stream(f, "%#I64x", uint64_t{0xdeadbeef00}); },
       "0xdeadbeef00"},
      {"I64 signed", [](FILE* f) { report_to_stream(f, "%I64d", ~uint64_t{0}); }, "-1"},
      {"I64 width", [](FILE* f) { report_to_stream(f, "%10I64u GB", uint64_t{5}); },
       "         5 GB"},
      {"V", [](FILE* f) { report_to_stream(f, "%V", uint64_t{1}); }, "0000000000000001"},
      {"V whole", [](FILE* f) { report_to_stream(f, "%V", uint64_t{0xfedcba9876543210}); },
       "fedcba9876543210"},
      {"v of 0", [](FILE* f) { report_to_stream(f, "%v", uint64_t{0}); }, "0"},
      {"v", [](FILE* f) { report_to_stream(f, "%v", uint64_t{0xabc}); }, "abc"},
      {"W", [](FILE* f) { report_to_stream(f, "%W", uint64_t{0x1234}); }, "    0x1234"},
      {"W of 0", [](FILE* f) { report_to_stream(f, "%W", uint64_t{0}); }, "       0x0"},
      {"W of 9 digits", [](FILE* f) { report_to_stream(f, "%W", uint64_t{0x123456789}); },
       "0x123456789"},
      {"positions reversed", [](FILE* f) { report_to_stream(f, "%2$s %1$s", "a", "b"); }, "b a"},
      {"plain, position 2, plain take 0 1 2",
       [](FILE* f) { report_to_stream(f, "%s %2$s %s", "a", "b", "c"); }, "a b c"},
      {"positions of mixed kinds",
       [](FILE* f) { report_to_stream(f, "%2$V %1$d", 7, uint64_t{1}); },
       "0000000000000001 7"},
      {"file", [](FILE* f) { report_to_stream(f, "%pB", &object); }, "foo.o"},
      {"no file", [](FILE* f) { report_to_stream(f, "%pB", static_cast<tav_file*>(nullptr)); },
       "zek generated"},
      {"archive member", [](FILE* f) { report_to_stream(f, "%pB", &member); }, "libx.a(m.o)"},
      {"thin archive member", [](FILE* f) { report_to_stream(f, "%pB", &thin_member); }, "m.o"},
      {"section", [](FILE* f) { report_to_stream(f, "%pA", &text); }, ".text"},
      {"symbol", [](FILE* f) { report_to_stream(f, "`%pT'", "main"); }, "`main'"},
      {"no symbol", [](FILE* f) { report_to_stream(f, "%pT", static_cast<char*>(nullptr)); },
       "no symbol"},
      {"empty symbol", [](FILE* f) { report_to_stream(f, "%pT", ""); }, "no symbol"},
      {"mangled symbol", [](FILE* f) { report_to_stream(f, "`%pT'", "_ZNK1A1fEPKc"); },
       "`A::f(char const*) const'"},
      {"mangled symbol without demangling",
       [](FILE* f) {
         link_opts.demangle = false;
         report_to_stream(f, "`%pT'", "_ZNK1A1fEPKc");
         link_opts.demangle = true;
       },
       "`_ZNK1A1fEPKc'"},
      {"relocation",
       [](FILE* f) {
         // The entry reaches its symbol through a pointer to a table slot, hence the separate slot
         // variable. Its 8 does not appear in the output.
         static tav_sym sym{nullptr, "target", 0, 0, nullptr, {nullptr}};
         static tav_sym* slot = &sym;
         static tav_howto recipe{};
         recipe.recipe_name = "R_MIPS_32";
         static tav_reloc_entry reloc{&slot, 8, 0x10, &recipe};
         report_to_stream(f, "%pR", &reloc);
       },
       "target+0x10 (type R_MIPS_32)"},
      {"input statement with its path", [](FILE* f) { report_to_stream(f, "%pI", &lib); },
       "-lfoo (/x/libfoo.a)"},
      {"input statement", [](FILE* f) { report_to_stream(f, "%pI", &plain); }, "a.o"},
      {"input statement of a member", [](FILE* f) { report_to_stream(f, "%pI", &in_archive); },
       "(libx.a)m.o"},
      {"script position", [](FILE* f) { report_to_stream(f, "%pS:", &where); }, "my.ld:12:"},
      {"unnamed script", [](FILE* f) { report_to_stream(f, "%pS:", &unnamed); }, ":"},
      {"scanner position",
       [](FILE* f) {
         // A null %pS argument means the scanner's own position, so text is pushed first. The loop
         // then reads tokens until 0, the end of input, to leave nothing half-read.
         lex_push_string("", "cur.ld", 7);
         report_to_stream(f, "%pS:", nullptr);
         while (yylex() != 0) {
         }
       },
       "cur.ld:7:"},
      {"pointer and a letter", [](FILE* f) { report_to_stream(f, "%px", &text); },
       std::string(pointer_text) + "x"},
      {"position without a file",
       [](FILE* f) { report_to_stream(f, "%C", static_cast<tav_file*>(nullptr), &text, uint64_t{0x10}); },
       "zek generated:(.text+0x10)"},
      {"position not found",
       [](FILE* f) { report_to_stream(f, "%D", &object, &text, uint64_t{0x10}); },
       "foo.o:(.text+0x10)"},
  };
  for (const Case& c : cases) EXPECT_EQ(capture(c.print), c.expected) << c.name;
}

TEST_F(Formatter, ErrorTextAndFailMark) {
  tav_set_error(tav_err_format_mismatch);
  EXPECT_EQ(capture([](FILE* f) { report_to_stream(f, "%E"); }), "file in wrong format");
  EXPECT_TRUE(link_opts.make_executable);
  capture([](FILE* f) { report_to_stream(f, "%X"); });
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(Formatter, FatalWarningsFailTheLink) {
  ::testing::internal::CaptureStderr();
  report_error("%P: warning: something\n");
  EXPECT_TRUE(link_opts.make_executable);
  // A warning leaves the link intact until fatal_warnings is on. The same message then clears
  // make_executable, and the report_info call after it does not raise the flag again.
  link_opts.fatal_warnings = true;
  report_error("%P: warning: something\n");
  report_info("");
  EXPECT_FALSE(link_opts.make_executable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zek: warning: something\nzek: warning: something\n");
  link_opts.make_executable = true;
  report_error("");
  EXPECT_FALSE(link_opts.make_executable);
}

using FormatterDeathTest = Formatter;

// %F prints nothing itself, and the exit with status 1 comes only after the whole message is out.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(FormatterDeathTest, FatalEndsTheRunAfterTheMessage) {
  EXPECT_EXIT(report_error("%F%P: cannot go on: %s\n", "why"), ::testing::ExitedWithCode(1),
              "zek: cannot go on: why\n");
}

// Ten directives are more than one message may use. In the second call "%2$s" leaves the first
// argument without a directive, so nothing tells its type.
TEST_F(FormatterDeathTest, ArgumentMisuseAborts) {
  EXPECT_EXIT(report_error("%s%s%s%s%s%s%s%s%s%s", "", "", "", "", "", "", "", "", "", ""),
              ::testing::ExitedWithCode(1),
              "zek: internal error: aborting at zek/zekmisc:169 in vfinfo\n"
              "zek: please report this bug\n");
  EXPECT_EXIT(report_error("%2$s", "", ""), ::testing::ExitedWithCode(1),
              "aborting at zek/zekmisc:198 in vfinfo");
  EXPECT_EXIT(report_internal_error("zek/zeklang", 77), ::testing::ExitedWithCode(1),
              "zek: internal error zek/zeklang 77\n");
}

// Source positions, with a lookup that knows two functions.
struct KnownPosition {
  uint64_t offset;
  source_position where;
};
// The entries cover a shared function (0x10 and 0x14), a change of function (0x20), and partly
// known positions: no line at 0x30, no file or line at 0x40, no function at 0x50.
const KnownPosition known[] = {
    {0x10, {"src/a.c", "main", 12}},
    {0x14, {"src/a.c", "main", 13}},
    {0x20, {"src/a.c", "helper", 40}},
    {0x30, {"src/a.c", "helper", 0}},
    {0x40, {nullptr, "anon", 0}},
    {0x50, {"src/b.c", nullptr, 7}},
};

// Ignores the file and the section, so any file asked about 0x10 gets "main". On false, *found is
// left untouched.
bool known_lookup(tav_file*, tav_sect*, uint64_t offset, source_position* found) {
  for (const KnownPosition& k : known) {
    if (k.offset == offset) {
      *found = k.where;
      return true;
    }
  }
  return false;
}

// The default lookup: the file's symbols are read, then its target asked.
struct target_answers {
  static inline tav_sym* symbol = nullptr;
  static inline tav_sym** symbols_given = nullptr;
  static inline int reads = 0;

  // Room in bytes for one symbol pointer and the closing null. read fills both slots but returns
  // 1, as the count leaves the null out.
  static int64_t space(tav_file*) { return 2 * sizeof(tav_sym*); }
  static int64_t read(tav_file*, tav_sym** table) {
    ++reads;
    table[0] = symbol;
    table[1] = nullptr;
    return 1;
  }
  static bool nearest(tav_file*, tav_sym** symbols, tav_sect*, uint64_t offset, const char** file,
                      const char** function, uint32_t* line, uint32_t* discriminator) {
    symbols_given = symbols;
    // Answers at offset 8 alone, and refuses if a discriminator is asked for. The outputs are
    // written only on success.
    if (discriminator != nullptr || offset != 8) return false;
    *file = "src/t.c";
    *function = "main";
    *line = 21;
    return true;
  }
};

TEST_F(Formatter, DefaultLookupAsksTheTargetWithTheFilesSymbols) {
  set_source_position_lookup(lookup_source_position_by_target);
  target_vector vec = elf32_little_vec;
  vec.symbol_table_space = target_answers::space;
  vec.read_symbol_table = target_answers::read;
  vec.nearest_source_line = target_answers::nearest;
  tav_file object = make_file(obj_name);
  object.target = &vec;
  object.pool = obj_pool_create();
  tav_sym main_sym{};
  target_answers::symbol = &main_sym;
  target_answers::reads = 0;
  tav_sect text{};
  text.sect_name = ".text";
  auto at = [&](uint64_t offset) {
    return capture([&](FILE* f) { report_to_stream(f, "%C: x\n", &object, &text, offset); });
  };
  EXPECT_EQ(at(8), "foo.o: in function `main':\nsrc/t.c:21: x\n");
  ASSERT_NE(target_answers::symbols_given, nullptr);
  EXPECT_EQ(target_answers::symbols_given[0], &main_sym);
  // Offset 12 gets no answer and falls back to section and offset, 0xc in hex. The count stays 1
  // after both lookups, so the symbols read for the first serve the second.
  EXPECT_EQ(at(12), "foo.o:(.text+0xc): x\n");
  EXPECT_EQ(target_answers::reads, 1) << "the symbols are read once";
  obj_pool_destroy(object.pool);
}

TEST_F(Formatter, SourcePositionsAndTheFunctionHeader) {
  set_source_position_lookup(known_lookup);
  tav_file object = make_file(obj_name);
  tav_sect text{};
  text.sect_name = ".text";
  auto at = [&](const char* format, uint64_t offset) {
    return capture([&](FILE* f) { report_to_stream(f, format, &object, &text, offset); });
  };
  // The header is printed once for a run of messages in one function.
  EXPECT_EQ(at("%C: x\n", 0x10), "foo.o: in function `main':\nsrc/a.c:12: x\n");
  EXPECT_EQ(at("%C: x\n", 0x14), "src/a.c:13: x\n");
  EXPECT_EQ(at("%C: x\n", 0x20), "foo.o: in function `helper':\nsrc/a.c:40: x\n");
  EXPECT_EQ(at("%H:", 0x20), "src/a.c:40:(.text+0x20):");
  EXPECT_EQ(at("%C", 0x30), "src/a.c:(.text+0x30)");
  // Forms without a header print the file and forget the last header.
  EXPECT_EQ(at("%D", 0x10), "foo.o:src/a.c:12");
  EXPECT_EQ(at("%C", 0x10), "foo.o: in function `main':\nsrc/a.c:12");
  EXPECT_EQ(at("%G", 0x10), "foo.o:src/a.c:main");
  EXPECT_EQ(at("%G", 0x40), "foo.o:anon");
  EXPECT_EQ(at("%C", 0x40), "foo.o: in function `anon':\n(.text+0x40)");
  EXPECT_EQ(at("%C", 0x50), "foo.o:src/b.c:7");
  EXPECT_EQ(at("%C", 0x99), "foo.o:(.text+0x99)");
  EXPECT_EQ(at("%C", 0x10), "foo.o: in function `main':\nsrc/a.c:12");
  // Another file with the same function gets its own header.
  tav_file other = make_file(member_name);
  // main was the last function here too, yet the header appears, so the file is part of what is
  // remembered.
  EXPECT_EQ(capture([&](FILE* f) { report_to_stream(f, "%C", &other, &text, uint64_t{0x10}); }),
            "m.o: in function `main':\nsrc/a.c:12");
}

// A lookup that reports on the stream being written, as a debugging reader
// does through the library's error handler; the scratch text it gives back
// is overwritten by its next call.
struct reporting_lookup {
  static inline FILE* stream = nullptr;
  // One buffer serves each call, so a name is valid until the next lookup. 16 bytes are enough:
  // "fn", at most 10 digits and the null make 13.
  static inline char function[16];
  static bool lookup(tav_file* file, tav_sect*, uint64_t offset, source_position* found) {
    std::fprintf(stream, "zek: DWARF error: in %s\n", file->path);
    std::snprintf(function, sizeof function, "fn%u", static_cast<unsigned>(offset));
    *found = {.source_file = nullptr, .function = function, .line = 0};
    return true;
  }
};

TEST_F(Formatter, WhatALookupReportsComesBeforeTheWholeMessage) {
  set_source_position_lookup(reporting_lookup::lookup);
  tav_file first = make_file(obj_name);
  tav_file second = make_file(member_name);
  tav_sect text{};
  text.sect_name = ".text";
  std::string out = capture([&](FILE* f) {
    reporting_lookup::stream = f;
    // Both lookups have to finish, and their names be copied, before the first character of the
    // message is written. Otherwise the second error line would land in the middle of the message,
    // and "fn2" would replace "fn1" in the header.
    report_to_stream(f, "%P: %C: multiple definition; %D: first defined here\n", &first, &text,
                     uint64_t{1}, &second, &text, uint64_t{2});
  });
  EXPECT_EQ(out,
            "zek: DWARF error: in foo.o\n"
            "zek: DWARF error: in m.o\n"
            "zek: foo.o: in function `fn1':\n"
            "(.text+0x1): multiple definition; m.o:(.text+0x2): first defined here\n");
}

TEST_F(Formatter, MapFrontEnd) {
  // The notes are global and outlive a test, so growth is checked, not the total.
  size_t before = as_needed_notes().size();
  tav_file object = make_file(obj_name);
  report_map("%!", "libm.so", &object, "sqrt");
  ASSERT_EQ(as_needed_notes().size(), before + 1);
  EXPECT_EQ(as_needed_notes().back().library, "libm.so");
  EXPECT_EQ(as_needed_notes().back().referrer, &object);
  EXPECT_EQ(as_needed_notes().back().symbol, "sqrt");
  // Without a map file nothing is printed.
  report_map("%s\n", "lost");
  map_print_space();
  EXPECT_EQ(capture([](FILE* f) {
              link_opts.map_file = f;
              report_map("%s", "a");
              map_print_space();
              report_map("%s", "b");
              map_print_newline();
              // capture closes the stream as soon as the closure returns, so the global must not
              // keep pointing to it.
              link_opts.map_file = nullptr;
            }),
            "a b\n");
}

}  // namespace
