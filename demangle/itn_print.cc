// The printer: turns a parse tree into text, in C++ declarator order.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/itn_parse.h"
#include "support/char_class.h"

namespace {

// Walks a parse tree and sends its text in pieces to a sink. itn_print_to_sink sizes the scope
// arrays with count_scopes, then print_node guards each step and print_kind picks the routine for
// the node. C++ declarators wrap around what they modify, so pointers, qualifiers, names, arrays
// and functions wait on a linked list in the print state until an inner type places them; whoever
// pushed one prints it if nobody did. Template scopes form a second such list, and both link
// entries in the callers' stack frames, so they must be unlinked before a routine returns
// normally. A failure sets a flag that stops further output and turns the final result into 0.
struct itn_template_scope {
  itn_template_scope* next;
  const itn_node* tmpl;
};

// A declarator part waiting to be placed. It usually lives in the frame of the routine that pushed
// it, which looks at printed afterwards to learn whether an inner type has already written it.
struct itn_modifier {
  itn_modifier* next;
  itn_node* node;
  bool printed;
  // The template scopes at the time of the push. They are put back when the modifier is printed,
  // since the print may by then be inside another template.
  itn_template_scope* scopes;
};

// One link in the chain of nodes now being printed, innermost first.
struct itn_component {
  itn_component* next;
  const itn_node* node;
};

// The scopes that were in force when a reference to this template parameter was first printed.
struct itn_saved_scope {
  const itn_node* param;
  itn_template_scope* scopes;
};

struct itn_print_state {
  char buffer[256];
  size_t length;
  // The last character written. It outlives a flush, so spacing decisions need not look into the
  // buffer.
  char last;
  itn_sink sink;
  void* context;
  itn_template_scope* templates;
  itn_modifier* modifiers;
  bool failed;
  int depth;
  int lambda_depth;
  // Which element of a pack a parameter stands for; a negative value selects the whole pack.
  long pack_index;
  // Lets print_list tell whether text has left the buffer since it last looked.
  unsigned long flush_count;
  itn_component* components;
  itn_saved_scope* saved;
  int saved_used;
  int saved_capacity;
  // Storage for copied scope links, handed out in order and released together at the end.
  itn_template_scope* copies;
  int copies_used;
  int copies_capacity;
  // The template being printed, which a conversion operator needs to resolve its target type.
  const itn_node* current_template;
  size_t total;  // bytes appended so far
  long steps;    // node prints so far
};

// Also bounds the recursion of find_pack and count_scopes, so a deep tree fails instead of
// exhausting the stack.
constexpr int max_prints_in_progress = 1024;
constexpr int max_copy_entries = 1 << 16;

// Nothing in the printer clears the flag, so callers may carry on after a failure and still end
// with a failed print.
void fail(itn_print_state* p) { p->failed = true; }

void flush(itn_print_state* p) {
  // put flushes at 255 characters, so this terminator still fits in the 256-byte buffer. The
  // length given to the sink leaves it out.
  p->buffer[p->length] = '\0';
  p->sink(p->buffer, p->length, p->context);
  p->length = 0;
  ++p->flush_count;
}

void put(itn_print_state* p, char c) {
  if (p->failed) return;
  // Counted per character over the whole print, so repeated substitutions cannot grow the text
  // past the limit.
  if (++p->total > demangle_max_output) {
    fail(p);
    return;
  }
  if (p->length == 255) flush(p);
  p->buffer[p->length++] = c;
  p->last = c;
}

void put(itn_print_state* p, const char* text, size_t length) {
  for (size_t i = 0; i < length && !p->failed; ++i) put(p, text[i]);
}

void put(itn_print_state* p, const char* text) { put(p, text, std::strlen(text)); }

void put_number(itn_print_state* p, long value) {
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
  // not fit in a long.
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : value;
  // Runs at least once so that 0 prints as "0". The digits come out lowest first: 120 is stored as
  // 0, 2, 1 and written backwards.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) put(p, '-');
  while (n > 0) put(p, digits[--n]);
}

bool java(int options) { return options & demangle_opt_java; }
const char* scope_separator(int options) { return java(options) ? "." : "::"; }

bool is_cv(itn_node_kind kind) { return kind == nk_restrict || kind == nk_volatile || kind == nk_const; }

// The kinds that print_kind hands to print_modifier_node. Functions, arrays and names can also
// wait on the modifier list, but they have routines of their own.
bool is_modifier_kind(itn_node_kind kind) {
  switch (kind) {
    case nk_restrict:
    case nk_volatile:
    case nk_const:
    case nk_pointer:
    case nk_reference:
    case nk_rvalue_reference:
    case nk_complex:
    case nk_imaginary:
    case nk_vendor_qual:
    case nk_member_pointer:
    case nk_vector_type: return true;
    default: return itn_is_function_qualifier(kind);
  }
}

void print_node(itn_print_state* p, int options, itn_node* n);

// Template arguments.

// The argument at `index` of the innermost scope, as it stands.
itn_node* template_arg_raw(itn_print_state* p, long index) {
  if (p->templates == nullptr) return nullptr;
  itn_node* list = p->templates->tmpl->b.node;
  // The list is linked to the right, with the argument in a and the rest in b. An index past the
  // end, or a negative one, gives null.
  for (long i = 0; list != nullptr; ++i, list = list->b.node) {
    if (list->kind != nk_template_args) return nullptr;
    if (i == index) return list->a.node;
  }
  return nullptr;
}

// The element of a pack at the pack index; the whole pack for -1.
itn_node* index_template_arg(itn_print_state* p, itn_node* pack) {
  if (p->pack_index < 0) return pack;
  long i = 0;
  for (itn_node* list = pack; list != nullptr; list = list->b.node, ++i) {
    if (list->kind != nk_template_args) return nullptr;
    if (i == p->pack_index) return list->a.node;
  }
  return nullptr;
}

itn_node* lookup_template_arg(itn_print_state* p, const itn_node* param) {
  itn_node* arg = template_arg_raw(p, param->a.number);
  // A pack is an argument that is itself a list, so the current pack index chooses one of its
  // elements.
  if (arg != nullptr && arg->kind == nk_template_args) arg = index_template_arg(p, arg);
  return arg;
}

// Returns the argument list of the first parameter below n that is bound to a pack, searching left
// before right. Null means no such pack or a failure.
itn_node* find_pack(itn_print_state* p, itn_node* n, int depth) {
  if (n == nullptr || p->failed) return nullptr;
  // Draws on the same step budget as print_node, since this search is repeated for each expansion
  // and shared subtrees can be visited many times.
  if (depth > max_prints_in_progress || ++p->steps > demangle_max_steps) {
    fail(p);
    return nullptr;
  }
  switch (n->kind) {
    case nk_template_param: {
      itn_node* arg = template_arg_raw(p, n->a.number);
      return arg != nullptr && arg->kind == nk_template_args ? arg : nullptr;
    }
    case nk_name:
    case nk_function_param:
    case nk_std_sub:
    case nk_builtin:
    case nk_fixed_point:
    case nk_operator:
    case nk_character:
    case nk_number:
    case nk_lambda:
    case nk_default_arg:
    case nk_unnamed_type:
    // An inner expansion deals with its own pack, so the search for the outer one stops here.
    case nk_pack_expansion:
    case nk_abi_tag: return nullptr;
    case nk_ctor:
    case nk_dtor:
    // The first member of these kinds holds a number, so only the second may be followed as a
    // node.
    case nk_extended_operator: return find_pack(p, n->b.node, depth + 1);
    default: {
      itn_node* found = find_pack(p, n->a.node, depth + 1);
      return found != nullptr ? found : find_pack(p, n->b.node, depth + 1);
    }
  }
}

long pack_length(const itn_node* pack) {
  long length = 0;
  // An empty pack is a single link with no argument and counts as 0; a null pack also gives 0.
  for (; pack != nullptr && pack->a.node != nullptr; pack = pack->b.node) ++length;
  return length;
}

// Output pieces.

void print_name_text(itn_print_state* p, int options, const itn_node* n) {
  const char* text = n->a.text;
  size_t length = n->b.length;
  if (!java(options)) {
    put(p, text, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    // __U<hex>_ stands for one character.
    if (i + 3 < length && text[i] == '_' && text[i + 1] == '_' && text[i + 2] == 'U') {
      size_t j = i + 3;
      unsigned value = 0;
      // Stopping once the value passes 255 keeps a long run of digits from overflowing it.
      while (j < length && char_class::hex_value(static_cast<unsigned char>(text[j])) >= 0 &&
             value <= 255) {
        value = value * 16 + static_cast<unsigned>(char_class::hex_value(static_cast<unsigned char>(text[j])));
        ++j;
      }
      // "__U41_" gives 4 * 16 + 1 = 65 and prints 'A'. With no digits, no closing underscore or a
      // value above 255, the text is copied as it stands.
      if (j > i + 3 && j < length && text[j] == '_' && value <= 255) {
        put(p, static_cast<char>(value));
        // Points at the closing underscore, which the loop's increment then skips.
        i = j;
        continue;
      }
    }
    put(p, text[i]);
  }
}

// Writes an operator's bare symbol, whereas print_kind would put the word "operator" in front of
// it.
void print_expr_operator(itn_print_state* p, int options, itn_node* n) {
  if (n != nullptr && n->kind == nk_operator)
    put(p, n->a.op->name, static_cast<size_t>(n->a.op->name_length));
  else
    print_node(p, options, n);
}

void print_subexpression(itn_print_state* p, int options, itn_node* n) {
  // These forms read as one unit without parentheses. A null operand takes the other path, where
  // print_node fails the print.
  if (n != nullptr && (n->kind == nk_name || n->kind == nk_qualified ||
                       n->kind == nk_function_param || n->kind == nk_init_list)) {
    print_node(p, options, n);
    return;
  }
  put(p, '(');
  print_node(p, options, n);
  put(p, ')');
}

// Modifiers.

void print_modifier_list(itn_print_state* p, int options, itn_modifier* list, bool suffix);
void print_function_type(itn_print_state* p, int options, itn_node* type, itn_modifier* list);
void print_array_type(itn_print_state* p, int options, itn_node* type, itn_modifier* list);

// Writes the modifier's own text without the type it applies to, which the caller prints
// separately.
void print_modifier(itn_print_state* p, int options, itn_node* n) {
  switch (n->kind) {
    case nk_restrict:
    case nk_restrict_this: put(p, " restrict"); return;
    case nk_volatile:
    case nk_volatile_this: put(p, " volatile"); return;
    case nk_const:
    case nk_const_this: put(p, " const"); return;
    case nk_transaction_safe: put(p, " transaction_safe"); return;
    case nk_noexcept:
    case nk_throw_spec:
      put(p, n->kind == nk_noexcept ? " noexcept" : " throw");
      // The optional operand sits in the second member, because the first holds the item being
      // qualified.
      if (n->b.node != nullptr) {
        put(p, '(');
        print_node(p, options, n->b.node);
        put(p, ')');
      }
      return;
    case nk_vendor_qual:
      put(p, ' ');
      print_node(p, options, n->b.node);
      return;
    case nk_pointer:
      if (!java(options)) put(p, '*');
      return;
    case nk_ref_this: put(p, " &"); return;
    case nk_reference: put(p, '&'); return;
    case nk_rvalue_ref_this: put(p, " &&"); return;
    case nk_rvalue_reference: put(p, "&&"); return;
    case nk_complex: put(p, " complex"); return;
    case nk_imaginary: put(p, " imaginary"); return;
    case nk_member_pointer:
      // Gives "int (A::*)" with no blank after the parenthesis, but "int A::*" when it follows a
      // type.
      if (p->last != '(') put(p, ' ');
      print_node(p, options, n->a.node);
      put(p, "::*");
      return;
    case nk_typed: print_node(p, options, n->a.node); return;
    case nk_vector_type:
      put(p, " __vector(");
      print_node(p, options, n->a.node);
      put(p, ')');
      return;
    // Names that print_typed pushed as modifiers end up here and are printed whole.
    default: print_node(p, options, n); return;
  }
}

// The entity of a local name, as it follows the "::".
void print_local_entity(itn_print_state* p, int options, itn_node* entity, bool skip_qualifiers) {
  if (entity != nullptr && entity->kind == nk_default_arg) {
    put(p, "{default arg#");
    // Stored from zero but shown from one, so 0 prints as "{default arg#1}::".
    put_number(p, entity->b.number + 1);
    put(p, "}::");
    entity = entity->a.node;
  }
  // When the name is placed from the modifier list, print_typed has queued these qualifiers
  // separately, so printing them here would repeat them before the parameters.
  while (skip_qualifiers && entity != nullptr && itn_is_function_qualifier(entity->kind))
    entity = entity->a.node;
  print_node(p, options, entity);
}

// Runs twice around a parameter list. The first pass, with suffix false, leaves out function
// qualifiers, and the second prints them after the closing parenthesis, as in "f(int) const".
void print_modifier_list(itn_print_state* p, int options, itn_modifier* list, bool suffix) {
  for (itn_modifier* m = list; m != nullptr && !p->failed; m = m->next) {
    if (m->printed || (!suffix && itn_is_function_qualifier(m->node->kind))) continue;
    // Set before printing, so that neither a nested walk nor the owner of the entry writes it
    // again.
    m->printed = true;
    itn_template_scope* saved = p->templates;
    p->templates = m->scopes;
    itn_node* n = m->node;
    bool ends_walk = true;
    if (n->kind == nk_function_type) {
      // A function or array wraps the declarators outside it, so it takes over the rest of the
      // list and this walk ends.
      print_function_type(p, options, n, m->next);
    } else if (n->kind == nk_array_type) {
      print_array_type(p, options, n, m->next);
    } else if (n->kind == nk_local) {
      itn_modifier* kept = p->modifiers;
      // Hides the waiting modifiers while the enclosing function is printed; its own type would
      // otherwise place them around the wrong name.
      p->modifiers = nullptr;
      print_node(p, options, n->a.node);
      p->modifiers = kept;
      put(p, scope_separator(options));
      print_local_entity(p, options, n->b.node, true);
    } else {
      print_modifier(p, options, n);
      ends_walk = false;
    }
    p->templates = saved;
    if (ends_walk) return;
  }
}

// Pushes `n` as a modifier, prints `inner`, and then the modifier's own
// text unless someone placed it meanwhile.
void print_as_modifier(itn_print_state* p, int options, itn_node* n, itn_node* inner) {
  // For a pointer to int, nothing places the entry, so "*" follows "int". For a pointer to a
  // function, print_function_type places it within parentheses and marks it, giving "int
  // (*)(char)".
  itn_modifier m{p->modifiers, n, false, p->templates};
  p->modifiers = &m;
  print_node(p, options, inner);
  if (!m.printed) print_modifier(p, options, n);
  p->modifiers = m.next;
}

// Tells whether the node is also being printed further out, that is, whether the print has come
// back to it through its own arguments.
bool on_component_stack_above(const itn_print_state* p, const itn_node* node) {
  const itn_component* c = p->components;
  if (c != nullptr) c = c->next;  // the innermost is the reference itself
  for (; c != nullptr; c = c->next)
    if (c->node == node) return true;
  return false;
}

// A reference to a template parameter: the argument decides the reference
// kind (collapsing), and the parameter keeps the scopes it first saw.
void print_reference_to_param(itn_print_state* p, int options, itn_node* n) {
  itn_node* param = n->a.node;
  itn_saved_scope* saved = nullptr;
  for (int i = 0; i < p->saved_used; ++i)
    if (p->saved[i].param == param) saved = &p->saved[i];
  itn_template_scope* kept = p->templates;
  // The scopes are copied on first sight because the originals live in stack frames that may be
  // gone when the same parameter comes up again.
  if (saved == nullptr) {
    // The array was sized from the tree's reference count; running out fails the print instead of
    // growing it.
    if (p->saved_used >= p->saved_capacity) return fail(p);
    saved = &p->saved[p->saved_used++];
    saved->param = param;
    itn_template_scope** tail = &saved->scopes;
    *tail = nullptr;
    for (itn_template_scope* t = p->templates; t != nullptr; t = t->next) {
      if (p->copies_used >= p->copies_capacity) return fail(p);
      itn_template_scope* copy = &p->copies[p->copies_used++];
      copy->tmpl = t->tmpl;
      copy->next = nullptr;
      *tail = copy;
      tail = &copy->next;
    }
  } else if (!on_component_stack_above(p, param) && !on_component_stack_above(p, n)) {
    p->templates = saved->scopes;
  }
  itn_node* arg = lookup_template_arg(p, param);
  if (arg == nullptr) {
    p->templates = kept;
    return fail(p);
  }
  // If the argument is an lvalue reference or has the same kind as n, it supplies the symbol: "&&"
  // applied to "int&" prints "int&", and "&&" applied to "int&&" stays "int&&".
  if (arg->kind == nk_reference || arg->kind == n->kind) {
    itn_template_scope* here = p->templates;
    // The argument was written outside this template, so parameters inside it are looked up one
    // scope further out.
    p->templates = here != nullptr ? here->next : nullptr;
    print_as_modifier(p, options, arg, arg->a.node);
    p->templates = here;
  } else if (arg->kind == nk_rvalue_reference) {
    itn_template_scope* here = p->templates;
    p->templates = here != nullptr ? here->next : nullptr;
    print_as_modifier(p, options, n, arg->a.node);
    p->templates = here;
  } else {
    // There is nothing to collapse. Printing the parameter lets print_template_param look up the
    // argument and change scope itself.
    print_as_modifier(p, options, n, param);
  }
  p->templates = kept;
}

void print_modifier_node(itn_print_state* p, int options, itn_node* n) {
  if (is_cv(n->kind)) {
    // A qualifier is not printed twice, as happens with qualified arrays.
    for (itn_modifier* m = p->modifiers; m != nullptr; m = m->next) {
      if (m->printed) continue;
      // A const beyond a waiting pointer belongs to another level of the type, so the search for a
      // duplicate ends at the first other kind.
      if (!is_cv(m->node->kind)) break;
      if (m->node->kind == n->kind) {
        print_node(p, options, n->a.node);
        return;
      }
    }
  }
  // Inside a lambda's parameter list the parameters print as "auto:N" without looking up an
  // argument, so nothing is there to collapse with.
  if ((n->kind == nk_reference || n->kind == nk_rvalue_reference) && n->a.node != nullptr &&
      n->a.node->kind == nk_template_param && p->lambda_depth == 0)
    return print_reference_to_param(p, options, n);
  // Member pointers keep the class, and vectors the size, in the first member, so the modified
  // type is in the second.
  itn_node* inner = n->kind == nk_member_pointer || n->kind == nk_vector_type ? n->b.node : n->a.node;
  print_as_modifier(p, options, n, inner);
}

void print_function_type(itn_print_state* p, int options, itn_node* type, itn_modifier* list) {
  bool parens = false;
  bool blank = false;
  // Looks for a waiting modifier that would bind wrongly without parentheses. Names and function
  // qualifiers do not need them, so the scan passes over them.
  for (itn_modifier* m = list; m != nullptr && !m->printed; m = m->next) {
    itn_node_kind k = m->node->kind;
    if (k == nk_pointer || k == nk_reference || k == nk_rvalue_reference) {
      parens = true;
      break;
    }
    if (is_cv(k) || k == nk_vendor_qual || k == nk_complex || k == nk_imaginary ||
        k == nk_member_pointer) {
      parens = blank = true;
      break;
    }
  }
  if (parens) {
    // A pointer or reference gets a blank before the parenthesis unless it follows '(' or '*', and
    // the next test avoids doubling one already written.
    if (!blank && p->last != '(' && p->last != '*') blank = true;
    if (blank && p->last != ' ') put(p, ' ');
    put(p, '(');
  }
  itn_modifier* kept = p->modifiers;
  // Cleared so that parameter types do not take the outer declarators as their own. The list
  // argument still reaches them.
  p->modifiers = nullptr;
  print_modifier_list(p, options, list, false);
  if (parens) put(p, ')');
  put(p, '(');
  if (type->b.node != nullptr) print_node(p, options, type->b.node);
  put(p, ')');
  print_modifier_list(p, options, list, true);
  p->modifiers = kept;
}

void print_array_type(itn_print_state* p, int options, itn_node* type, itn_modifier* list) {
  bool blank = true;
  bool parens = false;
  // The first modifier not yet printed decides the shape. Another array follows directly, as in
  // "int [2][3]", while anything else is wrapped, as in "int (*) [3]".
  for (itn_modifier* m = list; m != nullptr; m = m->next) {
    if (m->printed) continue;
    if (m->node->kind == nk_array_type)
      blank = false;
    else
      parens = true;
    break;
  }
  if (parens) put(p, " (");
  print_modifier_list(p, options, list, false);
  if (parens) put(p, ')');
  if (blank) put(p, ' ');
  put(p, '[');
  if (type->a.node != nullptr) print_node(p, options, type->a.node);
  put(p, ']');
}

// Qualifiers on an array belong to its elements, so they are moved inside it: a const array of
// three ints prints as "int const [3]".
void print_array(itn_print_state* p, int options, itn_node* n) {
  itn_modifier local[4];
  itn_modifier* in_force = p->modifiers;
  local[0] = {in_force, n, false, p->templates};
  p->modifiers = &local[0];
  int copied = 1;
  for (itn_modifier* m = in_force; m != nullptr && is_cv(m->node->kind); m = m->next) {
    if (m->printed) continue;
    // Slot 0 holds the array itself, which leaves room for three qualifiers; a further one fails
    // the print.
    if (copied == 4) return fail(p);
    local[copied] = {p->modifiers, m->node, false, m->scopes};
    p->modifiers = &local[copied];
    // Marks the original as printed, because the local copy now carries the qualifier and the
    // outer owner would write it again.
    m->printed = true;
    ++copied;
  }
  print_node(p, options, n->b.node);
  p->modifiers = in_force;
  // An element type with declarators of its own may already have placed the array and everything
  // around it.
  if (local[0].printed) return;
  for (int i = copied - 1; i >= 1; --i) print_modifier(p, options, local[i].node);
  print_array_type(p, options, n, in_force);
}

void print_function(itn_print_state* p, int options, itn_node* n) {
  // The two return-type options apply to this function alone. Clearing them lets function types
  // among its parameters show their return types in the usual place.
  int inner = options & ~(demangle_opt_return_last | demangle_opt_no_return);
  if (options & demangle_opt_return_last) {
    print_function_type(p, inner, n, p->modifiers);
    if (n->a.node != nullptr) print_node(p, inner, n->a.node);
    return;
  }
  if (n->a.node != nullptr && !(options & demangle_opt_no_return)) {
    // A return type can wrap around the whole function, as in "void (*f(int))(char)", so the
    // function waits as a modifier while that type is printed.
    itn_modifier m{p->modifiers, n, false, p->templates};
    p->modifiers = &m;
    print_node(p, inner, n->a.node);
    p->modifiers = m.next;
    // The return type has already placed the name and the parameters, so printing them again would
    // repeat them.
    if (m.printed) return;
    put(p, ' ');
  }
  print_function_type(p, inner, n, p->modifiers);
}

// Queues the name and its function qualifiers as modifiers and prints the type, which places the
// name between the return type and the parameters. Outer modifiers are hidden meanwhile, and a
// queue of more than four entries fails.
void print_typed(itn_print_state* p, int options, itn_node* n) {
  itn_modifier* kept = p->modifiers;
  p->modifiers = nullptr;
  itn_modifier local[4];
  int count = 0;
  // Links are set once the entries have stopped moving between slots. The last slot becomes the
  // head, so the name comes first and its qualifiers follow.
  auto relink = [&] {
    for (int i = 0; i < count; ++i) local[i].next = i > 0 ? &local[i - 1] : nullptr;
    p->modifiers = count > 0 ? &local[count - 1] : nullptr;
  };
  itn_node* name = n->a.node;
  for (;;) {
    if (name == nullptr || count == 4) {
      p->modifiers = kept;
      return fail(p);
    }
    local[count++] = {nullptr, name, false, p->templates};
    if (!itn_is_function_qualifier(name->kind)) break;
    name = name->a.node;
  }
  if (name->kind == nk_local) {
    itn_node* entity = name->b.node;
    if (entity != nullptr && entity->kind == nk_default_arg) entity = entity->a.node;
    if (entity == nullptr) {
      p->modifiers = kept;
      return fail(p);
    }
    // Qualifiers on the entity inside a local name belong after the parameters too. Each is
    // slotted in below the name, which moves up one so that it stays at the head.
    while (itn_is_function_qualifier(entity->kind)) {
      if (count == 4) {
        p->modifiers = kept;
        return fail(p);
      }
      local[count] = local[count - 1];
      local[count - 1] = {nullptr, entity, false, p->templates};
      ++count;
      entity = entity->a.node;
      if (entity == nullptr) break;
    }
  }
  relink();
  // Parameters in the signature refer to the arguments of the name's template, so its scope holds
  // while the type is printed.
  itn_template_scope scope{p->templates, name};
  if (name->kind == nk_template) p->templates = &scope;
  print_node(p, options, n->b.node);
  if (name->kind == nk_template) p->templates = scope.next;
  // A type that is not a function places nothing, so the name and then its qualifiers follow it,
  // each after a blank.
  for (int i = count - 1; i >= 0; --i) {
    if (local[i].printed) continue;
    put(p, ' ');
    print_modifier(p, options, local[i].node);
  }
  p->modifiers = kept;
}

void print_template(itn_print_state* p, int options, itn_node* n) {
  itn_modifier* kept = p->modifiers;
  const itn_node* kept_template = p->current_template;
  // Modifiers waiting outside apply to the finished template type and must not be taken up by a
  // function or array among its arguments.
  p->modifiers = nullptr;
  p->current_template = n;
  itn_node* name = n->a.node;
  // In Java style, a JArray of int prints as "int[]". The length test comes first so that the
  // comparison stays within the name.
  if (java(options) && name != nullptr && name->kind == nk_name && name->b.length == 6 &&
      std::memcmp(name->a.text, "JArray", 6) == 0) {
    print_node(p, options, n->b.node);
    put(p, "[]");
  } else {
    print_node(p, options, name);
    // Keeps "operator<" apart from the bracket, and the same step at the end gives "A<B<int> >",
    // so neither pair runs together into "<<" or ">>".
    if (p->last == '<') put(p, ' ');
    put(p, '<');
    print_node(p, options, n->b.node);
    if (p->last == '>') put(p, ' ');
    put(p, '>');
  }
  p->modifiers = kept;
  p->current_template = kept_template;
}

void print_template_param(itn_print_state* p, int options, itn_node* n) {
  if (p->lambda_depth > 0) {
    put(p, "auto:");
    put_number(p, n->a.number + 1);
    return;
  }
  if (p->templates == nullptr) return fail(p);
  itn_node* arg = lookup_template_arg(p, n);
  if (arg == nullptr) return fail(p);
  itn_template_scope* here = p->templates;
  // The argument is read in the enclosing scope. In the current one, a parameter inside it could
  // resolve to itself and go round in circles.
  p->templates = here->next;
  print_node(p, options, arg);
  p->templates = here;
}

void print_list(itn_print_state* p, int options, itn_node* n) {
  if (n->a.node != nullptr) print_node(p, options, n->a.node);
  if (n->b.node == nullptr) return;
  // Makes room for both characters of the separator in one buffer. If a flush fell between them,
  // the comma would already be with the sink and could not be taken back.
  if (p->length >= 254) flush(p);
  char last = p->last;
  put(p, ", ");
  size_t mark = p->length;
  unsigned long flushes = p->flush_count;
  print_node(p, options, n->b.node);
  // Nothing was written if no flush took place and the length is unchanged. The length alone would
  // not do, since a flush resets it.
  if (!p->failed && p->flush_count == flushes && p->length == mark) {
    // An empty pack leaves no stray comma.
    p->length -= 2;
    p->total -= 2;
    // Put back along with the counts, because the spacing before a closing '>' depends on it.
    p->last = last;
  }
}

void print_conversion(itn_print_state* p, int options, itn_node* n) {
  put(p, "operator ");
  // The target type can name parameters of the enclosing template, so that template is made the
  // innermost scope while the type is printed.
  itn_template_scope scope{p->templates, p->current_template};
  bool pushed = p->current_template != nullptr;
  if (pushed) p->templates = &scope;
  itn_node* type = n->a.node;
  if (type != nullptr && type->kind == nk_template) {
    print_node(p, options, type->a.node);
    // Only the name of a templated target is read in the pushed scope; its arguments are printed
    // after the scope is removed.
    if (pushed) p->templates = scope.next;
    if (p->last == '<') put(p, ' ');
    put(p, '<');
    print_node(p, options, type->b.node);
    if (p->last == '>') put(p, ' ');
    put(p, '>');
    return;
  }
  print_node(p, options, type);
  if (pushed) p->templates = scope.next;
}

bool is_fold(const itn_node* op) {
  return itn_operator_is(op, "fl") || itn_operator_is(op, "fr") || itn_operator_is(op, "fL") || itn_operator_is(op, "fR");
}

void print_fold(itn_print_state* p, int options, itn_node* op, itn_node* fold_op, itn_node* first,
                itn_node* second) {
  long kept = p->pack_index;
  // A fold shows its pack as a single operand, so element selection is switched off here and
  // restored at the end.
  p->pack_index = -1;
  if (itn_operator_is(op, "fl")) {
    put(p, "(...");
    print_expr_operator(p, options, fold_op);
    print_subexpression(p, options, first);
    put(p, ')');
  } else if (itn_operator_is(op, "fr")) {
    put(p, '(');
    print_subexpression(p, options, first);
    print_expr_operator(p, options, fold_op);
    put(p, "...)");
  } else {
    // The two-operand forms put the operator on both sides of the dots, as in "(a+...+b)".
    put(p, '(');
    print_subexpression(p, options, first);
    print_expr_operator(p, options, fold_op);
    put(p, "...");
    print_expr_operator(p, options, fold_op);
    print_subexpression(p, options, second);
    put(p, ')');
  }
  p->pack_index = kept;
}

void print_unary(itn_print_state* p, int options, itn_node* n) {
  itn_node* op = n->a.node;
  itn_node* operand = n->b.node;
  if (op->kind == nk_operator) {
    // The address of a member function shows as its qualified name alone, without the signature.
    if (itn_operator_is(op, "ad") && operand->kind == nk_typed && operand->a.node->kind == nk_qualified &&
        operand->b.node != nullptr && operand->b.node->kind == nk_function_type)
      operand = operand->a.node;
    // An operand wrapped this way marks a postfix operator, so the operand is written before the
    // symbol.
    if (operand->kind == nk_binary_args) {
      print_subexpression(p, options, operand->a.node);
      print_expr_operator(p, options, op);
      return;
    }
    if (itn_operator_is(op, "sZ")) {
      // Prints the number of elements instead of an expression, and 0 when no pack is found.
      put_number(p, pack_length(find_pack(p, operand, 0)));
      return;
    }
    if (itn_operator_is(op, "sP")) {
      long count = 0;
      // An ordinary argument counts as one and an expansion as the length of its pack, so one type
      // plus a pack of three prints 4.
      for (itn_node* e = operand; e != nullptr; e = e->b.node) {
        if (e->a.node != nullptr && e->a.node->kind == nk_pack_expansion)
          count += pack_length(find_pack(p, e->a.node->a.node, 0));
        else
          ++count;
      }
      put_number(p, count);
      return;
    }
  }
  if (op->kind == nk_cast) {
    put(p, '(');
    print_node(p, options, op->a.node);
    put(p, ')');
  } else {
    print_expr_operator(p, options, op);
  }
  if (itn_operator_is(op, "gs")) {
    print_node(p, options, operand);
  } else if (itn_operator_is(op, "st")) {
    // Written here because print_subexpression leaves the parentheses off a plain name.
    put(p, '(');
    print_node(p, options, operand);
    put(p, ')');
  } else {
    print_subexpression(p, options, operand);
  }
}

void print_binary(itn_print_state* p, int options, itn_node* n) {
  itn_node* op = n->a.node;
  itn_node* args = n->b.node;
  // Both operands are non-null, since itn_make_node demands them for these kinds, but their kinds
  // still have to be checked.
  if (args->kind != nk_binary_args) return fail(p);
  itn_node* left = args->a.node;
  itn_node* right = args->b.node;
  // These take a type on the left and print like a named cast, with the type in angle brackets and
  // the value in parentheses.
  if (itn_operator_is(op, "dc") || itn_operator_is(op, "sc") || itn_operator_is(op, "cc") || itn_operator_is(op, "rc")) {
    print_expr_operator(p, options, op);
    put(p, '<');
    print_node(p, options, left);
    put(p, ">(");
    print_node(p, options, right);
    put(p, ')');
    return;
  }
  if (is_fold(op)) return print_fold(p, options, op, left, right, nullptr);
  // A bare '>' inside template arguments would read as the end of the list, so the whole
  // comparison is put in parentheses.
  bool wrap = op->kind == nk_operator && op->a.op->name_length == 1 && op->a.op->name[0] == '>';
  if (wrap) put(p, '(');
  bool call = itn_operator_is(op, "cl");
  // A callee with a known signature prints as its name alone, because the actual arguments follow.
  if (call && left->kind == nk_typed) {
    if (left->b.node == nullptr || left->b.node->kind != nk_function_type) return fail(p);
    print_node(p, options, left->a.node);
  } else {
    print_subexpression(p, options, left);
  }
  if (itn_operator_is(op, "ix")) {
    put(p, '[');
    print_node(p, options, right);
    put(p, ']');
  } else {
    // A call writes no symbol; the parentheses that print_subexpression puts around the argument
    // list do that job.
    if (!call) print_expr_operator(p, options, op);
    print_subexpression(p, options, right);
  }
  if (wrap) put(p, ')');
}

void print_ternary(itn_print_state* p, int options, itn_node* n) {
  itn_node* op = n->a.node;
  itn_node* arg1 = n->b.node;
  // The three operands hang in a chain: arg1 holds the first and points to arg2, which holds the
  // second and third. The third may be null, as arg2 requires just its first member.
  if (arg1->kind != nk_ternary_arg1 || arg1->b.node->kind != nk_ternary_arg2) return fail(p);
  itn_node* first = arg1->a.node;
  itn_node* second = arg1->b.node->a.node;
  itn_node* third = arg1->b.node->b.node;
  if (is_fold(op)) return print_fold(p, options, op, first, second, third);
  if (itn_operator_is(op, "qu")) {
    print_subexpression(p, options, first);
    put(p, '?');
    print_subexpression(p, options, second);
    put(p, " : ");
    print_subexpression(p, options, third);
    return;
  }
  put(p, "new ");
  // An empty placement list is a link without an argument and is left out together with its blank.
  if (first != nullptr && first->a.node != nullptr) {
    print_subexpression(p, options, first);
    put(p, ' ');
  }
  print_node(p, options, second);
  if (third != nullptr) print_subexpression(p, options, third);
}

void print_literal(itn_print_state* p, int options, itn_node* n) {
  bool negative = n->kind == nk_negative_literal;
  itn_node* type = n->a.node;
  itn_node* value = n->b.node;
  literal_form form = type->kind == nk_builtin ? type->a.builtin->form : lf_default;
  if (form >= lf_int && form <= lf_unsigned_long_long && value->kind == nk_name) {
    static constexpr const char* suffixes[] = {"", "u", "l", "ul", "ll", "ull"};
    if (negative) put(p, '-');
    print_node(p, options, value);
    // Relies on the forms from lf_int on being declared in the order of this table. An unsigned
    // long 5 prints as "5ul".
    put(p, suffixes[form - lf_int]);
    return;
  }
  // Other values of a bool, such as 2 or a negative one, fall through to the general form with the
  // type in parentheses.
  if (form == lf_bool && value->kind == nk_name && value->b.length == 1 && !negative &&
      (value->a.text[0] == '0' || value->a.text[0] == '1')) {
    put(p, value->a.text[0] == '1' ? "true" : "false");
    return;
  }
  put(p, '(');
  print_node(p, options, type);
  put(p, ')');
  if (negative) put(p, '-');
  // The value is printed as the tree holds it, and the brackets set it apart from an ordinary
  // number.
  if (form == lf_float) put(p, '[');
  print_node(p, options, value);
  if (form == lf_float) put(p, ']');
}

// Prints the pattern once per element, with the pack index choosing the argument. An empty pack
// prints nothing, and print_list then takes back its comma. Without a known pack, the pattern is
// followed by dots.
void print_pack_expansion(itn_print_state* p, int options, itn_node* n) {
  itn_node* pack = find_pack(p, n->a.node, 0);
  if (pack == nullptr) {
    print_subexpression(p, options, n->a.node);
    put(p, "...");
    return;
  }
  long length = pack_length(pack);
  for (long i = 0; i < length && !p->failed; ++i) {
    if (i > 0) put(p, ", ");
    p->pack_index = i;
    print_node(p, options, n->a.node);
  }
}

void print_prefixed(itn_print_state* p, int options, const char* prefix, itn_node* n) {
  put(p, prefix);
  print_node(p, options, n);
}

// Chooses the text for one node. Call it through print_node, which rules out null, limits nesting
// and keeps the chain of nodes in progress.
void print_kind(itn_print_state* p, int options, itn_node* n) {
  switch (n->kind) {
    case nk_name: return print_name_text(p, options, n);
    case nk_qualified:
      print_node(p, options, n->a.node);
      put(p, scope_separator(options));
      print_node(p, options, n->b.node);
      return;
    case nk_local:
      print_node(p, options, n->a.node);
      put(p, scope_separator(options));
      // The qualifiers stay in place here, as no modifier entry has been queued for them.
      print_local_entity(p, options, n->b.node, false);
      return;
    case nk_typed: return print_typed(p, options, n);
    case nk_template: return print_template(p, options, n);
    case nk_template_param: return print_template_param(p, options, n);
    case nk_function_param:
      if (n->a.number == 0) return put(p, "this");
      put(p, "{parm#");
      put_number(p, n->a.number);
      put(p, '}');
      return;
    case nk_ctor: return print_node(p, options, n->b.node);
    case nk_dtor: return print_prefixed(p, options, "~", n->b.node);
    case nk_vtable: return print_prefixed(p, options, "vtable for ", n->a.node);
    case nk_vtt: return print_prefixed(p, options, "VTT for ", n->a.node);
    case nk_construction_vtable:
      print_prefixed(p, options, "construction vtable for ", n->a.node);
      return print_prefixed(p, options, "-in-", n->b.node);
    case nk_typeinfo: return print_prefixed(p, options, "typeinfo for ", n->a.node);
    case nk_typeinfo_name: return print_prefixed(p, options, "typeinfo name for ", n->a.node);
    case nk_typeinfo_fn: return print_prefixed(p, options, "typeinfo fn for ", n->a.node);
    case nk_thunk: return print_prefixed(p, options, "non-virtual thunk to ", n->a.node);
    case nk_virtual_thunk: return print_prefixed(p, options, "virtual thunk to ", n->a.node);
    case nk_covariant_thunk: return print_prefixed(p, options, "covariant return thunk to ", n->a.node);
    case nk_java_class: return print_prefixed(p, options, "java Class for ", n->a.node);
    case nk_guard: return print_prefixed(p, options, "guard variable for ", n->a.node);
    case nk_tls_init: return print_prefixed(p, options, "TLS init function for ", n->a.node);
    case nk_tls_wrapper: return print_prefixed(p, options, "TLS wrapper function for ", n->a.node);
    case nk_reftemp:
      print_prefixed(p, options, "reference temporary #", n->b.node);
      return print_prefixed(p, options, " for ", n->a.node);
    case nk_hidden_alias: return print_prefixed(p, options, "hidden alias for ", n->a.node);
    case nk_transaction_clone: return print_prefixed(p, options, "transaction clone for ", n->a.node);
    case nk_nontransaction_clone:
      return print_prefixed(p, options, "non-transaction clone for ", n->a.node);
    case nk_std_sub: return put(p, n->a.text, n->b.length);
    case nk_builtin:
      if (java(options))
        return put(p, n->a.builtin->java_name, static_cast<size_t>(n->a.builtin->java_name_length));
      return put(p, n->a.builtin->name, static_cast<size_t>(n->a.builtin->name_length));
    case nk_vendor_type: return print_node(p, options, n->a.node);
    case nk_function_type: return print_function(p, options, n);
    case nk_array_type: return print_array(p, options, n);
    case nk_fixed_point: {
      if (n->b.fixed.saturating) put(p, "_Sat ");
      itn_node* length = n->a.node;
      // Plain int is the default length and is left out. Comparing addresses works because
      // built-in nodes point into the table.
      if (!(length->kind == nk_builtin && length->a.builtin == &builtin_type_table['i' - 'a'])) {
        print_node(p, options, length);
        put(p, ' ');
      }
      return put(p, n->b.fixed.accumulator ? "_Accum" : "_Fract");
    }
    case nk_param_list:
    case nk_template_args: return print_list(p, options, n);
    case nk_init_list:
      if (n->a.node != nullptr) print_node(p, options, n->a.node);
      put(p, '{');
      print_node(p, options, n->b.node);
      return put(p, '}');
    case nk_operator: {
      const operator_row* row = n->a.op;
      put(p, "operator");
      // Word operators need the blank, as in "operator new", while symbols follow directly, as in
      // "operator+".
      if (char_class::is_lower(static_cast<unsigned char>(row->name[0]))) put(p, ' ');
      size_t length = static_cast<size_t>(row->name_length);
      // Some table names may end in a blank meant for use in expressions, which is dropped when
      // the operator itself is named.
      if (length > 0 && row->name[length - 1] == ' ') --length;
      return put(p, row->name, length);
    }
    case nk_extended_operator: return print_prefixed(p, options, "operator ", n->b.node);
    case nk_conversion: return print_conversion(p, options, n);
    case nk_nullary: return print_expr_operator(p, options, n->a.node);
    case nk_unary: return print_unary(p, options, n);
    case nk_binary: return print_binary(p, options, n);
    case nk_ternary: return print_ternary(p, options, n);
    case nk_literal:
    case nk_negative_literal: return print_literal(p, options, n);
    case nk_java_resource: return print_prefixed(p, options, "java resource ", n->a.node);
    case nk_compound_name:
      print_node(p, options, n->a.node);
      return print_node(p, options, n->b.node);
    case nk_character: return put(p, static_cast<char>(n->a.number));
    case nk_number: return put_number(p, n->a.number);
    case nk_decltype:
      print_prefixed(p, options, "decltype (", n->a.node);
      return put(p, ')');
    case nk_global_ctors: return print_prefixed(p, options, "global constructors keyed to ", n->a.node);
    case nk_global_dtors: return print_prefixed(p, options, "global destructors keyed to ", n->a.node);
    case nk_lambda:
      put(p, "{lambda(");
      // Makes template parameters in the signature print as "auto:1" and so on, since a generic
      // lambda has no arguments to look up.
      ++p->lambda_depth;
      print_node(p, options, n->a.node);
      --p->lambda_depth;
      put(p, ")#");
      put_number(p, n->b.number + 1);
      return put(p, '}');
    case nk_unnamed_type:
      put(p, "{unnamed type#");
      put_number(p, n->a.number + 1);
      return put(p, '}');
    case nk_pack_expansion: return print_pack_expansion(p, options, n);
    case nk_abi_tag:
      print_node(p, options, n->a.node);
      print_prefixed(p, options, "[abi:", n->b.node);
      return put(p, ']');
    case nk_clone:
      print_node(p, options, n->a.node);
      print_prefixed(p, options, " [clone ", n->b.node);
      return put(p, ']');
    default:
      if (is_modifier_kind(n->kind)) return print_modifier_node(p, options, n);
      return fail(p);  // cast, default arg and the operand records
  }
}

void print_node(itn_print_state* p, int options, itn_node* n) {
  // A node may be entered once more inside itself, as shared parts can nest, but a third entry is
  // taken for a cycle. The step count bounds trees whose sharing would multiply the work. This
  // exit comes before the counters change, so nothing has to be undone.
  if (n == nullptr || n->printing_count >= 2 || p->depth >= max_prints_in_progress ||
      ++p->steps > demangle_max_steps || n->kind >= nk_kind_count)
    return fail(p);
  ++n->printing_count;
  ++p->depth;
  // Lives in this frame, so it has to be unlinked before the return below.
  itn_component component{p->components, n};
  p->components = &component;
  if (!p->failed) print_kind(p, options, n);
  p->components = component.next;
  --p->depth;
  --n->printing_count;
}

// Counts template nodes and references to template parameters, for the
// saved-scope arrays. Work and depth are bounded; past the bound the print
// fails.
struct scope_counts {
  long templates;
  long references;
  long steps;
  bool too_big;
};

// Follows shared nodes once per path, so repeated uses are counted repeatedly. The totals set
// array sizes, and later bounds checks still guard their use.
void count_scopes(const itn_node* n, scope_counts* c, int depth) {
  if (n == nullptr || c->too_big) return;
  if (depth > max_prints_in_progress || ++c->steps > demangle_max_steps) {
    c->too_big = true;
    return;
  }
  switch (n->kind) {
    case nk_name:
    case nk_template_param:
    case nk_function_param:
    case nk_std_sub:
    case nk_builtin:
    case nk_operator:
    case nk_character:
    case nk_number:
    case nk_unnamed_type: return;
    case nk_ctor:
    case nk_dtor:
    case nk_extended_operator: return count_scopes(n->b.node, c, depth + 1);
    // The second member of several of these holds flags or a number, so only the first is followed
    // as a node.
    case nk_fixed_point:
    case nk_global_ctors:
    case nk_global_dtors:
    case nk_lambda:
    case nk_default_arg: return count_scopes(n->a.node, c, depth + 1);
    case nk_template: ++c->templates; break;
    case nk_reference:
    case nk_rvalue_reference:
      if (n->a.node != nullptr && n->a.node->kind == nk_template_param) ++c->references;
      break;
    default: break;
  }
  count_scopes(n->a.node, c, depth + 1);
  count_scopes(n->b.node, c, depth + 1);
}

}  // namespace

// Returns 1 on success and 0 on failure. The sink may have received part of the text before a
// failure, so callers must discard it when the result is 0.
int itn_print_to_sink(int options, itn_node* tree, itn_sink sink, void* context) {
  scope_counts counts{};
  count_scopes(tree, &counts, 0);
  if (counts.too_big) return 0;
  // Each saved scope copies at most the scopes in force, one per print in
  // progress.
  long saved_capacity = counts.references > 0 ? counts.references : 1;
  if (saved_capacity > max_copy_entries) saved_capacity = max_copy_entries;
  long per_copy = counts.templates < max_prints_in_progress ? counts.templates : max_prints_in_progress;
  // Two references and three templates give 2 saved entries and 6 copied links. Both factors are
  // already capped, at 1024 and 65536, so the product fits in a 32-bit long.
  long copies_capacity = per_copy * saved_capacity;
  // Avoids asking malloc for zero bytes, which may return null and would look like a failed
  // allocation.
  if (copies_capacity < 1) copies_capacity = 1;
  if (copies_capacity > max_copy_entries) copies_capacity = max_copy_entries;

  itn_print_state p{};
  p.sink = sink;
  p.context = context;
  p.saved = static_cast<itn_saved_scope*>(std::malloc(sizeof(itn_saved_scope) * saved_capacity));
  p.copies = static_cast<itn_template_scope*>(std::malloc(sizeof(itn_template_scope) * copies_capacity));
  if (p.saved == nullptr || p.copies == nullptr) {
    // Either allocation may have succeeded alone, and free accepts null, so both pointers are
    // released.
    std::free(p.saved);
    std::free(p.copies);
    return 0;
  }
  // With no references counted, the capacity stays 0 although one entry was allocated, and an
  // unexpected reference fails the print.
  p.saved_capacity = counts.references > 0 ? static_cast<int>(saved_capacity) : 0;
  p.copies_capacity = counts.references > 0 ? static_cast<int>(copies_capacity) : 0;
  print_node(&p, options, tree);
  // Hands over what is left in the buffer, so the sink is called at least once after printing,
  // possibly with an empty piece.
  flush(&p);
  std::free(p.saved);
  std::free(p.copies);
  return p.failed ? 0 : 1;
}
