/*
 * Checks where the bit-fields of link_context lie in its first two 32-bit words, which values a
 * fresh link_context and link_options hold, and how the output kind answers the two predicates on
 * it. The layout test reads the object as raw bytes, since a field moved to another bit would
 * still read back correctly by name. The defaults are compared by name instead, because padding
 * bits have no defined value.
 */
#include "zek/zekctx.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Index 0 reads bytes 0 to 3 and index 1 bytes 4 to 7, so the flag words must stay at the start of
// the structure. memcpy gives access to them as a number without breaking the aliasing rules.
uint32_t flag_word(const link_context& ctx, int index) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(&ctx) + 4 * index, 4);
  return word;
}

// The library reads the flag words by bit; each setting must sit on its bit.
TEST(LinkContext, FlagBitsSitWhereTheLibraryReadsThem) {
  struct Case {
    const char* name;
    void (*set)(link_context&);
    int word;
    uint32_t bits;
  };
  // Each expected mask is the value stored, shifted to the field's lowest bit. discard all_locals
  // is 3 at bit 15, so bits 15 and 16 change, while the compact eh_frame_hdr_kind is 2 at bit 30,
  // so just bit 31 does.
  const Case cases[] = {
      {"output_kind", [](link_context& c) { c.output_kind = link_output_kind::shared; }, 0, 0x3},
      {"symbolic", [](link_context& c) { c.symbolic = 1; }, 0, 1u << 2},
      {"notice_all", [](link_context& c) { c.notice_all = 1; }, 0, 1u << 8},
      {"resolve_section_groups", [](link_context& c) { c.resolve_section_groups = 1; }, 0,
       1u << 12},
      {"strip", [](link_context& c) { c.strip = strip_mode::all; }, 0, 3u << 13},
      {"discard", [](link_context& c) { c.discard = discard_mode::all_locals; }, 0, 3u << 15},
      {"common_symbol_type",
       [](link_context& c) { c.common_symbol_type = common_symbol_choice::nocommon; }, 0,
       2u << 17},
      {"unresolved_in_objects",
       [](link_context& c) { c.unresolved_in_objects = unresolved_policy::error; }, 0, 3u << 21},
      {"unresolved_in_shared_libs",
       [](link_context& c) { c.unresolved_in_shared_libs = unresolved_policy::ignore; }, 0,
       1u << 23},
      {"emit_relocs", [](link_context& c) { c.emit_relocs = 1; }, 0, 1u << 27},
      {"relro", [](link_context& c) { c.relro = 1; }, 0, 1u << 28},
      {"separate_code", [](link_context& c) { c.separate_code = 1; }, 0, 1u << 29},
      {"eh_frame_hdr_kind",
       [](link_context& c) { c.eh_frame_hdr_kind = eh_frame_hdr_mode::compact; }, 0, 2u << 30},
      {"error_textrel", [](link_context& c) { c.error_textrel = 1; }, 1, 1u << 1},
      {"hash_style", [](link_context& c) { c.hash_style = hash_style_kiv; }, 1, 2u << 2},
      {"task_link", [](link_context& c) { c.task_link = 1; }, 1, 1u << 10},
      {"allow_multiple_definition", [](link_context& c) { c.allow_multiple_definition = 1; }, 1,
       1u << 11},
      {"warn_alternate_em", [](link_context& c) { c.warn_alternate_em = 1; }, 1, 1u << 19},
      {"check_relocs_after_open", [](link_context& c) { c.check_relocs_after_open = 1; }, 1,
       1u << 21},
      {"no_dynamic_linker", [](link_context& c) { c.no_dynamic_linker = 1; }, 1, 1u << 26},
      {"no_define_common", [](link_context& c) { c.no_define_common = 1; }, 1, 1u << 29},
  };
  for (const Case& c : cases) {
    link_context zero{};
    // A fresh context already has some flags set, strip_discarded and keep_memory among them.
    // Clearing both words makes each case start from zero, so that a stored value shows up in
    // full.
    std::memset(static_cast<void*>(&zero), 0, 8);
    link_context set = zero;
    c.set(set);
    // The exclusive or leaves just the bits that the assignment changed. For hash_style_kiv that
    // is 2 shifted by 2, or 0x8 in word 1.
    EXPECT_EQ(flag_word(set, c.word) ^ flag_word(zero, c.word), c.bits) << c.name;
    // 1 - word picks the other word, 1 for 0 and 0 for 1. It must not change, which catches a
    // field that has slipped across the boundary between the two.
    EXPECT_EQ(flag_word(set, 1 - c.word), flag_word(zero, 1 - c.word)) << c.name;
  }
}

TEST(LinkContext, DefaultsBeforeTheCommandLine) {
  // By name: the unnamed padding bits of the flag words are never set.
  link_context ctx;
  EXPECT_EQ(ctx.output_kind, link_output_kind::executable);
  EXPECT_EQ(ctx.strip_discarded, 1u);
  EXPECT_EQ(ctx.keep_memory, 1u);
  EXPECT_EQ(ctx.hash_style, uint32_t{hash_style_sysv});
  EXPECT_EQ(ctx.combreloc, 1u);
  EXPECT_EQ(ctx.allow_undefined_version, 1u);
  EXPECT_EQ(ctx.strip, strip_mode::keep_all);
  EXPECT_EQ(ctx.discard, discard_mode::not_chosen);
  EXPECT_EQ(ctx.common_symbol_type, common_symbol_choice::not_chosen);
  EXPECT_EQ(ctx.unresolved_in_objects, unresolved_policy::not_chosen);
  EXPECT_EQ(ctx.unresolved_in_shared_libs, unresolved_policy::not_chosen);
  EXPECT_EQ(ctx.eh_frame_hdr_kind, eh_frame_hdr_mode::none);
  // The flags are joined with or, so one comparison with 0 fails if a single one of them is set.
  EXPECT_EQ(ctx.notice_all | ctx.gc_sections | ctx.relro | ctx.emit_relocs | ctx.symbolic, 0u);
  EXPECT_EQ(ctx.new_dtags | ctx.task_link | ctx.allow_multiple_definition | ctx.no_define_common,
            0u);
  EXPECT_EQ(ctx.path_separator, ':');
  // -1 is distinct from both 0 and 1, so code that runs later can tell an untouched setting from
  // an explicit off or on. The same holds for dynamic_undefined_weak below.
  EXPECT_EQ(ctx.relax, -1);
  EXPECT_STREQ(ctx.init_function, "_init");
  EXPECT_STREQ(ctx.fini_function, "_fini");
  EXPECT_EQ(ctx.spare_dynamic_tags, 5);
  EXPECT_EQ(ctx.dynamic_undefined_weak, -1);

  link_options opts;
  EXPECT_TRUE(opts.make_executable);
  EXPECT_TRUE(opts.demand_paged);
  EXPECT_TRUE(opts.text_read_only);
  // Both split limits start at the largest value of their width, 64 bits here and 32 bits for
  // split_by_reloc.
  EXPECT_EQ(opts.split_by_file, ~uint64_t{0});
  EXPECT_EQ(opts.split_by_reloc, 0xffffffffu);
  EXPECT_EQ(opts.check_sections, check_sections_not_chosen);
  EXPECT_EQ(opts.overflow_cutoff, 10);
  EXPECT_EQ(opts.gp_size, 8u);
  EXPECT_STREQ(opts.output_file_name, "a.out");
  EXPECT_STREQ(opts.sysroot, "");
}

// The two predicates are independent of each other. A shared library satisfies both, a
// position-independent executable just the first and a relocatable output just the second, so
// neither can be derived from the other.
TEST(LinkContext, OutputKindTestsUseTheTwoBits) {
  link_context ctx;
  ctx.output_kind = link_output_kind::pie;
  EXPECT_TRUE(link_is_pic(ctx));
  EXPECT_FALSE(link_is_not_executable(ctx));
  ctx.output_kind = link_output_kind::shared;
  EXPECT_TRUE(link_is_pic(ctx));
  EXPECT_TRUE(link_is_not_executable(ctx));
  ctx.output_kind = link_output_kind::relocatable;
  EXPECT_FALSE(link_is_pic(ctx));
  EXPECT_TRUE(link_is_not_executable(ctx));
}

}  // namespace
