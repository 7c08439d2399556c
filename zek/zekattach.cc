// Attaching one input section to an output-section statement: its flags
// join the output section's, and an input-section statement records it.
#include <cstring>

#include "tav/arch/archures.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekoutlayout.h"
#include "zek/zekwild.h"

// While this is false, each attached section is also appended to its output section's input list;
// once true, that list is left alone.
bool map_heads_are_pieces;

namespace {

// Files of this architecture want renamed sections padded to 128 units.
constexpr uint32_t arch_padded_rename = 38;

constexpr uint32_t merge_bits = sf_merge | sf_strings;

bool output_is_elf() { return link_ctx.output_file->target->family == tav_flavour_elf; }

// The flags the section brings to its output section.
uint32_t contributed_flags(const tav_sect* s, const out_sect_stmt* os) {
  uint32_t f = s->sect_flags;
  // A link-once group member keeps its link-once flag unless groups are being resolved. Other
  // sections lose it in a final link but keep it, with their relocation flag, in a relocatable
  // one.
  if ((f & sf_group) != 0 && (f & sf_link_once) != 0) {
    f &= ~(sf_never_load | sf_relocs | sf_dup_rule);
    if (link_ctx.resolve_section_groups) f &= ~sf_link_once;
  } else if (link_is_relocatable(link_ctx)) {
    f &= ~sf_never_load;
  } else {
    f &= ~(sf_never_load | sf_relocs | sf_link_once | sf_dup_rule);
  }
  constexpr int sectype_noload = 2;
  constexpr int sectype_not_allocated = 3;
  if (os->sectype == sectype_noload) {
    // ELF output keeps the section allocated, so it still has addresses but no contents; other
    // formats drop the allocation as well. The never-load flag, cleared above, is set again on
    // purpose.
    f &= output_is_elf() ? ~(sf_load | sf_has_contents) : ~(sf_alloc | sf_load);
    f |= sf_never_load;
  } else if (os->sectype == sectype_not_allocated) {
    f &= ~sf_alloc;
  }
  return f;
}

// The first input sets the output section's flags and private data; later ones are only combined
// with them. The output stays read-only only while each input is: one writable input clears the
// flag, and later read-only inputs cannot restore it.
void merge_into_output(tav_sect* o, tav_sect* s, uint32_t f) {
  uint32_t k = o->sect_flags;
  if ((f & sf_read_only) == 0) k &= ~sf_read_only;
  if (o->has_input) {
    // Merging needs the same merge and string flags and one entry size. If entries of size 1 meet
    // entries of size 4, both bits are dropped for the whole output section.
    bool merge_differs = ((k ^ f) & merge_bits) != 0 ||
                         ((f & sf_merge) != 0 && o->entry_size != s->entry_size);
    if (merge_differs)
      o->sect_flags = (k & ~merge_bits) | (f & ~(merge_bits | sf_read_only));
    else
      o->sect_flags = k | (f & ~sf_read_only);
    return;
  }
  o->sect_flags = k | f;
  o->has_input = 1;
  tav_file* output = link_ctx.output_file;
  output->target->init_section_private(s->holder_file, s, output, o, &link_ctx);
  if ((f & sf_merge) != 0) o->entry_size = s->entry_size;
}

}  // namespace

void lang_attach_input_section(stmt_list* list, tav_sect* s, section_flags_spec* flag_tests,
                               out_sect_stmt* os) {
  if (lang_discard_decision(s->sect_flags) || std::strcmp(os->name, "/DISCARD/") == 0) {
    // The absolute section marks the input as dealt with, so a later statement that matches it
    // stops at the check for an existing output section.
    if (s->out_section == nullptr) s->out_section = tav_abs_section;
    return;
  }
  tav_file* output = link_ctx.output_file;
  if (flag_tests != nullptr && !output->target->match_section_flags(&link_ctx, flag_tests, s))
    return;
  // The first statement to take a section keeps it; later matches change nothing.
  if (s->out_section != nullptr) return;

  uint32_t f = contributed_flags(s, os);
  // The output section is set up only when an input really arrives, with that input's flags.
  if (os->section == nullptr) lang_init_out_section(os, f);
  tav_sect* o = os->section;
  merge_into_output(o, s, f);
  if ((f & sf_rename_on_output) != 0 && tav_file_arch_code(s->holder_file) == arch_padded_rename)
    os->block_value = 128;
  if (s->sect_align_power > o->sect_align_power) o->sect_align_power = s->sect_align_power;
  s->out_section = o;
  if (!map_heads_are_pieces) out_append_input(o, s);
  lang_new<input_section_stmt>(STMT_INPUT_SECTION, list)->section = s;
}
