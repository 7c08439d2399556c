/*
 * Fills the global cross-reference table through cref_add_reference and compares the complete text
 * printed by cref_print, then runs check_nocrossrefs over hand-made objects and relocations and
 * searches what it writes to stderr. The table, its symbol count, link_ctx and link_opts are
 * process-wide, so the fixture resets them before each test and releases the tables after it. A
 * symbol reaches the printed table by two steps: define enters it in the link table with a
 * section, and cref_add_reference records which file mentions it. The second fixture builds on the
 * first, adding output sections, symbols and fake relocation readers so that no object file has to
 * exist on disk.
 */
#include "zek/zekcref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tests/unit/zek/stream_text.h"
#include "tav/reloc/reloc.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekpool.h"

namespace {

std::string printed_table() { return text_printed_by(cref_print); }

// "Symbol" and 44 spaces make 50 columns, so file names start at column 50; the expected rows
// below pad names to the same width.
const std::string header = "\nCross Reference Table\n\nSymbol" + std::string(44, ' ') + "File\n";

class CrossReferences : public testing::Test {
 protected:
  void SetUp() override {
    link_opts = link_options{};
    link_opts.program_name = "zek";
    link_opts.demangle = false;
    link_ctx = link_context{};
    // The table exists only once a reference has been added, and cref_table_made records that, so
    // the release has to be conditional here and in TearDown.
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
    // Making the section its own output section marks it as placed in the output. Symbols of a
    // section without one are left out of the printed table, as the `.dropped` case shows.
    text_->out_section = text_;
  }

  void TearDown() override {
    if (cref_table_made) tav_hash_table_release(&cref_table);
    cref_table_made = false;
    // The hash table is a member of the link table, so its contents are released before the memory
    // that holds it. Clearing link_ctx afterwards removes the dangling pointer.
    tav_hash_table_release(&link_ctx.link_table->table);
    std::free(link_ctx.link_table);
    link_ctx = link_context{};
    for (tav_file* f : files_) _tav_free_file_object(f);
    _tav_free_file_object(output_);
  }

  // A link-table entry defined in `section`.
  void define(const char* name, tav_sect* section) {
    // The lookup creates the entry when the name is new, so the result can be filled in without a
    // null check.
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

// The references arrive as undefined, common, defined, undefined, yet the rows come out as
// definition, common, reference. c.o is added twice and gets one row.
TEST_F(CrossReferences, DefinitionsThenCommonsThenReferences) {
  define("sym", text_);
  cref_add_reference("sym", files_[2], tav_und_section);
  cref_add_reference("sym", files_[1], tav_com_section);
  cref_add_reference("sym", files_[0], text_);
  cref_add_reference("sym", files_[2], tav_und_section);
  // The count is of distinct names, so four references to "sym" still give 1.
  EXPECT_EQ(cref_symbol_count, 1u);
  std::string indent(50, ' ');
  EXPECT_EQ(printed_table(), header + "sym" + std::string(47, ' ') + "a.o\n" + indent + "b.o\n" +
                                 indent + "c.o\n");
}

// a.o holds both a common and a real definition of the symbol, so it has one row in the definition
// pass and another in the common pass. Among the commons, b.o was added first but is printed after
// a.o.
TEST_F(CrossReferences, AFileDefiningAndCommonIsListedInBothPasses) {
  define("sym", text_);
  cref_add_reference("sym", files_[1], tav_com_section);
  cref_add_reference("sym", files_[0], tav_com_section);
  cref_add_reference("sym", files_[0], text_);
  std::string indent(50, ' ');
  EXPECT_EQ(printed_table(),
            header + "sym" + std::string(47, ' ') + "a.o\n" + indent + "a.o\n" + indent + "b.o\n");
}

TEST_F(CrossReferences, SortedNamesAndLongNames) {
  std::string long_name(60, 'x');
  for (const std::string& name : {long_name, std::string("beta"), std::string("alpha")}) {
    define(name.c_str(), text_);
  }
  // These strings are static because the table is still in use after the body ends, when TearDown
  // releases it. The strings of the loop above are gone once that loop finishes.
  static std::string kept[3] = {long_name, "beta", "alpha"};
  for (const std::string& name : kept) cref_add_reference(name.c_str(), files_[0], text_);
  // A short name is padded to column 50: 5 letters and 45 spaces, or 4 and 46. The 60-letter name
  // is already past that column, so a single space separates it from the file.
  EXPECT_EQ(printed_table(), header + "alpha" + std::string(45, ' ') + "a.o\n" + "beta" +
                                 std::string(46, ' ') + "a.o\n" + long_name + " a.o\n");
}

TEST_F(CrossReferences, SymbolsOfDroppedSectionsAndSharedLibrariesAreLeftOut) {
  // No output section is assigned here, which is what makes "gone" a symbol of a dropped section.
  tav_sect* dropped = tav_create_section(files_[0], ".dropped");
  define("gone", dropped);
  cref_add_reference("gone", files_[0], dropped);
  files_[1]->file_flags |= ff_dynamic;
  tav_sect* shared = tav_create_section(files_[1], ".text");
  // The shared library's section does get an output section, so "only_shared" is missing for the
  // other reason: its definition and its sole reference are in a dynamic file. "used" has the same
  // definition but is also referenced by c.o, and that brings in both rows.
  shared->out_section = text_;
  define("only_shared", shared);
  cref_add_reference("only_shared", files_[1], shared);
  define("used", shared);
  cref_add_reference("used", files_[1], shared);
  cref_add_reference("used", files_[2], tav_und_section);
  EXPECT_EQ(printed_table(), header + "used" + std::string(46, ' ') + "b.o\n" +
                                 std::string(50, ' ') + "c.o\n");
}

// Code 0 is passed before a library is read and code 1 to take its references back. The test
// compares the printed text before and after to show that nothing of b.o remains.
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
  // The vector is completely filled before any c_str() is handed out, because a later push_back
  // could move the strings and invalidate the pointers.
  for (int i = 0; i < 3100; ++i) added.push_back("s" + std::to_string(i));
  uint32_t buckets = cref_table.bucket_total;
  for (const std::string& name : added) cref_add_reference(name.c_str(), files_[1], text_);
  // Proves that the table really was resized after the snapshot, so the restore has to bring back
  // the old bucket array and not just unlink entries.
  EXPECT_GT(cref_table.bucket_total, buckets);
  // Adds b.o to a symbol that existed at the snapshot. The restore must remove this row too, while
  // keeping the symbol and its a.o reference.
  cref_add_reference("kept", files_[1], tav_und_section);
  ASSERT_TRUE(cref_as_needed(files_[1], 1));
  EXPECT_EQ(cref_symbol_count, 1u);
  EXPECT_EQ(printed_table(), before);
}

// With code 2 in place of 0 there is no saved state, so code 1 leaves no table at all, even though
// "x" was added before. A later reference makes the table anew, and the code 3 is answered with
// false.
TEST_F(CrossReferences, AsNeededWithoutSnapshotDropsTheTable) {
  cref_add_reference("x", files_[0], text_);
  EXPECT_TRUE(cref_as_needed(files_[0], 2));
  EXPECT_TRUE(cref_as_needed(files_[0], 1));
  EXPECT_FALSE(cref_table_made);
  EXPECT_EQ(printed_table(), header + "No symbols\n");
  cref_add_reference("x", files_[0], text_);
  EXPECT_FALSE(cref_as_needed(files_[0], 3));
}

// Relocations of the files below, by section.
std::map<const tav_sect*, std::vector<tav_reloc_entry*>> relocs_of;

// The size is in bytes and includes one pointer for the terminating null: two relocations need
// three pointers, 24 bytes where a pointer has 8. Using find keeps a query for another section
// from adding an entry to the map.
int64_t fake_reloc_space(tav_file*, tav_sect* sect) {
  auto found = relocs_of.find(sect);
  return found == relocs_of.end() ? 0
                                  : static_cast<int64_t>((found->second.size() + 1) *
                                                         sizeof(tav_reloc_entry*));
}

// The array must have room for the terminator as well as the entries. A section that is not in the
// map gets an empty list from operator[], so just the null is written and 0 returned.
int64_t fake_read_relocs(tav_file*, tav_sect* sect, tav_reloc_entry** array, tav_sym**) {
  const std::vector<tav_reloc_entry*>& list = relocs_of[sect];
  for (size_t i = 0; i < list.size(); ++i) array[i] = list[i];
  array[list.size()] = nullptr;
  return static_cast<int64_t>(list.size());
}

// Two objects: a.o with .text (calls in it) and b.o with .data, each
// section in an output section of its own name.
class ProhibitedReferences : public CrossReferences {
 protected:
  // The base SetUp has to run first, since it makes the files, the output and text_ that are used
  // below.
  void SetUp() override {
    CrossReferences::SetUp();
    // A private copy of the target is changed, so the shared srec_vec keeps its own relocation
    // functions for other tests.
    target_ = srec_vec;
    target_.reloc_table_space = fake_reloc_space;
    target_.read_reloc_table = fake_read_relocs;
    relocs_of.clear();
    lang_reset_input_lists();
    nocrossref_list = nullptr;
    for (tav_file* f : {files_[0], files_[1]}) {
      f->target = &target_;
      f->kind = tav_kind_object;
      // The file is attached to the input statement directly, so the name does not have to be
      // opened or found on disk.
      lang_make_input_stmt(f->path, INPUT_FILE, nullptr, false)->file = f;
    }
    out_text_ = tav_create_section(output_, ".text");
    out_data_ = tav_create_section(output_, ".data");
    text_->out_section = out_text_;
    data_ = tav_create_section(files_[1], ".data");
    data_->out_section = out_data_;
    define("func", data_);
    define("near", text_);
    cref_add_reference("func", files_[1], data_);
    cref_add_reference("func", files_[0], tav_und_section);
    cref_add_reference("near", files_[0], text_);
    cref_add_reference("near", files_[1], tav_und_section);
    // Entries 0 and 1 belong to a.o, 2 and 3 to b.o. The files and the relocations keep addresses
    // of slots inside this vector, so it must not be resized after this assignment.
    symbols_ = {symbol(files_[0], "func", 0, tav_und_section),
                symbol(files_[0], "near", symf_global, text_),
                symbol(files_[1], "near", 0, tav_und_section),
                symbol(files_[1], "func", symf_global, data_)};
    files_[0]->out_symbols = &symbols_[0];
    files_[0]->symbol_total = 2;
    files_[1]->out_symbols = &symbols_[2];
    files_[1]->symbol_total = 2;
    // a.o: .text refers to func in .data and to near in .text; b.o: .data
    // refers to near in .text.
    relocs_of[text_] = {reloc(symbols_[0], 4), reloc(symbols_[1], 8)};
    relocs_of[data_] = {reloc(symbols_[2], 0)};
  }

  void TearDown() override {
    // The nodes come from layout_new and are merely unlinked here, whereas the symbols and
    // relocations were made with new and are deleted.
    nocrossref_list = nullptr;
    lang_reset_input_lists();
    for (tav_sym* sym : symbols_) delete sym;
    for (tav_reloc_entry* r : relocs_) delete r;
    CrossReferences::TearDown();
  }

  tav_sym* symbol(tav_file* file, const char* name, uint32_t flags, tav_sect* section) {
    return new tav_sym{file, name, 0, flags, section, {nullptr}};
  }
  // The symbol slot is taken by reference because the relocation stores its address. With a
  // by-value parameter that address would dangle as soon as the call returned.
  tav_reloc_entry* reloc(tav_sym*& sym, uint64_t site) {
    relocs_.push_back(new tav_reloc_entry{&sym, site, 0, nullptr});
    return relocs_.back();
  }
  // Names are pushed at the head from last to first, so the list ends up in the order given:
  // {".data", ".text"} becomes .data followed by .text. That order matters when only_first is set,
  // because the first name is then the sole forbidden target.
  void forbid(std::vector<const char*> names, int only_first) {
    xref_name_node* head = nullptr;
    for (size_t i = names.size(); i-- > 0;) {
      auto* n = layout_new<xref_name_node>();
      *n = xref_name_node{head, names[i]};
      head = n;
    }
    auto* node = layout_new<nocrossref_node>();
    *node = nocrossref_node{nocrossref_list, head, only_first};
    nocrossref_list = node;
  }
  std::string checked() {
    testing::internal::CaptureStderr();
    check_nocrossrefs();
    return testing::internal::GetCapturedStderr();
  }

  target_vector target_{};
  tav_sect* out_text_ = nullptr;
  tav_sect* out_data_ = nullptr;
  tav_sect* data_ = nullptr;
  std::vector<tav_sym*> symbols_;
  std::vector<tav_reloc_entry*> relocs_;
};

// The 0x4 in the first message is the site of the relocation against func. The one against near at
// site 8 stays within .text and is no violation. A reported violation also clears make_executable.
TEST_F(ProhibitedReferences, BothWaysBetweenListedSections) {
  forbid({".text", ".data"}, 0);
  std::string messages = checked();
  EXPECT_NE(messages.find("zek: a.o:(.text+0x4): prohibited cross reference from .text to "
                          "`func' in .data\n"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("prohibited cross reference from .data to `near' in .text"),
            std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("to `near' in .data"), std::string::npos) << messages;
  EXPECT_FALSE(link_opts.make_executable);
}

// .data comes first, so the reference to func from .text is reported. The reference to near from
// .data points at .text, the second name, and passes.
TEST_F(ProhibitedReferences, OnlyReferencesToTheFirstSection) {
  forbid({".data", ".text"}, 1);
  std::string messages = checked();
  EXPECT_NE(messages.find("from .text to `func' in .data"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("to `near'"), std::string::npos) << messages;
}

// The objects still refer to each other between .text and .data, but .data is not in this list, so
// there is no message and the output stays executable.
TEST_F(ProhibitedReferences, UnlistedSectionsMayReferToEachOther) {
  forbid({".text", ".bss"}, 0);
  EXPECT_EQ(checked(), "");
  EXPECT_TRUE(link_opts.make_executable);
}

}  // namespace
