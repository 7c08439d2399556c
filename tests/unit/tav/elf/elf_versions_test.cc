// Symbol versions of shared libraries: the record converters, the reader of
// the definition and requirement sections, malformed version sections, and
// the version text of symbols read from the dynamic table.
#include "tav/elf/elf_versions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// A shared library of one class and byte order with a dynamic symbol table
// and the three version sections; each part open to change before it is
// laid out.
struct library_parts {
  test_strtab strings;
  std::vector<test_symbol> symbols;
  // The reader compares this count with that of the symbol table. If they differ, it reports so
  // and reads the symbols without versions.
  std::vector<uint16_t> versions;  // one per symbol, the null symbol's first
  std::vector<test_verdef> defs;
  std::vector<test_verneed> needs;
  bool with_versym = true;
  // Changes to the laid-out section bytes and header fields.
  std::function<void(std::string&)> edit_verdef;
  std::function<void(std::string&)> edit_verneed;
  // Goes into the section's sh_info, where the reader finds the number of records. A test sets it
  // to claim more or fewer records than were laid out.
  uint32_t verdef_info = ~0u;  // the record count unless set
  uint32_t verneed_info = ~0u;
  // Changes the size in the section header while the laid-out bytes stay as they are; all ones
  // leaves it alone.
  uint64_t verdef_size = ~uint64_t{0};
  // Moves where the header says the requirements lie, so that they can be placed past the end of
  // the file.
  uint64_t verneed_offset = ~uint64_t{0};
};

// The library file of one test.
class library_file {
 public:
  // The destructor finishes the file, so a copy would finish it twice; copying is therefore
  // deleted. The class stands apart from the fixture because the malformed-section tests, which
  // have other parameters, use it too.
  library_file() = default;
  library_file(const library_file&) = delete;
  library_file& operator=(const library_file&) = delete;
  ~library_file() {
    if (file_ != nullptr) tav_file_finish(file_);
  }

  // The library, recognised by the row's vector.
  bool open(const elf_class_row& row, library_parts p) {
    elf_test_image image(row.is64, row.big);
    image.type = ET_DYN;
    // Sections are added in the order of their links: the strings first, then the symbols that
    // refer to them, then the version sections that refer to one or the other. Each add() returns
    // the index the later ones need.
    const uint32_t dynstr = image.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, p.strings.bytes});
    const uint32_t sym_size = row.is64 ? 24 : 16;
    const uint32_t dynsym =
        image.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0,
                   symbol_table_bytes(row.is64, row.big, p.symbols), dynstr, 1, 8, sym_size});
    // One 16-bit word per symbol, linked to the symbol table and not to the strings. The braces
    // widen the entries into the 64-bit vector that word_table_bytes takes.
    if (p.with_versym)
      image.add({".kiv.version", SHT_KIV_versym, SHF_ALLOC, 0,
                 word_table_bytes(row.big, 2, {p.versions.begin(), p.versions.end()}), dynsym, 0,
                 2, 2});
    // A version section of `records` records, with the test's changes.
    auto version_section = [&](const char* name, uint32_t type, std::string bytes, size_t records,
                            const std::function<void(std::string&)>& edit, uint32_t info) {
      // The edit works on finished bytes, after the record count was taken from the parts, so
      // bytes it appends do not change the count in the header.
      if (edit) edit(bytes);
      return elf_test_section{name,  type, SHF_ALLOC, 0, std::move(bytes), dynstr,
                              info != ~0u ? info : static_cast<uint32_t>(records), 4};
    };
    // With neither records nor an edit the section is left out altogether. Tests clear defs or
    // needs to get a library without it.
    if (!p.defs.empty() || p.edit_verdef) {
      elf_test_section s = version_section(".kiv.version_d", SHT_KIV_verdef,
                                        verdef_bytes(row.big, p.defs), p.defs.size(),
                                        p.edit_verdef, p.verdef_info);
      s.size_override = p.verdef_size;
      image.add(s);
    }
    if (!p.needs.empty() || p.edit_verneed) {
      elf_test_section s = version_section(".kiv.version_r", SHT_KIV_verneed,
                                        verneed_bytes(row.big, p.needs), p.needs.size(),
                                        p.edit_verneed, p.verneed_info);
      s.offset_override = p.verneed_offset;
      image.add(s);
    }
    bytes_ = image.build().text();
    // The name given here starts each message the tests compare.
    file_ = memory_input(bytes_, row.target->target_name, "lib.so");
    file_->kind = tav_kind_object;
    return row.target->probe_object(file_) != nullptr;
  }

  tav_file* get() { return file_; }
  elf_file_data* data() { return elf_tdata(file_); }

  // The dynamic symbols, read through the vector.
  std::vector<tav_sym*> dynamic_symbols() {
    const int64_t space = file_->target->dyn_symbol_table_space(file_);
    // A failed read and an empty table both give an empty vector, so tests that expect symbols
    // check the size before they index.
    if (space < 0) return {};
    std::vector<tav_sym*> symbols(static_cast<size_t>(space) / sizeof(tav_sym*));
    const int64_t count = file_->target->read_dyn_symbol_table(file_, symbols.data());
    if (count < 0) return {};
    symbols.resize(static_cast<size_t>(count));
    return symbols;
  }

  std::string version_of(tav_sym* sym, bool* hidden) {
    const char* text = _tav_elf_symbol_version_text(file_, sym, hidden);
    return text == nullptr ? "<none>" : text;
  }

  const std::vector<std::string>& messages() const { return messages_.all(); }
  std::string message() const { return messages_.only(); }

 private:
  std::string bytes_;
  tav_file* file_ = nullptr;
  captured_messages messages_;
};

// Runs the well-formed cases over each class and byte order, passing the calls on to a
// library_file that lasts as long as the test.
class Versions : public ::testing::TestWithParam<elf_class_row> {
 protected:
  bool open(library_parts p) { return lib_.open(GetParam(), std::move(p)); }
  elf_file_data* data() { return lib_.data(); }
  std::vector<tav_sym*> dynamic_symbols() { return lib_.dynamic_symbols(); }
  std::string version_of(tav_sym* sym, bool* hidden) { return lib_.version_of(sym, hidden); }

  library_file lib_;
};

// Definitions 1 (the base), 2 V1 and 3 V2; a requirement of libc.so.6 for
// LIBC_2.0 (4) and LIBC_2.1 (5); one symbol per version index.
library_parts versioned_library() {
  library_parts p;
  // The first string added lands at offset 1, after the leading null byte; a test below uses that
  // number directly for "lib.so".
  const uint32_t lib = p.strings.add("lib.so");
  const uint32_t v1 = p.strings.add("V1");
  const uint32_t v2 = p.strings.add("V2");
  const uint32_t libc = p.strings.add("libc.so.6");
  const uint32_t g20 = p.strings.add("LIBC_2.0");
  const uint32_t g21 = p.strings.add("LIBC_2.1");
  const char* names[] = {"none", "base", "one", "two_hidden", "from_20", "from_21", "unknown"};
  for (const char* n : names)
    p.symbols.push_back({p.strings.add(n), 0, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 0});
  // The first entry is the null symbol's, so names[i] has versions[i + 1]. In 0x8003 the top bit
  // marks the symbol hidden and the rest is version 3. Number 6 is neither defined nor required.
  p.versions = {0, 0, 1, 2, 0x8003, 4, 5, 6};
  // The first name of a definition is its own and further ones are those it builds on, so V2 lists
  // itself and then V1.
  p.defs = {{1, elf_verdef_base, {lib}}, {2, 0, {v1}}, {3, 0, {v2, v1}}};
  p.needs = {{libc, {{4, g20}, {5, g21}}}};
  return p;
}

TEST_P(Versions, RecordsReadBackAsWritten) {
  const bool big = GetParam().big;
  // A definition takes 20 bytes and each name 8, so two names make 36 bytes with the second name
  // at 28. A requirement and its one entry take 16 bytes each, 32 in all.
  const std::string def = verdef_bytes(big, {{7, 2, {0x11, 0x22}}});
  const std::string need = verneed_bytes(big, {{0x33, {{9, 0x44, 2}}}});
  // The converters take the byte order from a file, so one is opened for that; its own version
  // sections play no part here.
  ASSERT_TRUE(open(versioned_library()));
  tav_file* file = lib_.get();
  auto* d = reinterpret_cast<const uint8_t*>(def.data());
  auto* n = reinterpret_cast<const uint8_t*>(need.data());

  elf_verdef_rec vd{};
  _tav_elf_decode_verdef(file, d, &vd);
  EXPECT_EQ(vd.vd_version, 1);
  EXPECT_EQ(vd.vd_flags, 2);
  EXPECT_EQ(vd.vd_ndx, 7);
  EXPECT_EQ(vd.vd_cnt, 2);
  EXPECT_EQ(vd.vd_aux, 20u);
  EXPECT_EQ(vd.vd_next, 0u);
  elf_verdaux_rec vda{};
  _tav_elf_decode_verdaux(file, d + 28, &vda);
  EXPECT_EQ(vda.vda_name, 0x22u);
  EXPECT_EQ(vda.vda_next, 0u);
  elf_verref_rec vn{};
  _tav_elf_decode_verneed(file, n, &vn);
  EXPECT_EQ(vn.vn_cnt, 1);
  EXPECT_EQ(vn.vn_file, 0x33u);
  EXPECT_EQ(vn.vn_aux, 16u);
  elf_vernaux_rec vna{};
  _tav_elf_decode_vernaux(file, n + 16, &vna);
  EXPECT_EQ(vna.vna_flags, 2);
  EXPECT_EQ(vna.vna_other, 9);
  EXPECT_EQ(vna.vna_name, 0x44u);
  uint16_t versym = 0;
  // The value 0x8002 in the file's byte order. Its two bytes differ, so a converter using the
  // wrong order would give 0x0280.
  const uint8_t raw_versym[2] = {big ? uint8_t{0x80} : uint8_t{0x02},
                                 big ? uint8_t{0x02} : uint8_t{0x80}};
  _tav_elf_decode_versym(file, raw_versym, &versym);
  EXPECT_EQ(versym, 0x8002);

  // And the encoders give the same bytes back.
  std::string out(36, '\0');
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  _tav_elf_encode_verdef(file, &vd, o);
  _tav_elf_encode_verdaux(file, &vda, o + 28);
  // The first name record, bytes 20 to 27, is not encoded and stays zero, so the bytes before and
  // after it are compared separately.
  EXPECT_EQ(out.substr(0, 20), def.substr(0, 20));
  EXPECT_EQ(out.substr(28, 8), def.substr(28, 8));
  _tav_elf_encode_verneed(file, &vn, o);
  _tav_elf_encode_vernaux(file, &vna, o + 16);
  // The requirement and its entry overwrite bytes 0 to 31, the full length of need, so nothing
  // from the definition is left in the comparison.
  EXPECT_EQ(out.substr(0, 32), need);
  _tav_elf_encode_versym(file, &versym, o);
  EXPECT_EQ(out.substr(0, 2), std::string(reinterpret_cast<const char*>(raw_versym), 2));
}

TEST_P(Versions, TablesHoldTheDefinitionsAndRequirements) {
  ASSERT_TRUE(open(versioned_library()));
  // The second argument asks for a default version to be made up; false loads what the sections
  // hold and nothing else.
  ASSERT_TRUE(_tav_elf_load_version_tables(lib_.get(), false));
  ASSERT_EQ(data()->verdef_count, 3u);
  // A definition stands at its version number minus one, so V2, number 3, is defs[2]. The next
  // pointers link the definitions that exist.
  const elf_verdef_rec* defs = data()->verdef_table;
  EXPECT_STREQ(defs[0].name, "lib.so");
  EXPECT_STREQ(defs[1].name, "V1");
  EXPECT_STREQ(defs[2].name, "V2");
  ASSERT_NE(defs[2].names, nullptr);
  ASSERT_NE(defs[2].names->next, nullptr);
  EXPECT_STREQ(defs[2].names->next->name, "V1");
  EXPECT_EQ(defs[2].vd_cnt, 2);
  EXPECT_EQ(defs[0].next, &defs[1]);
  EXPECT_EQ(defs[1].next, &defs[2]);
  EXPECT_EQ(defs[2].next, nullptr);
  EXPECT_EQ(defs[0].owner, lib_.get());

  ASSERT_EQ(data()->verref_count, 1u);
  const elf_verref_rec* need = data()->verref_list;
  EXPECT_STREQ(need->file_name, "libc.so.6");
  EXPECT_EQ(need->next, nullptr);
  ASSERT_NE(need->entries, nullptr);
  EXPECT_STREQ(need->entries->name, "LIBC_2.0");
  ASSERT_NE(need->entries->next, nullptr);
  // Entries keep the order of the file: number 4 comes first and 5 after it.
  EXPECT_EQ(need->entries->next->vna_other, 5);
  EXPECT_EQ(need->entries->next->next, nullptr);
  EXPECT_TRUE(lib_.messages().empty());
}

TEST_P(Versions, SymbolsCarryTheirVersionTexts) {
  ASSERT_TRUE(open(versioned_library()));
  // No explicit load is needed: reading the dynamic symbols brings in the version tables as well.
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  struct expected {
    const char* version;
    bool hidden;
  };
  // In the order of names. Version 1 reads as "Base", although its definition is named lib.so. The
  // hidden flag comes from the top bit of the symbol's own entry, so "two_hidden" alone has it.
  const expected rows[] = {{"", false},          {"Base", false},      {"V1", false},
                           {"V2", true},         {"LIBC_2.0", false}, {"LIBC_2.1", false},
                           {"", false}};
  for (size_t i = 0; i < symbols.size(); ++i) {
    bool hidden = false;
    EXPECT_EQ(version_of(symbols[i], &hidden), rows[i].version) << symbols[i]->sym_name;
    EXPECT_EQ(hidden, rows[i].hidden) << symbols[i]->sym_name;
    EXPECT_NE(symbols[i]->sym_flags & symf_dynamic, 0u);
  }
}

TEST_P(Versions, IndexOneWithoutDefinitionsIsTheBase) {
  library_parts p = versioned_library();
  // Without definitions the .kiv.version_d section is missing, yet index 1 still reads as the base
  // and the requirements still supply their names.
  p.defs.clear();
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  bool hidden = false;
  EXPECT_EQ(version_of(symbols[1], &hidden), "Base");
  EXPECT_EQ(version_of(symbols[4], &hidden), "LIBC_2.0");
  // Index 2 is neither defined nor required.
  EXPECT_EQ(version_of(symbols[2], &hidden), "");
}

TEST_P(Versions, NoTextWithoutVersionSections) {
  library_parts p = versioned_library();
  p.defs.clear();
  p.needs.clear();
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  bool hidden = false;
  // This symbol still has index 2 in .kiv.version. With neither definitions nor requirements to
  // look it up in, the answer is null and not an empty text.
  EXPECT_EQ(version_of(symbols[2], &hidden), "<none>");
}

TEST_P(Versions, TheLastRequirementWithTheNumberNamesIt) {
  library_parts p = versioned_library();
  const uint32_t other = p.strings.add("libm.so.6");
  const uint32_t m = p.strings.add("M_1");
  // Number 5 now belongs to LIBC_2.1 of the first library and to M_1 of the second. The search
  // does not stop at the first match, so M_1 is the answer.
  p.needs.push_back({other, {{5, m}}});
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  bool hidden = false;
  EXPECT_EQ(version_of(symbols[5], &hidden), "M_1");
  EXPECT_EQ(data()->verref_count, 2u);
}

TEST_P(Versions, DefaultVersionTakesTheNeededName) {
  library_parts p = versioned_library();
  ASSERT_TRUE(open(p));
  // The made-up version takes its name from this field, so it has to be set after opening and
  // before the load.
  data()->needed_name = "libx.so.1";
  ASSERT_TRUE(_tav_elf_load_version_tables(lib_.get(), true));
  // The largest required number is 5: versions 1-5 and the made-up 6th.
  ASSERT_EQ(data()->verdef_count, 6u);
  // Index 5 holds number 6, one past the largest number in use, so it cannot clash with a required
  // version.
  const elf_verdef_rec& made = data()->verdef_table[5];
  EXPECT_STREQ(made.name, "libx.so.1");
  EXPECT_EQ(made.vd_ndx, 6);
  EXPECT_EQ(made.vd_cnt, 1);
  EXPECT_EQ(made.vd_version, 1);
  EXPECT_EQ(made.next, nullptr);
  ASSERT_NE(made.names, nullptr);
  EXPECT_STREQ(made.names->name, "libx.so.1");
  // The definitions keep their chain; the required numbers stay empty and
  // their symbols still name the requirement.
  EXPECT_EQ(data()->verdef_table[2].next, nullptr);
  // Slots 3 and 4 stand for the required numbers 4 and 5. They exist because the table is indexed
  // by number, and a null owner shows that no definition fills them.
  EXPECT_EQ(data()->verdef_table[3].owner, nullptr);
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  bool hidden = false;
  EXPECT_EQ(version_of(symbols[4], &hidden), "LIBC_2.0");
}

TEST_P(Versions, DefaultVersionWithRequirementsOnly) {
  library_parts p = versioned_library();
  p.defs.clear();
  p.needs = {{p.strings.add("libc.so.6"), {{2, p.strings.add("A")}, {4, p.strings.add("B")}}}};
  ASSERT_TRUE(open(p));
  data()->needed_name = "liby.so";
  ASSERT_TRUE(_tav_elf_load_version_tables(lib_.get(), true));
  // The size follows the largest number and not the count of requirements: numbers 2 and 4 give
  // four slots, and the made-up version is the fifth.
  ASSERT_EQ(data()->verdef_count, 5u);
  EXPECT_STREQ(data()->verdef_table[4].name, "liby.so");
}

TEST_P(Versions, DefaultVersionWithoutVersionSections) {
  library_parts p = versioned_library();
  p.defs.clear();
  p.needs.clear();
  ASSERT_TRUE(open(p));
  data()->needed_name = "libz.so";
  ASSERT_TRUE(_tav_elf_load_version_tables(lib_.get(), true));
  // With no numbers in use the made-up version still goes to slot 2, number 3, and the table
  // starts with an unnamed slot.
  ASSERT_EQ(data()->verdef_count, 3u);
  EXPECT_STREQ(data()->verdef_table[2].name, "libz.so");
  EXPECT_EQ(data()->verdef_table[0].name, nullptr);
}

TEST_P(Versions, DefaultVersionNeedsANeededName) {
  ASSERT_TRUE(open(versioned_library()));
  // needed_name was left unset, so there is nothing to call the default version. The load fails
  // although the sections are well formed, and the definitions are not kept.
  EXPECT_FALSE(_tav_elf_load_version_tables(lib_.get(), true));
  EXPECT_EQ(data()->verdef_table, nullptr);
  EXPECT_EQ(data()->verdef_count, 0u);
  EXPECT_TRUE(lib_.messages().empty());
}

TEST_P(Versions, GapInTheNumbersLeavesNoUnnamedDefinitionInTheChain) {
  library_parts p = versioned_library();
  // Offset 1 is "lib.so", the first string of versioned_library(). Number 2 is left out on
  // purpose.
  p.defs = {{1, elf_verdef_base, {1}}, {3, 0, {p.strings.add("V3")}}};
  ASSERT_TRUE(open(p));
  ASSERT_TRUE(_tav_elf_load_version_tables(lib_.get(), false));
  // Two records but three slots, since the largest number sets the size. The chain must go from
  // slot 0 straight to slot 2, or a walk along it would meet an entry without a name.
  ASSERT_EQ(data()->verdef_count, 3u);
  EXPECT_EQ(data()->verdef_table[0].next, &data()->verdef_table[2]);
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  bool hidden = false;
  // Version 2 has no definition and no requirement.
  EXPECT_EQ(version_of(symbols[2], &hidden), "");
  EXPECT_EQ(version_of(symbols[3], &hidden), "V3");
}

TEST_P(Versions, VersionCountNotTheSymbolCountReadsWithoutVersions) {
  library_parts p = versioned_library();
  p.versions.pop_back();  // 7 entries for 8 symbols
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> symbols = dynamic_symbols();
  ASSERT_EQ(symbols.size(), 7u);
  // The symbol count includes the null symbol, hence 8 for seven names. The mismatch is reported
  // but does not fail the read; the symbols come back without a version.
  EXPECT_EQ(lib_.message(), "lib.so: version count (7) does not match symbol count (8)");
  bool hidden = false;
  EXPECT_EQ(version_of(symbols[2], &hidden), "");
}

TEST_P(Versions, UnreadableSectionFailsWithoutAMessage) {
  library_parts p = versioned_library();
  // Past the end of the image, so reading the section fails as truncated. That is a failure to
  // read and not a bad record, so no "invalid entry" message is expected.
  p.verneed_offset = 0x7fffff00;
  ASSERT_TRUE(open(p));
  EXPECT_FALSE(_tav_elf_load_version_tables(lib_.get(), false));
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
  EXPECT_EQ(data()->verref_list, nullptr);
  EXPECT_TRUE(lib_.messages().empty());
  // Reading the dynamic symbols needs the version tables, so it fails too.
  EXPECT_TRUE(dynamic_symbols().empty());
}

INSTANTIATE_TEST_SUITE_P(Classes, Versions, ::testing::ValuesIn(elf_generic_class_rows), elf_class_row_name);

// Malformed sections: each gives its section's message and error 17, and
// leaves no version data, so that the next read tries again.
struct malformed_row {
  // Becomes part of the test's name, so it has to differ from the other labels.
  const char* label;
  // Also decides which of the two tables must be empty after the failure.
  bool definitions;  // which message
  // Changes the parts before they are laid out. Byte edits are left in the parts as functions,
  // which open() applies once the section's contents exist.
  std::function<void(library_parts&, bool big)> spoil;
};

// Stores a value in a laid-out section.
void poke(std::string& bytes, bool big, uint64_t at, uint32_t width, uint64_t value) {
  elf_bytes b(big);
  // The bytes go through elf_bytes and back so that the value is stored in the byte order of the
  // image.
  b.put_bytes(0, bytes);
  b.put(at, width, value);
  bytes = b.text();
}

std::function<void(std::string&)> poke_at(bool big, uint64_t at, uint32_t width, uint64_t value) {
  // Captures by value, because the function runs inside open(), after the row's spoil has
  // returned.
  return [=](std::string& bytes) { poke(bytes, big, at, width, value); };
}

// Offsets refer to the sections of versioned_library(). The requirements take 48 bytes: the record
// at 0, its entries at 16 and 32. The definitions take 92: the base at 0, V1 at 28, V2 at 56, each
// followed by its names. A requirement count of 4 would need at least 64 bytes. At 28 + 4 is V1's
// number; 0x8000 sets just the top bit, which leaves number 0.
const malformed_row malformed_rows[] = {
    {"requirement count 0", false, [](library_parts& p, bool) { p.verneed_info = 0; }},
    {"requirement count past the section", false,
     [](library_parts& p, bool) { p.verneed_info = 4; }},
    {"requirement entries past the section", false,
     [](library_parts& p, bool big) { p.edit_verneed = poke_at(big, 8, 4, 0x1000); }},
    {"requirement entry chain past the section", false,
     [](library_parts& p, bool big) { p.edit_verneed = poke_at(big, 16 + 12, 4, 0x1000); }},
    {"last requirement entry past the section", false,
     [](library_parts& p, bool big) { p.edit_verneed = poke_at(big, 32 + 12, 4, 0x1000); }},
    {"next requirement past the section", false,
     [](library_parts& p, bool big) {
       // Two records are claimed, so the link at offset 12 has to lead to the second; it points
       // 0x1000 bytes on, past the section.
       p.verneed_info = 2;
       p.edit_verneed = poke_at(big, 12, 4, 0x1000);
     }},
    {"entry count beyond what the section holds", false,
     [](library_parts& p, bool big) {
       // The chain goes on past the two entries, one byte at a time.
       p.edit_verneed = [big](std::string& bytes) {
         // Offset 2 is the entry count. 65,535 entries of 16 bytes would need 1,048,560 bytes, and
         // the section has 64 with the bytes appended below.
         poke(bytes, big, 2, 2, 0xffff);
         poke(bytes, big, 32 + 12, 4, 1);
         // The link of 1 puts another entry at offset 33. The added bytes make it end at 49,
         // inside the section, so that entry alone does not run past the end.
         bytes.append(16, '\x01');
       };
     }},
    {"required library name outside the strings", false,
     [](library_parts& p, bool big) { p.edit_verneed = poke_at(big, 4, 4, 0x7fff); }},
    {"required version name outside the strings", false,
     [](library_parts& p, bool big) { p.edit_verneed = poke_at(big, 16 + 8, 4, 0x7fff); }},
    {"definition count 0", true, [](library_parts& p, bool) { p.verdef_info = 0; }},
    {"definition section of 19 bytes", true,
     [](library_parts& p, bool) {
       // Keeps the base definition alone, so the count is 1 and the size is what is wrong: a
       // definition record takes 20 bytes, one more than the header admits.
       p.defs.resize(1);
       p.verdef_size = 19;
     }},
    {"next definition past the section", true,
     [](library_parts& p, bool big) { p.edit_verdef = poke_at(big, 16, 4, 0x1000); }},
    {"version number 0", true,
     [](library_parts& p, bool big) { p.edit_verdef = poke_at(big, 28 + 4, 2, 0x8000); }},
    {"definition names past the section", true,
     [](library_parts& p, bool big) { p.edit_verdef = poke_at(big, 12, 4, 0x1000); }},
    {"definition name chain past the section", true,
     [](library_parts& p, bool big) {
       // The second name of V2 links on past the end.
       p.edit_verdef = poke_at(big, 28 + 28 + 20 + 8 + 4, 4, 0x1000);
     }},
    {"name count beyond what the section holds", true,
     [](library_parts& p, bool big) {
       p.edit_verdef = [big](std::string& bytes) {
         // Offset 6 of V2's record is its name count. 65,535 names of 8 bytes would need 524,280
         // bytes, and the section ends at 100 after the padding.
         poke(bytes, big, 56 + 6, 2, 0xffff);
         // V2's second name is at 84 and its link at 88. A link of 1 leads to 85, and with the
         // eight bytes appended that name ends at 93, still within the section.
         poke(bytes, big, 56 + 20 + 8 + 4, 4, 1);
         bytes.append(8, '\x01');
       };
     }},
    {"definition name outside the strings", true,
     [](library_parts& p, bool big) { p.edit_verdef = poke_at(big, 20, 4, 0x7fff); }},
};

// Pairs each class and byte order with each malformed row, 4 times 17 tests. It has no file of its
// own; the test makes a library_file.
class MalformedVersions
    : public ::testing::TestWithParam<std::tuple<elf_class_row, malformed_row>> {};

TEST_P(MalformedVersions, ReportAndLeaveNoVersionData) {
  const elf_class_row& row = std::get<0>(GetParam());
  const malformed_row& bad = std::get<1>(GetParam());
  library_parts p = versioned_library();
  // Comes before open(), since the image is built from the parts there. The file must still be
  // recognised: a damaged version section is noticed when the versions are loaded.
  bad.spoil(p, row.big);
  library_file lib;
  ASSERT_TRUE(lib.open(row, p));
  EXPECT_FALSE(_tav_elf_load_version_tables(lib.get(), false));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  const std::string wanted = std::string("lib.so: ") +
                             (bad.definitions ? ".kiv.version_d" : ".kiv.version_r") +
                             " invalid entry";
  ASSERT_FALSE(lib.messages().empty());
  // The last message is compared and not a sole one, since a more exact one may come first, such
  // as that for a string offset out of range.
  EXPECT_EQ(lib.messages().back(), wanted);
  // The spoiled section's table is the one checked; what became of the other is left open.
  if (bad.definitions) {
    EXPECT_EQ(lib.data()->verdef_table, nullptr);
    EXPECT_EQ(lib.data()->verdef_count, 0u);
  } else {
    EXPECT_EQ(lib.data()->verref_list, nullptr);
    EXPECT_EQ(lib.data()->verref_count, 0u);
  }
  // The dynamic symbols cannot be read either.
  EXPECT_TRUE(lib.dynamic_symbols().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sections, MalformedVersions,
    ::testing::Combine(::testing::ValuesIn(elf_generic_class_rows), ::testing::ValuesIn(malformed_rows)),
    [](const auto& info) {
      // Test names must be unique within the suite, so both parts go in, as in "elf32 little
      // requirement count 0" before case_name converts it.
      return case_name(std::string(std::get<0>(info.param).name) + " " +
                       std::get<1>(info.param).label);
    });

}  // namespace
