// MRI-compatible scripts ("-c"). Most commands record facts in small lists;
// `mri_finish` turns them into ordinary output-section statements when the
// script has been read. PUBLIC, LOAD, NAME and FORMAT act at once.
#pragma once

#include <cstdint>

struct expr_node;

struct mri_section {
  mri_section* next;
  const char* name;
  const char* alias_of;     // ALIAS: the output section the entry feeds
  expr_node* vma_tree;      // SECT address
  expr_node* align_tree;    // ALIGN
  expr_node* subalign_tree; // ALIGNMOD
  int ok_to_load;
};

// At most one entry per name in each list.
extern mri_section* mri_sect_list;
extern mri_section* mri_abs_list;
extern mri_section* mri_order_list;
extern mri_section* mri_alias_list;  // `name` is the aliased input-section name
extern mri_section* mri_align_list;
extern mri_section* mri_alignmod_list;
extern expr_node* mri_base_tree;
extern bool mri_done;

// Drops every entry called `name` and appends a zeroed one, whose link is
// returned for the caller to fill.
mri_section** mri_list_replace(const char* name, mri_section** list);

void mri_cmd_sect(const char* name, expr_node* address);
void mri_cmd_absolute(const char* name);
void mri_cmd_order(const char* name);
// ALIAS name, other: `input_name` none stands for the written number.
void mri_cmd_alias(const char* alias_of, const char* input_name, uint64_t number);
void mri_cmd_align(const char* name, expr_node* align);
void mri_cmd_alignmod(const char* name, expr_node* align);
void mri_cmd_base(expr_node* base);
void mri_cmd_load(const char* name);
void mri_cmd_public(const char* name, expr_node* value);
void mri_cmd_name(const char* name);
void mri_cmd_format(const char* name);
void mri_cmd_truncate(uint64_t length);

// Builds the output sections; runs once.
void mri_finish();
