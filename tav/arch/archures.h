// Architecture records: one per processor architecture and machine, chained
// per architecture, and the lookups by name and by number.
#pragma once

#include <array>
#include <cstdint>

struct tav_file;

struct arch_record {
  uint32_t word_bits;
  uint32_t addr_bits;
  uint32_t byte_bits;
  uint32_t arch_code;  // 0 unknown, 7 MIPS, 18 plugin
  uint32_t mach_code;  // 0 is the architecture in general
  const char* short_name;
  const char* long_name;
  uint32_t sect_align_pow;
  uint32_t preferred;  // the default record of its architecture
  // The machine under which files of a and b can be linked, NULL when none.
  const arch_record* (*is_compatible)(const arch_record* a, const arch_record* b);
  bool (*parses_name)(const arch_record* record, const char* name);
  // Newly allocated filler for gaps in sections (free() it); NULL with error 6.
  void* (*fill_pattern)(uint64_t size, bool big_endian, bool code);
  const arch_record* next_record;
};

inline constexpr uint32_t tav_arch_unknown = 0;
inline constexpr uint32_t tav_arch_mips = 7;
inline constexpr uint32_t tav_arch_plugin = 18;

// The record of files whose machine is not known; no name finds it.
extern const arch_record arch_unknown_record;
extern const arch_record plugin_arch_record;

inline constexpr uint32_t mips_arch_record_count = 47;
// The MIPS chain; the first record ("mips", machine 0) is the default.
extern const std::array<arch_record, mips_arch_record_count> mips_arch_records;

// Generic operations.
const arch_record* tav_arch_default_compat(const arch_record* a, const arch_record* b);
bool tav_default_scan_name(const arch_record* record, const char* name);
void* tav_default_fill_pattern(uint64_t size, bool big_endian, bool code);

// Any two MIPS machines: the first wins; finer checks come when flags merge.
const arch_record* mips_arch_compat_test(const arch_record* a, const arch_record* b);

// Lookups over every chain, the MIPS chain first.
const arch_record* tav_find_arch_by_name(const char* name);
// Machine 0 takes the architecture's default record.
const arch_record* tav_arch_by_number(uint32_t arch, uint32_t machine);
const char* tav_printable_arch_name(uint32_t arch, uint32_t machine);  // "UNKNOWN!" when none
uint32_t tav_arch_octets_per_byte(uint32_t arch, uint32_t machine);     // 1 when none
// Newly allocated NULL-terminated array of every record's long name (free()
// it); NULL with error 6.
const char** tav_arch_name_list();

// Per-file architecture.
bool tav_assign_arch_and_machine(tav_file* file, uint32_t arch, uint32_t machine);
void tav_file_set_arch_record(tav_file* file, const arch_record* record);
const arch_record* tav_file_arch_record(const tav_file* file);
uint32_t tav_file_arch_code(const tav_file* file);
uint32_t tav_file_machine(const tav_file* file);
uint32_t tav_file_byte_bits(const tav_file* file);
uint32_t tav_file_address_bits(const tav_file* file);
const char* tav_file_arch_display_name(const tav_file* file);
uint32_t tav_file_octets_per_byte(const tav_file* file);

// The machine under which a and b link, NULL when they cannot. A file of
// unknown architecture goes with anything when accept_unknown is set, or
// when it was opened as "binary".
const arch_record* tav_files_arch_compatible(const tav_file* a, const tav_file* b,
                                             bool accept_unknown);
