/*
 * Maps a section name to the ELF type and flags it gets by default, using constant tables and no
 * mutable state. A lookup tries the back end's own rows first, so they override the common ones,
 * and then the one common table picked by the name's second character. Both passes use the same
 * matcher, which scans rows in order and returns the first that fits. Row order therefore matters
 * wherever one prefix begins another. A null result means that no row applies.
 */
#include "tav/elf/elf_special_sections.h"

#include <array>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_records.h"

namespace {

using row = special_section_row;

constexpr uint64_t A = SHF_ALLOC;
constexpr uint64_t W = SHF_WRITE;
constexpr uint64_t X = SHF_EXECINSTR;
constexpr uint64_t T = SHF_TLS;
constexpr uint64_t E = SHF_EXCLUDE;

// Typed as int32_t because the rule column also holds positive suffix lengths.
constexpr int32_t exact = special_exact;
constexpr int32_t dot_tail = special_dot_tail;
constexpr int32_t any_tail = special_any_tail;

// The number after the text must equal the prefix's length, since the matcher compares that many
// characters and then looks at the next one. This row takes ".bss" and ".bss.x" but not ".bssx".
constexpr row b_rows[] = {{".bss", 4, dot_tail, SHT_NOBITS, A | W}};
constexpr row c_rows[] = {{".comment", 8, exact, SHT_PROGBITS, 0}};
// ".data1" needs its own row: the ".data" row sees a '1' after its prefix, which is neither the
// end nor a dot, and the scan moves on.
constexpr row d_rows[] = {
    {".data", 5, dot_tail, SHT_PROGBITS, A | W},    {".data1", 6, exact, SHT_PROGBITS, A | W},
    {".debug", 6, exact, SHT_PROGBITS, 0},          {".debug_line", 11, exact, SHT_PROGBITS, 0},
    {".debug_info", 11, exact, SHT_PROGBITS, 0},    {".debug_abbrev", 13, exact, SHT_PROGBITS, 0},
    {".debug_aranges", 14, exact, SHT_PROGBITS, 0}, {".dynamic", 8, exact, SHT_DYNAMIC, A},
    {".dynstr", 7, exact, SHT_STRTAB, A},           {".dynsym", 7, exact, SHT_DYNSYM, A},
};
constexpr row f_rows[] = {
    {".fini", 5, exact, SHT_PROGBITS, A | X},
    {".fini_array", 11, dot_tail, SHT_FINI_ARRAY, A | W},
};
constexpr row g_rows[] = {{".got", 4, exact, SHT_PROGBITS, A | W}};
constexpr row h_rows[] = {{".hash", 5, exact, SHT_HASH, A}};
constexpr row i_rows[] = {
    {".init", 5, exact, SHT_PROGBITS, A | X},
    {".init_array", 11, dot_tail, SHT_INIT_ARRAY, A | W},
    {".interp", 7, exact, SHT_PROGBITS, 0},
};
constexpr row k_rows[] = {
    {".kiv.linkonce.b", 15, dot_tail, SHT_NOBITS, A | W},
    {".kiv.lto_", 9, any_tail, SHT_PROGBITS, E},
    {".kiv.version", 12, exact, SHT_KIV_versym, 0},
    {".kiv.version_d", 14, exact, SHT_KIV_verdef, 0},
    {".kiv.version_r", 14, exact, SHT_KIV_verneed, 0},
    {".kiv.liblist", 12, exact, SHT_KIV_LIBLIST, A},
    {".kiv.conflict", 13, exact, SHT_RELA, A},
    {".kiv.hash", 9, exact, SHT_KIV_HASH, A},
};
constexpr row l_rows[] = {{".line", 5, exact, SHT_PROGBITS, 0}};
// The longer name must come first. The ".note" row accepts any tail and would otherwise claim
// ".note.KIV-stack" as SHT_NOTE.
constexpr row n_rows[] = {
    {".note.KIV-stack", 15, exact, SHT_PROGBITS, 0},
    {".note", 5, any_tail, SHT_NOTE, 0},
};
constexpr row p_rows[] = {
    {".preinit_array", 14, dot_tail, SHT_PREINIT_ARRAY, A | W},
    {".plt", 4, exact, SHT_PROGBITS, A | X},
};
// ".rela" must precede ".rel", because ".rela.text" also begins with ".rel" and could be typed
// SHT_REL by its any-tail rule.
constexpr row r_rows[] = {
    {".rodata", 7, dot_tail, SHT_PROGBITS, A},
    {".rodata1", 8, exact, SHT_PROGBITS, A},
    {".rela", 5, any_tail, SHT_RELA, 0},
    {".rel", 4, any_tail, SHT_REL, 0},
};
constexpr row s_rows[] = {
    {".shstrtab", 9, exact, SHT_STRTAB, 0},
    {".strtab", 7, exact, SHT_STRTAB, 0},
    {".symtab", 7, exact, SHT_SYMTAB, 0},
    {".stabstr", 5, 3, SHT_STRTAB, 0},  // ".stab", anything, "str"
};
constexpr row t_rows[] = {
    {".text", 5, dot_tail, SHT_PROGBITS, A | X},
    {".tbss", 5, dot_tail, SHT_NOBITS, A | W | T},
    {".tdata", 6, dot_tail, SHT_PROGBITS, A | W | T},
};
constexpr row z_rows[] = {
    {".zdebug_line", 12, exact, SHT_PROGBITS, 0},
    {".zdebug_info", 12, exact, SHT_PROGBITS, 0},
    {".zdebug_abbrev", 14, exact, SHT_PROGBITS, 0},
    {".zdebug_aranges", 15, exact, SHT_PROGBITS, 0},
};

// By the second character of the name, 'b' to 'z'.
constexpr std::array<std::span<const row>, 25> common_rows = {
    b_rows, c_rows, d_rows, {},     f_rows, g_rows, h_rows, i_rows, {},
    k_rows, l_rows, {},     n_rows, {},     p_rows, {},     r_rows, s_rows,
    t_rows, {},     {},     {},     {},     {},     z_rows,
};

}  // namespace

const special_section_row* elf_special_section_match(const char* name,
                                                     std::span<const special_section_row> rows,
                                                     bool uses_rela) {
  const size_t length = std::strlen(name);
  for (const row& r : rows) {
    const auto prefix = static_cast<size_t>(r.prefix_length);
    // The length test also guarantees that name[prefix] below is inside the string, at worst its
    // NUL.
    if (length < prefix || std::strncmp(name, r.prefix, prefix) != 0) continue;
    if (r.suffix_rule > 0) {
      const auto suffix = static_cast<size_t>(r.suffix_rule);
      // For ".stab.indexstr" the last 3 characters are compared with the "str" stored after the
      // 5-character prefix. The length test keeps prefix and suffix from overlapping, so a match
      // needs at least 8 characters.
      if (length >= prefix + suffix &&
          std::memcmp(name + length - suffix, r.prefix + prefix, suffix) == 0)
        return &r;
      continue;
    }
    const char next = name[prefix];
    if (next == '\0') return &r;
    if (r.suffix_rule == exact) continue;
    // Both tail rules accept a dot, and this comes before the RELA test: ".rel.text" matches the
    // SHT_REL row even for a section that uses RELA, while ".relfoo" is then refused below.
    if (next == '.') return &r;
    if (r.suffix_rule == any_tail && !(uses_rela && r.sh_type == SHT_REL)) return &r;
  }
  return nullptr;
}

const special_section_row* _tav_elf_special_section_attrs(tav_file* file, tav_sect* sect) {
  const char* name = sect->sect_name;
  if (name == nullptr) return nullptr;
  const bool uses_rela = sect->uses_rela != 0;
  if (const elf_backend_hooks* backend = tav_elf_file_backend(file)) {
    if (const row* found =
            elf_special_section_match(name, backend->extra_special_sections, uses_rela))
      return found;
  }
  // Tested left to right, so an empty name stops before its second character is read. The range
  // keeps the index below within the 25 slots; ".abc" or ".Text" gets null.
  if (name[0] != '.' || name[1] < 'b' || name[1] > 'z') return nullptr;
  // For ".text", 't' - 'b' is 18, the slot of t_rows. A letter without rows has an empty span, and
  // the matcher returns null.
  return elf_special_section_match(name, common_rows[name[1] - 'b'], uses_rela);
}
