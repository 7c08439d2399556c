// Relocation sections: REL and RELA tables of sections and the dynamic
// relocation tables as canonical relocations, their symbols and sites,
// malformed tables, and relocations checked for another output target.
#include "tav/elf/elf_relocs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_reloc_write.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/file/opncls.h"
#include "tav/reloc/reloc_codes.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// One recipe per relocation type, so that a test can tell them apart.
tav_howto test_recipes[8];

// Stands in for a back end's lookup. Types 0 to 7 map to the array slot of that number, so tests
// can compare recipe addresses. The low byte is enough for both classes, because no test uses a
// type above 200.
bool test_howto(tav_file*, tav_reloc_entry* rel, const elf_reloc_rec* entry) {
  const uint32_t type = static_cast<uint32_t>(entry->r_info & 0xff);
  if (type >= std::size(test_recipes)) return false;  // an unknown type fails the read
  rel->recipe = &test_recipes[type];
  return true;
}

// A generic vector whose back end knows the test recipes.
struct test_target {
  // Private copies of the back end and the vector, so that a test can change hooks without
  // touching the shared records.
  elf_backend_hooks backend;
  target_vector vector;
  explicit test_target(const target_vector& base)
      : backend(*tav_elf_backend_of(&base)), vector(base) {
    backend.howto_from_rela = test_howto;
    backend.howto_from_rel = test_howto;
    // The copied vector still refers to the original back end; without this line the test hooks
    // would not be reached.
    vector.format_data = &backend;
  }
  // A copy's vector would go on pointing at the back end of the object it was copied from.
  test_target(const test_target&) = delete;
  test_target& operator=(const test_target&) = delete;
};

// Each test builds an image, opens it through the patched target and reads relocations through the
// target's own functions. It runs once for each row of the generic class table, so sizes and byte
// order have to come from the parameter.
class Relocations : public ::testing::TestWithParam<elf_class_row> {
 protected:
  Relocations() : target_(*GetParam().target) {}
  // The file is closed here, before the members that hold its bytes and its target are destroyed.
  // A test that never opened one leaves the pointer null.
  ~Relocations() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }

  bool is64() const { return GetParam().is64; }
  bool big() const { return GetParam().big; }
  uint32_t rel_size() const { return is64() ? 16 : 8; }
  uint32_t rela_size() const { return is64() ? 24 : 12; }

  // An object with .text (1) at 0x400100, .data (2), the symbol table (3)
  // with three symbols, its strings (4), and the sections the test adds.
  elf_test_image object(uint16_t type = ET_REL) {
    // Sections are numbered from 1 in the order they are added. The links and the relocation
    // tables name them by these numbers, so a new section belongs at the end.
    elf_test_image image(is64(), big());
    image.type = type;
    image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x400100, std::string(32, 'x'),
               0, 0, 4});
    image.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x400200, "xyzw", 0, 0, 4});
    test_strtab strings;
    // The list starts at symbol index 1, as index 0 is the null symbol of every ELF symbol table.
    // The last value is the section index: "one" is in .text, "two" in .data and "three" is
    // undefined.
    const std::vector<test_symbol> symbols = {
        {strings.add("one"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 1},
        {strings.add("two"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 2},
        {strings.add("three"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 0}};
    // Link 4 is the string table added next. Info 1 is the index of the first global symbol, since
    // only the null symbol comes before it.
    image.add({".symtab", SHT_SYMTAB, 0, 0, symbol_table_bytes(is64(), big(), symbols), 4, 1, 8,
               is64() ? 24u : 16u});
    image.add({".strtab", SHT_STRTAB, 0, 0, strings.bytes});
    return image;
  }

  // By default the table uses the symbols of section 3 and applies to section 1, .text. Tables of
  // a shared library pass their own link and info.
  elf_test_section reloc_section(const char* name, bool rela, const std::vector<test_reloc>& rs,
                                 uint32_t link = 3, uint32_t info = 1) {
    return {name, rela ? SHT_RELA : SHT_REL, 0, 0, reloc_table_bytes(is64(), big(), rela, rs),
            link, info, 4, rela ? rela_size() : rel_size()};
  }

  // Returns false if the file is not recognised or its symbols cannot be read, so tests assert on
  // it. The bytes are kept in a member for as long as the file is open.
  bool open(elf_test_image& image) {
    bytes_ = image.build().text();
    file_ = memory_input(bytes_, GetParam().target->target_name, "rel.o");
    // The input was opened under the name of the stock target. Swapping in the patched vector
    // before the probe makes all later reads use the test recipes.
    file_->target = &target_.vector;
    file_->kind = tav_kind_object;
    if (target_.vector.probe_object(file_) == nullptr) return false;
    return read_symbols();
  }

  // The space is given in bytes, so it is divided by the pointer size to get the number of slots.
  bool read_symbols() {
    symbols_.assign(static_cast<size_t>(file_->target->symbol_table_space(file_)) /
                        sizeof(tav_sym*),
                    nullptr);
    return file_->target->read_symbol_table(file_, symbols_.data()) >= 0;
  }

  // On failure count is negative and the vector keeps its full size with unspecified contents; on
  // success it is cut to the entries read.
  std::vector<tav_reloc_entry*> relocs_of(tav_sect* sect, int64_t* count) {
    const int64_t space = file_->target->reloc_table_space(file_, sect);
    std::vector<tav_reloc_entry*> relocs(static_cast<size_t>(space) / sizeof(tav_reloc_entry*),
                                         nullptr);
    *count = file_->target->read_reloc_table(file_, sect, relocs.data(), symbols_.data());
    if (*count >= 0) {
      // A null pointer has to follow the last relocation, and the space asked for includes its
      // slot.
      EXPECT_EQ(relocs[static_cast<size_t>(*count)], nullptr);
      relocs.resize(static_cast<size_t>(*count));
    }
    return relocs;
  }

  tav_sect* section(const char* name) { return tav_find_section_named(file_, name); }
  // A relocation refers to its symbol through a slot in the symbol table, hence the two steps.
  const char* symbol_name(const tav_reloc_entry* rel) { return (*rel->sym_slot)->sym_name; }

  test_target target_;
  std::string bytes_;
  tav_file* file_ = nullptr;
  std::vector<tav_sym*> symbols_;
  captured_messages messages_;
};

// The REL table comes first and the RELA table after it, in one list. REL entries have no addend
// field, so theirs reads as 0, and symbol index 0 turns into the absolute symbol.
TEST_P(Relocations, RelThenRelaEntriesOfASection) {
  elf_test_image image = object();
  image.add(reloc_section(".rel.text", false, {{0x4, 1, 2}, {0x8, 0, 3}}));
  image.add(reloc_section(".rela.text", true, {{0xc, 2, 4, -16}, {0x10, 3, 5, 0x44}}));
  ASSERT_TRUE(open(image));
  tav_sect* text = section(".text");
  // The total covers both tables, two entries each.
  ASSERT_EQ(text->reloc_total, 4u);
  // Room for four pointers and the null.
  EXPECT_EQ(file_->target->reloc_table_space(file_, text),
            static_cast<int64_t>(5 * sizeof(tav_reloc_entry*)));
  int64_t count = 0;
  const std::vector<tav_reloc_entry*> relocs = relocs_of(text, &count);
  ASSERT_EQ(count, 4);
  struct expected {
    uint64_t site;
    const char* symbol;
    uint32_t type;
    uint64_t addend;
  };
  const expected rows[] = {{0x4, "one", 2, 0},
                           {0x8, "*ABS*", 3, 0},
                           {0xc, "two", 4, static_cast<uint64_t>(-16)},
                           {0x10, "three", 5, 0x44}};
  for (size_t i = 0; i < relocs.size(); ++i) {
    EXPECT_EQ(relocs[i]->site, rows[i].site);
    EXPECT_STREQ(symbol_name(relocs[i]), rows[i].symbol);
    EXPECT_EQ(relocs[i]->recipe, &test_recipes[rows[i].type]);
    EXPECT_EQ(relocs[i]->addend_value, rows[i].addend);
  }
  EXPECT_EQ(relocs[1]->sym_slot, tav_abs_section->sym_slot);
  // A second read hands out the same relocations.
  const std::vector<tav_reloc_entry*> again = relocs_of(text, &count);
  // The vectors hold pointers, so equality means the same relocation objects and not merely equal
  // contents.
  EXPECT_EQ(again, relocs);
  EXPECT_TRUE(messages_.all().empty());
}

// There are three symbols, so 4 is the first index past them, and 0xffffff is the largest a 32-bit
// entry can hold. Index 1 in the first entry stays valid.
TEST_P(Relocations, SymbolIndexPastTheSymbolsTakesTheAbsoluteSymbol) {
  elf_test_image image = object();
  image.add(reloc_section(".rel.text", false, {{0x4, 1, 2}, {0x8, 4, 2}, {0xc, 0xffffff, 2}}));
  ASSERT_TRUE(open(image));
  int64_t count = 0;
  const std::vector<tav_reloc_entry*> relocs = relocs_of(section(".text"), &count);
  // A bad index does not stop the read: all three entries arrive, and the problem shows only in
  // the messages and the last error.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(relocs[1]->sym_slot, tav_abs_section->sym_slot);
  EXPECT_EQ(relocs[2]->sym_slot, tav_abs_section->sym_slot);
  ASSERT_EQ(messages_.all().size(), 2u);
  EXPECT_EQ(messages_.all()[0], "rel.o(.text): relocation 1 has invalid symbol index 4");
  EXPECT_EQ(messages_.all()[1], "rel.o(.text): relocation 2 has invalid symbol index 16777215");
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

// An executable stores addresses in its entries, so the section's address is taken off: 0x400104 -
// 0x400100 = 4. The other tests use relocatable objects, whose offsets already count from the
// section.
TEST_P(Relocations, SitesOfAnExecutableAreSectionRelative) {
  elf_test_image image = object(ET_EXEC);
  image.add(reloc_section(".rel.text", false, {{0x400104, 1, 2}}));
  ASSERT_TRUE(open(image));
  int64_t count = 0;
  const std::vector<tav_reloc_entry*> relocs = relocs_of(section(".text"), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(relocs[0]->site, 4u);
}

// Type 200 has no test recipe. One such entry fails the whole read although the first is good.
TEST_P(Relocations, UnknownTypeFailsTheRead) {
  elf_test_image image = object();
  image.add(reloc_section(".rel.text", false, {{0x4, 1, 2}, {0x8, 1, 200}}));
  ASSERT_TRUE(open(image));
  int64_t count = 0;
  relocs_of(section(".text"), &count);
  EXPECT_EQ(count, -1);
  // Nothing from the half-read table may stay behind, or a later read would take it for a finished
  // one.
  EXPECT_EQ(section(".text")->in_relocs, nullptr);
}

TEST_P(Relocations, MoreEntriesThanTheSectionCountsFailToLoad) {
  elf_test_image image = object();
  image.add(reloc_section(".rel.text", false, {{0x4, 1, 2}}));
  image.add(reloc_section(".rela.text", true, {{0xc, 2, 4, 1}}));
  ASSERT_TRUE(open(image));
  tav_sect* text = section(".text");
  // Lowered after opening, so the two tables now hold one entry more than the section claims. The
  // read has to refuse rather than write past room meant for one.
  text->reloc_total = 1;
  int64_t count = 0;
  relocs_of(text, &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(text->in_relocs, nullptr);
}

TEST_P(Relocations, TablePastTheEndOfTheFileFails) {
  elf_test_image image = object();
  elf_test_section rel = reloc_section(".rel.text", false, {{0x4, 1, 2}});
  // The header claims 0x100000 entries, 8 MiB in the 32-bit class and 16 MiB in the 64-bit one,
  // while the data holds a single entry. The claim is a whole number of entries, so only its
  // length is wrong.
  rel.size_override = uint64_t{rel_size()} * 0x100000;
  image.add(rel);
  // Opening still succeeds, because the table is not read until its relocations are asked for.
  ASSERT_TRUE(open(image));
  int64_t count = 0;
  relocs_of(section(".text"), &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
}

TEST_P(Relocations, RelaEntriesTakeTheRelHookWhenTheRelaOneIsEmpty) {
  // The back end belongs to this test's own target copy, so clearing the hook affects no other
  // test.
  target_.backend.howto_from_rela = nullptr;
  elf_test_image image = object();
  image.add(reloc_section(".rela.text", true, {{0xc, 2, 6, 8}}));
  ASSERT_TRUE(open(image));
  int64_t count = 0;
  const std::vector<tav_reloc_entry*> relocs = relocs_of(section(".text"), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(relocs[0]->recipe, &test_recipes[6]);
  // The entry is still read as RELA: only the recipe lookup changes, and the addend of 8 survives.
  EXPECT_EQ(relocs[0]->addend_value, 8u);
}

// A shared library: dynamic symbols and the relocation tables linked to
// them, which stay ordinary sections.
class DynamicRelocations : public Relocations {
 protected:
  // Here .text is section 1, .dynsym 2 and .dynstr 3, and the given tables start at 4. They have
  // to link to 2 to count as tables of the dynamic symbols.
  elf_test_image library(const std::vector<elf_test_section>& tables) {
    elf_test_image image(is64(), big());
    image.type = ET_DYN;
    image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, std::string(16, 'x'),
               0, 0, 4});
    test_strtab strings;
    const std::vector<test_symbol> symbols = {
        {strings.add("dyn_one"), 0x1000, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1},
        {strings.add("dyn_two"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 0}};
    // Link 3 is .dynstr, and info 1 again says that the first symbol after the null one is global.
    image.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, symbol_table_bytes(is64(), big(), symbols), 3,
               1, 8, is64() ? 24u : 16u});
    image.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, strings.bytes});
    for (const elf_test_section& t : tables) image.add(t);
    return image;
  }

  // Does what open does, but fills symbols_ from the dynamic symbol table, which is the one these
  // relocations index.
  bool open_library(elf_test_image& image) {
    bytes_ = image.build().text();
    file_ = memory_input(bytes_, GetParam().target->target_name, "lib.so");
    file_->target = &target_.vector;
    file_->kind = tav_kind_object;
    if (target_.vector.probe_object(file_) == nullptr) return false;
    symbols_.assign(static_cast<size_t>(file_->target->dyn_symbol_table_space(file_)) /
                        sizeof(tav_sym*),
                    nullptr);
    return file_->target->read_dyn_symbol_table(file_, symbols_.data()) >= 0;
  }

  // A refusal may come from the space query or from the read itself; either way the caller sees a
  // count of -1.
  std::vector<tav_reloc_entry*> dynamic_relocs(int64_t* count) {
    const int64_t space = file_->target->dyn_reloc_table_space(file_);
    if (space < 0) {
      *count = -1;
      return {};
    }
    std::vector<tav_reloc_entry*> relocs(static_cast<size_t>(space) / sizeof(tav_reloc_entry*),
                                         nullptr);
    *count = file_->target->read_dyn_reloc_table(file_, relocs.data(), symbols_.data());
    if (*count >= 0) {
      // The space is expected to be exact here: one slot for each relocation and one for the
      // closing null.
      EXPECT_EQ(relocs.size(), static_cast<size_t>(*count) + 1);
      relocs.resize(static_cast<size_t>(*count));
    }
    return relocs;
  }
};

// The tables differ in kind and in the section they apply to, 0 and 1, yet both are taken, because
// both link to section 2. The entries keep the order of the tables in the file.
TEST_P(DynamicRelocations, EveryTableOfTheDynamicSymbolsInSectionOrder) {
  elf_test_image image =
      library({reloc_section(".rel.dyn", false, {{0x1004, 1, 2}, {0x1008, 0, 3}}, 2, 0),
               reloc_section(".rela.plt", true, {{0x100c, 2, 5, 0x10}}, 2, 1)});
  ASSERT_TRUE(open_library(image));
  int64_t count = 0;
  const std::vector<tav_reloc_entry*> relocs = dynamic_relocs(&count);
  ASSERT_EQ(count, 3);
  // No address is taken off the sites of dynamic relocations.
  EXPECT_EQ(relocs[0]->site, 0x1004u);
  EXPECT_STREQ(symbol_name(relocs[0]), "dyn_one");
  EXPECT_EQ(relocs[1]->sym_slot, tav_abs_section->sym_slot);
  EXPECT_EQ(relocs[2]->site, 0x100cu);
  EXPECT_STREQ(symbol_name(relocs[2]), "dyn_two");
  EXPECT_EQ(relocs[2]->addend_value, 0x10u);
  EXPECT_EQ(relocs[2]->recipe, &test_recipes[5]);
  EXPECT_TRUE(messages_.all().empty());
}

// The section reader takes only the two entry sizes; a table whose size is
// changed once it is a section still never reads past its entries.
TEST_P(DynamicRelocations, EntrySizesOfDynamicTables) {
  // Each case opens a good library first and then changes the entry size in the loaded header.
  struct row {
    const char* what;
    uint64_t entsize;
    int64_t count;  // -1: refused
    bool assertion;
  };
  // The bounds depend on the class: REL entries take 8 bytes in one and 16 in the other, so the
  // sizes below are given relative to that.
  const uint64_t rel = rel_size();
  const row rows[] = {
      // A size of 0 counts no entries rather than dividing by it.
      {"zero", 0, 0, false},
      {"below a REL entry", rel - 1, -1, false},
      {"one", 1, -1, false},
      // Between the two sizes: REL entries at that stride, with an assertion.
      {"between", rel + 2, 2, true},
  };
  for (const row& r : rows) {
    elf_test_section t = reloc_section(".rel.dyn", false, {{0x1004, 1, 2}, {0x1008, 1, 3}}, 2, 0);
    if (r.entsize == rel + 2) {
      // Lay the two entries out at the wider stride.
      const std::string one = reloc_table_bytes(is64(), big(), false, {{0x1004, 1, 2}});
      const std::string two = reloc_table_bytes(is64(), big(), false, {{0x1008, 1, 3}});
      // Two spare bytes after each entry give a stride of 10 or 18, and the section size stays an
      // exact multiple of it: 20 or 36 bytes for two entries.
      t.data = one + std::string(2, '\0') + two + std::string(2, '\0');
    }
    elf_test_image image = library({t});
    // The file of the previous case is closed before its bytes are replaced. Clearing the pointer
    // keeps the destructor from closing it a second time.
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = nullptr;
    ASSERT_TRUE(open_library(image)) << r.what;
    elf_section_data_of(section(".rel.dyn"))->own_header.sh_entsize = r.entsize;
    // A fresh capture for each case, so that the count below starts from nothing.
    captured_messages messages;
    int64_t count = 0;
    const std::vector<tav_reloc_entry*> relocs = dynamic_relocs(&count);
    EXPECT_EQ(count, r.count) << r.what;
    if (r.count < 0) EXPECT_EQ(tav_last_error(), tav_err_bad_input_value) << r.what;
    if (r.count == 2) {
      // Only the stride of the changed header leads to this entry; stepping by the plain REL size
      // would land on the padding instead.
      EXPECT_EQ(relocs[1]->site, 0x1008u) << r.what;
      EXPECT_EQ(relocs[1]->recipe, &test_recipes[3]) << r.what;
    }
    EXPECT_EQ(messages.all().size(), r.assertion ? 1u : 0u) << r.what;
  }
}

// A relocatable object has no dynamic symbols, so the space query already refuses.
TEST_P(DynamicRelocations, NoDynamicSymbolTable) {
  elf_test_image image = object();
  ASSERT_TRUE(open(image));
  int64_t count = 0;
  dynamic_relocs(&count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  // The helper stops at the failed space query, so the read is called here directly. It has to
  // refuse before it uses either null table.
  EXPECT_EQ(file_->target->read_dyn_reloc_table(file_, nullptr, nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Classes, Relocations, ::testing::ValuesIn(elf_generic_class_rows),
                         elf_class_row_name);
INSTANTIATE_TEST_SUITE_P(Classes, DynamicRelocations, ::testing::ValuesIn(elf_generic_class_rows),
                         elf_class_row_name);

// Relocations against symbols of another target, on their way to a MIPS
// output.
class RelocationForOutput : public ::testing::Test {
 protected:
  // No file is opened: the check is given bare structures with only a few fields set. The symbol's
  // owner has a different target than the output, which is the condition for a recipe to be
  // replaced.
  RelocationForOutput() {
    output_.path = const_cast<char*>("out.o");
    output_.target = &elf32_littlemips_vec;
    foreign_.target = &elf64_big_vec;
    sym_.owner_file = &foreign_;
    slot_ = &sym_;
  }
  tav_reloc_entry reloc(const tav_howto* recipe, uint64_t site, uint64_t addend) {
    // The slot and the symbol are fixture members, so each relocation built here refers to the
    // same symbol, and changing sym_ changes them all.
    return {.sym_slot = &slot_, .site = site, .addend_value = addend, .recipe = recipe};
  }
  tav_file output_{};
  tav_file foreign_{};
  tav_sym sym_{};
  tav_sym* slot_;
  captured_messages messages_;
};

// The width and the PC-relative flag of the foreign recipe select a generic code, and the output's
// recipe for that code replaces the old one.
TEST_F(RelocationForOutput, WidthGivesTheOutputsGenericRecipe) {
  struct row {
    const char* what;
    tav_howto old;
    uint32_t code;
    uint64_t addend;
  };
  const row rows[] = {
      {"32 absolute", {.bit_count = 32}, TAV_RELOC_32, 0x100},
      {"16 absolute", {.bit_count = 16}, TAV_RELOC_16, 0x100},
      {"64 absolute", {.bit_count = 64}, TAV_RELOC_64, 0x100},
      {"32 pc-relative", {.bit_count = 32, .pc_rel = true}, TAV_RELOC_32_PCREL, 0x100},
  };
  for (const row& r : rows) {
    // Asking the output for its recipe by code keeps the test free of MIPS recipe names, and shows
    // that the output has one before it is expected.
    const tav_howto* want = tav_recipe_by_code(&output_, r.code);
    ASSERT_NE(want, nullptr) << r.what;
    // The same rule for the place's offset: the addend stays.
    tav_howto old = r.old;
    // Makes both recipes agree on whether the place's offset is counted, so that no correction is
    // due. For the absolute rows this stays false.
    old.pc_rel_offset = r.old.pc_rel && want->pc_rel_offset;
    tav_reloc_entry rel = reloc(&old, 0x20, 0x100);
    ASSERT_TRUE(_tav_elf_check_reloc_output(&output_, &rel)) << r.what;
    EXPECT_EQ(rel.recipe, want) << r.what;
    EXPECT_EQ(rel.addend_value, r.addend) << r.what;
  }
  EXPECT_TRUE(messages_.all().empty());
}

TEST_F(RelocationForOutput, ChangedPlaceOffsetRuleMovesTheAddend) {
  const tav_howto* want = tav_recipe_by_code(&output_, TAV_RELOC_32_PCREL);
  ASSERT_NE(want, nullptr);
  // Takes the opposite of the output's rule, whichever that is, to force a correction.
  tav_howto old{.bit_count = 32, .pc_rel = true, .pc_rel_offset = !want->pc_rel_offset};
  tav_reloc_entry rel = reloc(&old, 0x20, 0x100);
  ASSERT_TRUE(_tav_elf_check_reloc_output(&output_, &rel));
  // The site is 0x20. If the new recipe takes the place's offset off and the old one did not, the
  // addend grows to 0x100 + 0x20; the other way round it shrinks to 0x100 - 0x20.
  EXPECT_EQ(rel.addend_value, want->pc_rel_offset ? 0x120u : 0xe0u);
}

TEST_F(RelocationForOutput, GenericCodeWithoutARecipeOfTheOutputIsUnsupported) {
  // The MIPS targets have no 16-bit PC-relative recipe.
  const tav_howto old{.bit_count = 16, .pc_rel = true, .recipe_name = "R_TEST_PC16"};
  tav_reloc_entry rel = reloc(&old, 0, 0);
  EXPECT_FALSE(_tav_elf_check_reloc_output(&output_, &rel));
  EXPECT_EQ(messages_.only(), "out.o: R_TEST_PC16 unsupported");
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // A refused relocation keeps the recipe it came with.
  EXPECT_EQ(rel.recipe, &old);
}

TEST_F(RelocationForOutput, SymbolOfTheOutputsOwnTargetStaysAsItIs) {
  foreign_.target = &elf32_littlemips_vec;
  // A 24-bit recipe would be refused for a foreign symbol. It passes here because equal targets
  // end the check before the width matters.
  tav_howto old{.bit_count = 24};
  tav_reloc_entry rel = reloc(&old, 0, 0);
  EXPECT_TRUE(_tav_elf_check_reloc_output(&output_, &rel));
  EXPECT_EQ(rel.recipe, &old);
}

// The generic special function in a relocatable link.
TEST_F(RelocationForOutput, GenericSpecialFunctionMovesOnlyNonSectionSymbols) {
  // Only the output offset matters: it is how far this input section moves within its output
  // section.
  tav_sect input{};
  input.out_offset = 0x40;
  tav_howto recipe{.bit_count = 32};
  tav_reloc_entry rel = reloc(&recipe, 4, 0);
  // Passing an output file means a relocatable link. The symbol is no section symbol and the
  // addend is 0, so the function can finish the job itself by moving the site from 4 to 0x44.
  EXPECT_EQ(tav_elf_generic_reloc(nullptr, &rel, &sym_, nullptr, &input, &output_, nullptr),
            tav_reloc_ok);
  EXPECT_EQ(rel.site, 0x44u);
  // A final link, or a section symbol, goes to the generic engine.
  EXPECT_EQ(tav_elf_generic_reloc(nullptr, &rel, &sym_, nullptr, &input, nullptr, nullptr),
            tav_reloc_continue);
  sym_.sym_flags = symf_section;
  EXPECT_EQ(tav_elf_generic_reloc(nullptr, &rel, &sym_, nullptr, &input, &output_, nullptr),
            tav_reloc_continue);
  // An in-place recipe with an addend too.
  sym_.sym_flags = 0;
  recipe.in_place = true;
  rel.addend_value = 8;
  EXPECT_EQ(tav_elf_generic_reloc(nullptr, &rel, &sym_, nullptr, &input, &output_, nullptr),
            tav_reloc_continue);
  // The calls that hand the work on leave the site alone. If one of them had moved it as well, it
  // would read 0x84 by now.
  EXPECT_EQ(rel.site, 0x44u);
}

}  // namespace
