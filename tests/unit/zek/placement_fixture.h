// The layout state over library files without system files behind them:
// an output file, input files whose sections are made directly, and
// helpers that build output-section and wildcard statements as the script
// grammar would.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "support/checked_alloc.h"
#include "tav/hash/hash.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekgram.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

// A section pattern and its sort kind.
struct spec_text {
  const char* name;
  // A bare name in braces, such as {".text"}, leaves the kind unset.
  int sort_kind = sort_unset;
};

class PlacementTest : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_ctx = link_context{};
    // The hooks are replaced on a private copy, so the shared vector stays as it was. The copy
    // must be filled before new_file hands its address to a file.
    vec_ = elf32_little_vec;
    vec_.on_new_section = [](tav_file*, tav_sect*) { return true; };
    // Group membership is read from the sf_group flag, so a test makes a group section with flags
    // alone.
    vec_.is_group_member = [](tav_file*, tav_sect* s) { return (s->sect_flags & sf_group) != 0; };
    vec_.init_section_private = [](tav_file*, tav_sect*, tav_file*, tav_sect*, link_context*) {
      return true;
    };
    vec_.check_duplicate_section = [](tav_file*, tav_sect*, link_context*) { return true; };
    output_ = new_file("a.out");
    link_ctx.output_file = output_;
    // These globals outlive a test and are not part of link_ctx or link_opts, so they are cleared
    // one by one; a region or pattern left over could affect the next layout.
    mem_region_list = nullptr;
    unique_patterns = nullptr;
    common_out_stmt = nullptr;
    map_heads_are_pieces = false;
    current_target_name = nullptr;
    stmt_list_reset(&constructor_list);
    // The table has buckets only if it was built earlier in the process. It is released before
    // lang_init_layout sets the layout up again.
    if (out_sect_table.buckets != nullptr) tav_hash_table_release(&out_sect_table);
    lang_init_layout();
  }
  void TearDown() override {
    for (tav_file* f : files_) _tav_free_file_object(f);
    files_.clear();
    link_ctx = link_context{};
    link_opts = link_options{};
  }

  tav_file* new_file(const char* path, tav_file* archive = nullptr) {
    tav_file* f = _tav_new_file_object();
    f->path = checked_strdup(path);
    f->target = &vec_;
    f->kind = tav_kind_object;
    f->container = archive;
    files_.push_back(f);
    return f;
  }

  tav_sect* add_section(tav_file* f, const char* name, uint32_t flags = sf_alloc | sf_load |
                                                                     sf_has_contents,
                        uint32_t align = 0, uint64_t size = 0) {
    // The deque keeps the string at a fixed address while names are added, so the character
    // pointer given to the section stays valid until the fixture goes.
    names_.emplace_back(name);
    tav_sect* s = tav_always_create_section_flagged(f, names_.back().c_str(), flags);
    s->sect_align_power = align;
    s->byte_size = size;
    return s;
  }

  // An object (or member) on the link's input list.
  input_file_stmt* link_file(tav_file* f, const char* name) {
    input_file_stmt* s = lang_make_input_stmt(layout_strdup(name), INPUT_FILE, nullptr, false);
    s->file = f;
    s->flags |= input_loaded;
    lang_enter_input_into_link(s);
    return s;
  }

  static wild_stmt* wild(const char* file_pattern, const std::vector<spec_text>& sec_specs,
                         bool files_sorted = false, int keep = 0) {
    section_spec* newest_first = nullptr;
    for (const spec_text& t : sec_specs) {
      auto* s = layout_new<section_spec>();
      *s = section_spec{newest_first, t.name, nullptr, t.sort_kind, nullptr};
      // Each pattern is put in front of the one before: {".a", ".b"} becomes the list .b, .a.
      newest_first = s;
    }
    wildcard_spec file{file_pattern, nullptr, files_sorted ? sort_by_name : sort_unset, nullptr};
    // Null stands for a wildcard without a file part. A sort request needs the spec even with no
    // pattern.
    return lang_add_wildcard_stmt(file_pattern != nullptr || files_sorted ? &file : nullptr,
                                  newest_first, keep);
  }

  // An output-section statement whose body holds what `body` builds.
  template <typename Body>
  static out_sect_stmt* out_section(const char* name, Body body, int constraint = 0) {
    out_sect_stmt* os =
        lang_enter_out_sect(name, nullptr, 0, nullptr, nullptr, nullptr, constraint, 0);
    // Between enter and leave, new statements go into this section's body; built outside the pair
    // they would land elsewhere.
    body();
    lang_leave_out_sect(nullptr, "*default*", nullptr, nullptr);
    return os;
  }
  static out_sect_stmt* out_section(const char* name) {
    return out_section(name, [] {});
  }

  static void parse(const char* text) {
    lex_push_string(text, "t.ld", 1);
    parser_input_kind = PARSE_SCRIPT;
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_EQ(script_parse(), 0);
  }

  static out_sect_stmt* find(const char* name) {
    return lang_find_out_sect_stmt(name, 0, false);
  }

  // The names of the output-section statements after "*ABS*".
  static std::string out_order() {
    std::string out;
    // Starting after "*ABS*" means that each statement visited has a predecessor, so prev_out can
    // be followed without a check.
    for (out_sect_stmt* os = abs_out_stmt->next_out; os != nullptr; os = os->next_out) {
      EXPECT_EQ(os->prev_out->next_out, os);
      out += std::string(os->name) + " ";
    }
    return out;
  }

  // The output's sections in list order.
  std::string section_order() const {
    std::string out;
    for (tav_sect* s = output_->first_section; s != nullptr; s = s->next_sect) {
      // For the last section the list's tail must point to it; for the others the next section's
      // back link must.
      EXPECT_EQ(s->next_sect == nullptr ? output_->last_section : s->next_sect->prev_sect, s);
      out += std::string(s->sect_name) + " ";
    }
    return out;
  }

  // The names of the input sections a list holds.
  static std::vector<std::string> placed(const stmt_list& list) {
    // Looks at the list itself only and does not descend into wildcard statements, so pass the
    // wildcard's own children to see what it matched.
    std::vector<std::string> names;
    for (script_stmt* s = list.head; s != nullptr; s = s->next)
      if (s->kind == STMT_INPUT_SECTION)
        names.emplace_back(stmt_as<input_section_stmt>(s)->section->sect_name);
    return names;
  }

  target_vector vec_{};
  tav_file* output_ = nullptr;
  std::vector<tav_file*> files_;
  std::deque<std::string> names_;
};
