/*
 * Runs ada_symbol_demangle over a table of encoded Ada names and over one very long generated
 * name. Each call passes 0 as the options and hands its result to take_text, which copies the text
 * and frees the C string, so nothing leaks when a check fails. The comparison is with an optional
 * string, so a null result fails against any expected text.
 */
#include <gtest/gtest.h>

#include <string>

#include "demangle/demangle.h"
#include "demangle_case.h"

namespace {

// This demangler answers with text even for a name it cannot read: the name comes back whole in
// angle brackets, as pkg__Ozz does, and the empty name gives <>. A name already in brackets is not
// wrapped again. Readable names turn "__" into a dot and lose overload numbers, so pkg__proc__2_1
// gives pkg.proc.
TEST(AdaDemangle, NamesSuffixesAndUnreadableForms) {
  struct ada_case {
    const char* encoded;
    const char* text;
  };
  const ada_case cases[] = {
      {"_ada_main", "main"},
      {"pkg__proc", "pkg.proc"},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Osubtract", "pkg.\"-\""},
      {"pkg__Oexpon", "pkg.\"**\""},
      {"pkg__Ozz", "<pkg__Ozz>"},
      {"pkg__proc__2", "pkg.proc"},
      {"pkg__proc__2_1", "pkg.proc"},
      {"pkg__tskTKB", "pkg.tsk"},
      {"pkg__tskTK__inner", "pkg.tsk.inner"},
      {"pkg__tskTKx", "<pkg__tskTKx>"},
      {"pkg__prP", "pkg.pr"},
      {"pkg__prN", "pkg.pr"},
      {"pkg__recSR", "pkg.rec'Read"},
      {"pkg__recSW", "pkg.rec'Write"},
      {"pkg__recSI", "pkg.rec'Input"},
      {"pkg__recSO", "pkg.rec'Output"},
      {"pkg__recSX", "<pkg__recSX>"},
      {"pkg__objDF", "pkg.obj.Finalize"},
      {"pkg__objDA", "pkg.obj.Adjust"},
      {"pkg__objDZ", "<pkg__objDZ>"},
      {"pkg___elabb", "pkg'Elab_Body"},
      {"pkg___elabs", "pkg'Elab_Spec"},
      {"pkg___assign", "pkg.\":=\""},
      {"pkg___nothing", "<pkg___nothing>"},
      {"pkg__procX", "pkg.proc"},
      {"pkg__procXnb", "pkg.proc"},
      {"pkg__proc.12", "pkg.proc"},
      {"pkg__entry_E12s", "pkg.entry"},
      {"pkg__entry_B3s", "pkg.entry"},
      {"pkg__entry_Q", "<pkg__entry_Q>"},
      {"Foo", "<Foo>"},
      {"<Foo>", "<Foo>"},
      {"pkg__excE", "<pkg__excE>"},
      {"pkg__enumS", "<pkg__enumS>"},
      {"", "<>"},
      // The text is longer than the name plus 8.
      {"aSO__bSO", "a'Output.b'Output"},
      {"a__Omultiply__b__Omultiply", "a.\"*\".b.\"*\""},
  };
  for (const ada_case& c : cases)
    EXPECT_EQ(take_text(ada_symbol_demangle(c.encoded, 0)), c.text) << c.encoded;
}

// Five input characters, "xSO__", grow to the nine of "x'Output.", so 25001 characters become
// 45001. A result buffer sized as the input plus a constant would cut this name short.
TEST(AdaDemangle, LongNamesAreCopiedWhole) {
  std::string name;
  for (int i = 0; i < 5000; ++i) name += "xSO__";
  name += "y";
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "x'Output.";
  expected += "y";
  EXPECT_EQ(take_text(ada_symbol_demangle(name.c_str(), 0)), expected);
}

}  // namespace
