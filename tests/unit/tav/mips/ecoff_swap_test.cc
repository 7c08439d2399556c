// ECOFF symbolic-debug records: their external forms in both widths and
// byte orders, and `.mdebug` read from a MIPS file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tav/debug/ecoff.h"
#include "tav/elf/elf_backend.h"
#include "tav/mips/mips_ecoff_swap.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/tav/section_fixture.h"
#include "tav/mips/mips_backend_records.h"

namespace {

// A file of a MIPS vector: what the converters read the byte order from.
struct mips_file {
  // Only the target vector is set and nothing is opened, which is enough for converters that need
  // no more than the byte order.
  explicit mips_file(bool big, bool elf64) {
    file.target = elf64 ? (big ? &elf64_bigmips_vec : &elf64_littlemips_vec)
                        : (big ? &elf32_bigmips_vec : &elf32_littlemips_vec);
  }
  tav_file file{};
};

const ecoff_swap_table& swap_of(bool elf64) { return elf64 ? mips_ecoff64_swap : mips_ecoff32_swap; }

// Since 37 is odd, no value repeats within 256 bytes: the sequence begins 11, 48, 85, 122. A
// swapped, shifted or dropped byte therefore shows up as a mismatch.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

// One record kind: its size in a form, a read-then-write of it, and the
// bits of each byte that the internal form keeps.
struct record_kind {
  const char* label;
  std::function<uint64_t(const ecoff_swap_table&)> size;
  // Reads external bytes into the internal record and writes them out again. The record type is
  // hidden behind `void` pointers so that all kinds fit in one table.
  std::function<void(const ecoff_swap_table&, tav_file*, const void*, void*)> round_trip;
  // Returns a mask for the byte at offset `at`: 0xff if it must survive unchanged, 0 if it must be
  // written as zero.
  std::function<uint8_t(bool elf64, bool big, size_t at)> kept_bits;
};

// `read` and `write` are pointers to members of the swap table that are themselves function
// pointers. The same pair thus works with the 32-bit and the 64-bit table, and `T` is deduced from
// their signatures.
template <typename T>
auto round_trip(void (*ecoff_swap_table::*read)(tav_file*, const void*, T*),
                void (*ecoff_swap_table::*write)(tav_file*, const T*, void*)) {
  return [read, write](const ecoff_swap_table& s, tav_file* f, const void* in, void* out) {
    // Zeroed first, so a field the reader leaves alone is written as zero and not as stack
    // contents.
    T record{};
    (s.*read)(f, in, &record);
    (s.*write)(f, &record, out);
  };
}

uint8_t all_bits(bool, bool, size_t) { return 0xff; }

std::vector<record_kind> record_kinds() {
  return {
      {"symbolic header", [](const ecoff_swap_table& s) { return s.header_size; },
       round_trip(&ecoff_swap_table::read_symbolic_header, &ecoff_swap_table::write_symbolic_header),
       all_bits},
      {"file descriptor", [](const ecoff_swap_table& s) { return s.file_descriptor_size; },
       round_trip(&ecoff_swap_table::read_file_descriptor,
                  &ecoff_swap_table::write_file_descriptor),
       [](bool elf64, bool big, size_t at) -> uint8_t {
         // Offset of the byte that shares the debug level with reserved bits. The level takes the
         // top two bits in big-endian files and the bottom two in little-endian ones, hence the
         // masks 0xc0 and 0x03.
         const size_t bits2 = elf64 ? 89 : 61;
         // The reserved tail is two bytes (62 and 63) in the 32-bit form and six (90 to 95) in the
         // 64-bit form, and must come out as zero.
         const size_t zero_from = elf64 ? 90 : 62;
         const size_t zero_to = elf64 ? 96 : 64;
         if (at == bits2) return big ? 0xc0 : 0x03;  // the debug level only
         // proc_first and proc_count are 16-bit inside, 4 bytes in the 64-bit form.
         if (elf64 && at >= 64 && at < 72 && (at % 4 < 2) == big) return 0;
         // Reached for the bytes not handled above; everything outside the reserved tail has to
         // survive whole.
         return at >= zero_from && at < zero_to ? 0 : 0xff;
       }},
      {"procedure descriptor", [](const ecoff_swap_table& s) { return s.procedure_size; },
       round_trip(&ecoff_swap_table::read_procedure, &ecoff_swap_table::write_procedure), all_bits},
      {"local symbol", [](const ecoff_swap_table& s) { return s.local_symbol_size; },
       round_trip(&ecoff_swap_table::read_local_symbol, &ecoff_swap_table::write_local_symbol),
       all_bits},
      {"external symbol", [](const ecoff_swap_table& s) { return s.external_symbol_size; },
       round_trip(&ecoff_swap_table::read_external_symbol,
                  &ecoff_swap_table::write_external_symbol),
       [](bool elf64, bool big, size_t at) -> uint8_t {
         // Three flag bits share this byte with reserved ones. It opens the 32-bit record but
         // follows the 16-byte symbol in the 64-bit one, and the flags sit at the top or the
         // bottom depending on byte order.
         if (at == (elf64 ? 16u : 0u)) return big ? 0xe0 : 0x07;
         // Reserved bytes after the flags: three in the 64-bit form, one in the 32-bit form.
         if (elf64 ? (at >= 17 && at < 20) : at == 1) return 0;
         return 0xff;
       }},
      {"optimisation entry", [](const ecoff_swap_table& s) { return s.optimisation_size; },
       round_trip(&ecoff_swap_table::read_optimisation, &ecoff_swap_table::write_optimisation),
       all_bits},
      {"dense number", [](const ecoff_swap_table& s) { return s.dense_number_size; },
       round_trip(&ecoff_swap_table::read_dense_number, &ecoff_swap_table::write_dense_number),
       all_bits},
      {"relative file", [](const ecoff_swap_table& s) { return s.relative_file_size; },
       round_trip(&ecoff_swap_table::read_relative_file, &ecoff_swap_table::write_relative_file),
       all_bits},
  };
}

struct form_case {
  record_kind kind;
  bool elf64;
  bool big;
};

// Crosses the eight record kinds with both widths and both byte orders, which makes 32 cases.
std::vector<form_case> form_cases() {
  std::vector<form_case> cases;
  for (const record_kind& k : record_kinds())
    for (bool elf64 : {false, true})
      for (bool big : {false, true}) cases.push_back({k, elf64, big});
  return cases;
}

class RecordForms : public testing::TestWithParam<form_case> {};

TEST_P(RecordForms, ReadThenWriteKeepsTheBytesButTheReservedOnes) {
  const form_case& c = GetParam();
  mips_file f(c.big, c.elf64);
  const ecoff_swap_table& swap = swap_of(c.elf64);
  const size_t size = c.kind.size(swap);
  const std::vector<uint8_t> in = pattern(size);
  // The 0xee fill makes an unwritten byte visible: reserved bytes must be actively written as
  // zero, not just skipped.
  std::vector<uint8_t> out(size, 0xee);
  c.kind.round_trip(swap, &f.file, in.data(), out.data());
  for (size_t i = 0; i < size; ++i)
    EXPECT_EQ(out[i], in[i] & c.kind.kept_bits(c.elf64, c.big, i)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordForms, testing::ValuesIn(form_cases()),
                         [](const testing::TestParamInfo<form_case>& info) {
                           // Width and byte order are added because each label occurs four times
                           // and test names must be unique, as in "local symbol 64 big".
                           return case_name(std::string(info.param.kind.label) +
                                            (info.param.elf64 ? " 64" : " 32") +
                                            (info.param.big ? " big" : " little"));
                         });

TEST(RecordFields, ThirtyTwoBitFieldsAreSignExtended) {
  mips_file f(true, false);
  // In the big-endian 32-bit record the file index is the 16-bit field at offset 2, so 0xfffe must
  // be read as -2 and not as 65534.
  uint8_t ext[16] = {0x00, 0x00, 0xff, 0xfe};
  ecoff_ext_sym sym{};
  mips_ecoff32_swap.read_external_symbol(&f.file, ext, &sym);
  EXPECT_EQ(sym.file_index, -2);

  std::vector<uint8_t> fdr(72);
  fdr[0] = 0x80;  // address 0x80000000
  ecoff_file_desc fd{};
  mips_ecoff32_swap.read_file_descriptor(&f.file, fdr.data(), &fd);
  // A 32-bit MIPS address with its top bit set is widened with ones, so 0x80000000 becomes
  // 0xffffffff80000000.
  EXPECT_EQ(fd.address, 0xffffffff80000000u);
}

TEST(RecordFields, ThirtyTwoBitProcedureHasNoSixtyFourBitFields) {
  mips_file f(false, false);
  const std::vector<uint8_t> ext(52, 0xff);
  ecoff_proc_desc pd{};
  // These three fields have no place in the 52-byte form. Starting them at nonzero values proves
  // that the reader clears them instead of leaving old contents.
  pd.gp_prologue = 9;
  pd.prof = 1;
  pd.local_offset = 3;
  mips_ecoff32_swap.read_procedure(&f.file, ext.data(), &pd);
  EXPECT_EQ(pd.gp_prologue, 0);
  EXPECT_EQ(pd.prof, 0u);
  EXPECT_EQ(pd.local_offset, 0);
  // With every input byte 0xff, this also shows that the register number is read as unsigned:
  // 0xffff, not -1.
  EXPECT_EQ(pd.frame_reg, 0xffff);
}

// The type (6 bits), class (5), one reserved bit and the index (20) share one word, filled from
// the top in big-endian files and from the bottom in little-endian ones.
TEST(RecordFields, LocalSymbolBitsInEitherByteOrder) {
  ecoff_local_sym sym{};
  sym.sym_type = 6;
  sym.storage_class = 1;
  sym.index = 0x12345;
  for (const bool big : {false, true}) {
    mips_file f(big, false);
    uint8_t ext[12] = {};
    mips_ecoff32_swap.write_local_symbol(&f.file, &sym, ext);
    // The packed word is the last four bytes of the 12-byte record, after the string offset and
    // the value.
    const std::vector<uint8_t> bits(ext + 8, ext + 12);
    // Big-endian: 6 << 26 | 1 << 21 | 0x12345 is 0x18212345, stored high byte first.
    // Little-endian: 6 | 1 << 6 | 0x12345 << 12 is 0x12345046, stored low byte first.
    const std::vector<uint8_t> expected =
        big ? std::vector<uint8_t>{0x18, 0x21, 0x23, 0x45} : std::vector<uint8_t>{0x46, 0x50, 0x34, 0x12};
    EXPECT_EQ(bits, expected);
  }
}

TEST(RecordFields, OptimisationValueSurvivesEitherByteOrder) {
  for (const bool big : {false, true}) {
    mips_file f(big, true);
    ecoff_opt_entry entry{};
    entry.opt_type = 4;
    entry.opt_value = 0x123456;
    entry.rel_index.rel_file = 0xabc;
    entry.rel_index.index = 0x54321;
    entry.opt_offset = 77;
    uint8_t ext[12] = {};
    mips_ecoff64_swap.write_optimisation(&f.file, &entry, ext);
    // The 24-bit value follows the one-byte type, so its first byte is the high one, 0x12, in
    // big-endian files and the low one, 0x56, in little-endian files.
    EXPECT_EQ(ext[1], big ? 0x12 : 0x56);
    ecoff_opt_entry back{};
    mips_ecoff64_swap.read_optimisation(&f.file, ext, &back);
    EXPECT_EQ(back.opt_value, 0x123456u);
    // File number and index are packed into one word, 12 and 20 bits wide. 0xabc needs all of its
    // 12 bits, so a wrong split would disturb one of the two.
    EXPECT_EQ(back.rel_index.rel_file, 0xabcu);
    EXPECT_EQ(back.rel_index.index, 0x54321u);
    EXPECT_EQ(back.opt_offset, 77u);
  }
}

TEST(RecordFields, TypeInfoInEitherByteOrder) {
  ecoff_type_info t{};
  t.is_bitfield = 1;
  t.basic_type = 0x21;
  t.qual0 = 1;
  t.qual1 = 2;
  t.qual2 = 3;
  t.qual3 = 4;
  t.qual4 = 5;
  t.qual5 = 6;
  for (const bool big : {false, true}) {
    uint8_t ext[4];
    _tav_ecoff_write_type_info(big, &t, ext);
    // The bitfield flag is the outermost bit and the basic type starts two bits further in.
    // Big-endian gives 0x80 | 0x21 = 0xa1; little-endian gives 1 | 0x21 << 2 = 0x85.
    EXPECT_EQ(ext[0], big ? 0xa1 : 0x85);
    ecoff_type_info back{};
    _tav_ecoff_read_type_info(big, ext, &back);
    EXPECT_EQ(back.qual5, 6u);
    EXPECT_EQ(back.basic_type, 0x21u);
  }
}

// Compares addresses, so each back end must point at the shared table itself and not at an equal
// copy. The magic numbers are what tells the two forms apart.
TEST(RecordTables, MipsBackEndsCarryTheirForm) {
  EXPECT_EQ(elf32_mips_backend.ecoff_debug_swaps, &mips_ecoff32_swap);
  EXPECT_EQ(elf32_vxworks_mips_backend.ecoff_debug_swaps, &mips_ecoff32_swap);
  EXPECT_EQ(elf64_mips_backend.ecoff_debug_swaps, &mips_ecoff64_swap);
  EXPECT_EQ(elf64_fbsd_mips_backend.ecoff_debug_swaps, &mips_ecoff64_swap);
  EXPECT_EQ(mips_ecoff32_swap.symbolic_magic, 0x7009);
  EXPECT_EQ(mips_ecoff64_swap.symbolic_magic, 0x1992);
  EXPECT_EQ(mips_ecoff64_swap.read_debug_info, _tav_mips_elf_read_mdebug);
}

// A little-endian 32-bit `.mdebug` at the start of a file: the header, then
// the tables the test asks for.
class MdebugRead : public testing::Test {
 protected:
  // The bytes are no ELF file, so the target is named explicitly and the section is created by
  // hand. On failure `file_` stays null and `TearDown` has nothing to close.
  tav_file* open(const std::vector<uint8_t>& bytes) {
    const std::string path =
        dir_.write("m.o", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    file_ = tav_open_for_reading(path.c_str(), "elf32-littlemips");
    if (file_ == nullptr) return nullptr;
    section_ = tav_create_section_flagged(file_, ".mdebug", sf_has_contents | sf_debugging);
    // The size covers the whole file, header and tables together.
    section_->byte_size = bytes.size();
    return file_;
  }
  void TearDown() override {
    if (file_ != nullptr) tav_file_close(file_);
  }
  // `total` must be at least 96, the size of the 32-bit header. The header is written
  // little-endian to match the target used in `open`.
  std::vector<uint8_t> with_header(const ecoff_symbolic_header& h, size_t total) {
    mips_file f(false, false);
    std::vector<uint8_t> bytes(total);
    mips_ecoff32_swap.write_symbolic_header(&f.file, &h, bytes.data());
    // Every byte after the header holds its own file offset, so a table's contents reveal where it
    // was read from.
    for (size_t i = 96; i < total; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
  }

  scratch_dir dir_;
  tav_file* file_ = nullptr;
  tav_sect* section_ = nullptr;
};

// A file that holds just the header is valid: the read succeeds, tables with a zero count stay
// null, and freeing such a result must work too.
TEST_F(MdebugRead, ZeroCountsGiveEmptyTables) {
  ecoff_symbolic_header h{};
  h.magic = 0x7009;
  ASSERT_NE(open(with_header(h, 96)), nullptr);
  mdebug_info info;
  ASSERT_TRUE(_tav_mips_elf_read_mdebug(file_, section_, &info));
  EXPECT_EQ(info.header.magic, 0x7009);
  EXPECT_EQ(info.lines, nullptr);
  EXPECT_EQ(info.file_descs, nullptr);
  EXPECT_EQ(info.ext_syms, nullptr);
  EXPECT_EQ(info.internal_fdescs, nullptr);
  _tav_mips_elf_free_mdebug(&info);
}

TEST_F(MdebugRead, TablesComeFromTheirFilePositions) {
  ecoff_symbolic_header h{};
  h.magic = 0x7009;
  h.line_bytes = 5;
  // Offsets count from the start of the file. The gaps between the tables keep a table read from
  // its neighbour's position from passing unnoticed.
  h.line_offset = 100;
  h.local_str_bytes = 3;
  h.local_str_offset = 110;
  h.fdesc_count = 1;
  h.fdesc_offset = 120;
  ASSERT_NE(open(with_header(h, 192)), nullptr);
  mdebug_info info;
  ASSERT_TRUE(_tav_mips_elf_read_mdebug(file_, section_, &info));
  ASSERT_NE(info.lines, nullptr);
  EXPECT_EQ(info.lines[0], 100);
  EXPECT_EQ(info.lines[4], 104);
  // Third byte of a table at 110, hence 112.
  EXPECT_EQ(static_cast<uint8_t>(info.local_strings[2]), 112);
  ASSERT_NE(info.file_descs, nullptr);
  // One 72-byte descriptor from 120 covers offsets 120 to 191. It ends exactly at the end of the
  // 192-byte file, which the bounds check must still accept.
  EXPECT_EQ(info.file_descs[71], 191);
  _tav_mips_elf_free_mdebug(&info);
}

struct bad_header_case {
  const char* label;
  // Changes a header that is otherwise valid, so that one table is at fault in each case.
  std::function<void(ecoff_symbolic_header&)> set;
};

class MdebugBadHeaders : public MdebugRead,
                         public testing::WithParamInterface<bad_header_case> {};

TEST_P(MdebugBadHeaders, ReadingFailsAndKeepsNothing) {
  ecoff_symbolic_header h{};
  h.magic = 0x7009;
  // A valid four-byte line table. Where a case breaks another table, a failed read must still
  // leave `lines` null and not hand back a partial result.
  h.line_bytes = 4;
  h.line_offset = 96;
  GetParam().set(h);
  ASSERT_NE(open(with_header(h, 128)), nullptr);
  mdebug_info info;
  EXPECT_FALSE(_tav_mips_elf_read_mdebug(file_, section_, &info));
  EXPECT_EQ(info.lines, nullptr);
  EXPECT_EQ(info.procedures, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdebugBadHeaders,
    testing::Values(
        bad_header_case{"negative count", [](ecoff_symbolic_header& h) { h.proc_count = -1; }},
        bad_header_case{"negative byte count",
                        [](ecoff_symbolic_header& h) { h.line_bytes = 0xffffffff80000000u; }},
        bad_header_case{"table past the file end",
                        [](ecoff_symbolic_header& h) {
                          // Two 52-byte procedures from offset 100 would end at 204, but the file
                          // has 128 bytes. The start lies inside the file; only the end is out of
                          // range.
                          h.proc_count = 2;
                          h.proc_offset = 100;
                        }},
        bad_header_case{"offset past the file end",
                        [](ecoff_symbolic_header& h) {
                          h.ext_sym_count = 1;
                          // Here even the start of the table lies far past the 128 bytes.
                          h.ext_sym_offset = 0x7fffffff;
                        }},
        bad_header_case{"huge count",
                        [](ecoff_symbolic_header& h) {
                          // Times the 16-byte record size this is 0x7fffffff0, which does not fit
                          // in 32 bits, so the size has to be computed in a wider type before it
                          // is compared with the file.
                          h.ext_sym_count = 0x7fffffff;
                          h.ext_sym_offset = 96;
                        }}),
    name_by_label());

}  // namespace
