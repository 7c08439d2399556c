/*
 * Supplies default behaviour for ELF back-end slots: relocation hooks that give every entry the
 * same empty recipe, small answers about symbols and the OS ABI byte, and access to the program
 * headers. The longest routine makes "name@plt" symbols by pairing the i-th PLT relocation with
 * the i-th stub address that the back end computes. It walks the relocations once to size a single
 * block and again to fill it, symbol records in front and names behind them. Nothing is kept
 * between calls; the inputs come from the file's ELF data and its back-end hooks.
 */
#include "tav/elf/elf_generic.h"

#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"

namespace {

// Both masks and the bit count are zero, so the recipe selects no bits of the section contents.
// The relocation's own type number is not kept in it, so every type ends up as type 0, UNKNOWN.
constexpr tav_howto generic_howto = {
    .type_code = 0,
    .right_shift = 0,
    .width_code = 0,
    .bit_count = 0,
    .pc_rel = false,
    .bit_pos = 0,
    .overflow_rule = tav_overflow_none,
    .special_fn = nullptr,
    .recipe_name = "UNKNOWN",
    .in_place = false,
    .src_bits = 0,
    .dst_bits = 0,
    .pc_rel_offset = false,
};

constexpr uint32_t ELFOSABI_GNU = 3;
// A symbol with one of these flags cannot mark the start of a function, so it gets extent 0.
constexpr uint32_t no_extent_flags =
    symf_section | symf_file | symf_object | symf_thread_local | symf_relc | symf_srelc;
// The back end's plt_entry_value returns all ones when a relocation has no stub; that relocation
// then gets no symbol.
constexpr uint64_t no_plt_entry = ~uint64_t{0};

// The addend as the address printer shows it, leading zeros dropped.
void addend_text(tav_file* file, uint64_t addend, char* out) {
  // Sixteen hex digits, the widest form of a 64-bit address, and the terminator.
  char digits[17];
  tav_format_address(file, digits, addend);
  // The last digit is kept even if it is zero: "00000010" becomes "10" and "00000000" becomes "0".
  const char* p = digits;
  while (*p == '0' && p[1] != '\0') ++p;
  std::strcpy(out, p);
}

}  // namespace

constinit const tav_howto tav_elf32_generic_howto = generic_howto;
constinit const tav_howto tav_elf64_generic_howto = generic_howto;

bool _tav_elf32_generic_howto(tav_file*, tav_reloc_entry* rel, const elf_reloc_rec*) {
  rel->recipe = &tav_elf32_generic_howto;
  return true;
}
bool _tav_elf32_generic_howto_rel(tav_file*, tav_reloc_entry* rel, const elf_reloc_rec*) {
  rel->recipe = &tav_elf32_generic_howto;
  return true;
}
bool _tav_elf64_generic_howto(tav_file*, tav_reloc_entry* rel, const elf_reloc_rec*) {
  rel->recipe = &tav_elf64_generic_howto;
  return true;
}
bool _tav_elf64_generic_howto_rel(tav_file*, tav_reloc_entry* rel, const elf_reloc_rec*) {
  rel->recipe = &tav_elf64_generic_howto;
  return true;
}

bool _tav_elf_set_osabi_byte(tav_file* output, link_context*) {
  elf_file_data* data = elf_tdata(output);
  const uint32_t osabi = tav_elf_file_backend(output)->backend_ei_osabi;
  data->ehdr.e_ident[EI_OSABI] = static_cast<uint8_t>(osabi);
  // The GNU value goes in only when the back end names no ABI of its own, so a nonzero back-end
  // value wins over the feature bits.
  if (osabi == 0 && data->osabi_feature_bits != 0) data->ehdr.e_ident[EI_OSABI] = ELFOSABI_GNU;
  return true;
}

bool _tav_elf_type_is_function(uint32_t type) { return type == STT_FUNC || type == STT_KIV_IFUNC; }

// Zero means that the symbol is no function start in this section, and *start is then left unset.
// A symbol that qualifies gets at least 1, so a missing size is not mistaken for a refusal.
uint64_t _tav_elf_function_symbol_extent(tav_sym* sym, tav_sect* sect, uint64_t* start) {
  if ((sym->sym_flags & no_extent_flags) != 0 || sym->home_section != sect) return 0;
  *start = sym->sym_value;
  // Synthetic symbols, such as those made below, are bare tav_sym records without an ELF record
  // around them. This test must therefore come before elf_symbol_of.
  if ((sym->sym_flags & symf_synthetic) != 0) return 1;
  const elf_symbol_rec* own = elf_symbol_of(sym);
  return own != nullptr && own->st_size != 0 ? own->st_size : 1;
}

uint32_t _tav_elf_false_hook(link_context*, tav_sect*, const elf_reloc_rec*) { return 0; }

int64_t _tav_elf_plt_synthetic_symbols(tav_file* file, int64_t, tav_sym**, int64_t dynamic_count,
                                       tav_sym** dynamic_symbols, tav_sym** out) {
  *out = nullptr;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  elf_file_data* data = elf_tdata(file);
  // Zero is not an error here: without dynamic symbols or a way to compute stub addresses there is
  // simply nothing to make.
  if ((file->file_flags & (ff_executable | ff_dynamic)) == 0 || dynamic_count <= 0 ||
      be->plt_entry_value == nullptr)
    return 0;
  const char* rel_name = be->plt_reloc_section_name;
  if (rel_name == nullptr || *rel_name == '\0')
    rel_name = (be->backend_flag_bits & elf_flag_rela_plt) != 0 ? ".rela.plt" : ".rel.plt";
  tav_sect* relplt = tav_find_section_named(file, rel_name);
  tav_sect* plt = tav_find_section_named(file, ".plt");
  if (relplt == nullptr || plt == nullptr || relplt->sect_format_data == nullptr) return 0;
  const elf_section_header* hdr = &elf_section_data_of(relplt)->own_header;
  // The relocations must refer to the dynamic symbol table, because they are resolved against
  // dynamic_symbols below. The entry size is a divisor further down, so zero is turned away here.
  if (hdr->sh_link != data->dynsymtab_index || (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA) ||
      hdr->sh_entsize == 0)
    return 0;

  const elf_class_sizes* c = be->class_sizes;
  if (c->load_relocs == nullptr) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  // Loading fills relplt->in_relocs, which both walks below read.
  if (!c->load_relocs(file, relplt, dynamic_symbols, true)) return -1;
  const uint64_t n = hdr->sh_size / hdr->sh_entsize;
  // One record in the file may become several internal entries. With a stride of 3, record 2
  // starts at entry 6.
  const uint32_t stride = c->relocs_per_entry;
  // The longest addend text is "+0x" and the digits: 3 + 16 = 19 for 64-bit files, 3 + 8 = 11
  // otherwise.
  const uint64_t extra = c->arch_bits == 64 ? 19 : 11;

  // One stride for the sizing and the filling alike.
  uint64_t size = n * sizeof(tav_sym);
  for (uint64_t i = 0; i < n; ++i) {
    const tav_reloc_entry& r = relplt->in_relocs[i * stride];
    // Five more bytes hold "@plt" and its terminator.
    size += std::strlen((*r.sym_slot)->sym_name) + 5;
    if (r.addend_value != 0) size += extra;
  }
  // Records and names share this block, so the names live exactly as long as the records do.
  auto* block = static_cast<uint8_t*>(tav_checked_malloc(size));
  if (block == nullptr) return -1;
  *out = reinterpret_cast<tav_sym*>(block);
  auto* records = reinterpret_cast<tav_sym*>(block);
  char* names = reinterpret_cast<char*>(block + n * sizeof(tav_sym));

  int64_t made = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const tav_reloc_entry& r = relplt->in_relocs[i * stride];
    const uint64_t address = be->plt_entry_value(i, plt, &r);
    // Room was counted for this relocation too, so skipping it leaves some of the block unused and
    // makes the result smaller than n.
    if (address == no_plt_entry) continue;
    const tav_sym* target = *r.sym_slot;
    tav_sym* s = &records[made++];
    *s = *target;
    s->home_section = plt;
    // Symbol values are relative to their section: a stub at 0x1020 in a .plt at 0x1000 gets 0x20.
    s->sym_value = address - plt->vaddr;
    s->client.u = 0;
    s->sym_flags = target->sym_flags | symf_synthetic;
    // The copy is now defined in .plt, so whatever is not local is marked global, even if the
    // target symbol carried neither flag.
    if ((target->sym_flags & symf_local) == 0) s->sym_flags |= symf_global;
    s->sym_name = names;
    size_t len = std::strlen(target->sym_name);
    std::memcpy(names, target->sym_name, len);
    names += len;
    if (r.addend_value != 0) {
      std::memcpy(names, "+0x", 3);
      names += 3;
      addend_text(file, r.addend_value, names);
      names += std::strlen(names);
    }
    // The fifth byte is the terminator, and stepping over it puts the next name right behind this
    // one.
    std::memcpy(names, "@plt", 5);
    names += 5;
  }
  return made;
}

tav_reloc_status _tav_elf_vtable_reloc_ok(tav_file*, tav_reloc_entry*, tav_sym*, uint8_t*,
                                          tav_sect*, tav_file*, const char**) {
  return tav_reloc_ok;
}

int64_t tav_elf_segment_headers_size(tav_file* file) {
  elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr) {
    tav_set_error(tav_err_format_mismatch);
    return -1;
  }
  // The size is in internal header records, not in the file's encoding, to match what
  // tav_elf_copy_segment_headers stores.
  return static_cast<int64_t>(uint64_t{data->ehdr.e_phnum} * sizeof(elf_segment_header));
}

// The buffer must have the size that tav_elf_segment_headers_size gives. The result is a count of
// headers, not of bytes.
int64_t tav_elf_copy_segment_headers(tav_file* file, elf_segment_header* buffer) {
  elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr) {
    tav_set_error(tav_err_format_mismatch);
    return -1;
  }
  if (data->segment_headers != nullptr)
    std::memcpy(buffer, data->segment_headers, data->ehdr.e_phnum * sizeof(elf_segment_header));
  return data->ehdr.e_phnum;
}

tav_file* tav_elf_image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                                    uint64_t* load_base,
                                    int (*read)(uint64_t address, uint8_t* buffer, uint64_t length)) {
  const elf_backend_hooks* be = tav_elf_file_backend(templ);
  if (be == nullptr || be->image_from_memory == nullptr) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  return be->image_from_memory(templ, header_address, size, load_base, read);
}
