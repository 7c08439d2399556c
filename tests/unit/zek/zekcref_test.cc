#include "zek/zekcref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tav/hash.h"
#include "tav/linker.h"
#include "tav/opncls.h"
#include "tav/section.h"
#include "tests/unit/zek/stream_text.h"
#include "zek/zekctx.h"

namespace {

std::string printed_table() { return text_printed_by(cref_print); }

const std::string header = "\nCross Reference Table\n\nSymbol" + std::string(44, ' ') + "File\n";

class CrossReferences : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_opts.demangle = false;
    link_ctx = link_context{};
    if (cref_table_made) tav_hash_table_release(&cref_table);
    cref_table_made = false;
    cref_symbol_count = 0;
    output_ = tav_new_detached_object("out", nullptr);
    ASSERT_NE(output_, nullptr);
    link_ctx.output_file = output_;
    link_ctx.link_table = _tav_generic_create_link_table(output_);
    ASSERT_NE(link_ctx.link_table, nullptr);
    for (const char* name : {"a.o", "b.o", "c.o"}) files_.push_back(tav_new_detached_object(name, nullptr));
    text_ = tav_create_section(files_[0], ".text");
    text_->out_section = text_;
  }

  void TearDown() override {
    if (cref_table_made) tav_hash_table_release(&cref_table);
    cref_table_made = false;
    tav_hash_table_release(&link_ctx.link_table->table);
    std::free(link_ctx.link_table);
    link_ctx = link_context{};
    for (tav_file* f : files_) _tav_free_file_object(f);
    _tav_free_file_object(output_);
  }

  // A link-table entry defined in `section`.
  void define(const char* name, tav_sect* section) {
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, true, false);
    h->sym_kind = link_sym_kind::defined;
    h->def_section = section;
    h->def_value = 0;
  }

  tav_file* output_ = nullptr;
  std::vector<tav_file*> files_;
  tav_sect* text_ = nullptr;
};

TEST_F(CrossReferences, NoTableNoSymbols) { EXPECT_EQ(printed_table(), header + "No symbols\n"); }

TEST_F(CrossReferences, DefinitionsThenCommonsThenReferences) {
  define("sym", text_);
  cref_add_reference("sym", files_[2], tav_und_section);
  cref_add_reference("sym", files_[1], tav_com_section);
  cref_add_reference("sym", files_[0], text_);
  cref_add_reference("sym", files_[2], tav_und_section);
  EXPECT_EQ(cref_symbol_count, 1u);
  std::string indent(50, ' ');
  EXPECT_EQ(printed_table(), header + "sym" + std::string(47, ' ') + "a.o\n" + indent + "b.o\n" +
                                 indent + "c.o\n");
}

TEST_F(CrossReferences, SortedNamesAndLongNames) {
  std::string long_name(60, 'x');
  for (const std::string& name : {long_name, std::string("beta"), std::string("alpha")}) {
    define(name.c_str(), text_);
  }
  static std::string kept[3] = {long_name, "beta", "alpha"};
  for (const std::string& name : kept) cref_add_reference(name.c_str(), files_[0], text_);
  EXPECT_EQ(printed_table(), header + "alpha" + std::string(45, ' ') + "a.o\n" + "beta" +
                                 std::string(46, ' ') + "a.o\n" + long_name + " a.o\n");
}

TEST_F(CrossReferences, SymbolsOfDroppedSectionsAndSharedLibrariesAreLeftOut) {
  tav_sect* dropped = tav_create_section(files_[0], ".dropped");
  define("gone", dropped);
  cref_add_reference("gone", files_[0], dropped);
  files_[1]->file_flags |= ff_dynamic;
  tav_sect* shared = tav_create_section(files_[1], ".text");
  shared->out_section = text_;
  define("only_shared", shared);
  cref_add_reference("only_shared", files_[1], shared);
  define("used", shared);
  cref_add_reference("used", files_[1], shared);
  cref_add_reference("used", files_[2], tav_und_section);
  EXPECT_EQ(printed_table(), header + "used" + std::string(46, ' ') + "b.o\n" +
                                 std::string(50, ' ') + "c.o\n");
}

TEST_F(CrossReferences, AsNeededRestoreForgetsTheLibrary) {
  define("kept", text_);
  cref_add_reference("kept", files_[0], text_);
  std::string before = printed_table();
  // Printing sets the demangled names; a second print must start without them.
  if (cref_table_made) tav_hash_table_release(&cref_table);
  cref_table_made = false;
  cref_symbol_count = 0;
  cref_add_reference("kept", files_[0], text_);
  ASSERT_TRUE(cref_as_needed(files_[1], 0));
  // Enough names that the table grows while the library is read.
  static std::vector<std::string> added;
  for (int i = 0; i < 3100; ++i) added.push_back("s" + std::to_string(i));
  uint32_t buckets = cref_table.bucket_total;
  for (const std::string& name : added) cref_add_reference(name.c_str(), files_[1], text_);
  EXPECT_GT(cref_table.bucket_total, buckets);
  cref_add_reference("kept", files_[1], tav_und_section);
  ASSERT_TRUE(cref_as_needed(files_[1], 1));
  EXPECT_EQ(cref_symbol_count, 1u);
  EXPECT_EQ(printed_table(), before);
}

TEST_F(CrossReferences, AsNeededWithoutSnapshotDropsTheTable) {
  cref_add_reference("x", files_[0], text_);
  EXPECT_TRUE(cref_as_needed(files_[0], 2));
  EXPECT_TRUE(cref_as_needed(files_[0], 1));
  EXPECT_FALSE(cref_table_made);
  EXPECT_EQ(printed_table(), header + "No symbols\n");
  cref_add_reference("x", files_[0], text_);
  EXPECT_FALSE(cref_as_needed(files_[0], 3));
}

}  // namespace
