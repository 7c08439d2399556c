// A dynamic ELF link for the tests of the dynamic sections: the link table
// of ElfLinkFixture, an output with its ELF data, and a regular object
// that holds the linker-made dynamic sections, with helpers to enter
// symbols and to read back what the sections hold.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "../memory_output.h"
#include "elf_link_fixture.h"
#include "tav/base/byte_order.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/section/section.h"

namespace elflink_test {

class DynamicFixture : public ElfLinkFixture {
 protected:
  void SetUp() override {
    ElfLinkFixture::SetUp();
    backend.make_dynamic_sections = [](tav_file*, link_context*) { return true; };
    ASSERT_TRUE(_tav_elf_alloc_file_data(output, sizeof(elf_file_data), elf_generic_file_data_id));
    holder = add_file("a.o");
  }
  // The kind of output and the hash styles come first: they decide which
  // sections are made.
  void make_sections() { ASSERT_TRUE(elf_link_make_dynamic_sections(holder, &info)); }

  elf_link_sym* defined(const char* name, tav_sect* sect = nullptr, bool dynamic = true) {
    elf_link_sym* h = lookup(name, true);
    h->root.sym_kind = link_sym_kind::defined;
    h->root.def_section = sect != nullptr ? sect : sections_of(holder).data;
    h->root.def_value = 0;
    h->def_by_object = 1;
    h->not_from_elf = 0;
    h->elf_type = STT_OBJECT;
    h->sym_size = 4;
    if (dynamic) EXPECT_TRUE(elf_link_enter_dynsym(&info, h));
    return h;
  }
  elf_link_sym* undefined(const char* name, bool dynamic = true) {
    elf_link_sym* h = lookup(name, true);
    h->root.sym_kind = link_sym_kind::undefined;
    h->root.ref_file = holder;
    h->ref_by_object = 1;
    h->not_from_elf = 0;
    if (dynamic) EXPECT_TRUE(elf_link_enter_dynsym(&info, h));
    return h;
  }

  tav_sect* section(const char* name) { return tav_find_linker_made_section(holder, name); }
  uint64_t word(tav_sect* s, uint64_t at) { return tav_load_le32(s->mem_contents + at); }

  std::vector<elf_dyn_rec> dynamic_entries() {
    std::vector<elf_dyn_rec> out;
    tav_sect* d = section(".dynamic");
    for (uint64_t at = 0; at + 8 <= d->byte_size; at += 8)
      out.push_back({tav_load_le32(d->mem_contents + at), tav_load_le32(d->mem_contents + at + 4)});
    return out;
  }
  // Tags in order, without the closing DT_NULL entries.
  std::vector<uint64_t> tags() {
    std::vector<uint64_t> out;
    for (const elf_dyn_rec& d : dynamic_entries())
      if (d.d_tag != DT_NULL) out.push_back(d.d_tag);
    return out;
  }
  uint64_t value_of(uint64_t tag) {
    for (const elf_dyn_rec& d : dynamic_entries())
      if (d.d_tag == tag) return d.d_val;
    ADD_FAILURE() << "no entry with tag " << tag;
    return 0;
  }

  bool prepare(const char* soname = nullptr, const char* run_path = nullptr) {
    return tav_elf_prepare_dynamic_sections(output, soname, run_path, nullptr, nullptr, nullptr,
                                            nullptr, &info, &interp);
  }
  bool size() { return tav_elf_size_dynsym_hash_dynstr(output, &info); }

  // The bytes of the settled `.dynstr`, as the final link writes them.
  std::string dynstr() {
    file_io_support::memory_output out;
    EXPECT_TRUE(strtab_builder_emit(&out.file, table()->dynstr_builder));
    return out.bytes();
  }
  std::string string_at(const std::string& strings, uint64_t offset) {
    if (offset >= strings.size()) return "<beyond>";
    return std::string(strings.c_str() + offset);
  }

  tav_file* holder = nullptr;
  tav_sect* interp = nullptr;
};

}  // namespace elflink_test
