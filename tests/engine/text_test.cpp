/*
 * Checks the byte-wise text helpers on plain ASCII and on UTF-8 input, whose multi-byte characters
 * must come through unchanged.
 */
#include "engine/base/text.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// The no-break space literal is split because a hex escape would swallow the following "a" as
// another digit.
TEST(TextTest, TrimSpacesRemovesOnlyPlainSpacesAtBothEnds) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},         {"   ", ""},           {" a b ", "a b"},
      {"\ta\t", "\ta\t"}, {" \n x \n ", "\n x \n"}, {"\xC2\xA0" "a ", "\xC2\xA0" "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpaces(c.input), c.expected) << c.input;
}

TEST(TextTest, AsciiLowerLeavesEveryOtherByte) {
  EXPECT_EQ(AsciiLower("Photo.JPG [AZ@Z]"), "photo.jpg [az@z]");
  EXPECT_EQ(AsciiLower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('['), '[');
}

}  // namespace
}  // namespace vorlane
