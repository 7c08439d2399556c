// Editing parsed .eh_frame sections and writing them: entries kept and
// dropped, CIEs merged across inputs, CIEs and FDEs that grow in
// position-independent output, the offset map, and the bytes written.
#include <algorithm>
#include <string>

#include "eh_frame_fixture.h"
#include "tav/elf/elf_section_data.h"

namespace eh_test {
namespace {

// Small assembly sources become input objects, whose .eh_frame sections are edited and written;
// the tests check the edit records, the offset map and the output bytes. The order matters: link
// settings and place_all() come first, then edit() for the files in link order, then layout(),
// which needs the edited sizes, and then write(). Edits share state across files, so an FDE of the
// second file can be tied to a CIE of the first. In the records examined, item 0 is the CIE, the
// FDEs follow and the terminator is last.
const std::string cie_zr = cie_source();

// range is the length of the code covered, 8 bytes for the two instructions at a label. z tells
// whether the FDE has an augmentation length, and has to match the CIE's string.
std::string fde(const std::string& label, const std::string& code, int range = 8,
                bool z = true) {
  return fde_source(label, code, range, z);
}

// Each label has a section of its own by default, so that a test can discard one function and keep
// the other. The zero word after the entries is the terminator.
std::string object(const std::string& cie, const std::string& fdes,
                   const char* code = " .section .text.a,\"ax\",@progbits\na: jr $ra\n nop\n"
                                      " .section .text.b,\"ax\",@progbits\nb: jr $ra\n nop\n") {
  return std::string(code) + " .section .eh_frame,\"a\",@progbits\n" + cie + fdes +
         " .4byte 0\n";
}

class EhFrameEdit : public EhFrameLink {
 protected:
  void SetUp() override {
    EhFrameLink::SetUp();
    text = output_section(".text", 0x400000);
    eh = output_section(".eh_frame", 0x401000);
  }
  // Places the file's code and .eh_frame.
  void place_all(tav_file* file) {
    // The prefix also matches .text.a and .text.b. Other sections, such as .gcc_except_table, stay
    // unplaced.
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (std::string_view(s->sect_name).starts_with(".text")) place(s, text);
      if (std::string_view(s->sect_name) == ".eh_frame") place(s, eh);
    }
  }
  // Reads in the byte order of the output. EXPECT_LE reports a bad offset but does not stop the
  // test, so the range is tested again before the read.
  uint32_t word(tav_sect* out, uint64_t at) {
    const std::vector<uint8_t>& b = bytes(out);
    EXPECT_LE(at + 4, b.size());
    return at + 4 <= b.size() ? static_cast<uint32_t>(output->target->data_read_u32(&b[at])) : 0;
  }
  tav_sect* text = nullptr;
  tav_sect* eh = nullptr;
};

TEST_F(EhFrameEdit, ByteIdenticalCiesOfTwoObjectsMerge) {
  tav_file* a = assemble(object(cie_zr, fde("fa", "a")));
  tav_file* b = assemble(object(cie_zr, fde("fb", "b")));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_all(a);
  place_all(b);
  EXPECT_TRUE(edit(a));  // its terminator goes: it is not the last input
  edit(b);
  const eh_frame_section_record* ra = record(a);
  const eh_frame_section_record* rb = record(b);
  ASSERT_EQ(ra->count, 3u);
  ASSERT_EQ(rb->count, 3u);
  EXPECT_FALSE(ra->items[0].removed);
  EXPECT_TRUE(ra->items[2].removed);
  EXPECT_TRUE(rb->items[0].removed);
  EXPECT_TRUE(rb->items[0].u.cie.merged);
  // The FDE of b now belongs to a CIE in another section, and it moves to the start of its own,
  // since the CIE before it is gone.
  EXPECT_EQ(rb->items[1].u.fde.cie_link, &ra->items[0]);
  EXPECT_EQ(rb->items[1].new_offset, 0u);
  EXPECT_FALSE(rb->items[2].removed);
  EXPECT_EQ(hdr()->fde_count, 2u);

  // b's FDE points back across the section boundary to a's CIE.
  layout(eh);
  ASSERT_TRUE(write(a));
  ASSERT_TRUE(write(b));
  tav_sect* sb = section(b, ".eh_frame");
  // A CIE pointer is the distance from its own field back to the CIE. The kept CIE is at output
  // offset 0, so the distance equals the field's offset.
  EXPECT_EQ(word(eh, sb->out_offset + 4), sb->out_offset + 4);
  // The last word of the output is b's terminator.
  EXPECT_EQ(word(eh, eh->byte_size - 4), 0u);
}

// CIEs alike but for their personality: a local label of each input, or
// one global symbol that both name.
struct personality_case {
  const char* label;
  const char* code;
  bool merges;
};

void PrintTo(const personality_case& c, std::ostream* os) { *os << c.label; }

class Personalities : public EhFrameEdit,
                      public ::testing::WithParamInterface<personality_case> {};

// The two CIEs have identical bytes, so bytes alone cannot decide. With a local pers each file
// means its own function; with a global one both fields name the same symbol of the link. The
// augmentation length 6 is 1 byte of encoding, 4 of pointer and 1 of FDE encoding.
TEST_P(Personalities, MergeOnlyWhenTheyNameOneSymbol) {
  const personality_case& c = GetParam();
  const std::string cie = cie_source(R"(
 .byte 1
 .asciz "zPR"
 .uleb128 1
 .sleb128 -4
 .byte 31
 .uleb128 6
 .byte 0
 .4byte pers
 .byte 0x0b
)");
  tav_file* a = assemble(object(cie, fde("fa", "a"), c.code));
  tav_file* b = assemble(object(cie, fde("fb", "a"), c.code));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // Has to precede the edits, so that the references of both files to a global pers can be
  // resolved to one symbol when the CIEs are compared.
  enter_globals(a);
  enter_globals(b);
  place_all(a);
  place_all(b);
  edit(a);
  edit(b);
  EXPECT_EQ(record(b)->items[0].u.cie.merged, c.merges);
  EXPECT_EQ(record(b)->items[1].u.fde.cie_link,
            c.merges ? &record(a)->items[0] : &record(b)->items[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, Personalities,
    ::testing::Values(personality_case{"LocalOfEachInput", " .text\na: jr $ra\n nop\npers: nop\n", false},
                      personality_case{"SameGlobal", " .text\n .globl pers\na: jr $ra\n nop\n", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EhFrameEdit, CiesWithMoreThanFiftyInstructionBytesNeverMerge) {
  std::string nops = " .byte 0x0a, 0x0b";  // remember and restore, 51 bytes in all
  // Two bytes, 24 pairs and the final 0x0a make 2 + 48 + 1 = 51, one above the limit. The CIEs are
  // otherwise identical and would merge.
  for (int i = 0; i < 24; ++i) nops += ", 0x0a, 0x0b";
  const std::string cie = cie_source(std::string(zr_cie_body) + nops + ", 0x0a\n");
  tav_file* a = assemble(object(cie, fde("fa", "a")));
  tav_file* b = assemble(object(cie, fde("fb", "a")));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_all(a);
  place_all(b);
  edit(a);
  edit(b);
  EXPECT_FALSE(record(b)->items[0].removed);
}

TEST_F(EhFrameEdit, FdeOfSweptCodeIsRemovedAndItsOffsetsMapToRemoved) {
  tav_file* a = assemble(object(cie_zr, fde("fa", "a") + fde("fb", "b")));
  ASSERT_NE(a, nullptr);
  place_all(a);
  // Comes before the edit, which decides by the state of the code section whether an FDE is kept.
  discard(section(a, ".text.b"));
  EXPECT_TRUE(edit(a));
  const eh_frame_section_record* r = record(a);
  ASSERT_EQ(r->count, 4u);
  EXPECT_FALSE(r->items[1].removed);
  EXPECT_TRUE(r->items[2].removed);
  // No input follows this one, so its terminator stays.
  EXPECT_FALSE(r->items[3].removed);
  tav_sect* s = section(a, ".eh_frame");
  EXPECT_EQ(_tav_elf_eh_frame_offset_map(output, &info, s, r->items[2].offset + 8),
            eh_offset_removed);
  // The terminator moves up by the removed FDE, and so does any offset in it.
  EXPECT_EQ(r->items[3].new_offset, r->items[2].offset);
  EXPECT_EQ(_tav_elf_eh_frame_offset_map(output, &info, s, r->items[3].offset),
            r->items[2].offset);
  // The edited size ends with the terminator's four bytes at their new place, while orig_size
  // still holds the input's size.
  EXPECT_EQ(s->byte_size, r->items[2].offset + 4u);
  EXPECT_EQ(s->orig_size, r->items[3].offset + 4u);
  // Offsets past the input map past the edited section.
  EXPECT_EQ(_tav_elf_eh_frame_offset_map(output, &info, s, s->orig_size + 2), s->byte_size + 2);
}

TEST_F(EhFrameEdit, SharedOutputGivesAnEmptyAugmentationZAndR) {
  const std::string cie = cie_source(" .byte 1\n .asciz \"\"\n .uleb128 1\n .sleb128 -4\n .byte 31\n"
                                     " .byte 0x0c, 29, 0\n");
  info.output_kind = link_output_kind::shared;
  // The address a+4 leaves 4 in the location field, so the subtraction checked below starts from a
  // value other than zero.
  tav_file* a = assemble(object(cie, fde("fa", "a+4", 8, false)));
  ASSERT_NE(a, nullptr);
  place_all(a);
  EXPECT_TRUE(edit(a));
  const eh_frame_section_record* r = record(a);
  ASSERT_EQ(r->count, 3u);
  const eh_frame_item& c = r->items[0];
  const eh_frame_item& f = r->items[1];
  EXPECT_TRUE(c.add_augmentation_size && c.u.cie.add_fde_encoding && c.make_relative);
  EXPECT_TRUE(f.add_augmentation_size && f.make_relative);
  // The CIE (16 bytes) grows by "z", "R" and their bytes; the FDE (18 bytes
  // without its padding) by one augmentation length byte.
  EXPECT_EQ(c.size, 16u);
  // size keeps the input's length; the growth shows in the new offsets.
  EXPECT_EQ(f.size, 18u);
  // The CIE's 16 + 4 = 20 bytes put the FDE at 20. Its 18 + 1 = 19 bytes are padded to 20, so the
  // terminator is at 40 and the section ends at 44.
  EXPECT_EQ(f.new_offset, 20u);
  EXPECT_EQ(r->items[2].new_offset, 40u);
  tav_sect* s = section(a, ".eh_frame");
  EXPECT_EQ(s->byte_size, 44u);
  // The initial location needs no run-time relocation any more.
  EXPECT_EQ(_tav_elf_eh_frame_offset_map(output, &info, s, f.offset + 8), eh_offset_no_reloc);

  layout(eh);
  ASSERT_TRUE(write(a));
  const std::vector<uint8_t>& out = bytes(eh);
  const uint64_t at = s->out_offset;
  // The length word does not count itself: 20 - 4 = 16.
  EXPECT_EQ(word(eh, at), 16u);
  // The string follows 4 bytes of length, 4 of ID and 1 of version.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[at + 9]), 3), std::string("zR\0", 3));
  EXPECT_EQ(out[at + 15], 1u);     // augmentation length
  EXPECT_EQ(out[at + 16], 0x1bu);  // PC-relative signed 4-byte pointers
  EXPECT_EQ(word(eh, at + 20), 16u);
  EXPECT_EQ(word(eh, at + 24), 24u);  // back to the CIE
  // The location (4, unrelocated) less the field's own address.
  EXPECT_EQ(word(eh, at + 28), static_cast<uint32_t>(4 - (eh->vaddr + at + 28)));
  EXPECT_EQ(word(eh, at + 32), 8u);
  EXPECT_EQ(out[at + 36], 0u);  // the inserted augmentation length
  // The first instruction byte, moved up by one through the insertion.
  EXPECT_EQ(out[at + 37], 0x0eu);
  EXPECT_EQ(word(eh, at + 40), 0u);
}

// The CIE takes 28 bytes, with the personality encoding at 18, its pointer at 19, and the LSDA and
// FDE encodings at 23 and 24. The augmentation length 7 is 1 + 4 + 1 + 1.
TEST_F(EhFrameEdit, SharedOutputMakesLocalPersonalityAndLsdaPointersRelative) {
  const std::string cie = cie_source(R"(
 .byte 1
 .asciz "zPLR"
 .uleb128 1
 .sleb128 -4
 .byte 31
 .uleb128 7
 .byte 0
 .4byte pers
 .byte 0
 .byte 0
 .byte 0x0c, 29, 0
)");
  // This entry starts at 28, which puts its location at 36, the augmentation length at 44 and the
  // LSDA pointer at 45, an unaligned address.
  const std::string fde = R"(
fa:
 .4byte fa_end - fa_id
fa_id:
 .4byte fa_id - cie
 .4byte a+4
 .4byte 8
 .uleb128 4
 .4byte lsda+4
 .byte 0x0e, 16
 .p2align 2
fa_end:
)";
  // pers is global but hidden, so it is resolved within the output and its distance is known at
  // link time. A symbol that another module could replace would not allow that.
  const char* code = " .text\n .globl pers\n .hidden pers\na: jr $ra\n nop\npers: nop\n"
                     " .section .gcc_except_table,\"a\",@progbits\nlsda: .4byte 0, 0\n";
  info.output_kind = link_output_kind::shared;
  tav_file* a = assemble(object(cie, fde, code));
  ASSERT_NE(a, nullptr);
  enter_globals(a);
  place_all(a);
  edit(a);
  const eh_frame_item& c = record(a)->items[0];
  EXPECT_TRUE(c.u.cie.make_per_encoding_relative && c.u.cie.make_lsda_relative && c.make_relative);
  // The CIE already has z and R, so the encodings are changed in place: a 4-byte absolute pointer
  // turns into a 4-byte relative one, and no byte moves.
  EXPECT_FALSE(c.u.cie.add_fde_encoding || c.add_augmentation_size);
  tav_sect* s = section(a, ".eh_frame");
  EXPECT_EQ(s->byte_size, s->orig_size);  // nothing is inserted
  EXPECT_EQ(_tav_elf_eh_frame_offset_map(output, &info, s, 19), eh_offset_no_reloc);
  EXPECT_EQ(_tav_elf_eh_frame_offset_map(output, &info, s, 45), eh_offset_no_reloc);
  layout(eh);
  ASSERT_TRUE(write(a));
  // The only input section starts at output offset 0, so input offsets serve as output offsets
  // here.
  const std::vector<uint8_t>& out = bytes(eh);
  EXPECT_EQ(out[18], 0x1bu);  // personality encoding
  // The pointer holds 0 before relocation, as pers has no addend; the two pointers with +4 hold 4.
  // The field's own address is subtracted from that.
  EXPECT_EQ(word(eh, 19), static_cast<uint32_t>(0 - (eh->vaddr + 19)));
  EXPECT_EQ(out[23], 0x1bu);  // LSDA encoding
  EXPECT_EQ(out[24], 0x1bu);  // FDE encoding
  EXPECT_EQ(word(eh, 36), static_cast<uint32_t>(4 - (eh->vaddr + 36)));
  EXPECT_EQ(word(eh, 45), static_cast<uint32_t>(4 - (eh->vaddr + 45)));
}

TEST(EhPointerEncoding, MadeRelativeKeepsTheIndirectBit) {
  struct encoding_case {
    uint8_t encoding;
    uint32_t address_size;
    uint8_t relative;
  };
  // The relative bit 0x10 is added. An absolute pointer also gets a signed format of the address
  // size, so 0x00 becomes 0x1b for 4 bytes, 0x1c for 8 and 0x1a for 2. A format already given
  // stays, as 0x03 becomes 0x13. The indirect bit 0x80 survives, and 0x9b, relative already, is
  // unchanged.
  const encoding_case cases[] = {
      {dw_eh_pe_absptr, 4, 0x1b},   {dw_eh_pe_absptr, 8, 0x1c},   {dw_eh_pe_absptr, 2, 0x1a},
      {dw_eh_pe_indirect, 4, 0x9b}, {dw_eh_pe_indirect, 8, 0x9c}, {dw_eh_pe_udata4, 4, 0x13},
      {0x9b, 4, 0x9b},              {0x83, 4, 0x93},
  };
  for (const encoding_case& c : cases) {
    EXPECT_EQ(eh_pe_made_relative(c.encoding, c.address_size), c.relative)
        << "encoding " << int{c.encoding} << ", address size " << c.address_size;
  }
}

TEST_F(EhFrameEdit, OldStyleEhAugmentationGainsNoLetters) {
  // "eh" carries a pointer after the string and has no letters to extend:
  // its absolute FDE pointers stay, and the table is given up instead.
  const std::string cie = cie_source(" .byte 1\n .asciz \"eh\"\n .4byte 0\n .uleb128 1\n"
                                     " .sleb128 -4\n .byte 31\n .byte 0x0c, 29, 0\n");
  info.output_kind = link_output_kind::shared;
  tav_file* a = assemble(object(cie, fde("fa", "a+4", 8, false)));
  ASSERT_NE(a, nullptr);
  place_all(a);
  // Set before the edit, so that the false found afterwards comes from the edit.
  hdr()->table_possible = true;
  edit(a);
  const eh_frame_item& c = record(a)->items[0];
  EXPECT_FALSE(c.u.cie.add_fde_encoding || c.add_augmentation_size || c.make_relative);
  EXPECT_EQ(section(a, ".eh_frame")->byte_size, section(a, ".eh_frame")->orig_size);
  EXPECT_FALSE(hdr()->table_possible);
  layout(eh);
  ASSERT_TRUE(write(a));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes(eh)[9]), 3), std::string("eh\0", 3));
}

TEST_F(EhFrameEdit, EleventhFdeEncodingProblemPrintsOneFurtherLine) {
  std::string cie = cie_zr;
  // The text replaced is 11 characters long. If cie_zr did not contain it, replace would throw
  // instead of leaving the encoding as it was.
  cie.replace(cie.find(" .byte 0x0b"), 11, " .byte 0x50");  // aligned pointers
  std::string fdes;
  // Thirteen FDEs give ten single messages, one closing line at the eleventh, and silence for the
  // last two.
  for (int i = 0; i < 13; ++i) fdes += fde("f" + std::to_string(i), "a");
  info.output_kind = link_output_kind::shared;
  tav_file* a = assemble(object(cie, fdes));
  ASSERT_NE(a, nullptr);
  place_all(a);
  hdr()->table_possible = true;
  edit(a);
  EXPECT_FALSE(hdr()->table_possible);
  // The messages are held as format strings, so equal ones can be counted whatever file and
  // section they name.
  const std::vector<std::string>& m = messages();
  EXPECT_EQ(std::count(m.begin(), m.end(),
                       "FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created"),
            10);
  EXPECT_EQ(std::count(m.begin(), m.end(),
                       "further warnings about FDE encoding preventing .eh_frame_hdr generation "
                       "dropped"),
            1);
}

TEST_F(EhFrameEdit, RelocatableOutputRewritesOnlyLengthsAndCiePointers) {
  // A later link still relocates this output, so pointers to code keep their form, and no CIE is
  // shared between the inputs.
  info.output_kind = link_output_kind::relocatable;
  tav_file* a = assemble(object(cie_zr, fde("fa", "a")));
  tav_file* b = assemble(object(cie_zr, fde("fb", "b")));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  place_all(a);
  place_all(b);
  edit(a);
  edit(b);
  // Without summaries nothing merges.
  EXPECT_FALSE(record(b)->items[0].removed);
  layout(eh);
  ASSERT_TRUE(write(a));
  ASSERT_TRUE(write(b));
  tav_sect* sb = section(b, ".eh_frame");
  EXPECT_EQ(word(eh, sb->out_offset + 20 + 8), 0u);  // b's location, unrelocated, unchanged
  // The CIE takes 20 bytes, so this field is at 24 in b's part, and the distance 24 leads back to
  // b's own CIE and not to a's.
  EXPECT_EQ(word(eh, sb->out_offset + 20 + 4), 24u);
}

TEST_F(EhFrameEdit, UnparsedSectionIsCopiedByteForByte) {
  // The word 7 after the terminator announces seven more bytes that do not exist, so the section
  // is not parsed and edit() returns false.
  tav_file* a = assemble(object(cie_zr, fde("fa", "a")) + " .4byte 7\n");
  ASSERT_NE(a, nullptr);
  place_all(a);
  EXPECT_FALSE(edit(a));
  tav_sect* s = section(a, ".eh_frame");
  layout(eh);
  ASSERT_TRUE(write(a));
  // The loader allocates this buffer and the test owns it.
  uint8_t* raw = nullptr;
  ASSERT_TRUE(tav_load_whole_section(a, s, &raw));
  // The input is read afresh from its file and compared with the output at the section's place, so
  // a change of a single byte would show.
  EXPECT_TRUE(std::equal(raw, raw + s->byte_size, bytes(eh).begin() + s->out_offset));
  std::free(raw);
}

}  // namespace
}  // namespace eh_test
