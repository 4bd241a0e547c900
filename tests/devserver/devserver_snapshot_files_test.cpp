// Snapshots of sandboxes on the devserver and the files behind them, PATCH, wake and usage.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/time.h"
#include "tests/e2e/sandbox_changes_fixture.h"
#include "tests/read_file.h"

namespace sv::e2e {
namespace {

using sv::testing::readFile;
using Snapshots = SandboxChangesTest;
using nlohmann::json;
namespace fs = std::filesystem;

TEST_F(Snapshots, FilesGoIntoASnapshotAndBackIntoASandboxMadeFromIt) {
  // Phases long enough that a slow (sanitizer) build still sees every one of them.
  ASSERT_NO_FATAL_FAILURE(start({"--op-queued", "200ms", "--op-step", "300ms"}));
  json op = create("web", {{"guestUser", "ada"}});
  std::string id = op["machineId"];
  fs::path dir = fs::path(dataPath()) / "machines" / id;
  EXPECT_EQ(readFile(dir / "etc" / "hostname"), "web\n");
  EXPECT_TRUE(fs::exists(dir / "data" / "home" / "ada" / "README"));
  waitDone(op["id"]);
  std::ofstream(dir / "data" / "home" / "ada" / "notes.txt") << "remember";

  // A running sandbox is saved live: pending first, ready later.
  auto a = send("POST", "/v1/machines/web/snapshots", R"({"name":"full","description":"all"})",
                newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  json full = a.body;
  EXPECT_EQ(full["status"], "pending");
  EXPECT_EQ(full["sourceMachineId"], id);
  EXPECT_EQ(full["sourceSnapshotSeq"], 1);
  EXPECT_EQ(full["guestUser"], "ada");
  EXPECT_EQ(full["description"], "all");
  EXPECT_EQ(full["dataSizeBytes"], int64_t{20} << 30);
  EXPECT_EQ(full["rootSizeBytes"], int64_t{10} << 30);
  std::string fullPath = "/v1/snapshots/" + full["id"].get<std::string>();
  std::string status;
  for (int i = 0; i < 100 && status != "ready"; ++i) {
    status = send("GET", fullPath).body["status"];
    if (status != "ready") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, "ready");
  fs::path fullDir = fs::path(dataPath()) / "snapshots" / full["id"].get<std::string>();
  EXPECT_EQ(readFile(fullDir / "data" / "home" / "ada" / "notes.txt"), "remember");

  // A stopped one is ready at once; root only leaves the data disk out.
  waitDone(send("POST", "/v1/machines/web/stop", "{}", newKey()).body["id"]);
  a = send("POST", "/v1/machines/web/snapshots", R"({"name":"root","rootOnly":true})", newKey());
  ASSERT_EQ(a.status, 201) << a.text;
  EXPECT_EQ(a.body["status"], "ready");
  EXPECT_FALSE(a.body.contains("dataSizeBytes"));
  EXPECT_EQ(a.body["sourceSnapshotSeq"], 2);
  fs::path rootDir = fs::path(dataPath()) / "snapshots" / a.body["id"].get<std::string>();
  EXPECT_TRUE(fs::exists(rootDir / "etc" / "hostname"));
  EXPECT_FALSE(fs::exists(rootDir / "data"));

  // A sandbox from the snapshot downloads it first and gets its files and user.
  json copy = create("copy", {{"snapshotId", full["id"]}});
  EXPECT_EQ(stagesUntilDone(copy), (std::vector<std::string>{"queued", "running/downloading",
                                                             "running/booting", "succeeded"}));
  json m = getMachine("copy");
  EXPECT_EQ(m["snapshot"]["id"], full["id"]);
  EXPECT_EQ(m["guestUser"], "ada");
  fs::path copyDir = fs::path(dataPath()) / "machines" / m["id"].get<std::string>();
  EXPECT_EQ(readFile(copyDir / "data" / "home" / "ada" / "notes.txt"), "remember");

  // Deleting removes the files; the sandbox made from a snapshot keeps its own.
  EXPECT_EQ(send("DELETE", fullPath, "", newKey()).status, 204);
  EXPECT_EQ(send("GET", fullPath).status, 404);
  EXPECT_FALSE(fs::exists(fullDir));
  EXPECT_TRUE(fs::exists(copyDir / "data" / "home" / "ada" / "notes.txt"));
  waitDone(send("DELETE", "/v1/machines/web", "", newKey()).body["id"]);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(send("GET", "/v1/snapshots").body["snapshots"].size(), 1u);
}

TEST_F(Snapshots, SnapshotRequestsAreChecked) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}, {"state", "stopped"}});
  devMachine({{"name", "broken"}, {"state", "error"}});
  struct Case {
    std::string path, body;
    int status;
  };
  const Case cases[] = {
      {"/v1/machines/web/snapshots", R"({})", 400},
      {"/v1/machines/web/snapshots", R"({"name":"s","rootOnly":"yes"})", 400},
      {"/v1/machines/nosuch/snapshots", R"({"name":"s"})", 404},
      {"/v1/machines/broken/snapshots", R"({"name":"s"})", 409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    EXPECT_EQ(send("POST", c.path, c.body, newKey()).status, c.status);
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
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "web"}, {"metadata", {{"team", "red"}}}});
  auto before = std::chrono::system_clock::now();
  auto a = send("PATCH", "/v1/machines/web",
                R"({"timeoutSeconds":600,"onTimeout":"kill","metadata":null,)"
                R"("autoSuspendAfterSeconds":0,"persistentDiskGiB":40})",
                newKey());
  ASSERT_EQ(a.status, 200) << a.text;
  auto timeoutAt = sv::parseRFC3339Nano(a.body["timeoutAt"].get<std::string>());
  ASSERT_TRUE(timeoutAt);
  auto expected = sv::fromSystemClock(before + std::chrono::seconds(600));
  EXPECT_GE(timeoutAt->sec, expected.sec);
  EXPECT_LE(timeoutAt->sec, expected.sec + 5);
  EXPECT_EQ(a.body["onTimeout"], "kill");
  EXPECT_EQ(a.body["metadata"], (json{{"team", "red"}}));
  EXPECT_TRUE(a.body["autoSuspendAfterSeconds"].is_null());
  EXPECT_EQ(a.body["spec"]["persistentDiskGiB"], 40);
  EXPECT_EQ(a.body["storage"]["sizeGiB"], 40);
  EXPECT_EQ(a.body["revision"], 2);

  a = send("PATCH", "/v1/machines/web", R"({"timeoutSeconds":0,"metadata":{"env":"dev"}})",
           newKey());
  EXPECT_TRUE(a.body["timeoutAt"].is_null());
  EXPECT_EQ(a.body["metadata"], (json{{"env", "dev"}}));
  EXPECT_EQ(a.body["onTimeout"], "kill");

  const char* bad[] = {R"({"timeoutSeconds":30})", R"({"autoSuspendAfterSeconds":100})",
                       R"({"onTimeout":"stop"})", R"({"persistentDiskGiB":10})",
                       R"({"metadata":"x"})"};
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    EXPECT_EQ(send("PATCH", "/v1/machines/web", body, newKey()).status, 400);
  }
  EXPECT_EQ(getMachine("web")["revision"], 3);
  EXPECT_EQ(send("PATCH", "/v1/machines/nosuch", "{}", newKey()).status, 404);
}

TEST_F(Snapshots, WakeResumesOnlyASandboxThatPausedItself) {
  ASSERT_NO_FATAL_FAILURE(start());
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
  EXPECT_EQ(devOperations().size(), 1u);
  EXPECT_EQ(send("POST", "/v1/machines/nosuch/wake", "{}").status, 404);
}

TEST_F(Snapshots, UsageCountsTheUsersSandboxesAndSnapshots) {
  ASSERT_NO_FATAL_FAILURE(start());
  devMachine({{"name", "a"}});
  devMachine({{"name", "b"}});
  client().Post("/_dev/snapshots", R"({"name":"s"})", "application/json");
  client().Post("/_dev/machines?user=other", R"({"name":"c"})", "application/json");
  auto a = send("GET", "/v1/usage");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["machines"], 2);
  EXPECT_EQ(a.body["snapshots"], 1);
  EXPECT_EQ(a.body["images"], 1);
  EXPECT_TRUE(a.body["computedAt"].is_null());
  EXPECT_FALSE(a.body.contains("storage"));
  EXPECT_GT(a.body["limits"]["maxMachines"], 0);
  EXPECT_GT(a.body["limits"]["maxStoredGiB"], 0);
  EXPECT_EQ(a.body["limits"]["machineSpec"]["vcpus"], 4);
}

}  // namespace
}  // namespace sv::e2e
