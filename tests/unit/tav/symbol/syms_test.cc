/*
 * Checks how symbols are classified, described, attached for output, loaded in compact form and
 * demangled, mostly by comparing results with small tables. Most symbols are built zeroed on the
 * stack with a few fields filled in, while a fixture_file supplies the file, its sections and a
 * private copy of a target vector whose hooks a test may replace. The last error and the
 * demangling style outlive a single call, so tests reset the error before many of the checks on
 * it, and the style is put back after use.
 */
#include "tav/symbol/syms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"
#include "../section_fixture.h"
#include "tests/unit/case_name.h"

namespace {

// A section of a given name and flags, or one of the standard sections.
struct class_case {
  const char* what;
  const char* section;  // NULL: no section
  uint32_t sect_flags;
  uint32_t sym_flags;
  char letter;
};

class ClassLetters : public testing::TestWithParam<class_case> {};

TEST_P(ClassLetters, Table) {
  const class_case& c = GetParam();
  fixture_file f;
  // Stays null for a row without a section, which checks that a symbol with no home section gets
  // '?'.
  tav_sect* sect = nullptr;
  if (c.section != nullptr) {
    // Standard names such as "*UND*" resolve to a shared section, and the row's sect_flags are
    // then unused. Any other name is created in the fixture's own file with those flags.
    sect = tav_standard_section_named(c.section);
    if (sect == nullptr) sect = tav_create_section_flagged(f.get(), c.section, c.sect_flags);
  }
  tav_sym sym{};
  sym.sym_name = "x";
  sym.sym_flags = c.sym_flags;
  sym.home_section = sect;
  EXPECT_EQ(tav_symbol_class_letter(&sym), c.letter);
}

constexpr uint32_t G = symf_global;
constexpr uint32_t L = symf_local;

// The rows also pin precedence and letter case. A weak global in "*COM*" gives 'C', not 'W', and
// an indirect function in ".text" gives 'i', not 'T'. ".TEXT" with data flags gives 'd', so the
// name did not match and the flags decided. Local symbols usually get the lower-case letter, but
// debugging sections give 'N' even for a local.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassLetters,
    testing::Values(
        class_case{"global rodata", ".rodata", sf_data | sf_read_only, G, 'R'},
        class_case{"local text startup", ".text.startup", sf_code, L, 't'},
        class_case{"weak undefined object", "*UND*", 0, symf_weak | symf_object, 'v'},
        class_case{"weak undefined", "*UND*", 0, symf_weak, 'w'},
        class_case{"undefined", "*UND*", 0, G, 'U'},
        class_case{"global sbss", ".sbss", sf_alloc, G, 'S'},
        class_case{"common", "*COM*", 0, G, 'C'},
        class_case{"common beats weak", "*COM*", 0, G | symf_weak, 'C'},
        class_case{"indirect section", "*IND*", 0, G, 'I'},
        class_case{"indirect function", ".text", sf_code, G | symf_indirect_function, 'i'},
        class_case{"weak object", ".data", sf_data, symf_weak | symf_object, 'V'},
        class_case{"weak", ".text", sf_code, symf_weak, 'W'},
        class_case{"unique", ".data", sf_data, G | symf_unique, 'u'},
        class_case{"neither local nor global", ".text", sf_code, 0, '?'},
        class_case{"absolute local", "*ABS*", 0, L, 'a'},
        class_case{"absolute global", "*ABS*", 0, G, 'A'},
        class_case{"no section", nullptr, 0, G, '?'},
        class_case{"debug prefix", ".debug_info", sf_has_contents | sf_debugging, L, 'N'},
        class_case{"small data prefix", ".sdata", sf_data, G, 'G'},
        class_case{"prefix is case-sensitive", ".TEXT", sf_data, L, 'd'},
        class_case{"code by flags", "my_code", sf_code, L, 't'},
        class_case{"read-only data by flags", "ro", sf_data | sf_read_only, L, 'r'},
        class_case{"small data by flags", "sd", sf_data | sf_small_data, L, 'g'},
        class_case{"data by flags", "rw", sf_data, G, 'D'},
        class_case{"debugging contents", "notes", sf_has_contents | sf_debugging, L, 'N'},
        class_case{"read-only contents", "notes", sf_has_contents | sf_read_only, L, 'n'},
        class_case{"other contents", "notes", sf_has_contents, G, '?'},
        class_case{"small bss by flags", "zs", sf_alloc | sf_small_data, L, 's'},
        class_case{"bss by flags", "z", sf_alloc, G, 'B'}),
    [](const auto& info) { return case_name(info.param.what); });

TEST(Symbols, UndefinedLettersAndSummary) {
  // Case carries meaning here: 'w' is weak and undefined while 'W' is weak and defined, and 'u' is
  // a unique symbol while 'U' is undefined. Folding case would break both loops.
  for (char c : std::string("Uvw")) EXPECT_TRUE(tav_class_is_undefined(c)) << c;
  for (char c : std::string("uWVtT?")) EXPECT_FALSE(tav_class_is_undefined(c)) << c;

  fixture_file f;
  tav_sect* text = tav_create_section_flagged(f.get(), ".text", sf_code);
  // A nonzero address shows that the summary adds the section's address to the symbol's offset:
  // 0x1000 + 0x20 = 0x1020.
  text->vaddr = 0x1000;
  tav_sym defined{};
  defined.sym_name = "main";
  defined.sym_value = 0x20;
  defined.sym_flags = G | symf_function;
  defined.home_section = text;
  symbol_summary_record summary{};
  tav_describe_symbol(&defined, &summary);
  EXPECT_EQ(summary.value, 0x1020u);
  EXPECT_EQ(summary.class_letter, 'T');
  EXPECT_STREQ(summary.name, "main");

  // The copy keeps sym_value 0x20, so a summary value of 0 shows that an undefined symbol's own
  // value is dropped, not added to a section address.
  tav_sym undefined = defined;
  undefined.home_section = tav_und_section;
  tav_describe_symbol(&undefined, &summary);
  EXPECT_EQ(summary.value, 0u);
  EXPECT_EQ(summary.class_letter, 'U');
}

TEST(Symbols, FlagLetters) {
  struct flag_case {
    uint32_t flags;
    const char* letters;
  };
  const flag_case cases[] = {
      {G | symf_function, "g     F"},
      {L | G, "!      "},
      {L | symf_object, "l     O"},
      {symf_unique | symf_weak, "uw     "},
      {symf_constructor | symf_warning, "  CW   "},
      {symf_indirect | symf_debugging | symf_file, "    Idf"},
      {symf_indirect_function | symf_dynamic, "    iD "},
  };
  for (const flag_case& c : cases) {
    tav_sym sym{};
    sym.sym_flags = c.flags;
    // Room for the seven columns and the terminating NUL.
    char letters[8];
    tav_symbol_flag_letters(&sym, letters);
    EXPECT_STREQ(letters, c.letters) << std::hex << c.flags;
  }
}

TEST(Symbols, LocalLabels) {
  fixture_file f;
  struct label_case {
    const char* name;
    uint32_t flags;
    bool local;
  };
  // The name alone does not decide: ".L12" is local with symf_local but not with symf_global or
  // symf_weak. ".Lfoo" with no flags still counts, so symf_local is not required.
  const label_case cases[] = {
      {".L12", L, true},         {".Lfoo", 0, true},     {"L12", L, false},
      {".L12", G, false},        {".L12", symf_weak, false},
      {".text", symf_section, false}, {".c", symf_file, false},
  };
  for (const label_case& c : cases) {
    tav_sym sym{};
    sym.sym_name = c.name;
    sym.sym_flags = c.flags;
    EXPECT_EQ(tav_is_local_label(f.get(), &sym), c.local) << c.name;
  }
  // sym_name is null here, and the answer must be false without reading the name.
  tav_sym unnamed{};
  EXPECT_FALSE(tav_is_local_label(f.get(), &unnamed));

  // With '_' as the prefix character the accepted spelling flips: "L12", refused in the table
  // above, is now temporary and ".L12" no longer is. The change touches the fixture's copy of the
  // vector, not the shared one.
  f.vec().symbol_prefix_char = '_';
  EXPECT_TRUE(_tav_generic_is_temporary_label(f.get(), "L12"));
  EXPECT_FALSE(_tav_generic_is_temporary_label(f.get(), ".L12"));
}

TEST(Symbols, NewRecordsAndOutputSymbols) {
  fixture_file reading;
  tav_sym* sym = _tav_generic_new_symbol_record(reading.get());
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->owner_file, reading.get());
  EXPECT_EQ(sym->sym_name, nullptr);
  EXPECT_EQ(sym->sym_flags, 0u);

  tav_sym* list[2] = {sym, nullptr};
  tav_set_error(tav_err_none);
  // The fixture opens for reading by default, and attaching output symbols to such a file must
  // fail.
  EXPECT_FALSE(tav_attach_output_symbols(reading.get(), list, 1));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);

  fixture_file writing(tav_access_write);
  EXPECT_TRUE(tav_attach_output_symbols(writing.get(), list, 1));
  // The file keeps the caller's pointer and does not copy the array, so the list must stay alive
  // for as long as the file uses it. The count of 1 leaves out the null terminator.
  EXPECT_EQ(writing.get()->out_symbols, list);
  EXPECT_EQ(writing.get()->symbol_total, 1u);
  // Write access is not enough: the same call that just succeeded must fail once the file is not
  // an object.
  writing.get()->kind = tav_kind_archive;
  EXPECT_FALSE(tav_attach_output_symbols(writing.get(), list, 1));
}

// These live at namespace scope because the hooks below are lambdas without captures, as plain
// function pointers require, and so cannot reach a test's locals.
tav_sym compact_a{};
tav_sym compact_b{};

TEST(Symbols, CompactSymbolsAreThePointerTable) {
  fixture_file f;
  // The size is in bytes and covers two symbols plus the null terminator, while the read hook
  // returns 2, without the terminator.
  f.vec().symbol_table_space = [](tav_file*) -> int64_t { return 3 * sizeof(tav_sym*); };
  f.vec().read_symbol_table = [](tav_file*, tav_sym** table) -> int64_t {
    table[0] = &compact_a;
    table[1] = &compact_b;
    table[2] = nullptr;
    return 2;
  };
  void* array = nullptr;
  uint32_t element_size = 0;
  ASSERT_EQ(_tav_generic_load_compact_symbols(f.get(), false, &array, &element_size), 2);
  EXPECT_EQ(element_size, sizeof(tav_sym*));
  // Elements are stepped over by byte offset. Each one holds a tav_sym pointer, so expanding the
  // element at offset element_size must give back the second symbol itself, not a copy.
  auto* bytes = static_cast<const char*>(array);
  EXPECT_EQ(_tav_generic_expand_compact_symbol(f.get(), false, bytes, nullptr), &compact_a);
  EXPECT_EQ(_tav_generic_expand_compact_symbol(f.get(), false, bytes + element_size, nullptr),
            &compact_b);
  // The caller owns the loaded array, but not the symbols its elements point to.
  std::free(array);

  // Passing true selects the dynamic hooks. A negative size is reported as a missing symbol table.
  f.vec().dyn_symbol_table_space = [](tav_file*) -> int64_t { return -1; };
  tav_set_error(tav_err_none);
  EXPECT_EQ(_tav_generic_load_compact_symbols(f.get(), true, &array, &element_size), -1);
  EXPECT_EQ(tav_last_error(), tav_err_no_symbol_table);

  // The size hook still asks for three pointers, so this failure comes from the later read step.
  f.vec().read_symbol_table = [](tav_file*, tav_sym**) -> int64_t { return -1; };
  EXPECT_EQ(_tav_generic_load_compact_symbols(f.get(), false, &array, &element_size), -1);
  EXPECT_EQ(tav_last_error(), tav_err_no_symbol_table);

  // The read hook still returns -1, so a result of 0 comes from the zero size alone: an empty
  // table is not an error.
  f.vec().symbol_table_space = [](tav_file*) -> int64_t { return 0; };
  EXPECT_EQ(_tav_generic_load_compact_symbols(f.get(), false, &array, &element_size), 0);
}

// The first word is the key. The keys need a true unsigned comparison: 5 minus the largest 64-bit
// value wraps to 6, which looks positive, and read as signed that largest value is -1, which would
// sort below 5.
TEST(Symbols, U64KeyComparator) {
  const uint64_t small[2] = {5, 0};
  const uint64_t big[2] = {~uint64_t{0}, 0};
  EXPECT_EQ(compare_u64_keys(small, big), -1);
  EXPECT_EQ(compare_u64_keys(big, small), 1);
  EXPECT_EQ(compare_u64_keys(small, small), 0);
}

// ---------------------------------------------------------------------------
// Demangling wrapper.

class Demangling : public testing::Test {
 protected:
  // Turns a null result into "(none)" and frees the returned text, which belongs to the caller.
  static std::string demangled(tav_file* file, const char* name, int options = 1) {
    char* text = tav_demangle_symbol_name(file, name, options);
    if (text == nullptr) return "(none)";
    std::string s = text;
    std::free(text);
    return s;
  }
};

TEST_F(Demangling, PrefixesVersionsAndRejections) {
  fixture_file f;
  struct demangle_case {
    const char* name;
    const char* result;
  };
  // Leading '.' and '$' characters are set aside and put back, as is everything from '@' on:
  // ".$._Z3foov" is demangled as "_Z3foov" and returned as ".$.foo()". If the middle part is not a
  // mangled name there is no result at all, so "plain@V1" gives null.
  const demangle_case cases[] = {
      {"_Z3foov", "foo()"},
      {"._Z3foov", ".foo()"},
      {".$._Z3foov", ".$.foo()"},
      {"_Z3foov@@VERS_1", "foo()@@VERS_1"},
      {"._Z3foov@V2", ".foo()@V2"},
      {"plain", "(none)"},
      {"plain@V1", "(none)"},
      {"", "(none)"},
  };
  for (const demangle_case& c : cases) {
    EXPECT_EQ(demangled(nullptr, c.name), c.result) << c.name;
    EXPECT_EQ(demangled(f.get(), c.name), c.result) << c.name;
  }
  // Without option 1 the parameter list is left out.
  EXPECT_EQ(demangled(nullptr, "_Z3foov", 0), "foo");
}

TEST_F(Demangling, LeadingSymbolCharacterIsDropped) {
  fixture_file f;
  f.vec().symbol_prefix_char = '_';
  // One '_' is removed first, leaving "_Z3foov". For "_plain" the removal alone is enough to
  // return a copy, while "plain" has nothing removed or demangled and gives null. Without a file
  // no prefix character is known, so the last name stays unrecognized.
  EXPECT_EQ(demangled(f.get(), "__Z3foov"), "foo()");
  EXPECT_EQ(demangled(f.get(), "_plain"), "plain");
  EXPECT_EQ(demangled(f.get(), "plain"), "(none)");
  EXPECT_EQ(demangled(nullptr, "__Z3foov"), "(none)");
}

TEST_F(Demangling, StyleNoneGivesPlainCopies) {
  fixture_file f;
  f.vec().symbol_prefix_char = '_';
  // The style is global, so it is saved here and restored at the end. The checks between are
  // EXPECT, which carry on after a failure. An ASSERT would return early and leave the style
  // changed for later tests.
  int kept = current_demangle_style;
  select_demangle_style(demangle_style_none);
  EXPECT_EQ(demangled(nullptr, "_Z3foov"), "_Z3foov");
  EXPECT_EQ(demangled(f.get(), "__Z3foov"), "_Z3foov");
  EXPECT_EQ(demangled(nullptr, "._Z3foov@V2"), "._Z3foov@V2");
  select_demangle_style(kept);
}

}  // namespace
