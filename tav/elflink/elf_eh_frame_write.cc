// Writing an edited .eh_frame input section: kept entries moved to their
// new offsets, lengths and CIE pointers rewritten, letters and bytes
// inserted into CIEs that gained them, pointers made or kept PC-relative,
// and one .eh_frame_hdr row per kept FDE.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_eh_frame_cursor.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr const char* source_name = "tav/elflink/eh_frame_write";

// Edits one section's bytes in place. move_entries() must run before any rewrite(), which expects
// the entry to lie at its new offset already. The buffer must be large enough for the new layout,
// as entries can grow.
class section_writer {
 public:
  section_writer(link_context* info, tav_sect* sect, uint8_t* contents,
                 eh_frame_section_record* record, elf_eh_frame_hdr_info* hdr,
                 uint32_t address_size)
      : info_(info),
        sect_(sect),
        contents_(contents),
        record_(record),
        hdr_(hdr),
        address_size_(address_size) {}

  void move_entries();
  void rewrite(eh_frame_item* item, uint64_t out_length);

 private:
  // The final address of an offset within this input section, valid once the output section has
  // its address.
  uint64_t address_of(uint64_t position) const {
    return sect_->out_section->vaddr + sect_->out_offset + position;
  }
  void rewrite_cie(eh_frame_item* item);
  void rewrite_fde(eh_frame_item* item);
  void add_row(uint64_t initial_loc, uint64_t range, uint64_t fde);
  // The table cannot describe this FDE: it is given up.
  void drop_table() {
    // Clearing table_possible as well as the rows keeps a later section from allocating them
    // again.
    if (hdr_ == nullptr) return;
    hdr_->table_possible = false;
    std::free(hdr_->rows);
    hdr_->rows = nullptr;
  }

  link_context* info_;
  tav_sect* sect_;
  uint8_t* contents_;
  eh_frame_section_record* record_;
  elf_eh_frame_hdr_info* hdr_;
  uint32_t address_size_;
};

// Entries share one buffer, so order matters. Those moving up go last to first, those moving down
// first to last. If two entries of 0x20 bytes both moved up by 4 and the first went first, it
// would overwrite the head of the second.
void section_writer::move_entries() {
  for (uint32_t i = record_->count; i-- > 0;) {
    const eh_frame_item& item = record_->items[i];
    if (!item.removed && item.new_offset > item.offset)
      std::memmove(contents_ + item.new_offset, contents_ + item.offset, item.size);
  }
  for (uint32_t i = 0; i < record_->count; ++i) {
    const eh_frame_item& item = record_->items[i];
    if (!item.removed && item.new_offset < item.offset)
      std::memmove(contents_ + item.new_offset, contents_ + item.offset, item.size);
  }
}

// out_length reaches to the next kept entry, so it covers both inserted bytes and alignment
// padding. The stored length leaves out its own four bytes.
void section_writer::rewrite(eh_frame_item* item, uint64_t out_length) {
  uint8_t* at = contents_ + item->new_offset;
  sect_->holder_file->target->data_write_32(out_length - 4, at);
  // Zero bytes are nops, so the tail is valid padding. The fill must come before the CIE or FDE is
  // rewritten: insertions push the entry's end into this space and would be wiped by a later fill.
  if (out_length > item->size) std::memset(at + item->size, 0, out_length - item->size);
  if (item->is_cie)
    rewrite_cie(item);
  else
    rewrite_fde(item);
}

void section_writer::rewrite_cie(eh_frame_item* item) {
  auto& cie = item->u.cie;
  // One bit per kind of pointer still to be handled: 1 for FDE addresses, 2 for LSDA pointers, 4
  // for the personality. Bits are cleared as the work is done, which lets the letter loop stop
  // early.
  uint32_t actions = (item->make_relative ? 1u : 0u) | (cie.make_lsda_relative ? 2u : 0u) |
                     (cie.per_encoding_relative ? 4u : 0u);
  if (actions == 0) return;
  // The number of letters to add, at most two. Each costs a byte in the string and a byte of data,
  // so the CIE grows by 2 * n.
  const uint32_t n = item->add_augmentation_size + cie.add_fde_encoding;
  uint8_t* start = contents_ + item->new_offset;
  uint8_t* end = start + item->size;
  eh_cursor c{start + 8, end};
  uint8_t version = 0;
  eh_read_byte(c, &version);
  uint8_t* letter = const_cast<uint8_t*>(c.at);
  eh_skip(c, cie.aug_str_len);
  eh_skip_leb128(c);
  eh_skip_leb128(c);
  if (version == 1)
    eh_skip(c, 1);
  else
    eh_skip_leb128(c);
  uint8_t* data = const_cast<uint8_t*>(c.at);
  if (*letter == 'z') {
    // The length is below 32 (the parse refuses more), so adding to its
    // first byte cannot carry out of its low seven bits.
    *data += static_cast<uint8_t>(n);
    eh_skip_leb128(c);
    data = const_cast<uint8_t*>(c.at);
    ++letter;
  }
  // The tail moves first, or the second move would overwrite its start. For an empty string at 9
  // with data at 13 and n = 2, the tail goes to 17 and bytes 9 to 12 go to 11 to 14. This opens
  // two bytes at 9 for "zR" and two at 15 for their data.
  if (n != 0) {
    std::memmove(data + 2 * n, data, static_cast<size_t>(end - data));
    std::memmove(letter + n, letter, static_cast<size_t>(data - letter));
    data += n;
    // The new length counts the data bytes after itself, which is 1 when an 'R' is added along
    // with the 'z'.
    if (item->add_augmentation_size) {
      *letter++ = 'z';
      *data++ = static_cast<uint8_t>(n - 1);
    }
    if (cie.add_fde_encoding) {
      *letter++ = 'R';
      *data++ = eh_pe_made_relative(dw_eh_pe_absptr, address_size_);
      // The new 'R' already has its relative encoding, so the loop below has nothing left to do
      // for it.
      actions &= ~1u;
    }
  }
  // Letters and data advance together, so each case must move data past its own field even when it
  // changes nothing.
  for (; actions != 0 && *letter != '\0'; ++letter) {
    switch (*letter) {
      case 'L':
        if ((actions & 2) != 0) {
          if (*data != item->lsda_encoding) _tav_report_assertion(source_name, __LINE__);
          *data = eh_pe_made_relative(*data, address_size_);
          actions &= ~2u;
        }
        ++data;
        break;
      case 'R':
        if ((actions & 1) != 0) {
          if (*data != item->fde_encoding) _tav_report_assertion(source_name, __LINE__);
          *data = eh_pe_made_relative(*data, address_size_);
          actions &= ~1u;
        }
        ++data;
        break;
      case 'P': {
        // The encoding changes before it is read back, so the width and the value written below
        // belong to the new form.
        if (cie.make_per_encoding_relative) *data = eh_pe_made_relative(*data, address_size_);
        uint8_t encoding = *data++;
        uint32_t width = eh_encoded_width(encoding, address_size_);
        if (width == 0) {
          _tav_report_assertion(source_name, __LINE__);
          return;
        }
        if (eh_pe_application(encoding) == dw_eh_pe_aligned) {
          // Counted from the start of the section, as in the parse.
          uint64_t misalign = static_cast<uint64_t>(data - contents_) % width;
          if (misalign != 0) data += width - misalign;
        }
        if ((actions & 4) != 0) {
          bool is_signed = (encoding & dw_eh_pe_signed) != 0;
          uint64_t value = read_encoded_value(sect_->holder_file, data, width, is_signed);
          // An absolute pointer becomes relative by subtracting its own final address. One already
          // relative is corrected by how far it moved: from an entry at 0x40 to one at 0x20 with n
          // = 1, it gains 0x20 - 2 = 0x1e.
          if (cie.make_per_encoding_relative)
            value -= address_of(static_cast<uint64_t>(data - contents_));
          else
            value += uint64_t{item->offset} - item->new_offset - 2 * uint64_t{n};
          write_encoded_value(sect_->holder_file, data, width, value);
          actions &= ~4u;
        }
        data += width;
        break;
      }
      case 'S':
        break;
      default:
        _tav_report_assertion(source_name, __LINE__);
    }
  }
}

void section_writer::add_row(uint64_t initial_loc, uint64_t range, uint64_t fde) {
  if (hdr_ == nullptr || hdr_->rows == nullptr) return;
  // The rows are allocated for fde_count entries, so a further one would run past the array.
  if (hdr_->array_count >= hdr_->fde_count) {
    _tav_report_assertion(source_name, __LINE__);
    return;
  }
  hdr_->rows[hdr_->array_count++] = {initial_loc, range, fde};
}

// Sets the CIE pointer first, then the start address with its table row, then the LSDA pointer or
// the inserted length byte, and last the DW_CFA_set_loc operands.
void section_writer::rewrite_fde(eh_frame_item* item) {
  const eh_frame_item* cie = item->u.fde.cie_link;
  uint8_t* start = contents_ + item->new_offset;
  // The CIE may stand in another input section, so its offset has to be combined with that
  // section's place in the output.
  const tav_sect* cie_sect = cie != nullptr ? cie->u.cie.state.section : nullptr;
  if (cie_sect == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return;
  }
  // The distance from the id word back to the CIE within the output section. With the FDE at 0x118
  // and the CIE at 0x100, it is 0x118 + 4 - 0x100 = 0x1c.
  sect_->holder_file->target->data_write_32(uint64_t{item->new_offset} + sect_->out_offset + 4 -
                                     (uint64_t{cie->new_offset} + cie_sect->out_offset),
                                 start + 4);
  if (link_is_relocatable(*info_)) return;

  const uint32_t width = eh_encoded_width(item->fde_encoding, address_size_);
  const bool is_signed = (item->fde_encoding & dw_eh_pe_signed) != 0;
  uint64_t value = read_encoded_value(sect_->holder_file, start + 8, width, is_signed);
  uint64_t table_address = value;
  // A start address of zero is left as it is; adjusting it would turn it into an arbitrary
  // address.
  if (value != 0) {
    switch (eh_pe_application(item->fde_encoding)) {
      case dw_eh_pe_textrel:
        // No address for the table; the output is left as the input says.
        drop_table();
        break;
      case dw_eh_pe_datarel: {
        _tav_report_error(tav_tr("DW_EH_PE_datarel unspecified for this architecture"));
        const elf_link_sym_table* table = elf_link_table_of(info_);
        const elf_link_sym* got = table != nullptr ? table->got_symbol : nullptr;
        // The value is relative to the GOT symbol, so without a placed definition of it there is
        // no absolute address for the table row.
        if (got == nullptr || !elf_is_defined(got) || got->root.def_section == nullptr ||
            got->root.def_section->out_section == nullptr) {
          drop_table();
          break;
        }
        const tav_sect* got_sect = got->root.def_section;
        table_address +=
            got->root.def_value + got_sect->out_offset + got_sect->out_section->vaddr;
        break;
      }
      case dw_eh_pe_pcrel:
        // The value was relative to the field's old position. Moving the entry from 0x40 to 0x30
        // adds 0x10, so the target stays the same. The row's address uses the old position for the
        // same reason, as it starts from the unadjusted value.
        value += uint64_t{item->offset} - item->new_offset;
        table_address += address_of(uint64_t{item->offset} + 8);
        break;
      default:
        break;
    }
    // The field is absolute here, and its CIE now announces a relative encoding, so the field's
    // new address is subtracted. The table row keeps the absolute address.
    if (item->make_relative) value -= address_of(uint64_t{item->new_offset} + 8);
    write_encoded_value(sect_->holder_file, start + 8, width, value);
  }
  if (hdr_ != nullptr && hdr_->rows != nullptr) {
    // The sum can carry beyond 32 bits: 0xfffff000 + 0x08050000 is 0x10804f000, and the mask
    // brings it back to 0x0804f000.
    if (address_size_ == 4) table_address &= 0xffffffff;
    uint64_t range = read_encoded_value(sect_->holder_file, start + 8 + width, width, false);
    add_row(table_address, range, address_of(item->new_offset));
  }

  if (item->lsda_encoding != dw_eh_pe_omit &&
      (eh_pe_application(item->lsda_encoding) == dw_eh_pe_pcrel || cie->u.cie.make_lsda_relative)) {
    const uint32_t lsda_width = eh_encoded_width(item->lsda_encoding, address_size_);
    uint8_t* field = start + 8 + item->lsda_offset;
    uint64_t lsda = read_encoded_value(sect_->holder_file, field, lsda_width,
                                       (item->lsda_encoding & dw_eh_pe_signed) != 0);
    // Zero means that the function has no LSDA and must stay zero in either encoding.
    if (lsda != 0) {
      if (eh_pe_application(item->lsda_encoding) == dw_eh_pe_pcrel)
        lsda += uint64_t{item->offset} - item->new_offset;
      else
        lsda -= address_of(uint64_t{item->new_offset} + 8 + item->lsda_offset);
      write_encoded_value(sect_->holder_file, field, lsda_width, lsda);
    }
  } else if (item->add_augmentation_size) {
    uint8_t* gap = start + 8 + 2 * uint64_t{width};
    std::memmove(gap + 1, gap, item->size - (8 + 2 * uint64_t{width}));
    *gap = 0;
  }

  if (item->set_loc != nullptr) {
    // The recorded offsets count from the start address field of the input, so a length byte
    // inserted before the instructions shifts them by one.
    const uint64_t base = uint64_t{item->new_offset} + 8 + item->add_augmentation_size;
    for (uint32_t i = 1; i <= item->set_loc[0]; ++i) {
      uint8_t* operand = contents_ + base + item->set_loc[i];
      uint64_t loc = read_encoded_value(sect_->holder_file, operand, width, is_signed);
      if (loc == 0) continue;
      // The difference between the operand's old and new positions, as for the start address: from
      // an entry at 0x40 to one at 0x30 it is 0x48 - 0x38 = 0x10.
      if (eh_pe_application(item->fde_encoding) == dw_eh_pe_pcrel)
        loc += uint64_t{item->offset} + 8 - base;
      if (item->make_relative) loc -= address_of(base + item->set_loc[i]);
      write_encoded_value(sect_->holder_file, operand, width, loc);
    }
  }
}

}  // namespace

bool _tav_elf_write_eh_frame_section(tav_file* output, link_context* info, tav_sect* sect,
                                     uint8_t* contents) {
  eh_frame_section_record* record = eh_frame_record_of(sect);
  if (record == nullptr || !record->edited) {
    // Unedited; the discard step may have padded it to its output's alignment.
    uint64_t raw = sect->orig_size != 0 && sect->orig_size < sect->byte_size ? sect->orig_size
                                                                           : sect->byte_size;
    if (!tav_write_section_bytes(output, sect->out_section, contents, sect->out_offset, raw))
      return false;
    // Bytes past the original size do not come from the input, so they are written as zeros in a
    // separate step.
    if (raw == sect->byte_size) return true;
    std::vector<uint8_t> zeros(sect->byte_size - raw, 0);
    return tav_write_section_bytes(output, sect->out_section, zeros.data(), sect->out_offset + raw,
                                   zeros.size());
  }
  const uint32_t address_size = elf_eh_frame_address_size(sect->holder_file, sect);
  if (address_size == 0) _tav_report_assertion(source_name, __LINE__);
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  // The rows are shared by the whole link. The first edited section to get here allocates them for
  // all FDEs, and later sections append through array_count.
  if (hdr != nullptr && hdr->table_possible && hdr->rows == nullptr && hdr->fde_count != 0) {
    hdr->is_compact = false;
    hdr->rows = static_cast<hdr_search_row*>(
        tav_checked_malloc_array(hdr->fde_count, sizeof(hdr_search_row)));
  }
  section_writer writer(info, sect, contents, record, hdr, address_size);
  writer.move_entries();
  std::vector<eh_frame_item*> kept;
  for (uint32_t i = 0; i < record->count; ++i)
    if (!record->items[i].removed) kept.push_back(&record->items[i]);
  for (size_t k = 0; k < kept.size(); ++k) {
    eh_frame_item* item = kept[k];
    // An entry ends where the next kept one begins, and the last takes the rest of the section.
    // This needs new offsets that rise in list order.
    uint64_t next = k + 1 < kept.size() ? kept[k + 1]->new_offset : sect->byte_size;
    // An entry of four bytes that is not a CIE is the terminator. It has no id or address to
    // rewrite, and it must come last because readers stop at its zero length.
    if (!item->is_cie && item->size == 4) {
      if (k + 1 != kept.size()) _tav_report_assertion(source_name, __LINE__);
      continue;
    }
    writer.rewrite(item, next - item->new_offset);
  }
  return tav_write_section_bytes(output, sect->out_section, contents, sect->out_offset,
                                 sect->byte_size);
}
