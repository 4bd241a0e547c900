#include "internal/time.h"

#include <gtest/gtest.h>

#include "tests/vector_cases.h"

namespace sv {
namespace {

using sv::testutil::loadVectors;

std::vector<nlohmann::json> casesOf(const std::string& op) {
  std::vector<nlohmann::json> out;
  for (auto& c : loadVectors("rfc3339.jsonl"))
    if (c["op"] == op) out.push_back(c);
  return out;
}

TEST(Rfc3339, RecordedFormatCases) {
  const auto cases = casesOf("format");
  ASSERT_EQ(cases.size(), 23u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["desc"].get<std::string>());
    const int32_t offset = c["zone"].is_null() ? 0 : c["zone"]["offset_sec"].get<int32_t>();
    const Time t = Time::unix(c["unix_sec"], c["nsec"], offset);
    EXPECT_EQ(formatRFC3339(t), c["rfc3339"].get<std::string>());
    EXPECT_EQ(formatRFC3339Nano(t), c["rfc3339nano"].get<std::string>());
  }
}

TEST(Rfc3339, RecordedParseCases) {
  const auto cases = casesOf("parse");
  ASSERT_EQ(cases.size(), 50u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    auto r = c["layout"] == "RFC3339Nano" ? parseRFC3339Nano(input) : parseRFC3339(input);
    if (c.contains("note")) {
      // Zone offsets with hours beyond 24 are refused, as newer parsers do.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(),
                "parsing time \"" + input + "\": time zone offset hour out of range");
      continue;
    }
    if (!c["ok"].get<bool>()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->sec, c["unix_sec"].get<int64_t>());
    EXPECT_EQ(r->nsec, c["nsec"].get<int32_t>());
    EXPECT_EQ(r->offset, c["offset_sec"].get<int32_t>());
    EXPECT_EQ(formatRFC3339Nano(*r), c["rfc3339nano"].get<std::string>());
    EXPECT_EQ(formatRFC3339Nano(Time{r->sec, r->nsec, 0}), c["utc_rfc3339nano"].get<std::string>());
  }
}

TEST(Rfc3339, ZoneOffsetLimits) {
  struct Case {
    std::string input, error;
  };
  const std::vector<Case> cases = {
      {"2024-03-05T07:08:09+24:60", ""},
      {"2024-03-05T07:08:09+23:61",
       R"(parsing time "2024-03-05T07:08:09+23:61": time zone offset minute out of range)"},
      // Both out of range: the minute is reported.
      {"2024-03-05T07:08:09+99:99",
       R"(parsing time "2024-03-05T07:08:09+99:99": time zone offset minute out of range)"},
      {"2024-03-05T07:08:09+-1:00",
       R"(parsing time "2024-03-05T07:08:09+-1:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-03-05T07:08:09*01:00",
       R"(parsing time "2024-03-05T07:08:09*01:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-03-05T07:08:09\xff\x01Z",
       R"(parsing time "2024-03-05T07:08:09\xff\x01Z" as "2006-01-02T15:04:05Z07:00": cannot parse "\xff\x01Z" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parseRFC3339(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->offset, 25 * 3600);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Time, ZeroValueAndComparisons) {
  const Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(formatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  // The same instant written in another offset is still the zero time and equal to it.
  const Time shifted{Time::kZeroSec, 0, 3600};
  EXPECT_TRUE(shifted.isZero());
  EXPECT_EQ(shifted, zero);
  EXPECT_FALSE(Time::unix(0, 0).isZero());

  const Time a = Time::unix(100, 5), b = Time::unix(100, 6, -3600);
  EXPECT_LT(a, b);
  EXPECT_GT(Time::unix(101, 0), b);
  EXPECT_NE(a, b);
}

TEST(Time, UnixCarriesNanoseconds) {
  const Time t = Time::unix(10, -1);
  EXPECT_EQ(t.sec, 9);
  EXPECT_EQ(t.nsec, 999'999'999);
  const Time u = Time::unix(10, 2'500'000'000);
  EXPECT_EQ(u.sec, 12);
  EXPECT_EQ(u.nsec, 500'000'000);
}

TEST(Time, FromSystemClock) {
  const auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(1709622489)) +
                  std::chrono::microseconds(123456);
  const Time t = fromSystemClock(tp);
  EXPECT_EQ(formatRFC3339Nano(t), "2024-03-05T07:08:09.123456Z");
  EXPECT_EQ(
      fromSystemClock(std::chrono::system_clock::time_point() - std::chrono::nanoseconds(1)).sec,
      -1);
}

TEST(Time, FormatJSONTimeRange) {
  struct Case {
    Time t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::unix(-62167219200, 0), "0000-01-01T00:00:00Z"},
      {Time::unix(253402300800, 0), "Time.MarshalJSON: year outside of range [0,9999]"},
      {Time::unix(-62167219201, 0), "Time.MarshalJSON: year outside of range [0,9999]"},
      {Time::unix(0, 0, 23 * 3600 + 59 * 60), "1970-01-01T23:59:00+23:59"},
      {Time::unix(0, 0, -24 * 3600), "Time.MarshalJSON: timezone hour outside of range [0,23]"},
      {Time::unix(0, 0, 100 * 3600), "Time.MarshalJSON: timezone hour outside of range [0,23]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = formatJSONTime(c.t);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace sv
