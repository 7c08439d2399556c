/*
 * Records, by symbol name, which input files define or mention a symbol, and uses the records both
 * to print a sorted table and to find forbidden relocations. cref_add_reference makes the hash
 * table on first use, and the consumers check cref_table_made before walking it. Around an
 * as-needed library, cref_as_needed saves the whole table and can put it back, which works because
 * entries and references are allocated from the table itself. The prohibited-reference check goes
 * from a symbol to the files recorded for it and reads their relocations, while local symbols are
 * checked within each object file.
 */
#include "zek/zekcref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "support/arena.h"
#include "support/checked_alloc.h"
#include "support/exit_cleanup.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"

name_hash_table cref_table;
bool cref_table_made;
// Raised by cref_new_entry for each new name. cref_print reserves its array by it and compares the
// walk against it, so a rollback must restore it along with the table.
uint64_t cref_symbol_count;

namespace {

constexpr int file_column = 50;

// What an as-needed restore puts back: the table's counters and buckets,
// and every entry and reference as it stood.
struct cref_snapshot {
  name_hash_table table;
  // Copied separately, because copying the table copies only the pointer to its buckets.
  std::vector<name_hash_entry*> buckets;
  std::vector<std::pair<cref_entry*, cref_entry>> entries;
  std::vector<std::pair<cref_ref*, cref_ref>> refs;
  uint64_t symbol_count;
  void* pool_mark;
};
std::optional<cref_snapshot> snapshot;

cref_entry* entry_of(name_hash_entry* e) { return reinterpret_cast<cref_entry*>(e); }

// Called by the hash table to create an entry; a null `entry` asks for the memory as well. The
// count goes up only after both steps that can fail, so a failed creation is not counted.
name_hash_entry* cref_new_entry(name_hash_entry* entry, name_hash_table* table, const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(cref_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry == nullptr) return nullptr;
  entry_of(entry)->demangled = nullptr;
  entry_of(entry)->refs = nullptr;
  ++cref_symbol_count;
  return entry;
}

// The address of `fn` travels through the walk's untyped data pointer and is cast back inside the
// lambda, which returns true so that the walk goes on to the next entry.
void for_each_entry(auto fn) {
  tav_hash_walk(
      &cref_table,
      [](name_hash_entry* e, void* data) {
        (*static_cast<decltype(fn)*>(data))(entry_of(e));
        return true;
      },
      &fn);
}

// The link-table entry of a name, past indirect and warning entries.
link_sym* link_entry(const char* name) {
  if (link_ctx.link_table == nullptr) return nullptr;
  return tav_link_hash_lookup(link_ctx.link_table, name, false, false, true);
}

bool is_defined(const link_sym* h) {
  return h->sym_kind == link_sym_kind::defined || h->sym_kind == link_sym_kind::defined_weak;
}

void missing_from_link_table(const char* name) {
  report_error(zek_tr("%P: symbol `%pT' missing from main hash table\n"), name);
}

bool cref_fill_array(cref_entry* entry, std::vector<cref_entry*>& array) {
  // Each entry is expected here once, so a name that is already set is an internal error.
  if (entry->demangled != nullptr) report_internal_error("zek/zekcref", 331);
  const char* name = entry->root.key;
  char* demangled = tav_demangle_symbol_name(link_ctx.output_file, name, 3);
  // Falling back to the raw name lets cref_compare and print_entry use `demangled` without a null
  // test.
  entry->demangled = demangled != nullptr ? demangled : name;
  array.push_back(entry);
  return true;
}

// The array holds pointers, and qsort passes pointers to its elements, hence the double
// indirection. The key is the form of the name that print_entry shows, so the printed list reads
// in order.
int cref_compare(const void* a, const void* b) {
  const cref_entry* x = *static_cast<const cref_entry* const*>(a);
  const cref_entry* y = *static_cast<const cref_entry* const*>(b);
  if (link_opts.demangle) return std::strcmp(x->demangled, y->demangled);
  return std::strcmp(x->root.key, y->root.key);
}

void print_entry(FILE* stream, const cref_entry* entry) {
  if (entry->refs == nullptr) report_internal_error("zek/zekcref", 488);
  const char* name = link_opts.demangle ? entry->demangled : entry->root.key;
  // The byte count from fprintf serves as the current column. For "foo" it is 4, so 46 blanks
  // bring the first file to column 50; a name of 49 bytes or more gets no padding. Later files
  // start at column 0 and get all 50 blanks.
  int column = std::fprintf(stream, "%s ", name);
  auto print_files = [&](auto wanted) {
    for (const cref_ref* r = entry->refs; r != nullptr; r = r->next) {
      if (!wanted(r->flags)) continue;
      for (; column < file_column; ++column) std::fputc(' ', stream);
      report_to_stream(stream, "%pB\n", r->file);
      column = 0;
    }
  };
  // A file that both defines the symbol and has it common is listed in
  // both of the first two passes.
  print_files([](uint32_t f) { return (f & cref_defined) != 0; });
  print_files([](uint32_t f) { return (f & cref_common) != 0; });
  // What is left are files that only refer to the symbol, so they come after those that define it
  // or have it common.
  print_files([](uint32_t f) { return (f & (cref_defined | cref_common)) == 0; });
}

bool referenced_outside_shared_libs(const cref_entry* entry) {
  for (const cref_ref* r = entry->refs; r != nullptr; r = r->next) {
    // A record without a file counts as a reference from outside.
    if (r->file == nullptr || (r->file->file_flags & ff_dynamic) == 0) return true;
  }
  return false;
}

bool worth_printing(const cref_entry* entry) {
  link_sym* h = link_entry(entry->root.key);
  if (h == nullptr) {
    missing_from_link_table(entry->root.key);
    return true;
  }
  // A defined symbol whose section has no place in the output is left out of the table.
  if (h->sym_kind == link_sym_kind::defined && h->def_section->out_section == nullptr) {
    return false;
  }
  // A symbol that a shared library defines is listed only if some other kind of file mentions it
  // too; the library's own record does not count, since its file is dynamic.
  if (is_defined(h) && h->def_section->holder_file != nullptr &&
      (h->def_section->holder_file->file_flags & ff_dynamic) != 0) {
    return referenced_outside_shared_libs(entry);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Prohibited cross references.

bool names_output_section(const nocrossref_node* node, const char* name) {
  // With `only_first`, just the first name is compared, so the list applies only to symbols
  // defined in that section. The referring side is still matched against all names by
  // lists_output_section. For the names .text and .data, a reference from .data to .text is then
  // forbidden, but one from .text to .data is not.
  for (const xref_name_node* n = node->names; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, name) == 0) return true;
    if (node->only_first) break;
  }
  return false;
}

bool lists_output_section(const nocrossref_node* node, const char* name) {
  for (const xref_name_node* n = node->names; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, name) == 0) return true;
  }
  return false;
}

void read_symbols(tav_file* file) {
  if (!tav_generic_load_symbols(file)) {
    report_error(zek_tr("%F%P: %pB: could not read symbols: %E\n"), file);
  }
}

struct xref_target {
  const char* name;  // none: the section symbol of `section`
  bool global;
  tav_sect* section;  // where the symbol is defined
};

// Tells whether a relocation's symbol is the target. For a global target it must be undefined,
// common, global or weak in the referring file, so that a local symbol of the same name is not
// mistaken for it. For a local target it must belong to the very input section that defines the
// target.
bool qualifies(const tav_sym* sym, const xref_target& target) {
  if (target.global) {
    bool external = sym->home_section == tav_und_section ||
                    tav_is_common_like(sym->home_section) ||
                    (sym->sym_flags & (symf_global | symf_weak)) != 0;
    if (!external) return false;
  } else if ((sym->sym_flags & (symf_local | symf_section)) == 0 ||
             sym->home_section != target.section) {
    return false;
  }
  // Section symbols are matched by kind, not by name; the section itself was compared above.
  if (target.name == nullptr) return (sym->sym_flags & symf_section) != 0;
  return sym->sym_name != nullptr && std::strcmp(sym->sym_name, target.name) == 0;
}

void check_section_relocs(tav_file* file, tav_sect* s, const xref_target& target,
                          const nocrossref_node* node) {
  // Both callers make sure that the target's section has an output section, so this is not null
  // when it is used below.
  const tav_sect* defined_in = target.section->out_section;
  if (s->out_section == nullptr) return;
  // References within one output section are allowed, even between different input sections.
  if (std::strcmp(s->out_section->sect_name, defined_in->sect_name) == 0) return;
  if (!lists_output_section(node, s->out_section->sect_name)) return;
  int64_t space = tav_reloc_table_space(file, s);
  if (space < 0) report_error(zek_tr("%F%P: %pB: could not read relocs: %E\n"), file);
  if (space == 0) return;
  std::unique_ptr<void, decltype(&std::free)> block(checked_malloc(static_cast<size_t>(space)),
                                                    std::free);
  auto** relocs = static_cast<tav_reloc_entry**>(block.get());
  // Reading the relocations needs the file's symbol table in `out_symbols`, which is why
  // check_refs loads the symbols first.
  int64_t count = tav_read_reloc_table(file, s, relocs, file->out_symbols);
  if (count < 0) report_error(zek_tr("%F%P: %pB: could not read relocs: %E\n"), file);
  for (int64_t i = 0; i < count && relocs[i] != nullptr; ++i) {
    const tav_reloc_entry* r = relocs[i];
    const tav_sym* sym = r->sym_slot != nullptr ? *r->sym_slot : nullptr;
    if (sym == nullptr || !qualifies(sym, target)) continue;
    report_error(zek_tr("%X%P: %C: prohibited cross reference from %s to `%pT' in %s\n"), file, s,
                 r->site, s->out_section->sect_name, sym->sym_name, defined_in->sect_name);
  }
}

void check_refs(const xref_target& target, tav_file* file, const nocrossref_node* node) {
  read_symbols(file);
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    check_section_relocs(file, s, target, node);
  }
}

// References of every file to a global symbol defined in a listed section.
void check_global_refs(cref_entry* entry) {
  link_sym* h = link_entry(entry->root.key);
  if (h == nullptr) {
    missing_from_link_table(entry->root.key);
    return;
  }
  if (!is_defined(h) || h->def_section == nullptr || h->def_section->out_section == nullptr) {
    return;
  }
  const char* out_name = h->def_section->out_section->sect_name;
  xref_target target{entry->root.key, true, h->def_section};
  for (const nocrossref_node* node = nocrossref_list; node != nullptr; node = node->next) {
    if (!names_output_section(node, out_name)) continue;
    // The files that define the symbol are among these records too, so references from inside the
    // defining object are checked as well.
    for (const cref_ref* r = entry->refs; r != nullptr; r = r->next) {
      check_refs(target, r->file, node);
    }
  }
}

// References within one object file to its own local symbols.
void check_local_refs(tav_file* file) {
  read_symbols(file);
  // A symbol with one of these flags is skipped even if it is also marked local; global ones are
  // handled through the table by check_global_refs.
  constexpr uint32_t not_local = symf_global | symf_warning | symf_indirect | symf_file;
  for (uint32_t i = 0; i < file->symbol_total; ++i) {
    const tav_sym* sym = file->out_symbols[i];
    if (sym == nullptr || (sym->sym_flags & (symf_local | symf_section)) == 0 ||
        (sym->sym_flags & not_local) != 0 || sym->home_section == nullptr ||
        sym->home_section->out_section == nullptr) {
      continue;
    }
    const char* out_name = sym->home_section->out_section->sect_name;
    bool is_section = (sym->sym_flags & symf_section) != 0;
    // A null name makes `qualifies` accept the section symbol of this section.
    xref_target target{is_section ? nullptr : sym->sym_name, false, sym->home_section};
    for (const nocrossref_node* node = nocrossref_list; node != nullptr; node = node->next) {
      if (names_output_section(node, out_name)) check_refs(target, file, node);
    }
  }
}

}  // namespace

void cref_add_reference(const char* name, tav_file* file, tav_sect* section) {
  if (!cref_table_made) {
    if (!tav_hash_table_init(&cref_table, cref_new_entry, sizeof(cref_entry))) {
      report_error(zek_tr("%X%P: tav_hash_table_init of cref table failed: %E\n"));
      return;
    }
    cref_table_made = true;
  }
  name_hash_entry* found = tav_hash_lookup(&cref_table, name, true, false);
  if (found == nullptr) {
    report_error(zek_tr("%X%P: cref_hash_lookup failed: %E\n"));
    return;
  }
  cref_entry* entry = entry_of(found);
  // There is one record per file and its flags add up: a file that first refers to a symbol and
  // then defines it ends with 4 | 1 = 5.
  cref_ref* r = entry->refs;
  while (r != nullptr && r->file != file) r = r->next;
  if (r == nullptr) {
    r = static_cast<cref_ref*>(tav_hash_allocate(&cref_table, sizeof(cref_ref)));
    if (r == nullptr) {
      report_error(zek_tr("%X%P: cref alloc failed: %E\n"));
      return;
    }
    *r = cref_ref{entry->refs, file, 0};
    entry->refs = r;
  }
  if (section == tav_und_section) {
    r->flags |= cref_referenced;
  } else if (tav_is_common_like(section)) {
    r->flags |= cref_common;
  } else {
    r->flags |= cref_defined;
  }
}

bool cref_as_needed(tav_file*, int action) {
  if (!cref_table_made) return true;
  switch (action) {
    case 0: {
      // This one byte only marks a position in the pool. What is allocated after it can be
      // released in one step, and the table is copied after the mark is taken.
      void* mark = tav_hash_allocate(&cref_table, 1);
      if (mark == nullptr) return false;
      cref_snapshot s{cref_table,
                      {cref_table.buckets, cref_table.buckets + cref_table.bucket_total},
                      {},
                      {},
                      cref_symbol_count,
                      mark};
      for_each_entry([&](cref_entry* e) {
        s.entries.emplace_back(e, *e);
        for (cref_ref* r = e->refs; r != nullptr; r = r->next) s.refs.emplace_back(r, *r);
      });
      snapshot = std::move(s);
      return true;
    }
    case 1:
      if (snapshot) {
        // The table goes first, since it brings back the old bucket pointer and count that the
        // next copy writes through. Restored buckets, entries and references no longer lead to
        // anything added since the snapshot, so the pool can then be released back to the mark.
        // Releasing it must come last.
        cref_table = snapshot->table;
        std::copy(snapshot->buckets.begin(), snapshot->buckets.end(), cref_table.buckets);
        for (auto& [where, bytes] : snapshot->entries) *where = bytes;
        for (auto& [where, words] : snapshot->refs) *where = words;
        cref_symbol_count = snapshot->symbol_count;
        obj_pool_release_to(cref_table.pool, snapshot->pool_mark);
        snapshot.reset();
      } else {
        // Without a snapshot there was no table at action 0, so everything in the present one was
        // added later and the whole table goes.
        tav_hash_table_release(&cref_table);
        cref_table_made = false;
        cref_symbol_count = 0;
      }
      return true;
    case 2: snapshot.reset(); return true;
    default: return false;
  }
}

void cref_print(FILE* stream) {
  std::fputs(zek_tr("\nCross Reference Table\n\n"), stream);
  int column = std::fprintf(stream, "%s", zek_tr("Symbol"));
  for (; column < file_column; ++column) std::fputc(' ', stream);
  std::fputs(zek_tr("File\n"), stream);
  if (!cref_table_made) {
    std::fputs(zek_tr("No symbols\n"), stream);
    return;
  }
  std::vector<cref_entry*> array;
  array.reserve(cref_symbol_count);
  for_each_entry([&](cref_entry* e) { cref_fill_array(e, array); });
  if (array.size() != cref_symbol_count) report_internal_error("zek/zekcref", 392);
  std::qsort(array.data(), array.size(), sizeof(cref_entry*), cref_compare);
  for (const cref_entry* entry : array) {
    if (worth_printing(entry)) print_entry(stream, entry);
  }
}

void check_nocrossrefs() {
  if (!cref_table_made) return;
  for_each_entry([](cref_entry* e) { check_global_refs(e); });
  for (input_file_stmt* s = input_stmt_list; s != nullptr; s = s->next_input) {
    // Only object files are checked for references to their own local symbols; statements with no
    // file are passed over.
    if (s->file != nullptr && s->file->kind == tav_kind_object) check_local_refs(s->file);
  }
}
