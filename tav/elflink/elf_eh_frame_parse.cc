// Parsing one input .eh_frame section into its CIEs, FDEs and terminator.
// Anything the parse cannot understand leaves the section as it is, with
// one message, and gives up the .eh_frame_hdr lookup table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_eh_frame_cursor.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// The cookie's cursor over the section's relocations, sorted by offset.
void skip_relocs_to(reloc_cookie* c, uint64_t pos) {
  while (c->current < c->end && c->current->r_offset < pos) ++c->current;
}

// Steps over relocations below pos whose r_info is zero, and stops on the first with any other
// value, leaving the cursor there. The parse calls this before trusting bytes as plain data, since
// a relocation there would change their value later.
bool no_relocs_before(reloc_cookie* c, uint64_t pos) {
  for (; c->current < c->end && c->current->r_offset < pos; ++c->current)
    if (c->current->r_info != 0) return false;
  return true;
}

// Looks at the current relocation alone and moves nothing, so the cursor must first have been
// brought up to pos by one of the two functions above.
bool reloc_sits_at(const reloc_cookie* c, uint64_t pos) {
  return c->current < c->end && c->current->r_offset == pos;
}

// Holds the state of one parse. run() must succeed before record() and summaries() are used and
// before link_code_chains() is called; after a failure the record may be half filled and its
// caller throws it away.
class section_parser {
 public:
  section_parser(tav_file* file, link_context* info, tav_sect* sect, reloc_cookie* cookie,
                 const uint8_t* bytes, uint32_t size, uint32_t address_size)
      : file_(file),
        info_(info),
        sect_(sect),
        cookie_(cookie),
        bytes_(bytes),
        size_(size),
        address_size_(address_size) {}

  bool run();
  eh_frame_section_record* record() const { return record_; }
  cie_summary* summaries() const { return cies_; }
  // FDEs join the chains of their code sections only once the whole
  // section parsed, so that a failure leaves no chain pointing into it.
  void link_code_chains() {
    // Each FDE is put at the head of its section's chain, so the chain ends up with the last FDE
    // of the section first.
    for (auto [code, item] : code_links_) {
      elf_section_data* d = elf_section_data_of(code);
      item->u.fde.next_for_code = d->fde_chain;
      d->fde_chain = item;
    }
  }

 private:
  // Turns a pointer into the loaded bytes into a section offset, the unit in which relocations and
  // entry positions are compared.
  uint64_t pos(const uint8_t* p) const { return static_cast<uint64_t>(p - bytes_); }
  bool count_entries();
  bool parse_cie(eh_frame_item* item, cie_summary* cie, eh_cursor c, const uint8_t* end);
  bool parse_fde(eh_frame_item* item, uint32_t id, eh_cursor c, const uint8_t* end);
  bool scan_instructions(eh_frame_item* item, cie_summary* cie, const uint8_t* start,
                         const uint8_t* end);
  // The CIE of this section at an offset, with its summary.
  const std::pair<eh_frame_item*, cie_summary*>* cie_at(uint64_t offset) const;
  bool position_independent() const { return link_is_pic(*info_); }

  tav_file* file_;
  link_context* info_;
  tav_sect* sect_;
  reloc_cookie* cookie_;
  const uint8_t* bytes_;
  uint32_t size_;
  uint32_t address_size_;
  // The two totals come from count_entries() and fix the sizes of the arrays; run() must not go
  // past them when it fills those arrays.
  uint32_t entry_count_ = 0;
  uint32_t cie_count_ = 0;
  eh_frame_section_record* record_ = nullptr;
  cie_summary* cies_ = nullptr;
  uint32_t cies_used_ = 0;
  std::vector<std::pair<eh_frame_item*, cie_summary*>> cie_items_;  // in offset order
  // Pairs of a code section and the FDE describing it, held back until link_code_chains().
  std::vector<std::pair<tav_sect*, eh_frame_item*>> code_links_;
};

// A first pass that reads just the length and id words, so that the arrays can be allocated at
// their final size. It also proves that each entry lies inside the section, which the second pass
// relies on when it reads a length word.
bool section_parser::count_entries() {
  eh_cursor c{bytes_, bytes_ + size_};
  while (c.left() != 0) {
    if (c.left() < 4) return false;
    uint64_t length = file_->target->data_read_u32(c.at);
    c.at += 4;
    // This value announces a 64-bit length in DWARF, a form the parse does not handle.
    if (length == 0xffffffff) return false;
    ++entry_count_;
    // A zero length is the terminator. It counts as an entry and ends the count even when bytes
    // follow; run() looks at those.
    if (length == 0) return true;
    // An entry must have room for its four-byte id, which is zero for a CIE and a distance back to
    // the CIE for an FDE.
    if (length < 4 || c.left() < 4) return false;
    if (file_->target->data_read_u32(c.at) == 0) ++cie_count_;
    if (!eh_skip(c, length)) return false;
  }
  return true;
}

// A binary search, valid because run() appends CIEs as it walks forward. It follows that an FDE
// can refer only to a CIE that stands before it. The result points into cie_items_, and parse_fde
// is done with it before another CIE is added.
const std::pair<eh_frame_item*, cie_summary*>* section_parser::cie_at(uint64_t offset) const {
  auto found = std::lower_bound(
      cie_items_.begin(), cie_items_.end(), offset,
      [](const std::pair<eh_frame_item*, cie_summary*>& i, uint64_t o) { return i.first->offset < o; });
  return found != cie_items_.end() && found->first->offset == offset ? &*found : nullptr;
}

bool section_parser::run() {
  if (!count_entries()) return false;
  record_ = static_cast<eh_frame_section_record*>(
      tav_file_alloc_zeroed(file_, sizeof(eh_frame_section_record)));
  if (record_ == nullptr) return false;
  record_->items = static_cast<eh_frame_item*>(
      tav_file_alloc_zeroed(file_, uint64_t{entry_count_} * sizeof(eh_frame_item)));
  if (record_->items == nullptr) return false;
  if (cie_count_ != 0) {
    // In the file's arena: a section parsed by the sweep may never be edited.
    cies_ = static_cast<cie_summary*>(
        tav_file_alloc_zeroed(file_, uint64_t{cie_count_} * sizeof(cie_summary)));
    if (cies_ == nullptr) return false;
  }
  cie_items_.reserve(cie_count_);
  // An upper bound on the FDEs, as a terminator is counted among the entries too.
  code_links_.reserve(entry_count_ - cie_count_);

  const target_vector* t = file_->target;
  const uint8_t* at = bytes_;
  const uint8_t* section_end = bytes_ + size_;
  while (at < section_end) {
    if (record_->count >= entry_count_) return false;
    eh_frame_item* item = &record_->items[record_->count];
    uint64_t length = t->data_read_u32(at);
    item->offset = static_cast<uint32_t>(pos(at));
    // The stored size includes the length word: a length of 0x14 gives 0x18. scan_instructions()
    // later takes trailing padding off again.
    item->size = static_cast<uint32_t>(length + 4);
    // The index of the first relocation not yet passed when the entry begins. This works because
    // the cursor moves forward through the whole section and is not reset between entries.
    item->reloc_index = static_cast<uint32_t>(cookie_->current - cookie_->first);
    if (length == 0) {
      eh_cursor rest{at + 4, section_end};
      // Zero words may follow the terminator, but another non-zero word would be an entry beyond
      // the end of the list, so the section is refused.
      while (rest.left() >= 4) {
        if (t->data_read_u32(rest.at) != 0) return false;
        rest.at += 4;
      }
      if (!no_relocs_before(cookie_, size_)) return false;
      // Each entry starts out as removed, and the writer leaves such entries out. An entry
      // therefore reaches the output only if its mark is cleared after the parse.
      item->removed = 1;
      ++record_->count;
      break;
    }
    const uint8_t* end = at + 4 + length;
    if (length > static_cast<uint64_t>(section_end - at) - 4) return false;
    uint32_t id = static_cast<uint32_t>(t->data_read_u32(at + 4));
    eh_cursor c{at + 8, end};
    cie_summary* cie = nullptr;
    if (id == 0) {
      if (cies_used_ >= cie_count_) return false;
      cie = &cies_[cies_used_++];
      if (!parse_cie(item, cie, c, end)) return false;
      // Added only once the CIE has parsed, so an FDE cannot find one that is half read.
      cie_items_.emplace_back(item, cie);
    } else if (!parse_fde(item, id, c, end)) {
      return false;
    }
    item->removed = 1;
    ++record_->count;
    at = end;
  }
  // Both passes read the same bytes, so a difference here means that they disagree on how entries
  // are laid out.
  if (record_->count != entry_count_ || cies_used_ != cie_count_)
    _tav_report_assertion("tav/elflink/eh_frame_parse", __LINE__);
  record_->cie_count = cies_used_;
  return true;
}

// Reads the CIE fields in file order, moving the relocation cursor along with them, then decides
// which pointers can become PC-relative. The decisions are stored as flags in the item for the
// writer; the summary keeps the decoded fields.
bool section_parser::parse_cie(eh_frame_item* item, cie_summary* cie, eh_cursor c,
                               const uint8_t* end) {
  item->is_cie = 1;
  cie->item = item;
  cie->length = item->size - 4;
  if (!eh_read_byte(c, &cie->version)) return false;
  if (cie->version != 1 && cie->version != 3 && cie->version != 4) return false;

  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(c.at, 0, c.left()));
  if (nul == nullptr) return false;
  uint64_t aug_len = static_cast<uint64_t>(nul - c.at);
  // The string's length with its NUL is kept in three bits.
  if (aug_len >= cie_augmentation_room || aug_len + 1 > 7) return false;
  std::memcpy(cie->augmentation, c.at, aug_len);
  c.at = nul + 1;
  item->u.cie.aug_str_len = static_cast<uint16_t>(aug_len + 1);
  const uint8_t* string_end = c.at;
  if (!no_relocs_before(cookie_, pos(c.at))) return false;

  const bool eh_data = cie->augmentation[0] == 'e' && cie->augmentation[1] == 'h';
  if (eh_data) {
    // The old "eh" form has an address-sized field after its string. Relocations on it are
    // allowed, hence the plain skip in place of no_relocs_before().
    if (!eh_skip(c, address_size_)) return false;
    skip_relocs_to(cookie_, pos(c.at));
  }
  if (cie->version >= 4) {
    uint8_t address_bytes, segment_bytes;
    if (!eh_read_byte(c, &address_bytes) || !eh_read_byte(c, &segment_bytes)) return false;
    // Version 4 states its address and segment sizes. Others than the target's address size and no
    // segment would shift the pointer fields the rest of the parse expects.
    if (address_bytes != address_size_ || segment_bytes != 0) return false;
  }
  if (!eh_read_uleb128(c, &cie->code_align) || !eh_read_sleb128(c, &cie->data_align))
    return false;
  // Version 1 stores the return address column as a single byte, later versions as a ULEB128. The
  // writer makes the same distinction when it steps over the field.
  if (cie->version == 1) {
    uint8_t column;
    if (!eh_read_byte(c, &column)) return false;
    cie->ra_column = column;
  } else if (!eh_read_uleb128(c, &cie->ra_column)) {
    return false;
  }
  if (!no_relocs_before(cookie_, pos(c.at))) return false;
  // The arena's zero fill would read as dw_eh_pe_absptr, so the absence of an encoding has to be
  // set explicitly.
  cie->per_encoding = dw_eh_pe_omit;
  cie->lsda_encoding = dw_eh_pe_omit;
  cie->fde_encoding = dw_eh_pe_omit;

  bool has_r = false;
  if (!eh_data) {
    const char* letter = cie->augmentation;
    // A 'z' is accepted only as the first letter; further on, it falls into the default case and
    // is refused.
    if (*letter == 'z') {
      if (!eh_read_uleb128(c, &cie->augmentation_size)) return false;
      // Its data lies within the CIE's augmentation bytes (at most 31), and
      // the writer adds its insertions to the length's single byte.
      if (cie->augmentation_size > 31) return false;
      if (!no_relocs_before(cookie_, pos(c.at))) return false;
      ++letter;
    }
    // Each letter describes one field of the augmentation data; the writer
    // edits the field of a letter's first appearance.
    const char* first_letter = letter;
    for (; *letter != '\0'; ++letter) {
      const std::string_view before(first_letter, static_cast<size_t>(letter - first_letter));
      if (before.find(*letter) != std::string_view::npos) return false;
      switch (*letter) {
        case 'L':
        case 'R': {
          uint8_t encoding;
          if (!eh_read_byte(c, &encoding)) return false;
          if (!no_relocs_before(cookie_, pos(c.at))) return false;
          if (eh_encoded_width(encoding, address_size_) == 0) return false;
          if (*letter == 'L') {
            cie->lsda_encoding = encoding;
          } else {
            cie->fde_encoding = encoding;
            has_r = true;
          }
          break;
        }
        case 'S':
          break;
        case 'P': {
          if (!eh_read_byte(c, &cie->per_encoding)) return false;
          uint32_t width = eh_encoded_width(cie->per_encoding, address_size_);
          if (width == 0) return false;
          if (eh_pe_application(cie->per_encoding) == dw_eh_pe_aligned) {
            // Padding is counted from the start of the section. At offset 0x13 with a width of 8,
            // misalign is 3 and five bytes are skipped to reach 0x18.
            uint64_t misalign = pos(c.at) % width;
            if (misalign != 0 && !eh_skip(c, width - misalign)) return false;
            if (width == 8) item->u.cie.per_encoding_aligned8 = 1;
          }
          // Measured from just after the id word. With "zPLR" and one-byte fields in a CIE at
          // offset 0, the pointer lies at 19, so the result is 11.
          uint64_t from_id = static_cast<uint64_t>(c.at - (bytes_ + item->offset + 8));
          if (from_id > 0xff) return false;
          item->u.cie.personality_offset = static_cast<uint16_t>(from_id);
          if (!no_relocs_before(cookie_, pos(c.at))) return false;
          // A personality pointer without a relocation names no symbol, so the CIE is refused. The
          // index of the first relocation is kept, and the loop below passes any others at the
          // same offset.
          if (!reloc_sits_at(cookie_, pos(c.at))) return false;
          cie->personality.reloc_index = static_cast<uint64_t>(cookie_->current - cookie_->first);
          while (reloc_sits_at(cookie_, pos(c.at))) ++cookie_->current;
          if (!eh_skip(c, width)) return false;
          break;
        }
        default:
          return false;
      }
    }
  }

  // Counts from the end of the string, so the alignment factors and the return address column are
  // included. In the "zPLR" example with a four-byte pointer, the data runs from 14 to 25, which
  // gives 11.
  uint64_t data_len = static_cast<uint64_t>(c.at - string_end);
  if (data_len > 31) return false;
  item->u.cie.aug_data_len = static_cast<uint16_t>(data_len);

  bool relative_ok = true;
  // A backend without this hook counts as agreeing. In a link that is not position independent,
  // pointers keep the form they have.
  if (position_independent()) {
    const elf_backend_hooks* backend = tav_elf_file_backend(file_);
    if (backend != nullptr && backend->eh_frame_relative_ok != nullptr)
      relative_ok = backend->eh_frame_relative_ok(file_, info_, sect_);
  }
  if (position_independent() && relative_ok) {
    if (eh_pe_application(cie->fde_encoding) == dw_eh_pe_absptr) item->make_relative = 1;
    // An 'R' cannot go into the "eh" form, which has no letters to extend.
    if (!has_r && !item->u.cie.per_encoding_aligned8 &&
        eh_pe_application(cie->per_encoding) != dw_eh_pe_aligned && !eh_data) {
      // Without an 'R', the FDE addresses are absolute by default. The CIE must gain the letter
      // and its encoding byte before its FDEs can hold relative addresses.
      item->u.cie.add_fde_encoding = 1;
      item->make_relative = 1;
      // An empty string needs a 'z' as well and becomes "zR". Each FDE of the CIE then gains an
      // augmentation length byte, for which parse_fde copies this flag.
      if (cie->augmentation[0] == '\0') item->add_augmentation_size = 1;
    }
    const elf_backend_hooks* backend = tav_elf_file_backend(file_);
    bool lsda_ok = backend == nullptr || backend->eh_lsda_relative_ok == nullptr ||
                   backend->eh_lsda_relative_ok(file_, info_, sect_);
    if (eh_pe_application(cie->lsda_encoding) == dw_eh_pe_absptr && lsda_ok)
      cie->can_make_lsda_relative = 1;
  }
  // This must come after the tests above. Done earlier, it would make an "eh" CIE look as if it
  // had an absolute encoding that could be changed, though it has no letter to carry the new one.
  if (cie->fde_encoding == dw_eh_pe_omit) cie->fde_encoding = dw_eh_pe_absptr;

  uint64_t instructions = static_cast<uint64_t>(end - c.at);
  // Still includes trailing padding, which scan_instructions() subtracts. The copy below is cut at
  // cie_compared_instructions bytes, while the count is not.
  cie->initial_instruction_count = static_cast<uint32_t>(instructions);
  std::memcpy(cie->initial_instructions, c.at,
              std::min<uint64_t>(instructions, cie_compared_instructions));
  if (!no_relocs_before(cookie_, pos(end))) return false;
  if (!link_is_relocatable(*info_)) {
    item->u.cie.state.summary = cie;
    if (eh_pe_application(cie->per_encoding) == dw_eh_pe_pcrel)
      item->u.cie.per_encoding_relative = 1;
  }
  // The writer works from the items, so both encodings are copied there. They remain the input's
  // encodings even when the output's will be relative.
  item->fde_encoding = cie->fde_encoding;
  item->lsda_encoding = cie->lsda_encoding;
  return scan_instructions(item, cie, c.at, end);
}

// Finds the FDE's CIE, takes over the settings that shape its pointers, ties it to the code it
// describes, and records where its LSDA pointer and instructions lie.
bool section_parser::parse_fde(eh_frame_item* item, uint32_t id, eh_cursor c,
                               const uint8_t* end) {
  // The id is the distance from the id word back to the CIE. An FDE at 0x18 with id 0x1c gives
  // 0x18 + 4 - 0x1c = 0. An id larger than the id word's own offset would wrap around, so it is
  // refused before the lookup.
  uint64_t cie_offset = uint64_t{item->offset} + 4 - id;
  const auto* found = uint64_t{id} <= uint64_t{item->offset} + 4 ? cie_at(cie_offset) : nullptr;
  if (found == nullptr) return false;
  eh_frame_item* cie_item = found->first;
  const cie_summary* cie = found->second;
  item->u.fde.cie_link = cie_item;
  item->make_relative = cie_item->make_relative;
  item->add_augmentation_size = cie_item->add_augmentation_size;
  item->fde_encoding = cie->fde_encoding;
  item->lsda_encoding = cie->lsda_encoding;

  const uint64_t loc_field = uint64_t{item->offset} + 8;
  if (!no_relocs_before(cookie_, loc_field)) return false;
  // Sections made by the linker may come without any relocations. Their FDEs are accepted but join
  // no code chain, as there is no relocation to lead to the section.
  const bool unrelocated_linker_section =
      (sect_->sect_flags & sf_linker_created) != 0 && cookie_->first == cookie_->end;
  if (!unrelocated_linker_section) {
    if (!reloc_sits_at(cookie_, loc_field)) return false;
    tav_sect* code = elf_link_gc_reloc_section(info_, sect_, elf_link_gc_hook(info_), cookie_, nullptr);
    if (code != nullptr) {
      // The chain is kept in the code section's own ELF data, so that data must exist and the
      // section must belong to the same file.
      if (code->holder_file != file_ || elf_section_data_of(code) == nullptr) return false;
      code_links_.emplace_back(code, item);
    }
  }

  const uint32_t width = eh_encoded_width(cie->fde_encoding, address_size_);
  // The start address and the address range have the same width and follow each other.
  if (width == 0 || !eh_skip(c, 2 * uint64_t{width})) return false;
  const uint64_t range_field = loc_field + width;
  skip_relocs_to(cookie_, range_field);
  // A range of zero covers no code, unless a relocation is still to fill it in. Such an FDE is
  // marked by a null cie_link and must stay removed, because the writer cannot rewrite an FDE
  // without its CIE. The rest of it is still checked.
  if (!reloc_sits_at(cookie_, range_field) &&
      read_encoded_value(file_, bytes_ + range_field, width, false) == 0) {
    if (info_->notify_ops != nullptr && info_->notify_ops->report_map != nullptr)
      info_->notify_ops->report_map(tav_tr("discarding zero address range FDE in %pB(%pA).\n"),
                                    file_, sect_);
    item->u.fde.cie_link = nullptr;
  }

  uint64_t aug_length = 0;
  const bool has_z = cie->augmentation[0] == 'z';
  if (has_z && !eh_read_uleb128(c, &aug_length)) return false;
  if (cie->lsda_encoding != dw_eh_pe_omit) {
    skip_relocs_to(cookie_, pos(c.at));
    // A relocation shows that this FDE really has an LSDA. One such FDE turns the whole CIE to
    // relative LSDA pointers; the writer leaves null pointers of its other FDEs at zero.
    if (cie->can_make_lsda_relative && reloc_sits_at(cookie_, pos(c.at)))
      cie_item->u.cie.make_lsda_relative = 1;
    // Counted from the start address field. With four-byte addresses and a one-byte augmentation
    // length it is 4 + 4 + 1 = 9.
    uint64_t lsda_from_loc = pos(c.at) - loc_field;
    if (lsda_from_loc > 0xff) return false;
    item->lsda_offset = static_cast<uint8_t>(lsda_from_loc);
    // With no length to go by, the rest of the entry is taken as augmentation data, and no
    // instructions are left to scan.
    if (!has_z) aug_length = c.left();
    // The writer rewrites the pointer in place: it must lie inside the FDE's
    // augmentation data.
    if (aug_length < eh_encoded_width(cie->lsda_encoding, address_size_)) return false;
  }
  if (!eh_skip(c, aug_length)) return false;
  skip_relocs_to(cookie_, pos(end));
  return scan_instructions(item, nullptr, c.at, end);
}

// Walks the instructions to trim trailing nops from the entry's size and to find each
// DW_CFA_set_loc, whose operand is an address the writer may have to adjust.
bool section_parser::scan_instructions(eh_frame_item* item, cie_summary* cie,
                                       const uint8_t* start, const uint8_t* end) {
  const uint32_t width = eh_encoded_width(item->fde_encoding, address_size_);
  eh_cursor c{start, end};
  const uint8_t* last_end = start;
  uint32_t set_locs = 0;
  while (c.left() != 0) {
    if (*c.at == dw_cfa_set_loc) ++set_locs;
    // A zero byte is DW_CFA_nop. Since last_end moves on with every other instruction, nops
    // between instructions are kept and just those at the end count as padding: an entry of 0x18
    // bytes ending in three nops shrinks to 0x15.
    bool padding = *c.at == 0;
    if (!eh_skip_cfa_op(c, width)) return false;
    if (!padding) last_end = c.at;
  }
  uint32_t padding = static_cast<uint32_t>(end - last_end);
  item->size -= padding;
  if (cie != nullptr) {
    // The operands are recorded for FDEs alone, so a CIE with an address in its instructions could
    // not be adjusted and is refused.
    if (set_locs != 0) return false;
    cie->length -= padding;
    cie->initial_instruction_count -= padding;
    return true;
  }
  // Absolute operands do not depend on where the entry lies, so no list is needed when the
  // encoding is and stays non-relative.
  if (set_locs == 0 || !(eh_pe_application(item->fde_encoding) == dw_eh_pe_pcrel || item->make_relative))
    return true;
  // Slot 0 holds the number of operands and the following slots their offsets, hence one element
  // more than there are operands.
  item->set_loc = static_cast<uint32_t*>(
      tav_file_alloc_array(file_, uint64_t{set_locs} + 1, sizeof(uint32_t)));
  if (item->set_loc == nullptr) return false;
  item->set_loc[0] = set_locs;
  const uint8_t* loc_field = bytes_ + item->offset + 8;
  c = {start, end};
  for (uint32_t n = 1; c.left() != 0;) {
    bool is_set_loc = *c.at == dw_cfa_set_loc;
    // The operand follows the one-byte opcode. Its offset is taken from the start address field,
    // so it stays usable when the entry moves.
    if (is_set_loc) item->set_loc[n++] = static_cast<uint32_t>(c.at + 1 - loc_field);
    if (!eh_skip_cfa_op(c, width)) return false;
  }
  return true;
}

}  // namespace

// Takes the size from the file's ELF class, and falls back to 4 when there is no ELF data.
uint32_t _tav_elf_default_eh_addr_size(tav_file* file, tav_sect*) {
  const elf_file_data* data = tav_elf_file_data(file);
  return data != nullptr && data->ehdr.e_ident[EI_CLASS] == ELFCLASS64 ? 8 : 4;
}

// A backend's answer wins over the ELF class. A result of zero means that no size is known, and
// the parse treats that as a failure.
uint32_t elf_eh_frame_address_size(tav_file* file, tav_sect* sect) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (backend != nullptr && backend->eh_frame_address_size != nullptr)
    return backend->eh_frame_address_size(file, sect);
  return _tav_elf_default_eh_addr_size(file, sect);
}

// Success shows in the section itself: info_data gets the record and info_kind changes. The cookie
// must start at the section's first relocation. Sections that are empty, discarded, already of
// another kind or marked unusable are passed over without a message.
void _tav_elf_read_eh_frame_section(tav_file* file, link_context* info, tav_sect* sect,
                                    reloc_cookie* cookie) {
  elf_section_data* esd = elf_section_data_of(sect);
  if (sect->byte_size == 0 || sect->info_kind != sect_info_ordinary ||
      sect->out_section == tav_abs_section || esd == nullptr || esd->eh_frame_unusable)
    return;

  uint8_t* contents = nullptr;
  // Item offsets and sizes are 32 bits wide, so a larger section cannot be described.
  bool ok = tav_load_whole_section(file, sect, &contents) && contents != nullptr &&
            sect->byte_size <= UINT32_MAX;
  // Everything the parse allocates in the arena comes after this mark.
  void* mark = ok ? tav_file_alloc(file, 8) : nullptr;
  ok = ok && mark != nullptr;
  uint32_t address_size = ok ? elf_eh_frame_address_size(file, sect) : 0;
  ok = ok && address_size != 0;
  if (ok) {
    section_parser parser(file, info, sect, cookie, contents, static_cast<uint32_t>(sect->byte_size),
                          address_size);
    ok = parser.run();
    if (ok) {
      eh_frame_section_record* record = parser.record();
      if (!link_is_relocatable(*info)) record->cies = parser.summaries();
      // The first step visible outside the record, taken when nothing can fail any more.
      parser.link_code_chains();
      esd->info_data = record;
      sect->info_kind = sect_info_eh_frame;
    }
  }
  // The bytes can go in either case, because the record holds offsets and copies and no pointers
  // into them.
  std::free(contents);
  if (ok) return;

  _tav_report_error(tav_tr("error in %pB(%pA); no .eh_frame_hdr table will be created"), file,
                    sect);
  if (elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info); hdr != nullptr)
    hdr->table_possible = false;
  // Makes later calls return early, so the message is not repeated for this section.
  esd->eh_frame_unusable = true;
  // Drops the record, the summaries and the operand lists in one go. No code chain points at them,
  // since the chains are linked only on success.
  if (mark != nullptr) tav_file_release_to(file, mark);
}
