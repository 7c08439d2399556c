// The ELF final link through the library alone: MIPS objects without
// relocations are laid out by hand, linked into a MIPS ELF output and read
// back with llvm-readelf and llvm-objdump.
#include "tav/elflink/elf_final_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/format.h"
#include "tav/linkorder.h"
#include "tav/opncls.h"
#include "tav/section.h"
#include "tav/targets.h"
#include "tests/unit/support/scratch_dir.h"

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

// One output section with its address and the input sections placed in it
// in order, as the layout would have made it.
struct placed_section {
  const char* name;
  uint64_t address;
  uint32_t flags;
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

  tav_file* object(const std::string& name, const std::string& source) {
    dir.write(name + ".s", source);
    std::string command = "cd '" + dir.path() + "' && llvm-mc -triple=mipsel-unknown-elf " +
                          "-filetype=obj " + name + ".s -o " + name + ".o 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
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
          if (std::string(s->sect_name) != p.name) continue;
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

constexpr uint32_t text_flags = sf_alloc | sf_load | sf_has_contents | sf_code | sf_read_only;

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
  place({{".text", 0x10000, text_flags}});
  tav_sect* init = tav_create_section_flagged(output, ".init_array", data_flags);
  init->vaddr = 0x20000;
  init->addr_given = 1;
  for (tav_sect* s = inputs[0]->first_section; s != nullptr; s = s->next_sect) {
    if (std::string(s->sect_name) != ".ctors") continue;
    s->out_section = init;
    s->out_offset = 0;
    link_order_item* piece = tav_new_link_order(output, init);
    piece->piece_kind = link_piece_kind::input_section;
    piece->piece_section = s;
    piece->piece_size = s->byte_size;
    init->byte_size = s->byte_size;
  }
  std::string out = link();
  std::string contents = output_of("llvm-objdump -s -j .init_array '" + out + "'");
  EXPECT_NE(contents.find("20000 06000000 01000000"), std::string::npos) << contents;
}

TEST_F(ElfFinalLinkRelocs, ConstructorListWithAWordWithoutARelocationFails) {
  object("a", ".text\nf1: nop\n.section .ctors,\"aw\",@progbits\n.word f1\n.word 5\n");
  tav_sect* init = tav_create_section_flagged(output, ".init_array", data_flags);
  for (tav_sect* s = inputs[0]->first_section; s != nullptr; s = s->next_sect) {
    if (std::string(s->sect_name) != ".ctors") continue;
    s->out_section = init;
    link_order_item* piece = tav_new_link_order(output, init);
    piece->piece_kind = link_piece_kind::input_section;
    piece->piece_section = s;
    piece->piece_size = s->byte_size;
    init->byte_size = s->byte_size;
  }
  place({{".text", 0x10000, text_flags}});
  link_test::message_log messages;
  EXPECT_FALSE(tav_elf_final_link(output, &info));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.formats, std::vector<std::string>{
                                  "error: %pB: size of section %pA is not multiple of address size"});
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
  object("a", ".section .text.a,\"ax\",@progbits\nnop\n"
              ".section .meta,\"ao\",@progbits,.text.a\n.byte 0xaa\n");
  object("b", ".section .text.b,\"ax\",@progbits\nnop\n"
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
  object("a", ".section .text.a,\"ax\",@progbits\nnop\n"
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

}  // namespace
}  // namespace elflink_test
