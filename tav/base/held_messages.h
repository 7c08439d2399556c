// The library's messages held back while format recognition tries one
// target after another: what a probe that is undone said does not reach
// the error handler, so that a file read by several targets is reported on
// once, by the target that reads it.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "tav/base/tav.h"

class tav_message_hold {
 public:
  // Holds every library message from now on, inside any hold already
  // active; whatever is not released is dropped when the hold ends.
  tav_message_hold();
  ~tav_message_hold();
  tav_message_hold(const tav_message_hold&) = delete;
  tav_message_hold& operator=(const tav_message_hold&) = delete;

  // Messages from now on are said by the probe of `source`.
  void set_source(const target_vector* source) { source_ = source; }
  // Ends the hold; the messages that `source`'s probe said go on to the
  // error handler (or to the hold around this one).
  void release_from(const target_vector* source);
  // Ends the hold; each distinct message goes on once, in the order first
  // said.
  void release_distinct();
  // Ends the hold, dropping what it holds.
  void end();

  // Called by the library's error reporter while this hold is the active one.
  void take(const char* format, va_list args);

  // The active hold, innermost; none outside recognition.
  static tav_message_hold* active() { return active_; }
  // Ends every hold, each passing on its distinct messages: the program is
  // about to stop.
  static void release_all();

 private:
  struct held {
    const target_vector* source;
    std::string text;
  };
  template <typename Keep>
  void release(Keep keep);

  static tav_message_hold* active_;
  tav_message_hold* outer_;
  bool ended_ = false;
  const target_vector* source_ = nullptr;
  std::vector<held> held_;
};
