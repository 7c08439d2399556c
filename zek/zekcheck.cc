// Checks of the laid-out output sections: addresses that wrap around the
// address space, load and virtual address ranges that overlap, and regions
// that overflowed.
#include <cstdlib>
#include <vector>

#include "tav/arch/archures.h"
#include "zek/zekctx.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekregion.h"
#include "zek/zeksize.h"

namespace {

// Equal addresses are ordered by uid, because std::qsort leaves equal elements in no particular
// order. The result is 0 only when address and uid both match.
int compare_keys(uint64_t a, uint64_t b, const tav_sect* sa, const tav_sect* sb) {
  if (a != b) return a < b ? -1 : 1;
  if (sa->uid != sb->uid) return sa->uid < sb->uid ? -1 : 1;
  return 0;
}

void check_wrap_around(tav_file* out) {
  uint32_t bits = tav_file_address_bits(out);
  // Shifting a 64-bit value by 64 is undefined, so 64 bits or more take the all-ones mask
  // directly.
  uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  for (const tav_sect* s = out->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_alloc) == 0) continue;
    uint64_t end = (s->vaddr + s->byte_size) & mask;
    // An end of 0 is a section that stops exactly at the top of the address space, which is
    // allowed: with 32 bits, 0xfffff000 plus 0x1000 masks to 0. A size of 0x1800 gives 0x800
    // instead, below the start, and is reported.
    if (end != 0 && end < (s->vaddr & mask)) {
      report_error(zek_tr("%X%P: section %s VMA wraps around address space\n"), s->sect_name);
      // One message per section: a wrapped VMA skips the LMA test.
      continue;
    }
    end = (s->load_addr + s->byte_size) & mask;
    if (end != 0 && end < (s->load_addr & mask))
      report_error(zek_tr("%X%P: section %s LMA wraps around address space\n"), s->sect_name);
  }
}

struct range {
  uint64_t start;
  uint64_t end;  // last address unit; below start when the range wraps
};

// The end is inclusive: 0x200 units at 0x1000 end at 0x11ff. The section must hold at least one
// unit, or the end falls below the start and reads as a wrapped range.
range lma_range(const tav_sect* s) {
  return {s->load_addr, s->load_addr + to_addr_units(s->byte_size) - 1};
}
range vma_range(const tav_sect* s) {
  return {s->vaddr, s->vaddr + to_addr_units(s->byte_size) - 1};
}

// Relies on the caller having sorted by start, so that `r` never begins before `previous` and one
// comparison is enough. A `previous` that wraps runs to the top of the address space, so it
// overlaps whatever follows it.
bool overlaps(const range& r, const range& previous) {
  return r.start <= previous.end || previous.end < previous.start;
}

void check_lma_overlaps(std::vector<section_check>& sections) {
  std::qsort(sections.data(), sections.size(), sizeof(section_check), compare_lma);
  const tav_sect* previous = nullptr;
  for (section_check& c : sections) {
    // Skipped sections do not become `previous`, so each loaded section is compared with the
    // nearest loaded one before it.
    if ((c.section->sect_flags & sf_load) == 0) continue;
    if (previous != nullptr) {
      range r = lma_range(c.section), p = lma_range(previous);
      if (overlaps(r, p)) {
        report_error(zek_tr("%X%P: section %s LMA [%V,%V] overlaps section %s LMA [%V,%V]\n"),
                     c.section->sect_name, r.start, r.end, previous->sect_name, p.start, p.end);
        // Keeps check_vma_overlaps from reporting the same section again.
        c.warned = true;
      }
    }
    previous = c.section;
  }
}

void check_vma_overlaps(std::vector<section_check>& sections) {
  std::qsort(sections.data(), sections.size(), sizeof(section_check), compare_vma);
  // Sections sharing a start are overlays: no test at all.
  for (size_t i = 1; i < sections.size(); ++i)
    if (sections[i].section->vaddr == sections[i - 1].section->vaddr) return;
  for (size_t i = 1; i < sections.size(); ++i) {
    const tav_sect* s = sections[i].section;
    const tav_sect* previous = sections[i - 1].section;
    range r = vma_range(s), p = vma_range(previous);
    if (!sections[i].warned && overlaps(r, p))
      report_error(zek_tr("%X%P: section %s VMA [%V,%V] overlaps section %s VMA [%V,%V]\n"),
                   s->sect_name, r.start, r.end, previous->sect_name, p.start, p.end);
  }
}

}  // namespace

int compare_lma(const void* a, const void* b) {
  const tav_sect* sa = static_cast<const section_check*>(a)->section;
  const tav_sect* sb = static_cast<const section_check*>(b)->section;
  return compare_keys(sa->load_addr, sb->load_addr, sa, sb);
}

int compare_vma(const void* a, const void* b) {
  const tav_sect* sa = static_cast<const section_check*>(a)->section;
  const tav_sect* sb = static_cast<const section_check*>(b)->section;
  return compare_keys(sa->vaddr, sb->vaddr, sa, sb);
}

void lang_check_section_addresses() {
  tav_file* out = link_ctx.output_file;
  check_wrap_around(out);
  if (out->section_total <= 1) return;
  std::vector<section_check> sections;
  for (tav_sect* s = out->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_alloc) == 0 || is_tls_without_contents(s) || s->byte_size == 0)
      continue;
    sections.push_back({s, false});
  }
  if (sections.size() < 2) return;
  // The LMA pass goes first because it sets the `warned` flags that the VMA pass reads. Both sort
  // the same vector, and the flag moves with its section.
  check_lma_overlaps(sections);
  check_vma_overlaps(sections);
  lang_report_region_overflows();
}
