// Small ELF files built field by field for the tests of the recognisers and
// of sections made from headers: sections with contents, program headers,
// and every header field open to change before the bytes are laid out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tav/elf/elf_records.h"
#include "tests/unit/tav/elf/elf_bytes.h"

struct elf_test_section {
  elf_test_section(std::string name_, uint32_t type_ = SHT_PROGBITS, uint64_t flags_ = 0,
                   uint64_t addr_ = 0, std::string data_ = "", uint32_t link_ = 0,
                   uint32_t info_ = 0, uint64_t align_ = 1, uint64_t entsize_ = 0)
      : name(std::move(name_)),
        type(type_),
        flags(flags_),
        addr(addr_),
        data(std::move(data_)),
        link(link_),
        info(info_),
        align(align_),
        entsize(entsize_) {}
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint64_t flags = 0;
  uint64_t addr = 0;
  std::string data;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t align = 1;
  uint64_t entsize = 0;
  uint64_t size_override = ~uint64_t{0};    // sh_size when set
  uint64_t offset_override = ~uint64_t{0};  // sh_offset when set
};

struct elf_test_segment {
  elf_test_segment() = default;
  elf_test_segment(uint32_t type_, uint32_t flags_ = PF_R, uint64_t offset_ = 0,
                   uint64_t vaddr_ = 0, uint64_t paddr_ = 0, uint64_t filesz_ = 0,
                   uint64_t memsz_ = 0, uint64_t align_ = 0x1000)
      : type(type_),
        flags(flags_),
        offset(offset_),
        vaddr(vaddr_),
        paddr(paddr_),
        filesz(filesz_),
        memsz(memsz_),
        align(align_) {}
  uint32_t type = PT_LOAD;
  uint32_t flags = PF_R;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0x1000;
};

class elf_test_image {
 public:
  elf_test_image(bool is64, bool big) : layout_{is64}, big_(big) {}

  uint16_t type = ET_REL;
  uint16_t machine = EM_MIPS;
  uint8_t osabi = 0;
  uint8_t version = 1;
  uint64_t entry = 0;
  uint32_t flags = 0;
  bool with_section_headers = true;
  std::vector<elf_test_segment> segments;
  // Index 0 is the null header; .shstrtab is added last unless the tests
  // name an index for it.
  std::vector<elf_test_section> sections{elf_test_section{"", SHT_NULL}};

  uint32_t add(elf_test_section s) {
    sections.push_back(std::move(s));
    return static_cast<uint32_t>(sections.size() - 1);
  }

  // The whole file. Contents follow the program headers; the section header
  // table comes last; .shstrtab is the last section.
  elf_bytes build() {
    std::vector<elf_test_section> all = sections;
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const elf_test_section& s : all) {
      name_offsets.push_back(s.name.empty() ? 0 : static_cast<uint32_t>(names.size()));
      if (!s.name.empty()) names += s.name + '\0';
    }
    const uint32_t shstrndx = static_cast<uint32_t>(all.size());
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += std::string(".shstrtab") + '\0';
    all.push_back(elf_test_section{".shstrtab", SHT_STRTAB, 0, 0, names});

    elf_bytes b(big_);
    const uint64_t phoff = layout_.ehdr_size();
    uint64_t at = phoff + segments.size() * layout_.phdr_size();
    std::vector<uint64_t> offsets;
    for (const elf_test_section& s : all) {
      at = (at + 7) & ~uint64_t{7};
      offsets.push_back(at);
      if (s.type != SHT_NOBITS) {
        b.put_bytes(at, s.data);
        at += s.data.size();
      }
    }
    at = (at + 7) & ~uint64_t{7};
    const uint64_t shoff = with_section_headers ? at : 0;
    layout_.file_header(b, 0, type, machine, entry, segments.empty() ? 0 : phoff, shoff, flags,
                        static_cast<uint32_t>(segments.size()),
                        with_section_headers ? static_cast<uint32_t>(all.size()) : 0,
                        with_section_headers ? shstrndx : 0);
    b.put(EI_OSABI, 1, osabi);
    b.put(EI_VERSION, 1, version);
    for (size_t i = 0; i < segments.size(); ++i) {
      const elf_test_segment& p = segments[i];
      layout_.segment_header(b, phoff + i * layout_.phdr_size(), p.type, p.flags, p.offset, p.vaddr,
                             p.paddr, p.filesz, p.memsz, p.align);
    }
    if (with_section_headers) {
      for (size_t i = 0; i < all.size(); ++i) {
        const elf_test_section& s = all[i];
        const uint64_t size = s.size_override != ~uint64_t{0} ? s.size_override : s.data.size();
        const uint64_t offset =
            s.offset_override != ~uint64_t{0} ? s.offset_override : (i == 0 ? 0 : offsets[i]);
        layout_.section_header(b, shoff + i * layout_.shdr_size(), name_offsets[i], s.type, s.flags,
                               s.addr, offset, size, s.link, s.info, s.align, s.entsize);
      }
    }
    if (b.size() < at) b.resize(at);
    shoff_ = shoff;
    shstrndx_ = shstrndx;
    offsets_ = offsets;
    return b;
  }

  const elf_test_layout& layout() const { return layout_; }
  // Where build() put the section header table and .shstrtab.
  uint64_t shoff() const { return shoff_; }
  // Where build() put the contents of section [i].
  uint64_t offset_of(uint32_t i) const { return offsets_.at(i); }
  uint32_t shstrndx() const { return shstrndx_; }
  // Offsets of ELF header fields that tests rewrite.
  uint64_t shnum_at() const { return layout_.is64 ? 60 : 48; }
  uint64_t shstrndx_at() const { return layout_.is64 ? 62 : 50; }
  uint64_t phnum_at() const { return layout_.is64 ? 56 : 44; }
  uint64_t phentsize_at() const { return layout_.is64 ? 54 : 42; }
  uint64_t shentsize_at() const { return layout_.is64 ? 58 : 46; }

 private:
  elf_test_layout layout_;
  bool big_;
  uint64_t shoff_ = 0;
  uint32_t shstrndx_ = 0;
  std::vector<uint64_t> offsets_;
};

// A MIPS core file whose only segment is a note segment of `align` holding
// `notes` at file position 0x100; its file size claims `filesz_extra` bytes
// more than the notes.
inline std::string elf_core_with_notes(bool is64, bool big, const std::string& notes,
                                       uint64_t align, uint64_t filesz_extra = 0) {
  elf_test_image image(is64, big);
  image.type = ET_CORE;
  image.with_section_headers = false;
  const uint64_t notes_at = 0x100;
  image.segments.push_back(
      elf_test_segment(PT_NOTE, 0, notes_at, 0, 0, notes.size() + filesz_extra, 0, align));
  elf_bytes bytes = image.build();
  bytes.put_bytes(notes_at, notes);
  return bytes.text();
}
