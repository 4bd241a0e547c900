// Sandbox changes by the real program against the real devserver: interrupted and repeated
// commands continue one operation, and concurrent runs keep the pending store whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/accounts_fixture.h"
#include "tests/e2e/subprocess.h"
#include "tests/e2e/temp_dir.h"

namespace sv::e2e {
namespace {

using namespace std::chrono_literals;

class MutationE2E : public AccountsTest {
 protected:
  void SetUp() override {
    // Slow enough that a rerun still finds the operation in progress on a loaded machine.
    restart({"--op-queued", "300ms", "--op-step", "4s"});
    signInProgram(state_.path());
  }

  std::vector<std::string> env() const {
    return {"XDG_CONFIG_HOME=" + state_.path(), "SKELVANE_NO_TELEMETRY=1", "TZ=UTC"};
  }

  CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kSkelvaneBin);
    auto r = runCommand({args, env(), std::nullopt, 60s});
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : CommandResult{};
  }

  // Adds a sandbox of the demo user in the given state and answers its ID.
  std::string addMachine(const std::string& name, const std::string& state) {
    auto res = post("/_dev/machines", json{{"name", name}, {"state", state}}.dump());
    EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
    return res ? json::parse(res->body)["id"].get<std::string>() : "";
  }

  // The operations the devserver carried out, of one type on one sandbox.
  std::vector<json> operations(const std::string& type, const std::string& machineID) {
    std::vector<json> out;
    auto res = get("/_dev/operations");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return out;
    const json all = json::parse(res->body);
    for (const auto& op : all["operations"])
      if (op["type"] == type && op["machineId"] == machineID) out.push_back(op);
    return out;
  }

  // The Idempotency-Key of every POST to path.
  std::vector<std::string> keysSent(const std::string& path) {
    std::vector<std::string> keys;
    auto res = get("/_dev/requests");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return keys;
    const json log = json::parse(res->body);
    for (const auto& r : log["requests"])
      if (r["method"] == "POST" && r["path"] == path) {
        keys.push_back(r["headers"].value("Idempotency-Key", ""));
      }
    return keys;
  }

  // The pending store, which must be valid JSON whenever it exists.
  json pending() {
    std::ifstream in(state_.path() + "/skelvane/pending-ops.json");
    if (!in) return json{{"entries", json::object()}};
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << ss.str();
    return j;
  }

  TempDir state_;
};

TEST_F(MutationE2E, InterruptedWaitContinuesOnRerun) {
  const std::string id = addMachine("web", "running");
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  auto pid = spawnProcess({kSkelvaneBin, "stop", "web"}, env(), {.err = errPipe[1]});
  close(errPipe[1]);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  std::string err = readUntil(errPipe[0], "Stopping web: queued\n", 20s);
  ASSERT_NE(err.find("Stopping web: queued\n"), std::string::npos) << err;
  kill(*pid, SIGINT);
  const int status = waitProcess(*pid, 10s);
  err += readRest(errPipe[0]);
  close(errPipe[0]);
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("Stopped waiting; stopping web continues on the server. Rerun the command "
                     "to keep waiting.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(pending()["entries"].size(), 1u);

  auto again = run({"stop", "web"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.err.starts_with(
      "Continuing an earlier unfinished request (same idempotency key).\nStopping web: "))
      << again.err;
  EXPECT_TRUE(again.err.ends_with("  succeeded\n")) << again.err;
  EXPECT_NE(again.out.find("Stopped"), std::string::npos) << again.out;

  const auto keys = keysSent("/v1/machines/" + id + "/stop");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FALSE(keys[0].empty());
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(operations("stop", id).size(), 1u);
  EXPECT_TRUE(pending()["entries"].empty());
}

TEST_F(MutationE2E, NoWaitThenRerunShowsTheSameOperation) {
  const std::string id = addMachine("web", "running");
  auto first = run({"suspend", "web", "--no-wait"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "Pausing web: queued\n");
  // Standard output holds the operation ID and nothing else.
  ASSERT_TRUE(first.out.ends_with("\n") && first.out.find('\n') == first.out.size() - 1)
      << first.out;
  const std::string opID = first.out.substr(0, first.out.size() - 1);

  auto again = run({"pause", "web"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.err.starts_with(
      "Continuing an earlier unfinished request (same idempotency key).\nPausing web: "))
      << again.err;
  const auto ops = operations("suspend", id);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["id"], opID);
  const auto keys = keysSent("/v1/machines/" + id + "/suspend");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NE(again.out.find("Paused"), std::string::npos) << again.out;
}

TEST_F(MutationE2E, StoppingTwiceSucceedsBothTimes) {
  const std::string id = addMachine("web", "running");
  auto first = run({"stop", "web"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with("Stopping web: queued\n")) << first.err;
  EXPECT_TRUE(first.err.ends_with("  succeeded\n")) << first.err;
  EXPECT_NE(first.out.find("Stopped"), std::string::npos) << first.out;

  // Already stopped: the service answers an operation that is done, which the program shows
  // in one line before the same table.
  auto again = run({"stop", "web"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Stopping web: succeeded\n");
  EXPECT_EQ(again.out, first.out);
  EXPECT_TRUE(pending()["entries"].empty());
  const auto keys = keysSent("/v1/machines/" + id + "/stop");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(MutationE2E, ConcurrentRunsKeepTheStoreWhole) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 8; ++i) ids.push_back(addMachine("box-" + std::to_string(i), "running"));
  const std::string shared = addMachine("shared", "running");

  auto runAll = [&](const std::vector<std::vector<std::string>>& commands) {
    std::vector<pid_t> pids;
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto args : commands) {
      args.insert(args.begin(), kSkelvaneBin);
      auto pid = spawnProcess(args, env(), {.out = devnull, .err = devnull});
      EXPECT_TRUE(pid.ok());
      if (pid.ok()) pids.push_back(*pid);
    }
    close(devnull);
    std::vector<int> statuses;
    for (pid_t p : pids) statuses.push_back(waitProcess(p, 60s));
    return statuses;
  };

  // Eight sandboxes paused at once, without waiting: all eight entries are kept.
  std::vector<std::vector<std::string>> pauses;
  for (int i = 1; i <= 8; ++i)
    pauses.push_back({"suspend", "box-" + std::to_string(i), "--no-wait"});
  for (int s : runAll(pauses)) EXPECT_EQ(s, 0);
  json p = pending();
  EXPECT_EQ(p["entries"].size(), 8u) << p.dump(2);
  for (const auto& id : ids) EXPECT_EQ(operations("suspend", id).size(), 1u) << id;

  // Eight runs of the same change to one sandbox: one operation runs; the other runs are
  // refused while it is in progress, see it through, or (late ones) are answered at once
  // with an operation already done; the eight entries above survive.
  std::vector<std::vector<std::string>> stops(8, {"stop", "shared"});
  int succeeded = 0;
  for (int s : runAll(stops)) {
    EXPECT_TRUE(s == 0 || s == 1) << s;
    succeeded += s == 0;
  }
  EXPECT_GE(succeeded, 1);
  const auto auth = bearer(signIn());
  int ran = 0;
  for (const auto& op : operations("stop", shared)) {
    auto res = get("/v1/operations/" + op["id"].get<std::string>(), auth);
    ASSERT_TRUE(res && res->status == 200);
    const json read = json::parse(res->body);
    // An operation answered as already done never moved after it was made.
    ran += read["updatedAt"] != read["createdAt"];
  }
  EXPECT_EQ(ran, 1);
  p = pending();
  EXPECT_EQ(p["entries"].size(), 8u) << p.dump(2);
  for (auto& [key, entry] : p["entries"].items()) {
    EXPECT_NE(key.find("|suspend|"), std::string::npos) << key;
    EXPECT_TRUE(entry["operationId"].is_string()) << entry.dump();
  }
}

}  // namespace
}  // namespace sv::e2e
