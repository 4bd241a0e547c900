/*
 * Reads and moves a devserver's fake clock over HTTP, and does the time arithmetic tests compare
 * its answers with. FakeClock keeps no copy of the time: each of its methods asks the server
 * through one helper, so the server's clock stays the single reference. Problems are recorded as
 * gtest failures rather than returned to the caller.
 */
#include "tests/e2e/devserver_clock.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/duration.h"
#include "internal/time.h"

namespace sv::e2e {
namespace {

using nlohmann::json;

httplib::Client clientOf(const std::string& url) {
  httplib::Client c(url);
  c.set_connection_timeout(std::chrono::seconds(5));
  c.set_read_timeout(std::chrono::seconds(10));
  return c;
}

// GET or POST /_dev/clock, its answer parsed after checking its status.
json clockAnswer(const std::string& url, const std::string* advance) {
  auto c = clientOf(url);
  auto res = advance ? c.Post("/_dev/clock", json{{"advance", *advance}}.dump(), "application/json")
                     : c.Get("/_dev/clock");
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return json();
  EXPECT_EQ(res->status, 200) << res->body;
  return json::parse(res->body, nullptr, false);
}

}  // namespace

std::string timeAfter(const std::string& t, const std::string& d) {
  auto start = parseRFC3339Nano(t);
  auto by = parseDuration(d);
  EXPECT_TRUE(start && by) << t << " " << d;
  if (!start || !by) return "";
  // The sum may fall outside one second, as -1ms after a whole second gives -1000000 ns, and
  // Time::unix has to carry it.
  return formatRFC3339Nano(Time::unix(start->sec, start->nsec + by->count()));
}

std::string FakeClock::now() {
  return clockAnswer(url_, nullptr).value("now", "");
}

void FakeClock::advance(const std::string& d) {
  clockAnswer(url_, &d);
}

void FakeClock::advanceTo(const std::string& t) {
  auto from = parseRFC3339Nano(now());
  auto to = parseRFC3339Nano(t);
  ASSERT_TRUE(from && to) << t;
  // The nanosecond part may be negative: from 10.9 s to 12.1 s is 2000000000 - 800000000, or 1.2
  // s.
  Duration d((to->sec - from->sec) * 1000000000 + (to->nsec - from->nsec));
  ASSERT_GE(d.count(), 0) << "the clock is past " << t;
  advance(formatDuration(d));
}

std::string FakeClock::deadlineOf(const std::string& what) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    json clock = clockAnswer(url_, nullptr);
    // An object without waits gives null here, which iterates zero times, so polling goes on.
    for (const auto& w : clock["waits"])
      if (w["what"] == what) return w["until"].is_string() ? w["until"].get<std::string>() : "";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < giveUp);
  ADD_FAILURE() << "the server began no wait named " << what;
  return "";
}

}  // namespace sv::e2e
