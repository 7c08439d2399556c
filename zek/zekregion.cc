/*
 * Keeps the memory regions in one linked list and hands them out by name, alias or section flags.
 * lang_eval_regions turns the origin and length trees into numbers and sets each `current` to its
 * origin, so it has to run before sections are placed. As sizing moves `current` on, region_check
 * holds it against the bounds and marks regions that are full, and lang_report_region_overflows
 * uses that mark to print the totals.
 */
#include "zek/zekregion.h"

#include <cstring>

#include "zek/zekctx.h"
#include "zek/zekeval.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"
#include "zek/zekstmt.h"

mem_region* mem_region_list;

namespace {

constexpr const char* default_region = "*default*";

bool region_has_name(const mem_region* r, const char* name) {
  if (std::strcmp(r->name, name) == 0) return true;
  for (const region_alias* a = r->aliases; a != nullptr; a = a->next)
    if (std::strcmp(a->name, name) == 0) return true;
  return false;
}

}  // namespace

mem_region* lang_lookup_region(const char* name, bool create) {
  if (name == nullptr) return nullptr;
  for (mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    if (region_has_name(r, name)) {
      if (create)
        report_error(zek_tr("%P:%pS: warning: redeclaration of memory region `%s'\n"), nullptr,
                     name);
      return r;
    }
  }
  // The default region is made without a word. Another name is warned about once, because the
  // region created below is found by the next lookup.
  if (!create && std::strcmp(name, default_region) != 0)
    report_error(zek_tr("%P:%pS: warning: memory region `%s' not declared\n"), nullptr, name);
  auto* r = layout_new<mem_region>();
  *r = mem_region{};
  r->name = layout_strdup(name);
  // All ones: with origin 0, no address can fail the distance test in region_check.
  r->length = ~uint64_t{0};
  // Appended at the end, since lang_region_for_flags takes the first match in list order.
  mem_region** tail = &mem_region_list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = r;
  return r;
}

void lang_add_region_alias(const char* alias, const char* region_name) {
  if (std::strcmp(alias, default_region) == 0 || std::strcmp(region_name, default_region) == 0)
    report_error(zek_tr("%F%P:%pS: error: alias for default memory region\n"), nullptr);
  mem_region* owner = nullptr;
  // Goes on after the owner is found, because the alias must be compared with the names and
  // aliases of all regions.
  for (mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    if (region_has_name(r, alias))
      report_error(zek_tr("%F%P:%pS: error: redefinition of memory region alias `%s'\n"),
                   nullptr, alias);
    if (owner == nullptr && region_has_name(r, region_name)) owner = r;
  }
  if (owner == nullptr)
    report_error(zek_tr("%F%P:%pS: error: memory region `%s' for alias `%s' does not exist\n"),
                 nullptr, region_name, alias);
  auto* a = layout_new<region_alias>();
  *a = region_alias{layout_strdup(alias), owner->aliases};
  owner->aliases = a;
}

void lang_set_region_attributes(mem_region* region, const char* letters, bool inverted) {
  uint32_t* target = inverted ? &region->not_flags : &region->flags;
  // With letters "rx!w" and `inverted` false, sf_read_only and sf_code go into flags and sf_data
  // into not_flags. A second `!` would switch back to flags.
  for (const char* p = letters; *p != '\0'; ++p) {
    switch (*p) {
      case '!': target = target == &region->flags ? &region->not_flags : &region->flags; break;
      case 'A': case 'a': *target |= sf_alloc; break;
      case 'I': case 'i': case 'L': case 'l': *target |= sf_load; break;
      case 'R': case 'r': *target |= sf_read_only; break;
      case 'X': case 'x': *target |= sf_code; break;
      case 'W': case 'w': *target |= sf_data; break;
      default:
        report_error(zek_tr("%F%P: invalid character %c (%d) in flags\n"), *p, *p);
    }
  }
}

void lang_choose_regions(mem_region** region, mem_region** lma_region, const char* region_name,
                         const char* lma_region_name, bool has_lma, bool has_vma) {
  *lma_region = lang_lookup_region(lma_region_name, false);
  // A section with a load region but neither an address nor a region of its own runs from the load
  // region too. Both pointers are then equal, which choose_lma tests for.
  if (lma_region_name != nullptr && !has_vma && region_name != nullptr &&
      std::strcmp(region_name, default_region) == 0)
    *region = *lma_region;
  else
    *region = lang_lookup_region(region_name, false);
  if (has_lma && lma_region_name != nullptr)
    report_error(zek_tr("%X%P:%pS: section has both a load address and a load region\n"),
                 nullptr);
}

mem_region* lang_default_region() { return lang_lookup_region(default_region, false); }

bool lang_is_default_region(const mem_region* region) {
  return region != nullptr && std::strcmp(region->name, default_region) == 0;
}

mem_region* lang_region_for_flags(uint32_t flags) {
  if ((flags & sf_alloc) != 0 && (flags & (sf_read_only | sf_code)) == 0) flags |= sf_data;
  // One shared bit is enough to accept or to refuse, and refusal wins. A region without accepted
  // flags is passed over here.
  for (mem_region* r = mem_region_list; r != nullptr; r = r->next)
    if ((r->flags & flags) != 0 && (r->not_flags & flags) == 0) return r;
  return lang_default_region();
}

void lang_eval_regions() {
  for (mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    // A region used but never declared keeps origin 0 and unlimited length.
    if (r->origin_tree == nullptr) {
      r->current = r->origin;
      continue;
    }
    xpr_eval_plain(r->origin_tree);
    if (!expr_result.valid)
      report_error(zek_tr("%F%P: invalid origin for memory region %s\n"), r->name);
    r->origin = expr_result.value;
    r->current = r->origin;
    xpr_eval_plain(r->length_tree);
    if (!expr_result.valid)
      report_error(zek_tr("%F%P: invalid length for memory region %s\n"), r->name);
    r->length = expr_result.value;
  }
}

void region_check(out_sect_stmt* s, mem_region* region, const expr_node* tree, uint64_t base) {
  uint64_t cur = region->current;
  // Taking the distance avoids overflow: origin 0x1000 plus an all-ones length would wrap to
  // 0xfff. A region filled exactly to its end still passes.
  if (cur >= region->origin && cur - region->origin <= region->length) return;
  // A region reaching the top of the address space has an end that wraps: origin
  // 0xffffffffffff0000 and length 0x10000 give 0. A non-zero `base` shows that the section ran up
  // to that end and did not start at 0.
  if (cur == region->origin + region->length && base != 0) return;
  if (tree != nullptr) {
    report_error(zek_tr("%X%P: address 0x%v of %pB section `%s' is not within region `%s'\n"),
                 cur, link_ctx.output_file, s->section->sect_name, region->name);
  } else if (!region->had_full_message) {
    // Set only in this branch, so an overrun by a section with an address tree does not by itself
    // bring the region into the overflow totals.
    region->had_full_message = 1;
    report_error(zek_tr("%X%P: %pB section `%s' will not fit in region `%s'\n"),
                 link_ctx.output_file, s->section->sect_name, region->name);
  }
}

void lang_report_region_overflows() {
  for (const mem_region* r = mem_region_list; r != nullptr; r = r->next) {
    if (!r->had_full_message) continue;
    // Origin 0x1000, length 0x100 and a current address of 0x1108 give an overflow of 8.
    auto overflow = static_cast<unsigned long>(r->current - (r->origin + r->length));
    report_error(overflow == 1 ? zek_tr("%X%P: region `%s' overflowed by %lu byte\n")
                               : zek_tr("%X%P: region `%s' overflowed by %lu bytes\n"),
                 r->name, overflow);
  }
}
