// A link of MIPS objects that clang or llvm-mc makes for the .eh_frame and
// sweep tests: the inputs read through the library, their global symbols
// entered into an ELF link table, sections placed in output sections of a
// test format whose contents the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/support/scratch_dir.h"

namespace eh_test {

// Assembly of hand-written .eh_frame entries. The fields of a version 1
// CIE with "zR", absolute 4-byte pointers and one instruction, after its
// length and id words:
extern const char* const zr_cie_body;
// A CIE at the label "cie" with the given fields, padded to 4 bytes.
std::string cie_source(const std::string& body = zr_cie_body);
// An FDE of that CIE for `code`, `range` bytes long, with an augmentation
// length when `z`, padded to 4 bytes.
std::string fde_source(const std::string& label, const std::string& code, int range = 8,
                       bool z = true);

class EhFrameLink : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An object from assembly (llvm-mc) or C/C++ (clang with `flags`), added
  // to the link's inputs; none when the tools fail.
  tav_file* assemble(const std::string& source, const char* triple = "mipsel-unknown-elf");
  tav_file* compile(const std::string& source, const std::string& flags,
                    const char* triple = "mipsel-unknown-elf");
  tav_file* open(const std::string& path);
  // Every global symbol of the file gets a link entry: defined ones with
  // their section and value, the others undefined.
  void enter_globals(tav_file* file);

  // An output section of the test format, and an input placed at the end
  // of one, at its current size (aligned to 4).
  tav_sect* output_section(const char* name, uint64_t vaddr);
  void place(tav_sect* in, tav_sect* out);
  // Lays the inputs of an output section out again after their sizes changed.
  void layout(tav_sect* out);
  void discard(tav_sect* in) { in->out_section = tav_abs_section; }

  // Parsing and editing of one file's .eh_frame with its cookie.
  tav_sect* parse(tav_file* file);
  bool edit(tav_file* file);
  // Writes a placed, edited input into its output section's bytes.
  bool write(tav_file* file);
  std::vector<uint8_t>& bytes(tav_sect* out) { return link_test::bytes_of(out); }

  tav_sect* section(tav_file* file, const char* name);
  eh_frame_section_record* record(tav_file* file) {
    return eh_frame_record_of(section(file, ".eh_frame"));
  }
  elf_eh_frame_hdr_info* hdr() { return elf_link_eh_frame_info(&info); }
  // The messages the library reported, formats as given.
  const std::vector<std::string>& messages() const { return link_test::message_log::formats; }

  scratch_dir dir;
  link_test::message_log log;
  target_vector out_vec{};
  link_context info;
  tav_file* output = nullptr;
  std::vector<tav_file*> inputs;
  std::deque<std::string> names;
  int counter = 0;
};

}  // namespace eh_test
