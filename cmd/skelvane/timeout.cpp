#include "cmd/skelvane/timeout.h"

#include <fmt/format.h>

#include "cmd/skelvane/display.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

// a - b in whole seconds, halves rounded away from zero.
int64_t roundedSecondsBetween(const sv::Time& a, const sv::Time& b) {
  int64_t sec = a.sec - b.sec;
  int64_t nsec = int64_t{a.nsec} - b.nsec;
  if (nsec < 0) nsec += 1000000000, --sec;
  // Now sec + nsec/1e9 with nsec in [0, 1e9): a half rounds up when positive, down when negative.
  if (sec >= 0) return nsec >= 500000000 ? sec + 1 : sec;
  return nsec > 500000000 ? sec + 1 : sec;
}

}  // namespace

std::string timeoutText(const skelvaneapi::Machine& m, const sv::Time& now) {
  if (!m.TimeoutAt) return "none";
  const char* action = m.OnTimeout == "kill" ? "is deleted" : "pauses";
  const int64_t left = roundedSecondsBetween(*m.TimeoutAt, now);
  const std::string at = shortTime(*m.TimeoutAt, now);
  if (left <= 0) return fmt::format("{} now (due {})", action, at);
  return fmt::format("{} in {} (at {})", action, durationText(left), at);
}

std::string autoSuspendText(const skelvaneapi::Machine& m, const sv::Time& now) {
  if (!m.AutoSuspendAfterSeconds) return "off";
  std::string out = "after " + shortDuration(*m.AutoSuspendAfterSeconds) + " idle";
  if (m.AutoSuspendedAt)
    out += " (paused for idleness at " + shortTime(*m.AutoSuspendedAt, now) + ")";
  return out;
}

std::string metadataString(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    if (!out.empty()) out += ',';
    out += k + "=" + v;
  }
  return out;
}

sv::Error metaFlag::set(std::string_view s) {
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return sv::Error::make(fmt::format("want key=value, got {}", sv::quote(s)));
  }
  values[std::string(s.substr(0, eq))] = std::string(s.substr(eq + 1));
  return {};
}

int64_t timeoutSeconds(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  return ns / 1000000000 + (ns % 1000000000 > 0 ? 1 : 0);
}

}  // namespace skelvane
