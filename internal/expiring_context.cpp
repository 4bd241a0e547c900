/*
 * A timer thread waits on cv_ and cancels ctx at the limit; the destructor ends that wait early
 * and joins it.
 */
#include "internal/expiring_context.h"

namespace sv {

ExpiringContext::ExpiringContext(std::chrono::milliseconds after)
    : timer_([this, after] {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, after, [this] { return done_; })) ctx.cancel();
      }) {}

ExpiringContext::~ExpiringContext() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_one();
  timer_.join();
}

}  // namespace sv
