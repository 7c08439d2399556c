// Malformed DWARF 2-5 sections: each gives its "DWARF error" message (or
// none) and a lookup that finds nothing, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "c_unit.h"
#include "tav/debug/dwarf2.h"
#include "tests/unit/case_name.h"

namespace {

// Checks how the reader turns down damaged sections. The helpers start from the good image
// c_unit(4) and replace its .debug_info, .debug_line or child DIEs, or patch bytes at a fixed
// offset; cases() pairs the resulting images with the messages they must give. The parameterized
// test puts one image into a fresh debug_object and looks up .text twice through the same state:
// the first lookup must give exactly the listed messages, the second the same answer in silence.
std::string hex(uint64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%#llx", static_cast<unsigned long long>(v));
  return buffer;
}

// A unit of version 4 with the given DIE bytes after its header.
std::vector<uint8_t> unit_with(const std::vector<uint8_t>& dies, uint32_t version = 4,
                               uint8_t addr_size = 4, uint64_t abbrev_offset = 0) {
  // The writer derives the unit length from the DIE bytes, so a bad version or address size is the
  // only thing wrong with the unit. Versions 0 and 6 get the version 4 field order, since only 5
  // is laid out differently.
  unit_writer u(version, addr_size, abbrev_offset);
  u.die.raw(dies);
  return u.finish();
}

// A compilation-unit DIE of c_unit's abbreviation 1 (version 4 forms).
byte_writer cu_die(const char* comp_dir = "/w") {
  byte_writer d;
  // In order: name, directory, language, line program offset 0, low_pc 0x1000 and high_pc as a
  // length, so the unit covers [0x1000, 0x1040). The values must follow the abbreviation's
  // attribute order, as nothing in a DIE marks where a field starts.
  d.uleb(ab_cu).str("a.c").str(comp_dir).u8(dw_lang_c99).u32(0).u32(0x1000).u32(0x40);
  return d;
}

// c_unit(4) with its line program patched at `at`.
c_unit_image patched_lines(size_t at, uint64_t value, uint32_t width) {
  c_unit_image image = c_unit(4);
  byte_writer line;
  line.raw(image.line);
  // The patch keeps the section's size, so `at` can be counted from the header layout: length at
  // 0, version at 4, header length at 6, then single bytes from 10 on.
  line.patch(at, value, width);
  image.line = line.bytes();
  return image;
}

// c_unit(4) with other .debug_info contents.
c_unit_image with_info(const std::vector<uint8_t>& info) {
  c_unit_image image = c_unit(4);
  image.info = info;
  return image;
}

// c_unit(4) with other .debug_line contents.
c_unit_image with_line_bytes(const std::vector<uint8_t>& line) {
  c_unit_image image = c_unit(4);
  image.line = line;
  return image;
}

// A version 5 line program header up to its directory entry formats, with
// the unit length in front of `rest`.
std::vector<uint8_t> v5_header_then(const std::function<void(byte_writer&)>& rest) {
  byte_writer w;
  // After the version come address size 4, segment selector size 0 and a header length left at 0.
  // The last byte is opcode base 13, which calls for the 12 opcode lengths written next.
  w.u16(5).u8(4).u8(0).u32(0).u8(1).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
  for (int k = 0; k < 12; ++k) w.u8(0);
  rest(w);
  byte_writer all;
  // The length is taken after `rest` has run and leaves out its own 4 bytes, so it matches the
  // data and the fault stays in the tables that `rest` wrote.
  all.u32(w.size()).raw(w.bytes());
  return all.bytes();
}

// c_unit(4) whose line program is the writer's.
c_unit_image with_lines(const line_writer& l) {
  c_unit_image image = c_unit(4);
  image.line = l.finish();
  return image;
}

line_writer v5_lines() {
  line_writer l(5);
  l.dirs = {"/w"};
  // Version 5 numbers files from 0 while the file register still starts at 1, so a.c is listed
  // twice to make both numbers name it.
  l.files = {{"a.c", 0}, {"a.c", 0}};
  l.row(0x1000, 3).end_at(0x1040);
  return l;
}

// c_unit(4)'s DIEs: the unit, then `dies` as its children, then 0.
c_unit_image with_children(abbrev_writer abbrevs, const std::vector<uint8_t>& dies) {
  c_unit_image image = c_unit(4);
  byte_writer body = cu_die();
  // The 0 ends the list of children that the unit's DIE opens.
  body.raw(dies).u8(0);
  image.abbrev = abbrevs.finish();
  image.info = unit_with(body.bytes());
  return image;
}

struct malformed_case {
  const char* label;
  // Runs inside the test body, so a case holds a recipe and not a built image.
  std::function<c_unit_image()> make;
  // Compared as a whole list, so order and repeats count; an empty list demands silence.
  std::vector<std::string> messages;
  // Stays false except where the damage costs one attribute and the lookup can still answer.
  bool found = false;
};

std::vector<malformed_case> cases() {
  // Kept for its size alone, which one of the expected messages quotes.
  const std::vector<uint8_t> abbrevs = c_unit_abbrevs(4).finish();
  std::vector<malformed_case> list;
  // Padding is passed over without a message, yet the lookup must still find nothing.
  list.push_back({"unit of version 0 is padding",
                  [] { return with_info(unit_with(cu_die().bytes(), 0)); },
                  {}});
  list.push_back({"unit of version 6",
                  [] { return with_info(unit_with(cu_die().bytes(), 6)); },
                  {"DWARF error: found dwarf version '6', this reader only handles version 2, 3, "
                   "4 and 5 information"}});
  list.push_back({"address size above 8",
                  [] { return with_info(unit_with(cu_die().bytes(), 4, 16)); },
                  {"DWARF error: found address size '16', this reader can not handle sizes "
                   "greater than '8'"}});
  // 3 is within the upper bound of 8, so it gets past that check and has to be refused by the one
  // for supported widths.
  list.push_back({"address size 3",
                  [] { return with_info(unit_with(cu_die().bytes(), 4, 3)); },
                  {"DWARF error: found address size '3', this reader can only handle address "
                   "sizes '2', '4' and '8'"}});
  list.push_back({"first DIE of an unknown abbreviation",
                  [] { return with_info(unit_with(byte_writer().uleb(7).bytes())); },
                  {"DWARF error: could not find abbrev number 7"}});
  list.push_back({"form without a reader",
                  [] {
                    c_unit_image i = c_unit(4);
                    abbrev_writer a;
                    // Sixteen bytes of data follow the DIE's code, so the complaint is about the
                    // form and not about missing bytes.
                    a.begin(1, dw_tag_compile_unit, false).attr(dw_at_name, dw_form_data16).end();
                    i.abbrev = a.finish();
                    i.info = unit_with(byte_writer().uleb(1).raw(std::vector<uint8_t>(16)).bytes());
                    return i;
                  },
                  {"DWARF error: invalid or unhandled FORM value: 0x1e"}});
  list.push_back({"attributes past the unit",
                  [] {
                    return with_info(unit_with(byte_writer().uleb(ab_cu).str("a.c").bytes()));
                  },
                  // comp_dir, language, stmt_list, low_pc and high_pc find no bytes.
                  std::vector<std::string>(5, "DWARF error: info pointer extends beyond end of "
                                              "attributes")});
  // Only the header's abbreviation offset is wrong here; the DIE bytes are those of a good unit.
  list.push_back({"abbreviation offset past the section",
                  [] { return with_info(unit_with(cu_die().bytes(), 4, 4, 500)); },
                  {"DWARF error: offset (500) greater than or equal to .debug_abbrev size (" +
                   std::to_string(abbrevs.size()) + ")"}});
  list.push_back({"unit running past the contents",
                  [] {
                    c_unit_image i = c_unit(4);
                    byte_writer w;
                    w.raw(i.info);
                    // Overwrites the unit length at offset 0 with 0x10000, far more than the
                    // section holds. This is refused without a message.
                    w.patch(0, 0x10000, 4);
                    i.info = w.bytes();
                    return i;
                  },
                  {}});
  list.push_back({"line section too small",
                  [] {
                    c_unit_image i = c_unit(4);
                    // Ten bytes reach just to the end of a version 4 header length field (4 + 2 +
                    // 4).
                    i.line.resize(10);
                    return i;
                  },
                  {"DWARF error: line info section is too small (10)"}});
  const size_t line_size = c_unit(4).line.size();
  // The space remaining is counted after the 4-byte length field has been read, hence line_size -
  // 4 in the message.
  list.push_back({"line program longer than its section", [] { return patched_lines(0, 0x1000, 4); },
                  {"DWARF error: line info data is bigger (0x1000) than the space remaining in "
                   "the section (" + hex(line_size - 4) + ")"}});
  list.push_back({"line program of version 7", [] { return patched_lines(4, 7, 2); },
                  {"DWARF error: unhandled .debug_line version 7"}});
  // Offset 11 is the maximum operations byte: 4 for the length, 2 for the version, 4 for the
  // header length and 1 for the minimum instruction length.
  list.push_back({"maximum operations 0", [] { return patched_lines(11, 0, 1); },
                  {"DWARF error: invalid maximum operations per instruction"}});
  // Offset 15 is the opcode base, four single-byte fields after the maximum operations byte at 11.
  list.push_back({"opcode base 0", [] { return patched_lines(15, 0, 1); },
                  {"DWARF error: mangled line number section"}});
  list.push_back({"prologue cut short",
                  [] {
                    byte_writer w;
                    // Length 6 covers only the version and the header length, so the program ends
                    // before its first single-byte field. The ten zeros after that lie outside the
                    // program; they bring the section to 20 bytes so that it is not refused as too
                    // small first.
                    w.u32(6).u16(4).u32(0).u16(0).raw(std::vector<uint8_t>(8));
                    return with_line_bytes(w.bytes());
                  },
                  {"DWARF error: ran out of room reading prologue"}});
  list.push_back({"opcode lengths past the program",
                  [] {
                    byte_writer w;
                    // Length 14 is 12 bytes of fixed fields plus the two zeros. Opcode base 200
                    // promises 199 opcode lengths where only 2 bytes are left.
                    w.u32(14).u16(4).u32(0).u8(1).u8(1).u8(1).u8(0xfb).u8(14).u8(200).u16(0);
                    return with_line_bytes(w.bytes());
                  },
                  {"DWARF error: ran out of room reading opcodes"}});
  list.push_back({"unknown extended opcode",
                  [] {
                    line_writer l(4);
                    l.files = {{"a.c", 0}};
                    l.row(0x1000, 3);
                    // An extended opcode is a 0, a length and the opcode; length 1 means there is
                    // no operand. The good row before it does not save the program: the lookup
                    // still finds nothing.
                    l.prog.u8(0).uleb(1).u8(0x7f);
                    return with_lines(l);
                  },
                  {"DWARF error: mangled line number section"}});
  list.push_back({"version 5 MD5 column in a 16-byte form",
                  [] {
                    line_writer l = v5_lines();
                    // The header is otherwise well formed, so this form alone makes the whole
                    // program unusable.
                    l.md5_data16 = true;
                    return with_lines(l);
                  },
                  {"DWARF error: invalid or unhandled FORM value: 0x1e"}});
  list.push_back({"version 5 segment selector",
                  [] {
                    c_unit_image i = with_lines(v5_lines());
                    byte_writer w;
                    w.raw(i.line);
                    // Offset 7 is the segment selector size of a version 5 header: 4 for the
                    // length, 2 for the version and 1 for the address size.
                    w.patch(7, 4, 1);
                    i.line = w.bytes();
                    return i;
                  },
                  {"DWARF error: line info unsupported segment selector size 4"}});
  list.push_back({"version 5 entries without formats",
                  [] {
                    return with_line_bytes(v5_header_then([](byte_writer& w) {
                      // No format columns, then a count of three directories: entries that would
                      // take up no bytes.
                      w.u8(0).uleb(3).raw(std::vector<uint8_t>(8));
                    }));
                  },
                  {"DWARF error: zero format count"}});
  list.push_back({"version 5 entry count past the program",
                  [] {
                    return with_line_bytes(v5_header_then([](byte_writer& w) {
                      // One format, a path held as an inline string, then 1000 entries with 4
                      // bytes to hold them. The message prints the count in hexadecimal, 0x3e8.
                      w.u8(1).uleb(dw_lnct_path).uleb(dw_form_string).uleb(1000).u32(0);
                    }));
                  },
                  {"DWARF error: data count (3e8) larger than buffer size"}});
  list.push_back({"version 5 unknown content type",
                  [] {
                    return with_line_bytes(v5_header_then([](byte_writer& w) {
                      // The form, data1, is an ordinary one and its single entry has its byte, so
                      // only content type 9 is at fault.
                      w.u8(1).uleb(9).uleb(dw_form_data1).uleb(1).u8(0).raw(std::vector<uint8_t>(6));
                    }));
                  },
                  {"DWARF error: unknown format content type 9"}});
  list.push_back({"line program offset past the section",
                  [] {
                    c_unit_image i = c_unit(4);
                    byte_writer d;
                    // Written out by hand because cu_die() fixes the line program offset at 0;
                    // here it is 900.
                    d.uleb(ab_cu).str("a.c").str("/w").u8(dw_lang_c99).u32(900).u32(0x1000).u32(0x40);
                    i.info = unit_with(d.bytes());
                    return i;
                  },
                  {"DWARF error: offset (900) greater than or equal to .debug_line size (" +
                   std::to_string(line_size) + ")"}});
  list.push_back({"no abbreviation section",
                  [] {
                    c_unit_image i = c_unit(4);
                    // The test body leaves out a section whose bytes are empty, so the object has
                    // no .debug_abbrev at all.
                    i.abbrev.clear();
                    return i;
                  },
                  {"DWARF error: can't find .debug_abbrev section."}});
  list.push_back({"child DIE of an unknown abbreviation",
                  [] {
                    // The unit's own DIE is good, so this failure arises only when its children
                    // are read.
                    return with_children(c_unit_abbrevs(4), byte_writer().uleb(9).bytes());
                  },
                  {"DWARF error: could not find abbrev number 9"}});
  list.push_back({"specification naming its own DIE",
                  [] {
                    abbrev_writer a = c_unit_abbrevs(4);
                    a.begin(4, dw_tag_subprogram, false).attr(dw_at_specification, dw_form_ref4).end();
                    // The child starts right after the unit's DIE.
                    const uint32_t self = unit_writer(4, 4).header_size() + cu_die().size();
                    return with_children(a, byte_writer().uleb(4).u32(self).bytes());
                  },
                  {"DWARF error: abstract instance recursion detected"}});
  list.push_back({"specifications naming each other",
                  [] {
                    abbrev_writer a = c_unit_abbrevs(4);
                    a.begin(4, dw_tag_subprogram, false).attr(dw_at_specification, dw_form_ref4).end();
                    const uint32_t first = unit_writer(4, 4).header_size() + cu_die().size();
                    // Each child takes 5 bytes, a one-byte code and a 4-byte reference, so they
                    // lie at 32 and 37 and the references form a loop of two.
                    const uint32_t second = first + 5;
                    return with_children(a, byte_writer().uleb(4).u32(second).uleb(4).u32(first).bytes());
                  },
                  {"DWARF error: abstract instance recursion detected"}});
  list.push_back({"abstract origin outside the unit",
                  [] {
                    abbrev_writer a = c_unit_abbrevs(4);
                    a.begin(4, dw_tag_subprogram, false).attr(dw_at_abstract_origin, dw_form_ref4).end();
                    // 0x5000 is far past the end of this unit, which is under 40 bytes long.
                    return with_children(a, byte_writer().uleb(4).u32(0x5000).bytes());
                  },
                  {"DWARF error: invalid abstract instance DIE ref"}});
  list.push_back({"compilation directory of a number form",
                  [] {
                    c_unit_image i = c_unit(4);
                    abbrev_writer a;
                    // A table of its own, since comp_dir must have a number form where c_unit's
                    // abbreviation has a string. The language is left out, so the DIE below has no
                    // byte for it.
                    a.begin(1, dw_tag_compile_unit, true)
                        .attr(dw_at_name, dw_form_string)
                        .attr(dw_at_comp_dir, dw_form_data4)
                        .attr(dw_at_stmt_list, dw_form_sec_offset)
                        .attr(dw_at_low_pc, dw_form_addr)
                        .attr(dw_at_high_pc, dw_form_data4)
                        .end();
                    i.abbrev = a.finish();
                    byte_writer d;
                    // 7 is the number in the place of the directory. The line program offset and
                    // address range after it are good, which is why the lookup still succeeds.
                    d.uleb(1).str("a.c").u32(7).u32(0).u32(0x1000).u32(0x40).u8(0);
                    i.info = unit_with(d.bytes());
                    return i;
                  },
                  {"DWARF error: DW_AT_comp_dir attribute encountered with a non-string form"},
                  true});
  return list;
}

class MalformedDwarf : public testing::TestWithParam<malformed_case> {};

// Both lookups share one debug_object, so the second shows what the reader kept from the first.
// The section at 0x1000 with 0x40 bytes matches the range that cu_die() describes.
TEST_P(MalformedDwarf, ReportsAndFindsNothing) {
  const malformed_case& c = GetParam();
  debug_object obj;
  const c_unit_image image = c.make();
  obj.code(".text", 0x1000, 0x40);
  // Empty means absent here: the case without abbreviations depends on the section not being
  // added.
  if (!image.abbrev.empty()) obj.debug(".debug_abbrev", image.abbrev);
  obj.debug(".debug_info", image.info);
  obj.debug(".debug_line", image.line);
  // Created before the first lookup so that messages from the very first read are caught.
  captured_messages messages;
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  const bool found = _tav_dwarf2_nearest_source_line(
      obj.get(), nullptr, nullptr, tav_find_section_named(obj.get(), ".text"), 0, &file, &function,
      &line, nullptr, dwarf_debug_sections, 0, &obj.elf()->dwarf2_state);
  EXPECT_EQ(found, c.found);
  EXPECT_EQ(messages.all(), c.messages);
  // The directory case reports a message but finds its line, so no failure code is asked of it.
  if (!c.messages.empty() && c.label != std::string("compilation directory of a number form"))
    EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);

  // A second lookup answers the same without reading the bad data again.
  messages.clear();
  // Offset 4 differs from the first lookup's 0 but lies in the same unit.
  EXPECT_EQ(_tav_dwarf2_nearest_source_line(obj.get(), nullptr, nullptr,
                                            tav_find_section_named(obj.get(), ".text"), 4, &file,
                                            &function, &line, nullptr, dwarf_debug_sections, 0,
                                            &obj.elf()->dwarf2_state),
            c.found);
  EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedDwarf, testing::ValuesIn(cases()), name_by_label());

}  // namespace
