/*
 * Runs the commands that change an existing sandbox (start, stop, pause or suspend, resume, rm)
 * against a scripted server and checks requests, progress lines, exit codes and the pending store.
 * A command looks the sandbox up by name, sends the change to its ID under an idempotency key, and
 * then polls the operation unless --no-wait is given or the first answer is already final. The
 * tests follow the store entry through this: it stays while the outcome is open, so that a rerun
 * can reuse its key, and goes once the outcome is final. App and server are shared by all cases of
 * a test, so loops clear the output streams or delete the store where leftovers would count.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cmd/skelvane/core/mutate.h"
#include "cmd/skelvane/core/pending.h"
#include "internal/json.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/service_test.h"
#include "tests/cmd/test_app.h"
#include "tests/e2e/temp_dir.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// The lookup by name reports the sandbox as stopped, so "Running" in a table can come only from
// kWebRunning, that is, from data fetched or delivered after the change.
const std::string kWeb =
    R"({"id":"m_web","name":"web","state":"stopped","template":{"id":"agent-browser"},)"
    R"("runtime":{"ready":false},"vault":true,"createdAt":"2026-06-09T01:05:00Z"})";
const std::string kWebRunning =
    R"({"id":"m_web","name":"web","state":"running","template":{"id":"agent-browser"},)"
    R"("runtime":{"ready":true},"vault":true,"createdAt":"2026-06-09T01:05:00Z"})";

// An operation on m_web; extra is inserted as further keys.
std::string op(const std::string& type, const std::string& state, const std::string& extra = "") {
  // extra lands in front of "error", so a non-empty value must be complete JSON pairs ending in a
  // comma, such as "phase":"booting", or the result does not parse.
  return R"({"id":"op_7","machineId":"m_web","type":")" + type + R"(","state":")" + state +
         R"(",)" + extra + R"("error":null,"createdAt":"2026-06-09T10:00:00Z",)" +
         R"("updatedAt":"2026-06-09T10:00:00Z"})";
}

struct LifecycleTest : testing::ServiceTest {
  // Used as the config directory; the commands keep pending-ops.json in it.
  sv::e2e::TempDir state;

  LifecycleTest() {
    t.a.configDir = state.path();
    // Every command here looks the sandbox up, some of them once per case.
    srv.always("GET /v1/machines/web", 200, kWeb);
  }
  std::vector<ScriptedServer::Seen> sent(const std::string& method) {
    std::vector<ScriptedServer::Seen> out;
    for (auto& s : srv.seen())
      if (s.method == method) out.push_back(s);
    return out;
  }
  // Loads the store from disk on each call, so it shows what the latest run left behind and not a
  // cached state.
  std::map<std::string, pendingEntry> entries() {
    return pendingStore(state.path(), t.a.now, nullptr).load().value().Entries;
  }
  // Same form as the keys in the store: server URL, a bar, then the fingerprint.
  std::string mutationKey(const std::string& fingerprint) { return srv.url() + "|" + fingerprint; }
};

// What each command sends and the key it is remembered by, seen through --no-wait, which
// leaves the entry behind and prints only the operation ID.
TEST_F(LifecycleTest, RequestsAndFingerprints) {
  struct Case {
    std::vector<std::string> args;
    std::string path, body, fingerprint;
  };
  // 1500ms is sent as 2 whole seconds, in the body and in the fingerprint alike, and a timeout of
  // 0 vanishes from both. pause and suspend share one path and one fingerprint, so either can
  // continue what the other began. Flags may stand before the sandbox name.
  const std::vector<Case> cases = {
      {{"stop", "web", "--timeout", "1500ms"},
       "/v1/machines/m_web/stop",
       R"({"timeoutSeconds":2})",
       "stop|m_web|timeout=2"},
      {{"stop", "web", "--timeout", "0"}, "/v1/machines/m_web/stop", "{}", "stop|m_web"},
      {{"start", "web", "--no-vault"},
       "/v1/machines/m_web/start",
       R"({"vault":false})",
       "start|m_web|no-vault"},
      {{"start", "--host", "h1", "--no-vault", "web"},
       "/v1/machines/m_web/start",
       R"({"host":"h1","vault":false})",
       "start|m_web|host=h1|no-vault"},
      {{"start", "web"}, "/v1/machines/m_web/start", "{}", "start|m_web"},
      {{"pause", "web"}, "/v1/machines/m_web/suspend", "{}", "suspend|m_web"},
      {{"suspend", "web"}, "/v1/machines/m_web/suspend", "{}", "suspend|m_web"},
      {{"resume", "web", "--no-vault"},
       "/v1/machines/m_web/resume",
       R"({"vault":false})",
       "resume|m_web|no-vault"},
      {{"resume", "web"}, "/v1/machines/m_web/resume", "{}", "resume|m_web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    // Needed because pause and suspend have the same fingerprint: with the entry of the first
    // still there, the second would count as its continuation. The check for exactly one entry
    // relies on it too.
    std::remove((state.path() + "/pending-ops.json").c_str());
    const size_t before = srv.seen().size();
    // The type x belongs to no command; the expectations below hold whatever type the answer
    // names.
    srv.answer("POST " + c.path, 202, op("x", "queued"));
    // The stream keeps the text of earlier cases, and the output is compared as a whole.
    t.out.str("");
    std::vector<std::string> args = c.args;
    args.push_back("--no-wait");
    ASSERT_EQ(t.run(args), 0) << t.err.str();
    EXPECT_EQ(t.out.str(), "op_7\n");
    const auto seen = srv.seen();
    ASSERT_EQ(seen.size(), before + 2);  // the lookup, then the change
    EXPECT_EQ(seen.back().method + " " + seen.back().target, "POST " + c.path);
    EXPECT_EQ(sv::json::parse(seen.back().body).value(), sv::json::parse(c.body).value());
    auto e = entries();
    ASSERT_EQ(e.size(), 1u);
    ASSERT_TRUE(e.count(mutationKey(c.fingerprint))) << e.begin()->first;
    EXPECT_EQ(e.begin()->second.OperationID, "op_7");
    // The stored key must be the very one that was sent, or a rerun would look like a new request
    // to the service.
    EXPECT_EQ(e.begin()->second.Key, seen.back().headers.find("Idempotency-Key")->second);
  }
}

// The store damaged by someone else while the request is out: the change was sent, so the
// command only warns and goes on.
TEST_F(LifecycleTest, UnrecordableOperationOnlyWarns) {
  const std::string file = state.path() + "/pending-ops.json";
  srv.handle([file](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
      // A lone brace is cut-off JSON. The temporary stream closes at the end of this statement, so
      // the damage is on disk before the answer goes out and the command tries to record the
      // operation.
      std::ofstream(file) << "{";
      res.status = 202;
      res.set_content(op("stop", "queued"), "application/json");
      return;
    }
    res.set_content(kWeb, "application/json");
  });
  ASSERT_EQ(t.run({"stop", "web", "--no-wait"}), 0) << t.err.str();
  EXPECT_EQ(t.out.str(), "op_7\n");
  const std::string warning = "warning: could not record operation: " + file + ": ";
  // Only the fixed start is compared; the reason after it is left open.
  EXPECT_EQ(t.err.str().substr(0, warning.size()), warning) << t.err.str();
  EXPECT_TRUE(t.err.str().ends_with("\nStopping web: queued\n")) << t.err.str();
}

TEST_F(LifecycleTest, ProgressLinesOnlyForChangesThenTheTable) {
  srv.answer("POST /v1/machines/m_web/start", 202, op("start", "queued"));
  // Each poll takes the next answer. The first repeats the queued state that the POST already
  // reported and the fourth repeats running (booting), so five polls print three new lines. The
  // last still carries a phase, but a finished operation shows its state alone.
  for (const auto& o :
       {op("start", "queued"), op("start", "running"),
        op("start", "running", R"("phase":"booting",)"),
        op("start", "running", R"("phase":"booting",)"),
        op("start", "succeeded", R"("phase":"booting","machine":)" + kWebRunning + ",")}) {
    srv.answer("GET /v1/operations/op_7", 200, o);
  }
  ASSERT_EQ(t.run({"start", "web"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(), "Starting web: queued\n  running\n  running (booting)\n  succeeded\n");
  EXPECT_EQ(t.out.str().substr(0, 4), "NAME");
  EXPECT_NE(t.out.str().find("web"), std::string::npos);
  EXPECT_NE(t.out.str().find("Running"), std::string::npos);
  // The lookup is a GET as well, so the wait parameter is checked just for operation reads.
  for (const auto& s : sent("GET")) {
    if (s.target.rfind("/v1/operations/", 0) == 0) {
      EXPECT_EQ(s.target, "/v1/operations/op_7?wait=25s");
    }
  }
  EXPECT_TRUE(entries().empty());
}

// opDisplay swaps in the friendly sentence while the operation is running and downloading;
// opStatus keeps the plain form. Phase is still downloading after State changes to succeeded,
// which shows that the state decides.
TEST(LifecycleDisplay, DownloadingPhaseShowsTheSnapshotLine) {
  skelvaneapi::Operation o;
  o.State = "running";
  o.Phase = "downloading";
  EXPECT_EQ(opDisplay(o), "Downloading your snapshot...");
  EXPECT_EQ(opStatus(o), "running (downloading)");
  o.State = "succeeded";
  EXPECT_EQ(opDisplay(o), "succeeded");
  EXPECT_EQ(lowerFirst("Starting web"), "starting web");
  EXPECT_EQ(lowerFirst(""), "");
}

TEST_F(LifecycleTest, AlreadyDoneAnswerPrintsOneLineAndReadsTheSandbox) {
  // The operation carries no sandbox, so the table comes from a fresh read.
  srv.answer("POST /v1/machines/m_web/start", 200, op("start", "succeeded"));
  srv.answer("GET /v1/machines/m_web", 200, kWebRunning);
  ASSERT_EQ(t.run({"start", "web"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(), "Starting web: succeeded\n");
  EXPECT_NE(t.out.str().find("Running"), std::string::npos);
  EXPECT_TRUE(entries().empty());
}

TEST_F(LifecycleTest, RmShowsProgressButNoTable) {
  // Deleting uses the DELETE method on the machine itself. No sandbox remains to show afterwards,
  // hence the empty stdout.
  srv.answer("DELETE /v1/machines/m_web", 202, op("delete", "queued"));
  srv.answer("GET /v1/operations/op_7", 200, op("delete", "succeeded"));
  ASSERT_EQ(t.run({"rm", "web"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(), "Deleting web: queued\n  succeeded\n");
  EXPECT_EQ(t.out.str(), "");
}

// Without an error object the message is built from the command's own words; with one, the
// service's code, text and request ID are shown, plus a hint for this code.
TEST_F(LifecycleTest, FailedOperations) {
  struct Case {
    const char* name;
    std::string failed;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"without an error object", op("start", "failed"), "skelvane: starting web failed\n"},
      {"with the service's error",
       R"({"id":"op_7","machineId":"m_web","type":"start","state":"failed",)"
       R"("error":{"code":"machine_not_running","message":"host lost","requestId":"r5"},)"
       R"("createdAt":"2026-06-09T10:00:00Z","updatedAt":"2026-06-09T10:00:00Z"})",
       "skelvane: error machine_not_running: host lost [request r5]\n"
       "hint: start it with `skelvane start <sandbox>`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.err.str("");
    srv.answer("POST /v1/machines/m_web/start", 202, op("start", "queued"));
    srv.answer("GET /v1/operations/op_7", 200, c.failed);
    EXPECT_EQ(t.run({"start", "web"}), 1);
    EXPECT_EQ(t.err.str(), "Starting web: queued\n  failed\n" + c.wantErr);
    // A failed operation is final, so its entry goes. If it stayed, the second case would begin
    // with the line about continuing an earlier request.
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(LifecycleTest, RefusalsDropTheKeyOnlyWhenFinal) {
  struct Case {
    int status;
    std::string code;
    bool retryable;
    bool kept;
  };
  // 503 is kept because the service calls it retryable. 408 is kept although retryable is false,
  // since after a deadline the change may still have happened and a rerun needs the same key.
  const std::vector<Case> cases = {
      {409, "conflict", false, false},
      {422, "invalid_argument", false, false},
      {503, "unavailable", true, true},
      {408, "deadline_exceeded", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // An entry kept by the 503 case would otherwise still be there for the 408 case and satisfy
    // its check.
    std::remove((state.path() + "/pending-ops.json").c_str());
    srv.answer("POST /v1/machines/m_web/suspend", c.status,
               R"({"error":{"code":")" + c.code + R"(","message":"no","retryable":)" +
                   (c.retryable ? "true" : "false") + "}}");
    EXPECT_EQ(t.run({"pause", "web"}), 1);
    EXPECT_EQ(entries().count(mutationKey("suspend|m_web")), c.kept ? 1u : 0u);
  }
}

TEST_F(LifecycleTest, RerunContinuesTheSameOperation) {
  srv.answer("POST /v1/machines/m_web/stop", 202, op("stop", "queued"));
  // --no-wait is not part of the fingerprint, which is why the later run without it finds this
  // entry.
  ASSERT_EQ(t.run({"stop", "web", "--no-wait"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(), "Stopping web: queued\n");

  // The first read judges the stored key; the change is sent again under it, and the service
  // answers with the same operation; the wait then sees running and the end.
  srv.answer("POST /v1/machines/m_web/stop", 202, op("stop", "queued"));
  srv.answer("GET /v1/operations/op_7", 200, op("stop", "running"));
  srv.answer("GET /v1/operations/op_7", 200, op("stop", "running"));
  srv.answer("GET /v1/operations/op_7", 200, op("stop", "succeeded", R"("machine":)" + kWeb + ","));
  t.err.str("");
  t.out.str("");
  ASSERT_EQ(t.run({"stop", "web"}), 0) << t.err.str();
  EXPECT_EQ(t.err.str(),
            "Continuing an earlier unfinished request (same idempotency key).\n"
            "Stopping web: queued\n  running\n  succeeded\n");
  const auto posts = sent("POST");
  // Two POSTs show that the rerun sends the change again and does not merely poll the stored
  // operation; the equal keys below let the service recognise it.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].headers.find("Idempotency-Key")->second,
            posts[1].headers.find("Idempotency-Key")->second);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace skelvane
