// Points in time as the service sends them: an instant plus the UTC offset it was written
// with, so a time read from the wire is written back exactly as received.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

struct Time {
  // The default is the zero time, 0001-01-01T00:00:00Z, which records use for "no time".
  static constexpr int64_t kZeroSec = -62135596800;

  int64_t sec = kZeroSec;  // Unix seconds
  int32_t nsec = 0;        // 0 to 999,999,999
  int32_t offset = 0;      // seconds east of UTC

  // nsec outside [0, 1e9) carries into sec.
  static Time unix(int64_t sec, int64_t nsec, int32_t offset = 0);

  bool isZero() const { return sec == kZeroSec && nsec == 0; }

  // Times compare by instant; the offset is only how the time is written.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec == b.sec && a.nsec == b.nsec;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec <=> b.sec; c != 0) return c;
    return a.nsec <=> b.nsec;
  }
};

Time fromSystemClock(std::chrono::system_clock::time_point tp);

// "2006-01-02T15:04:05Z07:00" in the time's own offset; RFC3339 drops the fraction,
// RFC3339Nano writes it without trailing zeros.
std::string formatRFC3339(const Time& t);
std::string formatRFC3339Nano(const Time& t);

// Parse RFC 3339 text. The plain form accepts any number of fraction digits (keeping nine);
// the Nano form at most nine. Errors read `parsing time "<text>" ...`.
Result<Time> parseRFC3339(std::string_view text);
Result<Time> parseRFC3339Nano(std::string_view text);

// The text a time is stored as in JSON (RFC3339Nano). Only four-digit years and zone
// hours below 24 are valid RFC 3339, so other times cannot be written.
Result<std::string> formatJSONTime(const Time& t);

}  // namespace sv
