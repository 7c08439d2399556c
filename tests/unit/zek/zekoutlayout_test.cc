/*
 * Builds output section statements, by parsing small linker scripts or by direct lookup, then
 * checks how they are found, given sections, placed, moved and dropped. The same order lives in
 * three linked lists: all top-level statements, the output section statements chained by next_out,
 * and the sections of the output file. The helpers flatten each list to names that end in a space,
 * so one expected string shows a step that updated one list and missed another. A statement has no
 * section until lang_init_out_section runs, so tests that compare section order or flags call it
 * first.
 */
#include "zek/zekoutlayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/unit/case_name.h"
#include "tests/unit/zek/placement_fixture.h"
#include "zek/zekexp.h"
#include "zek/zekorphan.h"
#include "zek/zekoutsect.h"

namespace {

using namespace tok;

// The top-level statements after "*ABS*", output sections by name.
std::string top_order() {
  std::string out;
  for (script_stmt* s = abs_out_stmt->header.next; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STMT_OUT_SECTION: out += stmt_as<out_sect_stmt>(s)->name; break;
      case STMT_ASSIGN: out += "="; break;
      case STMT_INSERT: out += "insert"; break;
      case STMT_WILD: out += "wild"; break;
      default: out += "kind" + std::to_string(s->kind); break;
    }
    out += " ";
    // The list tail must hold the address of the last statement's next link. A splice at the end
    // that forgets the tail fails here even when the printed order is right, and the following
    // append would be lost.
    if (s->next == nullptr) EXPECT_EQ(top_stmt_list.tail, &s->next);
  }
  return out;
}

class OutSections : public PlacementTest {};

TEST_F(OutSections, SameNameStatementsByConstraint) {
  // The true argument asks for a statement to be made when none fits. The same name under two
  // different constraints gives two statements on one chain.
  out_sect_stmt* ro = lang_find_out_sect_stmt(".e", ONLY_IF_RO, true);
  out_sect_stmt* rw = lang_find_out_sect_stmt(".e", ONLY_IF_RW, true);
  // SPECIAL always makes a new statement, chained right after the first.
  out_sect_stmt* special = lang_find_out_sect_stmt(".e", SPECIAL, true);
  // The chain now runs ro, special2, special, rw, because a new SPECIAL statement goes right
  // behind the first one and so ahead of the older SPECIAL.
  out_sect_stmt* special2 = lang_find_out_sect_stmt(".e", SPECIAL, true);
  EXPECT_NE(special2, special);
  EXPECT_EQ(lang_next_same_name_out_sect(ro, ONLY_IF_RW), rw);
  EXPECT_EQ(lang_next_same_name_out_sect(ro, SPECIAL), special2);
  EXPECT_EQ(lang_next_same_name_out_sect(special2, SPECIAL), special);
  // The search goes forward from the given statement and does not wrap, so ro, which stands
  // earlier, is not found from rw.
  EXPECT_EQ(lang_next_same_name_out_sect(rw, ONLY_IF_RO), nullptr);
  // A constraint of 0 accepts a SPECIAL statement but passes over a rejected one, so the answer
  // from ro moves past special2 to special.
  special2->constraint = constraint_rejected;
  EXPECT_EQ(lang_next_same_name_out_sect(ro, 0), special);
}

TEST_F(OutSections, InitReusesTheSectionOfTheNameUnlessSpecial) {
  out_sect_stmt* plain = out_section(".x");
  out_sect_stmt* twin = lang_find_out_sect_stmt(".x", ONLY_IF_RW, true);
  out_sect_stmt* special = lang_find_out_sect_stmt(".x", SPECIAL, true);
  // The alignment has to be on the statement before the init call, which carries it over to the
  // new section as sect_align_power.
  plain->section_alignment = 4;
  lang_init_out_section(plain, sf_alloc);
  lang_init_out_section(twin, 0);
  lang_init_out_section(special, sf_alloc | sf_load);
  // The twin differs from plain in its constraint alone, so it shares the section already made for
  // the name. SPECIAL gets a second section of the same name with its own flags, and a lookup by
  // name in the output file still finds the first.
  EXPECT_EQ(twin->section, plain->section);
  EXPECT_NE(special->section, plain->section);
  EXPECT_EQ(plain->section->sect_align_power, 4u);
  EXPECT_EQ(special->section->sect_flags, sf_alloc | sf_load);
  // An output section is its own output section, and the way back from section to statement must
  // lead to the SPECIAL statement rather than to the first of that name.
  EXPECT_EQ(special->section->out_section, special->section);
  EXPECT_EQ(lang_stmt_of_out_section(special->section), special);
  EXPECT_EQ(tav_find_section_named(output_, ".x"), plain->section);
}

TEST_F(OutSections, InitAlsoGivesSectionsToStatementsTheAddressNames) {
  parse("SECTIONS { .foo : { *(.foo) } .baz : { *(.baz) } "
        ".bar ADDR(.foo) + SIZEOF(.baz) : AT(LOADADDR(.qux)) { *(.bar) } }");
  // Initialising .bar alone also makes the sections that ADDR and SIZEOF refer to in its address.
  // The LOADADDR in its AT clause does not bring a .qux statement into being.
  lang_init_out_section(find(".bar"), 0);
  EXPECT_NE(find(".foo")->section, nullptr);
  EXPECT_NE(find(".baz")->section, nullptr);
  EXPECT_EQ(find(".qux"), nullptr);
  // The section of .bar is made before those its address names, and .foo and .baz follow in the
  // order the expression mentions them.
  EXPECT_EQ(section_order(), ".bar .foo .baz ");
}

TEST_F(OutSections, DiscardHasNoOutputSection) {
  out_sect_stmt* discard = out_section("/DISCARD/");
  // The fatal error ends the process with status 1, so EXPECT_EXIT runs the call in a child
  // process and compares its status and message.
  EXPECT_EXIT(lang_init_out_section(discard, 0), testing::ExitedWithCode(1),
              "illegal use of `/DISCARD/' section");
}

// ---------------------------------------------------------------------------
// Insertion points among the statements.

TEST_F(OutSections, InsertPointAfterAbsSkipsTheFirstAssignment) {
  parse("SECTIONS { . = 0x1000; .text : { *(.text) } }");
  script_stmt* assign = abs_out_stmt->header.next;
  ASSERT_EQ(assign->kind, STMT_ASSIGN);
  // The result is the address of a link, not a statement, so a new statement is spliced in by
  // writing through it. Here it would land behind ". = 0x1000" and still be laid out from that
  // start address.
  EXPECT_EQ(lang_insert_point(abs_out_stmt), &assign->next);
}

TEST_F(OutSections, InsertPointBeforeAnAssignmentToDot) {
  parse("SECTIONS { .a : { *(.a) } . = 0x2000; x = 1; . = 0x3000; .b : { *(.b) } }");
  out_sect_stmt* a = find(".a");
  // "x = 1" clears the candidate; the second assignment to dot sets it.
  script_stmt* x = a->header.next->next;
  // This link leads to ". = 0x3000", so an inserted statement goes behind "x = 1" and ahead of the
  // second move of dot.
  EXPECT_EQ(lang_insert_point(a), &x->next);
  parse("SECTIONS { .c : { *(.c) } . = 0x2000; .d : { *(.d) } }");
  // With one assignment to dot directly behind .c, the candidate is the link out of .c itself,
  // which keeps the new statement ahead of the move to 0x2000.
  EXPECT_EQ(lang_insert_point(find(".c")), &find(".c")->header.next);
}

TEST_F(OutSections, InsertPointBeforeTheNextSectionAfterOtherStatements) {
  parse("SECTIONS { .a : { *(.a) } . = 0x2000; }");
  // The wild statement stands between the assignment to dot and .b. It clears the candidate the
  // assignment had set, so the point becomes the link just before .b.
  wild_stmt* w = wild(nullptr, {{".x"}});
  parse("SECTIONS { .b : { *(.b) } }");
  EXPECT_EQ(lang_insert_point(find(".a")), &w->header.next);
  // A section that holds input but is not allocated takes the point right
  // before it, whatever the candidate.
  parse("SECTIONS { .c : { *(.c) } . = 0x4000; .comment : { *(.comment) } }");
  out_sect_stmt* comment = find(".comment");
  lang_init_out_section(comment, sf_has_contents);
  // No input is attached in this test, so the mark that the section holds input is set by hand.
  comment->section->has_input = 1;
  script_stmt* dot = find(".c")->header.next;
  // The candidate alone would give the link before ". = 0x4000", as for .c in the test above;
  // .comment moves the point behind that assignment.
  EXPECT_EQ(lang_insert_point(find(".c")), &dot->next);
  // The statement behind "*ABS*" is .a and not an assignment, so nothing is skipped and the point
  // is the link out of "*ABS*" itself.
  EXPECT_EQ(lang_insert_point(abs_out_stmt), &abs_out_stmt->header.next);
}

// ---------------------------------------------------------------------------
// Orphan statements.

class Orphans : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    parse("SECTIONS { .text : { *(.text) } .data : { *(.data) } }");
    // Both sections are made here, in script order, so the section list already reads ".text .data
    // " when a test adds its orphans.
    lang_init_out_section(find(".text"), sf_alloc | sf_load | sf_code | sf_has_contents);
    lang_init_out_section(find(".data"), sf_alloc | sf_load | sf_has_contents);
    input_ = new_file("in.o");
  }
  tav_file* input_ = nullptr;
};

TEST_F(Orphans, PlacedAfterTheirNeighbourInAllThreeLists) {
  tav_sect* hot = add_section(input_, ".text.hot", sf_alloc | sf_load | sf_code);
  tav_sect* cold = add_section(input_, ".text.cold", sf_alloc | sf_load | sf_code);
  // One zeroed place is shared by both calls because it carries where the last orphan went. Both
  // name .text as their neighbour, yet .text.cold lands behind .text.hot.
  orphan_place place{};
  out_sect_stmt* text = find(".text");
  out_sect_stmt* a = lang_make_orphan_out_sect(hot, ".text.hot", 0, text, &place, nullptr, nullptr);
  out_sect_stmt* b =
      lang_make_orphan_out_sect(cold, ".text.cold", 0, text, &place, nullptr, nullptr);
  EXPECT_EQ(top_order(), ".text .text.hot .text.cold .data ");
  EXPECT_EQ(out_order(), ".text .text.hot .text.cold .data ");
  EXPECT_EQ(section_order(), ".text .text.hot .text.cold .data ");
  EXPECT_EQ(hot->out_section, a->section);
  EXPECT_EQ(placed(b->children), (std::vector<std::string>{".text.cold"}));
  // An allocated orphan gets no address expression, unlike an unallocated one, which is given the
  // constant 0.
  EXPECT_EQ(a->addr_tree, nullptr);
  // The place ends up holding the link out of the section placed last, which is where a further
  // orphan would be hooked in.
  EXPECT_EQ(place.section_link, &cold->out_section->next_sect);
}

TEST_F(Orphans, AtTheEndAndUnallocated) {
  tav_sect* note = add_section(input_, ".comment", sf_has_contents);
  // With neither a neighbour nor a place, the new statement and its section are appended at the
  // end.
  out_sect_stmt* os =
      lang_make_orphan_out_sect(note, ".comment", 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(top_order(), ".text .data .comment ");
  EXPECT_EQ(out_order(), ".text .data .comment ");
  // A section that is not allocated takes no room in memory, so it gets a fixed address of 0
  // instead of following .data.
  ASSERT_NE(os->addr_tree, nullptr);
  EXPECT_EQ(os->addr_tree->expr_class, XC_VALUE);
  EXPECT_EQ(os->addr_tree->value.value, 0u);

  // Behind the last statement: the new ones stay at the end of every list.
  tav_sect* extra = add_section(input_, ".extra", sf_has_contents);
  orphan_place place{};
  lang_make_orphan_out_sect(extra, ".extra", 0, os, &place, nullptr, nullptr);
  EXPECT_EQ(top_order(), ".text .data .comment .extra ");
  EXPECT_EQ(out_order(), ".text .data .comment .extra ");
  EXPECT_EQ(section_order(), ".text .data .comment .extra ");
  // Inserting behind the last statement must also move the tail of the output section list to the
  // new statement's link, or the next append would be hooked in ahead of it.
  EXPECT_EQ(out_sect_list_tail, &find(".extra")->next_out);
}

TEST_F(Orphans, AfterAbsGoesFirst) {
  tav_sect* vectors = add_section(input_, ".vectors", sf_alloc | sf_load | sf_code);
  orphan_place place{};
  // With "*ABS*" as the neighbour the orphan leads all three lists, even the section list, where
  // .text and .data were already present.
  lang_make_orphan_out_sect(vectors, ".vectors", 0, abs_out_stmt, &place, nullptr, nullptr);
  EXPECT_EQ(top_order(), ".vectors .text .data ");
  EXPECT_EQ(out_order(), ".vectors .text .data ");
  EXPECT_EQ(section_order(), ".vectors .text .data ");
}

// One row gives an orphan's name and flags and the statement expected for it, with an empty string
// when there is none. The exact field tells whether that statement must also come back through the
// separate exact-match pointer.
struct flags_case {
  const char* orphan;
  uint32_t flags;
  const char* best;
  bool exact;
};

// Makes googletest name the row by its orphan in messages instead of dumping the bytes of the
// struct.
void PrintTo(const flags_case& c, std::ostream* os) { *os << c.orphan; }

// This fixture serves both TEST_P and TEST_F. SetUp must therefore not call GetParam, which has no
// value in the TEST_F case.
class BestFlags : public PlacementTest, public testing::WithParamInterface<flags_case> {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    constexpr uint32_t alc = sf_alloc | sf_load | sf_has_contents;
    // The order of these entries matters, because the choice between several fitting statements
    // can fall to the last one.
    const std::pair<const char*, uint32_t> statements[] = {
        {".text", alc | sf_read_only | sf_code},
        {".rodata", alc | sf_read_only},
        {".data", alc},
        {".tdata", alc | sf_thread_local},
        {".tbss", sf_alloc | sf_thread_local},
        {".bss", sf_alloc},
        {".comment", sf_has_contents},
        {".debug_info", sf_has_contents | sf_debugging},
    };
    for (const auto& [name, flags] : statements) lang_init_out_section(out_section(name), flags);
    // A statement without a section offers its assumed flags.
    out_section(".noload")->flags = sf_never_load;
    input_ = new_file("in.o");
  }
  tav_file* input_ = nullptr;
};

TEST_P(BestFlags, Choice) {
  const flags_case& c = GetParam();
  tav_sect* s = add_section(input_, c.orphan, c.flags);
  out_sect_stmt* exact = nullptr;
  out_sect_stmt* best = lang_best_out_sect_for_flags(s, c.flags, &exact, nullptr);
  // A null result is turned into the empty string, which is how the table writes that nothing
  // fits.
  EXPECT_EQ(best != nullptr ? std::string(best->name) : "", c.best) << c.orphan;
  EXPECT_EQ(exact != nullptr && exact == best, c.exact) << c.orphan;
}

constexpr uint32_t alc = sf_alloc | sf_load | sf_has_contents;

// Not all flags count towards an exact match. The row .data.x is exact although .data lacks
// sf_data, while .text.rw is not, because it lacks the sf_read_only of .text. The row .stab has
// the very flags of .comment but goes to .debug_info, so the debugging flag is not compared there
// and the later of two exact matches wins.
const flags_case flags_cases[] = {
    {".text.hot", alc | sf_read_only | sf_code, ".text", true},
    {".text.rw", alc | sf_code, ".text", false},
    {".rodata.sm", alc | sf_read_only | sf_small_data, ".rodata", false},
    {".tdata.x", alc | sf_thread_local, ".tdata", true},
    // Loaded thread-local data goes before the first unloaded one.
    {".tdata.y", sf_alloc | sf_load | sf_thread_local, ".tdata", false},
    {".tbss.x", sf_alloc | sf_has_contents | sf_thread_local, ".tbss", false},
    {".sdata", alc | sf_small_data, ".data", false},
    {".sbss", sf_alloc | sf_small_data, ".bss", false},
    {".data.x", alc | sf_data, ".data", true},
    // Allocated contents that are never loaded match nothing.
    {".stack", sf_alloc | sf_has_contents, "", false},
    {".bss.x", sf_alloc, ".bss", true},
    // The statement without a section offers its assumed flags.
    {".note.x", 0, ".noload", true},
    {".stab", sf_has_contents, ".debug_info", true},
    // Unallocated sections without an exact match go by their debugging flag.
    {".dbg", sf_debugging | sf_code, ".debug_info", false},
    {".odd", sf_code, ".noload", false},
};

// googletest accepts only letters, digits and underscores in these names and wants them unique, so
// the dotted names go through case_name and no two rows may map to the same result.
INSTANTIATE_TEST_SUITE_P(Table, BestFlags, testing::ValuesIn(flags_cases),
                         [](const auto& info) { return case_name(info.param.orphan); });

TEST_F(BestFlags, MatchTestNarrowsThenFallsBack) {
  tav_sect* s = add_section(input_, ".data.x", alc);
  // The test sees the candidate output section as its second argument; returning false rules that
  // candidate out.
  auto not_data = [](tav_file*, tav_sect* out, tav_file*, tav_sect*) {
    return std::string(out->sect_name) != ".data";
  };
  // .data fails the test, so there is no exact match; the last loaded
  // section with contents that passes is .rodata.
  out_sect_stmt* exact = nullptr;
  out_sect_stmt* best = lang_best_out_sect_for_flags(s, alc, &exact, not_data);
  EXPECT_STREQ(best->name, ".rodata");
  EXPECT_EQ(exact, nullptr);
  // Nothing passes: the search runs again without the test.
  auto refuse_all = [](tav_file*, tav_sect*, tav_file*, tav_sect*) { return false; };
  tav_sect* sm = add_section(input_, ".sdata", alc | sf_small_data);
  // The result equals that of the .sdata row, which passes no test at all. It is not exact because
  // .data lacks sf_small_data.
  best = lang_best_out_sect_for_flags(sm, alc | sf_small_data, &exact, refuse_all);
  EXPECT_STREQ(best->name, ".data");
  EXPECT_EQ(exact, nullptr);
}

// ---------------------------------------------------------------------------
// INSERT.

class Inserts : public PlacementTest {
 protected:
  // To be parsed after the script with the INSERT, since targets are looked for among the
  // statements behind the INSERT statement.
  void default_script() { parse("SECTIONS { .text : { *(.text) } .data : { *(.data) } }"); }
  void give_sections() {
    // Starts behind "*ABS*" and follows parse order, so the sections of the inserted script first
    // stand ahead of .text. The expected section order then proves that the sections moved along
    // with their statements.
    for (out_sect_stmt* os = abs_out_stmt->next_out; os != nullptr; os = os->next_out)
      lang_init_out_section(os, sf_alloc);
  }
};

TEST_F(Inserts, After) {
  parse("SECTIONS { .ins : { *(.ins) } } INSERT AFTER .text;");
  default_script();
  give_sections();
  lang_process_inserts();
  // The list began as .ins, insert, .text, .data. The INSERT statement itself travels along and
  // stays behind the statements it moved.
  EXPECT_EQ(top_order(), ".text .ins insert .data ");
  EXPECT_EQ(out_order(), ".text .ins .data ");
  EXPECT_EQ(section_order(), ".text .ins .data ");
  // Lookups by name compare the constraint, so a value other than 0 left here would change which
  // searches find .ins.
  EXPECT_EQ(find(".ins")->constraint, 0);
}

TEST_F(Inserts, Before) {
  parse("SECTIONS { .i1 : { *(.i1) } .i2 : { *(.i2) } } INSERT BEFORE .data;");
  default_script();
  give_sections();
  lang_process_inserts();
  // The two inserted sections keep their own order, and the INSERT statement ends up directly in
  // front of the target.
  EXPECT_EQ(top_order(), ".text .i1 .i2 insert .data ");
  EXPECT_EQ(out_order(), ".text .i1 .i2 .data ");
  EXPECT_EQ(section_order(), ".text .i1 .i2 .data ");
}

TEST_F(Inserts, TwoScriptsAfterOneSection) {
  parse("SECTIONS { .x1 : { *(.x1) } } INSERT AFTER .text;");
  parse("SECTIONS { .x2 : { *(.x2) } } INSERT AFTER .text;");
  default_script();
  lang_process_inserts();
  // Both scripts ask for the place right behind .text, and the later one gets it, pushing .x1
  // back. No sections were made in this test, so the pass must also cope with null section
  // pointers.
  EXPECT_EQ(out_order(), ".text .x2 .x1 .data ");
  EXPECT_EQ(top_order(), ".text .x2 insert .x1 insert .data ");
  for (out_sect_stmt* os = abs_out_stmt; os != nullptr; os = os->next_out)
    EXPECT_EQ(os->constraint, 0) << os->name;
}

TEST_F(Inserts, InsertWithoutSectionsMovesItsStatements) {
  parse("x = 1; INSERT AFTER .data;");
  default_script();
  lang_process_inserts();
  // The "=" is the assignment to x. It moves although there is no output section to carry it, and
  // it lands at the end of the list, where top_order also checks the tail.
  EXPECT_EQ(top_order(), ".text .data = insert ");
}

TEST_F(Inserts, NothingBeforeTheFirstSection) {
  parse("SECTIONS { .ins : { *(.ins) } } INSERT BEFORE .text;");
  default_script();
  // The .text statement exists, but no output section stands between the INSERT and it, and BEFORE
  // then ends with the same fatal message as a missing target.
  EXPECT_EXIT(lang_process_inserts(), testing::ExitedWithCode(1), ".text not found for insert");
}

TEST_F(Inserts, TheScriptsOwnSectionsAreNoTargets) {
  parse("SECTIONS { .data : { *(.d2) } } INSERT AFTER .data;");
  // This .data stands ahead of the INSERT statement and is part of what would be moved, so it does
  // not count as the target.
  EXPECT_EXIT(lang_process_inserts(), testing::ExitedWithCode(1), ".data not found for insert");
}

// ---------------------------------------------------------------------------
// Sizing resets and empty output sections.

TEST_F(OutSections, ResetForSizing) {
  mem_region* ram = lang_lookup_region("ram", true);
  ram->origin = 0x100;
  ram->current = 0x180;
  out_sect_stmt* a = out_section(".a");
  out_sect_stmt* b = out_section(".b");
  ram->last_os = a;
  lang_init_out_section(a, sf_alloc);
  // The fixed-size flag is what sets b apart from a: its size of 16 must survive the reset, while
  // that of a goes back to 0.
  lang_init_out_section(b, sf_alloc | sf_size_fixed);
  a->section->byte_size = 8;
  b->section->byte_size = 16;
  a->vma_done = a->lma_done = 1;
  lang_reset_for_sizing();
  // The region had 0x80 bytes in use, and the reset takes it back to its origin so that the next
  // sizing pass fills it afresh.
  EXPECT_EQ(ram->current, 0x100u);
  EXPECT_EQ(ram->last_os, nullptr);
  EXPECT_EQ(a->vma_done + a->lma_done, 0u);
  // The old size is kept in orig_size before byte_size is cleared, and lang_remove_empty_out_sects
  // judges emptiness by it.
  EXPECT_EQ(a->section->orig_size, 8u);
  EXPECT_EQ(a->section->byte_size, 0u);
  EXPECT_EQ(b->section->byte_size, 16u);
}

TEST_F(OutSections, EmptySectionsLeaveTheOutput) {
  tav_file* in = new_file("in.o");
  struct {
    const char* name;
    uint64_t size;
    uint32_t flags;
    bool assignment;
    uint32_t input_flags;
  } const cases[] = {
      {".empty", 0, sf_alloc, false, 0},
      {".assigned", 0, sf_alloc, true, 0},
      {".kept", 0, sf_alloc | sf_keep, false, 0},
      {".full", 4, sf_alloc, false, 0},
      {".made", 0, sf_alloc, false, sf_linker_created},
      {".made_dropped", 0, sf_alloc, false, sf_linker_created | sf_exclude},
  };
  for (const auto& c : cases) {
    out_sect_stmt* os = out_section(c.name);
    lang_init_out_section(os, c.flags);
    // Set directly, in place of a sizing pass followed by lang_reset_for_sizing.
    os->section->orig_size = c.size;
    os->has_assignment = c.assignment;
    // The input flags alone separate the last two cases: a section made by the linker keeps its
    // empty output section, unless it is excluded as well.
    if (c.input_flags != 0)
      lang_attach_input_section(&os->children, add_section(in, c.name, c.input_flags), nullptr, os);
  }
  uint32_t before = output_->section_total;
  lang_remove_empty_out_sects();
  EXPECT_EQ(section_order(), ".kept .full .made ");
  // Of the six sections .empty, .assigned and .made_dropped leave, and the count must drop with
  // the list.
  EXPECT_EQ(output_->section_total, before - 3);
  EXPECT_TRUE(find(".empty")->ignored);
  // An assignment inside the statement keeps it in play even though its section is excluded from
  // the output, while .empty is ignored altogether.
  EXPECT_FALSE(find(".assigned")->ignored);
  EXPECT_NE(find(".assigned")->section->sect_flags & sf_exclude, 0u);
  // The section is unlinked from the output file, but the statement goes on pointing at it.
  EXPECT_NE(find(".empty")->section, nullptr);
  EXPECT_FALSE(find(".made")->ignored);
}

}  // namespace
