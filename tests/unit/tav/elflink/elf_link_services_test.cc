// Services of the ELF linker: library classes and needed names, script
// assignments, thread-local sections, copy-relocated symbols, and the
// relocation and GOT helpers of the sweep and the final link.
#include "tav/elflink/elf_link_services.h"

#include <string>

#include "elf_link_fixture.h"
#include "tav/elf/elf_file_data.h"

namespace elflink_test {
namespace {

using ElfServices = ElfLinkFixture;

TEST_F(ElfServices, LibraryClassAndNeededNameBelongToElfObjectsOnly) {
  tav_file* lib = add_file("l.so", true);
  tav_elf_set_library_kind(lib, 0x13);
  // The class is stored in a narrower form: of 0x13 the bit 0x10 is lost and 0x3 comes back.
  EXPECT_EQ(tav_elf_library_kind(lib), 0x3u);
  tav_elf_record_needed_name(lib, "libl.so.1");
  EXPECT_STREQ(tav_elf_needed_name_of(lib), "libl.so.1");

  tav_file* text = link_test::make_file("x.srec", &srec_vec);
  // Handing the file to files lets TearDown free it. It gets no entry in sections, so sections_of
  // must not be asked for it.
  files.push_back(text);
  // On a file that is not ELF the setters do nothing, and the getters answer 0 and null instead of
  // reading ELF data that the file does not have.
  tav_elf_set_library_kind(text, 1);
  tav_elf_record_needed_name(text, "x");
  EXPECT_EQ(tav_elf_library_kind(text), 0u);
  EXPECT_EQ(tav_elf_needed_name_of(text), nullptr);
}

class ScriptAssignment : public ElfLinkFixture {
 protected:
  // "sym" defined by a shared library only.
  void SetUp() override {
    ElfLinkFixture::SetUp();
    lib = add_file("l.so", true);
    h = lookup("sym", true);
    h->root.sym_kind = link_sym_kind::defined;
    h->root.def_section = sections_of(lib).data;
    h->def_by_shared = 1;
    h->not_from_elf = 0;
  }
  tav_file* lib = nullptr;
  elf_link_sym* h = nullptr;
};

// A PROVIDE normally yields to an existing definition, but one from a shared library does not
// count. The entry goes back to undefined, with the library as the referring file, so that the
// script's value can define it; def_by_object already records the coming definition.
TEST_F(ScriptAssignment, ProvideOfASharedDefinitionLetsTheScriptWin) {
  ASSERT_TRUE(tav_elf_note_script_assignment(output, &info, "sym", true, false));
  EXPECT_EQ(h->root.sym_kind, link_sym_kind::undefined);
  EXPECT_EQ(h->root.ref_file, lib);
  EXPECT_TRUE(h->def_by_object && h->gc_kept);
}

// Without PROVIDE the entry stays defined until the script's value replaces it. The version record
// described the library's definition, so it must not stay with the new one.
TEST_F(ScriptAssignment, PlainAssignmentKeepsTheNameAndDropsTheLibrarysVersion) {
  h->version_info.verdef = reinterpret_cast<elf_verdef_rec*>(h);  // any record
  ASSERT_TRUE(tav_elf_note_script_assignment(output, &info, "sym", false, false));
  EXPECT_EQ(h->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(h->version_info.verdef, nullptr);
}

// An unused PROVIDE succeeds without leaving an entry behind, whereas a plain assignment creates
// its symbol. The single @ in made@V1 marks a hidden version, and the last argument separately
// asks for hidden visibility, which also makes the symbol local.
TEST_F(ElfServices, ProvideOfAnUnknownNameCreatesNothing) {
  EXPECT_TRUE(tav_elf_note_script_assignment(output, &info, "absent", true, false));
  EXPECT_EQ(lookup("absent"), nullptr);
  ASSERT_TRUE(tav_elf_note_script_assignment(output, &info, "made@V1", false, true));
  elf_link_sym* made = lookup("made@V1");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->version_kind, elf_version_hidden);
  EXPECT_FALSE(made->not_from_elf);
  EXPECT_EQ(elf_visibility(made->elf_other), STV_HIDDEN);
  EXPECT_TRUE(made->made_local);
}

// The assignment resets the entry's kind, so it must leave the undefined list too. It was the sole
// entry there, which is why the head becomes null.
TEST_F(ElfServices, AssignedUndefinedSymbolLeavesTheUndefinedList) {
  elf_link_sym* h = lookup("sym", true);
  h->root.sym_kind = link_sym_kind::undefined;
  tav_link_note_undefined(info.link_table, &h->root);
  ASSERT_TRUE(tav_elf_note_script_assignment(output, &info, "sym", false, false));
  EXPECT_EQ(h->root.sym_kind, link_sym_kind::new_entry);
  EXPECT_EQ(info.link_table->undef_head, nullptr);
}

// The thread-local run is .tdata and .tbss, with powers 2 and 4, so .tdata is raised to 4. The
// larger powers 5 and 6 belong to sections outside the run and do not count.
TEST_F(ElfServices, FirstThreadLocalSectionTakesTheLargestFollowingAlignment) {
  tav_sect* data = link_test::make_section(output, ".data", sf_alloc);
  tav_sect* tdata = link_test::make_section(output, ".tdata", sf_alloc | sf_thread_local);
  tav_sect* tbss = link_test::make_section(output, ".tbss", sf_alloc | sf_thread_local);
  tav_sect* after = link_test::make_section(output, ".bss", sf_alloc);
  data->sect_align_power = 5;
  tdata->sect_align_power = 2;
  tbss->sect_align_power = 4;
  after->sect_align_power = 6;
  EXPECT_EQ(tav_elf_first_tls_section(output, &info), tdata);
  EXPECT_EQ(tdata->sect_align_power, 4u);
  EXPECT_EQ(table()->tls_section, tdata);
}

class CopyReloc : public ElfLinkFixture {
 protected:
  void SetUp() override {
    ElfLinkFixture::SetUp();
    lib = add_file("l.so", true);
    copies = link_test::make_section(output, ".dynbss", sf_alloc);
    // An odd size makes the padding before the copy visible in the resulting value.
    copies->byte_size = 0x11;
    h = lookup("var", true);
    h->root.sym_kind = link_sym_kind::defined;
    h->root.def_section = sections_of(lib).data;
    h->sym_size = 8;
  }
  tav_file* lib = nullptr;
  tav_sect* copies = nullptr;
  elf_link_sym* h = nullptr;
};

// The library section allows 16-byte alignment, but 0x1004 is divisible by 4 and not by 8, so
// power 2 is all that can be relied on. The size 0x11 is rounded up to 0x14, where the symbol
// goes, and its 8 bytes bring the section to 0x1c.
TEST_F(CopyReloc, CopyKeepsTheAlignmentItsValueShows) {
  sections_of(lib).data->sect_align_power = 4;
  h->root.def_value = 0x1004;
  ASSERT_TRUE(elf_link_place_copy_reloc_symbol(&info, h, copies));
  EXPECT_EQ(copies->sect_align_power, 2u);
  EXPECT_EQ(h->root.def_section, copies);
  EXPECT_EQ(h->root.def_value, 0x14u);
  EXPECT_EQ(copies->byte_size, 0x1cu);
}

// The library may go on using its own protected data while the program uses the copy, hence the
// warning; the call still succeeds. Setting protected_data_mode to 1 silences it.
TEST_F(CopyReloc, ProtectedDataCopyIsReported) {
  h->shared_protected_rw = 1;
  ASSERT_TRUE(elf_link_place_copy_reloc_symbol(&info, h, copies));
  EXPECT_EQ(link_test::events, std::vector<std::string>{
                                   "report %P: copy reloc against protected `%pT' is dangerous\n"});
  link_test::events.clear();
  info.protected_data_mode = 1;
  ASSERT_TRUE(elf_link_place_copy_reloc_symbol(&info, h, copies));
  EXPECT_TRUE(link_test::events.empty());
}

TEST_F(CopyReloc, CopyThatDoesNotFitIsRefused) {
  link_test::message_log messages;
  // This is 2^64 - 9. Placed at 0x11 or later, the end would pass 2^64 and wrap to a small size.
  h->sym_size = ~uint64_t{0} - 8;
  EXPECT_FALSE(elf_link_place_copy_reloc_symbol(&info, h, copies));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.formats.size(), 1u);
  // The size ends at the largest value instead of a wrapped one, so it cannot be mistaken for a
  // section that fits.
  EXPECT_EQ(copies->byte_size, ~uint64_t{0});
}

// The flag picks the prefix, and a null name gives null, not a bare prefix.
TEST_F(ElfServices, RelocationSectionNames) {
  tav_file* a = add_file("a.o");
  EXPECT_STREQ(elf_link_rel_section_name(a, ".text", true), ".rela.text");
  EXPECT_STREQ(elf_link_rel_section_name(a, ".data", false), ".rel.data");
  EXPECT_EQ(elf_link_rel_section_name(a, nullptr, false), nullptr);
}

class DroppedSymbols : public ElfLinkFixture {
 protected:
  void SetUp() override {
    ElfLinkFixture::SetUp();
    a = add_file("a.o");
    b = add_file("b.o");
    kept = lookup("kept", true);
    kept->root.sym_kind = link_sym_kind::defined;
    kept->root.def_section = sections_of(a).data;
    elsewhere = lookup("elsewhere", true);
    elsewhere->root.sym_kind = link_sym_kind::defined;
    elsewhere->root.def_section = sections_of(b).data;
    globals[0] = kept;
    globals[1] = elsewhere;
    locals[1].st_info = elf_st_info(STB_LOCAL, STT_SECTION);
    // The symbol index is r_info shifted right by 8, and the two locals come before the globals.
    // So 2 << 8 names globals[0], kept, and 3 << 8 names globals[1], elsewhere. The cookie belongs
    // to a.o, which decides what counts as defined here.
    cookie = {relocs, relocs, relocs + 4, locals, a, 2, 2, globals, 2, 8, false};
  }
  tav_file* a = nullptr;
  tav_file* b = nullptr;
  elf_link_sym* kept = nullptr;
  elf_link_sym* elsewhere = nullptr;
  elf_link_sym* globals[2] = {};
  elf_symbol_rec locals[2] = {};
  // Sorted by offset: none, a local, a global of this file, a global of another.
  elf_reloc_rec relocs[4] = {{0, 0, 0}, {4, 1 << 8, 0}, {8, 2 << 8, 0}, {12, 3 << 8, 0}};
  reloc_cookie cookie{};
};

// The offsets are asked in rising order to match the sorted relocations. An offset with no
// relocation, such as 14, is answered false.
TEST_F(DroppedSymbols, EachKindOfSymbol) {
  EXPECT_TRUE(elf_link_reloc_symbol_dropped(0, &cookie));    // no symbol
  EXPECT_FALSE(elf_link_reloc_symbol_dropped(4, &cookie));   // a local in no section
  EXPECT_FALSE(elf_link_reloc_symbol_dropped(8, &cookie));   // defined here
  EXPECT_TRUE(elf_link_reloc_symbol_dropped(12, &cookie));   // defined by another file
  EXPECT_FALSE(elf_link_reloc_symbol_dropped(14, &cookie));  // past the end
}

TEST_F(DroppedSymbols, SearchStopsAtTheFirstLaterOffset) {
  EXPECT_FALSE(elf_link_reloc_symbol_dropped(6, &cookie));
  // Offset 6 lies between 4 and 8, so the search stops at the entry for 8 and leaves it in place
  // for the next query.
  EXPECT_EQ(cookie.current, relocs + 2);
  sections_of(a).data->out_section = tav_abs_section;  // discarded
  // The same query is false in the test above; the sole difference is that the section defining
  // kept is now discarded.
  EXPECT_TRUE(elf_link_reloc_symbol_dropped(8, &cookie));
}

// Index 9 less the 2 locals is entry 7, but globals has 2 entries, so the index must be checked
// before the array is read.
TEST_F(DroppedSymbols, GlobalIndexBeyondTheEntriesIsNoDroppedSymbol) {
  relocs[3].r_info = 9 << 8;
  EXPECT_FALSE(elf_link_reloc_symbol_dropped(12, &cookie));
}

// got_slot changes meaning here: it holds a reference count before the walk and an offset after
// it. The count 2 becomes offset 16 and the walk moves on by one 4-byte slot to 20; a count of 0
// becomes -1, meaning no slot.
TEST_F(ElfServices, GotOffsetsGoToReferencedEntriesInTurn) {
  elf_link_sym* used = lookup("used", true);
  elf_link_sym* unused = lookup("unused", true);
  used->got_slot = 2;
  unused->got_slot = 0;
  elf_got_offset_walk walk{16, &info};
  EXPECT_TRUE(elf_link_gc_assign_got_offset(&used->root, &walk));
  EXPECT_TRUE(elf_link_gc_assign_got_offset(&unused->root, &walk));
  EXPECT_EQ(used->got_slot, 16);
  EXPECT_EQ(unused->got_slot, -1);
  EXPECT_EQ(walk.offset, 20u);
}

// Element 0 of each array marks a table as done, and the elements after it are the slots. Parents
// are completed first, so the child gets slot 1 from top by way of middle, and slot 2 from middle
// itself.
TEST_F(ElfServices, VtableUsesReachTheChildFromTheTopOfTheChain) {
  tav_file* a = add_file("a.o");
  uint32_t top_used[3] = {1, 1, 0};
  uint32_t middle_used[3] = {0, 0, 1};
  uint32_t child_used[3] = {0, 0, 0};
  // The top has no parent and is already marked done, so the climb ends here.
  elf_vtable_record top{8, top_used, nullptr};
  elf_link_sym* top_entry = lookup("top", true);
  elf_link_sym* middle_entry = lookup("middle", true);
  elf_link_sym* child_entry = lookup("child", true);
  elf_vtable_record middle{8, middle_used, top_entry};
  elf_vtable_record child{8, child_used, middle_entry};
  for (auto [e, v] : {std::pair{top_entry, &top}, std::pair{middle_entry, &middle},
                      std::pair{child_entry, &child}}) {
    e->root.sym_kind = link_sym_kind::defined;
    e->root.def_section = sections_of(a).data;
    e->vtable_or_section.vtable = v;
  }
  EXPECT_TRUE(elf_link_gc_propagate_vtable(&child_entry->root, nullptr));
  EXPECT_EQ(child_used[0], 1u);
  EXPECT_EQ(child_used[1], 1u);
  EXPECT_EQ(child_used[2], 1u);
  EXPECT_EQ(middle_used[1], 1u);
}

// Each table names the other as its parent. The mark in element 0 has to be set before moving to
// the parent, so that coming back to the first table stops the climb. The second table still picks
// up the first one's used slot.
TEST_F(ElfServices, VtableParentCycleEnds) {
  tav_file* a = add_file("a.o");
  uint32_t used_a[2] = {0, 1};
  uint32_t used_b[2] = {0, 0};
  elf_link_sym* ea = lookup("a", true);
  elf_link_sym* eb = lookup("b", true);
  elf_vtable_record va{4, used_a, eb};
  elf_vtable_record vb{4, used_b, ea};
  ea->vtable_or_section.vtable = &va;
  eb->vtable_or_section.vtable = &vb;
  for (elf_link_sym* e : {ea, eb}) {
    e->root.sym_kind = link_sym_kind::defined;
    e->root.def_section = sections_of(a).data;
  }
  EXPECT_TRUE(elf_link_gc_propagate_vtable(&ea->root, nullptr));
  EXPECT_EQ(used_a[0], 1u);
  EXPECT_EQ(used_b[0], 1u);
  EXPECT_EQ(used_b[1], 1u);
}

}  // namespace
}  // namespace elflink_test
