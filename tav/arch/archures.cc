/*
 * Finds architecture records by name or number and answers questions about the record a file
 * points to. The lookups go through first_record, which walks the chains of arch_chain_list and
 * stops at the first record accepted, so the order of chains and records settles ties. A name is
 * judged by each record's own parses_name, for which tav_default_scan_name is the generic choice.
 * Files borrow constant records and do not own them; the per-file queries read file->machine
 * unchecked, so it must be set before they are called.
 */
#include "tav/arch/archures.h"

#include <string_view>

#include "support/char_class.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tav/base/tav_alloc.h"

namespace {

// A 32-bit record of a whole architecture that only the defaults serve.
constexpr arch_record plain_record(uint32_t arch, const char* name, uint32_t align_power) {
  return {
      .word_bits = 32,
      .addr_bits = 32,
      .byte_bits = 8,
      .arch_code = arch,
      .mach_code = 0,
      .short_name = name,
      .long_name = name,
      .sect_align_pow = align_power,
      .preferred = 1,
      .is_compatible = tav_arch_default_compat,
      .parses_name = tav_default_scan_name,
      .fill_pattern = tav_default_fill_pattern,
      .next_record = nullptr,
  };
}

}  // namespace

// Kept out of arch_chain_list, so the lookups do not return it; tav_assign_arch_and_machine falls
// back on it directly.
constinit const arch_record arch_unknown_record = plain_record(tav_arch_unknown, "unknown", 2);
constinit const arch_record plugin_arch_record = plain_record(tav_arch_plugin, "plugin", 3);

namespace {

// Searched in this order.
constexpr const arch_record* arch_chain_list[] = {&mips_arch_records[0], &plugin_arch_record};

// A callable that always returns false visits every record, which is how tav_arch_name_list counts
// and collects.
template <typename Fn>
const arch_record* first_record(Fn&& accepts) {
  for (const arch_record* chain : arch_chain_list)
    for (const arch_record* r = chain; r != nullptr; r = r->next_record)
      if (accepts(r)) return r;
  return nullptr;
}

bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (char_class::to_lower(a[i]) != char_class::to_lower(b[i])) return false;
  return true;
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_nocase(text.substr(0, prefix.size()), prefix);
}

// Machine numbers that a bare number names, for the processors whose
// numbers are their names.
struct numbered_machine {
  uint32_t number;
  uint32_t arch_code;
  uint32_t mach_code;
};

// Each row holds the number as written, then the arch_code and mach_code it stands for. Different
// numbers may share a machine, as 5206 and 5307 do.
constexpr numbered_machine numbered_machines[] = {
    {3000, 7, 3000}, {4000, 7, 4000}, {6000, 20, 6000},
    {68000, 2, 1},   {68010, 2, 3},   {68020, 2, 4},    {68030, 2, 5},  {68040, 2, 6},
    {68060, 2, 7},   {68332, 2, 8},   {5200, 2, 10},    {5206, 2, 12},  {5307, 2, 12},
    {5407, 2, 18},   {5282, 2, 16},   {7410, 31, 45},   {7708, 31, 48}, {7729, 31, 61},
    {7750, 31, 64},
};

}  // namespace

const arch_record* tav_arch_default_compat(const arch_record* a, const arch_record* b) {
  if (a->arch_code != b->arch_code || a->word_bits != b->word_bits) return nullptr;
  // The higher machine number wins, so machines 3 and 5 link as 5; on a tie a is returned.
  return a->mach_code >= b->mach_code ? a : b;
}

void* tav_default_fill_pattern(uint64_t size, bool, bool) {
  // The filler is zeros whatever the byte order and whether or not the gap lies in code.
  return tav_checked_malloc_zeroed(size);
}

bool tav_default_scan_name(const arch_record* record, const char* name_text) {
  std::string_view name = name_text;
  std::string_view short_name = record->short_name;
  std::string_view long_name = record->long_name;

  // Several records may share a short name, so only the default one answers to it.
  if (record->preferred && same_nocase(name, short_name)) return true;
  if (same_nocase(name, long_name)) return true;

  // "mips3000" names "mips:3000"; "mipsmips" would name a colon-less "mips".
  if (size_t colon = long_name.find(':'); colon != std::string_view::npos) {
    // The prefix test also guarantees that name has at least colon characters, without which
    // substr would throw. For "mips:3000" the colon is at 4, and "mips3000" leaves "3000" to
    // compare.
    if (starts_nocase(name, long_name.substr(0, colon)) &&
        same_nocase(name.substr(colon), long_name.substr(colon + 1)))
      return true;
  } else if (starts_nocase(name, short_name)) {
    std::string_view rest = name.substr(short_name.size());
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    if (same_nocase(rest, long_name)) return true;
  }

  // A prefix of the architecture name picks its default record; a number
  // after it (or alone) picks a machine.
  size_t i = 0;
  while (i < name.size() && i < short_name.size() && name[i] == short_name[i]) ++i;
  // The whole name was a prefix, as "mi" is of "mips". Unlike the comparisons above, this one
  // heeds case. An empty name also ends here and fits any default record.
  if (i == name.size()) return record->preferred;
  if (name[i] == ':') ++i;
  if (i == name.size()) return record->preferred;
  if (!char_class::is_digit(name[i])) return false;

  uint64_t number = 0;
  for (; i < name.size() && char_class::is_digit(name[i]); ++i) {
    // Checked after each digit, the number never exceeds ten times UINT32_MAX plus 9 here, so 64
    // bits cannot overflow.
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
    if (number > UINT32_MAX) return false;  // names no machine
  }
  // The row found decides alone: "4000" is accepted only by a record with arch_code 7 and
  // mach_code 4000.
  for (const numbered_machine& m : numbered_machines)
    if (m.number == number) return record->arch_code == m.arch_code && record->mach_code == m.mach_code;
  return false;
}

const arch_record* tav_find_arch_by_name(const char* name) {
  return first_record([name](const arch_record* r) { return r->parses_name(r, name); });
}

const arch_record* tav_arch_by_number(uint32_t arch, uint32_t machine) {
  return first_record([arch, machine](const arch_record* r) {
    // For machine 0, a record numbered 0 and the default record both fit, and the earlier in the
    // chain is taken.
    return r->arch_code == arch && (r->mach_code == machine || (machine == 0 && r->preferred));
  });
}

const char* tav_printable_arch_name(uint32_t arch, uint32_t machine) {
  const arch_record* r = tav_arch_by_number(arch, machine);
  return r != nullptr ? r->long_name : "UNKNOWN!";
}

uint32_t tav_arch_octets_per_byte(uint32_t arch, uint32_t machine) {
  const arch_record* r = tav_arch_by_number(arch, machine);
  return r != nullptr ? r->byte_bits / 8 : 1;
}

const char** tav_arch_name_list() {
  size_t count = 0;
  first_record([&count](const arch_record*) {
    ++count;
    return false;
  });
  // One slot more than there are records, for the closing null.
  auto* names = static_cast<const char**>(tav_checked_malloc_array(count + 1, sizeof(const char*)));
  if (names == nullptr) return nullptr;
  size_t n = 0;
  first_record([names, &n](const arch_record* r) {
    // The texts stay the records' own; the caller frees the array and nothing in it.
    names[n++] = r->long_name;
    return false;
  });
  names[n] = nullptr;
  return names;
}

bool tav_assign_arch_and_machine(tav_file* file, uint32_t arch, uint32_t machine) {
  const arch_record* r = tav_arch_by_number(arch, machine);
  if (r == nullptr) {
    // Even on failure the file gets a valid record, so the queries below still have something to
    // read.
    file->machine = &arch_unknown_record;
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  file->machine = r;
  return true;
}

void tav_file_set_arch_record(tav_file* file, const arch_record* record) { file->machine = record; }

const arch_record* tav_file_arch_record(const tav_file* file) { return file->machine; }
uint32_t tav_file_arch_code(const tav_file* file) { return file->machine->arch_code; }
uint32_t tav_file_machine(const tav_file* file) { return file->machine->mach_code; }
uint32_t tav_file_byte_bits(const tav_file* file) { return file->machine->byte_bits; }
uint32_t tav_file_address_bits(const tav_file* file) { return file->machine->addr_bits; }
const char* tav_file_arch_display_name(const tav_file* file) { return file->machine->long_name; }

uint32_t tav_file_octets_per_byte(const tav_file* file) { return file->machine->byte_bits / 8; }

const arch_record* tav_files_arch_compatible(const tav_file* a, const tav_file* b,
                                             bool accept_unknown) {
  const arch_record* ra = a->machine;
  const arch_record* rb = b->machine;
  if (ra->arch_code != tav_arch_unknown && rb->arch_code != tav_arch_unknown)
    return ra->is_compatible(ra, rb);
  // Raw binary carries no architecture and goes with anything.
  const tav_file* unknown = ra->arch_code == tav_arch_unknown ? a : b;
  // If both are unknown, a counts as the unknown one and b's record, itself unknown, is the
  // result. Then only a's target name is compared with "binary".
  const arch_record* other = unknown == a ? rb : ra;
  if (accept_unknown || std::string_view(unknown->target->target_name) == "binary") return other;
  return nullptr;
}
