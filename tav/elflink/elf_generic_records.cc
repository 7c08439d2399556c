// The back ends of the generic ELF targets: any machine, no page
// alignment, RELA relocations.
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_generic.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_recognise.h"
#include "tav/elf/elf_record_common.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_special_sections.h"
#include "tav/elflink/elf_link_defaults.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

// Two compile-time hook tables, one for each ELF class, come from a single recipe. generic_record
// names the hooks and limits that the generic targets set themselves, and with_elf_linker_defaults
// takes that record and returns the finished one. The two tables differ only in their class sizes,
// relocation lookups and image reader.
constexpr uint32_t generic_file_data_id = 38;

constexpr uint32_t generic_flags = elf_flag_may_use_rela | elf_flag_default_use_rela |
                                   elf_flag_rela_plt | elf_flag_plt_alignment(2) |
                                   elf_flag_want_got_sym | elf_flag_want_dynbss |
                                   elf_flag_default_execstack;

// Here sizes, elf64 and image must describe the same class, because elf64 only picks the howto
// pair and nothing compares the three. The page sizes are 1 because every address is a multiple of
// 1, so no page rounding takes place.
constexpr elf_backend_hooks generic_record(const elf_class_sizes* sizes, bool elf64, elf_image_maker image) {
  using namespace elf_record_common;
  // The designated initialisers must follow the declaration order of elf_backend_hooks, so a new
  // hook goes in at its declared place.
  return with_elf_linker_defaults({
      .arch = tav_arch_unknown,
      .file_data_id = generic_file_data_id,
      .backend_e_machine = 0,
      .backend_ei_osabi = 0,
      .largest_page_size = 1,
      .smallest_page_size = 1,
      .common_page_size = 1,
      .relro_page_size = 1,
      .created_section_flags = created_section_flags,
      .howto_from_rela = elf64 ? _tav_elf64_generic_howto : _tav_elf32_generic_howto,
      .howto_from_rel = elf64 ? _tav_elf64_generic_howto_rel : _tav_elf32_generic_howto_rel,
      .section_from_header = _tav_elf_build_section_from_header,
      .special_section_lookup = _tav_elf_special_section_attrs,
      .section_from_segment = _tav_elf_build_section_from_segment,
      .post_process_header = _tav_elf_set_osabi_byte,
      .dynamic_reloc_class = _tav_elf_false_hook,
      .image_from_memory = image,
      .type_is_function = _tav_elf_type_is_function,
      .function_symbol_extent = _tav_elf_function_symbol_extent,
      .reloc_section_target = _tav_elf_plt_reloc_target,
      .link_order_error_reporter = _tav_report_error,
      .class_sizes = sizes,
      .got_reserved_bytes = 0,
      .attr_section_type = attr_section_type,
      .setup_properties = setup_properties,
      .static_tls_alignment = static_tls_alignment,
      .stack_segment_align = stack_segment_align,
      .strtab_section_flags = strtab_section_flags,
      .backend_flag_bits = generic_flags,
  });
}

}  // namespace

// constinit has the table built before any dynamic initialiser runs, yet leaves it writable.
constinit elf_backend_hooks elf64_generic_backend =
    generic_record(&elf64_class_sizes, true, _tav_elf64_image_from_memory);
constinit elf_backend_hooks elf32_generic_backend =
    generic_record(&elf32_class_sizes, false, _tav_elf32_image_from_memory);
