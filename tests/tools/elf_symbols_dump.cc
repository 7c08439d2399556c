// What the library reads of an ELF file's symbols and relocations, as
// JSON, for the tests that hold it against llvm-readelf: the canonical
// symbols of both tables with their ELF symbols and versions, and the
// relocations of every section and of the dynamic tables.
//
// elf_symbols_dump [--target NAME] FILE
// Exit status 1, with the library's error on standard error, when the file
// is not recognised.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/tools/elf_dump_support.h"

namespace {

// One row of the symbol flag table: a mask and its printed name. print_symbol tests the rows in
// order and prints the names of those that match.
struct flag_name {
  uint32_t bit;
  const char* name;
};

constexpr flag_name symbol_flags[] = {
    {symf_local, "local"},
    {symf_global, "global"},
    {symf_debugging, "debugging"},
    {symf_function, "function"},
    {symf_elf_common, "elf_common"},
    {symf_weak, "weak"},
    {symf_section, "section"},
    {symf_file, "file"},
    {symf_dynamic, "dynamic"},
    {symf_object, "object"},
    {symf_thread_local, "thread_local"},
    {symf_relc, "relc"},
    {symf_srelc, "srelc"},
    {symf_indirect_function, "indirect_function"},
    {symf_unique, "unique"},
};

// The cast needs the tav_sym to be the leading part of an elf_canon_symbol, which holds only for
// symbols read from an ELF file; open_elf_input turns other files away. The library's value and
// flags are printed beside the raw st_ fields so that a test can compare the two views.
void print_symbol(tav_file* file, tav_sym* sym) {
  const auto* canon = reinterpret_cast<const elf_canon_symbol*>(sym);
  const elf_symbol_rec& e = canon->elf_sym;
  std::printf("    {\"name\": ");
  print_json_text(sym->sym_name);
  std::printf(", \"value\": %" PRIu64 ", \"section\": ", sym->sym_value);
  print_json_text(sym->home_section != nullptr ? sym->home_section->sect_name : nullptr);
  std::printf(", \"flags\": [");
  const char* sep = "";
  for (const flag_name& f : symbol_flags) {
    if ((sym->sym_flags & f.bit) == 0) continue;
    std::printf("%s\"%s\"", sep, f.name);
    sep = ", ";
  }
  std::printf("], \"st_value\": %" PRIu64 ", \"st_size\": %" PRIu64
              ", \"st_info\": %u, \"st_other\": %u, \"st_shndx\": %u",
              e.st_value, e.st_size, e.st_info, e.st_other, e.st_shndx);
  // Set beforehand so that "hidden" has a defined value even if the call leaves it alone. A null
  // version prints as null.
  bool hidden = false;
  const char* version = file->target->symbol_version_text(file, sym, &hidden);
  std::printf(", \"version\": ");
  print_json_text(version);
  // The top bit of a 16-bit ELF version entry marks it hidden, so the mask keeps the index alone:
  // 0x8003 prints as 3.
  std::printf(", \"hidden\": %s, \"version_index\": %u}", hidden ? "true" : "false",
              canon->version & 0x7fffu);
}

// The symbols of one table, or none when the table cannot be read.
bool read_table(tav_file* file, bool dynamic, std::vector<tav_sym*>* symbols) {
  const target_vector* t = file->target;
  // The space is in bytes and a negative value means failure. It is turned into a number of
  // pointers below, with one slot to spare: 32 bytes with 8-byte pointers give 5 slots.
  const int64_t space = dynamic ? t->dyn_symbol_table_space(file) : t->symbol_table_space(file);
  if (space < 0) return false;
  symbols->assign(static_cast<size_t>(space) / sizeof(tav_sym*) + 1, nullptr);
  const int64_t count = dynamic ? t->read_dyn_symbol_table(file, symbols->data())
                                : t->read_symbol_table(file, symbols->data());
  if (count < 0) return false;
  // Drops the unused slots so that size() is the number of symbols. Shrinking does not move the
  // elements, so pointers to slots of this vector stay good; print_reloc depends on that.
  symbols->resize(static_cast<size_t>(count));
  return true;
}

// When the read failed, the error text stands in place of the array, which keeps a failure apart
// from an empty table. It takes the library's last error, so call this right after read_table.
void print_symbols(tav_file* file, const char* key, bool read, const std::vector<tav_sym*>& syms) {
  std::printf("  \"%s\": ", key);
  if (!read) {
    print_json_text(tav_error_text(tav_last_error()));
    std::printf(",\n");
    return;
  }
  std::printf("[\n");
  for (size_t i = 0; i < syms.size(); ++i) {
    print_symbol(file, syms[i]);
    std::printf(i + 1 < syms.size() ? ",\n" : "\n");
  }
  std::printf("  ],\n");
}

// One relocation: the symbol by its number in `symbols` (0: the absolute
// section's symbol).
void print_reloc(const tav_reloc_entry* rel, const std::vector<tav_sym*>& symbols) {
  // The slot must point into this same vector, since the number is its distance from the start
  // plus 1: the fifth slot prints as 5. That leaves 0 for the absolute section, and 0 is also used
  // when there are no symbols to count from.
  uint64_t index = 0;
  if (rel->sym_slot != tav_abs_section->sym_slot && !symbols.empty())
    index = static_cast<uint64_t>(rel->sym_slot - symbols.data()) + 1;
  std::printf("{\"offset\": %" PRIu64 ", \"symbol\": %" PRIu64 ", \"addend\": %" PRIu64
              ", \"type\": %u}",
              rel->site, index, rel->addend_value, rel->recipe->type_code);
}

// The loop goes by count, not by the size of the vector, because the vector may have slots that
// were never filled. A negative count prints the library's error as the value of the key.
void print_relocs(const char* name, int64_t count, const std::vector<tav_reloc_entry*>& relocs,
                  const std::vector<tav_sym*>& symbols) {
  print_json_text(name);
  std::printf(": ");
  if (count < 0) {
    print_json_text(tav_error_text(tav_last_error()));
    return;
  }
  std::printf("[");
  for (int64_t i = 0; i < count; ++i) {
    print_reloc(relocs[static_cast<size_t>(i)], symbols);
    std::printf(i + 1 < count ? ", " : "");
  }
  std::printf("]");
}

void dump(tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  std::printf("{\n  \"target\": \"%s\",\n  \"type\": %u,\n", file->target->target_name,
              data->ehdr.e_type);
  std::vector<tav_sym*> symbols;
  std::vector<tav_sym*> dynamic;
  const bool static_read = read_table(file, false, &symbols);
  print_symbols(file, "symbols", static_read, symbols);
  // Without a dynamic symbol table nothing is read and the "dynamic_symbols" key is absent. If the
  // table exists but cannot be read, the key is there with the error text, and the dynamic
  // relocations are left out further down.
  const bool dynamic_read = data->dynsymtab_index != 0 && read_table(file, true, &dynamic);
  if (data->dynsymtab_index != 0) print_symbols(file, "dynamic_symbols", dynamic_read, dynamic);
  // Known once the dynamic symbols have read the version tables.
  std::printf("  \"verdef_count\": %u,\n", data->verdef_count);

  // The relocations of each section, by the index of its ELF section.
  std::printf("  \"relocations\": {");
  const char* sep = "";
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_relocs) == 0) continue;
    const int64_t space = file->target->reloc_table_space(file, s);
    std::vector<tav_reloc_entry*> relocs(static_cast<size_t>(space) / sizeof(tav_reloc_entry*) + 1);
    // The relocations are read against the same vector that print_relocs is given, which must not
    // grow or be replaced in between, or the symbol numbers would be wrong.
    const int64_t count = file->target->read_reloc_table(file, s, relocs.data(), symbols.data());
    std::printf("%s\n    ", sep);
    print_relocs(s->sect_name, count, relocs, symbols);
    sep = ",";
  }
  std::printf("\n  }");
  // These relocations are numbered against the dynamic symbols, so they are printed only if those
  // were read. The key is optional, so its comma is printed before it.
  if (dynamic_read) {
    const int64_t space = file->target->dyn_reloc_table_space(file);
    std::vector<tav_reloc_entry*> relocs(space < 0 ? 1 : static_cast<size_t>(space) /
                                                             sizeof(tav_reloc_entry*));
    // If the space is already negative the reader is not called, and the -1 makes print_relocs
    // show the error instead.
    const int64_t count =
        space < 0 ? -1 : file->target->read_dyn_reloc_table(file, relocs.data(), dynamic.data());
    std::printf(",\n  ");
    print_relocs("dynamic_relocations", count, relocs, dynamic);
  }
  std::printf("\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  tav_set_message_program_name("elf_symbols_dump");
  const char* target = nullptr;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc)
      target = argv[++i];
    else
      path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: elf_symbols_dump [--target NAME] FILE\n");
    return 2;
  }
  tav_file* file = open_elf_input("elf_symbols_dump", path, target, tav_kind_object);
  if (file == nullptr) return 1;
  dump(file);
  tav_file_close(file);
  return 0;
}
