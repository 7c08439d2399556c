// The per-file queries of the library that ELF files answer from their ELF
// data: gp size and value, recorded program headers, the machine variant,
// sections in messages, symbol listings, and separate debug files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tav/debug/debug_files.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/text_format_support.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

TEST(ElfGp, ObjectFilesKeepSizeAndValue) {
  memory_output out("elf32-littlemips", "gp.o");
  tav_store_gp_size(out.get(), 8);
  _tav_set_gp_value(out.get(), 0x10008000);
  EXPECT_EQ(tav_fetch_gp_size(out.get()), 8u);
  EXPECT_EQ(_tav_fetch_gp_value(out.get()), 0x10008000u);
  EXPECT_EQ(elf_tdata(out.get())->gp_size, 8);
  // A core file is no object: it has neither.
  out.get()->kind = tav_kind_core;
  EXPECT_EQ(tav_fetch_gp_size(out.get()), 0u);
  // The store is made while the file counts as a core. Switching back to an object shows the old
  // value, so the store was ignored and did not overwrite it.
  _tav_set_gp_value(out.get(), 4);
  out.get()->kind = tav_kind_object;
  EXPECT_EQ(_tav_fetch_gp_value(out.get()), 0x10008000u);
}

TEST(ElfPhdrs, RecordedInOrderWithTheirSections) {
  memory_output out("elf32-bigmips", "phdrs.o");
  tav_sect* text = tav_create_section(out.get(), ".text");
  tav_sect* data = tav_create_section(out.get(), ".data");
  tav_sect* both[] = {text, data};
  // This call gives flags but no physical address and maps both headers; the next does the
  // reverse, so a mix-up between the optional arguments would show in the checks.
  ASSERT_TRUE(
      tav_record_phdr(out.get(), PT_LOAD, true, PF_R | PF_X, false, 0, true, true, 2, both));
  ASSERT_TRUE(
      tav_record_phdr(out.get(), PT_NOTE, false, 0, true, 0x9000, false, false, 0, nullptr));
  const elf_segment_map* first = elf_tdata(out.get())->output_data->segment_map;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->p_type, PT_LOAD);
  EXPECT_EQ(first->flags_given, 1u);
  EXPECT_EQ(first->p_flags, PF_R | PF_X);
  EXPECT_EQ(first->paddr_given, 0u);
  EXPECT_EQ(first->has_file_header, 1u);
  EXPECT_EQ(first->has_phdrs, 1u);
  ASSERT_EQ(first->section_count, 2u);
  EXPECT_EQ(first->sections[0], text);
  EXPECT_EQ(first->sections[1], data);
  const elf_segment_map* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->p_type, PT_NOTE);
  EXPECT_EQ(second->paddr_given, 1u);
  EXPECT_EQ(second->p_paddr, 0x9000u);
  EXPECT_EQ(second->section_count, 0u);
  // The second record hangs off the first and ends the list, so records are appended in call order
  // and not pushed to the front.
  EXPECT_EQ(second->next, nullptr);

  // A format without program headers accepts the request and returns true, so a caller need not
  // check the format first.
  memory_output srec("srec", "x.srec");
  EXPECT_TRUE(tav_record_phdr(srec.get(), PT_LOAD, false, 0, false, 0, false, false, 0, nullptr));
}

TEST(ElfMachine, VariantsOfTheBackEnd) {
  // The hooks and the target are local copies, so changing them leaves the shared tables alone.
  // Both are declared before `out`, which is therefore destroyed first and never holds a dangling
  // target.
  elf_backend_hooks backend = elf32_generic_backend;
  backend.backend_e_machine = 8;
  backend.alt_e_machine_1 = 10;
  target_vector vector = elf32_little_vec;
  vector.format_data = &backend;
  memory_output out("elf32-little", "m.o");
  out.get()->target = &vector;
  elf_file_header& e = elf_tdata(out.get())->ehdr;
  tav_elf_select_machine_variant(out.get(), 1);
  EXPECT_EQ(e.e_machine, 10u);
  // A variant that the back end does not define leaves e_machine as it was: 10 here, and 8 after
  // the request for variant 7 below.
  tav_elf_select_machine_variant(out.get(), 2);  // no second alternative
  EXPECT_EQ(e.e_machine, 10u);
  tav_elf_select_machine_variant(out.get(), 0);
  EXPECT_EQ(e.e_machine, 8u);
  tav_elf_select_machine_variant(out.get(), 7);
  EXPECT_EQ(e.e_machine, 8u);
}

TEST(ElfMessages, SectionsOfAGroupNameTheGroup) {
  memory_output out("elf32-littlemips", "g.o");
  tav_sect* member = tav_create_section(out.get(), ".text.f");
  tav_sect* group = tav_create_section_flagged(out.get(), ".group", sf_group);
  elf_section_data_of(member)->group_key.name = "f";
  // The member is a circle of one, pointing at itself, and the group section points into that
  // circle.
  elf_section_data_of(member)->next_member = member;
  elf_section_data_of(group)->group_key.name = "f";
  elf_section_data_of(group)->next_member = member;
  memory_output srec("srec", "x.srec");
  tav_sect* plain = tav_create_section(srec.get(), ".text");
  captured_messages messages;
  // Only the member gets the key in brackets. The group section carries the same key but prints
  // plain, and so does a section of a non-ELF file.
  _tav_report_error("%pA and %pA, %pA", member, group, plain);
  EXPECT_EQ(messages.only(), ".text.f[f] and .group, .text");
}

TEST(ElfListings, ValuesInTheWidthOfTheClass) {
  memory_output out32("elf32-littlemips", "a.o");
  memory_output out64("elf64-bigmips", "b.o");
  tav_sym sym{};
  sym.sym_value = 0xffffffff80001000;
  sym.sym_flags = symf_global | symf_function;
  // The same sign-extended value goes to both files: the 32-bit class prints its low 32 bits,
  // 80001000, and the 64-bit class all sixteen digits.
  for (auto [file, text] : {std::pair{out32.get(), "80001000 g     F"},
                            std::pair{out64.get(), "ffffffff80001000 g     F"}}) {
    char* printed = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&printed, &length);
    tav_print_symbol_value_flags(file, stream, &sym);
    // The stream must be closed before the text is read, because open_memstream sets the pointer
    // and length only on a flush or close. The buffer then belongs to the test, which frees it.
    std::fclose(stream);
    EXPECT_EQ(std::string(printed, length), text);
    std::free(printed);
  }
}

// A little-endian MIPS object whose build-id note carries `id`.
std::string object_with_build_id(const std::string& id) {
  elf_test_image image(false, false);
  elf_bytes note(false);
  // A note starts with three 4-byte words: name size, descriptor size and type. The 4-byte name
  // follows at 12 and the id at 16, with no padding needed between them.
  note.put(0, 4, 4);
  note.put(4, 4, id.size());
  note.put(8, 4, 3);
  note.put_bytes(12, std::string("KIV\0", 4) + id);
  image.add({".note.kiv.build-id", SHT_NOTE, SHF_ALLOC, 0, note.text(), 0, 0, 4});
  return image.build().text();
}

TEST(ElfDebugFiles, BuildIdFileIsFoundByItsNote) {
  scratch_dir dir;
  // The path is derived from these bytes: the first, a0, names the directory and the rest, b1c2d3,
  // the file with .debug added.
  const std::string id("\xa0\xb1\xc2\xd3", 4);
  tav_file* program =
      tav_open_for_reading(dir.write("prog", object_with_build_id(id)).c_str(), nullptr);
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(tav_probe_format(program, tav_kind_object));
  ASSERT_EQ(mkdir((dir / ".build-id").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / ".build-id/a0").c_str(), 0755), 0);

  // The file sits at the right path, but its own id ends in d4 and not d3. It has to be rejected,
  // so the path alone is not enough for a match.
  dir.write(".build-id/a0/b1c2d3.debug", object_with_build_id(std::string("\xa0\xb1\xc2\xd4", 4)));
  EXPECT_EQ(tav_find_buildid_debug_file(program, dir.path().c_str()), nullptr);
  // The same path is written again with the matching id, which makes the id the only difference
  // between the two lookups.
  const std::string debug = dir.write(".build-id/a0/b1c2d3.debug", object_with_build_id(id));
  char* found = tav_find_buildid_debug_file(program, dir.path().c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), debug);
  // The returned path is allocated for the caller, who releases it with free.
  std::free(found);
  EXPECT_TRUE(tav_file_close(program));
}

}  // namespace
