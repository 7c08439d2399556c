/*
 * Turns a file's output sections into an ordered list of segment records and works out the bytes
 * the program headers need. _tav_elf_build_segment_map drives this: without a given map,
 * build_new_map sorts the allocated sections, cuts them into PT_LOAD runs and appends the special
 * segments. The map is then tidied, offered to the back end's hook and counted. Before a map
 * exists, get_program_header_size estimates the table from the sections, and build_load_segments
 * uses that figure to judge whether the headers fit before the first section. The steps share
 * segment_map and phdr_size in the output data.
 */
#include "tav/elf/elf_segment_map.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/base/bit_fields.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Bounds the segment types made for mbind sections, since sh_info is added to PT_KIV_MBIND_LO.
constexpr uint32_t mbind_max_info = 4096;

bool is_loaded(const tav_sect* s) { return (s->sect_flags & sf_load) != 0; }
bool is_tls(const tav_sect* s) { return (s->sect_flags & sf_thread_local) != 0; }
bool is_note_name(const tav_sect* s) { return std::strncmp(s->sect_name, ".note", 5) == 0; }

const elf_section_header* header_of(const tav_sect* s) {
  const elf_section_data* d = elf_section_data_of(s);
  return d != nullptr ? &d->own_header : nullptr;
}
// A true result also means header_of is not null, so callers may then read the header directly.
bool is_mbind(const tav_sect* s) {
  const elf_section_header* h = header_of(s);
  return h != nullptr && (h->sh_flags & SHF_KIV_MBIND) != 0;
}

// An unsigned sum smaller than an operand has wrapped; it is pinned to the maximum so that later
// comparisons do not see a small address.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a + b < a ? ~uint64_t{0} : a + b; }
// `page` must not be zero but need not be a power of two. With page 0x1000, 0x1234 gives 0x2000
// and 0x2000 stays as it is.
uint64_t round_up_saturating(uint64_t value, uint64_t page) {
  uint64_t rest = value % page;
  return rest == 0 ? value : add_saturating(value - rest, page);
}

elf_segment_map* one_section_record(tav_file* file, uint32_t type, tav_sect* s) {
  elf_segment_map* m = elf_new_segment_record(file, 1);
  if (m == nullptr) return nullptr;
  m->p_type = type;
  m->sections[0] = s;
  m->section_count = 1;
  return m;
}

// Appends records at a tail pointer.
struct map_builder {
  elf_segment_map* head = nullptr;
  // Points at head while the list is empty and at the last record's next afterwards, so add needs
  // no special first case. It points into the builder itself, so pass the builder by reference,
  // not by copy.
  elf_segment_map** tail = &head;
  void add(elf_segment_map* m) {
    *tail = m;
    // The record's own next is still null from the zeroed allocation and ends the list.
    tail = &m->next;
  }
};

uint32_t count_records(const elf_segment_map* m) {
  uint32_t n = 0;
  for (; m != nullptr; m = m->next) ++n;
  return n;
}

// Compacts each record's section array in place. `link` is the pointer that leads to the current
// record, so the head is unlinked like any other.
void tidy_segment_map(elf_output_data* out, bool given) {
  for (elf_segment_map** link = &out->segment_map; *link != nullptr;) {
    elf_segment_map* m = *link;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->section_count; ++i) {
      tav_sect* s = m->sections[i];
      if ((s->sect_flags & sf_exclude) != 0) continue;
      if (m->p_type == PT_LOAD && (s->sect_flags & sf_alloc) == 0) continue;
      m->sections[kept++] = s;
    }
    m->section_count = kept;
    // An emptied PT_LOAD is dropped only from a map built here; a given map keeps it, and so does
    // a record that carries the program headers.
    if (m->p_type == PT_LOAD && kept == 0 && !given && !m->has_phdrs) {
      *link = m->next;
      // `link` stays put because it already leads to the following record.
      continue;
    }
    link = &m->next;
  }
}

// Notes: a run of 4-aligned loaded notes laid end to end shares a PT_NOTE.
bool add_note_segments(tav_file* file, map_builder& list) {
  // This walks the file's section list, not the sorted array, so only notes that are neighbours in
  // that list can share a segment.
  for (tav_sect* s = file->first_section; s != nullptr;) {
    if (!is_loaded(s) || !is_note_name(s)) {
      s = s->next_sect;
      continue;
    }
    if (is_tls(s)) _tav_report_assertion("elf", 5107);
    uint32_t n = 1;
    tav_sect* last = s;
    // A note with another alignment gets a segment of its own, with n left at 1.
    if (s->sect_align_power == 2) {
      for (tav_sect* t = s->next_sect; t != nullptr; t = t->next_sect) {
        if (t->sect_align_power != 2 || !is_loaded(t) || !is_note_name(t)) break;
        uint64_t end = last->load_addr + last->byte_size;
        // The next note must start exactly at the padded end of the last: one at 0x100 of 0x15
        // bytes ends at 0x115, so its successor must load at 0x118.
        if (t->load_addr != ((end + 3) & ~uint64_t{3})) break;
        last = t;
        ++n;
      }
    }
    elf_segment_map* m = elf_new_segment_record(file, n);
    if (m == nullptr) return false;
    m->p_type = PT_NOTE;
    // The run is consecutive in the list, so the count alone marks its end.
    for (tav_sect* t = s; m->section_count < n; t = t->next_sect) m->sections[m->section_count++] = t;
    list.add(m);
    s = last->next_sect;
  }
  return true;
}

// Takes tls_count consecutive sections from the first TLS one. If a different section lies
// between, it falls inside that window and shows that the TLS sections are not adjacent, which
// fails the build.
bool add_tls_segment(tav_file* file, map_builder& list, tav_sect* first_tls, uint32_t tls_count) {
  elf_segment_map* m = elf_new_segment_record(file, tls_count);
  if (m == nullptr) return false;
  m->p_type = PT_TLS;
  m->p_flags = PF_R;
  m->flags_given = 1;
  bool adjacent = true;
  tav_sect* s = first_tls;
  for (uint32_t i = 0; i < tls_count && s != nullptr; ++i, s = s->next_sect) {
    if (!is_tls(s)) adjacent = false;
    m->sections[m->section_count++] = s;
  }
  if (!adjacent) {
    _tav_report_error(tav_tr("%pB: TLS sections are not adjacent:"), file);
    // Counts TLS sections only, so the listing runs to the last of them and names the intruders on
    // the way.
    uint32_t listed = 0;
    for (s = first_tls; s != nullptr && listed < tls_count; s = s->next_sect) {
      if (is_tls(s)) {
        _tav_report_error("\t    TLS: %pA", s);
        ++listed;
      } else {
        _tav_report_error("\tnon-TLS: %pA", s);
      }
    }
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  list.add(m);
  return true;
}

bool has_loaded_contents(const elf_segment_map* m) {
  for (uint32_t i = 0; i < m->section_count; ++i)
    if ((m->sections[i]->sect_flags & (sf_load | sf_has_contents)) == (sf_load | sf_has_contents))
      return true;
  return false;
}

// Permissions gathered by the segment now open. They are reset at a split and otherwise only
// switched on.
struct walk_state {
  bool writable;
  bool executable;
};

// Whether the sorted section `s` after `prev` opens a new segment.
bool wants_new_segment(tav_file* file, link_context* link, tav_sect* s, tav_sect* prev,
                       uint64_t last_size, uint64_t page, const walk_state& seg) {
  const bool demand_paged = (file->file_flags & ff_demand_paged) != 0;
  const uint64_t prev_end = prev->load_addr + last_size;
  // A segment has one virtual and one physical start, so all its sections must share the same
  // distance between the two. The tests below run in order and the first that applies decides.
  if (prev->load_addr - prev->vaddr != s->load_addr - s->vaddr) return true;
  // Overlapping load addresses, or a previous end that wrapped past the top, cannot continue one
  // segment.
  if (s->load_addr < prev_end || prev_end < prev->load_addr) return true;
  // A section starting on the page of the previous one's last byte stays with it, even if
  // permissions differ. With page 0x1000, an end of 0x1800 and a start of 0x1820 both fall on page
  // 1.
  if (demand_paged && (prev_end - 1) / page == s->load_addr / page) return false;
  // Splits when at least one whole page lies unused between the two. With page 0x1000 and an end
  // of 0x1800, the limit is 0x3000: a start of 0x3000 splits, 0x2800 does not by this test.
  const uint64_t gap_end = add_saturating(round_up_saturating(prev_end, page), page);
  if (prev->load_addr < gap_end && gap_end <= s->load_addr) return true;
  // File contents form the front part of a segment, so loaded data after a section without any
  // would force file space for the zero-filled part.
  if ((prev->sect_flags & (sf_load | sf_thread_local)) == 0 &&
      (s->sect_flags & (sf_load | sf_thread_local)) != 0)
    return true;
  if (!demand_paged) return false;
  if (link != nullptr && link->separate_code && ((s->sect_flags & sf_code) != 0) != seg.executable)
    return true;
  // Only the step from read-only to writable splits; a read-only section after a writable one
  // joins it.
  if (!seg.writable && (s->sect_flags & sf_read_only) == 0) return true;
  return false;
}

// Keeps the run from `start` to `i` open and emits a PT_LOAD whenever a split is decided. `count`
// must be at least 1, because sorted[0] is read without a test.
bool build_load_segments(tav_file* file, link_context* link, tav_sect** sorted, uint32_t count,
                         bool headers_in_first, map_builder& list) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  elf_output_data* out = elf_tdata(file)->output_data;
  // A back end without a page size gets 1, which keeps the divisions defined.
  const uint64_t page = be->largest_page_size != 0 ? be->largest_page_size : 1;
  const uint64_t phdr_bytes =
      out->phdr_size != elf_phdr_size_unknown ? out->phdr_size : get_program_header_size(file, link);
  const uint64_t header_size = phdr_bytes + be->class_sizes->ehdr_size;
  const uint64_t mask = tav_file_class_bits(file) == 32 ? 0xffffffffu : ~uint64_t{0};

  // Keeps the end of a section that runs over the top of the address space. In a 32-bit file,
  // 0x2000 bytes at 0xfffff000 end at 0x1000 after masking, below their start.
  uint64_t wrap = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t lma = sorted[i]->load_addr & mask;
    uint64_t end = (sorted[i]->load_addr + sorted[i]->byte_size) & mask;
    if (end < lma) wrap = end;
  }

  if ((file->file_flags & ff_demand_paged) == 0) {
    headers_in_first = false;
  } else {
    uint64_t first = sorted[0]->load_addr & mask;
    // The headers fit if they end before the first section within its page. With page 0x1000 and
    // 0x120 header bytes, a start of 0x10200 leaves room; 0x10080 does not, and the caller's
    // choice then stands.
    if (first >= header_size && first % page >= header_size % page &&
        first - first % page >= wrap)
      headers_in_first = true;
  }

  const link_notify_ops* ops = link != nullptr ? link->notify_ops : nullptr;
  uint32_t start = 0;
  walk_state seg{(sorted[0]->sect_flags & sf_read_only) == 0,
                 (sorted[0]->sect_flags & sf_code) != 0};
  // A thread-local section that is not loaded takes up no addresses, so the next section may start
  // at the same place without counting as an overlap.
  auto size_after = [](const tav_sect* s) {
    return (s->sect_flags & (sf_thread_local | sf_load)) == sf_thread_local ? 0 : s->byte_size;
  };
  uint64_t last_size = size_after(sorted[0]);
  for (uint32_t i = 1; i < count; ++i) {
    tav_sect* s = sorted[i];
    tav_sect* prev = sorted[i - 1];
    bool split = wants_new_segment(file, link, s, prev, last_size, page, seg);
    // The link's hook sees the proposed answer and has the last word either way.
    if (ops != nullptr && ops->segment_split_query != nullptr)
      split = ops->segment_split_query(link, file, s, prev, split);
    if (split) {
      elf_segment_map* m = elf_make_load_segment(file, sorted, start, i, headers_in_first);
      if (m == nullptr) return false;
      list.add(m);
      headers_in_first = false;
      start = i;
      seg = {(s->sect_flags & sf_read_only) == 0, (s->sect_flags & sf_code) != 0};
    } else {
      if ((s->sect_flags & sf_read_only) == 0) seg.writable = true;
      if ((s->sect_flags & sf_code) != 0) seg.executable = true;
    }
    last_size = size_after(s);
  }
  // A lone .tbss at the end gets no PT_LOAD.
  const tav_sect* last = sorted[count - 1];
  if (!(count - start == 1 && (last->sect_flags & (sf_thread_local | sf_load)) == sf_thread_local)) {
    elf_segment_map* m = elf_make_load_segment(file, sorted, start, count, headers_in_first);
    if (m == nullptr) return false;
    list.add(m);
  }
  return true;
}

// Stores the list in the output data only at the very end, so a failure leaves segment_map unset.
bool build_new_map(tav_file* file, link_context* link) {
  elf_output_data* out = elf_tdata(file)->output_data;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  map_builder list;

  std::vector<tav_sect*> sorted;
  sorted.reserve(file->section_total);
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    if ((s->sect_flags & sf_alloc) != 0) sorted.push_back(s);
  if (sorted.size() > file->section_total) _tav_report_assertion("elf", 4768);
  if (!sorted.empty())
    std::qsort(sorted.data(), sorted.size(), sizeof(tav_sect*), elf_section_layout_order);

  bool headers_in_first = false;
  tav_sect* interp = tav_find_section_named(file, ".interp");
  if (interp != nullptr && is_loaded(interp)) {
    elf_segment_map* phdr = elf_new_segment_record(file, 0);
    elf_segment_map* inter = one_section_record(file, PT_INTERP, interp);
    if (phdr == nullptr || inter == nullptr) return false;
    phdr->p_type = PT_PHDR;
    phdr->p_flags = PF_R;
    phdr->flags_given = 1;
    phdr->has_phdrs = 1;
    // ELF wants PT_PHDR and PT_INTERP ahead of the loadable entries, so both are added before the
    // PT_LOAD records.
    list.add(phdr);
    list.add(inter);
    headers_in_first = true;
  }

  if (!sorted.empty() &&
      !build_load_segments(file, link, sorted.data(), static_cast<uint32_t>(sorted.size()),
                           headers_in_first, list))
    return false;

  tav_sect* dynamic = tav_find_section_named(file, ".dynamic");
  if (dynamic != nullptr && is_loaded(dynamic)) {
    elf_segment_map* m = one_section_record(file, PT_DYNAMIC, dynamic);
    if (m == nullptr) return false;
    list.add(m);
  }

  if (!add_note_segments(file, list)) return false;
  uint32_t tls_count = 0;
  tav_sect* first_tls = nullptr;
  tav_sect* first_mbind = nullptr;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (is_tls(s)) {
      if (tls_count++ == 0) first_tls = s;
    }
    if (first_mbind == nullptr && is_mbind(s)) first_mbind = s;
  }
  if (tls_count != 0 && !add_tls_segment(file, list, first_tls, tls_count)) return false;

  if ((file->file_flags & ff_demand_paged) != 0) {
    for (tav_sect* s = first_mbind; s != nullptr; s = s->next_sect) {
      // Sections with too large an sh_info are passed over silently here; get_program_header_size
      // is where they are reported.
      if (!is_mbind(s) || header_of(s)->sh_info > mbind_max_info) continue;
      elf_segment_map* m = one_section_record(file, PT_KIV_MBIND_LO + header_of(s)->sh_info, s);
      if (m == nullptr) return false;
      m->p_flags = PF_R;
      if ((s->sect_flags & sf_read_only) == 0) m->p_flags |= PF_W;
      if ((s->sect_flags & sf_code) != 0) m->p_flags |= PF_X;
      m->flags_given = 1;
      list.add(m);
    }
  }

  if (out->eh_frame_hdr != nullptr && out->eh_frame_hdr->out_section != nullptr &&
      is_loaded(out->eh_frame_hdr->out_section)) {
    elf_segment_map* m = one_section_record(file, PT_KIV_EH_FRAME, out->eh_frame_hdr->out_section);
    if (m == nullptr) return false;
    list.add(m);
  }

  if (out->stack_flags != 0) {
    elf_segment_map* m = elf_new_segment_record(file, 0);
    if (m == nullptr) return false;
    m->p_type = PT_KIV_STACK;
    m->p_flags = out->stack_flags;
    m->flags_given = 1;
    m->p_align = be->stack_segment_align;
    m->align_given = be->stack_segment_align != 0;
    // Read as signed, a stack size with its top bit set counts as negative and, like zero, leaves
    // the size unset.
    if (link != nullptr && static_cast<int64_t>(link->stack_size) > 0) {
      m->given_size = link->stack_size;
      m->size_given = 1;
    }
    list.add(m);
  }

  if (link != nullptr && link->relro) {
    for (elf_segment_map* m = list.head; m != nullptr; m = m->next) {
      if (m->p_type != PT_LOAD || m->section_count == 0) continue;
      uint64_t first = m->sections[0]->vaddr;
      // Looks for a PT_LOAD that starts inside the relro range and has file contents. One record
      // is enough, and the break also stops the loop from walking on into the record just
      // appended.
      if (first >= link->relro_start && first < link->relro_end && has_loaded_contents(m)) {
        elf_segment_map* r = elf_new_segment_record(file, 0);
        if (r == nullptr) return false;
        r->p_type = PT_KIV_RELRO;
        list.add(r);
        break;
      }
    }
  }

  out->segment_map = list.head;
  return true;
}

}  // namespace

const char* elf_segment_type_name(uint32_t p_type) {
  switch (p_type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_KIV_EH_FRAME: return "EH_FRAME";
    case PT_KIV_STACK: return "STACK";
    case PT_KIV_RELRO: return "RELRO";
    // The mbind types form a range without names and end up here.
    default: return nullptr;
  }
}

elf_segment_map* elf_new_segment_record(tav_file* file, uint64_t count) {
  // Keeps one slot even for a record without sections, so `sections` points inside the block.
  const uint64_t slots = count == 0 ? 1 : count;
  if (slots > (UINT64_MAX - sizeof(elf_segment_map)) / sizeof(tav_sect*)) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  auto* m = static_cast<elf_segment_map*>(
      tav_file_alloc_zeroed(file, sizeof(elf_segment_map) + slots * sizeof(tav_sect*)));
  if (m == nullptr) return nullptr;
  // The pointer array lies directly behind the record in the same arena block, so the two share
  // one lifetime.
  m->sections = reinterpret_cast<tav_sect**>(m + 1);
  return m;
}

int elf_section_layout_order(const void* a, const void* b) {
  const tav_sect* x = *static_cast<tav_sect* const*>(a);
  const tav_sect* y = *static_cast<tav_sect* const*>(b);
  if (x->load_addr != y->load_addr) return x->load_addr < y->load_addr ? -1 : 1;
  if (x->vaddr != y->vaddr) return x->vaddr < y->vaddr ? -1 : 1;
  const bool xl = (x->sect_flags & (sf_load | sf_thread_local)) != 0;
  const bool yl = (y->sect_flags & (sf_load | sf_thread_local)) != 0;
  // At equal addresses, sections with file contents or thread-local data precede plain zero-filled
  // ones.
  if (xl != yl) return xl ? -1 : 1;
  const uint64_t xs = is_loaded(x) ? x->byte_size : 0;
  const uint64_t ys = is_loaded(y) ? y->byte_size : 0;
  // Empty sections go first: placed after a 0x40-byte section at the same address, an empty one
  // would look like an overlap and open a new segment.
  if (xs != ys) return xs < ys ? -1 : 1;
  return 0;
}

elf_segment_map* elf_make_load_segment(tav_file* file, tav_sect** sorted, uint32_t from,
                                       uint32_t to, bool headers) {
  elf_segment_map* m = elf_new_segment_record(file, to - from);
  if (m == nullptr) return nullptr;
  m->p_type = PT_LOAD;
  for (uint32_t i = from; i < to; ++i) m->sections[m->section_count++] = sorted[i];
  // Both conditions matter: a run that starts later in the array does not take the headers even if
  // asked.
  if (from == 0 && headers) {
    m->has_file_header = 1;
    m->has_phdrs = 1;
  }
  return m;
}

uint64_t get_program_header_size(tav_file* file, link_context* link) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_output_data* out = elf_tdata(file)->output_data;
  // Allows two entries for PT_LOAD, which nothing below counts; their real number is known only
  // once the sections are cut.
  uint64_t segs = 2;
  tav_sect* interp = tav_find_section_named(file, ".interp");
  // One entry each for PT_PHDR and PT_INTERP.
  if (interp != nullptr && is_loaded(interp)) segs += 2;
  if (tav_find_section_named(file, ".dynamic") != nullptr) ++segs;
  if (link != nullptr && link->relro) ++segs;
  if (out != nullptr && out->eh_frame_hdr != nullptr) ++segs;
  if (out != nullptr && out->stack_flags != 0) ++segs;

  bool any_tls = false;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (is_tls(s)) any_tls = true;
    if (!is_loaded(s) || !is_note_name(s)) continue;
    ++segs;
    if (s->sect_align_power != 2) continue;
    // A run of neighbouring 4-aligned notes counts as one entry; load addresses are not compared
    // here.
    while (s->next_sect != nullptr && s->next_sect->sect_align_power == 2 &&
           is_loaded(s->next_sect) && is_note_name(s->next_sect)) {
      s = s->next_sect;
      // The inner loop moves past sections the outer one will not visit, so TLS must be noted here
      // too.
      if (is_tls(s)) any_tls = true;
    }
  }
  if (any_tls) ++segs;

  if ((file->file_flags & ff_demand_paged) != 0) {
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (!is_mbind(s)) continue;
      uint32_t info = header_of(s)->sh_info;
      if (info > mbind_max_info) {
        _tav_report_error(tav_tr("%pB: KIV_MBIN section `%pA' has invalid sh_info field: %d"),
                          file, s, info);
        continue;
      }
      uint32_t page_power = tav_ceil_log2(be->common_page_size);
      // Asking for the size changes the section: with a common page of 4096, an alignment power of
      // 4 is raised to 12.
      if (s->sect_align_power < page_power) s->sect_align_power = page_power;
      ++segs;
    }
  }

  if (be->extra_segment_count != nullptr) {
    int extra = be->extra_segment_count(file, link);
    if (extra == -1) _tav_fatal_internal_error("elf", 4517, "get_program_header_size");
    segs += static_cast<uint64_t>(extra);
  }
  return segs * be->class_sizes->phdr_size;
}

// A relocatable link has no program headers. Otherwise the first answer is kept in phdr_size and
// repeated until _tav_elf_build_segment_map sets the final one. Nine 64-bit headers give 64 + 9 *
// 56 = 568 bytes.
uint64_t _tav_elf_header_bytes(tav_file* file, link_context* link) {
  const elf_class_sizes* sizes = tav_elf_file_backend(file)->class_sizes;
  if (link != nullptr && link_is_relocatable(*link)) return sizes->ehdr_size;
  elf_output_data* out = elf_tdata(file)->output_data;
  if (out->phdr_size == elf_phdr_size_unknown) {
    uint32_t n = count_records(out->segment_map);
    out->phdr_size = n != 0 ? uint64_t{n} * sizes->phdr_size : get_program_header_size(file, link);
  }
  return sizes->ehdr_size + out->phdr_size;
}

bool _tav_elf_build_segment_map(tav_file* file, link_context* link) {
  elf_output_data* out = elf_tdata(file)->output_data;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  // Must be read before building, as afterwards the map is set in both cases and tidying could not
  // tell them apart.
  const bool given = out->segment_map != nullptr;
  if (link != nullptr) link->segment_map_given = given;
  if (!given && file->first_section != nullptr && !build_new_map(file, link)) return false;
  tidy_segment_map(out, given);
  if (be->adjust_segment_map != nullptr && !be->adjust_segment_map(file, link)) return false;
  // Counted after the hook so that records it adds or removes are included; this replaces any
  // earlier estimate.
  out->phdr_size = uint64_t{count_records(out->segment_map)} * be->class_sizes->phdr_size;
  return true;
}
