// Assertion reports name their source file as the tree names it, wherever
// the build directory lies and however the compiler was handed the path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tav/base/link_context.h"
#include "tav/mips/mips_final_link.h"
#include "tav/base/tav.h"

namespace {

std::string reported_source;

void record_source(const char*, const char*, const char* source, int) { reported_source = source; }

TEST(SourceNames, AssertionReportNamesItsSourceRelativeToTheTree) {
  reported_source.clear();
  tav_assert_handler_fn previous = tav_install_assert_handler(record_source);
  // A final link without the MIPS link table is one of the states that no
  // input makes; it is reported through __FILE__.
  link_context info{};
  EXPECT_FALSE(_tav_mips_elf_final_link(nullptr, &info));
  tav_install_assert_handler(previous);
  EXPECT_TRUE(std::string_view(reported_source).starts_with("tav/")) << reported_source;
  EXPECT_TRUE(std::string_view(reported_source).ends_with(".cc")) << reported_source;
}

}  // namespace
