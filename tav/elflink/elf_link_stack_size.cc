// The stack size of the output taken from, or given to, a symbol.
#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"

namespace {

// `stack_size` holds a given 0 as all ones; 0 means none was given.
constexpr uint64_t stack_size_given_zero = ~uint64_t{0};

}  // namespace

// Works in two stages: a definition from a regular object may supply the size, then a name that is
// only referenced is defined with the size settled on. The two reported errors do not fail the
// call; only adding the symbol can.
bool elf_link_stack_size_from_symbol(tav_file* output, link_context* info, const char* name,
                                     uint64_t default_size) {
  if (elf_link_table_of(info) == nullptr) return true;
  auto* h = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info->link_table, name, false, false, false));
  if (h != nullptr && elf_is_defined(h) && h->def_by_object &&
      (h->elf_type == STT_NOTYPE || h->elf_type == STT_OBJECT)) {
    h->elf_type = STT_OBJECT;
    if (info->stack_size != 0) {
      _tav_report_error(tav_tr("%pB: stack size specified and %s set"), output, name);
    } else if (h->root.def_section != tav_abs_section) {
      _tav_report_error(tav_tr("%pB: %s not absolute"), output, name);
    } else {
      // A symbol defined as 0 is stored as all ones, otherwise the test below would take it for
      // "none given" and put the default in its place.
      info->stack_size = h->root.def_value != 0 ? h->root.def_value : stack_size_given_zero;
    }
  }
  if (info->stack_size == 0) info->stack_size = default_size;

  if (h == nullptr || !elf_is_undefined(h) || (!h->ref_by_object && !h->ref_by_shared))
    return true;
  // Turns the marker back into the number it stands for, so a given size of 0 defines the symbol
  // as 0, not as all ones.
  const uint64_t value = info->stack_size == stack_size_given_zero ? 0 : info->stack_size;
  const bool collect =
      (tav_elf_file_backend(output)->backend_flag_bits & elf_flag_collect_ctors) != 0;
  link_sym* added = &h->root;
  if (!_tav_generic_link_add_one_symbol(info, output, name, symf_global, tav_abs_section, value,
                                        nullptr, false, collect, &added) ||
      added == nullptr)
    return false;
  // Continue with the entry the add handed back, and mark it as an ELF data object defined by a
  // regular object.
  h = reinterpret_cast<elf_link_sym*>(added);
  h->def_by_object = 1;
  h->not_from_elf = 0;
  h->elf_type = STT_OBJECT;
  return true;
}
