// The parser's constant tables: builtin types and operators.
#include <string_view>

#include "demangle/itn_parse.h"

// Constant data that the parser reads while decoding types and operators. Builtin types are
// reached by index, so a row's position is its key, while operators are looked up by a two-letter
// code, so their order matters. The row macros take string literals and store each string with its
// length, worked out at compile time. A constexpr check then walks the operator table and stops
// the build if the order is broken. Here sizeof counts the terminating zero, hence the minus one:
// "int" has size 4 and stores length 3. A pointer in place of a literal would give the wrong
// length.
#define ROW(name, java, form) {name, sizeof(name) - 1, java, sizeof(java) - 1, form}
// Fills the slots of k, p, q, r and u, which name no builtin type, so that later letters keep
// their index: 's' - 'a' is 18, the row of short. Dropping one would shift every row after it,
// including the D codes at 26 to 32.
#define NO_ROW {"", 0, "", 0, lf_default}

// Rows 0-25 belong to the letters a-z; the two-letter D codes follow.
constexpr builtin_type_row builtin_type_table[33] = {
    ROW("signed char", "signed char", lf_default),
    ROW("bool", "boolean", lf_bool),
    ROW("char", "byte", lf_default),
    ROW("double", "double", lf_float),
    ROW("long double", "long double", lf_float),
    ROW("float", "float", lf_float),
    ROW("__float128", "__float128", lf_float),
    ROW("unsigned char", "unsigned char", lf_default),
    ROW("int", "int", lf_int),
    ROW("unsigned int", "unsigned", lf_unsigned),
    NO_ROW,
    ROW("long", "long", lf_long),
    ROW("unsigned long", "unsigned long", lf_unsigned_long),
    ROW("__int128", "__int128", lf_default),
    ROW("unsigned __int128", "unsigned __int128", lf_default),
    NO_ROW,
    NO_ROW,
    NO_ROW,
    ROW("short", "short", lf_default),
    ROW("unsigned short", "unsigned short", lf_default),
    NO_ROW,
    ROW("void", "void", lf_void),
    ROW("wchar_t", "char", lf_default),
    ROW("long long", "long", lf_long_long),
    ROW("unsigned long long", "unsigned long long", lf_unsigned_long_long),
    ROW("...", "...", lf_default),
    ROW("decimal32", "decimal32", lf_default),
    ROW("decimal64", "decimal64", lf_default),
    ROW("decimal128", "decimal128", lf_default),
    ROW("half", "half", lf_float),
    ROW("char16_t", "char16_t", lf_default),
    ROW("char32_t", "char32_t", lf_default),
    ROW("decltype(nullptr)", "decltype(nullptr)", lf_default),
};

#undef ROW
#undef NO_ROW

// Trailing spaces in a name count towards its length, so "sizeof " stores 7.
#define OP(code, name, operands) {code, name, sizeof(name) - 1, operands}

// Sorted by code in byte order: the parser bisects it.
constexpr operator_row operator_table[67] = {
    OP("aN", "&=", 2),         OP("aS", "=", 2),          OP("aa", "&&", 2),
    OP("ad", "&", 1),          OP("an", "&", 2),          OP("at", "alignof ", 1),
    OP("az", "alignof ", 1),   OP("cc", "const_cast", 2), OP("cl", "()", 2),
    OP("cm", ",", 2),          OP("co", "~", 1),          OP("dV", "/=", 2),
    OP("da", "delete[] ", 1),  OP("dc", "dynamic_cast", 2), OP("de", "*", 1),
    OP("dl", "delete ", 1),    OP("ds", ".*", 2),         OP("dt", ".", 2),
    OP("dv", "/", 2),          OP("eO", "^=", 2),         OP("eo", "^", 2),
    OP("eq", "==", 2),         OP("fL", "...", 3),        OP("fR", "...", 3),
    OP("fl", "...", 2),        OP("fr", "...", 2),        OP("ge", ">=", 2),
    OP("gs", "::", 1),         OP("gt", ">", 2),          OP("ix", "[]", 2),
    OP("lS", "<<=", 2),        OP("le", "<=", 2),         OP("li", "operator\"\" ", 1),
    OP("ls", "<<", 2),         OP("lt", "<", 2),          OP("mI", "-=", 2),
    OP("mL", "*=", 2),         OP("mi", "-", 2),          OP("ml", "*", 2),
    OP("mm", "--", 1),         OP("na", "new[]", 3),      OP("ne", "!=", 2),
    OP("ng", "-", 1),          OP("nt", "!", 1),          OP("nw", "new", 3),
    OP("oR", "|=", 2),         OP("oo", "||", 2),         OP("or", "|", 2),
    OP("pL", "+=", 2),         OP("pl", "+", 2),          OP("pm", "->*", 2),
    OP("pp", "++", 1),         OP("ps", "+", 1),          OP("pt", "->", 2),
    OP("qu", "?", 3),          OP("rM", "%=", 2),         OP("rS", ">>=", 2),
    OP("rc", "reinterpret_cast", 2), OP("rm", "%", 2),    OP("rs", ">>", 2),
    OP("sP", "sizeof...", 1),  OP("sZ", "sizeof...", 1),  OP("sc", "static_cast", 2),
    OP("st", "sizeof ", 1),    OP("sz", "sizeof ", 1),    OP("tr", "throw", 0),
    OP("tw", "throw ", 1),
};

#undef OP

namespace {

// Compares each row with the one before it. Because the test is >=, a duplicate code fails as well
// as a misplaced one. Capitals sort before small letters in byte order, which is why "aN" and "aS"
// stand ahead of "aa".
constexpr bool operators_sorted() {
  // The bound repeats the table's size, so change both together; a smaller bound would leave the
  // last rows unchecked.
  for (int i = 1; i < 67; ++i)
    if (std::string_view(operator_table[i - 1].code) >= std::string_view(operator_table[i].code))
      return false;
  return true;
}
// Evaluated at compile time, so a row added in the wrong place breaks the build instead of making
// a lookup miss.
static_assert(operators_sorted());

}  // namespace
