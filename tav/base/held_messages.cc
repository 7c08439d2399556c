/*
 * Holds form a stack linked through `outer_`, with the innermost in `active_`. Each stores
 * formatted text tagged with its current source, and a release passes chosen messages outward.
 */
#include "tav/base/held_messages.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

tav_message_hold* tav_message_hold::active_ = nullptr;

tav_message_hold::tav_message_hold() : outer_(active_) { active_ = this; }

tav_message_hold::~tav_message_hold() { end(); }

void tav_message_hold::end() {
  if (ended_) return;
  ended_ = true;
  // Holds end innermost first; a fatal exit may have ended them all.
  if (active_ == this) active_ = outer_;
}

void tav_message_hold::take(const char* format, va_list args) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  if (stream == nullptr) return;
  _tav_doprnt(stream, format, args);
  // Closing comes first because it completes `text`; a failed close drops the message.
  if (std::fclose(stream) == 0 && text != nullptr) held_.push_back({source_, text});
  std::free(text);
}

template <typename Keep>
void tav_message_hold::release(Keep keep) {
  // Must precede the reporting below, or the messages would come straight back to this hold.
  end();
  std::vector<held> messages;
  messages.swap(held_);
  for (size_t i = 0; i < messages.size(); ++i)
    if (keep(messages, i)) _tav_report_error("%s", messages[i].text.c_str());
}

void tav_message_hold::release_from(const target_vector* source) {
  release([source](const std::vector<held>& m, size_t i) { return m[i].source == source; });
}

void tav_message_hold::release_distinct() {
  // The views stay valid because `release` keeps its messages unchanged while it loops.
  std::unordered_set<std::string_view> said;
  release([&said](const std::vector<held>& m, size_t i) { return said.insert(m[i].text).second; });
}

// Each pass pops one hold, whose messages land in the next one out and are made distinct again
// there.
void tav_message_hold::release_all() {
  while (active_ != nullptr) active_->release_distinct();
}
