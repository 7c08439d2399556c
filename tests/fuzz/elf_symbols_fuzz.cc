// ELF symbols, versions and relocations: the bytes recognised with the
// target guessed and as the generic vector of their class and byte order,
// then both symbol tables with their version texts and listings, the
// version tables with a default version, the relocations of every section,
// the dynamic relocations, and a stabs line lookup, which relocates .stab.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_versions.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/debug/stab_lines.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Tables larger than this are not read: an input this small cannot hold
// more unless the bounds are at fault, which the reading itself must show.
constexpr int64_t max_table_bytes = int64_t{1} << 24;

std::vector<tav_sym*> read_symbols(tav_file* file, bool dynamic) {
  const target_vector* t = file->target;
  const int64_t space = dynamic ? t->dyn_symbol_table_space(file) : t->symbol_table_space(file);
  if (space <= 0 || space > max_table_bytes) return {};
  std::vector<tav_sym*> symbols(static_cast<size_t>(space) / sizeof(tav_sym*));
  const int64_t count = dynamic ? t->read_dyn_symbol_table(file, symbols.data())
                                : t->read_symbol_table(file, symbols.data());
  if (count < 0) return {};
  symbols.resize(static_cast<size_t>(count));
  return symbols;
}

void list_symbols(tav_file* file, const std::vector<tav_sym*>& symbols) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  if (stream == nullptr) return;
  for (tav_sym* sym : symbols) {
    bool hidden = false;
    file->target->symbol_version_text(file, sym, &hidden);
    file->target->show_symbol(file, stream, sym, tav_style_all);
    tav_is_local_label(file, sym);
  }
  std::fclose(stream);
  std::free(text);
}

void read_relocs(tav_file* file, std::vector<tav_sym*>& symbols) {
  std::vector<tav_reloc_entry*> relocs;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    const int64_t space = file->target->reloc_table_space(file, s);
    if (space <= 0 || space > max_table_bytes) continue;
    relocs.assign(static_cast<size_t>(space) / sizeof(tav_reloc_entry*), nullptr);
    file->target->read_reloc_table(file, s, relocs.data(), symbols.data());
  }
}

void read_dynamic_relocs(tav_file* file, std::vector<tav_sym*>& dynamic) {
  const int64_t space = file->target->dyn_reloc_table_space(file);
  if (space <= 0 || space > max_table_bytes) return;
  std::vector<tav_reloc_entry*> relocs(static_cast<size_t>(space) / sizeof(tav_reloc_entry*));
  file->target->read_dyn_reloc_table(file, relocs.data(), dynamic.data());
}

void read_object(tav_file* file) {
  if (!tav_probe_format(file, tav_kind_object) || file->target->family != tav_flavour_elf) return;
  std::vector<tav_sym*> symbols = read_symbols(file, false);
  list_symbols(file, symbols);
  std::vector<tav_sym*> dynamic = read_symbols(file, true);
  list_symbols(file, dynamic);
  read_relocs(file, symbols);
  read_dynamic_relocs(file, dynamic);

  // The ELF linker's read of the version tables, with a default version.
  elf_file_data* data = elf_tdata(file);
  data->needed_name = "libfuzz.so";
  data->verdef_table = nullptr;
  data->verref_list = nullptr;
  _tav_elf_load_version_tables(file, true);

  if (tav_sect* text = file->first_section) {
    bool found = false;
    const char* file_name = nullptr;
    const char* function = nullptr;
    uint32_t line = 0;
    stab_lookup_info* info = nullptr;
    _tav_stabs_find_line(file, symbols.data(), text, 0, &found, &file_name, &function, &line,
                         &info);
    // A message's lookup: every reader the target asks, the symbols last.
    file->target->nearest_source_line(file, symbols.data(), text, 0, &file_name, &function,
                                      &line, nullptr);
  }
}

void read_as(std::string_view bytes, const char* target_name) {
  tav_file* file = fuzz::open_memory_input(&bytes, target_name);
  if (file == nullptr) return;
  read_object(file);
  tav_file_close(file);
}

// The generic vector of the class and byte order the identification
// bytes name, none when they name neither.
const char* generic_target(std::string_view bytes) {
  if (bytes.size() < 6) return nullptr;
  const bool wide = bytes[4] == 2;
  const bool big = bytes[5] == 2;
  if ((bytes[4] != 1 && !wide) || (bytes[5] != 1 && !big)) return nullptr;
  return wide ? (big ? "elf64-big" : "elf64-little") : (big ? "elf32-big" : "elf32-little");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text_of(data, size);
  fuzz::run_input([&] {
    read_as(bytes, nullptr);
    if (const char* generic = generic_target(bytes)) read_as(bytes, generic);
  });
  return 0;
}
