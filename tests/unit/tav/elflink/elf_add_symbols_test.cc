// Symbols of MIPS objects that llvm-mc assembles entering an ELF link
// table: what a second definition, reference or common symbol of a name
// does, the default-version aliases, warning sections and archive members.
#include <cstdlib>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_once.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/support/scratch_dir.h"

namespace elflink_test {
namespace {

// MIPS objects by default; a back end that lets symbol types change
// without a warning (as MIPS does) hides the size and type warnings, which
// objects of another machine read through the generic ELF target show.
struct object_kind {
  // Handed to llvm-mc, while target_name opens the inputs and target makes the output; the three
  // have to describe the same word size and byte order, or the inputs would not match the output's
  // link table.
  const char* triple;
  const char* target_name;
  const target_vector* target;
};
constexpr object_kind mips_objects{"mipsel-unknown-elf", "elf32-littlemips", &elf32_littlemips_vec};
constexpr object_kind generic_objects{"x86_64-unknown-elf", "elf64-little", &elf64_little_vec};

class ElfObjectLink : public ::testing::Test {
 protected:
  // The work sits in set_up so that a derived fixture can pick another kind of object before the
  // table is made.
  void SetUp() override { set_up(mips_objects); }
  void set_up(const object_kind& objects) {
    objects_ = objects;
    // The recorder is shared by the whole program, so events of the previous test would still be
    // in it.
    link_test::events.clear();
    info.notify_ops = &link_test::recording_ops;
    output = link_test::make_file("out", objects_.target);
    info.output_file = output;
    // The table is created from the output file, which therefore has to exist by now.
    info.link_table = elf_link_sym_table_create(output);
    ASSERT_NE(info.link_table, nullptr);
    // The tail is the address of the slot that takes the next input. For an empty list that slot
    // is the head itself, so the first open() fills info.input_files.
    info.input_files_tail = &info.input_files;
  }
  void TearDown() override {
    // The table's free function takes the output file, so it has to run before that file is freed.
    info.link_table->free_fn(output);
    for (tav_file* f : opened) tav_file_close(f);
    link_test::free_file(output);
  }

  // Writes the source into the scratch directory, assembles it for the current kind of object and
  // returns the object's path. A failing assembler is reported without ending the test, and the
  // path comes back all the same.
  std::string assemble(const std::string& name, const std::string& source) {
    std::string src = dir.write(name + ".s", source);
    std::string obj = dir / (name + ".o");
    std::string command = std::string("llvm-mc -triple=") + objects_.triple + " -filetype=obj '" +
                          src + "' -o '" + obj + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return obj;
  }

  // Opens a file for the current target, checks that it has the expected kind and appends it to
  // the link's inputs. Its symbols do not enter the table until add(). Null comes back only when
  // opening fails; a file of the wrong kind is reported but still returned.
  tav_file* open(const std::string& path, tav_file_kind kind) {
    tav_file* f = tav_open_for_reading(path.c_str(), objects_.target_name);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return nullptr;
    // Recorded before the format check, so that TearDown closes the file even if that check fails.
    opened.push_back(f);
    EXPECT_TRUE(tav_probe_format(f, kind)) << path;
    *info.input_files_tail = f;
    // The file's own link slot becomes the place where the next file goes. The cast lets that slot
    // be written as a plain file pointer.
    info.input_files_tail = reinterpret_cast<tav_file**>(&f->link_slot);
    return f;
  }

  tav_file* object(const std::string& name, const std::string& source) {
    return open(assemble(name, source), tav_kind_object);
  }

  bool add(tav_file* f) { return elf_link_add_object_symbols(f, &info); }

  // Looks a name up as it stands: an unknown name gives null and is not created, and an indirect
  // entry is returned itself, not what it points to. The alias tests depend on both. The cast
  // holds because the generic entry is the first part of the ELF entry.
  elf_link_sym* lookup(const char* name) {
    return reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(info.link_table, name, false, false, false));
  }
  // The file the entry's definition or common comes from.
  tav_file* home_of(const elf_link_sym* h) { return tav_link_sym_file(&h->root); }

  object_kind objects_ = mips_objects;
  scratch_dir dir;
  link_context info;
  tav_file* output = nullptr;
  std::vector<tav_file*> opened;
};

// Two objects, "a" then "b", with the name "sym".
struct pair_case {
  const char* label;
  bool generic;  // objects of another machine, assembled for x86-64
  const char* a;
  const char* b;
  // What adding b returns. Adding a has to succeed in every row.
  bool ok;
  link_sym_kind kind;  // of the entry "sym" at the end
  char home;           // 'a' or 'b': the file of the definition or common
  // Zero where neither a .size directive nor a common symbol gives one. A definition without .size
  // that replaces a common keeps the size of the common.
  uint64_t size;       // sym_size
  // Events of both adds together, since the recorder is cleared only in set_up.
  std::vector<std::string> events;
  // The format strings before their arguments are filled in, which is why they still hold the
  // conversions.
  std::vector<std::string> messages;
};

// Size rows by example: a common of 8 bytes replaced by an object of 8 gives no message, while a
// definition of 4 makes sym_size 4 and warns on the generic target. In the alignment row the
// leading .word puts sym at offset 4, which cannot meet the 16 bytes the common asked for. In the
// thread-local row adding b fails, yet the entry stays the definition from a.
const pair_case pair_cases[] = {
    {"StrongAfterWeak",
     false,
     ".weak sym\n.data\nsym: .word 1\n",
     ".globl sym\n.data\nsym: .word 2\n",
     true,
     link_sym_kind::defined,
     'b',
     0,
     {},
     {}},
    {"WeakAfterStrong",
     false,
     ".globl sym\n.data\nsym: .word 1\n",
     ".weak sym\n.data\nsym: .word 2\n",
     true,
     link_sym_kind::defined,
     'a',
     0,
     {},
     {}},
    {"TwoStrongDefinitions",
     false,
     ".globl sym\n.data\nsym: .word 1\n",
     ".globl sym\n.data\nsym: .word 2\n",
     true,
     link_sym_kind::defined,
     'a',
     0,
     {"multiple sym 0"},
     {}},
    {"CommonsTakeTheLargestSize",
     false,
     ".comm sym,4,4\n",
     ".comm sym,16,8\n",
     true,
     link_sym_kind::common,
     'b',
     16,
     {"common sym 5 16"},
     {}},
    {"DefinitionReplacesCommon",
     false,
     ".comm sym,8,4\n",
     ".globl sym\n.type sym,@object\n.size sym,8\n.data\nsym: .word 1, 2\n",
     true,
     link_sym_kind::defined,
     'b',
     8,
     {"common sym 3 0"},
     {}},
    {"TypeChangesFreelyOnMips",
     false,
     ".comm sym,8,4\n",
     ".globl sym\n.type sym,@function\n.size sym,4\n.text\nsym: nop\n",
     true,
     link_sym_kind::defined,
     'b',
     4,
     {"common sym 3 0"},
     {}},
    {"SmallerDefinitionChangesTheSize",
     true,
     ".comm sym,8,4\n",
     ".globl sym\n.type sym,@object\n.size sym,4\n.data\n.p2align 2\nsym: .long 1\n",
     true,
     link_sym_kind::defined,
     'b',
     4,
     {"common sym 3 0"},
     {"warning: size of symbol `%s' changed from %I64u in %pB to %I64u in %pB"}},
    {"FunctionReplacingCommonChangesTheType",
     true,
     ".comm sym,4,4\n",
     ".globl sym\n.type sym,@function\n.text\nsym: nop\n",
     true,
     link_sym_kind::defined,
     'b',
     4,
     {"common sym 3 0"},
     {"warning: type of symbol `%s' changed from %d to %d in %pB"}},
    {"LessAlignedDefinitionOfACommon",
     false,
     ".comm sym,4,16\n",
     ".globl sym\n.data\n.word 0\nsym: .word 1\n",
     true,
     link_sym_kind::defined,
     'b',
     4,
     {"common sym 3 0"},
     {"warning: alignment %u of symbol `%s' in %pB is smaller than %u in %pB"}},
    {"ThreadLocalDefinitionAndPlainReference",
     false,
     ".section .tdata,\"awT\",@progbits\n.globl sym\n.type sym,@tls_object\nsym: .word 1\n",
     ".data\n.word sym\n",
     false,
     link_sym_kind::defined,
     'a',
     0,
     {},
     {"%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB"}},
};

void PrintTo(const pair_case& c, std::ostream* os) { *os << c.label; }

class TwoObjects : public ElfObjectLink, public ::testing::WithParamInterface<pair_case> {
 protected:
  // Replaces the base version instead of extending it, so that one table is made, for the kind of
  // object the row asks for.
  void SetUp() override { set_up(GetParam().generic ? generic_objects : mips_objects); }
};

TEST_P(TwoObjects, EntryAndReports) {
  const pair_case& c = GetParam();
  // Both files are opened before either is added, so both are already in the input list when the
  // symbols of a are read.
  tav_file* a = object("a", c.a);
  tav_file* b = object("b", c.b);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // Declared after the files are opened, so that it holds what the two adds report and nothing
  // from opening.
  link_test::message_log messages;
  ASSERT_TRUE(add(a));
  // Not an assertion that ends the test: the row whose add fails still has an entry and a message
  // to check.
  EXPECT_EQ(add(b), c.ok);
  elf_link_sym* h = lookup("sym");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.sym_kind, c.kind);
  EXPECT_EQ(home_of(h), c.home == 'a' ? a : b);
  EXPECT_EQ(h->sym_size, c.size);
  EXPECT_EQ(link_test::events, c.events);
  EXPECT_EQ(messages.formats, c.messages);
}

// The labels become part of the test names, so they have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TwoObjects, ::testing::ValuesIn(pair_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Size and alignment are merged separately: the 8 bytes come from b and the alignment of 16 from
// a, whichever object is larger in the other respect.
TEST_F(ElfObjectLink, CommonTakesTheLargestAlignment) {
  ASSERT_TRUE(add(object("a", ".comm sym,4,16\n")));
  ASSERT_TRUE(add(object("b", ".comm sym,8,4\n")));
  elf_link_sym* h = lookup("sym");
  ASSERT_EQ(h->root.sym_kind, link_sym_kind::common);
  // The alignment is kept as a power of two, so 4 means 16 bytes.
  EXPECT_EQ(h->root.common_info->align_power, 4u);
  EXPECT_EQ(h->root.common_size, 8u);
}

TEST_F(ElfObjectLink, ReferencesMarkTheEntry) {
  // A plain .word of an undefined name is a strong reference; the .weak directive makes the one to
  // soft weak.
  tav_file* a = object("a", ".data\n.word strong\n.weak soft\n.word soft\n");
  ASSERT_TRUE(add(a));
  elf_link_sym* strong = lookup("strong");
  elf_link_sym* soft = lookup("soft");
  EXPECT_EQ(strong->root.sym_kind, link_sym_kind::undefined);
  // Either kind of reference sets ref_by_object, but only a non-weak one sets
  // strong_ref_by_object, so the two flags together tell them apart.
  EXPECT_TRUE(strong->ref_by_object && strong->strong_ref_by_object);
  EXPECT_EQ(soft->root.sym_kind, link_sym_kind::undefined_weak);
  EXPECT_TRUE(soft->ref_by_object);
  EXPECT_FALSE(soft->strong_ref_by_object);
  EXPECT_FALSE(strong->not_from_elf);
}

// The object is opened but not added: local symbols are recorded straight from its symbol table,
// without going through the link table's names.
TEST_F(ElfObjectLink, LocalSymbolsGetDynamicEntriesOfTheirOwn) {
  tav_file* a = object("a", ".text\nfn: nop\n.data\nobj: .word 1\n"
                            ".section .gone,\"aw\"\ngone: .word 2\n.set absolute, 5\n"
                            ".type absolute,@object\n");
  ASSERT_NE(a, nullptr);
  // The local symbols by name.
  const elf_section_header& symtab = elf_tdata(a)->symtab_hdr;
  // In an ELF symbol table sh_info is the index of the first symbol that is not local, so it is
  // also the number of local ones, counting the null symbol at index 0.
  const uint64_t count = symtab.sh_info;
  std::vector<elf_symbol_rec> syms(count);
  ASSERT_NE(tav_elf_get_elf_syms(a, &symtab, count, 0, syms.data(), nullptr, nullptr), nullptr);
  // Finds a local symbol's index by its name. The search starts at 1 because index 0 is the null
  // symbol, which leaves 0 free to mean that the name was not found.
  auto index_of = [&](const char* name) {
    for (uint64_t i = 1; i < count; ++i)
      if (std::string(tav_elf_name_of_symbol(a, &symtab, &syms[i], nullptr)) == name) return i;
    ADD_FAILURE() << name;
    return uint64_t{0};
  };
  // An input section whose output is the absolute section counts as discarded. This has to be set
  // before the symbol in it is recorded below.
  tav_find_section_named(a, ".gone")->out_section = tav_abs_section;
  elf_link_sym_table* table = elf_link_table_unchecked(&info);
  const uint64_t before = table->dynsym_count;

  // The result is 1 when the symbol has a dynamic entry, 2 when it needs none and 0 on failure.
  EXPECT_EQ(elf_link_record_local_dynsym(&info, a, index_of("fn")), 1);
  EXPECT_EQ(elf_link_record_local_dynsym(&info, a, index_of("obj")), 1);
  EXPECT_EQ(elf_link_record_local_dynsym(&info, a, index_of("fn")), 1) << "already recorded";
  // Three calls but two new entries: the second request for fn finds the first one's entry and
  // adds nothing.
  EXPECT_EQ(table->dynsym_count, before + 2);
  EXPECT_EQ(elf_link_record_local_dynsym(&info, a, index_of("gone")), 2) << "discarded";
  EXPECT_EQ(elf_link_record_local_dynsym(&info, a, index_of("absolute")), 2) << "no section";
  // The object has no global symbols, so this index lies past the end of its symbol table and
  // reading the symbol fails.
  EXPECT_EQ(elf_link_record_local_dynsym(&info, a, count + 5), 0);
  EXPECT_EQ(table->dynsym_count, before + 2);

  // New entries go to the front of the list, so the head is obj, recorded after fn.
  const local_dynsym_entry* obj = table->local_dynsyms;
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->sym_index, index_of("obj"));
  EXPECT_EQ(elf_st_bind(obj->sym.st_info), STB_LOCAL);
  // The section index is still that of the input object at this stage.
  EXPECT_EQ(obj->sym.st_shndx, syms[index_of("obj")].st_shndx);
  // A real string index shows that the name was put into the dynamic string table.
  EXPECT_NE(obj->sym.st_name, strtab_no_index);

  EXPECT_EQ(elf_link_local_dynsym_index(&info, a, index_of("fn")), -1) << "not numbered yet";
  // Numbers are handed out along the list. Index 0 belongs to the null symbol, so obj at the head
  // gets 1 and fn gets 2, the reverse of the order in which they were recorded.
  elf_link_renumber_dynsyms(output, &info, nullptr);
  EXPECT_EQ(elf_link_local_dynsym_index(&info, a, index_of("obj")), 1);
  EXPECT_EQ(elf_link_local_dynsym_index(&info, a, index_of("fn")), 2);
  // The same -1 as before numbering: a symbol that was not recorded has no index to find.
  EXPECT_EQ(elf_link_local_dynsym_index(&info, a, index_of("gone")), -1);
}

TEST_F(ElfObjectLink, SkippedDefinitionLeavesTheKeptEntryForItsRelocations) {
  tav_file* a = object("a", ".globl sym\n.data\nsym: .word 1\n");
  // The weak definition loses to the strong one in a, but the .word after it still refers to this
  // object's own symbol, so its relocation needs a way to the kept entry.
  tav_file* b = object("b", ".weak sym\n.data\nsym: .word 2\n.word sym\n");
  ASSERT_TRUE(add(a));
  ASSERT_TRUE(add(b));
  // Symbol 1 is the only one; IRIX-compatible symbol tables count every
  // symbol as external.
  elf_file_data* data = elf_tdata(b);
  // The entry array starts at the first external symbol. With sh_info at 1, symbol 1 is in slot 0;
  // where all symbols count as external it is in slot 1.
  uint64_t first = data->symtab_unsorted ? 0 : data->symtab_hdr.sh_info;
  // The index below is an unsigned subtraction, which would wrap around if first were greater than
  // 1.
  ASSERT_LE(first, 1u);
  EXPECT_EQ(data->global_sym_entries[1 - first], lookup("sym"));
}

TEST_F(ElfObjectLink, HiddenVisibilityWinsOverTheOthers) {
  ASSERT_TRUE(add(object("a", ".globl sym\n.hidden sym\n.data\nsym: .word 1\n")));
  // Here sym is only referenced, yet its visibility still counts. The more restrictive one is
  // kept: hidden is 2 and protected is 3 in ELF, and the lower non-zero value wins.
  ASSERT_TRUE(add(object("b", ".protected sym\n.data\n.word sym\n")));
  EXPECT_EQ(elf_visibility(lookup("sym")->elf_other), STV_HIDDEN);
}

// Two at signs mark the default version and one marks a hidden version. The definition is stored
// under its full name, and the bare name and the single-sign spelling become indirect entries that
// lead to it.
TEST_F(ElfObjectLink, DefaultVersionMakesTheBareAndHiddenNamesStandForIt) {
  tav_file* a = object("a", R"(
.globl foo_v1
.symver foo_v1, foo@V1
.globl foo_v2
.symver foo_v2, foo@@V2
.data
foo_v1: .word 1
foo_v2: .word 2
)");
  ASSERT_TRUE(add(a));
  elf_link_sym* def = lookup("foo@@V2");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(def->version_kind, elf_version_default);
  for (const char* alias : {"foo", "foo@V2"}) {
    elf_link_sym* h = lookup(alias);
    ASSERT_NE(h, nullptr) << alias;
    EXPECT_EQ(h->root.sym_kind, link_sym_kind::indirect) << alias;
    // Following either alias has to end at the very same entry, otherwise references by different
    // spellings would mark different symbols.
    EXPECT_EQ(elf_follow_links(h), def) << alias;
  }
  // A version that is not the default stays a definition of its own and does not take over the
  // bare name.
  elf_link_sym* old = lookup("foo@V1");
  EXPECT_EQ(old->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(old->version_kind, elf_version_hidden);
}

TEST_F(ElfObjectLink, ReferenceToTheBareNameReachesTheDefaultVersion) {
  // The reference comes first, so foo is already in the table as an undefined entry when the
  // versioned definition arrives and has to turn it into an alias.
  ASSERT_TRUE(add(object("a", ".data\n.word foo\n")));
  ASSERT_TRUE(add(object("b", ".globl foo_v2\n.symver foo_v2, foo@@V2\n.data\nfoo_v2: .word 2\n")));
  elf_link_sym* bare = lookup("foo");
  ASSERT_EQ(bare->root.sym_kind, link_sym_kind::indirect);
  elf_link_sym* def = elf_follow_links(bare);
  EXPECT_EQ(def, lookup("foo@@V2"));
  // The mark was set on the bare entry by a. It has to move to the definition, which would
  // otherwise look unreferenced.
  EXPECT_TRUE(def->ref_by_object);
}

TEST_F(ElfObjectLink, WarningSectionWarnsOnTheFirstReferenceAndLeavesTheOutput) {
  // The end of the section name says which symbol the warning is for, and the section's bytes are
  // the text of the warning.
  tav_file* a = object("a", R"(
.section .kiv.warning.old,"",@progbits
.ascii "old is old"
.text
.globl old
old: nop
)");
  ASSERT_TRUE(add(a));
  tav_sect* warning = tav_find_section_named(a, ".kiv.warning.old");
  ASSERT_NE(warning, nullptr);
  // With the text taken over, the section is emptied and excluded so that it takes no room in the
  // output.
  EXPECT_EQ(warning->byte_size, 0u);
  EXPECT_NE(warning->sect_flags & sf_exclude, 0u);
  tav_file* b = object("b", ".data\n.word old\n");
  ASSERT_TRUE(add(b));
  // The event gives the text, the symbol and the path of the referring object: b, not the object
  // that carries the warning.
  EXPECT_EQ(link_test::events,
            std::vector<std::string>{std::string("warning old is old old ") + b->path});
}

class ElfArchiveLink : public ElfObjectLink {
 protected:
  // Assembles the members and packs them in the order given, with an archive index. The command
  // changes directory first so that the objects can be named without a path.
  tav_file* archive(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string command = "cd '" + dir.path() + "' && llvm-ar rcs lib.a";
    for (const auto& [name, source] : members) {
      assemble(name, source);
      command += " " + name + ".o";
    }
    command += " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return open(dir / "lib.a", tav_kind_archive);
  }
  // Picks the archive events out of the recorded ones, in the order the members were pulled. The
  // rfind call from position 0 is a test for the prefix.
  std::vector<std::string> pulled() {
    std::vector<std::string> members;
    for (const std::string& e : link_test::events)
      if (e.rfind("member ", 0) == 0) members.push_back(e);
    return members;
  }
};

TEST_F(ElfArchiveLink, MembersArePulledUntilNothingNewIsUndefined) {
  tav_file* main = object("main", ".data\n.word one\n.weak soft\n.word soft\n");
  // The member two stands before one, but it is needed only once one has been added. A single pass
  // through the archive would miss it, so the order shows that the search is repeated.
  tav_file* lib = archive({{"two", ".globl two\n.data\ntwo: .word 2\n"},
                           {"one", ".globl one\n.data\none: .word two\n"},
                           {"three", ".globl three\n.data\nthree: .word 3\n"},
                           {"soft", ".globl soft\n.data\nsoft: .word 4\n"}});
  ASSERT_TRUE(add(main));
  ASSERT_TRUE(add(lib));
  EXPECT_EQ(pulled(), (std::vector<std::string>{"member one.o one", "member two.o two"}));
  EXPECT_EQ(lookup("one")->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(lookup("two")->root.sym_kind, link_sym_kind::defined);
  // A weak reference alone does not pull a member, even though the archive defines the name.
  EXPECT_EQ(lookup("soft")->root.sym_kind, link_sym_kind::undefined_weak);
  // Names in the archive index that nobody asked for do not get an entry in the table.
  EXPECT_EQ(lookup("three"), nullptr);
}

// The three commons in main meet a function, another common and a data definition. The last one
// alone is pulled, so a symbol that is already common is not replaced by just any member that
// offers its name.
TEST_F(ElfArchiveLink, CommonPullsOnlyAnInitialisedDefinition) {
  tav_file* main = object("main", ".comm data,4,4\n.comm code,4,4\n.comm again,4,4\n");
  tav_file* lib = archive({{"code", ".globl code\n.type code,@function\n.text\ncode: nop\n"},
                           {"again", ".comm again,8,8\n"},
                           {"data", ".globl data\n.data\ndata: .word 1\n"}});
  ASSERT_TRUE(add(main));
  ASSERT_TRUE(add(lib));
  EXPECT_EQ(pulled(), std::vector<std::string>{"member data.o data"});
  EXPECT_EQ(lookup("data")->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(lookup("code")->root.sym_kind, link_sym_kind::common);
  // The larger common of 8 bytes in the archive is left alone too.
  EXPECT_EQ(lookup("again")->root.sym_kind, link_sym_kind::common);
}

TEST_F(ElfArchiveLink, DefaultVersionReferenceFindsTheBareName) {
  elf_link_sym* wanted = lookup("f@@V1");
  ASSERT_EQ(wanted, nullptr);
  tav_file* lib = archive({{"f", ".globl f\n.data\nf: .word 1\n"}});
  // Creates the bare entry directly, without adding an object, so that the lookups below depend on
  // nothing but this one name.
  elf_link_sym* bare = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info.link_table, "f", true, true, false));
  // A name with two at signs that is not in the table is tried again without its version, which
  // finds f.
  EXPECT_EQ(elf_link_archive_lookup(lib, &info, "f@@V1"), &bare->root);
  EXPECT_EQ(elf_link_archive_lookup(lib, &info, "g@@V1"), nullptr);
  // One at sign names a hidden version, which a reference to the bare name does not ask for, so
  // there is no second try.
  EXPECT_EQ(elf_link_archive_lookup(lib, &info, "f@V1"), nullptr);
}

TEST_F(ElfArchiveLink, ArchiveWithoutAMap) {
  // The capital S keeps llvm-ar from writing an archive index. With no members there is nothing to
  // search, so adding succeeds even so.
  std::string command = "cd '" + dir.path() + "' && llvm-ar rcS empty.a 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(add(open(dir / "empty.a", tav_kind_archive)));
  assemble("m", ".data\n.word 1\n");
  command = "cd '" + dir.path() + "' && llvm-ar rcS nomap.a m.o 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // With a member inside, the missing index is an error, although the member defines no global
  // symbol.
  EXPECT_FALSE(add(open(dir / "nomap.a", tav_kind_archive)));
  EXPECT_EQ(tav_last_error(), tav_err_no_archive_index);
}

// A shared library added only when needed that turns out not to be needed
// leaves the table as it found it, but for what it added to a common
// symbol.
TEST_F(ElfObjectLink, UnneededAsNeededLibraryIsUndone) {
  // The library does not define wanted, so it is not needed. The common symbol is in both, and
  // that is the one change meant to last.
  tav_file* a = object("a", ".data\n.word wanted\n.comm shared_common,4,4\n");
  assemble("lib", ".globl other\n.data\nother: .word 1\n.comm shared_common,16,16\n");
  std::string command = "cd '" + dir.path() +
                        "' && ld.lld -m elf32ltsmip -shared lib.o -soname lib.so -o lib.so 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(add(a));
  // Entry count and both ends of the undefined list are noted after a is added and before the
  // library is even opened, as the state to return to.
  uint32_t entries = info.link_table->table.entry_total;
  link_sym* undefined_head = info.link_table->undef_head;
  link_sym* undefined_tail = info.link_table->undef_tail;

  tav_file* lib = open(dir / "lib.so", tav_kind_object);
  ASSERT_NE(lib->file_flags & ff_dynamic, 0u);
  // Has to be set before the library is added, as adding is where it is decided whether the
  // library is needed.
  tav_elf_set_library_kind(lib, elf_lib_as_needed);
  ASSERT_TRUE(add(lib));
  EXPECT_EQ(info.link_table->table.entry_total, entries);
  EXPECT_EQ(lookup("other"), nullptr);
  EXPECT_EQ(info.link_table->undef_head, undefined_head);
  EXPECT_EQ(info.link_table->undef_tail, undefined_tail);
  EXPECT_EQ(lookup("wanted")->root.sym_kind, link_sym_kind::undefined);
  // The list of loaded files is restored as well: a is its one entry.
  const loaded_entry* loaded = elf_link_table_unchecked(&info)->loaded_list;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->file, a);
  EXPECT_EQ(loaded->next, nullptr);
  EXPECT_NE(tav_elf_library_kind(lib) & elf_lib_as_needed, 0u);
  elf_link_sym* common = lookup("shared_common");
  ASSERT_EQ(common->root.sym_kind, link_sym_kind::common);
  // Size and alignment of the library's common outlive the undoing: 16 bytes instead of 4, and a
  // power of 4, which is 16 bytes.
  EXPECT_EQ(common->root.common_size, 16u);
  EXPECT_EQ(common->root.common_info->align_power, 4u);
  // The library was about to be added, then was not needed.
  EXPECT_EQ(link_test::events, (std::vector<std::string>{
                                   "notice (null)", "common shared_common 5 16", "notice (null)"}));
}

// A COMDAT group that a second object brings again is discarded before its
// symbols enter the table, as the linker core does it.
class ElfGroupLink : public ElfObjectLink {
 protected:
  void SetUp() override {
    // The record of sections already linked is separate from the link context, so it is set up
    // after the base fixture and torn down before it, afresh for each test.
    ElfObjectLink::SetUp();
    ASSERT_TRUE(_tav_already_linked_setup());
  }
  void TearDown() override {
    _tav_already_linked_teardown();
    ElfObjectLink::TearDown();
  }
  // Decides for each section whether it repeats one already seen, and only then reads the symbols.
  // In the other order the second f would enter as another strong definition. The object added
  // first keeps its group.
  bool add_deciding_groups(tav_file* f) {
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect)
      elf_link_check_duplicate_section(f, s, &info);
    return add(f);
  }
  static constexpr const char* group_source = R"(
.section .text.f,"axG",@progbits,f,comdat
.globl f
f: nop
)";
};

TEST_F(ElfGroupLink, SymbolOfADiscardedCopyStaysWithTheKeptOne) {
  tav_file* a = object("a", group_source);
  tav_file* b = object("b", group_source);
  ASSERT_TRUE(add_deciding_groups(a));
  ASSERT_TRUE(add_deciding_groups(b));
  elf_link_sym* f = lookup("f");
  EXPECT_EQ(f->root.sym_kind, link_sym_kind::defined);
  EXPECT_EQ(home_of(f), a);
  // The kept definition has no output index yet and is not marked as discarded.
  EXPECT_EQ(f->out_index, elf_out_index_none);
}

TEST_F(ElfGroupLink, NameDefinedOnlyInADiscardedCopyIsNotWritten) {
  tav_file* a = object("a", group_source);
  // The appended lines continue in the group's section, so extra is dropped with b's copy, while
  // the kept copy in a has no such name.
  tav_file* b = object("b", std::string(group_source) + ".globl extra\nextra: nop\n");
  ASSERT_TRUE(add_deciding_groups(a));
  ASSERT_TRUE(add_deciding_groups(b));
  elf_link_sym* extra = lookup("extra");
  // The name is still entered, but as undefined, because the section it was defined in is gone.
  EXPECT_EQ(extra->root.sym_kind, link_sym_kind::undefined);
  EXPECT_EQ(extra->out_index, elf_out_index_discarded);
  // A definition that comes later is written after all.
  ASSERT_TRUE(add(object("c", ".globl extra\n.text\nextra: nop\n")));
  EXPECT_EQ(extra->root.sym_kind, link_sym_kind::defined);
  // The mark has to be cleared when the definition arrives, or the symbol would stay out of the
  // output.
  EXPECT_EQ(extra->out_index, elf_out_index_none);
}

}  // namespace
}  // namespace elflink_test
