// Object attributes: the encoded section, reading it back with its faults,
// copying into an output and the compatibility check of a link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/elf/elf_attributes.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/note_fixture.h"

namespace {

constexpr uint32_t kiv = obj_attr_vendor_kiv;

// The contents are asked for only when the size is not 0; a file without attributes gives an empty
// string.
std::string encoded(const elf_memory_file& file) {
  const uint64_t size = _tav_elf_attr_section_size(file.get());
  std::string bytes(size, '\0');
  if (size != 0)
    tav_elf_set_obj_attr_contents(file.get(), reinterpret_cast<uint8_t*>(bytes.data()), size);
  return bytes;
}

// Four bytes in the byte order asked for, so one expected text can serve both kinds of target.
std::string word(bool big, uint32_t value) {
  elf_bytes b(big);
  b.put(0, 4, value);
  return b.text();
}

// The attributes as text: "tag=int", "tag='text'" or "tag=int,'text'".
std::string listed(const elf_memory_file& file, uint32_t vendor = kiv) {
  std::string out;
  auto show = [&](uint32_t tag, const obj_attr& a) {
    // Type 0 marks a tag that was not set; it is skipped, while a tag set to a default value is
    // still listed.
    if (a.type == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(tag) + '=';
    if ((a.type & attr_type_int) != 0) out += std::to_string(a.i);
    if (a.type == (attr_type_int | attr_type_str)) out += ',';
    if ((a.type & attr_type_str) != 0) out += "'" + std::string(a.s != nullptr ? a.s : "") + "'";
  };
  // Attributes are kept in two places: low tags in an array indexed by tag, the others in a linked
  // list. Showing the array first gives the order the tests expect.
  for (uint32_t tag = 0; tag < obj_attr_known_tags; ++tag)
    show(tag, elf_obj_attr(file.get(), vendor, tag));
  for (const obj_attr_list_node* n = file.data()->obj_attr_lists[vendor]; n != nullptr; n = n->next)
    show(n->tag, n->attr);
  return out;
}

// The parameter is a target name, and the byte order is read from that name.
class AttributeSection : public ::testing::TestWithParam<const char*> {
 protected:
  bool big() const { return std::string(GetParam()).find("big") != std::string::npos; }
};

TEST_P(AttributeSection, OneIntegerAttribute) {
  elf_memory_file file(GetParam(), tav_kind_object);
  EXPECT_EQ(_tav_elf_attr_section_size(file.get()), 0u);
  tav_elf_attr_set_int(file.get(), kiv, 4, 1);
  // Version byte 1, length 4, "kiv" with its NUL 4, whole-file tag 1, inner length 4 and the
  // attribute 2: 16 bytes.
  EXPECT_EQ(_tav_elf_attr_section_size(file.get()), 16u);
  // Each length counts itself. The outer 15 is everything but the version byte; the inner 7 is the
  // tag before it, its own 4 bytes and the 2 of the attribute.
  const std::string expected =
      "A" + word(big(), 15) + std::string("kiv\0\1", 5) + word(big(), 7) + "\4\1";
  EXPECT_EQ(encoded(file), expected);
}

TEST_P(AttributeSection, DefaultsAreLeftOutAndListsFollowTheArray) {
  elf_memory_file file(GetParam(), tav_kind_object);
  tav_elf_attr_set_int(file.get(), kiv, 4, 0);          // default: not written
  tav_elf_add_obj_attr_string(file.get(), kiv, 5, "");  // default too
  tav_elf_add_obj_attr_int_string(file.get(), kiv, Tag_compatibility, 1, "kiv");
  // Added before the two 129s but written after them: the list is ordered by tag, and equal tags
  // keep the order in which they were added.
  tav_elf_attr_set_int(file.get(), kiv, 200, 300);  // two-byte tag and value
  tav_elf_add_obj_attr_string(file.get(), kiv, 129, "first");
  tav_elf_add_obj_attr_string(file.get(), kiv, 129, "second");
  tav_elf_attr_set_int(file.get(), kiv, 6, 2);
  // Numbers take seven bits a byte, lowest first, with the top bit set while more follow: 200 is
  // c8 01 and 300 is ac 02. The space is tag 32, for compatibility, with its number before its
  // text.
  const std::string attrs = std::string("\6\2" " \1kiv\0", 8) + std::string("\x81\1first\0", 8) +
                            std::string("\x81\1second\0", 9) + "\xc8\1\xac\2";
  const std::string expected = "A" + word(big(), 13 + attrs.size()) + std::string("kiv\0\1", 5) +
                               word(big(), 5 + attrs.size()) + attrs;
  EXPECT_EQ(encoded(file), expected);
  // The defaults 4 and 5 are still held in memory; only the encoding leaves them out.
  EXPECT_EQ(listed(file), "4=0 5='' 6=2 32=1,'kiv' 129='first' 129='second' 200=300");
  EXPECT_EQ(tav_elf_attr_int_value(file.get(), kiv, 200), 300u);
  // Asking for the number of a text attribute, or of a tag that was not set, gives 0.
  EXPECT_EQ(tav_elf_attr_int_value(file.get(), kiv, 129), 0u);
  EXPECT_EQ(tav_elf_attr_int_value(file.get(), kiv, 150), 0u);
  EXPECT_EQ(tav_elf_attr_int_value(file.get(), kiv, 6), 2u);
}

TEST_P(AttributeSection, ReadsBackWhatWasWritten) {
  elf_memory_file source(GetParam(), tav_kind_object);
  tav_elf_attr_set_int(source.get(), kiv, 4, 3);
  tav_elf_attr_set_int(source.get(), kiv, 8, 1);
  tav_elf_add_obj_attr_int_string(source.get(), kiv, Tag_compatibility, 2, "kiv");
  tav_elf_add_obj_attr_string(source.get(), kiv, 67, "text");
  tav_elf_attr_set_int(source.get(), kiv, 1000, 0x12345678);
  const std::string bytes = encoded(source);

  // The encoded section is the whole file here, so the header's zero file offset points at its
  // first byte.
  elf_memory_file file(GetParam(), tav_kind_object, bytes);
  elf_section_header hdr{};
  hdr.sh_size = bytes.size();
  hdr.section = tav_always_create_section(file.get(), ".kiv.attributes");
  captured_messages messages;
  _tav_elf_parse_attributes(file.get(), &hdr);
  EXPECT_TRUE(messages.all().empty());
  EXPECT_EQ(listed(file), "4=3 8=1 32=2,'kiv' 67='text' 1000=305419896");
  // Encoding again must give the same bytes, which also covers order and number lengths. 305419896
  // above is 0x12345678.
  EXPECT_EQ(encoded(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributeSection,
                         ::testing::Values("elf32-littlemips", "elf32-bigmips", "elf64-littlemips",
                                           "elf64-big"),
                         [](const auto& info) { return case_name(info.param); });

// ---------------------------------------------------------------------------
// Faults of the section: what is read before a fault stays.

struct parse_case {
  const char* label;
  std::string bytes;
  const char* attributes;  // as `listed` gives them
  const char* message;     // the one message, or none
  // When not 0, this replaces the true size in the section header, so the header can claim more
  // than the file holds.
  uint64_t size_override = 0;
};

void PrintTo(const parse_case& c, std::ostream* os) { *os << c.label; }

// A little-endian "kiv" subsection holding one whole-file sub-subsection.
std::string kiv_file(const std::string& attrs) {
  // The outer length is 4 for itself, 4 for the name, 1 for the tag and 4 for the inner length, 13
  // in all, plus the attributes. Two bytes of attributes give 15 and 7.
  return word(false, 13 + attrs.size()) + std::string("kiv\0\1", 5) +
         word(false, 5 + attrs.size()) + attrs;
}

std::vector<parse_case> parse_cases() {
  // Tag 4 with value 1, the attribute most cases use to show that reading got that far.
  const std::string four_is_one("\4\1", 2);
  // For numbers cut off at the end, the bits read so far count: 81 gives 1, and a lone 86 gives
  // tag 6 with value 0. In the skipping case the length 8 + 9 + 7 is the head, a sub-subsection of
  // 9 bytes and a whole-file one of 7.
  return {
      {"well formed", "A" + kiv_file(four_is_one), "4=1", nullptr},
      {"not version A", "B" + kiv_file(four_is_one), "", nullptr},
      {"subsection length 3", "A" + word(false, 3) + kiv_file(four_is_one), "",
       "mem.o: error: attribute section length too small: 3"},
      {"subsection length 0 ends it", "A" + word(false, 0) + kiv_file(four_is_one), "", nullptr},
      {"subsection longer than the section",
       "A" + word(false, 0x1000) + std::string("kiv\0\1", 5) + word(false, 7) + four_is_one, "4=1",
       nullptr},
      {"vendor name runs to the end",
       "A" + word(false, 9) + "kivk" + word(false, 0), "", nullptr},
      {"another vendor is skipped",
       "A" + word(false, 14) + std::string("acme\0\1", 6) + word(false, 2) + kiv_file(four_is_one),
       "4=1", nullptr},
      {"section and symbol sub-subsections are skipped",
       "A" + word(false, 8 + 9 + 7) + std::string("kiv\0\2", 5) + word(false, 9) +
           std::string("\1\0\6\2", 4) + std::string("\1", 1) + word(false, 7) + four_is_one,
       "4=1", nullptr},
      {"zero sub-subsection length starts the next vendor after it",
       "A" + word(false, 13 + 15) + std::string("kiv\0\1", 5) + word(false, 0) +
           kiv_file(std::string("\6\2", 2)),
       "6=2", nullptr},
      // Whole-file attributes are read up to the end of their sub-subsection:
      // a number or a text cut off there ends there, and is kept.
      {"integer cut off by the sub-subsection end",
       "A" + kiv_file(four_is_one + std::string("\6\x81", 2)), "4=1 6=1", nullptr},
      {"tag cut off by the sub-subsection end",
       "A" + kiv_file(four_is_one + std::string("\x86", 1)), "4=1 6=0", nullptr},
      {"string without its NUL at the section end", "A" + kiv_file(four_is_one + "\5abc"),
       "4=1 5='abc'", nullptr},
      {"string cut off by the sub-subsection end",
       "A" + kiv_file(four_is_one + "\5abc") + word(false, 9) + std::string("acme\0", 5),
       "4=1 5='abc'", nullptr},
      {"sub-subsection tag cut off by the subsection end",
       "A" + word(false, 9) + std::string("kiv\0\x80", 5) + kiv_file(four_is_one), "4=1",
       nullptr},
      {"sub-subsection length past the section end",
       "A" + word(false, 11) + std::string("kiv\0\1", 5) + std::string("\7\0", 2), "", nullptr},
      {"larger than the file", "A" + kiv_file(four_is_one), "",
       "mem.o: error: attribute section '.kiv.attributes' too big: 0x10000", 0x10000},
  };
}

class AttributeFaults : public ::testing::TestWithParam<parse_case> {};

TEST_P(AttributeFaults, ReportAndKeepWhatWasRead) {
  const parse_case& c = GetParam();
  elf_memory_file file("elf32-littlemips", tav_kind_object, c.bytes);
  elf_section_header hdr{};
  // The size comes from the bytes unless the case overrides it.
  hdr.sh_size = c.size_override != 0 ? c.size_override : c.bytes.size();
  hdr.section = tav_always_create_section(file.get(), ".kiv.attributes");
  captured_messages messages;
  _tav_elf_parse_attributes(file.get(), &hdr);
  // Checked for faulty sections too, because attributes read before the fault must be kept.
  EXPECT_EQ(listed(file), c.attributes);
  if (c.message != nullptr)
    EXPECT_EQ(messages.only(), c.message);
  else
    EXPECT_TRUE(messages.all().empty()) << messages.only();
  // Only the oversized section sets an error code; a length that is too small is just reported.
  if (c.size_override != 0) EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributeFaults, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return case_name(info.param.label); });

// Zero and the empty text are defaults. The no-default flag makes even 0 count as set, and the
// error flag makes any value count as a default, here 5.
TEST(Attributes, DefaultRule) {
  struct {
    obj_attr attr;
    bool is_default;
  } cases[] = {
      {{attr_type_int, 0, nullptr}, true},
      {{attr_type_int, 1, nullptr}, false},
      {{attr_type_str, 0, ""}, true},
      {{attr_type_str, 0, "x"}, false},
      {{attr_type_int | attr_type_no_default, 0, nullptr}, false},
      {{attr_type_int | attr_type_error, 5, nullptr}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attr_is_default(c.attr), c.is_default) << c.attr.type << " " << c.attr.i;
}

// For these tags an even number means an integer and an odd one a text; 32, the compatibility tag,
// has both.
TEST(Attributes, ArgumentTypeOfGenericTags) {
  elf_memory_file file("elf32-little", tav_kind_object);
  EXPECT_EQ(_tav_elf_obj_attrs_arg_type(file.get(), kiv, 4), attr_type_int);
  EXPECT_EQ(_tav_elf_obj_attrs_arg_type(file.get(), kiv, 5), attr_type_str);
  EXPECT_EQ(_tav_elf_obj_attrs_arg_type(file.get(), kiv, 32), attr_type_int | attr_type_str);
  EXPECT_EQ(_tav_elf_obj_attrs_arg_type(file.get(), kiv, 129), attr_type_str);
}

// ---------------------------------------------------------------------------
// Copying and merging.

TEST(Attributes, CopyTakesEveryAttributeIntoTheOutput) {
  elf_memory_file input("elf32-littlemips", tav_kind_object);
  elf_memory_file output("elf32-littlemips", tav_kind_object);
  tav_elf_attr_set_int(input.get(), kiv, 4, 3);
  tav_elf_add_obj_attr_int_string(input.get(), kiv, Tag_compatibility, 1, "kiv");
  tav_elf_add_obj_attr_string(input.get(), kiv, 99, "late");
  tav_elf_attr_set_int(input.get(), kiv, 100, 7);
  // The output starts empty, so afterwards it must list and encode exactly as the input does.
  _tav_elf_copy_obj_attributes(input.get(), output.get());
  EXPECT_EQ(listed(output), "4=3 32=1,'kiv' 99='late' 100=7");
  // Strings live in the output's own arena.
  EXPECT_NE(elf_obj_attr(output.get(), kiv, Tag_compatibility).s,
            elf_obj_attr(input.get(), kiv, Tag_compatibility).s);
  EXPECT_EQ(encoded(output), encoded(input));
}

// The compatibility attribute of the input and of the output; a null message means that they
// agree.
struct merge_case {
  uint32_t in_i;
  const char* in_s;
  uint32_t out_i;
  const char* out_s;
  const char* message;  // none when they agree
};

void PrintTo(const merge_case& c, std::ostream* os) { *os << c.in_i << " " << c.out_i; }

class CompatibilityTag : public ::testing::TestWithParam<merge_case> {};

TEST_P(CompatibilityTag, MustAgree) {
  const merge_case& c = GetParam();
  elf_memory_file input("elf32-bigmips", tav_kind_object, "", "in.o");
  // The two files have different names so that the message shows which one is blamed: the input.
  elf_memory_file output("elf32-bigmips", tav_kind_object, "", "out");
  *elf_obj_attr_to_set(input.get(), kiv, Tag_compatibility) = {attr_type_int | attr_type_str,
                                                                c.in_i, c.in_s};
  *elf_obj_attr_to_set(output.get(), kiv, Tag_compatibility) = {attr_type_int | attr_type_str,
                                                                 c.out_i, c.out_s};
  // The merge finds the output's attributes through the link context, so that must be set first.
  link_context info;
  info.output_file = output.get();
  captured_messages messages;
  // The result must be false exactly when a message is expected.
  EXPECT_EQ(_tav_elf_merge_common_attributes(input.get(), &info), c.message == nullptr);
  if (c.message != nullptr)
    EXPECT_EQ(messages.only(), c.message);
  else
    EXPECT_TRUE(messages.all().empty());
}

// Both number and text must match, and a null text is printed as empty. The last case has equal
// tags on both sides and is still refused, because its vendor is not "kiv".
INSTANTIATE_TEST_SUITE_P(
    Attributes, CompatibilityTag,
    ::testing::Values(
        merge_case{1, "kiv", 1, "kiv", nullptr}, merge_case{0, nullptr, 0, nullptr, nullptr},
        merge_case{1, "kiv", 0, nullptr,
                   "error: in.o: object tag '1, kiv' is incompatible with tag '0, '"},
        merge_case{1, "kiv", 2, "kiv",
                   "error: in.o: object tag '1, kiv' is incompatible with tag '2, kiv'"},
        merge_case{0, nullptr, 1, "kiv",
                   "error: in.o: object tag '0, ' is incompatible with tag '1, kiv'"},
        merge_case{1, "acme", 1, "acme",
                   "error: in.o: object has vendor-specific contents that must be processed by "
                   "the 'acme' toolchain"}),
    [](const auto& info) {
      // Null texts are named "none", since a null pointer cannot be appended to a string.
      const merge_case& c = info.param;
      return case_name("in " + std::to_string(c.in_i) + " " + (c.in_s ? c.in_s : "none") +
                       " out " + std::to_string(c.out_i) + " " + (c.out_s ? c.out_s : "none"));
    });

}  // namespace
