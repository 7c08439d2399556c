// The old-style demangler: a recursive-descent reader over the mangled
// text that builds the declaration and remembers types for back-references.
#include "demangle/old_style.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "support/char_class.h"
#include "support/checked_alloc.h"

// Turns mangled names of several older C++ schemes into readable declarations, and maps operator
// codes to operator text and back. A request tries the special forms first where the style has
// them; otherwise it finds the "__" that ends the function name, and then reads the tail, putting
// scopes in front of the name and argument lists behind it. The readers share a text cursor that
// moves past what they consume, and a work state holding counters and tables of earlier types and
// names, which back-references index. A reader that returns false may leave its cursor, output and
// state half changed, so its caller must fail too, or clear or restore them. A work state starts
// zeroed and is released with old_demangle_state_free.
char demangle_markers[3] = {'$', '.', '$'};

namespace {

struct old_operator {
  const char* code;
  // Carries its own leading blank where a word follows "operator", so that plain concatenation
  // gives both "operator new" and "operator+".
  const char* text;
  // Consulted just when going from text to code: mangled_operator_code wants it equal to the
  // qualifiers option. Lookups by code ignore it, so both spellings of an operator can be read in
  // either mode.
  bool qualifier_spelling;
};

// Order matters. expression() takes the first entry whose code is a prefix of its input, so "plus"
// has to stand before "pl" or the rest "us" would be read as an operand. mangled_operator_code
// also returns the first match: "*=" gives "amu" because it precedes "aml".
constexpr old_operator old_operators[79] = {
    {"nw", " new", true},        {"dl", " delete", true},      {"new", " new", false},
    {"delete", " delete", false}, {"vn", " new []", true},     {"vd", " delete []", true},
    {"as", "=", true},           {"ne", "!=", true},           {"eq", "==", true},
    {"ge", ">=", true},          {"gt", ">", true},            {"le", "<=", true},
    {"lt", "<", true},           {"plus", "+", false},         {"pl", "+", true},
    {"apl", "+=", true},         {"minus", "-", false},        {"mi", "-", true},
    {"ami", "-=", true},         {"mult", "*", false},         {"ml", "*", true},
    {"amu", "*=", true},         {"aml", "*=", true},          {"convert", "+", false},
    {"negate", "-", false},      {"trunc_mod", "%", false},    {"md", "%", true},
    {"amd", "%=", true},         {"trunc_div", "/", false},    {"dv", "/", true},
    {"adv", "/=", true},         {"truth_andif", "&&", false}, {"aa", "&&", true},
    {"truth_orif", "||", false}, {"oo", "||", true},           {"truth_not", "!", false},
    {"nt", "!", true},           {"postincrement", "++", false}, {"pp", "++", true},
    {"postdecrement", "--", false}, {"mm", "--", true},        {"bit_ior", "|", false},
    {"or", "|", true},           {"aor", "|=", true},          {"bit_xor", "^", false},
    {"er", "^", true},           {"aer", "^=", true},          {"bit_and", "&", false},
    {"ad", "&", true},           {"aad", "&=", true},          {"bit_not", "~", false},
    {"co", "~", true},           {"call", "()", false},        {"cl", "()", true},
    {"alshift", "<<", false},    {"ls", "<<", true},           {"als", "<<=", true},
    {"arshift", ">>", false},    {"rs", ">>", true},           {"ars", ">>=", true},
    {"component", "->", false},  {"pt", "->", true},           {"rf", "->", true},
    {"indirect", "*", false},    {"method_call", "->()", false}, {"addr", "&", false},
    {"array", "[]", false},      {"vc", "[]", true},           {"compound", ", ", false},
    {"cm", ", ", true},          {"cond", "?:", false},        {"cn", "?:", true},
    {"max", ">?", false},        {"mx", ">?", true},           {"min", "<?", false},
    {"mn", "<?", true},          {"nop", "", false},           {"rm", "->*", true},
    {"sz", "sizeof ", true},
};

// Indexed by a bit mask: 1 for const, 2 for volatile, 4 for __restrict. The letters C and u
// together make 1 + 4 = 5, "const __restrict".
constexpr const char* member_qualifier_texts[8] = {
    "",           "const",               "volatile",           "const volatile",
    "__restrict", "const __restrict", "volatile __restrict", "const volatile __restrict"};

// Tells value() how a template value argument is written, since digits mean a number, a character
// code or the length of a symbol name depending on the type before them. tk_none makes value()
// fail.
enum type_kind { tk_none, tk_pointer, tk_reference, tk_rvalue_reference, tk_integral, tk_bool,
                 tk_char, tk_real };

bool digit(char c) { return char_class::is_digit(static_cast<unsigned char>(c)); }
bool lower(char c) { return char_class::is_lower(static_cast<unsigned char>(c)); }

bool is_marker(char c) {
  // The test for the terminator keeps the end of the text from counting as a marker even if an
  // entry of the writable marker array is zero.
  return c != '\0' && (c == demangle_markers[0] || c == demangle_markers[1] || c == demangle_markers[2]);
}

const char* find_marker(const char* text) {
  for (; *text != '\0'; ++text)
    if (is_marker(*text)) return text;
  return nullptr;
}

// Matches the whole code, unlike the prefix search in expression(), and gives nullptr for an
// unknown one, which the callers pass on to a null check.
const old_operator* operator_by_code(std::string_view code) {
  for (const old_operator& op : old_operators)
    if (code == op.code) return &op;
  return nullptr;
}

// Requests share one budget: the engine re-enters itself through the
// entry for names inside names.
struct old_budget {
  // Counts nested requests and nested calls of type() together, so recursion is bounded whichever
  // way it goes.
  int depth;
  // Runs on through all nested requests; the outermost one starts it again at zero.
  long steps;
};
old_budget budget;

// One request, or one engine re-entered from inside another.
struct budget_scope {
  bool ok;
  // The depth goes up even when the limit is passed and ok becomes false, because the destructor
  // lowers it in either case. Resetting the steps at depth zero alone stops nested requests from
  // renewing the budget.
  budget_scope() {
    if (budget.depth == 0) budget.steps = 0;
    ok = ++budget.depth <= demangle_max_depth;
  }
  ~budget_scope() { --budget.depth; }
  // A copy would lower the depth a second time when it is destroyed.
  budget_scope(const budget_scope&) = delete;
  budget_scope& operator=(const budget_scope&) = delete;
};

// A growable table of owned texts.
struct text_table {
  // These point at the fields of the work state, so a table object is a throwaway view: growth
  // through one view is seen by the next one made.
  char*** items;
  int* count;
  int* capacity;
  int first_capacity;

  // Stores a terminated copy, so the argument may be a slice of a longer text. Capacity starts at
  // first_capacity and doubles, for example 3, 6, 12. Growth moves the array of pointers but not
  // the texts, so a pointer to a stored text stays good.
  void add(std::string_view text) const {
    if (*count == *capacity) {
      int grown = *capacity == 0 ? first_capacity : *capacity * 2;
      *items = static_cast<char**>(checked_realloc(*items, sizeof(char*) * static_cast<size_t>(grown)));
      *capacity = grown;
    }
    char* copy = static_cast<char*>(checked_malloc(text.size() + 1));
    // An empty view may hold a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    (*items)[(*count)++] = copy;
  }
  // Frees the texts but keeps the array and its capacity for the next additions.
  void clear() const {
    for (int i = 0; i < *count; ++i) std::free((*items)[i]);
    *count = 0;
  }
  // Resets the pointer and capacity as well, so the table can be released again, or filled from
  // first_capacity once more.
  void release() const {
    clear();
    std::free(*items);
    *items = nullptr;
    *capacity = 0;
  }
};

// A copy of the work state, for the split choice that tries each "__".
struct saved_work {
  int constructors;
  int destructors;
  bool static_member;
  int template_start;
  int member_qualifiers;
  int nesting;
  int repeats;
  int expanding_depth;
  std::string types;  // NUL-separated texts of the three tables
  std::string k_names;
  std::string b_types;
  std::string previous;
};

// Holds nothing but a pointer to the work state, so several instances may follow one another on
// the same state. The lifetime of the tables belongs to the caller that owns the state.
class old_demangler {
 public:
  explicit old_demangler(old_demangle_state* work) : w(work) {}

  char* run(const char* name);
  // Reads one type without the name handling of run(); conversion operators use it.
  bool run_type(const char** p, demangle_text& out) { return type(p, out); }

 private:
  old_demangle_state* w;

  // True when at least one of the given bits is set, so callers can pass a union of styles.
  bool style(int bits) const { return (w->options & bits) != 0; }
  bool auto_or_kiv() const { return style(demangle_style_auto | demangle_style_kiv); }
  bool lucid_arm_hp() const { return style(demangle_style_lucid | demangle_style_arm | demangle_style_hp); }
  bool lucid_arm_hp_edg() const { return lucid_arm_hp() || style(demangle_style_edg); }
  bool params() const { return style(demangle_opt_params); }
  bool qualifiers() const { return style(demangle_opt_qualifiers); }
  bool java() const { return style(demangle_opt_java); }
  const char* separator() const { return java() ? "." : "::"; }

  text_table types() const { return {&w->types, &w->type_count, &w->type_capacity, 3}; }
  text_table k_names() const { return {&w->k_names, &w->k_name_count, &w->k_name_capacity, 5}; }
  text_table b_types() const { return {&w->b_types, &w->b_type_count, &w->b_type_capacity, 5}; }

  // False once the budget is spent. Loops and recursive readers call it because a few characters
  // of back-references or repeat counts can ask for far more work than the length of the input
  // suggests.
  static bool step() { return ++budget.steps <= demangle_max_steps; }

  // Counts.
  static int count(const char** p);
  static int count_with_underscores(const char** p);
  static int short_count(const char** p);

  void remember_type(const char* start, size_t length);
  void forget_types() { types().clear(); }
  void save(saved_work* saved) const;
  void restore(saved_work* saved);

  bool special_name(const char** p, demangle_text& decl);
  bool prefix(const char** p, demangle_text& decl);
  bool split_at(const char** p, demangle_text& decl, const char* split);
  bool function_name(const char** p, demangle_text& decl, const char* split);
  bool signature(const char** p, demangle_text& decl);
  bool args(const char** p, demangle_text& decl);
  bool nested_args(const char** p, demangle_text& decl);
  bool arg(const char** p, demangle_text& out);
  bool type(const char** p, demangle_text& out, type_kind* kind = nullptr);
  bool fundamental(const char** p, demangle_text& out, type_kind* kind);
  bool template_param_ref(const char** p, demangle_text& out);
  bool type_number(const char** p, int* number);
  bool class_name(const char** p, demangle_text& out);
  bool class_in_tail(const char** p, demangle_text& decl);
  bool qualified(const char** p, demangle_text& out, bool function_name, bool append);
  bool kiv_template(const char** p, demangle_text& out, demangle_text* raw, bool is_type);
  bool value(const char** p, type_kind kind, demangle_text& out);
  bool expression(const char** p, demangle_text& out);
  bool older_template_name(const char** p, int length, demangle_text& out);
  bool older_template_args(const char* p, const char* end, demangle_text& out);
  bool hp_template_args(const char** p, demangle_text& out);
  bool vtbl_names(const char* p, demangle_text& decl);
  void demangled_or_copy(std::string_view text, demangle_text& out);
};

// Reads a run of digits. Gives -1 when there is none or when the value exceeds INT_MAX; on
// overflow the remaining digits are still skipped, so the cursor ends up behind the number either
// way.
int old_demangler::count(const char** p) {
  if (!digit(**p)) return -1;
  long n = 0;
  bool overflow = false;
  while (digit(**p)) {
    if (!overflow) {
      n = n * 10 + (**p - '0');
      if (n > INT_MAX) overflow = true;
    }
    ++*p;
  }
  return overflow ? -1 : static_cast<int>(n);
}

// Reads one digit, or a longer number between underscores: "5" is 5, "_12_" is 12, and "12" is 1
// with the "2" left unread. Gives -1 for anything else.
int old_demangler::count_with_underscores(const char** p) {
  if (**p == '_') {
    ++*p;
    int n = count(p);
    if (n < 0 || **p != '_') return -1;
    ++*p;
    return n;
  }
  if (!digit(**p)) return -1;
  return *(*p)++ - '0';
}

// Reads one digit unless a longer run ends in an underscore: "12_" is 12 with the underscore
// consumed, while "12i" is 1 and leaves "2i". The long form is tried on a second pointer, so the
// cursor does not move if it fails.
int old_demangler::short_count(const char** p) {
  if (!digit(**p)) return -1;
  int n = **p - '0';
  const char* q = *p + 1;
  if (digit(*q)) {
    const char* r = *p;
    int all = count(&r);
    if (*r == '_' && all >= 0) {
      *p = r + 1;
      return all;
    }
  }
  *p = q;
  return n;
}

// Keeps the mangled text, not the readable one, and the type is read again at each reference.
// Inside nested argument lists and re-read types nothing is recorded, because an extra entry would
// shift the numbers that later references use.
void old_demangler::remember_type(const char* start, size_t length) {
  if (w->nesting > 0) return;
  types().add(std::string_view(start, length));
}

void join_table(std::string* out, char** items, int n) {
  for (int i = 0; i < n; ++i) {
    out->append(items[i]);
    out->push_back('\0');
  }
}

// Undoes join_table. Entries are terminated strings and contain no NUL themselves, so the
// separator is unambiguous and empty entries survive: "a", NUL, NUL gives "a" and "".
void split_table(const std::string& joined, const text_table& table) {
  table.clear();
  for (size_t pos = 0; pos < joined.size();) {
    size_t end = joined.find('\0', pos);
    table.add(std::string_view(joined).substr(pos, end - pos));
    pos = end + 1;
  }
}

// Applies `f` to each scalar field of the work state and its saved copy.
template <typename F>
void each_scalar(old_demangle_state* w, saved_work* saved, F f) {
  f(w->constructors, saved->constructors);
  f(w->destructors, saved->destructors);
  f(w->static_member, saved->static_member);
  f(w->template_start, saved->template_start);
  f(w->member_qualifiers, saved->member_qualifiers);
  f(w->nesting, saved->nesting);
  f(w->repeats, saved->repeats);
  f(w->expanding_depth, saved->expanding_depth);
}

// The tables are appended to the strings in the copy, so it has to be a fresh saved_work; a used
// one would end up with both sets of entries.
void old_demangler::save(saved_work* saved) const {
  each_scalar(w, saved, [](auto& live, auto& kept) { kept = live; });
  join_table(&saved->types, w->types, w->type_count);
  join_table(&saved->k_names, w->k_names, w->k_name_count);
  join_table(&saved->b_types, w->b_types, w->b_type_count);
  saved->previous = w->previous_arg.view();
}

void old_demangler::restore(saved_work* saved) {
  split_table(saved->types, types());
  split_table(saved->k_names, k_names());
  split_table(saved->b_types, b_types());
  each_scalar(w, saved, [](auto& live, auto& kept) { live = kept; });
  w->previous_arg.clear();
  w->previous_arg.append(saved->previous);
}

// Reads a name inside a name through the public entry, and falls back to the raw text if that
// fails. The local copy is needed because the entry takes a terminated string while the argument
// is a slice of a longer one.
void old_demangler::demangled_or_copy(std::string_view text, demangle_text& out) {
  std::string copy(text);
  char* demangled = demangle_symbol(copy.c_str(), w->options);
  if (demangled != nullptr) {
    out.append(demangled);
    std::free(demangled);
  } else {
    out.append(text);
  }
}

// Special names: destructors, virtual tables, static members, thunks and
// type_info records.
bool old_demangler::special_name(const char** mangled, demangle_text& decl) {
  const char* p = *mangled;
  // A destructor: only the counter is raised here. The class that follows is left for signature(),
  // which builds the "~" name from it.
  if (p[0] == '_' && is_marker(p[1]) && p[2] == '_') {
    ++w->destructors;
    *mangled = p + 3;
    return true;
  }
  bool vt_marker = std::strncmp(p, "_vt", 3) == 0 && is_marker(p[3]);
  if (vt_marker || std::strncmp(p, "__vt_", 5) == 0) {
    p += vt_marker ? 4 : 5;
    // Each piece has to end at a marker or at the end of the text, and markers become separators:
    // "_vt$3Foo$3Bar" gives "Foo::Bar virtual table".
    while (*p != '\0') {
      if (!step()) return false;
      bool ok = true;
      if (*p == 'Q' || *p == 'K') {
        ok = qualified(&p, decl, false, true);
      } else if (*p == 't') {
        ok = kiv_template(&p, decl, nullptr, true);
      } else if (digit(*p)) {
        int n = count(&p);
        if (n < 0 || static_cast<size_t>(n) > std::strlen(p)) continue;
        decl.append(std::string_view(p, static_cast<size_t>(n)));
        p += n;
      } else {
        const char* marker = find_marker(p);
        size_t n = marker != nullptr ? static_cast<size_t>(marker - p) : std::strlen(p);
        decl.append(std::string_view(p, n));
        p += n;
      }
      if (!ok) return false;
      if (is_marker(*p)) {
        decl.append(separator());
        ++p;
      } else if (*p != '\0') {
        return false;
      }
    }
    decl.append(" virtual table");
    *mangled = p;
    return true;
  }
  // A static data member, class first and member after the marker: "_3Foo$bar" gives "Foo::bar".
  if (p[0] == '_' && (digit(p[1]) || p[1] == 'Q' || p[1] == 't') && find_marker(p) != nullptr) {
    const char* first_marker = find_marker(p);
    ++p;
    bool ok;
    if (*p == 'Q') {
      ok = qualified(&p, decl, false, true);
    } else if (*p == 't') {
      ok = kiv_template(&p, decl, nullptr, true);
    } else {
      int n = count(&p);
      ok = n > 0 && static_cast<size_t>(n) <= std::strlen(p);
      if (ok) {
        if (n > 10 && std::strncmp(p, "_GLOBAL_", 8) == 0 && is_marker(p[8]) && p[9] == 'N' && p[10] == p[8])
          decl.append("{anonymous}");
        else
          decl.append(std::string_view(p, static_cast<size_t>(n)));
        p += n;
      }
    }
    // The class has to end exactly at the first marker. Otherwise the text merely resembles this
    // form and has to be left to the ordinary reader.
    if (!ok || p != first_marker) return false;
    decl.append(separator());
    decl.append(p + 1);
    *mangled = p + std::strlen(p);
    return true;
  }
  if (std::strncmp(p, "__thunk_", 8) == 0) {
    p += 8;
    int delta = count(&p);
    if (delta < 0 || *p != '_') return false;
    ++p;
    // The target of the thunk gets its own state, so its types are not mixed with the numbering of
    // the outer name. The returned text is owned separately and outlives the release of that
    // state.
    old_demangle_state inner{};
    inner.options = w->options;
    char* method = old_style_demangle(&inner, p);
    old_demangle_state_free(&inner);
    if (method == nullptr) return false;
    char head[64];
    // The name holds the magnitude and the output shows it negated, so "__thunk_8_" prints
    // "delta:-8". count() never exceeds INT_MAX, so the negation cannot overflow, and the longest
    // number fits the buffer.
    std::snprintf(head, sizeof head, "virtual function thunk (delta:%d) for ", -delta);
    decl.append(head);
    decl.append(method);
    std::free(method);
    *mangled = p + std::strlen(p);
    return true;
  }
  if (std::strncmp(p, "__ti", 4) == 0 || std::strncmp(p, "__tf", 4) == 0) {
    bool node = p[3] == 'i';
    p += 4;
    bool ok;
    if (*p == 'Q' || *p == 'K')
      ok = qualified(&p, decl, false, true);
    else if (*p == 't')
      ok = kiv_template(&p, decl, nullptr, true);
    else
      ok = type(&p, decl);
    // The type has to use up the whole name; leftover text means it is not a type_info record.
    if (!ok || *p != '\0') return false;
    decl.append(node ? " type_info node" : " type_info function");
    *mangled = p;
    return true;
  }
  return false;
}

// The first "__" of the text, the last two of a longer run of underscores.
const char* find_split(const char* text) {
  const char* split = std::strstr(text, "__");
  // Moving to the end of the run leaves extra underscores with the name: "a___b" splits into "a_"
  // and "b".
  if (split != nullptr)
    while (split[2] == '_') ++split;
  return split;
}

// The names come innermost first, so they are collected and then written backwards: "3Foo__3Bar"
// gives "Bar::Foo virtual table". The views point into the input, which has to stay in place until
// the output is built. Empty input and more than 64 names fail.
bool old_demangler::vtbl_names(const char* p, demangle_text& decl) {
  std::string_view names[64];
  int n = 0;
  while (*p != '\0') {
    int length = count(&p);
    if (length <= 0 || static_cast<size_t>(length) > std::strlen(p) || n == 64) return false;
    names[n++] = std::string_view(p, static_cast<size_t>(length));
    p += length;
    if (std::strncmp(p, "__", 2) == 0)
      p += 2;
    else if (*p != '\0')
      return false;
  }
  for (int i = n - 1; i >= 0; --i) {
    decl.append(names[i]);
    if (i > 0) decl.append("::");
  }
  decl.append(" virtual table");
  return n > 0;
}

// Removes a leading wrapper such as an import or global-constructor mark, then finds the function
// name. On success the cursor is at the tail for signature(), or at the end if everything has been
// read.
bool old_demangler::prefix(const char** mangled, demangle_text& decl) {
  const char* p = *mangled;
  size_t length = std::strlen(p);
  // The length test makes sure that something remains after the wrapper is removed.
  if (length > 6 && (std::strncmp(p, "_imp__", 6) == 0 || std::strncmp(p, "__imp_", 6) == 0)) {
    w->import_stub = true;
    p += 6;
  } else if (length > 10 && std::strncmp(p, "_GLOBAL_", 8) == 0 && is_marker(p[8]) &&
             (p[9] == 'I' || p[9] == 'D') && p[10] == p[8]) {
    // The value 2 marks a "keyed to" function. It is kept apart from real constructors and
    // destructors by testing bit 1 for those: a constructor inside such a name raises the count to
    // 3, and writing its name brings it back to 2.
    if (p[9] == 'I')
      w->constructors = 2;
    else
      w->destructors = 2;
    p += 11;
    if (special_name(&p, decl)) {
      *mangled = p;
      return true;
    }
    // The failed attempt may have written part of a name, although its cursor change is not taken
    // over.
    decl.clear();
  } else if (style(demangle_style_arm | demangle_style_hp | demangle_style_edg)) {
    if (std::strncmp(p, "__std__", 7) == 0) {
      w->destructors = 2;
      p += 7;
    } else if (std::strncmp(p, "__sti__", 7) == 0) {
      w->constructors = 2;
      p += 7;
    }
  }
  // Kept for the fallback at the end, which prints the key of a "keyed to" function as it stands
  // when it cannot be read.
  const char* rest = p;
  bool ok = false;
  const char* split = find_split(p);
  if (split == nullptr) {
    ok = false;
  } else if (split == p && (digit(split[2]) || split[2] == 'Q' || split[2] == 't' || split[2] == 'K' ||
                            split[2] == 'H')) {
    if (lucid_arm_hp() && digit(split[2])) {
      // A local variable.
      p = split + 2;
      // The number is skipped and its value is not used; the rest is printed as the name.
      count(&p);
      decl.append(p);
      *mangled = p + std::strlen(p);
      return true;
    }
    if (auto_or_kiv()) ++w->constructors;
    *mangled = split + 2;
    return true;
  } else if ((style(demangle_style_arm) && std::strncmp(split, "__pt", 4) == 0) ||
             (style(demangle_style_edg) &&
              (std::strncmp(split, "__tm", 4) == 0 || std::strncmp(split, "__ps", 4) == 0 ||
               std::strncmp(split, "__pt", 4) == 0))) {
    // Here the markers belong to a class template with no function around it, so the whole
    // remaining text is read as one class name.
    const char* q = p;
    if (older_template_name(&q, static_cast<int>(std::strlen(q)), decl)) {
      *mangled = q;
      return true;
    }
    ok = false;
  } else if (split == p) {
    if (lucid_arm_hp_edg() && std::strncmp(p, "__vtbl__", 8) == 0) {
      ok = vtbl_names(p + 8, decl);
      if (ok) {
        *mangled = p + std::strlen(p);
        return true;
      }
    } else {
      // A name that itself begins with underscores, such as "__ct__3Foo". The search for the split
      // has to start behind them, or it would find the leading pair again; split_at still receives
      // the full name "__ct".
      const char* q = split;
      while (*q == '_') ++q;
      split = find_split(q);
      if (split != nullptr && split[2] != '\0') {
        ok = split_at(&p, decl, split);
        if (ok) *mangled = p;
      }
    }
  } else if (split[2] != '\0') {
    ok = split_at(&p, decl, split);
    if (ok) *mangled = p;
  }
  if (!ok && (w->constructors == 2 || w->destructors == 2)) {
    decl.clear();
    decl.append(rest);
    *mangled = rest + std::strlen(rest);
    return true;
  }
  return ok;
}

// Chooses where the function name ends: in the older styles, or when no
// other "__" follows, at the first one; otherwise each in turn until the
// tail reads to its end.
bool old_demangler::split_at(const char** mangled, demangle_text& decl, const char* split) {
  const char* start = *mangled;
  // This path leaves the tail for run() to read. The loop below reads the tail itself, because
  // whether it can be read is how a split is chosen, and then leaves the cursor at the end so that
  // run() does not read it twice.
  if (lucid_arm_hp_edg() || std::strstr(split + 2, "__") == nullptr) {
    if (!function_name(mangled, decl, split)) return false;
    return true;
  }
  for (; split != nullptr; split = find_split(split + 2)) {
    if (!step()) return false;
    if (split[2] == '\0') break;
    saved_work saved;
    // A failed try can already have changed counters and added table entries. Without the restore,
    // the next split would count its back-references from the wrong place.
    save(&saved);
    demangle_text kept;
    kept.copy_from(decl);
    const char* p = start;
    if (function_name(&p, decl, split) && signature(&p, decl)) {
      *mangled = p;
      return true;
    }
    restore(&saved);
    decl.copy_from(kept);
  }
  return false;
}

// Takes the text up to the split as the name and replaces it where it encodes an operator. A
// constructor or destructor leaves the name empty and raises a counter instead, since its name
// depends on the class in the tail.
bool old_demangler::function_name(const char** mangled, demangle_text& decl, const char* split) {
  decl.append(std::string_view(*mangled, static_cast<size_t>(split - *mangled)));
  *mangled = split + 2;
  if (style(demangle_style_hp) && **mangled == 'X' && !hp_template_args(mangled, decl)) return false;
  // A copy, because the output it is taken from is cleared below before the name is last used.
  std::string name(decl.view());
  if (lucid_arm_hp_edg()) {
    if (name == "__ct") {
      ++w->constructors;
      decl.clear();
      return true;
    }
    if (name == "__dt") {
      ++w->destructors;
      decl.clear();
      return true;
    }
  }
  demangle_text op;
  if (operator_text_of(name.c_str(), &op, w->options)) {
    decl.clear();
    decl.append(op.view());
  }
  return name != ".";
}

// Reads a length and that many characters, and records the result for both K and B references.
// Zero, an overflowing length and one longer than the remaining text fail.
bool old_demangler::class_name(const char** p, demangle_text& out) {
  int n = count(p);
  if (n <= 0 || static_cast<size_t>(n) > std::strlen(*p)) return false;
  size_t start = out.size();
  if (!older_template_name(p, n, out)) return false;
  // Only the part added here is remembered; the output may already hold words such as "const".
  std::string text(out.view().substr(start));
  k_names().add(text);
  b_types().add(text);
  return true;
}

// Builds the scoped name from the inside outwards by prepending. For a destructor of Foo the empty
// text becomes "Foo", "~Foo", "::~Foo" and at last "Foo::~Foo".
bool old_demangler::class_in_tail(const char** p, demangle_text& decl) {
  demangle_text name;
  w->template_start = -1;
  if (!class_name(p, name)) return false;
  if ((w->constructors & 1) || (w->destructors & 1)) {
    // A constructor is named without template arguments. template_start is the length of the name
    // before "<", so for "Vec<int>" it is 3 and gives "Vec"; zero or less means the whole name is
    // used.
    size_t raw = w->template_start > 0 ? static_cast<size_t>(w->template_start) : name.size();
    std::string plain(name.view().substr(0, raw));
    decl.prepend(plain);
    if (w->destructors & 1) {
      decl.prepend("~");
      --w->destructors;
    } else {
      --w->constructors;
    }
  }
  if (!decl.empty()) decl.prepend(separator());
  std::string full(name.view());
  decl.prepend(full);
  return true;
}

// Reads a K reference or a Q list of scopes: "Q23Foo3Bar" has two parts and gives "Foo::Bar". With
// function_name set, a pending constructor or destructor name is added. With append false the
// scope goes in front of what is already there, as a function name needs.
bool old_demangler::qualified(const char** p, demangle_text& out, bool function_name, bool append) {
  if (!step()) return false;
  demangle_text whole;
  std::string last;
  if (**p == 'K') {
    ++*p;
    int index = count_with_underscores(p);
    if (index < 0 || index >= w->k_name_count) return false;
    whole.append(w->k_names[index]);
    last = w->k_names[index];
  } else {
    ++*p;  // 'Q'
    int parts;
    // One digit may be followed by an optional underscore; ten or more parts need the form "_12_".
    if (**p >= '1' && **p <= '9') {
      parts = *(*p)++ - '0';
      if (**p == '_') ++*p;
    } else if (**p == '_') {
      parts = count_with_underscores(p);
    } else {
      return false;
    }
    if (parts < 1) return false;
    for (int i = 0; i < parts; ++i) {
      if (**p == '_') ++*p;
      demangle_text part;
      bool ok = true;
      if (**p == 't') {
        ok = kiv_template(p, part, nullptr, true);
      } else if (**p == 'K') {
        ++*p;
        int index = count_with_underscores(p);
        ok = index >= 0 && index < w->k_name_count;
        if (ok) part.append(w->k_names[index]);
      } else if (style(demangle_style_edg) && digit(**p)) {
        int n = count(p);
        ok = n > 0 && static_cast<size_t>(n) <= std::strlen(*p);
        if (ok) {
          // In this style a part may itself be a mangled name, so it is first offered to the
          // demangler.
          demangled_or_copy(std::string_view(*p, static_cast<size_t>(n)), part);
          *p += n;
        }
      } else {
        ok = type(p, part);
      }
      if (!ok) return false;
      std::string text(part.view());
      k_names().add(text);
      if (i > 0) whole.append(separator());
      whole.append(text);
      last = text;
    }
    // The joined name becomes a B entry when it is spelled out; a K reference adds nothing.
    b_types().add(whole.view());
  }
  if (function_name && ((w->constructors & 1) || (w->destructors & 1))) {
    whole.append(separator());
    if (w->destructors & 1) {
      whole.append('~');
      --w->destructors;
    } else {
      --w->constructors;
    }
    // Repeats the innermost scope as the function name, as in "Foo::Bar::~Bar".
    whole.append(last);
  }
  if (append) {
    out.append(whole.view());
  } else {
    if (!out.empty()) whole.append(separator());
    std::string text(whole.view());
    out.prepend(text);
  }
  return !whole.too_long();
}

// Reads the index of a remembered type and checks it against the table, so callers may use it
// directly.
bool old_demangler::type_number(const char** p, int* number) {
  // With more than nine types in these styles a reference can have two digits and no closing
  // underscore, so the whole run of digits is read.
  int n = style(demangle_style_arm | demangle_style_hp | demangle_style_edg) && w->type_count > 9
              ? count(p)
              : short_count(p);
  if (n < 0) return false;
  // These styles count from one: their "T1" is entry 0, which the others write as "T0". A written
  // zero becomes -1 and is rejected below.
  if (lucid_arm_hp_edg()) --n;
  if (n < 0 || n >= w->type_count) return false;
  *number = n;
  return true;
}

// Writes the argument of the enclosing function template, or a placeholder such as "T0" while no
// arguments are stored, which is also the case for the first argument while the list itself is
// being read.
bool old_demangler::template_param_ref(const char** p, demangle_text& out) {
  ++*p;  // 'X' or 'Y'
  int index = count_with_underscores(p);
  if (index < 0) return false;
  if (w->template_arg_count == 0) {
    char text[24];
    std::snprintf(text, sizeof text, "T%d", index);
    out.append(text);
  } else if (index >= w->template_arg_count) {
    return false;
  } else {
    out.append(w->template_args[index]);
  }
  // A second number follows the index. It is consumed to keep the cursor in step, and its value
  // has no effect.
  count_with_underscores(p);
  return true;
}

void blank_if_needed(demangle_text& out) {
  if (!out.empty() && out.back() != ' ') out.append(' ');
}

// Reads the modifier words and then the base type, with blanks between them. An end or "_" right
// after the modifiers is accepted, so "U" alone gives "unsigned".
bool old_demangler::fundamental(const char** p, demangle_text& out, type_kind* kind) {
  for (;;) {
    const char* word = nullptr;
    switch (**p) {
      // An empty word differs from nullptr: the letter is still consumed but nothing is printed.
      // With nullptr the loop would stop at a qualifier and the base type could not be read.
      case 'C': word = qualifiers() ? "const" : ""; break;
      case 'V': word = qualifiers() ? "volatile" : ""; break;
      case 'u': word = qualifiers() ? "__restrict" : ""; break;
      case 'U': word = "unsigned"; break;
      case 'S': word = "signed"; break;
      case 'J': word = "__complex"; break;
      default: break;
    }
    if (word == nullptr) break;
    ++*p;
    if (*word != '\0') {
      blank_if_needed(out);
      out.append(word);
    }
  }
  const char* word = nullptr;
  type_kind k = tk_integral;
  switch (**p) {
    case '\0':
    case '_': break;
    case 'v': word = "void"; break;
    case 'x': word = "long long"; break;
    case 'l': word = "long"; break;
    case 'i': word = "int"; break;
    case 's': word = "short"; break;
    case 'b': word = "bool", k = tk_bool; break;
    case 'c': word = "char", k = tk_char; break;
    case 'w': word = "wchar_t", k = tk_char; break;
    case 'r': word = "long double", k = tk_real; break;
    case 'd': word = "double", k = tk_real; break;
    case 'f': word = "float", k = tk_real; break;
    case 'G':
    case 'I': {
      if (**p == 'G') {
        ++*p;
        if (!digit(**p)) return false;
      }
      ++*p;
      unsigned bits = 0;
      int digits = 0;
      // The width is hexadecimal, in two digits or between underscores: "I20" gives "int32_t" and
      // "I_80_" gives "int128_t".
      if (**p == '_') {
        ++*p;
        while (**p != '_') {
          int v = char_class::hex_value(static_cast<unsigned char>(**p));
          if (v < 0 || ++digits > 36) return false;
          bits = bits * 16 + static_cast<unsigned>(v);
          ++*p;
        }
        ++*p;
      } else {
        for (int i = 0; i < 2; ++i) {
          int v = char_class::hex_value(static_cast<unsigned char>(**p));
          if (v < 0) return false;
          bits = bits * 16 + static_cast<unsigned>(v);
          ++*p;
        }
      }
      char text[32];
      std::snprintf(text, sizeof text, "int%u_t", bits);
      blank_if_needed(out);
      out.append(text);
      *kind = k;
      return true;
    }
    default:
      if (digit(**p)) {
        blank_if_needed(out);
        w->template_start = -1;
        if (!class_name(p, out)) return false;
        *kind = k;
        return true;
      }
      if (**p == 't') {
        // Read into a separate text, because kiv_template records its entire output as a B entry
        // and earlier words such as "unsigned" must not become part of it.
        demangle_text name;
        if (!kiv_template(p, name, nullptr, true)) return false;
        blank_if_needed(out);
        out.append(name.view());
        *kind = k;
        return true;
      }
      return false;
  }
  if (word != nullptr) {
    ++*p;
    blank_if_needed(out);
    out.append(word);
  }
  *kind = k;
  return true;
}

// Modifiers come before the base type, so the declarator is built first and placed after the base
// at the end. "PFi_v" goes through "*", "(*)" and "(*)(int)", then reads void and gives "void
// (*)(int)".
bool old_demangler::type(const char** mangled, demangle_text& out, type_kind* kind_out) {
  struct depth_scope {
    depth_scope() { ++budget.depth; }
    ~depth_scope() { --budget.depth; }
  } depth;
  if (budget.depth > demangle_max_depth || !step()) return false;
  const char* local = nullptr;
  // All reading goes through p. At a T reference it is switched to the remembered text, while the
  // caller's cursor stays just behind the reference, where reading resumes after this call.
  const char** p = mangled;
  int pushed = 0;
  // Every exit after a T has been entered has to run this, or the indexes stay marked as open and
  // later valid references to them are refused.
  auto unwind = [&] { w->expanding_depth -= pushed; };
  demangle_text decl;
  type_kind kind = tk_none;
  // The first modifier is the outermost and decides how a value of the type is written; later ones
  // do not change it.
  auto first_kind = [&](type_kind k) {
    if (kind == tk_none) kind = k;
  };
  // "[" and "(" bind tighter than "*" and "&", so a pointer has to be wrapped first: "PA3_i" gives
  // "int (*)[3]", where "int *[3]" would be an array of pointers.
  auto parenthesize = [&] {
    if (!decl.empty() && (decl.view()[0] == '*' || decl.view()[0] == '&')) {
      decl.prepend("(");
      decl.append(')');
    }
  };
  for (bool done = false; !done;) {
    if (!step()) {
      unwind();
      return false;
    }
    switch (**p) {
      case 'P':
      case 'p':
        ++*p;
        if (!java()) decl.prepend("*");
        first_kind(tk_pointer);
        break;
      case 'R':
        ++*p;
        decl.prepend("&");
        first_kind(tk_reference);
        break;
      case 'O':
        ++*p;
        decl.prepend("&&");
        first_kind(tk_rvalue_reference);
        break;
      case 'A': {
        ++*p;
        parenthesize();
        decl.append('[');
        // "A_" has no bound and gives "[]".
        if (**p != '_' && !value(p, tk_integral, decl)) {
          unwind();
          return false;
        }
        if (**p != '_') {
          unwind();
          return false;
        }
        ++*p;
        decl.append(']');
        break;
      }
      case 'T': {
        ++*p;
        int n;
        bool ok = type_number(p, &n);
        // A remembered text can contain references too. Meeting an index that is still being
        // expanded would never end, so it fails.
        for (int i = 0; ok && i < w->expanding_depth; ++i)
          if (w->expanding[i] == n) ok = false;
        if (!ok) {
          unwind();
          return false;
        }
        if (w->expanding_depth == w->expanding_capacity) {
          // Grows 4, 8, 16 and then by half: 24, 36.
          int grown = w->expanding_capacity == 0 ? 4
                      : w->expanding_capacity < 16 ? w->expanding_capacity * 2
                                                   : w->expanding_capacity + w->expanding_capacity / 2;
          w->expanding = static_cast<int*>(checked_realloc(w->expanding, sizeof(int) * static_cast<size_t>(grown)));
          w->expanding_capacity = grown;
        }
        w->expanding[w->expanding_depth++] = n;
        ++pushed;
        local = w->types[n];
        p = &local;
        break;
      }
      case 'F': {
        ++*p;
        parenthesize();
        if (!nested_args(p, decl) || (**p != '_' && **p != '\0')) {
          unwind();
          return false;
        }
        if (**p == '_') ++*p;
        break;
      }
      case 'M': {
        ++*p;
        // The text is closed on the right first and then extended on the left. For "PM3FooFi_v"
        // the "*" becomes "*)", "::*)", "Foo::*)" and "(Foo::*)", and the arguments complete "void
        // (Foo::*)(int)".
        decl.append(')');
        demangle_text cls;
        bool ok;
        if (digit(**p)) {
          int n = count(p);
          ok = n > 0 && static_cast<size_t>(n) <= std::strlen(*p);
          if (ok) {
            cls.append(std::string_view(*p, static_cast<size_t>(n)));
            *p += n;
          }
        } else if (**p == 'X' || **p == 'Y') {
          ok = type(p, cls);
        } else if (**p == 't') {
          ok = kiv_template(p, cls, nullptr, true);
        } else if (**p == 'Q') {
          ok = qualified(p, cls, false, true);
        } else {
          ok = false;
        }
        if (!ok) {
          unwind();
          return false;
        }
        decl.prepend(separator());
        std::string text(cls.view());
        decl.prepend(text);
        decl.prepend("(");
        // These letters stand before "F" and qualify the member function, not the pointer, so they
        // are printed after its argument list.
        int quals = 0;
        for (;; ++*p) {
          if (**p == 'C') quals |= 1;
          else if (**p == 'V') quals |= 2;
          else if (**p == 'u') quals |= 4;
          else break;
        }
        if (**p != 'F') {
          unwind();
          return false;
        }
        ++*p;
        if (!nested_args(p, decl) || **p != '_') {
          unwind();
          return false;
        }
        ++*p;
        if (qualifiers() && quals != 0) {
          decl.append(' ');
          decl.append(member_qualifier_texts[quals]);
        }
        break;
      }
      case 'G': ++*p; break;
      case 'C':
      case 'V':
      case 'u': {
        const char* word = **p == 'C' ? "const" : **p == 'V' ? "volatile" : "__restrict";
        ++*p;
        if (qualifiers()) {
          // Prepending keeps the qualifier with what it applies to: "PCi" gives "int const *",
          // while "CPi" gives "int *const".
          if (!decl.empty()) decl.prepend(" ");
          decl.prepend(word);
        }
        break;
      }
      default: done = true; break;
    }
  }
  bool ok;
  // Stays in force for named types and references, so a template value of such a type is read as a
  // number unless a modifier came before.
  type_kind base_kind = tk_integral;
  switch (**p) {
    case 'B': {
      ++*p;
      int n = count(p);
      ok = n >= 0 && n < w->b_type_count;
      if (ok) out.append(w->b_types[n]);
      break;
    }
    case 'K':
    case 'Q': ok = qualified(p, out, false, true); break;
    case 'X':
    case 'Y': ok = template_param_ref(p, out); break;
    default: ok = fundamental(p, out, &base_kind); break;
  }
  unwind();
  if (!ok) return false;
  if (!decl.empty()) {
    out.append(' ');
    out.append(decl.view());
  }
  if (kind_out != nullptr) *kind_out = kind != tk_none ? kind : base_kind;
  return !decl.too_long() && !out.too_long();
}

// Reads one argument. "n3" repeats the previous argument three times: once at once, and twice more
// through the counter, without reading any text. Repeats add nothing to the type table.
bool old_demangler::arg(const char** p, demangle_text& out) {
  if (w->repeats > 0) {
    --w->repeats;
    out.append(w->previous_arg.view());
    return true;
  }
  if (**p == 'n') {
    ++*p;
    w->repeats = short_count(p);
    if (w->repeats <= 0) return false;
    --w->repeats;
    out.append(w->previous_arg.view());
    return true;
  }
  const char* start = *p;
  demangle_text text;
  if (!type(p, text)) return false;
  // Recorded after reading, because only now is the end of the mangled text known.
  remember_type(start, static_cast<size_t>(*p - start));
  w->previous_arg.copy_from(text);
  out.append(text.view());
  return true;
}

// Reads a list up to "_", "e" or the end. The types are read even when parameters are not printed,
// since the cursor, the type table and the result must not depend on that option.
bool old_demangler::args(const char** p, demangle_text& decl) {
  if (params()) {
    decl.append('(');
    if (**p == '\0') decl.append("void");
  }
  bool comma = false;
  // Pending repeats keep the loop going after the text has ended, because they consume none.
  while ((**p != '_' && **p != '\0' && **p != 'e') || w->repeats > 0) {
    if (!step() || decl.too_long()) return false;
    if (w->repeats == 0 && (**p == 'N' || **p == 'T')) {
      char which = *(*p)++;
      int repeat = 1;
      if (which == 'N') {
        // "N20" means two copies of entry 0: short_count takes just the "2", as no underscore
        // closes the digits. "T" stands for one copy.
        repeat = short_count(p);
        if (repeat < 0) return false;
      }
      int n;
      if (!type_number(p, &n)) return false;
      for (; repeat > 0; --repeat) {
        // The repeat count comes from the input and can be huge, so each copy is charged to the
        // budget.
        if (!step() || decl.too_long()) return false;
        if (comma && params()) decl.append(", ");
        const char* remembered = w->types[n];
        demangle_text text;
        // Raised so that reading a remembered type again does not record its parts.
        ++w->nesting;
        bool ok = type(&remembered, text);
        --w->nesting;
        if (!ok) return false;
        if (params()) decl.append(text.view());
        comma = true;
      }
      continue;
    }
    if (comma && params()) decl.append(", ");
    demangle_text text;
    if (!arg(p, text)) return false;
    if (params()) decl.append(text.view());
    comma = true;
  }
  if (**p == 'e') {
    ++*p;
    if (params()) {
      if (comma) decl.append(',');
      decl.append("...");
    }
  }
  if (params()) decl.append(')');
  return !decl.too_long();
}

// Gives an inner list, as of a function pointer, its own previous argument and repeat count, then
// brings back those of the outer list. Otherwise an "n" after the function pointer would repeat
// one of its parameters.
bool old_demangler::nested_args(const char** p, demangle_text& decl) {
  demangle_text previous;
  previous.copy_from(w->previous_arg);
  int repeats = w->repeats;
  w->previous_arg.clear();
  w->repeats = 0;
  ++w->nesting;
  bool ok = args(p, decl);
  --w->nesting;
  w->previous_arg.copy_from(previous);
  w->repeats = repeats;
  return ok;
}

// The tail after the function name.
bool old_demangler::signature(const char** p, demangle_text& decl) {
  // Set once a scope has been read in styles where the arguments follow it directly, with no "F"
  // in between.
  bool expect_args = false;
  bool args_done = false;
  // Set by a function template, whose return type follows the arguments after an "_".
  bool expect_return = false;
  bool ok = true;
  while (ok && **p != '\0') {
    if (!step()) return false;
    switch (**p) {
      case 'Q': {
        const char* start = *p;
        ok = qualified(p, decl, true, false);
        // The class counts as a type in the argument numbering, so it is recorded like an
        // argument.
        if (ok) remember_type(start, static_cast<size_t>(*p - start));
        if (auto_or_kiv()) expect_args = true;
        break;
      }
      case 'K':
        ok = qualified(p, decl, true, false);
        if (auto_or_kiv()) expect_args = true;
        break;
      case 'S':
        w->static_member = true;
        ++*p;
        break;
      case 'C':
      case 'V':
      case 'u':
        w->member_qualifiers |= **p == 'C' ? 1 : **p == 'V' ? 2 : 4;
        ++*p;
        break;
      case 'L':
        if (style(demangle_style_hp)) {
          const char* underscore = std::strchr(*p, '_');
          ok = underscore != nullptr;
          if (ok) *p = underscore + 1;
        } else {
          ok = false;
        }
        break;
      case 'B': {
        demangle_text scope;
        ok = type(p, scope);
        if (ok) {
          scope.append(separator());
          std::string text(scope.view());
          decl.prepend(text);
        }
        expect_args = true;
        break;
      }
      case 'F':
        ++*p;
        args_done = true;
        // In these styles the numbering starts with the argument list, so types recorded while
        // reading the scope must go.
        if (lucid_arm_hp_edg()) forget_types();
        ok = args(p, decl);
        if (ok && style(demangle_style_auto | demangle_style_edg) && **p == '_') {
          ++*p;
          // The return type is checked and consumed but not printed.
          demangle_text dropped;
          ok = type(p, dropped);
        }
        break;
      case 't': {
        demangle_text name;
        // Receives the template name without arguments, the form a constructor or destructor name
        // takes.
        demangle_text raw;
        ok = kiv_template(p, name, &raw, true);
        if (!ok) break;
        if (!decl.empty()) name.append(separator());
        std::string text(name.view());
        decl.prepend(text);
        if (w->destructors & 1) {
          decl.append('~');
          decl.append(raw.view());
          --w->destructors;
        } else if (w->constructors & 1) {
          decl.append(raw.view());
          --w->constructors;
        }
        expect_args = true;
        break;
      }
      case '_':
        if (auto_or_kiv() && expect_return) {
          ++*p;
          demangle_text result;
          ok = type(p, result);
          if (ok) {
            result.append(' ');
            std::string text(result.view());
            decl.prepend(text);
          }
          expect_return = false;
        } else if (style(demangle_style_hp) && digit((*p)[1])) {
          ++*p;
          while (digit(**p)) ++*p;
        } else {
          ok = false;
        }
        break;
      case 'H':
        if (auto_or_kiv()) {
          demangle_text ignored;
          // The readable text is dropped; what counts is that the arguments are stored in the work
          // state, where the X and Y references in the parameters and return type find them.
          ok = kiv_template(p, ignored, nullptr, false);
          if (ok && **p == '\0') ok = false;
          if (ok) ++*p;
          // A constructor has no return type, so the type after its arguments must not be
          // expected.
          if (!(w->constructors & 1)) expect_return = true;
        } else {
          ok = false;
        }
        break;
      default:
        if (digit(**p)) {
          ok = class_in_tail(p, decl);
          // If an "F" follows, the next round of the loop reads the arguments, and reading them
          // here too would print a second list.
          if (style(demangle_style_auto | demangle_style_kiv | demangle_style_edg) && **p != 'F')
            expect_args = true;
        } else if (auto_or_kiv()) {
          args_done = true;
          ok = args(p, decl);
        } else {
          ok = false;
        }
        break;
    }
    if (ok && expect_args) {
      if (style(demangle_style_lucid | demangle_style_arm | demangle_style_edg)) forget_types();
      ok = args(p, decl);
      args_done = true;
      expect_args = false;
    }
  }
  // A tail that ended without a list still gets one, which prints "(void)" when parameters are
  // shown.
  if (ok && !args_done && auto_or_kiv()) ok = args(p, decl);
  if (ok && params()) {
    if (w->static_member) decl.append(" static");
    if (w->member_qualifiers != 0) {
      if (!decl.empty()) decl.append(' ');
      decl.append(member_qualifier_texts[w->member_qualifiers & 7]);
    }
  }
  return ok;
}

// kiv templates: 't' a class template with its name, 'H' a function
// template's arguments.
bool old_demangler::kiv_template(const char** p, demangle_text& out, demangle_text* raw, bool is_type) {
  if (!step()) return false;
  ++*p;  // 't' or 'H'
  bool java_array = false;
  if (is_type) {
    demangle_text name;
    if (**p == 'z') {
      ++*p;
      if (**p == '\0' || !template_param_ref(p, name)) return false;
    } else {
      int n = count(p);
      if (n <= 0 || static_cast<size_t>(n) > std::strlen(*p)) return false;
      name.append(std::string_view(*p, static_cast<size_t>(n)));
      *p += n;
    }
    // An array in the Java style is written as its element type and "[]", so neither the name nor
    // the angle brackets are printed.
    java_array = java() && name.view() == "JArray";
    if (raw != nullptr) raw->copy_from(name);
    if (!java_array) {
      out.append(name.view());
      out.append('<');
    }
  }
  int n = short_count(p);
  if (n < 0) return false;
  // The list of a function template replaces the stored one. One slot more than needed is
  // allocated, so zero arguments do not ask for zero bytes. The count rises as each entry is
  // stored, so after a failure part way through it still matches what has to be freed.
  if (!is_type) {
    for (int i = 0; i < w->template_arg_count; ++i) std::free(w->template_args[i]);
    std::free(w->template_args);
    w->template_args = static_cast<char**>(checked_calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    w->template_arg_count = 0;
  }
  for (int i = 0; i < n; ++i) {
    if (!step()) return false;
    if (i > 0) out.append(", ");
    demangle_text arg_text;
    if (**p == 'Z') {
      ++*p;
      if (!type(p, arg_text)) return false;
    } else if (**p == 'z') {
      ++*p;
      int params_count = short_count(p);
      if (params_count < 0) return false;
      // An argument that is itself a template: "z1Z3Vec" gives "template <class> class Vec".
      arg_text.append("template <");
      for (int j = 0; j < params_count; ++j) {
        if (j > 0) arg_text.append(", ");
        if (**p == 'Z') {
          ++*p;
          arg_text.append("class");
        } else if (!type(p, arg_text)) {
          return false;
        }
      }
      arg_text.append("> class");
      int length = count(p);
      if (length <= 0 || static_cast<size_t>(length) > std::strlen(*p)) return false;
      arg_text.append(' ');
      arg_text.append(std::string_view(*p, static_cast<size_t>(length)));
      *p += length;
    } else {
      // A value argument. Its type is read only to learn the kind, so "t3Arr1i5" gives "Arr<5>".
      demangle_text ignored;
      type_kind kind = tk_none;
      if (!type(p, ignored, &kind) || !value(p, kind, arg_text)) return false;
    }
    if (!is_type) {
      std::string text(arg_text.view());
      w->template_args[w->template_arg_count++] = checked_strdup(text.c_str());
    }
    out.append(arg_text.view());
    if (java_array) out.append("[]");
  }
  if (!java_array) {
    // A blank keeps two closing brackets from forming ">>".
    if (out.back() == '>') out.append(' ');
    out.append('>');
  }
  if (is_type) b_types().add(out.view());
  return !out.too_long();
}

// Operands and operators alternate up to "W": "E5plus3W" gives "(5 + 3)". An operand may be
// another expression, since operands are read by value().
bool old_demangler::expression(const char** p, demangle_text& out) {
  ++*p;  // 'E'
  out.append('(');
  bool need_operator = false;
  for (;;) {
    if (!step()) return false;
    if (**p == 'W') {
      ++*p;
      out.append(')');
      return true;
    }
    if (**p == '\0') return false;
    if (need_operator) {
      const old_operator* found = nullptr;
      for (const old_operator& op : old_operators) {
        size_t n = std::strlen(op.code);
        if (std::strncmp(*p, op.code, n) == 0) {
          found = &op;
          break;
        }
      }
      if (found == nullptr) return false;
      out.append(' ');
      out.append(found->text);
      out.append(' ');
      *p += std::strlen(found->code);
    }
    need_operator = true;
    if (!value(p, tk_integral, out)) return false;
  }
}

// Reads a template value in the form its type calls for. References to template parameters are
// handled first, because they may stand for a value of whatever kind.
bool old_demangler::value(const char** p, type_kind kind, demangle_text& out) {
  if (!step()) return false;
  if (**p == 'Y') return template_param_ref(p, out);
  switch (kind) {
    case tk_integral: {
      if (**p == 'E') return expression(p, out);
      if (**p == 'Q' || **p == 'K') return qualified(p, out, false, true);
      if (std::strncmp(*p, "_m", 2) == 0) {
        *p += 2;
        out.append('-');
        if (**p == '_') ++*p;
      } else if (**p == 'm') {
        ++*p;
        out.append('-');
      }
      int n = **p == '_' ? count_with_underscores(p) : count(p);
      if (n < 0) return false;
      char text[24];
      std::snprintf(text, sizeof text, "%d", n);
      out.append(text);
      return true;
    }
    case tk_char: {
      if (**p == 'm') {
        ++*p;
        out.append('-');
      }
      int n = count(p);
      if (n < 0) return false;
      out.append('\'');
      // The number is a character code and the character itself is printed: 65 gives 'A' in ASCII.
      out.append(static_cast<char>(n));
      out.append('\'');
      return true;
    }
    case tk_bool: {
      int n = count(p);
      if (n == 0) out.append("false");
      else if (n == 1) out.append("true");
      else return false;
      return true;
    }
    // The digits are copied as text and never converted, so no precision is lost.
    case tk_real:
      if (**p == 'E') return expression(p, out);
      if (**p == 'm') {
        ++*p;
        out.append('-');
      }
      while (digit(**p)) out.append(*(*p)++);
      if (**p == '.') {
        out.append(*(*p)++);
        while (digit(**p)) out.append(*(*p)++);
      }
      if (**p == 'e') {
        out.append(*(*p)++);
        while (digit(**p)) out.append(*(*p)++);
      }
      return true;
    case tk_pointer:
    case tk_reference:
    case tk_rvalue_reference: {
      if (**p == 'Q') return qualified(p, out, false, true);
      int n = count(p);
      if (n < 0) return false;
      // Zero is a null pointer. Other numbers are the length of a symbol name, which is demangled
      // if possible and gets "&" only for pointers.
      if (n == 0) {
        out.append('0');
        return true;
      }
      if (static_cast<size_t>(n) > std::strlen(*p)) return false;
      if (kind == tk_pointer) out.append('&');
      demangled_or_copy(std::string_view(*p, static_cast<size_t>(n)), out);
      *p += n;
      return true;
    }
    case tk_none: return false;
  }
  return false;
}

// Template arguments of the older schemes between "<" and ">".
bool old_demangler::older_template_args(const char* p, const char* end, demangle_text& out) {
  // The copy ends where the arguments end, so the type readers, which stop at the terminator,
  // cannot run on into the text behind them.
  std::string copy(p, end);
  const char* q = copy.c_str();
  const char* stop = q + copy.size();
  out.append('<');
  bool first = true;
  while (q < stop) {
    if (!step()) return false;
    if (!first) out.append(',');
    first = false;
    demangle_text type_text;
    // A type followed by a literal is printed as a cast: "XiL5" gives "(int)5".
    if (*q == 'X') {
      ++q;
      if (!type(&q, type_text) || *q != 'L') return false;
      out.append('(');
      out.append(type_text.view());
      out.append(')');
    }
    if (*q == 'L') {
      ++q;
      if (*q == '-') out.append(*q++);
      else if (*q == '+') ++q;
      if (!digit(*q)) return false;
      while (digit(*q)) out.append(*q++);
    } else if (type(&q, type_text)) {
      out.append(type_text.view());
    } else {
      return false;
    }
  }
  out.append('>');
  return q == stop;
}

// Reads pieces until a letter that starts none: T is a type, S and U are signed and unsigned
// constants, A is an address. "XTiSP5" gives "<int,5>".
bool old_demangler::hp_template_args(const char** p, demangle_text& out) {
  ++*p;  // 'X'
  out.append('<');
  bool first = true;
  for (bool more = true; more;) {
    if (!step()) return false;
    std::string piece;
    switch (**p) {
      case 'T': {
        ++*p;
        demangle_text text;
        if (!type(p, text)) return false;
        piece = text.view();
        break;
      }
      case 'S':
      case 'U': {
        bool unsigned_value = **p == 'U';
        ++*p;
        if (**p == 'N') {
          ++*p;
          piece = "-";
          while (digit(**p)) piece += *(*p)++;
        } else if (**p == 'P') {
          ++*p;
          while (digit(**p)) piece += *(*p)++;
        } else if (**p == 'M') {
          ++*p;
          piece = "-2147483648";
        } else {
          return false;
        }
        if (unsigned_value) piece += 'U';
        break;
      }
      case 'A': {
        ++*p;
        int n = count(p);
        if (n <= 0 || static_cast<size_t>(n) > std::strlen(*p)) return false;
        demangle_text text;
        text.append('&');
        demangled_or_copy(std::string_view(*p, static_cast<size_t>(n)), text);
        *p += n;
        piece = text.view();
        break;
      }
      // Ends the loop without consuming the letter and without adding a comma.
      default: more = false; continue;
    }
    if (!first) out.append(',');
    first = false;
    out.append(piece);
  }
  out.append('>');
  if (**p == '_') ++*p;
  return true;
}

// A class name of `length` characters, with the template arguments of the
// older schemes when it carries them.
bool old_demangler::older_template_name(const char** p, int length, demangle_text& out) {
  const char* name = *p;
  const char* end = name + length;
  std::string_view text(name, static_cast<size_t>(length));
  size_t marker = std::string_view::npos;
  size_t marker_length = 0;
  // Keeps the earliest marker in the name, whichever order the calls are made in.
  auto look = [&](const char* m) {
    size_t at = text.find(m);
    if (at != std::string_view::npos && (marker == std::string_view::npos || at < marker)) {
      marker = at;
      marker_length = std::strlen(m);
    }
  };
  if (style(demangle_style_arm | demangle_style_hp)) look("__pt__");
  if (style(demangle_style_auto | demangle_style_edg)) {
    look("__tm__");
    look("__ps__");
    look("__pt__");
    look("__S");
  }
  if (marker != std::string_view::npos) {
    const char* q = name + marker + marker_length;
    int n = count(&q);
    // The count after the marker has to cover exactly the rest, its own underscore included: in
    // "Vec__pt__2_i" the 2 spans "_i", giving "Vec<int>". If it does not fit, the marker is part
    // of an ordinary name and the text is taken as it is.
    if (n >= 0 && q < end && *q == '_' && q + n == end) {
      size_t before = out.size();
      out.append(text.substr(0, marker));
      w->template_start = static_cast<int>(out.size() - before);
      if (!older_template_args(q + 1, end, out)) return false;
      *p = end;
      return true;
    }
  }
  // Here the arguments follow the name and are not included in its length.
  if (style(demangle_style_hp) && *end == 'X') {
    size_t angle = text.find('<');
    size_t before = out.size();
    out.append(text.substr(0, angle));
    w->template_start = static_cast<int>(out.size() - before);
    *p = end;
    return hp_template_args(p, out);
  }
  if (length > 10 && std::strncmp(name, "_GLOBAL_", 8) == 0 && is_marker(name[8]) && name[9] == 'N' &&
      name[10] == name[8])
    out.append("{anonymous}");
  else
    out.append(text);
  // Zero tells the callers that there are no template arguments and the whole name is to be used.
  if (w->template_start < 0) w->template_start = 0;
  *p = end;
  return true;
}

// Reads a whole name and gives a text that the caller has to free, or nullptr for an empty or
// unreadable name. The caller's flags are set aside first and put back on the way out, whatever
// the result.
char* old_demangler::run(const char* name) {
  int constructors = w->constructors;
  int destructors = w->destructors;
  bool static_member = w->static_member;
  int member_qualifiers = w->member_qualifiers;
  w->constructors = 0;
  w->destructors = 0;
  w->member_qualifiers = 0;
  w->import_stub = false;
  char* result = nullptr;
  if (*name != '\0') {
    demangle_text decl;
    const char* p = name;
    bool ok = false;
    if (auto_or_kiv()) ok = special_name(&p, decl);
    if (!ok) {
      // The failed special name may have left output and table entries behind, and they would
      // shift the numbering of the back-references.
      types().clear();
      k_names().clear();
      b_types().clear();
      decl.clear();
      p = name;
      ok = prefix(&p, decl);
    }
    if (ok && *p != '\0') ok = signature(&p, decl);
    if (ok) {
      if (w->constructors == 2)
        decl.prepend("global constructors keyed to ");
      else if (w->destructors == 2)
        decl.prepend("global destructors keyed to ");
      else if (w->import_stub)
        decl.prepend("import stub for ");
      result = decl.release();
    }
  }
  w->constructors = constructors;
  w->destructors = destructors;
  w->static_member = static_member;
  w->member_qualifiers = member_qualifiers;
  return result;
}

}  // namespace

char* old_style_demangle(old_demangle_state* work, const char* name) {
  // Tested before the budget is touched, so an overlong name costs nothing more than measuring it.
  if (std::strlen(name) > demangle_max_old_style_input) return nullptr;
  budget_scope scope;
  return scope.ok ? old_demangler(work).run(name) : nullptr;
}

// Frees what the state owns but not the state itself. Pointers and counts are cleared, so a second
// call does no harm.
void old_demangle_state_free(old_demangle_state* work) {
  text_table{&work->types, &work->type_count, &work->type_capacity, 3}.release();
  text_table{&work->k_names, &work->k_name_count, &work->k_name_capacity, 5}.release();
  text_table{&work->b_types, &work->b_type_count, &work->b_type_capacity, 5}.release();
  for (int i = 0; i < work->template_arg_count; ++i) std::free(work->template_args[i]);
  std::free(work->template_args);
  work->template_args = nullptr;
  work->template_arg_count = 0;
  std::free(work->expanding);
  work->expanding = nullptr;
  work->expanding_capacity = 0;
  work->previous_arg.clear();
}

// Recognizes the "op" and marker form, conversion operators and the two- or three-letter codes
// after "__". When it returns false, the output has not been touched.
bool operator_text_of(const char* name, demangle_text* out, int options) {
  auto emit = [&](const old_operator* op, const char* suffix) {
    if (op == nullptr) return false;
    out->append("operator");
    out->append(op->text);
    out->append(suffix);
    return true;
  };
  if (name[0] == 'o' && name[1] == 'p' && is_marker(name[2])) {
    // A compound assignment is the plain operator with "=" added: with "$" as marker,
    // "op$assign_plus" looks up "plus" and gives "operator+=".
    if (std::strncmp(name + 3, "assign_", 7) == 0) return emit(operator_by_code(name + 10), "=");
    return emit(operator_by_code(name + 3), "");
  }
  bool type_marker = std::strncmp(name, "type", 4) == 0 && is_marker(name[4]);
  if (type_marker || std::strncmp(name, "__op", 4) == 0) {
    const char* p = name + (type_marker ? 5 : 4);
    // A separate state keeps the types in the conversion target out of the tables of the name
    // being read. The budget is still shared, so this counts as one more level of nesting.
    old_demangle_state work{};
    work.options = options;
    demangle_text type_text;
    budget_scope scope;
    bool ok = scope.ok && old_demangler(&work).run_type(&p, type_text);
    old_demangle_state_free(&work);
    if (!ok) return false;
    out->append("operator ");
    out->append(type_text.view());
    return true;
  }
  size_t length = std::strlen(name);
  if (name[0] == '_' && name[1] == '_' && lower(name[2]) && lower(name[3])) {
    if (length == 4) return emit(operator_by_code(std::string_view(name + 2, 2)), "");
    // Three letters are accepted only with a leading "a", the assignment forms: "__apl" gives
    // "operator+=".
    if (length == 5 && name[2] == 'a') return emit(operator_by_code(std::string_view(name + 2, 3)), "");
  }
  return false;
}

// The text has to match a table entry exactly, leading blank included, so it is " new" and not
// "new". The result points into the constant table and must not be freed; nullptr means there is
// no such operator in the chosen spelling.
const char* mangled_operator_code(const char* text, int options) {
  size_t length = std::strlen(text);
  bool qualifier_spelling = (options & demangle_opt_qualifiers) != 0;
  for (const old_operator& op : old_operators)
    if (std::strlen(op.text) == length && std::memcmp(op.text, text, length) == 0 &&
        op.qualifier_spelling == qualifier_spelling)
      return op.code;
  return nullptr;
}
