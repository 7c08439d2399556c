/*
 * Collects elements into named sets with set_table_add, or through the linker callbacks
 * ctor_dtor_entry and set_entry_added, and then checks what set_tables_build makes of them: layout
 * statements in constructor_list and lines in the map file. Elements must be added before the
 * build, because the build sorts them and turns them into statements. The sets hang on the global
 * set_table_list with the newest set at its head, which several expectations depend on. Two
 * targets that differ just in their name let the tests provoke a format mismatch without changing
 * the relocation support.
 */
#include "zek/zekctor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "layout_fixture.h"
#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/reloc/reloc_codes.h"
#include "zek/zeklang.h"
#include "zek/zeknotify.h"

namespace {

// Every code but the constructor one yields null, which is how the tests get an unsupported
// relocation such as TAV_RELOC_32.
const tav_howto* ctor_recipe_only(tav_file*, uint32_t code) {
  return code == TAV_RELOC_CTOR ? &tav_generic_32_howto : nullptr;
}

// A format that knows the constructor relocation, and one more by another
// name.
target_vector with_ctor_recipe() {
  target_vector v = binary_vec;
  v.recipe_by_code = ctor_recipe_only;
  return v;
}
const target_vector ctor_vec = with_ctor_recipe();
target_vector renamed() {
  target_vector v = with_ctor_recipe();
  v.target_name = "other-format";
  return v;
}
const target_vector other_vec = renamed();

class CtorSets : public LayoutTest {
 protected:
  // The set list, its build flag, the map header flag and the statement list are globals that
  // outlive a test. Without the reset, a second test would find sets already built or a map
  // without its heading.
  void SetUp() override {
    LayoutTest::SetUp();
    set_table_list = nullptr;
    set_tables_built = false;
    set_map_header_done = false;
    stmt_list_reset(&constructor_list);
    out->target = &ctor_vec;
    in->target = &ctor_vec;
    text = in_section(".text", loaded_code, 0x40, 2);
    map = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(map);
    set_table_list = nullptr;
    LayoutTest::TearDown();
  }

  link_sym* entry(const char* name) {
    return tav_link_hash_lookup(link_ctx.link_table, name, true, true, false);
  }
  // The map file is set just for the build, and any diagnostic fails the test. The result is the
  // text of the statements the build placed in constructor_list.
  std::string built() {
    link_opts.map_file = map;
    std::string said = messages_of(set_tables_build);
    link_opts.map_file = nullptr;
    EXPECT_EQ(said, "");
    std::string s;
    dump_list(constructor_list.head, s);
    return s;
  }
  std::string map_text() {
    // The stream was last written to, so it has to be flushed and repositioned before it can be
    // read back.
    std::fflush(map);
    std::rewind(map);
    std::string s;
    for (int c = std::fgetc(map); c != EOF; c = std::fgetc(map)) s += static_cast<char>(c);
    return s;
  }

  tav_sect* text = nullptr;
  std::FILE* map = nullptr;
};

TEST(SetInitPriority, NamesWithAndWithoutPriorities) {
  struct Case {
    const char* name;
    int priority;
  };
  const Case cases[] = {
      {"_GLOBAL__I_65535_x", 65535}, {"__GLOBAL_$D$100", 100}, {"GLOBAL_.I.7", 7},
      {"_GLOBAL__I_x", -1},          {"_GLOBAL__X_5", -1},     {"_GLOBAL_$I_5", -1},
      {"plain", -1},                 {"", -1},                 {nullptr, -1},
      {"_GLOBAL__I_99999999999999", 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_init_priority(c.name), c.priority) << (c.name ? c.name : "(none)");
  }
}

TEST_F(CtorSets, ATableOfThreeElements) {
  link_sym* set = entry("__set");
  set_table_add(set, TAV_RELOC_CTOR, nullptr, text, 0);
  set_table_add(set, TAV_RELOC_CTOR, nullptr, text, 4);
  set_table_add(set, TAV_RELOC_CTOR, "ctor", text, 8);
  EXPECT_EQ(set_table_list->count, 3u);
  // The table is aligned to 4, the set symbol is placed at its start, and then come the count 3,
  // the three addresses and a closing 0.
  EXPECT_EQ(built(),
            ". = ALIGN (0x4); __set = .; data284(0x3); data284(in.o:.text+0x0); "
            "data284(in.o:.text+0x4); data284(in.o:.text+0x8); data284(0x0); ");
  // The section is marked to be kept because the set refers to it.
  EXPECT_NE(text->sect_flags & sf_keep, 0u);
  // An element with a name is listed by that name, and one without by its file, section and
  // offset.
  EXPECT_EQ(map_text(),
            "\nSet                 Symbol\n\n"
            "__set               in.o:(.text+0x0)\n"
            "__set               in.o:(.text+0x4)\n"
            "__set               ctor\n");
}

// The second column starts at 20. An 18-letter name still fits with two spaces after it, but a
// 19-letter name is followed by a line break and 20 spaces. The set added last is printed first.
TEST_F(CtorSets, LongSetNamesTakeALineOfTheirOwn) {
  const std::string eighteen(18, 's');
  const std::string nineteen(19, 't');
  set_table_add(entry(eighteen.c_str()), TAV_RELOC_CTOR, "a", text, 0);
  set_table_add(entry(nineteen.c_str()), TAV_RELOC_CTOR, "b", text, 0);
  built();
  EXPECT_EQ(map_text(), "\nSet                 Symbol\n\n" + nineteen + "\n" +
                            std::string(20, ' ') + "b\n" + eighteen + "  a\n");
}

TEST_F(CtorSets, DefinedSetsGetNoTable) {
  link_sym* set = entry("__given");
  set_table_add(set, TAV_RELOC_CTOR, "a", text, 0);
  // The symbol becomes defined after the element was added but before the build, so the build
  // finds the set already provided and emits no statements for it.
  set->sym_kind = link_sym_kind::defined;
  set->def_section = tav_abs_section;
  set->def_value = 0;
  EXPECT_EQ(built(), "");
}

// Higher priorities come first, 65535 before 100, and names without a priority follow. "plain" and
// "also_plain" tie and keep the order in which they were added.
TEST_F(CtorSets, SortedByPriority) {
  constructors_sorted = 1;
  link_sym* set = entry("__CTOR_LIST__");
  set_table_add(set, TAV_RELOC_CTOR, "_GLOBAL__I_100_b", text, 0);
  set_table_add(set, TAV_RELOC_CTOR, "plain", text, 4);
  set_table_add(set, TAV_RELOC_CTOR, "_GLOBAL__I_65535_a", text, 8);
  set_table_add(set, TAV_RELOC_CTOR, "also_plain", text, 12);
  built();
  std::string order;
  for (set_element* e = set_table_list->elements; e != nullptr; e = e->next) {
    order += std::string(e->name) + " ";
  }
  EXPECT_EQ(order, "_GLOBAL__I_65535_a _GLOBAL__I_100_b plain also_plain ");
}

TEST_F(CtorSets, RefusedElements) {
  link_sym* set = entry("__mixed");
  set_table_add(set, TAV_RELOC_CTOR, "a", text, 0);
  // The first element fixed the set's relocation code, so a different code is refused with a
  // message and the output is no longer marked executable.
  std::string said = messages_of([&] { set_table_add(set, TAV_RELOC_32, "b", text, 0); });
  EXPECT_EQ(said, "zek: different relocs used in set __mixed\n");
  EXPECT_FALSE(link_opts.make_executable);

  tav_file* foreign = tav_new_detached_object("foreign.o", &templ);
  foreign->target = &other_vec;
  tav_sect* elsewhere = tav_always_create_section(foreign, ".text");
  said = messages_of([&] { set_table_add(set, TAV_RELOC_CTOR, "c", elsewhere, 0); });
  EXPECT_EQ(said, "zek: different object file formats composing set __mixed\n");
  // Absolute values have no format to disagree with.
  set_table_add(set, TAV_RELOC_CTOR, "d", tav_abs_section, 0);
  // Of the four attempts just "a" and "d" were accepted.
  EXPECT_EQ(set_table_list->count, 2u);
  tav_file_finish(foreign);
}

// ctor_vec is a copy of binary_vec with its name unchanged, so the message speaks of "binary".
TEST_F(CtorSets, UnsupportedRelocations) {
  set_table_add(entry("__none"), TAV_RELOC_32, "a", text, 0);
  link_ctx.output_kind = link_output_kind::relocatable;
  std::string said = messages_of(set_tables_build);
  EXPECT_EQ(said, "zek: binary does not support reloc TAV_RELOC_32 for set __none\n");
}

// Constructors and destructors go into separate sets. The destructor came second, so its set is at
// the head and the constructor's is next.
TEST_F(CtorSets, ConstructorEntriesFillTheListSet) {
  std::string said = messages_of([&] {
    link_opts.warn_constructors = true;
    ctor_dtor_entry(&link_ctx, true, "init_me", in, text, 0x10);
    ctor_dtor_entry(&link_ctx, false, "fini_me", in, text, 0x20);
  });
  EXPECT_EQ(said,
            "zek: warning: global constructor init_me used\n"
            "zek: warning: global constructor fini_me used\n");
  link_sym* ctors = tav_link_hash_lookup(link_ctx.link_table, "__CTOR_LIST__", false, false, true);
  ASSERT_NE(ctors, nullptr);
  // Adding an entry to a list symbol that did not exist makes it an undefined reference from the
  // input file.
  EXPECT_EQ(ctors->sym_kind, link_sym_kind::undefined);
  EXPECT_EQ(ctors->ref_file, in);
  ASSERT_NE(set_table_list, nullptr);
  EXPECT_STREQ(set_table_list->elements->name, "fini_me");
  EXPECT_EQ(set_table_list->next->set_symbol, ctors);
  EXPECT_EQ(set_table_list->next->elements->value, 0x10u);

  link_opts.warn_constructors = false;
  // With build_constructors off the entry is dropped, so the constructor set still has its one
  // element.
  link_opts.build_constructors = false;
  ctor_dtor_entry(&link_ctx, true, "ignored", in, text, 0);
  EXPECT_EQ(set_table_list->next->count, 1u);
}

// The callback turns the fresh symbol into an undefined reference from the input file and passes
// no element name, so the element is stored with a null name.
TEST_F(CtorSets, SetEntriesMakeTheSetReferenced) {
  link_sym* set = entry("__set_list");
  set_entry_added(&link_ctx, set, TAV_RELOC_CTOR, in, text, 4);
  EXPECT_EQ(set->sym_kind, link_sym_kind::undefined);
  EXPECT_EQ(set->ref_file, in);
  ASSERT_NE(set_table_list, nullptr);
  EXPECT_EQ(set_table_list->elements->name, nullptr);
}

using CtorSetsDeathTest = CtorSets;

// binary_vec has no recipe for the constructor relocation, and the call ends the process with
// status 1. EXPECT_EXIT runs it in a child process, so the test program itself goes on.
TEST_F(CtorSetsDeathTest, NoConstructorRelocationIsFatal) {
  out->target = &binary_vec;
  link_ctx.output_kind = link_output_kind::relocatable;
  EXPECT_EXIT(ctor_dtor_entry(&link_ctx, true, "c", in, text, 0), ::testing::ExitedWithCode(1),
              "zek: TAV backend error: TAV_RELOC_CTOR unsupported");
}

}  // namespace
