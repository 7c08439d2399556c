/*
 * Checks how a name becomes a target vector and what the vectors contain. A lookup takes a
 * vector's own name or a configuration alias. Selection for a file adds the KIVTARGET variable and
 * the default target, and records in the file both the vector and whether it was a guess. The
 * environment and the default are shared by the whole process, so the selection tests run in a
 * fixture that saves and restores them. The remaining tests compare header fields, walk the target
 * list and call hooks through the vectors, many of them default fillers that need no more than a
 * zeroed file.
 */
#include "tav/base/targets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/case_name.h"

namespace {

// Keeps the failure message from reading target_name through a null pointer.
const char* name_of(const target_vector* v) { return v != nullptr ? v->target_name : "(none)"; }

struct lookup_case {
  const char* name;
  const char* expected;  // NULL: unknown target
};

class TargetLookup : public testing::TestWithParam<lookup_case> {};

TEST_P(TargetLookup, ExactNamesThenConfigurationAliases) {
  const lookup_case& c = GetParam();
  // Cleared first so that an unknown-target error seen below must come from this lookup.
  tav_set_error(tav_err_none);
  const target_vector* v = tav_lookup_target_name(c.name);
  if (c.expected == nullptr) {
    EXPECT_EQ(v, nullptr) << name_of(v);
    EXPECT_EQ(tav_last_error(), tav_err_unknown_target);
  } else {
    // ASSERT, because the next line dereferences v.
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->target_name, c.expected);
  }
}

// The expected string is the found vector's own name, so an alias must not come back as itself:
// "mips-unknown-elf" gives "elf32-bigmips". Byte order cannot be read off the processor part
// alone, since "mips-acme-chorus" is little-endian without an "el". The pair "mips-wrs-windiss"
// and "mips-wrs-windiss2" shows that a pattern is not a prefix match.
INSTANTIATE_TEST_SUITE_P(
    Names, TargetLookup,
    testing::Values(
        lookup_case{"elf32-littlemips", "elf32-littlemips"}, lookup_case{"elf64-big", "elf64-big"},
        lookup_case{"ihex", "ihex"}, lookup_case{"binary", "binary"},
        lookup_case{"plugin", "plugin"}, lookup_case{"mipsel-unknown-elf", "elf32-littlemips"},
        lookup_case{"mips-unknown-elf", "elf32-bigmips"},
        lookup_case{"mips-sgi-irix5", "elf32-bigmips"},
        lookup_case{"mips64el-scei-ps2-elf", "elf32-littlemips"},
        lookup_case{"mipsisa32r2el-sde-elfabi", "elf32-littlemips"},
        // Rows without a vector borrow the next row's.
        lookup_case{"mips-unknown-rtems", "elf32-bigmips"},
        lookup_case{"mips-wrs-windiss", "elf32-bigmips"},
        lookup_case{"mips64-unknown-none", "elf32-bigmips"},
        lookup_case{"mips-acme-chorus", "elf32-littlemips"},
        lookup_case{"mipsel-unknown-openbsd6", "elf32-littlemips"},
        lookup_case{"mips64-unknown-openbsd", "elf32-bigmips"},
        // Case matters, and patterns must match the whole name.
        lookup_case{"ELF32-LITTLEMIPS", nullptr}, lookup_case{"Elf32-littlemips", nullptr},
        lookup_case{"mips-wrs-windiss2", nullptr}, lookup_case{"x86_64-pc-linux-gnu", nullptr},
        lookup_case{"elf32", nullptr}, lookup_case{"", nullptr}),
    [](const auto& info) { return case_name(info.param.name); });

// Restores the environment and the default target a test changes.
class TargetSelection : public testing::Test {
 protected:
  // Each test starts with KIVTARGET unset, whatever the caller's shell holds. The value is copied
  // into a string before unsetenv, since the pointer from getenv may not survive the change.
  void SetUp() override {
    const char* env = std::getenv("KIVTARGET");
    had_env_ = env != nullptr;
    if (had_env_) saved_env_ = env;
    unsetenv("KIVTARGET");
    // The name is saved, not the vector, because the default is set by name.
    saved_default_ = tav_default_target()->target_name;
  }
  void TearDown() override {
    if (had_env_) {
      setenv("KIVTARGET", saved_env_.c_str(), 1);
    } else {
      unsetenv("KIVTARGET");
    }
    // Runs after each test, so one that moved the default to another vector does not affect those
    // that follow. A vector's own name finds that vector again.
    tav_choose_default_target(saved_default_.c_str());
  }

  // gtest builds a new fixture object for each test, so this file starts zeroed every time, with
  // no target and no guess.
  tav_file file_{};

 private:
  // Tells an unset variable from one set to an empty string, which saved_env_ alone could not.
  bool had_env_ = false;
  std::string saved_env_;
  std::string saved_default_;
};

TEST_F(TargetSelection, DefaultIsLittleEndianMips) {
  EXPECT_STREQ(tav_default_target()->target_name, "elf32-littlemips");
  // No name and no environment variable: the default is used, stored in the file and marked as a
  // guess.
  EXPECT_EQ(tav_target_by_name(nullptr, &file_), &elf32_littlemips_vec);
  EXPECT_EQ(file_.target, &elf32_littlemips_vec);
  EXPECT_EQ(file_.target_guessed, 1u);
}

TEST_F(TargetSelection, EnvironmentNamesTheTarget) {
  setenv("KIVTARGET", "elf32-big", 1);
  // Set beforehand so that the 0 checked below proves the flag was cleared. A target named through
  // the environment counts as a deliberate choice.
  file_.target_guessed = 1;
  EXPECT_EQ(tav_target_by_name(nullptr, &file_), &elf32_big_vec);
  EXPECT_EQ(file_.target, &elf32_big_vec);
  EXPECT_EQ(file_.target_guessed, 0u);
}

TEST_F(TargetSelection, DefaultInEnvironmentOrByNameIsAGuess) {
  setenv("KIVTARGET", "default", 1);
  EXPECT_EQ(tav_target_by_name(nullptr, &file_), tav_default_target());
  EXPECT_EQ(file_.target_guessed, 1u);

  unsetenv("KIVTARGET");
  // A fresh file, because file_ already has target_guessed at 1 and would satisfy the check
  // without being written.
  tav_file other{};
  EXPECT_EQ(tav_target_by_name("default", &other), tav_default_target());
  EXPECT_EQ(other.target_guessed, 1u);
}

TEST_F(TargetSelection, UnknownNameLeavesTheTargetAndClearsTheGuess) {
  // Both fields are preset to see what a failed lookup touches: the target stays at srec_vec, yet
  // the guess flag still drops to 0. Callers have to check the returned pointer, since the file
  // still holds its earlier target.
  file_.target = &srec_vec;
  file_.target_guessed = 1;
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_target_by_name("no-such-target", &file_), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_unknown_target);
  EXPECT_EQ(file_.target, &srec_vec);
  EXPECT_EQ(file_.target_guessed, 0u);
}

TEST_F(TargetSelection, ChoosingTheDefaultTakesAliases) {
  EXPECT_TRUE(tav_choose_default_target("elf32-littlemips"));
  // An alias is resolved when the default is set, so the default is the big-endian vector itself,
  // and a later selection without a name returns it.
  EXPECT_TRUE(tav_choose_default_target("mips-unknown-elf"));
  EXPECT_EQ(tav_default_target(), &elf32_bigmips_vec);
  EXPECT_EQ(tav_target_by_name(nullptr, &file_), &elf32_bigmips_vec);

  // A failed choice must leave the earlier default in place.
  EXPECT_FALSE(tav_choose_default_target("no-such-target"));
  EXPECT_EQ(tav_last_error(), tav_err_unknown_target);
  EXPECT_EQ(tav_default_target(), &elf32_bigmips_vec);

  EXPECT_TRUE(tav_choose_default_target("mipsel-unknown-elf"));
  EXPECT_EQ(tav_default_target(), &elf32_littlemips_vec);
}

TEST_F(TargetSelection, TargetInfo) {
  // The outputs start at values that differ from the expected ones (true, 0 and null), so an
  // output left unwritten fails the test.
  bool big = false;
  uint8_t prefix = 1;
  const char* arch = "unset";
  EXPECT_EQ(tav_target_info("mips-unknown-elf", &file_, &big, &prefix, &arch), &elf32_bigmips_vec);
  EXPECT_TRUE(big);
  EXPECT_EQ(prefix, 0);
  EXPECT_EQ(arch, nullptr);
  EXPECT_EQ(file_.target, &elf32_bigmips_vec);

  // The file and the outputs may be null when the caller does not want them. big is still true
  // from the call above, so false here shows it was written again.
  EXPECT_EQ(tav_target_info("plugin", nullptr, &big, nullptr, &arch), &plugin_vec);
  EXPECT_FALSE(big);
  EXPECT_STREQ(arch, "plugin");

  EXPECT_EQ(tav_target_info("no-such-target", nullptr, &big, &prefix, &arch), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_unknown_target);
}

// One order field serves for both data_order and header_order, which agree in every format listed.
struct header_case {
  const char* name;
  tav_flavour family;
  tav_byte_order order;
  uint32_t file_flags;
  uint32_t section_flags;
  char pad;
  uint8_t name_max;
  uint8_t rank;
  const char* twin;  // nullptr: none
};

// Each format's header as found through its name.
TEST(TargetList, HeadersOfEveryFormat) {
  const header_case cases[] = {
      {"elf32-littlemips", tav_flavour_elf, tav_order_little, 0xec1ff, 0x3c1a13f, '/', 15, 1,
       "elf32-bigmips"},
      {"elf32-bigmips", tav_flavour_elf, tav_order_big, 0xec1ff, 0x3c1a13f, '/', 15, 1,
       "elf32-littlemips"},
      {"elf64-bigmips", tav_flavour_elf, tav_order_big, 0xec1ff, 0x3c1a13f, '/', 15, 1,
       "elf64-littlemips"},
      {"elf64-littlemips", tav_flavour_elf, tav_order_little, 0xec1ff, 0x3c1a13f, '/', 15, 1,
       "elf64-bigmips"},
      {"elf64-little", tav_flavour_elf, tav_order_little, 0xec1ff, 0x3c1a13f, '/', 15, 2,
       "elf64-big"},
      {"elf64-big", tav_flavour_elf, tav_order_big, 0xec1ff, 0x3c1a13f, '/', 15, 2, "elf64-little"},
      {"elf32-little", tav_flavour_elf, tav_order_little, 0xec1ff, 0x3c1a13f, '/', 15, 2,
       "elf32-big"},
      {"elf32-big", tav_flavour_elf, tav_order_big, 0xec1ff, 0x3c1a13f, '/', 15, 2, "elf32-little"},
      {"plugin", tav_flavour_unknown, tav_order_little, 0x1ff, 0x177, '/', 15, 255, nullptr},
      {"srec", tav_flavour_srec, tav_order_unknown, 0x1bf, 0x177, ' ', 16, 0, nullptr},
      {"symbolsrec", tav_flavour_srec, tav_order_unknown, 0x1bf, 0x177, ' ', 16, 0, nullptr},
      {"verilog", tav_flavour_verilog, tav_order_unknown, 0x1bf, 0x177, ' ', 16, 0, nullptr},
      {"tekhex", tav_flavour_tekhex, tav_order_unknown, 0x1bf, 0x177, ' ', 16, 0, nullptr},
      {"binary", tav_flavour_unknown, tav_order_unknown, 0x2, 0x17b, ' ', 16, 255, nullptr},
      {"ihex", tav_flavour_ihex, tav_order_unknown, 0, 0x103, ' ', 16, 0, nullptr},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    const target_vector* v = tav_lookup_target_name(c.name);
    // An ASSERT inside the loop ends the whole test, so a missing format also hides the rows after
    // it.
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->target_name, c.name);
    EXPECT_EQ(v->family, c.family);
    EXPECT_EQ(v->data_order, c.order);
    EXPECT_EQ(v->header_order, c.order);
    EXPECT_EQ(v->file_flag_mask, c.file_flags);
    EXPECT_EQ(v->section_flag_mask, c.section_flags);
    EXPECT_EQ(v->symbol_prefix_char, 0);
    // The expected pad is a plain char, whose signedness depends on the platform, so it is
    // converted to the field's unsigned type before comparing.
    EXPECT_EQ(v->member_pad_char, static_cast<uint8_t>(c.pad));
    EXPECT_EQ(v->member_name_max, c.name_max);
    EXPECT_EQ(v->match_rank, c.rank);
    // EXPECT_STREQ accepts null pointers and treats two nulls as equal, so a format without a twin
    // needs no separate branch.
    EXPECT_STREQ(v->twin != nullptr ? v->twin->target_name : nullptr, c.twin);
  }
}

// The first argument of tav_next_in_family is where the walk began and the second is where it
// stands. Starting at elf32-little, the walk gives elf32-big and then null, because the next step
// would return to the start. A target without a twin ends at once. A new vector must be linked
// both ways and differ from its twin in byte order.
TEST(TargetList, TwinsFormRingsOfTwo) {
  for (uint32_t i = 0; i < tav_target_count; ++i) {
    const target_vector* v = tav_target_list[i];
    SCOPED_TRACE(v->target_name);
    if (v->twin == nullptr) {
      EXPECT_EQ(tav_next_in_family(v, v), nullptr);
      continue;
    }
    EXPECT_EQ(v->twin->twin, v);
    EXPECT_NE(v->twin->data_order, v->data_order);
    EXPECT_EQ(v->twin->family, v->family);
    EXPECT_EQ(tav_next_in_family(v, v), v->twin);
    EXPECT_EQ(tav_next_in_family(v, v->twin), nullptr);
  }
}

TEST(TargetList, AccessorsFollowTheByteOrder) {
  struct order_case {
    const target_vector* v;
    uint8_t first_byte;  // of 0x0102 stored as 16 bits
  };
  // srec has an unknown byte order, yet its accessors store the high byte first, so 0x0102 begins
  // with 0x01 as it does for a big-endian target.
  for (const order_case& c : {order_case{&elf32_littlemips_vec, 0x02},
                              order_case{&elf64_bigmips_vec, 0x01}, order_case{&srec_vec, 0x01}}) {
    SCOPED_TRACE(c.v->target_name);
    uint8_t buf[8] = {};
    c.v->data_write_16(0x0102, buf);
    EXPECT_EQ(buf[0], c.first_byte);
    c.v->hdr_write_16(0x0102, buf);
    EXPECT_EQ(buf[0], c.first_byte);
    // The same four bytes read back as 0xfffffffe unsigned and as -2 signed, which checks sign
    // extension. A round trip cannot reveal the byte order, so the first-byte checks above do
    // that.
    c.v->data_write_32(0xfffffffe, buf);
    EXPECT_EQ(c.v->data_read_u32(buf), 0xfffffffeu);
    EXPECT_EQ(c.v->data_read_s32(buf), -2);
    // The highest and lowest bits are both set, so losing either half of the 64-bit value would
    // show.
    c.v->hdr_write_64(0x8000000000000001ull, buf);
    EXPECT_EQ(c.v->hdr_read_u64(buf), 0x8000000000000001ull);
  }
}

// The order in which recognition tries the formats.
TEST(TargetList, AllNamesInListOrder) {
  // The position in the list matters as well as the content: a new target has to be added here at
  // the same place as in the list.
  const std::vector<std::string> expected = {
      "elf32-littlemips", "elf32-bigmips", "elf64-bigmips", "elf64-littlemips", "elf64-little",
      "elf64-big",        "elf32-little",  "elf32-big",     "plugin",           "srec",
      "symbolsrec",       "verilog",       "tekhex",        "binary",           "ihex"};
  const char** names = tav_all_target_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  // The array ends with a null pointer. The names are copied into got, so the array can be freed
  // before the comparison.
  for (const char** n = names; *n != nullptr; ++n) got.emplace_back(*n);
  std::free(names);
  EXPECT_EQ(got, expected);
}

TEST(TargetList, FirstMatchingTarget) {
  // The data pointer is handed through to the callback untouched, so the caller and the lambda
  // must agree that it points to a tav_flavour.
  auto is_family = [](const target_vector* v, void* data) {
    return v->family == *static_cast<tav_flavour*>(data);
  };
  tav_flavour srec = tav_flavour_srec;
  // srec and symbolsrec share this family, and the one earlier in the list wins.
  EXPECT_EQ(tav_first_target_matching(is_family, &srec), &srec_vec);
  tav_flavour som = tav_flavour_som;
  // No listed target has this family, so the search runs to the end and returns null.
  EXPECT_EQ(tav_first_target_matching(is_family, &som), nullptr);
}

TEST(DefaultFillers, ReportTheirErrors) {
  tav_file file{};
  tav_set_error(tav_err_none);
  // Fillers fail in different ways: a core probe reports a format mismatch, while an operation the
  // format lacks reports that it is not supported.
  EXPECT_EQ(elf32_big_vec.probe_core(&file), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);

  tav_set_error(tav_err_none);
  EXPECT_FALSE(srec_vec.prepare_core(&file));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);

  tav_set_error(tav_err_none);
  EXPECT_EQ(srec_vec.dyn_symbol_table_space(&file), -1);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);

  tav_set_error(tav_err_none);
  // These fillers have nothing to do and must not set an error. The single check after the three
  // calls covers them all, and the null table shows that nothing is stored through it.
  EXPECT_EQ(srec_vec.read_dyn_symbol_table(&file, nullptr), 0);
  EXPECT_FALSE(srec_vec.is_reserved_symbol(&file, nullptr));
  EXPECT_TRUE(srec_vec.copy_file_private(&file, &file));
  EXPECT_EQ(tav_last_error(), tav_err_none);

  // Text formats have no archive symbol index to stamp.
  EXPECT_FALSE(srec_vec.refresh_index_stamp(&file));
  EXPECT_TRUE(elf32_big_vec.refresh_index_stamp(&file));
  // Writing is decided separately for each kind of file: binary accepts an object but refuses an
  // archive.
  EXPECT_TRUE(binary_vec.emit_object(&file));
  EXPECT_FALSE(binary_vec.emit_archive(&file));
}

TEST(DefaultFillers, NoRelocationsLeaveRoomForTheTerminator) {
  tav_file file{};
  // This is a size in bytes, not a count. Even with no relocations it must hold one pointer,
  // because the read below stores a null terminator.
  int64_t space = ihex_vec.reloc_table_space(&file, nullptr);
  ASSERT_GE(space, static_cast<int64_t>(sizeof(tav_reloc_entry*)));
  // Filled with a non-null pointer so that the null checked below must have been written by the
  // call. The pointer is never dereferenced here.
  tav_reloc_entry* array[1] = {reinterpret_cast<tav_reloc_entry*>(&file)};
  EXPECT_EQ(ihex_vec.read_reloc_table(&file, nullptr, array, nullptr), 0);
  EXPECT_EQ(array[0], nullptr);
}

TEST(DefaultFillers, VerilogCannotLink) {
  tav_file file{};
  tav_set_error(tav_err_none);
  // The first two hooks give harmless answers and leave the error clear. Creating the link table
  // is the step that refuses.
  EXPECT_EQ(verilog_vec.headers_size(&file, nullptr), 0u);
  EXPECT_TRUE(verilog_vec.link_scan_relocs(&file, nullptr));
  EXPECT_EQ(tav_last_error(), tav_err_none);
  EXPECT_EQ(verilog_vec.create_link_table(&file), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  // Reset because the previous call left the same error code, which would otherwise satisfy the
  // last check by itself.
  tav_set_error(tav_err_none);
  EXPECT_FALSE(verilog_vec.sweep_unused_sections(&file, nullptr));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

// Value 20 is the last valid one, just below the 21 that the death test uses.
TEST(Flavours, Names) {
  EXPECT_STREQ(tav_flavour_name(0), "unknown file format");
  EXPECT_STREQ(tav_flavour_name(tav_flavour_elf), "ELF");
  EXPECT_STREQ(tav_flavour_name(tav_flavour_srec), "Srec");
  EXPECT_STREQ(tav_flavour_name(tav_flavour_mach_o), "MACH_O");
  EXPECT_STREQ(tav_flavour_name(20), "SYM");
}

TEST(FlavoursDeathTest, OutOfRangeIsFatal) {
  // The statement runs in a child process, which must exit with code 1 and print a message
  // matching the pattern to stderr. The two calls check different parts of that message.
  EXPECT_EXIT(tav_flavour_name(21), testing::ExitedWithCode(1), "tav/targets:1723");
  // The largest unsigned value guards the range check: compared as a signed number it would be -1
  // and slip under the upper limit.
  EXPECT_EXIT(tav_flavour_name(0xffffffffu), testing::ExitedWithCode(1), "tav_flavour_name");
}

}  // namespace
