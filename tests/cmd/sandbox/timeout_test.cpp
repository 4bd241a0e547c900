/*
 * Checks the timeout, auto-suspend and wake commands, from the arguments through the request to
 * the line printed. Each command looks the sandbox up by name, sends one changing request to its
 * ID and prints a line built from the service's answer. The helpers for rounding durations and
 * writing the timeout line are tested directly first. Wrong use must fail before the server sees
 * anything, and a refusal by the service must reach the user.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "tests/api/scripted_server.h"
#include "tests/cmd/fixed_zone.h"
#include "tests/cmd/service_test.h"
#include "tests/cmd/test_app.h"

namespace skelvane {
namespace {

using testing::ScriptedServer;
using testing::TestApp;

// A sandbox record as the service answers it; extra is spliced in before the closing brace.
std::string web(const std::string& extra = "") {
  // A non-empty extra has to begin with its own comma, or the record isn't valid JSON.
  return R"({"id":"m_web","name":"web","state":"running","runtime":{"ready":true},"vault":true)" +
         extra + "}";
}

// The clock reads 10:13:20 UTC on 9 June 2026, 19:13:20 local time.
struct TimeoutTest : testing::ServiceTest {
  // The requests that changed something.
  std::vector<ScriptedServer::Seen> changes() {
    std::vector<ScriptedServer::Seen> out;
    for (auto& s : srv.seen())
      if (s.method != "GET") out.push_back(s);
    return out;
  }
};

TEST(TimeoutSeconds, RoundsUp) {
  using namespace std::chrono_literals;
  // Zero means no timeout, so a short duration must not round down to it: 1ns becomes 1 and 1500ms
  // becomes 2.
  EXPECT_EQ(timeoutSeconds(0ns), 0);
  EXPECT_EQ(timeoutSeconds(1ns), 1);
  EXPECT_EQ(timeoutSeconds(1500ms), 2);
  EXPECT_EQ(timeoutSeconds(2s), 2);
  EXPECT_EQ(timeoutSeconds(30min), 1800);
}

TEST(WriteTimeout, WithAndWithoutTimeout) {
  // Fixes the zone to UTC, so the expected time is 10:43 and not the 19:43 of the local zone used
  // elsewhere.
  testing::FixedZone zone{"UTC0"};
  skelvaneapi::Machine m;
  m.Name = "web";
  const sv::Time now = sv::Time::unix(1781000000, 0);
  std::ostringstream none;
  writeTimeout(none, m, now);
  EXPECT_EQ(none.str(), "web: no timeout\n");
  // 1799 seconds after now, which is 29 minutes and 59 seconds.
  m.TimeoutAt = sv::Time::unix(1781000000 + 1799, 0);
  std::ostringstream set;
  writeTimeout(set, m, now);
  EXPECT_EQ(set.str(), "web: pauses in 29m59s (at 10:43)\n");
}

TEST_F(TimeoutTest, SendsThePatchAndPrintsTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string body;    // expected PATCH body
    std::string answer;  // what the service answers, spliced into the record
    std::string out;
  };
  // "0" needs no unit and clears the setting. 1.5s is sent as 2 seconds, and onTimeout is sent
  // just when its flag is given, before or after the other arguments. The printed line is worked
  // out from the answer: 10:14:50 less the clock's 10:13:20 gives 1m30s. An hour reads "1h0m0s"
  // for a timeout but "1h" for auto-pause.
  const Case cases[] = {
      {{"timeout", "web", "0"},
       R"({"timeoutSeconds":0,"metadata":null})",
       R"(,"timeoutAt":null)",
       "web: no timeout\n"},
      {{"timeout", "web", "1.5s"},
       R"({"timeoutSeconds":2,"metadata":null})",
       R"(,"timeoutAt":"2026-06-09T10:13:22Z","onTimeout":"pause")",
       "web: pauses in 2s (at 19:13)\n"},
      {{"timeout", "web", "90s", "--on-timeout", "kill"},
       R"({"timeoutSeconds":90,"onTimeout":"kill","metadata":null})",
       R"(,"timeoutAt":"2026-06-09T10:14:50Z","onTimeout":"kill")",
       "web: is deleted in 1m30s (at 19:14)\n"},
      {{"timeout", "--on-timeout", "kill", "web", "1h"},
       R"({"timeoutSeconds":3600,"onTimeout":"kill","metadata":null})",
       R"(,"timeoutAt":"2026-06-09T11:13:20Z","onTimeout":"kill")",
       "web: is deleted in 1h0m0s (at 20:13)\n"},
      {{"auto-suspend", "web", "0"},
       R"({"autoSuspendAfterSeconds":0,"metadata":null})",
       R"(,"autoSuspendAfterSeconds":null)",
       "web: auto-pause off\n"},
      {{"auto-suspend", "web", "3600s"},
       R"({"autoSuspendAfterSeconds":3600,"metadata":null})",
       R"(,"autoSuspendAfterSeconds":3600)",
       "web: auto-pause after 1h idle\n"},
  };
  std::vector<std::string> keys;
  // Every run looks the sandbox up first.
  srv.always("GET /v1/machines/web", 200, web());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    TestApp run;
    run.env = t.env;
    srv.answer("PATCH /v1/machines/m_web", 200, web(c.answer));
    // The log spans all runs, so the count before this one shows that it sent exactly one change.
    const size_t before = changes().size();
    EXPECT_EQ(run.run(c.args), 0) << run.err.str();
    EXPECT_EQ(run.out.str(), c.out);
    auto sent = changes();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, "PATCH");
    EXPECT_EQ(sent.back().target, "/v1/machines/m_web");
    // Parsed before comparing, so the order of the fields doesn't matter.
    EXPECT_EQ(nlohmann::json::parse(sent.back().body), nlohmann::json::parse(c.body));
    // A missing header becomes an empty string, which fails the prefix check below instead of
    // dereferencing the end iterator.
    std::string key = sent.back().headers.count("Idempotency-Key")
                          ? sent.back().headers.find("Idempotency-Key")->second
                          : "";
    EXPECT_TRUE(key.starts_with("ik_")) << key;
    keys.push_back(key);
  }
  // Every run is a request of its own.
  std::sort(keys.begin(), keys.end());
  // unique removes neighbouring duplicates only, which is why the keys are sorted first. It
  // returns the end when no two are equal.
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

TEST_F(TimeoutTest, WrongUseIsRefusedBeforeAnyRequest) {
  // A bare "10" is refused for want of a unit, although a bare "0" is accepted. After "--", "-5m"
  // gets past flag parsing and is refused as a negative duration.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // A leading "-" reads as a flag unless flags were ended.
      {{"timeout", "web", "-5m"}, "flag provided but not defined: -5m"},
      {{"timeout", "web", "--", "-5m"},
       R"(timeout: invalid duration "-5m" (for example 30m, 1h; 0 clears))"},
      {{"timeout", "web", "soon"},
       R"(timeout: invalid duration "soon" (for example 30m, 1h; 0 clears))"},
      {{"timeout", "web"},
       "timeout: want <id-or-name> <duration>|0 (for example 30m, 1h; 0 clears)"},
      {{"timeout", "web", "1m", "2m"},
       "timeout: want <id-or-name> <duration>|0 (for example 30m, 1h; 0 clears)"},
      {{"auto-suspend", "web", "--", "-1s"},
       R"(auto-suspend: invalid duration "-1s" (for example 10m, 1h; 0 turns it off))"},
      {{"auto-suspend", "web", "10"},
       R"(auto-suspend: invalid duration "10" (for example 10m, 1h; 0 turns it off))"},
      {{"auto-suspend"},
       "auto-suspend: want <id-or-name> <duration>|0 (for example 10m, 1h; 0 turns it off)"},
      {{"wake"}, "wake: missing sandbox ID or name"},
      {{"wake", "web", "db"}, "wake: unexpected arguments: db"},
  };
  for (const auto& [args, msg] : cases) {
    SCOPED_TRACE(msg);
    TestApp run;
    run.env = t.env;
    EXPECT_EQ(run.run(args), 2);
    // Searched for, not compared whole, as the message is only part of what is printed.
    EXPECT_NE(run.err.str().find(msg + "\n"), std::string::npos) << run.err.str();
    EXPECT_EQ(run.out.str(), "");
  }
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(TimeoutTest, ARefusedPatchIsTheError) {
  srv.answer("GET /v1/machines/web", 200, web());
  srv.answer("PATCH /v1/machines/m_web", 409,
             R"({"error":{"code":"invalid_state","message":"machine is deleting"}})");
  // The lookup succeeds and the PATCH is refused: exit code 1, the service's message on the error
  // stream and no result line.
  EXPECT_EQ(t.run({"timeout", "web", "10m"}), 1);
  EXPECT_NE(t.err.str().find("machine is deleting"), std::string::npos) << t.err.str();
  EXPECT_EQ(t.out.str(), "");
}

TEST_F(TimeoutTest, WakePrintsTheServicesOwnState) {
  // Both runs look the sandbox up first.
  srv.always("GET /v1/machines/web", 200, web());
  for (const std::string state : {"running", "suspended"}) {
    SCOPED_TRACE(state);
    TestApp run;
    run.env = t.env;
    srv.answer("POST /v1/machines/m_web/wake", 200,
               R"({"id":"m_web","name":"web","state":")" + state + R"(","vault":true})");
    EXPECT_EQ(run.run({"wake", "web"}), 0) << run.err.str();
    // The state is printed as the service words it, so "suspended" is not turned into "Paused" as
    // in the table of ls. Waking still exits with 0 when the answer says suspended.
    EXPECT_EQ(run.out.str(), "web: " + state + "\n");
  }
  auto sent = changes();
  // One POST per run; the lookups are GETs and so are filtered out by changes().
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/machines/m_web/wake");
}

}  // namespace
}  // namespace skelvane
