/*
 * Lays out sections and regions by hand, runs lang_check_section_addresses on them and compares
 * the messages it prints. The numbers given to out_section are the virtual address, the size and,
 * optionally, a load address, which otherwise equals the virtual one.
 */
#include <gtest/gtest.h>

#include <string>

#include "layout_fixture.h"
#include "zek/zeklayout.h"

namespace {

using AddressCheckTest = LayoutTest;

TEST_F(AddressCheckTest, SectionsThatWrapAroundTheAddressSpace) {
  // Leaves 16 bytes below the end of the address space, so a size of 0x20 wraps and 0x10 just
  // fits.
  uint64_t top = ~uint64_t{0} - 0xf;
  out_section(".vma", loaded_code, top, 0x20, 0x1000);
  out_section(".lma", loaded_data, 0x2000, 0x20, top);
  // Ending exactly at the top is no wrap.
  out_section(".edge", loaded_data, top, 0x10, 0x3000);
  std::string got = messages_of(lang_check_section_addresses);
  EXPECT_NE(got.find("zek: section .vma VMA wraps around address space\n"), std::string::npos);
  EXPECT_NE(got.find("zek: section .lma LMA wraps around address space\n"), std::string::npos);
  EXPECT_EQ(got.find(".edge VMA wraps"), std::string::npos);
  EXPECT_FALSE(link_opts.make_executable);
}

// Both kinds of address overlap here, but only the load addresses are reported. Printed ranges
// include their last byte: 0x10f0 + 0x100 - 1 is 0x11ef.
TEST_F(AddressCheckTest, OverlappingLoadAddressesAreReportedOnce) {
  out_section(".text", loaded_code, 0x1000, 0x100);
  out_section(".data", loaded_data, 0x10f0, 0x100);
  EXPECT_EQ(messages_of(lang_check_section_addresses),
            "zek: section .data LMA [00000000000010f0,00000000000011ef] overlaps section .text "
            "LMA [0000000000001000,00000000000010ff]\n");
}

TEST_F(AddressCheckTest, OverlappingVirtualAddressesWithSeparateLoadAddresses) {
  out_section(".text", loaded_code, 0x1000, 0x100, 0x8000);
  out_section(".data", loaded_data, 0x1080, 0x100, 0x9000);
  EXPECT_EQ(messages_of(lang_check_section_addresses),
            "zek: section .data VMA [0000000000001080,000000000000117f] overlaps section .text "
            "VMA [0000000000001000,00000000000010ff]\n");
}

// The shared start of .ov1 and .ov2 marks an overlay and turns off the virtual address test
// altogether, even for .ov3, which starts inside .ov1. The load addresses do not overlap, so
// nothing is printed.
TEST_F(AddressCheckTest, OverlaysSharingAStartAreNotTested) {
  out_section(".ov1", loaded_code, 0x1000, 0x100, 0x8000);
  out_section(".ov2", loaded_code, 0x1000, 0x80, 0x8100);
  out_section(".ov3", loaded_code, 0x1040, 0x80, 0x8200);
  EXPECT_EQ(messages_of(lang_check_section_addresses), "");
}

TEST_F(AddressCheckTest, UnloadedAndEmptySectionsAreLeftOut) {
  out_section(".text", loaded_code, 0x1000, 0x100);
  out_section(".bss", sf_alloc, 0x1000, 0x100, 0x1000);
  out_section(".empty", loaded_data, 0x1000, 0, 0x1000);
  out_section(".tbss", sf_alloc | sf_thread_local, 0x1000, 0x100, 0x1000);
  out_section(".comment", sf_has_contents, 0, 0x100);
  // .bss shares .text's start, which only skips the VMA test.
  EXPECT_EQ(messages_of(lang_check_section_addresses), "");
}

TEST_F(AddressCheckTest, OverflowIsReportedOnlyWithTwoSizedSections) {
  mem_region* r = region("ram", 0, 0x100);
  // The region ends at 0x100, so this position is 0x40, or 64, bytes past it.
  r->current = 0x140;
  r->had_full_message = 1;
  out_section(".data", loaded_data, 0, 0x140);
  out_section(".empty", loaded_data, 0x140, 0);
  EXPECT_EQ(messages_of(lang_check_section_addresses), "");
  // The empty section did not count; this one is the second with a size, and the same region state
  // is now reported.
  out_section(".more", loaded_data, 0x140, 0x10);
  EXPECT_EQ(messages_of(lang_check_section_addresses),
            "zek: region `ram' overflowed by 64 bytes\n");
}

}  // namespace
