/*
 * Calls the linker's notification callbacks directly on hand-made symbols and sections and
 * compares the diagnostics they print. messages_of runs a closure and returns its messages. Two
 * input files take part, in from the base fixture and other made here, so a report can be seen to
 * name the right one. The callbacks act on the shared link_ctx and link_opts, and some keep state
 * from one call to the next, so the order of calls in a test matters. The last fixture adds an
 * archive and a map file and checks the lines written as members join the link.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "layout_fixture.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/reloc/reloc_codes.h"
#include "zek/zekctor.h"
#include "zek/zekinput.h"
#include "zek/zeklayout.h"
#include "zek/zeknotify.h"

namespace {

// A format whose every section holds one relocation against "legacy" at
// offset 0x24.
tav_sym legacy_sym{};
tav_sym* legacy_slot = &legacy_sym;
tav_reloc_entry legacy_reloc{&legacy_slot, 0x24, 0, nullptr};

// Bytes for one entry pointer and the closing null; the reader fills both and returns 1, the count
// without the null.
int64_t one_reloc_space(tav_file*, tav_sect*) { return 2 * sizeof(tav_reloc_entry*); }
int64_t one_reloc_read(tav_file*, tav_sect*, tav_reloc_entry** array, tav_sym**) {
  legacy_sym.sym_name = "legacy";
  array[0] = &legacy_reloc;
  array[1] = nullptr;
  return 1;
}
target_vector with_relocs() {
  target_vector v = binary_vec;
  v.reloc_table_space = one_reloc_space;
  v.read_reloc_table = one_reloc_read;
  return v;
}
const target_vector reloc_vec = with_relocs();

class EntryCallbacks : public LayoutTest {
 protected:
  // The base fixture goes first, since templ and in_section come from it. other belongs to this
  // fixture until TearDown finishes it, and data is its section.
  void SetUp() override {
    LayoutTest::SetUp();
    other = tav_new_detached_object("other.o", &templ);
    ASSERT_NE(other, nullptr);
    text = in_section(".text", loaded_code, 0x40, 2);
    data = tav_always_create_section(other, ".data");
    set_table_list = nullptr;
  }
  void TearDown() override {
    tav_file_finish(other);
    set_table_list = nullptr;
    LayoutTest::TearDown();
  }

  // Creates the entry when the name is new and returns the same one on later calls, which lets a
  // loop reuse "c" for case after case.
  link_sym* entry(const char* name) {
    return tav_link_hash_lookup(link_ctx.link_table, name, true, true, false);
  }
  link_sym* defined(const char* name, tav_sect* section, uint64_t value) {
    link_sym* h = entry(name);
    h->sym_kind = link_sym_kind::defined;
    h->def_section = section;
    h->def_value = value;
    return h;
  }

  tav_file* other = nullptr;
  tav_sect* text = nullptr;
  tav_sect* data = nullptr;
};

TEST_F(EntryCallbacks, MultipleDefinitions) {
  link_sym* h = defined("dup", data, 8);
  // The new definition leads the message and the recorded one follows as the first. Without a new
  // file, as in the second call, only the recorded place can be named.
  std::string said = messages_of([&] { multiple_definition(&link_ctx, h, in, text, 4); });
  EXPECT_EQ(said,
            "zek: in.o:(.text+0x4): multiple definition of `dup'; "
            "other.o:(.data+0x8): first defined here\n");
  EXPECT_FALSE(link_opts.make_executable);

  // Without a new file the old definition is the place reported.
  said = messages_of([&] { multiple_definition(&link_ctx, h, nullptr, nullptr, 0); });
  EXPECT_EQ(said, "zek: other.o:(.data+0x8): multiple definition of `dup'\n");

  link_ctx.allow_multiple_definition = 1;
  EXPECT_EQ(messages_of([&] { multiple_definition(&link_ctx, h, in, text, 4); }), "");
}

TEST_F(EntryCallbacks, QuietMultipleDefinitions) {
  link_sym* abs = defined("abs", tav_abs_section, 5);
  // Two absolute definitions of the same value agree, so 5 against 5 is silent and 6 against 5 is
  // reported.
  EXPECT_EQ(messages_of([&] { multiple_definition(&link_ctx, abs, in, tav_abs_section, 5); }), "");
  EXPECT_NE(messages_of([&] { multiple_definition(&link_ctx, abs, in, tav_abs_section, 6); }), "");

  // A definition in a discarded section clashes with nothing, unless
  // absolute definitions may not repeat.
  link_sym* h = defined("gone", data, 0);
  // Sending the section to tav_abs_section for output is what marks it as discarded.
  text->out_section = tav_abs_section;
  EXPECT_EQ(messages_of([&] { multiple_definition(&link_ctx, h, in, text, 0); }), "");
  link_ctx.prohibit_multiple_abs_defs = 1;
  EXPECT_NE(messages_of([&] { multiple_definition(&link_ctx, h, in, text, 0); }), "");
}

TEST_F(EntryCallbacks, MultipleDefinitionTurnsRelaxationOffOnce) {
  link_sym* h = defined("dup", data, 0);
  // The first clash turns relaxation off and says so; the second finds it off and reports only the
  // clash.
  link_ctx.relax = relax_asked;
  std::string first = messages_of([&] { multiple_definition(&link_ctx, h, in, text, 0); });
  EXPECT_NE(first.find("zek: disabling relaxation; it will not work with multiple definitions\n"),
            std::string::npos);
  EXPECT_EQ(link_ctx.relax, relax_off);
  std::string second = messages_of([&] { multiple_definition(&link_ctx, h, in, text, 0); });
  EXPECT_EQ(second.find("disabling relaxation"), std::string::npos);
}

TEST_F(EntryCallbacks, CommonClashes) {
  link_common_info info{2, nullptr};
  tav_sect* common_in_other = tav_always_create_section(other, "COMMON");
  struct Case {
    link_sym_kind old_kind;
    bool old_has_file;
    link_sym_kind new_kind;
    uint64_t new_size;
    const char* said;
  };
  // The recorded common has size 8, which decides the last group: a new size of 4 is overridden by
  // the larger one, 16 overrides the smaller one, and 8 is a multiple common.
  const Case cases[] = {
      {link_sym_kind::common, true, link_sym_kind::defined, 0,
       "zek: in.o: warning: definition of `c' overriding common from other.o\n"},
      {link_sym_kind::common, false, link_sym_kind::indirect, 0,
       "zek: in.o: warning: definition of `c' overriding common\n"},
      {link_sym_kind::defined, true, link_sym_kind::common, 4,
       "zek: in.o: warning: common of `c' overridden by definition from other.o\n"},
      {link_sym_kind::indirect, true, link_sym_kind::common, 4,
       "zek: in.o: warning: common of `c' overridden by definition\n"},
      {link_sym_kind::common, true, link_sym_kind::common, 4,
       "zek: in.o: warning: common of `c' overridden by larger common from other.o\n"},
      {link_sym_kind::common, false, link_sym_kind::common, 4,
       "zek: in.o: warning: common of `c' overridden by larger common\n"},
      {link_sym_kind::common, true, link_sym_kind::common, 16,
       "zek: in.o: warning: common of `c' overriding smaller common from other.o\n"},
      {link_sym_kind::common, true, link_sym_kind::common, 8,
       "zek: in.o and other.o: warning: multiple common of `c'\n"},
      {link_sym_kind::common, false, link_sym_kind::common, 8,
       "zek: in.o: warning: multiple common of `c'\n"},
  };
  link_opts.warn_common = true;
  for (const Case& c : cases) {
    link_sym* h = entry("c");
    h->sym_kind = c.old_kind;
    if (c.old_kind == link_sym_kind::common) {
      // tav_com_section belongs to no file, so the message loses its "from other.o" part.
      info.common_section = c.old_has_file ? common_in_other : tav_com_section;
      h->common_info = &info;
      h->common_size = 8;
    } else if (c.old_kind == link_sym_kind::defined) {
      h->def_section = data;
      h->def_value = 0;
    } else {
      // An indirect entry without a target has no file to name, whatever old_has_file says.
      h->link_target = nullptr;
    }
    std::string said = messages_of([&] {
      common_symbol_clash(&link_ctx, h, in, static_cast<uint32_t>(c.new_kind), c.new_size);
    });
    EXPECT_EQ(said, c.said);
  }
  link_opts.warn_common = false;
  EXPECT_EQ(messages_of([&] {
              common_symbol_clash(&link_ctx, entry("c"), in,
                                  static_cast<uint32_t>(link_sym_kind::common), 1);
            }),
            "");
}

TEST_F(EntryCallbacks, SymbolTraces) {
  add_trace_name("traced");
  link_sym* h = entry("traced");
  link_sym* quiet = entry("quiet");
  struct Case {
    link_sym* entry;
    tav_sect* section;
    const char* said;
  };
  // The section decides the wording: tav_und_section makes it a reference, a real section a
  // definition. An unlisted name prints nothing, but the callback still returns true.
  const Case cases[] = {
      {h, tav_und_section, "zek: in.o: reference to traced\n"},
      {h, text, "zek: in.o: definition of traced\n"},
      {quiet, text, ""},
  };
  for (const Case& c : cases) {
    bool result = false;
    std::string said = messages_of(
        [&] { result = symbol_noticed(&link_ctx, c.entry, nullptr, in, c.section, 0, 0); });
    EXPECT_EQ(said, c.said);
    EXPECT_TRUE(result);
  }
  tav_hash_table_release(link_ctx.trace_names);
  delete link_ctx.trace_names;
  link_ctx.trace_names = nullptr;
}

TEST_F(EntryCallbacks, RelocationOverflowsStopAfterTen) {
  link_sym* u = entry("far");
  u->sym_kind = link_sym_kind::undefined;
  const std::string full =
      "zek: in.o:(.text+0x8): relocation truncated to fit: R_16 against undefined symbol `far'\n";
  // Ten overflows are printed in full, the eleventh is replaced by the notice that more are left
  // out, and the twelfth is silent.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(messages_of([&] {
                reloc_overflow(&link_ctx, u, "far", "R_16", 0, in, text, 8);
              }),
              full)
        << i;
  }
  EXPECT_EQ(messages_of([&] { reloc_overflow(&link_ctx, u, "far", "R_16", 0, in, text, 8); }),
            "zek: in.o:(.text+0x8): additional relocation overflows omitted from the output\n");
  EXPECT_EQ(messages_of([&] { reloc_overflow(&link_ctx, u, "far", "R_16", 0, in, text, 8); }),
            "");
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(EntryCallbacks, RelocationOverflowTexts) {
  link_opts.overflow_cutoff = -2;  // "--verbose": every one in full
  link_sym* d = defined("there", data, 0);
  link_sym* a = defined("fixed", tav_abs_section, 0);
  // The link from alias to there is followed, so the message names the target and not the name
  // passed in.
  link_sym* via = entry("alias");
  via->sym_kind = link_sym_kind::indirect;
  via->link_target = d;
  struct Case {
    link_sym* entry;
    const char* name;
    uint64_t addend;
    const char* tail;
  };
  // The addend is shown in hex, 0x10 as +10, and left out when 0. The absolute section has no file
  // of its own, so the output, out.bin, is named instead.
  const Case cases[] = {
      {nullptr, "plain", 0, " relocation truncated to fit: R_16 against `plain'\n"},
      {d, "there", 0x10,
       " relocation truncated to fit: R_16 against symbol `there' defined in .data section in "
       "other.o+10\n"},
      {via, "alias", 0,
       " relocation truncated to fit: R_16 against symbol `there' defined in .data section in "
       "other.o\n"},
      {a, "fixed", 0,
       " relocation truncated to fit: R_16 against symbol `fixed' defined in *ABS* section in "
       "out.bin\n"},
  };
  // Three rounds of four cases make 12 reports, past the usual limit of ten, and each must still
  // be in full. The cutoff must also stay -2 rather than count down.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      std::string said = messages_of(
          [&] { reloc_overflow(&link_ctx, c.entry, c.name, "R_16", c.addend, in, text, 8); });
      EXPECT_EQ(said, std::string("zek: in.o:(.text+0x8):") + c.tail);
    }
  }
  EXPECT_EQ(link_opts.overflow_cutoff, -2);
}

TEST_F(EntryCallbacks, WarningSymbolsWithoutRelocationSearch) {
  struct Case {
    const char* text;
    tav_file* file;
    tav_sect* section;
    bool multiple_gp;
    const char* said;
  };
  // No symbol name is passed, so the place given is used as it is: section and offset, file alone,
  // or neither. The gp text is special and stays silent unless warn_multiple_gp is set.
  const Case cases[] = {
      {"careful", in, text, false, "zek: in.o:(.text+0x4): warning: careful\n"},
      {"careful", nullptr, nullptr, false, "zek: warning: careful\n"},
      {"careful", in, nullptr, false, "zek: in.o: warning: careful\n"},
      {"using multiple gp values", in, text, false, ""},
      {"using multiple gp values", in, text, true,
       "zek: in.o:(.text+0x4): warning: using multiple gp values\n"},
  };
  for (const Case& c : cases) {
    link_opts.warn_multiple_gp = c.multiple_gp;
    std::string said = messages_of(
        [&] { warning_symbol_hit(&link_ctx, c.text, nullptr, c.file, c.section, 4); });
    EXPECT_EQ(said, c.said);
  }
}

TEST_F(EntryCallbacks, WarningSymbolsAtTheirFirstRelocation) {
  // No input refers to the symbol: the warning names its own file.
  link_ctx.input_files = in;
  in->link_slot = other;
  std::string said =
      messages_of([&] { warning_symbol_hit(&link_ctx, "old", "legacy", in, nullptr, 0); });
  EXPECT_EQ(said, "zek: in.o: warning: old\n");

  // The first relocation against it in another input gives the place.
  other->target = &reloc_vec;
  said = messages_of([&] { warning_symbol_hit(&link_ctx, "old", "legacy", in, nullptr, 0); });
  EXPECT_EQ(said, "zek: other.o:(.data+0x24): warning: old\n");
  // The relocation is against legacy, so the search for "other" finds nothing and the warning
  // falls back to its own file.
  said = messages_of([&] { warning_symbol_hit(&link_ctx, "old", "other", in, nullptr, 0); });
  EXPECT_EQ(said, "zek: in.o: warning: old\n");
  in->link_slot = nullptr;
  other->target = in->target;
}

TEST_F(EntryCallbacks, TheCallbackTableIsInstalled) {
  link_fill_defaults();
  ASSERT_EQ(link_ctx.notify_ops, &link_callbacks);
  EXPECT_EQ(link_callbacks.multiple_definition, multiple_definition);
  EXPECT_NE(link_callbacks.report_map, nullptr);
}

// An archive member pulled in joins the link and gets its map line.
class MemberCallbacks : public EntryCallbacks {
 protected:
  // The input lists are global, so they are emptied first; linked_file_list then holds just the
  // members this test pulls. map_file must be set before the first pull.
  void SetUp() override {
    EntryCallbacks::SetUp();
    lang_reset_input_lists();
    map = std::tmpfile();
    link_opts.map_file = map;
    archive.path = archive_name;
  }
  void TearDown() override {
    // The archive is a plain member of the fixture, not an opened file, so each member is detached
    // from it before it is finished.
    for (tav_file* m : members) {
      m->container = nullptr;
      tav_file_finish(m);
    }
    std::fclose(map);
    lang_reset_input_lists();
    EntryCallbacks::TearDown();
  }

  void pull(const std::string& member_name, const char* symbol) {
    tav_file* m = tav_new_detached_object(member_name.c_str(), &templ);
    m->container = &archive;
    members.push_back(m);
    tav_file* replacement = m;
    EXPECT_TRUE(archive_member_pulled(&link_ctx, m, symbol, &replacement));
    EXPECT_EQ(replacement, m);
  }

  std::string map_text() {
    std::fflush(map);
    std::rewind(map);
    std::string s;
    for (int c = std::fgetc(map); c != EOF; c = std::fgetc(map)) s += static_cast<char>(c);
    return s;
  }

  char archive_name[7] = "libx.a";
  tav_file archive{};
  std::FILE* map = nullptr;
  std::vector<tav_file*> members;
};

TEST_F(MemberCallbacks, ArchiveMemberSection) {
  // The heading is printed once, guarded by this global, so the flag is lowered to get the heading
  // in this map.
  archive_map_header_done = false;
  // The three names show where the file is taken from: ref_file for an undefined symbol, the
  // section's file for a defined one, and none for a name without an entry.
  link_sym* wanted = entry("wanted");
  wanted->sym_kind = link_sym_kind::undefined;
  wanted->ref_file = in;
  defined("had", data, 0);

  pull("m.o", "wanted");
  pull("m2.o", "had");
  pull("m3.o", "unknown");
  // "libx.a(" and ")" make 8 of the 28 and 29 characters.
  pull(std::string(20, 'a'), "wanted");
  // The second column starts after 30 characters. 28 leave two blanks before it; 29 would leave
  // one, so the line is broken and padded with 30 blanks.
  pull(std::string(21, 'b'), "wanted");
  archive.thin = 1;
  pull("thin.o", "wanted");

  std::string pad30(30, ' ');
  EXPECT_EQ(map_text(),
            "Archive member included to satisfy reference by file (symbol)\n\n"
            "libx.a(m.o)                   in.o (wanted)\n"
            "libx.a(m2.o)                  other.o (had)\n"
            "libx.a(m3.o)                  (unknown)\n"
            "libx.a(" + std::string(20, 'a') + ")  in.o (wanted)\n"
            "libx.a(" + std::string(21, 'b') + ")\n" + pad30 + "in.o (wanted)\n"
            "thin.o                        in.o (wanted)\n");

  // Each member joined the link, in order.
  int n = 0;
  // The list must run in the order of the pulls, so the n-th statement holds the n-th member; six
  // pulls give six.
  for (input_file_stmt* s = linked_file_list; s != nullptr; s = s->next_linked, ++n) {
    EXPECT_EQ(s->file, members[static_cast<size_t>(n)]);
  }
  EXPECT_EQ(n, 6);
}

}  // namespace
