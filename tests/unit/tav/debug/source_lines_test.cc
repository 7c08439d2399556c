// Source positions of compiled MIPS objects asked through their target's
// slots, as the linker's messages ask: DWARF first, the symbol table when
// DWARF gives nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/elf/elf_source_lines.h"
#include "tav/format.h"
#include "tav/opncls.h"
#include "tav/section.h"
#include "tav/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/captured_messages.h"

namespace {

// Together the two fields name the object to open: mips-unknown-elf and 4 give
// mips-unknown-elf-dwarf4.o.
struct compiled_case {
  const char* triple;
  uint32_t version;
};
void PrintTo(const compiled_case& c, std::ostream* os) {
  *os << c.triple << " dwarf" << c.version;
}

// Names are copied into strings, so an answer does not depend on how long the file keeps its own.
struct answer {
  bool found;
  std::string file;
  std::string function;
  uint32_t line;
};

// Each test opens one compiled object, recognises its format, then finds .text and reads the
// symbols. The same question can then go through the target's slot or straight to the generic ELF
// function, and both must agree.
class SourceLineSlots : public testing::TestWithParam<compiled_case> {
 protected:
  void SetUp() override {
    const std::string path = std::string(ZEK_TEST_BINARY_DIR) + "/debug_objects/" +
                             GetParam().triple + "-dwarf" + std::to_string(GetParam().version) +
                             ".o";
    file_ = tav_open_for_reading(path.c_str(), nullptr);
    ASSERT_NE(file_, nullptr) << path;
    // The format has to be recognised before sections and symbols are asked for.
    ASSERT_TRUE(tav_probe_format(file_, tav_kind_object)) << path;
    text_ = tav_find_section_named(file_, ".text");
    ASSERT_NE(text_, nullptr);
    const int64_t space = file_->target->symbol_table_space(file_);
    ASSERT_GT(space, 0);
    // The space is given in bytes, so it is divided by the pointer size. The spare elements stay
    // null, which is why symbol() tests for null.
    symbols_.resize(static_cast<size_t>(space) / sizeof(tav_sym*) + 1);
    ASSERT_GE(file_->target->read_symbol_table(file_, symbols_.data()), 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, and then the file may not be
    // open.
    if (file_ != nullptr) tav_file_close(file_);
  }

  // Without symbols the DWARF sections are read as they stand, unrelocated.
  answer slot(uint64_t offset, bool with_symbols = false) {
    tav_sym** symbols = with_symbols ? symbols_.data() : nullptr;
    return collect([&](const char** f, const char** fn, uint32_t* line) {
      return file_->target->nearest_source_line(file_, symbols, text_, offset, f, fn, line,
                                                nullptr);
    });
  }
  // Takes the same arguments as slot() but bypasses the target's table of functions.
  answer generic(uint64_t offset, bool with_symbols = false) {
    tav_sym** symbols = with_symbols ? symbols_.data() : nullptr;
    return collect([&](const char** f, const char** fn, uint32_t* line) {
      return _tav_elf_nearest_line(file_, symbols, text_, offset, f, fn, line, nullptr);
    });
  }
  // Both name pointers start as null and the line as 0, so whatever a lookup leaves unset appears
  // as "(none)" or 0.
  template <typename F>
  static answer collect(F ask) {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a{};
    a.found = ask(&file, &function, &a.line);
    a.file = file != nullptr ? file : "(none)";
    a.function = function != nullptr ? function : "(none)";
    return a;
  }
  // Gives null when no symbol has the name; the caller must check this before using the result.
  tav_sym* symbol(const char* name) {
    for (tav_sym* s : symbols_)
      if (s != nullptr && std::string(s->sym_name) == name) return s;
    return nullptr;
  }

  tav_file* file_ = nullptr;
  tav_sect* text_ = nullptr;
  std::vector<tav_sym*> symbols_;
};

TEST_P(SourceLineSlots, MessagesFindFunctionAndLine) {
  captured_messages messages;
  tav_sym* main_sym = symbol("main");
  ASSERT_NE(main_sym, nullptr);
  // In a relocatable object a symbol's value is its offset in the section, so it can be passed to
  // the lookups directly.
  const uint64_t main_at = main_sym->sym_value;
  if (GetParam().version == 5) {
    // DWARF gives nothing: the symbol table still names the function.
    for (const answer& a : {slot(main_at + 4, true), generic(main_at + 4, true)}) {
      EXPECT_TRUE(a.found);
      EXPECT_EQ(a.function, "main");
      EXPECT_EQ(a.line, 0u);
    }
    // With neither usable DWARF nor symbols there is nothing left to answer from.
    EXPECT_FALSE(slot(main_at + 4).found);
    // Messages are permitted here, but each must start with the prefix: rfind with position 0
    // matches only at the start.
    for (const std::string& m : messages.all()) EXPECT_EQ(m.rfind("DWARF error: ", 0), 0u) << m;
    return;
  }
  // helper comes first in the source and sits at offset 0 of .text.
  for (const answer& a : {slot(0), generic(0)}) {
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.file, "/src/lines.c");
    EXPECT_EQ(a.function, "helper");
    EXPECT_EQ(a.line, 3u);
  }
  for (const answer& a : {slot(main_at), generic(main_at)}) {
    EXPECT_EQ(a.function, "main");
    EXPECT_EQ(a.line, 7u);
  }
  // An offset 0x100 bytes past the end of .text belongs to no function.
  EXPECT_FALSE(slot(text_->byte_size + 0x100).found);

  const char* decl_file = nullptr;
  uint32_t decl_line = 0;
  EXPECT_TRUE(
      file_->target->source_line_of_symbol(file_, nullptr, main_sym, &decl_file, &decl_line));
  EXPECT_EQ(decl_line, 7u);
  // Nothing here is inlined.
  const char* caller_file = nullptr;
  const char* caller = nullptr;
  uint32_t caller_line = 0;
  // The inline query takes no address and goes on from the last lookup, so a successful lookup
  // must come directly before it.
  ASSERT_TRUE(slot(main_at).found);
  EXPECT_FALSE(file_->target->inline_caller_info(file_, &caller_file, &caller, &caller_line));
  EXPECT_TRUE(messages.all().empty());
}

// The little-endian target covers versions 2 to 5, and one big-endian object checks the other byte
// order.
INSTANTIATE_TEST_SUITE_P(
    Objects, SourceLineSlots,
    testing::Values(compiled_case{"mipsel-unknown-elf", 2}, compiled_case{"mipsel-unknown-elf", 3},
                    compiled_case{"mipsel-unknown-elf", 4}, compiled_case{"mipsel-unknown-elf", 5},
                    compiled_case{"mips-unknown-elf", 4}),
    [](const testing::TestParamInfo<compiled_case>& info) {
      // Test names may hold only letters, digits and underscores, and must differ within the
      // suite, so the version is part of the name.
      return case_name(std::string(info.param.triple) + " dwarf" +
                       std::to_string(info.param.version));
    });

}  // namespace
