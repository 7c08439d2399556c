// .eh_frame in a link: the input's bytes become the .eh_frame section (and
// its relocations) of two 32-bit little-endian MIPS objects, which go
// through the sweep, the parse, the edit with CIE merging, the offset map,
// the moves of symbols, the writing of both sections and of the
// .eh_frame_hdr table, as a link of them would.
//
// Input: one byte of settings (bits 0-1 the output kind, bit 2 the second
// code section discarded, bit 3 the search table wanted, bit 4 the sweep
// run first), one byte with the number of relocations, that many 8-byte
// REL entries (offset, info, little-endian), and the section's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/format/format.h"
#include "tav/base/link_context.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The object: .text and .text.b of 64 bytes, .eh_frame with its REL
// section, and a symbol table of the two section symbols and a global.
std::string make_object(std::string_view eh_frame, std::string_view relocs) {
  // The explicit length keeps the embedded NULs, at which a plain literal would be cut. The
  // headers below name their sections by offset into this text: .text is at 1, .eh_frame at 7,
  // .text.b at 57. A changed name shifts all that follow it, and the 65.
  const std::string shstrtab =
      std::string("\0.text\0.eh_frame\0.rel.eh_frame\0.symtab\0.strtab\0.shstrtab\0.text.b\0", 65);
  const std::string strtab = std::string("\0pers\0", 6);
  std::string symtab(16, '\0');
  auto sym = [&](uint32_t name, uint8_t info, uint16_t shndx) {
    size_t at = symtab.size();
    symtab.resize(at + 16);
    put32(symtab, at, name);
    symtab[at + 12] = static_cast<char>(info);
    put16(symtab, at + 14, shndx);
  };
  // With the null entry in front these become symbols 1, 2 and 3, the numbers a relocation's info
  // selects. Locals must precede globals, and the symbol table's header gives 3 as the index of
  // its first global.
  sym(0, 3, 1);    // .text
  sym(0, 3, 7);    // .text.b
  sym(1, 0x10, 0);  // pers, global and undefined

  std::string out(52, '\0');
  struct part {
    size_t offset;
    size_t size;
  };
  auto add = [&](std::string_view bytes) {
    while (out.size() % 4 != 0) out.push_back('\0');
    part p{out.size(), bytes.size()};
    out.append(bytes);
    return p;
  };
  const std::string code(64, '\0');
  part text = add(code), eh = add(eh_frame), rel = add(relocs), syms = add(symtab),
       strs = add(strtab), names = add(shstrtab), text_b = add(code);
  while (out.size() % 4 != 0) out.push_back('\0');
  const size_t shoff = out.size();
  // The literal is split because a hex escape takes as many hex digits as follow, and the E would
  // be one of them. The ones choose 32-bit, little-endian and the current ELF version.
  std::memcpy(out.data(), "\x7f" "ELF\x01\x01\x01", 7);
  put16(out, 16, 1);  // ET_REL
  put16(out, 18, 8);  // EM_MIPS
  put32(out, 20, 1);
  put32(out, 32, static_cast<uint32_t>(shoff));
  put32(out, 36, 0x70001000);
  put16(out, 40, 52);
  put16(out, 46, 40);
  put16(out, 48, 8);
  put16(out, 50, 6);
  // The new bytes are zero, which leaves entry 0 as the null section header ELF requires and every
  // section address at 0.
  out.resize(shoff + 8 * 40, '\0');
  auto header = [&](int i, uint32_t name, uint32_t type, uint32_t flags, part p, uint32_t link,
                    uint32_t info, uint32_t align, uint32_t entsize) {
    size_t at = shoff + 40 * i;
    put32(out, at, name);
    put32(out, at + 4, type);
    put32(out, at + 8, flags);
    put32(out, at + 16, static_cast<uint32_t>(p.offset));
    put32(out, at + 20, static_cast<uint32_t>(p.size));
    put32(out, at + 24, link);
    put32(out, at + 28, info);
    put32(out, at + 32, align);
    put32(out, at + 36, entsize);
  };
  header(1, 1, 1, 6, text, 0, 0, 4, 0);
  header(2, 7, 1, 2, eh, 0, 0, 4, 0);
  // Link 4 is the symbol table and info 2 the section the relocations apply to, .eh_frame; both
  // are header indices and must follow any renumbering.
  header(3, 17, 9, 0x40, rel, 4, 2, 4, 8);
  header(4, 31, 2, 0, syms, 5, 3, 4, 16);
  header(5, 39, 3, 0, strs, 0, 0, 1, 0);
  header(6, 47, 3, 0, names, 0, 0, 1, 0);
  header(7, 57, 1, 6, text_b, 0, 0, 4, 0);
  return out;
}

// The link's messages: fatal ones would end it, which the sweep only asks
// for on input it could not read at all.
void ignore(const char*, ...) {}

// Reports success and drops the bytes, so the writers run to their end without an output file
// behind them.
bool sink_write(tav_file*, tav_sect*, const void*, uint64_t, uint64_t) { return true; }

target_vector output_vector() {
  target_vector v = elf32_littlemips_vec;
  v.write_section_bytes = sink_write;
  return v;
}
const target_vector out_vec = output_vector();

// Appends an input section to the output's chain and gives it the next offset that is a multiple
// of 4: after 0x2e bytes the next piece starts at 0x30. The piece pointers really hold sections
// here, which is why they are cast both ways and why relayout can walk them.
void place(tav_sect* in, tav_sect* out) {
  in->out_section = out;
  in->next_in_output = nullptr;
  if (out->last_piece == nullptr)
    out->first_piece = reinterpret_cast<link_order_item*>(in);
  else
    reinterpret_cast<tav_sect*>(out->last_piece)->next_in_output = in;
  out->last_piece = reinterpret_cast<link_order_item*>(in);
  uint64_t at = (out->byte_size + 3) & ~uint64_t{3};
  in->out_offset = at;
  out->byte_size = at + in->byte_size;
}

// Packs the chain again from offset 0 with the sizes the sections have now, since the edit may
// have changed them after place gave out offsets. Pieces of 0x2e and 0x10 bytes land at 0 and
// 0x30, for a total of 0x40.
void relayout(tav_sect* out) {
  uint64_t at = 0;
  for (tav_sect* in = reinterpret_cast<tav_sect*>(out->first_piece); in != nullptr;
       in = in->next_in_output) {
    at = (at + 3) & ~uint64_t{3};
    in->out_offset = at;
    at += in->byte_size;
  }
  out->byte_size = at;
}

void link(std::string_view object, uint8_t settings) {
  tav_file* output = _tav_new_file_object();
  output->path = strdup("out");
  output->target = &out_vec;
  output->kind = tav_kind_object;
  output->access = tav_access_write;
  link_context info;
  info.output_file = output;
  info.output_kind = static_cast<link_output_kind>(settings & 3);
  info.eh_frame_hdr_kind =
      (settings & 8) != 0 ? eh_frame_hdr_mode::search_table : eh_frame_hdr_mode::none;
  static const link_notify_ops quiet = [] {
    link_notify_ops ops{};
    ops.report_error = ignore;
    ops.report_info = ignore;
    ops.report_map = ignore;
    return ops;
  }();
  info.notify_ops = &quiet;
  info.link_table = elf_link_sym_table_create(output);
  elf_link_table_unchecked(&info)->file_data_id = 19;

  // Both inputs read the same bytes through a pointer to the object parameter itself, so it must
  // outlive them. One that is not recognised stays null and is left off the link's list; every
  // later loop has to skip it.
  tav_file* inputs[2] = {};
  tav_file** tail = &info.input_files;
  for (tav_file*& in : inputs) {
    in = fuzz::open_memory_input(&object, "elf32-littlemips");
    if (in != nullptr && !tav_probe_format(in, tav_kind_object)) {
      tav_file_close(in);
      in = nullptr;
    }
    if (in == nullptr) continue;
    // An unsorted table: one entry per symbol, the global last.
    elf_file_data* data = elf_tdata(in);
    // Slots 0 to 2 stay null for the null and section symbols, and slot 3 matches the index of
    // pers in the symbol table. Both inputs look the name up in one table and so share its entry.
    auto** entries = static_cast<elf_link_sym**>(std::calloc(4, sizeof(elf_link_sym*)));
    entries[3] = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, "pers", true, true, false));
    entries[3]->root.sym_kind = link_sym_kind::undefined;
    data->global_sym_entries = entries;
    *tail = in;
    tail = reinterpret_cast<tav_file**>(&in->link_slot);
  }

  if ((settings & 16) != 0) {
    // Marks .text as kept before the sweep, to give it something to start from. The other code
    // section gets no mark, so its fate is left to the sweep.
    for (tav_file* in : inputs)
      if (in != nullptr && tav_find_section_named(in, ".text") != nullptr)
        tav_find_section_named(in, ".text")->sect_flags |= sf_keep;
    elf_link_gc_sections(output, &info);
  }

  tav_sect* text = tav_create_section_flagged(output, ".text", sf_alloc | sf_has_contents);
  tav_sect* eh = tav_create_section_flagged(output, ".eh_frame", sf_alloc | sf_has_contents);
  tav_sect* hdr_out = tav_create_section_flagged(output, ".eh_frame_hdr", sf_alloc | sf_has_contents);
  text->vaddr = 0x400000;
  eh->vaddr = 0x410000;
  hdr_out->vaddr = 0x408000;
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(&info);
  for (tav_file* in : inputs) {
    if (in == nullptr) continue;
    for (tav_sect* s = in->first_section; s != nullptr; s = s->next_sect) {
      // Sections the sweep excluded and those the settings drop are treated alike: the absolute
      // section as output stands for discarded. This has to be settled before the discard pass
      // below.
      bool discarded = (s->sect_flags & sf_exclude) != 0 ||
                       ((settings & 4) != 0 && std::strcmp(s->sect_name, ".text.b") == 0);
      if (discarded)
        s->out_section = tav_abs_section;
      else if (std::strncmp(s->sect_name, ".text", 5) == 0)
        place(s, text);
      else if (std::strcmp(s->sect_name, ".eh_frame") == 0)
        place(s, eh);
    }
    // The first input that opened carries the single header section. It is made after the walk
    // over that input's sections, and its size may still change, so relayout places it again
    // later.
    if (hdr->hdr_section == nullptr) {
      hdr->hdr_section = tav_create_section_flagged(in, ".eh_frame_hdr", sf_alloc | sf_has_contents);
      if (hdr->hdr_section != nullptr) place(hdr->hdr_section, hdr_out);
    }
  }
  _tav_elf_keep_or_drop_eh_frame_hdr(&info);
  tav_elf_discard_unneeded_info(output, &info);
  relayout(eh);
  relayout(hdr_out);

  for (tav_file* in : inputs) {
    tav_sect* s = in != nullptr ? tav_find_section_named(in, ".eh_frame") : nullptr;
    if (s == nullptr || s->out_section != eh) continue;
    // A nonzero original size means the section was resized, and the input's own offsets run up to
    // that size, not the edited one.
    uint64_t raw = s->orig_size != 0 ? s->orig_size : s->byte_size;
    // Goes past the end on purpose: for 0x20 bytes it asks for offsets 0 to 0x24, so that the end
    // itself and offsets beyond it are tried too. The answers are dropped.
    for (uint64_t offset = 0; offset <= raw + 4; ++offset) {
      _tav_elf_eh_frame_offset_map(output, &info, s, offset);
      eh_frame_item_shift(offset, s);
    }
    uint8_t* contents = nullptr;
    if (!tav_load_whole_section(in, s, &contents) || contents == nullptr) continue;
    // Sized for the larger of the two, as the input bytes must fit and so must the edited section.
    // If 0x40 bytes grow to 0x44, the last four start as zero.
    std::vector<uint8_t> buffer(raw > s->byte_size ? raw : s->byte_size, 0);
    std::memcpy(buffer.data(), contents, raw);
    std::free(contents);
    _tav_elf_write_eh_frame_section(output, &info, s, buffer.data());
  }
  _tav_elf_write_eh_frame_hdr_section(output, &info);

  // The table was created on the output and is freed through it, so this must precede the freeing
  // of the output. Likewise the calloc'ed entries are reached through each input's ELF data and
  // must go before that input is closed.
  info.link_table->free_fn(output);
  for (tav_file* in : inputs) {
    if (in == nullptr) continue;
    std::free(elf_tdata(in)->global_sym_entries);
    tav_file_close(in);
  }
  _tav_free_file_object(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t settings = data[0];
  // Gives 0 to 64 relocations: a byte of 200 means 5, so the section's bytes start at 2 + 40 = 42.
  // An input of exactly that length gives an empty .eh_frame; a shorter one is turned away.
  const size_t relocs = data[1] % 65;
  if (size < 2 + 8 * relocs) return 0;
  std::string_view bytes = fuzz::text_of(data, size);
  std::string object = make_object(bytes.substr(2 + 8 * relocs), bytes.substr(2, 8 * relocs));
  fuzz::run_input([&] { link(object, settings); });
  return 0;
}
