// Statement lists, the current-list stack, the statement walkers and the
// statement builders that scripts, options and the emulation share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zek/zekstmt.h"

extern stmt_list top_stmt_list;
extern stmt_list* cur_stmt_list;
extern stmt_list constructor_list;
extern int constructors_sorted;
extern unsigned stmt_iteration;
// Some input file was named by the script or the command line.
extern bool has_input_file;
extern bool output_name_set;
extern nocrossref_node* nocrossref_list;
extern phdr_entry* phdr_list;
extern input_file_stmt* startup_stmt;
extern int float_setting;
extern const fill_spec zero_fill;

// The script handle `main` tests to see whether the user gave a script, and
// the one of the script read before it; INSERT copies the second into the
// first so that the default script is still read.
extern FILE* user_script_handle;
extern FILE* previous_script_handle;

void stmt_list_reset(stmt_list* list);
void stmt_list_append(stmt_list* list, script_stmt* stmt);
void push_stat_ptr(stmt_list* list);
// No list pushed: the state a fresh statement layer starts in.
void stmt_stack_reset();
void pop_stat_ptr();
script_stmt* lang_new_stmt(stmt_kind kind, size_t size, stmt_list* list);

template <typename T>
T* lang_new(stmt_kind kind, stmt_list* list) {
  return stmt_as<T>(lang_new_stmt(kind, sizeof(T), list));
}

using stmt_walk_fn = void (*)(script_stmt* stmt);
void lang_walk_statement_list(stmt_walk_fn fn, script_stmt* head);
void lang_walk_all_statements(stmt_walk_fn fn);

// Builders; they append to `cur_stmt_list`.
assign_stmt* lang_add_assign_stmt(expr_node* tree);
script_stmt* lang_add_simple_stmt(stmt_kind kind);
fill_stmt* lang_add_fill_stmt(fill_spec* fill);
data_stmt* lang_add_data_stmt(int token, expr_node* tree);
reloc_stmt* lang_add_reloc_stmt(uint32_t code, const tav_howto* howto, tav_sect* section,
                                const char* symbol_name, expr_node* addend);
target_stmt* lang_add_target_stmt(const char* name);
output_stmt* lang_add_output_stmt();
set_address_stmt* lang_add_section_start(const char* name, expr_node* address,
                                         segment_start_entry* segment);
insert_stmt* lang_add_insert_stmt(const char* where, int is_before);
void lang_open_group();
void lang_close_group();

void lang_set_output_name(const char* name, bool from_script);
void lang_set_entry(const char* name, bool from_cmdline);
void lang_set_output_format(const char* default_name, const char* big_name,
                            const char* little_name, bool from_script);
void lang_set_startup(const char* name);
void lang_set_float(int value);
void lang_add_map_command(const char* letters);
void lang_add_phdr(const char* name, expr_node* type, int filehdr, int phdrs, expr_node* at,
                   expr_node* flags);
void lang_add_nocrossrefs(xref_name_node* names);
void lang_add_nocrossrefs_to(xref_name_node* names);
void lang_zek_feature(const char* text);

void lang_open_overlay(expr_node* vma, expr_node* subalign);
// No overlay open: the state a fresh statement layer starts in.
void lang_reset_overlay();
void lang_open_overlay_member(const char* name);
void lang_close_overlay_member(fill_spec* fill, phdr_name_node* phdrs);
void lang_close_overlay(expr_node* lma, int nocrossrefs, fill_spec* fill, const char* region,
                        phdr_name_node* phdrs, const char* lma_region);
