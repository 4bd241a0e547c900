/*
 * Starts a devserver, signs in to it and drives changes to sandboxes over HTTP. start() or
 * startFake() has to come first, since it fills the server and the access token that the requests
 * depend on. Requests under /v1 go through send(), which adds the token, while those under /_dev
 * go straight through client() without it. A change answers with an operation, which a test can
 * follow by its ID with waitDone() in real time or, on a fake clock, stage by stage with
 * stagesByClock().
 */
#include "tests/devserver/sandbox_changes_fixture.h"

#include <fmt/format.h>

#include <chrono>

#include "internal/duration.h"

namespace sv::e2e {

// A missing phase reads as an empty string and leaves no slash, so a finished operation without
// one is plainly "succeeded". The state has to be there as a string.
std::string stageLabel(const nlohmann::json& op) {
  std::string phase = op.value("phase", "");
  return op["state"].get<std::string>() + (phase.empty() ? "" : "/" + phase);
}

namespace {

// Matches the bare state only; a label that still has a phase, such as "failed/x", does not count
// as ended.
bool ended(const std::string& label) {
  return label == "succeeded" || label == "failed";
}

}  // namespace

void SandboxChangesTest::start(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--data-dir", data_.path(), "--op-queued",        "20ms",
                                   "--op-step",  "40ms",       "--snapshot-pending", "150ms"};
  // Appended after the defaults, so an option given twice ends with the caller's value.
  args.insert(args.end(), extra.begin(), extra.end());
  auto s = TestDevserver::start({.args = args}, kind_);
  ASSERT_TRUE(s) << s.error().message();
  server_.emplace(std::move(*s));
  auto res = client().Post("/_dev/login", "", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  token_ = json::parse(res->body)["accessToken"];
}

void SandboxChangesTest::startFake(std::vector<std::string> extra) {
  // Goes in front of the caller's options, so those still come last.
  extra.insert(extra.begin(), {"--fake-clock", kFakeStart});
  start(std::move(extra));
}

httplib::Client SandboxChangesTest::client() const {
  httplib::Client c(server_->url());
  c.set_connection_timeout(std::chrono::seconds(5));
  // Has to stay longer than the 5 s waitDone() asks the server to hold a request, or a long poll
  // would fail as a timeout.
  c.set_read_timeout(std::chrono::seconds(20));
  return c;
}

SandboxChangesTest::Answer SandboxChangesTest::send(const std::string& method,
                                                    const std::string& path,
                                                    const std::string& body,
                                                    const std::string& key) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  req.set_header("Authorization", "Bearer " + token_);
  if (!body.empty()) req.set_header("Content-Type", "application/json");
  if (!key.empty()) req.set_header("Idempotency-Key", key);
  // A request that gets no answer fails the test and returns an Answer with status 0; an HTTP
  // error status is handed back for the caller to judge.
  auto res = client().send(req);
  EXPECT_TRUE(res) << method << " " << path << ": " << httplib::to_string(res.error());
  if (!res) return {};
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing, and the raw text is kept beside it for messages.
  return {res->status, json::parse(res->body, nullptr, false), res->body,
          res->get_header_value("X-Request-Id")};
}

std::string SandboxChangesTest::newKey() {
  // The counter belongs to the fixture object, which gtest makes anew for each test, so keys run
  // ik_test1, ik_test2 and so on without repeating within a test.
  return fmt::format("ik_test{}", ++keys_);
}

nlohmann::json SandboxChangesTest::create(const std::string& name, json body) {
  body["name"] = name;
  auto a = send("POST", "/v1/machines", body.dump(), newKey());
  EXPECT_EQ(a.status, 202) << a.text;
  return a.body;
}

nlohmann::json SandboxChangesTest::waitDone(const std::string& opId) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline is checked only between requests, so a poll begun just before 10 s can hold on
  // for up to its own 5 s longer.
  while (std::chrono::steady_clock::now() < deadline) {
    auto a = send("GET", "/v1/operations/" + opId + "?wait=5s");
    if (a.status != 200) {
      ADD_FAILURE() << a.text;
      return json();
    }
    if (a.body["state"] == "succeeded" || a.body["state"] == "failed") return a.body;
  }
  ADD_FAILURE() << "operation " << opId << " did not end";
  return json();
}

// Takes two steps per stage: to a millisecond before the boundary, where the label must be
// unchanged, then over it. With 20ms and 40ms the boundaries fall at 20, 60 and 100 ms and the
// early looks at 19, 59 and 99 ms. Both durations must be longer than a millisecond.
std::vector<std::string> SandboxChangesTest::stagesByClock(const json& first,
                                                           const std::string& queued,
                                                           const std::string& step) {
  FakeClock c = clock();
  std::string path = "/v1/operations/" + first["id"].get<std::string>();
  std::vector<std::string> seen = {stageLabel(first)};
  // The cap of 10 stages keeps an operation that does not end from looping for ever; the caller
  // then sees a last label that is not an end state.
  for (int i = 0; i < 10 && !ended(seen.back()); ++i) {
    auto d = parseDuration(i == 0 ? queued : step);
    if (!d) {
      ADD_FAILURE() << d.error().message();
      break;
    }
    c.advance(formatDuration(*d - std::chrono::milliseconds(1)));
    auto before = send("GET", path);
    EXPECT_EQ(stageLabel(before.body), seen.back()) << "a millisecond before stage " << i + 1;
    c.advance("1ms");
    auto at = send("GET", path);
    // The exact match works because the fake clock stands still between the advance and the
    // request.
    EXPECT_EQ(at.body["updatedAt"], c.now()) << at.text;
    seen.push_back(stageLabel(at.body));
  }
  return seen;
}

nlohmann::json SandboxChangesTest::devMachine(json body) {
  auto res = client().Post("/_dev/machines", body.dump(), "application/json");
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  if (!res) return json();
  EXPECT_EQ(res->status, 201) << res->body;
  return json::parse(res->body, nullptr, false);
}

nlohmann::json SandboxChangesTest::getMachine(const std::string& ref) {
  auto a = send("GET", "/v1/machines/" + ref);
  EXPECT_EQ(a.status, 200) << a.text;
  return a.body;
}

nlohmann::json SandboxChangesTest::devOperations() {
  auto res = client().Get("/_dev/operations");
  EXPECT_TRUE(res) << httplib::to_string(res.error());
  // Gives null when the request itself fails, after the test has been marked as failed.
  return res ? json::parse(res->body, nullptr, false)["operations"] : json();
}

}  // namespace sv::e2e
