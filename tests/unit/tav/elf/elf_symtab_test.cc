// Symbol tables: raw symbols with extended section indexes, the canonical
// symbols with their sections, values and flags, names, listings, the
// private part copied to an output, and malformed tables.
#include "tav/elf/elf_symbols.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// Raw section indexes of a file.
constexpr uint16_t raw_abs = 0xfff1;
constexpr uint16_t raw_common = 0xfff2;
// This value means that the real index did not fit the 16-bit field and stands in the symbol's
// word of the extended-index section.
constexpr uint16_t raw_xindex = 0xffff;

// An object with .text (1) at 0x400100 and .data (2), then the symbol
// table, its strings and, when asked, an extended-index section.
struct object_parts {
  // In the default type a symbol's value counts from the start of its section. ET_EXEC makes it an
  // address, from which the reader takes the section's address.
  uint16_t type = ET_REL;
  test_strtab strings;
  std::vector<test_symbol> symbols;
  // Goes into the table's sh_info, the index of the first symbol that is not local. With the
  // default of 1 the null symbol is the sole local one, so a test with local symbols must raise
  // it.
  uint32_t first_global = 1;
  bool with_shndx = false;
  std::vector<uint64_t> shndx;  // one word per symbol, the null symbol's first
  uint32_t file_flags = 0;      // set on the file before it is recognised
  // All ones keeps the size of the laid-out bytes. Another value changes what the section header
  // claims, not the contents.
  uint64_t symtab_size = ~uint64_t{0};
};

// Each test fills an object_parts, has open() lay it out and recognise it, and then calls the
// file's vector directly. The parameter gives the class and byte order.
class SymbolTable : public ::testing::TestWithParam<elf_class_row> {
 protected:
  // The body runs before the members are destroyed, so the file is finished while bytes_ and
  // messages_ still exist. The null check covers a test that ends before open() has made a file.
  ~SymbolTable() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }

  // Returns whether the row's vector recognises the image; the file stays in file_ either way. A
  // second call overwrites file_, so a test that opens again has to finish the earlier file first.
  bool open(const object_parts& p) {
    const elf_class_row& row = GetParam();
    elf_test_image image(row.is64, row.big);
    image.type = p.type;
    image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x400100, "abcdefgh", 0, 0, 4});
    image.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x400200, "xyzw", 0, 0, 4});
    // The link is needed before .strtab is added, so its index is counted by hand: null 0, .text
    // 1, .data 2, .symtab 3, .strtab 4. A section added ahead of these would make the link wrong.
    const uint32_t strtab = 4;  // after .symtab
    elf_test_section symtab{".symtab",
                            SHT_SYMTAB,
                            0,
                            0,
                            symbol_table_bytes(row.is64, row.big, p.symbols),
                            strtab,
                            p.first_global,
                            8,
                            row.is64 ? 24u : 16u};
    symtab.size_override = p.symtab_size;
    // The index is kept because the extended-index section names the symbol table it belongs to
    // through its own link field.
    symtab_index_ = image.add(symtab);
    image.add({".strtab", SHT_STRTAB, 0, 0, p.strings.bytes});
    if (p.with_shndx)
      image.add({".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 0, word_table_bytes(row.big, 4, p.shndx),
                 symtab_index_, 0, 4, 4});
    bytes_ = image.build().text();
    file_ = memory_input(bytes_, row.target->target_name, "sym.o");
    // The probe is called directly, so what it may look at, the kind and the flags, is set by hand
    // before the call.
    file_->kind = tav_kind_object;
    file_->file_flags |= p.file_flags;
    return row.target->probe_object(file_) != nullptr;
  }

  // Reads the canonical symbols the way a caller does: ask for the space in bytes, allocate that
  // many pointers, then read. The 16 symbols of the large table below need 17 slots, the last for
  // the closing null pointer. A failed read gives an empty vector, as an empty table does; the
  // count tells them apart.
  std::vector<tav_sym*> symbols(int64_t* count = nullptr) {
    const int64_t space = file_->target->symbol_table_space(file_);
    EXPECT_GT(space, 0);
    // Each slot starts with a pointer that is not null, so the null found after the last symbol
    // must have been stored by the reader.
    std::vector<tav_sym*> array(static_cast<size_t>(space) / sizeof(tav_sym*), &sentinel_);
    const int64_t n = file_->target->read_symbol_table(file_, array.data());
    // Stored before the failure return, so that a caller sees the -1.
    if (count != nullptr) *count = n;
    if (n < 0) return {};
    EXPECT_EQ(static_cast<size_t>(n) + 1, array.size());
    EXPECT_EQ(array[static_cast<size_t>(n)], nullptr);
    array.resize(static_cast<size_t>(n));
    return array;
  }

  tav_sect* section(const char* name) { return tav_find_section_named(file_, name); }

  // Catches what the vector prints for one symbol. The stream's buffer and size are final once it
  // is closed, so the string is made after fclose; the buffer comes from malloc and is freed here.
  std::string listing(tav_sym* sym, uint32_t style) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    file_->target->show_symbol(file_, stream, sym, style);
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
  }

  std::string bytes_;
  tav_file* file_ = nullptr;
  uint32_t symtab_index_ = 0;
  tav_sym sentinel_{};
  captured_messages messages_;
};

// The table in the file has one entry, the null symbol, which is not handed out. The space is
// still one pointer, for the closing null.
TEST_P(SymbolTable, OnlyTheNullSymbolGivesNoSymbols) {
  ASSERT_TRUE(open(object_parts{}));
  EXPECT_EQ(file_->target->symbol_table_space(file_), static_cast<int64_t>(sizeof(tav_sym*)));
  EXPECT_TRUE(symbols().empty());
  EXPECT_EQ(file_->symbol_total, 0u);
}

TEST_P(SymbolTable, SectionsValuesAndFlagsFollowTheElfSymbol) {
  object_parts p;
  struct row {
    const char* name;
    test_symbol sym;
    const char* section;
    uint64_t value;
    uint32_t flags;
  };
  auto info = elf_st_info;
  // The ELF fields run name, value, size, info, other, index. A common symbol has its alignment in
  // the ELF value and its size in the ELF size, and the canonical value is the size: {16, 40}
  // gives 40. Undefined and common symbols get no global flag even when their binding is global,
  // and a binding of 3 gives no flag at all. The four local rows come first, as ELF wants locals
  // ahead of the others.
  const row rows[] = {
      {"local_data", {0, 4, 4, info(STB_LOCAL, STT_OBJECT), 0, 2}, ".data", 4,
       symf_local | symf_object},
      {"", {0, 0, 0, info(STB_LOCAL, STT_SECTION), 0, 1}, ".text", 0,
       symf_local | symf_section | symf_debugging},
      {"a.c", {0, 0, 0, info(STB_LOCAL, STT_FILE), 0, raw_abs}, "*ABS*", 0,
       symf_local | symf_file | symf_debugging},
      {"tls", {0, 8, 4, info(STB_LOCAL, STT_TLS), 0, 2}, ".data", 8,
       symf_local | symf_thread_local},
      {"func", {0, 2, 6, info(STB_GLOBAL, STT_FUNC), 0, 1}, ".text", 2,
       symf_global | symf_function},
      {"undef", {0, 0, 0, info(STB_GLOBAL, STT_NOTYPE), 0, 0}, "*UND*", 0, 0},
      {"weak_undef", {0, 0, 0, info(STB_WEAK, STT_NOTYPE), 0, 0}, "*UND*", 0, symf_weak},
      {"common", {0, 16, 40, info(STB_GLOBAL, STT_OBJECT), 0, raw_common}, "*COM*", 40,
       symf_object},
      {"stt_common", {0, 8, 12, info(STB_GLOBAL, STT_COMMON), 0, raw_common}, "*COM*", 12,
       symf_object | symf_elf_common},
      {"unique", {0, 0, 4, info(STB_KIV_UNIQUE, STT_OBJECT), 0, 2}, ".data", 0,
       symf_unique | symf_object},
      {"ifunc", {0, 4, 0, info(STB_GLOBAL, STT_KIV_IFUNC), 0, 1}, ".text", 4,
       symf_global | symf_indirect_function},
      {"relc", {0, 0, 0, info(STB_GLOBAL, STT_RELC), 0, raw_abs}, "*ABS*", 0,
       symf_global | symf_relc},
      {"srelc", {0, 0, 0, info(STB_GLOBAL, STT_SRELC), 0, raw_abs}, "*ABS*", 0,
       symf_global | symf_srelc},
      {"absolute", {0, 0x1234, 0, info(STB_GLOBAL, STT_NOTYPE), 0, raw_abs}, "*ABS*", 0x1234,
       symf_global},
      // No section of that index: the absolute section.
      {"nowhere", {0, 7, 0, info(STB_GLOBAL, STT_NOTYPE), 0, 0x1234}, "*ABS*", 7, symf_global},
      {"binding_3", {0, 0, 0, info(3, STT_NOTYPE), 0, 1}, ".text", 0, 0},
  };
  for (const row& r : rows) {
    test_symbol s = r.sym;
    // The tables are built from string offsets, so the row's name is turned into one here. An
    // empty name becomes offset 0, the empty string every test_strtab starts with.
    s.name = r.name[0] != '\0' ? p.strings.add(r.name) : 0;
    p.symbols.push_back(s);
  }
  // The null symbol and the four local rows take indexes 0 to 4.
  p.first_global = 5;
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), std::size(rows));
  for (size_t i = 0; i < syms.size(); ++i) {
    const row& r = rows[i];
    // The section symbol has no name of its own and takes that of its section, index 1.
    const char* want_name = r.name[0] != '\0' ? r.name : ".text";
    EXPECT_STREQ(syms[i]->sym_name, want_name);
    ASSERT_NE(syms[i]->home_section, nullptr) << want_name;
    EXPECT_STREQ(syms[i]->home_section->sect_name, r.section) << want_name;
    EXPECT_EQ(syms[i]->sym_value, r.value) << want_name;
    EXPECT_EQ(syms[i]->sym_flags, r.flags) << want_name;
    EXPECT_EQ(syms[i]->owner_file, file_);
  }
  EXPECT_EQ(file_->symbol_total, std::size(rows));
  EXPECT_TRUE(messages_.all().empty());
  // The ELF symbol stays with the canonical one.
  const auto* common = reinterpret_cast<const elf_canon_symbol*>(syms[7]);
  // Row 7 is "common". Its canonical value became the size, 40, so the alignment of 16 can be had
  // from the ELF symbol alone. The cast relies on the canonical symbol being the first member,
  // base, of elf_canon_symbol.
  EXPECT_EQ(common->elf_sym.st_value, 16u);
  EXPECT_EQ(common->elf_sym.st_shndx, SHN_COMMON);
}

TEST_P(SymbolTable, ValuesOfAnExecutableAreSectionRelative) {
  object_parts p;
  p.type = ET_EXEC;
  p.symbols = {{p.strings.add("start"), 0x400120, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1},
               {p.strings.add("abs"), 0x400120, 0, elf_st_info(STB_GLOBAL, 0), 0, raw_abs}};
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 2u);
  // The section starts at 0x400100, so 0x400120 becomes 0x20. The absolute symbol has the same
  // address but no section start to subtract, and keeps it whole.
  EXPECT_EQ(syms[0]->sym_value, 0x20u);
  EXPECT_EQ(syms[1]->sym_value, 0x400120u);
}

TEST_P(SymbolTable, NameOutsideTheStringsIsNull) {
  object_parts p;
  // The string table holds just its first null byte, so offset 0x9999, 39321 in the message, lies
  // outside it. The read goes on: the symbol is delivered with a placeholder name and the offset
  // is reported once.
  p.symbols = {{0x9999, 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 1}};
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_STREQ(syms[0]->sym_name, "(null)");
  const std::string size = std::to_string(p.strings.bytes.size());
  EXPECT_EQ(messages_.only(),
            "sym.o: invalid string offset 39321 >= " + size + " for section `.strtab'");
}

// A caller may leave a name unasked only when asking could neither load
// strings nor report a bad offset.
TEST_P(SymbolTable, NameIsAtHandOnlyOnceItsStringsAreLoadedAndHoldIt) {
  object_parts p;
  const uint32_t alpha = p.strings.add("alpha");
  ASSERT_TRUE(open(p));
  const elf_section_header* symtab = &elf_tdata(file_)->symtab_hdr;
  // The records are made by hand and passed straight to the name functions, so the file's own
  // symbol table can stay empty; it serves to lead to the strings through sh_link.
  auto sym = [](uint32_t name, uint8_t type, uint16_t shndx) {
    elf_symbol_rec s{};
    s.st_name = name;
    s.st_info = elf_st_info(STB_LOCAL, type);
    s.st_shndx = shndx;
    return s;
  };
  const elf_symbol_rec named = sym(alpha, STT_FUNC, 1);
  const elf_symbol_rec outside = sym(0x9999, STT_FUNC, 1);
  const elf_symbol_rec nameless = sym(0, STT_FUNC, 1);
  const elf_symbol_rec text_section = sym(0, STT_SECTION, 1);
  // Recognising the file may or may not have loaded the strings. The expected answer for a named
  // symbol is taken from the actual state, so the test holds in both cases.
  const bool loaded_early = elf_tdata(file_)->section_headers[symtab->sh_link]->contents != nullptr;
  EXPECT_EQ(tav_elf_symbol_name_is_at_hand(file_, symtab, &named), loaded_early);
  EXPECT_TRUE(tav_elf_symbol_name_is_at_hand(file_, symtab, &nameless));
  EXPECT_TRUE(tav_elf_symbol_name_is_at_hand(file_, symtab, &text_section)) << "section names";
  // Fetching the name loads the strings, which is why the same question right after it must be
  // answered with true.
  EXPECT_STREQ(tav_elf_name_of_symbol(file_, symtab, &named, nullptr), "alpha");
  EXPECT_TRUE(tav_elf_symbol_name_is_at_hand(file_, symtab, &named));
  EXPECT_FALSE(tav_elf_symbol_name_is_at_hand(file_, symtab, &outside));
  EXPECT_TRUE(messages_.all().empty()) << "asking is quiet";
  // Fetching, unlike asking, reports the bad offset, so the one message counted below comes from
  // this call.
  EXPECT_STREQ(tav_elf_name_of_symbol(file_, symtab, &outside, nullptr), "(null)");
  EXPECT_EQ(messages_.all().size(), 1u);
}

TEST_P(SymbolTable, ExtendedIndexesComeFromTheirSection) {
  object_parts p;
  p.symbols = {{p.strings.add("far"), 1, 0, elf_st_info(STB_GLOBAL, 0), 0, raw_xindex},
               {p.strings.add("near"), 2, 0, elf_st_info(STB_GLOBAL, 0), 0, 1}};
  p.with_shndx = true;
  // The words belong to the null symbol, "far" and "near". "far" has the escape value and takes 2,
  // .data; "near" has an ordinary index of 1, so its word of 0 is not used.
  p.shndx = {0, 2, 0};
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->home_section->sect_name, ".data");
  // The escape value is replaced in the ELF symbol as well, so later users see the real index.
  EXPECT_EQ(reinterpret_cast<const elf_canon_symbol*>(syms[0])->elf_sym.st_shndx, 2u);
  EXPECT_STREQ(syms[1]->home_section->sect_name, ".text");
}

TEST_P(SymbolTable, ExtendedIndexWithoutItsWordFails) {
  struct row {
    const char* what;
    bool with_shndx;
    std::vector<uint64_t> words;
  };
  // "far" is symbol 2 and needs the third word. The short section has words for symbols 0 and 1,
  // so both rows end in the same message.
  const row rows[] = {{"no section", false, {}}, {"section too short", true, {0, 2}}};
  for (const row& r : rows) {
    object_parts p;
    p.symbols = {{p.strings.add("a"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 1},
                 {p.strings.add("far"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, raw_xindex}};
    p.with_shndx = r.with_shndx;
    p.shndx = r.words;
    // The fixture finishes the last file only, so each round has to release the one before it.
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = nullptr;
    ASSERT_TRUE(open(p)) << r.what;
    // A capture for each row, since only() expects a single message and both rows produce one.
    captured_messages messages;
    // Starts at 0, so the -1 checked below must come from the read.
    int64_t count = 0;
    EXPECT_TRUE(symbols(&count).empty()) << r.what;
    EXPECT_EQ(count, -1) << r.what;
    EXPECT_EQ(messages.only(),
              "sym.o symbol number 2 references nonexistent SHT_SYMTAB_SHNDX section")
        << r.what;
  }
}

TEST_P(SymbolTable, RawSymbolsByRange) {
  object_parts p;
  for (int i = 0; i < 4; ++i)
    p.symbols.push_back({p.strings.add("s" + std::to_string(i)), uint64_t(0x10 * i), 0,
                         elf_st_info(STB_GLOBAL, 0), 0, 1});
  ASSERT_TRUE(open(p));
  const elf_section_header* symtab = &elf_tdata(file_)->symtab_hdr;
  // Symbols 2 and 3 into the caller's buffers.
  const uint32_t size = GetParam().is64 ? 24 : 16;
  // Room for two entries as they stand in the file, 24 or 16 bytes each. With both buffers given,
  // the result is the caller's own array.
  std::vector<uint8_t> raw(2 * size);
  elf_symbol_rec out[2] = {};
  EXPECT_EQ(tav_elf_get_elf_syms(file_, symtab, 2, 2, out, raw.data(), nullptr), out);
  // The arguments are the count and then the first index. Index 0 is the null symbol, so index 2
  // is "s1" with value 0x10 and index 3 is "s2" with 0x20.
  EXPECT_EQ(out[0].st_value, 0x10u);
  EXPECT_EQ(out[1].st_value, 0x20u);
  // A range of 0 gives the caller's array back.
  EXPECT_EQ(tav_elf_get_elf_syms(file_, symtab, 0, 9, out, nullptr, nullptr), out);
  // Past the table.
  EXPECT_EQ(tav_elf_get_elf_syms(file_, symtab, 2, 4, nullptr, nullptr, nullptr), nullptr);
  // The table has five entries, 0 to 4; two from index 4 would need a sixth.
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // Here start plus count wraps round to 0, which a bare comparison of the sum with the table's
  // end would let through.
  EXPECT_EQ(tav_elf_get_elf_syms(file_, symtab, 1, ~uint64_t{0}, nullptr, nullptr, nullptr),
            nullptr);
  // The whole table, in a new array.
  elf_symbol_rec* all = tav_elf_get_elf_syms(file_, symtab, 5, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all[4].st_value, 0x30u);
  // An array the function allocated belongs to the caller and comes from malloc.
  std::free(all);
}

TEST_P(SymbolTable, TablePastTheEndOfTheFileFailsToRead) {
  object_parts p;
  p.symbols = {{p.strings.add("a"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 1}};
  // Far more than the image holds. Recognition still succeeds, and the failure comes when the
  // symbols are read. An array for the claimed size would take 16,777,216 pointers with 16-byte
  // entries.
  p.symtab_size = 0x10000000;
  ASSERT_TRUE(open(p));
  // Read without an array: the bound is as large as the header says.
  EXPECT_EQ(file_->target->read_symbol_table(file_, nullptr), -1);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
}

TEST_P(SymbolTable, NoDynamicTable) {
  ASSERT_TRUE(open(object_parts{}));
  EXPECT_EQ(file_->target->dyn_symbol_table_space(file_), -1);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST_P(SymbolTable, CommonSymbolsOfAPluginFileGoToItsCommonSection) {
  object_parts p;
  p.symbols = {{p.strings.add("c"), 8, 24, elf_st_info(STB_GLOBAL, STT_OBJECT), 0, raw_common},
               {p.strings.add("d"), 4, 8, elf_st_info(STB_GLOBAL, STT_OBJECT), 0, raw_common}};
  // Passed through open() so that the flag is on the file before recognition. Without it these
  // symbols would go to *COM*, as in the large table above.
  p.file_flags = ff_plugin;
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 2u);
  // The image has no section of this name, so it was made while the file was recognised or read.
  // Both symbols must share the one section.
  tav_sect* common = section("COMMON");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->sect_flags, sf_alloc | sf_common | sf_exclude | sf_keep);
  EXPECT_EQ(syms[0]->home_section, common);
  EXPECT_EQ(syms[1]->home_section, common);
  EXPECT_EQ(syms[0]->sym_value, 24u);
}

TEST_P(SymbolTable, ListingShowsSizeOrAlignmentAndOtherBits) {
  object_parts p;
  p.symbols = {
      {p.strings.add("func"), 2, 6, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1},
      {p.strings.add("common"), 16, 40, elf_st_info(STB_GLOBAL, STT_OBJECT), 0, raw_common},
      {p.strings.add("odd"), 0, 1, elf_st_info(STB_GLOBAL, STT_OBJECT), 0x82, 2},
      {p.strings.add("hid"), 0, 1, elf_st_info(STB_GLOBAL, STT_OBJECT), 2, 2},
  };
  ASSERT_TRUE(open(p));
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 4u);
  const bool wide = GetParam().is64;
  // Addresses print as 16 digits for 64-bit files and 8 for 32-bit ones; the buffer holds 16
  // digits and the null.
  auto address = [wide](uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, wide ? "%016llx" : "%08llx",
                  static_cast<unsigned long long>(v));
    return std::string(text);
  };
  EXPECT_EQ(listing(syms[0], tav_style_name), "func");
  // The flags in hexadecimal: global and function.
  EXPECT_EQ(listing(syms[0], tav_style_more), "elf " + address(2) + " a");
  // The first column is the address, section start plus value: 0x400100 + 2. The column after the
  // section is the size, 6. For the common symbol below, the first column is the size, 40, and the
  // later one the alignment, 16.
  EXPECT_EQ(listing(syms[0], tav_style_all),
            address(0x400102) + " g     F .text\t" + address(6) + " func");
  // A common symbol, neither local nor global, shows its alignment.
  EXPECT_EQ(listing(syms[1], tav_style_all),
            address(40) + "       O *COM*\t" + address(16) + " common");
  // The low bits of 0x82 alone would mean hidden, but with another bit set the whole byte is shown
  // as a number. A plain 2, in the next symbol, is shown as the word.
  EXPECT_EQ(listing(syms[2], tav_style_all),
            address(0x400200) + " g     O .data\t" + address(1) + " 0x82 odd");
  EXPECT_EQ(listing(syms[3], tav_style_all),
            address(0x400200) + " g     O .data\t" + address(1) + " .hidden hid");
  EXPECT_EQ(listing(syms[3], 3), "");
}

// A hook that writes a marker in place of the value and flags. Returning true tells the listing
// that this part is done; section, size and name still follow in the usual form.
bool print_value_its_way(tav_file*, std::FILE* stream, tav_sym*) {
  std::fputs("<value>", stream);
  return true;
}

TEST_P(SymbolTable, BackEndMayPrintValueAndFlagsItsWay) {
  object_parts p;
  p.symbols = {{p.strings.add("func"), 2, 6, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1}};
  ASSERT_TRUE(open(p));
  elf_backend_hooks backend = *tav_elf_file_backend(file_);
  backend.symbol_print_name = print_value_its_way;
  target_vector vector = *file_->target;
  vector.format_data = &backend;
  file_->target = &vector;
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 1u);
  const std::string size = GetParam().is64 ? "0000000000000006" : "00000006";
  EXPECT_EQ(listing(syms[0], tav_style_all), "<value> .text\t" + size + " func");
}

TEST_P(SymbolTable, TablesOfTheInputBecomeMarkersInTheOutput) {
  object_parts p;
  p.symbols = {{p.strings.add("in_symtab"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 3},
               {p.strings.add("in_text"), 0, 0, elf_st_info(STB_GLOBAL, 0), 0, 1}};
  ASSERT_TRUE(open(p));
  // The symbol above names the table by the literal index 3, so the test stops here if the layout
  // of open() changes.
  ASSERT_EQ(elf_tdata(file_)->symtab_index, 3u);
  const std::vector<tav_sym*> syms = symbols();
  ASSERT_EQ(syms.size(), 2u);
  // The index of the symbol table has no section: the symbol is absolute.
  EXPECT_EQ(syms[0]->home_section, tav_abs_section);
  // Both start zeroed, so an index of 0 after copying shows that no marker was stored.
  elf_canon_symbol out[2] = {};
  out[0].base.owner_file = file_;
  out[1].base.owner_file = file_;
  EXPECT_TRUE(file_->target->copy_symbol_private(file_, syms[0], file_, &out[0].base));
  // Index 3 is the table's place in the input and need not be its place in the output, so a marker
  // stands for "the symbol table" instead.
  EXPECT_EQ(out[0].elf_sym.st_shndx, 0xffffff40u);
  EXPECT_TRUE(file_->target->copy_symbol_private(file_, syms[1], file_, &out[1].base));
  EXPECT_EQ(out[1].elf_sym.st_shndx, 0u);
}

INSTANTIATE_TEST_SUITE_P(Classes, SymbolTable, ::testing::ValuesIn(elf_generic_class_rows),
                         elf_class_row_name);

}  // namespace
