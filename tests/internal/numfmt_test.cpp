/*
 * Checks fixed-decimal formatting and rounding half away from zero, against recorded values and a
 * few edge cases.
 */
#include "internal/numfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tests/vector_cases.h"

namespace sv {
namespace {

TEST(NumFmt, RecordedCases) {
  for (const auto& c : testutil::loadVectors("format_float.jsonl")) {
    SCOPED_TRACE(c.dump());
    double x = std::bit_cast<double>(std::stoull(c["bits"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(formatFixed(x, 1), c["f1"].get<std::string>());
    EXPECT_EQ(formatFixed(x, 0), c["f0"].get<std::string>());
    EXPECT_EQ(formatFixed(roundHalfAway(x), 0), c["round"].get<std::string>());
  }
}

TEST(NumFmt, SignsAndWidths) {
  EXPECT_EQ(formatFixed(-0.0, 1), "-0.0");
  EXPECT_EQ(formatFixed(INFINITY, 1), "+Inf");
  EXPECT_EQ(formatFixed(1.0 / 3, 3), "0.333");
  // A minus sign, 309 integer digits, the point and 2 decimals make 313 characters.
  EXPECT_EQ(formatFixed(-1.7976931348623157e308, 2).size(), 313u);
  EXPECT_EQ(roundHalfAway(-0.5), -1.0);
  // The largest double below one half; adding 0.5 and flooring would give 1.
  EXPECT_EQ(roundHalfAway(0.49999999999999994), 0.0);
}

}  // namespace
}  // namespace sv
