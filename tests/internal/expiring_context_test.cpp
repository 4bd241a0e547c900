#include "internal/expiring_context.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using namespace std::chrono_literals;

TEST(ExpiringContext, CancelsItselfOnceItsTimeHasPassed) {
  ExpiringContext limited(1ms);
  // The sleep ends with the cancellation long before its own end.
  EXPECT_TRUE(limited.ctx.sleep(60s).is<CanceledError>());
  EXPECT_TRUE(limited.ctx.canceled());
}

TEST(ExpiringContext, EndingItBeforeItsTimeNeitherWaitsNorCancels) {
  // Destroyed at once, not after the hour: a timer that outlived it would hang this test.
  ExpiringContext limited(1h);
  EXPECT_FALSE(limited.ctx.canceled());
}

}  // namespace
}  // namespace sv
