// What the library reads of an ELF file, as JSON, for the tests that hold
// it against llvm-readobj: the headers as decoded, the file-level tables,
// what its notes and attributes gave, and every library section with its
// flags.
//
// elf_read_dump [--core] [--target NAME] FILE
// Exit status 1, with the library's error on standard error, when the file
// is not recognised.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "tav/arch/archures.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_notes.h"
#include "tav/elf/elf_properties.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/tools/elf_dump_support.h"

namespace {

// One row of a flag table: a mask and the string printed when that bit is set. print_flags walks
// the rows in table order, so the order of the rows, not the bit values, fixes the order of the
// names in the output.
struct flag_name {
  uint32_t bit;
  const char* name;
};

// A bit of sect_flags with no row here is left out of the output without notice, so a new flag
// needs a row to be seen by the tests. A section with sf_alloc, sf_load and sf_code set prints
// ["alloc", "load", "code"].
constexpr flag_name section_flags[] = {
    {sf_alloc, "alloc"},
    {sf_load, "load"},
    {sf_relocs, "relocs"},
    {sf_read_only, "read_only"},
    {sf_code, "code"},
    {sf_data, "data"},
    {sf_has_contents, "contents"},
    {sf_thread_local, "thread_local"},
    {sf_debugging, "debugging"},
    {sf_exclude, "exclude"},
    {sf_link_once, "link_once"},
    {sf_merge, "merge"},
    {sf_strings, "strings"},
    {sf_group, "group"},
    {sf_rename_on_output, "rename_on_output"},
};

constexpr flag_name file_flags[] = {
    {ff_has_relocs, "has_relocs"},     {ff_executable, "executable"},
    {ff_has_symbols, "has_symbols"},   {ff_dynamic, "dynamic"},
    {ff_demand_paged, "demand_paged"},
};

// The count is passed in because the table arrives as a bare pointer. The separator stays empty
// until the first match, so skipped rows leave no stray comma and flags of 0 print [].
void print_flags(const flag_name* names, size_t count, uint32_t flags) {
  std::printf("[");
  const char* sep = "";
  for (size_t i = 0; i < count; ++i) {
    if ((flags & names[i].bit) == 0) continue;
    std::printf("%s\"%s\"", sep, names[i].name);
    sep = ", ";
  }
  std::printf("]");
}

// Two lower-case digits per byte in memory order: the bytes 0x0a 0xff print as "0aff". A count of
// 0 prints "" and reads nothing through the pointer.
void print_hex(const uint8_t* bytes, uint64_t count) {
  std::putchar('"');
  for (uint64_t i = 0; i < count; ++i) std::printf("%02x", bytes[i]);
  std::putchar('"');
}

// The separator belongs to the caller and is changed only once something is printed, so default
// attributes vanish without a comma and one list can be built from several loops. An attribute
// whose type has both bits set prints an "int" and a "text".
void print_attribute(uint32_t tag, const obj_attr& a, const char** sep) {
  if (attr_is_default(a)) return;
  std::printf("%s{\"tag\": %u", *sep, tag);
  if ((a.type & attr_type_int) != 0) std::printf(", \"int\": %u", a.i);
  if ((a.type & attr_type_str) != 0) {
    std::printf(", \"text\": ");
    // A string attribute without a string prints as "", which keeps "text" a string where
    // print_json_text would give null.
    print_json_text(a.s != nullptr ? a.s : "");
  }
  std::printf("}");
  *sep = ", ";
}

// The build-id, SDT probes, program properties and generic attributes of
// an object; the process state of a core file.
void print_note_data(tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  // A file without a build-id prints null, which a reader can tell from an empty hex string.
  std::printf("  \"build_id\": ");
  if (file->build_id != nullptr)
    print_hex(file->build_id->bytes, file->build_id->byte_count);
  else
    std::printf("null");
  std::printf(",\n  \"sdt_notes\": [");
  // Every node is printed here and in the properties loop, so looking at the next pointer is
  // enough to place the commas. The attributes below can be skipped, which is why they carry a
  // separator instead.
  for (const sdt_note* n = data->sdt_notes; n != nullptr; n = n->next) {
    print_hex(n->data, n->size);
    if (n->next != nullptr) std::printf(", ");
  }
  std::printf("],\n  \"properties\": [");
  for (const elf_property_node* p = data->properties; p != nullptr; p = p->next)
    std::printf("{\"type\": %u, \"size\": %u, \"value\": %" PRIu64 "}%s", p->type,
                p->data_size, p->value, p->next != nullptr ? ", " : "");
  std::printf("],\n  \"attributes\": [");
  const char* sep = "";
  // Tags below obj_attr_known_tags are looked up by number and the rest come from a linked list.
  // Both loops share one separator, so the two sources form a single JSON array.
  for (uint32_t tag = 0; tag < obj_attr_known_tags; ++tag)
    print_attribute(tag, elf_obj_attr(file, obj_attr_vendor_kiv, tag), &sep);
  for (const obj_attr_list_node* n = data->obj_attr_lists[obj_attr_vendor_kiv]; n != nullptr;
       n = n->next)
    print_attribute(n->tag, n->attr, &sep);
  std::printf("],\n  \"core\": ");
  const elf_core_record* core = data->core_record;
  // Both ways out of this function end with a comma and a newline, because dump prints the
  // "section_headers" key straight after it.
  if (core == nullptr) {
    std::printf("null,\n");
    return;
  }
  std::printf("{\"signal\": %d, \"pid\": %d, \"lwpid\": %d, \"program\": ", core->signal,
              core->pid, core->lwpid);
  print_json_text(core->program != nullptr ? core->program : "");
  std::printf(", \"command\": ");
  print_json_text(core->command != nullptr ? core->command : "");
  std::printf("},\n");
}

// The name is printed as the raw sh_name number, an offset into the section name string table, not
// as text. No comma or newline follows the object; the loop in dump adds them, since only it knows
// which entry is last.
void print_section_header(const elf_section_header& h, uint32_t index) {
  std::printf("    {\"index\": %u, \"name\": %u, \"type\": %u, \"flags\": %" PRIu64
              ", \"address\": %" PRIu64 ", \"offset\": %" PRIu64 ", \"size\": %" PRIu64
              ", \"link\": %u, \"info\": %u, \"align\": %" PRIu64 ", \"entsize\": %" PRIu64
              ", \"has_section\": %s}",
              index, h.sh_name, h.sh_type, h.sh_flags, h.sh_addr, h.sh_offset, h.sh_size, h.sh_link,
              h.sh_info, h.sh_addralign, h.sh_entsize, h.section != nullptr ? "true" : "false");
}

void print_segment_header(const elf_segment_header& p) {
  std::printf("    {\"type\": %u, \"flags\": %u, \"offset\": %" PRIu64 ", \"vaddr\": %" PRIu64
              ", \"paddr\": %" PRIu64 ", \"filesz\": %" PRIu64 ", \"memsz\": %" PRIu64
              ", \"align\": %" PRIu64 "}",
              p.p_type, p.p_flags, p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz,
              p.p_align);
}

// A section without ELF data prints index -1 and 0 for both relocation fields. "rel_section" and
// "rela_section" are 1 or 0 for whether such a header is attached, not section numbers.
void print_section(const tav_sect* s) {
  const elf_section_data* esd = elf_section_data_of(s);
  std::printf("    {\"name\": ");
  print_json_text(s->sect_name);
  std::printf(", \"index\": %d, \"vma\": %" PRIu64 ", \"lma\": %" PRIu64 ", \"size\": %" PRIu64
              ", \"file_offset\": %" PRIu64
              ", \"align_power\": %u, \"entry_size\": %u"
              ", \"reloc_count\": %u, \"uses_rela\": %s, \"rel_section\": %d"
              ", \"rela_section\": %d, \"flags\": ",
              esd != nullptr ? esd->section_number : -1, s->vaddr, s->load_addr, s->byte_size,
              s->file_offset, s->sect_align_power, s->entry_size, s->reloc_total,
              s->uses_rela ? "true" : "false",
              esd != nullptr && esd->rel_data.header != nullptr ? 1 : 0,
              esd != nullptr && esd->rela_data.header != nullptr ? 1 : 0);
  print_flags(section_flags, std::size(section_flags), s->sect_flags);
  std::printf("}");
}

// Writes the one JSON object of the program, piece by piece, to standard output. Each part before
// "sections" ends with its own comma, so a part added at the end must move that comma too.
void dump(tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  const elf_file_header& e = data->ehdr;
  std::printf("{\n  \"target\": \"%s\",\n  \"arch\": ", file->target->target_name);
  print_json_text(tav_file_arch_display_name(file));
  std::printf(",\n  \"file_flags\": ");
  print_flags(file_flags, std::size(file_flags), file->file_flags);
  std::printf(",\n  \"entry\": %" PRIu64 ",\n", file->entry_address);
  std::printf(
      "  \"header\": {\"class\": %u, \"data\": %u, \"osabi\": %u, \"type\": %u"
      ", \"machine\": %u, \"version\": %u, \"entry\": %" PRIu64 ", \"phoff\": %" PRIu64
      ", \"shoff\": %" PRIu64
      ", \"flags\": %u, \"ehsize\": %u, \"phentsize\": %u"
      ", \"phnum\": %u, \"shentsize\": %u, \"shnum\": %u, \"shstrndx\": %u},\n",
      e.e_ident[EI_CLASS], e.e_ident[EI_DATA], e.e_ident[EI_OSABI], e.e_type, e.e_machine,
      e.e_version, e.e_entry, e.e_phoff, e.e_shoff, e.e_flags, e.e_ehsize, e.e_phentsize, e.e_phnum,
      e.e_shentsize, e.e_shnum, e.e_shstrndx);
  // These are section header numbers. "shndx" shows the first entry of its list only, and 0 when
  // the list is empty.
  std::printf(
      "  \"tables\": {\"symtab\": %u, \"dynsym\": %u, \"versym\": %u, \"verdef\": %u"
      ", \"verref\": %u, \"shndx\": %u},\n",
      data->symtab_index, data->dynsymtab_index, data->versym_index, data->verdef_index,
      data->verref_index, data->symtab_shndx_list != nullptr ? data->symtab_shndx_list->ndx : 0);
  print_note_data(file);
  std::printf("  \"section_headers\": [\n");
  for (uint32_t i = 0; i < data->section_count; ++i) {
    print_section_header(*data->section_headers[i], i);
    std::printf(i + 1 < data->section_count ? ",\n" : "\n");
  }
  std::printf("  ],\n  \"program_headers\": [\n");
  // The pointer is tested in the loop condition so that a file whose program headers were not
  // loaded prints an empty array even if e_phnum is not 0.
  for (uint32_t i = 0; data->segment_headers != nullptr && i < e.e_phnum; ++i) {
    print_segment_header(data->segment_headers[i]);
    std::printf(i + 1 < e.e_phnum ? ",\n" : "\n");
  }
  std::printf("  ],\n  \"sections\": [\n");
  for (const tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    print_section(s);
    std::printf(s->next_sect != nullptr ? ",\n" : "\n");
  }
  std::printf("  ]\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  tav_set_message_program_name("elf_read_dump");
  tav_file_kind kind = tav_kind_object;
  const char* target = nullptr;
  const char* path = nullptr;
  // The "--target" option takes the argument after it as its value, hence the extra step of i.
  // When several paths are given the last one is used.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--core") == 0)
      kind = tav_kind_core;
    else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc)
      target = argv[++i];
    else
      path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: elf_read_dump [--core] [--target NAME] FILE\n");
    return 2;
  }
  // open_elf_input has already printed the reason when it returns null. Its check of the target
  // family is also what allows dump to use the ELF data of the file.
  tav_file* file = open_elf_input("elf_read_dump", path, target, kind);
  if (file == nullptr) return 1;
  dump(file);
  tav_file_close(file);
  return 0;
}
