// Synthetic PLT symbols of 32-bit MIPS executables: the header and the
// entries of each code form named after the symbols of their .got.plt
// slots, files without a PLT, and malformed PLTs and .rel.plt tables.
#include "tav/mips/mips_plt_symbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tav/elf/elf_generic.h"
#include "tav/elf/elf_records.h"
#include "tav/mips/mips_dyn_relocs.h"
#include "tav/mips/mips_plt.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/elf/elf_table_bytes.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

constexpr uint64_t plt_address = 0x400100;
constexpr uint64_t gotplt_address = 0x410000;
constexpr uint32_t micromips_flag = EF_MIPS_ARCH_ASE_MICROMIPS;

// The .got.plt slot of PLT entry i, past the two reserved words.
constexpr uint32_t slot(uint32_t i) { return gotplt_address + 8 + 4 * i; }

// Dynamic symbols 1-3.
enum : uint32_t { sym_puts = 1, sym_exit = 2, sym_f = 3 };

std::string code_bytes(bool big, const mips_code& code) {
  std::string out;
  for (uint32_t i = 0; i < code.count; ++i)
    out += word_table_bytes(big, code.widths[i], {code.units[i]});
  return out;
}

std::string words(bool big, const std::vector<uint64_t>& w) { return word_table_bytes(big, 4, w); }

// A standard header, then a standard entry that loads `gotplt`: lui $15,
// lw $25, jr $25, addiu $24 with the slot's high and low halves.
std::string standard_header(bool big) {
  return words(big, {0x3c1c0041, 0x8f990000, 0x279c0000, 0x031cc023, 0x03e07825, 0x0018c082,
                     0x0320f809, 0x2718fffe});
}
std::string standard_entry(bool big, uint32_t gotplt) {
  const uint32_t hi = ((gotplt + 0x8000) >> 16) & 0xffff;
  const uint32_t lo = gotplt & 0xffff;
  return words(big, {0x3c0f0000 | hi, 0x8df90000 | lo, 0x03200008, 0x25f80000 | lo});
}

// A 32-bit MIPS executable: .plt (1) at 0x400100, .got.plt (2), .dynsym
// (3) with puts, exit and f, .dynstr (4) and .rel.plt (5), which links to
// .dynsym.
struct plt_file {
  bool big = false;
  uint32_t e_flags = 0;
  uint16_t type = ET_EXEC;
  std::string third_name = "f";
  std::string plt;
  std::vector<test_reloc> relocs;
  std::function<void(elf_test_image&)> edit;

  std::string build() const {
    elf_test_image image(false, big);
    image.type = type;
    image.flags = e_flags;
    image.add({".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, plt_address, plt, 0, 0, 32});
    image.add({".got.plt", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, gotplt_address,
               std::string(32, '\0'), 0, 0, 4});
    test_strtab strings;
    const std::vector<test_symbol> symbols = {
        {strings.add("puts"), 0, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 0},
        {strings.add("exit"), 0, 0, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 0},
        {strings.add(third_name), 0, 0, elf_st_info(STB_WEAK, STT_FUNC), 0, 0}};
    image.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, symbol_table_bytes(false, big, symbols), 4, 1,
               4, 16});
    image.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, strings.bytes});
    image.add({".rel.plt", SHT_REL, SHF_ALLOC, 0, reloc_table_bytes(false, big, false, relocs), 3,
               1, 4, 8});
    if (edit) edit(image);
    return image.build().text();
  }
};

struct synthetic {
  std::string name;
  uint64_t value;
  uint32_t flags;
  uint64_t client;
};

class PltSymbols : public testing::Test {
 protected:
  ~PltSymbols() override { close(); }

  void close() {
    std::free(result_);
    result_ = nullptr;
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = nullptr;
  }

  // Opens the file and answers the hook's count.
  int64_t synthesize(const plt_file& spec) {
    close();
    bytes_ = spec.build();
    file_ = memory_input(bytes_, spec.big ? "elf32-bigmips" : "elf32-littlemips", "exe");
    EXPECT_NE(file_, nullptr);
    if (file_ == nullptr) return -2;
    file_->kind = tav_kind_object;
    if (file_->target->probe_object(file_) == nullptr) {
      ADD_FAILURE() << "not recognised";
      return -2;
    }
    dynamic_.assign(static_cast<size_t>(file_->target->dyn_symbol_table_space(file_)) /
                        sizeof(tav_sym*),
                    nullptr);
    const int64_t dyn_count = file_->target->read_dyn_symbol_table(file_, dynamic_.data());
    EXPECT_EQ(dyn_count, 3);
    return file_->target->make_synthetic_symbols(file_, 0, nullptr, dyn_count, dynamic_.data(),
                                                 &result_);
  }

  std::vector<synthetic> made(int64_t count) const {
    std::vector<synthetic> out;
    for (int64_t i = 0; i < count; ++i) {
      const tav_sym& s = result_[i];
      EXPECT_EQ(s.home_section, tav_find_section_named(file_, ".plt")) << s.sym_name;
      EXPECT_EQ(s.owner_file, file_) << s.sym_name;
      out.push_back({s.sym_name, s.sym_value, s.sym_flags, s.client.u});
    }
    return out;
  }

  // What a dynamic symbol's record carries beside its own flags.
  uint32_t entry_flags(uint32_t index) const {
    return dynamic_[index - 1]->sym_flags | symf_global | symf_synthetic;
  }

  std::string bytes_;
  tav_file* file_ = nullptr;
  std::vector<tav_sym*> dynamic_;
  tav_sym* result_ = nullptr;
  captured_messages messages_;
};

constexpr uint32_t header_flags = symf_synthetic | symf_function | symf_local;

void expect_symbols(const std::vector<synthetic>& got, const std::vector<synthetic>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].value, want[i].value) << want[i].name;
    EXPECT_EQ(got[i].flags, want[i].flags) << want[i].name;
    EXPECT_EQ(got[i].client, want[i].client) << want[i].name;
  }
}

// Two standard entries in either byte order; .rel.plt lists the slots the
// other way round, so the second entry's relocation is found by wrapping.
TEST_F(PltSymbols, StandardEntriesTakeTheirSlotsSymbolWithAtPlt) {
  for (bool big : {false, true}) {
    plt_file spec{.big = big};
    spec.plt = standard_header(big) + standard_entry(big, slot(0)) + standard_entry(big, slot(1));
    spec.relocs = {{slot(1), sym_exit, R_MIPS_JUMP_SLOT}, {slot(0), sym_puts, R_MIPS_JUMP_SLOT}};
    const int64_t count = synthesize(spec);
    ASSERT_EQ(count, 3) << big;
    expect_symbols(made(count), {{"_PROCEDURE_LINKAGE_TABLE_", 0, header_flags, 0},
                                 {"puts@plt", 32, entry_flags(sym_puts), 0},
                                 {"exit@plt", 48, entry_flags(sym_exit), 0}});
    EXPECT_EQ(result_[1].sym_flags & (symf_global | symf_synthetic), symf_global | symf_synthetic);
    EXPECT_TRUE(messages_.all().empty());
  }
}

// A MIPS16 entry for a symbol that also has a standard one; the entry
// loads its slot from the word at offset 12. An entry whose slot no
// relocation names gets no symbol; a last entry cut short by the end of
// .plt ends the walk.
TEST_F(PltSymbols, Mips16EntriesAndEntriesWithoutASlot) {
  plt_file spec;
  spec.plt = standard_header(false) + standard_entry(false, slot(0)) +
             standard_entry(false, slot(7)) +
             code_bytes(false, mips_plt_mips16_entry_code(slot(0))) +
             standard_entry(false, slot(1)).substr(0, 12);
  spec.relocs = {{slot(0), sym_puts, R_MIPS_JUMP_SLOT}, {slot(1), sym_exit, R_MIPS_JUMP_SLOT}};
  const int64_t count = synthesize(spec);
  ASSERT_EQ(count, 3);
  expect_symbols(made(count), {{"_PROCEDURE_LINKAGE_TABLE_", 0, header_flags, 0},
                               {"puts@plt", 32, entry_flags(sym_puts), 0},
                               {"puts@mips16plt", 64, entry_flags(sym_puts), 0xf0}});
}

// microMIPS PLTs as the linker writes them: the compressed header (24
// bytes) with ADDIUPC entries of 12 bytes, and the 32-bit-only header and
// entries of 32 and 16 bytes. Their symbols carry the microMIPS st_other.
TEST_F(PltSymbols, MicromipsHeadersAndEntries) {
  struct row {
    const char* what;
    bool big;
    bool insn32;
  };
  for (const row r : {row{"compressed, little", false, false}, row{"compressed, big", true, false},
                      row{"32-bit only", false, true}}) {
    plt_file spec{.big = r.big, .e_flags = micromips_flag};
    const uint64_t header = r.insn32 ? 32 : 24;
    const uint64_t entry = r.insn32 ? 16 : 12;
    auto entry_code = [&](uint32_t n) {
      if (r.insn32) return mips_plt_micromips_insn32_entry_code(slot(n));
      const uint64_t pc = (plt_address + header + n * entry) & ~uint64_t{3};
      return mips_plt_micromips_entry_code(static_cast<int64_t>(slot(n) - pc));
    };
    spec.plt = code_bytes(r.big, r.insn32 ? mips_plt_micromips_insn32_header_code(gotplt_address)
                                          : mips_plt_micromips_header_code(0x1000)) +
               code_bytes(r.big, entry_code(0)) + code_bytes(r.big, entry_code(1));
    spec.relocs = {{slot(0), sym_f, R_MIPS_JUMP_SLOT}, {slot(1), sym_puts, R_MIPS_JUMP_SLOT}};
    const int64_t count = synthesize(spec);
    ASSERT_EQ(count, 3) << r.what;
    expect_symbols(made(count), {{"_PROCEDURE_LINKAGE_TABLE_", 0, header_flags, 0x80},
                                 {"f@micromipsplt", header, entry_flags(sym_f), 0x80},
                                 {"puts@micromipsplt", header + entry, entry_flags(sym_puts),
                                  0x80}});
  }
}

// More entries than room for two per relocation: the records end the walk.
TEST_F(PltSymbols, TheSymbolArrayBoundsTheWalk) {
  plt_file spec;
  spec.plt = standard_header(false);
  for (int i = 0; i < 4; ++i) spec.plt += standard_entry(false, slot(0));
  spec.relocs = {{slot(0), sym_puts, R_MIPS_JUMP_SLOT}};
  const int64_t count = synthesize(spec);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(made(count).back().value, 48u);
}

// Names that outgrow the room sized for two records per relocation end
// the walk before the records do.
TEST_F(PltSymbols, TheNameRoomBoundsTheWalk) {
  plt_file spec;
  spec.third_name = std::string(100, 'n');
  spec.plt = standard_header(false);
  for (int i = 0; i < 4; ++i) spec.plt += standard_entry(false, slot(1));
  spec.relocs = {{slot(0), sym_puts, R_MIPS_JUMP_SLOT}, {slot(1), sym_f, R_MIPS_JUMP_SLOT}};
  const int64_t count = synthesize(spec);
  // Room for 2 x (4 + 100) name bytes and 2 x 16 for suffixes: two names
  // of 105 bytes.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(made(count).back().name, spec.third_name + "@plt");
}

// A little-endian PLT with one standard entry, for puts: what the cases
// below change.
plt_file one_entry_plt() {
  plt_file spec;
  spec.plt = standard_header(false) + standard_entry(false, slot(0));
  spec.relocs = {{slot(0), sym_puts, R_MIPS_JUMP_SLOT}};
  return spec;
}

struct no_plt_case {
  const char* what;
  std::function<void(plt_file&)> change;
};

void PrintTo(const no_plt_case& c, std::ostream* os) { *os << c.what; }

class NoPltSymbols : public PltSymbols, public testing::WithParamInterface<no_plt_case> {};

TEST_P(NoPltSymbols, AnswerNoneAndNoBlock) {
  plt_file spec = one_entry_plt();
  GetParam().change(spec);
  EXPECT_EQ(synthesize(spec), 0);
  EXPECT_EQ(result_, nullptr);
}

const no_plt_case no_plt_cases[] = {
    {"relocatable object", [](plt_file& s) { s.type = ET_REL; }},
    {"no .plt",
     [](plt_file& s) { s.edit = [](elf_test_image& i) { i.sections[1].name = ".text"; }; }},
    {"no .rel.plt",
     [](plt_file& s) { s.edit = [](elf_test_image& i) { i.sections[5].name = ".rel.dyn"; }; }},
    {".rel.plt of RELA entries",
     [](plt_file& s) {
       s.edit = [](elf_test_image& i) {
         i.sections[5].type = SHT_RELA;
         i.sections[5].entsize = 12;
         i.sections[5].data += std::string(4, '\0');
       };
     }},
    {".rel.plt linked elsewhere",
     [](plt_file& s) { s.edit = [](elf_test_image& i) { i.sections[5].link = 4; }; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoPltSymbols, testing::ValuesIn(no_plt_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST_F(PltSymbols, NoDynamicSymbolsGivesNone) {
  plt_file spec;
  spec.plt = standard_header(false);
  bytes_ = spec.build();
  file_ = memory_input(bytes_, "elf32-littlemips", "exe");
  ASSERT_NE(file_, nullptr);
  file_->kind = tav_kind_object;
  ASSERT_NE(file_->target->probe_object(file_), nullptr);
  EXPECT_EQ(_tav_mips_elf_synth_plt_symbols(file_, 0, nullptr, 0, nullptr, &result_), 0);
  EXPECT_EQ(result_, nullptr);
}

struct malformed_case {
  const char* what;
  std::function<void(plt_file&)> change;
  tav_err_code error;
  size_t messages;
};

void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.what; }

class MalformedPlt : public PltSymbols, public testing::WithParamInterface<malformed_case> {};

TEST_P(MalformedPlt, FailsWithoutABlock) {
  plt_file spec = one_entry_plt();
  GetParam().change(spec);
  EXPECT_EQ(synthesize(spec), -1);
  EXPECT_EQ(result_, nullptr);
  EXPECT_EQ(tav_last_error(), GetParam().error);
  EXPECT_EQ(messages_.all().size(), GetParam().messages);
}

std::string micromips_entry() { return code_bytes(false, mips_plt_micromips_entry_code(0x100)); }

const malformed_case malformed_cases[] = {
    {"microMIPS header without the microMIPS flag",
     [](plt_file& s) {
       s.plt = code_bytes(false, mips_plt_micromips_header_code(0x1000)) + micromips_entry();
     },
     tav_err_bad_input_value, 0},
    {"microMIPS 32-bit-only header without the flag",
     [](plt_file& s) {
       s.plt = code_bytes(false, mips_plt_micromips_insn32_header_code(gotplt_address));
     },
     tav_err_bad_input_value, 0},
    {"microMIPS entry without the flag",
     [](plt_file& s) { s.plt = standard_header(false) + micromips_entry() + std::string(4, '\0'); },
     tav_err_bad_input_value, 0},
    {"MIPS16 entry in a microMIPS file",
     [](plt_file& s) {
       s.e_flags = micromips_flag;
       s.plt = standard_header(false) + code_bytes(false, mips_plt_mips16_entry_code(slot(0)));
     },
     tav_err_bad_input_value, 0},
    {".plt of 15 bytes", [](plt_file& s) { s.plt = standard_header(false).substr(0, 15); },
     tav_err_bad_input_value, 0},
    // The reader reports the index and gives it the absolute symbol.
    {"symbol index past .dynsym",
     [](plt_file& s) { s.relocs = {{slot(0), 4, R_MIPS_JUMP_SLOT}}; }, tav_err_bad_input_value,
     1},
    {"relocation without a symbol",
     [](plt_file& s) { s.relocs = {{slot(0), 0, R_MIPS_JUMP_SLOT}}; },
     tav_err_bad_input_value, 0},
    {".rel.plt past the end of the file",
     [](plt_file& s) { s.edit = [](elf_test_image& i) { i.sections[5].size_override = 0x8000; }; },
     tav_err_truncated, 0},
    {".plt past the end of the file",
     [](plt_file& s) { s.edit = [](elf_test_image& i) { i.sections[1].size_override = 0x8000; }; },
     tav_err_truncated, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, MalformedPlt, testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return case_name(info.param.what); });

// The VxWorks vectors keep the generic ELF symbols.
TEST(PltSymbolSlots, ThirtyTwoBitVectorsButVxWorks) {
  EXPECT_EQ(elf32_littlemips_vec.make_synthetic_symbols, _tav_mips_elf_synth_plt_symbols);
  EXPECT_EQ(elf32_bigmips_vec.make_synthetic_symbols, _tav_mips_elf_synth_plt_symbols);
  EXPECT_EQ(elf32_tradbigmips_vec.make_synthetic_symbols, _tav_mips_elf_synth_plt_symbols);
  EXPECT_EQ(elf32_littlemips_vxworks_vec.make_synthetic_symbols, _tav_elf_plt_synthetic_symbols);
  EXPECT_EQ(elf32_bigmips_vxworks_vec.make_synthetic_symbols, _tav_elf_plt_synthetic_symbols);
}

}  // namespace
