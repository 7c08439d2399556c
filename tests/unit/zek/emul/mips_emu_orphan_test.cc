#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tav/elf/elf_records.h"
#include "tav/elf/elf_section_data.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/placement_fixture.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekemul.h"
#include "zek/zeklayout.h"
#include "zek/zekoutlayout.h"

namespace {

constexpr uint32_t alc = sf_alloc | sf_load | sf_has_contents;
constexpr uint32_t code = alc | sf_read_only | sf_code;
constexpr uint32_t rodata = alc | sf_read_only | sf_data;
constexpr uint32_t data = alc | sf_data;

// A script like the built-in one in small, every statement but .unused
// given a section by an input of its name; .unused takes nothing.
constexpr char layout[] =
    "SECTIONS {"
    "  .interp : { *(.interp) }"
    "  .rela.dyn : { *(.rela.dyn) }"
    "  .rel.plt : { *(.rel.plt) }"
    "  .text : { *(.text) }"
    "  .rodata : { *(.rodata) }"
    "  .tdata : { *(.tdata) }"
    "  .data : { *(.data) }"
    "  .sdata : { *(.sdata) }"
    "  .bss : { *(.bss) }"
    "  .unused : { *(.never) }"
    "  .comment 0 : { *(.comment) }"
    "}";

class OrphanPlacer : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    vec_.family = tav_flavour_srec;  // no ELF headers unless a test asks
    mips_emu_reset_orphan_rows();
    saved_emulation_ = emu_use(&elf32elmip_hooks);
    link_ctx.output_kind = link_output_kind::executable;
    parse(layout);
    input_ = new_file("in.o");
    for (const auto& [name, flags] :
         {std::pair{".interp", rodata}, {".rela.dyn", rodata}, {".rel.plt", rodata},
          {".text", code}, {".rodata", rodata}, {".tdata", data | sf_thread_local},
          {".data", data}, {".sdata", data | sf_small_data}, {".bss", sf_alloc},
          {".comment", sf_has_contents}})
      add_section(input_, name, flags);
  }
  void TearDown() override {
    emu_use(saved_emulation_);
    PlacementTest::TearDown();
  }

  // Maps the script's inputs, then places what is left.
  void place() {
    link_file(input_, "in.o");
    for (tav_file* f : more_) link_file(f, f->path);
    lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
    lang_place_unplaced_sections();
  }

  // The name of the statement whose output section holds `s`.
  static std::string home(const tav_sect* s) {
    if (s->out_section == nullptr) return "(none)";
    return static_cast<out_sect_stmt*>(s->out_section->user_stmt)->name;
  }

  // ELF data for a section, kept as long as the test.
  void give_header(tav_sect* s, uint32_t type, uint64_t flags = 0, uint32_t info = 0) {
    elf_section_data& d = section_data_.emplace_back();
    d.own_header.sh_type = type;
    d.own_header.sh_flags = flags;
    d.own_header.sh_info = info;
    s->sect_format_data = &d;
  }

  tav_file* input_ = nullptr;
  std::vector<tav_file*> more_;
  std::deque<elf_section_data> section_data_;
  const emulation_hooks* saved_emulation_ = nullptr;
};

struct orphan_case {
  const char* name;
  uint32_t flags;
  const char* order;  // the output statements around the orphan's
  link_output_kind kind = link_output_kind::executable;
  bool combreloc = true;
};

class OrphanRows : public OrphanPlacer, public testing::WithParamInterface<orphan_case> {};

// Each kind of orphan gets a statement of its own after the row's statement.
TEST_P(OrphanRows, PlacedAfterTheRowStatement) {
  const orphan_case& c = GetParam();
  link_ctx.output_kind = c.kind;
  link_ctx.combreloc = c.combreloc;
  tav_sect* s = add_section(input_, c.name, c.flags);
  place();
  EXPECT_EQ(home(s), c.name);
  std::string order = out_order();
  EXPECT_NE(order.find(c.order), std::string::npos) << order;
}

const orphan_case orphan_cases[] = {
    {".note.x", rodata, ".interp .note.x .rela.dyn "},
    {".rel.x", rodata, ".rela.dyn .rel.x .rel.plt ", link_output_kind::executable, false},
    {".rela.x", rodata, ".rela.dyn .rela.x .rel.plt ", link_output_kind::executable, false},
    {".text.x", code, ".text .text.x .rodata "},
    {".rodata.x", rodata, ".rodata .rodata.x .tdata "},
    {".tdata.x", data | sf_thread_local, ".tdata .tdata.x .data "},
    {".data.x", data, ".data .data.x .sdata "},
    {".sdata.x", data | sf_small_data, ".sdata .sdata.x .bss "},
    {".bss.x", sf_alloc, ".bss .bss.x .unused "},
    {".info", sf_has_contents, ".comment .info "},
    // Not allocated but debugging: no row, at the end.
    {".debug_x", sf_has_contents | sf_debugging, ".comment .debug_x "},
    // A warning section in a shared library is ordinary code.
    {".kiv.warning.f", code, ".text .kiv.warning.f .rodata ", link_output_kind::shared},
    // Relocatable output: no renaming to the dynamic relocations.
    {".rela.y", rodata, ".rela.dyn .rela.y .rel.plt ", link_output_kind::relocatable},
};

INSTANTIATE_TEST_SUITE_P(Kinds, OrphanRows, testing::ValuesIn(orphan_cases),
                         [](const testing::TestParamInfo<orphan_case>& info) {
                           std::string kind = info.param.kind == link_output_kind::shared ? "_shared"
                                              : info.param.kind == link_output_kind::relocatable
                                                  ? "_relocatable"
                                                  : "";
                           return case_name(info.param.name) + kind +
                                  (info.param.combreloc ? "" : "_nocombreloc");
                         });

TEST_F(OrphanPlacer, CombinedRelocationsJoinTheDynamicRelocations) {
  tav_sect* rela = add_section(input_, ".rela.text", rodata);
  tav_sect* rel = add_section(input_, ".rel.text", rodata);
  place();
  EXPECT_EQ(home(rela), ".rela.dyn");
  // No .rel.dyn in the script: a new one before every relocation statement.
  EXPECT_EQ(home(rel), ".rel.dyn");
  EXPECT_NE(out_order().find(".interp .rel.dyn .rela.dyn "), std::string::npos) << out_order();
}

TEST_F(OrphanPlacer, WarningSectionsGoIntoTextOfAnExecutable) {
  tav_sect* w = add_section(input_, ".kiv.warning.f", rodata);
  place();
  EXPECT_EQ(home(w), ".text");
}

TEST_F(OrphanPlacer, SameNameOrphansShareOneSectionWithMergedFlags) {
  tav_file* second = new_file("second.o");
  more_.push_back(second);
  tav_sect* ro = add_section(input_, ".blob", rodata);
  tav_sect* rw = add_section(second, ".blob", data);
  place();
  EXPECT_EQ(home(ro), ".blob");
  EXPECT_EQ(ro->out_section, rw->out_section);
  // Writable once merged: after .data, not .rodata.
  EXPECT_NE(out_order().find(".data .blob .sdata "), std::string::npos) << out_order();
}

// A read-only orphan in.o(.blob) becomes writable only through a later
// .blob that will join it; each case changes the writable one in second.o.
struct later_case {
  const char* name;
  void (*change)(tav_sect* later, input_file_stmt* stmt);
  const char* order;  // where in.o's .blob goes
};

class LaterSameName : public OrphanPlacer, public testing::WithParamInterface<later_case> {};

TEST_P(LaterSameName, DecidesTheOrphansFlags) {
  const later_case& c = GetParam();
  tav_file* second = new_file("second.o");
  tav_sect* first = add_section(input_, ".blob", rodata);
  tav_sect* later = add_section(second, ".blob", data);
  link_file(input_, "in.o");
  input_file_stmt* stmt = link_file(second, "second.o");
  c.change(later, stmt);
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  lang_place_unplaced_sections();
  EXPECT_EQ(home(first), ".blob");
  EXPECT_NE(out_order().find(c.order), std::string::npos) << out_order();
}

const later_case later_cases[] = {
    {"joins", [](tav_sect*, input_file_stmt*) {}, ".data .blob .sdata "},
    {"placed_by_the_script",
     [](tav_sect* t, input_file_stmt*) { t->out_section = tav_abs_section; }, ".rodata .blob "},
    {"excluded", [](tav_sect* t, input_file_stmt*) { t->sect_flags |= sf_exclude; },
     ".rodata .blob "},
    {"not_loaded", [](tav_sect* t, input_file_stmt*) { t->sect_flags &= ~sf_load; },
     ".rodata .blob "},
    {"in_a_shared_library",
     [](tav_sect* t, input_file_stmt*) { t->holder_file->file_flags |= ff_dynamic; },
     ".rodata .blob "},
    {"symbols_only", [](tav_sect*, input_file_stmt* f) { f->flags |= input_just_syms; },
     ".rodata .blob "},
};

INSTANTIATE_TEST_SUITE_P(Cases, LaterSameName, testing::ValuesIn(later_cases),
                         [](const testing::TestParamInfo<later_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(OrphanPlacer, LaterSameNameSectionOfTheSameFileCounts) {
  tav_sect* first = add_section(input_, ".blob", rodata);
  tav_sect* again = add_section(input_, ".blob", data);
  place();
  EXPECT_EQ(first->out_section, again->out_section);
  EXPECT_NE(out_order().find(".data .blob .sdata "), std::string::npos) << out_order();
}

// A section renamed to an orphan's name is found first among the file's
// sections of that name, and so is not after the orphan.
TEST_F(OrphanPlacer, RenamedSectionFoundFirstDoesNotCount) {
  tav_sect* first = add_section(input_, ".blob", rodata);
  tav_sect* renamed = add_section(input_, ".zblob", data);
  tav_give_section_new_name(input_, renamed, names_.emplace_back(".blob").c_str());
  place();
  EXPECT_EQ(first->out_section, renamed->out_section);
  EXPECT_NE(out_order().find(".rodata .blob .tdata "), std::string::npos) << out_order();
}

// With the renamed one first, the orphan's own file has a section found
// after it and one found before it: only the one after counts.
TEST_F(OrphanPlacer, SameFileSectionFoundAfterARenamedOneCounts) {
  tav_sect* first = add_section(input_, ".blob", rodata);
  add_section(input_, ".blob", data);
  tav_sect* renamed = add_section(input_, ".zblob", rodata);
  tav_give_section_new_name(input_, renamed, names_.emplace_back(".blob").c_str());
  place();
  EXPECT_EQ(home(first), ".blob");
  EXPECT_NE(out_order().find(".data .blob .sdata "), std::string::npos) << out_order();
}

// Unique orphans each get a statement, with the flags of their own and the
// later inputs' sections only.
TEST_F(OrphanPlacer, UniqueOrphansTakeOnlyLaterFlags) {
  link_opts.unique_orphans = true;
  tav_file* second = new_file("second.o");
  tav_file* third = new_file("third.o");
  more_ = {second, third};
  tav_sect* writable = add_section(input_, ".blob", data);
  tav_sect* read_only = add_section(second, ".blob", rodata);
  tav_sect* last = add_section(third, ".blob", rodata);
  place();
  ASSERT_NE(writable->out_section, nullptr);
  ASSERT_NE(read_only->out_section, nullptr);
  ASSERT_NE(last->out_section, nullptr);
  EXPECT_NE(writable->out_section, read_only->out_section);
  EXPECT_NE(read_only->out_section, last->out_section);
  EXPECT_NE(out_order().find(".data .blob .sdata "), std::string::npos) << out_order();
  EXPECT_NE(out_order().find(".rodata .blob .blob .tdata "), std::string::npos) << out_order();
}

TEST_F(OrphanPlacer, OrphanNamedLikeAnUnusedStatementGoesThere) {
  tav_sect* s = add_section(input_, ".unused", data);
  place();
  EXPECT_EQ(home(s), ".unused");
  EXPECT_EQ(lang_next_same_name_out_sect(find(".unused"), 0), nullptr);
}

TEST_F(OrphanPlacer, UnfitStatementOfTheNameGetsASecondOne) {
  // .rodata exists with loaded contents; an unloaded orphan of that name
  // needs a statement of its own.
  tav_file* second = new_file("second.o");
  more_.push_back(second);
  lang_find_out_sect_stmt(".late", 0, true);
  tav_sect* loaded = add_section(input_, ".late", rodata);
  tav_sect* bare = add_section(second, ".late", sf_alloc);
  place();
  EXPECT_EQ(home(loaded), ".late");
  ASSERT_NE(bare->out_section, nullptr);
  EXPECT_NE(bare->out_section, loaded->out_section);
  out_sect_stmt* other = lang_next_same_name_out_sect(find(".late"), tok::SPECIAL);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(bare->out_section, other->section);
}

// Statements of the rows' names that assume no flags get the rows' flags,
// which the flag search reads while they have no section.
TEST_F(OrphanPlacer, NamedRowsLendTheirFlags) {
  find(".bss")->flags = sf_alloc | sf_load;
  add_section(input_, ".odd", data);
  place();
  EXPECT_EQ(find(".text")->flags, 0x11bu);
  EXPECT_EQ(find(".interp")->flags, 0x12bu);
  EXPECT_EQ(find(".tdata")->flags, 0x523u);
  EXPECT_EQ(find(".sdata")->flags, 0x400123u);
  EXPECT_EQ(find(".comment")->flags, 0x100u);
  EXPECT_EQ(find(".bss")->flags, sf_alloc | sf_load);
  EXPECT_EQ(find(".rela.dyn")->flags, 0u);
}

// With ELF inputs and output the headers decide.
class ElfOrphanPlacer : public OrphanPlacer {
 protected:
  void SetUp() override {
    OrphanPlacer::SetUp();
    vec_.family = tav_flavour_elf;
  }
  void place_with_headers() {
    link_file(input_, "in.o");
    for (tav_file* f : more_) link_file(f, f->path);
    lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
    for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out)
      if (os->section != nullptr && os->section->sect_format_data == nullptr)
        give_header(os->section, std::string(os->name) == ".rela.dyn" ? 4 : 1);
    lang_place_unplaced_sections();
  }
};

TEST_F(ElfOrphanPlacer, AllocatedRelaOfAnyNameJoinsRelaDyn) {
  tav_sect* s = add_section(input_, ".odd_relocs", rodata);
  give_header(s, 4);
  place_with_headers();
  EXPECT_EQ(home(s), ".rela.dyn");
}

TEST_F(ElfOrphanPlacer, NoteTypeOfAnyNameFollowsInterp) {
  tav_sect* s = add_section(input_, ".abi_tag", rodata);
  give_header(s, 7);
  place_with_headers();
  EXPECT_EQ(home(s), ".abi_tag");
  EXPECT_NE(out_order().find(".interp .abi_tag .rela.dyn "), std::string::npos) << out_order();
}

TEST_F(ElfOrphanPlacer, OtherTypeOrInfoNeedsASecondStatement) {
  tav_file* second = new_file("second.o");
  tav_file* third = new_file("third.o");
  more_ = {second, third};
  tav_sect* first = add_section(input_, ".tab", data);
  give_header(first, 1, 0, 0);
  tav_sect* other_type = add_section(second, ".tab", data);
  give_header(other_type, 8);
  tav_sect* other_info = add_section(third, ".tab", data);
  give_header(other_info, 1, 0, 5);
  place_with_headers();
  ASSERT_NE(first->out_section, nullptr);
  EXPECT_NE(other_type->out_section, first->out_section);
  EXPECT_NE(other_info->out_section, first->out_section);
}

// A read-only PROGBITS orphan in.o(.tab) and writable .tab sections of the
// given types in later inputs: only those of its type make it writable.
struct later_type_case {
  const char* name;
  std::vector<uint32_t> types;
  const char* order;  // where in.o's .tab goes
};

class LaterTypes : public ElfOrphanPlacer, public testing::WithParamInterface<later_type_case> {};

TEST_P(LaterTypes, OnlyTheOrphansTypeCounts) {
  const later_type_case& c = GetParam();
  tav_sect* first = add_section(input_, ".tab", rodata);
  give_header(first, 1);
  for (uint32_t type : c.types) {
    tav_file* later = new_file("later.o");
    more_.push_back(later);
    give_header(add_section(later, ".tab", data), type);
  }
  place_with_headers();
  EXPECT_EQ(home(first), ".tab");
  EXPECT_NE(out_order().find(c.order), std::string::npos) << out_order();
}

const later_type_case later_type_cases[] = {
    {"other_type", {8}, ".rodata .tab .tdata "},
    {"other_and_same_type", {8, 1}, ".data .tab "},
};

INSTANTIATE_TEST_SUITE_P(Cases, LaterTypes, testing::ValuesIn(later_type_cases),
                         [](const testing::TestParamInfo<later_type_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ElfOrphanPlacer, BoundSectionsJoinTheirKindOrGetMbindNames) {
  constexpr uint64_t mbind = 0x01000000;
  tav_sect* a = add_section(input_, ".numa_a", data);
  give_header(a, 1, mbind, 1);
  tav_sect* code_part = add_section(input_, ".numa_c", code);
  give_header(code_part, 1, mbind, 1);
  place_with_headers();
  EXPECT_EQ(home(a), ".mbind.data");
  EXPECT_EQ(home(code_part), ".mbind.text");
}

TEST_F(ElfOrphanPlacer, BoundSectionJoinsAnExistingBoundSection) {
  constexpr uint64_t mbind = 0x01000000;
  parse("SECTIONS { .numa : { *(.numa) } }");
  tav_sect* first = add_section(input_, ".numa", data);
  give_header(first, 1, mbind, 2);
  tav_sect* later = add_section(input_, ".numa_more", data);
  give_header(later, 1, mbind, 2);
  link_file(input_, "in.o");
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  give_header(find(".numa")->section, 1, mbind, 2);
  lang_place_unplaced_sections();
  EXPECT_EQ(home(later), ".numa");
}

}  // namespace
