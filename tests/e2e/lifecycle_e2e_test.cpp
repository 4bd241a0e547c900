// Pausing and starting again by the real program against the real devserver: the program
// tells users of a paused sandbox to start it, and doing so brings it back.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/program_fixture.h"

namespace sv::e2e {
namespace {

using LifecycleE2E = ProgramE2E;

TEST_F(LifecycleE2E, APausedSandboxIsStartedAgainAsTheProgramAdvises) {
  const std::string id = addMachine("web");
  ASSERT_EQ(run({"exec", "web", "--", "echo kept > note"}).status, 0);
  auto paused = run({"suspend", "web"});
  ASSERT_EQ(paused.status, 0) << paused.err;

  auto refused = run({"exec", "web", "--", "true"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "skelvane: sandbox web is paused; run `skelvane start web`\n");

  auto started = run({"start", "web"});
  ASSERT_EQ(started.status, 0) << started.err;
  auto up = run({"exec", "web", "--", "cat note"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "kept\n");

  // One start, carried out, on this sandbox.
  auto res = get("/_dev/operations");
  ASSERT_TRUE(res && res->status == 200);
  int starts = 0;
  const json all = json::parse(res->body);
  for (const auto& op : all["operations"]) {
    if (op["type"] != "start") continue;
    ++starts;
    EXPECT_EQ(op["machineId"], id);
    EXPECT_EQ(op["state"], "succeeded");
  }
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace sv::e2e
