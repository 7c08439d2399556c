// Vtable records of the sweep: which slots of a C++ vtable relocations
// use, so that relocations of unused slots can be cleared before marking
// and the virtual functions only they name can go.
#include <bit>
#include <cstring>

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"

namespace {

// Log2 of the slot size, taken from the file alignment of the ELF class: 3 for 64-bit files, 2 for
// 32-bit ones and for files without a backend.
uint32_t slot_shift(const tav_file* file) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  return backend != nullptr ? backend->class_sizes->log2_file_align : 2;
}

// The record is made, zeroed, at the first mention of the symbol, so inheritance and entry
// relocations may come in either order. Null means that memory ran out.
elf_vtable_record* record_of(tav_file* file, elf_link_sym* entry) {
  if (entry->vtable_or_section.vtable == nullptr)
    entry->vtable_or_section.vtable =
        static_cast<elf_vtable_record*>(tav_file_alloc_zeroed(file, sizeof(elf_vtable_record)));
  return entry->vtable_or_section.vtable;
}

// Words of the used array of a table of `size` bytes: the done flag, then
// one per slot. The array is allocated to the next power of two, so that a
// table growing slot by slot is not copied each time.
uint64_t used_words(uint64_t size, uint32_t shift) { return size == 0 ? 0 : (size >> shift) + 1; }

}  // namespace

bool elf_link_record_vtinherit(tav_file* file, tav_sect* sect, elf_link_sym* parent,
                               uint64_t offset) {
  const elf_file_data* data = tav_elf_file_data(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  elf_link_sym* child = nullptr;
  if (data != nullptr && backend != nullptr && data->global_sym_entries != nullptr) {
    uint64_t total = data->symtab_hdr.sh_size / backend->class_sizes->sym_size;
    // global_sym_entries starts at the first global symbol. With 100 symbols and sh_info 40 it has
    // 60 entries; an unsorted table has one for each symbol.
    uint64_t first_global = data->symtab_unsorted ? 0 : data->symtab_hdr.sh_info;
    uint64_t count = first_global < total ? total - first_global : 0;
    for (uint64_t i = 0; i < count && child == nullptr; ++i) {
      // The child is known only by its place, so a defined symbol has to sit at exactly this
      // section and offset.
      elf_link_sym* e = data->global_sym_entries[i];
      if (e != nullptr && elf_is_defined(e) && e->root.def_section == sect &&
          e->root.def_value == offset)
        child = e;
    }
  }
  if (child == nullptr) {
    _tav_report_error(tav_tr("%pB: %pA+%#I64x: no symbol found for INHERIT"), file, sect, offset);
    tav_set_error(tav_err_not_supported);
    return false;
  }
  elf_vtable_record* record = record_of(file, child);
  if (record == nullptr) return false;
  // A table without a parent gets a marker instead of null, because null means that no inheritance
  // was recorded and elf_link_gc_clear_unused_vtentries then leaves the table alone.
  record->parent = parent != nullptr ? parent : elf_vtable_no_parent();
  return true;
}

bool elf_link_record_vtentry(tav_file* file, tav_sect*, elf_link_sym* entry, uint64_t addend) {
  elf_vtable_record* record = record_of(file, entry);
  if (record == nullptr) return false;
  const uint32_t shift = slot_shift(file);
  const uint64_t slot_bytes = uint64_t{1} << shift;
  if (addend >= record->size || record->used == nullptr) {
    // A defined table is sized at once from its symbol. An undefined one, or a slot beyond the
    // symbol's size, grows just far enough to hold the slot.
    uint64_t size = elf_is_defined(entry) ? entry->sym_size : 0;
    if (!elf_is_defined(entry) || addend >= size) {
      // Leaves room for adding one slot and rounding up below without passing 64 bits.
      if (addend > ~uint64_t{0} - 2 * slot_bytes) {
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      size = addend + slot_bytes;
    }
    if (size < record->size) size = record->size;
    // Rounded up to whole slots: 20 bytes with 8-byte slots become 24.
    size = (size + slot_bytes - 1) & ~(slot_bytes - 1);
    uint64_t old_words = used_words(record->size, shift);
    uint64_t words = used_words(size, shift);
    // The old array really holds the power of two above its words. 24 bytes need 4 words and fill
    // it; 32 bytes need 5, so 8 are allocated, which then last up to 56 bytes.
    if (record->used == nullptr || std::bit_ceil(old_words) < words) {
      auto* used = static_cast<uint32_t*>(
          tav_file_alloc_array(file, std::bit_ceil(words), sizeof(uint32_t)));
      if (used == nullptr) return false;
      std::memset(used, 0, std::bit_ceil(words) * sizeof(uint32_t));
      if (record->used != nullptr) std::memcpy(used, record->used, old_words * sizeof(uint32_t));
      record->used = used;
    }
    record->size = size;
  }
  // Word 0 is the done flag, so with 8-byte slots addend 16 sets word 3.
  record->used[1 + (addend >> shift)] = 1;
  return true;
}

bool elf_link_gc_clear_unused_vtentries(link_sym* raw, void* data) {
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  auto* ok = static_cast<bool*>(data);
  // Tested first, because the vtable field is shared and holds a section for such a symbol.
  if (entry->marks_section) return true;
  const elf_vtable_record* record = entry->vtable_or_section.vtable;
  if (record == nullptr || record->parent == nullptr) return true;
  if (!elf_is_defined(entry) || entry->root.def_section == nullptr) {
    _tav_report_assertion("tav/elflink/vtable", __LINE__);
    return true;
  }
  tav_sect* sect = entry->root.def_section;
  tav_file* file = sect->holder_file;
  if (sect->reloc_total == 0 || tav_elf_file_data(file) == nullptr) return true;
  elf_reloc_rec* relocs = elf_link_load_section_relocs(file, sect, nullptr, nullptr, true);
  if (relocs == nullptr) {
    *ok = false;
    return false;
  }
  const uint32_t shift = slot_shift(file);
  const uint64_t start = entry->root.def_value;
  const uint64_t count = elf_link_internal_reloc_count(file, sect);
  for (uint64_t i = 0; i < count; ++i) {
    elf_reloc_rec& rel = relocs[i];
    // Only relocations inside the table are touched. Testing the start first keeps the unsigned
    // subtraction from wrapping.
    if (rel.r_offset < start || rel.r_offset - start >= entry->sym_size) continue;
    uint64_t within = rel.r_offset - start;
    // A slot beyond the recorded size, or any slot when no entry was recorded, counts as unused.
    if (record->used != nullptr && within < record->size && record->used[1 + (within >> shift)])
      continue;
    // All zeros is a relocation of type none against no symbol, so marking finds nothing to
    // follow.
    rel = {0, 0, 0};
  }
  elf_link_free_section_relocs(sect, relocs);
  return true;
}
