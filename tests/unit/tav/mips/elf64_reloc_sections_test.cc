// The relocation sections of 64-bit MIPS files through the class record:
// a section's REL and RELA tables read as three library relocations per
// entry, an output section's relocations written as entries and read back,
// and the dynamic .rel.plt behind the PLT symbols.
#include "tav/mips/mips_elf64_relocs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tav/arch/archures.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_records.h"
#include "tav/mips/mips_howto.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// The type word of a big-endian generic ELF64 r_info holds r_ssym, r_type3,
// r_type2 and r_type from high byte to low: the 64-bit MIPS entry.
constexpr uint32_t types(uint8_t type, uint8_t type2 = 0, uint8_t type3 = 0) {
  // For example, GPREL16 (7), SUB (0x18) and HI16 (5) give 0x051807. Types left out are zero,
  // which is R_MIPS_NONE.
  return uint32_t{type3} << 16 | uint32_t{type2} << 8 | type;
}

// Holds names in place of pointers, so relocations can be compared by content even when they come
// from different files or symbol tables.
struct reloc_view {
  std::string symbol;
  uint64_t site;
  uint64_t addend;
  std::string recipe;
  bool operator==(const reloc_view&) const = default;
};

// Lets GoogleTest print readable entries when two lists differ.
std::ostream& operator<<(std::ostream& os, const reloc_view& r) {
  return os << r.symbol << "@" << r.site << "+" << r.addend << " " << r.recipe;
}

std::vector<reloc_view> views_of(tav_reloc_entry* const* relocs, int64_t count) {
  std::vector<reloc_view> out;
  // A failed read reports -1, so the signed comparison skips the loop and the result is empty.
  for (int64_t i = 0; i < count; ++i) {
    const tav_reloc_entry* r = relocs[static_cast<size_t>(i)];
    out.push_back({(*r->sym_slot)->sym_name, r->site, r->addend_value, r->recipe->recipe_name});
  }
  return out;
}

class Elf64RelocSections : public testing::Test {
 protected:
  // A test that finishes the file itself has to reset `file_` to null, or it would be finished a
  // second time here.
  ~Elf64RelocSections() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }

  // An n64 object: .text (1), .symtab (2) with f and g, .strtab (3).
  elf_test_image object() {
    // The order of the `add` calls fixes the section indices that `table` and the symbols refer
    // to. Index 0 is the null section, so `.text` becomes 1.
    elf_test_image image(true, true);
    image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, std::string(64, '\0'), 0, 0,
               8});
    test_strtab strings;
    const std::vector<test_symbol> symbols = {
        {strings.add("f"), 0, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 1},
        {strings.add("g"), 0x20, 0, elf_st_info(STB_GLOBAL, 0), 0, 1}};
    // Link 3 names `.strtab`. Info 1 is the index of the first global symbol, directly after the
    // null symbol, and 24 is the size of an ELF64 symbol.
    image.add({".symtab", SHT_SYMTAB, 0, 0, symbol_table_bytes(true, true, symbols), 3, 1, 8, 24});
    image.add({".strtab", SHT_STRTAB, 0, 0, strings.bytes});
    return image;
  }

  // Link 2 and info 1 tie the table to the `.symtab` and `.text` of `object()`, so it must be
  // added after them. An entry takes 24 bytes with an addend and 16 without.
  static elf_test_section table(const char* name, bool rela, const std::vector<test_reloc>& rs) {
    return {name, rela ? SHT_RELA : SHT_REL, 0, 0, reloc_table_bytes(true, true, rela, rs), 2, 1,
            8, rela ? 24u : 16u};
  }

  void open(elf_test_image& image, const char* target = "elf64-bigmips") {
    // Kept in a member so that the image bytes live as long as the file opened over them.
    bytes_ = image.build().text();
    file_ = memory_input(bytes_, target, "in.o");
    ASSERT_NE(file_, nullptr);
    // The probe is called straight through the target vector, so the file's kind is set by hand
    // beforehand.
    file_->kind = tav_kind_object;
    ASSERT_NE(file_->target->probe_object(file_), nullptr);
    read_symbols(file_);
  }

  // Sizes the array by what the target asks for. `relocs_of` passes these slots to the reader, so
  // this must have run on the same file first.
  void read_symbols(tav_file* file) {
    symbols_.assign(static_cast<size_t>(file->target->symbol_table_space(file)) / sizeof(tav_sym*),
                    nullptr);
    ASSERT_GE(file->target->read_symbol_table(file, symbols_.data()), 0);
  }

  // The section's library relocations through the target's slots; none
  // when the read fails.
  std::vector<reloc_view> relocs_of(tav_file* file, const char* name, int64_t* count) {
    // The count comes back separately from the views because an empty list alone would not tell a
    // failed read (-1) from a section without relocations.
    tav_sect* sect = tav_find_section_named(file, name);
    const int64_t space = file->target->reloc_table_space(file, sect);
    std::vector<tav_reloc_entry*> relocs(static_cast<size_t>(space) / sizeof(tav_reloc_entry*));
    *count = file->target->read_reloc_table(file, sect, relocs.data(), symbols_.data());
    return views_of(relocs.data(), *count);
  }

  std::string bytes_;
  tav_file* file_ = nullptr;
  std::vector<tav_sym*> symbols_;
  captured_messages messages_;
};

TEST_F(Elf64RelocSections, RelThenRelaEntriesAsThreeRelocationsEach) {
  elf_test_image image = object();
  // Symbol 2 is `g`, as the null symbol takes index 0. A REL entry has no addend field, so 0 is
  // expected for it.
  image.add(table(".rel.text", false, {{0x8, 2, types(R_MIPS_64)}}));
  image.add(table(".rela.text", true,
                  {{0x10, 1, types(R_MIPS_GPREL16, R_MIPS_SUB, R_MIPS_HI16), 4},
                   {0x18, 2, types(R_MIPS_GPREL32, R_MIPS_64), -8}}));
  open(image);
  int64_t count = 0;
  const std::vector<reloc_view> got = relocs_of(file_, ".text", &count);
  // One REL and two RELA entries, each read as three relocations.
  ASSERT_EQ(count, 9);
  const char* abs = tav_abs_section->sym_slot[0]->sym_name;
  // REL entries come first, then RELA. Within an entry only the first relocation carries the
  // symbol and the addend; the other two use the absolute symbol with addend 0, and unused types
  // appear as R_MIPS_NONE. The addend -8 reads back unsigned as ~7.
  EXPECT_EQ(got, (std::vector<reloc_view>{
                     {"g", 0x8, 0, "R_MIPS_64"},
                     {abs, 0x8, 0, "R_MIPS_NONE"},
                     {abs, 0x8, 0, "R_MIPS_NONE"},
                     {"f", 0x10, 4, "R_MIPS_GPREL16"},
                     {abs, 0x10, 0, "R_MIPS_SUB"},
                     {abs, 0x10, 0, "R_MIPS_HI16"},
                     {"g", 0x18, ~uint64_t{7}, "R_MIPS_GPREL32"},
                     {abs, 0x18, 0, "R_MIPS_64"},
                     {abs, 0x18, 0, "R_MIPS_NONE"},
                 }));
  EXPECT_TRUE(messages_.all().empty());
}

TEST_F(Elf64RelocSections, TablesThatDoNotMatchTheSectionAreRefused) {
  // Past the end of the file.
  elf_test_image far = object();
  far.add(table(".rela.text", true, {{0x10, 1, types(R_MIPS_64)}}));
  // Moves only the table's recorded file offset to 1 MiB, far beyond this small image, so the
  // headers still parse and it is the relocation read that fails.
  far.sections.back().offset_override = 0x100000;
  open(far);
  int64_t count = 0;
  relocs_of(file_, ".text", &count);
  EXPECT_EQ(count, -1);
  // `open` overwrites `file_` and the destructor finishes only the last one, so the first file is
  // finished here.
  tav_file_finish(file_);
  file_ = nullptr;
  // An unknown type fails the read after the lookup's message.
  elf_test_image unknown = object();
  // The bad type is the second of the three, so the check must cover more than the first; 200 is
  // the 0xc8 in the message.
  unknown.add(table(".rela.text", true, {{0x10, 1, types(R_MIPS_64, 200)}}));
  open(unknown);
  relocs_of(file_, ".text", &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(messages_.all().back(), "in.o: unsupported relocation type 0xc8");
}

// Written as a relocatable output and read back: a relocation with two
// absolute followers at its place is one entry, and the entries come back
// as the same relocations.
TEST_F(Elf64RelocSections, OutputRelocationsRoundTrip) {
  memory_output out("elf64-bigmips", "out.o");
  tav_file* o = out.get();
  o->file_flags |= ff_has_relocs;
  ASSERT_TRUE(o->target->select_machine(o, tav_arch_mips, 0));
  tav_sect* text =
      out.empty_section(".text", 0, 32, sf_alloc | sf_load | sf_code | sf_has_contents | sf_relocs);
  tav_sym* f = out.symbol("f", text, 0, symf_global);
  tav_sym* abs = tav_abs_section->sym_slot[0];
  auto rela = [&](uint32_t type) { return mips_elf64_howto_for_type(o, type, true); };
  // Four library relocations make two entries: the three at 0x10 share one and the one at 0x18 has
  // its own. Each stores the address of a symbol pointer, so `f` and `abs` must stay alive until
  // the file is written.
  std::vector<tav_reloc_entry> entries = {
      {&f, 0x10, 4, rela(R_MIPS_GPREL16)}, {&abs, 0x10, 0, rela(R_MIPS_SUB)}, {&abs, 0x10, 0,
                                                                               rela(R_MIPS_HI16)},
      {&f, 0x18, 0, rela(R_MIPS_64)}};
  std::vector<tav_reloc_entry*> pointers;
  // Points into `entries`, which must not grow afterwards, since a reallocation would leave these
  // pointers dangling.
  for (tav_reloc_entry& e : entries) pointers.push_back(&e);
  // The section refers to the vector's storage and does not own it, so `pointers` has to outlive
  // the write.
  text->out_relocs = pointers.data();
  text->reloc_total = static_cast<uint32_t>(pointers.size());
  tav_file* back = out.reopen();
  ASSERT_NE(back, nullptr);
  // The symbols must be those of the reopened file, because its relocations are resolved against
  // this array.
  read_symbols(back);
  int64_t count = 0;
  const std::vector<reloc_view> got = relocs_of(back, ".text", &count);
  // Six and not four: on reading, the lone relocation at 0x18 is filled up with two R_MIPS_NONE
  // followers.
  ASSERT_EQ(count, 6);
  const char* abs_name = abs->sym_name;
  EXPECT_EQ(got, (std::vector<reloc_view>{
                     {"f", 0x10, 4, "R_MIPS_GPREL16"},
                     {abs_name, 0x10, 0, "R_MIPS_SUB"},
                     {abs_name, 0x10, 0, "R_MIPS_HI16"},
                     {"f", 0x18, 0, "R_MIPS_64"},
                     {abs_name, 0x18, 0, "R_MIPS_NONE"},
                     {abs_name, 0x18, 0, "R_MIPS_NONE"},
                 }));
}

// An n64 executable: .plt (1) at 0x120000100, .dynsym (2) with puts and
// exit, .dynstr (3) and .rel.plt (4).
elf_test_image plt_executable() {
  // As in `object()`, the order of the `add` calls fixes the indices: `.rel.plt` links to
  // `.dynsym` (2) and its info names `.plt` (1). Both symbols have section index 0, so they are
  // undefined here and must come from a shared library.
  elf_test_image image(true, true);
  image.type = ET_EXEC;
  image.add({".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x120000100, std::string(64, '\0'),
             0, 0, 32});
  test_strtab strings;
  const std::vector<test_symbol> symbols = {
      {strings.add("puts"), 0, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 0},
      {strings.add("exit"), 0, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 0}};
  image.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, symbol_table_bytes(true, true, symbols), 3, 1, 8,
             24});
  image.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, strings.bytes});
  image.add({".rel.plt", SHT_REL, SHF_ALLOC, 0,
             reloc_table_bytes(true, true, false,
                               {{0x120010010, 1, types(R_MIPS_JUMP_SLOT)},
                                {0x120010018, 2, types(R_MIPS_JUMP_SLOT)}}),
             2, 1, 8, 16});
  return image;
}

TEST_F(Elf64RelocSections, DynamicRelocationsAndPltSymbolsReadTheDynamicTable) {
  elf_test_image image = plt_executable();
  bytes_ = image.build().text();
  file_ = memory_input(bytes_, "elf64-bigmips", "exe");
  ASSERT_NE(file_, nullptr);
  file_->kind = tav_kind_object;
  ASSERT_NE(file_->target->probe_object(file_), nullptr);
  std::vector<tav_sym*> dynamic(
      static_cast<size_t>(file_->target->dyn_symbol_table_space(file_)) / sizeof(tav_sym*));
  const int64_t dyn_count = file_->target->read_dyn_symbol_table(file_, dynamic.data());
  // The null symbol at index 0 is not counted, so `puts` and `exit` are the two.
  ASSERT_EQ(dyn_count, 2);
  // Three library relocations for each entry of the dynamic tables.
  EXPECT_EQ(file_->target->dyn_reloc_table_space(file_),
            static_cast<int64_t>(3 * (1 + 2) * sizeof(tav_reloc_entry*)));
  // Every relocation of every entry is read, the null pointer after them.
  std::vector<tav_reloc_entry*> relocs(
      static_cast<size_t>(file_->target->dyn_reloc_table_space(file_)) / sizeof(tav_reloc_entry*),
      nullptr);
  ASSERT_EQ(file_->target->read_dyn_reloc_table(file_, relocs.data(), dynamic.data()), 6);
  EXPECT_EQ(relocs[6], nullptr);
  const char* abs_name = tav_abs_section->sym_slot[0]->sym_name;
  EXPECT_EQ(views_of(relocs.data(), 6), (std::vector<reloc_view>{
                      {"puts", 0x120010010, 0, "R_MIPS_JUMP_SLOT"},
                      {abs_name, 0x120010010, 0, "R_MIPS_NONE"},
                      {abs_name, 0x120010010, 0, "R_MIPS_NONE"},
                      {"exit", 0x120010018, 0, "R_MIPS_JUMP_SLOT"},
                      {abs_name, 0x120010018, 0, "R_MIPS_NONE"},
                      {abs_name, 0x120010018, 0, "R_MIPS_NONE"},
                  }));
  tav_sym* made = nullptr;
  // No ordinary symbols are passed, so the names come from the dynamic table, through the symbols
  // that the `.rel.plt` entries refer to.
  const int64_t n =
      file_->target->make_synthetic_symbols(file_, 0, nullptr, dyn_count, dynamic.data(), &made);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(made[0].sym_name, "puts@plt");
  // Values are relative to the start of `.plt`, not addresses. The first entry follows a 32-byte
  // header and entries are 16 bytes long, which gives 32 and then 48.
  EXPECT_EQ(made[0].sym_value, 32u);
  EXPECT_STREQ(made[1].sym_name, "exit@plt");
  EXPECT_EQ(made[1].sym_value, 48u);
  // The caller owns the returned array and releases it with one call, so it must come after the
  // last use of `made`.
  std::free(made);
}

}  // namespace
