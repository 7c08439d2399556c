// Shared pieces of the ELF linker tests: an ELF link table over an output of
// a test ELF target, regular objects and shared libraries with ordinary
// sections, and entries set up to a given state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../link_fixture.h"
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace elflink_test {

// A generic ELF back end that knows STT_FUNC and STT_KIV_IFUNC as function
// types and counts GOT references when asked to.
elf_backend_hooks test_backend(bool refcount);
// An ELF target whose back end is `backend`.
target_vector test_elf_vector(elf_backend_hooks* backend);

// The sections every test file has.
struct file_sections {
  tav_sect* text;  // code, read-only
  tav_sect* data;  // writable data
  tav_sect* bss;   // allocated, not loaded
};

class ElfLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override { set_up(false); }
  void TearDown() override;
  void set_up(bool refcount);

  // A regular object, or a shared library with `dynamic`.
  tav_file* add_file(const char* name, bool dynamic = false);
  file_sections& sections_of(tav_file* file);

  elf_link_sym* lookup(const char* name, bool create = false) {
    return reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, name, create, true, false));
  }
  elf_link_sym_table* table() { return elf_link_table_unchecked(&info); }

  elf_backend_hooks backend{};
  target_vector vec{};
  link_context info;
  tav_file* output = nullptr;
  std::vector<tav_file*> files;
  std::vector<file_sections> sections;
};

}  // namespace elflink_test
