// The per-file ELF data and the lookup of strings in string sections.
#include "tav/elf/elf_file_data.h"

#include <gtest/gtest.h>

#include <string>

#include "tav/base/file_alloc.h"
#include "tav/file/opncls.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// Each test stores its file in file_, and TearDown finishes it even when an ASSERT leaves the test
// early.
class FileData : public ::testing::Test {
 protected:
  void TearDown() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  tav_file* file_ = nullptr;
};

TEST_F(FileData, ReadOnlyFileHasNoOutputData) {
  file_ = memory_input("", "elf32-little");
  // 38 | 0x40 is 0x66, which sets a bit above the six that are kept, so getting 38 back shows that
  // the extra bit was dropped.
  ASSERT_TRUE(_tav_elf_alloc_file_data(file_, sizeof(elf_file_data), 38 | 0x40));
  elf_file_data* data = elf_tdata(file_);
  EXPECT_EQ(data->file_data_id, 38u);  // the low 6 bits
  EXPECT_EQ(data->output_data, nullptr);
  EXPECT_EQ(data->core_record, nullptr);
}

TEST_F(FileData, OutputGetsOutputDataWithUnknownHeaderSize) {
  file_ = _tav_new_file_object();
  // Access and target are set by hand before the data is made, because whether output data is
  // added depends on the file being written; the read-only test above gets none.
  file_->access = tav_access_write;
  tav_target_by_name("elf32-bigmips", file_);
  ASSERT_TRUE(_tav_elf_generic_make_object(file_));
  elf_file_data* data = elf_tdata(file_);
  EXPECT_EQ(data->file_data_id, 19u);
  ASSERT_NE(data->output_data, nullptr);
  // All ones stands for a size not worked out yet, which keeps it apart from 0, a real answer for
  // a file without program headers.
  EXPECT_EQ(data->output_data->phdr_size, ~uint64_t{0});
  EXPECT_EQ(data->output_data->segment_map, nullptr);
}

TEST_F(FileData, TooSmallARecordIsReportedAndStillWhole) {
  file_ = memory_input("", "elf64-big");
  captured_messages messages;
  // 8 bytes cannot hold the common record. The call is expected to report this and still succeed
  // with a full-sized record, which the writes below rely on.
  ASSERT_TRUE(_tav_elf_alloc_file_data(file_, 8, 38));
  EXPECT_EQ(messages.only(), "TAV (Kiv Brannic) 2.31 assertion fail elf:241");
  // The whole common record is there to write.
  elf_tdata(file_)->output_data = nullptr;
  elf_tdata(file_)->ehdr.e_shstrndx = 7;
  EXPECT_EQ(elf_tdata(file_)->ehdr.e_shstrndx, 7u);
}

TEST_F(FileData, CoreObjectHasACoreRecord) {
  file_ = memory_input("", "elf32-little");
  ASSERT_TRUE(_tav_elf_make_core_object(file_));
  ASSERT_NE(elf_tdata(file_)->core_record, nullptr);
  EXPECT_EQ(elf_tdata(file_)->core_record->pid, 0);
}

// One file is relabelled step by step while its ELF data stays in place, so a null answer comes
// from the kind or target check and not from absent data.
TEST_F(FileData, FileDataOnlyForElfObjectsAndCores) {
  file_ = memory_input("", "elf32-little");
  ASSERT_TRUE(_tav_elf_generic_make_object(file_));
  file_->kind = tav_kind_archive;
  EXPECT_EQ(tav_elf_file_data(file_), nullptr);
  file_->kind = tav_kind_object;
  EXPECT_EQ(tav_elf_file_data(file_), elf_tdata(file_));
  file_->kind = tav_kind_core;
  EXPECT_EQ(tav_elf_file_data(file_), elf_tdata(file_));
  // The kind is still core here, so the null that follows is due to the non-ELF target alone.
  file_->target = &srec_vec;
  EXPECT_EQ(tav_elf_file_data(file_), nullptr);
}

// A file of string sections laid out back to back from offset 0.
class Strings : public ::testing::Test {
 protected:
  struct section {
    uint32_t type;
    std::string bytes;
    uint64_t size_override = 0;  // when non-zero, the header's sh_size
  };

  // The file holds only the sections' bytes, with no ELF header, and the header table is built by
  // hand. Entry i of `sections` becomes section i + 1, since index 0 is the zeroed null header.
  // names_index selects the section that holds section names.
  void make(std::vector<section> sections, uint32_t names_index = 1) {
    std::string bytes;
    for (const section& s : sections) bytes += s.bytes;
    file_ = memory_input(bytes, "elf32-little", "strings.o");
    file_->kind = tav_kind_object;
    ASSERT_TRUE(_tav_elf_generic_make_object(file_));
    elf_file_data* data = elf_tdata(file_);
    data->section_count = static_cast<uint32_t>(sections.size() + 1);
    data->ehdr.e_shstrndx = names_index;
    data->section_headers = static_cast<elf_section_header**>(
        tav_file_alloc_array_zeroed(file_, data->section_count, sizeof(elf_section_header*)));
    uint64_t offset = 0;
    for (uint32_t i = 0; i < data->section_count; ++i) {
      auto* h = static_cast<elf_section_header*>(
          tav_file_alloc_zeroed(file_, sizeof(elf_section_header)));
      if (i > 0) {
        const section& s = sections[i - 1];
        h->sh_type = s.type;
        h->sh_offset = offset;
        h->sh_size = s.size_override != 0 ? s.size_override : s.bytes.size();
        // The offset moves on by the real byte count and not by the overridden size, so a false
        // sh_size does not shift the sections after it.
        offset += s.bytes.size();
      }
      data->section_headers[i] = h;
    }
  }
  elf_section_header* header(uint32_t i) { return elf_tdata(file_)->section_headers[i]; }
  void TearDown() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  tav_file* file_ = nullptr;
  captured_messages messages_;
};

TEST_F(Strings, OffsetZeroIsEmptyForAnyIndex) {
  // The length is passed because the text starts with a NUL, at which a plain C string would end;
  // the same holds for the other tables here.
  make({{SHT_STRTAB, std::string("\0.text\0", 7)}});
  // Section 99 does not exist, yet offset 0 still reads as the empty string; only a non-zero
  // offset, as two lines below, exposes the missing section.
  EXPECT_STREQ(tav_elf_section_string(file_, 99, 0), "");
  EXPECT_STREQ(tav_elf_section_string(file_, 1, 1), ".text");
  EXPECT_EQ(tav_elf_string_at(file_, 99, 1), nullptr);
  EXPECT_TRUE(messages_.all().empty());
}

TEST_F(Strings, ContentsAreKeptWithTheHeader) {
  make({{SHT_STRTAB, std::string("\0abc\0de\0", 8)}});
  EXPECT_STREQ(tav_elf_string_at(file_, 1, 5), "de");
  // The equal pointer after a second lookup shows that the contents were loaded once and reused.
  // Offset 2 falls inside "abc", and a lookup may start mid-string.
  const uint8_t* kept = header(1)->contents;
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(tav_elf_string_at(file_, 1, 2), "bc");
  EXPECT_EQ(header(1)->contents, kept);
}

TEST_F(Strings, LastByteWithoutNulIsStillTerminated) {
  make({{SHT_STRTAB, std::string("\0xyz", 4)}});
  // Offset 3 is the final byte of the section, so the NUL that ends "z" has to come from the
  // loader and not from the file.
  EXPECT_STREQ(tav_elf_string_at(file_, 1, 3), "z");
  EXPECT_STREQ(tav_elf_string_at(file_, 1, 1), "xyz");
}

TEST_F(Strings, EmptySectionGivesNoneSilently) {
  make({{SHT_STRTAB, ""}});
  EXPECT_EQ(tav_elf_string_at(file_, 1, 1), nullptr);
  EXPECT_TRUE(messages_.all().empty());
}

TEST_F(Strings, NonStringSectionIsReported) {
  make({{SHT_STRTAB, std::string("\0.data\0", 7)}, {SHT_PROGBITS, "abcd"}});
  EXPECT_EQ(tav_elf_string_at(file_, 2, 1), nullptr);
  EXPECT_EQ(messages_.only(),
            "strings.o: attempt to load strings from a non-string section (number 2)");
}

TEST_F(Strings, OsAndProcessorTypesHoldStrings) {
  // These two types are the lowest OS-specific and the highest processor-specific value, so both
  // ends of that range are tried.
  make({{0x60000000, std::string("\0os\0", 4)}, {0x7fffffff, std::string("\0pr\0", 4)}});
  EXPECT_STREQ(tav_elf_string_at(file_, 1, 1), "os");
  EXPECT_STREQ(tav_elf_string_at(file_, 2, 1), "pr");
}

TEST_F(Strings, OffsetPastTheEndNamesTheSection) {
  make({{SHT_STRTAB, std::string("\0.shstrtab\0.dynstr\0", 19)},
        {SHT_STRTAB, std::string("\0a\0", 3)}});
  // Offset 11 in the first table is where ".dynstr" begins, after a NUL, nine characters and
  // another NUL. The message needs this name. The second section holds 3 bytes, so 3 is the first
  // offset out of range.
  header(2)->sh_name = 11;
  EXPECT_EQ(tav_elf_string_at(file_, 2, 3), nullptr);
  EXPECT_EQ(messages_.only(), "strings.o: invalid string offset 3 >= 3 for section `.dynstr'");
}

TEST_F(Strings, OffsetPastTheEndOfTheNameTableIsItself) {
  make({{SHT_STRTAB, std::string("\0.shstrtab\0", 11)}});
  // Section 1 is the name table itself and its name offset is the bad one. Looking the name up for
  // the message would fail in the same way again, so the message is expected to use the fixed name
  // `.shstrtab'.
  header(1)->sh_name = 40;
  EXPECT_EQ(tav_elf_string_at(file_, 1, 40), nullptr);
  EXPECT_EQ(messages_.only(), "strings.o: invalid string offset 40 >= 11 for section `.shstrtab'");
}

TEST_F(Strings, SizeBeyondTheFileLoadsNothing) {
  // The header claims 0x100000 bytes in a 4-byte file. The lookup gives null without loading, and
  // the claimed size is left in the header, unlike after a short read.
  make({{SHT_STRTAB, std::string("\0ab\0", 4), 0x100000}});
  EXPECT_EQ(tav_elf_string_at(file_, 1, 1), nullptr);
  EXPECT_EQ(header(1)->contents, nullptr);
  EXPECT_EQ(header(1)->sh_size, 0x100000u);
}

TEST_F(Strings, ShortReadEmptiesTheSection) {
  make({{SHT_STRTAB, std::string("\0ab\0", 4)}, {SHT_STRTAB, std::string("\0cd\0", 4)}});
  header(2)->sh_offset = 6;  // 4 bytes from 6 end past the 8-byte file
  EXPECT_EQ(tav_elf_string_at(file_, 2, 1), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
  EXPECT_EQ(header(2)->sh_size, 0u);
  EXPECT_EQ(header(2)->contents, nullptr);
  // The failed read set the size to 0, so this second lookup meets an empty section and returns
  // null without a message.
  EXPECT_EQ(tav_elf_string_at(file_, 2, 1), nullptr);
  EXPECT_TRUE(messages_.all().empty());
}

}  // namespace
