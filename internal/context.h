// The cancellation context of a command: a flag plus a descriptor that becomes readable
// once it is cancelled, so blocking waits can poll on it and end at once.
#pragma once

#include <atomic>
#include <chrono>

#include "internal/error.h"

namespace sv {

// The error every cancelled wait, sleep or request returns.
class CanceledError : public ErrorNode {
 public:
  std::string message() const override { return "context canceled"; }
};
Error canceledError();

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Safe to call from a signal handler and from any thread.
  void cancel() noexcept;
  bool canceled() const noexcept { return canceled_.load(std::memory_order_acquire); }
  // Readable once cancelled; never read from, so every waiter sees it.
  int fd() const noexcept { return pipe_[0]; }
  // The cancellation error once cancelled, else empty.
  Error err() const { return canceled() ? canceledError() : Error(); }
  // Sleeps for d, or less when cancelled first (then returns the cancellation error).
  Error sleep(std::chrono::nanoseconds d) const;

 private:
  std::atomic<bool> canceled_{false};
  int pipe_[2] = {-1, -1};
};

// While alive, SIGINT and SIGTERM cancel the context instead of ending the process.
class SignalCancel {
 public:
  explicit SignalCancel(Context& ctx);
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;
};

}  // namespace sv
