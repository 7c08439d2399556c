/*
 * Checks the hooks that the MIPS ELF targets give to the generic ELF code. The parameterised test
 * puts header flags into a file record, runs the target's accept hook and reads back the
 * architecture, machine and symbol-order mark it leaves. The other tests compare function pointers
 * in the backend records, or call single hooks on small files whose target vector decides the
 * answer.
 */
#include <gtest/gtest.h>

#include "mips_fixture.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/mips/mips_sweep_hooks.h"
#include "tav/mips/mips_elf_target.h"
#include "tav/elflink/elf_link_defaults.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/mips/mips_small_hooks.h"
#include "tav/section/section.h"
#include "tav/mips/mips_backend_records.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

struct accept_case {
  const char* label;
  const target_vector* target;
  uint32_t e_flags;
  bool accepted;
  uint32_t machine;
  bool unsorted;
};

void PrintTo(const accept_case& c, std::ostream* os) { *os << c.label; }

class MipsAccept : public testing::TestWithParam<accept_case> {};

TEST_P(MipsAccept, MachineAndSymbolOrder) {
  const accept_case& c = GetParam();
  mips_input in(*c.target);
  mips_file_data data{};
  data.elf.ehdr.e_flags = c.e_flags;
  // The hook is given just the file, so it can reach the flags only through format_state; attach
  // the record before the call.
  in.get()->format_state = &data;
  const elf_backend_hooks* backend = c.target->format_data;
  EXPECT_EQ(backend->accept_object(in.get()), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(tav_file_arch_code(in.get()), tav_arch_mips);
  EXPECT_EQ(tav_file_machine(in.get()), c.machine);
  EXPECT_EQ(data.elf.symtab_unsorted, c.unsorted);
}

// The processor bits are tried before the top four bits: 0x20990000 gives 9000 from 0x99, while
// 0x84 in 0x10840000 matches nothing, so the leading 1 decides and gives 6000. Bit 0x20 makes a
// 32-bit target refuse the file, yet 0x80000020 is accepted by a 64-bit one as machine 65. Refused
// rows carry fillers in the last two fields.
INSTANTIATE_TEST_SUITE_P(
    Mips, MipsAccept,
    testing::Values(
        accept_case{"elf32_mips32r2", &elf32_littlemips_vec, 0x70001000, true, 33, true},
        accept_case{"elf32_n32_refused", &elf32_bigmips_vec, 0x60000020, false, 0, false},
        accept_case{"elf32_processor_field_wins", &elf32_bigmips_vec, 0x20990000, true, 9000, true},
        accept_case{"elf32_unknown_processor_falls_to_arch", &elf32_bigmips_vec, 0x10840000, true,
                    6000, true},
        accept_case{"elf64_n32_bit_ignored", &elf64_bigmips_vec, 0x80000020, true, 65, true},
        accept_case{"elf64_any_flags", &elf64_littlemips_vec, 0xf0000000, true, 3000, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The linker defaults fill only the slots a record leaves empty; the
// generic records take them all.
TEST(MipsTargetHooks, OwnHooksOutliveTheLinkerDefaults) {
  for (const elf_backend_hooks* mips :
       {&elf32_mips_backend, &elf32_trad_mips_backend, &elf32_fbsd_mips_backend,
        &elf32_vxworks_mips_backend, &elf64_mips_backend, &elf64_trad_mips_backend,
        &elf64_fbsd_mips_backend}) {
    EXPECT_EQ(mips->eh_frame_address_size, _tav_mips_elf_frame_addr_bytes);
    EXPECT_EQ(mips->gc_mark_extra, _tav_mips_elf_gc_retain_abiflags);
    EXPECT_EQ(mips->gc_reloc_target, _tav_mips_elf_gc_reloc_target);
    EXPECT_EQ(mips->transfer_indirect_symbol, _tav_mips_elf_fold_indirect_symbol);
    EXPECT_EQ(mips->is_common_definition, _tav_mips_elf_common_index_test);
  }
  // The two word sizes differ here: the 64-bit record keeps a null slot, so code that uses
  // discard_info can't assume it is set.
  EXPECT_EQ(elf32_mips_backend.discard_info, _tav_mips_elf_prune_pdr);
  EXPECT_EQ(elf64_mips_backend.discard_info, nullptr);
  for (const elf_backend_hooks* generic : {&elf32_generic_backend, &elf64_generic_backend}) {
    EXPECT_EQ(generic->eh_frame_address_size, _tav_elf_default_eh_addr_size);
    EXPECT_EQ(generic->gc_reloc_target, elf_link_default_gc_target);
    EXPECT_EQ(generic->transfer_indirect_symbol, elf_link_default_copy_indirect);
    EXPECT_EQ(generic->is_common_definition, elf_link_default_is_common);
  }
}

TEST(MipsTargetHooks, IrixLevelByTarget) {
  mips_input le32(elf32_littlemips_vec);
  mips_input be64(elf64_bigmips_vec);
  EXPECT_EQ(elf32_mips_backend.irix_compat_mode(le32.get()), 1);
  EXPECT_EQ(elf64_mips_backend.irix_compat_mode(be64.get()), 2);
  // Each level function is now given a file of the other word size and must answer 0.
  EXPECT_EQ(mips_elf32_irix_level(be64.get()), 0);
  EXPECT_EQ(mips_elf64_irix_level(le32.get()), 0);
}

TEST(MipsTargetHooks, DollarNamesAreLocalLabels) {
  mips_input in(elf32_littlemips_vec);
  EXPECT_TRUE(elf32_littlemips_vec.is_temporary_label(in.get(), "$LC0"));
  EXPECT_TRUE(mips_elf32_local_label_test(in.get(), ".L1"));
  EXPECT_FALSE(mips_elf32_local_label_test(in.get(), "main"));
}

TEST(MipsTargetHooks, IrixOutputsPutAllButSectionSymbolsInTheGlobalPart) {
  mips_input irix(elf32_littlemips_vec);
  tav_sect* text = irix.section(".text", 4);
  tav_sym* local_fn = irix.symbol("f", text, 0, symf_local | symf_function);
  tav_sym* section = irix.symbol(".text", text, 0, symf_local | symf_section);
  EXPECT_TRUE(mips_elf32_symbol_goes_global(irix.get(), local_fn));
  EXPECT_FALSE(mips_elf32_symbol_goes_global(irix.get(), section));

  // The copy has the same contents but its own address, so it is not the vector the IRIX rule
  // looks for and the ordinary rule applies: a local symbol stays out of the global part.
  target_vector trad = elf32_littlemips_vec;  // another 32-bit MIPS target
  mips_input other(trad);
  tav_sect* data = other.section(".data", 4);
  EXPECT_FALSE(mips_elf32_symbol_goes_global(other.get(), other.symbol("l", data, 0)));
  EXPECT_TRUE(mips_elf32_symbol_goes_global(other.get(), other.symbol("w", data, 0, symf_weak)));
  // This symbol and the next have no flags at all, so the undefined or common section alone sends
  // them to the global part.
  EXPECT_TRUE(mips_elf32_symbol_goes_global(other.get(), other.symbol("u", tav_und_section, 0, 0)));
  EXPECT_TRUE(mips_elf32_symbol_goes_global(other.get(), other.symbol("c", tav_com_section, 4, 0)));
}

}  // namespace
