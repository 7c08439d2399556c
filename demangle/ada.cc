// Ada encoded names: lower-case units and entities joined by "__", with
// suffixes for operators, tasks, protected types and stream attributes.
#include <cstring>
#include <string_view>

#include "demangle/demangle.h"
#include "demangle/demangle_text.h"
#include "support/char_class.h"
#include "support/checked_alloc.h"
#include "support/strings.h"

namespace {

struct ada_pair {
  const char* encoded;
  const char* printed;
};

// No encoded form here is the start of another, so the first prefix match is the only possible one
// and the order of the rows is free. A new row that breaks this would make the order matter.
constexpr ada_pair operators[] = {
    {"Oabs", "abs"}, {"Oand", "and"}, {"Omod", "mod"},  {"Onot", "not"},       {"Oor", "or"},
    {"Orem", "rem"}, {"Oxor", "xor"}, {"Oeq", "="},     {"One", "/="},         {"Olt", "<"},
    {"Ole", "<="},   {"Ogt", ">"},    {"Oge", ">="},    {"Oadd", "+"},         {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"},
};

// The lookup compares from the third underscore on, so each key keeps one leading underscore:
// "pkg___elabb" reads "pkg", then matches "_elabb" and gives "pkg'Elab_Body". A match ends the
// name, whatever text follows the key.
constexpr ada_pair special_names[] = {
    {"_elabb", "'Elab_Body"}, {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

bool lower(char c) { return char_class::is_lower(static_cast<unsigned char>(c)); }
bool digit(char c) { return char_class::is_digit(static_cast<unsigned char>(c)); }

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void skip_nested_body(const char*& p) {
  if (*p != 'X') return;
  ++p;
  while (*p == 'n' || *p == 'b') ++p;
}

enum class ada_result { done, unreadable };

// Reads the name into `out`.
ada_result read_name(const char* p, demangle_text& out) {
  // Each pass reads one entity and its suffixes; only "__" or "TK__" adds a '.' and starts another
  // pass. "pkg__child__proc__2" gives "pkg.child.proc": two separators, then a number that is
  // dropped.
  for (;;) {
    // One entity.
    if (lower(*p)) {
      // An underscore belongs to the entity only when a lower-case letter or digit follows it, so
      // "my_pkg__run" stops at the double underscore and leaves the separator for the suffix
      // tests.
      const char* start = p;
      while (lower(*p) || digit(*p) || (*p == '_' && (lower(p[1]) || digit(p[1])))) ++p;
      out.append(std::string_view(start, static_cast<size_t>(p - start)));
    } else if (*p == 'O') {
      const ada_pair* found = nullptr;
      for (const ada_pair& op : operators)
        if (starts_with(p, op.encoded)) {
          found = &op;
          break;
        }
      if (found == nullptr) return ada_result::unreadable;
      out.append('"');
      out.append(found->printed);
      out.append('"');
      p += std::strlen(found->encoded);
    } else {
      return ada_result::unreadable;
    }

    // What follows it.
    if (p[0] == 'T' && p[1] == 'K') {
      if (p[2] == 'B' && p[3] == '\0') return ada_result::done;
      if (p[2] == '_' && p[3] == '_') {
        out.append('.');
        p += 4;
        continue;
      }
      return ada_result::unreadable;
    }
    if (p[0] == 'E' && p[1] == '\0') return ada_result::unreadable;
    if ((p[0] == 'P' || p[0] == 'N') && p[1] == '\0') return ada_result::done;
    // Only a final S is refused here; an S with a letter after it goes on to the attribute switch
    // below.
    if (p[0] == 'S' && p[1] == '\0') return ada_result::unreadable;
    skip_nested_body(p);
    if (p[0] == 'S' && p[1] != '\0' && (p[2] == '_' || p[2] == '\0')) {
      switch (p[1]) {
        case 'R': out.append("'Read"); break;
        case 'W': out.append("'Write"); break;
        case 'I': out.append("'Input"); break;
        case 'O': out.append("'Output"); break;
        default: return ada_result::unreadable;
      }
      p += 2;
    }
    if (p[0] == 'D') {
      if (p[1] == 'F') {
        out.append(".Finalize");
        return ada_result::done;
      }
      if (p[1] == 'A') {
        out.append(".Adjust");
        return ada_result::done;
      }
      return ada_result::unreadable;
    }
    if (p[0] == '_') {
      // The digit test must come before the plain "__" separator, because an entity cannot start
      // with a digit and the next pass would refuse the name. "__2_1" is skipped as one number.
      if (p[1] == '_' && digit(p[2])) {
        // An overloading number.
        p += 2;
        while (digit(*p) || (*p == '_' && digit(p[1]))) ++p;
        skip_nested_body(p);
      } else if (p[1] == '_' && p[2] == '_' && p[3] != '_') {
        for (const ada_pair& special : special_names)
          if (starts_with(p + 2, special.encoded)) {
            out.append(special.printed);
            return ada_result::done;
          }
        return ada_result::unreadable;
      } else if (p[1] == '_') {
        out.append('.');
        p += 2;
        continue;
      } else if ((p[1] == 'B' || p[1] == 'E') && digit(p[2])) {
        // Digits and a final 's' must end the name, as in "_B12s"; the text read so far is then
        // the whole result.
        const char* q = p + 2;
        while (digit(*q)) ++q;
        if (q[0] == 's' && q[1] == '\0') return ada_result::done;
        return ada_result::unreadable;
      } else {
        return ada_result::unreadable;
      }
    }
    if (p[0] == '.' && digit(p[1])) {
      ++p;
      while (digit(*p)) ++p;
    }
    return *p == '\0' ? ada_result::done : ada_result::unreadable;
  }
}

}  // namespace

// The "_ada_" prefix is dropped for the fallback too: "_ada_main" gives "main", and "_ada_Main"
// gives "<Main>". `name` must not be null.
char* ada_symbol_demangle(const char* name, int /*options*/) {
  if (starts_with(name, "_ada_")) name += 5;
  if (lower(name[0])) {
    demangle_text out;
    if (read_name(name, out) == ada_result::done) {
      // A text past the output bound releases as null, and the name then takes the bracketed form
      // below like an unreadable one.
      char* text = out.release();
      if (text != nullptr) return text;
    }
  }
  if (name[0] == '<') return checked_strdup(name);
  return strjoin_new({"<", name, ">"});
}
