#include "devserver/core/op_driver.h"

#include "devserver/core/store.h"

namespace devserver {

OpDriver::OpDriver(Store& store, Clock& clock)
    : store_(store), clock_(clock), thread_([this] { run(); }) {}

OpDriver::~OpDriver() {
  stop();
  thread_.join();
}

void OpDriver::kick() {
  kicks_++;
  clock_.wake();
}

void OpDriver::stop() {
  stopping_ = true;
  clock_.wake();
}

void OpDriver::catchUp() {
  step();
  // The thread's next due time may have moved.
  kick();
}

void OpDriver::waitChange(uint64_t seen, TimePoint deadline, std::string_view what) {
  clock_.wait(what, deadline, [&] { return stopping_ || generation_ != seen; });
}

Advanced OpDriver::step() {
  Advanced a = store_.with([&](State& st) { return advance(st, clock_.now()); });
  if (a.changed) {
    generation_++;
    clock_.wake();
  }
  return a;
}

void OpDriver::run() {
  // An interrupted clock ends every wait at once, so it ends the loop too.
  while (!stopping_ && !clock_.interrupted()) {
    uint64_t seenKicks = kicks_;
    Advanced a = step();
    clock_.wait("next change", a.next, [&] { return stopping_ || kicks_ != seenKicks; });
  }
}

}  // namespace devserver
