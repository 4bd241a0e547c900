#include "internal/duration.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/vector_cases.h"

namespace sv {
namespace {

TEST(Duration, RecordedParseCases) {
  auto cases = testutil::loadVectors("duration_parse.jsonl");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    auto d = parseDuration(c.at("input").get<std::string>());
    ASSERT_EQ(d.ok(), c.at("ok").get<bool>()) << d.error().message();
    if (d.ok()) {
      EXPECT_EQ(d->count(), std::stoll(c.at("ns").get<std::string>()));
      EXPECT_EQ(formatDuration(*d), c.at("string").get<std::string>());
    } else {
      EXPECT_EQ(d.error().message(), c.at("error").get<std::string>());
    }
  }
}

TEST(Duration, RecordedFormatCases) {
  auto cases = testutil::loadVectors("duration_string.jsonl");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    Duration d(std::stoll(c.at("input").get<std::string>()));
    EXPECT_EQ(formatDuration(d), c.at("output").get<std::string>());
  }
}

// Each term may be 2^63 on its own; their sum must not wrap around to a small value.
TEST(Duration, SumBeyondRangeIsInvalid) {
  const char* inputs[] = {"9223372036854775808ns9223372036854775808ns",
                          "-9223372036854775808ns9223372036854775808ns", "2562047h1h"};
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    auto d = parseDuration(in);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), std::string("time: invalid duration \"") + in + "\"");
  }
}

TEST(Duration, FormatParsesBack) {
  const int64_t values[] = {1,
                            -999,
                            1001,
                            123456789,
                            59999999999,
                            3600000000001,
                            std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min()};
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    auto d = parseDuration(formatDuration(Duration(v)));
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->count(), v);
  }
}

}  // namespace
}  // namespace sv
