/*
 * Keeps copies of section bytes in a linked list in the file's arena, for formats that write their
 * records later. Pieces are appended as they come; one that lands below the highest address so far
 * marks the list, and the next request for the pieces sorts it. The section-level functions find
 * the list in `format_state`, so it must be set up before the first write.
 */
#include "tav/text/data_pieces.h"

#include <cstring>

#include "tav/base/file_alloc.h"

namespace {

// Ranks differ between pieces, so no two compare equal. Pieces arriving at 0x20, 0x10, 0x10, 0x20
// get ranks 1, -2, -3, 4 and are sorted as -3, -2, 1, 4.
bool comes_before(const srec_data_piece* a, const srec_data_piece* b) {
  return a->address != b->address ? a->address < b->address : a->rank < b->rank;
}

// Merges two runs in order; returns the head and leaves `*tail` at the last.
srec_data_piece* merge_runs(srec_data_piece* a, srec_data_piece* b, srec_data_piece** tail) {
  // At least one run must hold a piece, or `*tail` would be left pointing at this local node.
  srec_data_piece head{};
  srec_data_piece* last = &head;
  while (a != nullptr && b != nullptr) {
    // A reference to the run that gives the next piece, so that stepping `taken` advances that
    // run.
    srec_data_piece*& taken = comes_before(b, a) ? b : a;
    last->next = taken;
    last = taken;
    taken = taken->next;
  }
  last->next = a != nullptr ? a : b;
  while (last->next != nullptr) last = last->next;
  *tail = last;
  return head.next;
}

// Cuts the first `count` pieces off `*rest`; returns them.
srec_data_piece* take_run(srec_data_piece** rest, uint64_t count) {
  srec_data_piece* first = *rest;
  srec_data_piece* last = nullptr;
  for (uint64_t i = 0; i < count && *rest != nullptr; ++i) {
    last = *rest;
    *rest = last->next;
  }
  // Ends the run here, because merge_runs follows the links until a null one.
  if (last != nullptr) last->next = nullptr;
  return first;
}

// Bottom-up merge sort: no memory beyond the list, n log n steps.
void sort_pieces(data_piece_list* list) {
  // Each pass merges neighbouring runs of `width` pieces: five pieces leave 3 runs, then 2, then
  // 1.
  for (uint64_t width = 1;; width *= 2) {
    srec_data_piece* rest = list->head;
    srec_data_piece* sorted_head = nullptr;
    srec_data_piece* sorted_tail = nullptr;
    uint64_t runs = 0;
    while (rest != nullptr) {
      srec_data_piece* a = take_run(&rest, width);
      srec_data_piece* b = take_run(&rest, width);
      srec_data_piece* tail = nullptr;
      srec_data_piece* merged = merge_runs(a, b, &tail);
      if (sorted_tail != nullptr)
        sorted_tail->next = merged;
      else
        sorted_head = merged;
      sorted_tail = tail;
      ++runs;
    }
    list->head = sorted_head;
    list->tail = sorted_tail;
    if (runs <= 1) return;
  }
}

}  // namespace

bool _tav_keep_data_piece(tav_file* file, data_piece_list* list, const void* data, uint64_t address,
                          uint64_t count) {
  auto* bytes = static_cast<uint8_t*>(tav_file_alloc(file, count));
  auto* piece = static_cast<srec_data_piece*>(tav_file_alloc(file, sizeof(srec_data_piece)));
  // The list has not been touched yet, so a failure here leaves it as it was.
  if (bytes == nullptr || piece == nullptr) return false;
  std::memcpy(bytes, data, count);
  const int64_t arrival = ++list->arrivals;
  const bool in_order = list->tail == nullptr || address >= list->highest;
  *piece = {nullptr, bytes, address, count, in_order ? arrival : -arrival};
  if (in_order) {
    list->highest = address;
  } else {
    list->out_of_order = true;
  }
  if (list->tail != nullptr)
    list->tail->next = piece;
  else
    list->head = piece;
  list->tail = piece;
  return true;
}

const srec_data_piece* _tav_data_pieces_in_order(data_piece_list* list) {
  if (list->out_of_order) {
    sort_pieces(list);
    // After the sort the tail is a piece at the highest address, so later pieces can still be
    // appended in order.
    list->out_of_order = false;
  }
  return list->head;
}

data_piece_list* _tav_new_piece_list(tav_file* file) {
  // All zeros is a valid empty list.
  return static_cast<data_piece_list*>(tav_file_alloc_zeroed(file, sizeof(data_piece_list)));
}

bool _tav_prepare_piece_list(tav_file* file) {
  data_piece_list* pieces = _tav_new_piece_list(file);
  if (pieces == nullptr) return false;
  file->format_state = pieces;
  return true;
}

bool _tav_keep_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                             uint64_t count) {
  if (count == 0 || !_tav_section_is_loaded(sect)) return true;
  auto* pieces = static_cast<data_piece_list*>(file->format_state);
  if (pieces == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  return _tav_keep_data_piece(file, pieces, data, sect->load_addr + offset, count);
}
