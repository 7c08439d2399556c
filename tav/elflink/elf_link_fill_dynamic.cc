// The `.dynamic` values that only layout decides: where the dynamic
// symbols, strings, hash and version sections, the relocations, the init
// and fini functions and arrays lie, and how many relative relocations
// lead the sorted relocation section.
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/section/section.h"

namespace {

// The section must already be mapped to an output section: one at 0x4000 with offset 0x20 gives
// 0x4020.
uint64_t output_address(const tav_sect* sect) {
  return sect->out_section->vaddr + sect->out_offset;
}

// The section a tag points at, checked: there, in the output, and not
// made a note.
bool usable_section(const tav_sect* sect, const char* name) {
  // A section mapped to the absolute section has no place in the output, so it is treated like a
  // missing one.
  if (sect == nullptr || sect->out_section == nullptr || sect->out_section == tav_abs_section) {
    _tav_report_error(tav_tr("could not find section %s"), name);
    return false;
  }
  const elf_section_data* out = elf_section_data_of(sect->out_section);
  if (out != nullptr && out->own_header.sh_type == SHT_NOTE) {
    _tav_report_error(tav_tr("warning: section '%s' is being made into a note"), name);
    tav_set_error(tav_err_section_not_representable);
    return false;
  }
  return true;
}

// The linker's own sections belong to the holder file, so they are looked up there and their
// address is reached through the output section they map to.
bool holder_address(const elf_link_sym_table* table, const char* name, uint64_t* value) {
  tav_sect* sect = tav_find_linker_made_section(table->dyn_holder, name);
  if (!usable_section(sect, name)) return false;
  *value = output_address(sect);
  return true;
}

// An output section is its own output section.
bool output_section_address(tav_file* output, const char* name, uint64_t* value) {
  tav_sect* sect = tav_find_section_named(output, name);
  if (!usable_section(sect, name)) return false;
  *value = output_address(sect);
  return true;
}

bool output_section_size(tav_file* output, const char* name, uint64_t* value) {
  tav_sect* sect = tav_find_section_named(output, name);
  if (sect == nullptr) {
    _tav_report_error(tav_tr("could not find section %s"), name);
    return false;
  }
  // An empty array is only warned about; its zero is still stored and filling goes on.
  if (sect->byte_size == 0) _tav_report_error(tav_tr("warning: %s section has zero size"), name);
  *value = sect->byte_size;
  return true;
}

// Address and size of the allocated relocation sections of one type.
void relocation_extent(tav_file* output, const elf_link_sym_table* table, uint32_t type,
                       uint64_t* address, uint64_t* size) {
  const elf_file_data* out = elf_tdata(output);
  uint64_t total = 0;
  uint64_t lowest = 0;
  bool any = false;
  // Header 0 is the null entry of ELF. Sizes are added up and the lowest address is the start, so
  // 0x30 bytes at 0x500 and 0x18 at 0x530 give 0x500 and 0x48. This describes one table only if
  // the sections lie side by side.
  for (uint32_t i = 1; i < out->section_count; ++i) {
    const elf_section_header* h = out->section_headers[i];
    if (h == nullptr || h->sh_type != type || (h->sh_flags & SHF_ALLOC) == 0) continue;
    total += h->sh_size;
    if (!any || h->sh_addr < lowest) lowest = h->sh_addr;
    any = true;
  }
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  const tav_sect* plt = table->rel_plt_section;
  // The procedure linkage relocations are taken out where the backend wants them apart. If they
  // come first, the start moves past them: 0x48 bytes at 0x500 with 0x18 of them in front leave
  // 0x30 at 0x518. If nothing is left, the address is 0 too.
  if ((backend->backend_flag_bits & elf_flag_dtrel_excludes_plt) != 0 && plt != nullptr) {
    total = total > plt->byte_size ? total - plt->byte_size : 0;
    if (total == 0)
      lowest = 0;
    else if (plt->out_section != nullptr && lowest == output_address(plt))
      lowest += plt->byte_size;
  }
  *address = lowest;
  *size = total;
}

// False means that the name is unknown or undefined, and the caller then leaves the tag as it
// stands. A definition whose section has no place in the output gives 0 and true.
bool function_address(link_context* info, const char* name, uint64_t* value) {
  auto* entry = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info->link_table, name, false, false, true));
  if (entry == nullptr || !elf_is_defined(entry)) return false;
  const tav_sect* s = entry->root.def_section;
  *value = s->out_section != nullptr ? entry->root.def_value + output_address(s) : 0;
  return true;
}

}  // namespace

// Must run after layout, since it reads final addresses and sizes. Entries are rewritten in place
// one by one, so a failure leaves the earlier ones already filled.
bool elf_link_fill_dynamic(tav_file* output, link_context* info, uint64_t relative_count,
                           tav_sect* sorted) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  tav_sect* dynamic = elf_link_holder_section(table, ".dynamic");
  if (dynamic == nullptr) return false;
  tav_file* holder = table->dyn_holder;
  const elf_class_sizes* sizes = tav_elf_file_backend(holder)->class_sizes;
  const uint64_t entries = dynamic->byte_size / sizes->dyn_size;
  // The kind of the sorted section picks the count tag. Without such a section the type stays
  // SHT_NULL, and no DT_NULL is turned into a count.
  const uint32_t sorted_type =
      sorted != nullptr && elf_section_data_of(sorted) != nullptr
          ? elf_section_data_of(sorted)->own_header.sh_type
          : SHT_NULL;

  for (uint64_t i = 0; i < entries; ++i) {
    uint8_t* raw = dynamic->mem_contents + i * sizes->dyn_size;
    elf_dyn_rec dyn{};
    // Reading and writing go through the class's own routines with the holder file, so the loop
    // itself does not depend on word size or byte order.
    sizes->dyn_in(holder, raw, &dyn);
    bool ok = true;
    uint64_t address = 0;
    uint64_t size = 0;
    switch (dyn.d_tag) {
      case DT_NULL:
        // The first DT_NULL takes the count, and clearing `relative_count` protects the others. In
        // a section of 20 entries with DT_NULL from slot 14 on, slot 14 becomes the count and 15
        // to 19 still end the list. The last slot is not used, or the list would have no end.
        if (relative_count == 0 || i + 1 == entries) continue;
        if (sorted_type == SHT_RELA)
          dyn.d_tag = DT_RELACOUNT;
        else if (sorted_type == SHT_REL)
          dyn.d_tag = DT_RELCOUNT;
        else
          continue;
        dyn.d_val = relative_count;
        relative_count = 0;
        break;
      case DT_HASH: ok = holder_address(table, ".hash", &dyn.d_val); break;
      case DT_STRTAB: ok = holder_address(table, ".dynstr", &dyn.d_val); break;
      case DT_SYMTAB: ok = holder_address(table, ".dynsym", &dyn.d_val); break;
      case DT_KIV_HASH: ok = holder_address(table, ".kiv.hash", &dyn.d_val); break;
      case DT_VERSYM: ok = holder_address(table, ".kiv.version", &dyn.d_val); break;
      case DT_VERDEF: ok = holder_address(table, ".kiv.version_d", &dyn.d_val); break;
      case DT_VERNEED: ok = holder_address(table, ".kiv.version_r", &dyn.d_val); break;
      case DT_RELA:
      case DT_RELASZ:
      case DT_REL:
      case DT_RELSZ: {
        // The size tags share the computation with the address tags, so both describe the same set
        // of sections.
        const bool rela = dyn.d_tag == DT_RELA || dyn.d_tag == DT_RELASZ;
        relocation_extent(output, table, rela ? SHT_RELA : SHT_REL, &address, &size);
        dyn.d_val = dyn.d_tag == DT_RELASZ || dyn.d_tag == DT_RELSZ ? size : address;
        break;
      }
      case DT_INIT:
        // `continue` skips the write at the bottom, so the value set when the tag was added
        // remains.
        if (!function_address(info, info->init_function, &dyn.d_val)) continue;
        break;
      case DT_FINI:
        if (!function_address(info, info->fini_function, &dyn.d_val)) continue;
        break;
      // The arrays are looked up in the output itself, because many inputs contribute to them and
      // the tag must cover the joined result.
      case DT_INIT_ARRAY: ok = output_section_address(output, ".init_array", &dyn.d_val); break;
      case DT_FINI_ARRAY: ok = output_section_address(output, ".fini_array", &dyn.d_val); break;
      case DT_PREINIT_ARRAY:
        ok = output_section_address(output, ".preinit_array", &dyn.d_val);
        break;
      case DT_INIT_ARRAYSZ: ok = output_section_size(output, ".init_array", &dyn.d_val); break;
      case DT_FINI_ARRAYSZ: ok = output_section_size(output, ".fini_array", &dyn.d_val); break;
      case DT_PREINIT_ARRAYSZ:
        ok = output_section_size(output, ".preinit_array", &dyn.d_val);
        break;
      // Other tags do not depend on layout here and keep the value they were given earlier.
      default: continue;
    }
    if (!ok) return false;
    // Reached only by entries that were changed and whose value was found.
    sizes->dyn_out(holder, &dyn, raw);
  }
  return true;
}
