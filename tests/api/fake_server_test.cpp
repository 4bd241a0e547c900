/*
 * Drives the scripted server over real loopback requests: a test queues answers, sends requests
 * through ask and compares the status and body that come back. The failures the server reports are
 * themselves under test, so gtest-spi macros catch them. An unscripted request is reported on a
 * server thread, which needs the ON_ALL_THREADS form. An unused answer is reported on the test's
 * own thread, either when something is queued behind it or when the server is destroyed, so those
 * tests build the server inside a lambda that ends within the macro.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/scripted_server.h"

namespace skelvane::testing {
namespace {

// The status and body of a request to srv, or -1 when it got no answer.
std::pair<int, std::string> ask(FakeServer& srv, const std::string& method,
                                const std::string& target) {
  httplib::Client c(srv.url());
  // A method other than "GET" goes out as a POST with the body "{}".
  auto res = method == "GET" ? c.Get(target) : c.Post(target, "{}", "application/json");
  if (!res) return {-1, ""};
  return {res->status, res->body};
}

TEST(ScriptedServer, AnAnswerIsUsedOnceInTheOrderQueued) {
  ScriptedServer srv;
  srv.answer("GET /v1/a", 200, "first");
  srv.answer("GET /v1/a", 201, "second");
  srv.answer("POST /v1/b", 202, "other");
  // Asked first though queued last: order holds only among answers that share a key.
  EXPECT_EQ(ask(srv, "POST", "/v1/b"), std::pair(202, std::string("other")));
  EXPECT_EQ(ask(srv, "GET", "/v1/a"), std::pair(200, std::string("first")));
  EXPECT_EQ(ask(srv, "GET", "/v1/a"), std::pair(201, std::string("second")));
  EXPECT_EQ(srv.seen().size(), 3u);
}

TEST(ScriptedServer, AnUnscriptedRequestFailsTheTestNamingIt) {
  ScriptedServer srv;
  srv.answer("GET /v1/a", 200, "once");
  EXPECT_EQ(ask(srv, "GET", "/v1/a").first, 200);
  std::pair<int, std::string> again;
  // The query is cut off to find the queue of "GET /v1/a", but that queue is already empty, so the
  // request counts as unscripted.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(again = ask(srv, "GET", "/v1/a?x=1"),
                                         "unscripted request: GET /v1/a?x=1");
  EXPECT_EQ(again.first, 500);
  EXPECT_EQ(again.second,
            R"({"error":{"code":"unexpected","message":"no answer for GET /v1/a?x=1"}})");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(ask(srv, "POST", "/v1/a"),
                                         "unscripted request: POST /v1/a");
}

TEST(ScriptedServer, AnAnswerLeftUnusedFailsTheTest) {
  auto secondUnused = [] {
    ScriptedServer srv;
    srv.answer("GET /v1/a", 200, "used");
    srv.answer("GET /v1/a", 404, "not used");
    // Using the first answer removes it from the queue, so the destructor finds only the 404 to
    // report.
    ask(srv, "GET", "/v1/a");
  };
  EXPECT_NONFATAL_FAILURE(secondUnused(), "scripted answer never used: GET /v1/a -> 404 not used");
  auto alwaysUnused = [] {
    ScriptedServer srv;
    srv.always("GET /v1/a", 200, "never");
  };
  EXPECT_NONFATAL_FAILURE(alwaysUnused(), "scripted answer never used: GET /v1/a -> 200 never");
  // Queueing behind an answer that always applies ends it, and it must have been used by then.
  auto alwaysReplacedUnused = [] {
    ScriptedServer srv;
    srv.always("GET /v1/a", 200, "never");
    // Reports and drops the unused "never" entry at once. The request below then uses "next",
    // which keeps the count at the single failure the macro accepts.
    srv.answer("GET /v1/a", 200, "next");
    ask(srv, "GET", "/v1/a");
  };
  EXPECT_NONFATAL_FAILURE(alwaysReplacedUnused(),
                          "scripted answer never used: GET /v1/a -> 200 never");
  auto anyUnused = [] {
    FakeServer srv;
    srv.reply(200, "{}");
  };
  EXPECT_NONFATAL_FAILURE(anyUnused(), "scripted answer never used: any request -> 200 {}");
}

TEST(ScriptedServer, AlwaysRepeatsUntilSomethingElseIsQueued) {
  ScriptedServer srv;
  srv.always("GET /v1/a", 200, "again");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(srv, "GET", "/v1/a").second, "again");
  srv.answer("GET /v1/a", 200, "then once");
  EXPECT_EQ(ask(srv, "GET", "/v1/a").second, "then once");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(ask(srv, "GET", "/v1/a"), "unscripted request: GET /v1/a");
}

TEST(ScriptedServer, AKeyWithoutQueryAnswersQueriesWithoutAQueueOfTheirOwn) {
  ScriptedServer srv;
  srv.answer("GET /v1/op", 200, "plain");
  srv.answer("GET /v1/op?wait=1s", 200, "own");
  EXPECT_EQ(ask(srv, "GET", "/v1/op?wait=1s").second, "own");
  // The exact key's queue is now empty, so the lookup falls back to the key without its query.
  EXPECT_EQ(ask(srv, "GET", "/v1/op?wait=1s").second, "plain");
}

TEST(ScriptedServer, BeforeRunsAheadOfTheAnswer) {
  ScriptedServer srv;
  std::vector<std::string> order;
  srv.answer("GET /v1/a", {200, "x", [&order] { order.push_back("before"); }});
  // Returns only after the server has answered, so the two pushes to order cannot overlap although
  // they run on different threads.
  ask(srv, "GET", "/v1/a");
  order.push_back("answered");
  EXPECT_EQ(order, (std::vector<std::string>{"before", "answered"}));
}

TEST(FakeServer, RepliesOnceOrAlwaysAndTheHandlerTakesTheRest) {
  FakeServer srv;
  srv.reply(201, "once");
  EXPECT_EQ(ask(srv, "POST", "/anything").second, "once");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(ask(srv, "GET", "/x"), "unscripted request: GET /x");
  srv.handle([](const httplib::Request& req, httplib::Response& res) {
    res.set_content("handled " + req.path, "text/plain");
  });
  EXPECT_EQ(ask(srv, "GET", "/y").second, "handled /y");
  // Scripted answers are looked up before the handler, so this one takes over "/y" from it.
  srv.replyAlways(200, "always");
  EXPECT_EQ(ask(srv, "GET", "/y").second, "always");
  EXPECT_EQ(ask(srv, "POST", "/z").second, "always");
}

}  // namespace
}  // namespace skelvane::testing
