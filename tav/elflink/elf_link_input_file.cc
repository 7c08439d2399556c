// One input file of the ELF final link, handled once: its local symbols go
// to .symtab, each of its sections that takes part in the link is
// relocated by the back end, the relocations kept for the output are
// rewritten, and the contents go to their place in the output.
#include <cstring>
#include <string_view>

#include "tav/arch/archures.h"
#include "tav/section/compress.h"
#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_complex_reloc.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/elflink/elf_link_once.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/hash/hash.h"
#include "tav/link/linkorder.h"
#include "tav/link/merge.h"
#include "tav/section/section.h"
#include "tav/section/section_io.h"
#include "tav/base/targets.h"

namespace {

// Null when the section carries no ELF data; set_group_identifier tests for that, and the other
// callers rely on its being there.
elf_section_data* data_of(const tav_sect* sect) { return elf_section_data_of(sect); }

// The symbol indexes of one input, split in two ranges. Indexes below local_count have parallel
// slots in int_syms_buf, sym_indices and sym_sections; those from ext_offset on are looked up in
// global_sym_entries. With bad_symtab the ranges overlap, because ext_offset is 0, and
// is_global_index tells which side an entry belongs to.
struct input_symbols {
  uint64_t local_count;
  uint64_t ext_offset;  // the symbol index of global_sym_entries[0]
  uint64_t global_count;
  bool bad_symtab;
  const elf_section_header* symtab;
};

// An output section without an ELF index during the final link.
bool report_missing_index(tav_file* output, tav_sect* out, tav_sect* in) {
  _tav_report_error(tav_tr("%pB: could not find output section %pA for input section %pA"), output,
                    out, in);
  tav_set_error(tav_err_section_not_representable);
  return false;
}

// On failure the error is already reported and set, and *index may hold elf_no_section_index, so
// callers must give up rather than use it.
bool output_index_of(tav_file* output, tav_sect* in, uint32_t* index) {
  tav_sect* out = in->out_section;
  if (out == nullptr) return report_missing_index(output, out, in);
  *index = tav_elf_index_of_section(output, out);
  if (*index == elf_no_section_index) return report_missing_index(output, out, in);
  return true;
}

// A zero from staging is the one failure here; a symbol that was dropped rather than written still
// counts as success. The result of a link-time optimization has no source path worth naming, so
// its file symbol goes out without a name.
bool stage_file_symbol(elf_final_link_state* state, tav_file* input) {
  elf_symbol_rec sym{};
  sym.st_info = elf_st_info(STB_LOCAL, STT_FILE);
  sym.st_shndx = SHN_ABS;
  ++state->file_sym_count;
  const char* name = input->lto_result ? nullptr : input->path;
  return elf_link_stage_symbol(state, name, &sym, tav_abs_section, nullptr) != 0;
}

// The section of a local symbol, none when it has none the link can use.
tav_sect* local_section(elf_final_link_state* state, tav_file* input, elf_symbol_rec* sym) {
  tav_sect* sect;
  switch (sym->st_shndx) {
    case SHN_UNDEF:
      return tav_und_section;
    case SHN_ABS:
      return tav_abs_section;
    case SHN_COMMON:
      return tav_com_section;
    default:
      sect = tav_elf_section_of_index(input, sym->st_shndx);
      break;
  }
  // Merging folds duplicate entries, so an offset into the input section no longer tells where the
  // data is. The call translates it and may also change `sect`, which is passed by address.
  // Section symbols are left alone: the place they mean depends on the addend of each relocation.
  if (sect != nullptr && sect->info_kind == sect_info_merged &&
      elf_st_type(sym->st_info) != STT_SECTION)
    sym->st_value =
        _tav_merged_section_offset(state->output, &sect, data_of(sect)->merge_data, sym->st_value);
  return sect;
}

bool ordinary_index(uint32_t shndx) { return shndx != SHN_UNDEF && shndx < SHN_LORESERVE; }

// The value of a symbol in the output: its place, plus the output
// section's address in a final link; thread-local symbols count from the
// thread-local block.
uint64_t output_value(elf_final_link_state* state, tav_sect* sect, uint64_t value, uint8_t type) {
  // For example, value 0x10 in a section at out_offset 0x200 gives 0x210 in a relocatable link,
  // and 0x401210 in a final link whose output section is at 0x401000.
  link_context* info = state->link;
  value += sect->out_offset;
  if (link_is_relocatable(*info)) return value;
  value += sect->out_section->vaddr;
  // As for a global symbol: a thread-local symbol outside any thread-local
  // section (a malformed input) keeps its address.
  tav_sect* tls = type == STT_TLS ? elf_link_table_unchecked(info)->tls_section : nullptr;
  // With the thread-local block at 0x401000, an address of 0x401210 becomes the offset 0x210.
  if (tls != nullptr) value -= tls->vaddr;
  return value;
}

// Without a list no name is kept, so strip_mode::keep_listed then drops every local that reaches
// this test.
bool keep_listed(const link_context* info, const char* name) {
  return info->keep_names != nullptr &&
         tav_hash_lookup(info->keep_names, name, false, false) != nullptr;
}

// Besides writing symbols, this fills sym_sections, sym_indices and the corrected values in
// int_syms_buf. The relocation steps read these, also for locals that are not written, so the
// section and value are recorded before the tests that drop a symbol.
bool write_local_symbols(elf_final_link_state* state, tav_file* input, const input_symbols& syms) {
  link_context* info = state->link;
  elf_symbol_rec* locals = state->int_syms_buf;
  bool wrote_any = false;
  for (uint64_t i = 0; i < syms.local_count; ++i) {
    // The buffers are shared between inputs, so what the previous one left must go. An index of -1
    // means "not in the output's .symtab"; a relocation or group that needs the symbol stages it
    // later.
    state->sym_indices[i] = -1;
    state->sym_sections[i] = nullptr;
    elf_symbol_rec sym = locals[i];
    // In an unsorted table a global can stand among the locals. Its section slot stays null, which
    // is the mark is_global_index looks for.
    if (syms.bad_symtab && elf_st_bind(sym.st_info) != STB_LOCAL) continue;
    tav_sect* sect = local_section(state, input, &sym);
    if (sect == nullptr) continue;
    state->sym_sections[i] = sect;
    // local_section corrected the copy alone; the back end relocates with the value in the buffer.
    locals[i].st_value = sym.st_value;

    uint8_t type = elf_st_type(sym.st_info);
    // Index 0, the null symbol, leaves here as undefined. Section symbols are not copied either:
    // relocations against them are turned to the output section's own symbol in rewrite_relocs.
    if (sect == tav_und_section || type == STT_SECTION || info->strip == strip_mode::all ||
        info->discard == discard_mode::all_locals)
      continue;
    // A symbol of a section that did not reach the output has no section index to carry, and
    // output_index_of would fail the link for it. Reserved indexes such as SHN_ABS are not subject
    // to this test.
    if (ordinary_index(sym.st_shndx) &&
        (sect->out_section == nullptr || sect->out_section == tav_abs_section ||
         !tav_section_in_list(state->output, sect->out_section)))
      continue;
    const char* name = tav_elf_string_at(input, syms.symtab->sh_link, sym.st_name);
    if (name == nullptr) return false;
    if (info->strip == strip_mode::keep_listed && !keep_listed(info, name)) continue;
    // When no discard mode was chosen, temporary labels are still dropped from merged sections in
    // a final link, where the data they label may have been folded with other copies.
    if (input->target->is_temporary_label(input, name) &&
        (info->discard == discard_mode::temporaries ||
         (info->discard == discard_mode::not_chosen && (sect->sect_flags & sf_merge) != 0 &&
          !link_is_relocatable(*info))))
      continue;
    // An input's own STT_FILE symbol is used when it has one first. Otherwise the first local
    // written brings a file symbol made from the path, so an input that writes no locals adds
    // none.
    if (type == STT_FILE) {
      if (input->lto_result) continue;
      ++state->file_sym_count;
    } else if (!wrote_any && !stage_file_symbol(state, input)) {
      return false;
    }
    wrote_any = true;

    elf_symbol_rec out = sym;
    if (!output_index_of(state->output, sect, &out.st_shndx)) return false;
    out.st_value = output_value(state, sect, sym.st_value, type);
    // The count before staging is the index the new symbol gets, so it must be read before the
    // call.
    uint32_t before = state->output->symbol_total;
    switch (elf_link_stage_symbol(state, name, &out, sect, nullptr)) {
      case 0:
        return false;
      // Any other nonzero result means the symbol was dropped, and its index stays -1.
      case 1:
        state->sym_indices[i] = static_cast<int32_t>(before);
        break;
      default:
        break;
    }
  }
  return true;
}

// Valid after write_local_symbols has filled sym_sections. The range test comes first, so that the
// array is not read beyond local_count.
bool is_global_index(const elf_final_link_state* state, const input_symbols& syms, uint64_t index) {
  return index >= syms.local_count || (syms.bad_symtab && state->sym_sections[index] == nullptr);
}

// With ext_offset 5, index 7 gives entry 2. When the input has no entry array global_count is 0,
// so the result is null before the array is touched.
elf_link_sym* global_entry(tav_file* input, const input_symbols& syms, uint64_t index) {
  if (index < syms.ext_offset || index - syms.ext_offset >= syms.global_count) return nullptr;
  return elf_tdata(input)->global_sym_entries[index - syms.ext_offset];
}

// Stages a local symbol that only a relocation or a group needs.
int stage_needed_local(elf_final_link_state* state, tav_file* input, const input_symbols& syms,
                       uint64_t index, uint64_t offset_in_group) {
  // Serves symbols that write_local_symbols passed over, without asking the strip and discard
  // settings again. Returns 0 on failure, otherwise the result of staging; an index is recorded
  // just for 1.
  elf_symbol_rec sym = state->int_syms_buf[index];
  tav_sect* sect = state->sym_sections[index];
  const char* name = tav_elf_string_at(input, syms.symtab->sh_link, sym.st_name);
  if (name == nullptr || sect == nullptr) return 0;
  uint32_t shndx;
  if (!output_index_of(state->output, sect, &shndx)) return 0;
  sym.st_shndx = shndx;
  // All ones asks for the ordinary output value; any other number is simply added to the symbol's
  // own value.
  if (offset_in_group != ~uint64_t{0})
    sym.st_value += offset_in_group;
  else
    sym.st_value = output_value(state, sect, sym.st_value, elf_st_type(sym.st_info));
  uint32_t before = state->output->symbol_total;
  int staged = elf_link_stage_symbol(state, name, &sym, sect, nullptr);
  if (staged == 1) state->sym_indices[index] = static_cast<int32_t>(before);
  return staged;
}

// The sh_info of a group's header is the symbol index of its signature, so it has to be changed
// from the input's numbering to the output's. Where that index comes from depends on whether the
// signature is a global, a section symbol or another local.
bool set_group_identifier(elf_final_link_state* state, tav_file* input, const input_symbols& syms,
                          tav_sect* group) {
  if (!link_is_relocatable(*state->link))
    _tav_report_assertion("tav/elflink/elf_link_input_file", __LINE__);
  uint64_t k = data_of(group)->own_header.sh_info;
  tav_sect* osec = group->out_section;
  if (osec == nullptr || data_of(osec) == nullptr) return true;
  elf_section_header& info = data_of(osec)->own_header;
  if (is_global_index(state, syms, k)) {
    elf_link_sym* h = global_entry(input, syms, k);
    if (h == nullptr) return true;
    elf_follow_links(h)->out_index = elf_out_index_needed;
    // The global has no output index yet, so the header holds -2 in place of one, and the entry is
    // marked as needed so that it gets into the symbol table.
    info.sh_info = static_cast<uint32_t>(-2);
    return true;
  }
  if (k >= syms.local_count) return true;
  // A section signature is represented by the symbol of the output section, which already has its
  // number.
  if (elf_st_type(state->int_syms_buf[k].st_info) == STT_SECTION) {
    tav_sect* s = state->sym_sections[k];
    if (s != nullptr && s->out_section != nullptr) info.sh_info = s->out_section->out_sym_index;
    return true;
  }
  // The signature may have been discarded as a local, but the group cannot be named without it, so
  // it is staged now.
  if (state->sym_indices[k] == -1 &&
      stage_needed_local(state, input, syms, k, group->out_offset) != 1)
    _tav_fatal_internal_error("tav/elflink/elf_link_input_file", __LINE__, "elf_link_input_tav");
  info.sh_info = static_cast<uint32_t>(state->sym_indices[k]);
  return true;
}

// The place of the contents to relocate: the cached bytes, or the working
// buffer when they are shorter than the section has become.
uint8_t* section_contents(elf_final_link_state* state, tav_file* input, tav_sect* sect) {
  // Cached bytes are returned themselves, not a copy, so relocating changes them in place.
  if (sect->mem_contents != nullptr) {
    if (sect->orig_size == 0 || sect->orig_size >= sect->byte_size) return sect->mem_contents;
    std::memcpy(state->contents_buf, sect->mem_contents, sect->orig_size);
    // For instance, a section grown from 0x30 to 0x40 bytes gets its 0x30 cached bytes and 0x10
    // zeros. contents_buf must have room for the grown size.
    std::memset(state->contents_buf + sect->orig_size, 0, sect->byte_size - sect->orig_size);
    return state->contents_buf;
  }
  uint8_t* buffer = state->contents_buf;
  if (!tav_get_full_section_contents(input, sect, &buffer)) {
    tav_report_unreadable_section(state->link, sect);
    return nullptr;
  }
  return state->contents_buf;
}

// Entries of .ctors and .dtors run from last to first, those of .init_array and .fini_array from
// first to last for constructors and the other way for destructors, so moving a list from one form
// to the other needs its order reversed. A list of one address has no order to turn.
bool is_constructor_list(const tav_sect* sect, uint32_t address_size) {
  std::string_view name = sect->sect_name;
  if (sect->byte_size <= address_size || name.size() < 6 || sect->out_section == nullptr)
    return false;
  std::string_view out = sect->out_section->sect_name;
  bool ctors = name.starts_with(".ctors") && out == ".init_array";
  bool dtors = name.starts_with(".dtors") && out == ".fini_array";
  // Accepts ".ctors" and ".ctors.100" but not ".ctorsx".
  return (ctors || dtors) && (name.size() == 6 || name[6] == '.');
}

// The same view for a global and a local symbol, so the checks after the lookup need not tell them
// apart. The section is null for a global without a definition.
struct symbol_view {
  uint8_t type;
  tav_sect* section;
  const char* name;
};

// What relocations against discarded sections do, and relocations
// against the symbols of plugin objects and complex expressions.
bool check_references(elf_final_link_state* state, tav_file* input, const input_symbols& syms,
                      tav_sect* sect, elf_reloc_rec* relocs, uint64_t count, int32_t action) {
  // Its findings are passed on by changing the symbol buffers and link entries, so it must run
  // before the back end relocates the section.
  link_context* info = state->link;
  // The symbol index is above the type in r_info: 0x500000002 in a 64-bit file and 0x502 in a
  // 32-bit one both mean symbol 5, type 2.
  uint32_t shift = tav_elf_file_backend(input)->class_sizes->arch_bits == 64 ? 32 : 8;
  uint32_t per_entry = tav_elf_file_backend(input)->class_sizes->relocs_per_entry;
  // One entry in the file may be read into several records; the first of them carries the symbol.
  for (uint64_t i = 0; i < count; i += per_entry) {
    uint64_t index = relocs[i].r_info >> shift;
    if (index == 0) continue;
    symbol_view v{};
    tav_sect** slot = nullptr;
    elf_link_sym* h = nullptr;
    if (is_global_index(state, syms, index)) {
      h = global_entry(input, syms, index);
      if (h == nullptr) {
        _tav_report_error(tav_tr("error: %pB contains a reloc (%#I64x) for section %pA that "
                                 "references a non-existent global symbol"),
                          input, relocs[i].r_info, sect);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      h = elf_follow_links(h);
      // A definition that still lies in a plugin's object has no real contents behind it. The
      // symbol is made undefined again before the view is taken, so the rest of the loop and the
      // back end see it so.
      if ((h->root.nonplugin_regular || h->root.nonplugin_dynamic) && elf_is_defined(h) &&
          (h->root.def_section->sect_flags & sf_linker_created) == 0 &&
          tav_is_plugin_file(h->root.def_section->holder_file)) {
        h->root.ref_file = h->root.def_section->holder_file;
        h->root.sym_kind = link_sym_kind::undefined;
      }
      v = {h->elf_type, elf_is_defined(h) ? h->root.def_section : nullptr, elf_link_sym_name(h)};
      if (elf_is_defined(h)) slot = &h->root.def_section;
    } else {
      const elf_symbol_rec& sym = state->int_syms_buf[index];
      v.type = elf_st_type(sym.st_info);
      v.section = state->sym_sections[index];
      // The slot is where the back end will look for the section, so writing to it redirects the
      // reference.
      slot = &state->sym_sections[index];
      v.name = tav_elf_name_of_symbol(input, syms.symtab, &sym, v.section);
    }
    if ((v.type == STT_RELC || v.type == STT_SRELC) && !link_is_relocatable(*info)) {
      // The symbol's name is an expression; its value is what the back end
      // relocates with.
      uint64_t dot = relocs[i].r_offset + sect->out_offset + sect->out_section->vaddr;
      uint64_t value = 0;
      const char* cursor = v.name;
      if (!complex_eval_symbol(&value, &cursor, input, info, dot, state->int_syms_buf,
                               syms.local_count, v.type == STT_SRELC))
        return false;
      // The result is stored as an absolute symbol, in the buffers for a local and in the link
      // entry for a global, so the back end needs no special case for expressions.
      if (h == nullptr) {
        state->int_syms_buf[index].st_shndx = SHN_ABS;
        state->int_syms_buf[index].st_value = value;
        state->sym_sections[index] = tav_abs_section;
      } else {
        h->root.sym_kind = link_sym_kind::defined;
        h->root.def_section = tav_abs_section;
        h->root.def_value = value;
      }
      continue;
    }
    // A negative action turns off just the discarded-section checks; missing globals and complex
    // expressions above are handled regardless.
    if (action < 0 || v.section == nullptr || !elf_section_discarded(v.section)) continue;
    if ((action & elf_discard_complain) != 0)
      info->notify_ops->report_error(
          tav_tr("%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of "
                 "%pB\n"),
          v.name, sect, input, v.section, v.section->holder_file);
    // Pretending and complaining are separate bits and may both apply. Without a matching kept
    // section the slot still holds the discarded one.
    if ((action & elf_discard_pretend) != 0) {
      if (tav_sect* kept = elf_link_matches_group_member(v.section, info)) *slot = kept;
    }
  }
  return true;
}

// The relocations kept for the output, renumbered for it.
bool rewrite_relocs(elf_final_link_state* state, tav_file* input, const input_symbols& syms,
                    tav_sect* sect, elf_reloc_rec* relocs) {
  // The records are changed in place and then handed to the emitter. Locals get their final index
  // here. Globals are not numbered yet, so they get index 0 and their link entry is stored in the
  // `hashes` slot of that relocation, from which the index can be filled in later.
  tav_file* output = state->output;
  link_context* info = state->link;
  const elf_backend_hooks* out_backend = tav_elf_file_backend(output);
  const elf_class_sizes* cs = tav_elf_file_backend(input)->class_sizes;
  uint32_t shift = cs->arch_bits == 64 ? 32 : 8;
  uint64_t type_mask = cs->arch_bits == 64 ? 0xffffffffu : 0xffu;
  uint32_t per_entry = cs->relocs_per_entry;
  const bool relocatable = link_is_relocatable(*info);
  tav_sect* osec = sect->out_section;
  elf_section_data* od = data_of(osec);
  const elf_section_data* sd = data_of(sect);
  uint64_t rel_entries = sd->rel_data.header != nullptr && sd->rel_data.header->sh_entsize != 0
                             ? sd->rel_data.header->sh_size / sd->rel_data.header->sh_entsize
                             : 0;
  // The records of the REL section come first in `relocs`, those of the RELA section after them.
  // With 4 REL entries of 3 records each, RELA starts at record 12.
  uint64_t rel_internal = rel_entries * per_entry;
  uint64_t count = uint64_t{sect->reloc_total};
  bool rela_normal = false;
  elf_link_sym** hash_base = od->rel_data.hashes;
  // Earlier inputs have filled the slots before this one, so this section's entries go after them.
  uint64_t hash_at = od->rel_data.count;
  uint64_t last_offset = sect->out_offset + (relocatable ? 0 : osec->vaddr);

  for (uint64_t i = 0; i < count; ++i) {
    // Also taken at the first record when the section has no REL entries.
    if (i == rel_internal) {
      hash_base = od->rela_data.hashes;
      hash_at = od->rela_data.count;
      rela_normal = (out_backend->backend_flag_bits & elf_flag_rela_section_relative) != 0;
    }
    elf_reloc_rec* rel = relocs + i;
    bool first_of_entry = i % per_entry == 0;
    uint64_t offset = _tav_elf_input_offset_in_output(output, state->link, sect, rel->r_offset);
    // These two values mean the place has no counterpart in the output. The entry stays as an
    // empty relocation, so the number of entries is unchanged, and it repeats the last offset so
    // that it does not break their order.
    if (offset == ~uint64_t{0} || offset == ~uint64_t{0} - 1) {
      rel->r_offset = last_offset;
      rel->r_info = 0;
      rel->r_addend = 0;
    } else {
      // Offset 8 in a section at 0x100 becomes 0x108 in a relocatable link, and 0x2108 with the
      // output section at 0x2000.
      rel->r_offset = offset + sect->out_offset + (relocatable ? 0 : osec->vaddr);
      last_offset = rel->r_offset;
      if (first_of_entry) {
        uint64_t index = rel->r_info >> shift;
        elf_link_sym** hash_slot = hash_base != nullptr ? &hash_base[hash_at] : nullptr;
        if (index != 0) {
          if (is_global_index(state, syms, index)) {
            elf_link_sym* h = global_entry(input, syms, index);
            if (h == nullptr) return false;
            h = elf_follow_links(h);
            if (h->out_index >= 0)
              _tav_report_assertion("tav/elflink/elf_link_input_file", __LINE__);
            // Marks the global as needed, so that it is given a symbol even if it would otherwise
            // be left out.
            h->out_index = elf_out_index_needed;
            if (hash_slot != nullptr) *hash_slot = h;
            index = 0;
          } else {
            const elf_symbol_rec& sym = state->int_syms_buf[index];
            if (hash_slot != nullptr) *hash_slot = nullptr;
            if (elf_st_type(sym.st_info) == STT_SECTION) {
              tav_sect* s = state->sym_sections[index];
              if (s == tav_abs_section) {
                index = 0;
              } else if (s == nullptr || s->holder_file == nullptr) {
                tav_set_error(tav_err_bad_input_value);
                return false;
              } else {
                tav_sect* to = s->out_section;
                // The section was discarded in favour of another copy, so the reference turns to
                // the output section of the copy that was kept.
                if (to == tav_abs_section && s->kept_section != nullptr &&
                    s->kept_section->out_section != nullptr) {
                  to = s->kept_section->out_section;
                  rel->r_addend -= to->vaddr;
                }
                if (to != tav_abs_section && to != nullptr) {
                  index = to->out_sym_index;
                  // An output section without a symbol is replaced by a nearby one, and the addend
                  // takes up the distance: from 0x3000 to a section at 0x2000 it grows by 0x1000.
                  if (index == 0) {
                    rel->r_addend += to->vaddr;
                    to = _tav_closest_kept_section(output, to, to->vaddr);
                    rel->r_addend -= to->vaddr;
                    index = to->out_sym_index;
                  }
                } else {
                  index = 0;
                }
                // The symbol now means the start of the output section, not of the input section.
                // Addend 4 in a section placed at 0x80 becomes 0x84. REL records are left out,
                // since their addends lie in the contents.
                if (rela_normal) rel->r_addend += s->out_offset;
              }
            } else {
              // The symbol was dropped as a local, yet this relocation has to name it. With
              // everything stripped there is no symbol table to add it to, so the link fails.
              if (state->sym_indices[index] == -1) {
                if (info->strip == strip_mode::all) {
                  tav_set_error(tav_err_not_supported);
                  return false;
                }
                int staged = stage_needed_local(state, input, syms, index, ~uint64_t{0});
                if (staged == 0) return false;
                if (staged != 1)
                  _tav_fatal_internal_error("tav/elflink/elf_link_input_file", __LINE__,
                                            "elf_link_input_tav");
              }
              index = static_cast<uint64_t>(state->sym_indices[index]);
            }
          }
          // The type is kept as it was: in a 32-bit file, index 7 with type 2 gives 0x702.
          rel->r_info = (index << shift) | (rel->r_info & type_mask);
        } else if (hash_slot != nullptr) {
          *hash_slot = nullptr;
        }
      }
    }
    // The slots count entries of the file, not records, and advance for emptied entries too, which
    // keeps the two lists parallel.
    if ((i + 1) % per_entry == 0) ++hash_at;
  }

  bool (*emit)(tav_file*, tav_sect*, elf_section_header*, elf_reloc_rec*, elf_link_sym**) =
      out_backend->emit_output_relocs != nullptr ? out_backend->emit_output_relocs
                                                 : elf_link_copy_output_relocs;
  elf_reloc_rec* at = relocs;
  // `at` moves past the REL records, so that the second call starts at the first RELA one.
  if (sd->rel_data.header != nullptr && sd->rel_data.header->sh_size != 0) {
    if (!emit(output, sect, sd->rel_data.header, at, od->rel_data.hashes)) return false;
    at += rel_internal;
  }
  if (sd->rela_data.header != nullptr && sd->rela_data.header->sh_size != 0 &&
      !emit(output, sect, sd->rela_data.header, at, od->rela_data.hashes))
    return false;
  return true;
}

bool write_section(elf_final_link_state* state, tav_file* input, tav_sect* sect,
                   uint8_t* contents) {
  tav_file* output = state->output;
  const elf_backend_hooks* out_backend = tav_elf_file_backend(output);
  // True means the back end has taken care of the section; otherwise the general ways below are
  // tried.
  if (out_backend->write_special_section != nullptr &&
      out_backend->write_special_section(output, state->link, sect, contents))
    return true;
  // The contents of these kinds were edited or merged with those of other inputs, so a plain copy
  // to out_offset would not match the layout; each kind has its own writer.
  switch (sect->info_kind) {
    case sect_info_stabs:
      return _tav_stabs_write_section(
          output, elf_link_table_unchecked(state->link)->stab_info, sect,
          static_cast<stab_section_info*>(data_of(sect)->info_data), contents);
    case sect_info_merged:
      return _tav_write_merged_section(output, sect, data_of(sect)->merge_data);
    case sect_info_eh_frame:
      return _tav_elf_write_eh_frame_section(output, state->link, sect, contents);
    case sect_info_unwind_index:
      return _tav_elf_write_eh_frame_entry_section(output, state->link, sect, contents);
    default:
      break;
  }
  // Such a section has been relocated like the others, but its bytes do not go out.
  if ((sect->sect_flags & sf_exclude) != 0) return true;
  // Section offsets count target bytes and file offsets count octets: with 2 octets per byte,
  // offset 0x10 is written at 0x20.
  uint64_t octets = tav_file_octets_per_byte(output);
  if ((sect->sect_flags & sf_reverse_copy) == 0)
    return tav_write_section_bytes(output, sect->out_section, contents, sect->out_offset * octets,
                                   sect->byte_size);
  // Constructor lists go backwards, one address at a time.
  uint32_t address = tav_file_class_bits(input) / 8;
  // A list of 24 bytes with 8-byte addresses has 3 words: word 2 is written first, then 1, then 0.
  // link_section has checked that the size is a whole number of addresses before setting the flag.
  uint64_t words = sect->byte_size / address;
  for (uint64_t w = 0; w < words; ++w) {
    if (!tav_write_section_bytes(output, sect->out_section, contents + (words - 1 - w) * address,
                                 sect->out_offset * octets + w * address, address))
      return false;
  }
  return true;
}

bool link_section(elf_final_link_state* state, tav_file* input, const input_symbols& syms,
                  tav_sect* sect) {
  link_context* info = state->link;
  tav_file* output = state->output;
  // This stands before the test for contents, so that a group is given its signature even when
  // nothing of it is written below.
  if (!info->resolve_section_groups &&
      (sect->sect_flags & (sf_group | sf_linker_created)) == sf_group &&
      !set_group_identifier(state, input, syms, sect))
    return false;
  // An empty section that has relocations goes on, because those may still have to reach the
  // output.
  if ((sect->sect_flags & sf_has_contents) == 0 ||
      (sect->byte_size == 0 && (sect->sect_flags & sf_relocs) == 0) ||
      (sect->sect_flags & sf_linker_created) != 0)
    return true;
  uint8_t* contents = section_contents(state, input, sect);
  if (contents == nullptr) return false;

  if ((sect->sect_flags & sf_relocs) != 0) {
    elf_reloc_rec* relocs = elf_link_load_section_relocs(input, sect, state->ext_relocs_buf,
                                                         state->int_relocs_buf, false);
    if (relocs == nullptr && sect->reloc_total > 0) return false;
    uint32_t address = tav_file_class_bits(input) / 8;
    const elf_class_sizes* cs = tav_elf_file_backend(input)->class_sizes;
    if (is_constructor_list(sect, address)) {
      // Reversing is sound when each address has exactly one relocation entry: 24 bytes of 8-byte
      // addresses need 3 entries.
      if (sect->byte_size * cs->relocs_per_entry != uint64_t{sect->reloc_total} * address) {
        _tav_report_error(tav_tr("error: %pB: size of section %pA is not multiple of address size"),
                          input, sect);
        tav_set_error(tav_err_bad_input_value);
        return false;
      }
      sect->sect_flags |= sf_reverse_copy;
    }
    const elf_backend_hooks* in_backend = tav_elf_file_backend(input);
    const elf_backend_hooks* out_backend = tav_elf_file_backend(output);
    int32_t action = -1;
    // These kinds go out through their own writers, so references from them to discarded sections
    // are neither reported nor redirected here.
    bool own_kind = sect->info_kind == sect_info_stabs || sect->info_kind == sect_info_eh_frame ||
                    sect->info_kind == sect_info_unwind_index;
    if (!own_kind &&
        !(in_backend->skip_discarded_relocs != nullptr && in_backend->skip_discarded_relocs(sect)))
      action = static_cast<int32_t>(out_backend->discarded_reloc_action != nullptr
                                        ? out_backend->discarded_reloc_action(sect)
                                        : elf_link_default_discard_action(sect));
    if (!check_references(state, input, syms, sect, relocs, sect->reloc_total, action))
      return false;
    // Without the back end's relocation routine the contents would go out
    // unrelocated.
    if (out_backend->apply_section_relocs == nullptr) {
      tav_set_error(tav_err_not_supported);
      return false;
    }
    // The routine changes `contents` in place, using the values and sections that check_references
    // may have replaced.
    int done = out_backend->apply_section_relocs(output, info, input, sect, contents, relocs,
                                                 state->int_syms_buf, state->sym_sections);
    if (done == 0) return false;
    // A result of 2 asks for the relocations to be kept even if the link does not. Rewriting comes
    // after relocating, because it replaces the input's symbol indexes that the back end needs.
    if ((done == 2 || link_is_relocatable(*info) || info->emit_relocs) &&
        !rewrite_relocs(state, input, syms, sect, relocs))
      return false;
  }
  return write_section(state, input, sect, contents);
}

}  // namespace

// Does for a global symbol what local_section does for a local one. It returns true in every case,
// so a walk over the link table goes on. A definition should be translated once: afterwards its
// value is no longer an offset in the input section.
bool elf_link_merge_sym_value(link_sym* raw, void* output) {
  auto* h = reinterpret_cast<elf_link_sym*>(raw);
  if (!elf_is_defined(h)) return true;
  tav_sect* sect = h->root.def_section;
  if ((sect->sect_flags & sf_merge) == 0 || sect->info_kind != sect_info_merged) return true;
  h->root.def_value = _tav_merged_section_offset(static_cast<tav_file*>(output), &sect,
                                                 data_of(sect)->merge_data, h->root.def_value);
  // The translation may have chosen another section, and the new value counts from that one.
  h->root.def_section = sect;
  return true;
}

// Locals must be handled before the sections, because relocating and renumbering read the tables
// that write_local_symbols fills. The buffers in `state` must be large enough for this input and
// hold its data until the next call.
bool elf_link_input_tav(elf_final_link_state* state, tav_file* input) {
  // A shared library's sections are not copied to the output, so there is nothing to do for it
  // here.
  if ((input->file_flags & ff_dynamic) != 0) return true;
  elf_file_data* data = elf_tdata(input);
  const elf_class_sizes* cs = tav_elf_file_backend(input)->class_sizes;
  input_symbols syms{};
  syms.symtab = &data->symtab_hdr;
  syms.bad_symtab = data->symtab_unsorted;
  uint64_t total = data->symtab_hdr.sh_size / cs->sym_size;
  syms.local_count = elf_link_local_symbol_count(input);
  syms.ext_offset = syms.bad_symtab ? 0 : syms.local_count;
  // With 10 symbols of which 4 are local, the entries start at index 4 and there are 6. In an
  // unsorted table they start at 0 and there are 10.
  syms.global_count = data->global_sym_entries != nullptr ? total - syms.ext_offset : 0;

  // A pass that moved code keeps the local symbols it edited.
  if (const elf_symbol_rec* cached = elf_link_cached_local_syms(input, syms.local_count))
    std::memcpy(state->int_syms_buf, cached, syms.local_count * sizeof(elf_symbol_rec));
  else if (syms.local_count != 0 &&
           tav_elf_get_elf_syms(input, &data->symtab_hdr, syms.local_count, 0, state->int_syms_buf,
                                state->ext_syms_buf, state->ext_shndx_buf) == nullptr)
    return false;
  if (!write_local_symbols(state, input, syms)) return false;
  // Sections without the mark take no part in the link and are passed over. The first failure ends
  // the whole input.
  for (tav_sect* sect = input->first_section; sect != nullptr; sect = sect->next_sect)
    if (sect->linker_mark && !link_section(state, input, syms, sect)) return false;
  return true;
}
