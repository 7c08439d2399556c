// The record converters of both classes: one algorithm per record over the
// field offsets of each class.
#include "tav/elf/elf_swap.h"

#include <bit>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/base/targets.h"

namespace {

// Field offsets of the standard layouts. `word` is the width of addresses,
// offsets and sizes.
struct elf32_layout {
  // Relocation and dynamic records have no offset table; their fields are placed at multiples of
  // this width.
  static constexpr uint32_t word = 4;
  struct ehdr {
    // Offsets start at 16 because the identification bytes before them are copied as they are.
    static constexpr uint32_t type = 16, machine = 18, version = 20, entry = 24, phoff = 28,
                              shoff = 32, flags = 36, ehsize = 40, phentsize = 42, phnum = 44,
                              shentsize = 46, shnum = 48, shstrndx = 50;
  };
  struct shdr {
    static constexpr uint32_t name = 0, type = 4, flags = 8, addr = 12, offset = 16, size = 20,
                              link = 24, info = 28, addralign = 32, entsize = 36;
  };
  struct phdr {
    // The flags come near the end here but second in the 64-bit record, so the two layouts differ
    // in field order and not just in width.
    static constexpr uint32_t type = 0, offset = 4, vaddr = 8, paddr = 12, filesz = 16, memsz = 20,
                              flags = 24, align = 28;
  };
  struct sym {
    static constexpr uint32_t name = 0, value = 4, size = 8, info = 12, other = 13, shndx = 14;
  };
};

struct elf64_layout {
  static constexpr uint32_t word = 8;
  struct ehdr {
    // The three fields entry, phoff and shoff grow by 4 bytes each, which moves everything from
    // flags on by 12: 36 becomes 48.
    static constexpr uint32_t type = 16, machine = 18, version = 20, entry = 24, phoff = 32,
                              shoff = 40, flags = 48, ehsize = 52, phentsize = 54, phnum = 56,
                              shentsize = 58, shnum = 60, shstrndx = 62;
  };
  struct shdr {
    // The flags field is a word and widens with the class, while link and info stay 4 bytes, at 40
    // and 44.
    static constexpr uint32_t name = 0, type = 4, flags = 8, addr = 16, offset = 24, size = 32,
                              link = 40, info = 44, addralign = 48, entsize = 56;
  };
  struct phdr {
    // With the 4-byte flags right after the type, the 8-byte fields start at 8 and stay aligned.
    static constexpr uint32_t type = 0, flags = 4, offset = 8, vaddr = 16, paddr = 24, filesz = 32,
                              memsz = 40, align = 48;
  };
  struct sym {
    // The small fields move ahead of value and size, which puts both on 8-byte boundaries.
    static constexpr uint32_t name = 0, info = 4, other = 5, shndx = 6, value = 8, size = 16;
  };
};

// A file without a back end counts as not sign-extending, so its 32-bit addresses are widened with
// zeros.
bool sign_extends(const tav_file* file) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  return backend != nullptr && (backend->backend_flag_bits & elf_flag_sign_extend_vma) != 0;
}

// One field of type T in the given byte order, as the byte-order
// loads read it, in one load.
template <bool Little, class T>
T load_field(const uint8_t* at) {
  T value;
  // The copy makes any alignment of the raw record acceptable, as a cast pointer would not.
  std::memcpy(&value, at, sizeof value);
  // Bytes are swapped only when host and record disagree. The big-endian bytes 12 34 load as
  // 0x3412 on a little-endian host and become 0x1234 below.
  if ((std::endian::native == std::endian::little) == Little) return value;
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  return __builtin_bswap64(value);
}

// Reads fields of one record in one byte order, the order that every
// vector's header accessors follow, without a call per field.
template <class L, bool Little>
class reader {
 public:
  // The back end's flag is looked up once per record and kept, so reading an address costs only a
  // test. The raw bytes are borrowed and must outlive the reader.
  reader(const tav_file* file, const uint8_t* raw) : raw_(raw), signed_(sign_extends(file)) {}
  uint16_t u16(uint32_t at) const { return load_field<Little, uint16_t>(raw_ + at); }
  uint32_t u32(uint32_t at) const { return load_field<Little, uint32_t>(raw_ + at); }
  // Widens a 4-byte field with zeros. Offsets, sizes and flags use this, whatever the back end
  // says about addresses.
  uint64_t word(uint32_t at) const {
    if (L::word == 4) return u32(at);
    return load_field<Little, uint64_t>(raw_ + at);
  }
  // A 32-bit 0x80000000 becomes 0xffffffff80000000. An 8-byte field already fills the result and
  // is returned as read.
  uint64_t signed_word(uint32_t at) const {
    if (L::word == 4) return static_cast<uint64_t>(int64_t{static_cast<int32_t>(u32(at))});
    return word(at);
  }
  // For fields that hold virtual or physical addresses; only these depend on the back end's
  // sign-extension flag.
  uint64_t address(uint32_t at) const { return signed_ ? signed_word(at) : word(at); }

 private:
  const uint8_t* raw_;
  bool signed_;
};

// Calls `decode` with a reader of the record in the file's header byte
// order (the order its vector's header accessors follow).
template <class L, class Decode>
auto read_record(const tav_file* file, const uint8_t* raw, Decode decode) {
  // The order is chosen once per record, and the generic lambda is instantiated for either reader.
  // Any order other than little is read as big-endian.
  if (file->target->header_order == tav_order_little) return decode(reader<L, true>(file, raw));
  return decode(reader<L, false>(file, raw));
}

template <class L>
class writer {
 public:
  // Unlike the reader, the writer goes through the target vector's header functions for each
  // multi-byte field, so the vector decides the byte order.
  writer(const tav_file* file, uint8_t* raw) : t_(file->target), raw_(raw) {}
  void u8(uint32_t at, uint64_t v) const { raw_[at] = static_cast<uint8_t>(v); }
  void u16(uint32_t at, uint64_t v) const { t_->hdr_write_16(v, raw_ + at); }
  void u32(uint32_t at, uint64_t v) const { t_->hdr_write_32(v, raw_ + at); }
  // A 4-byte word drops the upper half of the value, so a sign-extended 0xffffffff80000000 goes
  // back to 0x80000000 and needs no separate address writer.
  void word(uint32_t at, uint64_t v) const {
    if (L::word == 4)
      t_->hdr_write_32(v, raw_ + at);
    else
      t_->hdr_write_64(v, raw_ + at);
  }

 private:
  const target_vector* t_;
  uint8_t* raw_;
};

template <class L>
void decode_file_header(tav_file* file, const uint8_t* raw, elf_file_header* out) {
  using E = typename L::ehdr;
  // Identification bytes have no byte order and sit at the front of both classes' headers.
  std::memcpy(out->e_ident, raw, elf_ident_size);
  read_record<L>(file, raw, [out](const auto& r) {
    out->e_type = r.u16(E::type);
    out->e_machine = r.u16(E::machine);
    out->e_version = r.u32(E::version);
    out->e_entry = r.address(E::entry);
    out->e_phoff = r.word(E::phoff);
    out->e_shoff = r.word(E::shoff);
    out->e_flags = r.u32(E::flags);
    out->e_ehsize = r.u16(E::ehsize);
    out->e_phentsize = r.u16(E::phentsize);
    // This count, like e_shnum and e_shstrndx below, is taken as the raw 16-bit value. Escape
    // values that stand for a larger number are passed on unresolved.
    out->e_phnum = r.u16(E::phnum);
    out->e_shentsize = r.u16(E::shentsize);
    out->e_shnum = r.u16(E::shnum);
    out->e_shstrndx = r.u16(E::shstrndx);
  });
}

template <class L>
void encode_file_header(tav_file* file, const elf_file_header* hdr, uint8_t* raw) {
  using E = typename L::ehdr;
  writer<L> w(file, raw);
  std::memcpy(raw, hdr->e_ident, elf_ident_size);
  w.u16(E::type, hdr->e_type);
  w.u16(E::machine, hdr->e_machine);
  w.u32(E::version, hdr->e_version);
  w.word(E::entry, hdr->e_entry);
  w.word(E::phoff, hdr->e_phoff);
  w.word(E::shoff, hdr->e_shoff);
  w.u32(E::flags, hdr->e_flags);
  w.u16(E::ehsize, hdr->e_ehsize);
  w.u16(E::phentsize, hdr->e_phentsize);
  // A count that does not fit is stored as the escape 0xffff: 70000 segments write 0xffff, 12
  // write 12. Only the escape is written here; the true count has to be recorded by other means.
  w.u16(E::phnum, hdr->e_phnum < 0xffff ? hdr->e_phnum : 0xffff);
  w.u16(E::shentsize, hdr->e_shentsize);
  // From the reserved range on, a section count is written as 0, since a raw value there could not
  // be told from a reserved index.
  w.u16(E::shnum, hdr->e_shnum < elf_raw_shn_loreserve ? hdr->e_shnum : 0);
  // The name table's index uses the extended-index marker as its escape instead, because 0 would
  // mean that there is no such table.
  w.u16(E::shstrndx,
        hdr->e_shstrndx < elf_raw_shn_loreserve ? hdr->e_shstrndx : elf_raw_shn_xindex);
}

template <class L>
void decode_section_header(tav_file* file, const uint8_t* raw, elf_section_header* out) {
  using S = typename L::shdr;
  read_record<L>(file, raw, [out](const auto& r) {
    out->sh_name = r.u32(S::name);
    out->sh_type = r.u32(S::type);
    out->sh_flags = r.word(S::flags);
    // The section's address is the one field here that follows the sign-extension flag.
    out->sh_addr = r.address(S::addr);
    out->sh_offset = r.word(S::offset);
    out->sh_size = r.word(S::size);
    out->sh_link = r.u32(S::link);
    out->sh_info = r.u32(S::info);
    out->sh_addralign = r.word(S::addralign);
    out->sh_entsize = r.word(S::entsize);
  });
  // These two fields exist only in memory. Clearing them keeps a reused record from carrying
  // pointers of the section it described before.
  out->section = nullptr;
  out->contents = nullptr;
}

template <class L>
void encode_section_header(tav_file* file, const elf_section_header* hdr, uint8_t* raw) {
  using S = typename L::shdr;
  writer<L> w(file, raw);
  w.u32(S::name, hdr->sh_name);
  w.u32(S::type, hdr->sh_type);
  w.word(S::flags, hdr->sh_flags);
  w.word(S::addr, hdr->sh_addr);
  w.word(S::offset, hdr->sh_offset);
  w.word(S::size, hdr->sh_size);
  w.u32(S::link, hdr->sh_link);
  w.u32(S::info, hdr->sh_info);
  w.word(S::addralign, hdr->sh_addralign);
  w.word(S::entsize, hdr->sh_entsize);
}

template <class L>
void decode_segment_header(tav_file* file, const uint8_t* raw, elf_segment_header* out) {
  using P = typename L::phdr;
  read_record<L>(file, raw, [out](const auto& r) {
    out->p_type = r.u32(P::type);
    out->p_flags = r.u32(P::flags);
    out->p_offset = r.word(P::offset);
    // Both addresses honour the sign-extension flag, while the offset, sizes and alignment are
    // always widened with zeros.
    out->p_vaddr = r.address(P::vaddr);
    out->p_paddr = r.address(P::paddr);
    out->p_filesz = r.word(P::filesz);
    out->p_memsz = r.word(P::memsz);
    out->p_align = r.word(P::align);
  });
}

template <class L>
void encode_segment_header(tav_file* file, const elf_segment_header* hdr, uint8_t* raw) {
  using P = typename L::phdr;
  writer<L> w(file, raw);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  // Some back ends want the physical address written as 0. Only the raw record is affected; hdr
  // keeps its value, and without a back end the address is written as it is.
  const bool paddr_zero =
      backend != nullptr && (backend->backend_flag_bits & elf_flag_phdr_paddr_zero) != 0;
  w.u32(P::type, hdr->p_type);
  w.u32(P::flags, hdr->p_flags);
  w.word(P::offset, hdr->p_offset);
  w.word(P::vaddr, hdr->p_vaddr);
  w.word(P::paddr, paddr_zero ? 0 : hdr->p_paddr);
  w.word(P::filesz, hdr->p_filesz);
  w.word(P::memsz, hdr->p_memsz);
  w.word(P::align, hdr->p_align);
}

template <class L>
bool decode_symbol(tav_file* file, const uint8_t* raw, const uint8_t* shndx_raw,
                   elf_symbol_rec* out) {
  using Y = typename L::sym;
  // The lambda hands back the raw 16-bit section index, which is then mapped outside it, once for
  // both byte orders.
  uint32_t shndx = read_record<L>(file, raw, [out](const auto& r) {
    out->st_name = r.u32(Y::name);
    out->st_value = r.address(Y::value);
    out->st_size = r.word(Y::size);
    return uint32_t{r.u16(Y::shndx)};
  });
  // Single bytes need no byte-order handling, so they bypass the reader.
  out->st_info = raw[Y::info];
  out->st_other = raw[Y::other];
  // Has no counterpart in the raw record, so it is given a defined value.
  out->st_target = 0;
  if (shndx == elf_raw_shn_xindex) {
    // The marker says that the true index is in the separate extended-index table, and without an
    // entry from there decoding fails. By then the other fields have been filled in but st_shndx
    // has not, so the record must not be used after false.
    if (shndx_raw == nullptr) return false;
    shndx = static_cast<uint32_t>(file->target->hdr_read_u32(shndx_raw));
  } else if (shndx >= elf_raw_shn_loreserve) {
    // Moves reserved indexes away from ordinary section numbers. A true section number 0xff00 read
    // from the extended table then stays distinct from the reserved value 0xff00, and
    // swap_symbol_out relies on that difference.
    shndx -= elf_reserved_index_bias;
  }
  out->st_shndx = shndx;
  return true;
}

template <class L>
void swap_symbol_out(tav_file* file, const elf_symbol_rec* sym, uint8_t* raw, uint8_t* shndx_raw,
                     const char* function) {
  using Y = typename L::sym;
  writer<L> w(file, raw);
  w.u32(Y::name, sym->st_name);
  w.word(Y::value, sym->st_value);
  w.word(Y::size, sym->st_size);
  w.u8(Y::info, sym->st_info);
  w.u8(Y::other, sym->st_other);
  uint32_t shndx = sym->st_shndx;
  // Catches ordinary section numbers too large for the raw field. Section 70000 goes into the
  // extended entry and the symbol gets the marker, while reserved indexes lie at SHN_LORESERVE or
  // above and skip this.
  if (shndx >= elf_raw_shn_loreserve && shndx < SHN_LORESERVE) {
    // A caller with that many sections must supply the extended entry; the converter's name is
    // passed along to identify it in the error.
    if (shndx_raw == nullptr) _tav_fatal_internal_error("elfcode", 224, function);
    file->target->hdr_write_32(shndx, shndx_raw);
    shndx = elf_raw_shn_xindex;
  }
  // The mask leaves small indexes and the marker unchanged and cuts a reserved index back to its
  // 16-bit form.
  w.u16(Y::shndx, shndx & 0xffff);
}

// REL and RELA: r_offset, r_info, then the signed addend, each one word.
template <class L>
void decode_reloc(tav_file* file, const uint8_t* raw, elf_reloc_rec* out, bool addend) {
  read_record<L>(file, raw, [out, addend](const auto& r) {
    out->r_offset = r.word(0);
    // The info word is passed on whole; how it divides into symbol and type differs between the
    // classes and is not handled here.
    out->r_info = r.word(L::word);
    // The addend is signed by definition, so it is extended whatever the back end's flag says: a
    // 32-bit 0xfffffffc becomes -4. A REL record ends after two words, so its addend is set to 0
    // without reading further.
    out->r_addend = addend ? r.signed_word(2 * L::word) : 0;
  });
}

template <class L>
void encode_reloc(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw, bool addend) {
  writer<L> w(file, raw);
  w.word(0, rel->r_offset);
  w.word(L::word, rel->r_info);
  // Skipped for REL, whose record has no third word; writing one would overwrite the start of the
  // next record in a packed table.
  if (addend) w.word(2 * L::word, rel->r_addend);
}

template <class L>
void decode_dyn(tav_file* file, const uint8_t* raw, elf_dyn_rec* out) {
  read_record<L>(file, raw, [out](const auto& r) {
    // The tag is widened with zeros like the value, so a 32-bit tag with its top bit set stays a
    // large positive number.
    out->d_tag = r.word(0);
    out->d_val = r.word(L::word);
  });
}

template <class L>
void encode_dyn(tav_file* file, const elf_dyn_rec* dyn, uint8_t* raw) {
  writer<L> w(file, raw);
  // Tag and value take one word each, so a record fills 8 bytes in the 32-bit class and 16 in the
  // 64-bit one.
  w.word(0, dyn->d_tag);
  w.word(L::word, dyn->d_val);
}

}  // namespace

// The named converters of each class.
#define TAV_ELF_CONVERTERS(bits)                                                                   \
  void tav_elf##bits##_decode_file_header(tav_file* file, const uint8_t* raw,                      \
                                          elf_file_header* out) {                                  \
    decode_file_header<elf##bits##_layout>(file, raw, out);                                        \
  }                                                                                                \
  void tav_elf##bits##_encode_file_header(tav_file* file, const elf_file_header* hdr,              \
                                          uint8_t* raw) {                                          \
    encode_file_header<elf##bits##_layout>(file, hdr, raw);                                        \
  }                                                                                                \
  void tav_elf##bits##_decode_section_header(tav_file* file, const uint8_t* raw,                   \
                                             elf_section_header* out) {                            \
    decode_section_header<elf##bits##_layout>(file, raw, out);                                     \
  }                                                                                                \
  void tav_elf##bits##_encode_section_header(tav_file* file, const elf_section_header* hdr,        \
                                             uint8_t* raw) {                                       \
    encode_section_header<elf##bits##_layout>(file, hdr, raw);                                     \
  }                                                                                                \
  void tav_elf##bits##_decode_segment_header(tav_file* file, const uint8_t* raw,                   \
                                             elf_segment_header* out) {                            \
    decode_segment_header<elf##bits##_layout>(file, raw, out);                                     \
  }                                                                                                \
  void tav_elf##bits##_encode_segment_header(tav_file* file, const elf_segment_header* hdr,        \
                                             uint8_t* raw) {                                       \
    encode_segment_header<elf##bits##_layout>(file, hdr, raw);                                     \
  }                                                                                                \
  bool tav_elf##bits##_decode_symbol(tav_file* file, const uint8_t* raw, const uint8_t* shndx_raw, \
                                     elf_symbol_rec* out) {                                        \
    return decode_symbol<elf##bits##_layout>(file, raw, shndx_raw, out);                           \
  }                                                                                                \
  void tav_elf##bits##_swap_symbol_out(tav_file* file, const elf_symbol_rec* sym, uint8_t* raw,    \
                                       uint8_t* shndx_raw) {                                       \
    swap_symbol_out<elf##bits##_layout>(file, sym, raw, shndx_raw,                                 \
                                        "tav_elf" #bits "_swap_symbol_out");                       \
  }                                                                                                \
  void tav_elf##bits##_decode_rel(tav_file* file, const uint8_t* raw, elf_reloc_rec* out) {        \
    decode_reloc<elf##bits##_layout>(file, raw, out, false);                                       \
  }                                                                                                \
  void tav_elf##bits##_decode_rela(tav_file* file, const uint8_t* raw, elf_reloc_rec* out) {       \
    decode_reloc<elf##bits##_layout>(file, raw, out, true);                                        \
  }                                                                                                \
  void tav_elf##bits##_encode_rel(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw) {        \
    encode_reloc<elf##bits##_layout>(file, rel, raw, false);                                       \
  }                                                                                                \
  void tav_elf##bits##_encode_rela(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw) {       \
    encode_reloc<elf##bits##_layout>(file, rel, raw, true);                                        \
  }                                                                                                \
  void tav_elf##bits##_decode_dyn(tav_file* file, const uint8_t* raw, elf_dyn_rec* out) {          \
    decode_dyn<elf##bits##_layout>(file, raw, out);                                                \
  }                                                                                                \
  void tav_elf##bits##_encode_dyn(tav_file* file, const elf_dyn_rec* dyn, uint8_t* raw) {          \
    encode_dyn<elf##bits##_layout>(file, dyn, raw);                                                \
  }

// Each expansion defines 14 ordinary functions that forward to the templates above with that
// class's layout. A new record type needs its templates and a pair of entries in the macro, and
// both classes then get it.
TAV_ELF_CONVERTERS(32)
TAV_ELF_CONVERTERS(64)
