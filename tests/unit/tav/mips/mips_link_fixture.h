// A MIPS link for the back-end tests: a MIPS link table over an output of a
// MIPS target, inputs that carry MIPS file data, and their sections.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../link_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/mips/mips_link_data.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace mips_link_test {

// SetUp makes the output file and then the link table over it. Tests add inputs afterwards, and
// TearDown releases them before the output.
class MipsLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override { set_up(&elf32_littlemips_vec); }
  void TearDown() override {
    // The table goes first because its free function takes the output, which must still exist. The
    // check covers a set_up that got no table from the target.
    if (info.link_table != nullptr) info.link_table->free_fn(output);
    for (tav_file* file : files) release(file);
    files.clear();
    release(output);
    // Clears the link table pointer too, so the next set_up starts from an empty context.
    info = link_context{};
  }
  void set_up(const target_vector* target) {
    link_test::events.clear();
    // new_file reads this member, so it must be set before the output is made.
    this->target = target;
    info.notify_ops = &link_test::recording_ops;
    output = new_file("out");
    info.output_file = output;
    info.link_table = target->create_link_table(output);
    ASSERT_NE(info.link_table, nullptr);
    output->is_link_output = 1;
  }

  tav_file* new_file(const char* name) {
    tav_file* file = link_test::make_file(name, target);
    EXPECT_TRUE(target->prepare_object(file));
    // Byte 4 of the ELF identification is the file class: 2 for 64-bit, 1 for 32-bit.
    elf_tdata(file)->ehdr.e_ident[4] = target == &elf64_littlemips_vec ? 2 : 1;
    return file;
  }
  tav_file* add_input(const char* name, uint32_t e_flags = 0) {
    tav_file* file = new_file(name);
    elf_tdata(file)->ehdr.e_flags = e_flags;
    // Taken before the push, so the first input gets 1 and the second gets 2.
    file->serial = static_cast<int32_t>(files.size() + 1);
    files.push_back(file);
    return file;
  }
  static tav_sect* add_section(tav_file* file, const char* name, uint32_t flags,
                               uint64_t size = 0) {
    return link_test::make_section(file, name, flags, size);
  }

  mips_link_sym* sym(const char* name, bool create = true) {
    // The cast relies on the MIPS target's table allocating its entries as mips_link_sym, with the
    // generic symbol at the start.
    return reinterpret_cast<mips_link_sym*>(
        tav_link_hash_lookup(info.link_table, name, create, true, false));
  }
  mips_link_sym* defined(const char* name, tav_sect* sect, uint64_t value) {
    mips_link_sym* s = sym(name);
    s->elf.root.sym_kind = link_sym_kind::defined;
    s->elf.root.def_section = sect;
    s->elf.root.def_value = value;
    s->elf.def_by_object = 1;
    return s;
  }
  mips_link_sym_table* table() { return mips_link_table_of(&info); }

  static void release(tav_file* file) { link_test::free_file(file); }

  const target_vector* target = nullptr;
  link_context info;
  tav_file* output = nullptr;
  std::vector<tav_file*> files;
};

}  // namespace mips_link_test
