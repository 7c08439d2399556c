#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../sample_member.h"
#include "tav/base/tav.h"

namespace {

// _tav_doprnt into a string.
std::string print(const char* format, ...) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  va_list args;
  va_start(args, format);
  int printed = _tav_doprnt(stream, format, args);
  va_end(args);
  // The memory stream makes buffer and size valid when it is flushed or closed, so they are read
  // only after this. The buffer then belongs to the caller, hence the free.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(printed, static_cast<int>(text.size()));
  return text;
}

TEST(Doprnt, PlainConversions) {
  EXPECT_EQ(print("a %d b %u c %s %% %c", -3, 4u, "str", 'z'), "a -3 b 4 c str % z");
  EXPECT_EQ(print("%#x %08X %-4d|", 255u, 0xabcu, 7), "0xff 00000ABC 7   |");
  EXPECT_EQ(print("%5.2f %e", 3.14159, 1.0), " 3.14 1.000000e+00");
  EXPECT_EQ(print("%Lf", 2.5L), "2.500000");
  EXPECT_EQ(print("%lf", 2.5), "2.500000");
  EXPECT_EQ(print("%.3s|%*d|%-*d|", "abcdef", 4, 1, 3, 2), "abc|   1|2  |");
}

TEST(Doprnt, SixtyFourBitValuesPrintWhole) {
  uint64_t big = 0x123456789abcdef0ull;
  EXPECT_EQ(print("%I64u", big), "1311768467463790320");
  EXPECT_EQ(print("%I64x", big), "123456789abcdef0");
  EXPECT_EQ(print("%#I64x", big), "0x123456789abcdef0");
  EXPECT_EQ(print("%-22I64u|", big), "1311768467463790320   |");
  EXPECT_EQ(print("%I64d", int64_t{-5}), "-5");
  EXPECT_EQ(print("%llx %Lx", big, big), "123456789abcdef0 123456789abcdef0");
  // The value has 40 bits set; cut to 32 bits it would print as 4294967295.
  EXPECT_EQ(print("%lu %lx", 0xffffffffffull, 0xffffffffffull), "1099511627775 ffffffffff");
}

TEST(Doprnt, PositionalArguments) {
  EXPECT_EQ(print("%2$s then %1$s", "one", "two"), "two then one");
  EXPECT_EQ(print("%2$d %1$s %2$d", "x", 5), "5 x 5");
  EXPECT_EQ(print("%3$I64x %1$d %2$s", 1, "s", uint64_t{0x1ffffffff}), "1ffffffff 1 s");
  // A positional star width takes its own slot.
  EXPECT_EQ(print("%1$*2$d|", 7, 3), "  7|");
}

// Standard printf takes a width of -4 as a request to left-justify in 4 columns; here just the 4
// counts and the number stays on the right.
TEST(Doprnt, StarTakesTheMagnitude) { EXPECT_EQ(print("%*d|", -4, 1), "   1|"); }

TEST(Doprnt, SectionsAndFiles) {
  sample_member x;
  EXPECT_EQ(print("%pB: %pA", &x.member, &x.text), "lib.a(x.o): .text");
  EXPECT_EQ(print("%pB", &x.archive), "lib.a");
  // In a thin archive the member is named alone, without the archive around it.
  x.archive.thin = 1;
  EXPECT_EQ(print("%pB", &x.member), "x.o");
  EXPECT_EQ(print("%2$pA in %1$pB", &x.member, &x.text), ".text in x.o");
}

TEST(Doprnt, PlainPointer) {
  int x = 0;
  char expected[32];
  // The text of %p is up to the C library, so the library supplies the expected string.
  std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&x));
  EXPECT_EQ(print("%p", &x), expected);
}

TEST(DoprntDeathTest, MalformedFormatsEndTheProgram) {
  const char* cases[] = {
      "%q",          // unknown conversion
      "%jd",         // unknown length letter
      "%1$d %1$s",   // one slot, two types
      "%2$d",        // slot 1 never typed
      "%d%d%d%d%d%d%d%d%d%d",  // ten slots
      "%ls",         // length letter on a string
      "%hf",
      "%lc",
      "%",           // nothing after the percent
  };
  // Each format runs in a child process that must exit with status 1 from the scan. In "%2$d" slot
  // 1 has no type, so there is no way to know how to step over that argument.
  for (const char* format : cases)
    EXPECT_EXIT(print(format, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), testing::ExitedWithCode(1),
                "internal error, aborting at tav/tav:[0-9]+ in _tav_doprnt_scan")
        << format;
}

TEST(DoprntDeathTest, NullSectionOrFile) {
  EXPECT_EXIT(print("%pA", nullptr), testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(print("%pB", nullptr), testing::ExitedWithCode(1), "internal error");
}

TEST(ErrorHandler, PrefixWithAndWithoutProgramName) {
  sample_member x;
  tav_set_message_program_name(nullptr);
  testing::internal::CaptureStderr();
  _tav_report_error("%pB: %pA", &x.member, &x.text);
  tav_set_message_program_name("prog");
  _tav_report_error("%pB: %pA", &x.member, &x.text);
  // The name is global, so it is cleared again for later tests; with none set, the prefix is
  // "TAV".
  tav_set_message_program_name(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAV: lib.a(x.o): .text\nprog: lib.a(x.o): .text\n");
}

}  // namespace
