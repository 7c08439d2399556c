// ELF files in memory with their per-file ELF data made by hand, for the
// readers that work on bytes already loaded (notes, attributes, property
// notes), and a builder of note bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tests/unit/tav/elf/elf_bytes.h"
#include "tests/unit/tav/text_format_support.h"

// A file of `target` that the ELF layer takes as an object or a core file;
// its contents are `bytes`.
class elf_memory_file {
 public:
  elf_memory_file(const char* target, tav_file_kind kind, std::string_view bytes = "",
                  const char* name = "mem.o")
      : file_(memory_input(bytes, target, name)) {
    if (file_ == nullptr) {
      ADD_FAILURE() << "no target " << target;
      std::abort();
    }
    file_->kind = kind;
    // The target's own maker: a back end's file data may be larger.
    bool made = kind == tav_kind_core ? _tav_elf_make_core_object(file_)
                                      : file_->target->prepare_object(file_);
    EXPECT_TRUE(made);
    const elf_backend_hooks* backend = tav_elf_file_backend(file_);
    const uint8_t elf_class = backend->class_sizes->elf_class_code;
    elf_tdata(file_)->ehdr.e_ident[EI_CLASS] = elf_class;
    // The machine a recogniser would give a 64-bit MIPS header.
    if (backend->arch == tav_arch_mips && elf_class == ELFCLASS64)
      file_->machine = tav_arch_by_number(tav_arch_mips, 4000);
  }
  ~elf_memory_file() { tav_file_finish(file_); }
  elf_memory_file(const elf_memory_file&) = delete;
  elf_memory_file& operator=(const elf_memory_file&) = delete;

  tav_file* get() const { return file_; }
  elf_file_data* data() const { return elf_tdata(file_); }
  elf_core_record* core() const { return data()->core_record; }
  bool big() const { return file_->target->header_order == tav_order_big; }

 private:
  tav_file* file_;
};

// Notes laid out one after another as a note section holds them.
class note_bytes {
 public:
  note_bytes(bool big_endian, uint32_t align = 4) : bytes_(big_endian), align_(align) {}

  // `owner` without its NUL ("" for a note without a name); `name_size`
  // overrides the stored name size when not all ones.
  note_bytes& add(std::string_view owner, uint32_t type, std::string_view desc,
                  uint32_t name_size = ~0u, uint32_t desc_size = ~0u) {
    const uint64_t at = bytes_.size();
    const uint64_t stored_name = owner.empty() ? 0 : owner.size() + 1;
    bytes_.put(at, 4, name_size != ~0u ? name_size : stored_name);
    bytes_.put(at + 4, 4, desc_size != ~0u ? desc_size : desc.size());
    bytes_.put(at + 8, 4, type);
    bytes_.put_bytes(at + 12, std::string(owner));
    const uint64_t desc_at = pad(at + 12 + stored_name);
    bytes_.resize(desc_at);
    bytes_.put_bytes(desc_at, std::string(desc));
    bytes_.resize(pad(desc_at + desc.size()));
    return *this;
  }
  // Raw bytes after the notes.
  note_bytes& tail(std::string_view raw) {
    bytes_.put_bytes(bytes_.size(), std::string(raw));
    return *this;
  }
  const uint8_t* data() const { return bytes_.vector().data(); }
  uint64_t size() const { return bytes_.size(); }
  std::string text() const { return bytes_.text(); }

 private:
  uint64_t pad(uint64_t n) const { return (n + align_ - 1) / align_ * align_; }
  elf_bytes bytes_;
  uint32_t align_;
};

// A descriptor of `size` zero bytes with words put into it.
class desc_bytes {
 public:
  desc_bytes(bool big_endian, uint64_t size) : bytes_(big_endian) { bytes_.resize(size); }
  desc_bytes& put(uint64_t offset, uint32_t width, uint64_t value) {
    bytes_.put(offset, width, value);
    return *this;
  }
  desc_bytes& text(uint64_t offset, std::string_view text) {
    bytes_.put_bytes(offset, std::string(text));
    return *this;
  }
  std::string str() const { return bytes_.text(); }

 private:
  elf_bytes bytes_;
};

inline std::string section_names(tav_file* file) {
  std::string names;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (!names.empty()) names += ' ';
    names += s->sect_name;
  }
  return names;
}
