/*
 * Runs small system programs through runCommand to pin down its promises on large two-way traffic,
 * the environment, standard input, signals, timeouts and programs that do not exist.
 */
#include "tests/e2e/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace sv::e2e {
namespace {

TEST(RunCommand, FeedsInputAndReadsBothStreamsPastPipeBuffers) {
  // Each stream carries far more than a pipe holds, so reading one at a time would hang.
  std::string input(300000, 'x');
  auto r = runCommand({.argv = {"/bin/sh", "-c", "cat; head -c 300000 /dev/zero >&2; exit 3"},
                       .env = {},
                       .input = input});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 3);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, std::string(300000, '\0'));
}

TEST(RunCommand, GivesExactlyTheEnvironmentAndNoInput) {
  auto r = runCommand({.argv = {"/usr/bin/env"}, .env = {"A=1", "B=two words"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "A=1\nB=two words\n");

  // wc counts zero bytes, and test -c succeeds only on a character device, so standard input is
  // /dev/null and not an empty pipe.
  auto in = runCommand({.argv = {"/bin/sh", "-c", "wc -c; test -c /dev/stdin"}, .env = {}});
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ(in->status, 0);
  EXPECT_EQ(in->out, "0\n");
}

TEST(RunCommand, ReportsSignalsTimeoutsAndMissingPrograms) {
  auto term = runCommand({.argv = {"/bin/sh", "-c", "kill -TERM $$"}, .env = {}});
  ASSERT_TRUE(term) << term.error().message();
  EXPECT_EQ(term->status, 128 + SIGTERM);

  auto t0 = std::chrono::steady_clock::now();
  auto slow = runCommand(
      {.argv = {"/bin/sleep", "30"}, .env = {}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_TRUE(slow->timedOut);
  EXPECT_EQ(slow->status, 128 + SIGKILL);
  // The bound lies far below the 30 seconds of the sleep, so the call returned because of the kill
  // and did not wait for the program.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  auto missing = runCommand({.argv = {"/nonexistent/prog"}, .env = {}});
  ASSERT_FALSE(missing);
  // The reason comes from the child's errno, so a missing program is an error and not a result
  // with status 127.
  EXPECT_EQ(missing.error().message(), "exec /nonexistent/prog: No such file or directory");
}

}  // namespace
}  // namespace sv::e2e
