// An ELF object rebuilt from the loaded segments of a running program,
// read through the caller's memory reader.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class_traits.h"
#include "tav/elf/elf_recognise.h"
#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

// The reader returns 0 or an errno value. That value is put into errno, so that the system-call
// error set next reports the right cause.
bool read_memory(elf_target_memory_reader read, uint64_t address, uint8_t* buffer,
                 uint64_t length) {
  const int error = read(address, buffer, length);
  if (error == 0) return true;
  errno = error;
  tav_set_error(tav_err_os_call);
  return false;
}

tav_file* refuse() {
  tav_set_error(tav_err_format_mismatch);
  return nullptr;
}

uint64_t round_down(uint64_t value, uint64_t align) {
  // Alignments are taken as powers of two, and 0 or 1 means none. 0x1234 at 0x1000 gives 0x1000.
  return align > 1 ? value & ~(align - 1) : value;
}

// p_offset + p_filesz, false when it wraps.
bool file_end(const elf_segment_header& p, uint64_t* end) {
  return !__builtin_add_overflow(p.p_offset, p.p_filesz, end);
}

// Works in three stages: check the headers, derive the file size and load base from the PT_LOAD
// entries, then copy the segments to their file offsets. The result reads like an ordinary file
// held in memory. The buffer starts zeroed, so gaps between segments read as zeros, and the heap
// pointers free everything on an early return.
template <class C>
tav_file* image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                            uint64_t* load_base, elf_target_memory_reader read) {
  uint8_t raw[64];
  const uint32_t ehdr_size = C::sizes.ehdr_size;
  if (!read_memory(read, header_address, raw, ehdr_size)) return nullptr;
  const tav_byte_order order = templ->target->header_order;
  // The literal is split because "\x7f" would otherwise take the E as another hex digit. Class and
  // byte order must match the template, since its target decodes the headers.
  if (std::memcmp(raw,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      raw[EI_VERSION] != EV_CURRENT || raw[EI_CLASS] != C::elf_class ||
      !((raw[EI_DATA] == ELFDATA2LSB && order == tav_order_little) ||
        (raw[EI_DATA] == ELFDATA2MSB && order == tav_order_big)))
    return refuse();
  elf_file_header e{};
  C::decode_file_header(templ, raw, &e);
  const uint32_t phdr_size = C::sizes.phdr_size;
  // The table is stepped through in units of phdr_size, so another entry size would misread each
  // entry after the first.
  if (e.e_phentsize != phdr_size || e.e_phnum == 0) return refuse();

  tav_heap_ptr<uint8_t> raw_phdrs(
      static_cast<uint8_t*>(tav_checked_malloc_array(e.e_phnum, phdr_size)));
  tav_heap_ptr<elf_segment_header> phdrs(static_cast<elf_segment_header*>(
      tav_checked_malloc_array(e.e_phnum, sizeof(elf_segment_header))));
  if (raw_phdrs == nullptr || phdrs == nullptr) return nullptr;
  if (!read_memory(read, header_address + e.e_phoff, raw_phdrs.get(),
                   uint64_t{e.e_phnum} * phdr_size))
    return nullptr;

  uint64_t contents_size = 0;
  const elf_segment_header* first = nullptr;
  const elf_segment_header* last = nullptr;
  uint64_t base = 0;
  for (uint32_t i = 0; i < e.e_phnum; ++i) {
    elf_segment_header& p = phdrs.get()[i];
    C::decode_segment_header(templ, raw_phdrs.get() + uint64_t{i} * phdr_size, &p);
    if (p.p_type != PT_LOAD) continue;
    uint64_t end = 0;
    if (!file_end(p, &end)) return refuse();
    // `last` is the segment that reaches furthest into the file, not the last one in the table.
    if (end > contents_size) {
      contents_size = end;
      last = &p;
    }
    // The segment whose offset rounds down to 0 maps the start of the file, and so the ELF header.
    if (first == nullptr && round_down(p.p_offset, p.p_align) == 0) {
      first = &p;
      // The base is the distance between link-time and run-time addresses. A header found at
      // 0x555000 with a first p_vaddr of 0 gives 0x555000; a program linked and loaded at 0x400000
      // gives 0.
      base = header_address - round_down(p.p_vaddr, p.p_align);
    }
  }
  if (last == nullptr) return refuse();

  // Keep the section header table when the last segment carries it.
  uint64_t table_end = 0;
  // A memory size above the file size means that zero-filled data follows the segment's file
  // bytes, so the table cannot be expected there.
  if (e.e_shoff != 0 && e.e_shentsize != 0 && e.e_shnum != 0 &&
      !__builtin_add_overflow(e.e_shoff, uint64_t{e.e_shnum} * e.e_shentsize, &table_end) &&
      last->p_filesz == last->p_memsz) {
    const uint64_t page = tav_elf_file_backend(templ)->smallest_page_size;
    const uint64_t last_end = last->p_offset + last->p_filesz;
    if (size >= table_end) {
      contents_size = size;
    } else if (page > 1 && last_end < table_end &&
               table_end <= ((last_end + page - 1) & ~(page - 1))) {
      // Whole pages are mapped, so a table in the tail of the last page is in memory too. With
      // 0x1000-byte pages, data ending at 0x2e10 and a table ending at 0x2f50, both lie below
      // 0x3000.
      contents_size = table_end;
    }
  }

  // The buffer is sized in whole granules, and the mask needs the granule to be a power of two. A
  // result below contents_size means that the addition wrapped.
  const uint64_t room = (contents_size + memory_file_granule - 1) & ~(memory_file_granule - 1);
  if (room < contents_size) return refuse();
  tav_heap_ptr<uint8_t> contents(static_cast<uint8_t*>(tav_checked_malloc_zeroed(room)));
  if (contents == nullptr) return nullptr;
  for (uint32_t i = 0; i < e.e_phnum; ++i) {
    const elf_segment_header& p = phdrs.get()[i];
    if (p.p_type != PT_LOAD) continue;
    // The first segment is stretched back to offset 0 to take in the headers, and the last one
    // forward to contents_size to take in the section table.
    const uint64_t start = &p == first ? 0 : p.p_offset;
    const uint64_t end = &p == last ? contents_size : p.p_offset + p.p_filesz;
    if (start > end) continue;
    // Moves the address back by as much as the start was moved. With base 0x555000 and both
    // p_vaddr and p_offset at 0x40, start 0 reads from 0x555000.
    const uint64_t address = base + p.p_vaddr - (p.p_offset - start);
    if (!read_memory(read, address, contents.get() + start, end - start)) return nullptr;
  }

  // The section table was not captured, so its fields are cleared; otherwise a reader of the image
  // would look for it past the end.
  if (contents_size < table_end) {
    e.e_shoff = 0;
    e.e_shnum = 0;
    e.e_shstrndx = 0;
    C::encode_file_header(templ, &e, raw);
  }
  // This comes after the segment copy, so that a header with cleared fields replaces the one read
  // from memory.
  std::memcpy(contents.get(), raw, contents_size < ehdr_size ? contents_size : ehdr_size);

  tav_file* image = _tav_new_file_object();
  if (image == nullptr) return nullptr;
  auto* memory = static_cast<memory_file*>(tav_checked_malloc_zeroed(sizeof(memory_file)));
  char* path = static_cast<char*>(tav_checked_malloc(sizeof "<in-memory>"));
  if (memory == nullptr || path == nullptr) {
    std::free(memory);
    std::free(path);
    _tav_free_file_object(image);
    return nullptr;
  }
  std::memcpy(path, "<in-memory>", sizeof "<in-memory>");
  memory->size = contents_size;
  // The buffer is released only after the last allocation that can fail. Until then an early
  // return frees it; from here on it belongs to the image's stream.
  memory->buffer = contents.release();
  image->path = path;
  image->target = templ->target;
  image->stream = memory;
  image->io = &memory_file_ops;
  image->access = tav_access_read;
  image->file_flags |= ff_in_memory;
  image->mod_time = static_cast<int64_t>(std::time(nullptr));
  image->mod_time_known = 1;
  // The base is stored only on success, so a failed call leaves the caller's value alone.
  if (load_base != nullptr) *load_base = base;
  return image;
}

}  // namespace

tav_file* _tav_elf32_image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                                       uint64_t* load_base, elf_target_memory_reader read) {
  return image_from_memory<elf32_traits>(templ, header_address, size, load_base, read);
}

tav_file* _tav_elf64_image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                                       uint64_t* load_base, elf_target_memory_reader read) {
  return image_from_memory<elf64_traits>(templ, header_address, size, load_base, read);
}
