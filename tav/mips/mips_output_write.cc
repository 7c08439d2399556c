/*
 * Fills in the MIPS-specific parts of an ELF output's headers and adjusts its list of program
 * segments. One entry point completes the machine bits of e_flags and derives section links from
 * section names and indexes, so the sections must be numbered before it runs. Two others deal with
 * segments: one counts the extra entries that may be needed, the other edits the linked segment
 * map in place. Both decide from the IRIX level and from which sections the output has, so a
 * change to a condition in one has to be weighed against the other.
 */
#include "tav/mips/mips_output_write.h"

#include <cstring>
#include <string_view>

#include "tav/arch/archures.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"

namespace {

struct mach_flags {
  uint32_t mach;
  uint32_t flags;
};

// Every flags value lies within 0xf0ff0000, the complement of the mask kept in
// _tav_mips_elf_fix_output_headers, so OR-ing one in cannot disturb the preserved bits. A new row
// has to respect that.
constexpr mach_flags machine_flags[] = {
    {3900, 0x00810000},  {6000, 0x10000000},  {4010, 0x10820000},   {4000, 0x20000000},
    {4300, 0x20000000},  {4400, 0x20000000},  {4600, 0x20000000},   {4100, 0x20830000},
    {4650, 0x20850000},  {4120, 0x20870000},  {4111, 0x20880000},   {5900, 0x20920000},
    {3001, 0x20a00000},  {3002, 0x20a10000},  {5000, 0x30000000},   {7000, 0x30000000},
    {8000, 0x30000000},  {10000, 0x30000000}, {12000, 0x30000000},  {14000, 0x30000000},
    {16000, 0x30000000}, {5400, 0x30910000},  {5500, 0x30980000},   {9000, 0x30990000},
    {5, 0x40000000},     {32, 0x50000000},    {64, 0x60000000},     {12310201, 0x608a0000},
    {887682, 0x608c0000}, {33, 0x70000000},   {34, 0x70000000},     {36, 0x70000000},
    {736550, 0x70930000}, {65, 0x80000000},   {66, 0x80000000},     {68, 0x80000000},
    {6501, 0x808b0000},  {6601, 0x808b0000},  {6502, 0x808d0000},   {6503, 0x808e0000},
    {3003, 0x80a20000},  {37, 0x90000000},    {69, 0xa0000000},
};

tav_sect* named(tav_file* output, const char* name) { return tav_find_section_named(output, name); }

uint32_t index_of(const tav_sect* s) {
  const elf_section_data* esd = elf_section_data_of(s);
  // Zero doubles as "no section", which is also the ELF meaning of index 0.
  return esd != nullptr && esd->section_number > 0 ? static_cast<uint32_t>(esd->section_number) : 0;
}

// The index of the section named by the rest of `name` after `prefix`.
bool link_to_rest(tav_file* output, const char* name, std::string_view prefix, uint32_t* index) {
  // The name is null for a header that has no section. *index is written only on success, so a
  // caller may try a second prefix after a failure.
  if (name == nullptr || !std::string_view(name).starts_with(prefix)) return false;
  tav_sect* target = named(output, name + prefix.size());
  if (target == nullptr) return false;
  *index = index_of(target);
  return true;
}

bool loaded(const tav_sect* s) { return s != nullptr && (s->sect_flags & sf_load) != 0; }

// Null when the file has no output data; the segment rework then has nothing to edit and succeeds.
elf_segment_map** map_head(tav_file* output) {
  elf_output_data* out = elf_tdata(output)->output_data;
  return out != nullptr ? &out->segment_map : nullptr;
}

bool has_type(elf_segment_map* m, uint32_t type) {
  for (; m != nullptr; m = m->next)
    if (m->p_type == type) return true;
  return false;
}

elf_segment_map* new_entry(tav_file* output, uint32_t type, uint32_t sections) {
  // The entry and its section array share one zeroed block, with the array directly behind the
  // entry. section_count stays 0 for the caller to set, and `sections` is the capacity that must
  // not be exceeded.
  auto* m = static_cast<elf_segment_map*>(
      tav_file_alloc_zeroed(output, sizeof(elf_segment_map) + sections * sizeof(tav_sect*)));
  if (m == nullptr) return nullptr;
  m->p_type = type;
  m->sections = reinterpret_cast<tav_sect**>(m + 1);
  return m;
}

// The link after the leading run of PT_PHDR and PT_INTERP entries.
elf_segment_map** after_leading_run(elf_segment_map** link) {
  // Yields the address of a link rather than an entry, so inserting at the head needs no special
  // case. ELF wants PT_PHDR and PT_INTERP ahead of the loadable segments, hence new entries go
  // behind them.
  while (*link != nullptr && ((*link)->p_type == PT_PHDR || (*link)->p_type == PT_INTERP))
    link = &(*link)->next;
  return link;
}

bool insert_single(tav_file* output, elf_segment_map** head, uint32_t type, tav_sect* sect) {
  // Nothing to add counts as success; false means only that allocation failed. The type test keeps
  // a repeated call from adding a duplicate.
  if (!loaded(sect) || has_type(*head, type)) return true;
  elf_segment_map* m = new_entry(output, type, 1);
  if (m == nullptr) return false;
  m->section_count = 1;
  m->sections[0] = sect;
  elf_segment_map** link = after_leading_run(head);
  m->next = *link;
  *link = m;
  return true;
}

// Replaces a PT_DYNAMIC entry holding just .dynamic by one that spans the related dynamic sections
// too. An entry already holding several sections is left alone.
bool rework_dynamic_segment(tav_file* output, elf_segment_map** head) {
  elf_segment_map** link = head;
  while (*link != nullptr && (*link)->p_type != PT_DYNAMIC) link = &(*link)->next;
  elf_segment_map* old = *link;
  if (old == nullptr || old->section_count != 1 || old->sections[0] == nullptr ||
      std::strcmp(old->sections[0]->sect_name, ".dynamic") != 0)
    return true;
  // The range runs from the lowest start to the highest end of the loaded ones. With .dynamic at
  // 0x1000 of size 0x100 and .hash at 0x1400 of size 0x80 it is 0x1000 to 0x1480, and a loaded
  // section at 0x1200 is taken in as well.
  uint64_t low = ~uint64_t{0};
  uint64_t high = 0;
  for (const char* name : {".dynamic", ".dynstr", ".dynsym", ".hash"}) {
    tav_sect* s = named(output, name);
    if (!loaded(s)) continue;
    low = std::min(low, s->vaddr);
    high = std::max(high, s->vaddr + s->byte_size);
  }
  // This pass sizes the array that the second loop fills, so both must use the same condition or
  // the fill would overrun it.
  uint32_t count = 0;
  for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect)
    if (loaded(s) && s->vaddr >= low && s->vaddr + s->byte_size <= high) ++count;
  elf_segment_map* m = new_entry(output, PT_DYNAMIC, count);
  if (m == nullptr) return false;
  // The structure copy carries over the flags and the next link but also overwrites the new array
  // pointer, which is therefore saved first and restored after.
  tav_sect** sections = m->sections;
  *m = *old;
  m->sections = sections;
  m->section_count = 0;
  for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect)
    if (loaded(s) && s->vaddr >= low && s->vaddr + s->byte_size <= high)
      m->sections[m->section_count++] = s;
  *link = m;
  return true;
}

}  // namespace

uint32_t mips_elf_eflags_of_machine(uint32_t mach) {
  for (const mach_flags& row : machine_flags)
    if (row.mach == mach) return row.flags;
  return 0;
}

void _tav_mips_elf_fix_output_headers(tav_file* output, bool) {
  elf_file_data* elf = elf_tdata(output);
  // Machine bits already present are kept. Otherwise the architecture and machine fields are
  // replaced: for machine 4010, flags of 0x00000007 become 0x10820007.
  if ((elf->ehdr.e_flags & EF_MIPS_MACH) == 0) {
    uint32_t mach = output->machine != nullptr ? output->machine->mach_code : 0;
    elf->ehdr.e_flags = (elf->ehdr.e_flags & 0x0f00ffff) | mips_elf_eflags_of_machine(mach);
  }
  tav_sect* dynstr = named(output, ".dynstr");
  // Entry 0 is the reserved null section header.
  for (uint32_t i = 1; i < elf->section_count; ++i) {
    elf_section_header* hdr = elf->section_headers[i];
    if (hdr == nullptr) continue;
    const char* name = hdr->section != nullptr ? hdr->section->sect_name : nullptr;
    uint32_t index = 0;
    switch (hdr->sh_type) {
      case SHT_MIPS_LIBLIST:
      case SHT_MIPS_MSYM:
        if (dynstr != nullptr) hdr->sh_link = index_of(dynstr);
        break;
      case SHT_MIPS_GPTAB:
        // ".gptab.sdata" gives ".sdata".
        if (link_to_rest(output, name, ".gptab", &index))
          hdr->sh_info = index;
        else
          _tav_report_assertion(__FILE__, __LINE__);
        break;
      case SHT_MIPS_CONTENT:
        // ".MIPS.content.text" links to ".text".
        if (link_to_rest(output, name, ".MIPS.content", &index))
          hdr->sh_link = index;
        else
          _tav_report_assertion(__FILE__, __LINE__);
        break;
      case SHT_MIPS_SYMBOL_LIB:
        if (tav_sect* s = named(output, ".dynsym")) hdr->sh_link = index_of(s);
        if (tav_sect* s = named(output, ".liblist")) hdr->sh_info = index_of(s);
        break;
      case SHT_MIPS_EVENTS:
        if (link_to_rest(output, name, ".MIPS.events", &index) ||
            link_to_rest(output, name, ".MIPS.post_rel", &index))
          hdr->sh_link = index;
        else
          _tav_report_assertion(__FILE__, __LINE__);
        break;
      default: break;
    }
  }
}

// The count can exceed what the rework adds, since entries already in the map are not looked at
// and .interp is not tested for level 1. Widening PT_DYNAMIC replaces an entry and so adds nothing
// here.
int _tav_mips_elf_extra_segment_count(tav_file* output, link_context*) {
  const int level = mips_irix_level(output);
  int count = 0;
  if (loaded(named(output, ".reginfo"))) ++count;
  if (named(output, ".MIPS.abiflags") != nullptr) ++count;
  const bool dynamic = named(output, ".dynamic") != nullptr;
  if (level == 2 && named(output, mips_options_section_name(output)) != nullptr) ++count;
  if (level == 1 && dynamic && named(output, ".mdebug") != nullptr) ++count;
  if (level == 0 && dynamic) ++count;
  return count;
}

bool _tav_mips_elf_rework_segments(tav_file* output, link_context* info) {
  elf_segment_map** head = map_head(output);
  if (head == nullptr) return true;
  const int level = mips_irix_level(output);
  if (!insert_single(output, head, PT_MIPS_REGINFO, named(output, ".reginfo"))) return false;
  if (!insert_single(output, head, PT_MIPS_ABIFLAGS, named(output, ".MIPS.abiflags")))
    return false;
  const bool dynamic = named(output, ".dynamic") != nullptr;
  if (mips_file_is_newabi(output) && level == 2) {
    tav_sect* options = nullptr;
    // The options section is found by its header type, and the first match ends the loop.
    for (tav_sect* s = output->first_section; s != nullptr && options == nullptr; s = s->next_sect)
      if (elf_section_data_of(s) != nullptr &&
          elf_section_data_of(s)->own_header.sh_type == SHT_MIPS_OPTIONS)
        options = s;
    elf_segment_map** link = after_leading_run(head);
    // Only the place right after the leading run is checked, which is where an earlier call would
    // have put the entry. It lands ahead of the register-info and ABI-flags entries inserted
    // above.
    if (options != nullptr && (*link == nullptr || (*link)->p_type != PT_MIPS_OPTIONS)) {
      elf_segment_map* m = new_entry(output, PT_MIPS_OPTIONS, 1);
      if (m == nullptr) return false;
      m->p_flags = PF_R;
      m->flags_given = 1;
      m->section_count = 1;
      m->sections[0] = options;
      m->next = *link;
      *link = m;
    }
  } else {
    if (level == 1 && named(output, ".interp") == nullptr && dynamic &&
        named(output, ".mdebug") != nullptr && !has_type(*head, PT_MIPS_RTPROC)) {
      tav_sect* rtproc = named(output, ".rtproc");
      elf_segment_map* m = new_entry(output, PT_MIPS_RTPROC, 1);
      if (m == nullptr) return false;
      if (rtproc != nullptr) {
        m->section_count = 1;
        m->sections[0] = rtproc;
      } else {
        // With no section to take flags from, the zero p_flags are marked as given.
        m->flags_given = 1;
      }
      elf_segment_map** link = head;
      while (*link != nullptr && (*link)->p_type != PT_DYNAMIC) link = &(*link)->next;
      // The entry follows PT_DYNAMIC, or ends the list when there is none. The rework below keeps
      // that order because it copies the next link.
      if (*link != nullptr) link = &(*link)->next;
      m->next = *link;
      *link = m;
    }
    if (level != 0 && !rework_dynamic_segment(output, head)) return false;
  }
  // Only a link adds this spare entry, at the very end of the list, and at most once.
  if (info != nullptr && level == 0 && dynamic && !has_type(*head, PT_NULL)) {
    elf_segment_map* m = new_entry(output, PT_NULL, 0);
    if (m == nullptr) return false;
    elf_segment_map** link = head;
    while (*link != nullptr) link = &(*link)->next;
    *link = m;
  }
  return true;
}
