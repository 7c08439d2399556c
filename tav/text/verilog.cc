/*
 * Writes the kept pieces in the order the list helper gives, each as an address line and its
 * bytes, and reports the outcome through the writer's finish().
 */
#include "tav/text/verilog.h"

#include "tav/io/text_io.h"

namespace {

constexpr uint64_t bytes_per_line = 16;

}  // namespace

bool verilog_emit_object(tav_file* file) {
  auto* pieces = static_cast<data_piece_list*>(file->format_state);
  if (pieces == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  text_writer out(file);
  for (const srec_data_piece* piece = _tav_data_pieces_in_order(pieces); piece != nullptr;
       piece = piece->next) {
    out.put_char('@');
    out.put_hex(piece->address, 8);
    out.put_crlf();
    // The inner loop advances done, so a 20-byte piece gives lines of 16 and 4 bytes, and an empty
    // piece only its address line.
    for (uint64_t done = 0; done < piece->size;) {
      const uint64_t end =
          piece->size - done < bytes_per_line ? piece->size : done + bytes_per_line;
      for (; done < end; ++done) {
        out.put_hex(piece->bytes[done], 2);
        out.put_char(' ');
      }
      out.put_crlf();
    }
  }
  return out.finish();
}
