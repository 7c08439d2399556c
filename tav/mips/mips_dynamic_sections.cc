/*
 * Makes the dynamic sections of a MIPS link, decides what each dynamic symbol needs (lazy stub,
 * PLT entry, copy relocation or nothing), then sizes and allocates the sections and adds the
 * dynamic tags. The three entry points must run in that order: building stores section pointers in
 * the shared mips_link_sym_table, settling a symbol only advances counters and region-relative
 * offsets there, and the layout turns those totals into sizes and final symbol values through hash
 * walks. A symbol settled after the layout would have no room reserved for it.
 */
#include "tav/mips/mips_dynamic_sections.h"

#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_got.h"
#include "tav/mips/mips_plt.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/mips/mips_stubs.h"
#include "tav/mips/mips_vxworks.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr uint32_t made_flags =
    sf_alloc | sf_load | sf_has_contents | sf_in_memory | sf_linker_created;
constexpr uint32_t dynamic_flags = made_flags | sf_read_only;
constexpr uint32_t stubs_flags = made_flags | sf_read_only | sf_code;
// Without sf_alloc and sf_load the section stays in the file only and takes no memory at run time.
constexpr uint32_t compact_rel_flags =
    sf_read_only | sf_has_contents | sf_in_memory | sf_linker_created;
constexpr uint64_t compact_rel_header_bytes = 24;
// The header is counted once, with the first PLT entry, and the entry bytes once per PLT symbol:
// three symbols give 24 + 3 * 36 = 132 bytes.
constexpr uint64_t vxworks_unloaded_header_bytes = 24;
constexpr uint64_t vxworks_unloaded_entry_bytes = 36;
constexpr uint64_t vxworks_copy_rela_bytes = 12;

// The result is a power of two, not a byte count: 3 means 8-byte and 2 means 4-byte alignment.
uint32_t file_align(const tav_file* output) { return tav_file_class_bits(output) == 64 ? 3 : 2; }

uint32_t e_flags_of(const tav_file* output) { return elf_tdata(output)->ehdr.e_flags; }
bool micromips_output(const tav_file* output) {
  return (e_flags_of(output) & EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
}
bool executable(const link_context& info) { return !link_is_not_executable(info); }

// Rebuilt from the output's header flags at each use, so the entry sizes picked in give_plt_entry
// and the header size picked in size_plt_and_interp agree only while those flags stay unchanged
// between the two.
mips_plt_shape plt_shape(const mips_link_sym_table* table, const link_context* info) {
  const tav_file* output = info->output_file;
  return {.vxworks = table->vxworks,
          .shared = link_is_shared(*info),
          .newabi = mips_file_is_newabi(output),
          .micromips = micromips_output(output),
          .insn32 = table->insn32};
}

// A symbol the dynamic linker reads: global, typed `type`, defined by a
// regular object, with a dynamic index. No relocation refers to it, so it is
// kept by hand: the sweep of unused sections would otherwise take it for one of
// theirs and hide it.
mips_link_sym* enter_dynamic_symbol(link_context* info, tav_file* holder, const char* name,
                                    tav_sect* sect, uint64_t value, uint8_t type) {
  link_sym* added = nullptr;
  if (!_tav_generic_link_add_one_symbol(info, holder, name, symf_global, sect, value, nullptr,
                                        false, false, &added))
    return nullptr;
  // The cast relies on the link's table holding mips_link_sym entries that begin with the generic
  // symbol; the hash walk callbacks below rely on the same layout.
  auto* s = reinterpret_cast<mips_link_sym*>(added);
  s->elf.elf_type = type;
  s->elf.def_by_object = 1;
  s->elf.not_from_elf = 0;
  s->elf.gc_kept = 1;
  if (!elf_link_enter_dynsym(info, &s->elf)) return nullptr;
  return s;
}

// Returns null when creation fails; `align` is a power of two, as file_align gives it.
tav_sect* make_section(tav_file* holder, const char* name, uint32_t flags, uint32_t align) {
  tav_sect* s = tav_always_create_section_flagged(holder, name, flags);
  if (s != nullptr) s->sect_align_power = align;
  return s;
}

bool starts_with(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Steps of the settling that several decisions end in.
bool take_alias_definition(mips_link_sym* s) {
  // The alias takes section and value from its strong definition, so both names end up at one
  // address. That definition must already be settled, because its place is copied now and not
  // followed later.
  elf_link_sym* strong = elf_link_alias_strong(&s->elf);
  if (strong == nullptr || !elf_is_defined(strong)) {
    _tav_report_assertion(__FILE__, __LINE__);
    return true;
  }
  s->elf.root.def_section = strong->root.def_section;
  s->elf.root.def_value = strong->root.def_value;
  return true;
}

// Reserves a PLT entry, its `.got.plt` slot and its relocation for one symbol. Offsets recorded
// here count from the start of the standard or the compressed region; mips_elf_place_plt_entry_cb
// adds the header and region starts once all symbols are settled.
bool give_plt_entry(link_context* info, mips_link_sym_table* table, mips_link_sym* s) {
  tav_file* output = info->output_file;
  tav_file* holder = table->elf.dyn_holder;
  tav_sect* plt = table->elf.plt_section;
  tav_sect* gotplt = table->elf.got_plt_section;
  const mips_plt_shape shape = plt_shape(table, info);
  // Both regions still empty means this is the first PLT symbol of the link, so the one-time setup
  // happens here: alignment, reserved slots and entry sizes. The PLT gets 2^5 = 32-byte alignment.
  if (table->plt_mips_next + table->plt_comp_next == 0) {
    if (gotplt == nullptr || gotplt->byte_size != 0 || table->gotplt_next_index != 0)
      _tav_report_assertion(__FILE__, __LINE__);
    if (!table->vxworks && plt != nullptr) plt->sect_align_power = 5;
    if (gotplt != nullptr) gotplt->sect_align_power = file_align(output);
    // Reserved slots come first in `.got.plt`: with 8 reserved bytes and 4-byte slots the first
    // symbol gets index 2. On VxWorks nothing is added and the indexes start at 0.
    if (!table->vxworks)
      table->gotplt_next_index +=
          tav_elf_file_backend(holder)->got_reserved_bytes / mips_got_entry_size(output);
    if (table->vxworks && !link_is_shared(*info) && table->vxworks_unloaded_plt_relocs != nullptr)
      table->vxworks_unloaded_plt_relocs->byte_size += vxworks_unloaded_header_bytes;
    table->plt_mips_entry_bytes = mips_plt_mips_entry_size(shape);
    table->plt_comp_entry_bytes = mips_plt_comp_entry_size(shape);
  }

  mips_plt_rec* rec = mips_sym_plt(s);
  if (rec == nullptr) {
    rec = mips_elf_new_plt_rec(holder);
    if (rec == nullptr) return false;
    mips_set_sym_plt(s, rec);
  }
  // These cases take a standard entry only, overriding whatever was requested earlier. Elsewhere
  // earlier requests stand, possibly for both kinds, and only a symbol with no request gets a
  // default that follows the output's own instruction set.
  if (shape.newabi || table->vxworks || s->mips16_call_stub != nullptr ||
      s->mips16_call_fp_stub != nullptr) {
    rec->wants_mips_entry = 1;
    rec->wants_comp_entry = 0;
  } else if (!rec->wants_mips_entry && !rec->wants_comp_entry) {
    if (shape.micromips)
      rec->wants_comp_entry = 1;
    else
      rec->wants_mips_entry = 1;
  }
  if (rec->wants_mips_entry) {
    rec->mips_offset = table->plt_mips_next;
    table->plt_mips_next += table->plt_mips_entry_bytes;
  }
  if (rec->wants_comp_entry) {
    rec->comp_offset = table->plt_comp_next;
    table->plt_comp_next += table->plt_comp_entry_bytes;
  }
  // One slot per symbol even when it has both a standard and a compressed entry, since both jump
  // to the same target. The relocation size below is likewise added once.
  rec->gotplt_index = table->gotplt_next_index++;

  // In a non-PIC output the PLT entry becomes the symbol's address, so that function pointers
  // taken here and in shared objects compare equal. The flag makes mips_elf_place_plt_entry_cb
  // define the symbol there.
  if (!link_is_pic(*info) && !s->elf.def_by_object) s->uses_plt_entry = 1;
  const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
  if (table->elf.rel_plt_section != nullptr)
    table->elf.rel_plt_section->byte_size += table->vxworks ? sizes->rela_size : sizes->rel_size;
  if (table->vxworks && !link_is_shared(*info) && table->vxworks_unloaded_plt_relocs != nullptr)
    table->vxworks_unloaded_plt_relocs->byte_size += vxworks_unloaded_entry_bytes;
  // References now resolve to the PLT entry, so the relocations counted by the scan are dropped;
  // mips_elf_reserve_sym_dynrels_cb skips a symbol whose count is 0.
  s->dyn_reloc_count = 0;
  return true;
}

// Gives a data symbol of a shared object a place in the output, to be filled by a copy relocation
// at run time. Fails with an error when copies are not enabled or the output is
// position-independent.
bool give_copy_reloc(link_context* info, mips_link_sym_table* table, mips_link_sym* s) {
  if (!table->plt_copy_mode || link_is_pic(*info)) {
    _tav_report_error(tav_tr("non-dynamic relocations refer to dynamic symbol %s"),
                      elf_link_sym_name(&s->elf));
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  tav_sect* home = s->elf.root.def_section;
  // Data that was read-only in its shared object goes to the relro area, the rest to the ordinary
  // copy area. The VxWorks relocation section below has to follow the same choice.
  const bool read_only = home != nullptr && (home->sect_flags & sf_read_only) != 0;
  tav_sect* area = read_only ? table->elf.dyn_relro_section : table->elf.dynbss_section;
  if (area == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return false;
  }
  // Only a definition in an allocated section has contents to copy at run time; otherwise the
  // symbol gets its place without a relocation.
  if (home != nullptr && (home->sect_flags & sf_alloc) != 0) {
    if (table->vxworks) {
      tav_sect* rela = read_only ? table->elf.rel_dyn_relro_section : table->elf.rel_bss_section;
      if (rela != nullptr) rela->byte_size += vxworks_copy_rela_bytes;
    } else {
      mips_elf_reserve_dynamic_relocs(table->elf.dyn_holder, info, 1);
    }
    s->elf.needs_copy_reloc = 1;
  }
  s->dyn_reloc_count = 0;
  return elf_link_place_copy_reloc_symbol(info, &s->elf, area);
}

// Sizes `.interp`, `.plt` and `.got.plt` and places the PLT symbols.
bool size_plt_and_interp(tav_file* output, link_context* info, mips_link_sym_table* table) {
  tav_file* holder = table->elf.dyn_holder;
  if (executable(*info) && !info->no_dynamic_linker) {
    tav_sect* interp = tav_find_linker_made_section(holder, ".interp");
    if (interp == nullptr) {
      _tav_report_assertion(__FILE__, __LINE__);
    } else {
      const char* path = mips_elf_default_interpreter(output);
      // The terminating zero byte is part of `.interp`, hence the + 1.
      const uint64_t size = std::strlen(path) + 1;
      auto* bytes = static_cast<uint8_t*>(tav_file_alloc(holder, size));
      if (bytes == nullptr) return false;
      std::memcpy(bytes, path, size);
      interp->mem_contents = bytes;
      interp->byte_size = size;
    }
  }

  tav_sect* plt = table->elf.plt_section;
  if (plt == nullptr || table->plt_mips_next + table->plt_comp_next == 0) return true;
  tav_sect* gotplt = table->elf.got_plt_section;
  if (!table->plt_copy_mode || gotplt == nullptr || gotplt->byte_size != 0 || plt->byte_size != 0)
    _tav_report_assertion(__FILE__, __LINE__);
  const mips_plt_shape shape = plt_shape(table, info);
  // The header can use the compressed encoding only when no standard entry exists. This needs the
  // final plt_mips_next, so it cannot be decided while symbols are still being settled.
  table->plt_header_compressed = !table->vxworks && shape.micromips && table->plt_mips_next == 0;
  table->plt_header_bytes = mips_plt_header_size(shape, table->plt_header_compressed);
  // The order within the section is header, standard entries, compressed entries. The header size
  // must be set before the walk below, because the callback adds it to every offset.
  plt->byte_size = table->plt_header_bytes + table->plt_mips_next + table->plt_comp_next;
  if (gotplt != nullptr)
    gotplt->byte_size = table->gotplt_next_index * mips_got_entry_size(output);
  mips_stub_walk walk{.info = info, .output = output, .error = false};
  // The walk's error flag needs no check here: this callback never sets it and always lets the
  // walk go on.
  tav_link_hash_walk(&table->elf.root, mips_elf_place_plt_entry_cb, &walk);

  if (table->elf.plt_symbol == nullptr) {
    elf_link_sym* sym =
        elf_link_define_section_symbol(holder, info, plt, "_PROCEDURE_LINKAGE_TABLE_");
    if (sym == nullptr) return false;
    const bool compressed = table->plt_header_compressed;
    // Bit 0 of the value marks compressed code, as it does for microMIPS function addresses.
    sym->root.def_value = compressed ? 1 : 0;
    sym->elf_other = compressed ? STO_MICROMIPS : 0;
    sym->elf_type = STT_FUNC;
    table->elf.plt_symbol = sym;
  }
  return true;
}

// Assigns final stub offsets by using the section's size as a cursor. With three symbols and
// 16-byte stubs, the layout has made lazy_stub_total 4; the stubs land at 0, 16 and 32, the spare
// one at 48, and the size ends at 64, which the check at the end compares with 4 * 16.
bool size_lazy_stubs(tav_file* output, link_context* info, mips_link_sym_table* table) {
  tav_sect* stubs = table->lazy_stubs_sect;
  if (table->lazy_stub_total == 0 || stubs == nullptr) return true;
  // The layout stored the full expected size here for the GOT layout; it must go back to 0 or
  // every stub would be placed past the end.
  stubs->byte_size = 0;
  mips_stub_walk walk{.info = info, .output = output, .error = false};
  tav_link_hash_walk(&table->elf.root, mips_elf_place_lazy_stub_cb, &walk);
  if (walk.error) return false;
  stubs->byte_size += table->lazy_stub_bytes;  // the spare stub
  if (stubs->byte_size != table->lazy_stub_total * table->lazy_stub_bytes)
    _tav_report_assertion(__FILE__, __LINE__);
  elf_link_sym* sym = elf_link_define_section_symbol(table->elf.dyn_holder, info, stubs,
                                                     "_MIPS_STUBS_");
  if (sym == nullptr) return false;
  const bool micromips = micromips_output(output);
  sym->root.def_value = micromips ? 1 : 0;
  sym->elf_other = micromips ? STO_MICROMIPS : 0;
  sym->elf_type = STT_FUNC;
  return true;
}

// Contents of the linker-made sections the back end sizes; true in `reltext`
// when a dynamic relocation may touch read-only contents.
bool size_made_sections(tav_file* output, link_context* info, mips_link_sym_table* table,
                        bool* reltext) {
  tav_file* holder = table->elf.dyn_holder;
  const char* rel_dyn = table->vxworks ? ".rela.dyn" : ".rel.dyn";
  const int irix = mips_irix_level(output);
  const uint32_t e_flags = e_flags_of(output);
  for (tav_sect* s = holder->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_linker_created) == 0) continue;
    const char* name = s->sect_name;
    // The prefix also matches `.rela` names, so both relocation forms come through this branch.
    if (starts_with(name, ".rel")) {
      if (s->byte_size != 0) {
        // Skipping four characters turns `.rel.text` into `.text`, the output section that the
        // relocations apply to.
        const tav_sect* target = tav_find_section_named(output, name + 4);
        const uint32_t ro = sf_alloc | sf_read_only;
        // Relocations that end up in the common dynamic relocation section count as possibly
        // touching read-only contents, since its name does not tell which sections they apply to.
        if ((target != nullptr && (target->sect_flags & ro) == ro) ||
            (s->out_section != nullptr && std::strcmp(s->out_section->sect_name, rel_dyn) == 0))
          *reltext = true;
        if (std::strcmp(name, rel_dyn) != 0) s->reloc_total = 0;
        // Their order is the one the finish writes.
        info->combreloc = 0;
      }
    } else if (starts_with(name, ".rld_map")) {
      // Room for one address: 64 / 8 = 8 bytes or 32 / 8 = 4. In the other cases it stays empty
      // and is excluded below.
      if (executable(*info) && !table->rld_obj_head_mode)
        s->byte_size += tav_file_class_bits(output) / 8;
    } else if (starts_with(name, ".compact_rel")) {
      if (irix != 0) s->byte_size += table->compact_rel_bytes;
    } else if (s == table->elf.plt_section) {
      // An architecture field of 0 is MIPS I. The size test matters: adding a slot to an empty PLT
      // would keep it from being excluded below.
      if ((e_flags & EF_MIPS_ARCH) == 0 && (e_flags & EF_MIPS_MACH) != EF_MIPS_MACH_R3900 &&
          !table->vxworks && s->byte_size != 0)
        s->byte_size += 4;  // a spare slot after the last entry
    } else if (s != table->elf.dynbss_section && s != table->elf.dyn_relro_section) {
      // The copy areas are sized by now, so an empty one goes too.
      continue;
    }
    // An excluded section stays in the holder's list and its pointer in the table remains valid,
    // so later users must look at the size and not at the pointer alone.
    if (s->byte_size == 0) {
      s->sect_flags |= sf_exclude;
      continue;
    }
    if ((s->sect_flags & sf_has_contents) == 0) continue;
    // Zeroed contents make an entry that is reserved but never written read as a null relocation.
    s->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, s->byte_size));
    if (s->mem_contents == nullptr) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
  }
  return true;
}

// The GOT, `.got.plt` and `.MIPS.stubs` take their contents here, once
// their sizes are final; relocation and the finish write into them. The
// last two are dropped when empty.
bool allocate_got_and_stubs(mips_link_sym_table* table) {
  for (tav_sect* s : {table->elf.got_section, table->elf.got_plt_section, table->lazy_stubs_sect}) {
    // Contents that some earlier step has already attached are kept as they are.
    if (s == nullptr || s->mem_contents != nullptr) continue;
    if (s->byte_size == 0) {
      if (s != table->elf.got_section) s->sect_flags |= sf_exclude;
      continue;
    }
    s->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(s->holder_file, s->byte_size));
    if (s->mem_contents == nullptr) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
  }
  return true;
}

// Enters the tags with value 0, choosing them by the sizes and flags settled so far. It therefore
// has to run after all sizing: an empty PLT or relocation section gets no tags.
bool add_tags(tav_file* output, link_context* info, mips_link_sym_table* table, bool reltext) {
  auto tag = [info](uint64_t t) { return elf_link_append_dynamic_tag(info, t, 0); };
  const int irix = mips_irix_level(output);
  // DT_MIPS_RLD_MAP holds an absolute address, so only non-PIC outputs get it. Executables of
  // either kind get the self-relative form, which leaves a position-independent executable with
  // that one alone.
  if (!link_is_pic(*info) && !tag(DT_MIPS_RLD_MAP)) return false;
  if (executable(*info)) {
    if (!tag(DT_MIPS_RLD_MAP_REL)) return false;
    if (irix == 0 && !tag(DT_DEBUG)) return false;
  }
  // The broad guess from size_made_sections counts only for IRIX and VxWorks. Elsewhere the flag
  // comes from symbols whose relocations are known to hit read-only sections.
  if (reltext && (irix != 0 || table->vxworks)) info->dt_flags |= df_textrel;
  if ((info->dt_flags & df_textrel) != 0) {
    if (!tag(DT_TEXTREL)) return false;
    // Cleared once the tag is entered, so code that reads dt_flags later does not see it from this
    // step.
    info->dt_flags &= ~df_textrel;
  }
  if (!tag(DT_PLTGOT)) return false;
  tav_sect* rel = mips_elf_rel_dyn_section(info, false);
  const bool has_rel = rel != nullptr && rel->byte_size != 0;
  if (table->vxworks) {
    if (has_rel && (!tag(DT_RELA) || !tag(DT_RELASZ) || !tag(DT_RELAENT))) return false;
  } else {
    if (has_rel && (!tag(DT_REL) || !tag(DT_RELSZ) || !tag(DT_RELENT))) return false;
    for (uint64_t t : {DT_MIPS_RLD_VERSION, DT_MIPS_FLAGS, DT_MIPS_BASE_ADDRESS,
                       DT_MIPS_LOCAL_GOTNO, DT_MIPS_SYMTABNO, DT_MIPS_UNREFEXTNO, DT_MIPS_GOTSYM})
      if (!tag(t)) return false;
    const int holder_irix = mips_irix_level(table->elf.dyn_holder);
    if (holder_irix == 1 && !tag(DT_MIPS_HIPAGENO)) return false;
    if (holder_irix == 2 &&
        tav_find_section_named(output, mips_options_section_name(output)) != nullptr &&
        !tag(DT_MIPS_OPTIONS))
      return false;
  }
  tav_sect* plt = table->elf.plt_section;
  if (plt != nullptr && plt->byte_size != 0) {
    for (uint64_t t : {DT_PLTREL, DT_JMPREL, DT_PLTRELSZ, DT_MIPS_PLTGOT})
      if (!tag(t)) return false;
  }
  return !table->vxworks || vxworks_elf_add_dynamic_tags(output, info);
}

}  // namespace

const char* mips_elf_default_interpreter(const tav_file* output) {
  // The ABI flag is tested before the class because N32 outputs are 32-bit files and would
  // otherwise get the plain path.
  if ((e_flags_of(output) & EF_MIPS_ABI2) != 0) return "/usr/lib32/libc.so.1";
  if (tav_file_class_bits(output) == 64) return "/usr/lib64/libc.so.1";
  return "/usr/lib/libc.so.1";
}

// ---------------------------------------------------------------------------
// Making the sections.

bool _tav_mips_elf_build_dynamic_sections(tav_file* holder, link_context* info) {
  // Returns false when the link's table is not a MIPS one. The GOT and `.rel.dyn` are made before
  // the PLT sections, and the pointers stored on the way are what the later steps work from.
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return false;
  tav_file* output = info->output_file;
  const uint32_t align = file_align(output);
  tav_sect* dynamic = tav_find_linker_made_section(holder, ".dynamic");
  if (!table->vxworks && dynamic != nullptr) dynamic->sect_flags = dynamic_flags;

  if (!mips_elf_create_got_section(holder, info) || mips_elf_rel_dyn_section(info, true) == nullptr)
    return false;
  table->lazy_stubs_sect = make_section(holder, ".MIPS.stubs", stubs_flags, align);
  if (table->lazy_stubs_sect == nullptr) return false;
  const bool exec = executable(*info);
  if (exec && !table->rld_obj_head_mode && tav_find_linker_made_section(holder, ".rld_map") == nullptr &&
      make_section(holder, ".rld_map", made_flags, align) == nullptr)
    return false;

  // The level is taken from the holder file here, while the sizing step asks the output file.
  const int irix = mips_irix_level(holder);
  if (irix == 1) {
    for (const char* name : {"_procedure_table", "_procedure_string_table", "_procedure_table_size"})
      if (enter_dynamic_symbol(info, holder, name, tav_und_section, 0, STT_SECTION) == nullptr)
        return false;
    if (tav_find_linker_made_section(holder, ".compact_rel") == nullptr) {
      tav_sect* compact = make_section(holder, ".compact_rel", compact_rel_flags, align);
      if (compact == nullptr) return false;
      // The section starts with its header counted; size_made_sections later adds the bytes of the
      // records.
      compact->byte_size = compact_rel_header_bytes;
    }
    for (const char* name : {".hash", ".dynsym", ".dynstr", ".dynamic"})
      if (tav_sect* s = tav_find_linker_made_section(holder, name)) s->sect_align_power = align;
    if (tav_sect* s = tav_find_section_named(holder, ".reginfo")) s->sect_align_power = align;
  }

  if (exec) {
    const char* name = irix != 0 ? "_DYNAMIC_LINK" : "_DYNAMIC_LINKING";
    if (enter_dynamic_symbol(info, holder, name, tav_abs_section, 0, STT_SECTION) == nullptr)
      return false;
    if (!table->rld_obj_head_mode) {
      tav_sect* map = tav_find_linker_made_section(holder, ".rld_map");
      if (map == nullptr) {
        _tav_report_assertion(__FILE__, __LINE__);
      } else {
        const char* map_name = irix != 0 ? "__rld_map" : "__RLD_MAP";
        // Kept in the table as the symbol marking the `.rld_map` word; it stays unset for outputs
        // that are not executable and in rld_obj_head_mode.
        table->rld_map_sym = enter_dynamic_symbol(info, holder, map_name, map, 0, STT_OBJECT);
        if (table->rld_map_sym == nullptr) return false;
      }
    }
  }
  if (!elf_link_make_plt_sections(holder, info)) return false;
  return !table->vxworks ||
         vxworks_elf_make_dynamic_sections(holder, info, &table->vxworks_unloaded_plt_relocs);
}

// ---------------------------------------------------------------------------
// The dynamic symbol decisions.

bool _tav_mips_elf_settle_dynamic_symbol(link_context* info, elf_link_sym* entry) {
  // The decisions are tried in order: lazy stub, PLT entry, alias, nothing, copy relocation. An
  // earlier match hides the later ones, so the order is part of the result.
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return false;
  auto* s = mips_sym(entry);
  elf_link_sym& e = s->elf;
  if (table->elf.dyn_holder == nullptr ||
      !(e.needs_plt_entry || e.is_alias || (e.def_by_shared && e.ref_by_object && !e.def_by_object)))
    _tav_report_assertion(__FILE__, __LINE__);

  const bool wants_stub_or_plt = e.needs_plt_entry && !s->no_lazy_stub;
  // Beyond this branch wants_stub_or_plt can be true only on VxWorks, which has no lazy stubs.
  // Other targets reach a PLT entry through a function symbol with static relocations.
  if (!table->vxworks && wants_stub_or_plt) {
    if (!table->elf.dyn_made) return true;
    if (e.def_by_object) return e.is_alias ? take_alias_definition(s) : true;
    // Only the wish and the count are recorded; the stub size depends on the final number of
    // dynamic symbols, so the offset waits for size_lazy_stubs.
    s->wants_lazy_stub = 1;
    ++table->lazy_stub_total;
    return true;
  }
  // An undefined weak symbol with non-default visibility cannot be supplied by another module and
  // resolves to zero, so a PLT entry for it would have nothing to reach.
  const bool undefined_weak_hidden = e.root.sym_kind == link_sym_kind::undefined_weak &&
                                     elf_visibility(e.elf_other) != STV_DEFAULT;
  if ((wants_stub_or_plt || (e.elf_type == STT_FUNC && s->has_static_reloc)) &&
      table->plt_copy_mode && !elf_link_resolves_locally(&e, info, true) && !undefined_weak_hidden)
    return give_plt_entry(info, table, s);
  if (e.is_alias) return take_alias_definition(s);
  // Without a static relocation every reference can go through the GOT or a dynamic relocation, so
  // the data need not be copied into the output.
  if (e.def_by_object || !s->has_static_reloc) return true;
  return give_copy_reloc(info, table, s);
}

// Turns region-relative PLT offsets into symbol definitions. It needs plt_header_bytes and the
// final plt_mips_next, and so runs only from size_plt_and_interp.
bool mips_elf_place_plt_entry_cb(link_sym* entry, void* data) {
  auto* walk = static_cast<mips_stub_walk*>(data);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  if (!s->uses_plt_entry) return true;
  mips_link_sym_table* table = mips_link_table_of(walk->info);
  const mips_plt_rec* rec = mips_sym_plt(s);
  if (rec == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return true;
  }
  uint64_t value;
  // A standard entry is preferred as the symbol's address when both kinds exist.
  if (rec->mips_offset != mips_plt_none) {
    value = table->plt_header_bytes + rec->mips_offset;
    s->elf.elf_other = 0;
  } else {
    if (rec->comp_offset == mips_plt_none) _tav_report_assertion(__FILE__, __LINE__);
    // Compressed entries follow all standard ones, and the final + 1 is the compressed-code bit: a
    // 32-byte header, two 16-byte standard entries and offset 0 give 32 + 32 + 0 + 1 = 65.
    value = table->plt_header_bytes + table->plt_mips_next + rec->comp_offset + 1;
    s->elf.elf_other = micromips_output(walk->output) ? STO_MICROMIPS : 0xf0;
  }
  if (table->vxworks) value += 8;
  s->elf.root.def_section = table->elf.plt_section;
  s->elf.root.def_value = value;
  return true;
}

// Places one symbol's stub at the current end of the section and advances the end. A failed
// allocation is passed on through walk->error, which the caller checks after the walk.
bool mips_elf_place_lazy_stub_cb(link_sym* entry, void* data) {
  auto* walk = static_cast<mips_stub_walk*>(data);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  if (!s->wants_lazy_stub) return true;
  mips_link_sym_table* table = mips_link_table_of(walk->info);
  tav_sect* stubs = table->lazy_stubs_sect;
  mips_plt_rec* rec = mips_sym_plt(s);
  if (rec == nullptr) {
    rec = mips_elf_new_plt_rec(stubs->holder_file);
    if (rec == nullptr) {
      walk->error = true;
      return false;
    }
    mips_set_sym_plt(s, rec);
  }
  const bool micromips = micromips_output(walk->output);
  s->elf.root.def_section = stubs;
  // The symbol value carries the compressed-code bit, whereas stub_offset is the plain byte
  // position in the contents.
  s->elf.root.def_value = stubs->byte_size + (micromips ? 1 : 0);
  rec->stub_offset = stubs->byte_size;
  s->elf.elf_other = micromips ? STO_MICROMIPS : 0;
  stubs->byte_size += table->lazy_stub_bytes;
  return true;
}

// ---------------------------------------------------------------------------
// Sizing.

namespace {

// Without dynamic sections, relocation makes no dynamic relocations for an
// output that is not position-independent: nothing to reserve.
bool output_takes_dynrels(const link_context* info, const mips_link_sym_table* table) {
  const bool pic = link_is_pic(*info);
  return !(table->vxworks && !pic) && (pic || table->elf.dyn_made) && !link_is_relocatable(*info);
}

}  // namespace

// Reserves `.rel.dyn` room for the relocations the scan counted against one symbol. It must run
// before the GOT is laid out, because it can change the symbol's GOT area and add a dynamic
// symbol.
bool mips_elf_reserve_sym_dynrels_cb(link_sym* entry, void* data) {
  auto* walk = static_cast<mips_stub_walk*>(data);
  link_context* info = walk->info;
  mips_link_sym_table* table = mips_link_table_of(info);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  elf_link_sym& e = s->elf;
  const bool pic = link_is_pic(*info);
  if (!output_takes_dynrels(info, table) || e.root.sym_kind == link_sym_kind::indirect ||
      s->dyn_reloc_count == 0)
    return true;
  bool reserve_now = false;
  // A weak definition always keeps its relocations, since another module may override it. A strong
  // one made in this link needs them only in position-independent outputs, where the load address
  // is unknown.
  if (e.root.sym_kind != link_sym_kind::defined_weak) {
    if (e.def_by_object) {
      if (!pic) return true;
    } else if (elf_is_defined(&e) && !e.def_by_shared) {
      if (!pic) return true;
      reserve_now = true;
    }
  }
  if (!reserve_now && e.root.sym_kind == link_sym_kind::undefined_weak) {
    // Such a symbol stays zero at run time, so no relocation is needed.
    if (elf_visibility(e.elf_other) != STV_DEFAULT || info->dynamic_undefined_weak == 0)
      return true;
    // The relocation refers to the symbol by dynamic index, so a symbol without one (-1) is
    // entered now unless it was made local.
    if (e.dyn_index == -1 && !e.made_local && !elf_link_enter_dynsym(info, &e)) {
      walk->error = true;
      return false;
    }
  }
  if (!table->vxworks) {
    // The MIPS ABI wants symbols named by dynamic relocations among those the global GOT covers,
    // even when no code loads them from it. The area is changed only when none was chosen.
    if (mips_sym_got_area(s) == mips_got_area::none) mips_set_got_area(s, mips_got_area::reloc_only);
    // The address is now used as data as well, so the GOT entry can no longer be treated as
    // serving calls alone.
    s->got_calls_only = 0;
  }
  mips_elf_reserve_dynamic_relocs(table->elf.dyn_holder, info, s->dyn_reloc_count);
  if (s->dyn_reloc_readonly) info->dt_flags |= df_textrel;
  return true;
}

// Sizes everything in dependency order: the PLT, symbol relocations, a provisional stub size, the
// GOT, final stub offsets, the remaining sections and their contents, then the tags. Swapping
// steps would let a later one read counts that are not final.
bool _tav_mips_elf_lay_out_dynamic_sections(tav_file* output, link_context* info) {
  mips_link_sym_table* table = mips_link_table_of(info);
  if (table == nullptr) return false;
  if (table->elf.dyn_holder == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return true;
  }
  const bool dynamic = table->elf.dyn_made;
  if (dynamic && !size_plt_and_interp(output, info, table)) return false;

  mips_stub_walk walk{.info = info, .output = output, .error = false};
  if (output_takes_dynrels(info, table))
    tav_link_hash_walk(&table->elf.root, mips_elf_reserve_sym_dynrels_cb, &walk);
  if (walk.error) return false;

  tav_sect* stubs = table->lazy_stubs_sect;
  if (table->lazy_stub_total != 0 && stubs != nullptr) {
    // One more for the spare stub at the end, which size_lazy_stubs adds after its walk.
    ++table->lazy_stub_total;
    // Stubs load the dynamic symbol index, and 0x10000 symbols still have 0xffff as their highest
    // index, which fits in 16 bits; one more symbol calls for the larger stub.
    const uint64_t dynsyms = table->elf.dynsym_count + mips_elf_count_section_dynsyms(output, info);
    table->lazy_stub_bytes =
        mips_lazy_stub_size(dynsyms > 0x10000, micromips_output(output), table->insn32);
    stubs->byte_size = table->lazy_stub_total * table->lazy_stub_bytes;
  }
  // The GOT layout runs while the stub section has its full expected size; only afterwards does
  // size_lazy_stubs reset that size and assign the offsets.
  if (!mips_elf_lay_out_got(output, info) || !size_lazy_stubs(output, info, table)) return false;

  bool reltext = false;
  if (!size_made_sections(output, info, table, &reltext) || !allocate_got_and_stubs(table))
    return false;
  return !dynamic || add_tags(output, info, table, reltext);
}
