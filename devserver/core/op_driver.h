// The one thread that moves operations and live snapshots forward in time, and the signal
// long polls wait on: every change it makes bumps a generation and wakes the waiters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "devserver/core/clock.h"

namespace devserver {

class Store;
struct Advanced;

class OpDriver {
 public:
  // Waits on clock, which must outlive the driver.
  OpDriver(Store& store, Clock& clock);
  ~OpDriver();
  OpDriver(const OpDriver&) = delete;
  OpDriver& operator=(const OpDriver&) = delete;

  // Something new may be due: look again now. Call without the store's lock held or with it.
  void kick();
  // Ends the thread and every wait; later waits return at once.
  void stop();
  // Carries everything forward to the clock's time in the caller's thread, so what is read
  // afterwards is as of that time. Call without the store's lock held.
  void catchUp();

  // Counts the changes made so far; read it before looking at the state, then wait with it.
  uint64_t generation() const { return generation_.load(); }
  // Waits until the generation differs from seen, the deadline passes or stop(); what names
  // the wait among the clock's waits.
  void waitChange(uint64_t seen, TimePoint deadline, std::string_view what);

 private:
  void run();
  // Advances the store to the clock's time and tells the waiters of any change.
  Advanced step();

  Store& store_;
  Clock& clock_;
  // Read by waits under the clock's lock; every change is followed by clock_.wake().
  std::atomic<uint64_t> kicks_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace devserver
