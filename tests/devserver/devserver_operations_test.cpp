// Sandbox changes on the devserver: operations over time, long polls, idempotency keys and
// the states a change is refused in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "internal/time.h"
#include "tests/devserver/sandbox_changes_fixture.h"

namespace sv::e2e {
namespace {

using Ops = SandboxChangesTest;
using nlohmann::json;
using std::chrono::seconds;

// One sandbox is carried through its whole life on a fake clock, so each intermediate state can be
// read without a race: nothing moves on until the test advances the time. The create comes first
// because every later step acts on the sandbox it makes.
TEST_F(Ops, EachChangeRunsThroughItsPhasesAndLeavesTheSandboxInItsState) {
  // A fatal assertion inside a helper only returns from that helper; the macro makes this test
  // stop too, so it never talks to a server that failed to start.
  ASSERT_NO_FATAL_FAILURE(startFake({"--op-queued", "100ms", "--op-step", "500ms"}));
  json op = create("web");
  EXPECT_EQ(op["type"], "create");
  EXPECT_EQ(op["state"], "queued");
  EXPECT_TRUE(op["error"].is_null());
  EXPECT_EQ(op["createdAt"], kFakeStart);
  EXPECT_EQ(op["updatedAt"], kFakeStart);
  std::string id = op["machineId"];
  // Read before the clock is moved: the sandbox already shows the state of the change under way
  // and the state it is heading for, and names the operation, although that operation is still
  // queued.
  json during = getMachine(id);
  EXPECT_EQ(during["state"], "creating");
  EXPECT_EQ(during["desiredState"], "running");
  EXPECT_EQ(during["operationId"], op["id"]);
  EXPECT_EQ(during["guestUser"], "dev");
  EXPECT_EQ(stagesByClock(op, "100ms", "500ms"),
            (std::vector<std::string>{"queued", "running/booting", "succeeded"}));

  struct Step {
    std::string method, suffix, during;
    std::vector<std::string> stages;
    std::string after;  // empty: the sandbox is gone
  };
  // The order matters, since each step starts from the state the one before it left: running,
  // stopped, running, suspended, running, gone. Only the changes that end in a running sandbox
  // pass through the booting phase.
  const Step steps[] = {
      {"POST", "/stop", "stopping", {"queued", "running", "succeeded"}, "stopped"},
      {"POST", "/start", "starting", {"queued", "running/booting", "succeeded"}, "running"},
      {"POST", "/suspend", "suspending", {"queued", "running", "succeeded"}, "suspended"},
      {"POST", "/resume", "resuming", {"queued", "running/booting", "succeeded"}, "running"},
      {"DELETE", "", "deleting", {"queued", "running", "succeeded"}, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.method + " " + s.suffix);
    // A fresh key for each step is required: a key used before would replay its old answer and
    // start no operation.
    auto a =
        send(s.method, "/v1/machines/" + id + s.suffix, s.method == "POST" ? "{}" : "", newKey());
    ASSERT_EQ(a.status, 202) << a.text;
    EXPECT_EQ(getMachine(id)["state"], s.during);
    EXPECT_EQ(stagesByClock(a.body, "100ms", "500ms"), s.stages);
    // The finished operation carries the sandbox as it ended up. After a delete there is none to
    // carry, so the member is absent rather than null, and the sandbox itself answers 404.
    json done = send("GET", "/v1/operations/" + a.body["id"].get<std::string>()).body;
    if (s.after.empty()) {
      EXPECT_FALSE(done.contains("machine"));
      EXPECT_EQ(send("GET", "/v1/machines/" + id).status, 404);
      continue;
    }
    EXPECT_EQ(done["machine"]["state"], s.after);
    json m = getMachine(id);
    EXPECT_EQ(m["state"], s.after);
    EXPECT_EQ(m["desiredState"], s.after);
    EXPECT_TRUE(m["operationId"].is_null());
    // Readiness follows the state: after stop and suspend it must be false, after start and resume
    // true.
    EXPECT_EQ(m["runtime"]["ready"], s.after == "running");
  }
  EXPECT_EQ(send("GET", "/v1/machines").body["machines"], json::array());
}

TEST_F(Ops, AHeldReadAnswersPromptlyWhenTheOperationChanges) {
  // The system's clock and a real connection: the operation leaves "queued" after two
  // seconds, long before the read's wait would end; the generous bound tells the two apart.
  ASSERT_NO_FATAL_FAILURE(start({"--op-queued", "2s", "--op-step", "1h"}));
  // The step of an hour keeps the operation in its booting phase once it has left the queue, so
  // the label checked below cannot have moved on to "succeeded" on a slow machine.
  json op = create("web");
  auto t0 = std::chrono::steady_clock::now();
  auto a = send("GET", "/v1/operations/" + op["id"].get<std::string>() + "?wait=60s");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(stageLabel(a.body), "running/booting") << a.text;
  EXPECT_LT(took, seconds(15));
  // And not before it was due.
  auto changed = parseRFC3339Nano(a.body["updatedAt"].get<std::string>());
  // The other bound: the recorded time of the change must be at least two seconds after the
  // creation, which shows that the read was really held and not answered early with a phase begun
  // too soon.
  auto due = parseRFC3339Nano(timeAfter(op["createdAt"].get<std::string>(), "2s"));
  // Both parses can come back empty, and the comparison below dereferences them, so the test has
  // to stop here if either failed.
  ASSERT_TRUE(changed && due);
  EXPECT_GE(*changed, *due);
}

TEST_F(Ops, HeldReadsEndAtTheChangeOrAtTheirWaitOfAtMostAMinute) {
  ASSERT_NO_FATAL_FAILURE(startFake({"--op-step", "1h"}));
  // The qualifier is needed because the new variable hides the fixture's method of the same name,
  // even within its own initializer.
  FakeClock clock = this->clock();
  json op = create("web");
  std::string path = "/v1/operations/" + op["id"].get<std::string>();
  // The launch policy matters: with a deferred future the request would not be sent before get(),
  // and no read would be held while the test moves the clock. Path and query are copied because
  // the call runs on another thread.
  auto read = [&](std::string query) {
    return std::async(std::launch::async,
                      [this, path, query] { return send("GET", path + query); });
  };

  // Without a wait the answer comes while the clock stands still.
  EXPECT_EQ(stageLabel(send("GET", path).body), "queued");
  EXPECT_EQ(stageLabel(send("GET", path + "?wait=0s").body), "queued");

  // A change ends the hold long before its wait would.
  auto held = read("?wait=10s");
  // Checking the deadline before the clock moves shows that the read is already held. A read
  // arriving after the change would find nothing new, and would wait for 10.02 s on a clock that
  // nobody advances that far.
  EXPECT_EQ(clock.deadlineOf("operation wait"), timeAfter(kFakeStart, "10s"));
  clock.advance("20ms");
  EXPECT_EQ(stageLabel(held.get().body), "running/booting");

  // Without one it lasts exactly its wait,
  held = read("?wait=500ms");
  // The clock stands at 20 ms after the advance above, so a wait of 500 ms has to end at 520 ms.
  // The phase does not change meanwhile, as its step lasts an hour.
  auto a = clock.answerAt(held, "operation wait", timeAfter(kFakeStart, "520ms"));
  EXPECT_EQ(stageLabel(a.body), "running/booting");

  // and a longer wait is cut to a minute.
  held = read("?wait=5m");
  // This hold begins at 520 ms. Uncut, five minutes would give 5m0.52s; the limit of one minute
  // gives 1m0.52s.
  a = clock.answerAt(held, "operation wait", timeAfter(kFakeStart, "1m0.52s"));
  EXPECT_EQ(stageLabel(a.body), "running/booting");

  // A wait that cannot be parsed is refused, not taken as no wait at all.
  EXPECT_EQ(send("GET", path + "?wait=soon").status, 400);
}

// Somebody else's operation answers exactly as an unknown one would, with 404 and not a refusal of
// access, so the answer does not reveal that the id exists.
TEST_F(Ops, OnlyTheOwnerReadsAnOperation) {
  ASSERT_NO_FATAL_FAILURE(start());
  json op = create("web");
  auto res = client().Post("/_dev/login", R"({"login":"other"})", "application/json");
  ASSERT_TRUE(res);
  // The fixture's token decides whom send() speaks for; it is kept here so that the owner can be
  // restored for the last check.
  std::string demoToken = token_;
  token_ = json::parse(res->body)["accessToken"];
  auto a = send("GET", "/v1/operations/" + op["id"].get<std::string>());
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body["error"]["code"], "not_found");
  token_ = demoToken;
  // The same path read by the owner proves that the 404 came from the change of caller and not
  // from a missing operation.
  EXPECT_EQ(send("GET", "/v1/operations/" + op["id"].get<std::string>()).status, 200);
}

TEST_F(Ops, ARepeatedKeyGetsTheFirstAnswerAndMakesNoSecondChange) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string key = newKey();
  auto first = send("POST", "/v1/machines", R"({"name":"web"})", key);
  ASSERT_EQ(first.status, 202) << first.text;
  // Letting the create finish first gives the comparison its force: an answer built afresh would
  // now report a finished operation, while the replay must still be the first text, byte for byte.
  waitDone(first.body["id"]);
  auto again = send("POST", "/v1/machines", R"({"name":"web"})", key);
  EXPECT_EQ(again.status, 202);
  EXPECT_EQ(again.text, first.text);
  // Even a different body under the same key replays the first outcome.
  EXPECT_EQ(send("POST", "/v1/machines", R"({"name":"other"})", key).text, first.text);
  json ops = devOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["idempotencyKey"], key);
  EXPECT_EQ(ops[0]["user"], "demo");
  EXPECT_EQ(send("GET", "/v1/machines").body["machines"].size(), 1u);

  // A refusal is an outcome too: it stays refused after the sandbox could be paused.
  std::string id = first.body["machineId"];
  ASSERT_EQ(send("POST", "/v1/machines/" + id + "/stop", "{}", newKey()).status, 202);
  std::string pauseKey = newKey();
  auto refused = send("POST", "/v1/machines/" + id + "/suspend", "{}", pauseKey);
  EXPECT_EQ(refused.status, 409);
  // The refused suspend made no operation, so the last one is the stop. It must be over before the
  // start is sent, because a sandbox with an operation under way refuses other changes.
  waitDone(devOperations().back()["id"]);
  ASSERT_EQ(send("POST", "/v1/machines/" + id + "/start", "{}", newKey()).status, 202);
  waitDone(devOperations().back()["id"]);
  // The sandbox is running by now, and a suspend under a new key would be accepted. Only the
  // remembered outcome of the old key can still give 409.
  auto repeated = send("POST", "/v1/machines/" + id + "/suspend", "{}", pauseKey);
  EXPECT_EQ(repeated.status, 409);
  EXPECT_EQ(repeated.text, refused.text);

  // The request log shows the keys clients sent.
  auto log = json::parse(client().Get("/_dev/requests")->body)["requests"];
  EXPECT_EQ(log[0]["headers"]["Idempotency-Key"], key);
}

TEST_F(Ops, ConcurrentRequestsWithOneKeyMakeOneOperation) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string key = newKey();
  // All eight slots exist before the first thread starts, so the vector never reallocates and each
  // thread writes to an element of its own without a lock.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers)
    threads.emplace_back(
        [&] { answer = send("POST", "/v1/machines", R"({"name":"web"})", key).text; });
  // The answers may only be read after the joins, and a std::thread destroyed while still joinable
  // would terminate the program.
  for (auto& t : threads) t.join();
  // The set collapses equal texts, so a size of one means that all eight callers received the
  // identical answer, whichever of them came first.
  EXPECT_EQ(std::set<std::string>(answers.begin(), answers.end()).size(), 1u) << answers[0];
  EXPECT_EQ(devOperations().size(), 1u);
}

// The requests are sent without the key argument. The refusal has to come before any effect, which
// the count of operations and the unchanged revision check from two sides.
TEST_F(Ops, AChangeWithoutAKeyIsRefusedAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  json m = devMachine({{"name", "web"}});
  const std::pair<std::string, std::string> requests[] = {
      {"POST", "/v1/machines"},
      {"POST", "/v1/machines/web/stop"},
      {"DELETE", "/v1/machines/web"},
      {"PATCH", "/v1/machines/web"},
      {"POST", "/v1/machines/web/snapshots"},
  };
  for (const auto& [method, path] : requests) {
    SCOPED_TRACE(method + " " + path);
    auto a = send(method, path, R"({"name":"x"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"]["code"], "bad_request");
    EXPECT_EQ(a.body["error"]["requestId"], a.requestId);
  }
  EXPECT_EQ(devOperations().size(), 0u);
  // The PATCH above asked for another name; the sandbox is still found as "web" and its revision
  // has not moved, so nothing of that request was applied.
  EXPECT_EQ(getMachine("web")["revision"], m["revision"]);
}

TEST_F(Ops, ChangesTheSandboxStateDoesNotAllowAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    std::string state, method, action;
    int status;
    std::string opState;  // of an accepted change: queued, or succeeded when already there
  };
  // Three outcomes are covered. A change to a state the sandbox is already in is accepted with an
  // operation that has already succeeded; a possible change is queued; an impossible one is
  // refused. A sandbox in "error" refuses start and stop but can be deleted.
  const Case cases[] = {
      {"stopped", "POST", "suspend", 409, ""},
      {"stopped", "POST", "resume", 409, ""},
      {"stopped", "POST", "stop", 202, "succeeded"},
      {"stopped", "POST", "start", 202, "queued"},
      {"running", "POST", "start", 202, "succeeded"},
      {"running", "POST", "resume", 202, "succeeded"},
      {"running", "POST", "suspend", 202, "queued"},
      {"suspended", "POST", "start", 202, "queued"},
      {"suspended", "POST", "suspend", 202, "succeeded"},
      {"suspended", "POST", "stop", 202, "queued"},
      {"suspended", "POST", "resume", 202, "queued"},
      {"error", "POST", "start", 409, ""},
      {"error", "POST", "stop", 409, ""},
      {"error", "DELETE", "", 202, "queued"},
      {"stopped", "DELETE", "", 202, "queued"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.method + " " + c.action);
    // Every case gets its own sandbox, so the outcome of one cannot alter the starting state of
    // the next. The dev route goes past the five sandboxes at which ordinary creates are refused.
    std::string name = "box-" + std::to_string(++n);
    devMachine({{"name", name}, {"state", c.state}});
    // An empty action addresses the sandbox itself, which is what DELETE needs:
    // "/v1/machines/box-14", against "/v1/machines/box-1/suspend" for the first case.
    std::string path = "/v1/machines/" + name + (c.action.empty() ? "" : "/" + c.action);
    auto a = send(c.method, path, c.method == "POST" ? "{}" : "", newKey());
    EXPECT_EQ(a.status, c.status) << a.text;
    if (c.status == 202) {
      // The status is 202 in both accepted outcomes, so only the operation's state tells a change
      // that has work to do from one that had none.
      EXPECT_EQ(a.body["state"], c.opState) << a.text;
    }
    if (c.status == 409) {
      EXPECT_EQ(a.body["error"]["code"], "failed_precondition");
      EXPECT_NE(a.text.find("sandbox " + name + " is " + c.state), std::string::npos) << a.text;
      EXPECT_EQ(getMachine(name)["state"], c.state);
    }
  }
  // The first case was refused, so box-1 is still stopped and gives the same refusal again. The
  // route says suspend where the message to users says paused.
  auto paused = send("POST", "/v1/machines/box-1/suspend", "{}", newKey());
  EXPECT_EQ(paused.body["error"]["message"], "sandbox box-1 is stopped; it cannot be paused");

  // While an operation runs, every other change names it; on a clock that stands still, it
  // runs until the checks are done.
  ASSERT_NO_FATAL_FAILURE(startFake());
  json op = create("busy");
  const std::pair<std::string, std::string> busy[] = {
      {"POST", "/v1/machines/busy/stop"},
      {"DELETE", "/v1/machines/busy"},
      {"POST", "/v1/machines/busy/snapshots"},
  };
  for (const auto& [method, path] : busy) {
    SCOPED_TRACE(method + " " + path);
    auto a = send(method, path, R"({"name":"s"})", newKey());
    EXPECT_EQ(a.status, 409) << a.text;
    EXPECT_EQ(a.body["error"]["code"], "failed_precondition");
    // With the id of the operation in its way, a client can wait for that operation and then try
    // again.
    EXPECT_EQ(a.body["error"]["operationId"], op["id"]);
  }
  // Only the create counts: the refused changes added nothing, and the second server start did not
  // bring along the operations of the cases above.
  EXPECT_EQ(devOperations().size(), 1u);
}

// The program tells users of a paused sandbox to start it: the start resumes it, passing
// through resume's state and phases while staying a start; a stopped one still boots, and a
// failed start leaves either as it was.
TEST_F(Ops, StartResumesAPausedSandboxAndBootsAStoppedOne) {
  ASSERT_NO_FATAL_FAILURE(startFake({"--op-queued", "100ms", "--op-step", "500ms"}));
  struct Case {
    std::string name, state;
    bool pausedItself, fails;
    std::string during, after;
  };
  const Case cases[] = {
      {"paused", "suspended", false, false, "resuming", "running"},
      {"idle", "suspended", true, false, "resuming", "running"},
      {"halted", "stopped", false, false, "starting", "running"},
      {"unlucky", "suspended", true, true, "resuming", "suspended"},
      {"down", "stopped", false, true, "starting", "stopped"},
  };
  // The sandboxes are put directly into their starting state, which spares the test a create and a
  // pause for each and lets it set the mark of having paused itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = {{"name", c.name}, {"state", c.state}};
    if (c.pausedItself) body["autoSuspendedAt"] = "2025-05-01T10:00:00Z";
    devMachine(body);
    if (c.fails) {
      // The failure is armed just before the start that is to use it up. With a count of one it
      // hits this operation alone and the following case is not affected.
      auto res = client().Post("/_dev/operations/fail", R"({"count":1,"code":"capacity"})",
                               "application/json");
      ASSERT_TRUE(res && res->status == 204);
    }
    auto a = send("POST", "/v1/machines/" + c.name + "/start", "{}", newKey());
    ASSERT_EQ(a.status, 202) << a.text;
    EXPECT_EQ(a.body["type"], "start");
    EXPECT_EQ(a.body["state"], "queued");
    EXPECT_FALSE(a.body.contains("trigger")) << a.text;
    json during = getMachine(c.name);
    EXPECT_EQ(during["state"], c.during);
    EXPECT_EQ(during["desiredState"], "running");
    EXPECT_EQ(during["operationId"], a.body["id"]);
    EXPECT_EQ(
        stagesByClock(a.body, "100ms", "500ms"),
        (std::vector<std::string>{"queued", "running/booting", c.fails ? "failed" : "succeeded"}));

    json done = send("GET", "/v1/operations/" + a.body["id"].get<std::string>()).body;
    EXPECT_EQ(done["type"], "start");
    EXPECT_EQ(done["machine"]["state"], c.after);
    json m = getMachine(c.name);
    EXPECT_EQ(m["state"], c.after);
    // The start had set the desired state to "running". After a failure it has to return to the
    // old state: "unlucky" ends with both fields at "suspended", "down" with both at "stopped".
    EXPECT_EQ(m["desiredState"], c.after);
    EXPECT_TRUE(m["operationId"].is_null());
    EXPECT_EQ(m["runtime"]["ready"], c.after == "running");
    // Running again, it no longer counts as having paused itself; a failed start keeps that.
    EXPECT_EQ(m.contains("autoSuspendedAt"), c.pausedItself && c.fails) << m.dump();
    if (c.fails) {
      EXPECT_EQ(m["lastError"]["code"], "capacity");
    }
  }
}

TEST_F(Ops, CreateChecksItsRequest) {
  ASSERT_NO_FATAL_FAILURE(start());
  create("taken");
  struct Case {
    std::string body;
    int status;
    std::string code;
  };
  // No case is accepted, so the name "a" stays free throughout and no refusal can come from an
  // earlier case. Wrong types and values give 400, unknown references 404, a name in use 409, and
  // a well-formed request for too many vcpus 429.
  const Case cases[] = {
      {R"({})", 400, "bad_request"},
      {R"({"name":"a","guestUser":"9lives"})", 400, "bad_request"},
      {R"({"name":"a","guestUser":"Root"})", 400, "bad_request"},
      {R"({"name":"a","guestUser":"a-very-long-user-name-of-33-chars"})", 400, "bad_request"},
      {R"({"name":"a","timeoutSeconds":59})", 400, "bad_request"},
      {R"({"name":"a","timeoutSeconds":86401})", 400, "bad_request"},
      {R"({"name":"a","autoSuspendAfterSeconds":119})", 400, "bad_request"},
      {R"({"name":"a","onTimeout":"stop"})", 400, "bad_request"},
      {R"({"name":"a","vcpus":"4"})", 400, "bad_request"},
      {R"({"name":"a","metadata":{"team":1}})", 400, "bad_request"},
      {R"({"name":"a","templateId":"windows-95"})", 404, "not_found"},
      {R"({"name":"a","templateVersion":"1.0"})", 404, "not_found"},
      {R"({"name":"a","snapshotId":"sn_nosuchsnapshot00"})", 404, "not_found"},
      {R"({"name":"taken"})", 409, "already_exists"},
      {R"({"name":"a","vcpus":-1})", 400, "bad_request"},
      {R"({"name":"a","vcpus":8})", 429, "quota_exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = send("POST", "/v1/machines", c.body, newKey());
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.body["error"]["code"], c.code);
  }
  // The one operation is the create of "taken"; the refused requests left none.
  EXPECT_EQ(devOperations().size(), 1u);

  // Every optional member is set to something accepted, so that each can be checked to reach the
  // sandbox. The name of an absent or refused option would show up below as a default.
  json op = create("full", {{"templateId", "python-3.12"},
                            {"vcpus", 2},
                            {"timeoutSeconds", 600},
                            {"onTimeout", "kill"},
                            {"autoSuspendAfterSeconds", 0},
                            {"metadata", {{"team", "red"}}},
                            {"vault", false},
                            {"guestUser", "ada_l"}});
  json m = getMachine(op["machineId"]);
  EXPECT_EQ(m["template"]["id"], "python-3.12");
  EXPECT_EQ(m["spec"]["vcpus"], 2);
  // The memory was not part of the request; the server filled it in itself.
  EXPECT_EQ(m["spec"]["memMiB"], 8192);
  EXPECT_TRUE(m["timeoutAt"].is_string());
  EXPECT_EQ(m["onTimeout"], "kill");
  // Zero switches the automatic pause off and is reported as null. Leaving the member out is
  // different: the plain sandbox below gets 1800 seconds.
  EXPECT_TRUE(m["autoSuspendAfterSeconds"].is_null());
  // The outer parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_EQ(m["metadata"], (json{{"team", "red"}}));
  EXPECT_EQ(m["vault"], false);
  EXPECT_EQ(m["guestUser"], "ada_l");
  EXPECT_EQ(getMachine(create("plain")["machineId"])["autoSuspendAfterSeconds"], 1800);
}

TEST_F(Ops, CreateRefusesASandboxOverTheLimit) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 4; ++i) devMachine({{"name", "box-" + std::to_string(i)}});
  // Its operation is not awaited: a sandbox still being created must count towards the limit as
  // well, 4 + 1 = 5, so that the sixth is the first to be refused.
  create("fifth");
  auto a = send("POST", "/v1/machines", R"({"name":"sixth"})", newKey());
  EXPECT_EQ(a.status, 429) << a.text;
  EXPECT_EQ(a.body["error"]["code"], "quota_exceeded");
  EXPECT_EQ(a.body["error"]["message"],
            "you can have 5 sandboxes in any state; delete one to make room");
  EXPECT_EQ(a.body["error"]["retryable"], false);
  EXPECT_EQ(send("GET", "/v1/machines/sixth").status, 404);
  // Only the fifth has files; the refused one left none behind.
  auto dirs = std::filesystem::directory_iterator(dataPath() + "/machines");
  // Counting uses up the directory iterator, so it can be done only once. The four sandboxes made
  // through the dev route have no directory here.
  EXPECT_EQ(std::distance(dirs, std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(send("GET", "/v1/usage").body["limits"]["maxMachines"], 5);
}

TEST_F(Ops, InjectedFailuresEndTheNextOperations) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto res =
      client().Post("/_dev/operations/fail", R"({"count":1,"code":"capacity","message":"no room"})",
                    "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 204);
  // A failed create does not remove the sandbox: it stays, in the state "error" and with the cause
  // as its last error. The next create succeeds because the count of one is used up.
  json failed = waitDone(create("first")["id"]);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["error"]["code"], "capacity");
  EXPECT_EQ(failed["error"]["message"], "no room");
  json m = getMachine("first");
  EXPECT_EQ(m["state"], "error");
  EXPECT_EQ(m["lastError"]["code"], "capacity");
  EXPECT_EQ(waitDone(create("second")["id"])["state"], "succeeded");

  // Without a code the operation still fails, but its error is null, so a client must judge by the
  // state and not by the presence of an error.
  res = client().Post("/_dev/operations/fail", R"({"count":1})", "application/json");
  ASSERT_EQ(res->status, 204);
  auto a = send("POST", "/v1/machines/second/stop", "{}", newKey());
  json stopFailed = waitDone(a.body["id"]);
  EXPECT_EQ(stopFailed["state"], "failed");
  EXPECT_TRUE(stopFailed["error"].is_null());
  // A failed stop leaves the sandbox running, unlike a failed create, which has no earlier state
  // to return to.
  EXPECT_EQ(getMachine("second")["state"], "running");
}

TEST_F(Ops, TimingChangesApplyToOperationsBegunAfterwards) {
  ASSERT_NO_FATAL_FAILURE(startFake());
  FakeClock clock = this->clock();
  json before = create("before");
  auto res = client().Post("/_dev/timing", R"({"queued":"3s","step":"1s"})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 204);
  // The clock has not moved since the first create, so both operations begin at the same instant
  // and differ only in their timing.
  json after = create("after");
  auto stage = [&](const json& op) {
    return stageLabel(send("GET", "/v1/operations/" + op["id"].get<std::string>()).body);
  };

  clock.advance("20ms");
  EXPECT_EQ(stage(before), "running/booting");
  EXPECT_EQ(stage(after), "queued");
  // That makes 2999 ms in all, one millisecond before the second operation leaves its queue of 3
  // s. It boots at 3000 ms, is still booting at 3999 ms and ends at 4000 ms, so each boundary is
  // checked on both sides.
  clock.advance("2979ms");
  EXPECT_EQ(stage(before), "succeeded");
  EXPECT_EQ(stage(after), "queued");
  clock.advance("1ms");
  EXPECT_EQ(stage(after), "running/booting");
  clock.advance("999ms");
  EXPECT_EQ(stage(after), "running/booting");
  clock.advance("1ms");
  EXPECT_EQ(stage(after), "succeeded");

  res = client().Post("/_dev/timing", R"({"step":"soon"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

}  // namespace
}  // namespace sv::e2e
