// Symbol versions of a dynamic output: version definitions from the
// default-version option and version scripts, the binding of definitions
// to their nodes, and version requirements of the shared libraries used.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elf_dynamic_fixture.h"
#include "tav/elf/elf_name_hash.h"
#include "tav/elf/elf_versions.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/symbol/version_tree.h"

namespace elflink_test {
namespace {

// Literal patterns match their name, a shell pattern only "*" here.
vers_pattern* test_matcher(vers_expr_head* head, vers_pattern* previous, const char* name) {
  // The search resumes after the previous match, or starts at the head when there is none, so
  // repeated calls walk through all matches of a name. The null at the end stops such a walk.
  for (vers_pattern* p = previous != nullptr ? previous->next : head->list; p != nullptr;
       p = p->next)
    if (p->literal ? std::strcmp(p->pattern, name) == 0 : std::strcmp(p->pattern, "*") == 0)
      return p;
  return nullptr;
}

// Nodes and patterns of a version script, owned by the test.
class script_nodes {
 public:
  version_tree_node* node(const char* name, std::vector<const char*> globals,
                          std::vector<const char*> locals = {},
                          std::vector<version_tree_node*> deps = {}) {
    nodes_.push_back(std::make_unique<version_tree_node>());
    version_tree_node* n = nodes_.back().get();
    n->name = name;
    // Nodes are numbered from 1 in the order they are made. The base version has index 1, so a
    // node's version index is its number plus one.
    n->vernum = ++count_;
    n->name_indx = -1;
    n->matcher = test_matcher;
    n->globals.list = patterns(globals);
    n->locals.list = patterns(locals);
    // Each dependency is put at the front of the list, so going backwards leaves them in the order
    // the test gave.
    for (auto it = deps.rbegin(); it != deps.rend(); ++it) {
      deps_.push_back(std::make_unique<version_dep>());
      deps_.back()->version = *it;
      deps_.back()->next = n->deps;
      n->deps = deps_.back().get();
    }
    // The new node is already in the vector, so the one before it is at size - 2. The first node
    // has no predecessor to link from.
    if (!nodes_.empty() && nodes_.size() > 1) nodes_[nodes_.size() - 2]->next = n;
    return n;
  }
  // An empty script gives null, since there is no first node to point at.
  version_tree_node* head() { return nodes_.empty() ? nullptr : nodes_.front().get(); }

 private:
  vers_pattern* patterns(const std::vector<const char*>& texts) {
    vers_pattern* list = nullptr;
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      patterns_.push_back(std::make_unique<vers_pattern>());
      vers_pattern* p = patterns_.back().get();
      p->pattern = *it;
      // The flag has to agree with the matcher, which compares literal patterns with the name and
      // takes any other pattern only if it is "*".
      p->literal = std::strcmp(*it, "*") != 0;
      p->next = list;
      list = p;
    }
    return list;
  }
  // Nodes, patterns and dependencies point at each other, so each is allocated on its own. The
  // vectors may then grow without moving what the pointers refer to.
  std::vector<std::unique_ptr<version_tree_node>> nodes_;
  std::vector<std::unique_ptr<vers_pattern>> patterns_;
  std::vector<std::unique_ptr<version_dep>> deps_;
  uint32_t count_ = 0;
};

// One decoded definition with its names in file order: its own comes first, then those of the
// versions it depends on.
struct verdef_view {
  elf_verdef_rec def;
  std::vector<std::string> names;
};

class Versions : public DynamicFixture {
 protected:
  void SetUp() override {
    DynamicFixture::SetUp();
    // A shared library is the default here. A test that wants an executable changes this before it
    // makes the sections.
    info.output_kind = link_output_kind::shared;
  }
  // The definitions with their names, read back once `.dynstr` is settled.
  std::vector<verdef_view> definitions() {
    std::vector<verdef_view> out;
    tav_sect* s = section(".kiv.version_d");
    const std::string strings = dynstr();
    // The walk follows vd_next from record to record and never decodes one that would run past the
    // end of the section.
    for (uint64_t at = 0; at + elf_verdef_size <= s->byte_size;) {
      verdef_view v{};
      _tav_elf_decode_verdef(holder, s->mem_contents + at, &v.def);
      // Auxiliary offsets count from the start of their own definition, not from the start of the
      // section.
      uint64_t aux = at + v.def.vd_aux;
      for (uint32_t i = 0; i < v.def.vd_cnt && aux + elf_verdaux_size <= s->byte_size; ++i) {
        elf_verdaux_rec a{};
        _tav_elf_decode_verdaux(holder, s->mem_contents + aux, &a);
        v.names.push_back(string_at(strings, a.vda_name));
        aux += a.vda_next;
      }
      out.push_back(v);
      // A vd_next of 0 marks the last record. Without this exit the offset would stop moving and
      // the loop would not end.
      if (v.def.vd_next == 0) break;
      at += v.def.vd_next;
    }
    return out;
  }
  elf_file_data* out_data() { return elf_tdata(output); }
  // The link info points into these nodes, so they are kept in the fixture and last through
  // TearDown.
  script_nodes script;
};

TEST_F(Versions, NoScriptAndNoDefaultVersionLeaveOutTheDefinitions) {
  make_sections();
  defined("f");
  ASSERT_TRUE(prepare("libx.so.1"));
  // The sections were made before it was known that no versions exist, so they are flagged for
  // exclusion instead of never being created.
  EXPECT_NE(section(".kiv.version_d")->sect_flags & sf_exclude, 0u);
  EXPECT_NE(section(".kiv.version_r")->sect_flags & sf_exclude, 0u);
  EXPECT_NE(section(".kiv.version")->sect_flags & sf_exclude, 0u);
  EXPECT_EQ(out_data()->verdef_count, 0u);
  for (uint64_t tag : tags()) EXPECT_NE(tag, DT_VERDEF);
}

TEST_F(Versions, DefaultVersionSharesTheBaseNameRecord) {
  info.default_symver = 1;
  make_sections();
  ASSERT_TRUE(prepare("libx.so.1"));
  // String offsets are final only after sizing, so the names can be read back from here on.
  ASSERT_TRUE(size());
  EXPECT_EQ(out_data()->verdef_count, 2u);
  EXPECT_EQ(value_of(DT_VERDEFNUM), 2u);
  EXPECT_EQ(section(".kiv.version")->sect_flags & sf_exclude, 0u);
  tav_sect* s = section(".kiv.version_d");
  // Two definitions of 20 bytes and one name record of 8 make 48. Separate name records would need
  // 56.
  ASSERT_EQ(s->byte_size, 48u);
  const std::vector<verdef_view> defs = definitions();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].def.vd_flags, elf_verdef_base);
  EXPECT_EQ(defs[0].def.vd_ndx, 1);
  // The first definition is at byte 0 and the second at 20, so auxiliary offsets of 40 and 20 both
  // lead to byte 40, the shared record.
  EXPECT_EQ(defs[0].def.vd_aux, 40u);
  EXPECT_EQ(defs[0].def.vd_next, 20u);
  EXPECT_EQ(defs[0].def.vd_hash, tav_elf_sysv_hash("libx.so.1"));
  EXPECT_EQ(defs[1].def.vd_flags, 0);
  EXPECT_EQ(defs[1].def.vd_ndx, 2);
  EXPECT_EQ(defs[1].def.vd_aux, 20u);
  EXPECT_EQ(defs[1].def.vd_next, 0u);
  EXPECT_EQ(defs[0].names, std::vector<std::string>{"libx.so.1"});
  EXPECT_EQ(defs[1].names, std::vector<std::string>{"libx.so.1"});
  elf_link_sym* base = lookup("libx.so.1");
  ASSERT_NE(base, nullptr);
  EXPECT_NE(base->dyn_index, -1);
  // The version name is itself entered as a dynamic symbol. It stands for no place in a section,
  // so it is absolute.
  EXPECT_EQ(base->root.def_section, tav_abs_section);
}

TEST_F(Versions, ScriptNodesGiveDefinitionsWithTheirDependencies) {
  version_tree_node* v1 = script.node("V1", {"foo"}, {"*"});
  version_tree_node* v2 = script.node("V2", {"bar"}, {}, {v1});
  script.node("V3", {});
  info.version_tree = script.head();
  make_sections();
  elf_link_sym* foo = defined("foo");
  elf_link_sym* bar = defined("bar");
  elf_link_sym* other = defined("other");
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(size());

  EXPECT_EQ(foo->version_info.script_node, v1);
  // The local "*" of V1, an earlier node, matches `bar` as well, but the literal global pattern of
  // V2 wins over it.
  EXPECT_EQ(bar->version_info.script_node, v2);
  EXPECT_TRUE(other->made_local);
  EXPECT_EQ(other->dyn_index, -1);

  // From here on, failed assertions are collected, so the check below shows that decoding the
  // records raised none.
  link_test::assertion_log asserts;
  const std::vector<verdef_view> defs = definitions();
  EXPECT_TRUE(asserts.lines.empty());
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(out_data()->verdef_count, 4u);
  // No library name was passed to prepare, so the base version takes the name of the output file.
  EXPECT_EQ(defs[0].names, std::vector<std::string>{"out"});
  EXPECT_EQ(defs[1].def.vd_ndx, 2);
  EXPECT_EQ(defs[1].def.vd_flags, 0);
  EXPECT_EQ(defs[1].names, std::vector<std::string>{"V1"});
  EXPECT_EQ(defs[2].def.vd_ndx, 3);
  EXPECT_EQ(defs[2].def.vd_cnt, 2);
  // V2 has two name records, its own and that of its dependency, so its definition takes 20 + 2 *
  // 8 bytes.
  EXPECT_EQ(defs[2].def.vd_next, 36u);
  EXPECT_EQ(defs[2].names, (std::vector<std::string>{"V2", "V1"}));
  EXPECT_EQ(defs[3].def.vd_ndx, 4);
  EXPECT_EQ(defs[3].def.vd_flags, 2) << "a node that nothing names or uses is weak";
  EXPECT_EQ(defs[3].def.vd_next, 0u);
  EXPECT_NE(lookup("V2")->dyn_index, -1);
}

TEST_F(Versions, AnExecutableGivesAnUnnamedVersionANodeOfItsOwn) {
  info.output_kind = link_output_kind::executable;
  script.node("V1", {"foo"});
  info.version_tree = script.head();
  make_sections();
  elf_link_sym* h = defined("foo@V2");
  h->version_kind = elf_version_hidden;
  h->ref_by_shared = 1;  // else the executable keeps it to itself
  ASSERT_TRUE(prepare());
  // V2 is not in the script. The node made for it is numbered after V1 and appended to the
  // script's list, which gives three definitions with the base version.
  version_tree_node* made = h->version_info.script_node;
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "V2");
  EXPECT_EQ(made->vernum, 2u);
  EXPECT_EQ(script.head()->next, made);
  EXPECT_EQ(out_data()->verdef_count, 3u);
}

TEST_F(Versions, ASharedLibraryRefusesAnUnknownVersion) {
  make_sections();
  // There is no script, so no node can be called V2. An executable would make one, but for a
  // shared library the name is an error.
  defined("foo@V2")->version_kind = elf_version_hidden;
  link_test::message_log messages;
  EXPECT_FALSE(prepare());
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  ASSERT_EQ(messages.formats.size(), 1u);
  EXPECT_EQ(messages.formats[0], "%pB: version node not found for symbol %s");
}

TEST_F(Versions, RefusedUndefinedVersionsNameEachLiteralWithoutASymbol) {
  script.node("V1", {"present", "absent"});
  info.version_tree = script.head();
  // With this off, a literal pattern that matches no symbol is an error. `present` is defined, so
  // the single message below is for `absent`.
  info.allow_undefined_version = 0;
  make_sections();
  defined("present");
  link_test::message_log messages;
  EXPECT_FALSE(prepare());
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  ASSERT_EQ(messages.formats.size(), 1u);
  EXPECT_EQ(messages.formats[0], "%s: undefined version: %s");
}

TEST_F(Versions, BindingByVersionHidesWhatItsNodeMakesLocal) {
  version_tree_node* v1 = script.node("V1", {"foo"}, {"*"});
  info.version_tree = script.head();
  make_sections();
  elf_link_sym* foo = defined("foo");
  elf_link_sym* other = defined("other");
  elf_link_sym* versioned = defined("baz@V1");
  versioned->version_kind = elf_version_hidden;
  elf_link_sym* unknown = defined("qux@V9");
  unknown->version_kind = elf_version_hidden;
  elf_link_sym* from_library = defined("lib");
  // The helper makes an object's definition, and these two flags turn it into one that comes from
  // a shared library.
  from_library->def_by_object = 0;
  from_library->def_by_shared = 1;

  // The return value says whether the symbol was hidden. A global pattern binds `foo` to its node
  // and leaves it visible.
  EXPECT_FALSE(elf_link_hide_symbol_by_version(&info, foo));
  EXPECT_EQ(foo->version_info.script_node, v1);
  EXPECT_FALSE(foo->made_local);
  // The script's local "*" takes the rest: hidden, out of .dynsym.
  EXPECT_TRUE(elf_link_hide_symbol_by_version(&info, other));
  EXPECT_TRUE(other->made_local);
  EXPECT_EQ(other->dyn_index, -1);
  // A version suffix names the node, whose local patterns hide the base name.
  EXPECT_TRUE(elf_link_hide_symbol_by_version(&info, versioned));
  // `baz` is not among the globals of V1, so being bound to V1 by its suffix does not save it from
  // the local "*".
  EXPECT_EQ(versioned->version_info.script_node, v1);
  EXPECT_TRUE(v1->used);
  // A version no node has falls to the script's patterns.
  EXPECT_TRUE(elf_link_hide_symbol_by_version(&info, unknown));
  EXPECT_EQ(unknown->version_info.script_node, v1);
  // A shared library's definition is left alone.
  EXPECT_FALSE(elf_link_hide_symbol_by_version(&info, from_library));
  EXPECT_EQ(from_library->version_info.script_node, nullptr);
  EXPECT_NE(from_library->dyn_index, -1);
}

// ---------------------------------------------------------------------------
// Requirements.

class Requirements : public Versions {
 protected:
  void SetUp() override {
    Versions::SetUp();
    lib = add_file("/lib/libm.so", true);
    // Requirements name the library by this recorded name and not by the path it was opened with.
    tav_elf_record_needed_name(lib, "libm.so.6");
    for (const char* name : {"M1", "M2"}) {
      elf_verdef_rec d{};
      d.owner = lib;
      d.name = name;
      d.vd_flags = 0;
      // All records are added here, before a test takes the address of one. Growing the vector
      // later would leave the symbols with dangling version pointers.
      defs.push_back(d);
    }
  }
  elf_link_sym* shared(const char* name, elf_verdef_rec* def) {
    elf_link_sym* h = lookup(name, true);
    h->root.sym_kind = link_sym_kind::defined;
    h->root.def_section = sections_of(lib).text;
    // Defined by a library and referenced by an object is the combination that calls for a version
    // requirement.
    h->def_by_shared = 1;
    h->ref_by_object = 1;
    h->not_from_elf = 0;
    h->elf_type = STT_FUNC;
    h->version_info.verdef = def;
    EXPECT_TRUE(elf_link_enter_dynsym(&info, h));
    return h;
  }
  // What one library must provide. `entries` and `names` run in parallel, so the same position in
  // both describes one version.
  struct verneed_view {
    elf_verref_rec file;
    std::string file_name;
    std::vector<elf_vernaux_rec> entries;
    std::vector<std::string> names;
  };
  std::vector<verneed_view> requirements() {
    std::vector<verneed_view> out;
    tav_sect* s = section(".kiv.version_r");
    const std::string strings = dynstr();
    for (uint64_t at = 0; at + elf_verneed_size <= s->byte_size;) {
      verneed_view v{};
      _tav_elf_decode_verneed(holder, s->mem_contents + at, &v.file);
      v.file_name = string_at(strings, v.file.vn_file);
      uint64_t aux = at + v.file.vn_aux;
      for (uint32_t i = 0; i < v.file.vn_cnt; ++i) {
        elf_vernaux_rec e{};
        _tav_elf_decode_vernaux(holder, s->mem_contents + aux, &e);
        v.entries.push_back(e);
        v.names.push_back(string_at(strings, e.vna_name));
        aux += e.vna_next;
      }
      out.push_back(v);
      // As with definitions, a next offset of 0 ends the list of libraries.
      if (v.file.vn_next == 0) break;
      at += v.file.vn_next;
    }
    return out;
  }
  tav_file* lib = nullptr;
  std::vector<elf_verdef_rec> defs;
};

TEST_F(Requirements, OneEntryPerVersionNumberedAfterTheDefinitions) {
  make_sections();
  shared("sin", &defs[0]);
  shared("cos", &defs[0]);
  shared("tan", &defs[1]);
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(size());
  // The dynamic tag counts libraries, not versions: three symbols use two versions of a single
  // library.
  EXPECT_EQ(value_of(DT_VERNEEDNUM), 1u);
  link_test::assertion_log asserts;
  const std::vector<verneed_view> reqs = requirements();
  EXPECT_TRUE(asserts.lines.empty());
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].file_name, "libm.so.6");
  ASSERT_EQ(reqs[0].entries.size(), 2u);
  // The order of the two entries is not fixed, so each is matched to its record by name.
  for (size_t i = 0; i < 2; ++i) {
    const elf_verdef_rec& def = reqs[0].names[i] == "M1" ? defs[0] : defs[1];
    EXPECT_EQ(reqs[0].entries[i].vna_other, def.export_ref + 1);
    EXPECT_EQ(reqs[0].entries[i].vna_hash, tav_elf_sysv_hash(reqs[0].names[i].c_str()));
  }
  // There are no definitions, and index 1 is taken all the same. The two versions get 2 and 3 in
  // either order, stored as 1 and 2.
  EXPECT_EQ(defs[0].export_ref + defs[1].export_ref, 1u + 2u) << "indexes 2 and 3";
  EXPECT_EQ(section(".kiv.version")->sect_flags & sf_exclude, 0u);
}

TEST_F(Requirements, IndexesFollowThreeDefinitions) {
  script.node("V1", {"a"});
  script.node("V2", {"b"});
  info.version_tree = script.head();
  make_sections();
  shared("sin", &defs[0]);
  ASSERT_TRUE(prepare());
  // The base version, V1 and V2 hold indexes 1 to 3, so the first requirement gets 4 and its
  // record stores 3.
  EXPECT_EQ(out_data()->verdef_count, 3u);
  EXPECT_EQ(defs[0].export_ref, 3u) << "version index 4";
}

TEST_F(Requirements, LibrariesAddedForAnotherLibraryNeedNoEntry) {
  // The kind is set before the versions are worked out. A library that came in only through
  // another library's needed list gets no requirement, and its records keep export_ref at 0.
  tav_elf_set_library_kind(lib, elf_lib_from_dt_needed);
  make_sections();
  shared("sin", &defs[0]);
  ASSERT_TRUE(prepare());
  EXPECT_EQ(out_data()->verref_count, 0u);
  EXPECT_NE(section(".kiv.version_r")->sect_flags & sf_exclude, 0u);
  EXPECT_EQ(defs[0].export_ref, 0u);
}

}  // namespace
}  // namespace elflink_test
