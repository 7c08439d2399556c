// Writing the ELF header and the header tables, and feeding a written
// object to a checksum.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tav/elf/elf_class_traits.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_swap.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

// A short write counts as a failure, just as an error result does.
bool write_all(tav_file* file, const void* bytes, uint64_t count) {
  int64_t put = tav_file_write(bytes, count, file);
  return put >= 0 && static_cast<uint64_t>(put) == count;
}

// Encodes the whole table into one block and writes it at the current file position, so the caller
// has to seek first. The result is 0 or -1, unlike the bool of the other writers here.
template <class C>
int emit_phdrs(tav_file* file, const elf_segment_header* phdrs, uint32_t count) {
  const uint64_t size = C::sizes.phdr_size;
  tav_heap_ptr<uint8_t> block(static_cast<uint8_t*>(tav_checked_malloc_array(count, size)));
  if (count != 0 && block == nullptr) return -1;
  for (uint32_t i = 0; i < count; ++i)
    C::encode_segment_header(file, &phdrs[i], block.get() + i * size);
  return write_all(file, block.get(), count * size) ? 0 : -1;
}

// Writes the file header at offset 0 and the section header table at e_shoff. The header fields
// and the table's place must be final by now.
template <class C>
bool emit_headers(tav_file* output) {
  elf_file_data* data = elf_tdata(output);
  elf_file_header& ehdr = data->ehdr;
  // Large enough for either class: the ELF header takes 52 bytes in 32-bit files and 64 in 64-bit
  // ones.
  uint8_t raw[64];
  C::encode_file_header(output, &ehdr, raw);
  if (tav_file_seek(output, 0, 0) != 0 || !write_all(output, raw, C::sizes.ehdr_size)) return false;

  // What does not fit the header's 16-bit fields lives in section header 0.
  if (data->section_headers != nullptr && data->section_count != 0) {
    elf_section_header* null_hdr = data->section_headers[0];
    // With 70000 segments, for example, sh_info of header 0 becomes 70000. These fields must be
    // set before the loop below encodes the table.
    if (ehdr.e_phnum > 0xfffe) null_hdr->sh_info = ehdr.e_phnum;
    if (ehdr.e_shnum >= elf_raw_shn_loreserve) null_hdr->sh_size = ehdr.e_shnum;
    if (ehdr.e_shstrndx >= elf_raw_shn_loreserve) null_hdr->sh_link = ehdr.e_shstrndx;
  }

  const uint64_t size = C::sizes.shdr_size;
  // The smaller count keeps the loop within both the pointer table and the block.
  const uint32_t count = std::min(ehdr.e_shnum, data->section_count);
  auto* block = static_cast<uint8_t*>(tav_file_alloc_array(output, ehdr.e_shnum, size));
  if (block == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i)
    C::encode_section_header(output, data->section_headers[i], block + i * size);
  // The seek offset is signed, so a larger e_shoff would turn negative in the cast.
  if (ehdr.e_shoff > static_cast<uint64_t>(INT64_MAX) ||
      tav_file_seek(output, static_cast<int64_t>(ehdr.e_shoff), 0) != 0)
    return false;
  return write_all(output, block, count * size);
}

// The contents of section [index] as the checksum sees them: at most
// `size` bytes of what is in memory, else of the loaded section.
void feed_contents(tav_file* output, uint32_t index, const elf_section_header* hdr,
                   elf_digest_feed feed, void* state) {
  // Bytes held by the header come first, then those held by the section, and the file is read
  // last. A section that offers none of them adds nothing and raises no error.
  if (hdr->contents != nullptr) {
    feed(hdr->contents, hdr->sh_size, state);
    return;
  }
  tav_sect* sect = tav_elf_section_of_index(output, index);
  if (sect == nullptr) return;
  if (sect->mem_contents != nullptr) {
    feed(sect->mem_contents, std::min(hdr->sh_size, sect->byte_size), state);
    return;
  }
  // No contents are in memory at this point, so the flag is cleared before the section is loaded.
  sect->sect_flags &= ~sf_in_memory;
  uint8_t* loaded = nullptr;
  if (!tav_load_whole_section(output, sect, &loaded) || loaded == nullptr) return;
  feed(loaded, std::min(hdr->sh_size, sect->byte_size), state);
  // The loaded copy lives only until here, so the feed must be done with the bytes when it
  // returns.
  std::free(loaded);
}

template <class C>
bool digest_contents(tav_file* output, elf_digest_feed feed, void* state) {
  elf_file_data* data = elf_tdata(output);
  uint8_t raw[64];
  // The offsets are cleared in a copy, so the digest does not depend on where the header tables
  // lie and the real header stays as it is.
  elf_file_header ehdr = data->ehdr;
  ehdr.e_phoff = 0;
  ehdr.e_shoff = 0;
  C::encode_file_header(output, &ehdr, raw);
  feed(raw, C::sizes.ehdr_size, state);

  if (data->segment_headers != nullptr) {
    for (uint32_t i = 0; i < data->ehdr.e_phnum; ++i) {
      // One buffer serves all three kinds of header; the largest of them take 64 bytes.
      C::encode_segment_header(output, &data->segment_headers[i], raw);
      feed(raw, C::sizes.phdr_size, state);
    }
  }

  for (uint32_t i = 0; data->section_headers != nullptr && i < data->section_count; ++i) {
    const elf_section_header* hdr = data->section_headers[i];
    elf_section_header placed = *hdr;
    // The section's file offset is left out of its header, again in a copy, so moving a section
    // does not change what its header adds to the digest.
    placed.sh_offset = 0;
    C::encode_section_header(output, &placed, raw);
    feed(raw, C::sizes.shdr_size, state);
    // A section of type SHT_NOBITS takes no bytes in the file; only its header is fed.
    if (hdr->sh_type != SHT_NOBITS) feed_contents(output, i, hdr, feed, state);
  }
  return true;
}

}  // namespace

int _tav_elf32_emit_phdrs(tav_file* file, const elf_segment_header* phdrs, uint32_t count) {
  return emit_phdrs<elf32_traits>(file, phdrs, count);
}
int _tav_elf64_emit_phdrs(tav_file* file, const elf_segment_header* phdrs, uint32_t count) {
  return emit_phdrs<elf64_traits>(file, phdrs, count);
}
bool _tav_elf32_emit_headers(tav_file* output) { return emit_headers<elf32_traits>(output); }
bool _tav_elf64_emit_headers(tav_file* output) { return emit_headers<elf64_traits>(output); }
bool _tav_elf32_digest_contents(tav_file* output, elf_digest_feed feed, void* state) {
  return digest_contents<elf32_traits>(output, feed, state);
}
bool _tav_elf64_digest_contents(tav_file* output, elf_digest_feed feed, void* state) {
  return digest_contents<elf64_traits>(output, feed, state);
}
