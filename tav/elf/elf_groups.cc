/*
 * Reads ELF section groups, checks them, shrinks them when members go away, and writes output
 * groups. On first use the words of each usable group are turned into an array of header pointers
 * that hangs on the group header's contents. Sections that belong together are then threaded into
 * a circle through next_member, and the group section points at one of them. Trimming and writing
 * walk that circle, so it must be complete by then. In group_count, 0 means that the groups were
 * not looked for yet and -1 that there are none.
 */
#include "tav/elf/elf_groups.h"

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_symbols.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr uint32_t GRP_COMDAT = 1;
constexpr uint64_t word = 4;
// sh_info of an output group made from an input group, until written.
constexpr uint32_t group_from_input = 0xfffffffe;

elf_section_data* data_of(const tav_sect* s) { return elf_section_data_of(s); }
bool is_group_section(const tav_sect* s) {
  return data_of(s) != nullptr && data_of(s)->own_header.sh_type == SHT_GROUP;
}

bool removed(const tav_sect* s, const tav_sect* marker) {
  return marker != nullptr ? s->out_section == marker : s->out_section == nullptr;
}

// Bytes the removed members of a group that stays take up in it.
uint64_t removed_member_bytes(tav_sect* g, const tav_sect* marker) {
  uint64_t bytes = 0;
  tav_sect* first = data_of(g)->next_member;
  if (first == nullptr) return 0;
  // If the group itself goes, no bytes are counted; the walk only detaches the members that stay.
  const bool group_removed = removed(g, marker);
  tav_sect* m = first;
  do {
    elf_section_data* d = data_of(m);
    if (group_removed) {
      if (!removed(m, marker)) {
        // This member outlives its group, so its output section must no longer claim SHF_GROUP,
        // and the key name is dropped with it.
        if (m->out_section != nullptr && data_of(m->out_section) != nullptr)
          data_of(m->out_section)->own_header.sh_flags &= ~SHF_GROUP;
        d->group_key.name = nullptr;
      }
    } else if (removed(m, marker)) {
      bytes += word;
      // A member's relocation sections have words of their own in the group when they carry the
      // flag. One removed member can thus free 4, 8 or 12 bytes.
      if (d->rel_data.header != nullptr && (d->rel_data.header->sh_flags & SHF_GROUP) != 0) bytes += word;
      if (d->rela_data.header != nullptr && (d->rela_data.header->sh_flags & SHF_GROUP) != 0) bytes += word;
    }
    // The list is a circle, so the walk ends on returning to the first member; a null link ends it
    // as well.
    m = d->next_member;
  } while (m != nullptr && m != first);
  return bytes;
}

void store_word(tav_file* file, uint8_t* at, uint32_t value) {
  file->target->data_write_32(value, at);
}

bool usable_group(const elf_section_header* h) {
  // A group needs its flag word and at least one member, so 8 bytes is the least; 4 bytes would
  // name no member, and 10 is not a whole number of words.
  return h->sh_type == SHT_GROUP && h->sh_size >= 2 * word && h->sh_entsize == word &&
         h->sh_size % word == 0;
}

// The group's words, read and turned into member headers; false (with a
// message) when the group has to be dropped.
bool read_group(tav_file* file, elf_section_header* g, uint32_t index) {
  elf_file_data* data = elf_tdata(file);
  // The count includes the flag word: 12 bytes give n = 3, the flags and two members.
  const uint64_t n = g->sh_size / word;
  // A size the file cannot hold is never allocated for.
  tav_heap_ptr<uint8_t> kept;
  const uint8_t* raw = elf_block_bytes(file, g->sh_offset, g->sh_size, &kept);
  if (raw == nullptr) {
    _tav_report_error(tav_tr("%pB: invalid size field in group section header: %#I64x"), file,
                      g->sh_size);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // There is one pointer slot for each word, so slot k stands for word k. The array comes from the
  // file's allocator and is not freed here.
  auto* members =
      static_cast<elf_section_header**>(tav_file_alloc_array_zeroed(file, n, sizeof(void*)));
  if (members == nullptr) {
    _tav_report_error(tav_tr("%pB: corrupt size field in group section header: %#I64x"), file,
                      g->sh_size);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Runs from n - 1 down to 1 and leaves slot 0 for the flags; with n = 3 it handles 2, then 1.
  for (uint64_t k = n; k-- > 1;) {
    const uint64_t w = file->target->hdr_read_u32(raw + k * word);
    elf_section_header* m = w < data->section_count ? data->section_headers[w] : nullptr;
    // The group's list decides membership, so a section whose own header lacks the flag is marked
    // all the same.
    if (m != nullptr) m->sh_flags |= SHF_GROUP;
    // A bad entry, out of range or itself a group, costs only its own slot. The slot becomes null
    // and the group stays in use, so later walks have to allow for null.
    if (m == nullptr || m->sh_type == SHT_GROUP) {
      _tav_report_error(tav_tr("%pB: invalid entry in SHT_GROUP section [%u]"), file, index);
      m = nullptr;
    }
    members[k] = m;
  }
  const uint64_t flags = file->target->hdr_read_u32(raw);
  // Slot 0 carries the flag word as a number in a pointer's place. It must not be dereferenced,
  // which is why walks over the members start at 1.
  members[0] = reinterpret_cast<elf_section_header*>(static_cast<uintptr_t>(flags));
  // The section flag carries the COMDAT bit through a link; _tav_elf_write_group_contents turns it
  // back into GRP_COMDAT.
  if ((flags & GRP_COMDAT) != 0 && g->section != nullptr) g->section->sect_flags |= sf_link_once;
  // From here on contents holds pointers, not file bytes. sh_size still counts file words, so the
  // number of slots remains sh_size / 4.
  g->contents = reinterpret_cast<uint8_t*>(members);
  return true;
}

bool set_up_groups(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  uint32_t usable = 0;
  for (uint32_t i = 1; data->section_headers != nullptr && i < data->section_count; ++i)
    if (usable_group(data->section_headers[i])) ++usable;
  if (usable == 0) {
    // Recording -1 keeps later sections from repeating the search, which a count of 0 would start
    // again.
    data->group_count = -1;
    return true;
  }
  data->group_table = static_cast<elf_section_header**>(
      tav_file_alloc_array_zeroed(file, usable, sizeof(elf_section_header*)));
  if (data->group_table == nullptr) return false;
  int32_t kept = 0;
  for (uint32_t j = 1; j < data->section_count; ++j) {
    if (!usable_group(data->section_headers[j])) continue;
    // Loading comes before read_group, which can set sf_link_once only if the header has its
    // section by then.
    if (!tav_elf_load_section_header(file, j)) return false;
    elf_section_header* g = data->section_headers[j];
    // `kept` moves on only after a good group, so a dropped one leaves no gap: if the first is bad
    // and the second good, the second takes slot 0.
    data->group_table[kept] = g;
    if (read_group(file, g, j))
      ++kept;
    else
      data->group_table[kept] = nullptr;
  }
  data->group_count = kept;
  // When every group was dropped the file counts as having none. The call still succeeds, and a
  // section that looks for its group then fails in the search.
  if (kept == 0) {
    data->group_table = nullptr;
    data->group_count = -1;
    _tav_report_error(tav_tr("%pB: no valid group sections found"), file);
    tav_set_error(tav_err_bad_input_value);
  }
  return true;
}

// The name of the group's key symbol.
const char* group_name(tav_file* file, const elf_section_header* g) {
  elf_file_data* data = elf_tdata(file);
  // A group's sh_link names the symbol table and its sh_info the key symbol in it, so the link
  // must be in range and lead to a symbol table before the name is looked up.
  if (g->sh_link >= data->section_count || data->section_headers[g->sh_link]->sh_type != SHT_SYMTAB)
    return nullptr;
  if (!tav_elf_load_section_header(file, g->sh_link)) return nullptr;
  const elf_section_header* symtab = data->section_headers[g->sh_link];
  elf_symbol_rec sym;
  if (tav_elf_get_elf_syms(file, symtab, 1, g->sh_info, &sym, nullptr, nullptr) == nullptr)
    return nullptr;
  return tav_elf_name_of_symbol(file, symtab, &sym, nullptr);
}

}  // namespace

// Finds the group that lists hdr, links sect into its circle and gives it the group's key. Groups
// are set up by the first call for a file. False means that no group lists the section or that its
// key has no name.
bool elf_read_group_membership(tav_file* file, elf_section_header* hdr, tav_sect* sect) {
  elf_file_data* data = elf_tdata(file);
  if (data->group_count == 0 && !set_up_groups(file)) return false;
  elf_section_data* sd = data_of(sect);
  // A count of -1 becomes 0, so the loop and its modulo are skipped and the section is reported as
  // having no group.
  const uint32_t count = data->group_count > 0 ? static_cast<uint32_t>(data->group_count) : 0;
  for (uint32_t k = 0; k < count; ++k) {
    // The search starts at the group that matched last, since neighbouring sections often share
    // one. With 4 groups and offset 2 the order is 2, 3, 0, 1.
    const uint32_t p = (data->group_search_offset + k) % count;
    elf_section_header* g = data->group_table[p];
    if (g == nullptr) continue;
    if (g->contents == nullptr || g->sh_size < word) {
      _tav_report_error(tav_tr("%pB: group section '%pA' has no contents"), file, g->section);
      data->group_table[p] = nullptr;
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    auto** members = reinterpret_cast<elf_section_header**>(g->contents);
    const uint64_t n = g->sh_size / word;
    // Members are matched by header address, so hdr must be the same object that the section
    // header table points to.
    uint64_t e = 1;
    while (e < n && members[e] != hdr) ++e;
    if (e == n) continue;

    // A member made before this one, after it in the group or (as sections
    // are made in index order) before it: the circle takes in every member.
    tav_sect* joined = nullptr;
    // The walk wraps past the flag slot: with n = 5 and e = 3 it visits 4, 1, 2. If e is the last
    // slot, f starts at n, which reads as no member, and then goes to 1.
    for (uint64_t f = e + 1; f != e && joined == nullptr; f = f + 1 < n ? f + 1 : 1) {
      const elf_section_header* m = f < n ? members[f] : nullptr;
      if (m != nullptr && m->section != nullptr && data_of(m->section) != nullptr &&
          data_of(m->section)->next_member != nullptr)
        joined = m->section;
    }
    if (joined != nullptr) {
      // The new section goes in right behind the joined one: A to B to A becomes A to C to B to A.
      // Its own link must be set first, or the rest of the circle would be lost.
      sd->next_member = data_of(joined)->next_member;
      data_of(joined)->next_member = sect;
      sd->group_key = data_of(joined)->group_key;
    } else {
      // The first member forms a circle of one, so a non-null next_member marks a section as
      // grouped even when it is alone. It alone looks the key up; later members copy it.
      sd->next_member = sect;
      sd->group_key.name = group_name(file, g);
      if (sd->group_key.name == nullptr) return false;
    }
    // Any member serves as the way into the circle, so pointing at the newest one is enough.
    if (g->section != nullptr) data_of(g->section)->next_member = sect;
    data->group_search_offset = p;
    if (sd->group_key.name == nullptr) break;
    return true;
  }
  _tav_report_error(tav_tr("%pB: no group info for section '%pA'"), file, sect);
  return false;
}

bool _tav_elf_is_group_member(tav_file*, tav_sect* sect) {
  return data_of(sect) != nullptr && data_of(sect)->next_member != nullptr;
}

// Runs once the sections exist, first over the sections and then over the groups. Problems are
// reported as they turn up and the walk goes on, so one call can show several of them.
bool _tav_elf_check_links_and_groups(tav_file* file) {
  elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  bool ok = true;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    elf_section_data* d = data_of(s);
    if (d == nullptr) continue;
    const elf_section_header& h = d->own_header;
    if ((h.sh_flags & SHF_LINK_ORDER) != 0) {
      // A link of 0 only brings a warning, and only if the back end has a reporter; the result
      // stays true.
      if (h.sh_link == 0) {
        if (be->link_order_error_reporter != nullptr)
          be->link_order_error_reporter(tav_tr("%pB: warning: sh_link not set for section `%pA'"),
                                        file, s);
        continue;
      }
      tav_sect* target = h.sh_link < data->section_count
                             ? tav_elf_section_of_index(file, h.sh_link)
                             : nullptr;
      d->order_target = target;
      if (target == nullptr) {
        _tav_report_error(tav_tr("%pB: sh_link [%d] in section `%pA' is incorrect"),
                          s->holder_file, h.sh_link, s);
        ok = false;
      }
    } else if (h.sh_type == SHT_GROUP && d->next_member == nullptr) {
      // Reading a member makes the group section point at it, so a null link here means that no
      // member joined.
      _tav_report_error(tav_tr("%pB: SHT_GROUP section [index %d] has no SHF_GROUP sections"),
                        file, d->section_number);
      ok = false;
    }
  }

  if (data->group_count == -1) return ok;
  for (int32_t i = 0; i < data->group_count; ++i) {
    elf_section_header* g = data->group_table != nullptr ? data->group_table[i] : nullptr;
    if (g == nullptr || g->section == nullptr || g->contents == nullptr) {
      _tav_report_error(tav_tr("%pB: section group entry number %u is corrupt"), file, i);
      ok = false;
      continue;
    }
    auto** members = reinterpret_cast<elf_section_header**>(g->contents);
    const uint64_t n = g->sh_size / word;
    for (uint64_t e = 1; e < n; ++e) {
      elf_section_header* m = members[e];
      // Entries that read_group refused are null and were reported there.
      if (m == nullptr) continue;
      if (m->section != nullptr) {
        // This back pointer is what elf_input_group_key_index later follows from a member to its
        // input group.
        data_of(m->section)->owning_group = g->section;
      } else if (m->sh_type != SHT_REL && m->sh_type != SHT_RELA) {
        // A relocation section in a group may have no section of its own, so only other types
        // without one are errors.
        const char* name = tav_elf_section_string(file, data->ehdr.e_shstrndx, m->sh_name);
        _tav_report_error(tav_tr("%pB: unknown type [%#x] section `%s' in group [%pA]"), file,
                          m->sh_type, name != nullptr ? name : "", g->section);
        ok = false;
      }
    }
  }
  return ok;
}

bool _tav_elf_trim_group_sections(tav_file* file, tav_sect* marker) {
  for (tav_sect* g = file->first_section; g != nullptr; g = g->next_sect) {
    if (!is_group_section(g)) continue;
    const uint64_t bytes = removed_member_bytes(g, marker);
    if (bytes == 0) continue;
    // Only the flag word, or less, would remain: the group goes.
    if (marker != nullptr) {
      // The first run saves the untrimmed size, so that later runs subtract from it again. For 16
      // bytes, one removed word gives 12, and a later run with two removed gives 8, not 4.
      if (g->orig_size == 0) g->orig_size = g->byte_size;
      // Taking 4 of 12 bytes leaves 8 and the group stays; taking 8 leaves the flag word alone and
      // the group is excluded. The first comparison keeps the unsigned subtraction from wrapping.
      if (g->orig_size < bytes || g->orig_size - bytes <= word) {
        g->sect_flags |= sf_exclude;
        g->byte_size = 0;
      } else {
        g->byte_size = g->orig_size - bytes;
      }
    } else if (g->out_section != nullptr) {
      // When copying, the output section shrinks, not the input. No original size is saved here,
      // so each further run would subtract the bytes again.
      tav_sect* o = g->out_section;
      if (o->byte_size > bytes && o->byte_size - bytes > word) {
        o->byte_size -= bytes;
      } else {
        o->sect_flags |= sf_exclude;
        o->byte_size = 0;
      }
    }
  }
  return true;
}

// Builds the words of one output group. An earlier failure or a linker-created group makes it
// return at once, so it can be called for every section in turn.
void _tav_elf_write_group_contents(tav_file* file, tav_sect* g, bool* failed) {
  if ((g->sect_flags & (sf_group | sf_linker_created)) != sf_group || *failed) return;
  elf_section_data* gd = data_of(g);
  elf_section_header* h = &gd->own_header;
  const elf_output_data* out = elf_tdata(file)->output_data;

  if (h->sh_info == 0) {
    // With sh_info still unset, the key symbol's output index comes first; without one, the
    // section symbol of the group itself serves as the key.
    const tav_sym* key = gd->group_key.key_sym;
    if (key != nullptr && static_cast<uint32_t>(key->client.u) != 0) {
      h->sh_info = static_cast<uint32_t>(key->client.u);
    } else if (out->section_syms == nullptr) {
      _tav_report_assertion("elf", 3573);
    } else if (g->ordinal < out->section_sym_count && out->section_syms[g->ordinal] != nullptr) {
      h->sh_info = static_cast<uint32_t>(out->section_syms[g->ordinal]->client.u);
    }
  } else if (h->sh_info == group_from_input) {
    h->sh_info = elf_input_group_key_index(gd);
  }

  // Contents that exist already mean that the circle holds the output sections themselves.
  // Otherwise it holds input sections, and the words must name their output sections.
  const bool own_members = g->mem_contents != nullptr;
  uint8_t* buffer = g->mem_contents;
  if (!own_members) {
    buffer = static_cast<uint8_t*>(tav_file_alloc_zeroed(file, g->byte_size));
    if (buffer == nullptr && g->byte_size != 0) {
      *failed = true;
      return;
    }
    g->mem_contents = buffer;
  }
  h->contents = buffer;

  // Words go in from the end; none goes before the buffer's start.
  uint64_t at = g->byte_size;
  bool overflow = false;
  auto put = [&](uint32_t value) {
    // The first word is kept for the flags. With 12 bytes, two words land at 8 and 4, and a third
    // is refused as overflow.
    if (at < 2 * word) {
      overflow = true;
      return;
    }
    at -= word;
    store_word(file, buffer + at, value);
  };
  tav_sect* first = gd->next_member;
  tav_sect* m = first;
  while (m != nullptr) {
    tav_sect* s = own_members ? m : m->out_section;
    elf_section_data* md = data_of(m);
    // Members without an output section, or sent to the absolute section, get no word.
    if (s != nullptr && s != tav_abs_section && data_of(s) != nullptr) {
      elf_section_data* d = data_of(s);
      // An input member's relocation section is listed only if it was in the input group too; the
      // output having one is not enough. Filling runs backwards, so in the file the section's own
      // index comes before its relocation sections.
      if (d->rel_data.header != nullptr &&
          (own_members || (md->rel_data.header != nullptr && (md->rel_data.header->sh_flags & SHF_GROUP) != 0))) {
        d->rel_data.header->sh_flags |= SHF_GROUP;
        put(d->rel_data.number);
      }
      if (d->rela_data.header != nullptr &&
          (own_members ||
           (md->rela_data.header != nullptr && (md->rela_data.header->sh_flags & SHF_GROUP) != 0))) {
        d->rela_data.header->sh_flags |= SHF_GROUP;
        put(d->rela_data.number);
      }
      put(static_cast<uint32_t>(d->section_number));
    }
    m = md->next_member;
    if (m == first) break;
  }
  // The size came from the input's list, which may name a relocation
  // section of a section outside the group, or a member twice.
  if (overflow || at != word) {
    // The fill must stop exactly above the flag word. A 12-byte group with a single member stops
    // at 8 and fails, as the word at 4 would stay unset.
    _tav_report_error(tav_tr("%pB: the sections of group section `%pA' do not fill it"), file, g);
    tav_set_error(tav_err_bad_input_value);
    *failed = true;
    return;
  }
  if (g->byte_size >= word) store_word(file, buffer, (g->sect_flags & sf_link_once) != 0 ? GRP_COMDAT : 0);
}
