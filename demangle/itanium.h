// The Itanium C++ ABI demangler: parse tree, parse state and entries.
// The parser builds a tree of nodes in a store sized from the input; the
// printer walks it and hands the text to a sink in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

// Tells which union members of an itn_node are in use, so code that reads a or b has to test the
// kind first. The enumerators run from 0 without gaps, which makes nk_kind_count the number of
// kinds as long as it stays last.
enum itn_node_kind : uint32_t {
  nk_name,
  nk_qualified,
  nk_local,
  nk_typed,
  nk_template,
  nk_template_param,
  nk_function_param,
  nk_ctor,
  nk_dtor,
  nk_vtable,
  nk_vtt,
  nk_construction_vtable,
  nk_typeinfo,
  nk_typeinfo_name,
  nk_typeinfo_fn,
  nk_thunk,
  nk_virtual_thunk,
  nk_covariant_thunk,
  nk_java_class,
  nk_guard,
  nk_tls_init,
  nk_tls_wrapper,
  nk_reftemp,
  nk_hidden_alias,
  nk_std_sub,
  nk_restrict,
  nk_volatile,
  nk_const,
  nk_restrict_this,
  nk_volatile_this,
  nk_const_this,
  nk_ref_this,
  nk_rvalue_ref_this,
  nk_vendor_qual,
  nk_pointer,
  nk_reference,
  nk_rvalue_reference,
  nk_complex,
  nk_imaginary,
  nk_builtin,
  nk_vendor_type,
  nk_function_type,
  nk_array_type,
  nk_member_pointer,
  nk_fixed_point,
  nk_vector_type,
  nk_param_list,
  nk_template_args,
  nk_init_list,
  nk_operator,
  nk_extended_operator,
  nk_cast,
  nk_conversion,
  nk_nullary,
  nk_unary,
  nk_binary,
  nk_binary_args,
  nk_ternary,
  nk_ternary_arg1,
  nk_ternary_arg2,
  nk_literal,
  nk_negative_literal,
  nk_java_resource,
  nk_compound_name,
  nk_character,
  nk_number,
  nk_decltype,
  nk_global_ctors,
  nk_global_dtors,
  nk_lambda,
  nk_default_arg,
  nk_unnamed_type,
  nk_transaction_clone,
  nk_nontransaction_clone,
  nk_pack_expansion,
  nk_abi_tag,
  nk_transaction_safe,
  nk_clone,
  nk_noexcept,
  nk_throw_spec,
  nk_kind_count
};

enum literal_form : uint8_t {
  lf_default,
  lf_int,
  lf_unsigned,
  lf_long,
  lf_unsigned_long,
  lf_long_long,
  lf_unsigned_long_long,
  lf_bool,
  lf_float,
  lf_void,
};

struct builtin_type_row {
  const char* name;
  int name_length;
  const char* java_name;
  int java_name_length;
  literal_form form;
};

// find_operator does a binary search on the two code letters, so the rows have to stay in
// ascending order. The operand count decides which expression parser reads what follows the code.
struct operator_row {
  const char* code;
  const char* name;
  int name_length;
  int operands;
};

// A node owns neither its children nor its text. Two parents may share a child, as happens with
// substitutions and postfix operators, so a tree can't be freed node by node.
struct itn_node {
  itn_node_kind kind;
  int32_t printing_count;
  union {
    itn_node* node;
    const char* text;
    const builtin_type_row* builtin;
    const operator_row* op;
    long number;
  } a;
  union {
    itn_node* node;
    size_t length;
    long number;
    struct {
      uint16_t accumulator;
      uint16_t saturating;
    } fixed;
  } b;
};

// The values equal the digit after C in a mangled name: C1 is ctor_complete, C5 is ctor_group.
// Zero stays free to mean "not a constructor".
enum : int { ctor_complete = 1, ctor_base, ctor_complete_allocating, ctor_unified, ctor_group };
// These differ from the digit after D: D0 gives 1, D1 gives 2 and D2 gives 3, while D4 and D5 keep
// their number.
enum : int { dtor_deleting = 1, dtor_complete, dtor_base, dtor_unified, dtor_group };

struct itn_parse_state {
  const char* start;
  const char* end;
  int options;
  const char* cursor;
  itn_node* nodes;
  int next_node;
  int node_capacity;
  // Components in the order they were read. S_ refers to entry 0 and S0_ to entry 1, so recording
  // one too many or too few shifts later references.
  itn_node** subs;
  int sub_count;
  int sub_capacity;
  // The name that a following C1 or D1 repeats, since the mangled form spells none for
  // constructors and destructors.
  itn_node* last_name;
  // Decides whether cv is read as a cast (true) or as a conversion operator (false).
  bool in_expression;
  bool in_conversion;
  int depth;  // productions in progress; bounds the recursion on hostile input
};

// Receives the text in pieces of at most 255 bytes, each NUL-terminated.
using itn_sink = void (*)(const char* text, size_t length, void* context);

char* itanium_demangle(const char* mangled, int options);
char* itanium_demangle_java(const char* mangled);
int itanium_demangle_sink(const char* mangled, int options, itn_sink sink, void* context);
int itanium_demangle_java_sink(const char* mangled, itn_sink sink, void* context);
// capacity may be null. Otherwise it receives the buffer size on success, 1 when memory ran out
// and 0 when the text was not accepted. The caller releases the result with free.
char* itn_demangle_alloc(const char* mangled, int options, size_t* capacity);

int itn_mangled_ctor_kind(const char* mangled);
int itn_mangled_dtor_kind(const char* mangled);
int itn_ctor_dtor_kinds(const char* mangled, int* ctor_kind, int* dtor_kind);

int itn_print_to_sink(int options, itn_node* tree, itn_sink sink, void* context);
char* itn_print_alloc(int options, itn_node* tree, size_t estimate, size_t* capacity);

void itn_parse_state_init(const char* mangled, int options, size_t length, itn_parse_state* state);
int itn_fill_name(itn_node* node, const char* text, size_t length);
int itn_fill_extended_operator(itn_node* node, int operands, itn_node* name);
int itn_fill_ctor(itn_node* node, int kind, itn_node* name);
int itn_fill_dtor(itn_node* node, int kind, itn_node* name);
