/*
 * Checks how input files enter a link: which archives are excluded, how an opened file joins the
 * linked lists, which sections are dropped on the way, how an input is found by name, and how a
 * file of no known format is read as a script. The tests build statements and sections with
 * fixture helpers and then inspect shared globals such as linked_file_list, link_ctx and
 * top_stmt_list. The script tests write real files into a scratch directory and run
 * lang_open_all_inputs, which puts the parsed statements into the statement list.
 */
#include "zek/zekinput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tav/file/opncls.h"
#include "tests/unit/zek/placement_fixture.h"
#include "zek/zekemul.h"
#include "zek/zekload.h"

namespace {

namespace fs = std::filesystem;

class Inputs : public PlacementTest {
 protected:
  // The exclusion list is a global, so it is cleared before the base teardown; otherwise the names
  // noted by one test would still apply in the next.
  void TearDown() override {
    exclude_libs = nullptr;
    PlacementTest::TearDown();
  }
};

TEST_F(Inputs, ExcludedArchives) {
  // Comma and colon both separate names. A match is on the whole last path component, after a
  // slash or a backslash, with the .a optional: libm takes /usr/lib/libm.a, but libmx.a matches
  // nothing.
  lang_note_excluded_archives("libc.a,libm:libz");
  struct {
    const char* path;
    bool excluded;
  } const cases[] = {
      {"libc.a", true},   {"/usr/lib/libm.a", true}, {"dir\\libz", true},
      {"libmx.a", false}, {"libc.a.b", false},       {"libcc.a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_archive_excluded(c.path), c.excluded) << c.path;
  lang_note_excluded_archives("ALL");
  EXPECT_TRUE(lang_archive_excluded("libmx.a"));
}

TEST_F(Inputs, JoiningTheLink) {
  tav_file* a = new_file("a.o");
  tav_sect* dropped = add_section(a, ".drop", sf_alloc | sf_exclude);
  tav_sect* grouped = add_section(a, ".group", sf_alloc | sf_exclude | sf_group);
  tav_sect* kept = add_section(a, ".text");
  tav_file* b = new_file("b.o");
  input_file_stmt* sa = link_file(a, "a.o");
  input_file_stmt* sb = link_file(b, "b.o");
  EXPECT_EQ(linked_file_list, sa);
  EXPECT_EQ(sa->next_linked, sb);
  EXPECT_EQ(link_ctx.input_files, a);
  EXPECT_EQ(a->link_slot, b);
  EXPECT_EQ(b->client_data, sb);
  // An excluded section goes to the absolute section as its file joins the link. One that also
  // carries sf_group stays unplaced, like ordinary sections.
  EXPECT_EQ(dropped->out_section, tav_abs_section);
  EXPECT_EQ(grouped->out_section, nullptr);
  EXPECT_EQ(kept->out_section, nullptr);
  // The file has already joined through link_file, and joining twice is an internal error.
  EXPECT_EXIT(lang_enter_input_into_link(sa), testing::ExitedWithCode(1), "internal error");
}

TEST_F(Inputs, ExcludedSectionsStayInARelocatableLink) {
  link_ctx.output_kind = link_output_kind::relocatable;
  tav_file* a = new_file("a.o");
  tav_sect* excluded = add_section(a, ".drop", sf_alloc | sf_exclude);
  link_file(a, "a.o");
  EXPECT_EQ(excluded->out_section, nullptr);
}

TEST_F(Inputs, DiscardDecision) {
  EXPECT_TRUE(lang_discard_decision(sf_exclude));
  EXPECT_FALSE(lang_discard_decision(sf_group));
  EXPECT_FALSE(lang_discard_decision(sf_debugging));
  link_ctx.resolve_section_groups = 1;
  EXPECT_TRUE(lang_discard_decision(sf_group));
  link_ctx.strip = strip_mode::debugging;
  EXPECT_TRUE(lang_discard_decision(sf_debugging));
  // keep_listed does not count as stripping debug sections, so the answer turns back to false.
  link_ctx.strip = strip_mode::keep_listed;
  EXPECT_FALSE(lang_discard_decision(sf_debugging));
}

TEST_F(Inputs, FoundByDisplayName) {
  // The leading colon asks for an exact file name: it is dropped from file_name but stays in the
  // display name -l:libfoo.a.
  input_file_stmt* lib = lang_queue_input_file(":libfoo.a", INPUT_LIB, nullptr);
  input_file_stmt* obj = lang_queue_input_file("Dir/Crt0.o", INPUT_FILE, nullptr);
  lib->flags |= input_loaded;
  obj->flags |= input_loaded;
  EXPECT_EQ(lib->file_name, std::string("libfoo.a"));
  EXPECT_EQ(lang_find_input_by_name("-l:libfoo.a"), lib);
  // The lookup ignores case and treats a backslash like a slash.
  EXPECT_EQ(lang_find_input_by_name("dir\\crt0.o"), obj);
}

// Inputs that no format takes are read as scripts in their place.
class ScriptInputs : public Inputs {
 protected:
  void SetUp() override {
    Inputs::SetUp();
    hooks_ = emulation_hooks{};
    saved_ = emu_use(&hooks_);
    // The test name and process id keep parallel runs out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("zekinput-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    emu_use(saved_);
    fs::remove_all(dir_);
    Inputs::TearDown();
  }
  // An input statement for a file holding `text`, opened already.
  input_file_stmt* input_with(const char* name, const char* text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    // The path is copied because the statement outlives the local string.
    input_file_stmt* s = lang_queue_input_file(layout_strdup(path), INPUT_FILE, nullptr);
    s->file = tav_open_for_reading(path.c_str(), nullptr);
    EXPECT_NE(s->file, nullptr);
    return s;
  }
  emulation_hooks hooks_{};
  const emulation_hooks* saved_ = nullptr;
  fs::path dir_;
};

std::string kinds_after(const script_stmt* s) {
  std::string out;
  for (; s != nullptr; s = s->next) out += std::to_string(s->kind) + " ";
  return out;
}

TEST_F(ScriptInputs, StatementsGoRightAfterTheInput) {
  input_file_stmt* in = input_with("more.ld", "x = 1; y = 2;");
  lang_open_all_inputs(top_stmt_list.head, open_normal);
  EXPECT_NE(in->flags & input_loaded, 0);
  EXPECT_EQ(in->file, nullptr);
  EXPECT_EQ(kinds_after(&in->header), "2 1 1 ");
  // The input was last: the list's tail follows the new statements.
  EXPECT_EQ(top_stmt_list.tail, &in->header.next->next->next);
}

TEST_F(ScriptInputs, OutputSectionsGoToTheEnd) {
  input_file_stmt* in = input_with("sections.ld", "SECTIONS { .x : { *(.x) } }");
  lang_add_target_stmt("binary");
  testing::internal::CaptureStderr();
  lang_open_all_inputs(top_stmt_list.head, open_normal);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("contains output sections; did you forget -T?"), std::string::npos);
  // The new section (0) lands behind the target statement (10), not right after the input (2).
  EXPECT_EQ(kinds_after(&in->header), "2 10 0 ");
  EXPECT_NE(find(".x"), nullptr);
}

TEST_F(ScriptInputs, WithoutAPlaceTheFileIsNotRecognised) {
  // A null place leaves nowhere to put script statements, so the load ends the link.
  input_file_stmt* in = input_with("plain.txt", "x = 1;");
  EXPECT_EXIT(load_symbols(in, nullptr), testing::ExitedWithCode(1), "file not recognized");
}

}  // namespace
