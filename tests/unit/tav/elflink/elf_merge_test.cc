// The symbol merge rules: an entry in a given state meets a new ELF symbol;
// what the merge decides, what it does to the entry and what it reports.
#include <string>
#include <vector>

#include "elf_link_fixture.h"
#include "tav/elflink/elf_link_merge.h"
#include "tav/hash/hash.h"

namespace elflink_test {
namespace {

// Two files of each sort are needed because a pair from the same file follows a rule of its own
// and merges nothing.
enum class from { a, b, lib, lib2 };  // two regular objects, two shared libraries
// For a library, bss also plays the part of a common symbol: by the time a shared library exists
// its commons have been allocated there. The rows named after shared commons therefore use bss
// with a nonzero size.
enum class at { none, und, text, data, bss, common };

// What set_old puts into the table before the merge. The defaults describe a sizeless data object
// defined in the first regular object, so a row spells out only what differs.
struct old_state {
  link_sym_kind kind;  // new_entry: the name is not in the table
  from file = from::a;
  at where = at::data;
  uint8_t type = STT_OBJECT;
  uint64_t size = 0;
  uint8_t visibility = STV_DEFAULT;
};

// The symbol being read. Bind and section have no defaults because nearly all the rules turn on
// them.
struct new_symbol {
  from file;
  uint8_t bind;
  at where;
  uint8_t type = STT_OBJECT;
  uint64_t size = 0;
  uint8_t visibility = STV_DEFAULT;
};

// Designated initializers must follow the order of declaration, so moving a field means reordering
// the rows. The defaults describe a merge that succeeds, decides nothing special and reports
// nothing.
struct merge_case {
  const char* label;
  old_state old;
  new_symbol sym;
  // False only in the TLS mismatch rows. Two strong definitions are no failure of the merge: they
  // give ok with skip set and an event.
  bool ok = true;
  // The new symbol is to be dropped, and the old entry stands.
  bool skip = false;
  // Unlike skip, the new symbol stays in play but no longer as a definition of its own. In the
  // plain case its section is replaced by the undefined section, so it goes on as a reference.
  bool override_def = false;
  // Permission for type and size to differ without complaint, granted for instance when one of two
  // definitions is weak or a common symbol meets a library function.
  bool type_change_ok = false;
  bool size_change_ok = false;
  // Read after following indirect links, directly after the merge and before the new symbol is
  // entered.
  link_sym_kind kind_after = link_sym_kind::new_entry;  // of the real entry
  // Notifications in order of arrival. In the "common" ones the last number is the size of the new
  // symbol: 16 when the library brings 16, 8 when the regular object brings 8.
  std::vector<std::string> events = {};
  // Format strings as passed, with their % directives unexpanded, so file and section names do not
  // matter.
  std::vector<std::string> messages = {};
};

// Short names for the table below. They do not clash with at::none and at::common, since scoped
// enumerators need their prefix.
constexpr auto undef = link_sym_kind::undefined;
constexpr auto def = link_sym_kind::defined;
constexpr auto def_weak = link_sym_kind::defined_weak;
constexpr auto common = link_sym_kind::common;
constexpr auto none = link_sym_kind::new_entry;

// The merge prepares the entry but does not enter the new symbol, which explains the kinds
// expected here. StrongDefinitionAfterWeak still shows def_weak. Where a regular symbol beats a
// shared definition, the entry has been turned back to undef, so the new one can then come in as
// if it met a mere reference.
const merge_case merge_cases[] = {
    {.label = "NewNameIsLeftToTheGenericTable",
     .old = {none},
     .sym = {from::a, STB_GLOBAL, at::und},
     .kind_after = none},
    {.label = "SameFileWeakPairMergesNothing",
     .old = {def_weak, from::a},
     .sym = {from::a, STB_GLOBAL, at::data},
     .kind_after = def_weak},
    {.label = "SharedFunctionAgainstRegularDataIsSkipped",
     .old = {def, from::a},
     .sym = {from::lib, STB_GLOBAL, at::text, STT_FUNC},
     .skip = true,
     .kind_after = def},
    {.label = "TlsDefinitionAgainstReference",
     .old = {undef, from::a, at::und},
     .sym = {from::b, STB_GLOBAL, at::data, STT_TLS},
     .ok = false,
     .kind_after = undef,
     .messages = {"%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB"}},
    {.label = "TlsReferenceAgainstDefinition",
     .old = {def, from::a},
     .sym = {from::b, STB_GLOBAL, at::und, STT_TLS},
     .ok = false,
     .kind_after = def,
     .messages = {"%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA"}},
    {.label = "TlsDefinitionAgainstDefinition",
     .old = {def, from::a, at::data, STT_TLS},
     .sym = {from::b, STB_GLOBAL, at::data},
     .ok = false,
     .kind_after = def,
     .messages = {"%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB "
                  "section %pA"}},
    {.label = "TlsReferenceAgainstReference",
     .old = {undef, from::a, at::und, STT_TLS},
     .sym = {from::b, STB_GLOBAL, at::und},
     .ok = false,
     .kind_after = undef,
     .messages = {"%s: TLS reference in %pB mismatches non-TLS reference in %pB"}},
    {.label = "HiddenRegularDefinitionIgnoresSharedOne",
     .old = {def, from::a, at::data, STT_OBJECT, 4, STV_HIDDEN},
     .sym = {from::lib, STB_GLOBAL, at::data, STT_OBJECT, 4},
     .skip = true,
     .kind_after = def},
    {.label = "HiddenRegularDefinitionReplacesSharedOne",
     .old = {def, from::lib, at::data, STT_OBJECT, 4},
     .sym = {from::a, STB_GLOBAL, at::data, STT_OBJECT, 4, STV_HIDDEN},
     .kind_after = none},
    {.label = "StrongDefinitionsInTwoObjects",
     .old = {def, from::a},
     .sym = {from::b, STB_GLOBAL, at::data},
     .skip = true,
     .kind_after = def,
     .events = {"multiple sym 0"}},
    {.label = "WeakDefinitionAfterStrongIsSkipped",
     .old = {def, from::a},
     .sym = {from::b, STB_WEAK, at::data},
     .skip = true,
     .type_change_ok = true,
     .size_change_ok = true,
     .kind_after = def},
    {.label = "StrongDefinitionAfterWeak",
     .old = {def_weak, from::a},
     .sym = {from::b, STB_GLOBAL, at::data},
     .type_change_ok = true,
     .size_change_ok = true,
     .kind_after = def_weak},
    {.label = "SharedDefinitionAfterRegularIsOverridden",
     .old = {def, from::a},
     .sym = {from::lib, STB_GLOBAL, at::data},
     .override_def = true,
     .size_change_ok = true,
     .kind_after = def},
    {.label = "SharedDefinitionAfterSharedIsOverridden",
     .old = {def, from::lib},
     .sym = {from::lib2, STB_GLOBAL, at::data},
     .override_def = true,
     .size_change_ok = true,
     .kind_after = def},
    {.label = "RegularDefinitionBeatsShared",
     .old = {def, from::lib},
     .sym = {from::a, STB_GLOBAL, at::data},
     .size_change_ok = true,
     .kind_after = undef},
    {.label = "RegularCommonBeatsSharedFunction",
     .old = {def, from::lib, at::text, STT_FUNC},
     .sym = {from::a, STB_GLOBAL, at::common, STT_OBJECT, 8},
     .type_change_ok = true,
     .size_change_ok = true,
     .kind_after = undef},
    {.label = "SharedCommonsOfDifferentSizesKeepTheLarger",
     .old = {def, from::lib, at::bss, STT_OBJECT, 8},
     .sym = {from::lib2, STB_GLOBAL, at::bss, STT_OBJECT, 16},
     .override_def = true,
     .size_change_ok = true,
     .kind_after = def,
     .events = {"common sym 5 16"}},
    {.label = "RegularCommonAgainstSharedCommon",
     .old = {def, from::lib, at::bss, STT_OBJECT, 32},
     .sym = {from::a, STB_GLOBAL, at::common, STT_OBJECT, 8},
     .type_change_ok = true,
     .size_change_ok = true,
     .kind_after = undef,
     .events = {"common sym 5 8"}},
    {.label = "SharedCommonAgainstRegularCommonIsOverridden",
     .old = {common, from::a, at::bss, STT_OBJECT, 8},
     .sym = {from::lib, STB_GLOBAL, at::bss, STT_OBJECT, 16},
     .override_def = true,
     .size_change_ok = true,
     .kind_after = common},
    {.label = "SharedWeakDefinitionAgainstCommonIsOverridden",
     .old = {common, from::a, at::bss, STT_OBJECT, 8},
     .sym = {from::lib, STB_WEAK, at::data, STT_OBJECT, 8},
     .override_def = true,
     .type_change_ok = true,
     .size_change_ok = true,
     .kind_after = common},
};

class MergeRules : public ElfLinkFixture, public ::testing::WithParamInterface<merge_case> {
 protected:
  void SetUp() override {
    // The base set-up has to come first: it prepares the link that the added files take part in.
    ElfLinkFixture::SetUp();
    a = add_file("a.o");
    b = add_file("b.o");
    // The true makes this a shared library; set_old later recognizes it by ff_dynamic in the file
    // flags.
    lib = add_file("l.so", true);
    lib2 = add_file("m.so", true);
  }

  // Has no default branch, so a compiler can warn when an enumerator is added without a case. The
  // return after the switch is for values outside the enumeration.
  tav_file* file_of(from f) {
    switch (f) {
      case from::a:
        return a;
      case from::b:
        return b;
      case from::lib:
        return lib;
      case from::lib2:
        return lib2;
    }
    return nullptr;
  }

  // Undefined and common are global sections shared by all files; text, data and bss belong to the
  // file given. The file's sections are fetched before the switch, so f must name a real file even
  // for the global ones.
  tav_sect* section_of(from f, at where) {
    file_sections& s = sections_of(file_of(f));
    switch (where) {
      case at::none:
        return nullptr;
      case at::und:
        return tav_und_section;
      case at::text:
        return s.text;
      case at::data:
        return s.data;
      case at::bss:
        return s.bss;
      case at::common:
        return tav_com_section;
    }
    return nullptr;
  }

  void set_old(const old_state& old) {
    // Returns before the lookup, since that would create the name and the merge would no longer
    // meet a new one.
    if (old.kind == none) return;
    elf_link_sym* h = lookup("sym", true);
    // A failed ASSERT leaves only this helper, not the test that called it, and it requires the
    // helper to return void.
    ASSERT_NE(h, nullptr);
    tav_file* file = file_of(old.file);
    bool shared = (file->file_flags & ff_dynamic) != 0;
    h->root.sym_kind = old.kind;
    // lookup creates entries with this mark set; an entry that stands for an ELF symbol must not
    // have it.
    h->not_from_elf = 0;
    h->elf_type = old.type;
    h->sym_size = old.size;
    h->elf_other = old.visibility;
    switch (old.kind) {
      case undef:
        h->root.ref_file = file;
        // Setting the kind is not enough for a reference: it also has to be on the table's list of
        // undefined symbols, as it would be in a real link.
        tav_link_note_undefined(info.link_table, &h->root);
        if (shared)
          h->ref_by_shared = 1;
        else
          h->ref_by_object = 1;
        break;
      case def:
      case def_weak:
        // The file of a definition is known only through its section, so no file field is set
        // here.
        h->root.def_section = section_of(old.file, old.where);
        h->root.def_value = 0;
        if (shared)
          h->def_by_shared = 1;
        else
          h->def_by_object = 1;
        break;
      case common: {
        // Allocated from the link table's own hash memory, so it needs no separate release.
        auto* rec = static_cast<link_common_info*>(
            tav_hash_allocate(&info.link_table->table, sizeof(link_common_info)));
        // A power of two, so 2 means four bytes. The common merge test expects this number back as
        // old_alignment.
        rec->align_power = 2;
        rec->common_section = section_of(old.file, old.where);
        h->root.common_info = rec;
        h->root.common_size = old.size;
        break;
      }
      default:
        break;
    }
  }

  tav_file* a = nullptr;
  tav_file* b = nullptr;
  tav_file* lib = nullptr;
  tav_file* lib2 = nullptr;
};

TEST_P(MergeRules, DecisionEntryAndReports) {
  const merge_case& c = GetParam();
  set_old(c.old);
  // Has to be in place before the merge for its messages to be captured.
  link_test::message_log messages;
  elf_symbol_rec sym{};
  sym.st_size = c.sym.size;
  sym.st_info = elf_st_info(c.sym.bind, c.sym.type);
  sym.st_other = c.sym.visibility;
  // For a common symbol the linker's value is its size, not an offset, so the size is passed
  // twice: here and in st_size.
  elf_merge_state state{.section = section_of(c.sym.file, c.sym.where),
                        .value = c.sym.where == at::common ? c.sym.size : 0};
  bool ok = elf_link_merge_symbol(file_of(c.sym.file), &info, "sym", &sym, &state);
  EXPECT_EQ(ok, c.ok);
  if (!c.ok) EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // The decisions are checked after a failure too; the TLS rows expect them all to be unset.
  EXPECT_EQ(state.skip, c.skip);
  EXPECT_EQ(state.override_def, c.override_def);
  EXPECT_EQ(state.type_change_ok, c.type_change_ok);
  EXPECT_EQ(state.size_change_ok, c.size_change_ok);
  // The entry is filled in even when the merge fails, and the next line dereferences it.
  ASSERT_NE(state.entry, nullptr);
  EXPECT_EQ(elf_follow_links(state.entry)->root.sym_kind, c.kind_after);
  EXPECT_EQ(link_test::events, c.events);
  EXPECT_EQ(link_test::message_log::formats, c.messages);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeRules, ::testing::ValuesIn(merge_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// What the rules leave on the entries beyond the decision.
using MergeEffects = MergeRules;

// Gives no section or value: the merge takes the section from elf_merge_state, so each test
// supplies it there. The default visibility 0 is STV_DEFAULT.
elf_symbol_rec symbol(uint8_t bind, uint8_t type, uint64_t size = 0, uint8_t visibility = 0) {
  elf_symbol_rec sym{};
  sym.st_info = elf_st_info(bind, type);
  sym.st_size = size;
  sym.st_other = visibility;
  return sym;
}

// The undefined section makes this a reference, so only the reference mark appears; STB_GLOBAL
// makes it a strong one.
TEST_F(MergeEffects, SharedReferenceMarksAStrongSharedReference) {
  set_old({def, from::a});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_NOTYPE);
  elf_merge_state state{.section = tav_und_section};
  ASSERT_TRUE(elf_link_merge_symbol(lib, &info, "sym", &sym, &state));
  EXPECT_TRUE(lookup("sym")->strong_ref_by_shared);
  EXPECT_FALSE(lookup("sym")->had_shared_def);
}

TEST_F(MergeEffects, SharedDefinitionIsRecordedEvenWhenOverridden) {
  set_old({def, from::a});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT);
  elf_merge_state state{.section = sections_of(lib).data};
  ASSERT_TRUE(elf_link_merge_symbol(lib, &info, "sym", &sym, &state));
  EXPECT_TRUE(state.override_def);
  // The definition has become a reference, so had_shared_def is what still tells that the library
  // defined the name.
  EXPECT_EQ(state.section, tav_und_section);
  EXPECT_TRUE(lookup("sym")->had_shared_def);
}

TEST_F(MergeEffects, SkippedSharedDefinitionStillMarksTheReference) {
  set_old({def, from::a, at::data, STT_OBJECT, 4, STV_HIDDEN});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT, 4);
  elf_merge_state state{.section = sections_of(lib).data};
  ASSERT_TRUE(elf_link_merge_symbol(lib, &info, "sym", &sym, &state));
  // Set by the merge itself although the symbol is skipped; otherwise the library's use of the
  // name would leave no trace.
  EXPECT_TRUE(lookup("sym")->ref_by_shared);
}

// The entry goes back to a nearly new state. Size and type are wiped as well, so the values of the
// library, 4 and STT_OBJECT, are not compared with those of the definition that replaces it.
TEST_F(MergeEffects, RegularHiddenDefinitionUndoesTheSharedOne) {
  set_old({def, from::lib, at::data, STT_OBJECT, 4});
  elf_link_sym* h = lookup("sym");
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT, 4, STV_HIDDEN);
  elf_merge_state state{.section = sections_of(a).data};
  ASSERT_TRUE(elf_link_merge_symbol(a, &info, "sym", &sym, &state));
  EXPECT_FALSE(h->def_by_shared);
  EXPECT_FALSE(h->made_local);
  EXPECT_FALSE(h->ref_by_shared);
  EXPECT_EQ(h->sym_size, 0u);
  EXPECT_EQ(h->elf_type, STT_NOTYPE);
}

TEST_F(MergeEffects, RegularProtectedDefinitionKeepsTheSharedReference) {
  set_old({def, from::lib, at::data, STT_OBJECT, 4});
  elf_link_sym* h = lookup("sym");
  // Puts the entry on the undefined list although its kind is defined. An entry on that list
  // cannot go back to new_entry, so the merge has to leave it undefined, with the new file as the
  // one referring to it.
  tav_link_note_undefined(info.link_table, &h->root);
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT, 4, STV_PROTECTED);
  elf_merge_state state{.section = sections_of(a).data};
  ASSERT_TRUE(elf_link_merge_symbol(a, &info, "sym", &sym, &state));
  EXPECT_EQ(h->root.sym_kind, undef);  // still on the undefined list
  EXPECT_EQ(h->root.ref_file, a);
  // A protected symbol remains visible to the library, so its reference still counts; in the
  // hidden case above it is dropped.
  EXPECT_TRUE(h->ref_by_shared);
}

TEST_F(MergeEffects, RegularDefinitionAfterSharedIsReferencedByTheLibrary) {
  set_old({def, from::lib});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT);
  elf_merge_state state{.section = sections_of(a).data};
  ASSERT_TRUE(elf_link_merge_symbol(a, &info, "sym", &sym, &state));
  // The library that used to define the name now counts as the file that refers to it.
  EXPECT_EQ(lookup("sym")->root.ref_file, lib);
}

// The larger size wins: 8 in the object and 32 in the library give 32, so the space is enough for
// both. The alignment of 3 is a power of two, eight bytes, and old_file tells which file it came
// from.
TEST_F(MergeEffects, RegularCommonTakesTheSharedCommonsSizeAndAlignment) {
  set_old({def, from::lib, at::bss, STT_OBJECT, 32});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT, 8);
  elf_merge_state state{.section = tav_com_section, .value = 8};
  ASSERT_TRUE(elf_link_merge_symbol(a, &info, "sym", &sym, &state));
  EXPECT_EQ(state.value, 32u);
  EXPECT_EQ(state.old_alignment, 3u);
  EXPECT_EQ(state.old_file, lib);
}

// The library symbol lies in bss, yet it goes on as a common one: its value becomes st_size, 16,
// and its section the common section. This differs from an overridden plain definition, which ends
// in the undefined section.
TEST_F(MergeEffects, SharedCommonAgainstCommonBecomesCommonOfItsSize) {
  set_old({common, from::a, at::bss, STT_OBJECT, 8});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT, 16);
  elf_merge_state state{.section = sections_of(lib).bss};
  ASSERT_TRUE(elf_link_merge_symbol(lib, &info, "sym", &sym, &state));
  EXPECT_EQ(state.value, 16u);
  EXPECT_EQ(state.section, tav_com_section);
  EXPECT_EQ(state.old_alignment, 2u);
}

TEST_F(MergeEffects, WeakDefinitionAfterStrongStillMergesVisibility) {
  set_old({def, from::a});
  elf_symbol_rec sym = symbol(STB_WEAK, STT_OBJECT, 0, STV_HIDDEN);
  elf_merge_state state{.section = sections_of(b).data};
  ASSERT_TRUE(elf_link_merge_symbol(b, &info, "sym", &sym, &state));
  // Skipping concerns only the definition. The hidden visibility of the dropped symbol still
  // narrows the entry that stays.
  EXPECT_TRUE(state.skip);
  EXPECT_EQ(elf_visibility(lookup("sym")->elf_other), STV_HIDDEN);
}

TEST_F(MergeEffects, DefaultVersionAliasIsNoMultipleDefinition) {
  set_old({def, from::a});
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT);
  // matched says that the name was already tied to this entry through its default version. Without
  // it the same pair is skipped and reported as a multiple definition, as
  // StrongDefinitionsInTwoObjects shows.
  elf_merge_state state{.section = sections_of(b).data, .matched = true};
  ASSERT_TRUE(elf_link_merge_symbol(b, &info, "sym", &sym, &state));
  EXPECT_FALSE(state.skip);
  EXPECT_TRUE(link_test::events.empty());
}

TEST_F(MergeEffects, VersionKindComesFromTheName) {
  elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT);
  struct row {
    const char* name;
    uint8_t kind;
  };
  // Two @ signs mark the default version, one a hidden version, and none an unversioned name. The
  // three names differ, so each merge meets a name not yet in the table.
  for (row r : {row{"plain", elf_version_none}, row{"f@@V1", elf_version_default},
                row{"f@V1", elf_version_hidden}}) {
    elf_merge_state state{.section = sections_of(a).data};
    ASSERT_TRUE(elf_link_merge_symbol(a, &info, r.name, &sym, &state)) << r.name;
    EXPECT_EQ(state.entry->version_kind, r.kind) << r.name;
  }
}

// "f" standing for a versioned definition of f: an unversioned name matches
// a default version but not a hidden one.
TEST_F(MergeEffects, UnversionedNameMatchesOnlyADefaultVersion) {
  struct row {
    const char* target_name;
    uint8_t kind;
    bool matched;
  };
  for (row r : {row{"f@@V1", elf_version_default, true}, row{"f@V1", elf_version_hidden, false}}) {
    elf_link_sym* target = lookup(r.target_name, true);
    target->root.sym_kind = def;
    target->root.def_section = sections_of(a).data;
    target->version_kind = r.kind;
    target->def_by_object = 1;
    // The name f serves both rows, so its kind, target and version kind are set afresh each round;
    // the second round points it at the hidden version.
    elf_link_sym* alias = lookup("f", true);
    alias->root.sym_kind = link_sym_kind::indirect;
    alias->root.link_target = &target->root;
    alias->version_kind = elf_version_unknown;
    elf_symbol_rec sym = symbol(STB_GLOBAL, STT_OBJECT);
    // A reference, so there is no second definition to get in the way of the version match.
    elf_merge_state state{.section = tav_und_section};
    ASSERT_TRUE(elf_link_merge_symbol(b, &info, "f", &sym, &state)) << r.target_name;
    EXPECT_EQ(state.matched, r.matched) << r.target_name;
  }
}

}  // namespace
}  // namespace elflink_test
