// The dynamic sections of an ELF link: making them on the input that holds
// them, appending `.dynamic` entries, sizing them once the inputs are in
// (exported symbols, symbol versions, the back end's say on every dynamic
// symbol, the tags), numbering the dynamic symbols with `.hash` and
// `.kiv.hash`, and, in the final link, the sort of the dynamic relocations
// and the `.dynamic` values known only after layout.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

// ---------------------------------------------------------------------------
// Making the sections.

// Chooses the input that holds the linker-made dynamic sections, when none
// is chosen yet, and makes the `.dynstr` builder. False when memory runs out.
bool elf_link_choose_dyn_holder(tav_file* input, link_context* info);
// `.interp`, the version sections, `.dynsym`, `.dynstr`, `.dynamic` with
// `_DYNAMIC`, the hash sections, then the back end's own.
bool elf_link_make_dynamic_sections(tav_file* input, link_context* info);
// `.rel(a).got`, `.got` and, when the back end wants it, `.got.plt`.
bool elf_link_make_got_sections(tav_file* file, link_context* info);
// `.plt`, `.rel(a).plt`, the GOT sections and the copy-relocation sections.
bool elf_link_make_plt_sections(tav_file* file, link_context* info);
// A hidden symbol at the start of a linker-made section; none on failure.
elf_link_sym* elf_link_define_section_symbol(tav_file* file, link_context* info, tav_sect* sect,
                                             const char* name);
// Appends {tag, value} to the holder's `.dynamic`.
bool elf_link_append_dynamic_tag(link_context* info, uint64_t tag, uint64_t value);
// Appends `count` copies of {tag, value} in one growth of `.dynamic`.
bool elf_link_append_dynamic_tags(link_context* info, uint64_t tag, uint64_t value,
                                  uint32_t count);
// Section groups of the inputs that lost members are trimmed (relocatable
// output).
bool elf_link_check_inputs_for_dyn(link_context* info);

// ---------------------------------------------------------------------------
// Sizing, called by the emulation before layout. The strings come from its
// options and may be none; `auxiliary_filters` is none or ends with a null.
// `*interp` receives `.interp` of an executable, for the emulation to fill.
bool tav_elf_prepare_dynamic_sections(tav_file* output, const char* soname, const char* run_path,
                                      const char* filter_shlib, const char* audit,
                                      const char* depaudit, const char* const* auxiliary_filters,
                                      link_context* info, tav_sect** interp);

// The link walks that settle each entry; a walk stops at the first failure
// and sets `failed`.
struct elf_dyn_walk {
  link_context* info;
  bool failed;
};
// Fixes the reference and definition flags of an entry before it is sized.
bool elf_link_fix_symbol_flags(elf_link_sym* entry, elf_dyn_walk* walk);
// Link-table walk callback over elf_dyn_walk: the back end settles every
// symbol the dynamic linker must see.
bool elf_link_adjust_dynamic_symbol(link_sym* entry, void* walk);
// Shared output where the entry binds inside the output.
bool elf_link_binds_symbolically(const elf_link_sym* entry, const link_context* info);

// ---------------------------------------------------------------------------
// Dynamic symbols.

// Gives the entry an index in `.dynsym` and its name in `.dynstr`; a hidden
// definition becomes local instead.
bool elf_link_enter_dynsym(link_context* info, elf_link_sym* entry);
// Final dynamic indexes: section symbols, local entries, then globals. The
// count with the null entry; `*section_syms` (when given) the section
// symbols numbered.
uint64_t elf_link_renumber_dynsyms(tav_file* output, link_context* info, uint64_t* section_syms);
// Called by the emulation after layout has sized the sections: `.dynsym`,
// `.kiv.version`, the hash sections, `.dynstr` finished with its offsets
// written back, and the closing DT_NULL entries.
bool tav_elf_size_dynsym_hash_dynstr(tav_file* output, link_context* info);
// The bucket count for `count` hash values; 0 when memory runs out.
uint64_t elf_link_bucket_count(const link_context* info, const uint32_t* hashes, uint64_t count,
                               bool bloom);

// The geometry of a `.kiv.hash` bloom filter for `count` hashed symbols.
struct kiv_bloom_shape {
  uint32_t shift1;  // log2 of the bits of one bloom word
  uint32_t shift2;  // the second hash's shift; log2 of the filter's bits
  uint32_t words;
};
kiv_bloom_shape elf_link_kiv_bloom_shape(uint64_t count, bool elf64);

// ---------------------------------------------------------------------------
// Symbol versions, within the sizing. The output's ELF data keeps the
// counts written and the requirement list.

// Marks patterns that have a name@VER definition, binds every regular
// definition to its version node, checks for undefined versions and builds
// `.kiv.version_d`. `soname_index` is the `.dynstr` index of the soname,
// 0 without one.
bool elf_link_version_definitions(tav_file* output, link_context* info, const char* soname,
                                  uint32_t soname_index);
// Builds `.kiv.version_r` from the versions of shared libraries that the
// dynamic symbols use.
bool elf_link_version_requirements(tav_file* output, link_context* info);
// The version node named `version` of the script, made the entry's; none
// when there is none. `*hide` when the node makes the entry local. False
// only when memory runs out.
bool elf_link_find_version_node(link_context* info, elf_link_sym* entry, const char* version,
                                version_tree_node** node, bool* hide);

// ---------------------------------------------------------------------------
// The final link.

// Sorts `.rela.dyn` or `.rel.dyn`: relative relocations first, the others
// grouped by symbol. The number of leading relative relocations, 0 when
// nothing was sorted; `*sorted` the section sorted or none.
uint64_t elf_link_sort_dyn_relocs(tav_file* output, link_context* info, tav_sect** sorted);
// Fills the `.dynamic` entries whose values layout decided; a spare DT_NULL
// takes the relative count.
bool elf_link_fill_dynamic(tav_file* output, link_context* info, uint64_t relative_count,
                           tav_sect* sorted);
