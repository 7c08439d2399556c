// Sections from section headers: each header becomes a library section or
// one of the file-level tables.
#include "tav/elf/elf_sections.h"

#include <cinttypes>
#include <cstring>
#include <string_view>

#include "tav/section/compress.h"
#include "tav/elf/elf_align.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_notes.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_segment_search.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// ---------------------------------------------------------------------------
// Loads nest (a relocation section loads its symbol table and its target,
// a string table the table that names it). From the fourth level on each
// header is marked while it loads, so a cycle is seen; past a fixed depth
// the nesting itself counts as a cycle, which no valid file reaches.

constexpr uint32_t marked_depth = 4;
// The limit is inclusive: loads at depths 4 to 64 are marked, and one at depth 65 is refused
// without looking at its mark.
constexpr uint32_t deepest_load = 64;

struct load_nesting_state {
  uint32_t depth;
  tav_file* owner;  // whose headers `marks` is for
  int32_t* marks;
};
// Loads of every file share this one object without a lock, so they must run one at a time.
load_nesting_state nesting_state;

// Guards one load for its whole scope: the constructor counts it, enter() must then be asked
// before any work, and the destructor undoes the count and the mark on every return path.
class load_nesting {
 public:
  load_nesting(tav_file* file, uint32_t index) : file_(file), index_(index) {
    ++nesting_state.depth;
  }
  ~load_nesting() {
    --nesting_state.depth;
    // The index means something only in the marks of its own file, hence the owner test.
    if (nesting_state.owner == file_) nesting_state.marks[index_] = 0;
    // When the outermost load ends, the state drops its pointers to the file and its marks.
    if (nesting_state.depth == 0) nesting_state = {};
  }
  load_nesting(const load_nesting&) = delete;
  load_nesting& operator=(const load_nesting&) = delete;

  // False when the header is already being made further up.
  bool enter() {
    // Shallow loads pay nothing, and a loop is still caught a little later. If A and B load each
    // other, depths 1 to 3 pass unmarked, B is marked at 4, A at 5, and B is refused at 6.
    if (nesting_state.depth < marked_depth) return true;
    if (nesting_state.depth <= deepest_load) {
      if (nesting_state.owner != file_) {
        auto* marks = static_cast<int32_t*>(
            tav_file_alloc_array_zeroed(file_, elf_tdata(file_)->section_count, sizeof(int32_t)));
        if (marks == nullptr) return false;
        nesting_state.owner = file_;
        nesting_state.marks = marks;
      }
      if (nesting_state.marks[index_] == 0) {
        nesting_state.marks[index_] = 1;
        return true;
      }
    }
    _tav_report_error(tav_tr("%pB: warning: loop in section dependencies detected"), file_);
    return false;
  }

 private:
  tav_file* file_;
  uint32_t index_;
};

}  // namespace

// Which headers name which through sh_link, gathered once per file so that
// no load walks the whole table again.
struct elf_header_links {
  uint32_t* first_linker;  // by index: the first header whose sh_link it is, 0 for none
  uint32_t symbol_tables;  // SHT_SYMTAB and SHT_DYNSYM headers
  // Holds the last table found, so it has meaning only when symbol_tables is 1.
  uint32_t only_symbol_table;
  uint32_t first_dynsym;
  elf_segment_search* loads;  // the PT_LOAD headers
  elf_segment_search* tls;    // the PT_TLS headers
  bool lma_is_vma;            // every p_paddr 0 and more than one non-empty PT_LOAD
};

namespace {

bool is_symbol_table(const elf_section_header* hdr) {
  return hdr->sh_type == SHT_SYMTAB || hdr->sh_type == SHT_DYNSYM;
}

// The result is stored in the file's ELF data only after each part has been made, so a failed
// attempt leaves no half-filled links and a later call starts over.
elf_header_links* header_links(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  if (data->header_links != nullptr) return data->header_links;
  auto* links =
      static_cast<elf_header_links*>(tav_file_alloc_zeroed(file, sizeof(elf_header_links)));
  if (links == nullptr) return nullptr;
  const uint32_t count = data->section_count;
  links->first_linker =
      static_cast<uint32_t*>(tav_file_alloc_array_zeroed(file, count, sizeof(uint32_t)));
  if (links->first_linker == nullptr) return nullptr;
  // Index 0 is the reserved null header, which is why 0 can stand for none in these fields.
  for (uint32_t i = 1; i < count; ++i) {
    const elf_section_header* hdr = data->section_headers[i];
    // A link beyond the table is ignored, and the first linker wins: if headers 5 and 7 both name
    // 9, first_linker[9] stays 5.
    if (hdr->sh_link < count && links->first_linker[hdr->sh_link] == 0)
      links->first_linker[hdr->sh_link] = i;
    if (is_symbol_table(hdr)) {
      ++links->symbol_tables;
      links->only_symbol_table = i;
    }
    if (hdr->sh_type == SHT_DYNSYM && links->first_dynsym == 0) links->first_dynsym = i;
  }

  // Without program headers both segment lists are empty.
  const uint32_t phnum = data->segment_headers != nullptr ? data->ehdr.e_phnum : 0;
  auto* loads = static_cast<const elf_segment_header**>(
      tav_file_alloc_array(file, phnum, sizeof(elf_segment_header*)));
  auto* tls = static_cast<const elf_segment_header**>(
      tav_file_alloc_array(file, phnum, sizeof(elf_segment_header*)));
  if (loads == nullptr || tls == nullptr) return nullptr;
  uint32_t load_count = 0;
  uint32_t tls_count = 0;
  bool all_paddr_zero = true;
  uint32_t nonempty_loads = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    const elf_segment_header* p = &data->segment_headers[i];
    if (p->p_paddr != 0) all_paddr_zero = false;
    if (p->p_type == PT_LOAD) {
      loads[load_count++] = p;
      if (p->p_memsz != 0) ++nonempty_loads;
    } else if (p->p_type == PT_TLS) {
      tls[tls_count++] = p;
    }
  }
  links->loads = elf_make_segment_search(file, loads, load_count);
  links->tls = elf_make_segment_search(file, tls, tls_count);
  if (links->loads == nullptr || links->tls == nullptr) return nullptr;
  // With two non-empty loads both at physical address 0, the field carries no information, since
  // the segments would overlap. A single load at 0 is taken at its word.
  links->lma_is_vma = all_paddr_zero && nonempty_loads > 1;
  data->header_links = links;
  return links;
}

// ---------------------------------------------------------------------------
// Making a section.

void report_alignment(tav_file* file, const char* name, uint64_t align) {
  _tav_report_error(tav_tr("%pB: section `%s' has an alignment of %#" PRIx64 " that is too large"),
                    file, name, align);
  tav_set_error(tav_err_bad_input_value);
}

// Stops at the first character that differs, the name's NUL included.
bool starts_with(const char* name, std::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i)
    if (name[i] != prefix[i]) return false;
  return true;
}

// All but the last name are prefixes, so a longer name such as .debug_info matches too. The caller
// asks only about sections that take no memory at run time.
bool is_debug_name(const char* name) {
  return starts_with(name, ".debug") || starts_with(name, ".line") || starts_with(name, ".stab") ||
         starts_with(name, ".zdebug") || starts_with(name, ".kiv.linkonce.wi.") ||
         std::strcmp(name, ".hosk_index") == 0;
}

// Allocated, writable PROGBITS gets contents, alloc, load and data; the same flags on NOBITS give
// alloc alone, because it has no bytes in the file to load.
uint32_t flags_from_header(const elf_section_header* hdr, const char* name, bool in_group) {
  const uint64_t f = hdr->sh_flags;
  uint32_t flags = 0;
  if (hdr->sh_type != SHT_NOBITS) flags |= sf_has_contents;
  if (hdr->sh_type == SHT_GROUP) flags |= sf_group;
  if ((f & SHF_ALLOC) != 0) {
    flags |= sf_alloc;
    if (hdr->sh_type != SHT_NOBITS) flags |= sf_load;
  }
  if ((f & SHF_WRITE) == 0) flags |= sf_read_only;
  if ((f & SHF_EXECINSTR) != 0)
    flags |= sf_code;
  else if ((flags & sf_load) != 0)
    flags |= sf_data;
  if ((f & SHF_MERGE) != 0) flags |= sf_merge;
  if ((f & SHF_STRINGS) != 0) flags |= sf_strings;
  if ((f & SHF_TLS) != 0) flags |= sf_thread_local;
  if ((f & SHF_EXCLUDE) != 0) flags |= sf_exclude;
  // An allocated section is program data whatever its name, so the name counts only without
  // SHF_ALLOC.
  if ((f & SHF_ALLOC) == 0 && name[0] == '.' && is_debug_name(name)) flags |= sf_debugging;
  // In a group, the group decides which copy is kept, so the name does not mark the section as
  // link-once.
  if (starts_with(name, ".kiv.linkonce") && !in_group) flags |= sf_link_once;
  return flags;
}

// The load address from the segment that holds the section.
void set_load_address(tav_file* file, const elf_section_header* hdr, tav_sect* sect) {
  const elf_header_links* links = elf_tdata(file)->header_links;
  // Returning early leaves the load address equal to sh_addr, as the section builder set it.
  if (links == nullptr || links->lma_is_vma) return;
  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  const elf_segment_header* p =
      elf_first_holding_segment(tls ? links->tls : links->loads, hdr->sh_addr, hdr->sh_offset,
                                hdr->sh_size, hdr->sh_type != SHT_NOBITS);
  if (p == nullptr) return;
  // Loaded sections go by file offset: p_paddr 0x100000, p_offset 0x1000 and sh_offset 0x1200 give
  // 0x100200. The others have no bytes in the file, so their distance from p_vaddr is used.
  sect->load_addr = (sect->sect_flags & sf_load) != 0 ? p->p_paddr + hdr->sh_offset - p->p_offset
                                                      : p->p_paddr + hdr->sh_addr - p->p_vaddr;
}

// Inflates or compresses a debugging section as the file asks.
bool settle_debug_compression(tav_file* file, tav_sect* sect) {
  if ((sect->sect_flags & sf_debugging) == 0) return true;
  const char* name = sect->sect_name;
  const bool zdebug = starts_with(name, ".zdebug_");
  // Other debugging sections, such as .stab or .line, are left as they are.
  if (!(starts_with(name, ".debug_") || zdebug)) return true;
  int header_size = 0;
  uint64_t inflated_size = 0;
  const bool compressed =
      tav_is_section_compressed_with_header(file, sect, &header_size, &inflated_size);
  const uint32_t ff = file->file_flags;
  bool inflated = false;
  bool packed = false;
  // Decompression is tested first, so it wins for a compressed section when the file asks for
  // both.
  if (compressed && (ff & ff_decompress) != 0) {
    if (!tav_init_section_decompress_status(file, sect)) {
      _tav_report_error(tav_tr("%pB: unable to initialize decompress status for section %s"), file,
                        name);
      return false;
    }
    inflated = true;
  } else if ((ff & ff_compress) != 0 && sect->byte_size != 0 && header_size != -1 &&
             inflated_size != 0 &&
             (!compressed || (header_size > 0) != ((ff & ff_elf_compress_header) != 0))) {
    // Reached for a non-empty section that is uncompressed or is compressed in the other header
    // style; one already in the wanted style is left alone.
    if (!tav_prepare_section_compression(file, sect)) {
      _tav_report_error(tav_tr("%pB: unable to initialize compress status for section %s"), file,
                        name);
      return false;
    }
    packed = true;
  }
  if (!inflated && !packed) return true;
  if (file->is_link_input) {
    // A link input is renamed at once, .zdebug_info becoming .debug_info, unless it is repacked in
    // the style without an ELF compression header. Other files keep the name for now and are
    // flagged for renaming on output.
    if (zdebug && (inflated || (ff & ff_elf_compress_header) != 0)) {
      char* plain = elf_unzdebug_name(file, name);
      if (plain == nullptr) return false;
      tav_give_section_new_name(file, sect, plain);
    }
  } else {
    sect->sect_flags |= sf_rename_on_output;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The loads by type.

bool make_section(tav_file* file, elf_section_header* hdr, const char* name, uint32_t index) {
  return _tav_elf_build_section_from_header(file, hdr, name, index);
}

// Moves a header to lasting storage and points the table at it, so the copy is the live header
// from then on. A caller must go on with the returned pointer, as changes to the old header no
// longer reach the table.
elf_section_header* keep_copy(tav_file* file, elf_section_header* copy, uint32_t index) {
  elf_file_data* data = elf_tdata(file);
  *copy = *data->section_headers[index];
  data->section_headers[index] = copy;
  return copy;
}

// SHT_SYMTAB and SHT_DYNSYM.
bool load_symbol_table(tav_file* file, elf_section_header* hdr, const char* name, uint32_t i) {
  elf_file_data* data = elf_tdata(file);
  const bool dynamic = hdr->sh_type == SHT_DYNSYM;
  uint32_t& recorded = dynamic ? data->dynsymtab_index : data->symtab_index;
  if (recorded == i && recorded != 0) return true;
  const uint64_t sym_size = tav_elf_file_backend(file)->class_sizes->sym_size;
  if (hdr->sh_entsize != sym_size) return false;
  // sh_info counts the local symbols, which must fit in the table: 5 locals of 24 bytes need 120.
  // An empty table with a nonzero count is accepted with the count cleared, but not recorded.
  if (uint64_t{hdr->sh_info} * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) return false;
    hdr->sh_info = 0;
    return true;
  }
  // A second table of the same kind is skipped with a warning, and the file still loads.
  if (recorded != 0) {
    _tav_report_error(dynamic ? tav_tr("%pB: warning: multiple dynamic symbol tables detected - "
                                       "ignoring the table in section %u")
                              : tav_tr("%pB: warning: multiple symbol tables detected - "
                                       "ignoring the table in section %u"),
                      file, i);
    return true;
  }
  // Recorded before the nested loads below, so a load of this table from further down returns at
  // the first test.
  recorded = i;
  elf_section_header* copy = keep_copy(file, dynamic ? &data->dynsymtab_hdr : &data->symtab_hdr, i);
  file->file_flags |= ff_has_symbols;
  // A static symbol table becomes a section only when it is allocated in a dynamic object.
  if (dynamic || ((copy->sh_flags & SHF_ALLOC) != 0 && (file->file_flags & ff_dynamic) != 0)) {
    if (!make_section(file, copy, name, i)) return false;
  }
  if (dynamic) return true;

  // The extended indexes of this table.
  for (const symtab_shndx_node* n = data->symtab_shndx_list; n != nullptr; n = n->next)
    if (n->hdr.sh_link == i) return true;
  const uint32_t count = data->section_count;
  // The search starts after the symbol table and wraps round: with 6 headers and table 4, it tries
  // 5, skips 0, then tries 1, 2 and 3.
  for (uint32_t step = 1; step < count; ++step) {
    const uint32_t j = (i + step) % count;
    if (j == 0) continue;
    const elf_section_header* h = data->section_headers[j];
    if (h->sh_type == SHT_SYMTAB_SHNDX && h->sh_link == i)
      return tav_elf_load_section_header(file, j);
  }
  return true;
}

bool load_extended_indexes(tav_file* file, uint32_t i) {
  elf_file_data* data = elf_tdata(file);
  for (const symtab_shndx_node* n = data->symtab_shndx_list; n != nullptr; n = n->next)
    if (n->ndx == i) return true;
  auto* node =
      static_cast<symtab_shndx_node*>(tav_file_alloc_zeroed(file, sizeof(symtab_shndx_node)));
  if (node == nullptr) return false;
  // The node's header becomes the live one, so the node must last as long as the file's header
  // table.
  keep_copy(file, &node->hdr, i);
  node->ndx = i;
  node->next = data->symtab_shndx_list;
  data->symtab_shndx_list = node;
  return true;
}

// The string table of a recorded symbol table, when it is one.
enum class strtab_use { none, names, symbols, dynamic_symbols };

// Answers only from symbol tables already recorded; a zero index means that its sh_link is not
// filled in yet. The section-name table wins when one string table serves several uses.
strtab_use string_table_use(const elf_file_data* data, uint32_t i) {
  if (i == data->ehdr.e_shstrndx) return strtab_use::names;
  if (data->symtab_index != 0 && data->symtab_hdr.sh_link == i) return strtab_use::symbols;
  if (data->dynsymtab_index != 0 && data->dynsymtab_hdr.sh_link == i)
    return strtab_use::dynamic_symbols;
  return strtab_use::none;
}

bool load_string_table(tav_file* file, elf_section_header* hdr, const char* name, uint32_t i) {
  if (hdr->section != nullptr) return true;
  elf_file_data* data = elf_tdata(file);
  strtab_use use = string_table_use(data, i);
  // With both symbol tables recorded, loading another header could not change the answer.
  if (use == strtab_use::none && (data->symtab_index == 0 || data->dynsymtab_index == 0)) {
    const elf_header_links* links = header_links(file);
    if (links == nullptr) return false;
    const uint32_t linker = links->first_linker[i];
    // A string table that names itself would load itself again.
    if (linker == i) return false;
    if (linker != 0) {
      // Loading the header that names this table may record it as a symbol table, after which the
      // use is asked for again.
      if (!tav_elf_load_section_header(file, linker)) return false;
      if (linker == data->symtab_index || linker == data->dynsymtab_index)
        use = string_table_use(data, i);
    }
  }
  switch (use) {
    case strtab_use::names:
      // The section-name and static symbol strings stay file-level tables without a section, while
      // the dynamic strings below get one.
      keep_copy(file, &data->shstrtab_hdr, i);
      return true;
    case strtab_use::symbols:
      keep_copy(file, &data->strtab_hdr, i);
      return true;
    case strtab_use::dynamic_symbols:
      return make_section(file, keep_copy(file, &data->dynstrtab_hdr, i), name, i);
    case strtab_use::none:
      break;
  }
  // Taken from the table again, so the section is attached to the header that is live after the
  // nested load.
  return make_section(file, data->section_headers[i], name, i);
}

bool load_dynamic(tav_file* file, elf_section_header* hdr, const char* name, uint32_t i) {
  if (!make_section(file, hdr, name, i)) return false;
  elf_file_data* data = elf_tdata(file);
  if (hdr->sh_link >= data->section_count) return false;
  const elf_section_header* link = data->section_headers[hdr->sh_link];
  if (link == nullptr) return false;
  // The link should name the dynamic strings. If it names something else, the string table of the
  // recorded dynamic symbol table is used, then that of the first SHT_DYNSYM header; with neither,
  // the link stays.
  if (link->sh_type == SHT_STRTAB) return true;
  uint32_t strings = hdr->sh_link;
  if (data->dynsymtab_index != 0) {
    strings = data->dynsymtab_hdr.sh_link;
  } else {
    const elf_header_links* links = header_links(file);
    if (links == nullptr) return false;
    if (links->first_dynsym != 0) strings = data->section_headers[links->first_dynsym]->sh_link;
  }
  hdr->sh_link = strings;
  // The section holds its own copy of the header, so the new link has to be written to both.
  elf_section_data_of(hdr->section)->own_header.sh_link = strings;
  return true;
}

bool load_relocations(tav_file* file, elf_section_header* hdr, const char* name, uint32_t i) {
  elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const bool rela = hdr->sh_type == SHT_RELA;
  const elf_class_sizes* sizes = backend->class_sizes;
  // The entry size is settled first because the count further down divides by it.
  if (hdr->sh_entsize != (rela ? sizes->rela_size : sizes->rel_size)) return false;
  const uint32_t count = data->section_count;
  // A bad link is reported but does not fail the load; the relocations are kept as an ordinary
  // section.
  if (hdr->sh_link >= count) {
    _tav_report_error(tav_tr("%pB: invalid link %u for reloc section %s (index %u)"), file,
                      hdr->sh_link, name, i);
    return make_section(file, hdr, name, i);
  }
  if ((file->file_flags & (ff_executable | ff_dynamic)) == 0 &&
      !is_symbol_table(data->section_headers[hdr->sh_link])) {
    const elf_header_links* links = header_links(file);
    if (links == nullptr) return false;
    // In a relocatable file, a link to something other than a symbol table is redirected only when
    // there is a single candidate.
    if (links->symbol_tables == 1) hdr->sh_link = links->only_symbol_table;
  }
  // This load must come before the comparison with symtab_index, which is 0 until the table is
  // recorded.
  if (is_symbol_table(data->section_headers[hdr->sh_link]) &&
      !tav_elf_load_section_header(file, hdr->sh_link))
    return false;
  // Only relocations that use the static symbol table and apply to a section that isn't itself
  // relocations are attached to a target. The rest, such as those linked to the dynamic symbols,
  // become ordinary sections.
  if (hdr->sh_link != data->symtab_index || hdr->sh_link == 0 || hdr->sh_info == 0 ||
      hdr->sh_info >= count || data->section_headers[hdr->sh_info]->sh_type == SHT_REL ||
      data->section_headers[hdr->sh_info]->sh_type == SHT_RELA)
    return make_section(file, hdr, name, i);
  if (!tav_elf_load_section_header(file, hdr->sh_info)) return false;
  tav_sect* target = tav_elf_section_of_index(file, hdr->sh_info);
  // A header can load without making a section, as the static symbol strings do, and then there is
  // nothing to attach to.
  if (target == nullptr) return false;
  elf_reloc_data& relocs =
      rela ? elf_section_data_of(target)->rela_data : elf_section_data_of(target)->rel_data;
  // A target takes one SHT_REL and one SHT_RELA header; a second of the same kind fails.
  if (relocs.header != nullptr) return false;
  auto* copy = static_cast<elf_section_header*>(tav_file_alloc(file, sizeof(elf_section_header)));
  if (copy == nullptr) return false;
  // REL and RELA entries add up: 5 relocations already there plus 240 bytes of 24-byte entries, at
  // one relocation per entry, make 15. The sum is checked before it is narrowed to 32 bits.
  const uint64_t total =
      target->reloc_total + hdr->sh_size / hdr->sh_entsize * sizes->relocs_per_entry;
  if (total > UINT32_MAX) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Nothing on the target or in the header table is changed before this point, so the failures
  // above leave no partly attached relocations.
  relocs.header = keep_copy(file, copy, i);
  target->reloc_total = static_cast<uint32_t>(total);
  target->sect_flags |= sf_relocs;
  target->in_relocs = nullptr;
  target->reloc_file_offset = hdr->sh_offset;
  if (rela && hdr->sh_size != 0) target->uses_rela = 1;
  file->file_flags |= ff_has_relocs;
  return true;
}

// The backend is asked first; if it declines, system-specific types without the nonconforming
// flag, and unallocated types from 0x80000000 up, become ordinary sections. A processor type such
// as 0x70000003 that the backend declines is an error.
bool load_other(tav_file* file, elf_section_header* hdr, const char* name, uint32_t i) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (backend->section_from_header != nullptr && backend->section_from_header(file, hdr, name, i))
    return true;
  const uint32_t type = hdr->sh_type;
  if ((type >= SHT_LOOS && type <= SHT_HIOS && (hdr->sh_flags & SHF_OS_NONCONFORMING) == 0) ||
      (type >= 0x80000000u && (hdr->sh_flags & SHF_ALLOC) == 0))
    return make_section(file, hdr, name, i);
  _tav_report_error(tav_tr("%pB: unknown type [%#x] section `%s'"), file, type, name);
  return false;
}

// Types whose load only makes the header's section.
bool made_by_load_alone(uint32_t type) {
  switch (type) {
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_KIV_HASH:
    case SHT_KIV_LIBLIST:
      return true;
    default:
      return false;
  }
}

// A load of the header would find its work done and answer true: it is
// the recorded symbol table, or its section is made and its load does no
// more; and the load would not be deep enough to look for a loop.
bool load_already_done(const elf_file_data* data, uint32_t index) {
  // The pending load would run one level deeper than now, so the shortcut applies only where that
  // level would not be marked. Missing links also rule it out, since a full load has to build
  // them.
  if (nesting_state.depth + 1 >= marked_depth || data->header_links == nullptr) return false;
  // Index 0 is excluded because a zero recorded index means no table yet.
  if (index != 0 && (index == data->symtab_index || index == data->dynsymtab_index)) return true;
  const elf_section_header* hdr = data->section_headers[index];
  return hdr->section != nullptr && made_by_load_alone(hdr->sh_type);
}

}  // namespace

// Null also means that the header is not loaded yet or makes no section, so load the header before
// asking.
tav_sect* tav_elf_section_of_index(tav_file* file, uint32_t index) {
  const elf_file_data* data = elf_tdata(file);
  if (data->section_headers == nullptr || index >= data->section_count) return nullptr;
  return data->section_headers[index]->section;
}

bool tav_elf_load_section_header(tav_file* file, uint32_t index) {
  elf_file_data* data = elf_tdata(file);
  if (index >= data->section_count) return false;
  if (load_already_done(data, index)) return true;
  // Must stay in scope until the return, so that loads started from the switch below count as
  // nested in this one.
  load_nesting nesting(file, index);
  if (!nesting.enter()) return false;
  // Built before any header is handled here, so the links hold the sh_link values from before the
  // loaders rewrite some of them. set_load_address also reads them without building them.
  if (data->header_links == nullptr && header_links(file) == nullptr) return false;

  elf_section_header* hdr = data->section_headers[index];
  const char* name = tav_elf_section_string(file, data->ehdr.e_shstrndx, hdr->sh_name);
  if (name == nullptr) return false;
  const elf_backend_hooks* backend = tav_elf_file_backend(file);

  if (made_by_load_alone(hdr->sh_type)) return make_section(file, hdr, name, index);
  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_DYNAMIC:
      return load_dynamic(file, hdr, name, index);
    case SHT_SYMTAB:
    case SHT_DYNSYM:
      return load_symbol_table(file, hdr, name, index);
    case SHT_SYMTAB_SHNDX:
      return load_extended_indexes(file, index);
    case SHT_STRTAB:
      return load_string_table(file, hdr, name, index);
    case SHT_REL:
    case SHT_RELA:
      return load_relocations(file, hdr, name, index);
    case SHT_GROUP:
      // A group is a list of 4-byte words, a flag word and then member indexes, so 12 bytes mean
      // two members and fewer than 4 cannot hold the flag.
      if (hdr->sh_size < 4 || hdr->sh_entsize != 4 || hdr->sh_size % 4 != 0) return false;
      return make_section(file, hdr, name, index);
    case SHT_KIV_versym:
      if (hdr->sh_entsize != 2) return false;
      data->versym_index = index;
      // A plain copy, unlike keep_copy: the table keeps its own header, and the section made next
      // is not recorded in this copy.
      data->versym_hdr = *hdr;
      return make_section(file, hdr, name, index);
    case SHT_KIV_verneed:
      data->verref_index = index;
      data->verref_hdr = *hdr;
      return make_section(file, hdr, name, index);
    case SHT_KIV_verdef:
      data->verdef_index = index;
      data->verdef_hdr = *hdr;
      return make_section(file, hdr, name, index);
    default:
      break;
  }
  // The backend's type is known only at run time, so it cannot be a case label above.
  if (hdr->sh_type == backend->attr_section_type || hdr->sh_type == SHT_KIV_ATTRIBUTES) {
    if (!make_section(file, hdr, name, index)) return false;
    _tav_elf_parse_attributes(file, hdr);
    return true;
  }
  return load_other(file, hdr, name, index);
}

bool _tav_elf_build_section_from_header(tav_file* file, elf_section_header* hdr, const char* name,
                                        uint32_t index) {
  // Makes a repeated load harmless: the section already made is kept.
  if (hdr->section != nullptr) return true;
  const uint32_t power = elf_alignment_power(hdr->sh_addralign);
  if (power > elf_largest_alignment_power) {
    report_alignment(file, name, hdr->sh_addralign);
    return false;
  }
  tav_sect* sect = tav_always_create_section_deferred(file, name);
  if (sect == nullptr) return false;
  elf_section_data* esd = elf_section_data_of(sect);
  if (esd == nullptr) {
    _tav_report_assertion("elf", __LINE__);
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // Set before the header is copied, so that the section's own copy points back to it too.
  hdr->section = sect;
  esd->own_header = *hdr;
  esd->section_number = static_cast<int32_t>(index);
  sect->file_offset = hdr->sh_offset;
  sect->vaddr = hdr->sh_addr;
  // A starting value; set_load_address replaces it when a segment holds the section.
  sect->load_addr = hdr->sh_addr;
  sect->addr_given = 1;
  if (!tav_assign_section_size(file, sect, hdr->sh_size)) return false;
  sect->sect_align_power = power;

  // Must run before the flags are worked out, because next_member is what tells them that the
  // section is in a group.
  if ((hdr->sh_flags & SHF_GROUP) != 0 && !elf_read_group_membership(file, hdr, sect)) return false;
  uint32_t flags = flags_from_header(hdr, name, esd->next_member != nullptr);
  if ((hdr->sh_flags & SHF_MERGE) != 0) sect->entry_size = static_cast<uint32_t>(hdr->sh_entsize);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (backend->section_flags_from_header != nullptr &&
      !backend->section_flags_from_header(file, hdr, &flags))
    return false;
  // The backend has had its say on the flags by now. They must be stored before the last two
  // steps, which read sf_load and sf_debugging from the section.
  sect->sect_flags = flags;

  // What the notes give is kept; a note section the reader refuses is
  // still a section.
  bool parsed;
  if (hdr->sh_type == SHT_NOTE && hdr->sh_size != 0 &&
      !_tav_elf_read_notes(file, hdr->sh_offset, hdr->sh_size, hdr->sh_addralign, &parsed))
    return false;

  if ((flags & sf_alloc) != 0) set_load_address(file, hdr, sect);
  // Comes last because it may rename the section or set a further flag on it.
  return settle_debug_compression(file, sect);
}
