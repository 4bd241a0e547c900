#include "devserver/core/clock.h"

#include <atomic>

namespace devserver {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  bool fake() const override { return false; }
  sv::Error advance(std::chrono::nanoseconds) override {
    return sv::Error::make(
        "the clock is the system's; start skelvane-devserver with --fake-clock "
        "to move it");
  }

 protected:
  void block(std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    cv_.wait_until(lock, deadline);
  }
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start.time_since_epoch()) {}

  TimePoint now() const override { return TimePoint(now_.load()); }
  bool fake() const override { return true; }
  sv::Error advance(std::chrono::nanoseconds d) override {
    {
      // Moved under the lock, so a wait cannot read the old time and then miss the wake-up.
      std::lock_guard lock(mu_);
      now_.store(now_.load() + std::chrono::duration_cast<TimePoint::duration>(d));
    }
    cv_.notify_all();
    return {};
  }

 protected:
  // Only advance() and wake() move anything a wait looks at, and both notify.
  void block(std::unique_lock<std::mutex>& lock, TimePoint) override { cv_.wait(lock); }

 private:
  std::atomic<TimePoint::duration> now_;
};

}  // namespace

void Clock::wait(std::string_view what, std::optional<TimePoint> deadline,
                 const std::function<bool()>& done) {
  std::unique_lock lock(mu_);
  auto entry = waits_.insert(waits_.end(), Waiting{std::string(what), deadline});
  while (!interrupted_ && !(done && done())) {
    if (!deadline)
      cv_.wait(lock);
    else if (now() >= *deadline)
      break;
    else
      block(lock, *deadline);
  }
  waits_.erase(entry);
}

void Clock::sleep(std::string_view what, std::chrono::nanoseconds d) {
  // A wait past the clock's range lasts until interrupted.
  auto from = now();
  std::optional<TimePoint> until;
  if (d < TimePoint::max() - from)
    until = from + std::chrono::duration_cast<TimePoint::duration>(d);
  wait(what, until);
}

void Clock::wake() {
  // Taking the lock orders the waker's change before any wait's next look at it.
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

void Clock::interrupt() {
  {
    std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

bool Clock::interrupted() const {
  std::lock_guard lock(mu_);
  return interrupted_;
}

std::vector<Clock::Waiting> Clock::waits() const {
  std::lock_guard lock(mu_);
  return {waits_.begin(), waits_.end()};
}

std::unique_ptr<Clock> realClock() {
  return std::make_unique<RealClock>();
}

std::unique_ptr<Clock> fakeClock(TimePoint start) {
  return std::make_unique<FakeClock>(start);
}

}  // namespace devserver
