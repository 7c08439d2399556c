// The source-position slot of the MIPS targets on objects without DWARF:
// `.mdebug` first, then the generic ELF lookup's stabs and symbol table.
#include "tav/mips/mips_source_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/mips/mips_file_data.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/debug/stab_lines.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/debug/mdebug_builder.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// Section type for the .mdebug sections built below. It lies in the range from 0x70000000 up that
// ELF leaves to the processor, so its meaning holds for MIPS files only.
constexpr uint32_t sht_mips_debug = 0x70000005;

// Picks what build_image adds beside .text. The symbol table goes into the image for each kind, so
// symbols_only is the case without line information, and short_mdebug is the one whose .mdebug is
// too small to read.
enum class debug_kind { symbols_only, stabs, mdebug, short_mdebug };

// f1 at 0 and main at 0x20 in .text, each 0x20 bytes; main is at line 10
// for four instructions, then at line 12.
std::string stab_bytes(test_strtab& strings) {
  elf_bytes entries{false};
  uint32_t count = 0;
  auto add = [&](uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    // A stab takes 12 bytes: string offset at 0, type at 4, descriptor at 6, value at 8. Byte 5 is
    // skipped. The third entry, for instance, starts at 24.
    const uint64_t at = 12 * count++;
    entries.put(at, 4, strx);
    entries.put(at + 4, 1, type);
    entries.put(at + 6, 2, desc);
    entries.put(at + 8, 4, value);
  };
  // Two source-file stabs in a row, the first ending in a slash, give the directory and then the
  // name. The stabs case expects them joined as /src/a.c.
  add(strings.add("/src/"), stab_source_file, 0, 0);
  add(strings.add("a.c"), stab_source_file, 0, 0);
  add(strings.add("main:F1"), stab_function, 0, 0x20);
  add(0, stab_text_line, 10, 0);
  add(0, stab_text_line, 12, 0x10);
  return entries.text();
}

// Describes the same main as the stabs do, but in file m.c, so an answer shows which reader gave
// it. The base is the file offset at which the section will lie; build_image passes it on from
// open.
std::vector<uint8_t> mdebug_bytes(uint64_t base) {
  mdebug_builder b;
  ecoff_file_desc fd{};
  fd.address = 0x20;
  fd.name_str = b.local_string("m.c");
  b.local_symbol(0, "main", 0x20, ecoff_st_proc, ecoff_sc_text, 0);
  fd.sym_count = 1;
  fd.line_offset = b.lines({0x03, 0x21});
  fd.line_bytes = 2;
  ecoff_proc_desc pd{};
  pd.address = 0x20;
  pd.line_low = 10;
  b.procedure(pd);
  fd.proc_count = 1;
  b.file_descriptor(fd);
  return b.image(base);
}

// Writes through mdebug_offset only when the pointer is given and the kind is mdebug; otherwise
// the caller's value stays as it was.
std::string build_image(debug_kind kind, uint64_t mdebug_base, uint64_t* mdebug_offset) {
  elf_test_image image(false, false);
  image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(0x40, '\0'), 0, 0,
             4});
  uint32_t mdebug = 0;
  if (kind == debug_kind::mdebug) {
    const std::vector<uint8_t> bytes = mdebug_bytes(mdebug_base);
    mdebug = image.add({".mdebug", sht_mips_debug, 0, 0, std::string(bytes.begin(), bytes.end())});
  } else if (kind == debug_kind::short_mdebug) {
    // Ten bytes cannot hold the symbolic header that a .mdebug section begins with, so the reader
    // has to give up on it.
    image.add({".mdebug", sht_mips_debug, 0, 0, std::string(10, '\0')});
  } else if (kind == debug_kind::stabs) {
    test_strtab strings;
    const std::string entries = stab_bytes(strings);
    const uint32_t stab = image.add({".stab", SHT_PROGBITS, 0, 0, entries, 0, 0, 4, 12});
    // The right side of an assignment is evaluated first, so the new section is already in the
    // list when sections[stab] is looked up. The same holds for the .symtab link below.
    image.sections[stab].link = image.add({".stabstr", SHT_STRTAB, 0, 0, strings.bytes});
  }
  test_strtab names;
  const std::vector<test_symbol> symbols = {
      {names.add("f1"), 0, 0x20, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1},
      {names.add("main"), 0x20, 0x20, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1}};
  // The info value 1 is the index of the first symbol that is not local: only the null symbol
  // comes before f1. The link to the string table is filled in once that section has an index.
  const uint32_t symtab = image.add(
      {".symtab", SHT_SYMTAB, 0, 0, symbol_table_bytes(false, false, symbols), 0, 1, 4, 16});
  image.sections[symtab].link = image.add({".strtab", SHT_STRTAB, 0, 0, names.bytes});
  std::string bytes = image.build().text();
  // Offsets are asked for after build has laid the image out.
  if (mdebug_offset != nullptr && mdebug != 0) *mdebug_offset = image.offset_of(mdebug);
  return bytes;
}

struct answer {
  bool found;
  std::string file;
  std::string function;
  uint32_t line;
};

class MipsLineLookup : public testing::Test {
 protected:
  ~MipsLineLookup() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  // Builds the image twice: the first time to learn where .mdebug lands, then with that offset as
  // its base. This needs a .mdebug whose size does not depend on the base. For the other kinds
  // base stays 0. Call this before at, which uses the file, section and symbols set here.
  void open(debug_kind kind) {
    uint64_t base = 0;
    build_image(kind, 0, &base);
    bytes_ = build_image(kind, base, nullptr);
    file_ = memory_input(bytes_, "elf32-littlemips", "in.o");
    ASSERT_NE(file_, nullptr);
    file_->kind = tav_kind_object;
    ASSERT_NE(elf32_littlemips_vec.probe_object(file_), nullptr);
    symbols_.resize(static_cast<size_t>(file_->target->symbol_table_space(file_)) /
                    sizeof(tav_sym*));
    ASSERT_EQ(file_->target->read_symbol_table(file_, symbols_.data()), 2);
    text_ = tav_find_section_named(file_, ".text");
  }
  answer at(uint64_t offset, bool with_symbols = true) {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a{};
    a.found = file_->target->nearest_source_line(file_, with_symbols ? symbols_.data() : nullptr,
                                                 text_, offset, &file, &function, &a.line,
                                                 nullptr);
    a.file = file != nullptr ? file : "(none)";
    a.function = function != nullptr ? function : "(none)";
    return a;
  }

  std::string bytes_;
  tav_file* file_ = nullptr;
  tav_sect* text_ = nullptr;
  std::vector<tav_sym*> symbols_;
  captured_messages messages_;
};

struct lookup_case {
  const char* label;
  debug_kind kind;
  uint64_t offset;
  answer expected;
};

void PrintTo(const lookup_case& c, std::ostream* os) { *os << c.label; }

class MipsLineLookupCases : public MipsLineLookup,
                            public testing::WithParamInterface<lookup_case> {};

// The last check matters for the short .mdebug too: falling back to the symbols must not leave a
// message.
TEST_P(MipsLineLookupCases, FindsThePlace) {
  const lookup_case& c = GetParam();
  open(c.kind);
  const answer a = at(c.offset);
  EXPECT_EQ(a.found, c.expected.found);
  EXPECT_EQ(a.file, c.expected.file);
  EXPECT_EQ(a.function, c.expected.function);
  EXPECT_EQ(a.line, c.expected.line);
  EXPECT_TRUE(messages_.all().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Readers, MipsLineLookupCases,
    testing::Values(
        lookup_case{"mdebug line of a procedure", debug_kind::mdebug, 0x24, {true, "m.c", "main", 10}},
        lookup_case{"mdebug later line", debug_kind::mdebug, 0x30, {true, "m.c", "main", 12}},
        lookup_case{"stabs line", debug_kind::stabs, 0x30, {true, "/src/a.c", "main", 12}},
        lookup_case{"symbol table names the function", debug_kind::symbols_only, 0x28,
                    {true, "(none)", "main", 0}},
        // A .mdebug that cannot be read hands the question on.
        lookup_case{"unreadable mdebug falls to the symbols", debug_kind::short_mdebug, 0x4,
                    {true, "(none)", "f1", 0}}),
    [](const testing::TestParamInfo<lookup_case>& info) { return case_name(info.param.label); });

// The first lookup has to create the record; the second, at another offset, must answer from the
// same one. The flags are noted between the two, so the comparison covers the second lookup.
TEST_F(MipsLineLookup, MdebugIsReadOnceAndKeptUntilClose) {
  open(debug_kind::mdebug);
  ASSERT_EQ(at(0x24).line, 10u);
  void* record = mips_elf_tdata(file_)->mdebug_line_state;
  ASSERT_NE(record, nullptr);
  tav_sect* mdebug = tav_find_section_named(file_, ".mdebug");
  const uint32_t flags = mdebug->sect_flags;
  EXPECT_EQ(at(0x30).line, 12u);
  EXPECT_EQ(mips_elf_tdata(file_)->mdebug_line_state, record);
  EXPECT_EQ(mdebug->sect_flags, flags) << "the lookup restores the section's flags";
}

// With symbols the same offset would give main, so the null symbol list is what makes the first
// lookup fail. The inliner query has no debug information to draw on.
TEST_F(MipsLineLookup, NothingFoundWithoutSymbolsOrDebugging) {
  open(debug_kind::symbols_only);
  EXPECT_FALSE(at(0x28, false).found);
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  EXPECT_FALSE(_tav_mips_elf_lookup_inliner(file_, &file, &function, &line));
}

}  // namespace
