// Durations as signed nanoseconds, written and read as text such as "1h30m0s" or "1.5s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/error.h"

namespace sv {

using Duration = std::chrono::nanoseconds;

// Hours, minutes and seconds ("1h0m0.5s", "-5m0s"), or one sub-second unit below a second
// ("1.5ms", "1µs", "999ns"); zero is "0s". No trailing zeros in fractions.
std::string formatDuration(Duration d);

// A signed sequence of decimal numbers, each with an optional fraction and a unit
// ("300ms", "-1.5h", "2h45m"). Units: ns, us, µs, μs, ms, s, m, h. A lone "0" needs no unit.
Result<Duration> parseDuration(std::string_view s);

}  // namespace sv
