/*
 * Checks how the header flags, attributes and ABI-flags records of MIPS inputs are merged into one
 * output, and how they are decoded and printed. A small file class sets up the state the merge
 * reads, and each test calls the merge once per input, in link order. The first input sets the
 * output's flags and attributes; later ones are compared with them and may raise the ISA, add
 * bits, warn or fail. Messages are captured around the merge under test and compared word for
 * word. The remaining tests cover the helpers on plain flag words, dynamic tag names and the
 * printed form.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../text_format_support.h"
#include "mips_fixture.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_flags.h"

namespace {

// A MIPS ELF file as the merge sees it: its header flags, class, machine,
// attributes and ABI-flags record, and one section of code.
class mips_elf_file {
 public:
  // Builds either an input, with code and a machine taken from its flags, or an output, which
  // starts with machine 0 and takes its machine from what is merged into it.
  mips_elf_file(const target_vector& target, uint32_t e_flags, const char* path,
                bool output = false)
      : vec_(target), in_(vec_, path) {
    // Changes this object's own copy of the vector, so the shared target and other files keep
    // their hook.
    vec_.select_machine = tav_assign_arch_and_machine;
    data_.elf.file_data_id = mips_elf_data_id;
    data_.elf.ehdr.e_flags = e_flags;
    // Byte 4 of e_ident holds the ELF class, taken here from the target so that header and vector
    // agree.
    data_.elf.ehdr.e_ident[4] = target.format_data->class_sizes->elf_class_code;
    if (output) data_.elf.output_data = &out_;
    // The file now points into this object, so an instance must not be copied or moved.
    in_.get()->format_state = &data_;
    if (!output) {
      // A file without any contents is skipped by the merge, so each input gets a few bytes of
      // code.
      in_.section(".text", 4);
      tav_assign_arch_and_machine(in_.get(), tav_arch_mips,
                                  _tav_mips_elf_machine_from_flags(e_flags));
    } else {
      tav_assign_arch_and_machine(in_.get(), tav_arch_mips, 0);
    }
  }
  tav_file* get() { return in_.get(); }
  mips_file_data& data() { return data_; }
  uint32_t e_flags() const { return data_.elf.ehdr.e_flags; }
  // Replaces the whole attribute in the file, so call it before the file is merged.
  void set_fp_abi(uint32_t v) {
    *elf_obj_attr_to_set(get(), obj_attr_vendor_kiv, mips_attr_fp_abi) = {1, v, nullptr};
  }
  void set_msa_abi(uint32_t v) {
    *elf_obj_attr_to_set(get(), obj_attr_vendor_kiv, mips_attr_msa_abi) = {1, v, nullptr};
  }
  uint32_t fp_abi() { return elf_obj_attr(get(), obj_attr_vendor_kiv, mips_attr_fp_abi).i; }

 private:
  // Must stay ahead of in_, which is constructed from it; members are initialised in the order of
  // their declaration.
  target_vector vec_;
  mips_input in_;
  mips_file_data data_{};
  // Attached only when the file is built as an output, so for an input the output data pointer
  // stays null.
  elf_output_data out_{};
};

// One pair of inputs and the expected state after the second. The optional fields come last so
// that plain rows can leave them out.
struct merge_case {
  const char* label;
  uint32_t first;   // e_flags of the input that sets the output
  uint32_t second;  // e_flags of the input merged into it
  bool ok;
  uint32_t out_flags;  // the output's flags after the merge
  std::vector<std::string> messages;
  // FP ABI attribute values, set apart from the header flags; 0 leaves the input with no stated FP
  // ABI.
  uint32_t fp_first = 0;
  uint32_t fp_second = 0;
  bool second_big_endian = false;
  bool second_shared = false;
};

void PrintTo(const merge_case& c, std::ostream* os) { *os << c.label; }

class FlagMerge : public testing::TestWithParam<merge_case> {};

constexpr uint32_t o32 = E_MIPS_ABI_O32;
// The top four bits hold the architecture level: 2 for MIPS III, 5 for MIPS32 and 7 for MIPS32r2.
constexpr uint32_t mips32 = 0x50000000;
constexpr uint32_t mips32r2 = 0x70000000;
constexpr uint32_t mips3 = 0x20000000;
constexpr uint32_t cpic = EF_MIPS_CPIC;
constexpr uint32_t pic = EF_MIPS_PIC;

TEST_P(FlagMerge, OutputFlagsOrMessage) {
  const merge_case& c = GetParam();
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file first(elf32_littlemips_vec, c.first, "first.o");
  mips_elf_file second(c.second_big_endian ? elf32_bigmips_vec : elf32_littlemips_vec, c.second,
                       "second.o");
  // Marks the second input as a shared library, which then counts as position-independent whatever
  // its flags say.
  if (c.second_shared) second.get()->file_flags |= ff_dynamic;
  first.set_fp_abi(c.fp_first);
  second.set_fp_abi(c.fp_second);
  link_context ctx;
  ctx.output_file = out.get();
  // This merge only prepares the output. Capturing starts after it, so the expected messages are
  // those of the second input.
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(first.get(), &ctx));
  captured_messages messages;
  // Clears what earlier calls may have left, so the error checked at the end comes from this
  // merge.
  tav_set_error(tav_err_none);
  EXPECT_EQ(_tav_mips_elf_combine_input_flags(second.get(), &ctx), c.ok);
  // Checked for failed merges too: a refused MIPS16 input has still added its ASE bit to the
  // output.
  EXPECT_EQ(out.e_flags(), c.out_flags);
  EXPECT_EQ(messages.all(), c.messages);
  // The byte-order row is left out because this test expects no particular error code for it.
  if (!c.ok && !c.second_big_endian) EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

// Rows of one kind show where the line runs. MIPS32 and MIPS32r2 merge to 0x70000000 in either
// order, but MIPS III code is refused as 64-bit. Mixing abicalls with plain code drops PIC, keeps
// CPIC and warns; the same flags from a shared library lose nothing. FP ABI attributes do not fail
// a merge: 1 then 3 warns, 5 then 1 quietly takes the double-float code, and an unknown 9 warns
// with its number. A difference in other flag bits, such as 0x20, is an error.
INSTANTIATE_TEST_SUITE_P(
    Mips, FlagMerge,
    testing::Values(
        merge_case{"same_flags", o32 | mips32, o32 | mips32, true, o32 | mips32, {}},
        merge_case{"mips32r2_after_mips32_raises_the_isa",
                   o32 | mips32,
                   o32 | mips32r2,
                   true,
                   o32 | mips32r2,
                   {}},
        merge_case{"mips32_after_mips32r2_keeps_it",
                   o32 | mips32r2,
                   o32 | mips32,
                   true,
                   o32 | mips32r2,
                   {}},
        merge_case{"mips3_into_mips32",
                   mips32,
                   mips3,
                   false,
                   mips32,
                   {"second.o: linking 32-bit code with 64-bit code"}},
        merge_case{"eabi64_after_o64",
                   E_MIPS_ABI_O64 | mips3,
                   E_MIPS_ABI_EABI64 | mips3,
                   false,
                   E_MIPS_ABI_O64 | mips3,
                   {"second.o: ABI mismatch: linking EABI64 module with previous O64 modules"}},
        merge_case{"mips16_after_micromips",
                   o32 | mips32 | EF_MIPS_ARCH_ASE_MICROMIPS,
                   o32 | mips32 | EF_MIPS_ARCH_ASE_M16,
                   false,
                   o32 | mips32 | EF_MIPS_ARCH_ASE_MICROMIPS | EF_MIPS_ARCH_ASE_M16,
                   {"second.o: ASE mismatch: linking MIPS16 module with previous microMIPS "
                    "modules"}},
        merge_case{"mips16_into_plain_takes_the_ase",
                   o32 | mips32,
                   o32 | mips32 | EF_MIPS_ARCH_ASE_M16,
                   true,
                   o32 | mips32 | EF_MIPS_ARCH_ASE_M16,
                   {}},
        merge_case{"nan2008_into_legacy",
                   o32 | mips32r2,
                   o32 | mips32r2 | EF_MIPS_NAN2008,
                   false,
                   o32 | mips32r2,
                   {"second.o: linking -mnan=2008 module with previous -mnan=legacy modules"}},
        merge_case{"fp32_into_fp64",
                   o32 | mips32r2 | EF_MIPS_FP64,
                   o32 | mips32r2,
                   false,
                   o32 | mips32r2 | EF_MIPS_FP64,
                   {"second.o: linking -mfp32 module with previous -mfp64 modules"}},
        merge_case{"abicalls_with_non_abicalls",
                   o32 | mips32 | cpic | pic,
                   o32 | mips32,
                   true,
                   o32 | mips32 | cpic,
                   {"second.o: warning: linking abicalls files with non-abicalls files"}},
        merge_case{"shared_library_counts_as_pic",
                   o32 | mips32 | cpic | pic,
                   o32 | mips32,
                   true,
                   o32 | mips32 | cpic | pic,
                   {},
                   0,
                   0,
                   false,
                   true},
        merge_case{"noreorder_joins_the_output",
                   o32 | mips32,
                   o32 | mips32 | EF_MIPS_NOREORDER,
                   true,
                   o32 | mips32 | EF_MIPS_NOREORDER,
                   {}},
        merge_case{"other_fields_differ",
                   o32 | mips32,
                   o32 | mips32 | EF_MIPS_ABI2,
                   false,
                   o32 | mips32,
                   {"second.o: uses different e_flags (0x20) fields than previous modules (0)"}},
        merge_case{"byte_orders_differ",
                   o32 | mips32,
                   o32 | mips32,
                   false,
                   o32 | mips32,
                   {"second.o: compiled for a big endian system and target is little endian",
                    "second.o: endianness incompatible with that of the selected emulation"},
                   0,
                   0,
                   true},
        merge_case{"soft_float_after_double",
                   o32 | mips32,
                   o32 | mips32,
                   true,
                   o32 | mips32,
                   {"warning: a.out uses -mhard-float (set by first.o), second.o uses "
                    "-msoft-float"},
                   1,
                   3},
        merge_case{"fpxx_then_double_takes_double",
                   o32 | mips32,
                   o32 | mips32,
                   true,
                   o32 | mips32,
                   {},
                   5,
                   1},
        merge_case{"unknown_fp_abi",
                   o32 | mips32,
                   o32 | mips32,
                   true,
                   o32 | mips32,
                   {"warning: a.out uses -mdouble-float (set by first.o), second.o uses unknown "
                    "floating point ABI 9"},
                   1,
                   9}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FlagMerge, OutputTakesTheNewerMachineAndRecord) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file a(elf32_littlemips_vec, o32 | mips32, "a.o");
  mips_elf_file b(elf32_littlemips_vec, o32 | mips32r2, "b.o");
  link_context ctx;
  ctx.output_file = out.get();
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(a.get(), &ctx));
  // The output had machine 0, so the first input decides it; the second, which extends that
  // machine, then replaces it.
  EXPECT_STREQ(tav_file_arch_display_name(out.get()), "mips:isa32");
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(b.get(), &ctx));
  EXPECT_STREQ(tav_file_arch_display_name(out.get()), "mips:isa32r2");
  // Neither input has a record, so the output's is derived from the header flags: a leading 7
  // gives level 32 and revision 2. A gpr_size of 1 means 32-bit registers.
  EXPECT_TRUE(out.data().abiflags_valid);
  EXPECT_EQ(out.data().abiflags.isa_level, 32);
  EXPECT_EQ(out.data().abiflags.isa_rev, 2);
  EXPECT_EQ(out.data().abiflags.gpr_size, 1);
}

TEST(FlagMerge, MsaAbiConflictWarns) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file a(elf32_littlemips_vec, o32 | mips32r2, "a.o");
  mips_elf_file b(elf32_littlemips_vec, o32 | mips32r2, "b.o");
  a.set_msa_abi(1);
  b.set_msa_abi(2);
  link_context ctx;
  ctx.output_file = out.get();
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(a.get(), &ctx));
  captured_messages messages;
  // Like an FP ABI mismatch, this one only warns, and the merge still succeeds.
  EXPECT_TRUE(_tav_mips_elf_combine_input_flags(b.get(), &ctx));
  EXPECT_EQ(messages.only(), "warning: a.out uses -mmsa (set by a.o), b.o uses unknown MSA ABI 2");
}

TEST(FlagMerge, InputWithNothingToSayIsSkipped) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file a(elf32_littlemips_vec, o32 | mips32, "a.o");
  // MIPS III flags would fail against a MIPS32 output if they were looked at, so success shows
  // that the file was passed over.
  mips_elf_file empty(elf32_littlemips_vec, mips3, "empty.o");
  empty.get()->first_section->byte_size = 0;  // an empty .text
  mips_input extra(elf32_littlemips_vec);
  link_context ctx;
  ctx.output_file = out.get();
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(a.get(), &ctx));
  captured_messages messages;
  EXPECT_TRUE(_tav_mips_elf_combine_input_flags(empty.get(), &ctx));
  EXPECT_EQ(out.e_flags(), o32 | mips32);
  EXPECT_TRUE(messages.all().empty());
}

TEST(FlagMerge, RecordThatDisagreesWithFlagsWarns) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file a(elf32_littlemips_vec, o32 | mips32r2 | EF_MIPS_ARCH_ASE_M16, "a.o");
  // The record contradicts the file in four ways: revision 1 against MIPS32r2 flags, FP ABI 1
  // against attribute 2, no ASE bit against MIPS16, and a bit in flags2. Each gives one warning,
  // in that order, and the merge goes on.
  a.data().abiflags = {.version = 0, .isa_level = 32, .isa_rev = 1, .gpr_size = 1, .fp_abi = 1,
                       .flags2 = 4};
  a.data().abiflags_valid = true;
  a.set_fp_abi(2);
  link_context ctx;
  ctx.output_file = out.get();
  // Capturing starts before the first merge here, because an input's own contradictions are
  // reported even when there is nothing to compare it with.
  captured_messages messages;
  EXPECT_TRUE(_tav_mips_elf_combine_input_flags(a.get(), &ctx));
  EXPECT_EQ(messages.all(),
            (std::vector<std::string>{
                "a.o: warning: inconsistent ISA between e_flags and .MIPS.abiflags",
                "a.o: warning: inconsistent FP ABI between .kiv.attributes and .MIPS.abiflags",
                "a.o: warning: inconsistent ASEs between e_flags and .MIPS.abiflags",
                "a.o: warning: unexpected flag in the flags2 field of .MIPS.abiflags (0x4)"}));
}

TEST(FlagMerge, FirstInputsAttributesAreCopiedIntoTheOutput) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file a(elf32_littlemips_vec, o32 | mips32, "a.o");
  a.set_fp_abi(5);
  tav_elf_add_obj_attr_string(a.get(), obj_attr_vendor_kiv, 5, "named");
  // A tag this high is not kept in the fixed array of known attributes, so it has to be copied
  // separately.
  tav_elf_attr_set_int(a.get(), obj_attr_vendor_kiv, 80, 7);  // beyond the array
  link_context ctx;
  ctx.output_file = out.get();
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(a.get(), &ctx));
  EXPECT_EQ(out.fp_abi(), 5u);
  const obj_attr& named = elf_obj_attr(out.get(), obj_attr_vendor_kiv, 5);
  ASSERT_NE(named.s, nullptr);
  EXPECT_STREQ(named.s, "named");
  // The output's own copy: the input's string may go with the input.
  char* input_text = const_cast<char*>(elf_obj_attr(a.get(), obj_attr_vendor_kiv, 5).s);
  ASSERT_NE(input_text, named.s);
  // Spoils the input's text; a shared string would change in the output as well.
  input_text[0] = 'X';
  EXPECT_STREQ(named.s, "named");
  // Read with the lookup function, since tag 80 can't be used as an index into the array.
  EXPECT_EQ(tav_elf_attr_int_value(out.get(), obj_attr_vendor_kiv, 80), 7u);
}

TEST(FlagMerge, DisagreeingCompatibilityTagFailsTheMerge) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  mips_elf_file a(elf32_littlemips_vec, o32 | mips32, "a.o");
  mips_elf_file b(elf32_littlemips_vec, o32 | mips32, "b.o");
  // Only b.o carries the tag. The absent one in the output counts as 0, so 1 disagrees with it.
  tav_elf_add_obj_attr_int_string(b.get(), obj_attr_vendor_kiv, Tag_compatibility, 1, "kiv");
  link_context ctx;
  ctx.output_file = out.get();
  ASSERT_TRUE(_tav_mips_elf_combine_input_flags(a.get(), &ctx));
  captured_messages messages;
  tav_set_error(tav_err_none);
  // Unlike a floating-point mismatch, this is an error: the merge fails and sets the last error.
  EXPECT_FALSE(_tav_mips_elf_combine_input_flags(b.get(), &ctx));
  EXPECT_EQ(messages.only(), "error: b.o: object tag '1, kiv' is incompatible with tag '0, '");
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

TEST(MipsFlags, MachineFromFlags) {
  EXPECT_EQ(_tav_mips_elf_machine_from_flags(0x20990000), 9000u);
  EXPECT_EQ(_tav_mips_elf_machine_from_flags(0x10840000), 6000u);
  EXPECT_EQ(_tav_mips_elf_machine_from_flags(0x70000000), 33u);
  EXPECT_EQ(_tav_mips_elf_machine_from_flags(0xa0000000), 69u);
  // Levels 0xb to 0xf have no machine of their own and fall back to 3000.
  for (uint32_t arch = 0xb; arch <= 0xf; ++arch)
    EXPECT_EQ(_tav_mips_elf_machine_from_flags(arch << 28), 3000u);
}

TEST(MipsFlags, MachineExtension) {
  // The second machine must be able to run code for the first, so the order of the arguments
  // matters: 33 extends 32 but not the reverse.
  EXPECT_TRUE(mips_mach_extends(32, 33));
  EXPECT_FALSE(mips_mach_extends(33, 32));
  EXPECT_TRUE(mips_mach_extends(3000, 6503));
  EXPECT_TRUE(mips_mach_extends(32, 65)) << "through the 64-bit ISA";
  EXPECT_TRUE(mips_mach_extends(33, 6501));
  EXPECT_FALSE(mips_mach_extends(64, 33));
  EXPECT_TRUE(mips_mach_extends(34, 736550));
  // A number that is in no chain extends nothing, not even the oldest machine.
  EXPECT_FALSE(mips_mach_extends(12345, 3000));
}

TEST(MipsFlags, ThirtyTwoBitFlags) {
  // Any one of three signs is enough: the mode bit, a 32-bit ABI or a 32-bit architecture level.
  // MIPS III alone is 64-bit, so the first two lines depend on the other bits; in the last two the
  // level decides, 9 being 32-bit and 0xa 64-bit.
  EXPECT_TRUE(mips_eflags_32bit(EF_MIPS_32BITMODE | mips3));
  EXPECT_TRUE(mips_eflags_32bit(E_MIPS_ABI_EABI32 | mips3));
  EXPECT_FALSE(mips_eflags_32bit(E_MIPS_ABI_O64 | mips3));
  EXPECT_TRUE(mips_eflags_32bit(0x90000000));
  EXPECT_FALSE(mips_eflags_32bit(0xa0000000));
}

TEST(MipsFlags, DynamicTagNames) {
  EXPECT_STREQ(_tav_mips_elf_name_of_dyn_tag(0x70000001), "MIPS_RLD_VERSION");
  EXPECT_STREQ(_tav_mips_elf_name_of_dyn_tag(0x70000016), "MIPS_RLD_MAP");
  // An unnamed value, whether a gap in the range or just outside it, still gives a string and not
  // null, so the result can be printed directly.
  EXPECT_STREQ(_tav_mips_elf_name_of_dyn_tag(0x7000000c), "");
  EXPECT_STREQ(_tav_mips_elf_name_of_dyn_tag(0x70000035), "MIPS_RLD_MAP_REL");
  EXPECT_STREQ(_tav_mips_elf_name_of_dyn_tag(0x70000036), "");
  EXPECT_STREQ(_tav_mips_elf_name_of_dyn_tag(0x70000000), "");
}

TEST(MipsFlags, StoreSetsTheFlagsOnce) {
  mips_elf_file out(elf32_littlemips_vec, 0, "a.out", true);
  // Needs a file built as an output, because the mark that the flags are set lives in its output
  // data.
  EXPECT_TRUE(_tav_mips_elf_store_eflags(out.get(), 0x1234));
  EXPECT_TRUE(out.data().elf.output_data->flags_set);
  EXPECT_EQ(out.e_flags(), 0x1234u);
}

}  // namespace

namespace {

// Returns what the dump writes for a file, collected in memory.
std::string printed(tav_file* file) {
  char* text = nullptr;
  size_t length = 0;
  // The stream allocates the buffer itself. Pointer and length are sure to be current only after a
  // flush or close, so the string is built after fclose, and the buffer must then be freed.
  FILE* stream = open_memstream(&text, &length);
  EXPECT_TRUE(_tav_mips_elf_dump_private_flags(file, stream));
  std::fclose(stream);
  std::string out(text, length);
  std::free(text);
  return out;
}

TEST(MipsFlagsPrint, FlagsAndRecordByName) {
  // The printed number is the sum of these bits: 0x70000000 for the ISA, 0x04000000 for MIPS16,
  // 0x1000 for O32, 0x400 for NaN 2008, 4 for CPIC and 1 for noreorder make 0x74001405.
  mips_elf_file f(elf32_littlemips_vec, o32 | mips32r2 | EF_MIPS_ARCH_ASE_M16 | EF_MIPS_NOREORDER |
                                            cpic | EF_MIPS_NAN2008,
                  "p.o");
  EXPECT_EQ(printed(f.get()),
            "private flags = 74001405: [abi=O32] [mips32r2] [mips16] [nan2008] [not 32bitmode] "
            "[noreorder] [CPIC]\n");
  // Sizes are stored as codes: 1 prints as 32 and 2 as 64. ASEs come out in a fixed order, not the
  // one written here, and the bit without a name, 0x40000, is printed in hexadecimal.
  f.data().abiflags = {.version = 0, .isa_level = 32, .isa_rev = 2, .gpr_size = 1,
                       .cpr1_size = 2, .cpr2_size = 0, .fp_abi = 5, .isa_ext = 4,
                       .ases = 0x400 | 0x1 | 0x40000, .flags1 = 1, .flags2 = 0};
  // The record is printed only once it is marked valid, so the first dump ended after the flags
  // line.
  f.data().abiflags_valid = true;
  EXPECT_EQ(printed(f.get()),
            "private flags = 74001405: [abi=O32] [mips32r2] [mips16] [nan2008] [not 32bitmode] "
            "[noreorder] [CPIC]\n"
            "\nMIPS ABI Flags Version: 0\n"
            "\nISA: MIPS32r2\nGPR size: 32\nCPR1 size: 64\nCPR2 size: 0"
            "\nFP ABI: Hard float (32-bit CPU, Any FPU)\n"
            "ISA Extension: Loongson 3A\nASEs:\n\tDSP ASE\n\tMIPS16 ASE\n\tUnknown (40000)"
            "\nFLAGS 1: 00000001\nFLAGS 2: 00000000\n");
  // The flags name no ABI; abi=64 comes from the 64-bit ELF class.
  mips_elf_file n64(elf64_littlemips_vec, 0xa0000000 | EF_MIPS_32BITMODE, "n.o");
  EXPECT_EQ(printed(n64.get()), "private flags = a0000100: [abi=64] [mips64r6] [32bitmode]\n");
}

TEST(MipsFlagsPrint, FollowsTheElfLayersPart) {
  mips_elf_file f(elf32_bigmips_vec, o32 | mips32r2, "x");
  elf_segment_header load{.p_type = PT_LOAD, .p_flags = PF_R | PF_X, .p_offset = 0,
                          .p_vaddr = 0x400000, .p_paddr = 0x400000, .p_filesz = 0x100,
                          .p_memsz = 0x100, .p_align = 0x1000};
  // The file borrows this local header, so it must live until printing is done, and e_phnum has to
  // match the number of headers behind the pointer.
  f.data().elf.segment_headers = &load;
  f.data().elf.ehdr.e_phnum = 1;
  // The generic ELF text comes first and the MIPS line follows it. An alignment of 0x1000 is shown
  // as a power of two, 2**12.
  EXPECT_EQ(printed(f.get()),
            "\nProgram Header:\n"
            "    LOAD off    0x00000000 vaddr 0x00400000 paddr 0x00400000 align 2**12\n"
            "         filesz 0x00000100 memsz 0x00000100 flags r-x\n"
            "private flags = 70001000: [abi=O32] [mips32r2] [not 32bitmode]\n");
}

}  // namespace
