#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/http_client.h"
#include "pkg/skelvaneapi/client.h"
#include "tests/api/scripted_server.h"

namespace skelvaneapi {
namespace {

using namespace std::chrono_literals;
using skelvane::testing::ScriptedServer;

std::string op(const std::string& state, const std::string& phase = "") {
  std::string s = R"({"id":"op_1","machineId":"m_a","type":"start","state":")" + state + R"(",)";
  if (!phase.empty()) s += R"("phase":")" + phase + R"(",)";
  return s +
         R"("error":null,"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-05-06T07:08:09Z"})";
}
const std::string kUnavailable =
    R"({"error":{"code":"unavailable","message":"busy","requestId":"","retryable":true,"operationId":null}})";
const std::string kNotFound =
    R"({"error":{"code":"not_found","message":"no such operation","requestId":"r1","retryable":false,"operationId":null}})";
const std::string kLongPoll = "GET /v1/operations/op_1?wait=25s";

// Time for a wait that passes only when the test says: a read takes what its script says,
// a sleep takes nothing but moves the clock on and is noted.
class FakeTime {
 public:
  void install(Client& c) {
    c.Now = [this] {
      std::lock_guard<std::mutex> l(mu_);
      return now_;
    };
    c.Sleep = [this](const sv::Context& ctx, Duration d) {
      std::lock_guard<std::mutex> l(mu_);
      sleeps_.push_back(d);
      now_ += d;
      return ctx.err();
    };
  }
  void advance(Duration d) {
    std::lock_guard<std::mutex> l(mu_);
    now_ += d;
  }
  // In milliseconds, which the schedule's steps are exact in.
  std::vector<double> sleepsMs() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<double> ms;
    for (Duration d : sleeps_) ms.push_back(std::chrono::duration<double, std::milli>(d).count());
    return ms;
  }

 private:
  std::mutex mu_;
  Clock::time_point now_{};
  std::vector<Duration> sleeps_;
};

struct Read {
  int status;
  std::string body;
  Duration takes{0};
};

// A service scripted read by read, and a client waiting on it in fake time.
struct Rig {
  ScriptedServer srv;
  std::unique_ptr<sv::HttpClient> http = sv::HttpClient::create({}).value();
  Client client = NewClient(srv.url(), http.get(), std::make_shared<StaticToken>("t"));
  FakeTime time;
  sv::Context ctx;

  Rig() { time.install(client); }
  void script(const std::vector<Read>& reads, const std::string& key = kLongPoll) {
    for (const Read& r : reads) {
      srv.answer(key, {r.status, r.body, [this, d = r.takes] { time.advance(d); }});
    }
  }
  size_t reads() { return srv.seen().size(); }
};

struct WaitOperationTest : ::testing::Test, Rig {};

TEST_F(WaitOperationTest, DoneAtFirstReadCostsOneRequestAndOneCallback) {
  script({{200, op("succeeded")}});
  int calls = 0;
  auto r = client.WaitOperation(ctx, "op_1", [&](Operation o) {
    ++calls;
    EXPECT_EQ(o.State, "succeeded");
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->State, "succeeded");
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(srv.seen()[0].target, "/v1/operations/op_1?wait=25s");
  EXPECT_TRUE(time.sleepsMs().empty());
}

TEST_F(WaitOperationTest, FailedOperationIsAResult) {
  script({{200, op("queued")}, {200, op("failed")}});
  auto r = client.WaitOperation(ctx, "op_1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->State, "failed");
  EXPECT_TRUE(time.sleepsMs().empty());
}

// The default schedule with long polling on: a change (a phase alone included) is read again
// at once; a read that shows nothing new is followed by a sleep of the interval less the
// read's own time, and the interval grows from 250 ms by half each time up to 1 s.
TEST_F(WaitOperationTest, LongPollingReadsAgainAtOnceOnChangeAndBacksOffOtherwise) {
  script({{200, op("queued")},
          {200, op("running", "booting")},
          {200, op("running", "restoring")},
          {200, op("running", "restoring"), 150ms},
          {200, op("running", "restoring")},
          {200, op("running", "restoring"), 600ms},
          {200, op("running", "restoring")},
          {200, op("running", "restoring")},
          {200, op("running", "restoring"), 999ms},
          {200, op("succeeded")}});
  std::vector<std::string> seen;
  auto r = client.WaitOperation(ctx, "op_1",
                                [&](Operation o) { seen.push_back(o.State + "/" + o.Phase); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen.size(), 10u);  // every read, the repeats included
  // Nothing after queued, booting and restoring. Then 250 less the 150 ms read; 375; a read
  // longer than the 562.5 ms interval leaves no sleep; 843.75; 1 s; 1 s less 999 ms.
  EXPECT_EQ(time.sleepsMs(), (std::vector<double>{100, 375, 0, 843.75, 1000, 1}));
  for (const auto& s : srv.seen()) EXPECT_EQ(s.target, "/v1/operations/op_1?wait=25s");
}

TEST_F(WaitOperationTest, WithoutLongPollingEveryReadIsPlainAndSpaced) {
  client.OperationWait = -1s;
  client.PollInitial = 200ms;
  client.PollMax = 400ms;
  script({{200, op("queued")},
          {200, op("running")},
          {200, op("running"), 50ms},
          {200, op("running")},
          {200, op("succeeded")}},
         "GET /v1/operations/op_1");
  ASSERT_TRUE(client.WaitOperation(ctx, "op_1"));
  for (const auto& s : srv.seen()) EXPECT_EQ(s.target, "/v1/operations/op_1");
  // A change is no reason to read again at once without long polling.
  EXPECT_EQ(time.sleepsMs(), (std::vector<double>{200, 300, 350, 400}));
}

TEST_F(WaitOperationTest, OperationWaitSetsTheLongPoll) {
  client.OperationWait = 90s;
  script({{200, op("succeeded")}}, "GET /v1/operations/op_1?wait=1m30s");
  ASSERT_TRUE(client.WaitOperation(ctx, "op_1"));
}

// Transient failures end the wait only when there have been five in a row and the first
// of them is at least the failure window (10 s by default) ago. A failure sleeps the whole
// interval, whatever the read took.
TEST(WaitOperationFailures, FiveFailuresAndTheWindow) {
  const Read u{503, kUnavailable}, run{200, op("running")}, done{200, op("succeeded")};
  const Read slow{503, kUnavailable, 3s};
  const std::vector<Read> thirteen(13, u);
  struct Case {
    const char* name;
    Duration window;
    std::vector<Read> reads;
    bool ok;
    std::vector<double> sleeps;
  };
  const std::vector<Case> cases = {
      {"four failures never end it", 1ms, {u, u, u, u, done}, true, {250, 375, 562.5, 843.75}},
      {"the fifth ends it once the window passed",
       1ms,
       {u, u, u, u, u},
       false,
       {250, 375, 562.5, 843.75}},
      {"a success starts the count again",
       1ms,
       {u, u, u, u, run, u, u, u, u, done},
       true,
       {250, 375, 562.5, 843.75, 1000, 1000, 1000, 1000}},
      // The fifth failure comes 2.03 s after the first; the thirteenth, 10.03 s after.
      {"inside the default window they go on",
       0s,
       thirteen,
       false,
       {250, 375, 562.5, 843.75, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
      // Reads of 3 s put the fifth failure 14 s after the first.
      {"the window counts the reads' own time",
       0s,
       {slow, slow, slow, slow, slow},
       false,
       {250, 375, 562.5, 843.75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.client.PollFailureWindow = c.window;
    rig.script(c.reads);
    auto r = rig.client.WaitOperation(rig.ctx, "op_1");
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error().message());
    if (!r) {
      EXPECT_EQ(ErrorCode(r.error()), "unavailable");
    }
    EXPECT_EQ(rig.reads(), c.reads.size());
    EXPECT_EQ(rig.time.sleepsMs(), c.sleeps);
  }
}

TEST_F(WaitOperationTest, NotFoundEndsAtOnce) {
  script({{404, kNotFound}});
  auto r = client.WaitOperation(ctx, "op_1");
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorCode(r.error()), "not_found");
  EXPECT_EQ(reads(), 1u);
  EXPECT_TRUE(time.sleepsMs().empty());
}

TEST(WaitOperationClock, DefaultsAreTheSteadyClockAndTheContextSleep) {
  const Client c = NewClient("http://h", nullptr, nullptr);
  using NowPtr = Clock::time_point (*)();
  using SleepPtr = sv::Error (*)(const sv::Context&, Duration);
  ASSERT_NE(c.Now.target<NowPtr>(), nullptr);
  EXPECT_EQ(*c.Now.target<NowPtr>(), &steadyNow);
  ASSERT_NE(c.Sleep.target<SleepPtr>(), nullptr);
  EXPECT_EQ(*c.Sleep.target<SleepPtr>(), &contextSleep);

  sv::Context ctx;
  EXPECT_FALSE(contextSleep(ctx, 0s));
  ctx.cancel();
  EXPECT_TRUE(contextSleep(ctx, 1h).is<sv::CanceledError>());
}

// A cancellation during the sleep after a read: the default sleep, cancelled, returns at
// once, and the wait ends with the cancellation instead of reading again.
TEST_F(WaitOperationTest, CancellationEndsASleep) {
  std::vector<Duration> asked;
  client.Sleep = [&](const sv::Context& c, Duration d) {
    asked.push_back(d);
    ctx.cancel();
    return contextSleep(c, d);
  };
  script({{200, op("running")}, {200, op("running")}});
  auto r = client.WaitOperation(ctx, "op_1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<sv::CanceledError>()) << r.error().message();
  EXPECT_EQ(reads(), 2u);
  EXPECT_EQ(asked, std::vector<Duration>{250ms});
}

// The real network is the subject here: a read the service holds is ended by the
// cancellation, not by the service's answer, so the bound is far below the hold yet generous.
TEST(WaitOperationCancel, CancellationEndsAHeldReadAtOnce) {
  std::atomic<bool> released{false};
  Rig rig;
  rig.srv.answer(kLongPoll, {200, op("running"), [&released] {
                               for (int i = 0; i < 3000 && !released; ++i)
                                 std::this_thread::sleep_for(10ms);
                             }});
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    rig.ctx.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = rig.client.WaitOperation(rig.ctx, "op_1");
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  released = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<sv::CanceledError>()) << r.error().message();
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(rig.time.sleepsMs().empty());
}

}  // namespace
}  // namespace skelvaneapi
