// A multi-section image written through each text format and recognised
// again: the same bytes at the same addresses, and the symbols the format
// carries.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/unit/tav/text_format_support.h"

namespace {

struct image_section {
  const char* name;
  uint64_t address;
  std::vector<uint8_t> bytes;
};

// The addresses strain the formats: .rodata has 16 bytes below 0x20000 and 17 from there on, and
// .data lies beyond the reach of 24-bit addresses. The two zeros inside .data must come back as
// bytes, though a writer may store nothing for zeros.
std::vector<image_section> sample_image() {
  return {
      {".text", 0x1000, counting_bytes(40, 1)},
      // Across a 64 KiB boundary: Intel hex needs a segment base here.
      {".rodata", 0x1fff0, counting_bytes(33, 0x80)},
      {".data", 0x20000004, {0xde, 0xad, 0xbe, 0xef, 0, 0, 7}},
  };
}

// Keyed by address because a format need not keep section names or boundaries; the sections read
// back may be cut differently from those written.
std::map<uint64_t, uint8_t> image_of(tav_file* file) {
  std::map<uint64_t, uint8_t> image;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (!(s->sect_flags & sf_has_contents)) continue;
    std::vector<uint8_t> bytes = contents_of(file, s);
    EXPECT_EQ(bytes.size(), s->byte_size) << s->sect_name;
    for (size_t i = 0; i < bytes.size(); ++i) image[s->vaddr + i] = bytes[i];
  }
  return image;
}

TEST(TextRoundTrip, TheImageSurvivesEveryTextFormat) {
  struct row {
    const char* target;
    const target_vector* recognised;
    bool keeps_symbols;
  };
  const row rows[] = {
      {"srec", &srec_vec, false},
      {"symbolsrec", &symbolsrec_vec, true},
      {"ihex", &ihex_vec, false},
      {"tekhex", &tekhex_vec, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    memory_output out(r.target, "image.out");
    std::vector<image_section> sections = sample_image();
    std::vector<tav_sect*> made;
    for (const image_section& s : sections) made.push_back(out.section(s.name, s.address, s.bytes));
    // Neither allocated nor loaded, so its three bytes at address 0 must not show up in the image.
    out.section(".comment", 0, {'z', 'e', 'k'}, sf_has_contents);
    out.symbol("entry_point", made[0], 4, symf_global);
    tav_set_entry_address(out.get(), 0x1004);

    tav_file* file = out.reopen();
    ASSERT_NE(file, nullptr);
    // The probe has to tell symbolsrec from srec, though both carry S-records.
    ASSERT_EQ(file->target, r.recognised) << file->target->target_name;

    std::map<uint64_t, uint8_t> image = image_of(file);
    size_t total = 0;
    for (const image_section& s : sections) {
      total += s.bytes.size();
      for (size_t i = 0; i < s.bytes.size(); ++i) {
        auto found = image.find(s.address + i);
        ASSERT_NE(found, image.end()) << s.name << " byte " << i;
        EXPECT_EQ(found->second, s.bytes[i]) << s.name << " byte " << i;
      }
    }
    // 40 + 33 + 7 = 80 bytes; with each of them found above, an equal count rules out strays.
    EXPECT_EQ(image.size(), total) << "nothing else, the comment least of all";

    if (r.recognised != &tekhex_vec) EXPECT_EQ(file->entry_address, 0x1004u);
    const int64_t room = file->target->symbol_table_space(file);
    std::vector<tav_sym*> symbols(room / sizeof(tav_sym*));
    const int64_t count = file->target->read_symbol_table(file, symbols.data());
    if (!r.keeps_symbols) {
      EXPECT_EQ(count, 0);
      continue;
    }
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(symbols[0]->sym_name, "entry_point");
    // Value and section address are added up, so the check holds whichever section the reader
    // gives the symbol.
    EXPECT_EQ(symbols[0]->sym_value + symbols[0]->home_section->vaddr, 0x1004u);
  }
}

}  // namespace
