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
