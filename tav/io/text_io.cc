/*
 * Moves text between callers and files through 16 KiB buffers, and turns hexadecimal digits into
 * bytes. A reader has to be placed with start_at; next and take then share one buffer, which
 * refill replaces once it is used up. Refills read at the file's own position, so nothing else may
 * move that in between. A writer remembers a failed write and reports it only from finish, which
 * must be called or the last buffered text is lost.
 */
#include "tav/io/text_io.h"

#include <cstdio>
#include <cstring>

#include "support/char_class.h"
#include "tav/io/tavio.h"

bool text_reader::start_at(uint64_t position) {
  base_ = position;
  filled_ = used_ = 0;
  at_end_ = failed_ = false;
  // A member's reads may not start at or after its end, so the end of
  // its data is known up front.
  limit_ = file_->member_info != nullptr ? tav_file_content_size(file_) : UINT64_MAX;
  return tav_file_seek(file_, static_cast<int64_t>(position), 0) == 0;
}

bool text_reader::refill() {
  if (failed_ || at_end_) return false;
  // Moving the base past the spent block keeps position() unchanged across a refill.
  base_ += filled_;
  filled_ = used_ = 0;
  // For a member of 20000 bytes the first read asks for 16384 and the second for 3616; a third is
  // not attempted.
  uint64_t room = base_ < limit_ ? limit_ - base_ : 0;
  uint32_t want = room < sizeof buffer_ ? static_cast<uint32_t>(room) : sizeof buffer_;
  if (want == 0) {
    at_end_ = true;
    return false;
  }
  // Streams of every kind leave the system's error after a short read
  // that failed; a plain end of the data leaves this one.
  tav_set_error(tav_err_truncated);
  int64_t got = tav_file_read(buffer_, want, file_);
  if (got < 0) {
    failed_ = true;
    return false;
  }
  filled_ = static_cast<uint32_t>(got);
  if (filled_ < want) {
    if (tav_last_error() == tav_err_os_call) failed_ = true;
    at_end_ = true;
  }
  return filled_ != 0 && !failed_;
}

int text_reader::next() {
  if (used_ == filled_ && !refill()) return failed_ ? read_failed : end_of_data;
  return buffer_[used_++];
}

int64_t text_reader::take(uint8_t* out, uint32_t count) {
  uint32_t taken = 0;
  while (taken < count) {
    if (used_ == filled_ && !refill()) {
      // A failure gives -1 even when some bytes have already reached `out`.
      if (failed_) return -1;
      break;
    }
    uint32_t n = filled_ - used_;
    if (n > count - taken) n = count - taken;
    std::memcpy(out + taken, buffer_ + used_, n);
    used_ += n;
    taken += n;
  }
  return taken;
}

void text_writer::flush() {
  if (used_ == 0) return;
  if (ok_ && tav_file_write(buffer_, used_, file_) != static_cast<int64_t>(used_)) ok_ = false;
  // Emptied after a failure too, because put and put_hex count on finding room once they have
  // flushed.
  used_ = 0;
}

void text_writer::put(std::string_view text) {
  if (text.size() > sizeof buffer_ - used_) {
    flush();
    if (text.size() > sizeof buffer_) {
      if (ok_ &&
          tav_file_write(text.data(), text.size(), file_) != static_cast<int64_t>(text.size()))
        ok_ = false;
      return;
    }
  }
  std::memcpy(buffer_ + used_, text.data(), text.size());
  used_ += static_cast<uint32_t>(text.size());
}

// Straight into the buffer: the text formats write two digits at a time.
void text_writer::put_hex(uint64_t value, uint32_t digits) {
  if (digits > 16) digits = 16;
  if (digits > sizeof buffer_ - used_) flush();
  char* text = buffer_ + used_;
  // Filled from the last digit back: 0x1A3 gives 01A3 with 4 digits and A3 with 2.
  for (uint32_t i = digits; i-- > 0; value >>= 4) text[i] = upper_hex_digits[value & 0xf];
  used_ += digits;
}

bool text_writer::finish() {
  flush();
  return ok_;
}

bool decode_hex_pairs(const uint8_t* digits, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i) {
    int byte = hex_pair_value(digits + 2 * i);
    // The bytes of the pairs before the bad one are already in `out`.
    if (byte < 0) return false;
    out[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

char_name describe_char(int c) {
  char_name name{};
  // Only the low byte counts: a newline shows as \012, and end_of_data (-1) as \377.
  auto byte = static_cast<unsigned char>(c);
  if (char_class::is_print(byte))
    name.text[0] = static_cast<char>(byte);
  else
    std::snprintf(name.text, sizeof name.text, "\\%03o", byte);
  return name;
}
