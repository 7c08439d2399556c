/*
 * Covers the claim hook, the symbols handed over by a plugin, the input description a plugin
 * receives, and the loading of plugin libraries. Most cases probe a file held in memory, whose
 * name decides whether the test hook answers for it. The hook, the assert handler, the program
 * name and the plugin name outlive a single call, so a test that changes one puts it back before
 * it ends. A closing_file guards the files the tests open.
 */
#include "tav/plugin/plugin_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// A claim hook for the tests: claims files whose name starts with "ir-"
// and answers with the vector it is given.
struct claiming {
  // Static because the hook is a plain function with no context argument; with_hook sets both
  // members afresh for its test.
  static inline const target_vector* answer = nullptr;
  static inline int asked = 0;
  static const target_vector* hook(tav_file* file) {
    ++asked;
    // The whole path has to begin with the prefix, so a name such as "dir/ir-a.o" would not be
    // claimed.
    return std::string_view(file->path).starts_with("ir-") ? answer : nullptr;
  }
};

// Registers the hook for one test.
class with_hook {
 public:
  // The answer is in place before the hook is registered, so a probe cannot see the vector of an
  // earlier test.
  explicit with_hook(const target_vector* answer) {
    claiming::answer = answer;
    claiming::asked = 0;
    tav_plugin_set_claim_hook(claiming::hook);
  }
  // Clears the hook and does not restore an earlier one, so two of these must not be nested: the
  // end of the inner one would leave the outer one without a hook.
  ~with_hook() { tav_plugin_set_claim_hook(nullptr); }
  with_hook(const with_hook&) = delete;
  with_hook& operator=(const with_hook&) = delete;
};

TEST(PluginTarget, WithoutPluginsNothingIsClaimed) {
  tav_file* file = memory_input("\x01\x02 intermediate code", nullptr, "ir-a.o");
  closing_file closer(file);
  EXPECT_EQ(_tav_plugin_probe_object(file), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  EXPECT_FALSE(tav_plugin_hook_claims(file));
  EXPECT_FALSE(tav_probe_format(file, tav_kind_object));
  EXPECT_FALSE(tav_plugin_available());
}

TEST(PluginTarget, AHookClaimsThroughRecognition) {
  with_hook hook(&plugin_vec);
  tav_file* claimed = memory_input("\x01\x02 intermediate code", nullptr, "ir-a.o");
  closing_file claimed_closer(claimed);
  EXPECT_TRUE(tav_plugin_hook_claims(claimed));
  ASSERT_TRUE(tav_probe_format(claimed, tav_kind_object)) << tav_last_error();
  EXPECT_EQ(claimed->target, &plugin_vec);
  // Only a lower bound is checked, because the direct query and recognition may each ask the hook.
  EXPECT_GT(claiming::asked, 0);

  // The bytes equal those of the claimed file, so the name alone makes the difference here.
  tav_file* other = memory_input("\x01\x02 intermediate code", nullptr, "b.o");
  closing_file other_closer(other);
  EXPECT_FALSE(tav_plugin_hook_claims(other));
  EXPECT_FALSE(tav_probe_format(other, tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_unrecognized);
}

TEST(PluginTarget, AnyOtherMatchWinsOverTheHook) {
  with_hook hook(&plugin_vec);
  // The name would satisfy the hook, but the contents are a valid S-record: count 04, address
  // 0200, data EE and checksum 0B, the complement of 04+02+00+EE = F4.
  tav_file* file = memory_input("S1040200EE0B\n", nullptr, "ir-records.srec");
  closing_file closer(file);
  ASSERT_TRUE(tav_probe_format(file, tav_kind_object));
  EXPECT_EQ(file->target, &srec_vec);
}

TEST(PluginTarget, OnlyThePluginVectorIsThePluginTarget) {
  EXPECT_TRUE(tav_is_plugin_target(&plugin_vec));
  for (const target_vector* const* v = tav_target_list; *v != nullptr; ++v)
    if (*v != &plugin_vec) EXPECT_FALSE(tav_is_plugin_target(*v)) << (*v)->target_name;
}

TEST(PluginTarget, DeliveredSymbolsByKind) {
  tav_file* file = memory_input("", "plugin", "ir-a.o");
  closing_file closer(file);
  char names[6][8] = {"def", "weak", "undef", "wundef", "common", "odd"};
  std::vector<plugin_symbol> records(6);
  // Kinds 0 to 4 follow the order of the names; the last record gets 9, a kind outside that range,
  // which is expected to come out undefined and without flags.
  for (int i = 0; i < 6; ++i) {
    records[i].name = names[i];
    records[i].def = i == 5 ? 9 : i;
  }
  plugin_symbol_state state{6, records.data()};
  file->format_state = &state;

  // Six symbols need seven pointers, the last one for the null that ends the table.
  ASSERT_EQ(_tav_plugin_symbol_table_space(file), 7 * static_cast<int64_t>(sizeof(tav_sym*)));
  std::vector<tav_sym*> symbols(7);
  // A silent handler stands in while the table is read, since the records include the odd kind 9.
  tav_assert_handler_fn previous =
      tav_install_assert_handler([](const char*, const char*, const char*, int) {});
  ASSERT_EQ(_tav_plugin_read_symbol_table(file, symbols.data()), 6);
  tav_install_assert_handler(previous);
  struct row {
    uint32_t flags;
    const char* section;
    bool common;
  };
  const row rows[] = {
      {symf_global, ".text", false}, {symf_global | symf_weak, ".text", false},
      {symf_global, "*UND*", false}, {symf_global | symf_weak, "*UND*", false},
      {symf_global, "", true},       {0, "*UND*", false},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(symbols[i]->sym_name, names[i]);
    EXPECT_EQ(symbols[i]->owner_file, file);
    EXPECT_EQ(symbols[i]->sym_value, 0u);
    // Each symbol points back at its plugin record, so the records must stay in place as long as
    // the symbols are used.
    EXPECT_EQ(symbols[i]->client.p, &records[i]);
    EXPECT_EQ(symbols[i]->sym_flags, rows[i].flags);
    EXPECT_STREQ(symbols[i]->home_section->sect_name, rows[i].section);
    EXPECT_EQ((symbols[i]->home_section->sect_flags & sf_common) != 0, rows[i].common);
  }
  EXPECT_EQ(symbols[6], nullptr);
  EXPECT_EQ(tav_symbol_class_letter(symbols[4]), 'C') << "kind 4 is a common symbol";

  // A negative count must give -1 and not a size computed from it.
  state.count = -1;
  previous = tav_install_assert_handler([](const char*, const char*, const char*, int) {});
  EXPECT_EQ(_tav_plugin_symbol_table_space(file), -1);
  tav_install_assert_handler(previous);
  // The state and records are destroyed before closer runs, so the file must stop pointing at them
  // first.
  file->format_state = nullptr;
}

TEST(PluginTarget, InputDescriptionOfAPlainFile) {
  // A file on disk is needed here, because the description must carry a descriptor that can be
  // read.
  scratch_dir dir;
  std::string path = dir.write("lto.o", std::string(123, 'x'));
  tav_file* file = tav_open_for_reading(path.c_str(), "plugin");
  ASSERT_NE(file, nullptr);
  closing_file closer(file);
  plugin_input_file description{};
  ASSERT_TRUE(tav_plugin_prepare_input(file, &description));
  EXPECT_STREQ(description.name, path.c_str());
  EXPECT_EQ(description.offset, 0);
  EXPECT_EQ(description.filesize, 123);
  EXPECT_EQ(description.handle, file);
  // Fatal on failure, so that the read and close below never get a negative descriptor.
  ASSERT_GE(description.fd, 0);
  char first = 0;
  // Every byte is 'x', so this shows that the descriptor is readable, not where it is positioned.
  EXPECT_EQ(::read(description.fd, &first, 1), 1);
  EXPECT_EQ(first, 'x');
  ::close(description.fd);
}

// The loader's state lives for the run, so its cases run in this order in
// one test: the plugin directory first, then a named plugin.
TEST(PluginLoader, OnlyRegularFilesOfThePluginDirectoryAreTried) {
  scratch_dir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "lib/tav-plugins/a-directory");
  dir.write("lib/tav-plugins/not-a-library.so", "plain text");
  std::string outside = dir.write("elsewhere.so", "plain text");
  std::filesystem::create_symlink(outside, dir / "lib/tav-plugins/link.so");
  const std::string program = dir / "bin/zek";
  // Must come before the first probe: the directory is searched once, and a later name would not
  // reopen the search.
  tav_plugin_set_program_name(program.c_str());

  tav_file* file = memory_input("intermediate", "plugin", "ir-a.o");
  closing_file closer(file);
  {
    captured_messages messages;
    EXPECT_EQ(_tav_plugin_probe_object(file), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
    // The directory has three entries but one message is expected, so the subdirectory and the
    // symbolic link pass without a load attempt.
    EXPECT_EQ(messages.only(), "Unable to load DLL.\n");
  }
  EXPECT_FALSE(tav_plugin_available());
  {
    captured_messages messages;
    tav_file* next = memory_input("intermediate", "plugin", "ir-b.o");
    closing_file next_closer(next);
    EXPECT_EQ(_tav_plugin_probe_object(next), nullptr);
    EXPECT_TRUE(messages.all().empty()) << "a failed first load ends the search for good";
  }

  // Availability turns true although no such file exists: it reflects that a plugin is named, not
  // that one was loaded.
  tav_plugin_set_plugin_name((dir / "missing.so").c_str());
  EXPECT_TRUE(tav_plugin_available());
  {
    captured_messages messages;
    tav_file* named = memory_input("intermediate", "plugin", "ir-c.o");
    closing_file named_closer(named);
    EXPECT_EQ(_tav_plugin_probe_object(named), nullptr);
    EXPECT_EQ(messages.only(), "Unable to load DLL.\n");
  }
  EXPECT_TRUE(tav_plugin_available()) << "a named plugin is tried again for every file";
  tav_plugin_set_plugin_name(nullptr);
  EXPECT_FALSE(tav_plugin_available());
  tav_plugin_set_program_name(nullptr);
}

}  // namespace
