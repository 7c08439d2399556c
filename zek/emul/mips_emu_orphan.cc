// Orphan sections: an input section that no script statement takes joins a
// fitting output section, or gets a new one after the output section that
// its kind of contents follows (notes after .interp, relocations with the
// dynamic relocations, small data by .sdata, warnings in .text).
#include <cstring>

#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/emul/mips_emu.h"
#include "zek/emul/mips_emu_elf.h"
#include "zek/zekctx.h"
#include "zek/zekorphan.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

namespace {

// These values index both initial_rows and orphan_hold, so a new kind needs its table entry at the
// same position, ahead of row_count.
enum orphan_row_id { row_text, row_rodata, row_tdata, row_data, row_bss, row_rel, row_interp,
                     row_sdata, row_nonalloc, row_count };

// One kind of orphan: the statement it follows (found on first use), the
// flags a statement of that name gets while it has no section, and the
// positions the layout keeps for the orphans placed after it.
struct orphan_row {
  const char* name;  // none: found by the search for relocation statements
  uint32_t flags;
  out_sect_stmt* stmt;
  orphan_place place;
};

constexpr orphan_row initial_rows[row_count] = {
    {".text", sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_code, nullptr, {}},
    {".rodata", sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_data, nullptr, {}},
    {".tdata", sf_has_contents | sf_alloc | sf_load | sf_data | sf_thread_local, nullptr, {}},
    {".data", sf_has_contents | sf_alloc | sf_load | sf_data, nullptr, {}},
    {".bss", sf_alloc, nullptr, {}},
    {nullptr, sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_data, nullptr, {}},
    {".interp", sf_has_contents | sf_alloc | sf_load | sf_read_only | sf_data, nullptr, {}},
    {".sdata", sf_has_contents | sf_alloc | sf_load | sf_data | sf_small_data, nullptr, {}},
    {".comment", sf_has_contents, nullptr, {}},
};
// Pins the combined bits, so a changed flag value or a reordered row stops the build. Relocations
// (0x12b) differ from .text (0x11b) only in having the data bit in place of the code bit.
static_assert(initial_rows[row_text].flags == 0x11b && initial_rows[row_tdata].flags == 0x523 &&
              initial_rows[row_sdata].flags == 0x400123 && initial_rows[row_rel].flags == 0x12b);

// Working copy of the table, which also caches the statements and positions found during a link.
// Its rows have no names or flags until mips_emu_reset_orphan_rows fills them.
orphan_row orphan_hold[row_count];
bool rows_flagged;  // the named statements got their rows' flags

bool is_elf(const tav_file* file) { return mips_emu_is_elf(file); }

// Returns a copy. A section without an ELF header gives all zeros, so callers can compare type,
// flags and info without a null check.
elf_section_header elf_header_of(const tav_sect* s) {
  const elf_section_header* h = mips_emu_elf_header(s);
  return h != nullptr ? *h : elf_section_header{};
}

uint32_t elf_type_of(const tav_sect* s) {
  return is_elf(s->holder_file) ? elf_header_of(s).sh_type : 0;
}

// The same ELF section type; sections that are missing or not ELF pass.
bool same_section_kind(tav_file* a_file, tav_sect* a, tav_file* b_file, tav_sect* b) {
  if (a == nullptr || b == nullptr || !is_elf(a_file) || !is_elf(b_file)) return true;
  return elf_header_of(a).sh_type == elf_header_of(b).sh_type;
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// ".rela..." rather than ".rel...".
bool names_rela(const char* name) { return std::strlen(name) > 4 && name[4] == 'a'; }

void attach(tav_sect* s, out_sect_stmt* os) {
  lang_attach_input_section(&os->children, s, nullptr, os);
}

// The xor leaves the differing bits and the mask picks those that matter: 0x123 and 0x12b differ
// in 0x8, so they are equal under sf_alloc | sf_load (0x3).
bool equal_flags(uint32_t a, uint32_t b, uint32_t mask) { return ((a ^ b) & mask) == 0; }

// A bound (SHF_KIV_MBIND) section joins the first bound output section of
// the same kind; none when there is none.
out_sect_stmt* bound_section_home(tav_sect* s) {
  constexpr uint32_t kind = sf_alloc | sf_load | sf_has_contents | sf_read_only | sf_code;
  uint32_t info = elf_header_of(s).sh_info;
  for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    tav_sect* o = os->section;
    if (o == nullptr || o == tav_abs_section) continue;
    elf_section_header h = elf_header_of(o);
    // The sh_info values must match too, so bound sections with different values stay in separate
    // output sections.
    if ((h.sh_flags & SHF_KIV_MBIND) != 0 && equal_flags(o->sect_flags, s->sect_flags, kind) &&
        h.sh_info == info)
      return os;
  }
  return nullptr;
}

// The first missing property decides, so writable code gets .mbind.data and only read-only code
// reaches .mbind.text.
const char* bound_section_name(uint32_t flags) {
  if ((flags & (sf_load | sf_has_contents)) == 0) return ".mbind.bss";
  if ((flags & sf_read_only) == 0) return ".mbind.data";
  if ((flags & sf_code) == 0) return ".mbind.rodata";
  return ".mbind.text";
}

// Whether an existing output section of the orphan's name may take it.
bool fits(const out_sect_stmt* os, tav_sect* s, tav_file* output) {
  // Follows os->section without a check, so the caller must first rule out a statement that has no
  // section.
  tav_sect* o = os->section;
  // An output section with no flags yet has no kind to clash with, so it takes the orphan whatever
  // its type.
  if (o->sect_flags == 0) return true;
  if (!equal_flags(o->sect_flags, s->sect_flags, sf_alloc | sf_load)) return false;
  if (!is_elf(s->holder_file) || !is_elf(output)) return true;
  elf_section_header in = elf_header_of(s);
  elf_section_header out = elf_header_of(o);
  if (in.sh_info != out.sh_info) return false;
  // SHF_EXCLUDE has to agree only under "-r", where mixing would give excluded and kept contents
  // the same output flag.
  if (link_is_relocatable(link_ctx) && ((in.sh_flags ^ out.sh_flags) & SHF_EXCLUDE) != 0)
    return false;
  return same_section_kind(output, o, s->holder_file, s);
}

// Runs once between resets. Flags that a statement already has are left alone, and names the
// script lacks are skipped because the lookup does not create them.
void flag_named_rows() {
  if (rows_flagged) return;
  rows_flagged = true;
  for (const orphan_row& row : orphan_hold) {
    if (row.name == nullptr) continue;
    out_sect_stmt* os = lang_find_out_sect_stmt(row.name, 0, false);
    if (os != nullptr && os->flags == 0) os->flags = row.flags;
  }
}

out_sect_stmt* row_stmt(orphan_row& row) {
  if (row.stmt == nullptr && row.name != nullptr)
    row.stmt = lang_find_out_sect_stmt(row.name, 0, false);
  return row.stmt;
}

bool is_symbols_only(const tav_file* f) {
  const auto* stmt = static_cast<const input_file_stmt*>(f->client_data);
  return stmt != nullptr && (stmt->flags & input_just_syms) != 0;
}

// The orphan's flags with those of the later sections of its name that
// will join it: read-only only when all are.
uint32_t merged_flags(tav_sect* s) {
  uint32_t flags = s->sect_flags;
  for (tav_sect* t = tav_find_next_section_named(s->holder_file, s); t != nullptr;
       t = tav_find_next_section_named(t->holder_file, t)) {
    tav_file* f = t->holder_file;
    // Skips sections that will not share the orphan's output: already placed, excluded, loaded
    // differently, from a dynamic or symbols-only file, or of another ELF type.
    if (t->out_section != nullptr || (t->sect_flags & sf_exclude) != 0 ||
        !equal_flags(t->sect_flags, s->sect_flags, sf_alloc | sf_load) ||
        (f->file_flags & ff_dynamic) != 0 || is_symbols_only(f) ||
        !same_section_kind(s->holder_file, s, f, t))
      continue;
    // Read-only is an "and" while the other flags are an "or". Merging 0x12b with a writable 0x123
    // gives 0x123, which moves the orphan from the .rodata row to the .data row.
    uint32_t read_only = flags & t->sect_flags & sf_read_only;
    flags = ((flags | t->sect_flags) & ~sf_read_only) | read_only;
  }
  return flags;
}

// For ELF input the section type decides, so a section merely named ".note..." does not count; the
// name is used for other formats.
bool is_note(const tav_sect* s) {
  return is_elf(s->holder_file) ? elf_type_of(s) == SHT_NOTE
                                : starts_with(s->sect_name, ".note");
}

bool is_reloc_section(const tav_sect* s) {
  if (!is_elf(s->holder_file)) return starts_with(s->sect_name, ".rel");
  uint32_t type = elf_type_of(s);
  return type == SHT_RELA || type == SHT_REL;
}

// The order of the tests matters, since a section can meet several of them. Null means an
// unallocated debugging section, which gets no neighbour and no kept position.
orphan_row* choose_row(const tav_sect* s, uint32_t flags) {
  if ((flags & (sf_alloc | sf_debugging)) == 0) return &orphan_hold[row_nonalloc];
  if ((flags & sf_alloc) == 0) return nullptr;
  if ((flags & sf_load) != 0 && is_note(s)) return &orphan_hold[row_interp];
  // Thread-local space without contents must not pass here: it falls through to the .tdata row.
  // Small data without contents does stop here and goes after .bss.
  if ((flags & (sf_load | sf_has_contents | sf_thread_local)) == 0) return &orphan_hold[row_bss];
  if ((flags & sf_small_data) != 0) return &orphan_hold[row_sdata];
  if ((flags & sf_thread_local) != 0) return &orphan_hold[row_tdata];
  if ((flags & sf_read_only) == 0) return &orphan_hold[row_data];
  // Comes after the writable test, so writable relocation sections follow .data instead.
  if ((flags & sf_load) != 0 && is_reloc_section(s)) return &orphan_hold[row_rel];
  if ((flags & sf_code) == 0) return &orphan_hold[row_rodata];
  return &orphan_hold[row_text];
}

bool allocated(const out_sect_stmt* os) {
  return os->section != nullptr && (os->section->sect_flags & sf_alloc) != 0;
}

// The statement a relocation orphan follows: the last allocated relocation
// statement of its kind, before the PLT relocations (or, for a dynamic
// one, before any relocation statement), else the last suitable one.
out_sect_stmt* relocation_neighbour(bool dynamic, bool rela) {
  out_sect_stmt* last = nullptr;
  out_sect_stmt* last_alloc = nullptr;
  out_sect_stmt* last_ro_alloc = nullptr;
  out_sect_stmt* last_rel = nullptr;
  out_sect_stmt* last_rel_alloc = nullptr;
  for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    if (os->constraint >= 0 && starts_with(os->name, ".rel")) {
      // Stopping here leaves both relocation candidates null, so a dynamic orphan follows the last
      // read-only allocated statement. With .interp, .dynsym, .rel.dyn that is .dynsym, if it is
      // allocated and read-only.
      if (dynamic) break;
      const char* kind = os->name + (names_rela(os->name) ? 5 : 4);
      if (std::strcmp(kind, ".plt") == 0) break;
      bool same = names_rela(os->name) == rela;
      // A statement of the other kind is taken only while there is no candidate, and a later one
      // of the same kind replaces it. For a rela orphan, .rel.a, .rela.b, .rel.c gives .rela.b.
      if (same || last_rel == nullptr) last_rel = os;
      if (allocated(os) && (same || last_rel_alloc == nullptr)) last_rel_alloc = os;
    }
    last = os;
    if (allocated(os)) {
      last_alloc = os;
      if ((os->section->sect_flags & sf_read_only) != 0) last_ro_alloc = os;
    }
  }
  for (out_sect_stmt* os : {last_rel_alloc, last_rel, last_ro_alloc, last_alloc})
    if (os != nullptr) return os;
  return last;
}

}  // namespace

// Must run before the first orphan of a link. It also drops cached statement pointers, which would
// otherwise refer to an earlier statement list.
void mips_emu_reset_orphan_rows() {
  for (int i = 0; i < row_count; ++i) orphan_hold[i] = initial_rows[i];
  rows_flagged = false;
}

out_sect_stmt* mips_emu_place_orphan(tav_sect* s, const char* name, int constraint) {
  tav_file* output = link_ctx.output_file;
  const bool elf_pair = is_elf(s->holder_file) && is_elf(output);
  const bool relocatable = link_is_relocatable(link_ctx);
  bool dynamic = false;

  // Combined relocations lose their own names here, before the lookup by name, so that .rela.text
  // and .rela.data both end up in .rela.dyn.
  if (!relocatable && link_ctx.combreloc && (s->sect_flags & sf_alloc) != 0) {
    if (is_elf(s->holder_file)) {
      uint32_t type = elf_type_of(s);
      if (type == SHT_RELA || type == SHT_REL) {
        name = type == SHT_RELA ? ".rela.dyn" : ".rel.dyn";
        dynamic = true;
      }
    } else if (starts_with(name, ".rel")) {
      name = names_rela(name) ? ".rela.dyn" : ".rel.dyn";
      dynamic = true;
    }
  }

  if (!relocatable && elf_pair && (s->sect_flags & sf_alloc) != 0 &&
      (elf_header_of(s).sh_flags & SHF_KIV_MBIND) != 0) {
    if (out_sect_stmt* home = bound_section_home(s)) {
      attach(s, home);
      return home;
    }
    name = bound_section_name(s->sect_flags);
  }

  // A nonzero constraint skips the search for an existing home and goes straight to making a new
  // section.
  if (constraint == 0) {
    out_sect_stmt* unused = nullptr;
    bool named = false;
    for (out_sect_stmt* os = lang_find_out_sect_stmt(name, 0, false); os != nullptr;
         os = lang_next_same_name_out_sect(os, 0)) {
      named = true;
      if (os->section == nullptr) {
        // Only remembered, because a later statement of the same name may already have a fitting
        // section. The last unused one is taken if none fits.
        unused = os;
      } else if (fits(os, s, output)) {
        attach(s, os);
        return os;
      }
    }
    if (named) {
      // The name exists but no statement could take the orphan, so the new statement of the same
      // name carries this constraint to set it apart.
      constraint = tok::SPECIAL;
      if (unused != nullptr) {
        attach(s, unused);
        return unused;
      }
    }
  }

  flag_named_rows();

  if ((link_is_executable(link_ctx) || link_is_pie(link_ctx)) &&
      starts_with(name, ".kiv.warning.")) {
    if (out_sect_stmt* text = row_stmt(orphan_hold[row_text])) {
      attach(s, text);
      return text;
    }
  }

  // Under "-r" the orphan is judged by its own flags; otherwise later sections that will join it
  // count as well.
  uint32_t flags = relocatable ? s->sect_flags : merged_flags(s);
  orphan_row* row = choose_row(s, flags);
  out_sect_stmt* after = nullptr;
  if (row != nullptr) {
    after = row->name != nullptr ? row_stmt(*row) : row->stmt;
    // The relocation row has no name to look up, so the search result is stored in the row and
    // later relocation orphans reuse it.
    if (after == nullptr && row->name == nullptr)
      after = row->stmt = relocation_neighbour(dynamic, names_rela(s->sect_name));
    if (after == nullptr) after = lang_best_out_sect_for_flags(s, flags, &row->stmt, same_section_kind);
    // Last resort: the head of the output list, which is null when the list is empty.
    if (after == nullptr) after = out_sect_list;
  }
  return lang_make_orphan_out_sect(s, name, constraint, after, row != nullptr ? &row->place : nullptr,
                                   nullptr, nullptr);
}
