// The symbol writer of the ELF final link: which link symbols reach
// .symtab, with which binding, and the errors it reports.
#include <string>
#include <utility>
#include <vector>

#include "elf_link_fixture.h"
#include "tav/base/byte_order.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/file_alloc.h"
#include "tav/symbol/version_tree.h"

namespace elflink_test {
namespace {

class SymbolWriter : public ElfLinkFixture {
 protected:
  void SetUp() override {
    ElfLinkFixture::SetUp();
    ASSERT_TRUE(_tav_elf_alloc_file_data(output, sizeof(elf_file_data), elf_generic_file_data_id));
    elf_tdata(output)->symtab_index = 2;  // as numbering leaves it
    state.link = &info;
    state.output = output;
    state.sym_strtab = strtab_builder_create();
    ASSERT_NE(state.sym_strtab, nullptr);
    a = add_file("a.o");
    out_text = link_test::make_section(output, ".text", sf_alloc | sf_has_contents, 16);
    out_text->vaddr = 0x1000;
    elf_section_data_of(out_text)->section_number = 1;
    sections_of(a).text->out_section = out_text;
    sections_of(a).text->out_offset = 4;
  }
  void TearDown() override {
    // The writer's state goes first, because releasing it takes the output file, which belongs to
    // the base fixture.
    elf_final_link_release(output, &state);
    ElfLinkFixture::TearDown();
  }

  elf_link_sym* defined(const char* name, uint64_t value) {
    elf_link_sym* h = lookup(name, true);
    h->root.sym_kind = link_sym_kind::defined;
    h->root.def_section = sections_of(a).text;
    h->root.def_value = value;
    // Tests of shared library definitions clear this flag again after the call and set
    // def_by_shared instead.
    h->def_by_object = 1;
    h->not_from_elf = 0;
    return h;
  }
  bool write(elf_link_sym* h, bool local_pass) {
    // A new pass for each call keeps an earlier failure from showing in a later write, while the
    // state behind it is shared. The outcome is read from the pass, not from the return value of
    // the call.
    elf_output_sym_pass pass{false, local_pass, false, &state};
    elf_link_output_extsym(&h->root, &pass);
    return !pass.failed;
  }
  // At least one symbol must have been staged, since with a count of 0 there is no entry at count
  // - 1.
  const staged_sym& last() const { return table_ptr()->staged_syms[table_ptr()->staged_count - 1]; }
  const elf_link_sym_table* table_ptr() const { return elf_link_table_unchecked(&info); }

  elf_final_link_state state{};
  tav_file* a = nullptr;
  tav_sect* out_text = nullptr;
};

TEST_F(SymbolWriter, DefinitionTakesItsOutputAddressAndIndex) {
  elf_link_sym* h = defined("sym", 8);
  ASSERT_TRUE(write(h, false));
  // The fixture stages no null symbol beforehand, so the first symbol written gets index 0.
  EXPECT_EQ(h->out_index, 0);
  EXPECT_EQ(last().sym.st_value, 0x1000u + 4 + 8);
  EXPECT_EQ(last().sym.st_shndx, 1u);
  EXPECT_EQ(elf_st_bind(last().sym.st_info), STB_GLOBAL);
}

TEST_F(SymbolWriter, ForcedLocalSymbolsWaitForTheLocalPass) {
  elf_link_sym* h = defined("sym", 0);
  h->made_local = 1;
  h->elf_other = STV_HIDDEN;
  // Holding the symbol back counts as success: the global pass reports no failure and stages
  // nothing, and the local pass then writes the same entry.
  ASSERT_TRUE(write(h, false));
  EXPECT_EQ(table_ptr()->staged_count, 0u);
  ASSERT_TRUE(write(h, true));
  EXPECT_EQ(elf_st_bind(last().sym.st_info), STB_LOCAL);
  // The hidden visibility set above is dropped, as it has no meaning for a symbol that is already
  // local.
  EXPECT_EQ(last().sym.st_other, 0);
}

TEST_F(SymbolWriter, FileSymbolSeparatesTheForcedLocalsFromTheInputsLocals) {
  // A nonzero count says that the inputs have written file symbols. By ELF convention locals
  // belong to the STT_FILE entry before them, so without a new one the forced locals would seem to
  // come from the last input. The new entry takes index 0 and moves the symbol to 1.
  state.file_sym_count = 1;
  elf_link_sym* h = defined("sym", 0);
  h->made_local = 1;
  ASSERT_TRUE(write(h, true));
  ASSERT_EQ(table_ptr()->staged_count, 2u);
  EXPECT_EQ(elf_st_type(table_ptr()->staged_syms[0].sym.st_info), STT_FILE);
  EXPECT_EQ(h->out_index, 1);
}

// The same symbol is written twice with only its out_index changed, which shows that the mark and
// not the symbol's kind decides whether it is staged.
TEST_F(SymbolWriter, UndefinedSymbolsAreLeftOutOfAnExecutable) {
  elf_link_sym* h = lookup("missing", true);
  h->root.sym_kind = link_sym_kind::undefined;
  h->ref_by_object = 1;
  h->not_from_elf = 0;
  ASSERT_TRUE(write(h, false));
  EXPECT_EQ(table_ptr()->staged_count, 0u);
  h->out_index = elf_out_index_needed;  // an output relocation needs it
  ASSERT_TRUE(write(h, false));
  EXPECT_EQ(table_ptr()->staged_count, 1u);
}

TEST_F(SymbolWriter, NeededUndefinedSymbolStaysUnderStripAll) {
  info.strip = strip_mode::all;
  elf_link_sym* h = lookup("missing", true);
  h->root.sym_kind = link_sym_kind::undefined;
  h->ref_by_object = 1;
  // Relocations name symbols by index, so an entry that one of them needs has to survive even when
  // all symbols are stripped.
  h->out_index = elf_out_index_needed;
  ASSERT_TRUE(write(h, false));
  EXPECT_EQ(table_ptr()->staged_count, 1u);
}

TEST_F(SymbolWriter, UndefinedHiddenSymbolFailsTheLink) {
  elf_link_sym* h = lookup("gone", true);
  h->root.sym_kind = link_sym_kind::undefined;
  h->ref_by_object = 1;
  h->strong_ref_by_object = 1;
  h->elf_other = STV_HIDDEN;
  // The log has to exist before the write to catch its message. It keeps format strings rather
  // than finished text, which is why the expected values contain %pB and %s.
  link_test::message_log messages;
  EXPECT_FALSE(write(h, false));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.formats, std::vector<std::string>{"%pB: hidden symbol `%s' isn't defined"});
}

TEST_F(SymbolWriter, OutputSectionWithoutAnIndexIsAnError) {
  // This replaces the 1 given in SetUp. Section index 0 is SHN_UNDEF, so a definition written with
  // it would read back as undefined.
  elf_section_data_of(out_text)->section_number = 0;
  elf_link_sym* h = defined("sym", 0);
  link_test::message_log messages;
  EXPECT_FALSE(write(h, false));
  EXPECT_EQ(tav_last_error(), tav_err_section_not_representable);
  EXPECT_EQ(messages.formats, std::vector<std::string>{
                                  "%pB: could not find output section %pA for input section %pA"});
}

TEST_F(SymbolWriter, SymbolOfADiscardedDefinitionIsNotWritten) {
  elf_link_sym* h = lookup("gone", true);
  h->root.sym_kind = link_sym_kind::undefined;
  // With this mark an undefined symbol is passed over quietly: the write succeeds, although there
  // is neither a definition nor an entry.
  h->out_index = elf_out_index_discarded;
  ASSERT_TRUE(write(h, false));
  EXPECT_EQ(table_ptr()->staged_count, 0u);
}

TEST_F(SymbolWriter, StagingGrowsByDoublingAndKeepsTheOrder) {
  // The entries are staged directly, without link symbols. Each carries its number as its value,
  // so one lost or moved while the table grows would no longer match its slot.
  for (int i = 0; i < 50; ++i) {
    elf_symbol_rec sym{};
    sym.st_value = static_cast<uint64_t>(i);
    ASSERT_EQ(elf_link_stage_symbol(&state, "n", &sym, out_text, nullptr), 1);
  }
  EXPECT_EQ(output->symbol_total, 50u);
  EXPECT_GE(table_ptr()->staged_capacity, 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(table_ptr()->staged_syms[i].dest_index, i);
    EXPECT_EQ(table_ptr()->staged_syms[i].sym.st_value, i);
  }
}

// .dynsym with five entries, .hash with one bucket and .kiv.version, as
// the dynamic sizing leaves them.
class DynamicSymbolWriter : public SymbolWriter {
 protected:
  void SetUp() override {
    SymbolWriter::SetUp();
    holder = add_file("holder.o");
    table()->dyn_made = true;
    table()->dyn_holder = holder;
    // With a single bucket every name falls into bucket 0 whatever its hash, so the chain order
    // depends only on the order of writing.
    table()->bucket_count = 1;
    dynsym = with_contents(".dynsym", 5 * 16);
    table()->dynsym_section = dynsym;
    // The words are two counts, one bucket and five chain entries. The bucket is therefore word 2,
    // and the chain entry of dynamic symbol i is word 3 + i.
    state.hash_section = with_contents(".hash", (2 + 1 + 5) * 4);
    elf_section_data_of(state.hash_section)->own_header.sh_entsize = 4;
    state.versym_section = with_contents(".kiv.version", 5 * 2);
  }
  tav_sect* with_contents(const char* name, uint64_t size) {
    tav_sect* s = link_test::make_section(holder, name, sf_alloc | sf_has_contents, size);
    // Zeroed contents matter to the readers below: a chain word or version that was never written
    // reads as 0.
    s->mem_contents = static_cast<uint8_t*>(tav_file_alloc_zeroed(holder, size));
    return s;
  }
  elf_link_sym* dynamic(const char* name, int32_t index) {
    elf_link_sym* h = defined(name, 0);
    h->dyn_index = index;
    // The offset is made up but differs for each index, so a test can tell whose name an entry
    // holds: index 2 gives 20.
    h->dynstr_index = static_cast<uint32_t>(10 * index);
    return h;
  }
  uint32_t hash_word(uint64_t i) const {
    return static_cast<uint32_t>(tav_load_le32(state.hash_section->mem_contents + 4 * i));
  }
  uint16_t versym(uint64_t i) const {
    return static_cast<uint16_t>(tav_load_le16(state.versym_section->mem_contents + 2 * i));
  }

  tav_file* holder = nullptr;
  tav_sect* dynsym = nullptr;
};

TEST_F(DynamicSymbolWriter, BucketChainsTheLastSymbolWrittenFirst) {
  // Each write moves the old bucket value into the new symbol's chain word and puts the new index
  // in the bucket. The bucket goes 1, 2, 3, while the chain words of A, B and C become 0, 1 and 2.
  for (auto [name, index] : {std::pair{"A", 1}, {"B", 2}, {"C", 3}}) {
    elf_link_sym* h = dynamic(name, index);
    ASSERT_TRUE(write(h, false)) << name;
  }
  // Bucket 0 holds C; C's chain leads to B, B's to A, A's ends.
  EXPECT_EQ(hash_word(2), 3u);
  EXPECT_EQ(hash_word(3 + 3), 2u);
  EXPECT_EQ(hash_word(3 + 2), 1u);
  EXPECT_EQ(hash_word(3 + 1), 0u);
  // Each .dynsym entry names its .dynstr offset and its output address.
  elf_symbol_rec sym;
  tav_elf_file_backend(output)->class_sizes->symbol_in(output, dynsym->mem_contents + 2 * 16,
                                                       nullptr, &sym);
  EXPECT_EQ(sym.st_name, 20u);
  EXPECT_EQ(sym.st_value, 0x1000u + 4);
  EXPECT_EQ(sym.st_shndx, 1u);
}

TEST_F(DynamicSymbolWriter, VersionIndexOfARegularDefinition) {
  version_tree_node node{};
  // Index 1 is the base version, so node 2 is written as 3. A hidden version adds the bit 0x8000,
  // giving 0x8003, and the default version option takes one more index ahead of the nodes, giving
  // 4.
  node.vernum = 2;
  struct case_ {
    version_tree_node* node;
    bool hidden;
    bool default_symver;
    uint16_t expected;
  } cases[] = {
      {nullptr, false, false, 1},
      {&node, false, false, 3},
      {&node, true, false, 0x8003},
      {&node, false, true, 4},
  };
  int32_t index = 1;
  for (const case_& c : cases) {
    info.default_symver = c.default_symver;
    elf_link_sym* h = dynamic(("v" + std::to_string(index)).c_str(), index);
    h->version_info.script_node = c.node;
    h->version_kind = c.hidden ? elf_version_hidden : elf_version_none;
    ASSERT_TRUE(write(h, false));
    EXPECT_EQ(versym(static_cast<uint64_t>(index)), c.expected) << index;
    ++index;
  }
}

TEST_F(DynamicSymbolWriter, VersionIndexOfASharedLibrarysDefinition) {
  tav_file* lib = add_file("lib.so", true);
  elf_verdef_rec def{};
  def.owner = lib;
  // The stored number is one less than the version index, so 4 is written as 5. Without a record,
  // or with a library of either kind listed below, the index is 0.
  def.export_ref = 4;
  struct case_ {
    elf_verdef_rec* def;
    uint32_t library_kind;
    uint16_t expected;
  } cases[] = {
      {&def, 0, 5},
      {nullptr, 0, 0},
      {&def, elf_lib_as_needed, 0},
      {&def, elf_lib_from_dt_needed, 0},
  };
  int32_t index = 1;
  for (const case_& c : cases) {
    elf_tdata(lib)->library_kind = c.library_kind;
    elf_link_sym* h = dynamic(("s" + std::to_string(index)).c_str(), index);
    h->def_by_object = 0;
    h->def_by_shared = 1;
    h->ref_by_object = 1;
    h->version_info.verdef = c.def;
    ASSERT_TRUE(write(h, false));
    EXPECT_EQ(versym(static_cast<uint64_t>(index)), c.expected) << index;
    ++index;
  }
}

TEST_F(DynamicSymbolWriter, VersionedNameWithoutAVersionRecordFails) {
  // Neither symbol gets a version node, so the text after the "@" is all that separates the
  // failing name from the accepted one.
  info.output_kind = link_output_kind::shared;
  elf_link_sym* h = dynamic("name@VER", 1);
  link_test::message_log messages;
  EXPECT_FALSE(write(h, false));
  EXPECT_EQ(messages.formats,
            std::vector<std::string>{"%pB: no symbol version section for versioned symbol `%s'"});
  // A trailing "@" names no version.
  elf_link_sym* plain = dynamic("name@", 2);
  EXPECT_TRUE(write(plain, false));
}

TEST_F(DynamicSymbolWriter, IndexOutsideDynsymFailsWithoutWriting) {
  // The table of five entries has indexes 0 to 4, so 5 is the first that would fall past its end,
  // at byte 80.
  elf_link_sym* h = dynamic("far", 5);
  link_test::message_log messages;
  EXPECT_FALSE(write(h, false));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.formats.size(), 1u);
}

TEST_F(DynamicSymbolWriter, SectionIndexInTheReservedRangeIsTooManySections) {
  // 0xff00 is SHN_LORESERVE, where section indexes with special meanings begin. The last number
  // usable for an ordinary section is 0xfeff.
  elf_section_data_of(out_text)->section_number = 0xff00;
  elf_link_sym* h = dynamic("sym", 1);
  link_test::message_log messages;
  EXPECT_FALSE(write(h, false));
  EXPECT_EQ(tav_last_error(), tav_err_section_not_representable);
  EXPECT_EQ(messages.formats, std::vector<std::string>{"%pB: too many sections: %d (>= %d)"});
}

}  // namespace
}  // namespace elflink_test
