// Bytes that the linker stores into the sections of an output written as
// text (S-records, Intel hex, Verilog hex): copies kept until the file is
// closed and its records are written in address order.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct srec_data_piece {
  srec_data_piece* next;
  uint8_t* bytes;  // a copy in the file's arena
  uint64_t address;
  uint64_t size;
  // Places the piece among pieces of its address: positive when it came at
  // or above every piece before it (it goes after them), negative otherwise
  // (before them); larger in magnitude the later it came.
  int64_t rank;
};

// Pieces in the order they came; put in address order on the first request
// for it after one came below the highest.
struct data_piece_list {
  srec_data_piece* head;
  srec_data_piece* tail;
  uint64_t highest;   // the highest address of a piece so far
  int64_t arrivals;   // pieces kept so far
  bool out_of_order;  // a piece came below the highest
};

// Only allocated and loaded sections reach the image.
inline bool _tav_section_is_loaded(const tav_sect* sect) {
  return (sect->sect_flags & (sf_alloc | sf_load)) == (sf_alloc | sf_load);
}

// Keeps a copy of `count` bytes at `address`. In address order it comes
// after the pieces before it when it is not below any of them, else before
// the first piece that is not below it. False with error 6 when memory runs
// out.
bool _tav_keep_data_piece(tav_file* file, data_piece_list* list, const void* data, uint64_t address,
                          uint64_t count);
// The first piece in address order (sorting the list once when pieces came
// out of order); null for none.
const srec_data_piece* _tav_data_pieces_in_order(data_piece_list* list);

// Formats whose format data is the piece list alone (Intel hex, Verilog
// hex): an empty one, NULL with error 6.
data_piece_list* _tav_new_piece_list(tav_file* file);
// Their `prepare_object`: the file gets an empty list.
bool _tav_prepare_piece_list(tav_file* file);
// Their `write_section_bytes`: bytes of loaded sections are kept at the
// section's load address + offset; others are left out.
bool _tav_keep_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                             uint64_t count);
