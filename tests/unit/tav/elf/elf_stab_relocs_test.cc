// The stabs line lookup in a MIPS object whose .stab section carries
// relocations: the stabs are relocated before they are indexed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/debug/stab_lines.h"
#include "tav/base/targets.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {


// Little-endian stabs: f1 at 0 and main, whose function entry holds 0 and
// is relocated against main (0x20).
struct stabs {
  test_strtab strings;
  elf_bytes entries{false};
  uint32_t count = 0;
  // Appends one 12-byte entry: string offset at 0, type at 4, a zero byte at 5, desc at 6 and
  // value at 8. count gives the place of the next one.
  void add(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    const uint64_t at = 12 * count++;
    entries.put(at, 4, strx);
    entries.put(at + 4, 1, type);
    entries.put(at + 5, 1, 0);
    entries.put(at + 6, 2, desc);
    entries.put(at + 8, 4, value);
  }
};

// Entry 5 is main's function entry, after two source files, f1 and f1's two lines. Its value sits
// 8 bytes in, so the relocation goes to byte 68.
constexpr uint64_t main_value_field = 12 * 5 + 8;

class RelocatedStabs : public ::testing::Test {
 protected:
  ~RelocatedStabs() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }

  // Builds the object, probes it and reads its symbols; true only if there are exactly two. A
  // false return can leave file_ set, and the destructor then still closes it.
  bool open(uint32_t type, uint64_t offset) {
    stabs s;
    s.add(s.strings.add("/src/"), stab_source_file, 0, 0);
    s.add(s.strings.add("a.c"), stab_source_file, 0, 0);
    s.add(s.strings.add("f1:F1"), stab_function, 0, 0);
    s.add(0, stab_text_line, 5, 0);
    s.add(0, stab_text_line, 6, 8);
    s.add(s.strings.add("main:F1"), stab_function, 0, 0);
    s.add(0, stab_text_line, 10, 0);
    s.add(0, stab_text_line, 11, 8);

    test_strtab names;
    const std::vector<test_symbol> symbols = {
        {names.add("f1"), 0, 0x20, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1},
        {names.add("main"), 0x20, 0x20, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1}};
    elf_test_image image(false, false);
    // Links between sections are plain numbers that follow the order of these calls: .stab (2)
    // names .stabstr (3), .symtab (4) names .strtab (5), and .rel.stab names 4 and 2. Moving a
    // section means renumbering them.
    image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(0x40, '\0'), 0, 0,
               4});
    image.add({".stab", SHT_PROGBITS, 0, 0, s.entries.text(), 3, 0, 4, 12});
    image.add({".stabstr", SHT_STRTAB, 0, 0, s.strings.bytes});
    image.add({".symtab", SHT_SYMTAB, 0, 0, symbol_table_bytes(false, false, symbols), 5, 1, 4, 16});
    image.add({".strtab", SHT_STRTAB, 0, 0, names.bytes});
    image.add({".rel.stab", SHT_REL, 0, 0, reloc_table_bytes(false, false, false, {{offset, 2, type}}),
               4, 2, 4, 8});
    bytes_ = image.build().text();
    file_ = memory_input(bytes_, "elf32-littlemips", "stab.o");
    file_->kind = tav_kind_object;
    if (elf32_littlemips_vec.probe_object(file_) == nullptr) return false;
    // The target answers in bytes, so this turns the answer into a count of pointers.
    symbols_.resize(static_cast<size_t>(file_->target->symbol_table_space(file_)) /
                    sizeof(tav_sym*));
    return file_->target->read_symbol_table(file_, symbols_.data()) == 2;
  }

  struct answer {
    bool ok;
    bool found;
    std::string function;
    uint32_t line;
  };
  // info_ stays in the fixture, so a second lookup in one test starts from what the first one left
  // there. A null function name leaves the string empty, since std::string cannot be built from
  // null.
  answer lookup(uint64_t offset) {
    answer a{};
    const char* file_name = nullptr;
    const char* function = nullptr;
    a.ok = _tav_stabs_find_line(file_, symbols_.data(), tav_find_section_named(file_, ".text"),
                                offset, &a.found, &file_name, &function, &a.line, &info_);
    if (function != nullptr) a.function = function;
    return a;
  }

  std::string bytes_;
  tav_file* file_ = nullptr;
  std::vector<tav_sym*> symbols_;
  stab_lookup_info* info_ = nullptr;
  captured_messages messages_;
};

TEST_F(RelocatedStabs, FunctionAddressComesFromTheRelocation) {
  ASSERT_TRUE(open(R_MIPS_32, main_value_field));
  // The stored 0 plus the symbol value 0x20 puts main at 0x20, and its line entry at 8 then covers
  // 0x28. Unrelocated, main would share address 0 with f1.
  const answer in_main = lookup(0x28);
  EXPECT_TRUE(in_main.ok);
  ASSERT_TRUE(in_main.found);
  EXPECT_EQ(in_main.function, "main");
  EXPECT_EQ(in_main.line, 11u);
  const answer in_f1 = lookup(0x8);
  ASSERT_TRUE(in_f1.found);
  EXPECT_EQ(in_f1.function, "f1");
  EXPECT_EQ(in_f1.line, 6u);
  EXPECT_TRUE(messages_.all().empty());
}

TEST_F(RelocatedStabs, OnlyPlainWordsAreRelocated) {
  ASSERT_TRUE(open(R_MIPS_PC32, main_value_field));
  const answer a = lookup(0x28);
  // An unsupported relocation type fails the whole call, where a mere lack of line information
  // leaves ok true.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(messages_.only(), "unsupported .stab relocation");
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST_F(RelocatedStabs, RelocationOutsideTheStabsLeavesThemUnread) {
  // Eight entries take 96 bytes. A 4-byte word at 94 would end at 98, so the stabs are given up
  // without a message.
  ASSERT_TRUE(open(R_MIPS_32, 12 * 8 - 2));
  const answer a = lookup(0x28);
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(a.found);
  EXPECT_TRUE(messages_.all().empty());
}

}  // namespace
