#include "internal/localtime.h"

#include <ctime>

namespace sv {

LocalTime localTime(const Time& t) {
  const time_t sec = static_cast<time_t>(t.sec);
  std::tm tm{};
  // localtime_r does not promise to load the zone the way localtime does.
  tzset();
  if (!localtime_r(&sec, &tm)) return {};
  return {static_cast<int64_t>(tm.tm_year) + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace sv
