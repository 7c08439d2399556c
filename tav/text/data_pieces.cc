#include "tav/text/data_pieces.h"

#include <cstring>

#include "tav/base/file_alloc.h"

bool _tav_keep_data_piece(tav_file* file, data_piece_list* list, const void* data, uint64_t address,
                          uint64_t count) {
  auto* bytes = static_cast<uint8_t*>(tav_file_alloc(file, count));
  auto* piece = static_cast<srec_data_piece*>(tav_file_alloc(file, sizeof(srec_data_piece)));
  if (bytes == nullptr || piece == nullptr) return false;
  std::memcpy(bytes, data, count);
  *piece = {nullptr, bytes, address, count};

  if (list->tail == nullptr || address >= list->tail->address) {
    if (list->tail != nullptr)
      list->tail->next = piece;
    else
      list->head = piece;
    list->tail = piece;
    return true;
  }
  srec_data_piece** link = &list->head;
  while ((*link)->address < address) link = &(*link)->next;
  piece->next = *link;
  *link = piece;
  return true;
}

data_piece_list* _tav_new_piece_list(tav_file* file) {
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
