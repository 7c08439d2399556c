// OVERLAY: output sections that share one start address; dot moves past the
// largest of them.
#include <string>
#include <vector>

#include "support/char_class.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zektoken.h"

using namespace tok;

namespace {

struct overlay_node {
  overlay_node* next;
  out_sect_stmt* os;
};

// MAX over the member sizes, kept as a stack of balanced subtrees of
// 1, 2, 4 ... leaves in member order: a chain one level per member would
// make evaluation recurse as deep as the overlay is long.
struct size_subtree {
  expr_node* tree;
  size_t leaves;
};

expr_node* overlay_vma;
expr_node* overlay_subalign;
std::vector<size_subtree> overlay_sizes;
overlay_node* overlay_list;  // newest first

void add_member_size(expr_node* size) {
  overlay_sizes.push_back({size, 1});
  while (overlay_sizes.size() >= 2) {
    size_subtree right = overlay_sizes.back();
    size_subtree& left = overlay_sizes[overlay_sizes.size() - 2];
    if (left.leaves != right.leaves) break;
    left = {xpr_make_binary(MAX_K, left.tree, right.tree), left.leaves * 2};
    overlay_sizes.pop_back();
  }
}

// The largest member size; the same value as MAX(MAX(MAX(a, b), c), ...).
expr_node* overlay_max() {
  expr_node* max = overlay_sizes.front().tree;
  for (size_t i = 1; i < overlay_sizes.size(); ++i)
    max = xpr_make_binary(MAX_K, max, overlay_sizes[i].tree);
  return max;
}

}  // namespace

void lang_reset_overlay() {
  overlay_vma = overlay_subalign = nullptr;
  overlay_sizes.clear();
  overlay_list = nullptr;
}

void lang_open_overlay(expr_node* vma, expr_node* subalign) {
  if (overlay_vma != nullptr || overlay_subalign != nullptr || !overlay_sizes.empty() ||
      overlay_list != nullptr)
    report_internal_error("zek/zekoverlay", __LINE__);
  overlay_vma = vma;
  overlay_subalign = subalign;
}

void lang_open_overlay_member(const char* name) {
  out_sect_stmt* os =
      lang_enter_out_sect(name, overlay_vma, 1, nullptr, overlay_subalign, nullptr, 0, 0);
  bool first = overlay_list == nullptr;
  // Every later member starts where the first one does.
  if (first) overlay_vma = xpr_make_name(ADDR, name);
  auto* n = layout_new<overlay_node>();
  *n = overlay_node{overlay_list, os};
  overlay_list = n;
  add_member_size(xpr_make_name(SIZEOF, name));
}

void lang_close_overlay_member(fill_spec* fill, phdr_name_node* phdrs) {
  out_sect_stmt* os = current_out_sect;
  lang_leave_out_sect(fill, "*default*", phdrs, nullptr);
  std::string clean;
  for (const char* p = os->name; *p != '\0'; ++p)
    if (char_class::is_alnum(static_cast<unsigned char>(*p)) || *p == '_') clean += *p;
  const char* start = layout_strdup("__load_start_" + clean);
  const char* stop = layout_strdup("__load_stop_" + clean);
  lang_add_assign_stmt(xpr_make_provide(start, xpr_make_name(LOADADDR, os->name), 0));
  lang_add_assign_stmt(xpr_make_provide(
      stop,
      xpr_make_binary('+', xpr_make_name(LOADADDR, os->name), xpr_make_name(SIZEOF, os->name)), 0));
}

void lang_close_overlay(expr_node* lma, int nocrossrefs, fill_spec* fill, const char* region_name,
                        phdr_name_node* phdrs, const char* lma_region_name) {
  mem_region *region, *lma_region;
  lang_choose_regions(&region, &lma_region, region_name, lma_region_name, lma != nullptr,
                      overlay_vma != nullptr);
  if (overlay_list != nullptr) {
    out_sect_stmt* last = overlay_list->os;
    last->update_dot_tree =
        xpr_make_assign(".", xpr_make_binary('+', overlay_vma, overlay_max()), 0);
    last->has_assignment = 1;
  }
  xref_name_node* names = nullptr;
  for (overlay_node* n = overlay_list; n != nullptr; n = n->next) {
    out_sect_stmt* os = n->os;
    if (os->fill == nullptr) os->fill = fill;
    os->region = region;
    os->lma_region = lma_region;
    if (os->phdrs == nullptr) os->phdrs = phdrs;
    if (n->next == nullptr) {
      // Only the first member has an explicit load address.
      os->sectype = 0;
      os->load_base = lma;
    }
    if (nocrossrefs) {
      auto* x = layout_new<xref_name_node>();
      *x = xref_name_node{names, os->name};
      names = x;
    }
  }
  if (nocrossrefs) lang_add_nocrossrefs(names);
  lang_reset_overlay();
}
