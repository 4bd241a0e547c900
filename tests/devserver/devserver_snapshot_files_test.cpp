// Snapshots of sandboxes on the devserver and the files behind them, PATCH, wake and usage.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "internal/time.h"
#include "tests/devserver/sandbox_changes_fixture.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using sv::testutil::readFile;
using Snapshots = SandboxChangesTest;
using nlohmann::json;
namespace fs = std::filesystem;

// One sandbox is followed through its files: saved live, saved again once stopped, and copied into
// a second sandbox. The snapshots and the source are then deleted in turn to show whose files
// stay.
TEST_F(Snapshots, FilesGoIntoASnapshotAndBackIntoASandboxMadeFromIt) {
  // Operations queued 20ms with steps of 40ms, snapshots pending 150ms, on a fake clock.
  ASSERT_NO_FATAL_FAILURE(startFake());
  // The variable hides the fixture's clock() from its own initializer on, so the call has to go
  // through this->.
  FakeClock clock = this->clock();
  // Stop and delete run in one step without a phase.
  const std::vector<std::string> oneStep = {"queued", "running", "succeeded"};
  json op = create("web", {{"guestUser", "ada"}});
  std::string id = op["machineId"];
  // Directories are named by the machine's ID, not by its name, so the operation's machineId is
  // needed to find the files.
  fs::path dir = fs::path(dataPath()) / "machines" / id;
  EXPECT_EQ(readFile(dir / "etc" / "hostname"), "web\n");
  EXPECT_TRUE(fs::exists(dir / "data" / "home" / "ada" / "README"));
  // Following the operation to its end leaves the clock at 20ms + 40ms = 60ms after kFakeStart,
  // which the snapshot's createdAt below relies on.
  EXPECT_EQ(stagesByClock(op),
            (std::vector<std::string>{"queued", "running/booting", "succeeded"}));
  // The unnamed stream closes at the end of this statement, so the note is on disk before the
  // snapshot is asked for.
  std::ofstream(dir / "data" / "home" / "ada" / "notes.txt") << "remember";

  // A running sandbox is saved live: pending for the pending time, then ready.
  auto a = send("POST", "/v1/machines/web/snapshots", R"({"name":"full","description":"all"})",
                newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  json full = a.body;
  EXPECT_EQ(full["status"], "pending");
  EXPECT_EQ(full["sourceMachineId"], id);
  EXPECT_EQ(full["sourceSnapshotSeq"], 1);
  EXPECT_EQ(full["guestUser"], "ada");
  EXPECT_EQ(full["description"], "all");
  // The shift needs 64 bits: 20 << 30 is 21474836480 bytes, beyond a 32-bit int.
  EXPECT_EQ(full["dataSizeBytes"], int64_t{20} << 30);
  EXPECT_EQ(full["rootSizeBytes"], int64_t{10} << 30);
  EXPECT_EQ(full["createdAt"], timeAfter(kFakeStart, "60ms"));
  std::string fullPath = "/v1/snapshots/" + full["id"].get<std::string>();
  // The two steps pin the limit: still pending 149ms after the request, ready at exactly 150ms.
  clock.advance("149ms");
  EXPECT_EQ(send("GET", fullPath).body["status"], "pending");
  clock.advance("1ms");
  EXPECT_EQ(send("GET", fullPath).body["status"], "ready");
  fs::path fullDir = fs::path(dataPath()) / "snapshots" / full["id"].get<std::string>();
  // The note was written after the sandbox was made, so finding it here shows that the snapshot
  // took the live files and not a fresh set.
  EXPECT_EQ(readFile(fullDir / "data" / "home" / "ada" / "notes.txt"), "remember");

  // A stopped one is ready at once; root only leaves the data disk out.
  EXPECT_EQ(stagesByClock(send("POST", "/v1/machines/web/stop", "{}", newKey()).body), oneStep);
  a = send("POST", "/v1/machines/web/snapshots", R"({"name":"root","rootOnly":true})", newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  EXPECT_EQ(a.body["status"], "ready");
  // The size is left out altogether, neither null nor 0, when the data disk was not saved.
  EXPECT_FALSE(a.body.contains("dataSizeBytes"));
  // The sequence counts the saves of the source sandbox: the live one was 1, so this one is 2,
  // though it holds only the root disk.
  EXPECT_EQ(a.body["sourceSnapshotSeq"], 2);
  fs::path rootDir = fs::path(dataPath()) / "snapshots" / a.body["id"].get<std::string>();
  EXPECT_TRUE(fs::exists(rootDir / "etc" / "hostname"));
  EXPECT_FALSE(fs::exists(rootDir / "data"));

  // A sandbox from the snapshot downloads it first and gets its files and user.
  json copy = create("copy", {{"snapshotId", full["id"]}});
  // Compared with the first creation, which had no snapshot to fetch, there is one more phase
  // before booting.
  EXPECT_EQ(stagesByClock(copy), (std::vector<std::string>{"queued", "running/downloading",
                                                           "running/booting", "succeeded"}));
  json m = getMachine("copy");
  EXPECT_EQ(m["snapshot"]["id"], full["id"]);
  // The create request named no user, so this one comes from the snapshot.
  EXPECT_EQ(m["guestUser"], "ada");
  fs::path copyDir = fs::path(dataPath()) / "machines" / m["id"].get<std::string>();
  EXPECT_EQ(readFile(copyDir / "data" / "home" / "ada" / "notes.txt"), "remember");

  // Deleting removes the files; the sandbox made from a snapshot keeps its own.
  EXPECT_EQ(send("DELETE", fullPath, "", newKey()).status, 204);
  EXPECT_EQ(send("GET", fullPath).status, 404);
  EXPECT_FALSE(fs::exists(fullDir));
  EXPECT_TRUE(fs::exists(copyDir / "data" / "home" / "ada" / "notes.txt"));
  EXPECT_EQ(stagesByClock(send("DELETE", "/v1/machines/web", "", newKey()).body), oneStep);
  EXPECT_FALSE(fs::exists(dir));
  // The root-only snapshot is the one left: it outlives the deletion of the sandbox it was taken
  // from.
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"].size(), 1u);
}

// Refused requests come first and must leave the list empty, so that the one good request at the
// end starts from nothing.
TEST_F(Snapshots, SnapshotRequestsAreChecked) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}, {"state", "stopped"}});
  devMachine({{"name", "broken"}, {"state", "error"}});
  struct Case {
    std::string path, body;
    int status;
    std::string code;
  };
  // The first two rows have a sandbox that can be saved and a bad body, the last two a good body
  // and a sandbox that is unknown or in the wrong state, so each row has one reason to fail.
  const Case cases[] = {
      {"/v1/machines/web/snapshots", R"({})", 400, "bad_request"},
      {"/v1/machines/web/snapshots", R"({"name":"s","rootOnly":"yes"})", 400, "bad_request"},
      {"/v1/machines/nosuch/snapshots", R"({"name":"s"})", 404, "not_found"},
      {"/v1/machines/broken/snapshots", R"({"name":"s"})", 409, "failed_precondition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    // A new key for each request keeps one case from being answered with the stored answer of
    // another.
    auto a = send("POST", c.path, c.body, newKey());
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.body["error"]["code"], c.code);
  }
  EXPECT_EQ(send("DELETE", "/v1/snapshots/sn_nosuch", "", newKey()).status, 404);
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"], json::array());

  // A sandbox set up without files gets its first ones when saved.
  auto a = send("POST", "/v1/machines/web/snapshots", R"({"name":"s"})", newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  fs::path snapDir = fs::path(dataPath()) / "snapshots" / a.body["id"].get<std::string>();
  EXPECT_EQ(readFile(snapDir / "etc" / "hostname"), "web\n");
}

TEST_F(Snapshots, PatchChangesSettingsAndRefusesBadValues) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  devMachine({{"name", "web"}, {"metadata", {{"team", "red"}}}});
  // Moving off the start time lets the checks tell creation, change and timeout apart.
  clock().advance("1.5s");
  auto a = send("PATCH", "/v1/machines/web",
                R"({"timeoutSeconds":600,"onTimeout":"kill","metadata":null,)"
                R"("autoSuspendAfterSeconds":0,"persistentDiskGiB":40})",
                newKey());
  ASSERT_EQ(a.status, 200) << a.text;
  // The timeout runs from the change, not from the creation: 1.5s + 600s = 601.5s after the start.
  EXPECT_EQ(a.body["timeoutAt"], timeAfter(kFakeStart, "601.5s"));
  EXPECT_EQ(a.body["updatedAt"], timeAfter(kFakeStart, "1.5s"));
  EXPECT_EQ(a.body["createdAt"], kFakeStart);
  EXPECT_EQ(a.body["onTimeout"], "kill");
  // A null leaves the metadata as it was, while the object sent in the next PATCH replaces it
  // whole and drops "team".
  EXPECT_EQ(a.body["metadata"], (json{{"team", "red"}}));
  // Zero switches the automatic suspend off and is shown as null; timeoutSeconds below follows the
  // same rule.
  EXPECT_TRUE(a.body["autoSuspendAfterSeconds"].is_null());
  EXPECT_EQ(a.body["spec"]["persistentDiskGiB"], 40);
  EXPECT_EQ(a.body["storage"]["sizeGiB"], 40);
  EXPECT_EQ(a.body["revision"], 2);

  a = send("PATCH", "/v1/machines/web", R"({"timeoutSeconds":0,"metadata":{"env":"dev"}})",
           newKey());
  EXPECT_TRUE(a.body["timeoutAt"].is_null());
  EXPECT_EQ(a.body["metadata"], (json{{"env", "dev"}}));
  // A setting that the request does not mention keeps its value from the PATCH before.
  EXPECT_EQ(a.body["onTimeout"], "kill");

  const char* bad[] = {R"({"timeoutSeconds":30})", R"({"autoSuspendAfterSeconds":100})",
                       R"({"onTimeout":"stop"})", R"({"persistentDiskGiB":10})",
                       R"({"metadata":"x"})"};
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    EXPECT_EQ(send("PATCH", "/v1/machines/web", body, newKey()).status, 400);
  }
  // Two accepted changes took the revision from 1 to 3; the five refused ones did not count.
  EXPECT_EQ(getMachine("web")["revision"], 3);
  EXPECT_EQ(send("PATCH", "/v1/machines/nosuch", "{}", newKey()).status, 404);
}

TEST_F(Snapshots, WakeResumesOnlyASandboxThatPausedItself) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Both sandboxes are suspended and differ only in autoSuspendedAt, which is what decides whether
  // a wake resumes them.
  devMachine(
      {{"name", "idle"}, {"state", "suspended"}, {"autoSuspendedAt", "2025-05-01T10:00:00Z"}});
  devMachine({{"name", "paused"}, {"state", "suspended"}});
  auto a = send("POST", "/v1/machines/idle/wake", "{}");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["state"], "running");
  EXPECT_FALSE(a.body.contains("autoSuspendedAt"));
  json ops = devOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["type"], "resume");

  a = send("POST", "/v1/machines/paused/wake", "{}");
  EXPECT_EQ(a.body["state"], "suspended");
  // Still the one resume from before: waking the sandbox without the mark answers with its present
  // state and starts no operation.
  EXPECT_EQ(devOperations().size(), 1u);
  EXPECT_EQ(send("POST", "/v1/machines/nosuch/wake", "{}").status, 404);
}

TEST_F(Snapshots, WakeHoldsItsAnswerUntilTheSandboxRunsOrFor45Seconds) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  FakeClock clock = this->clock();
  // The request runs in its own thread because its answer is held until the clock moves. That
  // thread gets its own copy of name, since the parameter is gone when the lambda returns.
  auto wake = [&](std::string name) {
    devMachine(
        {{"name", name}, {"state", "suspended"}, {"autoSuspendedAt", "2025-05-01T10:00:00Z"}});
    return std::async(std::launch::async, [this, name] {
      return send("POST", "/v1/machines/" + name + "/wake", "{}");
    });
  };

  // The resume takes 60ms (queued 20ms, booting 40ms); the answer comes as it ends.
  auto woken = wake("idle");
  // The clock still stands at the start, so the limit is 45s after it. The wait has to be in place
  // before the clock moves, or the times below would not hold.
  EXPECT_EQ(clock.deadlineOf("wake"), timeAfter(kFakeStart, "45s"));
  clock.advance("59ms");
  EXPECT_FALSE(answered(woken));
  clock.advance("1ms");
  auto a = woken.get();
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["state"], "running");
  EXPECT_EQ(a.body["updatedAt"], timeAfter(kFakeStart, "60ms"));

  // A resume slower than that is left running, and the answer says so after 45 seconds.
  auto res = client().Post("/_dev/timing", R"({"step":"1m"})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 204);
  woken = wake("sleepy");
  // The first wake left the clock at 60ms, so this one gives up at 60ms + 45s = 45.06s, well
  // before the one-minute step can end.
  a = clock.answerAt(woken, "wake", timeAfter(kFakeStart, "45.06s"));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["state"], "resuming");
  // One resume for each wake; running out of time neither cancels the second nor starts another.
  EXPECT_EQ(devOperations().size(), 2u);
}

TEST_F(Snapshots, UsageCountsTheUsersSandboxesAndSnapshots) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "a"}});
  devMachine({{"name", "b"}});
  client().Post("/_dev/snapshots", R"({"name":"s"})", "application/json");
  // This sandbox belongs to another user, so the count below must stay at 2.
  client().Post("/_dev/machines?user=other", R"({"name":"c"})", "application/json");
  auto a = send("GET", "/v1/usage");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["machines"], 2);
  EXPECT_EQ(a.body["snapshots"], 1);
  EXPECT_EQ(a.body["images"], 1);
  // The answer carries a null computedAt and no storage object at all, so a client must cope with
  // both.
  EXPECT_TRUE(a.body["computedAt"].is_null());
  EXPECT_FALSE(a.body.contains("storage"));
  EXPECT_GT(a.body["limits"]["maxMachines"], 0);
  EXPECT_GT(a.body["limits"]["maxStoredGiB"], 0);
  EXPECT_EQ(a.body["limits"]["machineSpec"]["vcpus"], 4);
}

}  // namespace
}  // namespace sv::e2e
