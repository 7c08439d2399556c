// The record converters of both classes and byte orders, the header
// writers and the checksum walk.
#include "tav/elf/elf_swap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_bytes.h"
#include "tests/unit/tav/text_format_support.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

// One target to run the converter tests on. sign_extends tells whether its back end widens 32-bit
// addresses with their top bit; the expectations apply it only where is64 is false.
struct class_row {
  const char* name;
  const target_vector* target;
  bool is64;
  bool sign_extends;
};

// Takes the sizes and converter pointers from the target's own back end, so the tests reach the
// symbol and dynamic converters through the table that the target carries.
const elf_class_sizes& class_of(const class_row& row) {
  return *tav_elf_backend_of(row.target)->class_sizes;
}

class Converters : public ::testing::TestWithParam<class_row> {
 protected:
  Converters() {
    file_.target = GetParam().target;
    layout_.is64 = GetParam().is64;
  }
  std::vector<uint8_t> encoded(size_t size, void (*fill)(tav_file*, uint8_t*)) {
    std::vector<uint8_t> out(size, 0xee);
    fill(&file_, out.data());
    return out;
  }
  // Zeroed apart from the target, which is what the converters are given to find the byte order
  // and the back end.
  tav_file file_{};
  elf_test_layout layout_{};
};

TEST_P(Converters, FileHeaderBothWays) {
  const class_row& row = GetParam();
  const elf_class_sizes& c = class_of(row);
  elf_bytes raw(row.target->header_order == tav_order_big);
  // The entry point has bit 31 set on purpose. A 32-bit sign-extending target must read it as
  // 0xffffffff80001000, while the others keep 0x80001000.
  layout_.file_header(raw, 0, ET_EXEC, EM_MIPS, 0x80001000, 0x34, 0x1234, 0x70001005, 3, 9, 8);
  elf_file_header h{};
  c.elf_class_code == ELFCLASS32 ? tav_elf32_decode_file_header(&file_, raw.data(), &h)
                                 : tav_elf64_decode_file_header(&file_, raw.data(), &h);
  EXPECT_EQ(h.e_ident[EI_CLASS], row.is64 ? 2 : 1);
  EXPECT_EQ(h.e_type, ET_EXEC);
  EXPECT_EQ(h.e_machine, EM_MIPS);
  EXPECT_EQ(h.e_version, 1u);
  EXPECT_EQ(h.e_entry, row.sign_extends && !row.is64 ? 0xffffffff80001000u : 0x80001000u);
  EXPECT_EQ(h.e_phoff, 0x34u);
  EXPECT_EQ(h.e_shoff, 0x1234u);
  EXPECT_EQ(h.e_flags, 0x70001005u);
  EXPECT_EQ(h.e_ehsize, c.ehdr_size);
  EXPECT_EQ(h.e_phentsize, c.phdr_size);
  EXPECT_EQ(h.e_phnum, 3u);
  EXPECT_EQ(h.e_shentsize, c.shdr_size);
  EXPECT_EQ(h.e_shnum, 9u);
  EXPECT_EQ(h.e_shstrndx, 8u);

  std::vector<uint8_t> back(c.ehdr_size);
  row.is64 ? tav_elf64_encode_file_header(&file_, &h, back.data())
           : tav_elf32_encode_file_header(&file_, &h, back.data());
  // Equal bytes show that encoding drops the widened upper half again and that no field was lost
  // on the way through the record.
  EXPECT_EQ(back, raw.vector());
}

TEST_P(Converters, SectionHeaderBothWays) {
  const class_row& row = GetParam();
  elf_bytes raw(row.target->header_order == tav_order_big);
  layout_.section_header(raw, 0, 17, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x80000400, 0x400,
                         0x1f0, 3, 4, 16, 8);
  elf_section_header h{};
  // Any non-null pointer will do: the decoder has to clear this field, which has no counterpart in
  // the file, and a zeroed record could not show that.
  h.contents = reinterpret_cast<uint8_t*>(&h);
  row.is64 ? tav_elf64_decode_section_header(&file_, raw.data(), &h)
           : tav_elf32_decode_section_header(&file_, raw.data(), &h);
  EXPECT_EQ(h.sh_name, 17u);
  EXPECT_EQ(h.sh_type, SHT_PROGBITS);
  // SHF_ALLOC is 2 and SHF_EXECINSTR is 4.
  EXPECT_EQ(h.sh_flags, 6u);
  EXPECT_EQ(h.sh_addr, row.sign_extends && !row.is64 ? 0xffffffff80000400u : 0x80000400u);
  EXPECT_EQ(h.sh_offset, 0x400u);
  EXPECT_EQ(h.sh_size, 0x1f0u);
  EXPECT_EQ(h.sh_link, 3u);
  EXPECT_EQ(h.sh_info, 4u);
  EXPECT_EQ(h.sh_addralign, 16u);
  EXPECT_EQ(h.sh_entsize, 8u);
  EXPECT_EQ(h.section, nullptr);
  EXPECT_EQ(h.contents, nullptr);

  std::vector<uint8_t> back(raw.size());
  row.is64 ? tav_elf64_encode_section_header(&file_, &h, back.data())
           : tav_elf32_encode_section_header(&file_, &h, back.data());
  EXPECT_EQ(back, raw.vector());
}

TEST_P(Converters, SegmentHeaderBothWays) {
  const class_row& row = GetParam();
  elf_bytes raw(row.target->header_order == tav_order_big);
  // Both addresses have bit 31 set, so each shows by itself whether it was widened. The offset,
  // sizes and alignment are small and must come through unchanged.
  layout_.segment_header(raw, 0, PT_LOAD, PF_R | PF_X, 0x1000, 0x80001000, 0x9fc01000, 0x200, 0x300,
                         0x10000);
  elf_segment_header h{};
  row.is64 ? tav_elf64_decode_segment_header(&file_, raw.data(), &h)
           : tav_elf32_decode_segment_header(&file_, raw.data(), &h);
  const bool wide = row.sign_extends && !row.is64;
  EXPECT_EQ(h.p_type, PT_LOAD);
  EXPECT_EQ(h.p_flags, PF_R | PF_X);
  EXPECT_EQ(h.p_offset, 0x1000u);
  EXPECT_EQ(h.p_vaddr, wide ? 0xffffffff80001000u : 0x80001000u);
  EXPECT_EQ(h.p_paddr, wide ? 0xffffffff9fc01000u : 0x9fc01000u);
  EXPECT_EQ(h.p_filesz, 0x200u);
  EXPECT_EQ(h.p_memsz, 0x300u);
  EXPECT_EQ(h.p_align, 0x10000u);

  std::vector<uint8_t> back(raw.size());
  row.is64 ? tav_elf64_encode_segment_header(&file_, &h, back.data())
           : tav_elf32_encode_segment_header(&file_, &h, back.data());
  EXPECT_EQ(back, raw.vector());
}

TEST_P(Converters, SymbolsAndReservedIndexes) {
  const class_row& row = GetParam();
  const elf_class_sizes& c = class_of(row);
  elf_bytes raw(row.target->header_order == tav_order_big);
  layout_.symbol(raw, 0, 5, 0x80000000, 0x10, 0x12, 2, 0xfff1);
  elf_symbol_rec s{};
  // A value left over from earlier use, so that the check for 0 below proves the decoder resets
  // the field.
  s.st_target = 7;
  ASSERT_TRUE(c.symbol_in(&file_, raw.data(), nullptr, &s));
  EXPECT_EQ(s.st_name, 5u);
  // Only a sign-extending back end widens a 32-bit value.
  EXPECT_EQ(s.st_value, row.sign_extends && !row.is64 ? 0xffffffff80000000u : 0x80000000u);
  EXPECT_EQ(s.st_size, 0x10u);
  EXPECT_EQ(s.st_info, 0x12);
  EXPECT_EQ(s.st_other, 2);
  EXPECT_EQ(s.st_target, 0);
  EXPECT_EQ(s.st_shndx, SHN_ABS);

  std::vector<uint8_t> back(c.sym_size);
  // A reserved index such as SHN_ABS fits the 16-bit field by itself, so no extended-index word is
  // needed here.
  c.symbol_out(&file_, &s, back.data(), nullptr);
  EXPECT_EQ(back, raw.vector());  // 0xfff1 again

  // A real index from 0xff00 up travels in the extended-index word.
  uint8_t word[4] = {};
  s.st_shndx = 0x10000;
  c.symbol_out(&file_, &s, back.data(), word);
  // The section index field is at byte 6 of a 64-bit symbol and at byte 14 of a 32-bit one. It
  // holds the marker 0xffff, and the real index 0x10000 goes to the word.
  EXPECT_EQ(file_.target->hdr_read_u16(back.data() + (row.is64 ? 6 : 14)), 0xffffu);
  EXPECT_EQ(file_.target->hdr_read_u32(word), 0x10000u);
  elf_symbol_rec again{};
  ASSERT_TRUE(c.symbol_in(&file_, back.data(), word, &again));
  EXPECT_EQ(again.st_shndx, 0x10000u);
  // The marker without a word leaves the index unknown, so decoding reports failure.
  EXPECT_FALSE(c.symbol_in(&file_, back.data(), nullptr, &again));

  // The highest real index that still fits the field itself; from 0xff00 on the field's values are
  // reserved.
  s.st_shndx = 0xfeff;
  c.symbol_out(&file_, &s, back.data(), nullptr);
  EXPECT_EQ(file_.target->hdr_read_u16(back.data() + (row.is64 ? 6 : 14)), 0xfeffu);
  s.st_shndx = SHN_COMMON;
  c.symbol_out(&file_, &s, back.data(), nullptr);
  EXPECT_EQ(file_.target->hdr_read_u16(back.data() + (row.is64 ? 6 : 14)), 0xfff2u);
}

TEST_P(Converters, RelocationsAndDynamicEntries) {
  const class_row& row = GetParam();
  // One buffer of three words serves as a relocation with addend, as one without and as a dynamic
  // entry; w is the size of a word in this class.
  const uint32_t w = row.is64 ? 8 : 4;
  elf_bytes raw(row.target->header_order == tav_order_big);
  raw.put(0, w, 0x400);
  raw.put(w, w, row.is64 ? tav_elf64_r_info(7, 4) : tav_elf32_r_info(7, 4));
  // Both forms are -4 in their own width. The decoded addend must be -4 in 64 bits for each
  // target, so 0xfffffffc is widened even where addresses are not.
  raw.put(2 * w, w, row.is64 ? ~uint64_t{3} : 0xfffffffc);
  const std::vector<uint8_t> two_words(raw.vector().begin(), raw.vector().begin() + 2 * w);
  elf_reloc_rec r{};
  row.is64 ? tav_elf64_decode_rela(&file_, raw.data(), &r)
           : tav_elf32_decode_rela(&file_, raw.data(), &r);
  EXPECT_EQ(r.r_offset, 0x400u);
  EXPECT_EQ(row.is64 ? tav_elf64_r_sym(r.r_info) : tav_elf32_r_sym(r.r_info), 7u);
  EXPECT_EQ(static_cast<int64_t>(r.r_addend), -4);
  std::vector<uint8_t> back(3 * w);
  row.is64 ? tav_elf64_encode_rela(&file_, &r, back.data())
           : tav_elf32_encode_rela(&file_, &r, back.data());
  EXPECT_EQ(back, raw.vector());

  // The two-word form stores no addend, so decoding must replace the stale 99 with 0.
  r.r_addend = 99;
  row.is64 ? tav_elf64_decode_rel(&file_, raw.data(), &r)
           : tav_elf32_decode_rel(&file_, raw.data(), &r);
  EXPECT_EQ(r.r_addend, 0u);
  back.assign(2 * w, 0);
  row.is64 ? tav_elf64_encode_rel(&file_, &r, back.data())
           : tav_elf32_encode_rel(&file_, &r, back.data());
  EXPECT_EQ(back, two_words);

  const elf_class_sizes& c = class_of(row);
  elf_dyn_rec d{};
  // The first two words are read again as tag and value, so the tag is the 0x400 that was the
  // relocation's offset.
  c.dyn_in(&file_, raw.data(), &d);
  EXPECT_EQ(d.d_tag, 0x400u);
  back.assign(c.dyn_size, 0);
  c.dyn_out(&file_, &d, back.data());
  EXPECT_EQ(back, two_words);
}

// Both classes in both byte orders, once with MIPS back ends, which sign-extend, and once with
// generic ones, which do not.
INSTANTIATE_TEST_SUITE_P(
    Classes, Converters,
    ::testing::Values(class_row{"elf32_littlemips", &elf32_littlemips_vec, false, true},
                      class_row{"elf32_bigmips", &elf32_bigmips_vec, false, true},
                      class_row{"elf64_littlemips", &elf64_littlemips_vec, true, true},
                      class_row{"elf64_bigmips", &elf64_bigmips_vec, true, true},
                      class_row{"elf32_little", &elf32_little_vec, false, false},
                      class_row{"elf32_big", &elf32_big_vec, false, false},
                      class_row{"elf64_little", &elf64_little_vec, true, false},
                      class_row{"elf64_big", &elf64_big_vec, true, false}),
    [](const auto& info) { return case_name(info.param.name); });

// Encoding has no way to report failure to its caller, so an index that needs the word ends the
// process. Each EXPECT_EXIT runs its statement in a child process, which lets the second class be
// tried after the first has exited.
TEST(ConvertersDeathTest, WideIndexWithoutAWordIsFatal) {
  tav_file file{};
  file.target = &elf32_little_vec;
  elf_symbol_rec s{};
  s.st_shndx = 0x12345;
  uint8_t raw[16];
  EXPECT_EXIT(tav_elf32_swap_symbol_out(&file, &s, raw, nullptr), ::testing::ExitedWithCode(1),
              "internal error, aborting at elfcode:224 in tav_elf32_swap_symbol_out");
  uint8_t raw64[24];
  EXPECT_EXIT(tav_elf64_swap_symbol_out(&file, &s, raw64, nullptr), ::testing::ExitedWithCode(1),
              "internal error, aborting at elfcode:224 in tav_elf64_swap_symbol_out");
}

TEST(Converters, PhysicalAddressZeroForBackEndsThatAskForIt) {
  // The flag is set on a copy and a copied vector points to it, so the shared generic target stays
  // as it was for other tests. Both copies must live as long as file uses them.
  elf_backend_hooks backend = elf32_generic_backend;
  backend.backend_flag_bits |= elf_flag_phdr_paddr_zero;
  target_vector vector = elf32_big_vec;
  vector.format_data = &backend;
  tav_file file{};
  file.target = &vector;
  elf_segment_header h{};
  h.p_vaddr = 0x1000;
  h.p_paddr = 0x2000;
  uint8_t raw[32];
  tav_elf32_encode_segment_header(&file, &h, raw);
  EXPECT_EQ(vector.hdr_read_u32(raw + 8), 0x1000u);
  // The record says 0x2000, but the flag makes the writer store 0 at byte 12. The virtual address
  // at byte 8 is written as usual.
  EXPECT_EQ(vector.hdr_read_u32(raw + 12), 0u);
}

// An ELF output in memory with `count` section headers.
class Writers : public ::testing::Test {
 protected:
  // Replaces any earlier output, and file_ then points into the new out_, so pointers taken from
  // the old file must not be used afterwards. The headers start zeroed and are allocated on the
  // file, so a test sets just the fields it needs.
  void make(const char* target, uint32_t count) {
    out_ = std::make_unique<memory_output>(target);
    file_ = out_->get();
    elf_file_data* data = elf_tdata(file_);
    data->section_count = count;
    data->section_headers = static_cast<elf_section_header**>(
        tav_file_alloc_array_zeroed(file_, count, sizeof(elf_section_header*)));
    for (uint32_t i = 0; i < count; ++i)
      data->section_headers[i] = static_cast<elf_section_header*>(
          tav_file_alloc_zeroed(file_, sizeof(elf_section_header)));
    elf_file_header& e = data->ehdr;
    // The literal is split because E is a hex digit: written together, the escape \x7f would run
    // on into the letter.
    const char ident[] =
        "\x7f"
        "ELF\1\1\1";
    std::memcpy(e.e_ident, ident, 7);
    e.e_type = ET_REL;
    e.e_ehsize = 52;
    e.e_shentsize = 40;
    e.e_shnum = count;
    // Byte 64 lies behind the file header of either class, 52 or 64 bytes long, so the table
    // cannot overlap it.
    e.e_shoff = 64;
  }
  std::string written() const {
    const auto* memory = static_cast<const memory_file*>(file_->stream);
    return std::string(reinterpret_cast<const char*>(memory->buffer), memory->size);
  }
  // written() returns a copy that lives until the end of the full expression, long enough for the
  // read. The next call copies the buffer afresh and so sees later writes.
  uint64_t u32_at(uint64_t at) const { return file_->target->hdr_read_u32(written().data() + at); }
  uint64_t u16_at(uint64_t at) const { return file_->target->hdr_read_u16(written().data() + at); }
  std::unique_ptr<memory_output> out_;
  tav_file* file_ = nullptr;
};

TEST_F(Writers, HeaderAndTableAtTheirPlaces) {
  make("elf32-little", 3);
  elf_tdata(file_)->section_headers[1]->sh_type = SHT_PROGBITS;
  elf_tdata(file_)->section_headers[2]->sh_name = 0x55;
  ASSERT_TRUE(_tav_elf32_emit_headers(file_));
  // Three 40-byte headers from byte 64 on. Header 1 therefore starts at 104 with its type at 108,
  // and header 2 starts at 144 with its name.
  ASSERT_EQ(written().size(), 64u + 3 * 40);
  EXPECT_EQ(written().substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(u16_at(48), 3u);
  EXPECT_EQ(u32_at(64 + 40 + 4), SHT_PROGBITS);
  EXPECT_EQ(u32_at(64 + 80), 0x55u);
}

TEST_F(Writers, SeventyThousandSectionsGoToHeaderZero) {
  // Neither the count nor the name table's index fits 16 bits; cut off, 70000 would read as 4464.
  // The file header gets markers and header 0 the true numbers.
  make("elf32-big", 70000);
  elf_file_header& e = elf_tdata(file_)->ehdr;
  e.e_shstrndx = 69999;
  ASSERT_TRUE(_tav_elf32_emit_headers(file_));
  EXPECT_EQ(u16_at(48), 0u);           // e_shnum
  EXPECT_EQ(u16_at(50), 0xffffu);      // e_shstrndx
  EXPECT_EQ(u32_at(64 + 20), 70000u);  // sh_size of header 0
  EXPECT_EQ(u32_at(64 + 24), 69999u);  // sh_link of header 0
}

TEST_F(Writers, ProgramHeaderCountAtTheLimit) {
  make("elf64-little", 1);
  elf_file_header& e = elf_tdata(file_)->ehdr;
  // 0xffff is itself the marker for a count kept in header 0, so a count of exactly 65535 has to
  // go there too, while 65534 still fits the field.
  e.e_phnum = 0xffff;
  e.e_shoff = 64;
  ASSERT_TRUE(_tav_elf64_emit_headers(file_));
  EXPECT_EQ(u16_at(56), 0xffffu);
  EXPECT_EQ(u32_at(64 + 44), 0xffffu);  // sh_info of header 0
  e.e_phnum = 0xfffe;
  // Zeroed again so that a number found there after the second write could not be a leftover of
  // the first.
  elf_tdata(file_)->section_headers[0]->sh_info = 0;
  ASSERT_TRUE(_tav_elf64_emit_headers(file_));
  EXPECT_EQ(u16_at(56), 0xfffeu);
  EXPECT_EQ(u32_at(64 + 44), 0u);
}

TEST_F(Writers, ProgramHeadersInOneBlock) {
  make("elf64-big", 1);
  elf_segment_header phdrs[2] = {};
  phdrs[0].p_type = PT_LOAD;
  phdrs[1].p_type = PT_NOTE;
  phdrs[1].p_align = 4;
  // The program header writer starts at the current position, so the seek decides where the block
  // goes. It returns 0 for success, unlike the header writers, which return true.
  ASSERT_EQ(tav_file_seek(file_, 64, 0), 0);
  EXPECT_EQ(_tav_elf64_emit_phdrs(file_, phdrs, 2), 0);
  ASSERT_EQ(written().size(), 64u + 2 * 56);
  // Each entry is 56 bytes, so the second starts at 120; its alignment is the last field, 48 bytes
  // in.
  EXPECT_EQ(u32_at(64 + 56), PT_NOTE);
  EXPECT_EQ(file_->target->hdr_read_u64(written().data() + 64 + 56 + 48), 4u);
}

// The bytes that a checksum is fed, with the lengths they came in.
struct fed_bytes {
  std::string bytes;
  std::vector<uint64_t> lengths;
  // Records the length of each call as well as the bytes, so tests can see where one part ends and
  // the next begins.
  static void feed(const void* data, size_t length, void* state) {
    auto* self = static_cast<fed_bytes*>(state);
    self->lengths.push_back(length);
    self->bytes.append(static_cast<const char*>(data), length);
  }
  // Never touches the data, so a part may claim a size far beyond the buffer behind it.
  static void count_only(const void*, size_t length, void* state) {
    static_cast<fed_bytes*>(state)->lengths.push_back(length);
  }
};

TEST_F(Writers, ChecksumIgnoresWherePartsWerePlaced) {
  fed_bytes first, second;
  for (fed_bytes* fed : {&first, &second}) {
    make("elf32-little", 2);
    elf_file_data* data = elf_tdata(file_);
    static uint8_t contents[] = "abcd";
    data->section_headers[1]->sh_type = SHT_PROGBITS;
    data->section_headers[1]->sh_size = 4;
    data->section_headers[1]->contents = contents;
    // The two runs differ just in the section's file offset and in the place of the header table.
    // Equal bytes therefore mean that neither of them reaches the checksum.
    data->section_headers[1]->sh_offset = fed == &first ? 0x100 : 0x200;
    data->ehdr.e_shoff = fed == &first ? 0x300 : 0x400;
    ASSERT_TRUE(_tav_elf32_digest_contents(file_, fed_bytes::feed, fed));
  }
  EXPECT_EQ(first.bytes, second.bytes);
  // The file header, then header 0, then header 1 followed directly by its contents.
  EXPECT_EQ(first.lengths, (std::vector<uint64_t>{52, 40, 40, 4}));
  EXPECT_NE(first.bytes.find("abcd"), std::string::npos);
}

TEST_F(Writers, ChecksumFeedsOnlyTheHeaderOfNobits) {
  make("elf64-big", 2);
  elf_file_data* data = elf_tdata(file_);
  static uint8_t contents[] = "zz";
  data->section_headers[1]->sh_type = SHT_NOBITS;
  data->section_headers[1]->sh_size = 2;
  data->section_headers[1]->contents = contents;
  fed_bytes fed;
  ASSERT_TRUE(_tav_elf64_digest_contents(file_, fed_bytes::feed, &fed));
  // The file header and two section headers of 64 bytes each. The 2 bytes at contents are not fed,
  // although both the pointer and the size are set.
  EXPECT_EQ(fed.lengths, (std::vector<uint64_t>{64, 64, 64}));
}

TEST_F(Writers, ChecksumTakesTheWholeSize) {
  make("elf64-little", 2);
  elf_file_data* data = elf_tdata(file_);
  static uint8_t contents[1];
  data->section_headers[1]->sh_type = SHT_PROGBITS;
  // Cut to 32 bits this size would be 0x10, so the last length shows whether the upper half
  // survives. The buffer has a single byte, which is why count_only is used here.
  data->section_headers[1]->sh_size = 0x100000010;
  data->section_headers[1]->contents = contents;
  fed_bytes fed;
  ASSERT_TRUE(_tav_elf64_digest_contents(file_, fed_bytes::count_only, &fed));
  EXPECT_EQ(fed.lengths.back(), 0x100000010u);
}

TEST_F(Writers, ChecksumReadsASectionFromTheFile) {
  make("elf32-big", 3);
  elf_file_data* data = elf_tdata(file_);
  static uint8_t bytes[] = {1, 2, 3};
  tav_sect* in_memory = out_->section(".data", 0, {});
  // Header 1 has no contents pointer of its own, so its 3 bytes have to be fetched through the
  // section it is tied to.
  in_memory->byte_size = 3;
  in_memory->mem_contents = bytes;
  data->section_headers[1]->sh_type = SHT_PROGBITS;
  data->section_headers[1]->sh_size = 3;
  data->section_headers[1]->section = in_memory;
  data->section_headers[2]->sh_type = SHT_PROGBITS;
  data->section_headers[2]->sh_size = 9;  // no library section: nothing fed
  fed_bytes fed;
  ASSERT_TRUE(_tav_elf32_digest_contents(file_, fed_bytes::feed, &fed));
  // The 3 comes right after the header of section 1, and the final 40 is header 2, whose claimed 9
  // bytes add no entry.
  EXPECT_EQ(fed.lengths, (std::vector<uint64_t>{52, 40, 40, 3, 40}));
}

}  // namespace
