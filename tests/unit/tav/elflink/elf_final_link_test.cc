// The ELF final link through the library alone: MIPS objects without
// relocations are laid out by hand, linked into a MIPS ELF output and read
// back with llvm-readelf and llvm-objdump.
#include "tav/elflink/elf_final_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/debug/stabs_merge.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/link/linkorder.h"
#include "tav/file/opncls.h"
#include "tav/reloc/reloc_codes.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/support/scratch_dir.h"
#include "tav/mips/mips_backend_records.h"

namespace elflink_test {
namespace {

std::string output_of(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (pipe == nullptr) return text;
  std::array<char, 512> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get()))
    text.append(chunk.data(), n);
  return text;
}

uint32_t le32(const std::string& b, size_t at) {
  return at + 4 <= b.size()
             ? static_cast<uint32_t>(static_cast<uint8_t>(b[at]) |
                                     static_cast<uint8_t>(b[at + 1]) << 8 |
                                     static_cast<uint8_t>(b[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24)
             : 0;
}

// Gives the named symbol of a little-endian ELF32 object another type.
bool set_symbol_type(const std::string& path, const char* name, uint8_t type) {
  std::string b;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (f == nullptr) return false;
    std::array<char, 4096> chunk;
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get())) b.append(chunk.data(), n);
  }
  uint32_t shoff = le32(b, 0x20);
  uint32_t shnum = le32(b, 0x30) & 0xffff;
  for (uint32_t i = 0; i < shnum; ++i) {
    size_t sh = shoff + size_t{i} * 40;
    if (le32(b, sh + 4) != 2) continue;  // SHT_SYMTAB
    uint32_t off = le32(b, sh + 16), size = le32(b, sh + 20);
    size_t strtab = shoff + size_t{le32(b, sh + 24)} * 40;
    uint32_t stroff = le32(b, strtab + 16);
    for (uint32_t at = off; at + 16 <= off + size && at + 16 <= b.size(); at += 16) {
      if (std::strcmp(b.c_str() + stroff + le32(b, at), name) != 0) continue;
      b[at + 12] = static_cast<char>((static_cast<uint8_t>(b[at + 12]) & 0xf0) | type);
      std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
      return f != nullptr && std::fwrite(b.data(), 1, b.size(), f.get()) == b.size();
    }
  }
  return false;
}

// One output section with its address and the input sections placed in it
// in order, as the layout would have made it.
struct placed_section {
  const char* name;
  uint64_t address;
  uint32_t flags;
  const char* inputs = nullptr;  // the input sections' name when it is another
};

class ElfFinalLink : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::events.clear();
    info.notify_ops = &link_test::recording_ops;
    info.input_files_tail = &info.input_files;
    info.resolve_section_groups = 1;
    output = tav_open_for_writing((dir / "out").c_str(), "elf32-littlemips");
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(tav_prepare_format(output, tav_kind_object));
    ASSERT_TRUE(output->target->select_machine(output, tav_arch_mips, 0));
    info.output_file = output;
    info.link_table = output->target->create_link_table(output);
    ASSERT_NE(info.link_table, nullptr);
  }
  void TearDown() override {
    if (output != nullptr) {
      info.link_table->free_fn(output);
      tav_file_close(output);
    }
    for (tav_file* f : inputs) tav_file_close(f);
  }

  // `retype` names a symbol whose ELF type the object then gets instead,
  // for types no assembler directive gives.
  tav_file* object(const std::string& name, const std::string& source, const char* retype = nullptr,
                   uint8_t type = 0) {
    dir.write(name + ".s", source);
    std::string command = "cd '" + dir.path() + "' && llvm-mc -triple=mipsel-unknown-elf " +
                          "-filetype=obj " + name + ".s -o " + name + ".o 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (retype != nullptr) EXPECT_TRUE(set_symbol_type(dir / (name + ".o"), retype, type));
    tav_file* f = tav_open_for_reading((dir / (name + ".o")).c_str(), "elf32-littlemips");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return nullptr;
    inputs.push_back(f);
    EXPECT_TRUE(tav_probe_format(f, tav_kind_object));
    *info.input_files_tail = f;
    info.input_files_tail = reinterpret_cast<tav_file**>(&f->link_slot);
    EXPECT_TRUE(elf_link_add_object_symbols(f, &info));
    return f;
  }

  // Every input section of that name goes to the output section, one after
  // the other at its alignment; input sections of other names go nowhere.
  void place(const std::vector<placed_section>& layout) {
    for (const placed_section& p : layout) {
      tav_sect* out = tav_create_section_flagged(output, p.name, p.flags);
      ASSERT_NE(out, nullptr);
      out->vaddr = p.address;
      out->addr_given = 1;
      uint64_t offset = 0;
      for (tav_file* f : inputs)
        for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
          if (std::string(s->sect_name) != (p.inputs != nullptr ? p.inputs : p.name) ||
              (s->sect_flags & sf_exclude) != 0)
            continue;
          uint64_t align = uint64_t{1} << s->sect_align_power;
          offset = (offset + align - 1) & ~(align - 1);
          s->out_section = out;
          s->out_offset = offset;
          link_order_item* piece = tav_new_link_order(output, out);
          ASSERT_NE(piece, nullptr);
          piece->piece_kind = link_piece_kind::input_section;
          piece->piece_section = s;
          piece->out_offset = offset;
          piece->piece_size = s->byte_size;
          offset += s->byte_size;
          out->sect_align_power = std::max(out->sect_align_power, s->sect_align_power);
        }
      out->byte_size = offset;
    }
    for (tav_file* f : inputs)
      for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect)
        if (s->out_section == nullptr) s->out_section = tav_abs_section;
  }

  // Links and closes the output; its path.
  std::string link() {
    EXPECT_TRUE(tav_elf_final_link(output, &info)) << tav_error_text(tav_last_error());
    info.link_table->free_fn(output);
    EXPECT_TRUE(tav_file_close(output));
    output = nullptr;
    return dir / "out";
  }

  static constexpr uint32_t data_flags = sf_alloc | sf_load | sf_has_contents | sf_data;

  scratch_dir dir;
  link_context info;
  tav_file* output = nullptr;
  std::vector<tav_file*> inputs;
};

constexpr uint32_t text_flags = sf_alloc | sf_load | sf_has_contents | sf_code | sf_read_only;

TEST_F(ElfFinalLink, SymbolsAndContentsOfTwoObjects) {
  object("a",
         ".globl first\n.data\nfirst: .word 0x11111111\nlocal_a: .word 0x22222222\n"
         ".weak both\nboth: .word 0x33333333\n");
  object("b", ".globl second, both\n.data\nsecond: .word 0x44444444\nboth: .word 0x55555555\n");
  place({{".data", 0x20000, data_flags}});
  std::string out = link();

  std::string symbols = output_of("llvm-readelf -s '" + out + "'");
  for (std::string line : {std::string("00020000     0 SECTION LOCAL  DEFAULT     1 .data"),
                           "00000000     0 FILE    LOCAL  DEFAULT   ABS " + (dir / "a.o"),
                           std::string("00020004     0 NOTYPE  LOCAL  DEFAULT     1 local_a"),
                           std::string("00020000     0 NOTYPE  GLOBAL DEFAULT     1 first"),
                           std::string("00020010     0 NOTYPE  GLOBAL DEFAULT     1 second"),
                           std::string("00020014     0 NOTYPE  GLOBAL DEFAULT     1 both")})
    EXPECT_NE(symbols.find(line), std::string::npos) << line << "\n" << symbols;
  // The locals come first, in input order.
  EXPECT_LT(symbols.find(" .data"), symbols.find(" local_a"));
  EXPECT_LT(symbols.find(" local_a"), symbols.find(" first"));
  std::string contents = output_of("llvm-objdump -s -j .data '" + out + "'");
  EXPECT_NE(contents.find("20000 11111111 22222222 33333333 00000000"), std::string::npos)
      << contents;
  EXPECT_NE(contents.find("20010 44444444 55555555"), std::string::npos) << contents;
}

TEST_F(ElfFinalLink, FirstGlobalIndexFollowsTheLocals) {
  object("a", ".globl g\n.data\ng: .word 1\nl1: .word 2\nl2: .word 3\n");
  place({{".data", 0x1000, data_flags}});
  std::string out = link();
  // Null, the .data section symbol, the FILE symbol and two locals.
  std::string sections = output_of("llvm-readelf -S '" + out + "'");
  // Entry size 16, first global 5, alignment 4.
  EXPECT_TRUE(std::regex_search(
      sections, std::regex(R"(\.symtab +SYMTAB +0+ [0-9a-f]+ [0-9a-f]+ 10 +[0-9]+ +5 +4)")))
      << sections;
}

// The local symbols a pass kept (edited) in memory are written, then freed
// unless memory overheads are to be reduced (the parameter).
class KeptLocalSymbols : public ElfFinalLink, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptLocalSymbols, AreWrittenThenFreed) {
  info.reduce_memory_overheads = GetParam();
  tav_file* a = object("a", ".globl g\n.data\ng: .word 1\nl1: .word 2\n");
  place({{".data", 0x1000, data_flags}});
  const elf_section_header* symtab = &elf_tdata(a)->symtab_hdr;
  const uint64_t count = elf_link_local_symbol_count(a);
  elf_symbol_rec* kept = tav_elf_get_elf_syms(a, symtab, count, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(kept, nullptr);
  for (uint64_t i = 0; i < count; ++i)
    if (std::strcmp(tav_elf_name_of_symbol(a, symtab, &kept[i], nullptr), "l1") == 0)
      kept[i].st_value += 0x10;
  elf_link_cache_local_syms(a, kept, count);
  std::string out = link();
  EXPECT_EQ(elf_tdata(a)->cached_local_syms != nullptr, GetParam());
  std::string symbols = output_of("llvm-readelf -s '" + out + "'");
  EXPECT_NE(symbols.find("00001014     0 NOTYPE  LOCAL  DEFAULT     1 l1"), std::string::npos)
      << symbols;
}

INSTANTIATE_TEST_SUITE_P(Memory, KeptLocalSymbols, ::testing::Bool(), [](const auto& p) {
  return std::string(p.param ? "ReduceMemoryOverheads" : "ByDefault");
});

TEST_F(ElfFinalLink, StripAllLeavesNoSymbolTable) {
  object("a", ".globl g\n.data\ng: .word 1\n");
  place({{".data", 0x1000, data_flags}});
  info.strip = strip_mode::all;
  std::string out = link();
  std::string sections = output_of("llvm-readelf -S '" + out + "'");
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << sections;
  EXPECT_EQ(sections.find(".strtab"), std::string::npos) << sections;
}

TEST_F(ElfFinalLink, CommonAllocatedByTheLinkIsAnObject) {
  object("a", ".comm buf,8,8\n");
  place({{".data", 0x1000, data_flags}});
  // The layout allocates the common in .bss.
  tav_sect* bss = tav_create_section_flagged(output, ".bss", sf_alloc);
  bss->vaddr = 0x2000;
  bss->byte_size = 8;
  auto* h = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info.link_table, "buf", false, false, false));
  ASSERT_EQ(h->root.sym_kind, link_sym_kind::common);
  h->root.sym_kind = link_sym_kind::defined;
  h->root.def_section = bss;
  h->root.def_value = 0;
  bss->out_section = bss;
  std::string out = link();
  std::string symbols = output_of("llvm-readelf -s '" + out + "'");
  EXPECT_NE(symbols.find("00002000     8 OBJECT  GLOBAL DEFAULT     2 buf"), std::string::npos)
      << symbols;
}

TEST_F(ElfFinalLink, UndefinedHiddenReferenceFailsTheLink) {
  object("a", ".hidden gone\n.data\n.word gone\n");
  place({{".data", 0x1000, data_flags}});
  // The relocation of .data cannot be applied without the MIPS routine;
  // the symbol check comes first only for a section without relocations.
  for (tav_sect* s = inputs[0]->first_section; s != nullptr; s = s->next_sect)
    if (std::string(s->sect_name) == ".data") s->sect_flags &= ~sf_relocs;
  link_test::message_log messages;
  EXPECT_FALSE(tav_elf_final_link(output, &info));
  EXPECT_EQ(messages.formats, std::vector<std::string>{"%pB: hidden symbol `%s' isn't defined"});
}

TEST_F(ElfFinalLink, ImportLibraryHoldsTheDefinedGlobalsAsAbsoluteSymbols) {
  object("a", ".globl g\n.data\n.word 0\ng: .word 1\nl: .word 2\n.globl u\n.word u\n");
  for (tav_sect* s = inputs[0]->first_section; s != nullptr; s = s->next_sect)
    s->sect_flags &= ~sf_relocs;
  place({{".data", 0x20000, data_flags}});
  // Symbols of an executable are read back relative to their sections.
  output->file_flags |= ff_executable;
  info.implib_file = tav_open_for_writing((dir / "imp.o").c_str(), "elf32-littlemips");
  ASSERT_NE(info.implib_file, nullptr);
  link();
  std::string symbols = output_of("llvm-readelf -s '" + (dir / "imp.o") + "'");
  EXPECT_NE(symbols.find("00020004     0 NOTYPE  GLOBAL DEFAULT   ABS g"), std::string::npos)
      << symbols;
  EXPECT_EQ(symbols.find(" l\n"), std::string::npos) << symbols;
  EXPECT_EQ(symbols.find(" u\n"), std::string::npos) << symbols;
}

TEST_F(ElfFinalLink, ImportLibraryWithoutGlobalsFailsTheLink) {
  object("a", ".data\nl: .word 2\n");
  place({{".data", 0x20000, data_flags}});
  tav_file* implib = tav_open_for_writing((dir / "imp.o").c_str(), "elf32-littlemips");
  ASSERT_NE(implib, nullptr);
  info.implib_file = implib;
  link_test::message_log messages;
  EXPECT_FALSE(tav_elf_final_link(output, &info));
  EXPECT_EQ(messages.formats, (std::vector<std::string>{"%pB: no symbol found for import library",
                                                        "%pB: failed to generate import library"}));
  tav_file_close(implib);
}

// RELOC statements of a script in a relocatable link: one against a
// section with its addend in place, one against a symbol nothing defines,
// which .symtab then keeps for it.
TEST_F(ElfFinalLink, ScriptRelocationsGoToTheOutputsRelocations) {
  object("a", ".globl ext\n.text\nnop\nnop\n.data\n.word 1\n");
  info.output_kind = link_output_kind::relocatable;
  info.resolve_section_groups = 0;
  place({{".text", 0, text_flags}, {".data", 0, data_flags}});
  tav_sect* data = tav_find_section_named(output, ".data");
  tav_sect* text = tav_find_section_named(output, ".text");
  link_order_reloc to_text{TAV_RELOC_32, {.section = text}, 4};
  link_order_reloc to_ext{TAV_RELOC_32, {.name = "ext"}, 0};
  uint64_t offset = data->byte_size;
  for (link_order_reloc* r : {&to_text, &to_ext}) {
    link_order_item* piece = tav_new_link_order(output, data);
    piece->piece_kind =
        r == &to_text ? link_piece_kind::section_reloc : link_piece_kind::symbol_reloc;
    piece->piece_reloc = r;
    piece->out_offset = offset;
    piece->piece_size = 4;
    offset += 4;
  }
  data->byte_size = offset;
  std::string out = link();
  std::string relocs = output_of("llvm-readelf -r '" + out + "'");
  EXPECT_TRUE(
      std::regex_search(relocs, std::regex("00000004 +[0-9a-f]+ R_MIPS_32 +00000000 +"
                                           "\\.text\n"
                                           "00000008 +[0-9a-f]+ R_MIPS_32 +00000000 +ext\n")))
      << relocs;
  std::string contents = output_of("llvm-objdump -s -j .data '" + out + "'");
  EXPECT_NE(contents.find(" 0000 01000000 04000000 00000000"), std::string::npos) << contents;
}

// The attribute section takes the output's merged attributes, whatever
// its inputs held, and goes when there are none; so does an empty group.
TEST_F(ElfFinalLink, AttributeSectionHoldsTheOutputsAttributes) {
  object("a", ".data\n.word 1\n.section .kiv.attributes,\"\",@progbits\n.byte 0x41, 0, 0\n");
  place({{".data", 0x20000, data_flags}, {".kiv.attributes", 0, sf_has_contents}});
  tav_elf_attr_set_int(output, 1, 4, 5);
  uint64_t size = _tav_elf_attr_section_size(output);
  ASSERT_NE(size, 0u);
  std::vector<uint8_t> expected(size);
  tav_elf_set_obj_attr_contents(output, expected.data(), size);
  std::string out = link();
  std::string contents = output_of("llvm-objdump -s -j .kiv.attributes '" + out + "'");
  char head[16];
  std::snprintf(head, sizeof head, " 0000 %02x%02x%02x%02x", expected[0], expected[1], expected[2],
                expected[3]);
  EXPECT_NE(contents.find(head), std::string::npos) << head << "\n" << contents;
}

TEST_F(ElfFinalLink, EmptyAttributeAndGroupSectionsLeaveTheOutput) {
  object("a", ".data\n.word 1\n.section .kiv.attributes,\"\",@progbits\n.byte 0x41, 0, 0\n");
  place({{".data", 0x20000, data_flags},
         {".kiv.attributes", 0, sf_has_contents},
         {".group", 0, sf_group}});
  std::string out = link();
  std::string sections = output_of("llvm-readelf -S '" + out + "'");
  EXPECT_EQ(sections.find(".kiv.attributes"), std::string::npos) << sections;
  EXPECT_EQ(sections.find(".group"), std::string::npos) << sections;
  EXPECT_NE(sections.find(".data"), std::string::npos) << sections;
}

// In a position-independent output, .dynsym gets each output section's
// symbol and the inputs' local dynamic symbols at the indexes numbering
// gave them; its first-global index follows them.
TEST_F(ElfFinalLink, DynamicSymbolsThatAreNoLinkSymbols) {
  // The back end's own dynamic sections are not made here: its finishing
  // step stays out of this link.
  struct without_back_end_finish {
    decltype(elf_backend_hooks::complete_dynamic_sections) saved =
        elf32_mips_backend.complete_dynamic_sections;
    without_back_end_finish() { elf32_mips_backend.complete_dynamic_sections = nullptr; }
    ~without_back_end_finish() { elf32_mips_backend.complete_dynamic_sections = saved; }
  } guard;
  tav_file* a = object("a", ".data\n.word 1\nloc: .word 2\n");
  tav_sect* dynsym =
      tav_create_section_flagged(a, ".dynsym", sf_alloc | sf_has_contents | sf_linker_created);
  ASSERT_NE(dynsym, nullptr);
  dynsym->byte_size = 3 * 16;
  dynsym->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(a, dynsym->byte_size));
  // The dynamic sections come with a .dynamic of one DT_NULL.
  tav_sect* dynamic =
      tav_create_section_flagged(a, ".dynamic", sf_has_contents | sf_linker_created);
  ASSERT_NE(dynamic, nullptr);
  dynamic->byte_size = 8;
  dynamic->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(a, dynamic->byte_size));
  place({{".data", 0x20000, data_flags}, {".dynsym", 0x30000, sf_alloc | sf_has_contents}});
  tav_sect* out_data = tav_find_section_named(output, ".data");
  elf_section_data_of(out_data)->dyn_index = 1;
  tav_sect* in_data = tav_find_section_named(a, ".data");
  local_dynsym_entry local{};
  local.input = a;
  local.dyn_index = 2;
  local.sym.st_name = 7;
  local.sym.st_value = 4;
  local.sym.st_info = elf_st_info(STB_LOCAL, STT_OBJECT);
  local.sym.st_other = STV_HIDDEN;
  local.sym.st_shndx = tav_elf_index_of_section(a, in_data);
  elf_link_sym_table* table = elf_link_table_unchecked(&info);
  table->dyn_made = true;
  table->dyn_holder = a;
  table->dynsym_section = dynsym;
  table->local_dynsym_count = 2;
  table->local_dynsyms = &local;
  info.output_kind = link_output_kind::pie;
  tav_sect* out_dynsym = dynsym->out_section;
  ASSERT_NE(out_dynsym, nullptr);
  ASSERT_TRUE(tav_elf_final_link(output, &info)) << tav_error_text(tav_last_error());
  EXPECT_EQ(elf_section_data_of(out_dynsym)->own_header.sh_info, 3u);
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  elf_symbol_rec section_sym;
  elf_symbol_rec local_sym;
  ASSERT_TRUE(cs->symbol_in(output, dynsym->mem_contents + 16, nullptr, &section_sym));
  ASSERT_TRUE(cs->symbol_in(output, dynsym->mem_contents + 32, nullptr, &local_sym));
  uint32_t data_index = tav_elf_index_of_section(output, out_data);
  EXPECT_EQ(section_sym.st_value, 0x20000u);
  EXPECT_EQ(section_sym.st_info, elf_st_info(STB_LOCAL, STT_SECTION));
  EXPECT_EQ(section_sym.st_shndx, data_index);
  EXPECT_EQ(local_sym.st_name, 7u);
  EXPECT_EQ(local_sym.st_value, 0x20000u + 4);
  EXPECT_EQ(local_sym.st_other, 0);
  EXPECT_EQ(local_sym.st_shndx, data_index);
}

// An object's .stab and .stabstr: its unit header and one function entry
// (string index, type, other, description, value), the value against
// `code` when given.
std::string stabs(const char* file, const char* function, const char* code = nullptr) {
  std::string strings = std::string("\\0") + file + "\\0" + function + "\\0";
  size_t size = 2 + std::strlen(file) + std::strlen(function) + 1;
  return std::string(code != nullptr ? std::string(".text\n") + code + ": nop\n" : "") +
         ".section .stab,\"\",@progbits\n"
         ".word 1\n.byte 0, 0\n.2byte 1\n.word " +
         std::to_string(size) +
         "\n"
         ".word " +
         std::to_string(2 + std::strlen(file)) + "\n.byte 0x24, 0\n.2byte 0\n.word " +
         (code != nullptr ? code : "0") +
         "\n"
         ".section .stabstr,\"\",@progbits\n.ascii \"" +
         strings + "\"\n";
}

// Two objects' stabs: one string table for the link, one unit header.
TEST_F(ElfFinalLink, StabsOfTheInputsAreMerged) {
  object("a", stabs("a.c", "main:F1"));
  object("b", stabs("b.c", "foo:F1"));
  place({{".stab", 0, sf_has_contents | sf_debugging},
         {".stabstr", 0, sf_has_contents | sf_debugging}});
  std::string out = link();
  std::string contents = output_of("llvm-objdump -s -j .stab -j .stabstr '" + out + "'");
  // a's header, now counting the link's strings (20 bytes) and two more
  // entries; a's function; b's function with its string moved; b's header
  // and its file name are gone.
  for (const char* line :
       {" 0000 01000000 00000200 14000000 05000000", " 0010 24000000 00000000 0d000000 24000000",
        " 0020 00000000", " 0000 00612e63 006d6169 6e3a4631 00666f6f", " 0010 3a463100 "})
    EXPECT_NE(contents.find(line), std::string::npos) << line << "\n" << contents;
}

struct textrel_case {
  const char* label;
  link_output_kind kind;
  bool warn_shared_textrel;
  bool error_textrel;
  std::vector<std::string> events;
};

class TextRelocations : public ElfFinalLink, public ::testing::WithParamInterface<textrel_case> {};

// The holder's .dynamic says DT_TEXTREL; what is reported depends on the
// options and the output kind.
TEST_P(TextRelocations, DynamicEntryIsReportedAsAsked) {
  const textrel_case& c = GetParam();
  tav_file* holder = object("a", ".data\n.word 1\n");
  place({{".data", 0x20000, data_flags}});
  tav_sect* dynamic =
      tav_create_section_flagged(holder, ".dynamic", sf_linker_created | sf_has_contents);
  ASSERT_NE(dynamic, nullptr);
  static uint8_t entries[16] = {22, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0, 0};
  dynamic->mem_contents = entries;
  dynamic->byte_size = sizeof entries;
  elf_link_table_unchecked(&info)->dyn_holder = holder;
  info.output_kind = c.kind;
  info.warn_shared_textrel = c.warn_shared_textrel;
  info.error_textrel = c.error_textrel;
  link();
  dynamic->mem_contents = nullptr;
  EXPECT_EQ(link_test::events, c.events);
}

const textrel_case textrel_cases[] = {
    {"ZTextIsAnError",
     link_output_kind::executable,
     false,
     true,
     {"report %P%X: read-only segment has dynamic relocations\n"}},
    {"WarningInAPositionIndependentOutput",
     link_output_kind::pie,
     true,
     false,
     {"report %P: warning: creating a DT_TEXTREL in a shared object\n"}},
    {"NoWarningInAnExecutable", link_output_kind::executable, true, false, {}},
    {"NothingAskedNothingSaid", link_output_kind::pie, false, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextRelocations, ::testing::ValuesIn(textrel_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The MIPS relocation routine is another back end's; these links only
// check what the final link does around it, so it leaves the contents as
// they are.
int leave_contents(tav_file*, link_context*, tav_file*, tav_sect*, uint8_t*, elf_reloc_rec*,
                   elf_symbol_rec*, tav_sect**) {
  return 1;
}

class ElfFinalLinkRelocs : public ElfFinalLink {
 protected:
  void SetUp() override {
    saved = elf32_mips_backend.apply_section_relocs;
    elf32_mips_backend.apply_section_relocs = leave_contents;
    ElfFinalLink::SetUp();
  }
  void TearDown() override {
    ElfFinalLink::TearDown();
    elf32_mips_backend.apply_section_relocs = saved;
  }
  decltype(elf_backend_hooks::apply_section_relocs) saved = nullptr;
};

TEST_F(ElfFinalLinkRelocs, RelocatableLinkRenumbersTheKeptRelocations) {
  object("a",
         ".text\n.globl f\nf: nop\n.data\n.word f\n.word here\nhere: .word 0\n.word lstr\n"
         ".section .rodata.str1.1,\"aMS\",@progbits,1\nlstr: .asciz \"abc\"\n");
  object("b", ".data\n.word 7\n.word f\n");
  info.output_kind = link_output_kind::relocatable;
  info.resolve_section_groups = 0;
  // Locals are left out, but a relocation against one brings it in.
  info.discard = discard_mode::all_locals;
  place({{".text", 0, text_flags},
         {".data", 0, data_flags},
         {".rodata.str1.1", 0, sf_alloc | sf_load | sf_has_contents | sf_read_only}});
  std::string out = link();
  std::string relocs = output_of("llvm-readelf -r '" + out + "'");
  // a's .data first, then b's at 16: global by name, local by the output
  // section's symbol, the needed local by itself.
  EXPECT_TRUE(std::regex_search(relocs, std::regex("00000000 +[0-9a-f]+ R_MIPS_32 +00000000 +f\n"
                                                   "00000004 +[0-9a-f]+ R_MIPS_32 +00000000 +"
                                                   "\\.data\n"
                                                   "0000000c +[0-9a-f]+ R_MIPS_32 +00000000 +lstr\n"
                                                   "00000014 +[0-9a-f]+ R_MIPS_32 +00000000 +f\n")))
      << relocs;
  std::string symbols = output_of("llvm-readelf -s '" + out + "'");
  EXPECT_TRUE(std::regex_search(symbols, std::regex("NOTYPE +LOCAL +DEFAULT +[0-9]+ lstr")))
      << symbols;
  EXPECT_EQ(symbols.find(" here"), std::string::npos) << symbols;
}

TEST_F(ElfFinalLinkRelocs, EmitRelocsPutsRelocationsAtTheirAddresses) {
  object("a", ".text\n.globl f\nf: nop\n.data\n.word 0\n.word f\n");
  info.emit_relocs = 1;
  place({{".text", 0x10000, text_flags}, {".data", 0x20000, data_flags}});
  std::string out = link();
  std::string relocs = output_of("llvm-readelf -r '" + out + "'");
  EXPECT_TRUE(std::regex_search(relocs, std::regex("00020004 +[0-9a-f]+ R_MIPS_32 +00010000 +f\n")))
      << relocs;
}

TEST_F(ElfFinalLinkRelocs, ConstructorListGoesBackwardsIntoInitArray) {
  // The addends sit in place, against .text: the words are 1 and 6 before
  // the copy.
  object("a",
         ".text\nf1: nop\nf2: nop\n.section .ctors,\"aw\",@progbits\n.word f1+1\n.word f2+2\n");
  place({{".text", 0x10000, text_flags}, {".init_array", 0x20000, data_flags, ".ctors"}});
  std::string out = link();
  std::string contents = output_of("llvm-objdump -s -j .init_array '" + out + "'");
  EXPECT_NE(contents.find("20000 06000000 01000000"), std::string::npos) << contents;
}

TEST_F(ElfFinalLinkRelocs, ConstructorListWithAWordWithoutARelocationFails) {
  object("a", ".text\nf1: nop\n.section .ctors,\"aw\",@progbits\n.word f1\n.word 5\n");
  place({{".text", 0x10000, text_flags}, {".init_array", 0x20000, data_flags, ".ctors"}});
  link_test::message_log messages;
  EXPECT_FALSE(tav_elf_final_link(output, &info));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(
      messages.formats,
      std::vector<std::string>{"error: %pB: size of section %pA is not multiple of address size"});
}

TEST_F(ElfFinalLinkRelocs, ReferenceIntoADiscardedSectionIsReported) {
  object("a",
         ".section .text.gone,\"ax\",@progbits\ngone: nop\n.data\n.word gone\n"
         ".section .debug_info,\"\",@progbits\n.word gone\n");
  // .text.gone goes nowhere: the link discarded it.
  place({{".data", 0x20000, data_flags}, {".debug_info", 0, sf_has_contents | sf_debugging}});
  std::string out = link();
  // Once, from .data; the debugging section only pretends.
  EXPECT_EQ(link_test::events,
            std::vector<std::string>{"report %X`%s' referenced in section `%pA' of %pB: defined in "
                                     "discarded section `%pA' of %pB\n"});
}

TEST_F(ElfFinalLink, LinkOrderSectionsFollowTheSectionsTheyDescribe) {
  object("a",
         ".section .text.a,\"ax\",@progbits\nnop\n"
         ".section .meta,\"ao\",@progbits,.text.a\n.byte 0xaa\n");
  object("b",
         ".section .text.b,\"ax\",@progbits\nnop\n"
         ".section .meta,\"ao\",@progbits,.text.b\n.byte 0xbb\n");
  // b's code comes first, so its .meta entry does too.
  place({{".text.b", 0x10000, text_flags},
         {".text.a", 0x20000, text_flags},
         {".meta", 0x30000, data_flags}});
  std::string out = link();
  std::string contents = output_of("llvm-objdump -s -j .meta '" + out + "'");
  EXPECT_NE(contents.find("30000 bbaa"), std::string::npos) << contents;
}

TEST_F(ElfFinalLink, LinkOrderSectionBesideAnOrdinaryOneFails) {
  object("a",
         ".section .text.a,\"ax\",@progbits\nnop\n"
         ".section .meta,\"ao\",@progbits,.text.a\n.byte 0xaa\n");
  object("b", ".section .meta,\"a\",@progbits\n.byte 0xbb\n");
  place({{".text.a", 0x20000, text_flags}, {".meta", 0x30000, data_flags}});
  link_test::message_log messages;
  EXPECT_FALSE(tav_elf_final_link(output, &info));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.formats,
            std::vector<std::string>{
                "%pA has both ordered [`%pA' in %pB] and unordered [`%pA' in %pB] sections"});
}

// One unit's stabs: its header, its source file, a header file h.h whose
// one type stab names file number `type_file`, and a function.
std::string stab_unit(const std::string& source, const std::string& function, int type_file) {
  const std::string type = "x:t(" + std::to_string(type_file) + ",2)";
  const size_t h = 1 + source.size() + 1;
  const size_t x = h + 4;
  const size_t f = x + type.size() + 1;
  const size_t size = f + function.size() + 1;
  auto entry = [](size_t strx, int kind, size_t value) {
    return ".word " + std::to_string(strx) + "\n.byte " + std::to_string(kind) +
           ", 0\n.2byte 0\n.word " + std::to_string(value) + "\n";
  };
  return ".section .stab,\"\",@progbits\n" + entry(1, 0, size) + entry(1, 0x64, 0) +
         entry(h, 0x82, 0) + entry(x, 0x80, 0) + entry(0, 0xa2, 0) + entry(f, 0x24, 0) +
         ".section .stabstr,\"\",@progbits\n.byte 0\n.asciz \"" + source + "\"\n.asciz \"h.h\"\n" +
         ".asciz \"" + type + "\"\n.asciz \"" + function + "\"\n";
}

// The second unit's copy of h.h differs only in a file number: it becomes
// a reference to the first, and all strings go once into one .stabstr.
TEST_F(ElfFinalLink, StabsOfTwoUnitsAreMerged) {
  object("a", stab_unit("a.c", "main:F1", 1));
  tav_file* b = object("b", stab_unit("b.c", "g:F1", 3));
  stabs_link_state* stabs = elf_link_table_unchecked(&info)->stab_info;
  ASSERT_NE(stabs, nullptr);
  ASSERT_NE(stabs->stabstr, nullptr);
  tav_sect* b_stab = tav_find_section_named(b, ".stab");
  ASSERT_EQ(b_stab->info_kind, sect_info_stabs);
  // b keeps its source file, the reference and its function.
  EXPECT_EQ(b_stab->byte_size, 36u);
  EXPECT_EQ(_tav_elf_input_offset_in_output(output, &info, b_stab, 12), 0u);
  EXPECT_EQ(_tav_elf_input_offset_in_output(output, &info, b_stab, 36), ~uint64_t{0});
  EXPECT_EQ(_tav_elf_input_offset_in_output(output, &info, b_stab, 60 + 8), 24u + 8);

  place({{".stab", 0, sf_has_contents | sf_debugging}});
  tav_sect* strings = tav_create_section_flagged(output, ".stabstr", sf_has_contents | sf_debugging);
  stabs->stabstr->out_section = strings;
  stabs->stabstr->out_offset = 0;
  link_order_item* piece = tav_new_link_order(output, strings);
  ASSERT_NE(piece, nullptr);
  piece->piece_kind = link_piece_kind::input_section;
  piece->piece_section = stabs->stabstr;
  piece->piece_size = stabs->stabstr->byte_size;
  strings->byte_size = stabs->stabstr->byte_size;
  std::string out = link();

  // x:t(,2) sums to 469 (0x1d5); the one header's value is the size of the
  // strings (35), its description the entry count less one.
  std::string stab = output_of("llvm-objdump -s -j .stab '" + out + "'");
  for (const char* row : {" 0000 01000000 00000800 23000000 01000000",
                          " 0010 64000000 00000000 05000000 82000000",
                          " 0020 d5010000 09000000 80000000 00000000",
                          " 0030 00000000 a2000000 00000000 12000000",
                          " 0040 24000000 00000000 1a000000 64000000",
                          " 0050 00000000 05000000 c2000000 d5010000",
                          " 0060 1e000000 24000000 00000000"})
    EXPECT_NE(stab.find(row), std::string::npos) << row << "\n" << stab;
  std::string text = output_of("llvm-objdump -s -j .stabstr '" + out + "'");
  for (const char* row : {" 0000 00612e63 00682e68 00783a74 28312c32  .a.c.h.h.x:t(1,2",
                          " 0010 29006d61 696e3a46 3100622e 6300673a  ).main:F1.b.c.g:",
                          " 0020 463100"})
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
}

// In a relocatable link, a relocation of a kept stab moves with its entry
// as the merge closes the gaps.
TEST_F(ElfFinalLinkRelocs, StabRelocationsFollowTheirEntries) {
  object("a", stabs("a.c", "main:F1", "main"));
  object("b", stabs("b.c", "foo:F1", "foo"));
  info.output_kind = link_output_kind::relocatable;
  info.resolve_section_groups = 0;
  place({{".text", 0, text_flags},
         {".stab", 0, sf_has_contents | sf_debugging},
         {".stabstr", 0, sf_has_contents | sf_debugging}});
  std::string out = link();
  std::string relocs = output_of("llvm-readelf -r '" + out + "'");
  // a's function value at 0x14; b's at 0x20, its header removed before it.
  EXPECT_TRUE(std::regex_search(relocs, std::regex("00000014 +[0-9a-f]+ R_MIPS_32 +00000000 +"
                                                   "\\.text\n"
                                                   "00000020 +[0-9a-f]+ R_MIPS_32 +00000000 +"
                                                   "\\.text\n")))
      << relocs;
}

// A relocation against a complex symbol: its name is the expression
// "place + 4", which the symbol takes as an absolute value.
TEST_F(ElfFinalLinkRelocs, ComplexSymbolTakesTheValueOfItsExpression) {
  object("a", ".data\n.word 0\n.word \"+:.:#4\"\n", "+:.:#4", STT_RELC);
  place({{".data", 0x20000, data_flags}});
  std::string out = link();
  std::string symbols = output_of("llvm-readelf -s '" + out + "'");
  EXPECT_TRUE(std::regex_search(symbols, std::regex("00020008 +0 +.+ +GLOBAL +DEFAULT +ABS "
                                                    "\\+:\\.:#4")))
      << symbols;
}

TEST_F(ElfFinalLinkRelocs, MalformedComplexSymbolFailsTheLink) {
  object("a", ".data\n.word \"?:#4\"\n", "?:#4", STT_RELC);
  place({{".data", 0x20000, data_flags}});
  link_test::message_log messages;
  EXPECT_FALSE(tav_elf_final_link(output, &info));
  EXPECT_EQ(messages.formats, std::vector<std::string>{"unknown operator '%c' in complex symbol"});
}

}  // namespace
}  // namespace elflink_test
