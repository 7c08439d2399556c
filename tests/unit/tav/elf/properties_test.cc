// Program properties: reading a property note, and merging the inputs'
// properties into the note of a link's output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tav/elf/elf_properties.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/note_fixture.h"

namespace {

// Hand-built property descriptors go to the note parser, and the list it leaves on the file is
// compared as text, so order, sizes and values are checked in one string. The link tests use the
// same parser: input() parses a descriptor into a new file and appends it to the link's chain,
// setup() runs the merge, and the tests read the note of the carrier it returns. Inputs must
// therefore be added before setup(), in link order. A property prints as type/size=value, and a
// zero value has no 0x, as in 2/0=0.
std::string listed(const elf_memory_file& file) {
  std::string out;
  for (const elf_property_node* p = file.data()->properties; p != nullptr; p = p->next) {
    if (!out.empty()) out += ' ';
    char text[64];
    std::snprintf(text, sizeof text, "%u/%u=%#llx", p->type, p->data_size,
                  static_cast<unsigned long long>(p->value));
    out += text;
  }
  return out;
}

// A property descriptor: entries of type, data size and data, padded.
class property_desc {
 public:
  property_desc(bool big, uint32_t align) : bytes_(big), align_(align) {}
  // An entry takes 8 bytes plus its data, rounded up to the alignment: a first entry with 4 data
  // bytes ends at 12, or at 16 when align_ is 8. The data argument separates the stored bytes from
  // the announced size, ~0u meaning that they agree; add(1, 0x100, 0, 0) announces 256 bytes and
  // stores none.
  property_desc& add(uint32_t type, uint32_t size, uint64_t value = 0, uint32_t data = ~0u) {
    const uint64_t at = bytes_.size();
    bytes_.put(at, 4, type);
    bytes_.put(at + 4, 4, size);
    const uint32_t stored = data != ~0u ? data : size;
    if (stored != 0) bytes_.put(at + 8, stored, value);
    bytes_.resize((at + 8 + stored + align_ - 1) / align_ * align_);
    return *this;
  }
  // Appends n bytes with no entry header and no rounding, which gives descriptors that end in the
  // middle of an entry.
  property_desc& tail(uint32_t n) {
    bytes_.resize(bytes_.size() + n);
    return *this;
  }
  std::string str() const { return bytes_.text(); }

 private:
  elf_bytes bytes_;
  uint32_t align_;
};

// Fields of the note not set here are zero. The name size 4 counts the NUL after "KIV". The note
// borrows the bytes of desc, so a caller may pass a temporary string, which lives until the call
// has returned.
bool parse_properties(elf_memory_file& file, const std::string& desc) {
  elf_note note{};
  note.name_size = 4;
  note.name = "KIV";
  note.type = NT_KIV_PROPERTY_TYPE_0;
  note.desc_size = static_cast<uint32_t>(desc.size());
  note.desc = reinterpret_cast<const uint8_t*>(desc.data());
  return _tav_elf_parse_kiv_properties(file.get(), &note);
}

// ---------------------------------------------------------------------------
// Reading.

struct parse_case {
  const char* label;
  // A plain function pointer, which lambdas without captures convert to. Byte order and alignment
  // come from the target, which is known when the test runs.
  std::string (*desc)(bool big, uint32_t align);
  bool ok;
  const char* properties;  // with the stack size's width: {w}
  const char* message;     // none, or the one warning
};

void PrintTo(const parse_case& c, std::ostream* os) { *os << c.label; }

// Replaces every {w}; the loop ends because the digits put in cannot form another one. With align
// 8, "1/{w}=0x2000" becomes "1/8=0x2000".
std::string with_width(const char* text, uint32_t align) {
  std::string out = text;
  for (size_t at; (at = out.find("{w}")) != std::string::npos;)
    out.replace(at, 3, std::to_string(align));
  return out;
}

// Several failing rows put a good entry before the bad one and expect an empty list, so a corrupt
// entry also discards what was read before it. An unsupported type is milder: it warns and is left
// out, and the parse goes on and succeeds.
std::vector<parse_case> parse_cases() {
  return {
      {"stack size",
       [](bool big, uint32_t a) { return property_desc(big, a).add(1, a, 0x2000).str(); }, true,
       "1/{w}=0x2000", nullptr},
      {"sorted by type",
       [](bool big, uint32_t a) { return property_desc(big, a).add(2, 0).add(1, a, 0x10).str(); },
       true, "1/{w}=0x10 2/0=0", nullptr},
      {"later stack size replaces",
       [](bool big, uint32_t a) {
         // The second value is the smaller one: 0x8 after 0x10 shows that within one note the last
         // value counts, while the merge across files takes the largest.
         return property_desc(big, a).add(1, a, 0x10).add(1, a, 0x8).str();
       },
       true, "1/{w}=0x8", nullptr},
      {"descriptor of six bytes", [](bool, uint32_t) { return std::string(6, '\0'); }, false, "",
       "warning: mem.o: corrupt KIV_PROPERTY_TYPE (5) size: 0x6"},
      {"data past the descriptor",
       [](bool big, uint32_t a) {
         // The header announces 0x100 bytes where none follow, so the size has to be checked
         // against what is left before any data are read.
         return property_desc(big, a).add(2, 0).add(1, 0x100, 0, 0).str();
       },
       false, "", "warning: mem.o: corrupt KIV_PROPERTY_TYPE (5) type (0x1) datasz: 0x100"},
      {"stack size of the wrong width",
       [](bool big, uint32_t a) { return property_desc(big, a).add(2, 0).add(1, 2, 1).str(); },
       false, "", "warning: mem.o: corrupt stack size: 0x2"},
      {"no copy on protected with data",
       [](bool big, uint32_t a) { return property_desc(big, a).add(1, a, 1).add(2, 4, 1).str(); },
       false, "", "warning: mem.o: corrupt no copy on protected size: 0x4"},
      {"unsupported type is skipped",
       [](bool big, uint32_t a) { return property_desc(big, a).add(7, 4, 1).add(2, 0).str(); },
       true, "2/0=0", "warning: mem.o: unsupported KIV_PROPERTY_TYPE (5) type: 0x7"},
      {"processor type without a parser",
       [](bool big, uint32_t a) { return property_desc(big, a).add(0xc0000002, 4, 3).str(); },
       true, "", "warning: mem.o: unsupported KIV_PROPERTY_TYPE (5) type: 0xc0000002"},
  };
}

class PropertyNotes
    : public ::testing::TestWithParam<std::tuple<parse_case, const char*>> {};

TEST_P(PropertyNotes, Read) {
  const auto& [c, target] = GetParam();
  elf_memory_file file(target, tav_kind_object);
  // The file's class decides the width of a stack size and the padding of entries: 8 for
  // ELFCLASS64, else 4. The descriptor and the expected text use the same number.
  const uint32_t align = file.data()->ehdr.e_ident[EI_CLASS] == ELFCLASS64 ? 8 : 4;
  // Declared before the parse so that it is in place when a warning is issued.
  captured_messages messages;
  EXPECT_EQ(parse_properties(file, c.desc(file.big(), align)), c.ok);
  EXPECT_EQ(listed(file), with_width(c.properties, align));
  if (c.message != nullptr)
    EXPECT_EQ(messages.only(), c.message);
  else
    EXPECT_TRUE(messages.all().empty()) << messages.only();
}

// The two targets differ in class and in byte order, so 4-byte big-endian and 8-byte little-endian
// descriptors are both read.
INSTANTIATE_TEST_SUITE_P(Properties, PropertyNotes,
                         ::testing::Combine(::testing::ValuesIn(parse_cases()),
                                            ::testing::Values("elf32-bigmips", "elf64-littlemips")),
                         [](const auto& info) {
                           // Test names must be unique within a suite, so the target is joined to
                           // the label. The std::string is needed because two C strings cannot be
                           // added.
                           return case_name(std::string(std::get<0>(info.param).label) + " " +
                                            std::get<1>(info.param));
                         });

// The descriptor is 8 + 4 = 12 bytes, a multiple of 4. The trouble shows after the first entry,
// when the last 4 bytes cannot hold an 8-byte header. The entry already read is kept here, unlike
// with the corrupt entries of the table.
TEST(Properties, FourTrailingBytesOfA32BitNote) {
  elf_memory_file file("elf32-littlemips", tav_kind_object);
  captured_messages messages;
  EXPECT_FALSE(parse_properties(file, property_desc(false, 4).add(2, 0).tail(4).str()));
  EXPECT_EQ(messages.only(), "warning: mem.o: corrupt KIV_PROPERTY_TYPE (5) size: 0xc");
  EXPECT_EQ(listed(file), "2/0=0");  // what was read stays
}

// Property 2 has no data, so its presence is the whole information, and the parser records it as a
// flag on the file.
TEST(Properties, NoCopyOnProtectedMarksTheFile) {
  elf_memory_file file("elf64-bigmips", tav_kind_object);
  ASSERT_TRUE(parse_properties(file, property_desc(true, 8).add(2, 0).str()));
  EXPECT_EQ(file.data()->no_copy_on_protected, 1u);
}

// The call finds a property by type or makes it. Asking for type 5 with sizes 4, 8 and 2 gives the
// same node, whose size grows to 8 and does not shrink. Types 9 and 1 come later but are inserted
// in order of type.
TEST(Properties, GetPropertyKeepsTheLargerSize) {
  elf_memory_file file("elf32-littlemips", tav_kind_object);
  elf_property_node* a = _tav_elf_get_property(file.get(), 5, 4);
  EXPECT_EQ(_tav_elf_get_property(file.get(), 5, 8), a);
  EXPECT_EQ(_tav_elf_get_property(file.get(), 5, 2), a);
  EXPECT_EQ(a->data_size, 8u);
  _tav_elf_get_property(file.get(), 9, 0);
  _tav_elf_get_property(file.get(), 1, 0);
  EXPECT_EQ(listed(file), "1/0=0 5/8=0 9/0=0");
}

// ---------------------------------------------------------------------------
// The link's merge.

class PropertyLink : public ::testing::Test {
 protected:
  // Appends a file to the link's chain. Properties and the note section are set up separately: an
  // empty desc leaves the file without properties, and with_note false leaves it without the
  // section. The reference stays valid when more inputs are added, because a growing inputs_ moves
  // the pointers and not the files.
  elf_memory_file& input(const char* target, const std::string& desc, bool with_note = true,
                         uint32_t flags = 0) {
    auto name = "in" + std::to_string(inputs_.size() + 1) + ".o";
    // Each name has its own heap string. Strings held directly in the vector could move when it
    // grows, and the c_str() of a short one would change.
    names_.push_back(std::make_unique<std::string>(name));
    inputs_.push_back(
        std::make_unique<elf_memory_file>(target, tav_kind_object, "", names_.back()->c_str()));
    elf_memory_file& file = *inputs_.back();
    file.get()->file_flags |= flags;
    if (with_note) tav_always_create_section(file.get(), kiv_property_section_name);
    if (!desc.empty()) EXPECT_TRUE(parse_properties(file, desc));
    *tail_ = file.get();
    // The slot of the new file becomes the place where the next one is linked in; the cast treats
    // link_slot as a pointer to the next file.
    tail_ = reinterpret_cast<tav_file**>(&file.get()->link_slot);
    return file;
  }
  // Runs the merge over the inputs added so far and returns the file whose note carries the
  // result, or null when there is none.
  tav_file* setup(const char* output_target) {
    output_ = std::make_unique<elf_memory_file>(output_target, tav_kind_object);
    info_.output_file = output_->get();
    return _tav_elf_link_setup_kiv_properties(&info_);
  }
  static tav_sect* note_of(const elf_memory_file& file) {
    return tav_find_section_named(file.get(), kiv_property_section_name);
  }
  // Reads the section's bytes from memory, so the file must have a note section whose contents the
  // merge has made.
  static std::string contents(const elf_memory_file& file) {
    tav_sect* note = note_of(file);
    return std::string(reinterpret_cast<const char*>(note->mem_contents), note->byte_size);
  }
  static std::string expected_note(bool big, uint32_t align, const std::string& desc) {
    note_bytes b(big, align);
    b.add("KIV", NT_KIV_PROPERTY_TYPE_0, desc);
    return b.text();
  }

  link_context info_;
  // Stands before inputs_ so that the strings are destroyed after the files that were made with
  // them.
  std::vector<std::unique_ptr<std::string>> names_;
  std::vector<std::unique_ptr<elf_memory_file>> inputs_;
  std::unique_ptr<elf_memory_file> output_;
  // Starts at the head pointer in info_, which makes the first input the head of the chain.
  tav_file** tail_ = &info_.input_files;
};

// The maximum, 0x2000, is written into the note of the first input although it comes from the
// second. The second note is assigned to tav_abs_section, while the carrier's output section is
// left unset.
TEST_F(PropertyLink, LargestStackSizeWins) {
  elf_memory_file& first = input("elf32-littlemips", property_desc(false, 4).add(1, 4, 0x1000).str());
  elf_memory_file& second =
      input("elf32-littlemips", property_desc(false, 4).add(1, 4, 0x2000).str());
  EXPECT_EQ(setup("elf32-littlemips"), first.get());
  EXPECT_EQ(contents(first), expected_note(false, 4, property_desc(false, 4).add(1, 4, 0x2000).str()));
  EXPECT_EQ(note_of(first)->out_section, nullptr);
  EXPECT_EQ(note_of(second)->out_section, tav_abs_section);
  // No input has property 2; the tests where one has it expect 0 here.
  EXPECT_EQ(info_.protected_data_mode, -1);
}

TEST_F(PropertyLink, StackSizeOfTheCommandLine) {
  // With inputs of 0x1000 and 0x2000, a given 0x4000 wins and a given 0x800 loses. Neither ~0 nor
  // 0 counts as a size: taken as a number, ~0 would beat 0x2000.
  struct {
    uint64_t given;
    uint64_t written;
  } cases[] = {{0x4000, 0x4000}, {0x800, 0x2000}, {~uint64_t{0}, 0x2000}, {0, 0x2000}};
  for (const auto& c : cases) {
    // Destroying the files leaves info_.input_files dangling until tail_ is back at the head and
    // the next input() overwrites it. Names start again at in1.o, since they are counted from
    // inputs_.
    inputs_.clear();
    tail_ = &info_.input_files;
    elf_memory_file& first =
        input("elf32-bigmips", property_desc(true, 4).add(1, 4, 0x1000).str());
    input("elf32-bigmips", property_desc(true, 4).add(1, 4, 0x2000).str());
    info_.stack_size = c.given;
    // Fatal, because contents() would otherwise read a note that the merge may not have filled.
    ASSERT_EQ(setup("elf32-bigmips"), first.get());
    EXPECT_EQ(contents(first),
              expected_note(true, 4, property_desc(true, 4).add(1, 4, c.written).str()))
        << c.given;
  }
}

// No input states a stack size, so the merge makes property 1 from the link's value and puts it
// before property 2.
TEST_F(PropertyLink, GivenStackSizeMakesTheProperty) {
  elf_memory_file& first = input("elf64-littlemips", property_desc(false, 8).add(2, 0).str());
  info_.stack_size = 0x10000;
  EXPECT_EQ(setup("elf64-littlemips"), first.get());
  EXPECT_EQ(contents(first),
            expected_note(false, 8, property_desc(false, 8).add(1, 8, 0x10000).add(2, 0).str()));
  // 12 bytes of header and 4 of name, then 8 + 8 for the stack size and 8 for the property without
  // data.
  EXPECT_EQ(note_of(first)->byte_size, 16u + 16u + 8u);
}

// The same property in two files is one entry in the result: 16 bytes up to the descriptor, plus
// 8.
TEST_F(PropertyLink, NoCopyOnProtectedOfTwoInputs) {
  elf_memory_file& first = input("elf32-littlemips", property_desc(false, 4).add(2, 0).str());
  input("elf32-littlemips", property_desc(false, 4).add(2, 0).str());
  EXPECT_EQ(setup("elf32-littlemips"), first.get());
  EXPECT_EQ(note_of(first)->byte_size, 24u);
  EXPECT_EQ(info_.protected_data_mode, 0);
}

// The carrier's own list is extended and its flag is set, though its own note had no property 2.
TEST_F(PropertyLink, LaterInputsAddTheirProperties) {
  elf_memory_file& first = input("elf32-littlemips", property_desc(false, 4).add(1, 4, 0x10).str());
  input("elf32-littlemips", property_desc(false, 4).add(2, 0).str());
  EXPECT_EQ(setup("elf32-littlemips"), first.get());
  EXPECT_EQ(listed(first), "1/4=0x10 2/0=0");
  EXPECT_EQ(first.data()->no_copy_on_protected, 1u);
  EXPECT_EQ(info_.protected_data_mode, 0);
}

// The first two inputs state 0x9000, which would win as the maximum if they took part, so the
// remaining 0x1000 shows that they were passed over.
TEST_F(PropertyLink, OtherMachinesAndSharedLibrariesContributeNothing) {
  input("elf32-little", property_desc(false, 4).add(1, 4, 0x9000).str());  // any machine
  input("elf32-littlemips", property_desc(false, 4).add(1, 4, 0x9000).str(), true, ff_dynamic);
  elf_memory_file& carrier =
      input("elf32-littlemips", property_desc(false, 4).add(1, 4, 0x1000).str());
  EXPECT_EQ(setup("elf32-littlemips"), carrier.get());
  EXPECT_EQ(listed(carrier), "1/4=0x1000");
  EXPECT_EQ(note_of(*inputs_[0])->out_section, tav_abs_section);
  EXPECT_EQ(note_of(*inputs_[1])->out_section, nullptr);  // a shared library is left alone
}

TEST_F(PropertyLink, PropertiesWithoutTheirSectionHaveNoCarrier) {
  // Properties read from a note section of another name.
  input("elf32-littlemips", property_desc(false, 4).add(1, 4, 0x1000).str(), false);
  // This file has the section but no properties, and the first has properties but no section, so
  // neither can carry the result. The note here is still set aside, unlike in the next test, where
  // no input has a property.
  elf_memory_file& other = input("elf32-littlemips", "");
  EXPECT_EQ(setup("elf32-littlemips"), nullptr);
  EXPECT_EQ(note_of(other)->out_section, tav_abs_section);
}

TEST_F(PropertyLink, NoPropertiesLeaveEverythingAlone) {
  elf_memory_file& only = input("elf32-littlemips", "");
  EXPECT_EQ(setup("elf32-littlemips"), nullptr);
  EXPECT_EQ(note_of(only)->out_section, nullptr);
}

}  // namespace
