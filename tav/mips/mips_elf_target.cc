/*
 * Supplies the small hooks that a MIPS target vector or back-end record points to. The accept
 * functions take architecture and machine from the ELF header flags, and several hooks compare the
 * file's target with the plain littlemips and bigmips vectors to choose IRIX behaviour. The
 * relocation hooks pass r_info or the header flags on to the howto code.
 */
#include "tav/mips/mips_elf_target.h"

#include <cstring>

#include "tav/arch/archures.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/mips/mips_flags.h"
#include "tav/mips/mips_howto.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"

namespace {

bool is_irix32(const tav_file* file) {
  return file->target == &elf32_littlemips_vec || file->target == &elf32_bigmips_vec;
}

bool is_irix64(const tav_file* file) {
  return file->target == &elf64_littlemips_vec || file->target == &elf64_bigmips_vec;
}

bool accept(tav_file* file, bool irix) {
  elf_file_data* data = elf_tdata(file);
  // Such symbol tables may have local symbols after global ones.
  if (irix) data->symtab_unsorted = 1;
  return tav_assign_arch_and_machine(file, tav_arch_mips,
                                     _tav_mips_elf_machine_from_flags(data->ehdr.e_flags));
}

}  // namespace

bool mips_elf32_accept_object(tav_file* file) {
  // There is no n32 target: such files are not MIPS files here.
  if ((elf_tdata(file)->ehdr.e_flags & EF_MIPS_ABI2) != 0) return false;
  return accept(file, is_irix32(file));
}

bool mips_elf64_accept_object(tav_file* file) { return accept(file, is_irix64(file)); }

int mips_elf32_irix_level(tav_file* file) { return is_irix32(file) ? 1 : 0; }

int mips_elf64_irix_level(tav_file* file) { return is_irix64(file) ? 2 : 0; }

// A leading '$' settles it, so "$L3" is local without the ELF test; other names, the empty one
// included, go on to that test. The name must not be null.
bool mips_elf32_local_label_test(tav_file* file, const char* name) {
  if (name[0] == '$') return true;
  return _tav_elf_local_label_test(file, name);
}

// Unlike mips_elf32_local_label_test this has no '$' rule, and a symbol without a name answers
// false before the ELF test is reached.
bool _tav_mips_elf_special_sym_by_name(tav_file* file, tav_sym* sym) {
  return sym->sym_name != nullptr && _tav_elf_local_label_test(file, sym->sym_name);
}

bool mips_elf32_symbol_goes_global(tav_file* file, const tav_sym* sym) {
  // For the IRIX vectors the binding flags do not count: whatever is not a section symbol goes
  // global.
  if (is_irix32(file)) return (sym->sym_flags & symf_section) == 0;
  const tav_sect* s = sym->home_section;
  // Undefined and common symbols go global whatever their flags; with a null section the flags
  // alone decide.
  return (sym->sym_flags & (symf_global | symf_weak | symf_unique)) != 0 ||
         s == tav_und_section || (s != nullptr && (s->sect_flags & sf_common) != 0);
}

bool mips_elf32_hide_gp_disp(link_context* info, elf_link_sym* entry) {
  if (std::strcmp(elf_link_sym_name(entry), "_gp_disp") == 0)
    elf_link_default_hide_symbol(info, entry, true);
  return true;
}

const tav_howto* mips_elf32_howto_by_code(tav_file* file, uint32_t code) {
  const elf_file_data* data = tav_elf_file_data(file);
  // A file without ELF data is looked up with header flags of 0.
  return mips_elf32_howto_for_code(code, data != nullptr ? data->ehdr.e_flags : 0);
}

bool mips_elf32_set_reloc_howto(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry) {
  return mips_elf32_assign_reloc_recipe(file, rel, entry->r_info);
}

bool mips_elf32_set_reloc_howto_rel(tav_file* file, tav_reloc_entry* rel,
                                    const elf_reloc_rec* entry) {
  return mips_elf32_assign_reloc_recipe(file, rel, entry->r_info);
}

bool mips_elf64_reject_reloc_info(tav_file* file, tav_reloc_entry*, const elf_reloc_rec* entry) {
  return mips_elf64_refuse_reloc_info(file, entry->r_info);
}
