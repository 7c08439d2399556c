// Archives in ELF links: the walk over an archive's symbol map that pulls
// in the members the link still needs, and the lookup of a map name in the
// link table, which also matches default-version names.
#include <cstring>
#include <memory>
#include <new>

#include "tav/archive/archive.h"
#include "tav/archive/archive_layout.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/hash/hash.h"
#include "tav/plugin/plugin_target.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Pulls archive members into the link by matching the archive's symbol map against the link table,
// and repeats the walk until a pass leaves the tail of the undefined list where it was. Each map
// name goes through map_lookup, and the kind of the entry found decides whether its member is
// entered. A common entry needs a further test, for which the member's own symbol table is read.
// The `included` flags carry settled map entries from one pass to the next.
constexpr uint64_t no_position = ~uint64_t{0};

link_sym* lookup_in_table(link_context* info, const char* name, uint32_t hash) {
  return tav_link_hash_lookup_hashed(info->link_table, name, hash, false, false, true);
}

// The range stops short of SHN_ABS, so an absolute symbol can still count as a data definition.
bool reserved_below_abs(uint32_t shndx) { return shndx >= SHN_LORESERVE && shndx < SHN_ABS; }

// The symbol table of a member that the definition test reads, and the
// file it belongs to.
const elf_section_header* member_symtab(tav_file** file) {
  // `file` is both input and result: for a member claimed by a plugin it becomes the stub file,
  // because symbols and their string table must be read from the same file.
  tav_file* member = *file;
  bool plugin = member->plugin_state == tav_plugin_claimed ||
                (member->plugin_state == 0 && tav_plugin_hook_claims(member));
  if (plugin) {
    member = member->plugin_stub_file;
    if (member == nullptr || tav_elf_file_data(member) == nullptr) return nullptr;
    *file = member;
  }
  elf_file_data* data = elf_tdata(member);
  // A shared object is judged by its dynamic symbols, unless that table is empty.
  if ((member->file_flags & ff_dynamic) != 0 && data->dynsymtab_hdr.sh_size != 0)
    return &data->dynsymtab_hdr;
  return &data->symtab_hdr;
}

// Whether the member at `position` defines `name` as initialised data, so
// that it is pulled in for a common symbol.
bool member_defines_data(tav_file* archive, uint64_t position, const char* name) {
  tav_file* member = _tav_archive_map_member(archive, position);
  if (member == nullptr || !tav_probe_format(member, tav_kind_object) ||
      tav_elf_file_data(member) == nullptr)
    return false;
  tav_file* file = member;
  const elf_section_header* symtab = member_symtab(&file);
  const elf_backend_hooks* backend = tav_elf_file_backend(member);
  if (symtab == nullptr || backend == nullptr) return false;
  uint64_t count = symtab->sh_size / backend->class_sizes->sym_size;
  // In a sorted table sh_info is the index of the first global, so 10 symbols with sh_info 4 mean
  // reading 6 from index 4. An unsorted table may hold globals anywhere and is read from 0.
  uint64_t first = elf_tdata(file)->symtab_unsorted ? 0 : symtab->sh_info;
  if (first >= count) return false;
  tav_heap_ptr<elf_symbol_rec> syms(
      tav_elf_get_elf_syms(file, symtab, count - first, first, nullptr, nullptr, nullptr));
  if (syms == nullptr) return false;
  for (uint64_t i = 0; i < count - first; ++i) {
    const elf_symbol_rec& sym = syms.get()[i];
    const char* sym_name = tav_elf_string_at(file, symtab->sh_link, sym.st_name);
    if (sym_name == nullptr) return false;
    // The first symbol with this name settles the answer, even if a later one would qualify.
    if (std::strcmp(sym_name, name) != 0) continue;
    uint8_t bind = elf_st_bind(sym.st_info);
    bool common = backend->is_common_definition != nullptr ? backend->is_common_definition(&sym)
                                                           : elf_link_default_is_common(&sym);
    return (bind == STB_GLOBAL || bind >= STB_KIV_UNIQUE) &&
           !elf_type_is_function(backend, elf_st_type(sym.st_info)) && sym.st_shndx != SHN_UNDEF &&
           !common && !reserved_below_abs(sym.st_shndx);
  }
  return false;
}

// Tries the exact name first and the shorter forms after it. Null means not found, while running
// out of memory gives the separate value elf_archive_lookup_failed(), which callers must test
// before using the result.
link_sym* lookup_with_versions(tav_file* archive, link_context* info, const char* name,
                               uint32_t hash) {
  if (link_sym* entry = lookup_in_table(info, name, hash)) return entry;
  const char* twin = std::strstr(name, "@@");
  if (twin == nullptr) return nullptr;
  size_t length = std::strlen(name);
  // No extra byte is needed, since dropping one '@' makes room for the terminator: foo@@V1 has
  // length 7, and foo@V1 takes 6 characters plus the null.
  auto* copy = static_cast<char*>(tav_file_alloc(archive, length));
  if (copy == nullptr) return elf_archive_lookup_failed();
  // name@@VER as the hidden version name@VER, then as the bare name.
  size_t at = static_cast<size_t>(twin - name);
  std::memcpy(copy, name, at + 1);
  std::memcpy(copy + at + 1, twin + 2, length - at - 1);
  link_sym* entry = lookup_in_table(info, copy, tav_hash_string(copy));
  if (entry == nullptr) {
    // Ending the string at the '@' turns the same buffer into the bare name, which needs a new
    // hash.
    copy[at] = 0;
    entry = lookup_in_table(info, copy, tav_hash_string(copy));
  }
  tav_file_release_to(archive, copy);
  return entry;
}

// The map name's entry through the back end's lookup; the default one
// takes the hash the archive keeps for the name.
link_sym* map_lookup(tav_file* archive, link_context* info, const char* name, uint32_t hash) {
  const elf_backend_hooks* backend = tav_elf_file_backend(archive);
  if (backend != nullptr && backend->archive_symbol_lookup != nullptr &&
      backend->archive_symbol_lookup != elf_link_archive_lookup)
    return backend->archive_symbol_lookup(archive, info, name);
  return lookup_with_versions(archive, info, name, hash);
}

}  // namespace

// Hashes the name here because the hook's signature carries no hash; map_lookup bypasses this
// function to use the archive's stored one.
link_sym* elf_link_archive_lookup(tav_file* archive, link_context* info, const char* name) {
  return lookup_with_versions(archive, info, name, tav_hash_string(name));
}

bool elf_link_add_archive_symbols(tav_file* archive, link_context* info) {
  // An archive without a map is accepted only if it has no members at all.
  if (!archive->has_index) {
    if (tav_next_member(archive, nullptr) == nullptr) return true;
    tav_set_error(tav_err_no_archive_index);
    return false;
  }
  auto* state = static_cast<archive_state*>(archive->format_state);
  uint64_t count = state->map_count;
  const map_entry* map = state->map_entries;
  if (count == 0) return true;
  // The trailing parentheses start all flags at false; nothrow makes a failed allocation a null,
  // tested below.
  std::unique_ptr<bool[]> included(new (std::nothrow) bool[count]());
  const uint32_t* hashes = _tav_archive_map_hashes(archive);
  if (!included || hashes == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  link_sym_table* table = info->link_table;
  bool again;
  do {
    again = false;
    uint64_t last = no_position;
    for (uint64_t i = 0; i < count; ++i) {
      if (included[i]) continue;
      const map_entry& here = map[i];
      // `last` is the member just entered, so map entries that directly follow it for the same
      // member are settled without a lookup.
      if (here.member_pos == last) {
        included[i] = true;
        continue;
      }
      if (here.map_name == nullptr) {
        tav_set_error(tav_err_bad_archive);
        return false;
      }
      link_sym* entry = map_lookup(archive, info, here.map_name, hashes[i]);
      if (entry == elf_archive_lookup_failed()) return false;
      if (entry == nullptr) continue;
      if (entry->sym_kind == link_sym_kind::common) {
        // A common symbol is already satisfied, so the member is pulled only if it offers
        // initialised data in its place. On a false answer the entry stays open for the next pass.
        if (!member_defines_data(archive, here.member_pos, here.map_name)) continue;
      } else if (entry->sym_kind != link_sym_kind::undefined) {
        // A defined name needs no member for good. A weak undefined one pulls nothing now but
        // stays open, since a member entered later may refer to it strongly.
        if (entry->sym_kind != link_sym_kind::undefined_weak) included[i] = true;
        continue;
      }
      tav_file* member = _tav_archive_map_member(archive, here.member_pos);
      if (member == nullptr || !tav_probe_format(member, tav_kind_object)) return false;
      // Saved before the member is entered: if its symbols add new undefined names, the tail moves
      // and map entries already passed must be looked at again.
      link_sym* tail_before = table->undef_tail;
      // The callback may decline the member, which leaves the entry unmarked, or put another file
      // in `member`, which is then the one entered.
      if (!info->notify_ops->archive_member_pulled(info, member, here.map_name, &member)) continue;
      if (!member->target->link_enter_symbols(member, info)) return false;
      if (table->undef_tail != tail_before) again = true;
      included[i] = true;
      // Marks the neighbours before i that name the same member: if entries 3, 4 and 5 share it
      // and 5 pulled it, 4 and 3 are marked here.
      for (uint64_t j = i; j-- > 0 && map[j].member_pos == here.member_pos;) included[j] = true;
      last = here.member_pos;
    }
  } while (again);
  return true;
}
