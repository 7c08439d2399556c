/*
 * Runs the setup hooks of the elf32elmip emulation around the reading of scripts and checks what
 * they leave in the global link settings. The pre-script hook fixes the architecture and switches
 * off features, and the post-script hook corrects the hash style and weak-symbol settings. The
 * shared default step turns the entry symbol into an undefined reference and fills in page sizes.
 * Most tests are tables of cases run against the same globals, so each round must assign every
 * input it depends on.
 */
#include <gtest/gtest.h>

#include <string>

#include "layout_fixture.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/link/linker.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekfile.h"
#include "tav/mips/mips_backend_records.h"

namespace {

class EmulationDefaults : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    emu_use(&elf32elmip_hooks);
    // The head node of this list carries the entry name itself, and the references that get added
    // are chained behind it through next.
    undef_name_list = undef_name_node{};
    entry_from_cmdline = false;
    undef_from_cmdline = false;
  }
  void TearDown() override {
    undef_name_list = undef_name_node{};
    emu_use(nullptr);
    LayoutTest::TearDown();
  }
};

TEST_F(EmulationDefaults, TheEntryBecomesAnUndefinedReference) {
  struct Case {
    const char* entry;
    bool from_cmdline;
    link_output_kind kind;
    bool referenced;
  };
  // An entry from a script counts just for executables, while one from the command line also
  // counts for a shared library. A command-line entry that reads entirely as a number, such as
  // "0x1000" or "4096", is an address and adds no reference. "12ab" is not a number to its end, so
  // it is a symbol, and so is "0x1000" when it comes from a script.
  const Case cases[] = {
      {"start", false, link_output_kind::executable, true},
      {"start", false, link_output_kind::pie, true},
      {"start", false, link_output_kind::relocatable, false},
      {"start", false, link_output_kind::shared, false},
      {"start", true, link_output_kind::shared, true},
      {"0x1000", true, link_output_kind::executable, false},
      {"4096", true, link_output_kind::executable, false},
      {"0x1000", false, link_output_kind::executable, true},
      {"12ab", true, link_output_kind::executable, true},
  };
  for (const Case& c : cases) {
    // The fresh head has no successor, so a non-null next after the call can only have come from
    // this round.
    undef_name_list = undef_name_node{nullptr, c.entry};
    entry_from_cmdline = c.from_cmdline;
    undef_from_cmdline = false;
    link_ctx.output_kind = c.kind;
    emu_default_post_script_setup();
    bool referenced = undef_name_list.next != nullptr;
    EXPECT_EQ(referenced, c.referenced) << c.entry << " " << static_cast<int>(c.kind);
    if (referenced) {
      EXPECT_STREQ(undef_name_list.next->name, c.entry);
      EXPECT_EQ(undef_from_cmdline, c.from_cmdline);
      // The lookup is told not to create the name, so finding it proves that the setup entered it
      // in the link table.
      link_sym* h = tav_link_hash_lookup(link_ctx.link_table, c.entry, false, false, false);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->sym_kind, link_sym_kind::undefined);
    }
  }
  // Without an entry name there is nothing to refer to, and the list stays empty.
  undef_name_list = undef_name_node{};
  emu_default_post_script_setup();
  EXPECT_EQ(undef_name_list.next, nullptr);
}

TEST_F(EmulationDefaults, MipsSetUpBeforeTheCommandLine) {
  // Both flags are switched on first, so the zeros checked below are the hook's doing and not the
  // defaults.
  link_ctx.relro = 1;
  link_ctx.separate_code = 1;
  emu_pre_script_setup();
  EXPECT_EQ(output_arch, tav_arch_mips);
  EXPECT_NE(link_opts.input_flags & input_dynamic, 0);
  EXPECT_TRUE(link_opts.dynamic_link_allowed);
  EXPECT_EQ(link_ctx.relro, 0u);
  EXPECT_EQ(link_ctx.separate_code, 0u);
  EXPECT_EQ(link_ctx.check_relocs_after_open, 1u);

  // The output takes the machine named "mips": the architecture in general.
  emu_select_output_arch();
  EXPECT_EQ(tav_file_arch_code(out), tav_arch_mips);
  EXPECT_EQ(tav_file_machine(out), 0u);
}

TEST_F(EmulationDefaults, MipsSetUpAfterTheScripts) {
  struct Case {
    uint32_t hash_style;
    link_output_kind kind;
    bool no_dynamic_linker;
    int undefined_weak;
    const char* said;
    uint32_t hash_after;
    uint64_t flags_1;
    int undefined_weak_after;
  };
  // The kiv hash style is refused with a message and replaced by sysv, whether it was asked for
  // alone or with sysv. Without a dynamic linker, an executable or pie gets its undefined-weak
  // setting forced to 0: a request of 1 draws a warning, while 0 and -1 pass silently. A shared
  // library keeps its 1.
  const Case cases[] = {
      {hash_style_sysv, link_output_kind::executable, false, 1, "", hash_style_sysv, 0, 1},
      {hash_style_kiv, link_output_kind::executable, false, -1,
       "zek: .kiv.hash is incompatible with the MIPS ABI\n", hash_style_sysv, 0, -1},
      {hash_style_sysv | hash_style_kiv, link_output_kind::shared, false, -1,
       "zek: .kiv.hash is incompatible with the MIPS ABI\n", hash_style_sysv, 0, -1},
      {hash_style_sysv, link_output_kind::pie, false, -1, "", hash_style_sysv, 0x8000000, -1},
      {hash_style_sysv, link_output_kind::executable, true, 1,
       "zek: warning: -z dynamic-undefined-weak ignored\n", hash_style_sysv, 0, 0},
      {hash_style_sysv, link_output_kind::shared, true, 1, "", hash_style_sysv, 0, 1},
      {hash_style_sysv, link_output_kind::executable, true, 0, "", hash_style_sysv, 0, 0},
      {hash_style_sysv, link_output_kind::pie, true, -1, "", hash_style_sysv, 0x8000000, 0},
  };
  for (const Case& c : cases) {
    link_ctx.hash_style = c.hash_style;
    link_ctx.output_kind = c.kind;
    link_ctx.no_dynamic_linker = c.no_dynamic_linker;
    link_ctx.dynamic_undefined_weak = c.undefined_weak;
    // The hook adds to this word for a pie, so it is cleared in each round to keep that bit out of
    // the following case.
    link_ctx.dt_flags_1 = 0;
    EXPECT_EQ(messages_of(emu_post_script_setup), c.said);
    EXPECT_EQ(link_ctx.hash_style, c.hash_after);
    EXPECT_EQ(link_ctx.dt_flags_1, c.flags_1);
    EXPECT_EQ(link_ctx.dynamic_undefined_weak, c.undefined_weak_after);
  }
}

// Page sizes that "-z" left at 0 come from the default input target; the
// relro request asks for its own common page size.
TEST_F(EmulationDefaults, PageSizesFromTheDefaultTargetUnlessGiven) {
  // The backend record is a global that other tests share, so it is copied before the relro page
  // size is changed and put back after the loop.
  const elf_backend_hooks saved = elf32_mips_backend;
  elf32_mips_backend.relro_page_size = 0x4000;
  struct Case {
    const char* target;
    bool relro;
    uint64_t max_given, common_given;
    uint64_t max, common;
  };
  // A size that was given stays as it is, and a 0 is replaced from the named target. With relro
  // the common size becomes the 0x4000 set above instead of 0x1000, while the maximum stays
  // 0x1000. srec has no ELF backend to ask, so its sizes stay 0 even with relro.
  const Case cases[] = {
      {"elf32-littlemips", false, 0, 0, 0x1000, 0x1000},
      {"elf32-littlemips", true, 0, 0, 0x1000, 0x4000},
      {"elf32-littlemips", false, 0x10000, 0x2000, 0x10000, 0x2000},
      {"elf64-bigmips", false, 0, 0, 0x10000, 0x1000},
      {"srec", true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    link_opts.default_input_target = c.target;
    link_ctx.relro = c.relro;
    link_opts.max_page_size = c.max_given;
    link_opts.common_page_size = c.common_given;
    emu_default_post_script_setup();
    EXPECT_EQ(link_opts.max_page_size, c.max) << c.target << c.relro;
    EXPECT_EQ(link_opts.common_page_size, c.common) << c.target << c.relro;
  }
  elf32_mips_backend = saved;
}

}  // namespace
