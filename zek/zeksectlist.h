// Moves within an output file's section list, which the layout reorders
// to follow the statements. A section taken out keeps its own links, so
// later readers can tell that it left the list.
#pragma once

#include <cstddef>

#include "tav/base/tav.h"

// Puts the run [first, last] (already out of the list) at the link `link`:
// the file's head link or the `next_sect` field of a section in the list.
inline void sect_list_link_range(tav_file* file, tav_sect** link, tav_sect* first,
                                 tav_sect* last) {
  tav_sect* before = link == &file->first_section
                         ? nullptr
                         : reinterpret_cast<tav_sect*>(reinterpret_cast<char*>(link) -
                                                       offsetof(tav_sect, next_sect));
  tav_sect* after = *link;
  first->prev_sect = before;
  last->next_sect = after;
  *link = first;
  if (after != nullptr)
    after->prev_sect = last;
  else
    file->last_section = last;
}

// Takes the run [first, last] out, keeping its inner links.
inline void sect_list_unlink_range(tav_file* file, tav_sect* first, tav_sect* last) {
  if (first->prev_sect != nullptr)
    first->prev_sect->next_sect = last->next_sect;
  else
    file->first_section = last->next_sect;
  if (last->next_sect != nullptr)
    last->next_sect->prev_sect = first->prev_sect;
  else
    file->last_section = first->prev_sect;
}

// Takes `s` out of the list; the count of sections is left alone.
inline void sect_list_unlink(tav_file* file, tav_sect* s) { sect_list_unlink_range(file, s, s); }
