// Sizing the dynamic sections: the sections made for each kind of output,
// the DT_* entries and their order, the flag words, the refused
// `.preinit_array`, the stack segment's flags, and what the walk over the
// symbols decides before the back end sees them.
#include <algorithm>
#include <string>
#include <vector>

#include "../../case_name.h"
#include "elf_dynamic_fixture.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_services.h"

namespace elflink_test {
namespace {

class DynamicSections : public DynamicFixture {};

// The hash styles are set before make_sections() because they decide which hash sections get made;
// with both bits set, `.hash` and `.kiv.hash` must both be found. The output kind stays as the
// base fixture leaves it, a kind that gets `.interp`.
TEST_F(DynamicSections, MadeOnceWithTheInterpreterOnlyForExecutables) {
  info.hash_style = hash_style_sysv | hash_style_kiv;
  make_sections();
  for (const char* name : {".interp", ".kiv.version_d", ".kiv.version", ".kiv.version_r",
                           ".dynsym", ".dynstr", ".dynamic", ".hash", ".kiv.hash"})
    EXPECT_NE(section(name), nullptr) << name;
  EXPECT_EQ(section(".dynsym"), table()->dynsym_section);
  EXPECT_EQ(elf_section_data_of(section(".hash"))->own_header.sh_entsize, 4u);
  ASSERT_NE(table()->dynamic_symbol, nullptr);
  EXPECT_EQ(table()->dynamic_symbol->root.def_section, section(".dynamic"));
  EXPECT_TRUE(table()->dynamic_symbol->made_local);
  // The count is taken between two calls for the same holder. A second call has to succeed and add
  // nothing; a duplicate section would raise the total, while a lookup by name could miss it.
  const uint32_t sections = holder->section_total;
  EXPECT_TRUE(elf_link_make_dynamic_sections(holder, &info));
  EXPECT_EQ(holder->section_total, sections);
}

// The kind is changed before the sections are made, since `.interp` is decided at that moment.
// prepare() receives the address of `interp`, so the last check shows that no section is reported
// back either.
TEST_F(DynamicSections, ASharedLibraryHasNoInterpreter) {
  info.output_kind = link_output_kind::shared;
  make_sections();
  EXPECT_EQ(section(".interp"), nullptr);
  ASSERT_TRUE(prepare());
  EXPECT_EQ(interp, nullptr);
}

// SetUp() installs a hook that just returns true, and this test takes it away. The call must then
// fail and leave `dyn_made` false, so that the table does not claim sections that were not
// completed.
TEST_F(DynamicSections, TheBackEndMustMakeItsOwn) {
  backend.make_dynamic_sections = nullptr;
  EXPECT_FALSE(elf_link_make_dynamic_sections(holder, &info));
  EXPECT_FALSE(table()->dyn_made);
}

// The input list is built by hand as l.so, then a.o. The library is both the file passed in and
// the head of the list, so getting `holder` back proves that the choice walks past it. The string
// builder must exist afterwards, because names can be interned before any section is made.
TEST_F(DynamicSections, ASharedLibraryDoesNotHoldThemWhenARegularObjectCan) {
  tav_file* lib = add_file("l.so", true);
  info.input_files = lib;
  lib->link_slot = holder;
  ASSERT_TRUE(elf_link_choose_dyn_holder(lib, &info));
  EXPECT_EQ(table()->dyn_holder, holder);
  EXPECT_NE(table()->dynstr_builder, nullptr);
}

// The return value tells whether the name was already listed: 0 for a new name, 1 for a known one.
// The last argument says whether a new name is to be added. With false the call is a pure query,
// so the first one returns 0 and does not even make the dynamic sections; the second one makes
// them in `holder`, although `lib` was passed.
TEST_F(DynamicSections, NeededEntriesAreMadeOncePerNameAndOnlyWhenAdded) {
  tav_file* lib = add_file("l.so", true);
  info.input_files = holder;
  EXPECT_EQ(elf_link_add_needed_tag(lib, &info, "libq.so.1", false), 0);
  EXPECT_FALSE(table()->dyn_made);
  EXPECT_EQ(elf_link_add_needed_tag(lib, &info, "libx.so.1", true), 0);
  EXPECT_TRUE(table()->dyn_made);
  EXPECT_EQ(table()->dyn_holder, holder);
  EXPECT_EQ(elf_link_add_needed_tag(lib, &info, "libx.so.1", true), 1);
  EXPECT_EQ(elf_link_add_needed_tag(lib, &info, "libx.so.1", false), 1);
  EXPECT_EQ(elf_link_add_needed_tag(lib, &info, "liby.so.2", true), 0);
  EXPECT_EQ(tags(), (std::vector<uint64_t>{DT_NEEDED, DT_NEEDED}));
  // Until sizing, a DT_NEEDED value is not yet an offset into the final string section. size()
  // settles `.dynstr` and rewrites the values, so names can be read back only after it.
  ASSERT_TRUE(size());
  std::vector<std::string> names;
  const std::string strings = dynstr();
  for (const elf_dyn_rec& d : dynamic_entries())
    if (d.d_tag == DT_NEEDED) names.push_back(string_at(strings, d.d_val));
  EXPECT_EQ(names, (std::vector<std::string>{"libx.so.1", "liby.so.2"}));
}

TEST_F(DynamicSections, PltAndGotSectionsFollowTheBackEndsBits) {
  // The bits and the reserved size must be in place before the sections are made. With a separate
  // `.got.plt` wanted, the 12 reserved bytes go there and `.got` starts empty; the GOT symbol
  // moves to `.got.plt` with them.
  backend.backend_flag_bits |= elf_flag_want_got_plt | elf_flag_want_plt_sym | elf_flag_want_dynrelro;
  backend.got_reserved_bytes = 12;
  make_sections();
  ASSERT_TRUE(elf_link_make_plt_sections(holder, &info));
  // The generic records write RELA relocations.
  for (const char* name : {".plt", ".rela.plt", ".rela.got", ".got", ".got.plt", ".dynbss",
                           ".data.rel.ro", ".rela.bss", ".rela.data.rel.ro"})
    EXPECT_NE(section(name), nullptr) << name;
  EXPECT_EQ(section(".got")->byte_size, 0u);
  EXPECT_EQ(section(".got.plt")->byte_size, 12u);
  EXPECT_EQ(table()->got_symbol->root.def_section, section(".got.plt"));
  EXPECT_EQ(table()->plt_symbol->root.def_section, section(".plt"));
  // The alignment is stored as a power of two, so 2 means four bytes.
  EXPECT_EQ(section(".plt")->sect_align_power, 2u);
  EXPECT_NE(section(".plt")->sect_flags & sf_code, 0u);
  // An exact comparison: `.dynbss` takes memory at run time but has no contents to load, so
  // sf_load must be absent.
  EXPECT_EQ(section(".dynbss")->sect_flags, sf_alloc | sf_linker_created);
}

// ---------------------------------------------------------------------------
// Tags.

class DynamicTags : public DynamicFixture {};

// The expected list fixes the order as well as the set. `_fini` is only an undefined reference and
// was never entered as a dynamic symbol, yet it still yields DT_FINI. Since `new_dtags` is not set
// here, the run path becomes DT_RPATH; the next test sets it and gets DT_RUNPATH.
TEST_F(DynamicTags, ASharedLibraryListsItsStringsFunctionsAndTables) {
  info.output_kind = link_output_kind::shared;
  info.symbolic = 1;
  make_sections();
  defined("_init");
  undefined("_fini", false);
  ASSERT_TRUE(prepare("libx.so.1", "/opt/lib"));
  const std::vector<uint64_t> expected = {DT_SONAME, DT_SYMBOLIC, DT_RPATH, DT_INIT,  DT_FINI,
                                          DT_HASH,   DT_STRTAB,   DT_SYMTAB, DT_STRSZ, DT_SYMENT};
  EXPECT_EQ(tags(), expected);
  // A symbol record of the 32-bit ELF class takes 16 bytes.
  EXPECT_EQ(value_of(DT_SYMENT), 16u);
  EXPECT_NE(info.dt_flags & df_symbolic, 0u);
  ASSERT_TRUE(size());
  const std::string strings = dynstr();
  EXPECT_EQ(string_at(strings, value_of(DT_SONAME)), "libx.so.1");
  EXPECT_EQ(string_at(strings, value_of(DT_RPATH)), "/opt/lib");
  EXPECT_EQ(value_of(DT_STRSZ), strings.size());
}

// The auxiliary filters come as an array closed by a null pointer, and each name gives its own
// DT_AUXILIARY entry in array order.
TEST_F(DynamicTags, FiltersAndAuditsArePutInTheirOrder) {
  info.new_dtags = 1;
  make_sections();
  const char* aux[] = {"libaux1.so", "libaux2.so", nullptr};
  ASSERT_TRUE(tav_elf_prepare_dynamic_sections(output, nullptr, "$ORIGIN", "libf.so", "libaudit.so",
                                               "libdep.so", aux, &info, &interp));
  EXPECT_EQ(interp, section(".interp"));
  const std::vector<uint64_t> strings = {DT_RUNPATH, DT_FILTER, DT_AUXILIARY,
                                         DT_AUXILIARY, DT_AUDIT, DT_DEPAUDIT};
  // Only the string entries are compared, so the list is cut to their number. Were there too few
  // tags, resize() would pad with zeros and the comparison would still fail.
  std::vector<uint64_t> leading = tags();
  leading.resize(strings.size());
  EXPECT_EQ(leading, strings);
}

// One case: the flag words given to the link, the entries they must add and the value DT_FLAGS_1
// must end up with. The two `flags_1` values differ where bits are dropped on the way.
struct flags_row {
  const char* label;
  link_output_kind kind;
  bool new_dtags;
  uint64_t flags;
  uint64_t flags_1;
  std::vector<uint64_t> tags;  // after the table tags
  uint64_t written_flags_1;
};

class DynamicFlags : public DynamicFixture, public ::testing::WithParamInterface<flags_row> {};

TEST_P(DynamicFlags, GiveTheirEntries) {
  const flags_row& row = GetParam();
  info.output_kind = row.kind;
  info.new_dtags = row.new_dtags;
  info.dt_flags = row.flags;
  info.dt_flags_1 = row.flags_1;
  make_sections();
  ASSERT_TRUE(prepare());
  std::vector<uint64_t> late = tags();
  // prepare() passes no names here, so the list begins with the five table tags and whatever
  // remains was caused by the flags. The cut of five holds for a single hash section; a second
  // hash tag would shift it.
  late.erase(late.begin(), late.begin() + 5);  // DT_HASH .. DT_SYMENT
  EXPECT_EQ(late, row.tags);
  // A zero input word makes no DT_FLAGS_1 entry, and value_of() reports a failure for a missing
  // tag, so such rows skip these checks. For the others the context must hold the same reduced
  // word as the entry.
  if (row.flags_1 != 0) {
    EXPECT_EQ(value_of(DT_FLAGS_1), row.written_flags_1);
    EXPECT_EQ(info.dt_flags_1, row.written_flags_1);
  }
}

// Bits that a shared library keeps and an executable or PIE loses. In the executable row all three
// are dropped from the word and just df_1_pie remains.
constexpr uint64_t all_kept_1 = df_1_nodelete | df_1_initfirst | df_1_noopen;
// Immediate binding gives DT_BIND_NOW with old tags and DT_FLAGS with new ones, whereas static TLS
// gives DT_FLAGS even with old tags. In the last row clearing the library bit leaves 0, and the
// DT_FLAGS_1 entry is written all the same.
const flags_row flags_rows[] = {
    {"bind_now_old_tags", link_output_kind::shared, false, df_bind_now, 0, {DT_BIND_NOW}, 0},
    {"bind_now_new_tags", link_output_kind::shared, true, df_bind_now, 0, {DT_FLAGS}, 0},
    {"static_tls_old_tags", link_output_kind::shared, false, df_static_tls, 0, {DT_FLAGS}, 0},
    {"nothing", link_output_kind::shared, true, 0, 0, {}, 0},
    {"flags_1_in_a_library", link_output_kind::shared, false, 0, all_kept_1, {DT_FLAGS_1},
     all_kept_1},
    {"flags_1_in_an_executable", link_output_kind::executable, false, 0, all_kept_1 | df_1_pie,
     {DT_FLAGS_1}, df_1_pie},
    {"only_library_flags_1_in_a_pie", link_output_kind::pie, false, 0, df_1_nodelete,
     {DT_FLAGS_1}, 0},
};
INSTANTIATE_TEST_SUITE_P(Words, DynamicFlags, ::testing::ValuesIn(flags_rows), name_by_label());

// Each array that received input gives an address and a size entry, ahead of the table tags.
// `.fini_array` exists with a size of 8 but lacks `has_input`, so it must give neither.
TEST_F(DynamicTags, ArraysGetTheirEntriesWhenTheyReceivedInput) {
  make_sections();
  tav_sect* init = link_test::make_section(output, ".init_array", sf_alloc | sf_load, 8);
  init->has_input = 1;
  link_test::make_section(output, ".fini_array", sf_alloc | sf_load, 8);
  tav_sect* pre = link_test::make_section(output, ".preinit_array", sf_alloc | sf_load, 4);
  pre->has_input = 1;
  ASSERT_TRUE(prepare());
  const std::vector<uint64_t> expected = {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, DT_INIT_ARRAY,
                                          DT_INIT_ARRAYSZ,  DT_HASH,            DT_STRTAB,
                                          DT_SYMTAB,        DT_STRSZ,           DT_SYMENT};
  EXPECT_EQ(tags(), expected);
}

// Two inputs carry two such sections each and c.o carries none. Two messages rather than four show
// that the report is made per file and goes on after the first offender.
TEST_F(DynamicTags, PreinitArrayInALibraryFailsOncePerInputThatBringsOne) {
  info.output_kind = link_output_kind::shared;
  make_sections();
  tav_file* second = add_file("b.o");
  add_file("c.o");
  info.input_files = holder;
  holder->link_slot = second;
  second->link_slot = files.back();
  for (tav_file* f : {holder, second}) {
    for (const char* name : {".preinit_array", ".preinit_array.1"}) {
      tav_sect* s = link_test::make_section(f, name, sf_alloc | sf_load, 4);
      elf_section_data_of(s)->own_header.sh_type = SHT_PREINIT_ARRAY;
    }
  }
  // The output section needs `has_input` too, as it is what makes prepare() consider the array at
  // all.
  link_test::make_section(output, ".preinit_array", sf_alloc | sf_load, 16)->has_input = 1;
  link_test::message_log messages;
  EXPECT_FALSE(prepare());
  EXPECT_EQ(tav_last_error(), tav_err_section_not_representable);
  // The log keeps the format strings before substitution, hence the `%pB` in place of a file name.
  EXPECT_EQ(messages.formats,
            std::vector<std::string>(2, "%pB: .preinit_array section is not allowed in DSO"));
}

// ---------------------------------------------------------------------------
// The stack segment.

struct stack_row {
  const char* label;
  bool execstack;
  bool noexecstack;
  int notes;          // inputs with a stack note: 0, 1 or 2
  bool note_is_code;  // of the first note
  bool plain_input;   // an input without a note, which asks for execution
  uint64_t stack_size;
  uint32_t flags;
};

class StackFlags : public DynamicFixture, public ::testing::WithParamInterface<stack_row> {};

// Each row builds its own input list, and the expected value is a set of segment permission bits:
// 7 is read, write and execute, 6 is read and write, 0 means that no stack flags were set.
TEST_P(StackFlags, FollowTheOptionsAndTheInputsNotes) {
  const stack_row& row = GetParam();
  info.execstack = row.execstack;
  info.noexecstack = row.noexecstack;
  info.stack_size = row.stack_size;
  make_sections();
  // `link` points at the slot that will receive the next input, first the list head and then the
  // `link_slot` of the file just added. With two notes the list becomes a.o, n.o. With none,
  // plain.o is stored in the head itself and `holder` stays off the list, so its lack of a note
  // does not count.
  tav_file** link = &info.input_files;
  for (int i = 0; i < row.notes; ++i) {
    tav_file* f = i == 0 ? holder : add_file("n.o");
    // The note section is empty; its presence and its sf_code bit carry the whole message.
    tav_sect* note = link_test::make_section(f, ".note.KIV-stack", 0, 0);
    if (i == 0 && row.note_is_code) note->sect_flags |= sf_code;
    *link = f;
    link = reinterpret_cast<tav_file**>(&f->link_slot);
  }
  if (row.plain_input) *link = add_file("plain.o");
  ASSERT_TRUE(prepare());
  EXPECT_EQ(elf_tdata(output)->output_data->stack_flags, row.flags);
}

// An option beats the notes in both directions: the second row gives 6 although its note is marked
// as code. Otherwise one note with code, or one input without a note beside an input that has one,
// is enough for 7. With no notes at all the flags stay 0, unless a stack size is given, which
// yields 7.
const stack_row stack_rows[] = {
    {"execstack_option", true, false, 1, false, false, 0, 7},
    {"noexecstack_option", false, true, 1, true, false, 0, 6},
    {"note_without_code", false, false, 2, false, false, 0, 6},
    {"note_with_code", false, false, 2, true, false, 0, 7},
    {"note_and_an_input_without_one", false, false, 1, false, true, 0, 7},
    {"no_note_no_size", false, false, 0, false, true, 0, 0},
    {"no_note_but_a_size", false, false, 0, false, true, 0x10000, 7},
};
INSTANTIATE_TEST_SUITE_P(Cases, StackFlags, ::testing::ValuesIn(stack_rows), name_by_label());

// ---------------------------------------------------------------------------
// The walk over the symbols.

std::vector<std::string> placed;
// The hook has no argument for test data, so it records into the file-level `placed`. Returning
// true lets the walk go on to the next symbol.
bool record_placement(link_context*, elf_link_sym* entry) {
  placed.push_back(elf_link_sym_name(entry));
  return true;
}

class SymbolSettling : public DynamicFixture {
 protected:
  void SetUp() override {
    DynamicFixture::SetUp();
    // `placed` outlives each test, so names left by an earlier one must be removed here.
    placed.clear();
    backend.place_dynamic_symbol = record_placement;
    lib = add_file("l.so", true);
  }
  // Gives a symbol that just the shared library defines and that no object refers to. Type and
  // size stay unset; a test that needs a reference, a type or a size adds it afterwards.
  elf_link_sym* from_library(const char* name) {
    elf_link_sym* h = lookup(name, true);
    h->root.sym_kind = link_sym_kind::defined;
    h->root.def_section = sections_of(lib).data;
    h->def_by_shared = 1;
    h->not_from_elf = 0;
    EXPECT_TRUE(elf_link_enter_dynsym(&info, h));
    return h;
  }
  tav_file* lib = nullptr;
};

// Four symbols separate the conditions: `used` and `untyped` are defined by the library and
// referenced by an object, `unused` lacks the reference, and `own` has its definition in an
// object. Only the first two reach the hook. `untyped` draws the warning but is placed
// nonetheless.
TEST_F(SymbolSettling, TheBackEndPlacesLibrarySymbolsThatObjectsUse) {
  make_sections();
  elf_link_sym* used = from_library("used");
  used->ref_by_object = 1;
  used->elf_type = STT_OBJECT;
  used->sym_size = 4;
  elf_link_sym* unused = from_library("unused");
  elf_link_sym* own = defined("own");
  elf_link_sym* untyped = from_library("untyped");
  untyped->ref_by_object = 1;
  link_test::message_log messages;
  ASSERT_TRUE(prepare());
  // The walk follows the hash table, not the order of creation, so the names are sorted before
  // comparing.
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::string>{"untyped", "used"}));
  EXPECT_EQ(messages.formats,
            std::vector<std::string>{"warning: type and size of dynamic symbol `%s' are not defined"});
  EXPECT_TRUE(used->dyn_settled);
  EXPECT_EQ(unused->plt_slot, table()->plt_offset_none);
  EXPECT_EQ(own->plt_slot, table()->plt_offset_none);
}

TEST_F(SymbolSettling, UndefinedWeakSymbolsFollowTheDynamicUndefinedWeakSetting) {
  make_sections();
  // The helper enters the symbol as a strong undefined one, which gives it a dynamic index.
  // prepare() therefore has to take an index away, not merely refrain from giving one.
  elf_link_sym* dropped = undefined("dropped");
  dropped->root.sym_kind = link_sym_kind::undefined_weak;
  info.dynamic_undefined_weak = 0;
  ASSERT_TRUE(prepare());
  EXPECT_EQ(dropped->dyn_index, -1);
  EXPECT_TRUE(dropped->made_local);
}

TEST_F(SymbolSettling, ExportDynamicEntersRegularSymbolsButNotScriptLocalOnes) {
  info.export_dynamic = 1;
  make_sections();
  elf_link_sym* shown = defined("shown", nullptr, false);
  elf_link_sym* from_lib = from_library("libonly");
  // Hiding releases the index and sets `made_local`. The flag is cleared again so that it cannot
  // be what keeps the symbol out; only the missing definition and reference by an object remain as
  // the reason.
  elf_link_hide(&info, from_lib, true);
  from_lib->made_local = 0;
  ASSERT_TRUE(prepare());
  EXPECT_NE(shown->dyn_index, -1);
  EXPECT_EQ(from_lib->dyn_index, -1) << "neither defined nor referenced by an object";
}

// Sweeping needs the link option and the back end's consent, so both are set. `kept` lies in
// `.data`, which is marked. `swept` and `marked` share the unmarked `.bss`, so only `gc_kept` can
// account for their different fates. A swept symbol also loses `def_by_object`.
TEST_F(SymbolSettling, SweptSymbolsAreHidden) {
  info.gc_sections = 1;
  backend.backend_flag_bits |= elf_flag_can_gc_sections;
  make_sections();
  elf_link_sym* kept = defined("kept");
  kept->root.def_section->gc_mark = 1;
  tav_sect* dropped_sect = sections_of(holder).bss;
  elf_link_sym* swept = defined("swept", dropped_sect);
  elf_link_sym* marked = defined("marked", dropped_sect);
  marked->gc_kept = 1;
  ASSERT_TRUE(prepare());
  EXPECT_NE(kept->dyn_index, -1);
  EXPECT_EQ(swept->dyn_index, -1);
  EXPECT_FALSE(swept->def_by_object);
  EXPECT_NE(marked->dyn_index, -1);
}

}  // namespace
}  // namespace elflink_test
