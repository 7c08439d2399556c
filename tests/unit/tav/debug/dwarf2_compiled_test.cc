// Source positions from objects a compiler wrote, read through the library:
// lines.c (helper at line 3, main at line 7) in each DWARF version and both
// byte orders of the 32-bit MIPS ABI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_fixture.h"
#include "tav/debug/dwarf2.h"
#include "tav/elf/elf_file_data.h"
#include "tav/debug/elf_source_lines.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"

namespace {

// Reads objects built for two byte orders and four DWARF versions, and asks for positions along
// three routes: the DWARF reader itself, the target's own entry point and the generic ELF lookup.
// The fixture opens and probes one object per case, and its helpers turn the out-pointers into an
// answer with copied strings. The first test calls the DWARF reader without symbols. The second
// loads the symbol table first, because for version 5 the function name has to come from there.
struct compiled_case {
  const char* triple;
  uint32_t version;
};

class CompiledObjects : public testing::TestWithParam<compiled_case> {
 protected:
  // A failed assertion here makes gtest skip the test body but still run TearDown, which is why
  // that checks file_ for null. For example, version 4 of the big-endian triple opens
  // mips-unknown-elf-dwarf4.o.
  void SetUp() override {
    const std::string path = std::string(ZEK_TEST_BINARY_DIR) + "/debug_objects/" +
                             GetParam().triple + "-dwarf" + std::to_string(GetParam().version) +
                             ".o";
    file_ = tav_open_for_reading(path.c_str(), nullptr);
    ASSERT_NE(file_, nullptr) << path;
    ASSERT_TRUE(tav_probe_format(file_, tav_kind_object)) << path;
    text_ = tav_find_section_named(file_, ".text");
    ASSERT_NE(text_, nullptr);
  }
  // Closing the file releases the reader's state.
  void TearDown() override {
    if (file_ != nullptr) tav_file_close(file_);
  }
  // Gives the address of the state pointer kept in the file's ELF data, so repeated calls of at()
  // work on the same state. The overload that takes an offset is a lookup, not an accessor.
  dwarf2_file_state** slot() { return &elf_tdata(file_)->dwarf2_state; }

  // Strings are copied, so two answers can be held and compared after further lookups.
  struct answer {
    bool found;
    std::string file;
    std::string function;
    uint32_t line;
  };
  // Passes neither symbols nor a symbol, so whatever is found comes from DWARF alone. The offset
  // is relative to .text.
  answer at(uint64_t offset) {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a{};
    a.found = _tav_dwarf2_nearest_source_line(file_, nullptr, nullptr, text_, offset, &file,
                                              &function, &a.line, nullptr, dwarf_debug_sections, 0,
                                              slot());
    // Building a std::string from a null pointer is undefined, so a missing name becomes a visible
    // word.
    a.file = file != nullptr ? file : "(none)";
    a.function = function != nullptr ? function : "(none)";
    return a;
  }

  // The file's symbols, as a message's lookup reads them.
  void read_symbols() {
    // The size is in bytes, hence the division below. The extra element stays null: with 8-byte
    // pointers, 80 bytes give 11 entries.
    const int64_t space = file_->target->symbol_table_space(file_);
    // A failed assertion leaves only this method, not the test. The caller notices because
    // symbol() then finds nothing.
    ASSERT_GT(space, 0);
    symbols_.resize(static_cast<size_t>(space) / sizeof(tav_sym*) + 1);
    ASSERT_GE(file_->target->read_symbol_table(file_, symbols_.data()), 0);
  }
  // The first match wins. Null entries are skipped because the vector can be longer than the table
  // read into it.
  tav_sym* symbol(const char* name) {
    for (tav_sym* s : symbols_)
      if (s != nullptr && std::string(s->sym_name) == name) return s;
    return nullptr;
  }
  // The target's slot and the generic ELF lookup. Without symbols the
  // DWARF sections are read as they stand, unrelocated.
  answer slot(uint64_t offset, bool with_symbols = false) {
    tav_sym** symbols = with_symbols ? symbols_.data() : nullptr;
    return collect([&](const char** f, const char** fn, uint32_t* line) {
      return file_->target->nearest_source_line(file_, symbols, text_, offset, f, fn, line,
                                                nullptr);
    });
  }
  answer generic(uint64_t offset, bool with_symbols = false) {
    tav_sym** symbols = with_symbols ? symbols_.data() : nullptr;
    return collect([&](const char** f, const char** fn, uint32_t* line) {
      return _tav_elf_nearest_line(file_, symbols, text_, offset, f, fn, line, nullptr);
    });
  }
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

  tav_file* file_ = nullptr;
  tav_sect* text_ = nullptr;
  // Empty until read_symbols() runs; lookups with symbols need that call first.
  std::vector<tav_sym*> symbols_;
};

TEST_P(CompiledObjects, CodeOffsetsGiveFunctionAndLine) {
  captured_messages messages;
  const answer first = at(0);
  if (GetParam().version == 5) {
    // The compiler's default forms of version 5 (strx) are not read.
    EXPECT_FALSE(first.found);
    EXPECT_FALSE(at(0x40).found);
    // Two lookups have failed by now but one message is expected, so the second must not report
    // the error again.
    EXPECT_EQ(messages.all(),
              std::vector<std::string>{"DWARF error: invalid or unhandled FORM value: 0x25"});
    return;
  }
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.file, "/src/lines.c");
  EXPECT_EQ(first.function, "helper");
  EXPECT_EQ(first.line, 3u);
  // Zero can mean "not found yet" because offset 0 has just been shown to belong to helper.
  uint64_t main_at = 0;
  // MIPS instructions here are 4 bytes, so this visits each one until the function changes to
  // main. Every offset before that must still answer helper, which rules out gaps between the two.
  for (uint64_t offset = 4; offset < text_->byte_size && main_at == 0; offset += 4) {
    const answer a = at(offset);
    ASSERT_TRUE(a.found) << offset;
    ASSERT_EQ(a.file, "/src/lines.c") << offset;
    if (a.function == "main") main_at = offset;
    else EXPECT_EQ(a.function, "helper") << offset;
  }
  ASSERT_NE(main_at, 0u);
  EXPECT_EQ(at(main_at).line, 7u);
  EXPECT_EQ(at(main_at + 8).function, "main");
  // The size is the first offset past the code, and the end of a range is exclusive.
  EXPECT_FALSE(at(text_->byte_size).found);
  EXPECT_TRUE(messages.all().empty());

  // A symbol made by hand at the address found above, so this part does not depend on reading the
  // symbol table.
  tav_sym main_sym{.owner_file = file_,
                   .sym_name = "main",
                   .sym_value = main_at,
                   .sym_flags = symf_global | symf_function,
                   .home_section = text_,
                   .client = {}};
  const char* decl_file = nullptr;
  uint32_t decl_line = 0;
  // With a symbol given, section and offset are left null and zero: the symbol supplies the place.
  // The answer is the declaration's line, not a row of the line program.
  EXPECT_TRUE(_tav_dwarf2_nearest_source_line(file_, nullptr, &main_sym, nullptr, 0, &decl_file,
                                              nullptr, &decl_line, nullptr, dwarf_debug_sections,
                                              0, slot()));
  EXPECT_EQ(decl_line, 7u);
  EXPECT_EQ(std::string(decl_file), "/src/lines.c");
}

// As a message asks: through the target's slot, DWARF first, the symbol
// table when DWARF gives nothing.
TEST_P(CompiledObjects, TargetSlotsFindFunctionAndLine) {
  read_symbols();
  captured_messages messages;
  tav_sym* main_sym = symbol("main");
  ASSERT_NE(main_sym, nullptr);
  const uint64_t main_at = main_sym->sym_value;
  if (GetParam().version == 5) {
    for (const answer& a : {slot(main_at + 4, true), generic(main_at + 4, true)}) {
      EXPECT_TRUE(a.found);
      EXPECT_EQ(a.function, "main");
      EXPECT_EQ(a.line, 0u);
    }
    // Without symbols there is nothing to fall back on once DWARF has failed.
    EXPECT_FALSE(slot(main_at + 4).found);
    // rfind with position 0 matches at the start alone, so this is a prefix test. It also holds
    // when no message was written.
    for (const std::string& m : messages.all()) EXPECT_EQ(m.rfind("DWARF error: ", 0), 0u) << m;
    return;
  }
  // No symbols are passed, so these answers come from DWARF on both routes.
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
  // The caller query reports on the latest lookup, so a successful one inside main has to come
  // directly before it.
  ASSERT_TRUE(slot(main_at).found);
  EXPECT_FALSE(file_->target->inline_caller_info(file_, &caller_file, &caller, &caller_line));
  EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Objects, CompiledObjects,
    testing::Values(compiled_case{"mipsel-unknown-elf", 2}, compiled_case{"mipsel-unknown-elf", 3},
                    compiled_case{"mipsel-unknown-elf", 4}, compiled_case{"mipsel-unknown-elf", 5},
                    compiled_case{"mips-unknown-elf", 2}, compiled_case{"mips-unknown-elf", 3},
                    compiled_case{"mips-unknown-elf", 4}, compiled_case{"mips-unknown-elf", 5}),
    [](const testing::TestParamInfo<compiled_case>& info) {
      // Test names in gtest may hold letters, digits and underscores, so the hyphens of the triple
      // go through case_name.
      return case_name(std::string(info.param.triple) + " dwarf" +
                       std::to_string(info.param.version));
    });

}  // namespace
