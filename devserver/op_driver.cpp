/*
 * Moves the store forward on a background thread, then sleeps until the next due time, a kick or a
 * stop. A pass that changed something raises the generation, which wakes callers of waitChange.
 * The mutex here guards only the counters and the stop flag.
 */
#include "devserver/op_driver.h"

#include "devserver/store.h"

namespace devserver {

OpDriver::OpDriver(Store& store) : store_(store), thread_([this] { run(); }) {}

OpDriver::~OpDriver() {
  stop();
  thread_.join();
}

void OpDriver::kick() {
  std::lock_guard lock(mu_);
  kicks_++;
  wake_.notify_one();
}

void OpDriver::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  wake_.notify_one();
  changed_.notify_all();
}

uint64_t OpDriver::generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void OpDriver::waitChange(uint64_t seen, TimePoint deadline) {
  std::unique_lock lock(mu_);
  changed_.wait_until(lock, deadline, [&] { return stopping_ || generation_ != seen; });
}

void OpDriver::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Read before unlocking, so a kick during advance differs from it and the wait below returns
    // at once.
    uint64_t seenKicks = kicks_;
    // The store's lock is never taken while holding mu_, so handlers may kick under it.
    lock.unlock();
    Advanced a = store_.with([](State& st) { return advance(st, Clock::now()); });
    lock.lock();
    if (a.changed) {
      generation_++;
      changed_.notify_all();
    }
    auto woken = [&] { return stopping_ || kicks_ != seenKicks; };
    if (a.next)
      wake_.wait_until(lock, *a.next, woken);
    else
      wake_.wait(lock, woken);
  }
}

}  // namespace devserver
