// The end of `.dynstr`: once every name is in, the builder is settled and
// each reference to a builder index becomes the name's byte offset: the
// string-valued `.dynamic` entries, the dynamic symbols, and the name
// records of the version sections.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/section/section.h"

namespace {

// Lists the tags whose value is a string index. One missing here would keep its builder index in
// the output, and one wrongly added would have a plain number translated.
bool is_string_tag(uint64_t tag) {
  switch (tag) {
    case DT_NEEDED:
    case DT_SONAME:
    case DT_RPATH:
    case DT_RUNPATH:
    case DT_FILTER:
    case DT_AUXILIARY:
    case DT_AUDIT:
    case DT_DEPAUDIT: return true;
    default: return false;
  }
}

// Valid only once the builder is settled, and only once per field: a second call would take an
// offset for an index.
uint32_t offset_of(strtab_builder* builder, uint64_t index) {
  return static_cast<uint32_t>(strtab_builder_offset_of(builder, static_cast<uint32_t>(index)));
}

void rewrite_dynamic(tav_file* holder, tav_sect* dynamic, strtab_builder* builder) {
  const elf_class_sizes* sizes = tav_elf_file_backend(holder)->class_sizes;
  // Only whole entries are visited. With 16-byte entries and a size of 40, those at 0 and 16 are
  // handled and the last 8 bytes are left alone.
  for (uint64_t at = 0; at + sizes->dyn_size <= dynamic->byte_size; at += sizes->dyn_size) {
    uint8_t* raw = dynamic->mem_contents + at;
    elf_dyn_rec dyn{};
    sizes->dyn_in(holder, raw, &dyn);
    if (dyn.d_tag == DT_STRSZ)
      dyn.d_val = strtab_builder_byte_size(builder);
    else if (is_string_tag(dyn.d_tag))
      dyn.d_val = offset_of(builder, dyn.d_val);
    else
      continue;
    // Only changed entries are written back; the others skip this through `continue`.
    sizes->dyn_out(holder, &dyn, raw);
  }
}

bool rewrite_symbol_name(link_sym* raw, void* data) {
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  // Symbols outside the dynamic table have no name in `.dynstr`, so their index is left untouched.
  if (entry->dyn_index != -1)
    entry->dynstr_index = offset_of(static_cast<strtab_builder*>(data), entry->dynstr_index);
  return true;
}

// Every name record of every definition, its dependencies with it. Two
// definitions that share one record (the base version and the default
// one) are told apart by where their first name lies: only the definition
// whose names directly follow it owns them.
void rewrite_verdef(tav_file* holder, tav_sect* sect, strtab_builder* builder) {
  const uint64_t size = sect->byte_size;
  uint8_t* c = sect->mem_contents;
  uint64_t def_at = 0;
  // The count limit ends the loop even if the `vd_next` links lead back to an earlier record.
  for (uint64_t defs = 0; def_at + elf_verdef_size <= size && defs < size / elf_verdef_size;
       ++defs) {
    elf_verdef_rec def{};
    _tav_elf_decode_verdef(holder, c + def_at, &def);
    // If shared names were rewritten for each definition pointing at them, the second pass would
    // translate an offset again. With 20-byte records, a definition at 28 owns names that start at
    // 48, and one that points anywhere else is passed over.
    if (def.vd_aux == elf_verdef_size) {
      uint64_t aux_at = def_at + def.vd_aux;
      for (uint32_t n = 0; n < def.vd_cnt && aux_at + elf_verdaux_size <= size; ++n) {
        elf_verdaux_rec aux{};
        _tav_elf_decode_verdaux(holder, c + aux_at, &aux);
        aux.vda_name = offset_of(builder, aux.vda_name);
        _tav_elf_encode_verdaux(holder, &aux, c + aux_at);
        // A zero link ends the chain even if the count promises more.
        if (aux.vda_next == 0) break;
        aux_at += aux.vda_next;
      }
    }
    if (def.vd_next == 0) break;
    def_at += def.vd_next;
  }
}

void rewrite_verneed(tav_file* holder, tav_sect* sect, strtab_builder* builder) {
  const uint64_t size = sect->byte_size;
  uint8_t* c = sect->mem_contents;
  uint64_t file_at = 0;
  for (uint64_t files = 0; file_at + elf_verneed_size <= size && files < size / elf_verneed_size;
       ++files) {
    elf_verref_rec file{};
    _tav_elf_decode_verneed(holder, c + file_at, &file);
    file.vn_file = offset_of(builder, file.vn_file);
    _tav_elf_encode_verneed(holder, &file, c + file_at);
    // `vn_aux` counts from the start of its own file record, and zero means there are no version
    // records to visit.
    uint64_t aux_at = file_at + file.vn_aux;
    for (uint32_t n = 0; n < file.vn_cnt && file.vn_aux != 0 && aux_at + elf_vernaux_size <= size;
         ++n) {
      elf_vernaux_rec aux{};
      _tav_elf_decode_vernaux(holder, c + aux_at, &aux);
      aux.vna_name = offset_of(builder, aux.vna_name);
      _tav_elf_encode_vernaux(holder, &aux, c + aux_at);
      if (aux.vna_next == 0) break;
      aux_at += aux.vna_next;
    }
    if (file.vn_next == 0) break;
    file_at += file.vn_next;
  }
}

}  // namespace

// Runs once, after the last name is added. The builder must settle before any rewrite, since
// offsets are not fixed until then, and the section takes its final size from the settled builder.
// A missing section that is needed makes it return false.
bool elf_link_finish_dynstr(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  tav_file* holder = table->dyn_holder;
  tav_sect* dynstr = elf_link_holder_section(table, ".dynstr");
  tav_sect* dynamic = elf_link_holder_section(table, ".dynamic");
  if (dynstr == nullptr || dynamic == nullptr) return false;
  strtab_builder* builder = table->dynstr_builder;
  strtab_builder_settle(builder);

  rewrite_dynamic(holder, dynamic, builder);
  // Local dynamic symbols are kept in a separate list that the hash walk does not reach.
  for (local_dynsym_entry* e = table->local_dynsyms; e != nullptr; e = e->next)
    e->sym.st_name = offset_of(builder, e->sym.st_name);
  tav_link_hash_walk(info->link_table, rewrite_symbol_name, builder);

  const elf_file_data* out = elf_tdata(output);
  // The version sections are looked up only when their counts are nonzero, so their absence is an
  // error only when records are expected.
  if (out->verdef_count != 0) {
    tav_sect* verdef = elf_link_holder_section(table, ".kiv.version_d");
    if (verdef == nullptr) return false;
    rewrite_verdef(holder, verdef, builder);
  }
  if (out->verref_count != 0) {
    tav_sect* verneed = elf_link_holder_section(table, ".kiv.version_r");
    if (verneed == nullptr) return false;
    rewrite_verneed(holder, verneed, builder);
  }
  dynstr->byte_size = strtab_builder_byte_size(builder);
  return true;
}
