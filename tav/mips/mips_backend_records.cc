// The seven MIPS back-end records: their machine, page sizes, GOT header
// and flag bits, the generic operations they share with every ELF back end,
// and the MIPS operations.
#include <array>

#include "tav/arch/archures.h"
#include "tav/debug/ecoff.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_recognise.h"
#include "tav/elf/elf_generic.h"
#include "tav/elf/elf_record_common.h"
#include "tav/elflink/elf_link_defaults.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_special_sections.h"
#include "tav/mips/mips_core_notes.h"
#include "tav/mips/mips_dynamic_sections.h"
#include "tav/mips/mips_ecoff_swap.h"
#include "tav/mips/mips_elf64_relocs.h"
#include "tav/mips/mips_elf_target.h"
#include "tav/mips/mips_finish_dynamic.h"
#include "tav/mips/mips_flags.h"
#include "tav/mips/mips_howto.h"
#include "tav/mips/mips_output_write.h"
#include "tav/mips/mips_reloc_scan.h"
#include "tav/mips/mips_relocate_section.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/mips/mips_small_hooks.h"
#include "tav/mips/mips_stubs.h"
#include "tav/mips/mips_sweep_hooks.h"
#include "tav/mips/mips_vxworks.h"
#include "tav/mips/mips_backend_records.h"

namespace {

constexpr uint32_t mips_file_data_id = 19;
// Shared by the four small-data rows below: allocated, writable and addressed relative to the
// global pointer.
constexpr uint64_t small_data_flags = SHF_ALLOC | SHF_WRITE | SHF_MIPS_GPREL;

// The number after each name is its length without the terminating NUL, such as 5 for ".lit4" and
// 7 for ".mdebug". It has to change with the name, and the array size with the number of rows.
constexpr std::array<special_section_row, 6> mips_special_sections = {{
    {".lit4", 5, special_exact, SHT_PROGBITS, small_data_flags},
    {".lit8", 5, special_exact, SHT_PROGBITS, small_data_flags},
    {".mdebug", 7, special_exact, SHT_MIPS_DEBUG, 0},
    {".sbss", 5, special_dot_tail, SHT_NOBITS, small_data_flags},
    {".sdata", 6, special_dot_tail, SHT_PROGBITS, small_data_flags},
    {".ucode", 6, special_exact, SHT_MIPS_UCODE, 0},
}};

// Common to all seven records. It leaves out the choice between REL and RELA relocations, which
// the three sets below add.
constexpr uint32_t mips_common_flags =
    elf_flag_collect_ctors | elf_flag_type_change_ok | elf_flag_sign_extend_vma |
    elf_flag_plt_readonly | elf_flag_plt_alignment(2) | elf_flag_can_gc_sections |
    elf_flag_want_got_sym | elf_flag_want_dynbss | elf_flag_want_dynrelro |
    elf_flag_default_execstack | elf_flag_always_renumber_dynsyms;
// 32-bit records take REL alone, where the addend sits in the patched field.
constexpr uint32_t mips32_flags = mips_common_flags | elf_flag_may_use_rel;
// VxWorks uses RELA throughout, for the PLT too, so the REL flag of the other 32-bit records is
// absent here.
constexpr uint32_t vxworks_flags =
    mips_common_flags | elf_flag_may_use_rela | elf_flag_default_use_rela | elf_flag_rela_plt |
    elf_flag_dtrel_excludes_plt | elf_flag_want_got_plt | elf_flag_want_plt_sym;
// 64-bit inputs may use either form; RELA is the default.
constexpr uint32_t mips64_flags =
    mips_common_flags | elf_flag_may_use_rel | elf_flag_may_use_rela | elf_flag_default_use_rela;

// The FreeBSD value for the OS ABI byte of the ELF header.
constexpr uint32_t freebsd_osabi = 9;

// What tells the seven records apart.
struct mips_record_traits {
  uint32_t osabi;
  uint64_t largest_page_size;
  // Space kept at the start of the GOT, in bytes and not in entries, so it depends on the entry
  // width as well as on the number of reserved entries.
  uint64_t got_reserved_bytes;
  const elf_class_sizes* sizes;
  elf_image_maker image_from_memory;
  uint32_t flag_bits;
  // Chooses the hooks in with_mips_hooks. It must agree with `sizes` and `image_from_memory`,
  // since nothing cross-checks them.
  bool elf64;
};

// Fills in what does not depend on the class beyond the traits. Designated initializers must
// follow the declaration order of elf_backend_hooks, so a new hook goes in at its declared place.
// Members not named here keep their defaults until a later step of mips_backend sets them.
constexpr elf_backend_hooks mips_record(const mips_record_traits& t) {
  using namespace elf_record_common;
  // Used for the smallest, common and relro page sizes alike; just the largest page size varies
  // between records.
  constexpr uint64_t page = 0x1000;
  return {
      .arch = tav_arch_mips,
      .file_data_id = mips_file_data_id,
      .backend_e_machine = EM_MIPS,
      .backend_ei_osabi = t.osabi,
      .largest_page_size = t.largest_page_size,
      .smallest_page_size = page,
      .common_page_size = page,
      .relro_page_size = page,
      .created_section_flags = created_section_flags,
      .process_read_symbol = _tav_mips_elf_map_special_shndx,
      .name_local_section_syms = _tav_mips_elf_is_irix_style,
      .process_section_before_write = _tav_mips_elf_vet_section_header,
      .section_from_header = _tav_mips_elf_make_section_from_header,
      .special_section_lookup = _tav_elf_special_section_attrs,
      .section_from_segment = _tav_elf_build_section_from_segment,
      .adjust_section_header = _tav_mips_elf_derive_section_header,
      .section_index_of = _tav_mips_elf_shndx_for_special_section,
      .input_symbol_hook = _tav_mips_elf_filter_input_symbol,
      .before_symbol_output = _tav_mips_elf_adjust_output_symbol,
      .make_dynamic_sections = _tav_mips_elf_build_dynamic_sections,
      .scan_relocs = _tav_mips_elf_scan_relocs,
      .place_dynamic_symbol = _tav_mips_elf_settle_dynamic_symbol,
      .size_sections_early = _tav_mips_elf_early_size_sections,
      .size_dynamic_contents = _tav_mips_elf_lay_out_dynamic_sections,
      .apply_section_relocs = _tav_mips_elf_relocate_section,
      .complete_dynamic_symbol = _tav_mips_elf_complete_dynamic_symbol,
      .complete_dynamic_sections = _tav_mips_elf_complete_dynamic_sections,
      .after_write = _tav_mips_elf_fix_output_headers,
      .extra_segment_count = _tav_mips_elf_extra_segment_count,
      .adjust_segment_map = _tav_mips_elf_rework_segments,
      .gc_reloc_target = _tav_mips_elf_gc_reloc_target,
      .gc_mark_extra = _tav_mips_elf_gc_retain_abiflags,
      .post_process_header = _tav_mips_elf_stamp_abi_version,
      .transfer_indirect_symbol = _tav_mips_elf_fold_indirect_symbol,
      .merge_symbol_other = _tav_mips_elf_combine_sym_other,
      .undefined_symbol_ok = _tav_mips_elf_sym_is_optional,
      .may_sort_dynamic_relocs = _tav_mips_elf_section_not_code,
      .skip_discarded_relocs = _tav_mips_elf_pdr_relocs_ignorable,
      .eh_frame_address_size = _tav_mips_elf_frame_addr_bytes,
      .write_special_section = _tav_mips_elf_emit_pdr_contents,
      .image_from_memory = t.image_from_memory,
      .is_common_definition = _tav_mips_elf_common_index_test,
      .function_symbol_extent = _tav_elf_function_symbol_extent,
      .link_order_error_reporter = _tav_report_error,
      .class_sizes = t.sizes,
      .extra_special_sections = mips_special_sections,
      .got_reserved_bytes = t.got_reserved_bytes,
      .attr_section_type = attr_section_type,
      .setup_properties = setup_properties,
      .compact_eh_encoding = _tav_mips_elf_compact_frame_ptr_encoding,
      .cant_unwind_opcode = _tav_mips_elf_compact_frame_no_unwind_op,
      .static_tls_alignment = static_tls_alignment,
      .stack_segment_align = stack_segment_align,
      .strtab_section_flags = strtab_section_flags,
      .backend_flag_bits = t.flag_bits,
  };
}

// The hooks that differ between the 32-bit and the 64-bit records.
constexpr elf_backend_hooks with_mips_hooks(elf_backend_hooks r, bool elf64) {
  // Runs as the last step of mips_backend, so these assignments win over the linker defaults. It
  // works on a copy and returns it, which lets it be chained in constant expressions.
  r.dynamic_tag_name = _tav_mips_elf_name_of_dyn_tag;
  r.ecoff_debug_swaps = elf64 ? &mips_ecoff64_swap : &mips_ecoff32_swap;
  if (elf64) {
    // A 64-bit MIPS relocation entry holds up to three relocations, which a hook that sets one
    // howto cannot express. Both slots therefore get the rejecting routine, and reading such
    // entries is left to other code.
    r.howto_from_rela = mips_elf64_reject_reloc_info;
    r.howto_from_rel = mips_elf64_reject_reloc_info;
    r.accept_object = mips_elf64_accept_object;
    r.irix_compat_mode = mips_elf64_irix_level;
    r.howto_by_type = mips_elf64_howto_for_type;
    // Set for the 64-bit class alone; the 32-bit branch leaves whatever the earlier steps put
    // there. The reverse holds for `symbol_is_global`, `adjust_symbol_flags` and `discard_info` in
    // the other branch.
    r.plt_entry_value = _tav_mips_elf_plt_slot_value;
    r.read_status_note = mips_elf64_read_prstatus_note;
    r.read_process_note = mips_elf64_read_psinfo_note;
  } else {
    r.howto_from_rela = mips_elf32_set_reloc_howto_rel;
    r.howto_from_rel = mips_elf32_set_reloc_howto;
    r.symbol_is_global = mips_elf32_symbol_goes_global;
    r.adjust_symbol_flags = mips_elf32_hide_gp_disp;
    r.accept_object = mips_elf32_accept_object;
    r.irix_compat_mode = mips_elf32_irix_level;
    r.howto_by_type = mips_elf32_howto_for_type;
    r.read_status_note = mips_elf32_read_prstatus_note;
    r.read_process_note = mips_elf32_read_psinfo_note;
    r.discard_info = _tav_mips_elf_prune_pdr;
  }
  return r;
}

// The order matters: the shared record first, then the generic linker defaults laid over it, then
// the MIPS choices. A hook assigned before with_elf_linker_defaults is subject to what that step
// does; one assigned after it is final.
constexpr elf_backend_hooks mips_backend(const mips_record_traits& t) {
  elf_backend_hooks r = with_elf_linker_defaults(mips_record(t));
  r.pick_index_sections = elf_link_pick_index_section;
  r.type_is_function = _tav_elf_type_is_function;
  return with_mips_hooks(r, t.elf64);
}

// Base of the other 32-bit traits. The 8 reserved GOT bytes are two 4-byte entries, and the
// largest page equals the smallest, 4 KiB.
constexpr mips_record_traits mips32_traits = {
    .osabi = 0,
    .largest_page_size = 0x1000,
    .got_reserved_bytes = 8,
    .sizes = &elf32_class_sizes,
    .image_from_memory = _tav_elf32_image_from_memory,
    .flag_bits = mips32_flags,
    .elf64 = false,
};

// The same two reserved GOT entries take 16 bytes here, as each is 8 bytes wide. The largest page
// is 64 KiB.
constexpr mips_record_traits mips64_traits = {
    .osabi = 0,
    .largest_page_size = 0x10000,
    .got_reserved_bytes = 16,
    .sizes = &elf64_mips_class_sizes,
    .image_from_memory = _tav_elf64_image_from_memory,
    .flag_bits = mips64_flags,
    .elf64 = true,
};

// Takes the traits by value, so the base stays unchanged. For example, with(mips32_traits,
// freebsd_osabi, 0x10000) changes the OS ABI and page size but keeps the 8 GOT bytes, the REL
// flags and the 32-bit hooks.
constexpr mips_record_traits with(mips_record_traits t, uint32_t osabi, uint64_t largest_page) {
  t.osabi = osabi;
  t.largest_page_size = largest_page;
  return t;
}

// The traditional and FreeBSD records that also write status notes.
constexpr elf_backend_hooks with_core_writer(elf_backend_hooks r) {
  // The class is told from the address of the size table, not from a flag. A 32-bit record with a
  // size table of its own would get the 64-bit writer.
  r.write_core_note = r.class_sizes == &elf32_class_sizes ? mips_elf32_make_core_note
                                                          : mips_elf64_make_core_note;
  return r;
}

// VxWorks has symbol hooks, a dynamic symbol finish, output relocations and
// final write processing of its own, and no MIPS segments.
constexpr elf_backend_hooks vxworks_backend(const mips_record_traits& t) {
  // Starts from the finished MIPS record, because an override made earlier would be replaced by
  // the steps inside mips_backend.
  elf_backend_hooks r = mips_backend(t);
  r.process_read_symbol = nullptr;
  r.input_symbol_hook = vxworks_elf_mark_gott_input_symbol;
  r.before_symbol_output = vxworks_elf_mark_gott_output_symbol;
  r.after_write = mips_elf32_vxworks_final_write;
  r.emit_output_relocs = vxworks_elf_rewrite_emitted_relocs;
  // The two segment hooks go together: one announces extra program headers and the other works on
  // the segment map, so clearing just one could make count and map disagree.
  r.extra_segment_count = nullptr;
  r.adjust_segment_map = nullptr;
  r.complete_dynamic_symbol = _tav_mips_elf_vxworks_complete_dynamic_symbol;
  return r;
}

// Keeps the 32-bit class, OS ABI 0 and 4 KiB page. The flags are replaced, not added to, so that
// the REL flag does not survive. The 12 bytes are three 4-byte GOT entries.
constexpr mips_record_traits vxworks_traits = [] {
  mips_record_traits t = mips32_traits;
  t.got_reserved_bytes = 12;
  t.flag_bits = vxworks_flags;
  return t;
}();

}  // namespace

// `constinit` makes the compiler build these records, so start-up code in other files cannot see
// one half filled. They are not const, and remain writable at run time.
constinit elf_backend_hooks elf32_mips_backend = mips_backend(mips32_traits);
constinit elf_backend_hooks elf32_trad_mips_backend =
    with_core_writer(mips_backend(with(mips32_traits, 0, 0x10000)));
constinit elf_backend_hooks elf32_fbsd_mips_backend =
    mips_backend(with(mips32_traits, freebsd_osabi, 0x10000));
constinit elf_backend_hooks elf32_vxworks_mips_backend = vxworks_backend(vxworks_traits);
constinit elf_backend_hooks elf64_mips_backend = mips_backend(mips64_traits);
// The OS ABI and page size passed here equal those of mips64_traits, so this record differs from
// elf64_mips_backend in the core note writer alone.
constinit elf_backend_hooks elf64_trad_mips_backend =
    with_core_writer(mips_backend(with(mips64_traits, 0, 0x10000)));
constinit elf_backend_hooks elf64_fbsd_mips_backend =
    with_core_writer(mips_backend(with(mips64_traits, freebsd_osabi, 0x10000)));
