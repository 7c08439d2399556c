// The sweep of unreferenced sections over llvm-mc objects: what the roots
// and their relocations keep, notes, groups, debug sections and start/stop
// references, the removal messages, FDEs that keep what they refer to, and
// vtable slots that nothing uses.
#include <algorithm>
#include <string>

#include "eh_frame_fixture.h"
#include "tav/elf/elf_file_data.h"

namespace eh_test {
namespace {

// MIPS objects are assembled or compiled, their globals are entered in the link table, and the
// sweep of unused sections runs over them. Its results are read from the exclude flag on the
// sections and from the logged messages. SetUp first replaces the output file and the link table
// with MIPS ones and makes `_start` the root. Globals have to be entered before the sweep, which
// finds the root by name, and the vtable tests must also record their tables and slots before it.
class GcSweep : public EhFrameLink {
 protected:
  void SetUp() override {
    EhFrameLink::SetUp();
    // A MIPS output, so that the sweep runs under a back end that allows it.
    info.link_table->free_fn(output);
    // The table is freed before this, while the output file that its release function takes still
    // exists.
    link_test::free_file(output);
    output = link_test::make_file("out", &elf32_littlemips_vec);
    info.output_file = output;
    info.link_table = elf_link_sym_table_create(output);
    elf_link_table_unchecked(&info)->file_data_id = 19;  // the MIPS inputs' data
    info.gc_roots = &root;
  }
  bool removed(tav_file* file, const char* name) {
    tav_sect* s = section(file, name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr && (s->sect_flags & sf_exclude) != 0;
  }
  size_t removal_messages() const {
    return static_cast<size_t>(std::count(messages().begin(), messages().end(),
                                          "removing unused section '%pA' in file '%pB'"));
  }
  // A list with one entry. A test with another entry point changes the name before the sweep.
  link_name_node root{nullptr, "_start"};
};

constexpr const char* program = R"(
 .section .text.start,"ax",@progbits
 .globl _start
_start:
 jal used
 nop
 .section .text.used,"ax",@progbits
used:
 lui $4, %hi(dvar)
 addiu $4, $4, %lo(dvar)
 lui $5, %hi(__start_mysec)
 jr $ra
 nop
 .section .text.unused,"ax",@progbits
unused:
 jal used
 nop
 .section .data.used,"aw",@progbits
dvar: .4byte 1
 .section .data.unused,"aw",@progbits
 .4byte unused
 .section .data.empty,"aw",@progbits
 .section .note.kept,"a",@note
 .4byte 0, 0, 0
 .section .text.grouped,"axG",@progbits,grp,comdat
 .4byte 0
 .section .data.grouped,"awG",@progbits,grp,comdat
 .4byte 0
 .section mysec,"a",@progbits
 .4byte 1
 .section mysec,"a",@progbits,unique,1
 .4byte 2
 .section .debug_info,"",@progbits
 .4byte used
 .section .debug_line.text.unused,"",@progbits
 .4byte unused
)";

TEST_F(GcSweep, UnreferencedSectionsGoAndTheRestStays) {
  tav_file* file = assemble(program);
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  auto* start = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info.link_table, "__start_mysec", false, false, false));
  ASSERT_NE(start, nullptr);
  // The object only refers to this symbol. The test defines it by hand and ties it to a section,
  // as the linker does for start symbols, so that the mark can pass to every section of that name.
  start->root.sym_kind = link_sym_kind::defined;
  start->root.def_section = section(file, "mysec");
  start->marks_section = 1;
  start->vtable_or_section.marked_section = section(file, "mysec");
  info.print_gc_sections = 1;

  ASSERT_TRUE(elf_link_gc_sections(output, &info));
  for (const char* kept : {".text.start", ".text.used", ".data.used", ".note.kept",
                           ".debug_info"})
    EXPECT_FALSE(removed(file, kept)) << kept;
  for (const char* gone : {".text.unused", ".data.unused", ".data.empty", ".text.grouped",
                           ".data.grouped", ".group", ".debug_line.text.unused"})
    EXPECT_TRUE(removed(file, gone)) << gone;
  // Both sections named after the start symbol stay.
  tav_sect* first = section(file, "mysec");
  tav_sect* second = tav_find_next_section_named(nullptr, first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->sect_flags & sf_exclude, 0u);
  EXPECT_EQ(second->sect_flags & sf_exclude, 0u);
  // Every removed section but the empty one is announced.
  size_t announced = 0;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    announced += (s->sect_flags & sf_exclude) != 0 && s->byte_size != 0;
  // The six are the removed sections listed above except .data.empty, which has no bytes. Others
  // that the assembler adds may raise the count.
  EXPECT_GE(announced, 6u);
  EXPECT_EQ(removal_messages(), announced);
}

TEST_F(GcSweep, BackEndWithoutTheSweepKeepsEverything) {
  info.link_table->free_fn(output);
  link_test::free_file(output);
  output = link_test::make_file("out", &elf32_little_vec);
  info.output_file = output;
  info.link_table = elf_link_sym_table_create(output);
  tav_file* file = assemble(program);
  ASSERT_NE(file, nullptr);
  // The unsupported option is not an error: the call succeeds with one warning and leaves the
  // sections alone.
  ASSERT_TRUE(elf_link_gc_sections(output, &info));
  EXPECT_FALSE(removed(file, ".text.unused"));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "warning: gc-sections option ignored");
}

TEST_F(GcSweep, RelocatableOutputKeepsInitArrays) {
  info.output_kind = link_output_kind::relocatable;
  tav_file* file = assemble(std::string(program) +
                            " .section .init_array,\"aw\",@init_array\n .4byte 0\n");
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  ASSERT_TRUE(elf_link_gc_sections(output, &info));
  // Nothing in the program refers to this section, so it stays because of its kind and not through
  // a reference.
  EXPECT_FALSE(removed(file, ".init_array"));
}

TEST_F(GcSweep, KeptFunctionsKeepWhatTheirFdesNameAndSweptOnesLoseTheirFdes) {
  tav_file* file = compile(R"(
struct E { int v; };
void g(int);
extern "C" int start_here(int x) { try { g(x); } catch (E& e) { return e.v; } return 0; }
int unused(int x) { try { g(x); } catch (int) { return 1; } return 0; }
)",
                           "-fexceptions -ffunction-sections -O1");
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  // The function is declared extern "C", so its plain name can serve as the root without C++
  // mangling.
  root.name = "start_here";
  ASSERT_TRUE(elf_link_gc_sections(output, &info));
  tav_sect* frame = section(file, ".eh_frame");
  EXPECT_EQ(elf_tdata(file)->eh_frame_section, frame);
  EXPECT_FALSE(removed(file, ".text.start_here"));
  EXPECT_TRUE(removed(file, ".text._Z6unusedi"));
  // The language data of the kept function stays through its FDE; the
  // other function's goes with it.
  EXPECT_FALSE(removed(file, ".gcc_except_table.start_here"));
  EXPECT_TRUE(removed(file, ".gcc_except_table._Z6unusedi"));

  // After layout, the swept function's FDE is dropped.
  tav_sect* text = output_section(".text", 0x400000);
  tav_sect* eh = output_section(".eh_frame", 0x401000);
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    // Swept sections are discarded and the remaining code is placed, so that the edit below can
    // tell which FDEs describe functions that are gone.
    if ((s->sect_flags & sf_exclude) != 0)
      discard(s);
    else if (std::string_view(s->sect_name).starts_with(".text"))
      place(s, text);
  }
  place(frame, eh);
  uint32_t before = 0;
  // The FDEs are counted before the edit. Both functions have one at this point, and only one is
  // left for the header afterwards.
  for (uint32_t i = 0; i < record(file)->count; ++i) before += !record(file)->items[i].is_cie;
  EXPECT_TRUE(edit(file));
  EXPECT_EQ(hdr()->fde_count, 1u);
  EXPECT_EQ(before, 2u);
}

// Slots are 4 bytes wide. `base` starts at offset 0 with f0 and f1, and `child` at offset 8 with
// f0 and f2, so ordinary relocations from this one section would keep all three functions.
constexpr const char* vtables = R"(
 .section .text.f0,"ax",@progbits
f0: jr $ra
 nop
 .section .text.f1,"ax",@progbits
f1: jr $ra
 nop
 .section .text.f2,"ax",@progbits
f2: jr $ra
 nop
 .section .data.vt,"aw",@progbits
 .globl base
 .globl child
base:
 .4byte f0, f1
 .size base, 8
child:
 .4byte f0, f2
 .size child, 8
)";

TEST_F(GcSweep, UnusedVtableSlotsLoseTheirFunctions) {
  tav_file* file = assemble(vtables);
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  auto entry = [&](const char* name) {
    return reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, name, false, false, false));
  };
  tav_sect* data = section(file, ".data.vt");
  // This source has no `_start`, so marking begins from the kept data section.
  data->sect_flags |= sf_keep;
  // A call through the base class uses slot 0; the child derives from it.
  ASSERT_TRUE(elf_link_record_vtinherit(file, data, nullptr, 0));
  ASSERT_TRUE(elf_link_record_vtinherit(file, data, entry("base"), 8));
  // Only slot 0 is recorded as used, and the child takes that over from its parent. Slot 1 is
  // unused in both tables, so its relocations no longer keep f1 and f2, while f0 stays.
  ASSERT_TRUE(elf_link_record_vtentry(file, data, entry("base"), 0));
  ASSERT_TRUE(elf_link_gc_sections(output, &info));
  EXPECT_FALSE(removed(file, ".text.f0"));
  EXPECT_TRUE(removed(file, ".text.f1"));
  EXPECT_TRUE(removed(file, ".text.f2"));
}

TEST_F(GcSweep, VtableEntryBeyondAnyTableIsRefusedNotWrapped) {
  tav_file* file = assemble(vtables);
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  auto* base = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info.link_table, "base", false, false, false));
  // The offset is 2^64 - 3. Adding one 4-byte slot in 64 bits would wrap round to 1 and look like
  // a tiny table.
  EXPECT_FALSE(elf_link_record_vtentry(file, section(file, ".data.vt"), base, ~uint64_t{0} - 2));
  // So large a table is not allocated either.
  EXPECT_FALSE(elf_link_record_vtentry(file, section(file, ".data.vt"), base, uint64_t{1} << 40));
  // Offset 4 is the second slot of the 8-byte table, so an ordinary entry is still accepted after
  // the two refusals.
  EXPECT_TRUE(elf_link_record_vtentry(file, section(file, ".data.vt"), base, 4));
}

TEST_F(GcSweep, InheritWithoutASymbolAtTheOffsetFails) {
  tav_file* file = assemble(vtables);
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  // The error is cleared first, so the code checked below can only come from the call that
  // follows.
  tav_set_error(tav_err_none);
  // The tables start at offsets 0 and 8, so no symbol is found at 4 to act as the child.
  EXPECT_FALSE(elf_link_record_vtinherit(file, section(file, ".data.vt"), nullptr, 4));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "%pB: %pA+%#I64x: no symbol found for INHERIT");
}

TEST_F(GcSweep, LongReferenceChainsAreMarkedWithoutDeepRecursion) {
  std::string source = " .section .text.s0,\"ax\",@progbits\n .globl _start\n_start:\n";
  // Each section refers only to the next one, so marking with one nested call per section would go
  // 3000 levels deep.
  constexpr int length = 3000;
  for (int i = 0; i < length; ++i)
    source += " .4byte l" + std::to_string(i + 1) + "\n .section .text.s" +
              std::to_string(i + 1) + ",\"ax\",@progbits\nl" + std::to_string(i + 1) + ":\n";
  source += " .4byte 0\n";
  tav_file* file = assemble(source);
  ASSERT_NE(file, nullptr);
  enter_globals(file);
  ASSERT_TRUE(elf_link_gc_sections(output, &info));
  // The last section can be reached only through all those before it, so checking this one covers
  // the whole chain.
  EXPECT_FALSE(removed(file, (".text.s" + std::to_string(length)).c_str()));
}

}  // namespace
}  // namespace eh_test
