// Synthetic symbols that name the entries of a 32-bit MIPS PLT for
// listings: "_PROCEDURE_LINKAGE_TABLE_" for the header and one symbol per
// entry, named after the symbol of its .rel.plt slot.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// target_vector `make_synthetic_symbols` of the 32-bit MIPS vectors but
// VxWorks. The entries are told apart by their code (standard, MIPS16,
// microMIPS); each one whose .got.plt slot a .rel.plt relocation names gets
// a symbol with the suffix "@plt", "@mips16plt" or "@micromipsplt" whose
// value is its offset in .plt. `*result` is one heap block, freed by the
// caller; the answer is the number of symbols, the header's included: 0
// when the file has no PLT, -1 on failure.
int64_t _tav_mips_elf_synth_plt_symbols(tav_file* file, int64_t count, tav_sym** symbols,
                                        int64_t dynamic_count, tav_sym** dynamic_symbols,
                                        tav_sym** result);
