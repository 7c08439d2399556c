// The MIPS link table and its entries, the MIPS file and section data, and
// the GOT, PLT and la25 records with the hashing of their tables.
#include "tav/mips/mips_link_data.h"

#include <cstdlib>

#include "support/open_hash.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

// Entry constructor given to the symbol hash table. A null entry means this call must allocate one
// of the full MIPS size; otherwise the caller's storage is used. The ELF part is built first, then
// the MIPS fields are set one by one.
name_hash_entry* mips_elf_new_link_sym(name_hash_entry* entry, name_hash_table* table,
                                       const char* name) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(mips_link_sym)));
    if (entry == nullptr) return nullptr;
  }
  entry = elf_link_sym_construct(entry, table, name);
  if (entry == nullptr) return nullptr;
  // The cast relies on the generic hash entry sitting at the very start of mips_link_sym.
  auto* sym = reinterpret_cast<mips_link_sym*>(entry);
  sym->ecoff_ext = {};
  sym->ecoff_ext.ifd = -2;
  sym->la25_stub = nullptr;
  sym->dyn_reloc_count = 0;
  sym->mips16_fn_stub = nullptr;
  sym->mips16_call_stub = nullptr;
  sym->mips16_call_fp_stub = nullptr;
  sym->got_area = static_cast<uint16_t>(mips_got_area::none);
  // Starts set, unlike the flags around it: a symbol counts as calls-only until something clears
  // this.
  sym->got_calls_only = 1;
  sym->dyn_reloc_readonly = 0;
  sym->has_static_reloc = 0;
  sym->no_lazy_stub = 0;
  sym->wants_mips16_fn_stub = 0;
  sym->has_nonpic_branch = 0;
  sym->wants_lazy_stub = 0;
  sym->uses_plt_entry = 0;
  return entry;
}

link_sym_table* _tav_mips_elf_make_link_table(tav_file* output) {
  auto* table =
      static_cast<mips_link_sym_table*>(tav_checked_malloc_zeroed(sizeof(mips_link_sym_table)));
  if (table == nullptr) return nullptr;
  // The constructor and entry size are passed together so that entries are created as
  // mips_link_sym. Until this succeeds the table is plain heap memory, hence the std::free on
  // failure.
  if (!elf_link_sym_table_init(&table->elf, output, mips_elf_new_link_sym, sizeof(mips_link_sym),
                               mips_elf_data_id)) {
    std::free(table);
    return nullptr;
  }
  table->elf.root.free_fn = elf_link_sym_table_free;
  // The PLT field of every entry is a null mips_plt_rec pointer.
  table->elf.plt_initial = 0;
  // Zero also stands for "no PLT offset", matching the null pointer a new entry starts with.
  table->elf.plt_offset_none = 0;
  return &table->elf.root;
}

// Builds the ordinary MIPS table, then sets two flags on it. Casting the returned root back works
// because it lies at the start of the MIPS table.
link_sym_table* _tav_mips_elf_vxworks_make_link_table(tav_file* output) {
  link_sym_table* root = _tav_mips_elf_make_link_table(output);
  if (root == nullptr) return nullptr;
  auto* table = reinterpret_cast<mips_link_sym_table*>(root);
  table->plt_copy_mode = true;
  table->vxworks = true;
  return root;
}

bool _tav_mips_elf_alloc_file_data(tav_file* file) {
  // The MIPS size and id are handed to the ELF layer, so the one block it allocates has room for
  // the MIPS fields too.
  return _tav_elf_alloc_file_data(file, sizeof(mips_file_data), mips_elf_data_id);
}

bool _tav_mips_elf_attach_section_data(tav_file* file, tav_sect* sect) {
  // The larger MIPS record is put in place before the generic ELF setup runs. Data already
  // attached to the section is kept.
  if (sect->sect_format_data == nullptr) {
    sect->sect_format_data = tav_file_alloc_zeroed(file, sizeof(mips_sect_data));
    if (sect->sect_format_data == nullptr) return false;
  }
  return _tav_elf_init_new_section(file, sect);
}

void _tav_mips_elf_turn_on_plt_mode(link_context* info) {
  // Does nothing when the link's table is not a MIPS one, that is, when the lookup gives null.
  if (mips_link_sym_table* table = mips_link_table_of(info)) table->plt_copy_mode = true;
}

void _tav_mips_elf_store_emul_options(link_context* info, bool insn32, bool ignore_branch_isa) {
  if (mips_link_sym_table* table = mips_link_table_of(info)) {
    table->insn32 = insn32;
    table->ignore_branch_isa = ignore_branch_isa;
  }
}

// ---------------------------------------------------------------------------
// GOT and PLT records.

namespace {

// Keeps the low 32 bits: 0x100000010 becomes 0x10. Hashes may lose the upper half because equality
// compares the full values.
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

uint32_t mips_got_slot_hash(const void* entry) {
  return mips_got_slot_hash_of(static_cast<const mips_got_slot*>(entry));
}

int mips_got_slot_eq(const void* a, const void* b) {
  return mips_got_slot_same(static_cast<const mips_got_slot*>(a),
                            static_cast<const mips_got_slot*>(b));
}

uint32_t mips_got_page_use_hash(const void* entry) {
  return mips_got_page_use_hash_of(static_cast<const mips_got_page_use*>(entry));
}

int mips_got_page_use_eq(const void* a, const void* b) {
  return mips_got_page_use_same(static_cast<const mips_got_page_use*>(a),
                                static_cast<const mips_got_page_use*>(b));
}

uint32_t mips_got_page_group_hash(const void* entry) {
  // Page groups are keyed by section alone, so a table holds at most one group per section.
  return static_cast<const mips_got_page_group*>(entry)->sect->uid;
}

int mips_got_page_group_eq(const void* a, const void* b) {
  return static_cast<const mips_got_page_group*>(a)->sect ==
         static_cast<const mips_got_page_group*>(b)->sect;
}

// Stubs are keyed by where the target is defined, not by symbol, so two symbols at the same place
// share one stub. Section uid 5 with value 0x400 hashes to 0x405, as does uid 6 with 0x3ff; the
// equality test tells them apart. The target must be a defined symbol, since its section is
// dereferenced.
uint32_t mips_la25_stub_hash(const void* entry) {
  const mips_link_sym* t = static_cast<const mips_la25_stub_rec*>(entry)->target;
  return t->elf.root.def_section->uid + lo(t->elf.root.def_value);
}

int mips_la25_stub_eq(const void* a, const void* b) {
  const mips_link_sym* x = static_cast<const mips_la25_stub_rec*>(a)->target;
  const mips_link_sym* y = static_cast<const mips_la25_stub_rec*>(b)->target;
  return x->elf.root.def_section == y->elf.root.def_section &&
         x->elf.root.def_value == y->elf.root.def_value;
}

namespace {

void* arena_alloc(void* file, size_t count, size_t size) {
  return tav_file_alloc_array_zeroed(static_cast<tav_file*>(file), count, size);
}
// Arena blocks go with their file.
void arena_free(void*, void*) {}

}  // namespace

// Creates a hash table whose storage comes from the file's arena, so it must not be used after the
// file is gone. No per-entry delete function is given: removing entries or destroying the table
// leaves the records they point to alone.
open_hash_table* mips_elf_arena_table(tav_file* file, ohash_hash_fn hash, ohash_eq_fn eq) {
  open_hash_table* t =
      ohash_create_with_arg_alloc(1, hash, eq, nullptr, file, arena_alloc, arena_free);
  if (t == nullptr) tav_set_error(tav_err_out_of_memory);
  return t;
}

// The page_groups table is not created here and stays null from the zeroed allocation, so users
// must check for it.
mips_got_record* mips_elf_new_got_record(tav_file* file) {
  auto* g = static_cast<mips_got_record*>(tav_file_alloc_zeroed(file, sizeof(mips_got_record)));
  if (g == nullptr) return nullptr;
  g->entries = mips_elf_arena_table(file, mips_got_slot_hash, mips_got_slot_eq);
  g->page_uses = mips_elf_arena_table(file, mips_got_page_use_hash, mips_got_page_use_eq);
  if (g->entries == nullptr || g->page_uses == nullptr) return nullptr;
  return g;
}

// Appends an item to the file's log unless the item's mark shows this file logged it last; then it
// only sets `repeated` and succeeds. The mark holds a single serial, so it spots a repeat only
// while no other file has logged the same item in between.
bool mips_got_log_record(tav_file* file, mips_got_log* log, void* item, int32_t* logged_by) {
  if (*logged_by == file->serial) {
    log->repeated = true;
    return true;
  }
  *logged_by = file->serial;
  log->repeated = false;
  mips_got_log_chunk* last = log->last;
  // sizeof does not evaluate its operand, so this is valid even while `last` is null.
  constexpr uint32_t room = sizeof last->items / sizeof last->items[0];
  // A new chunk is needed for an empty log or a full last chunk. It is linked from the previous
  // chunk, or from `first` when there is none, which keeps items in logging order.
  if (last == nullptr || last->used == room) {
    auto* fresh =
        static_cast<mips_got_log_chunk*>(tav_file_alloc(file, sizeof(mips_got_log_chunk)));
    if (fresh == nullptr) return false;
    fresh->next = nullptr;
    fresh->used = 0;
    (last != nullptr ? last->next : log->first) = fresh;
    log->last = last = fresh;
  }
  last->items[last->used++] = item;
  return true;
}

// Without `create`, null simply means the file has no GOT record yet. A failed creation leaves the
// field null, so a later call tries again.
mips_got_record* mips_elf_file_got(tav_file* file, bool create) {
  mips_file_data* data = mips_elf_tdata(file);
  if (data == nullptr) return nullptr;
  if (data->got == nullptr && create) data->got = mips_elf_new_got_record(file);
  return data->got;
}

void mips_elf_replace_file_got(tav_file* file, mips_got_record* record) {
  mips_file_data* data = mips_elf_tdata(file);
  if (data == nullptr) return;
  mips_got_record* old = data->got;
  // Installing the record already in place must not destroy its tables, so that case is skipped.
  if (old != nullptr && old != record) {
    ohash_destroy(old->entries);
    ohash_destroy(old->page_uses);
    if (old->page_groups != nullptr) ohash_destroy(old->page_groups);
    // The old record stays allocated in the arena; clearing its pointers keeps anyone still
    // holding it from reaching destroyed tables.
    old->entries = old->page_uses = old->page_groups = nullptr;
  }
  data->got = record;
}

mips_plt_rec* mips_elf_new_plt_rec(tav_file* file) {
  auto* p = static_cast<mips_plt_rec*>(tav_file_alloc_zeroed(file, sizeof(mips_plt_rec)));
  if (p == nullptr) return nullptr;
  // Zeroed memory would make these fields read as offset or index 0, so each is given the explicit
  // "none" value.
  p->stub_offset = p->mips_offset = p->comp_offset = p->gotplt_index = mips_plt_none;
  return p;
}
