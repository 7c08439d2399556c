/*
 * Turns source text into MIPS objects with command-line tools, reads them through the library and
 * joins them into a link whose .eh_frame a test can parse, edit and write. A source string goes to
 * a scratch file, through llvm-mc or clang++, and into open(), which appends the object to both
 * info.input_files and inputs. A test then places sections in output sections, edits .eh_frame,
 * lays out again because the sizes changed, and writes. The methods share info, out_vec and
 * output, which SetUp() must fill first.
 */
#include "eh_frame_fixture.h"

#include <cstdlib>
#include <cstring>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_symbols.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace eh_test {

// These fields take 12 bytes, so with the length and id words the CIE is 20 bytes and needs no
// padding. The header tests count on that when they expect the first FDE at offset 20.
const char* const zr_cie_body = R"(
 .byte 1
 .asciz "zR"
 .uleb128 1
 .sleb128 -4
 .byte 31
 .uleb128 1
 .byte 0x0b
 .byte 0x0c, 29, 0
)";

std::string cie_source(const std::string& body) {
  // The length is measured from cie_id, as it excludes its own word. The zero id marks a CIE. The
  // label is fixed, so an object can hold one such CIE.
  return "cie:\n .4byte cie_end - cie_id\ncie_id:\n .4byte 0\n" + body + " .p2align 2\ncie_end:\n";
}

// The CIE pointer is the distance from its own field back to the CIE: for an FDE at offset 20 the
// field is at 24 and holds 24. `z` has to match the CIE's augmentation string, or the byte after
// the range is read as an instruction.
std::string fde_source(const std::string& label, const std::string& code, int range, bool z) {
  return label + ":\n .4byte " + label + "_end - " + label + "_id\n" + label + "_id:\n .4byte " +
         label + "_id - cie\n .4byte " + code + "\n .4byte " + std::to_string(range) + "\n" +
         (z ? " .uleb128 0\n" : "") + " .byte 0x0e, 16\n .p2align 2\n" + label + "_end:\n";
}

void EhFrameLink::SetUp() {
  // The event list lives outside the fixture, so without this a test would see what earlier ones
  // recorded.
  link_test::events.clear();
  eh_frame_hdr_warnings = 0;
  out_vec = link_test::test_vector();
  out_vec.target_name = "eh-frame-test";
  // The byte order of the MIPS inputs.
  const target_vector& le = elf32_littlemips_vec;
  out_vec.data_read_u64 = le.data_read_u64;
  out_vec.data_read_s64 = le.data_read_s64;
  out_vec.data_write_64 = le.data_write_64;
  out_vec.data_read_u32 = le.data_read_u32;
  out_vec.data_read_s32 = le.data_read_s32;
  out_vec.data_write_32 = le.data_write_32;
  out_vec.data_read_u16 = le.data_read_u16;
  out_vec.data_read_s16 = le.data_read_s16;
  out_vec.data_write_16 = le.data_write_16;
  output = link_test::make_file("out", &out_vec);
  info.notify_ops = &link_test::recording_ops;
  info.output_file = output;
  info.input_files_tail = &info.input_files;
  info.link_table = elf_link_sym_table_create(output);
  ASSERT_NE(info.link_table, nullptr);
}

void EhFrameLink::TearDown() {
  // The table's free function takes the output file, so the output is freed last.
  if (info.link_table != nullptr) info.link_table->free_fn(output);
  for (tav_file* file : inputs) tav_file_close(file);
  link_test::free_file(output);
}

tav_file* EhFrameLink::assemble(const std::string& source, const char* triple) {
  // assemble() and compile() share the counter, so their object files never get the same name.
  std::string name = "in" + std::to_string(counter++);
  std::string src = dir.write(name + ".s", source);
  std::string obj = dir / (name + ".o");
  std::string command = std::string("llvm-mc -triple=") + triple + " -filetype=obj '" + src +
                        "' -o '" + obj + "' 2>&1";
  // A tool that is not installed also gives a nonzero status. The failure is not fatal, so callers
  // have to test for null before they use the file.
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return nullptr;
  }
  return open(obj);
}

tav_file* EhFrameLink::compile(const std::string& source, const std::string& flags,
                               const char* triple) {
  std::string name = "in" + std::to_string(counter++);
  std::string src = dir.write(name + ".cc", source);
  std::string obj = dir / (name + ".o");
  std::string command = std::string("clang++ --target=") + triple + " -c " + flags + " '" + src +
                        "' -o '" + obj + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return nullptr;
  }
  return open(obj);
}

tav_file* EhFrameLink::open(const std::string& path) {
  // A deque does not move its elements when it grows at the end, so the c_str() given for earlier
  // files stays valid as long as the fixture.
  names.push_back(path);
  tav_file* file = tav_open_for_reading(names.back().c_str(), nullptr);
  if (file == nullptr || !tav_probe_format(file, tav_kind_object)) {
    ADD_FAILURE() << "cannot read " << path;
    if (file != nullptr) tav_file_close(file);
    return nullptr;
  }
  inputs.push_back(file);
  *info.input_files_tail = file;
  // The tail now points at this file's own link slot, through which the next open() chains its
  // file.
  info.input_files_tail = reinterpret_cast<tav_file**>(&file->link_slot);
  return file;
}

void EhFrameLink::enter_globals(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  const elf_class_sizes* sizes = tav_elf_file_backend(file)->class_sizes;
  uint64_t total = data->symtab_hdr.sh_size / sizes->sym_size;
  // An unsorted table has an entry for every symbol, globals among locals.
  uint64_t first = data->symtab_unsorted ? 0 : data->symtab_hdr.sh_info;
  ASSERT_LE(first, total);
  elf_symbol_rec* syms =
      tav_elf_get_elf_syms(file, &data->symtab_hdr, total - first, first, nullptr, nullptr, nullptr);
  ASSERT_TRUE(syms != nullptr || total == first);
  // Indexed from `first`, not from symbol 0. Slots of skipped locals stay null, and the extra
  // element keeps the size above zero when there are no globals.
  data->global_sym_entries = static_cast<elf_link_sym**>(
      tav_file_alloc_zeroed(file, (total - first + 1) * sizeof(elf_link_sym*)));
  for (uint64_t i = 0; i < total - first; ++i) {
    if (elf_st_bind(syms[i].st_info) == STB_LOCAL) continue;
    tav_sect* sect = tav_elf_section_of_index(file, syms[i].st_shndx);
    const char* name = tav_elf_name_of_symbol(file, &data->symtab_hdr, &syms[i], sect);
    auto* entry = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, name, true, true, false));
    ASSERT_NE(entry, nullptr);
    if (entry->root.sym_kind == link_sym_kind::new_entry) entry->root.sym_kind = link_sym_kind::undefined;
    // The first definition keeps its section, value and size when a later file defines the name
    // again, while type and other below come from the file entered last.
    if (sect != nullptr && !elf_is_defined(entry)) {
      entry->root.sym_kind = link_sym_kind::defined;
      entry->root.def_section = sect;
      entry->root.def_value = syms[i].st_value;
      entry->def_by_object = 1;
      entry->sym_size = syms[i].st_size;
    }
    entry->elf_type = elf_st_type(syms[i].st_info);
    entry->elf_other = syms[i].st_other;
    data->global_sym_entries[i] = entry;
  }
  std::free(syms);
}

tav_sect* EhFrameLink::output_section(const char* name, uint64_t vaddr) {
  tav_sect* out = link_test::make_section(output, name, sf_alloc | sf_load | sf_has_contents, 0);
  out->vaddr = vaddr;
  link_test::bytes_of(out);
  return out;
}

// The list runs through next_in_output, so an input may be placed just once: placing the last one
// again would link it to itself and layout() would not end.
void EhFrameLink::place(tav_sect* in, tav_sect* out) {
  in->out_section = out;
  in->next_in_output = nullptr;
  if (out->last_piece == nullptr)
    out->first_piece = reinterpret_cast<link_order_item*>(in);
  else
    reinterpret_cast<tav_sect*>(out->last_piece)->next_in_output = in;
  out->last_piece = reinterpret_cast<link_order_item*>(in);
  layout(out);
}

void EhFrameLink::layout(tav_sect* out) {
  uint64_t offset = 0;
  for (tav_sect* in = reinterpret_cast<tav_sect*>(out->first_piece); in != nullptr;
       in = in->next_in_output) {
    uint64_t align = uint64_t{1} << in->sect_align_power;
    // Rounds up to the power of two: offset 10 with alignment 4 gives (10 + 3) & ~3 = 12.
    offset = (offset + align - 1) & ~(align - 1);
    in->out_offset = offset;
    offset += in->byte_size;
  }
  out->byte_size = offset;
}

tav_sect* EhFrameLink::section(tav_file* file, const char* name) {
  return tav_find_section_named(file, name);
}

tav_sect* EhFrameLink::parse(tav_file* file) {
  tav_sect* s = section(file, ".eh_frame");
  if (s == nullptr) return nullptr;
  reloc_cookie cookie;
  EXPECT_TRUE(reloc_cookie_init_for_section(&cookie, &info, s));
  _tav_elf_read_eh_frame_section(file, &info, s, &cookie);
  reloc_cookie_release(&cookie, s);
  return s;
}

// Parses before it edits, so no earlier parse() is needed. Unlike parse(), it requires the file to
// have an .eh_frame.
bool EhFrameLink::edit(tav_file* file) {
  tav_sect* s = section(file, ".eh_frame");
  reloc_cookie cookie;
  EXPECT_TRUE(reloc_cookie_init_for_section(&cookie, &info, s));
  _tav_elf_read_eh_frame_section(file, &info, s, &cookie);
  bool changed =
      _tav_elf_edit_eh_frame_section(file, &info, s, elf_link_reloc_symbol_dropped, &cookie);
  reloc_cookie_release(&cookie, s);
  return changed;
}

bool EhFrameLink::write(tav_file* file) {
  tav_sect* s = section(file, ".eh_frame");
  uint8_t* raw = nullptr;
  EXPECT_TRUE(tav_load_whole_section(file, s, &raw));
  // After an edit byte_size is the new size, while the file still holds orig_size bytes. The
  // buffer takes the larger of the two, with zeroed room behind.
  uint64_t raw_size = s->orig_size != 0 ? s->orig_size : s->byte_size;
  std::vector<uint8_t> contents(std::max(raw_size, s->byte_size) + 16, 0);
  std::memcpy(contents.data(), raw, raw_size);
  std::free(raw);
  return _tav_elf_write_eh_frame_section(output, &info, s, contents.data());
}

}  // namespace eh_test
