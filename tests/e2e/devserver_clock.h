// The clock of a devserver started with --fake-clock, read and moved through /_dev/clock, and
// the time arithmetic tests check the server's answers with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace sv::e2e {

// Where the tests' fake clocks start.
inline constexpr const char* kFakeStart = "2025-06-01T12:00:00Z";

// The time d (a duration text such as "1.5s" or "-4m") after t, written as the server writes
// times: RFC 3339 in UTC with as many fraction digits as needed.
std::string timeAfter(const std::string& t, const std::string& d);

// Whether a request sent in the background has been answered yet. On a fake clock that has
// not reached a request's time, the answer cannot have come.
template <class T>
bool answered(const std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class FakeClock {
 public:
  // url: the server's, e.g. "http://127.0.0.1:PORT".
  explicit FakeClock(std::string url) : url_(std::move(url)) {}

  // The server's time.
  std::string now();
  // Moves the server's clock on by d; when this returns, the server has carried its operations
  // and snapshots forward to the new time.
  void advance(const std::string& d);
  // Moves the server's clock on to t.
  void advanceTo(const std::string& t);
  // The deadline of the first wait named what ("operation wait", "wake", "refresh delay",
  // ...) once the server has begun one; fails the test when none begins within 10 seconds.
  std::string deadlineOf(const std::string& what);

  // For a request sent in the background that the server holds on a wait named what: checks
  // that the wait ends at until, by moving the clock to a millisecond before it (the request
  // must still be held) and then to it, and returns the answer.
  template <class T>
  T answerAt(std::future<T>& request, const std::string& what, const std::string& until) {
    EXPECT_EQ(deadlineOf(what), until);
    advanceTo(timeAfter(until, "-1ms"));
    EXPECT_FALSE(answered(request)) << "a millisecond before " << until;
    advanceTo(until);
    return request.get();
  }

 private:
  std::string url_;
};

}  // namespace sv::e2e
