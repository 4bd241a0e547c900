// The service's time. Every time stamp, lifetime, phase and hold of the devserver reads now()
// here and every wait goes through wait(), so tests can run the server on a fake clock that
// moves only when told, and check exact times instead of racing the wall clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error.h"
#include "internal/time.h"

namespace devserver {

using TimePoint = std::chrono::system_clock::time_point;

// The latest time taken from outside (an invite's expiry, where a fake clock starts), in Unix
// seconds: 2200-01-01, far inside what a TimePoint holds, with room for lifetimes after it.
inline constexpr int64_t kLatestUnixSeconds = 7258118400;

// t as a TimePoint, which holds the years 1678 to 2261.
inline TimePoint timePointOf(const sv::Time& t) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(t.sec) + std::chrono::nanoseconds(t.nsec)));
}

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // Whether time moves only through advance().
  virtual bool fake() const = 0;
  // Moves a fake clock on by d and wakes every wait; the real clock refuses.
  virtual sv::Error advance(std::chrono::nanoseconds d) = 0;

  // Blocks until done() holds, the clock reaches deadline, or interrupt(); without a deadline
  // only the other two end it. done() runs with the clock's lock held, so it may only read
  // what its writers follow with wake() (atomics, say). what names the wait in waits().
  void wait(std::string_view what, std::optional<TimePoint> deadline,
            const std::function<bool()>& done = {});
  // Waits for d by this clock, or less when interrupted.
  void sleep(std::string_view what, std::chrono::nanoseconds d);
  // Every wait looks at its condition again.
  void wake();
  // Ends every wait, now and later: the server is stopping.
  void interrupt();
  bool interrupted() const;

  struct Waiting {
    std::string what;
    std::optional<TimePoint> until;
  };
  // The waits under way, oldest first.
  std::vector<Waiting> waits() const;

 protected:
  // Blocks on cv_ until notified or, for a clock that moves by itself, until deadline.
  virtual void block(std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;

 private:
  bool interrupted_ = false;
  std::list<Waiting> waits_;
};

// The system's clock.
std::unique_ptr<Clock> realClock();
// A clock standing at start until advanced.
std::unique_ptr<Clock> fakeClock(TimePoint start);

}  // namespace devserver
