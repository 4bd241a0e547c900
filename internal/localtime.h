// Calendar fields of a time in the process's local time zone, for what people read.
#pragma once

#include <cstdint>

#include "internal/time.h"

namespace sv {

struct LocalTime {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset = 0;  // the zone's seconds east of UTC at that time
};

// t in the zone TZ names, else the system's zone (UTC when that cannot be read). A time
// beyond the calendar's range gives the zero date.
LocalTime localTime(const Time& t);

}  // namespace sv
