// The demangler's entries: classify, parse, print.
#include <cstdlib>
#include <cstring>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/itn_parse.h"

namespace {

enum class text_class { none, mangled, global_ctors, global_dtors, type };

// The order of the tests matters: with demangle_opt_types set, text that matches neither prefix
// counts as a type, so that test has to come last.
text_class classify(const char* text, size_t length, int options) {
  if (length >= 2 && text[0] == '_' && text[1] == 'Z') return text_class::mangled;
  // The length is tested first because the comparisons read up to index 10. Both _GLOBAL__I_ and
  // _GLOBAL__D_ match, with '.', '_' or '$' accepted at index 8.
  if (length >= 11 && std::memcmp(text, "_GLOBAL_", 8) == 0 &&
      (text[8] == '.' || text[8] == '_' || text[8] == '$') && (text[9] == 'I' || text[9] == 'D') &&
      text[10] == '_')
    return text[9] == 'I' ? text_class::global_ctors : text_class::global_dtors;
  if (options & demangle_opt_types) return text_class::type;
  return text_class::none;
}

itn_node* parse(itn_parse_state* s, text_class kind) {
  switch (kind) {
    case text_class::mangled: return itn_mangled_name(s, true);
    case text_class::global_ctors:
    case text_class::global_dtors: {
      // A prefix such as _GLOBAL__I_ is 11 characters long. What follows is parsed if it starts
      // with _Z and is otherwise taken as a plain name.
      s->cursor = s->start + 11;
      itn_node* operand;
      if (s->end - s->cursor >= 2 && s->cursor[0] == '_' && s->cursor[1] == 'Z') {
        itn_advance(s, 2);
        operand = itn_encoding(s, false);
      } else {
        operand = itn_make_name(s, s->cursor, static_cast<size_t>(s->end - s->cursor));
      }
      // Drops whatever the operand left unread, so the check for leftover text in parse_text
      // passes for these two forms.
      s->cursor = s->end;
      return itn_make_node(s, kind == text_class::global_ctors ? nk_global_ctors : nk_global_dtors,
                           operand, nullptr);
    }
    case text_class::type: return itn_type(s);
    case text_class::none: break;
  }
  return nullptr;
}

// Parses the text into a tree in storage owned by `storage`; null when the
// text is not accepted.
struct parsed_tree {
  // Both arrays are freed together by the destructor, and tree points into nodes. Pass the struct
  // by pointer: a copy would free the same arrays a second time.
  itn_node* nodes = nullptr;
  itn_node** subs = nullptr;
  itn_node* tree = nullptr;
  ~parsed_tree() {
    std::free(nodes);
    std::free(subs);
  }
};

// Sets up a parse state over the text with its node store and
// substitution table.
bool prepare(const char* mangled, size_t length, int options, parsed_tree* out, itn_parse_state* s) {
  // A name this long would print past the output bound.
  if (length > demangle_max_output) return false;
  itn_parse_state_init(mangled, options, length, s);
  // Two nodes per character plus one, and one table entry per character plus one: _Z1fv has 5
  // characters and gets 11 nodes and 6 entries. The parse state only borrows the pointers. The
  // destructor of out frees them, also when just one of the two allocations worked.
  out->nodes = static_cast<itn_node*>(std::malloc(sizeof(itn_node) * (2 * length + 1)));
  out->subs = static_cast<itn_node**>(std::malloc(sizeof(itn_node*) * (length + 1)));
  s->nodes = out->nodes;
  s->subs = out->subs;
  return out->nodes != nullptr && out->subs != nullptr;
}

bool parse_text(const char* mangled, int options, parsed_tree* out) {
  size_t length = std::strlen(mangled);
  text_class kind = classify(mangled, length, options);
  itn_parse_state s;
  if (kind == text_class::none || !prepare(mangled, length, options, out, &s)) return false;
  out->tree = parse(&s, kind);
  // With parameters wanted, the whole text has to be consumed. Without them itn_encoding stops
  // after the name, so leftover text is normal and accepted.
  if ((options & demangle_opt_params) && s.cursor != s.end) return false;
  return out->tree != nullptr;
}

int demangle_to_sink(const char* mangled, int options, itn_sink sink, void* context) {
  // Has to live until the print is done, because the tree lies in its node array.
  parsed_tree parsed;
  if (!parse_text(mangled, options, &parsed)) return 0;
  return itn_print_to_sink(options, parsed.tree, sink, context);
}

struct itn_out_buffer {
  char* text;
  size_t length;
  size_t capacity;
  bool failed;
};

void itn_out_buffer_append(const char* piece, size_t length, void* context) {
  auto* out = static_cast<itn_out_buffer*>(context);
  // A failure sticks. Without this test the next piece would start a new buffer, and the result
  // would lack its beginning.
  if (out->failed) return;
  size_t need = out->length + length + 1;
  if (need > out->capacity) {
    // Capacity doubles from 2 until the text and its NUL fit: a first piece of 10 bytes needs 11
    // and gets 16.
    size_t capacity = out->capacity == 0 ? 2 : out->capacity;
    while (capacity < need) capacity *= 2;
    char* grown = static_cast<char*>(std::realloc(out->text, capacity));
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it is released here. Clearing the
      // fields keeps into_buffer from releasing it again.
      std::free(out->text);
      *out = {nullptr, 0, 0, true};
      return;
    }
    out->text = grown;
    out->capacity = capacity;
  }
  std::memcpy(out->text + out->length, piece, length);
  out->length += length;
  out->text[out->length] = '\0';
}

// Runs a print or a demangling into a new buffer.
template <typename Run>
char* into_buffer(itn_out_buffer out, size_t* capacity, Run run) {
  // The run appends to this function's own copy of out, so a buffer passed in belongs to this
  // function until it is returned or freed.
  int ok = run(&out);
  // A run that succeeds without sending a single piece also ends here, unless the buffer was
  // allocated beforehand.
  if (!ok || out.failed || out.text == nullptr) {
    std::free(out.text);
    if (capacity != nullptr) *capacity = out.failed ? 1 : 0;
    return nullptr;
  }
  if (capacity != nullptr) *capacity = out.capacity;
  return out.text;
}

}  // namespace

char* itanium_demangle(const char* mangled, int options) {
  return itn_demangle_alloc(mangled, options, nullptr);
}

char* itanium_demangle_java(const char* mangled) {
  return itanium_demangle(mangled, demangle_opt_params | demangle_opt_java | demangle_opt_return_last);
}

int itanium_demangle_sink(const char* mangled, int options, itn_sink sink, void* context) {
  return demangle_to_sink(mangled, options, sink, context);
}

int itanium_demangle_java_sink(const char* mangled, itn_sink sink, void* context) {
  return demangle_to_sink(mangled, demangle_opt_params | demangle_opt_java | demangle_opt_return_last,
                          sink, context);
}

char* itn_demangle_alloc(const char* mangled, int options, size_t* capacity) {
  return into_buffer({nullptr, 0, 0, false}, capacity, [&](itn_out_buffer* out) {
    return demangle_to_sink(mangled, options, itn_out_buffer_append, out);
  });
}

char* itn_print_alloc(int options, itn_node* tree, size_t estimate, size_t* capacity) {
  itn_out_buffer out{nullptr, 0, 0, false};
  if (estimate > 0) {
    // Rounds the estimate up to a power of two, at least 2: an estimate of 100 allocates 128
    // bytes. A low estimate only costs later growth.
    size_t first = 2;
    while (first < estimate) first *= 2;
    out.text = static_cast<char*>(std::malloc(first));
    if (out.text == nullptr) {
      if (capacity != nullptr) *capacity = 1;
      return nullptr;
    }
    // Makes the buffer a valid empty string, so a print that emits nothing returns an empty string
    // instead of null.
    out.text[0] = '\0';
    out.capacity = first;
  }
  return into_buffer(out, capacity, [&](itn_out_buffer* o) {
    return itn_print_to_sink(options, tree, itn_out_buffer_append, o);
  });
}

int itn_ctor_dtor_kinds(const char* mangled, int* ctor_kind, int* dtor_kind) {
  *ctor_kind = 0;
  *dtor_kind = 0;
  parsed_tree parsed;
  itn_parse_state s;
  if (!prepare(mangled, std::strlen(mangled), demangle_style_kiv_v3, &parsed, &s)) return 0;
  // Walks down to the innermost name. The last component of a qualified or local name is in b,
  // while the name of a function or template is in a. For _ZN1AC1Ev the walk passes the
  // nk_qualified node, reaches nk_ctor and stores 1.
  for (const itn_node* n = itn_mangled_name(&s, true); n != nullptr;) {
    switch (n->kind) {
      case nk_qualified:
      case nk_local: n = n->b.node; break;
      case nk_typed:
      case nk_template: n = n->a.node; break;
      case nk_ctor: *ctor_kind = static_cast<int>(n->a.number); return 1;
      case nk_dtor: *dtor_kind = static_cast<int>(n->a.number); return 1;
      default: return 0;
    }
  }
  return 0;
}

int itn_mangled_ctor_kind(const char* mangled) {
  // Neither variable needs an initial value: the call sets both to 0 before it parses, so text
  // that fails to parse or names something else yields 0.
  int ctor_kind;
  int dtor_kind;
  itn_ctor_dtor_kinds(mangled, &ctor_kind, &dtor_kind);
  return ctor_kind;
}

int itn_mangled_dtor_kind(const char* mangled) {
  int ctor_kind;
  int dtor_kind;
  itn_ctor_dtor_kinds(mangled, &ctor_kind, &dtor_kind);
  return dtor_kind;
}
