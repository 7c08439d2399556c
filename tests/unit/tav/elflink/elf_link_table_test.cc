// Entries of the ELF link table and the small operations on them: the
// state of a new entry, hiding, folding an indirect entry into its target,
// local binding, visibility, start/stop symbols.
#include <string>

#include "elf_link_fixture.h"

namespace elflink_test {
namespace {

using ElfLinkTable = ElfLinkFixture;

// A fresh entry carries no leftovers from a file, so later code can tell "never set" from a real
// value. dynsym_count is already 1 before a symbol is added because index 0 of an ELF symbol table
// is reserved for the null symbol.
TEST_F(ElfLinkTable, NewEntryHasNoIndexesAndOnlyTheNonElfMark) {
  elf_link_sym* h = lookup("sym", true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(info.link_table->table_kind, link_table_elf);
  EXPECT_EQ(table()->file_data_id, elf_generic_file_data_id);
  EXPECT_EQ(table()->dynsym_count, 1u);
  EXPECT_EQ(h->root.sym_kind, link_sym_kind::new_entry);
  // -1 stands for "none" in these four fields, since 0 is a value that a slot or count can really
  // have.
  EXPECT_EQ(h->out_index, -1);
  EXPECT_EQ(h->dyn_index, -1);
  EXPECT_EQ(h->got_slot, -1);
  EXPECT_EQ(h->plt_slot, -1);
  // The one mark that starts set. The merge tests clear it by hand on entries that stand for
  // symbols already read from an ELF file.
  EXPECT_TRUE(h->not_from_elf);
  EXPECT_FALSE(h->ref_by_object || h->def_by_object || h->ref_by_shared || h->def_by_shared ||
               h->made_local || h->made_dynamic || h->is_alias || h->marks_section);
  EXPECT_EQ(h->version_kind, elf_version_unknown);
  EXPECT_EQ(h->alias_next, nullptr);
}

class ElfLinkTableCounted : public ElfLinkFixture {
 protected:
  // Replaces the base SetUp instead of adding to it; the true passed to set_up picks the back end
  // that counts references.
  void SetUp() override { set_up(true); }
};

TEST_F(ElfLinkTableCounted, ReferenceCountingBackEndStartsCountsAtZero) {
  elf_link_sym* h = lookup("sym", true);
  EXPECT_EQ(h->got_slot, 0);
  EXPECT_EQ(h->plt_slot, 0);
  // The value for "no offset" stays -1 even here, so a count of 0 and a missing offset remain
  // distinct.
  EXPECT_EQ(table()->got_offset_none, -1);
}

// Two independent effects are checked: the symbol type decides whether the PLT state survives, and
// force_local alone decides whether the .dynsym index goes. The plain function without force_local
// thus ends with plt_slot -1 but still has dyn_index 3.
TEST_F(ElfLinkTable, HidingKeepsThePltOfAnIndirectFunctionOnly) {
  struct row {
    uint8_t type;
    bool force_local;
    bool keeps_plt;
  };
  for (row r :
       {row{STT_KIV_IFUNC, true, true}, row{STT_FUNC, false, false}, row{STT_FUNC, true, false}}) {
    // The rows share one table, so each needs a name of its own. The two STT_FUNC rows differ only
    // in the "l" suffix; without it the second would reuse the entry that the first has changed.
    elf_link_sym* h =
        lookup(("f" + std::to_string(r.type) + (r.force_local ? "l" : "")).c_str(), true);
    h->elf_type = r.type;
    h->needs_plt_entry = 1;
    h->plt_slot = 5;
    h->dyn_index = 3;
    elf_link_default_hide_symbol(&info, h, r.force_local);
    EXPECT_EQ(h->needs_plt_entry, r.keeps_plt);
    EXPECT_EQ(h->plt_slot, r.keeps_plt ? 5 : -1);
    EXPECT_EQ(h->made_local, r.force_local);
    EXPECT_EQ(h->dyn_index, r.force_local ? -1 : 3);
  }
}

TEST_F(ElfLinkTable, HiddenScriptSymbolLosesItsSharedLibraryState) {
  elf_link_sym* h = lookup("sym", true);
  h->def_by_shared = h->ref_by_shared = h->had_shared_def = 1;
  // Takes the generic part of the entry, yet the marks checked below lie in the ELF part around
  // it. The entry must therefore belong to an ELF link table.
  elf_link_hide_symbol_vec(output, &info, &h->root);
  EXPECT_TRUE(h->made_local);
  EXPECT_FALSE(h->def_by_shared || h->ref_by_shared || h->had_shared_def);
}

// A count of -1 means that nothing was counted, so it must not enter the sum: -1 and 3 give 3, not
// 2, while 2 and 3 give 5. The indirect entry drops back to -1, which keeps the same references
// from being counted twice.
TEST_F(ElfLinkTable, IndirectEntryHandsOverCountsAndDynamicIndex) {
  struct row {
    int64_t target_got, indirect_got;
    int64_t target_after, indirect_after;
  };
  int n = 0;
  for (row r : {row{-1, -1, -1, -1}, row{-1, 3, 3, -1}, row{2, 3, 5, -1}}) {
    std::string base = std::to_string(n++);
    elf_link_sym* target = lookup(("t" + base).c_str(), true);
    elf_link_sym* indirect = lookup(("i" + base).c_str(), true);
    indirect->root.sym_kind = link_sym_kind::indirect;
    indirect->root.link_target = &target->root;
    target->got_slot = r.target_got;
    indirect->got_slot = r.indirect_got;
    // The target's PLT count is left at its initial -1 in each row, so the result is simply the
    // count of the indirect entry.
    indirect->plt_slot = r.indirect_got;
    elf_link_default_copy_indirect(&info, target, indirect);
    EXPECT_EQ(target->got_slot, r.target_after) << base;
    EXPECT_EQ(target->plt_slot, r.indirect_got > -1 ? r.indirect_got : -1) << base;
    EXPECT_EQ(indirect->got_slot, r.indirect_after) << base;
  }
  // Second part, with fresh entries: the dynamic index moves together with its string index, and
  // the indirect entry gives it up so that two entries do not claim one .dynsym slot. The target
  // has no index of its own here.
  elf_link_sym* target = lookup("t", true);
  elf_link_sym* indirect = lookup("i", true);
  indirect->root.sym_kind = link_sym_kind::indirect;
  indirect->dyn_index = 7;
  indirect->dynstr_index = 9;
  indirect->ref_by_object = 1;
  elf_link_default_copy_indirect(&info, target, indirect);
  EXPECT_EQ(target->dyn_index, 7);
  EXPECT_EQ(target->dynstr_index, 9u);
  EXPECT_EQ(indirect->dyn_index, -1);
  EXPECT_TRUE(target->ref_by_object);
}

// The alias is not of the indirect kind here, so only reference marks are at stake. A hidden
// version on the target holds back ref_by_shared alone; needs_same_address still passes over.
TEST_F(ElfLinkTable, ReferencesFromAHiddenVersionAreNotSharedReferences) {
  elf_link_sym* target = lookup("t", true);
  elf_link_sym* alias = lookup("w", true);
  target->version_kind = elf_version_hidden;
  alias->ref_by_shared = 1;
  alias->needs_same_address = 1;
  elf_link_default_copy_indirect(&info, target, alias);
  EXPECT_FALSE(target->ref_by_shared);
  EXPECT_TRUE(target->needs_same_address);
}

// Rows are filled in by position and end in five bools in a row. Inserting or swapping a field
// here silently changes the meaning of the rows.
struct local_case {
  const char* label;
  link_output_kind output;
  uint8_t visibility;
  uint8_t type;
  bool def_by_object;
  bool dynamic;  // has a .dynsym index
  // An argument of the query, not a property of the symbol: it says whether a protected function
  // may count as local. The last two rows differ only in this field and get opposite answers.
  bool local_protected;
  bool symbolic;
  bool expected;
};

// Neighbouring rows isolate one condition. A dynamic definition is local in an executable, not
// local in a shared library, and local again once symbolic is set. Hidden visibility gives true
// even without a definition.
const local_case local_cases[] = {
    {"HiddenUndefinedSymbol", link_output_kind::shared, STV_HIDDEN, STT_OBJECT, false, true, false,
     false, true},
    {"UndefinedDefaultSymbol", link_output_kind::executable, STV_DEFAULT, STT_OBJECT, false, false,
     false, false, false},
    {"DefinitionWithoutDynamicIndex", link_output_kind::shared, STV_DEFAULT, STT_OBJECT, true,
     false, false, false, true},
    {"DynamicDefinitionInExecutable", link_output_kind::executable, STV_DEFAULT, STT_OBJECT, true,
     true, false, false, true},
    {"DynamicDefinitionInSharedLibrary", link_output_kind::shared, STV_DEFAULT, STT_OBJECT, true,
     true, false, false, false},
    {"SymbolicBindingInSharedLibrary", link_output_kind::shared, STV_DEFAULT, STT_FUNC, true, true,
     false, true, true},
    {"ProtectedData", link_output_kind::shared, STV_PROTECTED, STT_OBJECT, true, true, false, false,
     true},
    {"ProtectedFunctionAskedWithoutLocalProtected", link_output_kind::shared, STV_PROTECTED,
     STT_FUNC, true, true, false, false, false},
    {"ProtectedFunctionAskedWithLocalProtected", link_output_kind::shared, STV_PROTECTED, STT_FUNC,
     true, true, true, false, true},
};

class ResolvesLocally : public ElfLinkFixture, public ::testing::WithParamInterface<local_case> {};

TEST_P(ResolvesLocally, Answer) {
  const local_case& c = GetParam();
  info.output_kind = c.output;
  info.symbolic = c.symbolic;
  elf_link_sym* h = lookup("sym", true);
  h->elf_other = c.visibility;
  h->elf_type = c.type;
  h->def_by_object = c.def_by_object;
  // Kept in step with def_by_object, so the two descriptions of the entry do not contradict each
  // other.
  h->root.sym_kind = c.def_by_object ? link_sym_kind::defined : link_sym_kind::undefined;
  h->dyn_index = c.dynamic ? 4 : -1;
  EXPECT_EQ(elf_link_resolves_locally(h, &info, c.local_protected), c.expected);
}

// The label becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ResolvesLocally, ::testing::ValuesIn(local_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ElfLinkTable, LocalSymbolsAndCommonDefinitionsResolveLocally) {
  // A null entry stands for a local symbol, which has no entry in the link table.
  EXPECT_TRUE(elf_link_resolves_locally(nullptr, &info, false));
  elf_link_sym* h = lookup("sym", true);
  // Neither def_by_object nor def_by_shared is set, so the answer has to come from the defined
  // kind.
  h->root.sym_kind = link_sym_kind::defined;  // allocated from a common symbol
  EXPECT_TRUE(elf_link_resolves_locally(h, &info, false));
}

// The constraint order is not the numeric one: ELF numbers default 0, internal 1, hidden 2 and
// protected 3. The smaller nonzero value wins and 0 loses to the rest, so 3 with 1 gives 1, but 3
// with 0 stays 3.
TEST_F(ElfLinkTable, VisibilityMergeKeepsTheMostConstraining) {
  struct row {
    uint8_t before, incoming, after;
  };
  tav_file* a = add_file("a.o");
  int n = 0;
  for (row r :
       {row{STV_DEFAULT, STV_HIDDEN, STV_HIDDEN}, row{STV_HIDDEN, STV_PROTECTED, STV_HIDDEN},
        row{STV_PROTECTED, STV_INTERNAL, STV_INTERNAL},
        row{STV_PROTECTED, STV_DEFAULT, STV_PROTECTED}}) {
    elf_link_sym* h = lookup(("v" + std::to_string(n++)).c_str(), true);
    // 0x10 lies outside the two visibility bits and has to survive the merge: 0x13 meeting
    // internal becomes 0x11.
    h->elf_other = static_cast<uint8_t>(0x10 | r.before);
    elf_symbol_rec sym{};
    sym.st_other = r.incoming;
    elf_link_merge_visibility(a, h, &sym, sections_of(a).data, true, false);
    EXPECT_EQ(h->elf_other, 0x10 | r.after) << n;
  }
}

// Visibility in a shared library does not constrain the output, so elf_other stays 0. What is kept
// is a note on the entry, and only for the writable data section, not for text.
TEST_F(ElfLinkTable, SharedNonDefaultVisibilityInWritableSectionIsNoted) {
  tav_file* lib = add_file("l.so", true);
  elf_symbol_rec sym{};
  sym.st_other = STV_PROTECTED;
  elf_link_sym* data = lookup("data", true);
  elf_link_merge_visibility(lib, data, &sym, sections_of(lib).data, true, true);
  EXPECT_TRUE(data->shared_protected_rw);
  EXPECT_EQ(data->elf_other, 0);
  elf_link_sym* text = lookup("text", true);
  elf_link_merge_visibility(lib, text, &sym, sections_of(lib).text, true, true);
  EXPECT_FALSE(text->shared_protected_rw);
}

TEST_F(ElfLinkTable, DynamicDataRuleForcesObjectsIntoDynsym) {
  elf_link_sym* h = lookup("sym", true);
  elf_symbol_rec sym{};
  sym.st_info = elf_st_info(STB_GLOBAL, STT_OBJECT);
  // The relocatable case must run first: both calls use the same entry, and made_dynamic would
  // still be set from the shared one.
  info.output_kind = link_output_kind::relocatable;
  info.dynamic_data = 1;
  tav_elf_mark_dynamic_symbol(&info, h, &sym);
  EXPECT_FALSE(h->made_dynamic);
  info.output_kind = link_output_kind::shared;
  tav_elf_mark_dynamic_symbol(&info, h, &sym);
  EXPECT_TRUE(h->made_dynamic);
  EXPECT_TRUE(h->root.nonplugin_dynamic);
}

TEST_F(ElfLinkTable, StartStopSymbolDefinesOnlyReferencedNames) {
  tav_file* a = add_file("a.o");
  tav_sect* sect = sections_of(a).data;
  elf_link_sym* defined = lookup("__start_defined", true);
  defined->root.sym_kind = link_sym_kind::defined;
  defined->def_by_object = 1;
  EXPECT_EQ(elf_link_define_start_stop(&info, "__start_defined", sect), nullptr);
  // This name is never created in the table, and the call must not create it either.
  EXPECT_EQ(elf_link_define_start_stop(&info, "__start_absent", sect), nullptr);

  elf_link_sym* wanted = lookup("__start_wanted", true);
  wanted->root.sym_kind = link_sym_kind::undefined;
  // Returns the generic part of the existing entry, now turned from a reference into a definition
  // at offset 0 of the section.
  ASSERT_EQ(elf_link_define_start_stop(&info, "__start_wanted", sect), &wanted->root);
  EXPECT_EQ(wanted->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(wanted->root.def_section, sect);
  EXPECT_EQ(wanted->root.def_value, 0u);
  EXPECT_TRUE(wanted->def_by_object && wanted->marks_section);
  EXPECT_EQ(wanted->vtable_or_section.marked_section, sect);
  EXPECT_EQ(elf_visibility(wanted->elf_other), STV_PROTECTED);

  // A leading dot takes another path: the symbol is made local and keeps default visibility
  // instead of becoming protected. A weak reference is enough to get it defined.
  elf_link_sym* dotted = lookup(".startof.x", true);
  dotted->root.sym_kind = link_sym_kind::undefined_weak;
  ASSERT_NE(elf_link_define_start_stop(&info, ".startof.x", sect), nullptr);
  EXPECT_TRUE(dotted->made_local);
  EXPECT_EQ(elf_visibility(dotted->elf_other), STV_DEFAULT);
}

TEST_F(ElfLinkTable, HashSectionsTakeOnlyKeptDefinitions) {
  tav_file* a = add_file("a.o");
  elf_link_sym* kept = lookup("kept", true);
  kept->root.sym_kind = link_sym_kind::defined;
  kept->root.def_section = sections_of(a).data;
  EXPECT_TRUE(elf_link_default_hash_test(kept));
  // A null out_section is how a dropped input section shows; the entry itself still says defined.
  sections_of(a).data->out_section = nullptr;  // discarded
  EXPECT_FALSE(elf_link_default_hash_test(kept));
  elf_link_sym* undefined = lookup("undefined", true);
  undefined->root.sym_kind = link_sym_kind::undefined;
  EXPECT_FALSE(elf_link_default_hash_test(undefined));
  elf_link_sym* common = lookup("common", true);
  common->root.sym_kind = link_sym_kind::common;
  // A common symbol passes with no def_section set, as it has no section to be dropped with.
  EXPECT_TRUE(elf_link_default_hash_test(common));
  common->made_local = 1;
  EXPECT_FALSE(elf_link_default_hash_test(common));
}

TEST_F(ElfLinkTable, AttributesOfAScriptCopyFollowTheSource) {
  elf_link_sym* src = lookup("src", true);
  elf_link_sym* dest = lookup("dest", true);
  src->elf_type = STT_FUNC;
  src->target_bits = 0x5;
  src->elf_other = STV_HIDDEN;
  // The destination starts with default visibility, so the hidden one of the source is the more
  // constraining and wins.
  elf_link_merge_symbol_attrs_vec(output, &dest->root, &src->root);
  EXPECT_EQ(dest->elf_type, STT_FUNC);
  EXPECT_EQ(dest->target_bits, 0x5);
  EXPECT_EQ(elf_visibility(dest->elf_other), STV_HIDDEN);
}

}  // namespace
}  // namespace elflink_test
