#include "internal/error.h"

#include <gtest/gtest.h>

#include "internal/context.h"

namespace sv {
namespace {

TEST(Error, WrapKeepsCauseAndKind) {
  Error e = Error::wrap("read stdin", canceledError());
  EXPECT_EQ(e.message(), "read stdin: context canceled");
  EXPECT_TRUE(e.is<CanceledError>());
  EXPECT_FALSE(Error::make("x").is<CanceledError>());
  EXPECT_FALSE(Error());
}

TEST(Context, SleepEndsAtCancel) {
  Context ctx;
  EXPECT_FALSE(ctx.sleep(std::chrono::milliseconds(1)));
  ctx.cancel();
  auto t0 = std::chrono::steady_clock::now();
  Error e = ctx.sleep(std::chrono::seconds(10));
  EXPECT_TRUE(e.is<CanceledError>());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
}  // namespace sv
