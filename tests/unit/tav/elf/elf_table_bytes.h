// Contents of the tables a test image carries: string tables, symbol
// tables, the three version sections and relocation tables, in the class
// and byte order of the image; and the generic vectors of the four classes
// and byte orders that the table tests run over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tav/elf/elf_records.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/elf_bytes.h"

struct elf_class_row {
  const char* name;
  const target_vector* target;
  bool is64;
  bool big;
};

inline const elf_class_row elf_generic_class_rows[] = {
    {"elf32 little", &elf32_little_vec, false, false},
    {"elf32 big", &elf32_big_vec, false, true},
    {"elf64 little", &elf64_little_vec, true, false},
    {"elf64 big", &elf64_big_vec, true, true},
};

inline std::string elf_class_row_name(const ::testing::TestParamInfo<elf_class_row>& info) {
  return case_name(info.param.name);
}

struct test_strtab {
  std::string bytes = std::string(1, '\0');
  uint32_t add(const std::string& s) {
    const auto at = static_cast<uint32_t>(bytes.size());
    bytes += s;
    bytes += '\0';
    return at;
  }
};

struct test_symbol {
  uint32_t name = 0;
  uint64_t value = 0;
  uint64_t size = 0;
  uint8_t info = 0;
  uint8_t other = 0;
  uint16_t shndx = 0;
};

// The null symbol, then the symbols given.
inline std::string symbol_table_bytes(bool is64, bool big, const std::vector<test_symbol>& syms) {
  const elf_test_layout layout{is64};
  const uint32_t size = is64 ? 24 : 16;
  elf_bytes b(big);
  b.resize(size * (syms.size() + 1));
  for (size_t i = 0; i < syms.size(); ++i) {
    const test_symbol& s = syms[i];
    layout.symbol(b, size * (i + 1), s.name, s.value, s.size, s.info, s.other, s.shndx);
  }
  return b.text();
}

inline std::string word_table_bytes(bool big, uint32_t width, const std::vector<uint64_t>& words) {
  elf_bytes b(big);
  b.resize(width * words.size());
  for (size_t i = 0; i < words.size(); ++i) b.put(width * i, width, words[i]);
  return b.text();
}

// One version definition: its version number and flags and the string
// offsets of its names. Records follow each other, names right after their
// record; the last record ends the chain.
struct test_verdef {
  uint16_t ndx;
  uint16_t flags = 0;
  std::vector<uint32_t> names;
};

inline std::string verdef_bytes(bool big, const std::vector<test_verdef>& defs) {
  elf_bytes b(big);
  uint64_t at = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    const test_verdef& d = defs[i];
    const uint64_t length = 20 + 8 * d.names.size();
    b.put(at, 2, 1);
    b.put(at + 2, 2, d.flags);
    b.put(at + 4, 2, d.ndx);
    b.put(at + 6, 2, d.names.size());
    b.put(at + 8, 4, 0);
    b.put(at + 12, 4, d.names.empty() ? 0 : 20);
    b.put(at + 16, 4, i + 1 < defs.size() ? length : 0);
    for (size_t j = 0; j < d.names.size(); ++j) {
      b.put(at + 20 + 8 * j, 4, d.names[j]);
      b.put(at + 24 + 8 * j, 4, j + 1 < d.names.size() ? 8 : 0);
    }
    at += length;
  }
  b.resize(at);
  return b.text();
}

// One requirement: the string offset of the library's name and its entries.
struct test_vernaux {
  uint16_t other;
  uint32_t name;
  uint16_t flags = 0;
};
struct test_verneed {
  uint32_t file;
  std::vector<test_vernaux> entries;
};

inline std::string verneed_bytes(bool big, const std::vector<test_verneed>& needs) {
  elf_bytes b(big);
  uint64_t at = 0;
  for (size_t i = 0; i < needs.size(); ++i) {
    const test_verneed& n = needs[i];
    const uint64_t length = 16 + 16 * n.entries.size();
    b.put(at, 2, 1);
    b.put(at + 2, 2, n.entries.size());
    b.put(at + 4, 4, n.file);
    b.put(at + 8, 4, n.entries.empty() ? 0 : 16);
    b.put(at + 12, 4, i + 1 < needs.size() ? length : 0);
    for (size_t j = 0; j < n.entries.size(); ++j) {
      const uint64_t e = at + 16 + 16 * j;
      b.put(e, 4, 0);
      b.put(e + 4, 2, n.entries[j].flags);
      b.put(e + 6, 2, n.entries[j].other);
      b.put(e + 8, 4, n.entries[j].name);
      b.put(e + 12, 4, j + 1 < n.entries.size() ? 16 : 0);
    }
    at += length;
  }
  b.resize(at);
  return b.text();
}

struct test_reloc {
  uint64_t offset;
  uint32_t sym;
  uint32_t type;
  int64_t addend = 0;
};

// REL or RELA entries of the class: r_info packs the symbol over the type.
inline std::string reloc_table_bytes(bool is64, bool big, bool rela,
                                     const std::vector<test_reloc>& relocs) {
  const uint32_t word = is64 ? 8 : 4;
  const uint32_t size = word * (rela ? 3 : 2);
  elf_bytes b(big);
  b.resize(size * relocs.size());
  for (size_t i = 0; i < relocs.size(); ++i) {
    const test_reloc& r = relocs[i];
    const uint64_t info = is64 ? (uint64_t{r.sym} << 32) | r.type : (uint64_t{r.sym} << 8) | r.type;
    b.put(size * i, word, r.offset);
    b.put(size * i + word, word, info);
    if (rela) b.put(size * i + 2 * word, word, static_cast<uint64_t>(r.addend));
  }
  return b.text();
}
