/*
 * Sizes and writes the stubs that load $25 before non-PIC code enters a PIC function, and checks
 * which MIPS16 stubs are thrown away. The fixture registers a callback that makes stub sections;
 * early sizing then decides which symbols need a stub and calls it. Writing comes after sizing,
 * because it fills the sections and offsets that sizing recorded.
 */
#include "tav/mips/mips_stubs.h"

#include <string>

#include "mips_link_fixture.h"
#include "tav/mips/mips_got.h"

namespace mips_link_test {
namespace {

// The callback is a plain function without access to the fixture, so its file and its record of
// names live here. SetUp renews both for each test.
tav_file* stub_holder = nullptr;
std::vector<std::string> made_stub_names;

tav_sect* make_stub(const char* name, tav_sect*, tav_sect* output) {
  made_stub_names.emplace_back(name);
  tav_sect* s = tav_always_create_section_flagged(stub_holder, name,
                                                  sf_alloc | sf_load | sf_code | sf_has_contents);
  // The output section supplies the address from which the stub's position is later computed.
  s->out_section = output;
  return s;
}

// The input `.text` lies at 0x400000 + 0x20, so a function of value 0x40 ends up at 0x400060. The
// input file is flagged as PIC, without which its functions would need no $25.
class Stubs : public MipsLinkFixture {
 protected:
  void SetUp() override {
    MipsLinkFixture::SetUp();
    pic = add_input("pic.o", 0x6);
    stub_holder = add_input("stubs");
    made_stub_names.clear();
    out_text = add_section(output, ".text", sf_alloc | sf_code);
    out_text->vaddr = 0x400000;
    text = add_section(pic, ".text", sf_alloc | sf_code, 0x100);
    text->sect_align_power = 4;
    text->out_section = out_text;
    text->out_offset = 0x20;
    ASSERT_TRUE(_tav_mips_elf_prepare_la25_stubs(&info, make_stub));
  }
  mips_link_sym* pic_function(const char* name, uint64_t value) {
    mips_link_sym* f = defined(name, text, value);
    // This mark asks for the stub; CallsFromPicCodeNeedNoStub uses the same function without it.
    f->has_nonpic_branch = 1;
    return f;
  }
  bool size_early() { return _tav_mips_elf_early_size_sections(output, &info); }
  uint32_t word(tav_sect* s, uint64_t offset) {
    return static_cast<uint32_t>(output->target->data_read_u32(s->mem_contents + offset));
  }
  mips_link_sym* local_sym(const char* name) {
    return reinterpret_cast<mips_link_sym*>(
        tav_link_hash_lookup(info.link_table, name, false, false, false));
  }

  tav_file* pic = nullptr;
  tav_sect* text = nullptr;
  tav_sect* out_text = nullptr;
};

// The two instructions fall straight through into the function, so they must sit right before it.
// The stub is padded to the function's 16-byte alignment, which puts 8 bytes of zeros first and
// the code, with its `.pic.f` symbol, at offset 8.
TEST_F(Stubs, FunctionAtTheStartOfItsSectionGetsAnIntroStub) {
  mips_link_sym* f = pic_function("f", 0);
  ASSERT_TRUE(size_early());
  ASSERT_NE(f->la25_stub, nullptr);
  tav_sect* stub = f->la25_stub->stub_section;
  EXPECT_EQ(made_stub_names, (std::vector<std::string>{".text.stub.1"}));
  EXPECT_EQ(stub->sect_align_power, 4u);
  EXPECT_EQ(stub->byte_size, 16u);
  EXPECT_EQ(f->la25_stub->offset, 8u);
  mips_link_sym* pic_sym = local_sym(".pic.f");
  ASSERT_NE(pic_sym, nullptr);
  EXPECT_EQ(pic_sym->elf.root.def_value, 8u);
  EXPECT_EQ(pic_sym->elf.sym_size, 8u);
  ASSERT_TRUE(mips_elf_write_la25_stubs(&info, output));
  const uint64_t target = 0x400020;
  EXPECT_EQ(word(stub, 0), 0u);
  EXPECT_EQ(word(stub, 4), 0u);
  // Adding 0x8000 before the shift makes up for the sign extension of the low half in the next
  // instruction.
  EXPECT_EQ(word(stub, 8), 0x3c190000u | ((target + 0x8000) >> 16));
  EXPECT_EQ(word(stub, 12), 0x27390000u | (target & 0xffff));
}

TEST_F(Stubs, FunctionInsideItsSectionGetsATrampoline) {
  mips_link_sym* f = pic_function("f", 0x40);
  ASSERT_TRUE(size_early());
  ASSERT_NE(f->la25_stub, nullptr);
  tav_sect* stub = f->la25_stub->stub_section;
  EXPECT_EQ(stub, table()->la25_text_sect);
  EXPECT_STREQ(stub->sect_name, ".text");
  EXPECT_EQ(stub->sect_align_power, 4u);
  EXPECT_EQ(stub->byte_size, 16u);
  ASSERT_TRUE(mips_elf_write_la25_stubs(&info, output));
  const uint64_t target = 0x400060;
  EXPECT_EQ(word(stub, 0), 0x3c190000u | ((target + 0x8000) >> 16));
  // The jump comes before the low half is added: that addition sits in the delay slot and still
  // runs before the target does. The jump field holds the address divided by 4, 0x400060 >> 2 =
  // 0x100018.
  EXPECT_EQ(word(stub, 4), 0x08000000u | ((target >> 2) & 0x3ffffff));
  EXPECT_EQ(word(stub, 8), 0x27390000u | (target & 0xffff));
  EXPECT_EQ(word(stub, 12), 0u);
}

TEST_F(Stubs, SymbolsAtOnePlaceShareAStub) {
  mips_link_sym* f = pic_function("f", 0x40);
  mips_link_sym* alias = pic_function("alias", 0x40);
  ASSERT_TRUE(size_early());
  EXPECT_EQ(f->la25_stub, alias->la25_stub);
  EXPECT_EQ(table()->la25_text_sect->byte_size, 16u);
}

TEST_F(Stubs, CallsFromPicCodeNeedNoStub) {
  mips_link_sym* f = defined("f", text, 0x40);
  ASSERT_TRUE(size_early());
  EXPECT_EQ(f->la25_stub, nullptr);
}

TEST_F(Stubs, RelocatableLinkMarksPicFunctionsOfNonPicOutput) {
  info.output_kind = link_output_kind::relocatable;
  mips_link_sym* f = defined("f", text, 0x40);
  ASSERT_TRUE(size_early());
  // A relocatable link leaves the stub to a later link and records in st_other (0x20) that the
  // function is PIC.
  EXPECT_EQ(f->elf.elf_other & 0x3c, 0x20);
  EXPECT_EQ(f->la25_stub, nullptr);
}

TEST_F(Stubs, FunctionStubOnlyReachedFromMips16IsDiscarded) {
  mips_link_sym* f = defined("f", text, 0x41);
  // The function is MIPS16 itself and nothing asks for its standard-code entry, so neither stub
  // has a caller. Relocation counts must drop along with the sizes, or relocations would remain
  // for bytes that no longer exist.
  f->elf.elf_other = 0xf0;
  tav_sect* fn_stub = add_section(pic, ".mips16.fn.f", sf_alloc | sf_code | sf_relocs, 32);
  fn_stub->reloc_total = 2;
  f->mips16_fn_stub = fn_stub;
  tav_sect* call_stub = add_section(pic, ".mips16.call.f", sf_alloc | sf_code, 32);
  f->mips16_call_stub = call_stub;
  ASSERT_TRUE(size_early());
  for (tav_sect* s : {fn_stub, call_stub}) {
    EXPECT_EQ(s->byte_size, 0u) << s->sect_name;
    EXPECT_EQ(s->reloc_total, 0u) << s->sect_name;
    EXPECT_NE(s->sect_flags & sf_exclude, 0u) << s->sect_name;
    EXPECT_EQ(s->out_section, tav_abs_section) << s->sect_name;
  }
}

TEST_F(Stubs, RegisterAndAbiRecordsTakeTheirFixedSize) {
  tav_sect* reginfo = add_section(output, ".reginfo", sf_alloc);
  ASSERT_TRUE(size_early());
  EXPECT_EQ(reginfo->byte_size, 24u);
  EXPECT_NE(reginfo->sect_flags & sf_size_fixed, 0u);
  EXPECT_NE(reginfo->sect_flags & sf_has_contents, 0u);
}

}  // namespace
}  // namespace mips_link_test
