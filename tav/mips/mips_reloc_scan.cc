/*
 * Walks one input section's relocations before sizing and records on the link table, the symbols
 * and the input what the output will need for them. A table built at compile time turns the type
 * byte into a mask of groups, and the loop picks its steps by testing that mask. MIPS16 stub
 * sections are handled first, since one that nobody wants is excluded and not scanned. Within the
 * loop order matters: the page step may clear the symbol pointer, and the steps after it then take
 * the relocation as one without a global symbol.
 */
#include "tav/mips/mips_reloc_scan.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_howto.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"

namespace {

// Seeing one of these, or one of the call group, makes the scan create the GOT section if the link
// has none yet. They also leave the symbol free to become dynamic, as the reference goes through
// the GOT and not to a fixed address.
constexpr uint32_t got_group[] = {R_MIPS_GOT16, R_MIPS_GOT_DISP, R_MIPS_GOT_PAGE, R_MIPS_GOT_OFST,
                                  R_MIPS_GOT_HI16, R_MIPS_GOT_LO16, R_MIPS_TLS_GD, R_MIPS_TLS_LDM,
                                  R_MIPS_TLS_GOTTPREL, R_MIPS16_GOT16, R_MIPS16_TLS_GD,
                                  R_MIPS16_TLS_LDM, R_MIPS16_TLS_GOTTPREL, R_MICROMIPS_GOT16,
                                  R_MICROMIPS_GOT_DISP, R_MICROMIPS_GOT_PAGE, R_MICROMIPS_GOT_OFST,
                                  R_MICROMIPS_GOT_HI16, R_MICROMIPS_GOT_LO16, R_MICROMIPS_TLS_GD,
                                  R_MICROMIPS_TLS_LDM, R_MICROMIPS_TLS_GOTTPREL};
// Same GOT setup as the group above, but counted as calls: they neither demand one common address
// for the function nor rule out a lazy stub for it.
constexpr uint32_t call_group[] = {R_MIPS_CALL16, R_MIPS_CALL_HI16, R_MIPS_CALL_LO16,
                                   R_MIPS16_CALL16, R_MICROMIPS_CALL16, R_MICROMIPS_CALL_HI16,
                                   R_MICROMIPS_CALL_LO16};
// Data words that the dynamic linker can fill in, which is why a shared output does not refuse
// them. The scan counts the dynamic relocations they may need.
constexpr uint32_t word_group[] = {R_MIPS_32, R_MIPS_REL32, R_MIPS_64};
// These leave the symbol unconstrained: even in an allocated section they set none of the
// static-relocation, same-address and no-stub marks.
constexpr uint32_t no_effect_group[] = {R_MIPS_NONE, R_MIPS_JALR, R_MICROMIPS_JALR, R_MIPS_GPREL16,
                                        R_MIPS_GPREL32, R_MIPS16_GPREL, R_MICROMIPS_GPREL16};
// Calls that cannot turn into dynamic relocations. In an allocated section they mark the symbol as
// statically referenced, yet do not ask for one common address.
constexpr uint32_t branch_call_group[] = {R_MIPS_26, R_MIPS_PC16, R_MIPS_PC21_S2, R_MIPS_PC26_S2,
                                          R_MIPS16_26, R_MIPS16_PC16_S1, R_MICROMIPS_26_S1,
                                          R_MICROMIPS_PC7_S1, R_MICROMIPS_PC10_S1,
                                          R_MICROMIPS_PC16_S1, R_MICROMIPS_PC23_S2};
// Against a local symbol each of these takes a page entry, which depends on the addend. Against a
// global symbol only the GOT_PAGE forms do.
constexpr uint32_t page_group[] = {R_MIPS_GOT16, R_MIPS_GOT_PAGE, R_MIPS_GOT_HI16, R_MIPS_GOT_LO16,
                                   R_MIPS16_GOT16, R_MICROMIPS_GOT16, R_MICROMIPS_GOT_PAGE,
                                   R_MICROMIPS_GOT_HI16, R_MICROMIPS_GOT_LO16};
// Like the word group, each adds 12 bytes to the compact relocation size when the input has an
// IRIX level, and nothing otherwise.
constexpr uint32_t compact_group[] = {R_MIPS_26, R_MIPS_GPREL16, R_MIPS_LITERAL, R_MIPS_GPREL32,
                                      R_MICROMIPS_26_S1, R_MICROMIPS_GPREL16, R_MICROMIPS_LITERAL,
                                      R_MICROMIPS_GPREL7_S2};
// Refused against local symbols, since these entries are made for global functions only.
constexpr uint32_t call16_forms[] = {R_MIPS_CALL16, R_MIPS16_CALL16, R_MICROMIPS_CALL16};
// Against a global symbol these record a GOT entry as a call, and turn the symbol into a function
// that needs a PLT entry.
constexpr uint32_t call_got_forms[] = {R_MIPS_CALL16, R_MIPS16_CALL16, R_MICROMIPS_CALL16,
                                       R_MIPS_CALL_HI16, R_MIPS_CALL_LO16, R_MICROMIPS_CALL_HI16,
                                       R_MICROMIPS_CALL_LO16};
// Only the LO16 half of a HI16/LO16 pair is listed, so that a pair asks for its local entry once.
constexpr uint32_t local_got_types[] = {R_MIPS_GOT_DISP, R_MIPS_GOT_LO16, R_MIPS_CALL_LO16,
                                        R_MICROMIPS_GOT_DISP, R_MICROMIPS_GOT_LO16,
                                        R_MICROMIPS_CALL_LO16};
// Consulted on top of the group above, and only when the link is for VxWorks.
constexpr uint32_t vxworks_local_got_types[] = {R_MIPS_GOT16, R_MIPS16_GOT16, R_MICROMIPS_GOT16};
constexpr uint32_t gd_types[] = {R_MIPS_TLS_GD, R_MIPS16_TLS_GD, R_MICROMIPS_TLS_GD};
constexpr uint32_t ie_types[] = {R_MIPS_TLS_GOTTPREL, R_MIPS16_TLS_GOTTPREL,
                                 R_MICROMIPS_TLS_GOTTPREL};
constexpr uint32_t ldm_types[] = {R_MIPS_TLS_LDM, R_MIPS16_TLS_LDM, R_MICROMIPS_TLS_LDM};
// This group and the next tell which kind of PLT entry a direct branch asks for: a standard MIPS
// one, or a compressed one for MIPS16 and microMIPS code. A symbol reached from both kinds gets
// both marks.
constexpr uint32_t mips_plt_types[] = {R_MIPS_26, R_MIPS_PC16, R_MIPS_PC21_S2, R_MIPS_PC26_S2,
                                       R_MIPS_KIV_REL16_S2};
constexpr uint32_t comp_plt_types[] = {R_MIPS16_26, R_MIPS16_PC16_S1, R_MICROMIPS_26_S1,
                                       R_MICROMIPS_PC7_S1, R_MICROMIPS_PC10_S1,
                                       R_MICROMIPS_PC16_S1};
// Upper parts of absolute addresses. A shared output refuses them apart from the few cases tested
// at the end of the scan loop; the low parts are not listed and pass.
constexpr uint32_t high_part_types[] = {R_MIPS_HI16, R_MIPS_HIGHER, R_MIPS_HIGHEST, R_MIPS16_HI16,
                                        R_MICROMIPS_HI16, R_MICROMIPS_HIGHER, R_MICROMIPS_HIGHEST};

// What the scan does with a type, one bit per group above, looked up once
// per relocation.
enum scan_group : uint32_t {
  // Groups overlap, so a type may carry several bits: R_MIPS_CALL16 has sg_call, sg_call16 and
  // sg_call_got, and passes through the step of each.
  sg_got = 1u << 0,
  sg_call = 1u << 1,
  sg_word = 1u << 2,
  sg_no_effect = 1u << 3,
  sg_branch_call = 1u << 4,
  sg_page = 1u << 5,
  sg_compact = 1u << 6,
  sg_call16 = 1u << 7,
  sg_call_got = 1u << 8,
  sg_local_got = 1u << 9,
  sg_vxworks_local_got = 1u << 10,
  sg_gd = 1u << 11,
  sg_ie = 1u << 12,
  sg_ldm = 1u << 13,
  sg_mips_plt = 1u << 14,
  sg_comp_plt = 1u << 15,
  sg_high_part = 1u << 16,
  sg_vtinherit = 1u << 17,
  sg_vtentry = 1u << 18,
  sg_got_disp = 1u << 19,
  sg_mips16_call = 1u << 20,
  // The types that the TLS, word, compact and vtable step below handles.
  sg_recorded = sg_gd | sg_ie | sg_ldm | sg_word | sg_compact | sg_vtinherit | sg_vtentry,
};

constexpr uint32_t type_count = 256;  // r_info's type byte

// The bit is ORed in, so a type that stands in several lists keeps all its groups. As the table is
// a constant expression, a type number of 256 or more would fail to compile instead of writing
// past the end.
template <size_t N>
constexpr void mark(std::array<uint32_t, type_count>& table, const uint32_t (&set)[N],
                    uint32_t group) {
  for (uint32_t t : set) table[t] |= group;
}

constexpr std::array<uint32_t, type_count> make_scan_groups() {
  std::array<uint32_t, type_count> table{};
  mark(table, got_group, sg_got);
  mark(table, call_group, sg_call);
  mark(table, word_group, sg_word);
  mark(table, no_effect_group, sg_no_effect);
  mark(table, branch_call_group, sg_branch_call);
  mark(table, page_group, sg_page);
  mark(table, compact_group, sg_compact);
  mark(table, call16_forms, sg_call16);
  mark(table, call_got_forms, sg_call_got);
  mark(table, local_got_types, sg_local_got);
  mark(table, vxworks_local_got_types, sg_vxworks_local_got);
  mark(table, gd_types, sg_gd);
  mark(table, ie_types, sg_ie);
  mark(table, ldm_types, sg_ldm);
  mark(table, mips_plt_types, sg_mips_plt);
  mark(table, comp_plt_types, sg_comp_plt);
  mark(table, high_part_types, sg_high_part);
  table[R_MIPS_KIV_VTINHERIT] |= sg_vtinherit;
  table[R_MIPS_KIV_VTENTRY] |= sg_vtentry;
  table[R_MIPS_GOT_DISP] |= sg_got_disp;
  table[R_MICROMIPS_GOT_DISP] |= sg_got_disp;
  table[R_MIPS16_26] |= sg_mips16_call;
  table[R_MIPS16_CALL16] |= sg_mips16_call;
  return table;
}

constexpr std::array<uint32_t, type_count> scan_groups = make_scan_groups();

// All three flags are needed. A dynamic relocation in such a section means that the loader must
// write to read-only memory, so callers set df_textrel or mark the symbol for it.
bool read_only(const tav_sect* s) {
  return (s->sect_flags & (sf_alloc | sf_load | sf_read_only)) == (sf_alloc | sf_load | sf_read_only);
}

bool starts(const char* name, std::string_view prefix) {
  return name != nullptr && std::string_view(name).starts_with(prefix);
}

const elf_class_sizes* sizes_of(const tav_file* file) {
  return tav_elf_file_backend(file)->class_sizes;
}

// The type takes the low byte in both classes, only the symbol index moves: in a 32-bit file an
// r_info of 0x504 is symbol 5, type 4.
uint32_t sym_shift(const tav_file* file) { return tav_file_class_bits(file) == 64 ? 32 : 8; }

// What the scan of one input knows of its symbol table.
struct symtab_view {
  // For a sorted table the number of local symbols; 0 for an unsorted one, so that every index is
  // then looked up among the globals and a local shows as a null entry.
  uint64_t first_global;
  uint64_t count;
  elf_link_sym** globals;
};

symtab_view view_of(tav_file* input) {
  const elf_file_data* elf = elf_tdata(input);
  const elf_section_header& hdr = elf->symtab_hdr;
  return {elf->symtab_unsorted ? 0 : hdr.sh_info,
          hdr.sh_entsize != 0 ? hdr.sh_size / hdr.sh_entsize : 0, elf->global_sym_entries};
}

// The array starts at the first global: with first_global 12, index 15 reads slot 3. Null means a
// local symbol, either by its index or, in an unsorted table, by its empty slot.
mips_link_sym* global_at(const symtab_view& v, uint64_t index) {
  if (index < v.first_global || v.globals == nullptr) return nullptr;
  elf_link_sym* e = v.globals[index - v.first_global];
  return e != nullptr ? mips_real_sym(e) : nullptr;
}

uint64_t internal_count(const tav_sect* sect) { return sect->reloc_total; }

// Whether a relocation of another section of the input refers to local
// symbol `index` in the way a stub serves: a function stub serves anything
// but MIPS16 calls, a call stub MIPS16 jumps. Relocations that are not in
// memory are read for the search and kept only when the link keeps memory.
// False when they cannot be read.
bool local_stub_wanted(tav_file* input, link_context* info, tav_sect* stub, uint64_t index,
                       bool fn_stub, bool* wanted) {
  *wanted = false;
  const uint32_t shift = sym_shift(input);
  for (tav_sect* s = input->first_section; s != nullptr; s = s->next_sect) {
    // The stub's own relocations name the target too and must not count as a use. Other stubs and
    // .pdr may refer to MIPS16 code directly, so they are no reason to keep a stub either.
    if (s == stub || (s->sect_flags & sf_relocs) == 0 || s->reloc_total == 0 ||
        mips_elf_sect_allows_mips16_refs(s->sect_name))
      continue;
    const uint64_t count = elf_link_internal_reloc_count(input, s);
    if (count == 0) continue;
    elf_reloc_rec* relocs =
        elf_link_load_section_relocs(input, s, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr) return false;
    for (uint64_t i = 0; i < count && !*wanted; ++i) {
      const elf_reloc_rec& r = relocs[i];
      if ((r.r_info >> shift) != index) continue;
      uint32_t type = static_cast<uint32_t>(r.r_info & 0xff);
      *wanted = fn_stub ? type != R_MIPS16_26 && type != R_MIPS16_CALL16 : type == R_MIPS16_26;
    }
    // Released before the answer is tested, so that the early return and the next round of the
    // loop both leave nothing behind.
    elf_link_free_section_relocs(s, relocs);
    if (*wanted) return true;
  }
  return true;
}

// A MIPS16 stub section: recorded with its target, or excluded. The answer
// is false on failure; *done when the section needs no further scan.
bool note_mips16_stub(tav_file* input, link_context* info, tav_sect* sect,
                      const elf_reloc_rec* relocs, const symtab_view& v, bool* done) {
  *done = false;
  const char* name = sect->sect_name;
  const bool fn_stub = starts(name, ".mips16.fn.");
  // A name with this prefix also begins with `.mips16.call.`, so it passes the check below; the
  // flag serves only to choose the slot of a global target.
  const bool fp_stub = starts(name, ".mips16.call.fp.");
  if (!fn_stub && !starts(name, ".mips16.call.")) return true;
  uint64_t index = mips_elf_mips16_stub_target(tav_elf_file_backend(input), sect, relocs,
                                               relocs + internal_count(sect));
  // Index 0 is the ELF null symbol, so it can stand for "no target found" here.
  if (index == 0) {
    _tav_report_error(
        tav_tr("%pB: warning: cannot determine the target function for stub section `%s'"),
        input, name);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // In an unsorted table first_global is 0, so a local target is noticed only by its null entry in
  // the globals.
  mips_link_sym* target = index < v.first_global ? nullptr : global_at(v, index);
  if (target == nullptr) {
    bool wanted = false;
    if (!local_stub_wanted(input, info, sect, index, fn_stub, &wanted)) return false;
    // No other section needs this stub for the local function, so it is left out of the output and
    // its relocations are not scanned. Scanning them would reserve entries for code that is gone.
    if (!wanted) {
      sect->sect_flags |= sf_exclude;
      *done = true;
      return true;
    }
    mips_file_data* mips = mips_elf_tdata(input);
    // One slot per local symbol, or per symbol when the table is unsorted.
    uint64_t slots = v.first_global != 0 ? v.first_global : v.count;
    if (index >= slots) return true;
    // The array is made at the first local stub of its kind. It is allocated from the input file's
    // memory and so is not freed here.
    tav_sect**& array = fn_stub ? mips->local_fn_stubs : mips->local_call_stubs;
    if (array == nullptr) {
      array = static_cast<tav_sect**>(tav_file_alloc_array_zeroed(input, slots, sizeof(tav_sect*)));
      if (array == nullptr) return false;
    }
    sect->sect_flags |= sf_keep;
    array[index] = sect;
    return true;
  }
  tav_sect*& slot =
      fn_stub ? target->mips16_fn_stub : fp_stub ? target->mips16_call_fp_stub : target->mips16_call_stub;
  // The first stub found for a global symbol wins; later ones, as from another input that calls
  // the same function, are excluded.
  if (slot != nullptr) {
    sect->sect_flags |= sf_exclude;
    *done = true;
    return true;
  }
  sect->sect_flags |= sf_keep;
  slot = sect;
  if (mips_link_sym_table* table = mips_link_table_of(info)) table->mips16_stub_seen = true;
  return true;
}

// The in-place addend of a REL page relocation.
struct rel_contents {
  tav_file* input;
  tav_sect* sect;
  uint8_t* bytes = nullptr;
  // Set only for a buffer loaded here. Contents that the section already holds belong to the
  // section and must not be freed.
  bool owned = false;
  bool tried = false;
  ~rel_contents() {
    if (owned) std::free(bytes);
  }
  // Reads the section on first use, as only REL page relocations need its bytes. `tried` is set
  // before the load, so that a failed one is not repeated for each later relocation.
  uint8_t* get() {
    if (!tried) {
      tried = true;
      if (sect->mem_contents != nullptr) {
        bytes = sect->mem_contents;
      } else if (tav_load_whole_section(input, sect, &bytes)) {
        owned = true;
      }
    }
    return bytes;
  }
};

// Finds the full addend of a page relocation. A RELA record carries it; for REL it is put together
// from the instruction field, and for the GOT16 forms also from the LO16 that completes it.
bool page_addend(tav_file* input, tav_sect* sect, const elf_reloc_rec* rel, bool from_rel,
                 rel_contents& contents, mips_lo16_partners<elf_reloc_rec>& lo16,
                 uint64_t* addend) {
  if (!from_rel) {
    *addend = rel->r_addend;
    return true;
  }
  uint32_t type = static_cast<uint32_t>(rel->r_info & 0xff);
  const tav_howto* row = tav_elf_file_backend(input)->howto_by_type(input, type, false);
  uint8_t* bytes = contents.get();
  if (row == nullptr || bytes == nullptr) return false;
  // Must come before the read below, since r_offset is taken from the input file and may point
  // past the section's bytes.
  if (!mips_reloc_fits(row, rel->r_offset, sect->byte_size)) {
    _tav_report_error(tav_tr("%pB: relocation %s at %#I64x lies outside section `%pA'"), input,
                      row->recipe_name, rel->r_offset, sect);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  uint64_t a = _tav_mips_elf_read_rel_addend(input, rel->r_offset, row, bytes);
  if (type == R_MIPS_GOT16 || type == R_MIPS16_GOT16 || type == R_MICROMIPS_GOT16) {
    _tav_mips_elf_add_lo16_addend(lo16, rel, bytes, input, &a);
  } else {
    // The field holds the addend without its low bits: with a right shift of 16, a field of 1
    // stands for 0x10000.
    a <<= row->right_shift;
  }
  *addend = a;
  return true;
}

// The name of a relocation's type, looked up in the table of its own form:
// the n64 REL table lacks types that only RELA entries carry.
const char* type_name(tav_file* input, uint32_t type, bool rela) {
  const tav_howto* row = tav_elf_file_backend(input)->howto_by_type(input, type, rela);
  return row != nullptr && row->recipe_name != nullptr ? row->recipe_name : "";
}

}  // namespace

uint64_t mips_elf_mips16_stub_target(const elf_backend_hooks* backend, tav_sect*,
                                     const elf_reloc_rec* first, const elf_reloc_rec* end) {
  if (first == end) return 0;
  const uint32_t step = backend->class_sizes->relocs_per_entry;
  const uint32_t shift = backend->class_sizes->arch_bits == 64 ? 32 : 8;
  // Steps by whole external entries, so with 3 records per entry only records 0, 3, 6 and so on
  // are tested. The filler R_MIPS_NONE in an entry's later records is thus not taken for the
  // marker.
  for (const elf_reloc_rec* r = first; r < end; r += step)
    if ((r->r_info & 0xff) == R_MIPS_NONE) return r->r_info >> shift;
  return first->r_info >> shift;
}

bool mips_elf_sect_allows_mips16_refs(const char* name) {
  return starts(name, ".mips16.fn.") || starts(name, ".mips16.call.") ||
         starts(name, ".mips16.call.fp.") || (name != nullptr && std::strcmp(name, ".pdr") == 0);
}

bool mips_elf_reloc_needs_la25(const tav_file* input, uint32_t r_type, bool target_is_mips16) {
  // PIC code calls through register $25 and so sets it itself; only direct branches from other
  // code can reach a PIC function without it.
  if ((elf_tdata(input)->ehdr.e_flags & EF_MIPS_PIC) != 0) return false;
  switch (r_type) {
    case R_MIPS_26: case R_MIPS_PC16: case R_MIPS_PC21_S2: case R_MIPS_PC26_S2:
    case R_MICROMIPS_26_S1: case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1:
    case R_MICROMIPS_PC16_S1: case R_MICROMIPS_PC23_S2:
      return true;
    // A MIPS16 jump counts only when it leaves MIPS16 mode for a standard function.
    case R_MIPS16_26: return !target_is_mips16;
    default: return false;
  }
}

bool mips_elf_is_gott_symbol(link_context* info, const mips_link_sym* sym) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr || !table->vxworks || !link_is_pic(*info) || sym == nullptr) return false;
  const char* name = elf_link_sym_name(&sym->elf);
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

bool _tav_mips_elf_scan_relocs(tav_file* input, link_context* info, tav_sect* sect,
                               const elf_reloc_rec* relocs) {
  // A relocatable output keeps its relocations, so there is no GOT, PLT or dynamic relocation to
  // plan for.
  if (link_is_relocatable(*info)) return true;
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return true;
  const symtab_view v = view_of(input);
  bool done = false;
  if (!note_mips16_stub(input, info, sect, relocs, v, &done)) return false;
  if (done) return true;

  const uint32_t shift = sym_shift(input);
  const uint32_t per_entry = sizes_of(input)->relocs_per_entry;
  const elf_section_data* esd = elf_section_data_of(sect);
  const elf_section_header* rel_hdr = esd != nullptr ? esd->rel_data.header : nullptr;
  // Counts the internal records that came from the REL section: 80 bytes of 16-byte entries with 3
  // records each give 15. The loop takes records below this count as REL, with the addend in the
  // section's bytes, and the rest as RELA.
  const uint64_t rel_count =
      rel_hdr != nullptr && rel_hdr->sh_entsize != 0 ? rel_hdr->sh_size / rel_hdr->sh_entsize * per_entry
                                                     : 0;
  const bool pic = link_is_pic(*info);
  const bool input_pic = (elf_tdata(input)->ehdr.e_flags & EF_MIPS_PIC) != 0;
  const bool irix = mips_irix_level(input) != 0;
  const bool allocated = (sect->sect_flags & sf_alloc) != 0;
  const bool mips16_refs_ok = mips_elf_sect_allows_mips16_refs(sect->sect_name);
  // Only a VxWorks PIC link has symbols that stand for its GOT.
  const bool gott_possible = table->vxworks && pic;
  rel_contents contents{input, sect};
  const elf_reloc_rec* end = relocs + internal_count(sect);
  mips_lo16_partners<elf_reloc_rec> lo16(input, relocs, end, sect->byte_size,
                                         tav_file_class_bits(input) == 64);
  // Sections of one input name the same symbols again: what it recorded
  // stays at hand while its sections are scanned one after another.
  if (table->recent_input != input) {
    table->scan_recent = {};
    table->recent_input = input;
  }
  mips_got_recent& recent = table->scan_recent;

  for (const elf_reloc_rec* rel = relocs; rel < end; ++rel) {
    const uint64_t index = rel->r_info >> shift;
    const uint32_t type = static_cast<uint32_t>(rel->r_info & 0xff);
    const uint32_t groups = scan_groups[type];
    mips_link_sym* s = nullptr;
    if (index >= v.first_global) {
      if (index >= v.first_global + v.count) {
        _tav_report_error(tav_tr("%pB: malformed reloc detected for section %s"), input,
                          sect->sect_name);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      s = global_at(v, index);
    }

    bool can_become_dynamic = false;
    bool is_call = false;
    bool constrains = allocated;
    if ((groups & (sg_got | sg_call)) != 0) {
      is_call = (groups & sg_call) != 0;
      // The first input that needs dynamic sections becomes the holder of them for the whole link.
      if (table->elf.dyn_holder == nullptr) table->elf.dyn_holder = input;
      if (table->elf.got_section == nullptr &&
          !mips_elf_create_got_section(table->elf.dyn_holder, info))
        return false;
      if (table->vxworks && !pic) {
        _tav_report_error(tav_tr("%pB: GOT reloc at %#I64x not expected in executables"), input,
                          rel->r_offset);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      can_become_dynamic = true;
    } else if ((groups & sg_no_effect) != 0) {
      constrains = false;
    } else if ((groups & sg_word) != 0) {
      // In a shared output any allocated word may become dynamic. In an executable it must name a
      // global symbol, other than __kiv_local_gp, and the link must not be for VxWorks. A word in
      // a read-only section of non-PIC code also stays static while copy relocations are allowed,
      // which avoids writing to that section at load time.
      can_become_dynamic =
          allocated &&
          (pic || (s != nullptr && !table->vxworks &&
                   std::strcmp(elf_link_sym_name(&s->elf), "__kiv_local_gp") != 0 &&
                   !(!info->no_copy_relocs && !input_pic && read_only(sect))));
      if (can_become_dynamic && table->elf.dyn_holder == nullptr) table->elf.dyn_holder = input;
    } else if ((groups & sg_branch_call) != 0) {
      is_call = true;
    }

    if (s != nullptr) {
      // A static reference fixes the symbol's address at link time, and a reference that is not a
      // call may compare or store it. Either one rules out a lazy stub, whose address would differ
      // from the function's, except on VxWorks.
      if (constrains) {
        if (!can_become_dynamic) s->has_static_reloc = 1;
        if (!is_call) s->elf.needs_same_address = 1;
        if (!table->vxworks && (!can_become_dynamic || !is_call)) s->no_lazy_stub = 1;
      }
      if (gott_possible && mips_elf_is_gott_symbol(info, s)) {
        if (mips_elf_rel_dyn_section(info, true) == nullptr) return false;
        mips_elf_reserve_dynamic_relocs(table->elf.dyn_holder, info, 1);
        if (read_only(sect)) info->dt_flags |= df_textrel;
      }
      // Only branches and jumps of non-PIC code may need a stub.
      if (!input_pic && (groups & sg_branch_call) != 0 &&
          mips_elf_reloc_needs_la25(input, type, mips_other_is_mips16(s->elf.elf_other)))
        s->has_nonpic_branch = 1;
    } else if ((groups & sg_local_got) != 0 ||
               (table->vxworks && (groups & sg_vxworks_local_got) != 0)) {
      if (!mips_elf_record_local_got(input, static_cast<int32_t>(index), rel->r_addend, info, type,
                                     &recent))
        return false;
    }

    if ((groups & sg_call16) != 0 && s == nullptr) {
      _tav_report_error(tav_tr("%pB: CALL16 reloc at %#I64x not against global symbol"), input,
                        rel->r_offset);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    if ((groups & sg_call_got) != 0 && s != nullptr) {
      if (!mips_elf_record_global_got(s, input, info, true, type, &recent)) return false;
      s->elf.needs_plt_entry = 1;
      s->elf.elf_type = STT_FUNC;
    } else if ((groups & sg_page) != 0 &&
               (s == nullptr || type == R_MIPS_GOT_PAGE || type == R_MICROMIPS_GOT_PAGE)) {
      uint64_t addend = 0;
      // Relies on the REL records standing before the RELA ones in the array.
      const bool from_rel = static_cast<uint64_t>(rel - relocs) < rel_count;
      if (!page_addend(input, sect, rel, from_rel, contents, lo16, &addend)) return false;
      if (!mips_elf_record_page_use(info, input, static_cast<int32_t>(index), s, addend, &recent))
        return false;
      // A definition that cannot be overridden needs only the page entry.
      if (s != nullptr && s->elf.def_by_object && !(pic && !info->symbolic && !s->elf.made_local))
        s = nullptr;
    }
    // The page step has cleared `s` where the definition is final, as for a symbol defined by an
    // object in an executable. A symbol that may still be overridden comes through and gets a full
    // GOT entry.
    if (s != nullptr &&
        (groups & (sg_page | sg_got_disp)) != 0) {
      if (!mips_elf_record_global_got(s, input, info, false, type, &recent)) return false;
    }
    // Initial-exec TLS in a shared object relies on the thread block laid out at program start,
    // which the loader must be told.
    if ((groups & sg_ie) != 0 && pic) info->dt_flags |= df_static_tls;
    if ((groups & sg_recorded) == 0) {
      // Nothing to record.
    } else if ((groups & (sg_gd | sg_ie)) != 0) {
      bool ok = s != nullptr ? mips_elf_record_global_got(s, input, info, false, type, &recent)
                             : mips_elf_record_local_got(input, static_cast<int32_t>(index),
                                                         rel->r_addend, info, type, &recent);
      if (!ok) return false;
    } else if ((groups & sg_ldm) != 0) {
      // Symbol and addend are given as 0 because the entry identifies the module, not a variable,
      // so all uses in the input can share one.
      if (!mips_elf_record_local_got(input, 0, 0, info, type, &recent)) return false;
    } else if ((groups & sg_word) != 0) {
      if (can_become_dynamic) {
        if (mips_elf_rel_dyn_section(info, true) == nullptr) return false;
        // A local symbol in a shared output surely needs a dynamic relocation, so its space is
        // reserved now. For a global one only the count is kept on the symbol, because later
        // inputs may still change how it resolves.
        if (s == nullptr && pic) {
          mips_elf_reserve_dynamic_relocs(table->elf.dyn_holder, info, 1);
          if (read_only(sect)) info->dt_flags |= df_textrel;
        } else if (s != nullptr) {
          ++s->dyn_reloc_count;
          if (read_only(sect)) s->dyn_reloc_readonly = 1;
        }
      }
      if (irix) table->compact_rel_bytes += 12;
    } else if ((groups & sg_compact) != 0) {
      if (irix) table->compact_rel_bytes += 12;
    } else if ((groups & sg_vtinherit) != 0) {
      // Unlike the VTENTRY step below, a missing global symbol is accepted here and passed on as
      // null.
      if (!elf_link_record_vtinherit(input, sect, s != nullptr ? &s->elf : nullptr, rel->r_offset))
        return false;
    } else if ((groups & sg_vtentry) != 0) {
      // The entry is a slot of a virtual table, which a global symbol names.
      if (s == nullptr) {
        _tav_report_error(tav_tr("%pB: VTENTRY reloc at %#I64x not against global symbol"),
                          input, rel->r_offset);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      if (!elf_link_record_vtentry(input, sect, &s->elf, rel->r_addend)) return false;
    }

    if (s != nullptr) {
      bool wants_mips = (groups & sg_mips_plt) != 0;
      bool wants_comp = (groups & sg_comp_plt) != 0;
      // A symbol that resolves inside the output is branched to directly and needs no PLT entry.
      if ((wants_mips || wants_comp) && !elf_link_resolves_locally(&s->elf, info, true)) {
        mips_plt_rec* plt = mips_sym_plt(s);
        if (plt == nullptr) {
          plt = mips_elf_new_plt_rec(input);
          if (plt == nullptr) return false;
          mips_set_sym_plt(s, plt);
        }
        if (wants_mips) plt->wants_mips_entry = 1;
        if (wants_comp) plt->wants_comp_entry = 1;
      }
      // Anything but a MIPS16 call may come from standard code, which would need the stub if the
      // function turns out to be MIPS16.
      if ((groups & sg_mips16_call) == 0 && !mips16_refs_ok)
        s->wants_mips16_fn_stub = 1;
    }

    if (pic) {
      // Absolute jumps and high parts cannot be expressed as dynamic relocations. A high part is
      // let through with symbol index 0, against `_gp_disp` in old-ABI inputs, where it sets up
      // the GP, and against the VxWorks GOT symbols.
      bool refused = type == R_MIPS_26 || type == R_MIPS16_26 || type == R_MICROMIPS_26_S1;
      if (!refused && (groups & sg_high_part) != 0) {
        const bool gp_disp = s != nullptr && !mips_file_is_newabi(input) &&
                             std::strcmp(elf_link_sym_name(&s->elf), "_gp_disp") == 0;
        refused = !(index == 0 || gp_disp || (gott_possible && mips_elf_is_gott_symbol(info, s)));
      }
      if (refused) {
        _tav_report_error(tav_tr("%pB: relocation %s against `%s' can not be used when making a "
                                 "shared object; recompile with -fPIC"),
                          input,
                          type_name(input, type, static_cast<uint64_t>(rel - relocs) >= rel_count),
                          s != nullptr ? elf_link_sym_name(&s->elf) : tav_tr("a local symbol"));
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
    }
  }
  return true;
}
