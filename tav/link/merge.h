// Merging of mergeable sections: input sections of constants or strings
// that go to the same output section share one table of unique entries;
// a string that ends another one shares its bytes. Offsets into the input
// sections as read are translated into the merged output.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct link_context;
// One class of like sections: same output section, flags, entity size and
// alignment. The caller holds the list head.
struct merge_group;

// Told about an input section that merging drops from the link.
using merge_removed_fn = void (*)(tav_file* file, tav_sect* section);

// Registers one input section with the merge flag. `*slot` receives the
// section's merge data (left alone when the section is not merged, NULL on
// failure); it is cleared again when merging drops the section. Sections
// that cannot be merged safely are left alone, with true.
bool _tav_add_merge_section(tav_file* file, merge_group** groups, tav_sect* section, void** slot);

// Merges every group once all inputs are registered: lays out each section's
// surviving entries and sets its new size; a section left without entries is
// excluded and kept.
bool _tav_merge_all_groups(tav_file* output, link_context* info, merge_group* groups,
                           merge_removed_fn removed);

// Writes the input section's share of the merged contents at its place in
// the output section.
bool _tav_write_merged_section(tav_file* output, tav_sect* section, void* merge_data);

// The merged offset of `offset` in `*section` as read; `*section` becomes the
// section that now holds the entry.
uint64_t _tav_merged_section_offset(tav_file* output, tav_sect** section, void* merge_data,
                                    uint64_t offset);

void _tav_merge_info_free(merge_group* groups);
