/*
 * Turns a relocation code into a printable name through a table indexed by the code. The whole
 * table is built during compilation: numbered names fill it first, two marker texts take the ends,
 * and the names from the code lists go in last. At run time a lookup is a bounds check and one
 * load, and a code past the table gives null.
 */
#include "tav/reloc/reloc_codes.h"

#include <array>

namespace {

constexpr uint32_t name_total = TAV_RELOC_UNUSED + 1;

struct named_code {
  uint32_t code;
  const char* name;
};

#define TAV_RELOC_NAME_ROW(name) {TAV_RELOC_##name, "TAV_RELOC_" #name},
#define TAV_RELOC_SINGLE_NAME_ROW(name, code) {code, "TAV_RELOC_" #name},
constexpr named_code named_codes[] = {
    TAV_RELOC_CODES_GENERIC(TAV_RELOC_NAME_ROW)
    TAV_RELOC_CODES_GENERIC_LATE(TAV_RELOC_NAME_ROW)
    TAV_RELOC_CODES_MIPS(TAV_RELOC_NAME_ROW)
    TAV_RELOC_CODES_SINGLE(TAV_RELOC_SINGLE_NAME_ROW)
};
#undef TAV_RELOC_NAME_ROW
#undef TAV_RELOC_SINGLE_NAME_ROW

// Codes of other processors have no enumerator; they are named by number,
// "TAV_RELOC_CODE_<n>", each in a fixed-size slot of one text block.
constexpr char generated_prefix[] = "TAV_RELOC_CODE_";
// The prefix with its NUL takes 16 bytes, so the stride is 20 and the text of code 42 starts at
// offset 840.
constexpr uint32_t generated_stride = sizeof(generated_prefix) + 4;  // 4 digits and the NUL

constexpr auto generated_text = [] {
  std::array<char, name_total * generated_stride> text{};
  for (uint32_t code = 0; code < name_total; ++code) {
    char* slot = &text[code * generated_stride];
    uint32_t at = 0;
    for (; generated_prefix[at] != '\0'; ++at) slot[at] = generated_prefix[at];
    char digits[4];
    uint32_t count = 0;
    // Digits come out lowest first and are copied back reversed; the count test makes code 0 yield
    // "0".
    for (uint32_t n = code; count == 0 || n != 0; n /= 10) digits[count++] = char('0' + n % 10);
    while (count != 0) slot[at++] = digits[--count];
  }
  return text;
}();

constexpr auto code_names = [] {
  std::array<const char*, name_total> names{};
  for (uint32_t code = 0; code < name_total; ++code)
    names[code] = &generated_text[code * generated_stride];
  names[0] = "@@uninitialized@@";
  names[TAV_RELOC_UNUSED] = "@@overflow: TAV_RELOC_UNUSED@@";
  for (const named_code& row : named_codes) names[row.code] = row.name;
  return names;
}();

}  // namespace

const char* tav_reloc_code_text(uint32_t code) {
  return code < name_total ? code_names[code] : nullptr;
}
