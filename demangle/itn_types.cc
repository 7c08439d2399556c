// Types, qualifiers, function types and template arguments.
#include "demangle/itn_parse.h"
#include "support/char_class.h"

namespace {

// Parses the type part of Itanium-mangled names into itn_node trees. itn_type is the centre: it
// limits recursion, lets type_body choose a parser from the next character or two, and then
// records the result as a substitution candidate unless the chosen branch cleared that flag. The
// parsers share the cursor, node count and substitution count in the parse state, and report
// failure by returning null, in general without rewinding. Qualifiers, parameters and template
// arguments form linked chains, built by writing through a pointer to the last open link. The
// order in which candidates are recorded matters, since later back-references count on it.
bool is_digit(char c) { return char_class::is_digit(static_cast<unsigned char>(c)); }
bool is_upper(char c) { return char_class::is_upper(static_cast<unsigned char>(c)); }

// The gaps match the empty rows of builtin_type_table; a letter accepted here without a row would
// yield a builtin with no name. Of the letters left out, 'r' is a qualifier and 'u' starts a
// vendor type.
bool is_builtin_letter(char c) {
  return (c >= 'a' && c <= 'j') || (c >= 'l' && c <= 'o') || c == 's' || c == 't' ||
         (c >= 'v' && c <= 'z');
}

// Looks ahead without consuming. It must accept just what itn_cv_qualifiers consumes: if it said
// yes to more, qualified_type would get an empty chain and re-enter itn_type at the same cursor
// until the depth guard stopped it.
bool starts_qualifier(const itn_parse_state* s) {
  char c = itn_peek(s);
  if (c == 'r' || c == 'V' || c == 'K') return true;
  char d = itn_peek(s, 1);
  return c == 'D' && (d == 'x' || d == 'o' || d == 'O' || d == 'w');
}

// Reads an expression with the in-expression flag set.
itn_node* expression_in(itn_parse_state* s) {
  // Saved rather than cleared afterwards, because expressions nest: an inner one must leave the
  // flag set for the outer one. The restore also runs when parsing fails.
  bool saved = s->in_expression;
  s->in_expression = true;
  itn_node* n = itn_expression(s);
  s->in_expression = saved;
  return n;
}

// Reads all leading qualifiers as one chain, outermost first, and hangs the type from its open
// end. For "VKi", top is volatile, its child const, and the hole in const receives int. The caller
// records only the whole, so "Ki" does not become a candidate here.
itn_node* qualified_type(itn_parse_state* s) {
  itn_node* top = nullptr;
  itn_node** hole = itn_cv_qualifiers(s, &top, false);
  if (hole == nullptr) return nullptr;
  itn_node* inner;
  // Calls itn_function_type directly instead of itn_type, so the unqualified function type is not
  // recorded as a candidate of its own.
  if (itn_peek(s) == 'F') {
    inner = itn_function_type(s);
    // Qualifiers of a function type apply to its object parameter.
    for (itn_node* q = top; q != nullptr; q = q->a.node) {
      // Other kinds in the chain, such as noexcept, keep their kind.
      if (q->kind == nk_restrict) q->kind = nk_restrict_this;
      else if (q->kind == nk_volatile) q->kind = nk_volatile_this;
      else if (q->kind == nk_const) q->kind = nk_const_this;
      if (&q->a.node == hole) break;
    }
  } else {
    inner = itn_type(s);
  }
  if (inner == nullptr) return nullptr;
  // For "KFvvRE" the inner result is ref-this over the function. The function moves into the hole
  // of const-this, and const-this goes under ref-this, giving ref-this, const-this, function. The
  // function must be moved out first, as the next assignment overwrites its link.
  if (inner->kind == nk_ref_this || inner->kind == nk_rvalue_ref_this) {
    // The ref-qualifier prints after the cv-qualifiers.
    *hole = inner->a.node;
    inner->a.node = top;
    return inner;
  }
  *hole = inner;
  return top;
}

// "A10_i" has the dimension 10, kept as text; "A_i" has none and leaves it null; anything else
// before the underscore is read as an expression.
itn_node* array_type(itn_parse_state* s) {
  itn_advance(s);  // 'A'
  itn_node* dimension = nullptr;
  if (!itn_take(s, '_')) {
    if (is_digit(itn_peek(s))) {
      const char* start = s->cursor;
      while (is_digit(itn_peek(s))) itn_advance(s);
      dimension = itn_make_name(s, start, static_cast<size_t>(s->cursor - start));
    } else {
      dimension = expression_in(s);
    }
    if (dimension == nullptr || !itn_take(s, '_')) return nullptr;
  }
  return itn_make_node(s, nk_array_type, dimension, itn_type(s));
}

// Outside a conversion, the bare parameter is recorded before its arguments are parsed, so it
// takes a lower substitution number than types inside them.
itn_node* template_param_type(itn_parse_state* s) {
  itn_node* param = itn_template_param(s);
  if (param == nullptr || itn_peek(s) != 'I') return param;
  if (!s->in_conversion) {
    if (!itn_add_sub(s, param)) return nullptr;
    return itn_make_node(s, nk_template, param, itn_template_args(s));
  }
  // In a conversion type the arguments may belong to the enclosing name.
  const char* cursor = s->cursor;
  int next_node = s->next_node;
  int sub_count = s->sub_count;
  itn_node* args = itn_template_args(s);
  // A second 'I' after the list shows that the first list belonged to the parameter and the next
  // one to the enclosing name.
  if (args != nullptr && itn_peek(s) == 'I') {
    if (!itn_add_sub(s, param)) return nullptr;
    return itn_make_node(s, nk_template, param, args);
  }
  // Undoes the trial parse so the enclosing name can read the same arguments again. Leaving
  // sub_count raised would record their types twice and shift later back-references.
  s->cursor = cursor;
  s->next_node = next_node;
  s->sub_count = sub_count;
  return param;
}

itn_node* fixed_point_type(itn_parse_state* s) {
  // Only the presence of digits before the type is kept; their value, like that of the digits
  // after it, is skipped.
  bool accumulator = is_digit(itn_peek(s));
  while (is_digit(itn_peek(s))) itn_advance(s);
  itn_node* length = itn_type(s);
  if (length == nullptr) return nullptr;
  while (is_digit(itn_peek(s))) itn_advance(s);
  bool saturating = false;
  // The character after the digits is consumed whatever it is, but only 's' marks saturation. The
  // test keeps the cursor from passing the end.
  if (s->cursor < s->end) {
    saturating = itn_peek(s) == 's';
    itn_advance(s);
  }
  itn_node* n = itn_new_leaf(s, nk_fixed_point);
  if (n == nullptr) return nullptr;
  n->a.node = length;
  n->b.fixed.accumulator = accumulator;
  n->b.fixed.saturating = saturating;
  return n;
}

// "Dv4_f" is a vector of 4 floats; an underscore right after "Dv" announces an expression as the
// dimension instead.
itn_node* vector_type(itn_parse_state* s) {
  itn_node* dimension;
  if (itn_take(s, '_')) {
    dimension = expression_in(s);
  } else {
    dimension = itn_make_number_leaf(s, nk_number, itn_read_decimal(s));
  }
  if (dimension == nullptr || !itn_take(s, '_')) return nullptr;
  return itn_make_node(s, nk_vector_type, dimension, itn_type(s));
}

// D and a second letter. *candidate says whether the type is one.
itn_node* d_type(itn_parse_state* s, bool* candidate) {
  char c = itn_peek(s, 1);
  // Returns before the advance because itn_decltype skips the two letters itself; the candidate
  // flag stays true.
  if (c == 'T' || c == 't') return itn_decltype(s);
  itn_advance(s, 2);
  *candidate = false;
  switch (c) {
    case 'p':
      *candidate = true;
      return itn_make_node(s, nk_pack_expansion, itn_type(s), nullptr);
    case 'a': return itn_make_word(s, "auto");
    case 'c': return itn_make_word(s, "decltype(auto)");
    // Indexes 26 to 32 are the rows that follow the 26 letters in builtin_type_table, so the two
    // must change together.
    case 'f': return itn_make_builtin(s, 26);
    case 'd': return itn_make_builtin(s, 27);
    case 'e': return itn_make_builtin(s, 28);
    case 'h': return itn_make_builtin(s, 29);
    case 's': return itn_make_builtin(s, 30);
    case 'i': return itn_make_builtin(s, 31);
    case 'n': return itn_make_builtin(s, 32);
    case 'F': return fixed_point_type(s);
    case 'v':
      *candidate = true;
      return vector_type(s);
    default: return nullptr;
  }
}

itn_node* type_body(itn_parse_state* s, bool* candidate) {
  char c = itn_peek(s);
  // Tested ahead of the switch because 'D' is shared: "Dx" or "Do" opens a qualifier, while "Dp"
  // or "Dv" must reach d_type.
  if (starts_qualifier(s)) return qualified_type(s);
  if (is_builtin_letter(c)) {
    *candidate = false;
    itn_advance(s);
    // The letter is the row index: 'i' - 'a' is 8, the row of int.
    return itn_make_builtin(s, c - 'a');
  }
  switch (c) {
    case 'u':
      itn_advance(s);
      return itn_make_node(s, nk_vendor_type, itn_source_name(s), nullptr);
    case 'N':
    case 'Z': return itn_name(s);
    case 'A': return array_type(s);
    case 'C':
    case 'G':
    case 'P':
    case 'R':
    case 'O': {
      itn_advance(s);
      itn_node_kind kind = c == 'C'   ? nk_complex
                           : c == 'G' ? nk_imaginary
                           : c == 'P' ? nk_pointer
                           : c == 'R' ? nk_reference
                                      : nk_rvalue_reference;
      return itn_make_node(s, kind, itn_type(s), nullptr);
    }
    case 'F': return itn_function_type(s);
    case 'M': {
      itn_advance(s);
      // Parsed in its own statement because the class comes first in the input and C++ leaves the
      // evaluation order of call arguments unspecified.
      itn_node* cls = itn_type(s);
      if (cls == nullptr) return nullptr;
      return itn_make_node(s, nk_member_pointer, cls, itn_type(s));
    }
    case 'T': return template_param_type(s);
    case 'S': {
      char d = itn_peek(s, 1);
      // These are numbered back-references such as "S_" or "S0_"; other letters after 'S' are left
      // to itn_name.
      if (is_digit(d) || is_upper(d) || d == '_') {
        itn_node* sub = itn_substitution(s, false);
        // A bare back-reference is already in the table and must not be recorded again. With
        // arguments added it forms a new type, so the flag stays true.
        if (sub == nullptr || itn_peek(s) != 'I') {
          *candidate = false;
          return sub;
        }
        return itn_make_node(s, nk_template, sub, itn_template_args(s));
      }
      itn_node* n = itn_name(s);
      if (n != nullptr && n->kind == nk_std_sub) *candidate = false;
      return n;
    }
    case 'U': {
      itn_advance(s);
      itn_node* qualifier = itn_source_name(s);
      if (qualifier != nullptr && itn_peek(s) == 'I')
        qualifier = itn_make_node(s, nk_template, qualifier, itn_template_args(s));
      if (qualifier == nullptr) return nullptr;
      // The vendor qualifier is read before the type but stored as the second child, leaving the
      // type in the first as with the other qualifiers.
      return itn_make_node(s, nk_vendor_qual, itn_type(s), qualifier);
    }
    case 'D': return d_type(s, candidate);
    default:
      if (is_digit(c)) return itn_name(s);
      return nullptr;
  }
}

}  // namespace

// Records a type after its parts have recorded themselves. If "PKi" is the first type seen, "Ki"
// becomes "S_" and the pointer "S0_"; int is a builtin and takes no number.
itn_node* itn_type(itn_parse_state* s) {
  itn_depth_guard guard(s);
  if (!guard.ok) return nullptr;
  bool candidate = true;
  itn_node* n = type_body(s, &candidate);
  if (n == nullptr) return nullptr;
  if (candidate && !itn_add_sub(s, n)) return nullptr;
  return n;
}

// Returns the address of the link still to be filled, which the caller must set. Without
// qualifiers that is top itself, so null means only failure. The member flag selects the kinds
// that apply to the object parameter.
itn_node** itn_cv_qualifiers(itn_parse_state* s, itn_node** top, bool member) {
  itn_node** hole = top;
  for (;;) {
    char c = itn_peek(s);
    itn_node* n;
    if (c == 'r' || c == 'V' || c == 'K') {
      itn_advance(s);
      itn_node_kind kind = c == 'r' ? (member ? nk_restrict_this : nk_restrict)
                           : c == 'V' ? (member ? nk_volatile_this : nk_volatile)
                                      : (member ? nk_const_this : nk_const);
      n = itn_make_node(s, kind, nullptr, nullptr);
    } else if (c == 'D') {
      char d = itn_peek(s, 1);
      if (d == 'x') {
        itn_advance(s, 2);
        n = itn_make_node(s, nk_transaction_safe, nullptr, nullptr);
      } else if (d == 'o') {
        itn_advance(s, 2);
        n = itn_make_node(s, nk_noexcept, nullptr, nullptr);
      } else if (d == 'O') {
        itn_advance(s, 2);
        itn_node* e = expression_in(s);
        if (e == nullptr || !itn_take(s, 'E')) return nullptr;
        n = itn_make_node(s, nk_noexcept, nullptr, e);
      } else if (d == 'w') {
        itn_advance(s, 2);
        itn_node* types = itn_param_list(s);
        if (types == nullptr || !itn_take(s, 'E')) return nullptr;
        n = itn_make_node(s, nk_throw_spec, nullptr, types);
      } else {
        // Any other D code begins a type, so it is left unread for the caller.
        break;
      }
    } else {
      break;
    }
    if (n == nullptr) return nullptr;
    *hole = n;
    hole = &n->a.node;
  }
  return hole;
}

// Returns the node unchanged when there is no ref-qualifier, so null after a valid node means that
// the wrapper could not be made.
itn_node* itn_ref_qualifier(itn_parse_state* s, itn_node* node) {
  if (itn_take(s, 'R')) return itn_make_node(s, nk_ref_this, node, nullptr);
  if (itn_take(s, 'O')) return itn_make_node(s, nk_rvalue_ref_this, node, nullptr);
  return node;
}

itn_node* itn_function_type(itn_parse_state* s) {
  if (!itn_take(s, 'F')) return nullptr;
  // The optional 'Y' marks extern "C" linkage; it is accepted and dropped from the tree.
  itn_take(s, 'Y');
  itn_node* n = itn_bare_function_type(s, true);
  if (n == nullptr) return nullptr;
  n = itn_ref_qualifier(s, n);
  if (n == nullptr || !itn_take(s, 'E')) return nullptr;
  return n;
}

itn_node* itn_bare_function_type(itn_parse_state* s, bool has_return_type) {
  // A 'J' forces a return type to be read even when the caller passed false.
  if (itn_take(s, 'J')) has_return_type = true;
  itn_node* return_type = nullptr;
  if (has_return_type) {
    return_type = itn_type(s);
    if (return_type == nullptr) return nullptr;
  }
  itn_node* params = itn_param_list(s);
  if (params == nullptr) return nullptr;
  return itn_make_node(s, nk_function_type, return_type, params);
}

itn_node* itn_param_list(itn_parse_state* s) {
  itn_node* head = nullptr;
  itn_node** tail = &head;
  for (;;) {
    char c = itn_peek(s);
    if (c == '\0' || c == 'E' || c == '.') break;
    // In "FvvRE" this 'R' is the function's ref-qualifier, not a reference parameter; stopping
    // here leaves it for itn_ref_qualifier.
    if ((c == 'R' || c == 'O') && itn_peek(s, 1) == 'E') break;
    itn_node* type = itn_type(s);
    if (type == nullptr) return nullptr;
    itn_node* entry = itn_make_node(s, nk_param_list, type, nullptr);
    if (entry == nullptr) return nullptr;
    *tail = entry;
    tail = &entry->b.node;
  }
  // An empty list is an error, because a function without parameters is spelled with a single 'v'.
  if (head == nullptr) return nullptr;
  // A lone void means no parameters. The entry stays with a null type, so callers can still tell
  // an empty list from a failure.
  if (head->b.node == nullptr && head->a.node->kind == nk_builtin &&
      head->a.node->a.builtin->form == lf_void)
    head->a.node = nullptr;
  return head;
}

itn_node* itn_template_args(itn_parse_state* s) {
  if (!itn_take(s, 'I') && !itn_take(s, 'J')) return nullptr;
  return itn_template_args_body(s);
}

itn_node* itn_template_args_body(itn_parse_state* s) {
  itn_depth_guard guard(s);
  if (!guard.ok) return nullptr;
  // "IE" yields a node with two null children, since a null result would read as failure.
  if (itn_take(s, 'E')) return itn_make_node(s, nk_template_args, nullptr, nullptr);
  // Names inside the arguments may replace last_name, so the earlier value is put back once the
  // list closes.
  itn_node* last_name = s->last_name;
  itn_node* head = nullptr;
  itn_node** tail = &head;
  while (!itn_take(s, 'E')) {
    itn_node* arg;
    switch (itn_peek(s)) {
      case 'I':
      // A nested list becomes a single entry of the outer one, which keeps an argument pack
      // together.
      case 'J': arg = itn_template_args(s); break;
      case 'L': arg = itn_expr_primary(s); break;
      case 'X':
        itn_advance(s);
        arg = expression_in(s);
        // An 'X' expression has its own closing 'E'; leaving it unread would end the whole list
        // too early.
        if (arg != nullptr && !itn_take(s, 'E')) return nullptr;
        break;
      default: arg = itn_type(s); break;
    }
    if (arg == nullptr) return nullptr;
    itn_node* entry = itn_make_node(s, nk_template_args, arg, nullptr);
    if (entry == nullptr) return nullptr;
    *tail = entry;
    tail = &entry->b.node;
  }
  s->last_name = last_name;
  return head;
}

itn_node* itn_decltype(itn_parse_state* s) {
  // The letters are skipped unchecked, so callers must already have seen them at the cursor, as
  // d_type does.
  itn_advance(s, 2);  // "DT" or "Dt"
  itn_node* e = expression_in(s);
  if (e == nullptr || !itn_take(s, 'E')) return nullptr;
  return itn_make_node(s, nk_decltype, e, nullptr);
}
