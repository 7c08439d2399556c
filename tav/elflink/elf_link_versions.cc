// Symbol versions of a dynamic output: every regular definition bound to
// its version node, the definitions section `.kiv.version_d` (the base
// version, the default one on request, one per node of the version
// script), and the requirements section `.kiv.version_r` (per shared
// library, the versions of it that the dynamic symbols use).
#include <cstring>

#include "support/file_names.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_name_hash.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/symbol/symver.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

constexpr uint16_t verdef_weak = 2;
// A definition with a single name: one definition record and the name record behind it. With the
// standard ELF sizes that is 20 + 8 = 28 bytes, and it serves both for sizing the section and as
// the distance to the next definition.
constexpr uint32_t verdef_with_name = elf_verdef_size + elf_verdaux_size;

// A node with an empty name only sorts symbols into global and local. It has no version to define,
// so counting, sizing and writing all pass over it.
bool is_anonymous(const version_tree_node* node) { return node->name[0] == '\0'; }

// Nodes made for versions no script names have no patterns.
vers_pattern* matches_nothing(vers_expr_head*, vers_pattern*, const char*) { return nullptr; }

// An empty pattern list, or a node without a matcher, counts as no match and the matcher is not
// called.
vers_pattern* first_match(version_tree_node* node, vers_expr_head* head, const char* name) {
  if (head->list == nullptr || node->matcher == nullptr) return nullptr;
  return node->matcher(head, nullptr, name);
}

// "prefix pattern @ [@] version", on the heap; none when memory runs out.
char* versioned_name(char prefix, const char* pattern, const char* version, bool default_form) {
  const size_t pl = std::strlen(pattern);
  const size_t vl = std::strlen(version);
  // The four extra bytes are the prefix, two '@' and the terminating zero. For prefix '_', pattern
  // "foo", version "V1" and the default form, "_foo@@V1" takes 8 characters and the zero, which is
  // 3 + 2 + 4 = 9.
  auto* text = static_cast<char*>(tav_checked_malloc(pl + vl + 4));
  if (text == nullptr) return nullptr;
  char* p = text;
  if (prefix != '\0') *p++ = prefix;
  std::memcpy(p, pattern, pl);
  p += pl;
  *p++ = '@';
  if (default_form) *p++ = '@';
  // One byte more than the length is copied, so the version brings the terminating zero with it.
  std::memcpy(p, version, vl + 1);
  return text;
}

elf_link_sym* lookup_exact(link_context* info, const char* name) {
  return reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info->link_table, name, false, false, false));
}

// A literal pattern whose name is defined under the node's version by a
// regular object takes the versioned mark, so that the plain name of it is
// hidden by the script.
bool mark_defined_patterns(link_context* info) {
  const char prefix = static_cast<char>(info->output_file->target->symbol_prefix_char);
  for (version_tree_node* t = info->version_tree; t != nullptr; t = t->next) {
    for (vers_pattern* p = t->globals.list; p != nullptr; p = p->next) {
      if (!p->literal || p->versioned) continue;
      // The non-default spelling, "foo@V1", is looked up first. Only when that is absent or
      // undefined is "foo@@V1" tried, so a literal pattern costs at most two lookups.
      tav_heap_ptr<char> hidden(versioned_name(prefix, p->pattern, t->name, false));
      if (hidden == nullptr) return false;
      elf_link_sym* h = lookup_exact(info, hidden.get());
      if (h == nullptr || !elf_is_defined(h)) {
        tav_heap_ptr<char> given(versioned_name(prefix, p->pattern, t->name, true));
        if (given == nullptr) return false;
        h = lookup_exact(info, given.get());
      }
      // A definition that comes from a shared library does not count. The mark set here is what
      // later keeps report_undefined_versions from complaining about the pattern.
      if (h != nullptr && elf_is_defined(h) && !h->def_by_shared) p->versioned = 1;
    }
  }
  return true;
}

uint32_t named_node_count(const version_tree_node* tree) {
  uint32_t count = 0;
  for (const version_tree_node* t = tree; t != nullptr; t = t->next)
    if (!is_anonymous(t)) ++count;
  return count;
}

// An executable may define a symbol under a version no script names: the
// version gets a node of its own after the others.
version_tree_node* add_version_node(tav_file* output, link_context* info, const char* version) {
  // The node lives in the output's own memory and keeps the pointer to the version text without
  // copying it, so the symbol name that the text is part of must live as long.
  auto* node = static_cast<version_tree_node*>(
      tav_file_alloc_zeroed(output, sizeof(version_tree_node)));
  if (node == nullptr) return nullptr;
  node->name = version;
  // Minus one stands for no `.dynstr` index yet; build_version_definitions sets the real one when
  // it writes the node.
  node->name_indx = -1;
  // Marking the node used keeps its definition from being flagged weak, although it has no
  // patterns.
  node->used = 1;
  // The count is taken before the node is linked in, so it covers the others only: with two named
  // nodes in the list the new one gets number 3.
  node->vernum = named_node_count(info->version_tree) + 1;
  node->matcher = matches_nothing;
  // The node goes to the tail, so that definitions are written in the order of their numbers.
  version_tree_node** link = &info->version_tree;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return node;
}

struct version_walk {
  link_context* info;
  tav_file* output;
  bool failed;
};

// Runs once per symbol of the hash walk. Returning false stops the walk, and since the walk hands
// no result back, `failed` carries the error to elf_link_version_definitions.
bool assign_version(link_sym* raw, void* data) {
  auto* walk = static_cast<version_walk*>(data);
  link_context* info = walk->info;
  auto* h = reinterpret_cast<elf_link_sym*>(raw);
  elf_dyn_walk fix{.info = info, .failed = false};
  // The symbol's flags are settled before def_by_object is read below, because that flag decides
  // whether the symbol takes a version at all.
  if (!elf_link_fix_symbol_flags(h, &fix)) {
    walk->failed = true;
    return false;
  }
  if (!h->def_by_object) return true;

  bool hide = false;
  const char* name = elf_link_sym_name(h);
  if (const char* at = std::strchr(name, '@')) {
    // A symbol already bound to a node, for instance by elf_link_hide_symbol_by_version, keeps it.
    if (h->version_info.script_node != nullptr) return true;
    // Both "foo@V1" and "foo@@V1" give "V1". A name that ends in its '@' gives an empty version
    // and is left unbound.
    const char* version = at[1] == '@' ? at + 2 : at + 1;
    if (*version == '\0') return true;
    version_tree_node* node = nullptr;
    if (!elf_link_find_version_node(info, h, version, &node, &hide)) {
      walk->failed = true;
      return false;
    }
    if (node == nullptr) {
      // A shared library has to name its versions in the script, so an unknown one is an error
      // here. An executable goes on and gets a node made for it.
      if (link_is_not_executable(*info)) {
        _tav_report_error(tav_tr("%pB: version node not found for symbol %s"), walk->output,
                          name);
        tav_set_error(tav_err_bad_input_value);
        walk->failed = true;
        return false;
      }
      // A symbol outside `.dynsym` has no version to show at run time, so no node is made for it.
      if (h->dyn_index == -1) return true;
      node = add_version_node(walk->output, info, version);
      if (node == nullptr) {
        walk->failed = true;
        return false;
      }
      h->version_info.script_node = node;
    }
    if (hide) elf_link_hide(info, h, true);
  }

  // Names without '@' arrive here and are matched against the script's patterns. A versioned name
  // whose node was found or made has its script_node set by now and is not matched again.
  if (!hide && h->version_info.script_node == nullptr && info->version_tree != nullptr) {
    bool local = false;
    h->version_info.script_node = tav_match_symbol_version(info->version_tree, name, &local);
    if (local) elf_link_hide(info, h, true);
  }
  return true;
}

bool report_undefined_versions(const link_context* info) {
  // With undefined versions allowed nothing is checked. Otherwise the loops run to the end before
  // failing, so that one link reports all the patterns at fault.
  if (info->allow_undefined_version) return true;
  bool undefined = false;
  for (const version_tree_node* t = info->version_tree; t != nullptr; t = t->next) {
    for (const vers_pattern* p = t->globals.list; p != nullptr; p = p->next) {
      // Only literal patterns can be missing a symbol; a wildcard may match nothing.
      if (!p->literal || p->versioned || p->used) continue;
      _tav_report_error(tav_tr("%s: undefined version: %s"), p->pattern, t->name);
      undefined = true;
    }
  }
  if (!undefined) return true;
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// A version name as a global absolute symbol of the holder in `.dynsym`.
elf_link_sym* define_version_symbol(link_context* info, tav_file* holder, const char* name,
                                    version_tree_node* node) {
  const bool collect =
      (tav_elf_file_backend(holder)->backend_flag_bits & elf_flag_collect_ctors) != 0;
  link_sym* added = nullptr;
  if (!_tav_generic_link_add_one_symbol(info, holder, name, symf_global, tav_abs_section, 0,
                                        nullptr, false, collect, &added) ||
      added == nullptr)
    return nullptr;
  auto* h = reinterpret_cast<elf_link_sym*>(added);
  // The symbol is made to look like a data object defined by a regular ELF file, bound to the node
  // whose name it bears. The default version passes no node.
  h->def_by_object = 1;
  h->not_from_elf = 0;
  h->elf_type = STT_OBJECT;
  h->version_info.script_node = node;
  // Null covers both a symbol that could not be added and one that could not enter `.dynsym`;
  // callers treat the two alike.
  return elf_link_enter_dynsym(info, h) ? h : nullptr;
}

uint32_t dependency_count(const version_tree_node* node) {
  uint32_t count = 0;
  for (const version_dep* d = node->deps; d != nullptr; d = d->next) ++count;
  return count;
}

// Tells whether another definition record will follow. Looking at `next` alone would be wrong,
// since an anonymous node gets no record and the chain would then point past its end.
const version_tree_node* next_named(const version_tree_node* node) {
  for (const version_tree_node* t = node->next; t != nullptr; t = t->next)
    if (!is_anonymous(t)) return t;
  return nullptr;
}

// One more reference to a name already in `.dynstr`, or the name added.
uint32_t take_name(strtab_builder* builder, uint32_t index, const char* text) {
  // Zero and strtab_no_index both mean that the caller holds no index for the text.
  if (index != 0 && index != strtab_no_index) {
    strtab_builder_retain(builder, index);
    return index;
  }
  return strtab_builder_intern(builder, text, false);
}

// `at` moves on by the size of each record written. There is no bounds check, so the sizes
// computed before the contents are allocated must cover exactly the records that follow.
struct verdef_writer {
  tav_file* file;
  uint8_t* contents;
  uint64_t at;

  void def(uint16_t flags, uint16_t index, uint16_t names, uint32_t hash, uint32_t aux,
           uint32_t next) {
    const elf_verdef_rec rec{.vd_version = 1,
                             .vd_flags = flags,
                             .vd_ndx = index,
                             .vd_cnt = names,
                             .vd_hash = hash,
                             .vd_aux = aux,
                             .vd_next = next};
    _tav_elf_encode_verdef(file, &rec, contents + at);
    at += elf_verdef_size;
  }
  void name(uint32_t string, uint32_t next) {
    const elf_verdaux_rec rec{.vda_name = string, .vda_next = next};
    _tav_elf_encode_verdaux(file, &rec, contents + at);
    at += elf_verdaux_size;
  }
};

bool build_version_definitions(tav_file* output, link_context* info, const char* soname,
                               uint32_t soname_index) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  tav_file* holder = table->dyn_holder;
  elf_file_data* out = elf_tdata(output);
  tav_sect* sect = elf_link_holder_section(table, ".kiv.version_d");
  if (sect == nullptr) return false;
  version_tree_node* nodes = info->version_tree;
  // A script made of one anonymous node thus leaves an empty list, and without the default version
  // the section is excluded from the output.
  if (nodes != nullptr && is_anonymous(nodes)) nodes = nodes->next;
  const bool with_default = info->default_symver;
  if (nodes == nullptr && !with_default) {
    sect->sect_flags |= sf_exclude;
    return true;
  }

  // Base and default share one name record, so the default adds a bare definition record. With
  // standard sizes, default and no nodes give 28 + 20 = 48 bytes; no default and one node with one
  // dependency give 28 + 28 + 8 = 64.
  uint64_t size = verdef_with_name + (with_default ? elf_verdef_size : 0);
  uint32_t count = with_default ? 2 : 1;
  for (const version_tree_node* t = nodes; t != nullptr; t = t->next) {
    if (is_anonymous(t)) continue;
    size += verdef_with_name + uint64_t{elf_verdaux_size} * dependency_count(t);
    ++count;
  }
  // Indexes and counts are written as 16-bit values, so the number of definitions is checked
  // before any contents are allocated.
  if (count > UINT16_MAX || !elf_link_give_contents(holder, sect, size)) {
    if (count > UINT16_MAX) tav_set_error(tav_err_too_large);
    return false;
  }

  strtab_builder* builder = table->dynstr_builder;
  const char* base_name = soname != nullptr ? soname : path_basename(output->path);
  // The soname is already in `.dynstr`, so its index is reused. Without a soname the output's file
  // name stands in, and index 0 makes take_name add it.
  const uint32_t base_index = take_name(builder, soname != nullptr ? soname_index : 0, base_name);
  if (base_index == strtab_no_index) return false;
  const uint32_t base_hash = tav_elf_sysv_hash(base_name);
  const bool any_node = nodes != nullptr && (!is_anonymous(nodes) || next_named(nodes) != nullptr);

  verdef_writer w{.file = output, .contents = sect->mem_contents, .at = 0};
  if (with_default) {
    // Base and default definition share the one name record after them.
    w.def(elf_verdef_base, 1, 1, base_hash, 2 * elf_verdef_size, elf_verdef_size);
    // Both records must reach the name record at byte 40: the base from byte 0 by two record
    // sizes, this one from byte 20 by one. The first node then starts at byte 48, which is 20 +
    // 28.
    w.def(0, 2, 1, base_hash, elf_verdef_size, any_node ? verdef_with_name : 0);
    if (define_version_symbol(info, holder, base_name, nullptr) == nullptr) return false;
  } else {
    w.def(elf_verdef_base, 1, 1, base_hash, elf_verdef_size, verdef_with_name);
  }
  w.name(base_index, 0);

  // The base version holds index 1 and the default one index 2, so node number 1 becomes index 2
  // without a default and index 3 with it.
  const uint16_t index_bias = with_default ? 2 : 1;
  for (version_tree_node* t = nodes; t != nullptr; t = t->next) {
    if (is_anonymous(t)) {
      // An anonymous node met here is skipped, with an assertion reported unless it ends the list.
      if (t->next != nullptr) _tav_report_assertion("tav/elflink/elf_link_versions", __LINE__);
      continue;
    }
    elf_link_sym* h = define_version_symbol(info, holder, t->name, t);
    if (h == nullptr) return false;
    const uint32_t deps = dependency_count(t);
    // No patterns and no symbol bound by name means that the version exists only as a link in the
    // dependency chain.
    const bool weak = t->globals.list == nullptr && t->locals.list == nullptr && t->used == 0;
    // The distance spans the definition, its own name and one name per dependency. Two
    // dependencies give 20 + 8 * 3 = 44 bytes; the last definition has 0.
    const uint32_t next =
        next_named(t) != nullptr ? elf_verdef_size + elf_verdaux_size * (deps + 1) : 0;
    w.def(weak ? verdef_weak : 0, static_cast<uint16_t>(t->vernum + index_bias),
          static_cast<uint16_t>(deps + 1), tav_elf_sysv_hash(t->name), elf_verdef_size, next);
    // The version symbol just entered has the same text in `.dynstr`, so its string is shared with
    // one more reference.
    const uint32_t own = take_name(builder, h->dyn_index != -1 ? h->dynstr_index : 0, t->name);
    if (own == strtab_no_index) return false;
    // Kept for later nodes that depend on this one; their name records read it below.
    t->name_indx = static_cast<int>(own);
    w.name(own, deps != 0 ? elf_verdaux_size : 0);
    for (const version_dep* d = t->deps; d != nullptr; d = d->next) {
      uint32_t dep_name = 0;
      // A dependency has its index only once its own node was written, so it has to stand earlier
      // in the list. Otherwise the record gets name 0.
      if (d->version != nullptr && d->version->name_indx > 0) {
        dep_name = static_cast<uint32_t>(d->version->name_indx);
        // Each name record resolves one reference when `.dynstr` is settled.
        strtab_builder_retain(builder, dep_name);
      }
      w.name(dep_name, d->next != nullptr ? elf_verdaux_size : 0);
    }
  }
  // elf_link_version_requirements numbers its entries on from this count, so the definitions have
  // to be built first.
  out->verdef_count = count;
  return true;
}

// ---------------------------------------------------------------------------
// Requirements.

struct verneed_walk {
  link_context* info;
  tav_file* output;
  uint32_t number;
  bool failed;
};

bool gather_verneed(link_sym* raw, void* data) {
  auto* walk = static_cast<verneed_walk*>(data);
  auto* h = reinterpret_cast<elf_link_sym*>(raw);
  // A requirement arises only from a dynamic symbol that a shared library defines under a version
  // and no regular object defines.
  if (!h->def_by_shared || h->def_by_object || h->dyn_index == -1 ||
      h->version_info.verdef == nullptr)
    return true;
  elf_verdef_rec* def = h->version_info.verdef;
  tav_file* library = def->owner;
  const elf_file_data* lib = library != nullptr ? tav_elf_file_data(library) : nullptr;
  constexpr uint32_t unrecorded = 1 | 2 | 8;  // as needed, from DT_NEEDED, no DT_NEEDED
  // A requirement has to belong to a library that the output records as needed, so one of these
  // bits is enough to leave the symbol out.
  if (lib == nullptr || (lib->library_kind & unrecorded) != 0) return true;

  elf_file_data* out = elf_tdata(walk->output);
  elf_verref_rec* file = out->verref_list;
  while (file != nullptr && file->owner != library) file = file->next;
  if (file == nullptr) {
    file = static_cast<elf_verref_rec*>(tav_file_alloc_zeroed(walk->output, sizeof(elf_verref_rec)));
    if (file == nullptr) {
      walk->failed = true;
      return false;
    }
    // New records go to the front, so libraries, and the versions within each, end up in the
    // reverse of the order the walk met them.
    file->owner = library;
    file->next = out->verref_list;
    out->verref_list = file;
  }
  const char* version = def->name != nullptr ? def->name : "";
  // Versions are compared by text, so many symbols of one version share a single entry and use up
  // one number.
  for (const elf_vernaux_rec* e = file->entries; e != nullptr; e = e->next)
    if (std::strcmp(e->name, version) == 0) return true;
  auto* entry =
      static_cast<elf_vernaux_rec*>(tav_file_alloc_zeroed(walk->output, sizeof(elf_vernaux_rec)));
  if (entry == nullptr) {
    walk->failed = true;
    return false;
  }
  // export_ref takes the number before the step and vna_other the one after it. With three
  // definitions the first entry gets 3 and 4, the first index after the definitions; with none it
  // gets 1 and 2, as 0 and 1 are reserved for local and global.
  def->export_ref = walk->number++;
  entry->name = version;
  // The flags of the library's definition are carried over, so a weak version stays weak as a
  // requirement.
  entry->vna_flags = def->vd_flags;
  entry->vna_other = static_cast<uint16_t>(walk->number);
  entry->next = file->entries;
  file->entries = entry;
  return true;
}

}  // namespace

bool elf_link_find_version_node(link_context* info, elf_link_sym* entry, const char* version,
                                version_tree_node** node, bool* hide) {
  *node = nullptr;
  version_tree_node* t = info->version_tree;
  while (t != nullptr && std::strcmp(t->name, version) != 0) t = t->next;
  // An unknown version is no failure: the result is true with a null node, and the caller decides.
  // False means that memory ran out.
  if (t == nullptr) return true;
  const char* name = elf_link_sym_name(entry);
  const char* at = std::strchr(name, '@');
  const size_t length = at != nullptr ? static_cast<size_t>(at - name) : std::strlen(name);
  // Patterns are written for plain names, so "foo@@V1" is cut to "foo" before matching.
  tav_heap_ptr<char> base(static_cast<char*>(tav_checked_malloc(length + 1)));
  if (base == nullptr) return false;
  std::memcpy(base.get(), name, length);
  base.get()[length] = '\0';

  entry->version_info.script_node = t;
  t->used = 1;
  // A global match wins over a local one. `hide` is only ever set to true here, so callers must
  // start it as false.
  if (first_match(t, &t->globals, base.get()) == nullptr &&
      first_match(t, &t->locals, base.get()) != nullptr && entry->dyn_index != -1 &&
      !info->export_dynamic)
    *hide = true;
  *node = t;
  return true;
}

// Does for one symbol what assign_version does in the walk, but makes no nodes and reports no
// unknown versions. True means that the symbol was hidden.
bool elf_link_hide_symbol_by_version(link_context* info, elf_link_sym* entry) {
  if (!entry->def_by_object && !elf_is_common_definition(entry)) return false;
  bool hide = false;
  const char* name = elf_link_sym_name(entry);
  const char* at = std::strchr(name, '@');
  version_tree_node* node = nullptr;
  if (at != nullptr && entry->version_info.script_node == nullptr) {
    const char* version = at[1] == '@' ? at + 2 : at + 1;
    // Only memory running out fails the lookup; the entry is then left alone.
    if (*version != '\0' && !elf_link_find_version_node(info, entry, version, &node, &hide))
      return false;
  }
  if (node == nullptr && entry->version_info.script_node == nullptr &&
      info->version_tree != nullptr)
    entry->version_info.script_node = tav_match_symbol_version(info->version_tree, name, &hide);
  if (hide) elf_link_hide(info, entry, true);
  return hide;
}

bool elf_link_version_definitions(tav_file* output, link_context* info, const char* soname,
                                  uint32_t soname_index) {
  // The order matters: the patterns are marked before the report reads the marks, and symbols are
  // bound before the definitions are built, because binding adds nodes and sets the `used` that
  // decides on weak.
  if (!mark_defined_patterns(info)) return false;
  version_walk walk{.info = info, .output = output, .failed = false};
  tav_link_hash_walk(info->link_table, assign_version, &walk);
  if (walk.failed) return false;
  if (!report_undefined_versions(info)) return false;
  return build_version_definitions(output, info, soname, soname_index);
}

bool elf_link_version_requirements(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  elf_file_data* out = elf_tdata(output);
  // `number` is the last version index taken. Without definitions it starts at 1, the reserved
  // global index.
  verneed_walk walk{.info = info,
                    .output = output,
                    .number = out->verdef_count != 0 ? out->verdef_count : 1,
                    .failed = false};
  tav_link_hash_walk(info->link_table, gather_verneed, &walk);
  if (walk.failed) return false;

  tav_sect* sect = elf_link_holder_section(table, ".kiv.version_r");
  if (sect == nullptr) return false;
  if (out->verref_list == nullptr) {
    sect->sect_flags |= sf_exclude;
    return true;
  }
  uint64_t size = 0;
  uint32_t files = 0;
  for (elf_verref_rec* f = out->verref_list; f != nullptr; f = f->next) {
    // The counts are taken afresh here and the writing loop relies on them. With standard sizes,
    // one library with two versions takes 16 + 2 * 16 = 48 bytes.
    f->vn_cnt = 0;
    for (const elf_vernaux_rec* e = f->entries; e != nullptr; e = e->next) ++f->vn_cnt;
    size += elf_verneed_size + uint64_t{elf_vernaux_size} * f->vn_cnt;
    ++files;
  }
  if (!elf_link_give_contents(table->dyn_holder, sect, size)) return false;

  strtab_builder* builder = table->dynstr_builder;
  uint8_t* at = sect->mem_contents;
  for (elf_verref_rec* f = out->verref_list; f != nullptr; f = f->next) {
    // The run-time loader looks for this name among the needed libraries, so the library's
    // needed_name goes before its file name.
    const char* needed = tav_elf_file_data(f->owner)->needed_name;
    f->file_name = needed != nullptr ? needed : path_basename(f->owner->path);
    f->vn_version = 1;
    f->vn_file = strtab_builder_intern(builder, f->file_name, true);
    f->vn_aux = elf_verneed_size;
    // Entries follow their library's record directly, so the next library starts after all of
    // them; the last one has 0.
    f->vn_next = f->next != nullptr ? elf_verneed_size + elf_vernaux_size * f->vn_cnt : 0;
    // A string that could not be added is caught before the record is encoded.
    if (f->vn_file == strtab_no_index) return false;
    _tav_elf_encode_verneed(output, f, at);
    at += elf_verneed_size;
    for (elf_vernaux_rec* e = f->entries; e != nullptr; e = e->next) {
      e->vna_hash = tav_elf_sysv_hash(e->name);
      e->vna_name = strtab_builder_intern(builder, e->name, true);
      e->vna_next = e->next != nullptr ? elf_vernaux_size : 0;
      if (e->vna_name == strtab_no_index) return false;
      _tav_elf_encode_vernaux(output, e, at);
      at += elf_vernaux_size;
    }
  }
  out->verref_count = files;
  return true;
}
