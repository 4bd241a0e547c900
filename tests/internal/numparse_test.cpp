/*
 * Checks the parsing of integers, floats and booleans and the shortest formatting of floats, with
 * tables of inputs. The integer and float parsers return a value together with an error kind. In
 * these tables a syntax error comes with 0, and a range error with the limit that was passed.
 */
#include "internal/numparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sv {
namespace {

TEST(NumParse, Int) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* in;
    int64_t value;
    NumError err;
  };
  // The prefix picks the base, and a leading 0 alone means octal: 017 is 1*8 + 7 = 15, while 08
  // fails because 8 is no octal digit. An underscore must stand between digits or right after the
  // base prefix.
  const Case cases[] = {
      {"0", 0, NumError::none},
      {"-0", 0, NumError::none},
      {"+42", 42, NumError::none},
      {"017", 15, NumError::none},
      {"0o17", 15, NumError::none},
      {"0B101", 5, NumError::none},
      {"0xfF", 255, NumError::none},
      {"0x_ff", 255, NumError::none},
      {"1_000_000", 1000000, NumError::none},
      {"-9223372036854775808", kMin, NumError::none},
      {"9223372036854775808", kMax, NumError::range},
      {"-9223372036854775809", kMin, NumError::range},
      {"0x", 0, NumError::syntax},
      {"08", 0, NumError::syntax},
      {"1__0", 0, NumError::syntax},
      {"_1", 0, NumError::syntax},
      {"1_", 0, NumError::syntax},
      {"", 0, NumError::syntax},
      {"-", 0, NumError::syntax},
      {"--1", 0, NumError::syntax},
      // Overflow is found before the stray letter after it.
      {"99999999999999999999z", kMax, NumError::range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parseInt(c.in);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(NumParse, Float) {
  struct Case {
    const char* in;
    double value;
    NumError err;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A hexadecimal float needs a p exponent, a power of two: 0x1p-1 is 1 * 2^-1 = 0.5, and 0x10
  // alone is a syntax error. Underflow is not an error, so 1e-400 gives 0, whereas overflow gives
  // an infinity and a range error.
  const Case cases[] = {
      {"1.5", 1.5, NumError::none},   {".5", 0.5, NumError::none},
      {"5.", 5, NumError::none},      {"+1e3", 1000, NumError::none},
      {"0x10p0", 16, NumError::none}, {"0x1p-1", 0.5, NumError::none},
      {"INF", kInf, NumError::none},  {"-inf", -kInf, NumError::none},
      {"1e-400", 0, NumError::none},  {"-1e400", -kInf, NumError::range},
      {"0x10", 0, NumError::syntax},  {"1e", 0, NumError::syntax},
      {"1.2.3", 0, NumError::syntax}, {".", 0, NumError::syntax},
      {"+nan", 0, NumError::syntax},  {"infin", 0, NumError::syntax},
      {" 1", 0, NumError::syntax},    {"1_e5", 0, NumError::syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parseFloat(c.in);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.err, c.err);
  }
  // NaN does not equal itself, so it cannot go through the table's EXPECT_EQ.
  EXPECT_TRUE(std::isnan(parseFloat("NaN").value));
}

TEST(NumParse, FormatFloatShortest) {
  struct Case {
    double x;
    const char* out;
  };
  // The digits are the fewest that read back as the same double. 123456 is written out while 1e6
  // takes an exponent, and so does 0.00001 but not 0.0001. The exponent has at least two digits.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {100, "100"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(formatFloat(c.x), c.out);
  }
}

TEST(NumParse, Bool) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(parseBool(f), false) << f;
  // A rejected word gives an empty result. That differs from a result holding false, which would
  // count as true here and fail the check.
  for (const char* bad : {"", "tRUE", "yes", "2", " true"}) EXPECT_FALSE(parseBool(bad)) << bad;
}

}  // namespace
}  // namespace sv
