// The import library of an ELF link (--out-implib): an object that holds,
// as absolute symbols, the global symbols the output defines.
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_output_symbols.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

bool build(tav_file* output, link_context* info, tav_file* implib) {
  if (!tav_prepare_format(implib, tav_kind_object)) return false;
  if (!tav_assign_file_flags(implib, output->file_flags & ~(ff_has_relocs | ff_executable)))
    return false;
  if (!tav_set_entry_address(implib, 0)) return false;
  uint32_t arch = tav_file_arch_code(output);
  if (!implib->target->select_machine(implib, arch, tav_file_machine(output)) &&
      (output->target_guessed || tav_file_arch_code(implib) != arch))
    return false;
  // The symbols are read back from the output, whose last blocks may
  // still wait in the stream.
  if (tav_file_flush(output) != 0 || !tav_generic_load_symbols(output)) return false;
  if (!output->target->copy_header_private(output, implib)) return false;

  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  tav_sym** symbols = output->out_symbols;
  uint32_t count = output->symbol_total;
  uint32_t kept = backend->filter_import_symbols != nullptr
                      ? backend->filter_import_symbols(output, info, symbols, count)
                      : _tav_elf_import_symbol_filter(output, info, symbols, count);
  if (kept == 0) {
    tav_set_error(tav_err_no_symbol_table);
    _tav_report_error(tav_tr("%pB: no symbol found for import library"), implib);
    return false;
  }
  auto** table =
      static_cast<tav_sym**>(tav_file_alloc_array(implib, uint64_t{kept} + 1, sizeof(tav_sym*)));
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < kept; ++i) {
    // The output's symbols were read back as ELF symbols: the copy takes
    // the ELF record too, which the writer reads.
    const elf_symbol_rec* elf_sym = elf_symbol_of(symbols[i]);
    if (elf_sym == nullptr) {
      tav_set_error(tav_err_format_mismatch);
      return false;
    }
    auto* copy = static_cast<elf_canon_symbol*>(tav_file_alloc(implib, sizeof(elf_canon_symbol)));
    if (copy == nullptr) return false;
    *copy = *reinterpret_cast<const elf_canon_symbol*>(symbols[i]);
    copy->base.owner_file = implib;
    copy->base.sym_value = symbols[i]->sym_value + symbols[i]->home_section->vaddr;
    copy->base.home_section = tav_abs_section;
    copy->elf_sym.st_shndx = SHN_ABS;
    table[i] = &copy->base;
  }
  table[kept] = nullptr;
  if (!tav_attach_output_symbols(implib, table, kept)) return false;
  if (!output->target->copy_file_private(output, implib)) return false;
  return tav_file_close(implib);
}

}  // namespace

bool elf_link_write_import_library(tav_file* output, link_context* info) {
  tav_file* implib = info->implib_file;
  if (build(output, info, implib)) return true;
  _tav_report_error(tav_tr("%pB: failed to generate import library"), implib);
  return false;
}
