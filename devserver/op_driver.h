// The one thread that moves operations and live snapshots forward in time, and the signal
// long polls wait on: every change it makes bumps a generation and wakes the waiters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "devserver/accounts.h"

namespace devserver {

class Store;

class OpDriver {
 public:
  explicit OpDriver(Store& store);
  ~OpDriver();
  OpDriver(const OpDriver&) = delete;
  OpDriver& operator=(const OpDriver&) = delete;

  // Something new may be due: look again now. Call without the store's lock held or with it.
  void kick();
  // Ends the thread and every wait; later waits return at once.
  void stop();

  // Counts the changes made so far; read it before looking at the state, then wait with it.
  uint64_t generation();
  // Waits until the generation differs from seen, the deadline passes or stop().
  void waitChange(uint64_t seen, TimePoint deadline);

 private:
  void run();

  Store& store_;
  std::mutex mu_;
  std::condition_variable wake_;     // the thread's own wait
  std::condition_variable changed_;  // long polls
  uint64_t kicks_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace devserver
