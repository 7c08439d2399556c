/*
 * Converts between e_flags words, machine numbers and ABI-flags records, and folds each input's
 * copy of all three into the output. The linker enters through
 * `_tav_mips_elf_combine_input_flags`, once per input: the first input with meaningful sections
 * seeds the output's flags, and later ones are compared with what has built up so far. Progress is
 * kept on the output itself, in `flags_set`, `abiflags_valid`, the two ABI source pointers and a
 * marker attribute, so the result depends on link order. Conflicts in e_flags or the common
 * attributes fail the input after their messages, while floating-point, MSA and record mismatches
 * only warn. The constant tables drive the conversions, and several of them depend on their order.
 */
#include "tav/mips/mips_flags.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/link_context.h"
#include "tav/link/linker.h"
#include "tav/mips/mips_file_data.h"
#include "tav/base/targets.h"

namespace {

// The meaning of the two halves depends on the table: field value and machine, machine and its
// base, or machine and extension code. Lookups search by `first`.
struct mach_pair {
  uint32_t first;
  uint32_t second;
};

// Keyed by the EF_MIPS_MACH field still in its place in e_flags, so a lookup masks but doesn't
// shift.
constexpr mach_pair processor_machines[] = {
    {0x810000, 3900}, {0x820000, 4010}, {0x830000, 4100}, {0x850000, 4650},
    {0x870000, 4120}, {0x880000, 4111}, {0x8a0000, 12310201}, {0x8b0000, 6501},
    {0x8c0000, 887682}, {0x8d0000, 6502}, {0x8e0000, 6503}, {0x910000, 5400},
    {0x920000, 5900}, {0x930000, 736550}, {0x980000, 5500}, {0x990000, 9000},
    {0xa00000, 3001}, {0xa10000, 3002}, {0xa20000, 3003},
};

// Indexed by the top four bits of e_flags. A word starting with 7 gives machine 33, and one
// starting with 0 gives 3000.
constexpr std::array<uint32_t, 11> arch_machines = {3000, 6000, 4000, 8000, 5, 32,
                                                    64,   33,   65,   37,   69};

// Extension machine, then the machine it builds on.
constexpr mach_pair ext_base_pairs[] = {
    {6503, 6502}, {6502, 6601}, {6601, 6501}, {6501, 65}, {3003, 65}, {65, 64},
    {12310201, 64}, {887682, 64}, {64, 5}, {12000, 10000}, {14000, 10000}, {16000, 10000},
    {5500, 5400}, {5400, 5000}, {5, 8000}, {10000, 8000}, {5000, 8000}, {7000, 8000},
    {9000, 8000}, {4120, 4100}, {4111, 4100}, {3001, 4000}, {3002, 4000}, {8000, 4000},
    {4650, 4000}, {4600, 4000}, {4400, 4000}, {4300, 4000}, {4100, 4000}, {5900, 4000},
    {736550, 34}, {34, 33}, {33, 32}, {4000, 6000}, {32, 6000}, {4010, 6000}, {6000, 3000},
    {3900, 3000},
};
// A lost row breaks each chain that runs through it, not just its own pair: without {64, 5},
// machine 65 would no longer extend 8000.
static_assert(std::size(ext_base_pairs) == 38);

// Machines of ISA extension codes 1-18.
constexpr std::array<uint32_t, 18> isa_ext_machines = {
    887682, 6502, 6601, 3003, 6501, 5900, 4650, 4010, 4100,
    3900,   10000, 12310201, 4111, 4120, 5400, 5500, 3001, 3002,
};
// Codes 19 and 20 have a machine but no place in the table above.
constexpr mach_pair late_isa_ext_codes[] = {{6503, 19}, {736550, 20}};

// Levels are compared as level * 8 + rev, so a revision must stay below 8. 32r6 gives 262 and 64r1
// gives 513, so the level outweighs any revision.
struct isa_level {
  uint8_t level;
  uint8_t rev;
};

// Uses the same index as `arch_machines`; the two tables must stay in step. Levels 1 to 5 have no
// revisions and carry 0.
constexpr std::array<isa_level, 11> arch_isa = {{
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {32, 1}, {64, 1}, {32, 2}, {64, 2}, {32, 6}, {64, 6},
}};

uint32_t file_eflags(const tav_file* file) { return elf_tdata(file)->ehdr.e_flags; }
uint8_t file_class(const tav_file* file) { return elf_tdata(file)->ehdr.e_ident[EI_CLASS]; }
const obj_attr& kiv_attr(const tav_file* file, uint32_t tag) {
  return elf_obj_attr(file, obj_attr_vendor_kiv, tag);
}

// The ABI field alone can't name N32 or 64: both leave it zero. N32 has a flag bit of its own, and
// 64 shows only in the ELF class.
const char* abi_name(const tav_file* file) {
  uint32_t flags = file_eflags(file);
  switch (flags & EF_MIPS_ABI) {
    case E_MIPS_ABI_O32: return "O32";
    case E_MIPS_ABI_O64: return "O64";
    case E_MIPS_ABI_EABI32: return "EABI32";
    case E_MIPS_ABI_EABI64: return "EABI64";
    case 0:
      if ((flags & EF_MIPS_ABI2) != 0) return "N32";
      return file_class(file) == ELFCLASS64 ? "64" : "none";
    default: return "unknown abi";
  }
}

// The order of the tests matters: the format state can be read as ELF data only once the family is
// ELF and the pointer is set.
bool is_mips_elf(const tav_file* file) {
  return file->target->family == tav_flavour_elf && file->format_state != nullptr &&
         elf_tdata(file)->file_data_id == mips_elf_data_id;
}

// Nothing in such a section says anything about the code's flags.
bool section_says_nothing(const tav_sect* s) {
  const char* name = s->sect_name;
  if ((s->sect_flags & sf_common) != 0) return true;
  if (std::strcmp(name, ".reginfo") == 0 || std::strcmp(name, ".mdebug") == 0) return true;
  // Assemblers create these three even when nothing goes into them, so they count only once they
  // hold bytes.
  bool plain = std::strcmp(name, ".text") == 0 || std::strcmp(name, ".data") == 0 ||
               std::strcmp(name, ".bss") == 0;
  return plain && s->byte_size == 0;
}

// Settles the output's FP ABI attribute against one input's. Where the two can't be reconciled the
// output keeps its value and a warning names both sides, so one odd input doesn't change what
// later ones are compared with.
void merge_fp_abi(tav_file* input, tav_file* output, mips_file_data* out) {
  uint32_t in = kiv_attr(input, mips_attr_fp_abi).i;
  uint32_t cur = kiv_attr(output, mips_attr_fp_abi).i;
  if (in == cur) return;
  obj_attr* out_attr = elf_obj_attr_to_set(output, obj_attr_vendor_kiv, mips_attr_fp_abi);
  if (out_attr == nullptr) return;
  out_attr->type = 1;
  // `source` is false when the output had no value yet: `merge_attributes` has already recorded
  // this input as the source by then.
  auto take = [&](bool source) {
    out_attr->i = in;
    if (source) out->fp_abi_source = input;
  };
  // Codes 1, 6 and 7 can each be linked with 5 (-mfpxx), which gives way to them in either order.
  // Code 7 likewise gives way to 6. Inputs 5, 7, 6 take the output through 5, 7 and 6 without a
  // warning, and a further 7 leaves it at 6.
  bool compat = (in == 1 || in == 6 || in == 7);
  bool out_compat = (cur == 1 || cur == 6 || cur == 7);
  if (cur == 0) return take(false);
  if (cur == 5 && compat) return take(true);
  if (in == 5 && out_compat) return;
  if (cur == 7 && in == 6) return take(true);
  if ((in == 7 && cur == 6) || in == 0) return;
  // Falls back to naming the output when no input has been recorded, so the message has a file to
  // print.
  tav_file* source = out->fp_abi_source != nullptr ? out->fp_abi_source : output;
  const char* out_text = _tav_mips_elf_fp_abi_option(cur);
  const char* in_text = _tav_mips_elf_fp_abi_option(in);
  if (out_text != nullptr && in_text != nullptr) {
    // When one side is soft-float the clash is hard against soft, so the other side's exact option
    // is replaced by the general one. With output 1 and input 3 the message says -mhard-float
    // against -msoft-float.
    if (in == 3)
      out_text = "-mhard-float";
    else if (cur == 3)
      in_text = "-mhard-float";
    _tav_report_error(tav_tr("warning: %pB uses %s (set by %pB), %pB uses %s"), output, out_text,
                      source, input, in_text);
  } else if (out_text == nullptr && in_text != nullptr) {
    _tav_report_error(
        tav_tr("warning: %pB uses unknown floating point ABI %d (set by %pB), %pB uses %s"), output,
        cur, source, input, in_text);
  } else if (in_text == nullptr && out_text != nullptr) {
    _tav_report_error(
        tav_tr("warning: %pB uses %s (set by %pB), %pB uses unknown floating point ABI %d"), output,
        out_text, source, input, in);
  } else {
    _tav_report_error(tav_tr("warning: %pB uses unknown floating point ABI %d (set by %pB), %pB "
                             "uses unknown floating point ABI %d"),
                      output, cur, source, input, in);
  }
}

// Code 1 is the one value with an option name. Two inputs that both use it are equal and leave
// early, so no branch has names for both sides. An unset side never warns: the output takes the
// input's value, or keeps its own when the input has none.
void merge_msa_abi(tav_file* input, tav_file* output, mips_file_data* out) {
  uint32_t in = kiv_attr(input, mips_attr_msa_abi).i;
  uint32_t cur = kiv_attr(output, mips_attr_msa_abi).i;
  if (in == cur) return;
  obj_attr* out_attr = elf_obj_attr_to_set(output, obj_attr_vendor_kiv, mips_attr_msa_abi);
  if (out_attr == nullptr) return;
  out_attr->type = 1;
  tav_file* source = out->msa_abi_source != nullptr ? out->msa_abi_source : output;
  if (cur == 0) {
    out_attr->i = in;
  } else if (in == 0) {
  } else if (cur == 1) {
    _tav_report_error(tav_tr("warning: %pB uses %s (set by %pB), %pB uses unknown MSA ABI %d"),
                      output, "-mmsa", source, input, in);
  } else if (in == 1) {
    _tav_report_error(tav_tr("warning: %pB uses unknown MSA ABI %d (set by %pB), %pB uses %s"),
                      output, cur, source, input, "-mmsa");
  } else {
    _tav_report_error(tav_tr("warning: %pB uses unknown MSA ABI %d (set by %pB), %pB uses unknown "
                             "MSA ABI %d"),
                      output, cur, source, input, in);
  }
}

// What the input's record says against its e_flags and attributes.
void check_input_abiflags(tav_file* input, const mips_abiflags& rec) {
  // Rebuilds the record from e_flags and attributes and compares it with the stated one. Each
  // mismatch is a warning, and the stated record is kept unchanged.
  mips_abiflags inferred;
  _tav_mips_elf_abiflags_from_eflags(input, &inferred);
  // e_flags can express revisions 0, 1, 2 and 6 (see `arch_isa`), so 3 and 5 are counted as the
  // nearest lower one.
  uint32_t rev = rec.isa_rev == 3 || rec.isa_rev == 5 ? 2 : rec.isa_rev;
  // Warns only if the record claims less than e_flags. A record of 32r1 (257) under e_flags of
  // 32r2 (258) warns; the reverse passes.
  if (rec.isa_level * 8u + rev < inferred.isa_level * 8u + inferred.isa_rev)
    _tav_report_error(tav_tr("%pB: warning: inconsistent ISA between e_flags and .MIPS.abiflags"),
                      input);
  // The caller fills an unset attribute from the record before this check, so a difference here
  // means the input stated both.
  if (inferred.fp_abi != 0 && inferred.fp_abi != rec.fp_abi)
    _tav_report_error(
        tav_tr("%pB: warning: inconsistent FP ABI between .kiv.attributes and .MIPS.abiflags"),
        input);
  if ((inferred.ases & ~rec.ases) != 0)
    _tav_report_error(tav_tr("%pB: warning: inconsistent ASEs between e_flags and .MIPS.abiflags"),
                      input);
  // The record may name a more specific extension than e_flags, but not an unrelated one. An
  // inferred code of 0 becomes machine 3000, the root of the chains, so the record's codes 1 to 18
  // pass against it.
  if (!mips_mach_extends(mips_machine_of_isa_ext(inferred.isa_ext),
                         mips_machine_of_isa_ext(rec.isa_ext)))
    _tav_report_error(
        tav_tr("%pB: warning: inconsistent ISA extensions between e_flags and .MIPS.abiflags"),
        input);
  if (rec.flags2 != 0)
    _tav_report_error(
        tav_tr("%pB: warning: unexpected flag in the flags2 field of .MIPS.abiflags (0x%lx)"),
        input, static_cast<unsigned long>(rec.flags2));
}

// Merges the e_flags of a later input; false after a conflict's message.
bool merge_later_eflags(tav_file* input, tav_file* output) {
  // These bits don't take part in the comparison. NOREORDER is still passed on to the output
  // below.
  constexpr uint32_t ignored = EF_MIPS_NOREORDER | EF_MIPS_XGOT | EF_MIPS_UCODE;
  constexpr uint32_t pic_bits = EF_MIPS_PIC | EF_MIPS_CPIC;
  uint32_t& out_flags = elf_tdata(output)->ehdr.e_flags;
  uint32_t in_flags = file_eflags(input);
  uint32_t now = in_flags & ~ignored;
  // A shared library counts as position-independent whatever its own flags say.
  if ((input->file_flags & ff_dynamic) != 0) now |= pic_bits;
  out_flags |= in_flags & EF_MIPS_NOREORDER;
  uint32_t old = out_flags & ~ignored;
  if (now == old) return true;
  bool ok = true;

  if (((now & pic_bits) != 0) != ((old & pic_bits) != 0))
    _tav_report_error(tav_tr("%pB: warning: linking abicalls files with non-abicalls files"),
                      input);
  // CPIC sticks once an input has either bit, while PIC is dropped by the first input without it.
  // A PIC output that meets a CPIC-only input ends up as CPIC.
  if ((now & pic_bits) != 0) out_flags |= EF_MIPS_CPIC;
  if ((now & EF_MIPS_PIC) == 0) out_flags &= ~EF_MIPS_PIC;
  // From here on, each group of fields is cleared from both words once it has been judged, so the
  // last comparison sees only bits that no step has handled.
  now &= ~pic_bits;
  old &= ~pic_bits;

  constexpr uint32_t isa_fields = EF_MIPS_ARCH | EF_MIPS_MACH | EF_MIPS_32BITMODE;
  uint32_t in_mach = tav_file_machine(input);
  uint32_t out_mach = tav_file_machine(output);
  // Word size is checked first, since the machine chains cross it: 64 descends from 4000, and 32
  // has links of its own.
  if (mips_eflags_32bit(now) != mips_eflags_32bit(old)) {
    _tav_report_error(tav_tr("%pB: linking 32-bit code with 64-bit code"), input);
    ok = false;
  } else if (!mips_mach_extends(in_mach, out_mach)) {
    // The output's machine does not cover the input's.
    if (mips_mach_extends(out_mach, in_mach)) {
      // The input builds on the output's machine, so the output is raised to it. With output 4000
      // and input 8000 the output becomes 8000. Machine and e_flags must both be stored before the
      // record is updated, because that call reads them back from the output.
      tav_assign_arch_and_machine(output, tav_arch_mips, in_mach);
      out_flags = (out_flags & ~isa_fields) | (now & isa_fields);
      _tav_mips_elf_isa_from_flags(output, &mips_elf_tdata(output)->abiflags);
      // True when only the ABI field makes the input 32-bit. `isa_fields` doesn't carry that
      // field, so it is copied separately when the output has none. Otherwise a 64-bit
      // architecture would arrive without its 32-bit marking, and the next 32-bit input would be
      // refused.
      bool abi_only_32bit = (now & EF_MIPS_32BITMODE) == 0 && (now & 0xd000) == E_MIPS_ABI_O32 &&
                            !mips_eflags_32bit(now & ~EF_MIPS_ABI);
      if ((old & EF_MIPS_ABI) == 0 && abi_only_32bit) out_flags |= now & EF_MIPS_ABI;
    } else {
      _tav_report_error(tav_tr("%pB: linking %s module with previous %s modules"), input,
                        tav_file_arch_display_name(input), tav_file_arch_display_name(output));
      ok = false;
    }
  }
  now &= ~isa_fields;
  old &= ~isa_fields;

  // An ABI field of zero on one side is tolerated while the ELF classes agree; differing classes
  // are an error whatever the fields say.
  bool classes_differ = file_class(input) != file_class(output);
  if (((now & EF_MIPS_ABI) != (old & EF_MIPS_ABI) || classes_differ) &&
      (((now & EF_MIPS_ABI) != 0 && (old & EF_MIPS_ABI) != 0) || classes_differ)) {
    _tav_report_error(tav_tr("%pB: ABI mismatch: linking %s module with previous %s modules"),
                      input, abi_name(input), abi_name(output));
    ok = false;
  }
  now &= ~EF_MIPS_ABI;
  old &= ~EF_MIPS_ABI;

  if ((now & EF_MIPS_ARCH_ASE) != (old & EF_MIPS_ARCH_ASE)) {
    // ASE bits accumulate in the output. The one forbidden pairing is MIPS16 with microMIPS,
    // tested in both directions since either may have come first.
    bool m16_meets_umips =
        ((old & EF_MIPS_ARCH_ASE_M16) != 0 && (now & EF_MIPS_ARCH_ASE_MICROMIPS) != 0) ||
        ((old & EF_MIPS_ARCH_ASE_MICROMIPS) != 0 && (now & EF_MIPS_ARCH_ASE_M16) != 0);
    if (m16_meets_umips) {
      bool in_umips = (now & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
      _tav_report_error(tav_tr("%pB: ASE mismatch: linking %s module with previous %s modules"),
                        input, in_umips ? "microMIPS" : "MIPS16",
                        in_umips ? "MIPS16" : "microMIPS");
      ok = false;
    }
    out_flags |= now & EF_MIPS_ARCH_ASE;
  }
  now &= ~EF_MIPS_ARCH_ASE;
  old &= ~EF_MIPS_ARCH_ASE;

  // Compares one flag bit whose two states each have an option name. Clearing the bit in both
  // words keeps the leftover check from reporting it again.
  auto option_mismatch = [&](uint32_t bit, const char* set_text, const char* clear_text) {
    if ((now & bit) != (old & bit)) {
      _tav_report_error(tav_tr("%pB: linking %s module with previous %s modules"), input,
                        (now & bit) != 0 ? set_text : clear_text,
                        (old & bit) != 0 ? set_text : clear_text);
      ok = false;
    }
    now &= ~bit;
    old &= ~bit;
  };
  option_mismatch(EF_MIPS_NAN2008, "-mnan=2008", "-mnan=legacy");
  option_mismatch(EF_MIPS_FP64, "-mfp64", "-mfp32");

  // Whatever remains has no rule of its own, so any difference is an error shown as raw hex.
  if (now != old) {
    _tav_report_error(
        tav_tr("%pB: uses different e_flags (%#x) fields than previous modules (%#x)"), input, now,
        old);
    ok = false;
  }
  return ok;
}

// False when the common attributes disagree; the FP and MSA warnings do
// not fail the merge.
bool merge_attributes(tav_file* input, link_context* info, mips_file_data* out) {
  tav_file* output = info->output_file;
  // Remembers the first input with a nonzero value, for use in later warnings. This has to come
  // before the merge, which reads the source.
  if (out->fp_abi_source == nullptr && kiv_attr(input, mips_attr_fp_abi).i != 0)
    out->fp_abi_source = input;
  if (out->msa_abi_source == nullptr && kiv_attr(input, mips_attr_msa_abi).i != 0)
    out->msa_abi_source = input;
  // Tag 0 of the processor vendor, never an attribute, marks the first input.
  if (elf_obj_attr(output, obj_attr_vendor_proc, 0).i == 0) {
    // Strings are copied into the output's arena: the input may be closed first.
    _tav_elf_copy_obj_attributes(input, output);
    if (obj_attr* initialised = elf_obj_attr_to_set(output, obj_attr_vendor_proc, 0)) {
      initialised->type = attr_type_int;
      initialised->i = 1;
    }
    // The output now holds this input's attributes, so there is nothing to compare yet.
    return true;
  }
  merge_fp_abi(input, output, out);
  merge_msa_abi(input, output, out);
  return _tav_elf_merge_common_attributes(input, info);
}

}  // namespace

// Returns null for anything but a MIPS ELF file, so a caller that hasn't checked the file must
// test the result.
mips_file_data* mips_elf_tdata(const tav_file* file) {
  return is_mips_elf(file) ? static_cast<mips_file_data*>(file->format_state) : nullptr;
}

// A known processor field wins over the architecture. With the usual ELF layout, 0x808b0000 gives
// 6501 from the processor and 0x70000000 gives 33 from the architecture. An architecture beyond
// the table gives 3000.
uint32_t _tav_mips_elf_machine_from_flags(uint32_t e_flags) {
  for (const mach_pair& p : processor_machines)
    if (p.first == (e_flags & EF_MIPS_MACH)) return p.second;
  uint32_t arch = e_flags >> 28;
  return arch < arch_machines.size() ? arch_machines[arch] : 3000;
}

bool mips_mach_extends(uint32_t base, uint32_t ext) {
  if (ext == base) return true;
  // The table allows one base per machine, and 64 and 65 use theirs for the 64-bit line. These two
  // tests add the missing links to 32 and 33.
  if (base == 32 && mips_mach_extends(64, ext)) return true;
  if (base == 33 && mips_mach_extends(65, ext)) return true;
  // One forward pass follows the whole chain, so a row must come before the row of its base. For
  // base 4000 and extension 4111, the walk goes from 4111 to 4100 and then to 4000. A row placed
  // after its base's row would end the walk early.
  for (const mach_pair& p : ext_base_pairs) {
    if (p.first != ext) continue;
    ext = p.second;
    if (ext == base) return true;
  }
  return false;
}

bool mips_eflags_32bit(uint32_t e_flags) {
  // The mask 0xd000 leaves out bit 0x2000, so both O32 (0x1000) and EABI32 (0x3000) match.
  if ((e_flags & EF_MIPS_32BITMODE) != 0 || (e_flags & 0xd000) == E_MIPS_ABI_O32) return true;
  uint32_t arch = e_flags >> 28;
  // These are the MIPS I, MIPS II and MIPS32 release 1, 2 and 6 entries of the architecture
  // tables.
  return arch == 0 || arch == 1 || arch == 5 || arch == 7 || arch == 9;
}

uint32_t mips_isa_ext_of_machine(uint32_t machine) {
  // A code is the machine's position plus one, which leaves 0 free to mean no extension.
  for (size_t i = 0; i < isa_ext_machines.size(); ++i)
    if (isa_ext_machines[i] == machine) return static_cast<uint32_t>(i + 1);
  for (const mach_pair& p : late_isa_ext_codes)
    if (p.first == machine) return p.second;
  return 0;
}

uint32_t mips_machine_of_isa_ext(uint32_t isa_ext) {
  // Codes outside 1 to 18 give the base machine 3000.
  return isa_ext >= 1 && isa_ext <= isa_ext_machines.size() ? isa_ext_machines[isa_ext - 1] : 3000;
}

uint32_t _tav_mips_elf_isa_ext_of_machine(const tav_file* file) {
  return mips_isa_ext_of_machine(tav_file_machine(file));
}

// Reads both e_flags and the machine, so a caller that changes either must do so first. The record
// only moves upwards: a lower ISA in the flags leaves it alone.
void _tav_mips_elf_isa_from_flags(tav_file* file, mips_abiflags* record) {
  uint32_t arch = file_eflags(file) >> 28;
  if (arch < arch_isa.size()) {
    isa_level l = arch_isa[arch];
    if (l.level * 8u + l.rev > record->isa_level * 8u + record->isa_rev) {
      record->isa_level = l.level;
      record->isa_rev = l.rev;
    }
  } else {
    // An unknown architecture leaves the ISA level as it was; the extension is still considered
    // below.
    _tav_report_error(tav_tr("%pB: unknown architecture %s"), file,
                      tav_file_arch_display_name(file));
  }
  // The extension is replaced only by one that builds on it. A record with code 5 (6501) moves to
  // code 2 for a file of machine 6502, but stays for one of machine 5900.
  if (mips_mach_extends(mips_machine_of_isa_ext(record->isa_ext), tav_file_machine(file)))
    record->isa_ext = _tav_mips_elf_isa_ext_of_machine(file);
}

void _tav_mips_elf_abiflags_from_eflags(tav_file* file, mips_abiflags* out) {
  *out = {};
  // Starts from the cleared record, so the level and extension are the file's own. The flags1 test
  // at the end depends on both.
  _tav_mips_elf_isa_from_flags(file, out);
  uint32_t flags = file_eflags(file);
  bool is32 = mips_eflags_32bit(flags);
  // Register sizes are codes: 1 is 32 bits and 2 is 64.
  out->gpr_size = is32 ? 1 : 2;
  uint32_t fp = kiv_attr(file, mips_attr_fp_abi).i;
  out->fp_abi = static_cast<uint8_t>(fp);
  // Double precision (1) follows the general register size; the other listed codes fix the size by
  // themselves. Codes 0, 3 and 4 leave it at zero.
  if (fp == 2 || fp == 5 || (fp == 1 && is32))
    out->cpr1_size = 1;
  else if (fp == 6 || fp == 7 || fp == 1)
    out->cpr1_size = 2;
  out->cpr2_size = 0;
  // The record numbers its ASE bits differently from e_flags, so each is translated by hand.
  if ((flags & EF_MIPS_ARCH_ASE_MDMX) != 0) out->ases |= 0x10;
  if ((flags & EF_MIPS_ARCH_ASE_M16) != 0) out->ases |= 0x400;
  if ((flags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0) out->ases |= 0x800;
  // Needs a known hard-float ABI other than 7, an ISA level of at least 32, and an extension other
  // than code 4, which is machine 3003.
  if (fp != 0 && fp != 3 && fp != 7 && out->isa_level >= 32 && out->isa_ext != 4) out->flags1 |= 1;
}

const char* _tav_mips_elf_fp_abi_option(uint32_t fp_abi) {
  switch (fp_abi) {
    case 1: return "-mdouble-float";
    case 2: return "-msingle-float";
    case 3: return "-msoft-float";
    case 4: return "-mips32r2 -mfp64 (12 callee-saved)";
    case 5: return "-mfpxx";
    case 6: return "-mgp32 -mfp64";
    case 7: return "-mgp32 -mfp64 -mno-odd-spreg";
    // A null tells `merge_fp_abi` to print the number instead.
    default: return nullptr;
  }
}

// Setting `flags_set` also affects the merge: the next input is compared with these flags instead
// of seeding them. Storing a different value over flags already set raises an assertion, and the
// new value is still written.
bool _tav_mips_elf_store_eflags(tav_file* file, uint32_t flags) {
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  if (out != nullptr && out->flags_set && data->ehdr.e_flags != flags)
    _tav_report_assertion("tav/mips/mips_flags", __LINE__);
  data->ehdr.e_flags = flags;
  if (out != nullptr) out->flags_set = true;
  return true;
}

bool _tav_mips_elf_combine_input_flags(tav_file* input, link_context* info) {
  tav_file* output = info->output_file;
  if (!_tav_check_byte_order_match(input, info)) {
    _tav_report_error(tav_tr("%pB: endianness incompatible with that of the selected emulation"),
                      input);
    return false;
  }
  // Byte order has been checked by now. A file of another format has no MIPS flags to merge and is
  // accepted as it is.
  if (!is_mips_elf(input) || !is_mips_elf(output)) return true;
  if (std::strcmp(input->target->target_name, output->target->target_name) != 0) {
    _tav_report_error(tav_tr("%pB: ABI is incompatible with that of the selected emulation"),
                      input);
    return false;
  }
  bool says_something = false;
  for (const tav_sect* s = input->first_section; s != nullptr; s = s->next_sect)
    if (!section_says_nothing(s)) says_something = true;
  // Leaves before any state is touched, so an input with only empty standard sections can't seed
  // the output's flags.
  if (!says_something) return true;

  mips_file_data* in = mips_elf_tdata(input);
  mips_file_data* out = mips_elf_tdata(output);
  if (in->abiflags_valid) {
    // The attribute merge looks at attributes, not records, so an FP ABI stated only in the record
    // is copied over first.
    if (kiv_attr(input, mips_attr_fp_abi).i == 0) {
      if (obj_attr* fp = elf_obj_attr_to_set(input, obj_attr_vendor_kiv, mips_attr_fp_abi)) {
        fp->type = 1;
        fp->i = in->abiflags.fp_abi;
      }
    }
    check_input_abiflags(input, in->abiflags);
  } else {
    // From here both kinds of input have a valid record, and the final merge needs no special
    // case.
    _tav_mips_elf_abiflags_from_eflags(input, &in->abiflags);
    in->abiflags_valid = true;
  }
  if (!out->abiflags_valid) {
    out->abiflags = in->abiflags;
    out->abiflags_valid = true;
  }

  bool ok = true;
  elf_output_data* out_state = out->elf.output_data;
  // The first meaningful input gives the output its flags and ELF class outright.
  if (out_state != nullptr && !out_state->flags_set) {
    out_state->flags_set = true;
    out->elf.ehdr.e_flags = file_eflags(input);
    out->elf.ehdr.e_ident[EI_CLASS] = file_class(input);
    const arch_record* out_rec = tav_file_arch_record(output);
    // A machine chosen explicitly for the output is replaced only by one that builds on it; a
    // default one gives way to the input's.
    bool default_machine = out_rec == nullptr || out_rec->preferred != 0;
    if (tav_file_arch_code(input) == tav_file_arch_code(output) &&
        (default_machine || mips_mach_extends(tav_file_machine(output), tav_file_machine(input)))) {
      if (!output->target->select_machine(output, tav_file_arch_code(input),
                                          tav_file_machine(input)))
        return false;
      // Must follow the machine selection, which supplies the extension written into the record.
      _tav_mips_elf_isa_from_flags(output, &out->abiflags);
    }
  } else {
    ok = merge_later_eflags(input, output);
  }

  // Runs even after a flag conflict, so one link reports the attribute problems as well.
  if (!merge_attributes(input, info, out)) ok = false;

  mips_abiflags& o = out->abiflags;
  const mips_abiflags& i = in->abiflags;
  // Taken from the attribute just merged rather than as a maximum, because FP ABI codes aren't
  // ordered by strength: 7 gives way to 6.
  o.fp_abi = static_cast<uint8_t>(kiv_attr(output, mips_attr_fp_abi).i);
  o.isa_level = std::max(o.isa_level, i.isa_level);
  o.isa_rev = std::max(o.isa_rev, i.isa_rev);
  o.gpr_size = std::max(o.gpr_size, i.gpr_size);
  o.cpr1_size = std::max(o.cpr1_size, i.cpr1_size);
  o.cpr2_size = std::max(o.cpr2_size, i.cpr2_size);
  o.ases |= i.ases;
  o.flags1 |= i.flags1;

  // The error is set once, after the input's messages have been printed.
  if (!ok) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  return true;
}

namespace {

// A name's position is its tag's distance from 0x70000001, so an entry added or removed in the
// middle would rename the tags after it. Tag 0x70000016 is index 21, MIPS_RLD_MAP.
constexpr const char* dyn_tag_names[] = {
    "MIPS_RLD_VERSION", "MIPS_TIME_STAMP", "MIPS_ICHECKSUM", "MIPS_IVERSION", "MIPS_FLAGS",
    "MIPS_BASE_ADDRESS", "MIPS_MSYM", "MIPS_CONFLICT", "MIPS_LIBLIST", "MIPS_LOCAL_GOTNO",
    "MIPS_CONFLICTNO", "", "", "", "", "MIPS_LIBLISTNO", "MIPS_SYMTABNO", "MIPS_UNREFEXTNO",
    "MIPS_GOTSYM", "MIPS_HIPAGENO", "", "MIPS_RLD_MAP", "MIPS_DELTA_CLASS",
    "MIPS_DELTA_CLASS_NO", "MIPS_DELTA_INSTANCE", "MIPS_DELTA_INSTANCE_NO", "MIPS_DELTA_RELOC",
    "MIPS_DELTA_RELOC_NO", "MIPS_DELTA_SYM", "MIPS_DELTA_SYM_NO", "", "MIPS_DELTA_CLASSSYM",
    "MIPS_DELTA_CLASSSYM_NO", "MIPS_CXX_FLAGS", "MIPS_PIXIE_INIT", "MIPS_SYMBOL_LIB",
    "MIPS_LOCALPAGE_GOTIDX", "MIPS_LOCAL_GOTIDX", "MIPS_HIDDEN_GOTIDX", "MIPS_PROTECTED_GOT_IDX",
    "MIPS_OPTIONS", "MIPS_INTERFACE", "DT_MIPS_DYNSTR_ALIGN", "DT_MIPS_INTERFACE_SIZE",
    "DT_MIPS_RLD_TEXT_RESOLVE_ADDR", "DT_MIPS_PERF_SUFFIX", "DT_MIPS_COMPACT_SIZE",
    "DT_MIPS_GP_VALUE", "DT_MIPS_AUX_DYNAMIC", "DT_MIPS_PLTGOT", "", "DT_MIPS_RWPLT",
    "MIPS_RLD_MAP_REL",
};
// With 53 entries, the last tag covered is 0x70000035.
static_assert(std::size(dyn_tag_names) == 53);

}  // namespace

const char* _tav_mips_elf_name_of_dyn_tag(uint64_t tag) {
  // The lower bound comes first, so the unsigned subtraction can't wrap.
  if (tag < 0x70000001 || tag - 0x70000001 >= std::size(dyn_tag_names)) return "";
  return dyn_tag_names[tag - 0x70000001];
}
