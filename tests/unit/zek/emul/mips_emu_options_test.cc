/*
 * Feeds command lines to the option parser and checks what they leave in link_ctx, link_opts and
 * mips_emu, globals that the tests share. Most of the work is a table that pairs an argument list
 * with a check: the parse must print nothing on stderr, then the check must hold. Other tests
 * cover keywords that only warn, values that end the process with status 1, and the helpers called
 * directly, from the colon list to the option rows and the help text. As the settings are global,
 * the fixture resets them after each test, so a case sees only the effect of its own arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/option_scan.h"
#include "tests/link_state.h"
#include "tests/unit/zek/command_line_fixture.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/stream_text.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekinput.h"
#include "zek/zekoptions.h"

namespace {

// The reset comes after a test, not between two parses of the same test, so a test that parses
// twice has to call reset_link_state() itself in between.
class EmulationOptions : public CommandLineFixture {
 protected:
  void TearDown() override { reset_link_state(); }
};

// One command line and the state it must lead to. The label also becomes part of the test's name,
// so two rows must not end up with the same name.
struct setting_case {
  const char* label;
  std::vector<std::string> args;
  // A plain function pointer, so the lambdas in the table can capture nothing and have to read the
  // globals.
  bool (*holds)();
};

// The parameter comes in through WithParamInterface because the fixture already brings its own
// testing::Test base; TestWithParam would add a second one.
class EmulationSettings : public EmulationOptions, public testing::WithParamInterface<setting_case> {};

// Only the parse runs under the capture. The empty stderr matters as much as the check, since an
// unrecognised -z keyword gives a warning and lets the parse go on.
TEST_P(EmulationSettings, OptionsSetTheLinkSettings) {
  testing::internal::CaptureStderr();
  parse(GetParam().args);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(GetParam().holds());
}

// Compares both flag words whole, so a stray extra bit fails just as a missing one does. For -z
// now the pair is 0x8 and 0x1.
bool dyn_flags(uint64_t flags, uint64_t flags_1) {
  return link_ctx.dt_flags == flags && link_ctx.dt_flags_1 == flags_1;
}

// A null style asks for no style to be set, which is how --build-id=none must leave it even after
// md5. The null tests come first because strcmp must not be given a null pointer.
bool style_is(const char* style) {
  return style == nullptr ? mips_emu.buildid_style == nullptr
                          : mips_emu.buildid_style != nullptr &&
                                std::strcmp(mips_emu.buildid_style, style) == 0;
}

// A list that was never set is null and counts as a mismatch, so the case fails instead of
// crashing in strcmp.
bool text_is(const char* list, const char* text) {
  return list != nullptr && std::strcmp(list, text) == 0;
}

// Where a keyword undoes another, the row gives both in turn, as the second alone could pass on
// the default. Take now, origin, lazy: now sets 0x8 and 0x1, origin adds 0x1 and 0x80, and lazy
// clears only what now set, leaving 0x1 and 0x80. Numbers may be hexadecimal or octal, so 010 is
// 8. A stack size of 0 or an empty one becomes 64 one bits, while 0x123456789 is held at
// 0xffffffff, not cut to its low 32 bits.
const setting_case setting_cases[] = {
    {"z defs", {"-z", "defs"},
     [] { return link_ctx.unresolved_in_objects == unresolved_policy::error; }},
    {"z undefs", {"-z", "undefs"},
     [] { return link_ctx.unresolved_in_objects == unresolved_policy::ignore; }},
    {"z muldefs", {"-z", "muldefs"}, [] { return link_ctx.allow_multiple_definition == 1u; }},
    {"z execstack then noexecstack", {"-z", "execstack", "-z", "noexecstack"},
     [] { return link_ctx.noexecstack == 1u && link_ctx.execstack == 0u; }},
    {"z noexecstack then execstack", {"-z", "noexecstack", "-z", "execstack"},
     [] { return link_ctx.execstack == 1u && link_ctx.noexecstack == 0u; }},
    {"z globalaudit", {"-z", "globalaudit"}, [] { return dyn_flags(0, 0x1000000); }},
    {"z global", {"-z", "global"}, [] { return dyn_flags(0, 0x2); }},
    {"z initfirst", {"-z", "initfirst"}, [] { return dyn_flags(0, 0x20); }},
    {"z interpose", {"-z", "interpose"}, [] { return dyn_flags(0, 0x400); }},
    {"z loadfltr", {"-z", "loadfltr"}, [] { return dyn_flags(0, 0x10); }},
    {"z nodefaultlib", {"-z", "nodefaultlib"}, [] { return dyn_flags(0, 0x800); }},
    {"z nodelete", {"-z", "nodelete"}, [] { return dyn_flags(0, 0x8); }},
    {"z nodlopen", {"-z", "nodlopen"}, [] { return dyn_flags(0, 0x40); }},
    {"z nodump", {"-z", "nodump"}, [] { return dyn_flags(0, 0x1000); }},
    {"z now", {"-z", "now"}, [] { return dyn_flags(0x8, 0x1); }},
    {"z now then lazy", {"-z", "now", "-z", "origin", "-z", "lazy"},
     [] { return dyn_flags(0x1, 0x80); }},
    {"z origin", {"-z", "origin"}, [] { return dyn_flags(0x1, 0x80); }},
    {"z nocombreloc", {"-z", "nocombreloc"}, [] { return link_ctx.combreloc == 0u; }},
    {"z nocombreloc then combreloc", {"-z", "nocombreloc", "-z", "combreloc"},
     [] { return link_ctx.combreloc == 1u; }},
    {"z nocopyreloc", {"-z", "nocopyreloc"}, [] { return link_ctx.no_copy_relocs == 1u; }},
    {"z relro", {"-z", "relro"}, [] { return link_ctx.relro == 1u; }},
    {"z relro then norelro", {"-z", "relro", "-z", "norelro"},
     [] { return link_ctx.relro == 0u; }},
    {"z separate code", {"-z", "separate-code"}, [] { return link_ctx.separate_code == 1u; }},
    {"z noseparate code", {"-z", "separate-code", "-z", "noseparate-code"},
     [] { return link_ctx.separate_code == 0u; }},
    {"z common", {"-z", "common"},
     [] { return link_ctx.common_symbol_type == common_symbol_choice::common; }},
    {"z nocommon", {"-z", "nocommon"},
     [] { return link_ctx.common_symbol_type == common_symbol_choice::nocommon; }},
    {"z text", {"-z", "text"}, [] { return link_ctx.error_textrel == 1u; }},
    {"z notext", {"-z", "text", "-z", "notext"}, [] { return link_ctx.error_textrel == 0u; }},
    {"z textoff", {"-z", "text", "-z", "textoff"}, [] { return link_ctx.error_textrel == 0u; }},
    {"z max page size", {"-z", "max-page-size=0x10000"},
     [] { return link_opts.max_page_size == 0x10000u; }},
    {"z max page size 0", {"-z", "max-page-size=0"}, [] { return link_opts.max_page_size == 0u; }},
    {"z common page size octal", {"-z", "common-page-size=010"},
     [] { return link_opts.common_page_size == 8u; }},
    {"z stack size", {"-z", "stack-size=0x200000"},
     [] { return link_ctx.stack_size == 0x200000u; }},
    {"z stack size 0 is all ones", {"-z", "stack-size=0"},
     [] { return link_ctx.stack_size == ~uint64_t{0}; }},
    {"z stack size empty is all ones", {"-z", "stack-size="},
     [] { return link_ctx.stack_size == ~uint64_t{0}; }},
    {"z stack size beyond 32 bits", {"-z", "stack-size=0x123456789"},
     [] { return link_ctx.stack_size == 0xffffffffu; }},
    {"z joined", {"-znow"}, [] { return dyn_flags(0x8, 0x1); }},
    {"Bgroup", {"-Bgroup"},
     [] {
       // Besides flag 0x4, -Bgroup turns unresolved symbols into errors for objects and for shared
       // libraries, so both policies are checked.
       return dyn_flags(0, 0x4) && link_ctx.unresolved_in_objects == unresolved_policy::error &&
              link_ctx.unresolved_in_shared_libs == unresolved_policy::error;
     }},
    {"build id alone is sha1", {"--build-id"}, [] { return style_is("sha1"); }},
    {"build id style", {"--build-id=0x0102"}, [] { return style_is("0x0102"); }},
    {"build id none after md5", {"--build-id=md5", "--build-id=none"},
     [] { return style_is(nullptr); }},
    {"build id unchecked", {"--build-id=nonsense"}, [] { return style_is("nonsense"); }},
    {"compress none", {"--compress-debug-sections=none"},
     [] { return link_ctx.compress_debug == 0; }},
    {"compress ZLIB any case", {"--compress-debug-sections=ZLIB"},
     [] { return link_ctx.compress_debug == 5; }},
    {"compress zlib kiv", {"--compress-debug-sections=zlib-kiv"},
     [] { return link_ctx.compress_debug == 3; }},
    {"compress zlib gabi", {"--compress-debug-sections=Zlib-Gabi"},
     [] { return link_ctx.compress_debug == 5; }},
    {"hash sysv", {"--hash-style=sysv"}, [] { return link_ctx.hash_style == 1u; }},
    {"hash kiv", {"--hash-style=kiv"}, [] { return link_ctx.hash_style == 2u; }},
    {"hash both", {"--hash-style=both"}, [] { return link_ctx.hash_style == 3u; }},
    {"new dtags", {"--enable-new-dtags"}, [] { return link_ctx.new_dtags == 1u; }},
    {"no new dtags", {"--enable-new-dtags", "--disable-new-dtags"},
     [] { return link_ctx.new_dtags == 0u; }},
    {"eh frame hdr", {"--eh-frame-hdr"},
     [] { return link_ctx.eh_frame_hdr_kind == eh_frame_hdr_mode::search_table; }},
    {"no eh frame hdr", {"--eh-frame-hdr", "--no-eh-frame-hdr"},
     [] { return link_ctx.eh_frame_hdr_kind == eh_frame_hdr_mode::none; }},
    {"insn32", {"--insn32"}, [] { return mips_emu.insn32 == 1; }},
    {"no insn32", {"--insn32", "--no-insn32"}, [] { return mips_emu.insn32 == 0; }},
    {"ignore branch isa", {"--ignore-branch-isa"}, [] { return mips_emu.ignore_branch_isa == 1; }},
    {"no ignore branch isa", {"--ignore-branch-isa", "--no-ignore-branch-isa"},
     [] { return mips_emu.ignore_branch_isa == 0; }},
    {"audit twice kept once", {"--audit=a", "--audit", "a"},
     [] { return text_is(mips_emu.audit_list, "a"); }},
    {"audit two joined", {"--audit=a", "--audit=b"},
     [] { return text_is(mips_emu.audit_list, "a:b"); }},
    {"depaudit and P one list", {"--depaudit=x", "-P", "y", "-Px"},
     [] { return text_is(mips_emu.depaudit_list, "x:y") && mips_emu.audit_list == nullptr; }},
    {"exclude libs", {"--exclude-libs=libm.a,libc"},
     [] { return lang_archive_excluded("/lib/libm.a") && lang_archive_excluded("libc.a"); }},
};

INSTANTIATE_TEST_SUITE_P(Keywords, EmulationSettings, testing::ValuesIn(setting_cases),
                         [](const testing::TestParamInfo<setting_case>& info) {
                           // Labels contain spaces, which a parameterized test name may not, so
                           // they pass through case_name first.
                           return case_name(info.param.label);
                         });

// Covers a keyword that is not known and a known one that lacks its value. Both are reported the
// same way, and neither stops the parse or changes a setting.
TEST_F(EmulationOptions, UnknownKeywordOnlyWarns) {
  // The baseline is a parse of no arguments, not the freshly reset state, so that defaults the
  // parser itself applies are not taken for effects of the bad keywords.
  parse({});
  link_context before = link_ctx;
  // The second parse has to start from the same state as the first, or the comparison would mix
  // the effects of both.
  reset_link_state();
  testing::internal::CaptureStderr();
  // Without "=" and a number, max-page-size does not match its keyword and is ignored like bogus.
  parse({"-z", "bogus", "-z", "max-page-size"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zek: warning: -z bogus ignored\nzek: warning: -z max-page-size ignored\n");
  // What the -z keywords set stays as an empty command line leaves it.
  EXPECT_EQ(link_ctx.dt_flags, before.dt_flags);
  EXPECT_EQ(link_ctx.dt_flags_1, before.dt_flags_1);
  EXPECT_EQ(link_ctx.unresolved_in_objects, before.unresolved_in_objects);
  EXPECT_EQ(link_ctx.allow_multiple_definition, before.allow_multiple_definition);
  EXPECT_EQ(link_ctx.execstack, before.execstack);
  EXPECT_EQ(link_ctx.noexecstack, before.noexecstack);
  EXPECT_EQ(link_ctx.combreloc, before.combreloc);
  EXPECT_EQ(link_ctx.no_copy_relocs, before.no_copy_relocs);
  EXPECT_EQ(link_ctx.relro, before.relro);
  EXPECT_EQ(link_ctx.separate_code, before.separate_code);
  EXPECT_EQ(link_ctx.common_symbol_type, before.common_symbol_type);
  EXPECT_EQ(link_ctx.error_textrel, before.error_textrel);
  EXPECT_EQ(link_ctx.stack_size, before.stack_size);
  // The page sizes live in link_opts, which the saved copy of link_ctx does not include, so they
  // are compared with zero directly.
  EXPECT_EQ(link_opts.max_page_size, 0u);
  EXPECT_EQ(link_opts.common_page_size, 0u);
}

using EmulationOptionsDeathTest = EmulationOptions;

// EXPECT_EXIT runs each parse in a child process, so the exit does not end the test program and
// the settings of the parent stay as they were.
TEST_F(EmulationOptionsDeathTest, BadValuesAreFatal) {
  struct bad_case {
    std::vector<std::string> args;
    const char* message;
  };
  // The messages are regular expressions; the last two have no closing $ and so allow more output
  // after the first line. 0x3000 and 3 each have two bits set and are no powers of two, and 64k
  // and 1m carry suffixes. 0x100000000 is a power of two but needs 33 bits: a page size that large
  // is refused, where a stack size would be capped. Sysv fails because hash styles are
  // case-sensitive, unlike the compression names.
  const bad_case cases[] = {
      {{"-z", "max-page-size=0x3000"}, "^zek: invalid maximum page size `0x3000'\n$"},
      {{"-z", "max-page-size=64k"}, "^zek: invalid maximum page size `64k'\n$"},
      {{"-z", "common-page-size=3"}, "^zek: invalid common page size `3'\n$"},
      {{"-z", "common-page-size=0x100000000"},
       "^zek: invalid common page size `0x100000000'\n$"},
      {{"-z", "stack-size=1m"}, "^zek: invalid stack size `1m'\n$"},
      {{"--hash-style=Sysv"}, "^zek: invalid hash style `Sysv'\n$"},
      {{"--compress-debug-sections=lzma"},
       "^zek: invalid --compress-debug-sections option: `lzma'\n$"},
      {{"--audit"}, "^zek: --audit: missing argument\n"},
      {{"--hash-style"}, "^zek: --hash-style: missing argument\n"},
  };
  for (const bad_case& c : cases) {
    // The last argument is printed on failure to tell which row went wrong.
    EXPECT_EXIT(parse(c.args), testing::ExitedWithCode(1), c.message) << c.args.back();
  }
}

// Existing elements are compared whole, but the new text is not split. So "a" is added to "ab",
// and "a:b" is added to "a:b", since neither "a" nor "b" equals it.
TEST(EmulationColonList, AppendsUnlessAnElementEqualsTheText) {
  struct list_case {
    const char* list;
    const char* text;
    const char* result;
  };
  // A null list and an empty one both give just the text, with no leading colon.
  const list_case cases[] = {
      {nullptr, "a", "a"},   {"", "a", "a"},       {"a", "a", "a"},       {"a:b", "b", "a:b"},
      {"a:b", "c", "a:b:c"}, {"ab", "a", "ab:a"},  {"a:b", "a:b", "a:b:a:b"},
  };
  for (const list_case& c : cases) {
    // The append may put a new string in place of the old one, so it gets the address of a heap
    // copy, and the pointer it leaves behind is the one freed.
    char* list = c.list != nullptr ? strdup(c.list) : nullptr;
    mips_emu_colon_list_append(&list, c.text);
    EXPECT_STREQ(list, c.result) << (c.list ? c.list : "(none)") << " + " << c.text;
    std::free(list);
  }
}

TEST(EmulationOptionRows, AppendedAfterTheCoreRows) {
  // The option letters and the rows are both passed by address from the heap, because the call has
  // to make them longer.
  char* shorts = strdup("ab:");
  auto* rows = static_cast<long_option_desc*>(std::malloc(2 * sizeof(long_option_desc)));
  rows[0] = long_option_desc{"output", optscan_required_argument, nullptr, 'o'};
  // A row with a null name ends the table. It is not included in the count of 1 passed below.
  rows[1] = long_option_desc{nullptr, 0, nullptr, 0};
  // The 3 is the length of "ab:", the point where the new letters go.
  mips_emu_register_options(3, &shorts, 1, &rows, 0, nullptr);
  EXPECT_STREQ(shorts, "ab:z:P:");
  EXPECT_STREQ(rows[0].name, "output");
  EXPECT_STREQ(rows[1].name, "audit");
  EXPECT_EQ(rows[1].argument_kind, optscan_required_argument);
  EXPECT_STREQ(rows[3].name, "build-id");
  EXPECT_EQ(rows[3].argument_kind, optscan_optional_argument);
  // This row returns the code of the short option -P, so one branch can serve both spellings.
  EXPECT_EQ(rows[5].value, 'P');
  EXPECT_STREQ(rows[15].name, "no-ignore-branch-isa");
  EXPECT_EQ(rows[15].value, 304);
  // One core row and fifteen added ones fill 0 to 15, which moves the end marker to 16.
  EXPECT_EQ(rows[16].name, nullptr);
  std::free(shorts);
  std::free(rows);
}

TEST(EmulationOptionRows, OtherCodesAreNotTaken) {
  // False leaves the code to other handlers: 'o' belongs to the core row above, and 305 is one
  // past the last row's 304. The braces make 'o' an int, as a list of mixed types would not
  // compile here.
  for (int code : {0, int{'o'}, 300, 305, 399, 410}) EXPECT_FALSE(mips_emu_take_option(code)) << code;
}

// Four options take six lines because two descriptions wrap. The text is compared whole, so the
// column padding counts too.
TEST(EmulationHelp, FourLines) {
  EXPECT_EQ(text_printed_by(mips_emu_print_options),
            "  --insn32                    Only generate 32-bit microMIPS instructions\n"
            "  --no-insn32                 Generate all microMIPS instructions\n"
            "  --ignore-branch-isa         Accept invalid branch relocations requiring\n"
            "                              an ISA mode switch\n"
            "  --no-ignore-branch-isa      Reject invalid branch relocations requiring\n"
            "                              an ISA mode switch\n");
}

}  // namespace
