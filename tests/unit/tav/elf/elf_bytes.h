// Building ELF file bytes for tests: fields placed by offset and width in
// either byte order, and whole small ELF images with section and program
// header tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A byte buffer that grows to take fields at any offset.
class elf_bytes {
 public:
  explicit elf_bytes(bool big_endian) : big_(big_endian) {}
  // Bytes skipped over by a growing write are zero, and a later field may overwrite earlier ones,
  // so fields can be placed in any order. A value wider than the field loses its high bytes.
  void put(uint64_t offset, uint32_t width, uint64_t value) {
    if (bytes_.size() < offset + width) bytes_.resize(offset + width);
    for (uint32_t i = 0; i < width; ++i) {
      // For value 0x01020304 and width 4, big-endian shifts run 24, 16, 8, 0 and store 01 02 03
      // 04; little-endian shifts run 0, 8, 16, 24 and store 04 03 02 01. Width must not exceed 8,
      // since a shift of 64 is undefined.
      uint32_t shift = 8 * (big_ ? width - 1 - i : i);
      bytes_[offset + i] = static_cast<uint8_t>(value >> shift);
    }
  }
  void put_bytes(uint64_t offset, const std::string& text) {
    if (bytes_.size() < offset + text.size()) bytes_.resize(offset + text.size());
    for (size_t i = 0; i < text.size(); ++i) bytes_[offset + i] = static_cast<uint8_t>(text[i]);
  }
  void resize(uint64_t size) { bytes_.resize(size); }
  // The pointer is good only until a write or resize grows the buffer, which may move it.
  uint8_t* data() { return bytes_.data(); }
  const std::vector<uint8_t>& vector() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
  uint64_t size() const { return bytes_.size(); }
  bool big() const { return big_; }

 private:
  bool big_;
  std::vector<uint8_t> bytes_;
};

// The standard layouts of the header records, field by field.
struct elf_test_layout {
  bool is64;
  uint32_t word() const { return is64 ? 8 : 4; }
  uint32_t ehdr_size() const { return is64 ? 64 : 52; }
  uint32_t shdr_size() const { return is64 ? 64 : 40; }
  uint32_t phdr_size() const { return is64 ? 56 : 32; }

  // The ELF header without e_ident's class and data bytes, which the caller sets.
  void file_header(elf_bytes& b, uint64_t at, uint16_t type, uint16_t machine, uint64_t entry,
                   uint64_t phoff, uint64_t shoff, uint32_t flags, uint32_t phnum, uint32_t shnum,
                   uint32_t shstrndx) const {
    b.put_bytes(at,
                "\x7f"
                "ELF");
    // The class byte comes from is64 and the data byte after it from the buffer's own byte order,
    // so the two describe how the rest is laid out.
    b.put(at + 4, 1, is64 ? 2 : 1);
    b.put(at + 5, 1, b.big() ? 2 : 1);
    b.put(at + 6, 1, 1);
    b.put(at + 16, 2, type);
    b.put(at + 18, 2, machine);
    b.put(at + 20, 4, 1);
    // The three address-sized fields push the rest along: with w = 4 they sit at 24, 28 and 32 and
    // flags at 36; with w = 8 at 24, 32 and 40 and flags at 48.
    uint32_t w = word();
    b.put(at + 24, w, entry);
    b.put(at + 24 + w, w, phoff);
    b.put(at + 24 + 2 * w, w, shoff);
    uint64_t rest = at + 24 + 3 * w;
    b.put(rest, 4, flags);
    b.put(rest + 4, 2, ehdr_size());
    // Without program headers the entry size is written as 0 too, while the section header entry
    // size does not depend on shnum.
    b.put(rest + 6, 2, phnum != 0 ? phdr_size() : 0);
    b.put(rest + 8, 2, phnum);
    b.put(rest + 10, 2, shdr_size());
    b.put(rest + 12, 2, shnum);
    b.put(rest + 14, 2, shstrndx);
  }
  void section_header(elf_bytes& b, uint64_t at, uint32_t name, uint32_t type, uint64_t flags,
                      uint64_t addr, uint64_t offset, uint64_t size, uint32_t link, uint32_t info,
                      uint64_t align, uint64_t entsize) const {
    uint32_t w = word();
    b.put(at, 4, name);
    b.put(at + 4, 4, type);
    b.put(at + 8, w, flags);
    b.put(at + 8 + w, w, addr);
    b.put(at + 8 + 2 * w, w, offset);
    b.put(at + 8 + 3 * w, w, size);
    // Link and info stay 4 bytes in both classes, so align follows at 32 for 32-bit and at 48 for
    // 64-bit.
    b.put(at + 8 + 4 * w, 4, link);
    b.put(at + 12 + 4 * w, 4, info);
    b.put(at + 16 + 4 * w, w, align);
    b.put(at + 16 + 5 * w, w, entsize);
  }
  void segment_header(elf_bytes& b, uint64_t at, uint32_t type, uint32_t flags, uint64_t offset,
                      uint64_t vaddr, uint64_t paddr, uint64_t filesz, uint64_t memsz,
                      uint64_t align) const {
    // The 64-bit record moves flags up beside type, which keeps the 8-byte fields on 8-byte
    // boundaries; the 32-bit one has flags near the end.
    if (is64) {
      b.put(at, 4, type);
      b.put(at + 4, 4, flags);
      b.put(at + 8, 8, offset);
      b.put(at + 16, 8, vaddr);
      b.put(at + 24, 8, paddr);
      b.put(at + 32, 8, filesz);
      b.put(at + 40, 8, memsz);
      b.put(at + 48, 8, align);
    } else {
      b.put(at, 4, type);
      b.put(at + 4, 4, offset);
      b.put(at + 8, 4, vaddr);
      b.put(at + 12, 4, paddr);
      b.put(at + 16, 4, filesz);
      b.put(at + 20, 4, memsz);
      b.put(at + 24, 4, flags);
      b.put(at + 28, 4, align);
    }
  }
  void symbol(elf_bytes& b, uint64_t at, uint32_t name, uint64_t value, uint64_t size, uint8_t info,
              uint8_t other, uint16_t shndx) const {
    // The field order differs as well as the width: a 64-bit symbol takes 24 bytes with value at
    // 8, a 32-bit one 16 bytes with value at 4.
    if (is64) {
      b.put(at, 4, name);
      b.put(at + 4, 1, info);
      b.put(at + 5, 1, other);
      b.put(at + 6, 2, shndx);
      b.put(at + 8, 8, value);
      b.put(at + 16, 8, size);
    } else {
      b.put(at, 4, name);
      b.put(at + 4, 4, value);
      b.put(at + 8, 4, size);
      b.put(at + 12, 1, info);
      b.put(at + 13, 1, other);
      b.put(at + 14, 2, shndx);
    }
  }
};
