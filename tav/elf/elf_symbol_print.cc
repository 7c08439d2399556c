// What the ELF vectors say of single symbols: listings, summaries, local
// labels, and the private part of a symbol copied to an output.
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_versions.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"

namespace {

const elf_canon_symbol* canon_of(const tav_sym* sym) {
  return reinterpret_cast<const elf_canon_symbol*>(sym);
}

bool is_elf_file(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

// The visibility bits and whatever else a back end keeps in st_other.
void print_other(std::FILE* stream, uint8_t other) {
  switch (other) {
    case 0:
      break;
    case 1:
      std::fputs(" .internal", stream);
      break;
    case 2:
      std::fputs(" .hidden", stream);
      break;
    case 3:
      std::fputs(" .protected", stream);
      break;
    default:
      std::fprintf(stream, " 0x%02x", other);
      break;
  }
}

// The marker of an index of one of the input's file-level tables; 0 for
// any other index.
uint32_t table_marker(const elf_file_data* data, uint32_t index) {
  if (index == data->symtab_index) return elf_marker_symtab;
  if (index == data->dynsymtab_index) return elf_marker_dynsymtab;
  if (const elf_output_data* out = data->output_data) {
    if (index == out->strtab_index) return elf_marker_strtab;
    if (index == out->shstrtab_index) return elf_marker_shstrtab;
  }
  for (const symtab_shndx_node* n = data->symtab_shndx_list; n != nullptr; n = n->next)
    if (index == n->ndx) return elf_marker_symtab_shndx;
  return 0;
}

}  // namespace

void _tav_elf_describe_symbol(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style) {
  switch (style) {
    case tav_style_name:
      std::fputs(sym->sym_name, stream);
      return;
    case tav_style_more:
      std::fputs("elf ", stream);
      tav_print_address(file, stream, sym->sym_value);
      std::fprintf(stream, " %x", sym->sym_flags);
      return;
    case tav_style_all:
      break;
    default:
      return;
  }
  const elf_symbol_rec& rec = canon_of(sym)->elf_sym;
  const tav_sect* sect = sym->home_section;
  const char* section_name = sect != nullptr ? sect->sect_name : "(*none*)";
  // A back end may print the value and flags its own way.
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (backend->symbol_print_name == nullptr || !backend->symbol_print_name(file, stream, sym))
    tav_print_symbol_value_flags(file, stream, sym);
  std::fprintf(stream, " %s\t", section_name);
  // A common symbol keeps its alignment where others keep their size.
  const bool common = sect != nullptr && (sect->sect_flags & sf_common) != 0;
  tav_print_address(file, stream, common ? rec.st_value : rec.st_size);
  bool hidden = false;
  if (const char* version = _tav_elf_symbol_version_text(file, sym, &hidden)) {
    if (hidden) {
      std::fprintf(stream, " (%s)", version);
      for (size_t n = std::strlen(version); n < 10; ++n) std::fputc(' ', stream);
    } else {
      std::fprintf(stream, "  %-11s", version);
    }
  }
  print_other(stream, rec.st_other);
  std::fprintf(stream, " %s", sym->sym_name);
}

bool _tav_elf_copy_symbol_private(tav_file* in, tav_sym* in_sym, tav_file* out, tav_sym* out_sym) {
  if (!is_elf_file(in) || !is_elf_file(out)) return true;
  const tav_file* in_owner = in_sym->owner_file;
  const tav_file* out_owner = out_sym->owner_file;
  if (!is_elf_file(in_owner) || in_owner->format_state == nullptr || !is_elf_file(out_owner))
    return true;
  const uint32_t shndx = canon_of(in_sym)->elf_sym.st_shndx;
  if (shndx == SHN_UNDEF || in_sym->home_section != tav_abs_section) return true;
  if (const uint32_t marker = table_marker(elf_tdata(in_owner), shndx))
    reinterpret_cast<elf_canon_symbol*>(out_sym)->elf_sym.st_shndx = marker;
  return true;
}

bool _tav_elf_local_label_test(tav_file*, const char* name) {
  if (name[0] == '.') return name[1] == 'L' || name[1] == '.';
  if (name[0] == '_') return std::strncmp(name, "_.L_", 4) == 0;
  if (name[0] != 'L') return false;
  // 'L', one digit, then the byte 0x01: an assembler's local label.
  const auto digit = static_cast<unsigned char>(name[1]);
  return digit >= '0' && digit <= '9' && name[2] == '\x01';
}

void* _tav_elf_get_lineno(tav_file*, tav_sym*) {
  _tav_fatal_internal_error("elf", 8718, "_tav_elf_get_lineno");
}
