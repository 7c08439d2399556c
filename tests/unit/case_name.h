// Names of parameterised test cases. A name says what the case checks and is
// the same from run to run: it comes from the case's label or its printed
// form, never from raw bytes or addresses. GoogleTest takes letters, digits
// and '_' only, so every other run of characters becomes one '_'.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

inline std::string case_name(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += c;
  }
  return out.empty() ? "empty" : out;
}

// For cases named by an expression or a script: operators are spelt as
// words, so that "a / b" and "a % b" stay apart. A '.' that starts a name
// (".text") is dropped; any other is "dot".
inline std::string spelled_case_name(std::string_view text) {
  static constexpr struct {
    std::string_view symbol, word;
  } words[] = {
      {"<<", "shl"},       {">>", "shr"},    {"<=", "le"},     {">=", "ge"},      {"==", "eqeq"},
      {"!=", "ne"},        {"&&", "andand"}, {"||", "oror"},   {"+", "plus"},     {"-", "minus"},
      {"*", "star"},       {"/", "slash"},   {"%", "percent"}, {"<", "lt"},       {">", "gt"},
      {"=", "eq"},         {"!", "not"},     {"~", "tilde"},   {"?", "question"}, {":", "colon"},
      {"&", "amp"},        {"|", "bar"},     {"^", "caret"},   {"[", "lbracket"}, {"]", "rbracket"},
      {"\\", "backslash"}, {"$", "dollar"},  {"#", "hash"},    {"@", "at"},       {"'", "quote"},
      {"\n", "nl"},
  };
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (is_name_char(c)) {
      out += c;
      ++i;
      continue;
    }
    std::string_view word;
    size_t length = 1;
    if (c == '.') {
      if (i + 1 < text.size() && is_name_char(text[i + 1])) {
        out += ' ';
        ++i;
        continue;
      }
      word = "dot";
    }
    for (const auto& w : words) {
      if (!word.empty()) break;
      if (text.substr(i).starts_with(w.symbol)) {
        word = w.word;
        length = w.symbol.size();
      }
    }
    out += ' ';
    out += word;
    out += ' ';
    i += length;
  }
  return case_name(out);
}

// For cases with a `label` member.
struct name_by_label {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return case_name(info.param.label);
  }
};

// For cases whose type has an operator<< that prints a label.
struct name_by_printing {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return case_name(testing::PrintToString(info.param));
  }
};
