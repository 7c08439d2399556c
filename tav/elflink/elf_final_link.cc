// The order of the ELF final link: counting and buffers, file positions,
// the section symbols at the head of .symtab, SHF_LINK_ORDER sections, the
// inputs' contents, the symbols, the relocations kept and the sections of
// the dynamic holder.
#include "tav/elflink/elf_final_link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/host/host.h"
#include "tav/arch/archures.h"
#include "tav/io/cache.h"
#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_layout.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linkorder.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

// Floor for the staging array. An input set with 3 local symbols at most still gets room for 20
// staged entries, so the array is never allocated with zero length.
constexpr uint32_t min_staged_symbols = 20;
// Compared with the section count, null section included. With 0xff01 sections the highest index
// is 0xff00, which is SHN_LORESERVE and no longer fits st_shndx as an ordinary index; one section
// fewer still fits.
constexpr uint32_t shndx_table_threshold = 0xff01;

bool is_elf(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

uint8_t class_code(const tav_file* file) {
  return tav_elf_file_backend(file)->class_sizes->elf_class_code;
}

elf_section_data* data_of(const tav_sect* sect) { return elf_section_data_of(sect); }

// Takes an output section out of the output.
void remove_output_section(tav_file* output, tav_sect* sect) {
  // The flag is set before the unlink, so code that still holds a pointer to the section can tell
  // that it is gone. Loops that call this must fetch next_sect beforehand.
  sect->sect_flags |= sf_exclude;
  tav_unlink_section(output, sect);
}

// Maxima over the inputs, not sums: one set of buffers serves the inputs one after another, so
// each need only fit the largest. any_merge tells run whether symbol values in merged sections
// need adjusting.
struct link_sizes {
  uint64_t contents = 0;
  uint64_t ext_relocs = 0;
  uint64_t int_relocs = 0;
  uint64_t local_syms = 0;
  uint64_t local_shndx = 0;
  bool any_merge = false;
};

// A missing header or a zero entry size counts as no entries, which also keeps the division
// defined. A table of 96 bytes with 24-byte entries gives 4.
uint64_t header_entries(const elf_section_header* hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

// True when the output section is itself a relocation table. Its inputs then carry relocations as
// plain contents, so count_pieces charges none for them.
bool is_reloc_section(const tav_sect* out) {
  const elf_section_data* d = data_of(out);
  return d != nullptr && (d->own_header.sh_type == SHT_REL || d->own_header.sh_type == SHT_RELA);
}

// Counts the relocations every output section will hold and finds the
// largest input section, relocation table and symbol table.
void count_pieces(elf_final_link_state* state, bool emit_relocs, link_sizes* sizes) {
  // Two tallies are kept: reloc_total for the section as a whole, and a count for each of its REL
  // and RELA tables. run sizes the tables after this and then zeroes the table counts, which from
  // there on serve as write positions. A piece left uncounted here therefore has no room later.
  tav_file* output = state->output;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    o->reloc_total = 0;
    elf_section_data* od = data_of(o);
    for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece) {
      uint64_t count = 0;
      bool piece_relocs = p->piece_kind == link_piece_kind::section_reloc ||
                          p->piece_kind == link_piece_kind::symbol_reloc;
      tav_sect* s = nullptr;
      if (piece_relocs) {
        count = 1;
      } else if (p->piece_kind == link_piece_kind::input_section) {
        s = p->piece_section;
        s->linker_mark = 1;
        if ((s->sect_flags & sf_merge) != 0) sizes->any_merge = true;
        // Either size can be the larger one, since a section's size may change between input and
        // output; the buffer has to hold both forms.
        sizes->contents = std::max({sizes->contents, s->byte_size, s->orig_size});
        tav_file* input = s->holder_file;
        if (is_elf(input) && (input->file_flags & ff_dynamic) == 0 && tav_elf_file_data(input)) {
          uint64_t locals = elf_link_local_symbol_count(input);
          sizes->local_syms = std::max(sizes->local_syms, locals);
          // The extended-index buffer is needed just for inputs that have such a table; if none
          // does, the size stays 0 and allocate_buffers skips it.
          if (elf_tdata(input)->symtab_shndx_list != nullptr)
            sizes->local_shndx = std::max(sizes->local_shndx, locals);
          if (is_reloc_section(o)) {
            count = 0;
          } else if (emit_relocs) {
            // The backend may ask for relocations beyond those the input holds. An input section
            // with 5 of them and an extra of 2 counts as 7.
            uint32_t extra =
                backend->extra_reloc_count != nullptr ? backend->extra_reloc_count(s) : 0;
            count = uint64_t{s->reloc_total} + extra;
          } else if (backend->count_section_relocs != nullptr) {
            count = backend->count_section_relocs(state->link, s);
          }
          // The external buffer must hold a section's REL and RELA tables together: 48 bytes of
          // one and 72 of the other need 120. Sections without sf_relocs do not raise either
          // maximum.
          if ((s->sect_flags & sf_relocs) != 0 && data_of(s) != nullptr) {
            const elf_section_data* sd = data_of(s);
            uint64_t ext = (sd->rel_data.header != nullptr ? sd->rel_data.header->sh_size : 0) +
                           (sd->rela_data.header != nullptr ? sd->rela_data.header->sh_size : 0);
            sizes->ext_relocs = std::max(sizes->ext_relocs, ext);
            sizes->int_relocs = std::max(sizes->int_relocs, uint64_t{s->reloc_total});
          }
        }
      }
      if (count == 0) continue;
      o->reloc_total += static_cast<uint32_t>(count);
      if (od == nullptr) continue;
      // When relocations are kept, the form of the input's own tables decides which output count
      // grows, so a RELA table of 72 bytes with 24-byte entries adds 3 to rela_data. In the other
      // cases there is no input table to follow, and uses_rela of the output section chooses.
      if (s != nullptr && emit_relocs) {
        const elf_section_data* sd = data_of(s);
        uint32_t extra = backend->extra_reloc_count != nullptr ? backend->extra_reloc_count(s) : 0;
        if (sd != nullptr && sd->rel_data.header != nullptr)
          od->rel_data.count += static_cast<uint32_t>(header_entries(sd->rel_data.header) + extra);
        if (sd != nullptr && sd->rela_data.header != nullptr)
          od->rela_data.count +=
              static_cast<uint32_t>(header_entries(sd->rela_data.header) + extra);
      } else if (o->uses_rela) {
        od->rela_data.count += static_cast<uint32_t>(count);
      } else {
        od->rel_data.count += static_cast<uint32_t>(count);
      }
    }
    // The flag is recomputed from the total, because run later sizes and adjusts tables just for
    // sections that carry it. A flag left over from an input would send an empty section through
    // those steps.
    if (o->reloc_total != 0)
      o->sect_flags |= sf_relocs;
    else
      o->sect_flags &= ~sf_relocs;
    // Sections that take no memory start at address 0 unless an address was given for them; layout
    // runs after this and sees the settled value.
    if ((o->sect_flags & sf_alloc) == 0 && !o->addr_given) o->vaddr = 0;
  }
}

// Attribute sections are written at the end; empty groups go.
tav_sect* settle_attributes_and_groups(tav_file* output) {
  // Runs before count_pieces, so that the detached attribute pieces and the removed sections enter
  // neither the relocation counts nor the buffer sizes. The result is the attribute section for
  // run to write last, or null when none has any content.
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  const char* attr_name =
      backend->attr_section_name != nullptr && backend->attr_section_name[0] != 0
          ? backend->attr_section_name
          : ".kiv.attributes";
  tav_sect* attributes = nullptr;
  for (tav_sect* o = output->first_section; o != nullptr;) {
    // Taken first, since the section may be unlinked in this round.
    tav_sect* next = o->next_sect;
    if (std::strcmp(o->sect_name, attr_name) == 0 ||
        std::strcmp(o->sect_name, ".kiv.attributes") == 0) {
      // The inputs' attribute bytes must not be copied: the output holds one combined set instead.
      // Clearing the flag and then the piece list leaves write_contents nothing to do for this
      // section.
      for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece)
        if (p->piece_kind == link_piece_kind::input_section)
          p->piece_section->sect_flags &= ~sf_has_contents;
      o->byte_size = _tav_elf_attr_section_size(output);
      o->first_piece = o->last_piece = nullptr;
      if (o->byte_size == 0)
        remove_output_section(output, o);
      else
        attributes = o;
    } else if ((o->sect_flags & sf_group) != 0 && o->byte_size == 0) {
      remove_output_section(output, o);
    }
    o = next;
  }
  return attributes;
}

// Output sections made only of SHF_LINK_ORDER sections are laid out in the
// order of the sections they link to.
bool order_linked_sections(tav_file* output) {
  // Works in three steps for each output section: classify the pieces and refuse a mixture, sort
  // them by elf_link_order_key, then assign offsets and relink the list. It has to run before
  // write_contents, which places data by these offsets. The section's own size is not recomputed
  // here.
  uint8_t out_class = class_code(output);
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    tav_sect* ordered_example = nullptr;
    tav_sect* unordered_example = nullptr;
    bool seen_ordered = false;
    bool seen_unordered = false;
    std::vector<link_order_item*> pieces;
    for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece) {
      pieces.push_back(p);
      bool ordered = false;
      if (p->piece_kind == link_piece_kind::input_section) {
        tav_sect* s = p->piece_section;
        tav_file* f = s->holder_file;
        const elf_section_data* d = data_of(s);
        // A piece is ordered only if its input is ELF of the output's class, carries
        // SHF_LINK_ORDER, and has an sh_link inside its own section table. An out-of-range link
        // makes it unordered, so the sort never follows a bad index.
        ordered = is_elf(f) && tav_elf_file_data(f) != nullptr && class_code(f) == out_class &&
                  d != nullptr && (d->own_header.sh_flags & SHF_LINK_ORDER) != 0 &&
                  d->own_header.sh_link < elf_tdata(f)->section_count;
        (ordered ? ordered_example : unordered_example) = s;
      }
      (ordered ? seen_ordered : seen_unordered) = true;
      // Pieces that are not input sections, such as fill data, count as unordered too but leave no
      // example to name; that is why there is a shorter message. Past this check, a section with
      // any ordered piece consists of input sections alone, which the code below relies on when it
      // reads piece_section.
      if (seen_ordered && seen_unordered) {
        if (ordered_example != nullptr && unordered_example != nullptr)
          _tav_report_error(
              tav_tr("%pA has both ordered [`%pA' in %pB] and unordered [`%pA' in %pB] "
                     "sections"),
              o, ordered_example, ordered_example->holder_file, unordered_example,
              unordered_example->holder_file);
        else
          _tav_report_error(tav_tr("%pA has both ordered and unordered sections"), o);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
    }
    // Sections without ordered pieces, and empty ones, keep the offsets they already have.
    if (!seen_ordered) continue;
    std::vector<uint64_t> keys;
    keys.reserve(pieces.size());
    for (link_order_item* p : pieces) keys.push_back(elf_link_order_key(p));
    std::vector<size_t> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal keys keep the order of the inputs.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    uint64_t offset = 0;
    link_order_item** link = &o->first_piece;
    for (size_t i : order) {
      link_order_item* p = pieces[i];
      tav_sect* s = p->piece_section;
      // The power is capped at 63 because shifting a 64-bit value further is undefined. With
      // offset 10 and power 3 the alignment is 8, and (10 + 7) & ~7 moves the piece to 16.
      uint64_t align = uint64_t{1} << std::min(s->sect_align_power, 63u);
      offset = (offset + align - 1) & ~(align - 1);
      p->out_offset = offset;
      // The running offset is in octets while the section's own offset is in target address units.
      // On a target with 2 octets per unit, offset 16 becomes 8.
      s->out_offset = offset / tav_file_octets_per_byte(output);
      offset += p->piece_size;
      *link = p;
      // The list is rebuilt through a pointer to the slot that awaits the next piece, so the head
      // needs no special case. The last slot is set to null after the loop; without that, the
      // piece now last could still point into the old order and form a cycle.
      link = &p->next_piece;
      o->last_piece = p;
    }
    *link = nullptr;
  }
  return true;
}

// The thread-local block's size: from the first thread-local output
// section to the end of the last one right after it.
void size_tls_block(tav_file* output, elf_link_sym_table* table) {
  // With no thread-local section, tls_size is left as it was.
  tav_sect* first = table->tls_section;
  if (first == nullptr) return;
  uint64_t end = first->vaddr;
  for (tav_sect* s = first; s != nullptr && (s->sect_flags & sf_thread_local) != 0;
       s = s->next_sect) {
    // A section without contents may have size 0 while its pieces still reserve room, as
    // zero-initialised thread data does; the end of its last piece then stands for the size.
    uint64_t size = s->byte_size;
    if (size == 0 && (s->sect_flags & sf_has_contents) == 0 && s->last_piece != nullptr)
      size = s->last_piece->out_offset + s->last_piece->piece_size;
    // Overwritten each round, so the last section in the run decides and gaps between sections are
    // included. Sections at 0x1000 and 0x1020, the second 0x10 long, give an end of 0x1030 and a
    // block of 0x30.
    end = s->vaddr + size;
  }
  // With this backend setting the end is rounded up to the first section's alignment. In a block
  // ending at 0x1030 with alignment 0x40, the end becomes 0x1040 and the size 0x40.
  if (tav_elf_file_backend(output)->static_tls_alignment == 1) {
    uint64_t align = uint64_t{1} << std::min(first->sect_align_power, 63u);
    end = (end + align - 1) & ~(align - 1);
  }
  table->tls_size = end - first->vaddr;
}

bool allocate_buffers(elf_final_link_state* state, const link_sizes& sizes) {
  // Every pointer goes straight into state, so after a failure midway the caller still finds what
  // was obtained and hands it to elf_final_link_release. Sizes of zero are skipped, since malloc
  // may answer them with null, which would look like a failure.
  const elf_class_sizes* cs = tav_elf_file_backend(state->output)->class_sizes;
  if (sizes.contents != 0 &&
      (state->contents_buf = static_cast<uint8_t*>(tav_checked_malloc(sizes.contents))) == nullptr)
    return false;
  if (sizes.ext_relocs != 0 && (state->ext_relocs_buf = static_cast<uint8_t*>(
                                    tav_checked_malloc(sizes.ext_relocs))) == nullptr)
    return false;
  if (sizes.int_relocs != 0 &&
      (state->int_relocs_buf = static_cast<elf_reloc_rec*>(
           tav_checked_malloc_array(sizes.int_relocs, sizeof(elf_reloc_rec)))) == nullptr)
    return false;
  // At least one element, for the same reason: these four arrays are allocated unconditionally and
  // a null result means failure.
  uint64_t locals = std::max<uint64_t>(sizes.local_syms, 1);
  state->ext_syms_buf = static_cast<uint8_t*>(tav_checked_malloc_array(locals, cs->sym_size));
  state->int_syms_buf =
      static_cast<elf_symbol_rec*>(tav_checked_malloc_array(locals, sizeof(elf_symbol_rec)));
  state->sym_indices = static_cast<int32_t*>(tav_checked_malloc_array(locals, sizeof(int32_t)));
  state->sym_sections =
      static_cast<tav_sect**>(tav_checked_malloc_array(locals, sizeof(tav_sect*)));
  if (state->ext_syms_buf == nullptr || state->int_syms_buf == nullptr ||
      state->sym_indices == nullptr || state->sym_sections == nullptr)
    return false;
  if (sizes.local_shndx != 0 && (state->ext_shndx_buf = static_cast<uint8_t*>(
                                     tav_checked_malloc_array(sizes.local_shndx, 4))) == nullptr)
    return false;
  return true;
}

// The null symbol and one section symbol per output section.
bool stage_section_symbols(elf_final_link_state* state) {
  tav_file* output = state->output;
  elf_file_data* data = elf_tdata(output);
  elf_output_data* out = data->output_data;
  // Fixes where .symtab starts before its length is known. Nothing else may be placed from
  // next_file_pos until write_symbol_tables has written the symbols and put the later tables
  // behind them.
  out->next_file_pos = _tav_elf_place_at_file_offset(&data->symtab_hdr, out->next_file_pos, true);
  // ELF reserves symbol index 0 for an all-zero entry, so this one must be staged before the
  // others.
  elf_symbol_rec null_sym{};
  if (elf_link_stage_symbol(state, nullptr, &null_sym, tav_und_section, nullptr) != 1) return false;
  bool relocatable = link_is_relocatable(*state->link);
  for (uint32_t i = 1; i < data->section_count; ++i) {
    elf_section_header* hdr = data->section_headers[i];
    tav_sect* o = hdr != nullptr ? hdr->section : nullptr;
    if (o == nullptr) continue;
    // Read before staging, so it is the index the new symbol is about to receive: with the null
    // symbol alone staged, the first section gets 1. Relocations against the section use it later,
    // and 0 means that it has no symbol.
    o->out_sym_index = output->symbol_total;
    elf_symbol_rec sym{};
    sym.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
    sym.st_shndx = i;
    // In relocatable output symbol values are relative to their section, so a section symbol is 0;
    // otherwise it is the section's address.
    sym.st_value = relocatable ? 0 : o->vaddr;
    if (elf_link_stage_symbol(state, nullptr, &sym, o, nullptr) != 1) return false;
  }
  return true;
}

// A short write counts as a failure, just as a failed seek does.
bool write_at(tav_file* output, uint64_t position, const void* bytes, uint64_t count) {
  return tav_file_seek(output, static_cast<int64_t>(position), SEEK_SET) == 0 &&
         tav_file_write(bytes, count, output) == static_cast<int64_t>(count);
}

// The staged symbols, the extended-index table and .strtab.
bool write_symbol_tables(elf_final_link_state* state) {
  tav_file* output = state->output;
  elf_file_data* data = elf_tdata(output);
  elf_output_data* out = data->output_data;
  elf_link_sym_table* table = elf_link_table_unchecked(state->link);
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  // Name offsets exist only once the string table is settled. Until here st_name in a staged
  // symbol is an index into the builder, so no name may be added after this call.
  strtab_builder_settle(state->sym_strtab);
  if (table->staged_count != 0) {
    tav_heap_ptr<uint8_t> block(
        static_cast<uint8_t*>(tav_checked_malloc_array(table->staged_count, cs->sym_size)));
    if (block == nullptr) return false;
    if (state->shndx_needed) {
      // One slot per output symbol, zeroed because ELF wants 0 in this table for each symbol whose
      // section index fits in st_shndx.
      state->out_shndx_buf =
          static_cast<uint32_t*>(tav_checked_malloc_array_zeroed(output->symbol_total, 4));
      if (state->out_shndx_buf == nullptr) return false;
    }
    for (uint64_t i = 0; i < table->staged_count; ++i) {
      staged_sym& staged = table->staged_syms[i];
      elf_symbol_rec sym = staged.sym;
      // Runs on a copy of the staged record. A symbol without a name gets 0, which ELF reads as no
      // name; the others have their builder index replaced by the byte offset in .strtab.
      sym.st_name =
          sym.st_name == strtab_no_index
              ? 0
              : static_cast<uint32_t>(strtab_builder_offset_of(state->sym_strtab, sym.st_name));
      uint8_t* shndx = state->out_shndx_buf != nullptr
                           ? reinterpret_cast<uint8_t*>(state->out_shndx_buf + staged.shndx_slot)
                           : nullptr;
      // dest_index, not the loop counter, picks the place in the block, so the order of staging
      // need not be the order in the file.
      cs->symbol_out(output, &sym, block.get() + uint64_t{staged.dest_index} * cs->sym_size, shndx);
    }
    uint64_t bytes = table->staged_count * cs->sym_size;
    // Appends behind what the header already counts, and the size grows only after a successful
    // write. From an empty table, 100 symbols of 24 bytes make sh_size 2400, and the tables below
    // start after that.
    if (!write_at(output, data->symtab_hdr.sh_offset + data->symtab_hdr.sh_size, block.get(),
                  bytes))
      return false;
    data->symtab_hdr.sh_size += bytes;
    std::free(table->staged_syms);
    table->staged_syms = nullptr;
    table->staged_count = table->staged_capacity = 0;
  }
  // Nothing was staged, as when all symbols are stripped: no string table is placed and
  // next_file_pos stays.
  if (output->symbol_total == 0) return true;
  uint64_t offset = data->symtab_hdr.sh_offset + data->symtab_hdr.sh_size;
  symtab_shndx_node* shndx = data->symtab_shndx_list;
  if (shndx != nullptr && shndx->hdr.sh_name != 0 && state->out_shndx_buf != nullptr) {
    shndx->hdr.sh_type = SHT_SYMTAB_SHNDX;
    shndx->hdr.sh_entsize = 4;
    shndx->hdr.sh_addralign = 4;
    shndx->hdr.sh_size = uint64_t{4} * output->symbol_total;
    // The extended-index table goes between the symbols and .strtab, and the returned offset moves
    // on past it. Its size must be set before this call.
    offset = _tav_elf_place_at_file_offset(&shndx->hdr, offset, true);
    if (!write_at(output, shndx->hdr.sh_offset, state->out_shndx_buf, shndx->hdr.sh_size))
      return false;
  }
  elf_section_header& strtab = data->strtab_hdr;
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_flags = tav_elf_file_backend(output)->strtab_section_flags;
  strtab.sh_addr = 0;
  strtab.sh_size = strtab_builder_byte_size(state->sym_strtab);
  strtab.sh_entsize = 0;
  strtab.sh_link = 0;
  strtab.sh_info = 0;
  strtab.sh_addralign = 1;
  // Gives the file position back to the writer, now past the symbols and both tables.
  out->next_file_pos = _tav_elf_place_at_file_offset(&strtab, offset, true);
  return tav_file_seek(output, static_cast<int64_t>(strtab.sh_offset), SEEK_SET) == 0 &&
         strtab_builder_emit(output, state->sym_strtab);
}

// A relocation that the script asks for (RELOC statements).
bool write_reloc_piece(elf_final_link_state* state, tav_sect* o, link_order_item* piece) {
  tav_file* output = state->output;
  link_context* info = state->link;
  const link_order_reloc* r = piece->piece_reloc;
  const tav_howto* recipe = tav_recipe_by_code(output, r->piece_reloc_code);
  if (recipe == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // The section's REL table is preferred and RELA is the fallback. count_pieces counted this
  // piece, so having neither means the tables and the counts disagree, and the link stops.
  elf_section_data* od = data_of(o);
  elf_reloc_data* record = od->rel_data.header != nullptr    ? &od->rel_data
                           : od->rela_data.header != nullptr ? &od->rela_data
                                                             : nullptr;
  if (record == nullptr)
    _tav_fatal_internal_error("tav/elflink/elf_final_link", __LINE__, "elf_reloc_link_order");
  uint64_t addend = r->reloc_addend;
  uint64_t index = 0;
  elf_link_sym* needed = nullptr;
  const char* name;
  if (piece->piece_kind == link_piece_kind::section_reloc) {
    tav_sect* target = r->reloc_target.section;
    name = target->sect_name;
    // The section symbol's index from stage_section_symbols. Index 0 would name the null symbol,
    // hence the assertion.
    index = target->out_sym_index;
    if (index == 0) _tav_report_assertion("tav/elflink/elf_final_link", __LINE__);
  } else {
    name = r->reloc_target.name;
    auto* h = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup_wrap_aware(output, info, name, false, false, true));
    if (h != nullptr && elf_is_defined(h)) {
      // A defined symbol is replaced by the symbol of its output section, with the section's place
      // moved into the addend. An addend of 4, an output section at 0x1000 and an input offset of
      // 0x20 give 0x1024. The input section must already have an output section.
      tav_sect* in = h->root.def_section;
      index = in->out_section->out_sym_index;
      addend += in->out_section->vaddr + in->out_offset;
    } else if (h != nullptr) {
      // The symbol has no index yet. The mark asks for one in the symbol passes that follow, and
      // the pointer is stored beside the relocation so that the index can be filled in afterwards;
      // until then the record holds 0.
      h->out_index = elf_out_index_needed;
      needed = h;
    } else {
      // The link is told, but the relocation is still written, against symbol 0, so the counted
      // slot is used.
      info->notify_ops->reloc_to_dropped_symbol(info, name, nullptr, nullptr, 0);
    }
  }

  // Such relocations keep their addend in the section's bytes. The field starts zeroed, so the
  // result is the addend alone, written over whatever is at that place. An overflow is reported
  // and the field is written all the same.
  if (recipe->in_place && addend != 0) {
    uint64_t size = tav_get_reloc_size(recipe);
    std::vector<uint8_t> field(size);
    switch (_tav_relocate_contents(recipe, output, addend, field.data())) {
      case tav_reloc_ok:
        break;
      case tav_reloc_overflow:
        info->notify_ops->reloc_overflow(info, nullptr, name, recipe->recipe_name, addend, nullptr,
                                         nullptr, 0);
        break;
      default:
        _tav_fatal_internal_error("tav/elflink/elf_final_link", __LINE__, "elf_reloc_link_order");
    }
    if (!tav_write_section_bytes(output, o, field.data(),
                                 piece->out_offset * tav_file_octets_per_byte(output), size))
      return false;
  }

  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  // Relocatable output wants the offset within the section, other output the address: piece offset
  // 0x10 in a section at 0x2000 gives 0x2010.
  uint64_t offset = piece->out_offset + (link_is_relocatable(*info) ? 0 : o->vaddr);
  // Some ELF targets pack several internal relocations into one external entry. All of them get
  // the offset, but just the first gets a symbol, type and addend. The array bounds
  // relocs_per_entry at 3.
  elf_reloc_rec rels[3] = {};
  for (uint32_t i = 0; i < cs->relocs_per_entry; ++i) rels[i].r_offset = offset;
  rels[0].r_info = cs->arch_bits == 64 ? tav_elf64_r_info(index, recipe->type_code)
                                       : tav_elf32_r_info(index, recipe->type_code);
  bool rela = record == &od->rela_data;
  if (rela) rels[0].r_addend = addend;
  uint64_t entsize = record->header->sh_entsize;
  // The table was sized from the counts, so an overrun means that more is written than was
  // counted. With 48 bytes and 24-byte entries, a third record would need 72 and stops the link
  // before it writes past the buffer.
  if (uint64_t{record->count + 1} * entsize > record->header->sh_size)
    _tav_fatal_internal_error("tav/elflink/elf_final_link", __LINE__, "elf_reloc_link_order");
  uint8_t* at = record->header->contents + uint64_t{record->count} * entsize;
  (rela ? cs->rela_out : cs->rel_out)(output, rels, at);
  // hashes runs parallel to the table: the slot must be set before count moves on. A null entry
  // means that the index in the record is already final.
  if (record->hashes != nullptr) record->hashes[record->count] = needed;
  ++record->count;
  return true;
}

const char* class_name(uint8_t code) {
  switch (code) {
    case ELFCLASS32:
      return "ELFCLASS32";
    case ELFCLASS64:
      return "ELFCLASS64";
    default:
      return "ELFCLASSNONE";
  }
}

// What the inputs' copies took goes back to the system every so many
// inputs, since what the final link allocates meanwhile hardly reuses it.
constexpr uint32_t inputs_per_trim = 256;

// Driven by the output's pieces, but an ELF input of the output's class is handled whole when its
// first piece comes up, and its later pieces are skipped through output_started. run clears that
// flag on all inputs beforehand; a stale one would drop the input's contents.
bool write_contents(elf_final_link_state* state) {
  tav_file* output = state->output;
  uint8_t out_class = class_code(output);
  uint32_t inputs_written = 0;
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece) {
      if (p->piece_kind == link_piece_kind::input_section) {
        tav_file* input = p->piece_section->holder_file;
        if (is_elf(input) && tav_elf_file_data(input) != nullptr &&
            class_code(input) == out_class) {
          if (!input->output_started) {
            if (!elf_link_input_tav(state, input)) return false;
            input->output_started = 1;
            // What was kept of the input for this goes: its relocations,
            // its local symbols, and its image (but an archive's, which
            // serves its other members still).
            elf_link_drop_cached_relocs(input);
            if (!state->link->reduce_memory_overheads) tav_elf_free_cached_local_syms(input);
            if (input->container == nullptr) tav_cache_drop_image(input);
            if (++inputs_written % inputs_per_trim == 0) host_return_free_memory();
          }
          continue;
        }
      } else if (p->piece_kind == link_piece_kind::section_reloc ||
                 p->piece_kind == link_piece_kind::symbol_reloc) {
        if (!write_reloc_piece(state, o, p)) return false;
        continue;
      }
      // Data pieces, and inputs that are not ELF or are of another class, take the generic path.
      if (_tav_default_link_order(output, state->link, o, p)) continue;
      if (p->piece_kind == link_piece_kind::input_section) {
        tav_file* input = p->piece_section->holder_file;
        // Matching ELF inputs never get this far, so an ELF input here has the other class, and
        // that is given as the cause of the failure.
        if (is_elf(input) && tav_elf_file_data(input) != nullptr) {
          tav_set_error(tav_err_format_mismatch);
          _tav_report_error(tav_tr("%pB: file class %s incompatible with %s"), input,
                            class_name(class_code(input)), class_name(out_class));
        }
      }
      return false;
    }
  }
  return true;
}

// Outside relocatable output, -z text or a warning asked for.
void check_text_relocations(tav_file* holder, link_context* info) {
  // The warning applies to position-independent output alone, the error to any kind. If neither
  // was asked for, .dynamic is not even looked up.
  bool asked = (info->warn_shared_textrel && link_is_pic(*info)) || info->error_textrel;
  tav_sect* dynamic = asked ? tav_find_linker_made_section(holder, ".dynamic") : nullptr;
  if (dynamic == nullptr || dynamic->mem_contents == nullptr) return;
  const elf_class_sizes* cs = tav_elf_file_backend(holder)->class_sizes;
  // The bound requires a whole entry to remain, so a trailing fragment is not decoded. The first
  // DT_TEXTREL settles the matter and gives one message.
  for (uint64_t at = 0; at + cs->dyn_size <= dynamic->byte_size; at += cs->dyn_size) {
    elf_dyn_rec dyn;
    cs->dyn_in(holder, dynamic->mem_contents + at, &dyn);
    if (dyn.d_tag != DT_TEXTREL) continue;
    if (info->error_textrel)
      info->notify_ops->report_error(tav_tr("%P%X: read-only segment has dynamic relocations\n"));
    else
      info->notify_ops->report_error(
          tav_tr("%P: warning: creating a DT_TEXTREL in a shared object\n"));
    return;
  }
}

// The .dynsym entries that are no link symbols: the output sections'
// symbols and the local dynamic symbols of the inputs.
bool write_unlinked_dynsyms(elf_final_link_state* state) {
  tav_file* output = state->output;
  link_context* info = state->link;
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  tav_sect* dynsym = table->dynsym_section;
  // A .dynsym that was dropped from the output needs no entries, which is success.
  if (dynsym->out_section == nullptr || dynsym->out_section == tav_abs_section) return true;
  // ELF wants the index of the first non-local symbol here. With 5 local entries after the null
  // one, that is 6.
  if (elf_section_data* d = data_of(dynsym->out_section))
    d->own_header.sh_info = static_cast<uint32_t>(table->local_dynsym_count + 1);
  const elf_class_sizes* cs = tav_elf_file_backend(output)->class_sizes;
  // Checks the slot before writing. Index 0 is refused because it belongs to the null symbol, and
  // the upper limit comes from the section's size: 240 bytes of 24-byte entries allow indices 1 to
  // 9.
  auto put = [&](int64_t index, const elf_symbol_rec& sym) {
    if (dynsym->mem_contents == nullptr || index <= 0 ||
        static_cast<uint64_t>(index) >= dynsym->byte_size / cs->sym_size) {
      _tav_report_error(tav_tr("%pB: dynamic symbol index %ld lies outside .dynsym"), output,
                        static_cast<long>(index));
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    cs->symbol_out(output, &sym, dynsym->mem_contents + uint64_t(index) * cs->sym_size, nullptr);
    return true;
  };
  if (link_is_pic(*info) || table->section_dynsyms) {
    for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
      elf_section_data* od = data_of(o);
      if (od == nullptr || od->dyn_index <= 0) continue;
      elf_symbol_rec sym{};
      sym.st_value = o->vaddr;
      sym.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
      sym.st_shndx = tav_elf_index_of_section(output, o);
      if (sym.st_shndx == 0) _tav_report_assertion("tav/elflink/elf_final_link", __LINE__);
      // The entries are written without an extended-index table, so a section index in the
      // reserved range could not be expressed and ends the link with an error.
      if (elf_dynsym_shndx_reserved(sym.st_shndx)) return elf_link_report_too_many_sections(output);
      if (!put(od->dyn_index, sym)) return false;
    }
  }
  for (local_dynsym_entry* e = table->local_dynsyms; e != nullptr; e = e->next) {
    // A copy, so the recorded entry keeps its input section index and value.
    elf_symbol_rec sym = e->sym;
    sym.st_other &= static_cast<uint8_t>(~elf_visibility_mask);
    // Undefined symbols and reserved indices such as SHN_ABS name no input section, so they pass
    // through unchanged. The rest move to the output: value 8 in an input section at offset 0x40
    // of a section at 0x1000 becomes 0x1048.
    if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE) {
      tav_sect* in = tav_elf_section_of_index(e->input, sym.st_shndx);
      if (in != nullptr && in->out_section != nullptr) {
        sym.st_shndx = tav_elf_index_of_section(output, in->out_section);
        if (elf_dynsym_shndx_reserved(sym.st_shndx))
          return elf_link_report_too_many_sections(output);
        sym.st_value += in->out_section->vaddr + in->out_offset;
      }
    }
    if (!put(e->dyn_index, sym)) return false;
  }
  return true;
}

bool write_holder_sections(elf_final_link_state* state, tav_file* holder) {
  tav_file* output = state->output;
  elf_link_sym_table* table = elf_link_table_unchecked(state->link);
  // Writes the linker-made sections that were built in memory. The stabs strings and the exception
  // frame header are passed over, because run writes them later through their own functions.
  for (tav_sect* s = holder->first_section; s != nullptr; s = s->next_sect) {
    constexpr uint32_t wanted = sf_has_contents | sf_linker_created;
    if ((s->sect_flags & wanted) != wanted || s->byte_size == 0 || s->out_section == nullptr ||
        s->out_section == tav_abs_section ||
        (table->stab_info != nullptr && s == table->stab_info->stabstr) ||
        (table->eh_frame_hdr_info != nullptr && s == table->eh_frame_hdr_info->hdr_section))
      continue;
    // The dynamic strings live in their builder rather than in mem_contents, so they are emitted
    // from there, at the start of the output section.
    if (std::strcmp(s->sect_name, ".dynstr") == 0) {
      if (table->dynstr_builder == nullptr) continue;
      if (tav_file_seek(output, static_cast<int64_t>(s->out_section->file_offset), SEEK_SET) != 0 ||
          !strtab_builder_emit(output, table->dynstr_builder))
        return false;
      continue;
    }
    if (s->mem_contents == nullptr) continue;
    if (!tav_write_section_bytes(output, s->out_section, s->mem_contents,
                                 s->out_offset * tav_file_octets_per_byte(output), s->byte_size))
      return false;
  }
  return true;
}

bool write_attributes(tav_file* output, tav_sect* attributes) {
  tav_heap_ptr<uint8_t> contents(static_cast<uint8_t*>(tav_checked_malloc(attributes->byte_size)));
  if (contents == nullptr) return false;
  tav_elf_set_obj_attr_contents(output, contents.get(), attributes->byte_size);
  return tav_write_section_bytes(output, attributes, contents.get(), 0, attributes->byte_size);
}

// The order matters throughout: counts before layout, layout before anything uses file offsets,
// contents before the global symbols, the symbols before the relocations are adjusted, and the
// dynamic sections finished before they are written. Any step that fails ends the run with false.
bool run(elf_final_link_state* state) {
  tav_file* output = state->output;
  link_context* info = state->link;
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  elf_file_data* data = elf_tdata(output);
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  const elf_class_sizes* cs = backend->class_sizes;

  if (link_is_pic(*info)) output->file_flags |= ff_dynamic;
  const bool emit_relocs = link_is_relocatable(*info) || info->emit_relocs;
  const bool dynamic = table->dyn_made;
  tav_file* holder = table->dyn_holder;
  state->sym_strtab = strtab_builder_create();
  if (state->sym_strtab == nullptr) return false;
  if (dynamic && holder != nullptr) {
    state->hash_section = tav_find_linker_made_section(holder, ".hash");
    state->versym_section = tav_find_linker_made_section(holder, ".kiv.version");
  }

  tav_sect* attributes = settle_attributes_and_groups(output);
  link_sizes sizes;
  count_pieces(state, emit_relocs, &sizes);
  // Merging moves data within a section, so symbols defined there need new values before layout
  // and output. Relocatable output skips this.
  if (sizes.any_merge && !link_is_relocatable(*info))
    tav_link_hash_walk(&table->root, elf_link_merge_sym_value, output);

  const bool keep_symbols = info->strip != strip_mode::all || emit_relocs;
  // Just a sign for the layout call that symbols will or will not follow; the real count starts
  // from 0 again before the first symbol is staged.
  output->symbol_total = keep_symbols ? 1 : 0;
  if (output->output_started) _tav_report_assertion("tav/elflink/elf_final_link", __LINE__);
  if (!_tav_elf_layout_file(output, info)) return false;

  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    elf_section_data* od = data_of(o);
    if (od == nullptr) continue;
    // The table counts give the buffer sizes here and are zeroed right after, to be reused as the
    // index of the next relocation to write. Zeroing them earlier would leave the tables without
    // room.
    if ((o->sect_flags & sf_relocs) != 0) {
      if (od->rel_data.header != nullptr && !elf_link_size_reloc_section(output, &od->rel_data))
        return false;
      if (od->rela_data.header != nullptr && !elf_link_size_reloc_section(output, &od->rela_data))
        return false;
    }
    od->rel_data.count = 0;
    od->rela_data.count = 0;
    if (od->own_header.sh_offset == elf_unplaced) {
      // Held in memory until the writer compresses it; the compressor takes
      // over a heap buffer.
      if ((o->sect_flags & sf_compress_on_output) == 0 || o->mem_contents != nullptr)
        _tav_fatal_internal_error("tav/elflink/elf_final_link", __LINE__, "tav_elf_final_link");
      o->mem_contents = static_cast<uint8_t*>(tav_checked_malloc_zeroed(od->own_header.sh_size));
      // A null result is accepted for an empty section, since an allocation of zero bytes may
      // return it.
      if (o->mem_contents == nullptr && od->own_header.sh_size != 0) return false;
    }
  }

  output->symbol_total = 0;
  data->symtab_hdr.sh_type = SHT_SYMTAB;
  data->symtab_hdr.sh_entsize = cs->sym_size;
  data->symtab_hdr.sh_addralign = uint64_t{1} << cs->log2_file_align;
  sizes.local_syms = std::max<uint64_t>(sizes.local_syms, min_staged_symbols);
  table->staged_capacity = sizes.local_syms;
  table->staged_count = 0;
  table->staged_syms = static_cast<staged_sym*>(
      tav_checked_malloc_array(table->staged_capacity, sizeof(staged_sym)));
  if (table->staged_syms == nullptr) return false;
  state->shndx_needed = data->section_count >= shndx_table_threshold;
  if (keep_symbols && !stage_section_symbols(state)) return false;

  if (!allocate_buffers(state, sizes)) return false;
  size_tls_block(output, table);
  if (!order_linked_sections(output)) return false;
  if (!_tav_elf_fixup_eh_frame_hdr(info)) return false;
  _tav_elf_move_merged_cie_symbols(info);
  // write_contents uses this flag to take each input once, so it must start clear whatever earlier
  // steps did with it.
  for (auto* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
    f->output_started = 0;
  if (!write_contents(state)) return false;
  // The inputs' local symbols are written; the copies kept for it go.
  if (!info->reduce_memory_overheads) {
    for (auto* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
      tav_elf_free_cached_local_syms(f);
  }

  // First of two walks over the link symbols. ELF puts all local symbols ahead of the global ones,
  // so symbols forced local are staged now, after the inputs' own locals, and the rest in the
  // second walk. The walk's outcome is carried in pass.failed.
  elf_output_sym_pass pass{false, true, false, state};
  tav_link_hash_walk(&table->root, elf_link_output_extsym, &pass);
  if (pass.failed) return false;
  if (backend->output_local_arch_syms != nullptr && keep_symbols &&
      !backend->output_local_arch_syms(output, info, state, elf_link_stage_symbol))
    return false;
  // All locals are in, so the count is the index of the first global symbol: with 120 entries so
  // far, null symbol included, that is 120. Staging another local after this would break the
  // table.
  data->symtab_hdr.sh_info = output->symbol_total;
  if (dynamic && table->dynsym_section != nullptr && !write_unlinked_dynsyms(state)) return false;

  pass.local_pass = false;
  tav_link_hash_walk(&table->root, elf_link_output_extsym, &pass);
  if (pass.failed) return false;
  if (backend->output_arch_syms != nullptr && keep_symbols &&
      !backend->output_arch_syms(output, info, state, elf_link_stage_symbol))
    return false;
  if (!write_symbol_tables(state)) return false;
  if (info->implib_file != nullptr && !elf_link_write_import_library(output, info)) return false;

  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    if ((o->sect_flags & sf_relocs) == 0) continue;
    elf_section_data* od = data_of(o);
    // Without a backend hook the relocations may be sorted; with one, the hook decides for each
    // section. This loop needs the final symbol indices, so it follows both walks.
    bool sort = backend->may_sort_dynamic_relocs == nullptr || backend->may_sort_dynamic_relocs(o);
    if (od->rel_data.header != nullptr &&
        !elf_link_adjust_relocs(output, o, &od->rel_data, sort, info))
      return false;
    if (od->rela_data.header != nullptr &&
        !elf_link_adjust_relocs(output, o, &od->rela_data, sort, info))
      return false;
    o->reloc_total = 0;
  }

  if (dynamic) {
    // Sorting comes before .dynamic is filled in, because the number of relative relocations and
    // the sorted section are passed on to it. Without combreloc the count stays 0 and the section
    // null.
    uint64_t relative_count = 0;
    tav_sect* sorted = nullptr;
    if (info->combreloc && holder != nullptr)
      relative_count = elf_link_sort_dyn_relocs(output, info, &sorted);
    if (!elf_link_fill_dynamic(output, info, relative_count, sorted)) return false;
  }

  if (holder != nullptr) {
    // The backend gets its last chance to change the in-memory sections here. The text relocation
    // check reads .dynamic after that, and then the bytes go to the file.
    if (backend->complete_dynamic_sections != nullptr &&
        !backend->complete_dynamic_sections(output, info))
      return false;
    check_text_relocations(holder, info);
    if (!write_holder_sections(state, holder)) return false;
  }

  // Groups that were not resolved are still sections of the output, which is expected of
  // relocatable links alone. The loop visits all sections and looks at the failure flag once at
  // the end.
  if (!info->resolve_section_groups) {
    if (!link_is_relocatable(*info)) _tav_report_assertion("tav/elflink/elf_final_link", __LINE__);
    bool failed = false;
    for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect)
      _tav_elf_write_group_contents(output, o, &failed);
    if (failed) return false;
  }

  if (table->stab_info != nullptr && table->stab_info->stabstr != nullptr &&
      !_tav_stabs_write_strings(output, table->stab_info))
    return false;
  if (!_tav_elf_write_eh_frame_hdr_section(output, info)) return false;

  elf_final_link_release(output, state);
  data->output_data->made_by_link = true;
  return attributes == nullptr || write_attributes(output, attributes);
}

}  // namespace

bool tav_elf_final_link(tav_file* output, link_context* info) {
  // Without an ELF link table there is nothing to work on, and false is returned before any state
  // exists.
  if (elf_link_table_of(info) == nullptr) return false;
  // Value-initialised, so a failure before the buffers are allocated hands the release function
  // empty members instead of stray pointers.
  elf_final_link_state state{};
  state.link = info;
  state.output = output;
  if (run(&state)) return true;
  elf_final_link_release(output, &state);
  return false;
}
