// Evaluating complex-relocation symbol names and inserting their values.
#include "tav/elflink/elf_complex_reloc.h"

#include <cstring>
#include <string>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/base/link_context.h"
#include "tav/arch/archures.h"
#include "tav/link/merge.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// Evaluates an expression held in a symbol name to a 64-bit value, and packs such a value into a
// bit field of section contents. complex_eval_symbol calls itself for operands, moving along one
// string through the cursor; it turns names into addresses with the two resolve functions and
// hands finished operands to apply. Results travel through out parameters, and a false return
// passes straight up through the recursion. The field writer works apart from the evaluator: it
// takes a computed value and decodes the field's layout from the addend. The constant here bounds
// both the remaining expression text and a single embedded name.
constexpr size_t longest_name = 4096;

// A section with no output section leaves the value as it stands. Otherwise 0x10 in a section at
// out_offset 0x200 of an output section at 0x401000 gives 0x401210.
uint64_t placed_value(const tav_sect* sect, uint64_t value) {
  if (sect->out_section == nullptr) return value;
  return value + sect->out_offset + sect->out_section->vaddr;
}

bool invalid() {
  tav_set_error(tav_err_not_supported);
  return false;
}

enum class op_kind {
  negate, complement, logical_not,
  shl, shr, eq, ne, le, ge, land, lor, mul, div, rem, bxor, bor, band, add, sub, lt, gt,
};

struct op_row {
  const char* text;
  op_kind kind;
  bool unary;
};

// In the order they are tried: longer forms before their prefixes.
constexpr op_row operators[] = {
    {"0-", op_kind::negate, true},  {"<<", op_kind::shl, false}, {">>", op_kind::shr, false},
    {"==", op_kind::eq, false},     {"!=", op_kind::ne, false},  {"<=", op_kind::le, false},
    {">=", op_kind::ge, false},     {"&&", op_kind::land, false}, {"||", op_kind::lor, false},
    {"~", op_kind::complement, true}, {"!", op_kind::logical_not, true},
    {"*", op_kind::mul, false},     {"/", op_kind::div, false},  {"%", op_kind::rem, false},
    {"^", op_kind::bxor, false},    {"|", op_kind::bor, false},  {"&", op_kind::band, false},
    {"+", op_kind::add, false},     {"-", op_kind::sub, false},  {"<", op_kind::lt, false},
    {">", op_kind::gt, false},
};

// Arithmetic on 64-bit values; signed forms where the Part says so. Wrapping
// operations are done unsigned, which gives the two's-complement result.
bool apply(op_kind op, uint64_t a, uint64_t b, bool is_signed, uint64_t* out) {
  const auto sa = static_cast<int64_t>(a);
  const auto sb = static_cast<int64_t>(b);
  switch (op) {
    case op_kind::negate: *out = 0 - a; return true;
    case op_kind::complement: *out = ~a; return true;
    case op_kind::logical_not: *out = a == 0; return true;
    case op_kind::shl:
    case op_kind::shr:
      // C++ leaves a shift by 64 or more undefined. The count is compared unsigned, so a negative
      // one in signed mode is a huge number and fails here too.
      if (b >= 64) {
        _tav_report_error(tav_tr("shift count %I64u out of range in complex symbol"), b);
        return invalid();
      }
      if (op == op_kind::shl)
        *out = a << b;
      else
        *out = is_signed ? static_cast<uint64_t>(sa >> b) : a >> b;
      return true;
    case op_kind::eq: *out = a == b; return true;
    case op_kind::ne: *out = a != b; return true;
    case op_kind::le: *out = is_signed ? sa <= sb : a <= b; return true;
    case op_kind::ge: *out = is_signed ? sa >= sb : a >= b; return true;
    case op_kind::lt: *out = is_signed ? sa < sb : a < b; return true;
    case op_kind::gt: *out = is_signed ? sa > sb : a > b; return true;
    // No short circuit: both operands were evaluated before the call, so an undefined name on the
    // right fails the expression even when the left is 0.
    case op_kind::land: *out = a != 0 && b != 0; return true;
    case op_kind::lor: *out = a != 0 || b != 0; return true;
    case op_kind::mul: *out = a * b; return true;
    case op_kind::div:
    case op_kind::rem:
      if (b == 0) {
        _tav_report_error(tav_tr("division by zero in complex symbol"));
        return invalid();
      }
      // The quotient 2^63 does not fit int64_t, and C++ makes the remainder undefined along with
      // it, so both operators refuse the pair. In unsigned mode the same bits divide normally.
      if (is_signed && sa == INT64_MIN && sb == -1) {
        _tav_report_error(tav_tr("signed division overflow in complex symbol"));
        return invalid();
      }
      if (op == op_kind::div)
        *out = is_signed ? static_cast<uint64_t>(sa / sb) : a / b;
      else
        *out = is_signed ? static_cast<uint64_t>(sa % sb) : a % b;
      return true;
    case op_kind::bxor: *out = a ^ b; return true;
    case op_kind::bor: *out = a | b; return true;
    case op_kind::band: *out = a & b; return true;
    case op_kind::add: *out = a + b; return true;
    case op_kind::sub: *out = a - b; return true;
  }
  return invalid();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Locals are searched first, so a local symbol hides a global one of the same name. `*result` is
// written only when a match is found.
bool complex_resolve_symbol(const char* name, tav_file* input, link_context* info,
                            uint64_t* result, const elf_symbol_rec* locals, uint64_t local_count) {
  elf_file_data* data = tav_elf_file_data(input);
  if (data != nullptr && locals != nullptr) {
    for (uint64_t i = 0; i < local_count; ++i) {
      const elf_symbol_rec& sym = locals[i];
      if (elf_st_bind(sym.st_info) != STB_LOCAL) continue;
      tav_sect* sect = tav_elf_section_of_index(input, sym.st_shndx);
      const char* sym_name = tav_elf_name_of_symbol(input, &data->symtab_hdr, &sym, sect);
      if (sym_name == nullptr || std::strcmp(sym_name, name) != 0) continue;
      uint64_t value = sym.st_value;
      if (sym.st_shndx == SHN_ABS || sect == nullptr) {
        *result = value;
        return true;
      }
      const elf_section_data* sd = elf_section_data_of(sect);
      // In a merged section the input offset no longer tells where the data lies, so it is
      // translated first. The call takes `&sect`, so placed_value must use the section as it
      // stands afterwards.
      if ((sect->sect_flags & sf_merge) != 0 && sect->info_kind == sect_info_merged &&
          elf_st_type(sym.st_info) != STT_SECTION && sd != nullptr)
        value = _tav_merged_section_offset(info->output_file, &sect, sd->merge_data, value);
      *result = placed_value(sect, value);
      return true;
    }
  }
  if (info->link_table == nullptr) return false;
  link_sym* entry = tav_link_hash_lookup(info->link_table, name, false, false, true);
  if (entry == nullptr ||
      (entry->sym_kind != link_sym_kind::defined && entry->sym_kind != link_sym_kind::defined_weak))
    return false;
  *result = entry->def_section != nullptr ? placed_value(entry->def_section, entry->def_value)
                                          : entry->def_value;
  return true;
}

// Exact names get a full pass first, so a section really called `.text.end` wins over the end of
// `.text`.
bool complex_resolve_section(const char* name, tav_file* output, uint64_t* result) {
  for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect)
    if (std::strcmp(s->sect_name, name) == 0) {
      *result = s->vaddr;
      return true;
    }
  const size_t length = std::strlen(name);
  for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect) {
    const size_t prefix = std::strlen(s->sect_name);
    // For `.text.end`, length 9, the section `.text` has prefix 5, and 5 + 4 matches. byte_size
    // counts octets, so it is divided to give address units: 0x40 octets at two per unit add 0x20.
    if (prefix + 4 == length && std::strncmp(s->sect_name, name, prefix) == 0 &&
        std::strcmp(name + prefix, ".end") == 0) {
      *result = s->vaddr + s->byte_size / tav_file_octets_per_byte(output);
      return true;
    }
  }
  return false;
}

// For `+:#10:#4` the operator is matched, its colon skipped, `#10` read as 16, one separator
// stepped over and `#4` read as 4, giving 20. Each level consumes at least one character before it
// recurses, so the text limit also bounds the depth. Only the cursor tells the caller whether text
// remains.
bool complex_eval_symbol(uint64_t* result, const char** cursor, tav_file* input,
                         link_context* info, uint64_t dot, const elf_symbol_rec* locals,
                         uint64_t local_count, bool is_signed) {
  const char* at = *cursor;
  const size_t left = strnlen(at, longest_name + 1);
  if (left == 0 || left > longest_name) return invalid();

  if (*at == '.') {
    *result = dot;
    *cursor = at + 1;
    return true;
  }
  if (*at == '#') {
    uint64_t value = 0;
    for (++at; hex_digit(*at) >= 0; ++at) value = (value << 4) | static_cast<uint64_t>(hex_digit(*at));
    *result = value;
    *cursor = at;
    return true;
  }
  if (*at == 's' || *at == 'S') {
    const bool section_first = *at == 'S';
    uint64_t length = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at) {
      length = length * 10 + static_cast<uint64_t>(*at - '0');
      // Checked per digit, so that a long run of digits cannot wrap the length.
      if (length > longest_name) return invalid();
    }
    // The stated length must fit in the remaining text, or the copy below would read past its end.
    // `s3:foo` passes with length 3 and leaves the cursor after `foo`. Because names are counted,
    // they may contain colons or operator characters.
    if (*at == '\0' || length > longest_name - 1 || length > strnlen(at + 1, longest_name))
      return invalid();
    std::string name(at + 1, length);
    *cursor = at + 1 + length;
    bool found = section_first
                     ? complex_resolve_section(name.c_str(), info->output_file, result) ||
                           complex_resolve_symbol(name.c_str(), input, info, result, locals,
                                                  local_count)
                     : complex_resolve_symbol(name.c_str(), input, info, result, locals,
                                              local_count) ||
                           complex_resolve_section(name.c_str(), info->output_file, result);
    if (!found)
      _tav_report_error(tav_tr("undefined %s reference in complex symbol: %s"),
                        section_first ? "section" : "symbol", name.c_str());
    return found;
  }

  for (const op_row& row : operators) {
    const size_t n = std::strlen(row.text);
    if (std::strncmp(at, row.text, n) != 0) continue;
    at += n;
    if (*at == ':') ++at;
    uint64_t a = 0, b = 0;
    if (!complex_eval_symbol(&a, &at, input, info, dot, locals, local_count, is_signed))
      return false;
    if (!row.unary) {
      if (*at == '\0') return invalid();
      ++at;
      if (!complex_eval_symbol(&b, &at, input, info, dot, locals, local_count, is_signed))
        return false;
    }
    *cursor = at;
    return apply(row.kind, a, b, is_signed, result);
  }
  _tav_report_error(tav_tr("unknown operator '%c' in complex symbol"), *at);
  return invalid();
}

tav_reloc_status tav_elf_apply_complex_reloc(tav_file* output, const elf_reloc_rec* rel,
                                             uint8_t* contents, uint64_t size, uint64_t value) {
  const uint64_t addend = rel->r_addend;
  const uint32_t start = addend & 0x3f;
  const uint32_t length = (addend >> 6) & 0x3f;
  const uint32_t word_size = (addend >> 18) & 0xf;
  const uint32_t chunk = (addend >> 22) & 0xf;
  const bool lsb0 = ((addend >> 27) & 1) != 0;
  const bool is_signed = ((addend >> 28) & 1) != 0;
  const bool truncate = ((addend >> 29) & 1) != 0;

  if (chunk == 0 || chunk > 8 || word_size == 0 || word_size % chunk != 0 ||
      (chunk == 8 && word_size != 8))
    _tav_report_assertion("tav/elflink/complex", __LINE__);
  if (chunk != 1 && chunk != 2 && chunk != 4 && chunk != 8)
    _tav_fatal_internal_error("tav/elflink/complex", __LINE__, "tav_elf_apply_complex_reloc");
  if (word_size == 0 || word_size > 8 || word_size % chunk != 0) return tav_reloc_other;
  const uint64_t place = rel->r_offset * tav_file_octets_per_byte(output);
  // Subtracting after the first test cannot wrap, whereas `place + word_size` could for a huge
  // offset.
  if (place > size || size - place < word_size) return tav_reloc_out_of_range;

  const target_vector* t = output->target;
  auto read_chunk = [&](const uint8_t* p) -> uint64_t {
    switch (chunk) {
      case 1: return *p;
      case 2: return t->data_read_u16(p);
      case 4: return t->data_read_u32(p);
      default: return t->data_read_u64(p);
    }
  };
  auto write_chunk = [&](uint8_t* p, uint64_t v) {
    switch (chunk) {
      case 1: *p = static_cast<uint8_t>(v); break;
      case 2: t->data_write_16(v, p); break;
      case 4: t->data_write_32(v, p); break;
      default: t->data_write_64(v, p);
    }
  };
  uint8_t* field = contents + place;
  uint64_t word = 0;
  // The first chunk in memory becomes the most significant, whatever the byte order inside a
  // chunk: 16-bit chunks 0x1234 and 0x5678 form 0x12345678. An 8-byte chunk is the whole word, and
  // starting from 0 avoids an undefined shift by 64.
  for (uint32_t i = 0; i < word_size; i += chunk)
    word = (chunk == 8 ? 0 : word << (8 * chunk)) | read_chunk(field + i);

  tav_reloc_status status = tav_reloc_ok;
  // An overflow is only recorded: the low `length` bits are still inserted, and the status is
  // returned at the end.
  if (!truncate)
    status = tav_check_overflow(is_signed ? tav_overflow_signed : tav_overflow_unsigned, length, 0,
                                8 * word_size, value);
  // Distance of the field's lowest bit from bit 0. With lsb0, `start` names the field's top bit
  // counted from the low end: start 15, length 8 gives 8. Otherwise it counts down from the word's
  // top: start 8, length 8 in a 4-byte word gives 16.
  const int64_t shift = (lsb0 ? int64_t{start} + 1 : int64_t{8} * word_size - start) - length;
  if (shift < 0 || shift + length > 64) return tav_reloc_other;
  const uint64_t mask = length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  word = (word & ~(mask << shift)) | ((value & mask) << shift);
  // Goes from the last chunk back, since the lowest bits belong there, mirroring the order of the
  // read loop.
  for (uint32_t i = word_size; i > 0; i -= chunk) {
    write_chunk(field + i - chunk, word);
    word = chunk == 8 ? 0 : word >> (8 * chunk);
  }
  return status;
}
