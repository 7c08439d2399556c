#include "tav/format/format.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/base/held_messages.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

using probe_fn = const target_vector* (*target_vector::*)(tav_file*);
constexpr std::array<probe_fn, 4> probe_slots = {
    &target_vector::probe_unknown, &target_vector::probe_object, &target_vector::probe_archive,
    &target_vector::probe_core};

using prepare_fn = bool (*target_vector::*)(tav_file*);
constexpr std::array<prepare_fn, 4> prepare_slots = {
    &target_vector::prepare_unknown, &target_vector::prepare_object,
    &target_vector::prepare_archive, &target_vector::prepare_core};

// Room for every listed vector in each half of the candidate array.
constexpr uint32_t half = tav_target_count + 1;

// What a successful probe built in the file, kept while later probes run.
struct probe_state {
  void* format_state;
  const arch_record* machine;
  uint32_t file_flags;
  tav_sect* first_section;
  tav_sect* last_section;
  uint32_t section_total;
  name_hash_table section_index;
  uint32_t section_id;
  build_id_record* build_id;
  void* mark;  // arena position after the probe: later probes allocate past it
};

class recognizer {
 public:
  recognizer(tav_file* file, tav_file_kind kind, const char** names, const char*** matching,
             std::span<const target_vector* const> list, const target_vector* default_target)
      : file_(file),
        kind_(kind),
        names_(names),
        matching_(matching),
        list_(list),
        default_(default_target),
        start_target_(file->target),
        start_id_(_tav_section_id_counter),
        named_(!file->target_guessed) {}

  bool run();

 private:
  const target_vector* probe(const target_vector* v) { return (v->*probe_slots[kind_])(file_); }
  void undo_attempt();
  bool preserve(const target_vector* listed, const target_vector* matched);
  void drop_preserved();
  void restore_preserved();
  void record_match(const target_vector* listed, const target_vector* matched, bool archive_only);
  const target_vector* choose(bool* ambiguous);
  bool succeed();
  void give_up();
  bool fail();
  bool report_ambiguous();

  tav_file* file_;
  tav_file_kind kind_;
  const char** names_;  // room for the candidate names, NULL when no list was asked for
  const char*** matching_;
  std::span<const target_vector* const> list_;
  const target_vector* default_;
  const target_vector* start_target_;
  uint32_t start_id_;
  bool named_;

  // Full matches in the first half, archive-only matches in the second.
  std::array<const target_vector*, 2 * half> candidates_{};
  uint32_t full_count_ = 0;
  uint32_t archive_count_ = 0;
  uint32_t best_rank_ = 256;
  uint32_t best_count_ = 0;
  const target_vector* best_ = nullptr;
  const target_vector* archive_match_ = nullptr;

  bool have_preserved_ = false;
  probe_state preserved_{};
  const target_vector* preserved_vector_ = nullptr;
  const target_vector* preserved_prober_ = nullptr;  // the listed vector whose probe it was

  // What the probes say, until it is known which of them counts.
  tav_message_hold* messages_ = nullptr;
};

// Forget what a probe built so the next one starts from a clean file.
void recognizer::undo_attempt() {
  file_->file_flags &= tav_file_flags_kept;
  file_->format_state = nullptr;
  file_->machine = &arch_unknown_record;
  tav_forget_all_sections(file_);
  _tav_section_id_counter = start_id_;
}

bool recognizer::preserve(const target_vector* listed, const target_vector* matched) {
  probe_state state{file_->format_state,   file_->machine,       file_->file_flags,
                    file_->first_section,  file_->last_section,  file_->section_total,
                    file_->section_index,  _tav_section_id_counter, file_->build_id,
                    nullptr};
  state.mark = tav_file_alloc(file_, 1);
  if (state.mark == nullptr) return false;
  name_hash_table fresh{};
  if (!_tav_section_table_init(&fresh, file_->pool)) return false;
  file_->section_index = fresh;
  preserved_ = state;
  have_preserved_ = true;
  preserved_vector_ = matched;
  preserved_prober_ = listed;
  return true;
}

void recognizer::drop_preserved() {
  if (!have_preserved_) return;
  tav_hash_table_release(&preserved_.section_index);
  have_preserved_ = false;
}

// Put the preserved match back and free what the later probes allocated.
void recognizer::restore_preserved() {
  if (!have_preserved_) return;
  tav_hash_table_release(&file_->section_index);
  file_->format_state = preserved_.format_state;
  file_->machine = preserved_.machine;
  file_->file_flags = preserved_.file_flags;
  file_->first_section = preserved_.first_section;
  file_->last_section = preserved_.last_section;
  file_->section_total = preserved_.section_total;
  file_->section_index = preserved_.section_index;
  _tav_section_id_counter = preserved_.section_id;
  file_->build_id = preserved_.build_id;
  tav_file_release_to(file_, preserved_.mark);
  have_preserved_ = false;
}

void recognizer::record_match(const target_vector* listed, const target_vector* matched,
                              bool archive_only) {
  if (archive_only) {
    // The default target, once seen, stays the archive-only choice.
    if (archive_match_ != default_) archive_match_ = listed;
    candidates_[half + archive_count_++] = listed;
    return;
  }
  // A file a plugin can claim may also have an underlying format; that one
  // should win, so the plugin's match counts with the plugin's rank.
  uint32_t rank = listed == &plugin_vec ? plugin_vec.match_rank : matched->match_rank;
  candidates_[full_count_++] = matched;
  if (rank < best_rank_) {
    best_rank_ = rank;
    best_count_ = 1;
    best_ = matched;
  } else if (rank == best_rank_) {
    ++best_count_;
    best_ = matched;
  }
}

// The vector the scan settles on; NULL with `ambiguous` clear for no match.
const target_vector* recognizer::choose(bool* ambiguous) {
  *ambiguous = false;
  if (best_count_ == 1) return best_;
  if (full_count_ == 0) {
    if (archive_match_ != nullptr && archive_match_ == default_) return archive_match_;
    if (archive_count_ <= 1) return archive_match_;
    for (uint32_t i = 0; i < archive_count_; ++i) candidates_[i] = candidates_[half + i];
    full_count_ = archive_count_;
    best_count_ = 0;
    best_rank_ = 256;
  }
  if (full_count_ == best_count_ || names_ == nullptr) {
    *ambiguous = true;
    return nullptr;
  }
  for (uint32_t i = 0; i < full_count_; ++i) {
    if (candidates_[i]->match_rank <= best_rank_) return candidates_[i];
  }
  *ambiguous = true;
  return nullptr;
}

bool recognizer::succeed() {
  if (file_->access == tav_access_update) file_->output_started = 1;
  std::free(names_);
  return true;
}

// A failed recognition leaves no probe's data behind: the file goes back to
// its starting target, which must not see another format's data.
void recognizer::give_up() {
  // No probe counts: the user learns what any of them found, once.
  messages_->release_distinct();
  restore_preserved();
  undo_attempt();
  file_->kind = tav_kind_unknown;
  file_->target = start_target_;
}

bool recognizer::fail() {
  give_up();
  std::free(names_);
  return false;
}

bool recognizer::report_ambiguous() {
  give_up();
  tav_set_error(tav_err_ambiguous);
  if (names_ != nullptr) {
    for (uint32_t i = 0; i < full_count_; ++i) names_[i] = candidates_[i]->target_name;
    names_[full_count_] = nullptr;
    *matching_ = names_;
  }
  return false;
}

bool recognizer::run() {
  file_->kind = kind_;
  tav_message_hold messages;
  messages_ = &messages;

  if (named_) {
    messages.set_source(start_target_);
    if (tav_file_seek(file_, 0, SEEK_SET) != 0) return fail();
    if (probe(start_target_) != nullptr) {
      messages.release_from(start_target_);
      return succeed();
    }
    if (kind_ == tav_kind_archive && start_target_ == &binary_vec) {
      tav_set_error(tav_err_unrecognized);
      return fail();
    }
  }

  for (const target_vector* listed : list_) {
    if (listed == &binary_vec || (named_ && listed == start_target_)) continue;
    undo_attempt();
    file_->target = listed;
    if (tav_file_seek(file_, 0, SEEK_SET) != 0) return fail();
    tav_set_error(tav_err_format_mismatch);
    messages.set_source(listed);
    const target_vector* matched = probe(listed);
    if (matched == nullptr) {
      if (tav_last_error() != tav_err_format_mismatch) return fail();
      continue;
    }
    bool archive_only = kind_ == tav_kind_archive &&
                        (!file_->has_index || tav_last_error() == tav_err_member_format_mismatch);
    drop_preserved();
    // Users who want another reading of a file the default target accepts
    // name that target.
    if (!archive_only && matched == default_) {
      messages.release_from(listed);
      return succeed();
    }
    record_match(listed, matched, archive_only);
    if (!preserve(listed, matched)) return fail();
  }

  bool ambiguous = false;
  const target_vector* chosen = choose(&ambiguous);
  if (ambiguous) return report_ambiguous();
  if (chosen == nullptr) {
    tav_set_error(tav_err_unrecognized);
    return fail();
  }
  bool restored = have_preserved_;
  restore_preserved();
  file_->target = chosen;
  if (restored && chosen == preserved_vector_) {
    messages.release_from(preserved_prober_);
    return succeed();
  }
  // The chosen target reads the file again and says so itself.
  messages.end();
  undo_attempt();
  if (tav_file_seek(file_, 0, SEEK_SET) != 0) return fail();
  if (probe(chosen) == nullptr) _tav_report_assertion("tav/format", 459);
  return succeed();
}

}  // namespace

bool _tav_probe_format_among(tav_file* file, tav_file_kind kind, const char*** matching,
                             std::span<const target_vector* const> list,
                             const target_vector* default_target) {
  if (list.size() >= half) _tav_fatal_internal_error("tav/format", __LINE__, __func__);
  if (matching != nullptr) *matching = nullptr;
  if ((file->access & tav_access_read) == 0 || kind > tav_kind_core) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  if (file->kind != tav_kind_unknown) return file->kind == kind;
  const char** names = nullptr;
  if (matching != nullptr) {
    names = static_cast<const char**>(tav_checked_malloc_array(2 * half, sizeof(const char*)));
    if (names == nullptr) return false;
  }
  return recognizer(file, kind, names, matching, list, default_target).run();
}

bool tav_probe_format_matches(tav_file* file, tav_file_kind kind, const char*** matching) {
  return _tav_probe_format_among(file, kind, matching,
                                 std::span(tav_target_list, tav_target_count),
                                 tav_default_target());
}

bool tav_probe_format(tav_file* file, tav_file_kind kind) {
  return tav_probe_format_matches(file, kind, nullptr);
}

bool tav_prepare_format(tav_file* file, tav_file_kind kind) {
  if ((file->access & tav_access_read) != 0 || kind > tav_kind_core) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  if (file->kind != tav_kind_unknown) return file->kind == kind;
  file->kind = kind;
  if ((file->target->*prepare_slots[kind])(file)) return true;
  file->kind = tav_kind_unknown;
  return false;
}

const char* tav_format_kind_name(uint32_t kind) {
  static constexpr std::array<const char*, 4> names = {"unknown", "object", "archive", "core"};
  return kind < names.size() ? names[kind] : "invalid";
}
