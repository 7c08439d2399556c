// The sizing entry: one pass, then the data-segment step. With relro the
// segment start moves so that the relro part ends on a common-page
// boundary; without it the start may move so that the segment's partial
// first and last pages share one page.
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekeval.h"
#include "zek/zekmisc.h"
#include "zek/zekoutlayout.h"
#include "zek/zekoutsect.h"
#include "zek/zeksize.h"

namespace {

void resize(bool* relax, bool check_regions) {
  lang_reset_for_sizing();
  lang_size_sections_pass(relax, check_regions);
}

void adjust_for_relro(bool* relax, bool check_regions) {
  data_segment_state& ds = dataseg_state;
  uint64_t old_base = ds.ds_base;
  uint64_t relro_end_aligned = round_up_to(ds.ds_relro_end, ds.ds_pagesize);
  uint64_t desired_end = relro_end_aligned - ds.ds_relro_offset;
  uint64_t relro_vma_end = ds.ds_relro_end - ds.ds_relro_offset;
  bool below_zero = false;
  for (tav_sect* o = link_ctx.output_file->last_section; o != nullptr; o = o->prev_sect) {
    if ((o->sect_flags & sf_alloc) == 0 || o->vaddr < ds.ds_base || o->vaddr >= relro_vma_end)
      continue;
    const uint64_t size = is_tls_without_contents(o) ? 0 : to_addr_units(o->byte_size);
    below_zero = below_zero || size > desired_end;
    desired_end = align_power_down(desired_end - size, o->sect_align_power);
  }
  ds.ds_phase = ds_phase_relro_adjusted;
  // The relro sections lie before the segment's start (a region placed
  // them there) or overlap: a script fault.
  if (below_zero || desired_end < ds.ds_base)
    report_error(zek_tr("%F%P:%pS: the relro sections do not fit between %V (DATA_SEGMENT_ALIGN) "
                        "and %V (DATA_SEGMENT_RELRO_END)\n"),
                 data_segment_relro_end_node, ds.ds_base, relro_vma_end);
  ds.ds_base = desired_end;
  resize(relax, check_regions);
  if (relro_end_aligned < ds.ds_relro_end) {
    // Padding grew the relro part past the page: keep the old start.
    ds.ds_base = old_base;
    resize(relax, check_regions);
  }
}

void adjust_to_save_page(bool* relax, bool check_regions) {
  data_segment_state& ds = dataseg_state;
  uint64_t page = ds.ds_pagesize;
  if (page != 0) {
    uint64_t first = (page - ds.ds_base % page) % page;
    uint64_t last = ds.ds_end % page;
    if (first != 0 && last != 0 && ds.ds_base / page != ds.ds_end / page && first + last <= page) {
      ds.ds_phase = ds_phase_adjusted;
      resize(relax, check_regions);
      return;
    }
  }
  ds.ds_phase = ds_phase_done;
}

}  // namespace

void lang_size_sections(bool* relax, bool check_regions) {
  data_segment_state& ds = dataseg_state;
  eval_phase = 2;
  ds.ds_phase = ds_phase_none;
  lang_size_sections_pass(relax, check_regions);
  if (ds.ds_phase != ds_phase_end_seen) {
    ds.ds_phase = ds_phase_done;
    return;
  }
  if (link_ctx.relro && ds.ds_relro_end != 0) {
    adjust_for_relro(relax, check_regions);
    link_ctx.relro_start = ds.ds_base;
    link_ctx.relro_end = ds.ds_relro_end;
  } else {
    adjust_to_save_page(relax, check_regions);
  }
}
