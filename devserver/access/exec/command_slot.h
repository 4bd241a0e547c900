// A place among the commands allowed to run at once, given back however the request ends
// (an answer, a refusal or an exception), so a failure never keeps one for good.
#pragma once

#include <atomic>

namespace devserver {

class CommandSlot {
 public:
  // Takes a place when fewer than max of running are taken.
  CommandSlot(std::atomic<int>& running, int max)
      : running_(running), held_(running.fetch_add(1) < max) {
    if (!held_) running_.fetch_sub(1);
  }
  ~CommandSlot() {
    if (held_) running_.fetch_sub(1);
  }
  CommandSlot(const CommandSlot&) = delete;
  CommandSlot& operator=(const CommandSlot&) = delete;

  // Whether a place was free.
  bool held() const { return held_; }

 private:
  std::atomic<int>& running_;
  bool held_;
};

}  // namespace devserver
