// Memory regions declared by MEMORY, with their aliases and attributes.
#pragma once

#include "zek/zekstmt.h"

// In declaration order; "*default*" is an ordinary entry made on first use.
extern mem_region* mem_region_list;

// Find a region by name or alias. With `create` (a MEMORY line) an existing
// one is a redeclaration; a new region has origin 0 and unlimited length.
mem_region* lang_lookup_region(const char* name, bool create);
void lang_add_region_alias(const char* alias, const char* region_name);
// Attribute letters A, I, L, R, X, W in either case; '!' switches between
// the accepted and the refused set.
void lang_set_region_attributes(mem_region* region, const char* letters, bool inverted);
void lang_choose_regions(mem_region** region, mem_region** lma_region, const char* region_name,
                         const char* lma_region_name, bool has_lma, bool has_vma);

// The "*default*" region, made on first use.
mem_region* lang_default_region();
bool lang_is_default_region(const mem_region* region);
// The region for an output section placed without an address: the first
// region whose attributes accept the section's flags (allocated sections
// that are neither read-only nor code count as data), else "*default*".
mem_region* lang_region_for_flags(uint32_t flags);
// Evaluates ORIGIN and LENGTH of every region; the current address starts
// at the origin.
void lang_eval_regions();
// Reports a section of `s` that leaves its region: with an address tree the
// address is named, otherwise the region is reported full once.
void region_check(out_sect_stmt* s, mem_region* region, const expr_node* tree, uint64_t base);
// The amount by which each full region overflowed.
void lang_report_region_overflows();
