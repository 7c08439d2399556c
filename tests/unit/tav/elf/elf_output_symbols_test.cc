/*
 * Builds small ELF outputs in memory, has them written, and checks the symbol table that results.
 * The writing tests add symbols, call emit and decode the records left in the file's symbol table
 * header, so written_symbols and name_at make sense only after a successful emit. The cache and
 * read-back tests reopen the written file as an input instead. Record counts taken from the table
 * include the null record at index 0.
 */
#include "tav/elf/elf_output_symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_output_fixture.h"
#include "tav/elf/elf_layout.h"
#include "tav/elf/elf_swap.h"
#include "tav/elf/elf_symbols.h"
#include "tav/section/section.h"

namespace {

using namespace elf_write_test;

// The binding takes the high four bits and the type the low four, so a global function, info(1,
// 2), is 0x12.
constexpr uint8_t info(uint32_t bind, uint32_t type) {
  return static_cast<uint8_t>((bind << 4) | type);
}

// The written .symtab of a 32-bit output, record by record.
std::vector<elf_symbol_rec> written_symbols(tav_file* f) {
  // A 32-bit symbol record takes 16 bytes, so a table of 48 bytes yields three entries, the null
  // record among them.
  const elf_file_data* d = elf_tdata(f);
  std::vector<elf_symbol_rec> out(d->symtab_hdr.sh_size / 16);
  for (size_t i = 0; i < out.size(); ++i)
    tav_elf32_decode_symbol(f, d->symtab_hdr.contents + 16 * i, nullptr, &out[i]);
  return out;
}

// Takes the name from the bytes of the finished file, so a wrong string table offset shows up too.
// The offset counts from the start of the string table, and the name ends at the first NUL.
std::string name_at(memory_output& out, uint32_t offset) {
  std::string bytes;
  const auto* memory = static_cast<const memory_file*>(out.get()->stream);
  bytes.assign(reinterpret_cast<const char*>(memory->buffer), memory->size);
  return std::string(bytes.c_str() + elf_tdata(out.get())->strtab_hdr.sh_offset + offset);
}

struct common_row {
  const char* label;
  uint64_t size;
  uint64_t alignment;
};

class CommonSymbols : public ::testing::TestWithParam<common_row> {};

// A common symbol has no address yet, so its record carries the alignment in st_value. Size 3 is
// rounded up to 4 and 8 stays 8, while 40 gives 16 and not 64, which shows an upper limit.
TEST_P(CommonSymbols, AlignmentFromTheSize) {
  memory_output out("elf32-little", "out.o");
  out.symbol("c", tav_com_section, GetParam().size, symf_global);
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  std::vector<elf_symbol_rec> syms = written_symbols(out.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_EQ(syms[1].st_value, GetParam().alignment);
  EXPECT_EQ(syms[1].st_size, GetParam().size);
  EXPECT_EQ(syms[1].st_shndx, SHN_COMMON);
  EXPECT_EQ(syms[1].st_info, info(1, 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CommonSymbols,
                         ::testing::Values(common_row{"Size3", 3, 4}, common_row{"Size8", 8, 8},
                                           common_row{"Size40", 40, 16}),
                         [](const auto& info) { return std::string(info.param.label); });

struct value_row {
  const char* label;
  uint32_t file_flags;
  uint64_t value;
};

class InputSymbolValues : public ::testing::TestWithParam<value_row> {};

// The symbol lies 0x10 into a piece placed 0x20 into the output's .text, which makes 0x30. A
// relocatable file stores that offset; an executable stores an address and adds the section's
// 0x1000, giving 0x1030.
TEST_P(InputSymbolValues, OffsetInItsOutputSection) {
  memory_output out("elf32-little", "out.o");
  memory_output input("elf32-little", "in.o");
  out.get()->file_flags |= GetParam().file_flags;
  tav_sect* text = out.empty_section(".text", 0x1000, 0x40, code);
  tav_sect* piece = input.empty_section(".text", 0, 0x20, code);
  piece->out_section = text;
  piece->out_offset = 0x20;
  out.symbol("f", piece, 0x10, symf_global | symf_function);
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  std::vector<elf_symbol_rec> syms = written_symbols(out.get());
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[2].st_value, GetParam().value);
  EXPECT_EQ(syms[2].st_shndx, 1u);
  EXPECT_EQ(syms[2].st_info, info(1, 2));
  EXPECT_EQ(name_at(out, syms[2].st_name), "f");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InputSymbolValues,
    ::testing::Values(value_row{"Executable", ff_executable | ff_demand_paged, 0x1030},
                      value_row{"Relocatable", 0, 0x30}),
    [](const auto& info) { return std::string(info.param.label); });

// The global is added first but must come out after the local and the two section symbols, since
// ELF wants local symbols ahead of the others.
TEST(OutputSymbols, LocalsFirstWithASectionSymbolPerSection) {
  memory_output out("elf32-little", "out.o");
  tav_sect* text = out.empty_section(".text", 0, 0x10, code);
  tav_sect* data_sect = out.empty_section(".data", 0, 0x10, data);
  out.symbol("global_one", text, 4, symf_global);
  out.symbol("local_one", data_sect, 8, symf_local | symf_object);
  out.symbol("weak_undef", tav_und_section, 0, symf_weak);
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  std::vector<elf_symbol_rec> syms = written_symbols(out.get());
  ASSERT_EQ(syms.size(), 6u);
  // The index of the first symbol that is not local: records 0 to 3 are local, so 4.
  EXPECT_EQ(elf_tdata(out.get())->symtab_hdr.sh_info, 4u);
  EXPECT_EQ(name_at(out, syms[1].st_name), "local_one");
  EXPECT_EQ(syms[1].st_info, info(0, 1));
  // The section symbols have no names in a back end that does not name them.
  EXPECT_EQ(syms[2].st_name, 0u);
  EXPECT_EQ(syms[2].st_info, info(0, 3));
  EXPECT_EQ(syms[2].st_shndx, 1u);
  EXPECT_EQ(syms[3].st_name, 0u);
  EXPECT_EQ(syms[3].st_shndx, 2u);
  EXPECT_EQ(name_at(out, syms[4].st_name), "global_one");
  EXPECT_EQ(syms[4].st_info, info(1, 0));
  EXPECT_EQ(name_at(out, syms[5].st_name), "weak_undef");
  EXPECT_EQ(syms[5].st_info, info(2, 0));
  EXPECT_EQ(syms[5].st_shndx, 0u);
}

// The stray section belongs to another file and is given no output section here, so it has to be
// matched by name: .data is the second output section, hence index 2.
TEST(OutputSymbols, ASectionOutsideTheOutputUsesTheOutputSectionOfItsName) {
  memory_output out("elf32-little", "out.o");
  memory_output input("elf32-little", "in.o");
  out.empty_section(".text", 0, 0x10, code);
  out.empty_section(".data", 0, 0x10, data);
  tav_sect* stray = input.empty_section(".data", 0, 4, data);
  out.symbol("d", stray, 0, symf_global);
  std::string bytes;
  ASSERT_TRUE(out.emit(&bytes));
  std::vector<elf_symbol_rec> syms = written_symbols(out.get());
  ASSERT_EQ(syms.size(), 4u);
  EXPECT_EQ(syms[3].st_shndx, 2u);
}

TEST(OutputSymbols, NoEquivalentOutputSectionFails) {
  captured_messages messages;
  memory_output out("elf32-little", "out.o");
  memory_output input("elf32-little", "in.o");
  out.empty_section(".text", 0, 0x10, code);
  tav_sect* stray = input.empty_section(".other", 0, 4, data);
  out.symbol("d", stray, 0, symf_global);
  std::string bytes;
  EXPECT_FALSE(out.emit(&bytes));
  EXPECT_EQ(messages.only(),
            "unable to find equivalent output section for symbol 'd' from section '.other'");
}

// The symbol was never added to the file, so it has no index. The caller gets -1 along with both
// an error code and a message.
TEST(OutputSymbols, IndexOfASymbolWithoutOneIsReported) {
  captured_messages messages;
  memory_output out("elf32-little", "out.o");
  tav_sym sym{};
  sym.sym_name = "lost";
  tav_sym* slot = &sym;
  EXPECT_EQ(_tav_elf_output_symbol_index(out.get(), &slot), -1);
  EXPECT_EQ(tav_last_error(), tav_err_no_symbol_table);
  EXPECT_EQ(messages.only(), "out.o: symbol `lost' required but not present");
}

}  // namespace

namespace {

TEST(LocalSymbolCache, ReadsOnceAndServesOneFileAtATime) {
  memory_output out("elf32-little", "one.o");
  tav_sect* text = out.empty_section(".text", 0, 0x10, code);
  out.symbol("here", text, 8, symf_local);
  tav_file* one = out.reopen();
  ASSERT_NE(one, nullptr);
  memory_output out2("elf32-little", "two.o");
  tav_sect* data_sect = out2.empty_section(".data", 0, 0x10, data);
  out2.symbol("there", data_sect, 4, symf_local);
  tav_file* two = out2.reopen();
  ASSERT_NE(two, nullptr);

  local_symbol_cache cache{};
  const elf_symbol_rec* first = tav_elf_cached_local_symbol(&cache, one, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->st_value, 8u);
  EXPECT_EQ(cache.file, one);
  // The same pointer comes back, so the second lookup is served from the cache.
  EXPECT_EQ(tav_elf_cached_local_symbol(&cache, one, 1), first);
  // The entry kept for index 1 of the first file must not answer for the second. Value 4 instead
  // of 8 shows that the change of file is noticed.
  const elf_symbol_rec* other = tav_elf_cached_local_symbol(&cache, two, 1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->st_value, 4u);
  EXPECT_EQ(cache.file, two);
  // The cache started out zeroed, so -1 is a mark for an entry without a symbol, set when a file
  // is taken up.
  EXPECT_EQ(cache.indexes[2], -1);
  EXPECT_EQ(tav_elf_cached_local_symbol(&cache, two, 40), nullptr);
  EXPECT_EQ(cache.file, two);
}

}  // namespace

namespace {

TEST(OutputSymbolsReadBack, TheWrittenTableReadsAsTheSymbolsGiven) {
  memory_output out("elf32-big", "back.o");
  tav_sect* text = out.empty_section(".text", 0, 0x10, code);
  out.symbol("global_fn", text, 4, symf_global | symf_function);
  out.symbol("local_obj", text, 8, symf_local | symf_object);
  out.symbol("weak_undef", tav_und_section, 0, symf_weak);
  tav_file* in = out.reopen();
  ASSERT_NE(in, nullptr);
  std::vector<tav_sym*> syms(8);
  // The count leaves out the null record, so syms[0] is record 1 of the table.
  ASSERT_EQ(_tav_elf32_load_symtab(in, syms.data(), false), 4);
  EXPECT_STREQ(syms[0]->sym_name, "local_obj");
  EXPECT_EQ(syms[0]->sym_flags & (symf_local | symf_object), symf_local | symf_object);
  EXPECT_NE(syms[1]->sym_flags & symf_section, 0u);
  EXPECT_STREQ(syms[2]->sym_name, "global_fn");
  EXPECT_EQ(syms[2]->sym_value, 4u);
  EXPECT_STREQ(syms[2]->home_section->sect_name, ".text");
  EXPECT_EQ(syms[2]->sym_flags & (symf_global | symf_function), symf_global | symf_function);
  EXPECT_STREQ(syms[3]->sym_name, "weak_undef");
  EXPECT_EQ(syms[3]->home_section, tav_und_section);
  EXPECT_NE(syms[3]->sym_flags & symf_weak, 0u);
}

}  // namespace
