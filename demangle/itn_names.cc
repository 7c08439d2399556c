// Mangled names, encodings, special names, names and substitutions.
#include <cstring>

#include "demangle/demangle.h"
#include "demangle/itn_parse.h"
#include "support/char_class.h"

namespace {

bool is_digit(char c) { return char_class::is_digit(static_cast<unsigned char>(c)); }
bool is_lower(char c) { return char_class::is_lower(static_cast<unsigned char>(c)); }
bool is_upper(char c) { return char_class::is_upper(static_cast<unsigned char>(c)); }

// short_text is the usual spelling and full_text the expanded one. ctor_name is what a constructor
// of the type is called: for std::string that is basic_string. It is null for std, a namespace
// without constructors.
struct std_sub_row {
  char code;
  const char* short_text;
  const char* full_text;
  const char* ctor_name;
};

constexpr std_sub_row std_sub_table[] = {
    {'t', "std", "std", nullptr},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};

// Stores the pointer and not a copy, so the text has to outlive the tree. The callers pass strings
// from std_sub_table.
itn_node* make_text_node(itn_parse_state* s, itn_node_kind kind, const char* text) {
  itn_node* n = itn_new_leaf(s, kind);
  if (n != nullptr) {
    n->a.text = text;
    n->b.length = std::strlen(text);
  }
  return n;
}

// Removes function-qualifier nodes on top of a node.
itn_node* strip_function_qualifiers(itn_node* n) {
  while (n != nullptr && itn_is_function_qualifier(n->kind)) n = n->a.node;
  return n;
}

// Follows the last component of qualified and local names. A::B::B is a qualified node whose b is
// the constructor, so the first step reaches it.
bool is_ctor_dtor_or_conversion(const itn_node* n) {
  while (n != nullptr) {
    switch (n->kind) {
      case nk_qualified:
      case nk_local: n = n->b.node; break;
      case nk_ctor:
      case nk_dtor:
      case nk_conversion: return true;
      default: return false;
    }
  }
  return false;
}

// Decides whether the first type of the signature is the return type. This holds for templates
// except constructors, destructors and conversions. In _Z1fIiEvT_ the v is the return type and T_
// the parameter, while in _Z1fi the i is already a parameter.
bool has_return_type(const itn_node* n) {
  while (n != nullptr) {
    if (n->kind == nk_local) {
      n = n->b.node;
    } else if (itn_is_function_qualifier(n->kind)) {
      n = n->a.node;
    } else {
      return n->kind == nk_template && !is_ctor_dtor_or_conversion(n->a.node);
    }
  }
  return false;
}

// An offset of a thunk: [n] digits, then '_'.
bool read_offset(itn_parse_state* s) {
  // The offset is only checked for its form. Neither sign nor value is kept, so they don't reach
  // the tree.
  itn_take(s, 'n');
  while (is_digit(itn_peek(s))) itn_advance(s);
  return itn_take(s, '_');
}

// The letter h announces one offset and v two, as in h16_ and v0_n24_. The && keeps the second
// from being read after a failed first.
bool read_call_offset(itn_parse_state* s) {
  if (itn_take(s, 'h')) return read_offset(s);
  if (itn_take(s, 'v')) return read_offset(s) && read_offset(s);
  return false;
}

itn_node* java_resource(itn_parse_state* s) {
  long count = itn_read_decimal(s);
  if (count < 2 || !itn_take(s, '_')) return nullptr;
  // The count includes the '_' just taken, which is also why it must be at least 2. For 5_a$Sb, 4
  // characters are left: a takes 1, $S takes 2 and b takes 1, which spells a/b.
  long left = count - 1;
  itn_node* whole = nullptr;
  while (left > 0) {
    if (s->cursor >= s->end) return nullptr;
    itn_node* piece;
    if (itn_peek(s) == '$') {
      char c;
      switch (itn_peek(s, 1)) {
        case 'S': c = '/'; break;
        case '_': c = '.'; break;
        case '$': c = '$'; break;
        default: return nullptr;
      }
      piece = itn_make_number_leaf(s, nk_character, c);
      itn_advance(s, 2);
      // An escape counts as the two characters it has in the mangled text, not as the one it
      // prints.
      left -= 2;
    } else {
      const char* start = s->cursor;
      long length = 0;
      while (length < left && s->cursor < s->end && itn_peek(s) != '$') {
        itn_advance(s);
        ++length;
      }
      piece = itn_make_name(s, start, static_cast<size_t>(length));
      left -= length;
    }
    if (piece == nullptr) return nullptr;
    // Pieces are joined to the left in pairs, so a single piece stands alone without an
    // nk_compound_name node.
    whole = whole == nullptr ? piece : itn_make_node(s, nk_compound_name, whole, piece);
    if (whole == nullptr) return nullptr;
  }
  return itn_make_node(s, nk_java_resource, whole, nullptr);
}

// Called with the cursor on T or G. Nested encodings are parsed with top_level false, so they keep
// their parameters even when the outer name is wanted without them.
itn_node* special_name(itn_parse_state* s) {
  char first = itn_peek(s);
  char second = itn_peek(s, 1);
  if (second == '\0') return nullptr;
  itn_advance(s, 2);
  if (first == 'T') {
    switch (second) {
      case 'V': return itn_make_node(s, nk_vtable, itn_type(s), nullptr);
      case 'T': return itn_make_node(s, nk_vtt, itn_type(s), nullptr);
      case 'I': return itn_make_node(s, nk_typeinfo, itn_type(s), nullptr);
      case 'S': return itn_make_node(s, nk_typeinfo_name, itn_type(s), nullptr);
      case 'F': return itn_make_node(s, nk_typeinfo_fn, itn_type(s), nullptr);
      case 'J': return itn_make_node(s, nk_java_class, itn_type(s), nullptr);
      // In _ZThn16_N1B1fEv the offset n16_ is checked and skipped, and N1B1fEv is parsed as the
      // target function.
      case 'h':
        if (!read_offset(s)) return nullptr;
        return itn_make_node(s, nk_thunk, itn_encoding(s, false), nullptr);
      case 'v':
        if (!read_offset(s) || !read_offset(s)) return nullptr;
        return itn_make_node(s, nk_virtual_thunk, itn_encoding(s, false), nullptr);
      case 'c':
        if (!read_call_offset(s) || !read_call_offset(s)) return nullptr;
        return itn_make_node(s, nk_covariant_thunk, itn_encoding(s, false), nullptr);
      case 'C': {
        // The derived type comes first in the text and the base last, but the node stores base in
        // a and derived in b.
        itn_node* derived = itn_type(s);
        if (itn_read_decimal(s) < 0 || !itn_take(s, '_')) return nullptr;
        itn_node* base = itn_type(s);
        return itn_make_node(s, nk_construction_vtable, base, derived);
      }
      case 'H': return itn_make_node(s, nk_tls_init, itn_name(s), nullptr);
      case 'W': return itn_make_node(s, nk_tls_wrapper, itn_name(s), nullptr);
      default: return nullptr;
    }
  }
  switch (second) {
    case 'V': return itn_make_node(s, nk_guard, itn_name(s), nullptr);
    case 'R': {
      // Name and number are read in separate statements because both move the cursor, and C++
      // leaves the evaluation order of function arguments unspecified.
      itn_node* name = itn_name(s);
      itn_node* number = itn_make_number_leaf(s, nk_number, itn_read_decimal(s));
      return itn_make_node(s, nk_reftemp, name, number);
    }
    case 'A': return itn_make_node(s, nk_hidden_alias, itn_encoding(s, false), nullptr);
    case 'T':
      if (itn_take(s, 'n'))
        return itn_make_node(s, nk_nontransaction_clone, itn_encoding(s, false), nullptr);
      // Any letter other than n is skipped and taken as a transaction clone, so there has to be
      // one left.
      if (s->cursor >= s->end) return nullptr;
      itn_advance(s);
      return itn_make_node(s, nk_transaction_clone, itn_encoding(s, false), nullptr);
    case 'r': return java_resource(s);
    default: return nullptr;
  }
}

// ".suffix" then any ".digits" groups.
itn_node* clone_suffix(itn_parse_state* s, itn_node* encoding) {
  const char* start = s->cursor;
  // The caller has seen the '.' at the cursor, so the test starts one character later. With
  // .isra.0.cold the first call takes .isra.0 and a second one wraps the result with .cold.
  char c = itn_peek(s, 1);
  if (is_lower(c) || c == '_') {
    itn_advance(s, 2);
    while (is_lower(itn_peek(s)) || itn_peek(s) == '_') itn_advance(s);
  }
  while (itn_peek(s) == '.' && is_digit(itn_peek(s, 1))) {
    itn_advance(s);
    while (is_digit(itn_peek(s))) itn_advance(s);
  }
  // The text starts at the dot, so the suffix keeps its punctuation.
  itn_node* suffix = itn_make_name(s, start, static_cast<size_t>(s->cursor - start));
  return itn_make_node(s, nk_clone, encoding, suffix);
}

itn_node* abi_tags(itn_parse_state* s, itn_node* n) {
  // itn_source_name makes each tag the last name, so the old one is saved and restored. Otherwise
  // the constructor in N3FooB5cxx11C1E would be called cxx11 instead of Foo.
  itn_node* last = s->last_name;
  while (n != nullptr && itn_take(s, 'B')) n = itn_make_node(s, nk_abi_tag, n, itn_source_name(s));
  s->last_name = last;
  return n;
}

itn_node* ctor_dtor_name(itn_parse_state* s) {
  if (itn_take(s, 'C')) {
    // For an inheriting constructor a type follows the digit. It has to be parsed to move past it,
    // but isn't stored in the node.
    bool inheriting = itn_take(s, 'I');
    char c = itn_peek(s);
    if (c < '1' || c > '5') return nullptr;
    itn_advance(s);
    if (inheriting && itn_type(s) == nullptr) return nullptr;
    // A constructor takes its name from the one before it, so C1 with nothing in front is
    // rejected.
    if (s->last_name == nullptr) return nullptr;
    itn_node* n = itn_new_leaf(s, nk_ctor);
    if (n != nullptr) itn_fill_ctor(n, c - '0', s->last_name);
    return n;
  }
  itn_advance(s);  // 'D'
  int kind;
  // The digits are mapped by hand because they start at 0 and skip 3, while the dtor values start
  // at 1 so that 0 can mean none.
  switch (itn_peek(s)) {
    case '0': kind = dtor_deleting; break;
    case '1': kind = dtor_complete; break;
    case '2': kind = dtor_base; break;
    case '4': kind = dtor_unified; break;
    case '5': kind = dtor_group; break;
    default: return nullptr;
  }
  itn_advance(s);
  if (s->last_name == nullptr) return nullptr;
  itn_node* n = itn_new_leaf(s, nk_dtor);
  if (n != nullptr) itn_fill_dtor(n, kind, s->last_name);
  return n;
}

itn_node* nested_name(itn_parse_state* s) {
  itn_advance(s);  // 'N'
  itn_node* top = nullptr;
  // Qualifiers come before the name they apply to. top becomes the outermost node and hole the
  // slot where the finished name goes; without qualifiers hole is top itself.
  itn_node** hole = itn_cv_qualifiers(s, &top, true);
  if (hole == nullptr) return nullptr;
  // The ref-qualifier also stands before the name, so its node is made now and gets its child once
  // the name is complete.
  itn_node* ref = nullptr;
  if (itn_peek(s) == 'R' || itn_peek(s) == 'O') {
    ref = itn_make_node(s, itn_peek(s) == 'R' ? nk_ref_this : nk_rvalue_ref_this, nullptr, nullptr);
    if (ref == nullptr) return nullptr;
    itn_advance(s);
  }
  itn_node* prefix = nullptr;
  // Builds the name from left to right, with prefix holding what has been read so far. An empty
  // name leaves prefix null and is rejected after the loop.
  while (itn_peek(s) != 'E') {
    char c = itn_peek(s);
    bool from_sub = false;
    itn_node* component;
    // DT and Dt have to be tested before the general D case, which would read them as a destructor
    // and fail.
    if (c == 'D' && (itn_peek(s, 1) == 'T' || itn_peek(s, 1) == 't')) {
      component = itn_decltype(s);
    } else if (c == 'D' || is_digit(c) || is_lower(c) || c == 'C' || c == 'U' || c == 'L') {
      component = itn_unqualified_name(s);
    } else if (c == 'S') {
      component = itn_substitution(s, true);
      from_sub = true;
    } else if (c == 'I') {
      if (prefix == nullptr) return nullptr;
      // Template arguments replace the prefix instead of adding a component, so the joining step
      // below skips them. component is set just to pass the null test.
      prefix = itn_make_node(s, nk_template, prefix, itn_template_args(s));
      component = prefix;
    } else if (c == 'T') {
      component = itn_template_param(s);
    } else if (c == 'M') {
      if (prefix == nullptr) return nullptr;
      // M adds no text, and continue keeps the prefix from being recorded a second time.
      itn_advance(s);
      continue;
    } else {
      return nullptr;
    }
    if (component == nullptr) return nullptr;
    if (c != 'I') prefix = prefix == nullptr ? component : itn_make_node(s, nk_qualified, prefix, component);
    if (prefix == nullptr) return nullptr;
    // Each prefix becomes a substitution candidate, but the complete name before E does not.
    // N1A1B1fE records A and A::B but not A::B::f. A component from S isn't recorded here, as it
    // is in the table already or is a fixed abbreviation.
    if (!from_sub && itn_peek(s) != 'E' && !itn_add_sub(s, prefix)) return nullptr;
  }
  if (prefix == nullptr) return nullptr;
  itn_advance(s);  // 'E'
  *hole = prefix;
  if (ref != nullptr) {
    // The ref-qualifier goes outside the const and volatile nodes, so it is the root that callers
    // see.
    ref->a.node = top;
    return ref;
  }
  return top;
}

itn_node* local_name(itn_parse_state* s) {
  itn_advance(s);  // 'Z'
  itn_node* encoding = itn_encoding(s, false);
  if (encoding == nullptr || !itn_take(s, 'E')) return nullptr;
  itn_node* entity;
  if (itn_take(s, 's')) {
    if (!itn_discriminator(s)) return nullptr;
    entity = itn_make_word(s, "string literal");
  } else {
    // -1 stands for no default argument, since a compact number of 0 is valid.
    long default_arg = -1;
    if (itn_take(s, 'd')) {
      default_arg = itn_compact_number(s);
      if (default_arg < 0) return nullptr;
    }
    entity = itn_name(s);
    if (entity == nullptr) return nullptr;
    // Lambdas and unnamed types carry their own number, so no discriminator is read after them.
    if (entity->kind != nk_lambda && entity->kind != nk_unnamed_type && !itn_discriminator(s))
      return nullptr;
    if (default_arg >= 0) {
      itn_node* wrapped = itn_new_leaf(s, nk_default_arg);
      if (wrapped == nullptr) return nullptr;
      wrapped->a.node = entity;
      wrapped->b.number = default_arg;
      entity = wrapped;
    }
  }
  // The return type of the enclosing function is dropped. For Z1fIiEvT_E1x the void is parsed, as
  // it has to be, and then removed from the tree.
  if (encoding->kind == nk_typed && encoding->b.node != nullptr &&
      encoding->b.node->kind == nk_function_type)
    encoding->b.node->a.node = nullptr;
  return itn_make_node(s, nk_local, encoding, entity);
}

}  // namespace

// At top level _Z is required. Inside an expression the underscore may be missing, so both L_Z and
// LZ work.
itn_node* itn_mangled_name(itn_parse_state* s, bool top_level) {
  if (top_level) {
    if (itn_peek(s) != '_' || itn_peek(s, 1) != 'Z') return nullptr;
    itn_advance(s, 2);
  } else {
    itn_take(s, '_');
    if (!itn_take(s, 'Z')) return nullptr;
  }
  itn_node* n = itn_encoding(s, top_level);
  // Clone suffixes are read only with parameters. A '.' followed by something else stays unread,
  // and parse_text then rejects the text.
  if (top_level && (s->options & demangle_opt_params)) {
    while (n != nullptr && itn_peek(s) == '.') {
      char c = itn_peek(s, 1);
      if (!is_lower(c) && c != '_' && !is_digit(c)) break;
      n = clone_suffix(s, n);
    }
  }
  return n;
}

itn_node* itn_encoding(itn_parse_state* s, bool top_level) {
  itn_depth_guard guard(s);
  if (!guard.ok) return nullptr;
  char c = itn_peek(s);
  if (c == 'G' || c == 'T') return special_name(s);
  itn_node* name = itn_name(s);
  if (name == nullptr) return nullptr;
  // Only the name is wanted, so the signature is left unread. Qualifiers that belong to the
  // parameter list go with it, both on the name itself and on the entity inside a local name.
  if (top_level && !(s->options & demangle_opt_params)) {
    name = strip_function_qualifiers(name);
    if (name != nullptr && name->kind == nk_local) name->b.node = strip_function_qualifiers(name->b.node);
    return name;
  }
  c = itn_peek(s);
  // Nothing after the name means a variable, not a function. E ends an encoding nested in another
  // one.
  if (c == '\0' || c == 'E') return name;
  itn_node* type = itn_bare_function_type(s, has_return_type(name));
  if (type == nullptr) return nullptr;
  // A nested encoding of a local name has its return type cleared, in line with what local_name
  // does to the enclosing function.
  if (!top_level && name->kind == nk_local) type->a.node = nullptr;
  return itn_make_node(s, nk_typed, name, type);
}

itn_node* itn_name(itn_parse_state* s) {
  itn_depth_guard guard(s);
  if (!guard.ok) return nullptr;
  switch (itn_peek(s)) {
    case 'N': return nested_name(s);
    case 'Z': return local_name(s);
    case 'U': return itn_unqualified_name(s);
    case 'S': {
      // St is only a prefix for the name that follows, so it is handled here. Other S forms are
      // complete names and go to itn_substitution.
      if (itn_peek(s, 1) == 't') {
        itn_advance(s, 2);
        itn_node* n = itn_make_node(s, nk_qualified, itn_make_word(s, "std"), itn_unqualified_name(s));
        if (n == nullptr || itn_peek(s) != 'I') return n;
        // The template name has to be recorded before its arguments are read, since they may refer
        // to it and their own entries are numbered after it. In St6vectorIiE the entry is
        // std::vector.
        if (!itn_add_sub(s, n)) return nullptr;
        return itn_make_node(s, nk_template, n, itn_template_args(s));
      }
      itn_node* n = itn_substitution(s, false);
      if (n == nullptr || itn_peek(s) != 'I') return n;
      // No entry is added before the arguments here: the name came from the table or is a fixed
      // abbreviation.
      return itn_make_node(s, nk_template, n, itn_template_args(s));
    }
    default: {
      itn_node* n = itn_unqualified_name(s);
      if (n == nullptr || itn_peek(s) != 'I') return n;
      if (!itn_add_sub(s, n)) return nullptr;
      return itn_make_node(s, nk_template, n, itn_template_args(s));
    }
  }
}

itn_node* itn_unqualified_name(itn_parse_state* s) {
  char c = itn_peek(s);
  itn_node* n;
  if (is_digit(c)) {
    n = itn_source_name(s);
  } else if (is_lower(c)) {
    if (c == 'o' && itn_peek(s, 1) == 'n') itn_advance(s, 2);
    n = itn_operator_name(s);
    // The literal operator is followed by its suffix, which becomes the operand of a unary node.
    if (n != nullptr && itn_operator_is(n, "li"))
      n = itn_make_node(s, nk_unary, n, itn_source_name(s));
  } else if (c == 'C' || c == 'D') {
    n = ctor_dtor_name(s);
  } else if (c == 'L') {
    itn_advance(s);
    n = itn_source_name(s);
    // Names marked with L may carry a discriminator, which is read past and not stored.
    if (n != nullptr && !itn_discriminator(s)) return nullptr;
  } else if (c == 'U' && itn_peek(s, 1) == 'l') {
    itn_advance(s, 2);
    itn_node* params = itn_param_list(s);
    if (params == nullptr || !itn_take(s, 'E')) return nullptr;
    long number = itn_compact_number(s);
    if (number < 0) return nullptr;
    n = itn_new_leaf(s, nk_lambda);
    if (n == nullptr) return nullptr;
    n->a.node = params;
    n->b.number = number;
    // Lambdas and unnamed types are recorded here, inside the name parser, while ordinary names
    // are recorded by the callers.
    if (!itn_add_sub(s, n)) return nullptr;
  } else if (c == 'U' && itn_peek(s, 1) == 't') {
    itn_advance(s, 2);
    long number = itn_compact_number(s);
    if (number < 0) return nullptr;
    n = itn_make_number_leaf(s, nk_unnamed_type, number);
    if (!itn_add_sub(s, n)) return nullptr;
  } else {
    return nullptr;
  }
  // A null n passes through unchanged, so failures of the branches above need no test of their
  // own.
  return abi_tags(s, n);
}

itn_node* itn_source_name(itn_parse_state* s) {
  long length = itn_read_decimal(s);
  if (length < 1) return nullptr;
  itn_node* n = nullptr;
  // The length comes from the text, so it is compared with what is left before the cursor moves.
  if (s->end - s->cursor >= length) {
    const char* text = s->cursor;
    itn_advance(s, static_cast<int>(length));
    if ((s->options & demangle_opt_java) && itn_peek(s) == '$') itn_advance(s);
    // Names such as _GLOBAL__N_1, 12 characters long, stand for an unnamed namespace and get a
    // readable text. A length of at least 10 makes index 9 readable.
    if (length >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 &&
        (text[8] == '.' || text[8] == '_' || text[8] == '$') && text[9] == 'N')
      n = itn_make_word(s, "(anonymous namespace)");
    else
      n = itn_make_name(s, text, static_cast<size_t>(length));
  }
  // Also stores null when the name was cut short, so a constructor can't pick up an older name.
  s->last_name = n;
  return n;
}

itn_node* itn_substitution(itn_parse_state* s, bool prefix) {
  itn_advance(s);  // 'S'
  char c = itn_peek(s);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    // S_ is entry 0, and with a base-36 number the entry is that number plus one: S0_ is 1, SA_ is
    // 11 and S10_ is 37.
    uint32_t index = 0;
    if (c != '_') {
      uint32_t value = 0;
      for (;;) {
        c = itn_peek(s);
        if (c == '_') break;
        uint32_t digit;
        if (is_digit(c))
          digit = static_cast<uint32_t>(c - '0');
        else if (is_upper(c))
          digit = static_cast<uint32_t>(c - 'A' + 10);
        else
          return nullptr;
        uint32_t next = value * 36 + digit;
        if (next < value) return nullptr;
        value = next;
        itn_advance(s);
      }
      index = value + 1;
      // The largest 32-bit value plus one wraps to 0, which would be mistaken for S_.
      if (index == 0) return nullptr;
    }
    itn_advance(s);  // '_'
    // Only components already recorded can be referred to. The returned node is shared with its
    // earlier place in the tree.
    if (index >= static_cast<uint32_t>(s->sub_count)) return nullptr;
    return s->subs[index];
  }
  for (const std_sub_row& row : std_sub_table) {
    if (row.code != c) continue;
    itn_advance(s);
    // Before a constructor or destructor the expanded form is used even without the option, so
    // that the class name matches the basic_string that follows it.
    bool full = (s->options & demangle_opt_expand_std) || (prefix && (itn_peek(s) == 'C' || itn_peek(s) == 'D'));
    if (row.ctor_name != nullptr) {
      // The last name is set from the table because no source name was read. In NSsC1Ev this gives
      // the constructor the name basic_string.
      s->last_name = make_text_node(s, nk_std_sub, row.ctor_name);
      if (s->last_name == nullptr) return nullptr;
    }
    itn_node* n = make_text_node(s, nk_std_sub, full ? row.full_text : row.short_text);
    if (n == nullptr || itn_peek(s) != 'B') return n;
    // With a tag the abbreviation becomes a new component, as in SsB5cxx11, and has to be
    // recorded. Without one it takes no entry.
    n = abi_tags(s, n);
    return itn_add_sub(s, n) ? n : nullptr;
  }
  return nullptr;
}

// Stores only the number. The parameter isn't looked up here, so the node doesn't depend on which
// template arguments have been read.
itn_node* itn_template_param(itn_parse_state* s) {
  itn_advance(s);  // 'T'
  long number = itn_compact_number(s);
  if (number < 0) return nullptr;
  return itn_make_number_leaf(s, nk_template_param, number);
}
