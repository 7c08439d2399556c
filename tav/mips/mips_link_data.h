// The records the MIPS back end keeps while it links: its link table and
// entries, the per-section data, the GOT records, and the PLT and la25
// stub records, with the operations that make them.
#pragma once

#include <climits>
#include <cstdint>

#include "tav/elf/elf_output_symbols.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/mips/mips_file_data.h"

struct mips_got_record;
struct mips_la25_stub_rec;
struct open_hash_table;

// The symbolic-debug record of an external symbol, internal form.
struct mips_ecoff_ext {
  uint16_t jmptbl : 1;
  uint16_t cobol_main : 1;
  uint16_t weakext : 1;
  uint16_t reserved : 13;
  int32_t ifd;  // -2: not yet filled
  int64_t sym_iss;
  uint64_t sym_value;
  uint32_t sym_st : 6;
  uint32_t sym_sc : 5;
  uint32_t sym_reserved : 1;
  uint32_t sym_index : 20;
};

enum class mips_got_area : uint8_t {
  normal = 0,
  reloc_only = 1,  // present only because dynamic relocations refer to it
  none = 2,
};

struct mips_link_sym {
  elf_link_sym elf;  // first: the ELF linker sees a MIPS entry as its own
  mips_ecoff_ext ecoff_ext;
  mips_la25_stub_rec* la25_stub;
  uint32_t dyn_reloc_count;
  tav_sect* mips16_fn_stub;
  tav_sect* mips16_call_stub;
  tav_sect* mips16_call_fp_stub;
  // The flag word.
  uint16_t got_area : 2;
  uint16_t got_calls_only : 1;
  uint16_t dyn_reloc_readonly : 1;
  uint16_t has_static_reloc : 1;
  uint16_t no_lazy_stub : 1;
  uint16_t wants_mips16_fn_stub : 1;
  uint16_t has_nonpic_branch : 1;
  uint16_t wants_lazy_stub : 1;
  uint16_t uses_plt_entry : 1;
};

inline mips_got_area mips_sym_got_area(const mips_link_sym* s) {
  return static_cast<mips_got_area>(s->got_area);
}
inline void mips_set_got_area(mips_link_sym* s, mips_got_area area) {
  s->got_area = static_cast<uint16_t>(area);
}
inline mips_link_sym* mips_sym(elf_link_sym* e) { return reinterpret_cast<mips_link_sym*>(e); }
inline mips_link_sym* mips_follow(mips_link_sym* s) {
  return mips_sym(elf_follow_links(&s->elf));
}
// The symbol an entry stands for; the usual entry, neither indirect nor a
// warning, without a call.
inline mips_link_sym* mips_real_sym(elf_link_sym* e) {
  const link_sym_kind k = e->root.sym_kind;
  return mips_sym(k == link_sym_kind::indirect || k == link_sym_kind::warning ? elf_follow_links(e)
                                                                               : e);
}

inline constexpr uint64_t mips_plt_none = ~uint64_t{0};

struct mips_plt_rec {
  uint64_t stub_offset;
  uint64_t mips_offset;
  uint64_t comp_offset;
  uint64_t gotplt_index;
  uint8_t wants_mips_entry : 1;
  uint8_t wants_comp_entry : 1;
};

// The base entry's PLT field holds the MIPS PLT record (null at creation).
inline mips_plt_rec* mips_sym_plt(const mips_link_sym* s) {
  return reinterpret_cast<mips_plt_rec*>(static_cast<intptr_t>(s->elf.plt_slot));
}
inline void mips_set_sym_plt(mips_link_sym* s, mips_plt_rec* plt) {
  s->elf.plt_slot = static_cast<int64_t>(reinterpret_cast<intptr_t>(plt));
}

struct mips_la25_stub_rec {
  tav_sect* stub_section;
  uint64_t offset;
  mips_link_sym* target;
};

// The emulation's stub-section creator: a new input section placed right
// before `before` in `output`, or at the start of `output`; none on failure.
using mips_stub_section_maker = tav_sect* (*)(const char* name, tav_sect* before,
                                              tav_sect* output);

struct mips_got_slot;
struct mips_got_page_use;

// The master GOT's entries and page uses that the scan of one input
// recorded last, by hash: a record of one of them again needs no search of
// the master tables, whose entries lie in every input's arena.
struct mips_got_recent {
  static constexpr uint32_t size = 64;
  mips_got_slot* entries[size];
  mips_got_page_use* page_uses[size];
  mips_got_record* own;  // the input's own record, once made
};

struct mips_link_sym_table {
  elf_link_sym_table elf;  // first
  uint64_t rtproc_count;
  uint64_t compact_rel_bytes;
  bool rld_obj_head_mode;
  mips_link_sym* rld_map_sym;
  bool mips16_stub_seen;
  bool plt_copy_mode;
  bool insn32;
  bool ignore_branch_isa;
  bool vxworks;
  bool gp_overflow_noted;
  tav_sect* vxworks_unloaded_plt_relocs;
  tav_sect* lazy_stubs_sect;
  // The dynamic relocation section once found on `rel_dyn_holder`: the scan
  // asks for it at every word relocation that may become dynamic.
  tav_file* rel_dyn_holder;
  tav_sect* rel_dyn_sect;
  mips_got_record* got_master;
  // What the scan of `recent_input` recorded last into `got_master`; the
  // GOT's layout, which may drop entries, forgets it.
  mips_got_recent scan_recent;
  const tav_file* recent_input;
  mips_link_sym* first_global_got_sym;
  uint64_t plt_header_bytes;
  uint64_t plt_mips_entry_bytes;
  uint64_t plt_comp_entry_bytes;
  uint64_t plt_mips_next;
  uint64_t plt_comp_next;
  uint64_t gotplt_next_index;
  uint64_t lazy_stub_total;
  uint64_t lazy_stub_bytes;
  uint32_t reserved_got_entries;
  tav_sect* la25_text_sect;
  open_hash_table* la25_stub_table;
  mips_stub_section_maker make_stub_section;
  local_symbol_cache local_sym_cache;
  uint8_t plt_header_compressed : 1;
};

// The link's table when it is a MIPS one, else none.
inline mips_link_sym_table* mips_link_table_of(const link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr || table->file_data_id != mips_elf_data_id) return nullptr;
  return reinterpret_cast<mips_link_sym_table*>(table);
}

// The ELF section data of a MIPS section and one pointer: the copy of an
// output options section as last written, or a pruned .pdr's deletion marks.
struct mips_sect_data {
  elf_section_data elf;  // first
  uint8_t* extra;
};
inline mips_sect_data* mips_sect_data_of(const tav_sect* sect) {
  return static_cast<mips_sect_data*>(sect->sect_format_data);
}

// The entries or page uses that the relocation scan recorded for one input,
// in the order it recorded them. The input's own tables are built from it
// only when the link needs more than one GOT; built in that order, they are
// the tables the records would have made.
struct mips_got_log_chunk {
  mips_got_log_chunk* next;
  uint32_t used;
  void* items[29];
};

struct mips_got_log {
  mips_got_log_chunk* first;
  mips_got_log_chunk* last;
  // An item was recorded again after the last one added (kept once: only
  // the growth of the table that such a record may set off remains to do).
  bool repeated;
};

struct mips_got_record {
  uint32_t global_count;
  uint32_t reloc_only_count;
  uint32_t tls_count;
  uint32_t tls_next;
  uint32_t local_count;
  uint32_t page_count;
  uint32_t dyn_reloc_count;
  uint32_t low_next;
  uint32_t high_next;
  open_hash_table* entries;      // of mips_got_slot
  open_hash_table* page_uses;    // of mips_got_page_use
  open_hash_table* page_groups;  // of mips_got_page_group
  mips_got_record* next;
  mips_got_log entry_log;     // of mips_got_slot, for `entries`
  mips_got_log page_use_log;  // of mips_got_page_use, for `page_uses`
};

enum class mips_tls_kind : uint8_t { none = 0, gd = 1, ldm = 2, ie = 3 };

// The serial of the input that last logged a GOT entry or page use (see
// mips_got_log); none yet.
inline constexpr int32_t mips_got_no_logger = INT32_MIN;

struct mips_got_slot {
  tav_file* owner;    // none for an entry that holds a fixed address
  int32_t sym_index;  // -1 global or address entry, 0 local-dynamic TLS
  int32_t logged_by;
  union {
    uint64_t address;  // local entries: the address or addend
    mips_link_sym* sym;
  } target;
  uint8_t tls_kind;
  uint8_t tls_done;
  int32_t index;  // byte offset in the GOT; -1 or 0 until assigned
};

struct mips_got_page_use {
  int32_t sym_index;  // negative for a global symbol
  int32_t logged_by;
  union {
    tav_file* file;
    mips_link_sym* sym;
  } owner;
  uint64_t addend;
  // What the use comes to once the master GOT worked it out, for each
  // input's GOT to take again: a section and address, or no section and
  // mips_page_use_no_page; neither while it is unknown.
  tav_sect* target_sect;
  int64_t target_address;
};

inline constexpr int64_t mips_page_use_no_page = 1;

struct mips_got_page_range {
  mips_got_page_range* next;
  int64_t min_addend;
  int64_t max_addend;
};

struct mips_got_page_group {
  tav_sect* sect;
  mips_got_page_range* ranges;
  int64_t page_count;
};

// The keys of the GOT tables; the tables' hash and equality functions below
// are these.
inline uint32_t mips_got_slot_hash_of(const mips_got_slot* e) {
  auto idx = static_cast<uint32_t>(e->sym_index);
  auto words = [](uint64_t v) { return static_cast<uint32_t>(v) + static_cast<uint32_t>(v >> 32); };
  if (e->tls_kind == static_cast<uint8_t>(mips_tls_kind::ldm)) return idx + 0x40000;
  if (e->owner == nullptr) return idx + words(e->target.address);
  if (e->sym_index < 0) return idx + e->target.sym->elf.root.root.hash_value;
  return idx + static_cast<uint32_t>(e->owner->serial) + words(e->target.address);
}

inline bool mips_got_slot_same(const mips_got_slot* x, const mips_got_slot* y) {
  if (x->sym_index != y->sym_index || x->tls_kind != y->tls_kind) return false;
  if (x->tls_kind == static_cast<uint8_t>(mips_tls_kind::ldm)) return true;
  if (x->owner == nullptr) return y->owner == nullptr && x->target.address == y->target.address;
  if (y->owner == nullptr) return false;
  if (x->sym_index >= 0) return x->owner == y->owner && x->target.address == y->target.address;
  return x->target.sym == y->target.sym;
}

inline uint32_t mips_got_page_use_hash_of(const mips_got_page_use* e) {
  auto lo = static_cast<uint32_t>(e->addend);
  auto hi = static_cast<uint32_t>(e->addend >> 32);
  if (e->sym_index < 0) return e->owner.sym->elf.root.root.hash_value + lo + hi;
  return static_cast<uint32_t>(e->sym_index) + static_cast<uint32_t>(e->owner.file->serial) + lo +
         hi;
}

inline bool mips_got_page_use_same(const mips_got_page_use* x, const mips_got_page_use* y) {
  return x->sym_index == y->sym_index && x->owner.file == y->owner.file && x->addend == y->addend;
}

// ---------------------------------------------------------------------------

// target_vector `create_link_table` of the MIPS vectors, and of VxWorks.
link_sym_table* _tav_mips_elf_make_link_table(tav_file* output);
link_sym_table* _tav_mips_elf_vxworks_make_link_table(tav_file* output);
name_hash_entry* mips_elf_new_link_sym(name_hash_entry* entry, name_hash_table* table,
                                       const char* name);
// target_vector `prepare_object` and `on_new_section`.
bool _tav_mips_elf_alloc_file_data(tav_file* file);
bool _tav_mips_elf_attach_section_data(tav_file* file, tav_sect* sect);

void _tav_mips_elf_turn_on_plt_mode(link_context* info);
void _tav_mips_elf_store_emul_options(link_context* info, bool insn32, bool ignore_branch_isa);

// Adds `item` to `file`'s log unless the file logged it last (*logged_by,
// the item's stamp), from the file's arena; false when it runs out.
bool mips_got_log_record(tav_file* file, mips_got_log* log, void* item, int32_t* logged_by);
// Calls fn on each item in the order they were added.
template <typename Fn>
bool mips_got_log_walk(const mips_got_log& log, Fn fn) {
  for (const mips_got_log_chunk* c = log.first; c != nullptr; c = c->next)
    for (uint32_t i = 0; i < c->used; ++i)
      if (!fn(c->items[i])) return false;
  return true;
}

mips_got_record* mips_elf_file_got(tav_file* file, bool create);
void mips_elf_replace_file_got(tav_file* file, mips_got_record* record);
mips_got_record* mips_elf_new_got_record(tav_file* file);
mips_plt_rec* mips_elf_new_plt_rec(tav_file* file);

// An empty open hash table whose memory comes from the file's arena;
// none, with error 6, when it runs out.
open_hash_table* mips_elf_arena_table(tav_file* file, uint32_t (*hash)(const void*),
                                      int (*eq)(const void*, const void*));

// The hash functions of the tables above.
uint32_t mips_got_slot_hash(const void* entry);
int mips_got_slot_eq(const void* a, const void* b);
uint32_t mips_got_page_use_hash(const void* entry);
int mips_got_page_use_eq(const void* a, const void* b);
uint32_t mips_got_page_group_hash(const void* entry);
int mips_got_page_group_eq(const void* a, const void* b);
uint32_t mips_la25_stub_hash(const void* entry);
int mips_la25_stub_eq(const void* a, const void* b);
