/*
 * Runs the whole layout driver on small raw binary inputs and checks addresses, symbols and the
 * bytes written. DriverTest installs emulation hooks that do close to nothing, so the results come
 * from the driver and the script. A test parses its script, queues its inputs, calls link, and
 * then either writes and closes the output or finishes it unwritten. The plugin tests add a plugin
 * that hands back an object or fails after symbol reading.
 */
#include "zek/zeklayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "layout_fixture.h"
#include "tav/arch/archures.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tests/unit/support/scratch_dir.h"
#include "zek/plugin.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekpool.h"
#include "zek/zeksize.h"
#include "zek/zekwrite.h"

namespace {

// An input read as raw binary. It is opened here: the unit tests' file
// search opens nothing.
input_file_stmt* raw_input(const std::string& path) {
  // The statement needs a path that outlives the caller's string. Naming the binary format makes
  // the file's bytes count as section data whatever they contain.
  input_file_stmt* s = lang_queue_input_file(layout_strdup(path), INPUT_FILE, "binary");
  s->file = tav_open_for_reading(s->file_name, "binary");
  return s;
}

// An emulation that adds nothing to the layout.
void plain_layout_done() { lang_relax_until_stable(false); }
void plain_pre_layout() { lang_strip_empty_out_sects(); }

class DriverTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    hooks.inputs_opened = emu_default_nothing;
    hooks.relocs_checked = emu_default_nothing;
    hooks.layout_done = plain_layout_done;
    hooks.select_output_arch = emu_default_nothing;
    hooks.pre_layout = plain_pre_layout;
    hooks.link_finished = emu_default_nothing;
    // The hooks are installed after the base setup, once their members are filled in.
    emu_use(&hooks);
    output_arch = tav_arch_mips;
    output_target_name = "binary";
    link_opts.default_input_target = "binary";
    undef_name_list = undef_name_node{};
    start_stop_syms.clear();
    eval_phase = 0;
    dataseg_state = data_segment_state{};
    relro_start_stmt = nullptr;
    relro_end_stmt = nullptr;
    // The driver opens its own output.
    link_ctx.output_file = nullptr;
    link_ctx.link_table = nullptr;
    link_ctx.input_files = nullptr;
    // The file list is empty, so its tail must point at its head; the first file appended is then
    // stored there.
    link_ctx.input_files_tail = &link_ctx.input_files;
  }
  void TearDown() override {
    output_arch = 0;
    output_target_name = nullptr;
    undef_name_list = undef_name_node{};
    start_stop_syms.clear();
    // The files displaced in SetUp go back before the base teardown, so that it finds the state it
    // set up itself.
    link_ctx.output_file = out;
    link_ctx.input_files = in;
    LayoutTest::TearDown();
  }

  // Links `input` (when given) under `text` (when given) into `dir/out.bin`.
  tav_file* link(const std::string& input, const char* text) {
    // The script is parsed before the input is queued, so its SECTIONS statement precedes the
    // input statement in the list.
    if (text != nullptr) parse(text);
    if (!input.empty()) raw_input(input);
    // The path is kept in a member because link_opts holds a bare pointer to its characters beyond
    // this call.
    output_path = dir / "out.bin";
    link_opts.output_file_name = output_path.c_str();
    lang_add_output_stmt();
    lang_layout_driver();
    return link_ctx.output_file;
  }

  // The output must be closed before output_bytes reads the file back, or buffered data could be
  // missing. ASSERT_TRUE needs a function returning void, hence the helper.
  static void close_written(tav_file* output) { ASSERT_TRUE(tav_file_close(output)); }

  std::string output_bytes() {
    std::ifstream file(output_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  scratch_dir dir;
  std::string output_path;
};

TEST_F(DriverTest, ARawInputLaidOutAndWritten) {
  std::string input = dir.write("blob.bin", "HELLO");
  tav_file* output = link(input, "SECTIONS { .data 0x1000 : { *(.data) } }");
  ASSERT_NE(output, nullptr);
  tav_sect* data = tav_find_section_named(output, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->vaddr, 0x1000u);
  // The five bytes of HELLO make up the whole section, placed at the address the script gives.
  EXPECT_EQ(data->byte_size, 5u);
  EXPECT_EQ(eval_phase, 4);
  lang_write_output();
  close_written(output);
  EXPECT_EQ(output_bytes(), "HELLO");
}

TEST_F(DriverTest, RelroNeedsADataSegmentInTheScript) {
  link_ctx.relro = 1;
  tav_file* output =
      link(dir.write("blob.bin", "HELLO"), "SECTIONS { .data 0x1000 : { *(.data) } }");
  ASSERT_NE(output, nullptr);
  // The script sets up no data segment for relro to protect, so the driver turns the request off
  // rather than failing.
  EXPECT_EQ(link_ctx.relro, 0u);
  tav_file_finish(output);
}

TEST_F(DriverTest, SymbolsOfScriptsAndTheEntry) {
  std::string input = dir.write("blob.bin", "0123456789");
  // This entry is no defined symbol, so it is read as a number and becomes the entry address.
  undef_name_list.name = "0x1004";
  tav_file* output = link(input,
                          "SECTIONS { .text 0x1000 : { *(.data) } end_of_text = .; "
                          ".bss : { . = . + 0x20; } }");
  ASSERT_NE(output, nullptr);
  link_sym* h = tav_link_hash_lookup(link_ctx.link_table, "end_of_text", false, false, true);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->sym_kind, link_sym_kind::defined);
  // The symbol's value is relative to its section, so the section address is added: 0x1000 plus
  // ten input bytes gives 0x100a. The .bss section starts at that same address.
  EXPECT_EQ(h->def_value + h->def_section->vaddr, 0x100au);
  EXPECT_EQ(tav_find_section_named(output, ".bss")->vaddr, 0x100au);
  EXPECT_EQ(output->entry_address, 0x1004u);
  std::string roots;
  for (const link_name_node* n = link_ctx.gc_roots; n != nullptr; n = n->next)
    roots += std::string(n->name) + " ";
  EXPECT_EQ(roots, "_fini _init 0x1004 ");
  tav_file_finish(output);
}

// A plugin that hands back one object once all symbols are read.
std::string plugin_output;
// The handler takes no arguments, so it learns the path from a global that the fixture fills in
// SetUp.
int hand_back_object() {
  raw_input(plugin_output);
  return plugin_status_ok;
}
int report_failure() { return 1; }

class PluginDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    plugin.name = "lto.so";
    plugin_list = &plugin;
    plugin_output = dir.write("lto.bin", "LLLL");
  }
  // plugin_list points at a member of this fixture, so it and the other plugin globals must be
  // cleared before the fixture goes away.
  void TearDown() override {
    plugin_list = nullptr;
    plugin_error_name = nullptr;
    no_more_claiming = false;
    plugin_insert = nullptr;
    DriverTest::TearDown();
  }

  plugin_record plugin{};
};

TEST_F(PluginDriverTest, HandedBackObjectsTakeThePlaceOfTheClaimedFile) {
  plugin.all_symbols_read_handler = hand_back_object;
  parse("SECTIONS { .data 0 : { *(.data) } }");
  raw_input(dir.write("a.bin", "AAAA"));
  // Only this input is marked as claimed, which fixes the spot where the plugin's object is
  // inserted.
  raw_input(dir.write("ir.bin", "CCCC"))->flags |= input_claimed;
  raw_input(dir.write("b.bin", "BBBB"));
  tav_file* output = link("", nullptr);
  ASSERT_NE(output, nullptr);
  std::string order;
  for (const input_file_stmt* s = linked_file_list; s != nullptr; s = s->next_linked)
    order += std::filesystem::path(s->file_name).stem().string() + " ";
  // The object is queued last but moves to just behind the claimed file, ahead of b. The statement
  // list and the file list must agree on this order.
  EXPECT_EQ(order, "a ir lto b ");
  std::string files;
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
    files += std::filesystem::path(f->path).stem().string() + " ";
  EXPECT_EQ(files, order);
  EXPECT_EQ(plugin_insert, nullptr);
  lang_write_output();
  close_written(output);
  // The claimed raw file still contributes its own bytes, so CCCC comes before LLLL.
  EXPECT_EQ(output_bytes(), "AAAACCCCLLLLBBBB");
}

TEST_F(PluginDriverTest, APluginErrorEndsTheLink) {
  // The handler returns a status other than plugin_status_ok, which ends the link with a message
  // naming the plugin.
  plugin.all_symbols_read_handler = report_failure;
  std::string input = dir.write("a.bin", "AAAA");
  EXPECT_EXIT(link(input, "SECTIONS { .data 0 : { *(.data) } }"), testing::ExitedWithCode(1),
              "zek: lto.so: plugin reported error after all symbols read");
}

}  // namespace
