// A context with a time limit of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/context.h"

namespace sv {

// A fresh context that cancels itself once `after` has passed, unless destroyed first: for a
// bounded piece of work whose limit is not the command's own (and which may run after the
// command's context was cancelled).
class ExpiringContext {
 public:
  explicit ExpiringContext(std::chrono::milliseconds after);
  ~ExpiringContext();
  ExpiringContext(const ExpiringContext&) = delete;
  ExpiringContext& operator=(const ExpiringContext&) = delete;

  Context ctx;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

}  // namespace sv
