// Operations the ELF linker offers that no step of a link calls: dynamic
// relocation sections of input sections, the run-path list, the PIE walk
// over undefined weak symbols, the dynamic-symbol test, back-end
// compatibility, the stack size from a symbol, the second choice of index
// sections and the hook that has nothing to do.
#include <string>
#include <vector>

#include "elf_dynamic_fixture.h"
#include "tav/elflink/elf_link_services.h"

namespace elflink_test {
namespace {

using Offered = DynamicFixture;

TEST_F(Offered, DynamicRelocationSectionIsMadeOnceAndRecorded) {
  tav_sect* data = sections_of(holder).data;
  // The lookup creates nothing: it gives null until the make call below has recorded a section on
  // .data.
  EXPECT_EQ(elf_link_dynamic_reloc_section(holder, data, false), nullptr);
  tav_sect* rel = elf_link_make_dynamic_reloc_section(data, holder, 2, false);
  ASSERT_NE(rel, nullptr);
  EXPECT_STREQ(rel->sect_name, ".rel.data");
  // The allocated and loaded bits follow the input section. .data is allocated, so they are added
  // here, while .notes below expects the same base value without them.
  EXPECT_EQ(rel->sect_flags, 0x104108u | sf_alloc | sf_load);
  EXPECT_EQ(rel->sect_align_power, 2u);
  EXPECT_EQ(elf_section_data_of(rel)->own_header.sh_type, SHT_REL);
  EXPECT_EQ(elf_section_data_of(data)->dynamic_relocs, rel);
  // The repeat asks for alignment power 3 but gets the section already recorded on .data, so an
  // input section never ends up with two.
  EXPECT_EQ(elf_link_make_dynamic_reloc_section(data, holder, 3, false), rel);
  EXPECT_EQ(elf_link_dynamic_reloc_section(holder, data, false), rel);

  // Another input's section of the same name finds it by its name.
  tav_file* other = add_file("b.o");
  EXPECT_EQ(elf_link_dynamic_reloc_section(holder, sections_of(other).data, false), rel);

  // An unallocated section gets an unloaded one; RELA on request.
  tav_sect* notes = link_test::make_section(holder, ".notes", sf_has_contents, 8);
  tav_sect* rela = elf_link_make_dynamic_reloc_section(notes, holder, 3, true);
  ASSERT_NE(rela, nullptr);
  EXPECT_STREQ(rela->sect_name, ".rela.notes");
  EXPECT_EQ(rela->sect_flags, 0x104108u);
  EXPECT_EQ(elf_section_data_of(rela)->own_header.sh_type, SHT_RELA);
}

// The list is read from the ELF link table, so a context without such a table yields null instead
// of a list.
TEST_F(Offered, RunPathListBelongsToAnElfLink) {
  needed_entry path{nullptr, nullptr, "/opt/lib"};
  table()->runpath_list = &path;
  EXPECT_EQ(elf_link_get_runpath_list(output, &info), &path);
  link_context generic{};
  EXPECT_EQ(elf_link_get_runpath_list(output, &generic), nullptr);
  // The entry lives on this test's stack, so the pointer is dropped before TearDown frees the
  // table.
  table()->runpath_list = nullptr;
}

// The walk callback returns true whether or not it adds the symbol, since false would end a table
// walk. The effect shows in dyn_index, where -1 means the symbol has no place in dynsym.
TEST_F(Offered, UndefinedWeakSymbolsEnterDynsymOnlyInAPie) {
  struct pie_case {
    link_output_kind kind;
    link_sym_kind sym_kind;
    bool enters;
  };
  const pie_case cases[] = {
      {link_output_kind::pie, link_sym_kind::undefined_weak, true},
      {link_output_kind::pie, link_sym_kind::undefined, false},
      {link_output_kind::executable, link_sym_kind::undefined_weak, false},
      {link_output_kind::shared, link_sym_kind::undefined_weak, false},
  };
  int n = 0;
  for (const pie_case& c : cases) {
    SCOPED_TRACE(n);
    info.output_kind = c.kind;
    // A new name per case gives a new entry, so an index handed out in an earlier case cannot
    // carry over.
    elf_link_sym* h = undefined(("weak" + std::to_string(n++)).c_str(), false);
    // The helper's own kind is overwritten, which lets the same setup serve both the weak and the
    // plain undefined rows.
    h->root.sym_kind = c.sym_kind;
    EXPECT_TRUE(elf_link_pie_undefweak_dynsym(&h->root, &info));
    EXPECT_EQ(h->dyn_index != -1, c.enters);
  }
}

// Each row changes what decides whether a reference must go through the dynamic linker: output
// kind, visibility, type and who defines the symbol. A definition in an executable or PIE binds
// locally, while the same default definition in a shared library can be preempted.
TEST_F(Offered, DynamicSymbolTest) {
  struct dynamic_case {
    const char* label;
    link_output_kind kind;
    uint8_t visibility;
    uint8_t type;
    bool regular;  // defined by a regular object
    // Matters for protected functions: the two protected function rows differ in this flag alone
    // and give opposite answers. Protected data stays local even with the flag set.
    bool not_local_protected;
    bool dynamic;
  };
  const dynamic_case cases[] = {
      {"shared default definition", link_output_kind::shared, STV_DEFAULT, STT_OBJECT, true,
       false, true},
      {"executable definition binds locally", link_output_kind::executable, STV_DEFAULT,
       STT_OBJECT, true, false, false},
      {"pie definition binds locally", link_output_kind::pie, STV_DEFAULT, STT_FUNC, true, false,
       false},
      {"hidden", link_output_kind::shared, STV_HIDDEN, STT_OBJECT, false, false, false},
      {"protected data", link_output_kind::shared, STV_PROTECTED, STT_OBJECT, true, true, false},
      {"protected function, asked", link_output_kind::shared, STV_PROTECTED, STT_FUNC, true, true,
       true},
      {"protected function", link_output_kind::shared, STV_PROTECTED, STT_FUNC, true, false,
       false},
      {"defined elsewhere", link_output_kind::executable, STV_DEFAULT, STT_FUNC, false, false,
       true},
  };
  int n = 0;
  for (const dynamic_case& c : cases) {
    SCOPED_TRACE(c.label);
    info.output_kind = c.kind;
    // The running number keeps names distinct, so each row starts from a fresh entry and not from
    // one whose visibility or type an earlier row set.
    elf_link_sym* h = c.regular ? defined(("d" + std::to_string(n++)).c_str())
                                : undefined(("u" + std::to_string(n++)).c_str());
    h->elf_other = c.visibility;
    h->elf_type = c.type;
    EXPECT_EQ(elf_link_is_dynamic_symbol(h, &info, c.not_local_protected), c.dynamic);
  }
  // A null entry is accepted and is not dynamic, so callers may pass one for a symbol that has no
  // global entry.
  EXPECT_FALSE(elf_link_is_dynamic_symbol(nullptr, &info, false));
  elf_link_sym* local = undefined("local");
  // This entry is set up like the "defined elsewhere" row, and the output kind is still executable
  // from that row; made_local alone turns the answer to false.
  local->made_local = 1;
  EXPECT_FALSE(elf_link_is_dynamic_symbol(local, &info, false));
  // With false the helper leaves dyn_index at -1, as the PIE test relies on. An entry without a
  // dynsym index is not dynamic, even though nothing defines it.
  EXPECT_FALSE(elf_link_is_dynamic_symbol(undefined("none", false), &info, false));
}

TEST_F(Offered, BackEndsAreCompatibleOnOneMachineWithOneRelocationTest) {
  elf_backend_hooks same_machine = backend;
  // The twin points at same_machine, so the edits below change its back end without building the
  // vector again.
  target_vector twin = test_elf_vector(&same_machine);
  EXPECT_TRUE(elf_link_backends_compatible(&vec, &vec));
  EXPECT_TRUE(elf_link_backends_compatible(&vec, &twin));
  // The new hook answers true, yet the pair is refused: both back ends must name the same
  // function, whatever it would return.
  same_machine.relocs_compatible = [](const target_vector*, const target_vector*) { return true; };
  EXPECT_FALSE(elf_link_backends_compatible(&vec, &twin));
  // Restoring the copy brings back the shared hook, so the next refusal comes from the machine
  // number alone.
  same_machine = backend;
  same_machine.arch = backend.arch + 1;
  EXPECT_FALSE(elf_link_backends_compatible(&vec, &twin));
  // The other target is not ELF, so it has no ELF back end to compare with.
  EXPECT_FALSE(elf_link_backends_compatible(&vec, &srec_vec));
}

class StackSize : public DynamicFixture {
 protected:
  // Makes an absolute definition of the stack size name. The type starts as STT_NOTYPE so that a
  // later STT_OBJECT shows that the call under test set it.
  elf_link_sym* absolute(uint64_t value) {
    elf_link_sym* h = defined("__stack_size", tav_abs_section, false);
    h->root.def_value = value;
    h->elf_type = STT_NOTYPE;
    return h;
  }
};

// No size was given beforehand, so the symbol's 0x4000 is used and the default of 0x1000 is
// ignored.
TEST_F(StackSize, AnAbsoluteDefinitionGivesTheSize) {
  elf_link_sym* h = absolute(0x4000);
  ASSERT_TRUE(elf_link_stack_size_from_symbol(output, &info, "__stack_size", 0x1000));
  EXPECT_EQ(info.stack_size, 0x4000u);
  EXPECT_EQ(h->elf_type, STT_OBJECT);
}

// Both conflicts produce a message but the call still succeeds, so the link goes on with a usable
// size.
TEST_F(StackSize, AGivenSizeOrANonAbsoluteDefinitionIsReported) {
  // A size that is already set wins over the symbol: 0x2000 stays and 0x4000 is not taken.
  info.stack_size = 0x2000;
  absolute(0x4000);
  link_test::message_log messages;
  ASSERT_TRUE(elf_link_stack_size_from_symbol(output, &info, "__stack_size", 0x1000));
  EXPECT_EQ(info.stack_size, 0x2000u);
  // Zero means that no size was given. With the same symbol moved into .data its value is an
  // address and not a size, so the default applies.
  info.stack_size = 0;
  lookup("__stack_size")->root.def_section = sections_of(holder).data;
  ASSERT_TRUE(elf_link_stack_size_from_symbol(output, &info, "__stack_size", 0x1000));
  EXPECT_EQ(info.stack_size, 0x1000u) << "the default";
  EXPECT_EQ(messages.formats, (std::vector<std::string>{"%pB: stack size specified and %s set",
                                                        "%pB: %s not absolute"}));
}

// With no size given and no definition, the default 0x1000 becomes the size and also the symbol's
// value, so code that refers to the name can read what the link chose.
TEST_F(StackSize, AReferencedUndefinedNameIsDefinedAsTheSize) {
  elf_link_sym* h = undefined("__stack_size", false);
  ASSERT_TRUE(elf_link_stack_size_from_symbol(output, &info, "__stack_size", 0x1000));
  EXPECT_EQ(info.stack_size, 0x1000u);
  EXPECT_EQ(h->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(h->root.def_section, tav_abs_section);
  EXPECT_EQ(h->root.def_value, 0x1000u);
  EXPECT_EQ(h->elf_type, STT_OBJECT);
  EXPECT_TRUE(h->def_by_object);

  // A size given as 0 defines it as 0; an unknown name stays unknown.
  elf_link_sym* zero = undefined("__zero_stack", false);
  // All bits set stands for an explicit size of zero, because plain zero already means that none
  // was given. The symbol therefore gets 0 and not the default 0x1000.
  info.stack_size = ~uint64_t{0};
  ASSERT_TRUE(elf_link_stack_size_from_symbol(output, &info, "__zero_stack", 0x1000));
  EXPECT_EQ(zero->root.def_value, 0u);
  ASSERT_TRUE(elf_link_stack_size_from_symbol(output, &info, "__absent", 0x1000));
  EXPECT_EQ(lookup("__absent"), nullptr);
}

TEST_F(Offered, IndexSectionsByAccess) {
  tav_file* out = output;
  constexpr uint32_t alloc = sf_alloc | sf_load | sf_has_contents;
  // These two come first in the output but must be passed over: .comment is not allocated and
  // .gone is excluded. .sdata further down shows that the first writable match is kept, not the
  // last.
  link_test::make_section(out, ".comment", sf_has_contents, 4);
  link_test::make_section(out, ".gone", alloc | sf_exclude, 4);
  tav_sect* data = link_test::make_section(out, ".data", alloc, 4);
  link_test::make_section(out, ".sdata", alloc, 4);
  elf_link_pick_index_sections_by_access(out, &info);
  EXPECT_EQ(table()->data_index_section, data);
  EXPECT_EQ(table()->text_index_section, data) << "no read-only section: the writable one";

  // The second pick finds .text although it was added last and although a text index section was
  // already set, so a later call works the choice out again.
  tav_sect* text = link_test::make_section(out, ".text", alloc | sf_read_only | sf_code, 4);
  elf_link_pick_index_sections_by_access(out, &info);
  EXPECT_EQ(table()->data_index_section, data);
  EXPECT_EQ(table()->text_index_section, text);
}

TEST_F(Offered, TheDefaultHookHasNothingToDo) {
  EXPECT_TRUE(elf_link_hook_true(output, &info));
}

}  // namespace
}  // namespace elflink_test
