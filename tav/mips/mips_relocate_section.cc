#include "tav/mips/mips_relocate_section.h"

#include <array>
#include <cstring>
#include <string_view>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_dyn_relocs.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_got_access.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_reloc_scan.h"
#include "tav/mips/mips_reloc_value.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr uint64_t all_ones = ~uint64_t{0};

// The type groups the walk asks about, worked out once per type.
namespace groups {

constexpr bool hi16_family(uint32_t t) {
  return t == R_MIPS_HI16 || t == R_MIPS_PCHI16 || t == R_MIPS16_HI16 || t == R_MICROMIPS_HI16;
}
constexpr bool lo16_family(uint32_t t) {
  return t == R_MIPS_LO16 || t == R_MIPS_PCLO16 || t == R_MIPS16_LO16 || t == R_MICROMIPS_LO16;
}
constexpr bool got16_family(uint32_t t) {
  return t == R_MIPS_GOT16 || t == R_MIPS16_GOT16 || t == R_MICROMIPS_GOT16;
}
constexpr bool call16_family(uint32_t t) {
  return t == R_MIPS_CALL16 || t == R_MIPS16_CALL16 || t == R_MICROMIPS_CALL16;
}
constexpr bool gprel16_family(uint32_t t) {
  return t == R_MIPS_GPREL16 || t == R_MIPS_LITERAL || t == R_MIPS16_GPREL ||
         t == R_MICROMIPS_GPREL16 || t == R_MICROMIPS_LITERAL || t == R_MICROMIPS_GPREL7_S2;
}
constexpr bool tls_ldm(uint32_t t) {
  return t == R_MIPS_TLS_LDM || t == R_MIPS16_TLS_LDM || t == R_MICROMIPS_TLS_LDM;
}
constexpr bool mips16_branch(uint32_t t) { return t == R_MIPS16_26 || t == R_MIPS16_PC16_S1; }
constexpr bool micromips_branch(uint32_t t) {
  return t == R_MICROMIPS_26_S1 || t == R_MICROMIPS_PC7_S1 || t == R_MICROMIPS_PC10_S1 ||
         t == R_MICROMIPS_PC16_S1;
}
constexpr bool call_hi_lo(uint32_t t) {
  return t == R_MIPS_CALL_HI16 || t == R_MIPS_CALL_LO16 || t == R_MICROMIPS_CALL_HI16 ||
         t == R_MICROMIPS_CALL_LO16;
}

// Types that need a GOT offset.
constexpr bool needs_got_offset(uint32_t t) {
  if (got16_family(t) || call16_family(t)) return true;
  switch (t) {
    case R_MIPS_GOT_DISP: case R_MIPS_GOT_HI16: case R_MIPS_GOT_LO16: case R_MIPS_CALL_HI16:
    case R_MIPS_CALL_LO16: case R_MIPS_TLS_GD: case R_MIPS_TLS_LDM: case R_MIPS_TLS_GOTTPREL:
    case R_MIPS16_TLS_GD: case R_MIPS16_TLS_LDM: case R_MIPS16_TLS_GOTTPREL:
    case R_MICROMIPS_GOT_DISP: case R_MICROMIPS_GOT_HI16: case R_MICROMIPS_GOT_LO16:
    case R_MICROMIPS_CALL_HI16: case R_MICROMIPS_CALL_LO16: case R_MICROMIPS_TLS_GD:
    case R_MICROMIPS_TLS_LDM: case R_MICROMIPS_TLS_GOTTPREL:
      return true;
    default:
      return false;
  }
}

// Types whose value depends on whether the GOT treats the symbol as local.
constexpr bool asks_got_locality(uint32_t t) {
  return needs_got_offset(t) || t == R_MIPS_GOT_PAGE || t == R_MICROMIPS_GOT_PAGE ||
         t == R_MIPS_GOT_OFST || t == R_MICROMIPS_GOT_OFST;
}

}  // namespace groups

enum type_group : uint16_t {
  group_hi16 = 1 << 0,
  group_lo16 = 1 << 1,
  group_got16 = 1 << 2,
  group_call16 = 1 << 3,
  group_gprel16 = 1 << 4,
  group_tls_ldm = 1 << 5,
  group_mips16_branch = 1 << 6,
  group_micromips_branch = 1 << 7,
  group_call_hi_lo = 1 << 8,
  group_got_offset = 1 << 9,
  group_got_locality = 1 << 10,
  group_compressed_branch = group_mips16_branch | group_micromips_branch,
};

// Relocation types are the low byte of r_info.
constexpr uint32_t type_count = 256;

constexpr std::array<uint16_t, type_count> type_groups = [] {
  std::array<uint16_t, type_count> a{};
  for (uint32_t t = 0; t < type_count; ++t) {
    uint32_t g = 0;
    if (groups::hi16_family(t)) g |= group_hi16;
    if (groups::lo16_family(t)) g |= group_lo16;
    if (groups::got16_family(t)) g |= group_got16;
    if (groups::call16_family(t)) g |= group_call16;
    if (groups::gprel16_family(t)) g |= group_gprel16;
    if (groups::tls_ldm(t)) g |= group_tls_ldm;
    if (groups::mips16_branch(t)) g |= group_mips16_branch;
    if (groups::micromips_branch(t)) g |= group_micromips_branch;
    if (groups::call_hi_lo(t)) g |= group_call_hi_lo;
    if (groups::needs_got_offset(t)) g |= group_got_offset;
    if (groups::asks_got_locality(t)) g |= group_got_locality;
    a[t] = static_cast<uint16_t>(g);
  }
  return a;
}();

uint32_t group_bits(uint32_t t) { return t < type_count ? type_groups[t] : 0; }
bool in_group(uint32_t t, type_group g) { return (group_bits(t) & g) != 0; }

bool hi16_family(uint32_t t) { return in_group(t, group_hi16); }
bool lo16_family(uint32_t t) { return in_group(t, group_lo16); }
bool got16_family(uint32_t t) { return in_group(t, group_got16); }
bool call16_family(uint32_t t) { return in_group(t, group_call16); }
bool gprel16_family(uint32_t t) { return in_group(t, group_gprel16); }
bool tls_ldm(uint32_t t) { return in_group(t, group_tls_ldm); }
bool mips16_branch(uint32_t t) { return in_group(t, group_mips16_branch); }
bool micromips_branch(uint32_t t) { return in_group(t, group_micromips_branch); }
bool call_hi_lo(uint32_t t) { return in_group(t, group_call_hi_lo); }

uint64_t output_address(const tav_sect* sect) {
  return (sect->out_section != nullptr ? sect->out_section->vaddr : 0) + sect->out_offset;
}

bool starts(const char* name, std::string_view prefix) {
  return name != nullptr && std::string_view(name).starts_with(prefix);
}

// Local GOT entries a section's walk remembers.
constexpr int local_entry_slot_bits = 6;
// The REL rows a section's walk remembers, by type: the standard types.
constexpr uint32_t remembered_rows = 64;

// The walk over one input section.
struct section_walk {
  tav_file* output;
  link_context* info;
  tav_file* input;
  tav_sect* sect;
  uint8_t* contents;
  uint64_t size;  // of the contents
  elf_reloc_rec* relocs;
  elf_symbol_rec* local_syms;
  tav_sect** local_sections;
  mips_link_sym_table* table;
  const elf_backend_hooks* backend;
  uint32_t shift;
  uint32_t per_entry;
  uint64_t first_global;
  uint64_t symbol_total;  // of the symbol table
  elf_link_sym** globals;  // the link entries of the input's global symbols
  uint64_t local_slots;   // entries of the per-local-symbol stub arrays
  bool unsorted;
  uint64_t rel_count;  // internal relocations that come from the REL header
  uint64_t end;        // internal relocations
  bool newabi_in;
  bool newabi_out;
  bool relocatable;
  bool mips16_refs_ok;  // a stub or .pdr: MIPS16 references stay as they are
  bool irix;            // the input follows an IRIX ABI level
  uint64_t gp;
  uint64_t gp0;
  // What every relocation of the section would otherwise work out again.
  bool elf64_in;
  bool micromips_out;
  bool gott_possible;  // a VxWorks PIC link, whose GOT symbols are special
  mips_isa_checks isa;
  tav_sect** local_fn_stubs;
  tav_sect** local_call_stubs;
  int8_t has_fp_call_stubs;  // -1 until a relocation asks
  // The GOT's address less GP, and what this input's GOT adds to GP when the
  // link has several; `adjust_each` when that must be asked each time.
  uint64_t got_address;
  bool multi_got;
  bool adjust_each;
  uint64_t gp_adjust;
  mips_lo16_partners<elf_reloc_rec>* lo16;
  // Local GOT entries already found for this input, by value.
  struct local_entry_memo {
    uint64_t value;
    mips_got_slot* entry;
  };
  std::array<local_entry_memo, uint64_t{1} << local_entry_slot_bits> local_entries;
  // The hook answers the same row for a type each time it finds one.
  std::array<const tav_howto*, remembered_rows> rel_rows;
};

const tav_howto* row_of(section_walk& w, uint32_t type, bool rela) {
  if (rela || type >= remembered_rows) return w.backend->howto_by_type(w.input, type, rela);
  const tav_howto*& row = w.rel_rows[type];
  if (row == nullptr) row = w.backend->howto_by_type(w.input, type, false);
  return row;
}

// The memo slot of a GOT value: pages and single addresses alike spread.
uint64_t local_entry_slot(uint64_t value) {
  constexpr uint64_t golden = 0x9e3779b97f4a7c15;
  return (value * golden) >> (64 - local_entry_slot_bits);
}

uint64_t gp_adjust(section_walk& w) {
  if (!w.multi_got) return 0;
  return w.adjust_each ? mips_elf_input_gp_adjust(w.output, w.input) : w.gp_adjust;
}

// The offset from GP of GOT byte `index`, as the input's code reaches it.
uint64_t got_offset(section_walk& w, uint64_t index) {
  return w.got_address + index - w.gp - gp_adjust(w);
}

// Whether `name` is one the link gives a meaning of its own; each is longer
// than the prefix that most names already fail on.
bool named(const char* name, const char* special) {
  constexpr int prefix = 3;
  for (int i = 0; i < prefix; ++i)
    if (name[i] != special[i]) return false;
  return std::strcmp(name + prefix, special + prefix) == 0;
}

// One relocation as the walk sees it.
struct reloc_state {
  elf_reloc_rec* rel;
  uint32_t r_type;
  uint64_t sym_index;
  uint64_t r_offset;  // where the field is: R_MIPS_64 of the old ABI moves it
  const tav_howto* row;
  bool was_local;
  bool rela;  // from a RELA table: the addend is r_addend
  const elf_symbol_rec* sym;  // local
  tav_sect* sym_sect;
  mips_link_sym* h;           // global
  const char* name;
  uint64_t A;
};

const elf_symbol_rec null_symbol{};

const char* local_name(section_walk& w, reloc_state& r) {
  if (r.name == nullptr)
    r.name = tav_elf_name_of_symbol(w.input, &elf_tdata(w.input)->symtab_hdr, r.sym, r.sym_sect);
  return r.name;
}

const char* sym_name(section_walk& w, reloc_state& r) {
  return r.h != nullptr ? elf_link_sym_name(&r.h->elf) : local_name(w, r);
}

// Whether the relocation's symbol can be named without any message.
bool name_at_hand(const section_walk& w, const reloc_state& r) {
  return r.h != nullptr || r.name != nullptr ||
         tav_elf_symbol_name_is_at_hand(w.input, &elf_tdata(w.input)->symtab_hdr, r.sym);
}

bool undefined_weak(const mips_link_sym* h) {
  return h != nullptr && h->elf.root.sym_kind == link_sym_kind::undefined_weak;
}

// Finds the relocation's symbol; false when the input names none.
bool find_symbol(section_walk& w, reloc_state& r) {
  const uint64_t index = r.sym_index;
  if (index == 0 && ((w.first_global == 0 && !w.unsorted) || w.local_slots == 0)) {
    // A file without local symbols: index 0 is the null symbol.
    r.was_local = true;
    r.sym = &null_symbol;
    return true;
  }
  r.was_local = index < w.first_global ||
                (w.unsorted && index < w.local_slots && w.local_sections != nullptr &&
                 w.local_sections[index] != nullptr);
  if (r.was_local) {
    r.sym = w.local_syms != nullptr ? &w.local_syms[index] : &null_symbol;
    r.sym_sect = w.local_sections != nullptr ? w.local_sections[index] : nullptr;
    return true;
  }
  elf_link_sym** globals = w.globals;
  elf_link_sym* e =
      globals != nullptr && index < w.symbol_total ? globals[index - w.first_global] : nullptr;
  if (e == nullptr) {
    _tav_report_error(tav_tr("%pB: relocation of section `%pA' names symbol %#I64x, which the link "
                             "does not know"),
                      w.input, w.sect, index);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  r.h = mips_real_sym(e);
  if (elf_is_defined(&r.h->elf)) r.sym_sect = r.h->elf.root.def_section;
  return true;
}

// The REL relocations come first; any input may have a RELA table, whose
// entries carry their addends.
bool from_rela_table(const section_walk& w, uint64_t i) { return i >= w.rel_count; }
// Only new-ABI tables have rows of a RELA form.
bool rela_row(const section_walk& w, uint64_t i) { return w.newabi_in && from_rela_table(w, i); }

// The section that a relocation names went away: its field is cleared and
// the relocation dropped. Answers the relocations now left in the section.
void drop_discarded_entry(section_walk& w, uint64_t* i) {
  const uint64_t first = *i - *i % w.per_entry;
  const uint64_t last = std::min(first + w.per_entry, w.end);
  const tav_howto* row = nullptr;
  for (uint64_t k = first; k < last; ++k) {
    uint32_t t = static_cast<uint32_t>(w.relocs[k].r_info & 0xff);
    if (t != R_MIPS_NONE) row = w.backend->howto_by_type(w.input, t, rela_row(w, k));
  }
  if (row != nullptr && mips_reloc_fits(row, w.relocs[first].r_offset, w.size))
    _tav_clear_contents(row, w.input, w.sect, w.contents + w.relocs[first].r_offset);
  if (w.relocatable && (w.sect->sect_flags & sf_debugging) != 0 && w.sect->out_section != nullptr) {
    elf_section_header* out_hdr = _tav_elf_single_reloc_header(w.sect->out_section);
    elf_section_header* in_hdr = _tav_elf_single_reloc_header(w.sect);
    if (out_hdr != nullptr && in_hdr != nullptr && out_hdr->sh_size > out_hdr->sh_entsize &&
        in_hdr->sh_size >= in_hdr->sh_entsize) {
      out_hdr->sh_size -= out_hdr->sh_entsize;
      in_hdr->sh_size -= in_hdr->sh_entsize;
      const uint64_t n = last - first;
      std::memmove(&w.relocs[first], &w.relocs[last], (w.end - last) * sizeof(elf_reloc_rec));
      w.end -= n;
      w.lo16->relocations_moved(w.relocs + w.end);
      if (first < w.rel_count) w.rel_count -= n;
      w.sect->reloc_total -= static_cast<uint32_t>(n);
      *i = first;
      return;
    }
  }
  for (uint64_t k = first; k < last; ++k) w.relocs[k].r_info = w.relocs[k].r_addend = 0;
  *i = last;
}

// The addend of a relocation that does not take the previous result.
void read_addend(section_walk& w, reloc_state& r) {
  elf_reloc_rec* rel = r.rel;
  if (!r.rela) {
    r.A = _tav_mips_elf_read_rel_addend(w.input, r.r_offset, r.row, w.contents);
    const uint32_t groups = group_bits(r.r_type);
    if ((groups & group_hi16) != 0 || ((groups & group_got16) != 0 && r.was_local)) {
      if (!_tav_mips_elf_add_lo16_addend(*w.lo16, rel, w.contents, w.input, &r.A))
        _tav_report_error(tav_tr("%pB: can't find matching LO16 reloc against `%s' for %s at "
                                 "%#I64x in section `%pA'"),
                          w.input, sym_name(w, r), r.row->recipe_name, rel->r_offset, w.sect);
    } else {
      r.A <<= r.row->right_shift;
    }
  } else {
    r.A = rel->r_addend;
  }
  if (!r.was_local) return;
  if (gprel16_family(r.r_type) || r.r_type == R_MIPS_GPREL32) rel->r_addend += w.gp0 - w.gp;
  if (r.sym_sect == nullptr) return;
  // Only a merged section moves the addend.
  if (!w.relocatable && r.sym_sect->out_section != nullptr &&
      (r.sym_sect->sect_flags & sf_merge) != 0) {
    tav_sect* sect = r.sym_sect;
    _tav_elf_fix_merged_rela_locals(w.output, r.sym, &sect, rel);
  }
  if (elf_st_type(r.sym->st_info) == STT_SECTION) rel->r_addend += r.sym_sect->out_offset;
}

// An old-ABI R_MIPS_64 writes a value word and a sign word.
bool fits_word_pair(const section_walk& w, const reloc_state& r) {
  return r.rel->r_offset <= w.size && w.size - r.rel->r_offset >= 8;
}

// Writes a computed value into its field.
bool write_value(section_walk& w, reloc_state& r, uint64_t value, bool cross_mode) {
  if (r.r_type == R_MIPS_64 && !w.newabi_out) {
    if (fits_word_pair(w, r)) mips_elf_write_split_r64(w.input, w.contents, r.rel->r_offset, value);
    return true;
  }
  return mips_elf_perform_relocation(w.info, r.row, r.r_offset, value, w.input, w.sect, w.contents,
                                     cross_mode, w.isa);
}

// The relocatable path: in-place addends follow their sections.
bool relocatable_fixup(section_walk& w, reloc_state& r) {
  // An entry of three relocations has one addend, the first one's; a later
  // relocation that the addend step adjusted (GP-relative, or against a
  // section) has none to keep the adjustment in.
  const bool follows = static_cast<uint64_t>(r.rel - w.relocs) % w.per_entry != 0;
  if (follows && r.rel->r_addend != 0) {
    w.info->notify_ops->report_error(
        tav_tr("%X%H: relocation %s needs an addend that only the first relocation of its entry "
               "can have\n"),
        w.input, w.sect, r.rel->r_offset, r.row->recipe_name);
    r.rel->r_addend = 0;
    return true;
  }
  if (r.rela || r.rel->r_addend == 0) return true;
  return write_value(w, r, mips_elf_relocatable_field(r.row, r.A, r.rel->r_addend), false);
}

// The GOT services the value takes, bound to one relocation.
struct got_binding {
  section_walk* w;
  reloc_state* r;
  uint64_t S;
};

uint64_t local_entry_offset(void* data, uint64_t value, uint32_t as_type) {
  auto* b = static_cast<got_binding*>(data);
  section_walk& w = *b->w;
  // An entry found once is found again: it stays in the input's GOT.
  section_walk::local_entry_memo& memo = w.local_entries[local_entry_slot(value)];
  mips_got_slot* e = memo.entry != nullptr && memo.value == value ? memo.entry : nullptr;
  if (e == nullptr) {
    e = mips_elf_local_got_entry(w.output, w.info, w.input, value, 0, nullptr, as_type);
    if (e == nullptr) return all_ones;
    memo = {value, e};
  }
  if (e->index == -1) return all_ones;
  return got_offset(w, static_cast<uint32_t>(e->index));
}

// The dynamic relocation of an R_MIPS_32, R_MIPS_REL32 or R_MIPS_64; the
// field then holds what the relocation leaves for the dynamic linker.
bool make_dynamic_reloc(void* data, uint64_t* value) {
  auto* b = static_cast<got_binding*>(data);
  section_walk& w = *b->w;
  reloc_state& r = *b->r;
  // An old-ABI R_MIPS_64 relocates the word that holds the value.
  elf_reloc_rec rel = *r.rel;
  rel.r_offset = r.r_offset;
  return mips_elf_create_dynamic_relocation(w.output, w.info, &rel, r.was_local ? nullptr : r.h,
                                            r.sym_sect, b->S, value, w.sect);
}

struct value_result {
  mips_reloc_value value;
  bool cross_mode;
};

value_result compute_value(section_walk& w, reloc_state& r, bool use_saved) {
  const uint32_t t = r.r_type;
  const mips_link_sym* h = r.h;
  const bool micromips_out = w.micromips_out;
  mips_reloc_inputs in{};
  in.r_type = t;
  in.row = r.row;
  in.A = r.A;
  in.P = output_address(w.sect) + r.r_offset;
  in.GP = w.gp;
  in.GP0 = w.gp0;
  in.G = all_ones;
  in.was_local = r.was_local;
  in.use_saved = use_saved;
  in.vxworks = w.table->vxworks;
  auto status = [](tav_reloc_status s) { return value_result{{s, 0}, false}; };

  bool t16 = false;
  bool tmm = false;
  bool local_gp = false;
  uint64_t S = 0;
  if (r.was_local) {
    const elf_symbol_rec* sym = r.sym;
    tav_sect* sec = r.sym_sect;
    const bool section_sym = elf_st_type(sym->st_info) == STT_SECTION;
    in.section_symbol = section_sym;
    if (sec != nullptr) {
      S = output_address(sec);
      if (!section_sym || (sec->sect_flags & sf_merge) != 0) S += sym->st_value;
      if (section_sym && (sec->sect_flags & sf_merge) != 0 && sec->out_section != nullptr) {
        tav_sect* merged = sec;
        in.A = _tav_elf_fix_merged_rel_locals(w.output, sym, &merged, in.A) - S +
               output_address(merged);
      }
      in.sym_section_out_offset = sec->out_offset;
    }
    if (mips_other_is_compressed(sym->st_other)) S += 1;
    bool odd;
    if (section_sym || r.sym_index == 0)
      odd = (in.A & 1) != 0;
    else if (sec == tav_abs_section)
      odd = ((S + in.A) & 1) != 0;
    else
      odd = mips_other_is_compressed(sym->st_other);
    if (section_sym || r.sym_index == 0 || sec == tav_abs_section) {
      tmm = odd && micromips_out;
      t16 = odd && !micromips_out;
    } else {
      t16 = mips_other_is_mips16(sym->st_other);
      tmm = mips_other_is_micromips(sym->st_other);
    }
  } else {
    const char* name = elf_link_sym_name(&h->elf);
    const link_sym& root = h->elf.root;
    if (named(name, "_gp_disp") && !w.newabi_in) {
      if (!hi16_family(t) && !lo16_family(t)) return status(tav_reloc_not_supported);
      in.gp_disp = true;
    } else if (named(name, "__kiv_local_gp")) {
      // Stands for the GP of the input's GOT, defined or not.
      local_gp = true;
    } else {
      if (elf_is_defined(&h->elf) && root.def_section != nullptr) {
        S = root.def_value +
            (root.def_section->out_section != nullptr ? output_address(root.def_section) : 0);
        in.sym_section_out_offset = root.def_section->out_offset;
      } else if (root.sym_kind == link_sym_kind::undefined_weak) {
        S = 0;
      } else if (w.info->unresolved_in_objects == unresolved_policy::ignore &&
                 elf_visibility(h->elf.elf_other) == STV_DEFAULT) {
        S = 0;
      } else if (named(name, w.irix ? "_DYNAMIC_LINK" : "_DYNAMIC_LINKING")) {
        if (link_is_pic(*w.info) ||
            (w.table->elf.dyn_holder != nullptr &&
             tav_find_section_named(w.table->elf.dyn_holder, ".dynamic") != nullptr))
          _tav_report_assertion(__FILE__, __LINE__);
        S = 0;
      } else if ((h->elf.elf_other & STO_MIPS_OPTIONAL) != 0) {
        S = 0;
      } else {
        const unresolved_policy p = w.info->unresolved_in_objects;
        const bool error = (p != unresolved_policy::warn && p != unresolved_policy::ignore) ||
                           elf_visibility(h->elf.elf_other) != STV_DEFAULT;
        w.info->notify_ops->undefined_reference(w.info, name, w.input, w.sect, r.rel->r_offset,
                                                error);
        if (error) return status(tav_reloc_undefined);
      }
    }
    t16 = mips_other_is_mips16(h->elf.elf_other);
    tmm = mips_other_is_micromips(h->elf.elf_other);
  }

  // Stubs stand in for their functions; without any, only a compressed
  // branch may go through the PLT.
  const bool stubs = r.was_local ? w.local_fn_stubs != nullptr || w.local_call_stubs != nullptr
                                 : h->mips16_fn_stub != nullptr || h->mips16_call_stub != nullptr ||
                                       h->mips16_call_fp_stub != nullptr || h->la25_stub != nullptr;
  const uint32_t groups = group_bits(t);
  if (stubs || (groups & group_compressed_branch) != 0) {
    auto local_stub = [&](tav_sect** array) -> tav_sect* {
      if (!r.was_local || array == nullptr || r.sym_index >= w.local_slots) return nullptr;
      return array[r.sym_index];
    };
    tav_sect* fn_stub = local_stub(w.local_fn_stubs);
    if (h != nullptr && h->mips16_fn_stub != nullptr &&
        (t != R_MIPS16_CALL16 || h->wants_mips16_fn_stub))
      fn_stub = h->mips16_fn_stub;
    tav_sect* call_stub = local_stub(w.local_call_stubs);
    if (h != nullptr && (h->mips16_call_stub != nullptr || h->mips16_call_fp_stub != nullptr)) {
      call_stub = h->mips16_call_stub != nullptr ? h->mips16_call_stub : h->mips16_call_fp_stub;
      if (h->mips16_call_stub != nullptr && h->mips16_call_fp_stub != nullptr) {
        if (w.has_fp_call_stubs < 0) {
          w.has_fp_call_stubs = 0;
          for (tav_sect* s = w.input->first_section; s != nullptr; s = s->next_sect)
            if (starts(s->sect_name, ".mips16.call.fp.")) {
              w.has_fp_call_stubs = 1;
              break;
            }
        }
        if (w.has_fp_call_stubs != 0) call_stub = h->mips16_call_fp_stub;
      }
    }
    const mips_plt_rec* plt = h != nullptr ? mips_sym_plt(h) : nullptr;
    if (t != R_MIPS16_26 && fn_stub != nullptr && !w.mips16_refs_ok) {
      if (h != nullptr && h->la25_stub != nullptr)
        S = output_address(h->la25_stub->stub_section) + h->la25_stub->offset;
      else
        S = output_address(fn_stub);
      t16 = false;
    } else if (t == R_MIPS16_26 && call_stub != nullptr &&
               ((h != nullptr && h->uses_plt_entry) || !t16)) {
      if (call_stub->byte_size == 0) _tav_report_assertion(__FILE__, __LINE__);
      S = output_address(call_stub);
    } else if (h != nullptr && h->la25_stub != nullptr &&
               mips_elf_reloc_needs_la25(w.input, t, t16)) {
      S = output_address(h->la25_stub->stub_section) + h->la25_stub->offset;
      if (mips_other_is_micromips(h->elf.elf_other)) S |= 1;
    } else if ((mips16_branch(t) || micromips_branch(t)) && h != nullptr && h->uses_plt_entry &&
               plt != nullptr && plt->comp_offset != mips_plt_none &&
               plt->mips_offset != mips_plt_none && w.table->elf.plt_section != nullptr) {
      S = output_address(w.table->elf.plt_section) + w.table->plt_header_bytes +
          w.table->plt_mips_next + plt->comp_offset + 1;
      t16 = !micromips_out;
      tmm = micromips_out;
    }
  }

  if (((groups & group_mips16_branch) != 0 && tmm) ||
      ((groups & group_micromips_branch) != 0 && t16)) {
    _tav_report_error(tav_tr("MIPS16 and microMIPS functions cannot call each other"));
    return status(tav_reloc_not_supported);
  }
  const bool weak_undef = !r.was_local && undefined_weak(h);
  // Only a compressed branch changes mode towards standard code.
  in.cross_mode = (t16 || tmm || (groups & group_compressed_branch) != 0) &&
                  mips_reloc_cross_mode(t, t16, tmm, false, weak_undef);
  in.checked = r.was_local || !weak_undef;

  // Only the GOT types ask whether the GOT treats the symbol as local.
  in.local = h == nullptr || (groups & group_got_locality) == 0 ||
             mips_elf_symbol_uses_local_got(w.info, r.h);
  in.GP += gp_adjust(w);
  if (local_gp) S = in.GP;
  if ((t == R_MIPS_GOT_PAGE || t == R_MICROMIPS_GOT_PAGE) && !in.local) {
    in.r_type = t == R_MIPS_GOT_PAGE ? R_MIPS_GOT_DISP : R_MICROMIPS_GOT_DISP;
    in.A = 0;
  }
  in.S = S;

  const uint32_t gt = in.r_type;
  if ((gt == t ? groups & group_got_offset : group_bits(gt) & group_got_offset) != 0) {
    uint64_t index = all_ones;
    bool have_index = true;
    if (tls_ldm(gt)) {
      index = mips_elf_local_got_index(w.output, w.input, w.info, 0, 0, nullptr, gt);
      if (index == all_ones) return status(tav_reloc_out_of_range);
    } else if (!in.local) {
      // A global entry holds the symbol's own address; no addend can go in.
      if (in.A != 0) {
        w.info->notify_ops->report_error(
            tav_tr("%X%H: relocation %s against global symbol `%s' has a non-zero addend\n"),
            w.input, w.sect, r.rel->r_offset, r.row->recipe_name, elf_link_sym_name(&h->elf));
        // Reported; like an undefined symbol, the entry is passed over.
        return status(tav_reloc_undefined);
      }
      const bool tls = mips_elf_tls_kind_of_reloc(gt) != 0;
      if (w.table->vxworks && (call16_family(gt) || call_hi_lo(gt))) {
        if (!r.h->elf.needs_plt_entry) _tav_report_assertion(__FILE__, __LINE__);
        in.G = mips_elf_gotplt_offset(w.info, r.h);
        have_index = false;
      } else if (tls || mips_elf_file_got(w.input, false) != mips_elf_file_got(w.output, false)) {
        mips_got_slot* e = mips_elf_global_got_entry(w.input, r.h, gt);
        // None when the relocations were not all scanned (an error there).
        if (e == nullptr || e->index <= 0) return status(tav_reloc_out_of_range);
        if (tls) {
          const bool defined = elf_is_defined(&r.h->elf);
          if (!mips_elf_initialize_tls_slots(w.output, w.info, e, r.h, defined ? S : all_ones))
            return status(tav_reloc_out_of_range);
        }
        index = static_cast<uint32_t>(e->index);
      } else if (mips_sym_got_area(r.h) == mips_got_area::none) {
        return status(tav_reloc_out_of_range);  // as above
      } else {
        index = mips_elf_primary_global_got_index(w.output, w.info, r.h);
      }
      if (have_index && !tls && !w.table->elf.dyn_made &&
          !mips_elf_put_got_word(w.output, w.table->elf.got_section, index, S))
        return status(tav_reloc_out_of_range);
    } else if ((got16_family(gt) || call16_family(gt)) && !w.table->vxworks) {
      have_index = false;
    } else {
      index = mips_elf_local_got_index(w.output, w.input, w.info, S + in.A, r.sym_index,
                                       r.was_local ? nullptr : r.h, gt);
      if (index == all_ones) return status(tav_reloc_out_of_range);
    }
    if (have_index && index != all_ones) in.G = got_offset(w, index);
  }

  if (!r.was_local && w.gott_possible && mips_elf_is_gott_symbol(w.info, r.h)) {
    tav_sect* rela = mips_elf_rel_dyn_section(w.info, false);
    const elf_class_sizes* sizes = tav_elf_file_backend(w.output)->class_sizes;
    if (rela == nullptr) {
      _tav_report_assertion(__FILE__, __LINE__);
      return status(tav_reloc_not_supported);
    }
    if (!mips_elf_room_in(w.output, rela, uint64_t{rela->reloc_total} * sizes->rela_size,
                          sizes->rela_size))
      return status(tav_reloc_not_supported);
    elf_reloc_rec out{in.P, static_cast<uint64_t>(static_cast<uint32_t>(r.h->elf.dyn_index)) << 8 | t,
                      in.A};
    sizes->rela_out(w.output, &out,
                    rela->mem_contents + uint64_t{rela->reloc_total} * sizes->rela_size);
    ++rela->reloc_total;
    if ((w.sect->sect_flags & (sf_alloc | sf_load | sf_read_only)) ==
        (sf_alloc | sf_load | sf_read_only))
      w.info->dt_flags |= df_textrel;
    return {{tav_reloc_ok, 0}, in.cross_mode};
  }

  const elf_link_sym_table& et = w.table->elf;
  in.has_tls_segment = et.tls_section != nullptr;
  in.tls_base = et.tls_section != nullptr ? et.tls_section->vaddr : 0;
  // Only a JALR asks where its symbol binds.
  in.resolves_locally = (t == R_MIPS_JALR || t == R_MICROMIPS_JALR) &&
                        elf_link_resolves_locally(r.was_local ? nullptr : &r.h->elf, w.info, true);
  const bool weak_zero =
      weak_undef && (elf_visibility(r.h->elf.elf_other) != STV_DEFAULT || w.info->dynamic_undefined_weak == 0);
  in.dynamic = (t == R_MIPS_32 || t == R_MIPS_REL32 || t == R_MIPS_64) &&
               (link_is_pic(*w.info) ||
                (et.dyn_made && r.h != nullptr && r.h->elf.def_by_shared && !r.h->elf.def_by_object &&
                 !r.h->has_static_reloc)) &&
               r.sym_index != 0 && !weak_zero && (w.sect->sect_flags & sf_alloc) != 0;
  got_binding binding{&w, &r, in.S};
  mips_got_queries queries{&binding, local_entry_offset, make_dynamic_reloc};
  in.got = &queries;
  return {mips_elf_calculate_relocation(in), in.cross_mode};
}

}  // namespace

int _tav_mips_elf_relocate_section(tav_file* output, link_context* info, tav_file* input,
                                   tav_sect* sect, uint8_t* contents, elf_reloc_rec* relocs,
                                   elf_symbol_rec* local_syms, tav_sect** local_sections) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return 0;
  }
  const elf_file_data* elf = elf_tdata(input);
  const elf_backend_hooks* backend = tav_elf_file_backend(input);
  const elf_class_sizes* sizes = backend->class_sizes;
  const elf_section_data* esd = elf_section_data_of(sect);
  const elf_section_header* rel_hdr = esd != nullptr ? esd->rel_data.header : nullptr;
  const elf_section_header& symtab = elf->symtab_hdr;
  const uint64_t symbol_total = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  const mips_file_data* mips_in = mips_elf_tdata(input);
  const mips_got_record* master = table->got_master;
  // An input whose GOT is out of the chain: its adjustment reports that each time.
  const mips_got_record* own_got = mips_elf_file_got(input, false);
  section_walk w{
      .output = output,
      .info = info,
      .input = input,
      .sect = sect,
      .contents = contents,
      // An edited section (merged stabs, .eh_frame) is relocated as it was
      // read, before it shrinks.
      .size = _tav_section_readable_size(input, sect),
      .relocs = relocs,
      .local_syms = local_syms,
      .local_sections = local_sections,
      .table = table,
      .backend = backend,
      .shift = sizes->arch_bits == 64 ? 32u : 8u,
      .per_entry = sizes->relocs_per_entry != 0 ? sizes->relocs_per_entry : 1u,
      .first_global = elf->symtab_unsorted ? 0 : elf->symtab_hdr.sh_info,
      .symbol_total = symbol_total,
      .globals = elf->global_sym_entries,
      .local_slots = !elf->symtab_unsorted && elf->symtab_hdr.sh_info != 0 ? elf->symtab_hdr.sh_info
                                                                            : symbol_total,
      .unsorted = elf->symtab_unsorted != 0,
      .rel_count = rel_hdr != nullptr && rel_hdr->sh_entsize != 0
                       ? rel_hdr->sh_size / rel_hdr->sh_entsize * sizes->relocs_per_entry
                       : 0,
      .end = relocs != nullptr ? elf_link_internal_reloc_count(input, sect) : 0,
      .newabi_in = mips_file_is_newabi(input),
      .newabi_out = mips_file_is_newabi(output),
      .relocatable = link_is_relocatable(*info),
      .mips16_refs_ok = mips_elf_sect_allows_mips16_refs(sect->sect_name),
      .irix = mips_irix_level(input) != 0,
      .gp = _tav_fetch_gp_value(output),
      .gp0 = _tav_fetch_gp_value(input),
      .elf64_in = tav_file_class_bits(input) == 64,
      .micromips_out = (elf_tdata(output)->ehdr.e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0,
      .gott_possible = table->vxworks && link_is_pic(*info),
      .isa = {elf->ehdr.e_flags, table->ignore_branch_isa},
      .local_fn_stubs = mips_in != nullptr ? mips_in->local_fn_stubs : nullptr,
      .local_call_stubs = mips_in != nullptr ? mips_in->local_call_stubs : nullptr,
      .has_fp_call_stubs = -1,
      .got_address = table->elf.got_section != nullptr ? output_address(table->elf.got_section) : 0,
      .multi_got = master != nullptr && master->next != nullptr,
      .adjust_each = own_got != nullptr && own_got->next == nullptr,
      .gp_adjust = 0,
      .lo16 = nullptr,
      .local_entries = {},
      .rel_rows = {},
  };
  if (w.multi_got && !w.adjust_each) w.gp_adjust = mips_elf_input_gp_adjust(output, input);
  mips_lo16_partners<elf_reloc_rec> lo16(input, w.relocs, w.relocs + w.end, w.size, w.elf64_in);
  w.lo16 = &lo16;
  const bool big_in = input->target->data_order == tav_order_big;
  bool saved = false;  // the previous result is this relocation's addend
  uint64_t saved_value = 0;

  for (uint64_t i = 0; i < w.end;) {
    reloc_state r{};
    r.rel = &w.relocs[i];
    r.r_type = static_cast<uint32_t>(r.rel->r_info & 0xff);
    r.sym_index = r.rel->r_info >> w.shift;
    r.r_offset = r.rel->r_offset;
    r.rela = from_rela_table(w, i);
    r.row = row_of(w, r.r_type, rela_row(w, i));
    // The lookup has reported the type; nothing sound can be written.
    if (r.row == nullptr) return 0;
    if (!find_symbol(w, r)) return 0;
    if (r.sym_sect != nullptr && elf_section_discarded(r.sym_sect)) {
      drop_discarded_entry(w, &i);
      saved = false;
      continue;
    }
    if (r.r_type == R_MIPS_64 && !w.newabi_in) {
      r.row = row_of(w, R_MIPS_32, false);
      if (r.row == nullptr) return 0;
      if (big_in) r.r_offset += 4;
    }
    const bool use_saved = !w.relocatable && i + 1 < w.end &&
                           w.relocs[i + 1].r_offset == r.rel->r_offset &&
                           (w.relocs[i + 1].r_info & 0xff) != R_MIPS_NONE;
    // Only a relocation that reads or writes its field must have it inside
    // the section; the first ones of a composed entry do neither.
    const bool touches = (!saved && !r.rela) || !use_saved;
    if (touches && !mips_reloc_fits(r.row, r.r_offset, w.size)) {
      info->notify_ops->report_error(tav_tr("%X%H: relocation %s lies outside the section\n"), input,
                                     sect, r.rel->r_offset, r.row->recipe_name);
      saved = false;
      ++i;
      continue;
    }
    if (saved)
      r.A = saved_value;
    else
      read_addend(w, r);

    if (w.relocatable) {
      if (!relocatable_fixup(w, r)) return 0;
      saved = false;
      ++i;
      continue;
    }

    value_result v = compute_value(w, r, use_saved);
    mips_status_action action = mips_status_action::write;
    if (v.value.status != tav_reloc_ok)
      action = mips_elf_report_reloc_status(info, v.value.status, r.row, v.cross_mode, use_saved,
                                            sym_name(w, r), input, sect, r.rel->r_offset,
                                            &table->gp_overflow_noted);
    else if (!name_at_hand(w, r))
      local_name(w, r);  // a fine value needs no name, but a bad one is still reported
    saved = false;
    ++i;
    switch (action) {
      case mips_status_action::fail: return 0;
      case mips_status_action::next: continue;
      case mips_status_action::write_zero: v.value.value = 0; break;
      case mips_status_action::write: break;
    }
    if (use_saved) {
      saved = true;
      saved_value = v.value.value;
      continue;
    }
    if (!write_value(w, r, v.value.value, v.cross_mode)) return 0;
  }
  return 1;
}
