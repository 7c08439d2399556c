// Output-section statements: the table that finds them by name and
// constraint, and their creation from the script.
#pragma once

#include "zek/zekstmt.h"

extern name_hash_table out_sect_table;
// Every statement in creation order through `next_out`; `abs_out_stmt` first.
extern out_sect_stmt* out_sect_list;
extern out_sect_stmt** out_sect_list_tail;
extern out_sect_stmt* abs_out_stmt;
// The statement `lang_enter_out_sect` entered last.
extern out_sect_stmt* current_out_sect;

// Start-up of the layout state, before the command line is read.
void lang_init_layout();

name_hash_entry* lang_out_sect_new_entry(name_hash_entry* entry, name_hash_table* table,
                                         const char* name);
out_sect_stmt* lang_find_out_sect_stmt(const char* name, int constraint, bool create);
// The same, with the name's hash at hand.
out_sect_stmt* lang_find_out_sect_stmt_hashed(const char* name, uint32_t hash, int constraint,
                                             bool create);

// `align_with_input` is ALIGN_WITH_INPUT or 0; `sectype` as in
// `out_sect_stmt`.
out_sect_stmt* lang_enter_out_sect(const char* name, expr_node* address, int sectype,
                                   expr_node* align, expr_node* subalign, expr_node* at,
                                   int constraint, int align_with_input);
void lang_leave_out_sect(fill_spec* fill, const char* region_name, phdr_name_node* phdrs,
                         const char* lma_region_name);
