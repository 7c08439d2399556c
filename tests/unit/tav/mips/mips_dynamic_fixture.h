// A dynamic MIPS link for the back-end tests: an object that holds the
// dynamic sections and a shared library whose symbols it uses.
#pragma once

#include <vector>

#include "mips_link_fixture.h"
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/mips/mips_dynamic_sections.h"
#include "tav/mips/mips_got.h"

namespace mips_link_test {

class DynamicLink : public MipsLinkFixture {
 protected:
  // The traditional target by default: no IRIX conventions.
  void SetUp() override { set_up(dyn_target); }
  void use_irix_target() {
    TearDown();
    dyn_target = &elf32_littlemips_vec;
    set_up(dyn_target);
  }

  // `e_flags` of the output; MIPS32 by default, which needs no spare PLT slot.
  void make(link_output_kind kind, uint32_t e_flags = 0x50000000) {
    info.output_kind = kind;
    elf_tdata(output)->ehdr.e_flags = e_flags;
    holder = add_input("main.o");
    lib = add_input("libc.so");
    info.input_files = holder;
    lib_text = add_section(lib, ".text", sf_alloc | sf_load | sf_code | sf_read_only, 0x100);
    lib_data = add_section(lib, ".data", sf_alloc | sf_load, 0x100);
    lib_rodata = add_section(lib, ".rodata", sf_alloc | sf_load | sf_read_only, 0x100);
    table()->elf.dyn_holder = holder;
    dynamic = tav_always_create_section_flagged(holder, ".dynamic", sf_linker_created);
    if (!link_is_not_executable(info))
      interp = tav_always_create_section_flagged(holder, ".interp", sf_linker_created);
    ASSERT_TRUE(_tav_mips_elf_build_dynamic_sections(holder, &info));
    table()->elf.dyn_made = true;
    table()->plt_copy_mode = true;
  }

  // A symbol of the library that the main object refers to.
  mips_link_sym* shared(const char* name, tav_sect* home, uint64_t value, uint8_t type) {
    mips_link_sym* s = sym(name);
    s->elf.root.sym_kind = link_sym_kind::defined;
    s->elf.root.def_section = home;
    s->elf.root.def_value = value;
    s->elf.def_by_shared = 1;
    s->elf.ref_by_object = 1;
    s->elf.elf_type = type;
    s->elf.sym_size = 8;
    EXPECT_TRUE(elf_link_enter_dynsym(&info, &s->elf));
    return s;
  }
  // Called through R_MIPS_26 only: no lazy stub, a static reference.
  mips_link_sym* jumped_to(const char* name) {
    mips_link_sym* s = shared(name, lib_text, 0x10, STT_FUNC);
    s->elf.needs_plt_entry = 1;
    s->no_lazy_stub = 1;
    s->has_static_reloc = 1;
    return s;
  }
  // Called through R_MIPS_CALL16 only.
  mips_link_sym* called(const char* name) {
    mips_link_sym* s = shared(name, lib_text, 0x20, STT_FUNC);
    s->elf.needs_plt_entry = 1;
    EXPECT_TRUE(mips_elf_record_global_got(s, holder, &info, true, 11));
    return s;
  }

  std::vector<elf_dyn_rec> tags() {
    const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
    std::vector<elf_dyn_rec> out;
    for (uint64_t at = 0; at + sizes->dyn_size <= dynamic->byte_size; at += sizes->dyn_size) {
      elf_dyn_rec d;
      sizes->dyn_in(output, dynamic->mem_contents + at, &d);
      out.push_back(d);
    }
    return out;
  }
  // The value of the first entry with the tag.
  uint64_t tag_value(uint64_t tag) {
    for (const elf_dyn_rec& d : tags())
      if (d.d_tag == tag) return d.d_val;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
  }
  std::vector<uint64_t> tag_names() {
    std::vector<uint64_t> out;
    for (const elf_dyn_rec& d : tags()) out.push_back(d.d_tag);
    return out;
  }

  const target_vector* dyn_target = &elf32_tradlittlemips_vec;
  tav_file* holder = nullptr;
  tav_file* lib = nullptr;
  tav_sect* lib_text = nullptr;
  tav_sect* lib_data = nullptr;
  tav_sect* lib_rodata = nullptr;
  tav_sect* dynamic = nullptr;
  tav_sect* interp = nullptr;
};

}  // namespace mips_link_test
