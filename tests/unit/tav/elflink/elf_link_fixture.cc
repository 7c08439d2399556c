/*
 * Builds one small ELF link for a test and takes it down again. A copied back end is wrapped in a
 * copied target vector; the output and the inputs made by add_file use that vector, and the symbol
 * table hangs off the output. set_up must therefore run before add_file, which appends to files
 * and sections together so that one index serves both. TearDown frees the symbol table while the
 * output it belongs to still exists.
 */
#include "elf_link_fixture.h"

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_generic_records.h"

namespace elflink_test {

namespace {

bool function_type(uint32_t type) { return type == STT_FUNC || type == STT_KIV_IFUNC; }

}  // namespace

elf_backend_hooks test_backend(bool refcount) {
  elf_backend_hooks b = elf32_generic_backend;
  b.type_is_function = function_type;
  if (refcount) b.backend_flag_bits |= elf_flag_can_refcount;
  return b;
}

target_vector test_elf_vector(elf_backend_hooks* b) {
  target_vector v = elf32_little_vec;
  v.target_name = "elf-link-test";
  v.format_data = b;
  return v;
}

void ElfLinkFixture::set_up(bool refcount) {
  link_test::events.clear();
  // The vector stores the address of the backend member, so later changes to backend show through
  // vec.
  backend = test_backend(refcount);
  vec = test_elf_vector(&backend);
  info.notify_ops = &link_test::recording_ops;
  output = link_test::make_file("out", &vec);
  info.output_file = output;
  info.link_table = elf_link_sym_table_create(output);
  ASSERT_NE(info.link_table, nullptr);
}

void ElfLinkFixture::TearDown() {
  // The table is null when set_up stopped at its assertion, and TearDown still runs then.
  if (info.link_table != nullptr) info.link_table->free_fn(output);
  for (tav_file* file : files) link_test::free_file(file);
  link_test::free_file(output);
}

tav_file* ElfLinkFixture::add_file(const char* name, bool dynamic) {
  tav_file* file = link_test::make_file(name, &vec);
  if (dynamic) file->file_flags |= ff_dynamic;
  EXPECT_TRUE(_tav_elf_alloc_file_data(file, sizeof(elf_file_data), elf_generic_file_data_id));
  files.push_back(file);
  constexpr uint32_t loaded = sf_alloc | sf_load | sf_has_contents;
  file_sections s{
      .text = link_test::make_section(file, ".text", loaded | sf_code | sf_read_only, 16),
      .data = link_test::make_section(file, ".data", loaded, 16),
      .bss = link_test::make_section(file, ".bss", sf_alloc, 16),
  };
  s.bss->sect_align_power = 3;
  // A section that is its own output section counts as kept; the tests mark a discarded one with
  // tav_abs_section.
  for (tav_sect* sect : {s.text, s.data, s.bss}) sect->out_section = sect;
  sections.push_back(s);
  return file;
}

file_sections& ElfLinkFixture::sections_of(tav_file* file) {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i] == file) return sections[i];
  ADD_FAILURE() << "not a fixture file";
  // The failure above is not fatal, so a reference must still be returned; this needs at least one
  // added file.
  return sections.front();
}

}  // namespace elflink_test
