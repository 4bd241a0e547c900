// Operator commands of the real program against the real devserver, signed in as its
// operator: a drain followed to its end, a drain that fails for one sandbox, and a delete of
// two sandboxes of which one does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/program_fixture.h"

namespace sv::e2e {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class AdminE2E : public ProgramE2E {
 protected:
  void SetUp() override {
    ProgramE2E::SetUp();
    signInProgram(state_.path(), "ops");
  }

  // A running sandbox of demo's on the named host; answers its ID.
  std::string onHost(const std::string& host, const std::string& name) {
    auto res = post("/_dev/machines?host=" + host, json{{"name", name}}.dump());
    EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
    return res ? json::parse(res->body)["id"].get<std::string>() : "";
  }
};

// One progress line per change, on stderr; the end on stdout.
TEST_F(AdminE2E, DrainWaitFollowsTheDrainToItsEnd) {
  for (const char* name : {"a", "b", "c"}) onHost("h1", name);
  auto r = run({"admin", "hosts", "drain", "h1", "--wait", "--poll", "10ms"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "h1: drained, 3/3 moved, 0 remaining\n");
  const auto progress = lines(r.err);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "h1: draining, 0/3 moved, 3 remaining");
  // Each line tells a change: the counts only grow, and no line comes twice. A loaded
  // machine may poll past a move, so not every count need be there.
  int last = -1;
  for (const std::string& line : progress) {
    SCOPED_TRACE(r.err);
    int moved = -1;
    for (int n = 0; n <= 3; ++n) {
      if (line == "h1: draining, " + std::to_string(n) + "/3 moved, " + std::to_string(3 - n) +
                      " remaining") {
        moved = n;
      }
    }
    EXPECT_GT(moved, last) << line;
    last = moved;
  }
  auto status = run({"admin", "hosts", "drain", "h1", "--status"});
  EXPECT_EQ(status.out, "h1: drained, 3/3 moved, 0 remaining\n");
}

TEST_F(AdminE2E, ADrainThatFailsForOneSandboxExitsOne) {
  devPost("/_dev/drains/fail", json{{"count", 1}, {"message", "disk busy"}}.dump());
  const std::string a = onHost("h1", "a"), b = onHost("h1", "b");
  auto r = run({"admin", "hosts", "drain", "h1", "--wait", "--poll", "10ms"});
  EXPECT_EQ(r.status, 1);
  // The first to move fails, in an order of the service's choosing.
  const std::string head = "h1: failed, 1/2 moved, 1 remaining, 1 failed\n  ";
  EXPECT_TRUE(r.out == head + a + ": disk busy\n" || r.out == head + b + ": disk busy\n")
      << r.out;
  EXPECT_TRUE(r.err.ends_with(
      "skelvane: draining h1 failed for 1 machines (move or stop them, then drain again)\n"))
      << r.err;
}

TEST_F(AdminE2E, DeletingTwoSandboxesOfWhichOneIsUnknown) {
  const std::string id = onHost("h1", "web");
  auto r = run({"admin", "machines", "rm", id, "m_unknown", "--yes"});
  EXPECT_EQ(r.status, 1);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_TRUE(out[0].starts_with("Deleting " + id + " (operation op_")) << r.out;
  const auto err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_TRUE(err[0].starts_with("m_unknown: ")) << r.err;
  EXPECT_EQ(err[1], "skelvane: 1 of 2 machine deletes failed");
}

// The owner is resolved: one with no sandboxes is said so, an unknown one is an error.
TEST_F(AdminE2E, DeletingByOwnerResolvesTheOwner) {
  auto none = run({"admin", "machines", "rm", "--owner", "demo", "--yes"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "User demo has no machines.\n");

  auto unknown = run({"admin", "machines", "rm", "--owner", "nobody", "--yes"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("no such user: nobody"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.err.find("has no machines"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace sv::e2e
