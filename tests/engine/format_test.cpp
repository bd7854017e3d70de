/*
 * Tables of inputs and exact expected results pin down how byte counts, savings and fixed-decimal
 * numbers are worked out. The tests share no state, and a failed row prints its input while the
 * loop goes on.
 */
#include "engine/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlane {
namespace {

TEST(FormatTest, FormatByteCount) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // KB shows no decimals, MB one, GB and above two, with trailing zeros dropped: 1'004'999'999
  // rounds to 1.00 and reads "1 GB". Negative values round by magnitude, so -1500 gives "-2 KB";
  // the int64_t minimum has no positive counterpart to negate into.
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},            // halves round up
      {999'499, "999 KB"},
      {999'500, "1 MB"},         // would be "1000 KB": moves up a unit
      {1'000'000, "1 MB"},
      {1'050'000, "1.1 MB"},
      {1'230'000, "1.2 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {1'000'000'000, "1 GB"},
      {1'500'000'000, "1.5 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'005'000'000, "1.01 GB"},
      {1'004'999'999, "1 GB"},
      {12'340'000'000'000, "12.34 TB"},
      {5'000'000'000'000'000, "5 PB"},
      {std::numeric_limits<int64_t>::max(), "9.22 EB"},
      {-1, "-1 byte"},
      {-1500, "-2 KB"},
      {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(FormatTest, SavingsPercent) {
  struct Case {
    int64_t before, after;
    double percent;
  };
  // A zero or negative size before, a negative size after, or growth counts as 0 percent saved.
  const Case cases[] = {
      {1000, 250, 75.0}, {3, 2, 100.0 / 3.0}, {1000, 0, 100.0},
      {0, 0, 0.0},       {-5, 0, 0.0},        {1000, -1, 0.0},
      {1000, 1000, 0.0}, {1000, 2000, 0.0},
      {std::numeric_limits<int64_t>::max(), 0, 100.0},
  };
  // 100.0 / 3.0 is inexact, so the comparison allows a few units in the last place.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(SavingsPercent(c.before, c.after), c.percent) << c.before << " " << c.after;
}

TEST(FormatTest, FormatFixed) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Unlike byte counts, exact ties go to the even digit: 0.125 gives "0.12". A result of zero
  // loses its minus sign, and negative decimals act as 0.
  const Case cases[] = {
      {12.34, 1, "12.3"},   {12.36, 1, "12.4"}, {0.0, 2, "0.00"},     {75.0, 2, "75.00"},
      {2.5, 0, "2"},        {-1.25, 1, "-1.2"}, {-0.04, 1, "0.0"},     {1e15, 1, "1000000000000000.0"},
      {0.125, 2, "0.12"},   {7.0, -3, "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value;
}

}  // namespace
}  // namespace vorlane
